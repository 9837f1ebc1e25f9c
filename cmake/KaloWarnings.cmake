# Warning levels by folder. Every target builds with -Wall -Wextra; a target whose sources live
# outside the folders named in KALO_LAX_DIRS also gets the stricter set, and with KALO_STRICT (on
# in CI) any warning there stops the build. A lax folder is switched on by taking it off the list
# once it builds clean; until then its headers count as system headers for the targets that
# include them, so each of its warnings is reported once, against the folder itself.

option(KALO_STRICT "Stop the build on a warning in every folder held to the stricter set" OFF)
set(KALO_STRICT_WARNINGS -Wshadow -Wconversion -Wsign-conversion)
# Every folder is held to the stricter set now; the list stays for a folder brought in from outside.
set(KALO_LAX_DIRS)

function(_kalo_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _kalo_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# True in ${out} when path lies in one of the lax folders.
function(_kalo_is_lax path out)
  set(lax FALSE)
  foreach(d ${KALO_LAX_DIRS})
    cmake_path(IS_PREFIX d "${path}" NORMALIZE under)
    if(under)
      set(lax TRUE)
    endif()
  endforeach()
  set(${out} ${lax} PARENT_SCOPE)
endfunction()

# Called once, after every folder has been added.
function(kalo_apply_warning_levels)
  _kalo_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(compiled EXECUTABLE SHARED_LIBRARY STATIC_LIBRARY MODULE_LIBRARY OBJECT_LIBRARY)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type IN_LIST compiled)
      continue()
    endif()
    get_target_property(src ${t} SOURCE_DIR)
    _kalo_is_lax(${src} lax)
    if(lax)
      set_target_properties(${t} PROPERTIES SYSTEM ON)
      continue()
    endif()
    target_compile_options(${t} PRIVATE ${KALO_STRICT_WARNINGS} $<$<BOOL:${KALO_STRICT}>:-Werror>)
    get_target_property(dirs ${t} INCLUDE_DIRECTORIES)
    foreach(d ${dirs})
      if(NOT d MATCHES "^\\$<")
        _kalo_is_lax(${d} lax_dir)
        if(lax_dir)
          target_include_directories(${t} SYSTEM PRIVATE ${d})
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
