// Window utilities: font records rescaled for another device, one-byte text on symbol-font
// windows, and opening the online manuals and help files. Documents are opened by xdg-open, found on the
// program's own directory or PATH, started with an argument vector (no shell, no current
// directory lookups for the program or the manual).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/panekit.h"
#include "plat_kobj.h"
#include "plat_paths.h"

namespace {

bool isFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The manual: along BOOKSHELF, then the "doc" folder beside the program's folder.
std::string findManual(const std::string& file) {
  if (const char* shelf = getenv("BOOKSHELF")) {
    std::string dirs = shelf;
    size_t at = 0;
    while (at <= dirs.size()) {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      std::string d = dirs.substr(at, end - at);
      if (!d.empty() && d[0] == '/' && isFile(d + "/" + file)) return d + "/" + file;
      at = end + 1;
    }
  }
  std::string own = plat::program_dir();
  if (!own.empty()) {
    std::string p = own + "/../doc/" + file;
    if (isFile(p)) return p;
  }
  return {};
}

int aplMessage(HWND owner, const std::string& text, UINT type) {
  std::u16string t(text.begin(), text.end());
  return MessageBoxW(owner, t.c_str(), u"KALO Session Manager Message", type);
}

}  // namespace

extern "C" {

int BuildLogFont(HWND w, HDC dc, LOGFONTA* out) {
  if (!out) return 1;
  HFONT f = HFONT(uint32_t(SendMessageW(w, WM_GETFONT, 0, 0)));
  if (!uint32_t(f)) f = DialogFont;
  LOGFONTW lf{};
  if (GetObjectW(toObj(f), sizeof lf, &lf) != int(sizeof lf)) {
    fprintf(stderr, "GetObject failed\n");
    return 1;
  }
  HDC own = GetDC(w);
  if (!uint32_t(own)) return 1;
  int screen = GetDeviceCaps(own, LOGPIXELSY);
  ReleaseDC(w, own);
  memcpy(out, &lf, offsetof(LOGFONTA, lfFaceName));
  for (int i = 0; i < 32; ++i) out->lfFaceName[i] = char(lf.lfFaceName[i] < 256 ? lf.lfFaceName[i] : '?');
  out->lfFaceName[31] = 0;
  if (uint32_t(dc)) {
    long points = (std::labs(lf.lfHeight) * 72 + screen / 2) / screen;
    out->lfHeight = -LONG((points * GetDeviceCaps(dc, LOGPIXELSY) + 36) / 72);
  }
  return 0;
}

BOOL SetWindowByteText(HWND w, const char* text) {
  if (!text) return FALSE;
  size_t n = strlen(text);
  std::u16string t(n, u'\0');
  bool symbol = false;
  if (IsWindowUnicode(w)) {
    LOGFONTW lf{};
    HFONT f = HFONT(uint32_t(SendMessageW(w, WM_GETFONT, 0, 0)));
    symbol = uint32_t(f) && GetObjectW(toObj(f), sizeof lf, &lf) == int(sizeof lf) && lf.lfCharSet == SYMBOL_CHARSET;
  }
  for (size_t i = 0; i < n; ++i) {
    auto b = uint8_t(text[i]);
    t[i] = symbol ? AnsiToUnicodeTable[b] : char16_t(b);
  }
  return SetWindowTextW(w, t.c_str());
}

int OpenPdf(HWND owner, const char* name) {
  if (!name) return 0;
  std::string file = std::string(name) + ".pdf";
  std::string path = findManual(file);
  int result = 2;  // the file was not found
  if (!path.empty()) {
    std::string opener = plat::find_program("xdg-open");
    pid_t pid = 0;
    if (opener.empty()) result = 31;  // no association
    else if (int rc = plat::spawn(opener, {"xdg-open", path}, &pid, true, false); rc != 0) result = rc;
    else result = 42;
  }
  if (result > 32) return result;
  MessageBeep(MB_ICONHAND);
  if (result == 2)
    return aplMessage(owner,
                      "The file " + std::string(name) +
                          ".pdf can not be found.\n\nThe BOOKSHELF environment variable should list the directories "
                          "containing online books.",
                      MB_OK);
  return aplMessage(owner,
                    "Operating system error.  Error code: " + std::to_string(result) +
                        "\n\nCheck that Adobe Acrobat Reader is installed.",
                    MB_OK);
}

int AplHtmlHelp(HWND, const char* file, UINT, uintptr_t) {
  if (!file || !*file) return 0;
  std::string path = plat::find_program(file, false);
  if (path.empty()) return 0;
  std::string opener = plat::find_program("xdg-open");
  pid_t pid = 0;
  if (opener.empty() || plat::spawn(opener, {"xdg-open", path}, &pid, true, false) != 0) return 0;
  return 1;
}

// Measured on a real, hidden status bar so the font and the gap between parts are the bar's own.
int GetStatusTextWidth(const char* text) {
  kalo::wl::registerStandardControls();
  HWND host = CreateWindowExW(0, u"Edit", u"", WS_POPUP, 0, 0, 200, 50, HWND{}, 0, nullptr, nullptr);
  if (!uint32_t(host)) return 0;
  HWND bar = CreateWindowExW(0, STATUSCLASSNAMEW, u"", WS_CHILD, 0, 0, 0, 0, host, 1, nullptr, nullptr);
  int borders[3] = {0, 0, 0};
  SIZE sz{0, 0};
  if (uint32_t(bar)) {
    SendMessageW(bar, SB_GETBORDERS, 0, LPARAM(borders));
    HFONT font = HFONT(uint32_t(SendMessageW(bar, WM_GETFONT, 0, 0)));
    if (!uint32_t(font)) font = HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT)));
    HDC dc = GetDC(bar);
    HFONT old = SelectObject(dc, font);
    if (text) GetTextExtentPoint32A(dc, text, int(strlen(text)), &sz);
    SelectObject(dc, old);
    ReleaseDC(bar, dc);
  }
  DestroyWindow(host);  // takes the bar with it
  return int(sz.cx) + 2 * borders[2];
}

}  // extern "C"
