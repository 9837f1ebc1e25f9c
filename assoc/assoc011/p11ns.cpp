// Namespace objects of processor 11: namespace files found, mapped read-only and shared by every
// name associated from the same file (a file is known by its device and inode). A file is
// untrusted: its header, name list, embedded workspace header and stored digest are all checked
// before its image is handed to the interpreter.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "md5.h"
#include "p11.h"

namespace p11 {

namespace {

constexpr size_t kHeader = 32, kWsHeader = 128, kDigestAt = 52, kDigestBytes = 16;

uint32_t rdu32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

std::string programDirectory() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  std::string exe(self, size_t(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// findans: along path, or without one the program's own directory, then PATH, as names files are
// found: never the current directory first, so a file dropped there cannot stand in for another.
std::string findans(const std::string& name, const std::string& path) {
  std::string dirs = path;
  if (dirs.empty()) {
    dirs = programDirectory();
    if (const char* p = getenv("PATH")) dirs += std::string(":") + p;
  }
  std::string found = searchPath(name, dirs, ".ans");
  if (found.empty()) return found;
  char full[PATH_MAX];
  if (realpath(found.c_str(), full)) found = full;
  return found;
}

void unmapNode(NamespaceNode* n) { munmap(const_cast<uint8_t*>(n->view), n->size); }

void dropNode(WorkRecord* w, NamespaceNode* node) {
  if (--node->uses > 0) return;
  for (NamespaceNode** p = &w->spaces; *p; p = &(*p)->next) {
    if (*p != node) continue;
    *p = node->next;
    unmapNode(node);
    delete node;
    return;
  }
}

}  // namespace

const char* checkNamespaceFile(const uint8_t* v, size_t size) {
  if (size < kHeader + kWsHeader) return "short";
  if (memcmp(v, "ANS ", 4) != 0 || memcmp(v + 4, "1.00", 4) != 0) return "magic";
  static const uint8_t zero[12] = {};
  if (memcmp(v + 8, zero, 12) != 0) return "reserved";
  if (v[22] != ' ' || v[23] != ' ') return "marker";
  uint32_t L = rdu32(v + 28);
  if (L % 16 != 0 || uint64_t(L) > size - kHeader - kWsHeader) return "name list length";
  if (L > 0) {
    // The list ends with an empty name inside its own bytes.
    const uint8_t* list = v + kHeader;
    bool ended = false;
    for (uint32_t at = 0; at < L;) {
      const void* nul = memchr(list + at, 0, L - at);
      if (!nul) break;
      uint32_t len = uint32_t(static_cast<const uint8_t*>(nul) - (list + at));
      if (len == 0) {
        ended = true;
        break;
      }
      at += len + 1;
    }
    if (!ended) return "name list";
  }
  const uint8_t* image = v + kHeader + L;
  size_t imageSize = size - kHeader - L;
  if (memcmp(image + 16, "KALO WS ", 8) != 0 || image[24] != 0x20 || image[25] != 0x20) return "workspace";
  int16_t level;
  memcpy(&level, image + 26, 2);
  if (level < 5) return "workspace level";
  if (rdu32(image + 4) > imageSize) return "workspace length";
  // The stored digest is that of the file with its own bytes zero.
  extfns::Md5Context ctx;
  extfns::MD5Init(&ctx);
  size_t at = kHeader + L + kDigestAt;
  extfns::MD5Update(&ctx, v, at);
  static const uint8_t blank[kDigestBytes] = {};
  extfns::MD5Update(&ctx, blank, kDigestBytes);
  extfns::MD5Update(&ctx, v + at + kDigestBytes, size - at - kDigestBytes);
  uint8_t digest[kDigestBytes];
  extfns::MD5Final(digest, &ctx);
  if (memcmp(digest, v + at, kDigestBytes) != 0) return "digest";
  return nullptr;
}

int openns(WorkRecord* w, KaloAssocRecord* r, std::string& lib, const std::string& path, const std::string& name) {
  if (lib == "@") {
    r->handle = 1;
    return 0;
  }
  std::string file = findans(lib, path);
  if (file.empty() || file.size() > 4095) {
    message(6, lib.c_str());
    return 6;
  }
  lib = file;
  struct stat st;
  NamespaceNode* node = nullptr;
  if (stat(file.c_str(), &st) == 0)
    for (NamespaceNode* n = w->spaces; n; n = n->next)
      if (n->device == st.st_dev && n->inode == st.st_ino) node = n;
  if (node) {
    ++node->uses;
  } else {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
      int err = fd < 0 ? errno : EINVAL;
      if (fd >= 0) close(fd);
      message(20, err);
      return 20;
    }
    size_t size = size_t(st.st_size);
    void* m = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    int err = errno;
    close(fd);
    if (m == MAP_FAILED) {
      message(20, err);
      return 20;
    }
    const uint8_t* view = static_cast<const uint8_t*>(m);
    if (checkNamespaceFile(view, size)) {
      munmap(m, size);
      message(18, file.c_str());
      return 18;
    }
    node = new (std::nothrow)
        NamespaceNode{w->spaces, 1, view + kHeader + rdu32(view + 28), view, size, st.st_dev, st.st_ino, file};
    if (!node) {
      munmap(m, size);
      message(21);
      return 21;
    }
    w->spaces = node;
  }
  uint32_t L = rdu32(node->view + 28);
  if (L > 0) {
    const uint8_t* list = node->view + kHeader;
    bool listed = false;
    for (uint32_t at = 0; at < L && list[at];) {
      size_t len = strnlen(reinterpret_cast<const char*>(list + at), L - at);
      if (len == name.size() && memcmp(list + at, name.data(), len) == 0) listed = true;
      at += uint32_t(len) + 1;
    }
    if (!listed) {
      message(19, name.c_str());
      dropNode(w, node);
      return 19;
    }
  }
  int32_t created = int32_t(rdu32(node->view + 24));
  if (r->ns_stamp != 0 && r->ns_stamp != created) message(5, file.c_str());
  r->ns_stamp = created;
  r->handle = reinterpret_cast<intptr_t>(node->image);
  return 0;
}

void releaseNamespace(WorkRecord* w, intptr_t handle) {
  if (!w || handle <= 1) return;
  for (NamespaceNode* n = w->spaces; n; n = n->next)
    if (reinterpret_cast<intptr_t>(n->image) == handle) return dropNode(w, n);
}

void unmapAll(WorkRecord* w) {
  while (w->spaces) {
    NamespaceNode* n = w->spaces;
    w->spaces = n->next;
    unmapNode(n);
    delete n;
  }
}

}  // namespace p11
