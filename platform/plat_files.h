// Whole files of the configuration stores: read at once up to a bound, written through a
// temporary renamed over the old file, so a reader sees the old contents or the new, never part.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// A regular file of at most cap bytes, whole; false when it is missing, no regular file, larger
// or unreadable. With no_follow a symbolic link at the path is refused.
bool read_whole_file(const std::string& path, size_t cap, bool no_follow, std::string& out);
bool read_whole_file(const std::string& path, size_t cap, bool no_follow, std::vector<uint8_t>& out);
// The directory and its missing parents (mode 0700); true when it is a directory at the end.
bool make_dirs(const std::string& path);
// Writes the bytes to temp (mode 0600, a link there refused) and renames it over target; the
// temporary goes when anything fails.
bool replace_file(const std::string& temp, const std::string& target, const void* data, size_t len);

}  // namespace plat
