// The session log file: read whole or not at all, written through a new file renamed over the
// old one, so that neither a failed write nor a damaged file costs the previous session's log.
// A file whose mark names an encoding that its bytes then break is damaged and set aside.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <kalo/charcodes.h>

#include "sesswin.h"

namespace proc120 {

namespace {

// Appends to *bytes and can leave part of the file there on failure, so the bytes count only when
// it returns true. The error number is copied before close, which could change it.
bool readAll(const std::string& path, std::string* bytes, int* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is not an error and is repeated.
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      *err = errno;
      ::close(fd);
      return false;
    }
    if (k == 0) break;
    bytes->append(buf, size_t(k));
  }
  ::close(fd);
  return true;
}

// Expects a code that validScalar accepts. Codes from 0x10000 become a surrogate pair: 0x1F600
// less 0x10000 is 0xF600, which gives D83D and DE00.
void put16(std::u16string* out, uint32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    *out += char16_t(0xD800 + (c >> 10));
    *out += char16_t(0xDC00 + (c & 0x3FF));
  } else {
    *out += char16_t(c);
  }
}

// D800 to DFFF are reserved for UTF-16 surrogates and 10FFFF is the last code, so neither a
// surrogate nor a larger number stands for a character.
bool validScalar(uint32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

// The decoders: false at the first unit that breaks the encoding, with its offset.
bool utf32(const uint8_t* p, size_t n, bool big, std::u16string* out, size_t* bad) {
  // An incomplete last unit is reported before anything is decoded: 10 bytes give offset 8.
  if (n % 4) return *bad = n - n % 4, false;
  for (size_t i = 0; i < n; i += 4) {
    uint32_t c = big ? uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3]
                     : uint32_t(p[i + 3]) << 24 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 1]) << 8 | p[i];
    if (!validScalar(c)) return *bad = i, false;
    put16(out, c);
  }
  return true;
}

bool utf16(const uint8_t* p, size_t n, bool big, std::u16string* out, size_t* bad) {
  if (n % 2) return *bad = n - 1, false;
  for (size_t i = 0; i < n; i += 2) {
    auto c = char16_t(big ? p[i] << 8 | p[i + 1] : p[i + 1] << 8 | p[i]);
    bool high = c >= 0xD800 && c < 0xDC00, low = c >= 0xDC00 && c < 0xE000;
    // A valid pair is consumed whole below, so a low surrogate met here has no high one before it.
    if (low) return *bad = i, false;
    if (high) {
      // A pair takes four bytes, so the one at i + 3 must exist before the second unit is read.
      if (i + 3 >= n) return *bad = i, false;
      auto d = char16_t(big ? p[i + 2] << 8 | p[i + 3] : p[i + 3] << 8 | p[i + 2]);
      if (d < 0xDC00 || d >= 0xE000) return *bad = i, false;
      *out += c;
      *out += d;
      // Together with the loop's own step of 2 this passes the whole pair.
      i += 2;
      continue;
    }
    *out += c;
  }
  return true;
}

bool utf8(const uint8_t* p, size_t n, std::u16string* out, size_t* bad) {
  for (size_t i = 0; i < n;) {
    uint8_t b = p[i];
    // The lead byte gives the sequence length. A stray continuation byte (80 to BF) or a byte from
    // F8 up gives 0 and is refused.
    int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || i + size_t(len) > n) return *bad = i, false;
    uint32_t c = len == 1 ? b : len == 2 ? b & 0x1Fu : len == 3 ? b & 0x0Fu : b & 0x07u;
    for (int k = 1; k < len; ++k) {
      if ((p[i + size_t(k)] & 0xC0) != 0x80) return *bad = i, false;
      c = c << 6 | (p[i + size_t(k)] & 0x3Fu);
    }
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Each length has a least code, which refuses overlong forms: C0 80 decodes to 0, below the
    // 0x80 that two bytes must reach. Encoded surrogates and codes above 10FFFF fail validScalar.
    if (c < least[len] || !validScalar(c)) return *bad = i, false;
    put16(out, c);
    i += size_t(len);
  }
  return true;
}

// The size test keeps the loop inside a short file. The cast matters where char is signed: 0xFE
// would be negative there and never match.
bool starts(const std::string& b, std::initializer_list<uint8_t> mark) {
  if (b.size() < mark.size()) return false;
  size_t i = 0;
  for (uint8_t m : mark)
    if (uint8_t(b[i++]) != m) return false;
  return true;
}

}  // namespace

// The text is left empty unless the result is kOk, and the reason is set only for kUnreadable and
// kDamaged.
LogRead ReadLogFile(const std::string& path, std::u16string* text, std::string* why) {
  text->clear();
  std::string bytes;
  int err = 0;
  if (!readAll(path, &bytes, &err)) {
    // A missing file is kept apart from an unreadable one, so that RestoreLog can start a first
    // session without a message.
    if (err == ENOENT) return LogRead::kMissing;
    *why = std::string(strerror(err));
    return LogRead::kUnreadable;
  }
  if (!bytes.empty() && bytes.back() == '\x1A') bytes.pop_back();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size(), bad = 0;
  bool ok = true;
  const char* form = "";
  // The marks are tested longest first: UTF-32 LE begins as UTF-16 LE does.
  if (starts(bytes, {0, 0, 0xFE, 0xFF})) {
    form = "UTF-32";
    ok = utf32(p + 4, n - 4, true, text, &bad), bad += 4;
  } else if (starts(bytes, {0xFF, 0xFE, 0, 0}) && n % 4 == 0) {
    // UTF-16 LE text whose first character is U+0000 begins with the same four bytes. The length
    // decides: FF FE 00 00 41 00 has 6 bytes and is read as UTF-16.
    form = "UTF-32";
    ok = utf32(p + 4, n - 4, false, text, &bad), bad += 4;
  } else if (starts(bytes, {0xFF, 0xFE}) || starts(bytes, {0xFE, 0xFF})) {
    form = "UTF-16";
    // The first byte of the mark gives the byte order. The decoder counts from behind the mark, so
    // 2 is added to make the offset one in the file.
    ok = utf16(p + 2, n - 2, p[0] == 0xFE, text, &bad), bad += 2;
  } else if (starts(bytes, {0xEF, 0xBB, 0xBF})) {
    form = "UTF-8";
    ok = utf8(p + 3, n - 3, text, &bad), bad += 3;
  } else {
    // No mark: the one-byte APL page, where every byte is a character.
    text->resize(n);
    C1toC2(p, reinterpret_cast<uint16_t*>(text->data()), n);
  }
  if (!ok) {
    // The characters decoded before the break are dropped, so a damaged file never yields part of
    // a log.
    text->clear();
    *why = std::string("not ") + form + " at byte " + std::to_string(bad);
    return LogRead::kDamaged;
  }
  return LogRead::kOk;
}

// Returns an empty string on success, otherwise the system's error text. The log is written as
// big-endian UTF-32 with its mark, which ReadLogFile recognizes.
std::string WriteLogFile(const std::string& path, const std::u16string& text) {
  // The explicit length is needed because the mark begins with zero bytes, which would otherwise
  // end the string at once.
  std::string out("\0\0\xFE\xFF", 4);
  out.reserve(4 + text.size() * 4);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A surrogate pair is joined into one code and the second unit skipped: D83D DE00 is written
    // as 00 01 F6 00.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    else if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // a lone surrogate has no scalar value to write
    out += char(c >> 24), out += char(c >> 16), out += char(c >> 8), out += char(c);
  }
  // The new file lies beside the old one, so the rename stays within one directory and replaces
  // the log in a single step.
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return strerror(errno);
  size_t done = 0;
  while (done < out.size()) {
    // A write may take only part of the data, so the loop goes on from what is done.
    ssize_t k = ::write(fd, out.data() + done, out.size() - done);
    if (k < 0 && errno == EINTR) continue;
    // A write that takes nothing is reported as a full disk, since repeating it could loop
    // forever.
    if (k <= 0) {
      std::string e = strerror(k < 0 ? errno : ENOSPC);
      ::close(fd);
      ::unlink(tmp.c_str());
      return e;
    }
    done += size_t(k);
  }
  // The data is forced to disk before the rename, so that the log's name does not come to stand
  // for contents not yet stored.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string e = strerror(errno);
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string e = strerror(errno);
    ::unlink(tmp.c_str());
    return e;
  }
  return {};
}

// Tries .damaged, then .damaged.2 up to .damaged.999, and returns the name used, or an empty
// string when the rename fails or all are taken.
std::string SetLogAside(const std::string& path) {
  for (int k = 1; k < 1000; ++k) {
    std::string aside = path + ".damaged" + (k > 1 ? "." + std::to_string(k) : std::string());
    // A rename would replace an existing file, so names in use are passed over and earlier damaged
    // logs are kept.
    if (::access(aside.c_str(), F_OK) == 0) continue;
    return ::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
  }
  return {};
}

// A name with a slash is taken as it stands; a bare one goes into the start folder: "log" with
// "/home/u" or "/home/u/" gives "/home/u/log".
std::string LogFilePath(const std::string& name, const std::string& startDir) {
  if (name.find('/') != std::string::npos || startDir.empty()) return name;
  return startDir + (startDir.back() == '/' ? "" : "/") + name;
}

// Returns a message for the user, or an empty string when the log was restored or there was
// nothing to restore.
std::string RestoreLog(textwin::LineStore& store, const std::string& path) {
  std::u16string text;
  std::string why;
  switch (ReadLogFile(path, &text, &why)) {
    case LogRead::kMissing: return {};
    case LogRead::kUnreadable: return "Log file " + path + " can not be read: " + why;
    case LogRead::kDamaged: {
      std::string aside = SetLogAside(path);
      // When the file cannot be renamed it stays under its own name, and the message says so.
      if (aside.empty()) return "Log file " + path + " is damaged (" + why + ") and can not be set aside";
      return "Log file " + path + " was damaged (" + why + "); set aside as " + aside + ", a new log started";
    }
    case LogRead::kOk: break;
  }
  if (text.empty()) return {};
  // The oldest lines beyond the log's limit go; lines too long for the log are cut.
  int rc = store.InsertBuffer(text, false, 0, false, true, true);
  if (rc != textwin::INS_OK) return "Log file " + path + " could not be restored (" + std::to_string(rc) + ")";
  return {};
}

}  // namespace proc120
