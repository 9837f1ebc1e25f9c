// Libraries: numbered directories from the options, library 0 the home directory, quoted paths.
// A FileNameRecord resolves to one path here and nowhere else, so every library file of the
// interpreter (workspaces, transfer files, the save's temporary) is found the same way.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../base/fwd.h"
#include "commands.h"

namespace kalo {

// Modes of LibraryPath; only create (with the work-directory flag) and directory differ.
// Messages of the file services beside those of commands.h.
enum : int {
  MSG_IMPROPER_LIBRARY = 14,
  MSG_LOCKED = 15,
  MSG_WS_TOO_LARGE = 30,
  MSG_NOT_SAVED_CLEAR = 35,
  MSG_NOT_SAVED_THIS = 36
};

enum : int { LP_OPEN = 2, LP_CREATE = 3, LP_DELETE = 4, LP_REPLACE = 5, LP_DIRECTORY = 6, LP_STAMP = 7 };

constexpr size_t kMaxPath = 260;

// Resolves a record to a path of at most kMaxPath bytes (UTF-8); 0 or a message number.
int LibraryPath(PMR* pm, int mode, const FileNameRecord* rec, int flag, char* path);
// The temporary file name of this instance (user number and machine user id), filled on first use.
const char* TemporaryName(PMR* pm);

// The process that made a save's temporary of this name ("<user number><user>.<pid>.<n>.apl"),
// or 0 when the name is no temporary.
long TemporaryOwner(const std::string& name);
// Removes the temporaries in dir whose owning process is gone (a killed save's leftovers).
void RemoveStaleTemporaries(const std::string& dir);

// The sorted names of a directory (folders and "." ".." included), ".apl"/".atf" in lower case;
// false when it cannot be read.
bool ListDirectory(const std::string& dir, std::vector<std::string>& names);
// Whether a name passes the listing's rules (numbered library, extension, patterns).
bool MatchLibraryEntry(const std::string& name, bool numbered, const char* ext,
                       const std::vector<std::string>& patterns);
// The program interface's library list: the ri of class, reason and the name matrix; 0 without room.
int32_t PiLibraryList(PMR* pm, int lib, int argc, char** argv);

}  // namespace kalo
