// MLE file import and export: the one-byte APL code page, UTF-8, UTF-16 and UTF-32 in both byte
// orders, told apart by their marks. An import is checked whole before the store changes, and an
// export in the one-byte page refuses text the page cannot hold rather than replace it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <kalo/charcodes.h>
#include <kalo/mle.h>
#include <kalo/utf8.h>

namespace textwin {

namespace {

std::string codeOf(char16_t c) {
  char buf[16];
  snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
  std::string shown;
  if (c < 0xD800 || c >= 0xE000) kalo::AppendUtf8(shown, c), shown += ' ';
  return shown + "(" + buf + ")";
}

// Strict UTF-8 to UTF-16: false at the first byte that begins no well-formed sequence.
bool fromUtf8(const uint8_t* p, size_t n, std::u16string& out, size_t& bad) {
  for (size_t i = 0; i < n;) {
    uint8_t b = p[i];
    char32_t c;
    size_t len;
    if (b < 0x80) c = b, len = 1;
    else if (b >= 0xC2 && b < 0xE0) c = b & 0x1F, len = 2;
    else if (b >= 0xE0 && b < 0xF0) c = b & 0x0F, len = 3;
    else if (b >= 0xF0 && b < 0xF5) c = b & 0x07, len = 4;
    else return bad = i, false;
    if (i + len > n) return bad = i, false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return bad = i, false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))) return bad = i, false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
    i += len;
  }
  return true;
}

std::string toUtf8(const std::u16string& t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    char32_t c = t[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (t[++i] - 0xDC00);
    kalo::AppendUtf8(out, c);  // a lone half keeps its unit, as the window holds it
  }
  return out;
}

bool writeAll(int fd, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n) {
    ssize_t k = ::write(fd, b, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    b += k;
    n -= size_t(k);
  }
  return true;
}

}  // namespace

// Reads a text file whole and decodes it by its mark: 0 read, 1 refused after a message, 2
// nothing to read (a missing file in an existing folder, or an empty one).
int Mle::ReadTextFile(const char* path, std::u16string& text, int& enc) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) {
      // A missing file is nothing to read; a missing folder is a wrong name.
      std::filesystem::path folder = std::filesystem::path(path).parent_path();
      std::error_code ec;
      if (folder.empty() || std::filesystem::is_directory(folder, ec)) return 2;
      Refuse(std::string("Invalid filename: ") + path, true);
      return 1;
    }
    Refuse("CreateFile failed.  LastError: " + std::to_string(e) + " Filename: " + path, true);
    return 1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = errno;
    ::close(fd);
    Refuse("GetFileInformationByHandle failed.  LastError: " + std::to_string(e), true);
    return 1;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      int e = errno;
      ::close(fd);
      Refuse("ReadFile failed.  LastError: " + std::to_string(e), true);
      return 1;
    }
    if (k == 0) break;
    bytes.append(buf, size_t(k));
  }
  ::close(fd);
  if (bytes.empty()) return 2;
  if (bytes.back() == '\x1A') bytes.pop_back();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  auto starts = [&](std::initializer_list<uint8_t> mark) {
    return n >= mark.size() && std::equal(mark.begin(), mark.end(), p);
  };
  if (n % 4 == 0 && starts({0xFF, 0xFE, 0, 0})) enc = 3;
  else if (n % 4 == 0 && starts({0, 0, 0xFE, 0xFF})) enc = 5;
  else if (n % 2 == 0 && starts({0xFF, 0xFE})) enc = 2;
  else if (n % 2 == 0 && starts({0xFE, 0xFF})) enc = 4;
  else if (starts({0xEF, 0xBB, 0xBF})) enc = 1;
  else enc = 0;
  switch (enc) {
    case 0:
      text.resize(n);
      C1toC2(p, reinterpret_cast<uint16_t*>(text.data()), n);
      break;
    case 1: {
      size_t bad = 0;
      if (!fromUtf8(p + 3, n - 3, text, bad)) {
        Refuse("File is not UTF-8: byte " + std::to_string(bad + 3) + " begins no character.", true);
        return 1;
      }
      break;
    }
    case 2:
    case 4:
      for (size_t i = 2; i + 1 < n; i += 2)
        text += enc == 2 ? char16_t(p[i] | (p[i + 1] << 8)) : char16_t((p[i] << 8) | p[i + 1]);
      break;
    default:
      for (size_t i = 4; i + 3 < n; i += 4)
        text += enc == 3 ? char16_t(p[i] | (p[i + 1] << 8)) : char16_t((p[i + 2] << 8) | p[i + 3]);
      break;
  }
  return 0;
}

int Mle::ImportFile(const char* path, uint8_t cls) {
  if (partialMarking) ClearUndo();
  std::u16string text;
  int got = ReadTextFile(path, text, encoding);
  if (got != 0) return got == 2 ? 0 : 1;
  int r = store.InsertBuffer(text, false, cls, false, store.SessionLog(), false);
  widest = -1;
  if (r == INS_TOO_MANY) Refuse("File has too many records", true);
  else if (r == INS_TOO_LONG) Refuse("File includes a record that is too long.", true);
  else if (r == INS_NO_STORAGE) Refuse("Memory shortage occurred inserting data.", true);
  if (r == INS_OK) TellModified();
  SetCaret({0, 0});
  ResetSelection();
  InvalidateAll();
  return r == INS_OK ? 0 : 1;
}

void Mle::PasteFile(const char* path) {
  std::u16string text;
  int enc = 0;
  if (ReadTextFile(path, text, enc) == 0) PasteData(text);
}

int Mle::ExportFile(const char* path, bool markedOnly) {
  std::u16string text = markedOnly ? MarkedText() : store.GetText(false);
  std::string out;
  switch (encoding) {
    case 0: {
      out.resize(text.size());
      auto* dst = reinterpret_cast<uint8_t*>(out.data());
      if (C2toC1(reinterpret_cast<const uint16_t*>(text.data()), dst, text.size(), 1) != 0) {
        // Strict conversion stops at the first character the page does not hold.
        size_t i = 0;
        for (; i < text.size(); ++i) {
          uint8_t b = 0;
          if (C2toC1(reinterpret_cast<const uint16_t*>(&text[i]), &b, 1, 1) != 0) break;
        }
        Refuse("Unable to write file.  Reason: the character " + codeOf(text[i]) +
                   " is not in the single byte encoding; choose a Unicode encoding.",
               true);
        return 1;
      }
      break;
    }
    case 1: out = "\xEF\xBB\xBF" + toUtf8(text); break;
    case 2:
    case 4:
      out = encoding == 2 ? "\xFF\xFE" : "\xFE\xFF";
      for (char16_t c : text) {
        char lo = char(c & 0xFF), hi = char(c >> 8);
        out += encoding == 2 ? lo : hi;
        out += encoding == 2 ? hi : lo;
      }
      break;
    case 3:
    case 5:
      out = encoding == 3 ? std::string("\xFF\xFE\0\0", 4) : std::string("\0\0\xFE\xFF", 4);
      for (char16_t c : text) {
        char lo = char(c & 0xFF), hi = char(c >> 8);
        if (encoding == 3) out += lo, out += hi, out += '\0', out += '\0';
        else out += '\0', out += '\0', out += hi, out += lo;
      }
      break;
    default: break;
  }
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    Refuse(std::string("Unable to write file.  Reason: ") + strerror(errno), true);
    return 1;
  }
  bool ok = text.empty() || writeAll(fd, out.data(), out.size());
  int e = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    Refuse(std::string("Unable to write file.  Reason: ") + strerror(e), true);
    return 1;
  }
  return 0;
}

}  // namespace textwin

// The runtime's Import command finds this by name: it pastes a file into a text window. Any
// other window (a grid editor's client) has a window word of another meaning, so it is left be.
namespace textwin {

int Mle::WillBlowDownFail(HWND parent) {
  if (encoding != 0) return 0;
  store.CopyEditLine(0);
  for (int32_t l = 0; l < store.RecordCount(); ++l) {
    std::u16string t = store.LineText(l);
    if (t.empty() || C2toC1(reinterpret_cast<const uint16_t*>(t.data()), nullptr, t.size(), 1) == 0) continue;
    // Asked once, at the first line that would lose characters.
    if (parent != HWND{}) SetForegroundWindow(parent);
    int answer = MessageBoxW(parent,
                             u"This file contains Unicode characters which will be lost if you save the file using "
                             u"Single byte encoding.  To keep the Unicode information, click Cancel below and then "
                             u"select the Unicode option from the Save As dialog's Encoding drop down list.\n\nDo you "
                             u"want to continue?",
                             u"KALO Save File Warning Message", MB_OKCANCEL | MB_ICONWARNING);
    return answer == IDCANCEL ? 1 : 0;
  }
  return 0;
}

}  // namespace textwin

extern "C" void PasteFile(HWND w, const char* path) {
  WCHAR cls[32]{};
  if (!path || GetClassNameW(w, cls, 32) == 0 || std::u16string_view(cls) != textwin::kMleClass) return;
  if (textwin::Mle* m = textwin::MleOf(w)) m->PasteFile(path);
}
