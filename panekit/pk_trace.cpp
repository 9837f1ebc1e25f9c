// Trace output: formatted lines handed to an outside trace viewer through a named shared block,
// and to a file or standard error when KALO_TRACE asks for it. Without a viewer and without
// KALO_TRACE a line costs one failed look for the viewer's mutex. Writers of every process fill
// the block only while they hold the viewer's mutex, so lines never mix.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/charcodes.h"
#include "kalo/panekit.h"
#include "plat_kobj.h"
#include "kalo/utf8.h"

namespace {

constexpr int kMaxLine = 128000;
constexpr UINT kViewerMessage = WM_USER + 1;

void appendUtf8(std::string& out, const WCHAR* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    kalo::AppendUtf8(out, c);
  }
}

// The file or standard-error sink; a line is one write, so lines of several processes stay whole.
void sinkLine(const WCHAR* text, size_t n) {
  const char* where = getenv("KALO_TRACE");
  if (!where || !*where) return;
  std::string line;
  appendUtf8(line, text, n);
  if (line.empty() || line.back() != '\n') line += '\n';
  if (std::strcmp(where, "-") == 0) {
    [[maybe_unused]] auto w = write(2, line.data(), line.size());
    return;
  }
  FILE* f = fopen(where, "a");
  if (!f) return;
  fwrite(line.data(), 1, line.size(), f);
  fclose(f);
}

// Hands the line to the viewer; false when none runs.
bool toViewer(const WCHAR* text, uint32_t n, COLORREF color) {
  std::string mutexPath = plat::kobj_path("m", "APL Printf Mutex");
  if (access(mutexPath.c_str(), F_OK) != 0) return false;
  plat::NamedMutex mu;
  if (mu.open("APL Printf Mutex") != 0) return false;
  int got = mu.lock(1000);  // a viewer that hangs holding it costs a line, not the program
  if (got != plat::NamedMutex::kObtained && got != plat::NamedMutex::kAbandoned) return true;
  plat::SharedMap map;
  if (plat::shm_open_existing(plat::kobj_path("s", "APL Printf Shared Block"), sizeof(PrintfBlock), map) == 0) {
    auto* b = static_cast<PrintfBlock*>(map.addr);
    b->color = color;
    b->length = n;
    std::memcpy(b->text, text, size_t(n) * sizeof(WCHAR));
    // The viewer's window may be in any process; one that hangs costs a second, not the
    // program. A viewer without a window makes the line event instead.
    HWND viewer{b->viewer};
    plat::NamedEvent line;
    uintptr_t ignored = 0;
    if (uint32_t(viewer) && IsWindow(viewer)) {
      SendMessageTimeoutW(viewer, kViewerMessage, 0, 0, SMTO_NORMAL, 1000, &ignored);
    } else if (line.open("APL Printf Line") == 0) {
      plat::NamedEvent read;
      if (read.create("APL Printf Read", false, false) == 0) {
        line.set();
        read.wait(1000);
      }
    }
    plat::shm_unmap(map);
  }
  mu.unlock();
  return true;
}

// A small wprintf for UTF-16 formats: %s takes UTF-16 text (%hs one-byte text), %c a character,
// the numeric conversions go through snprintf.
std::u16string formatWide(const WCHAR* fmt, va_list ap) {
  std::u16string out;
  char buf[512];
  for (const WCHAR* p = fmt; *p && out.size() < size_t(kMaxLine) + 1;) {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    const WCHAR* start = p++;
    if (*p == u'%') {
      out += u'%';
      ++p;
      continue;
    }
    std::string spec = "%";
    bool star = false;
    while (*p && std::strchr("-+ #0123456789.*", char(*p)) && *p < 128) {
      if (*p == u'*') star = true;
      spec += char(*p++);
    }
    std::string mod;
    while (*p && std::strchr("hlLqjzt", char(*p)) && *p < 128) mod += char(*p++);
    WCHAR conv = *p ? *p++ : 0;
    int width = star ? va_arg(ap, int) : 0;
    auto num = [&](auto v) {
      std::string f = spec + mod + char(conv);
      int n = star ? snprintf(buf, sizeof buf, f.c_str(), width, v) : snprintf(buf, sizeof buf, f.c_str(), v);
      for (int i = 0; i < n && i < int(sizeof buf) - 1; ++i) out += char16_t(uint8_t(buf[i]));
    };
    switch (conv) {
      case u'd':
      case u'i':
        if (mod == "l" || mod == "z" || mod == "j" || mod == "t") num(va_arg(ap, long));
        else if (mod == "ll" || mod == "q") num(va_arg(ap, long long));
        else num(va_arg(ap, int));
        break;
      case u'u':
      case u'x':
      case u'X':
      case u'o':
        if (mod == "l" || mod == "z" || mod == "j" || mod == "t") num(va_arg(ap, unsigned long));
        else if (mod == "ll" || mod == "q") num(va_arg(ap, unsigned long long));
        else num(va_arg(ap, unsigned));
        break;
      case u'f':
      case u'g':
      case u'e':
      case u'G':
      case u'E':
        if (mod == "L") num(va_arg(ap, long double));
        else num(va_arg(ap, double));
        break;
      case u'p': num(va_arg(ap, void*)); break;
      case u'c': out += char16_t(va_arg(ap, int)); break;
      case u's': {
        if (mod == "h") {
          const char* s = va_arg(ap, const char*);
          for (; s && *s; ++s) out += char16_t(uint8_t(*s));
        } else {
          const WCHAR* s = va_arg(ap, const WCHAR*);
          for (; s && *s; ++s) out += *s;
        }
        break;
      }
      default: out.append(start, p); break;
    }
  }
  return out;
}

}  // namespace

extern "C" {

int AplTrace(const WCHAR* text, int length, COLORREF color) {
  if (!text || length < 0) return 0;
  uint32_t n = length > kMaxLine - 1 ? uint32_t(kMaxLine) : uint32_t(length);
  sinkLine(text, n);
  return toViewer(text, n, color) ? 1 : 0;
}

int aplprintf(const char* format, ...) {
  static thread_local char* buf = static_cast<char*>(malloc(kMaxLine + 1));
  static thread_local uint16_t* wide = static_cast<uint16_t*>(malloc((kMaxLine + 1) * sizeof(uint16_t)));
  if (!buf || !wide || !format) return 0;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, kMaxLine + 1, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  if (n > kMaxLine) n = kMaxLine;
  C1toC2(reinterpret_cast<const uint8_t*>(buf), wide, size_t(n));
  AplTrace(reinterpret_cast<const WCHAR*>(wide), n, GetSysColor(COLOR_WINDOWTEXT));
  return n;
}

int uniprintf(const WCHAR* format, ...) {
  if (!format) return 0;
  va_list ap;
  va_start(ap, format);
  std::u16string s = formatWide(format, ap);
  va_end(ap);
  if (s.size() > size_t(kMaxLine)) s.resize(kMaxLine);
  AplTrace(s.data(), int(s.size()), GetSysColor(COLOR_WINDOWTEXT));
  return int(s.size());
}

}  // extern "C"
