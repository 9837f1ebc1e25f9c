// Where programs, libraries and configuration files are found.
#pragma once
#include <string>

namespace plat {

// Full path of the running program ("/proc/self/exe"), empty when unknown.
std::string program_path();
// Directory of the running program, without a trailing slash.
std::string program_dir();
// Looks a program or library up in the program's own directory and then on PATH;
// never implicitly in the current directory (empty PATH entries are skipped).
// A name containing '/' is taken as it stands. Empty result: not found.
std::string find_program(const std::string& name, bool need_exec = true);
// The user's configuration directory for Kalo: $XDG_CONFIG_HOME/kalo, else ~/.config/kalo.
std::string config_dir();

}  // namespace plat
