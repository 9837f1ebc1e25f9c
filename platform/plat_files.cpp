#include "plat_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace plat {

namespace {

template <class Bytes>
bool readWhole(const std::string& path, size_t cap, bool no_follow, Bytes& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= cap;
  if (ok) {
    out.resize(size_t(st.st_size));
    size_t got = 0;
    while (ok && got < out.size()) {
      ssize_t n = read(fd, out.data() + got, out.size() - got);
      if (n <= 0) ok = false;
      else got += size_t(n);
    }
  }
  close(fd);
  return ok;
}

}  // namespace

bool read_whole_file(const std::string& path, size_t cap, bool no_follow, std::string& out) {
  return readWhole(path, cap, no_follow, out);
}

bool read_whole_file(const std::string& path, size_t cap, bool no_follow, std::vector<uint8_t>& out) {
  return readWhole(path, cap, no_follow, out);
}

bool make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') {
      std::string p = path.substr(0, i);
      if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool replace_file(const std::string& temp, const std::string& target, const void* data, size_t len) {
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t put = 0;
  auto* p = static_cast<const uint8_t*>(data);
  bool ok = true;
  while (ok && put < len) {
    ssize_t n = write(fd, p + put, len - put);
    if (n <= 0) ok = false;
    else put += size_t(n);
  }
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace plat
