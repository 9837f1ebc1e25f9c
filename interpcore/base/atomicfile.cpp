// Files written whole (atomicfile.h): the bytes go to a temporary file beside the target, created
// exclusively, and only a commit renames it over the target, so a failure or an interrupt part way
// leaves the previous file as it was.
#include "atomicfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kalo {

int WriteFileAtomic(const std::string& path, const void* data, size_t len, unsigned mode) {
  AtomicFileWriter w(path, mode);
  w.Write(data, len);
  return w.Commit();
}

AtomicFileWriter::AtomicFileWriter(const std::string& path, unsigned mode, const TemporaryNaming& naming)
    : path_(path) {
  size_t slash = path.rfind('/');
  dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string stem =
      naming.stem.empty() ? "." + (slash == std::string::npos ? path : path.substr(slash + 1)) : naming.stem;
  // Two writers of one target, or a file left by a crash, never share a temporary.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    tmp_ = dir_ + "/" + stem + "." + std::to_string(getpid()) + "." + std::to_string(attempt) + naming.suffix;
    fd_ = open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    if (fd_ < 0 && errno != EEXIST) {
      err_ = errno;
      return;
    }
  }
  if (fd_ < 0) err_ = EEXIST;
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ < 0) return;
  close(fd_);
  unlink(tmp_.c_str());
}

void AtomicFileWriter::Write(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0 && !err_) {
    ssize_t w = write(fd_, p, len);
    if (w < 0) {
      if (errno != EINTR) err_ = errno;
      continue;
    }
    if (w == 0) err_ = ENOSPC;  // nothing taken and no reason given: the device takes no more
    p += w;
    len -= size_t(w);
  }
}

int AtomicFileWriter::Commit() {
  if (fd_ < 0) return err_;
  int fd = fd_;
  fd_ = -1;
  if (!err_ && fsync(fd) != 0) err_ = errno;
  if (close(fd) != 0 && !err_) err_ = errno;
  if (!err_ && rename(tmp_.c_str(), path_.c_str()) != 0) err_ = errno;
  if (err_) {
    unlink(tmp_.c_str());
    return err_;
  }
  // The rename itself lasts once the directory is on disk too.
  int dfd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

}  // namespace kalo
