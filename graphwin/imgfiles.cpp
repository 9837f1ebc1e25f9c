// Disk files for the graphics processor and the graphic window: whole files in and out, and
// temporary files made by exclusive creation, so a name is never taken over from someone else.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <kalo/imgkit.h>

extern "C" int ReadFile207(const char* fileName, void** data, uint32_t* length) {
  if (!fileName || !data || !length) return 1;
  int fd = open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > UINT32_MAX) {
    close(fd);
    return 1;
  }
  size_t size = size_t(st.st_size);
  auto* buf = static_cast<char*>(malloc(size ? size : 1));
  if (!buf) {
    close(fd);
    return -26;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  if (close(fd) != 0 || done != size) {
    free(buf);
    return 1;
  }
  *data = buf;
  *length = uint32_t(size);
  return 0;
}

extern "C" int WriteFile207(const char* fileName, const void* data, uint32_t length) {
  if (!fileName || (!data && length)) return 1;
  int fd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return 1;
    }
    done += size_t(n);
  }
  return close(fd) == 0 ? 0 : 1;
}

// The buffer holds PATH_MAX bytes; a name that would not fit is a failure, not an overrun.
extern "C" int CreateTempFile207(const char* directory, const char* prefix, const char* extension, char* buffer) {
  if (!directory || !prefix || !extension || !buffer) return 1;
  for (unsigned long n = 0;; ++n) {
    int len = snprintf(buffer, PATH_MAX, "%s%s%lx.%s", directory, prefix, n, extension);
    if (len < 0 || len >= PATH_MAX) {
      buffer[0] = 0;
      return 1;
    }
    int fd = open(buffer, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return 0;
    }
    if (errno != EEXIST || n == UINT32_MAX) {
      printf("open failed.  errno: %li FileName: %s\n", long(errno), buffer);
      return 1;
    }
  }
}
