// GUI services that reach files and settings: the install folder, values of the options store
// read as registry values, the system's fonts, the user's toolbar buttons from kalo.ini and the
// store, the Import command, and the library folder with one shortcut (a freedesktop .desktop
// link) per defined library. Every length read from a file or a setting is checked before use.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inifile.h"
#include "kalo/charcodes.h"
#include "kalo/options.h"
#include "kalo/panekit.h"
#include "kalo/winlayer_gdi.h"
#include "kalo/wl_commctrl.h"
#include "kalo/wl_resource.h"
#include "pk_store.h"
#include "plat_files.h"
#include "plat_paths.h"

namespace {

constexpr uint32_t kShellFailed = 0x80004005;  // E_FAIL, the shell's answer for a link not saved
constexpr BYTE kShowText = 0x40;               // BTNS_SHOWTEXT: the label shows beside the picture

struct FontRow {
  // The family name as the system lists it, compared whole. Two rows may share one, as the regular
  // and bold Courier KALO do, and then both rows count as missing together.
  const char16_t* face;
  int weight;
  bool italic;
  int charset;
  // A bare file name, joined to the install path's Fonts folder when the font is loaded.
  const char* file;
};
const FontRow kFonts[] = {
    {u"KALO Image", 400, false, 2, "kaloimag.fon"},   {u"KALO", 400, true, 2, "kaloital.ttf"},
    {u"KALO Unicode", 400, true, 0, "kaloui__.ttf"},  {u"Courier KALO", 400, false, 2, "courapl.ttf"},
    {u"Courier KALO", 700, false, 2, "couraplb.ttf"}, {u"Courier KALO Unicode", 400, false, 0, "courau__.ttf"},
};

// Enumeration callback. The LPARAM carries a pointer to familyPresent's own pair of wanted name
// and result flag; returning 0 ends the enumeration at the first exact match, and 1 asks for the
// next font.
int sawFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM found) {
  auto* f = reinterpret_cast<std::pair<const char16_t*, bool>*>(found);
  if (std::u16string(lf->lfFaceName) == f->first) f->second = true;
  return f->second ? 0 : 1;
}

// A family is present when the system knows it by exactly this name; fontconfig then gives its
// bold and italic faces, so weight, slant and character set need no look of their own.
bool familyPresent(const char16_t* face) {
  LOGFONTW lf{};
  // lfFaceName holds 32 units, so at most 31 are copied and the zero from the initialiser still
  // ends the name.
  std::char_traits<char16_t>::copy(lf.lfFaceName, face, std::min<size_t>(31, std::char_traits<char16_t>::length(face)));
  lf.lfCharSet = DEFAULT_CHARSET;
  std::pair<const char16_t*, bool> found{face, false};
  EnumFontFamiliesExW(HDC{}, &lf, sawFamily, LPARAM(&found), 0);
  return found.second;
}

std::string utf8Of(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out += char(*s < 0x80 ? char(*s) : '?');  // the faces are ASCII
  return out;
}

std::u16string wideOf(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {  // UTF-8 to UTF-16; a broken sequence reads as U+FFFD
    auto c = uint8_t(s[i]);
    uint32_t v = 0xFFFD;
    // The lead byte's high bits give the sequence length, and 0 marks a byte that cannot start
    // one. For 0xE2, a shift right by 4 gives 14, so the length is 3.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len && i + len <= s.size()) {
      // The mask keeps only the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3 and
      // 0x07 for 4. E2 82 AC starts as 2, becomes 0x82 after the second byte and 0x20AC after the
      // third.
      v = len == 1 ? uint32_t(c) : uint32_t(c & (0x7F >> len));
      for (size_t k = 1; k < len; ++k) v = (v << 6) | (uint8_t(s[i + k]) & 0x3F);
    }
    // A bad lead byte is stepped over alone, so reading resumes at the next byte. A sequence cut
    // off by the end of the string steps past that end, which finishes the loop with a single
    // U+FFFD.
    i += len ? len : 1;
    // Values above the basic plane need two units. U+1F600 less 0x10000 is 0xF600, whose upper
    // bits give 0xD83D and lower ten bits 0xDE00.
    if (v >= 0x10000 && v <= 0x10FFFF) {
      out += char16_t(0xD800 + ((v - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      out += char16_t(v > 0x10FFFF ? 0xFFFD : v);
    }
  }
  return out;
}

bool isFolder(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool readFile(const std::string& path, std::vector<uint8_t>& out, size_t cap) {
  return plat::read_whole_file(path, cap, false, out);
}

// A BMP file's picture as a bitmap: uncompressed or bit-field pictures of 1 to 32 bits, the
// header, colour table and rows all inside the bytes; anything else gives none.
HBITMAP bitmapFromBmp(const std::vector<uint8_t>& b) {
  // 14 bytes of file header and 40 of the smallest accepted info header must be there before any
  // field is read. The fields are then copied out with memcpy, since they do not sit at aligned
  // addresses.
  if (b.size() < 14 + 40 || b[0] != 'B' || b[1] != 'M') return HBITMAP{};
  uint32_t bits;
  std::memcpy(&bits, &b[10], 4);
  BITMAPINFOHEADER h;
  std::memcpy(&h, &b[14], sizeof h);
  // A negative height means the rows run top-down. It is negated in 64 bits because the lowest
  // 32-bit value has no positive counterpart in 32 bits.
  int64_t w = h.biWidth, ht = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  int bpp = h.biBitCount;
  // The 16384 limit on both sides keeps the row and size products below far inside 64 bits: at 32
  // bits a pixel the largest picture is 65536 bytes times 16384 rows.
  if (h.biSize < 40 || uint64_t(h.biSize) + 14 > b.size() || w <= 0 || ht <= 0 || w > 16384 || ht > 16384 ||
      (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) ||
      (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS))
    return HBITMAP{};
  // Counts the 4-byte entries that follow the header: palette colours up to 8 bits a pixel, where
  // a biClrUsed of 0 means the full set (16 at 4 bits), or the three masks of a bit-field picture.
  uint64_t colours = bpp <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << bpp) : (h.biCompression == BI_BITFIELDS ? 3 : 0);
  if (bpp <= 8 && colours > (1u << bpp)) return HBITMAP{};
  // Rows are padded to whole 4-byte units. Ten pixels at 24 bits are 240 bits, which round up to 8
  // units or 32 bytes.
  uint64_t stride = ((uint64_t(w) * uint64_t(bpp) + 31) / 32) * 4;
  uint64_t infoEnd = 14 + uint64_t(h.biSize) + colours * 4;
  // The table must end inside the file, the pixels may not start before the table's end, and the
  // last row must end inside the file too. SetDIBitsToDevice gets only a pointer to the rows, so
  // this is the check that bounds its reading.
  if (infoEnd > b.size() || bits < infoEnd || uint64_t(bits) + stride * uint64_t(ht) > b.size()) return HBITMAP{};
  // The header is handed on as a plain 40-byte one followed by its table.
  std::vector<uint8_t> info(40 + size_t(colours) * 4);
  std::memcpy(info.data(), &h, 40);
  // A longer header is cut to its first 40 bytes, so its size field must say 40 as well; otherwise
  // the table would be looked for at the old distance.
  reinterpret_cast<BITMAPINFOHEADER*>(info.data())->biSize = 40;
  std::memcpy(info.data() + 40, &b[14 + h.biSize], size_t(colours) * 4);
  HDC screen = GetDC(HWND{});
  // Made to match the screen's DC, because a new memory DC starts with a monochrome bitmap and
  // anything compatible with it would lose its colours.
  HBITMAP bm = CreateCompatibleBitmap(screen, int(w), int(ht));
  ReleaseDC(HWND{}, screen);
  HDC dc = CreateCompatibleDC(HDC{});
  HBITMAP old = SelectObject(dc, bm);
  SetDIBitsToDevice(dc, 0, 0, DWORD(w), DWORD(ht), 0, 0, 0, UINT(ht), &b[bits],
                    reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS);
  // The bitmap has to be out of the DC before the DC goes, so that the caller receives a handle it
  // can select elsewhere. The caller owns it from here.
  SelectObject(dc, old);
  DeleteDC(dc);
  return bm;
}

HBITMAP bitmapFromFile(const std::string& name) {
  // An empty name is the normal case of a button with text only and gives no picture. A named file
  // is located by find_program and read up to 64 MiB.
  if (name.empty()) return HBITMAP{};
  std::string path = plat::find_program(name, false);
  std::vector<uint8_t> bytes;
  if (path.empty() || !readFile(path, bytes, 64u << 20)) return HBITMAP{};
  return bitmapFromBmp(bytes);
}

// Compares the whole strings without regard to case: "true" matches TRUE, while "is TRUE" does
// not.
bool endsWithIgnoringCase(const std::string& s, const char* word) { return strcasecmp(s.c_str(), word) == 0; }

// One user button: a separator before the first, then the button with its record.
bool addUserButton(HWND toolbar, bool& separated, int command, const std::string& text, HBITMAP image,
                   const std::string& cmd, int apl) {
  // The flag belongs to LoadToolbarButtons and is shared by both of its loops, so one separator
  // serves the buttons of both sources and none appears when there is no button.
  if (!separated) {
    TBBUTTON sep{};
    sep.fsStyle = TBSTYLE_SEP;
    SendMessageW(toolbar, TB_ADDBUTTONSW, 1, LPARAM(&sep));
    separated = true;
  }
  // The record and its copy of the command come from malloc and stay allocated for as long as the
  // button refers to them through dwData. If either allocation fails, both are freed and false
  // tells the caller to stop.
  auto* rec = static_cast<UserToolbarButton*>(std::malloc(sizeof(UserToolbarButton)));
  char* copy = static_cast<char*>(std::malloc(cmd.size() + 1));
  if (!rec || !copy) {
    std::free(rec);
    std::free(copy);
    return false;
  }
  std::memcpy(copy, cmd.c_str(), cmd.size() + 1);
  *rec = UserToolbarButton{copy, apl};
  std::u16string label = wideOf(text);
  TBBUTTON b{};
  b.iBitmap = -2;  // no image
  if (uint32_t(image)) {
    TBADDBITMAP ab{nullptr, UINT_PTR(uint32_t(image))};
    // The toolbar answers with the index of the added picture. A negative answer leaves the button
    // at "no image" instead of failing it.
    LRESULT at = SendMessageW(toolbar, TB_ADDBITMAP, 1, LPARAM(&ab));
    if (at >= 0) b.iBitmap = int(at);
  }
  b.idCommand = command;
  b.fsState = TBSTATE_ENABLED;
  b.fsStyle = BYTE(TBSTYLE_AUTOSIZE | kShowText);
  b.dwData = uintptr_t(rec);
  // This is a pointer into label, so label must live until the TB_ADDBUTTONSW message below has
  // returned.
  b.iString = label.empty() ? -1 : INT_PTR(reinterpret_cast<uintptr_t>(label.c_str()));
  SendMessageW(toolbar, TB_ADDBUTTONSW, 1, LPARAM(&b));
  return true;
}

std::string documentsFolder() {
  const char* home = getenv("HOME");
  // Without an absolute HOME the result is empty, which CreateKaloLibs takes as failure.
  if (!home || *home != '/') return {};
  // The documents folder of the freedesktop user directories, else ~/Documents, else home.
  std::string dirs = plat::config_dir();
  // The last part of the configuration folder is replaced, so /x/.config/app leads to
  // /x/.config/user-dirs.dirs.
  dirs = dirs.empty() ? std::string() : dirs.substr(0, dirs.rfind('/')) + "/user-dirs.dirs";
  std::vector<uint8_t> b;
  if (!dirs.empty() && readFile(dirs, b, 1 << 16)) {
    std::string t(b.begin(), b.end());
    size_t at = t.find("XDG_DOCUMENTS_DIR=\"");
    // The key counts only at the start of a line, so a commented-out setting is passed over.
    if (at != t.npos && (at == 0 || t[at - 1] == '\n')) {
      // 19 is the length of the key with its equals sign and opening quote; the value runs up to
      // the closing quote and is empty if there is none.
      size_t s = at + 19, e = t.find('"', s);
      std::string v = e == t.npos ? std::string() : t.substr(s, e - s);
      // The file may write the path relative to $HOME, which is not expanded by reading it:
      // "$HOME/Docs" becomes the home folder followed by "/Docs". The result is used only if it is
      // absolute and an existing folder.
      if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
      if (!v.empty() && v[0] == '/' && isFolder(v)) return v;
    }
  }
  std::string docs = std::string(home) + "/Documents";
  return isFolder(docs) ? docs : std::string(home);
}

// A value of a desktop entry: backslash, line ends and tabs escaped; false for other control
// characters, which no entry can carry.
bool entryValue(const std::string& s, std::string& out) {
  out.clear();
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // The cast keeps the bytes of UTF-8 characters, 0x80 and up, from looking negative and
        // being refused as control characters. On false, out holds only the part before the
        // refused byte.
        if (uint8_t(c) < 0x20 || c == 0x7F) return false;
        out += c;
    }
  }
  return true;
}

std::string fileUrl(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : path) {
    auto c = uint8_t(ch);
    if (std::isalnum(c) || std::strchr("/-._~", c)) out += char(c);
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

bool writeAtomically(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary file lies in the same folder as the target, since rename replaces a file in one
  // step only within one file system. Readers see the old text or the new, never half of it.
  std::string tmp = path + ".tmp-" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  // A short write counts as failure. The close on the next line comes first in its expression so
  // that it runs even then, and the failed temporary is removed while the existing target stays
  // untouched.
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace

extern "C" {

// The buffer must hold 260 bytes. The stored MainDirectory wins, up to its first zero byte;
// otherwise the parent of the program's folder is used, so /opt/k/bin gives /opt/k/. The slash
// added at the end lets callers append a name directly. The return is 0 in each case, even for a
// null buffer.
int GetKaloInstallPath(char* buf) {
  if (!buf) return 0;
  std::vector<uint8_t> v;
  std::string path;
  if (kalo::pk::readStoreValue(kalo::pk::storeDir(""), "MainDirectory", v) && !v.empty() && v[0]) {
    path.assign(v.begin(), std::find(v.begin(), v.end(), uint8_t(0)));
  } else {
    std::string own = plat::program_dir();
    size_t slash = own.rfind('/');
    path = slash == std::string::npos ? std::string() : own.substr(0, slash);
  }
  if (path.empty() || path.back() != '/') path += '/';
  size_t n = std::min<size_t>(path.size(), 259);
  std::memcpy(buf, path.data(), n);
  buf[n] = 0;
  return 0;
}

// The result is allocated with calloc and belongs to the caller, who frees it. One zero byte
// beyond the value lets text be read as a C string and makes an empty value differ from the null
// of a failed read; length leaves that byte out and is not touched on failure.
void* ReadRegistryBlob(const char* key, const char* name, uint32_t* length) {
  std::vector<uint8_t> v;
  if (!key || !kalo::pk::readStoreValue(kalo::pk::storeDir(key), name, v)) return nullptr;
  auto* out = static_cast<uint8_t*>(std::calloc(v.size() + 1, 1));
  if (!out) return nullptr;
  if (!v.empty()) std::memcpy(out, v.data(), v.size());
  if (length) *length = uint32_t(v.size());
  return out;
}

int LoadKaloFonts() {
  std::vector<const FontRow*> missing;
  for (const FontRow& r : kFonts)
    if (!familyPresent(r.face)) missing.push_back(&r);
  if (missing.empty()) return 0;
  char install[260];
  GetKaloInstallPath(install);
  std::string folder = std::string(install) + "Fonts";
  // With no Fonts folder nothing can be loaded, so the user gets one message listing the missing
  // faces and the caller gets 1. When the folder exists the answer is 0.
  if (!isFolder(folder)) {
    char head[1024];
    std::snprintf(head, sizeof head,
                  "One or more KALO fonts are not installed and the KALO fonts folder can not be found.\n\n"
                  "APL characters may not be displayed correctly.\n\nCalculated KALO fonts folder name: %s\n\n"
                  "The following fonts can not be found:\n",
                  folder.c_str());
    std::string text = head;
    for (const FontRow* r : missing)
      text += "\n\t" + utf8Of(r->face) + (r->weight == 700 ? " Bold" : "") + (r->italic ? " Italic" : "");
    std::u16string wide = wideOf(text);
    MessageBoxW(HWND{}, wide.c_str(), u"KALO Installation Error", MB_OK | MB_ICONINFORMATION);
    return 1;
  }
  for (const FontRow* r : missing) {
    std::u16string file = wideOf(folder + "/" + r->file);
    // FR_PRIVATE makes the font available to this process only and for its lifetime, so nothing is
    // installed and each start has to load it again.
    AddFontResourceExW(file.c_str(), FR_PRIVATE, nullptr);
  }
  return 0;
}

void LoadToolbarButtons(HWND toolbar) {
  if (!IsWindow(toolbar)) return;
  bool separated = false;
  // Command numbers run on from 200 through the kalo.ini buttons and then the store's, so no two
  // buttons of this call share one.
  int next = 200;
  std::string ini = kini::kalo_ini_path();
  std::string names;
  if (!ini.empty() && kini::read_value(ini, "Session Manager", "Toolbar Buttons", names)) {
    // The first name ends at a blank, the others at a blank or a semicolon.
    size_t at = 0;
    // The first name may itself contain a semicolon. "a;b c;d" yields the sections for "a;b", "c"
    // and "d", numbered 200, 201 and 202.
    bool first = true;
    while (at < names.size()) {
      while (at < names.size() && (names[at] == ' ' || (!first && names[at] == ';'))) ++at;
      size_t end = at;
      while (end < names.size() && names[end] != ' ' && (first || names[end] != ';')) ++end;
      // Reached when only separators were left, as after a trailing blank.
      if (end == at) break;
      std::string section = "Toolbar button " + names.substr(at, end - at);
      at = end;
      first = false;
      int command = next++;
      std::string cmd, bitmap, text, apl;
      kini::read_value(ini, section, "Command", cmd);
      kini::read_value(ini, section, "Bitmap", bitmap);
      kini::read_value(ini, section, "Text", text);
      if (!kini::read_value(ini, section, "APL", apl)) apl = "FALSE";
      if (cmd.empty() || (text.empty() && bitmap.empty())) continue;  // its number stays used
      // kalo.ini is UTF-8; the command is kept in the APL code page.
      std::u16string wide = wideOf(cmd);
      // The APL text takes one byte for each UTF-16 unit, so the buffer is sized from the wide
      // text, not from the UTF-8 bytes it replaces. wide is a separate copy, which allows cmd to
      // be overwritten here.
      cmd.assign(wide.size(), '\0');
      C2toC1(reinterpret_cast<const uint16_t*>(wide.data()), reinterpret_cast<uint8_t*>(cmd.data()), wide.size(), 0);
      // False means memory ran out, so the return also gives up the remaining names and the
      // store's buttons.
      if (!addUserButton(toolbar, separated, command, text, bitmapFromFile(bitmap), cmd,
                         endsWithIgnoringCase(apl, "TRUE") ? 1 : 0))
        return;
    }
  }
  for (const std::string& key : kalo::pk::storeSubkeys(kalo::pk::storeDir("Session Manager\\Toolbar Buttons"))) {
    std::vector<uint8_t> text, bitmap, cmd;
    kalo::pk::readStoreValue(key, "Text", text);
    kalo::pk::readStoreValue(key, "Bitmap", bitmap);
    if (!kalo::pk::readStoreValue(key, "Command", cmd)) continue;
    // Store values are raw bytes that may carry an ending zero, so text stops at the first zero or
    // at the end of the value.
    auto str = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), std::find(v.begin(), v.end(), 0)); };
    // The picture's own bytes first, else the name of a picture file.
    HBITMAP image = bitmapFromBmp(bitmap);
    // The same Bitmap value is now read as a name, because its bytes did not form a usable
    // picture.
    if (!uint32_t(image)) image = bitmapFromFile(str(bitmap));
    // A number is taken only in the call below, so a skipped store entry leaves no gap, unlike a
    // skipped kalo.ini entry.
    if (str(text).empty() && !uint32_t(image)) continue;
    // The store holds no APL flag: these buttons open files or programs.
    if (!addUserButton(toolbar, separated, next++, str(text), image, str(cmd), 0)) return;
  }
}

uint32_t CreateShortcut(const char* target, const char* link, const char* description, const char* icon) {
  if (!target || !*target || !link || !*link) return kShellFailed;
  std::string t = target;
  if (t.find('/') == std::string::npos) {  // qualified along the search path
    std::string found = plat::find_program(t, false);
    if (!found.empty()) t = found;
  }
  // A name that the search did not find, or a path with a slash but no leading one, is completed
  // with the current folder, because a file URL needs an absolute path.
  if (t[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return kShellFailed;
    t = std::string(cwd) + "/" + t;
  }
  std::string name = link, desc = description ? description : "", pic = icon ? icon : "";
  // The last part of the link's path becomes the displayed name when there is no description.
  name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  std::string eName, eDesc, eIcon, eUrl;
  // All values are escaped before anything is written, so a control character that cannot be
  // escaped refuses the whole link and leaves an existing one as it was.
  if (!entryValue(desc.empty() ? name : desc, eName) || !entryValue(desc, eDesc) || !entryValue(pic, eIcon) ||
      !entryValue(fileUrl(t), eUrl))
    return kShellFailed;
  std::string text = "[Desktop Entry]\nType=Link\nName=" + eName + "\nURL=" + eUrl + "\n";
  if (!eDesc.empty()) text += "Comment=" + eDesc + "\n";
  if (!eIcon.empty()) text += "Icon=" + eIcon + "\n";
  return writeAtomically(std::string(link) + ".desktop", text, 0644) ? 0 : kShellFailed;
}

int CreateKaloLibs() {
  char install[260];
  GetKaloInstallPath(install);
  std::string icon = std::string(install) + "bin/libadmin.ico";
  std::string docs = documentsFolder();
  if (docs.empty()) {
    aplprintf("SHGetFolderPath CSIDL_PERSONAL failed.  ComResult: %08lx", static_cast<unsigned long>(kShellFailed));
    return 1;
  }
  std::string folder = docs + "/My KALO Libraries";
  if (!isFolder(folder)) {
    // mkdir makes one level only, which is enough because documentsFolder returns a folder that
    // should already exist.
    if (mkdir(folder.c_str(), 0777) != 0) {
      aplprintf("SHCreateDirectory %s failed.  IntRc: %li", folder.c_str(), long(errno));
      return 1;
    }
    std::string eIcon;
    // The folder's icon and comment are written only when the folder has just been made, so later
    // changes by the user survive. Their failure does not stop the links.
    if (entryValue(icon, eIcon))
      writeAtomically(folder + "/.directory",
                      "[Desktop Entry]\nComment=Contains shortcuts to the libraries defined with environment "
                      "variables such as APL01001.\nIcon=" +
                          eIcon + "\n",
                      0644);
  }
  // CreateShortcut completes relative library paths with the current folder, which is the library
  // folder from here on, also after the return.
  if (chdir(folder.c_str()) != 0) return 1;
  char* strings = GetLibraryStrings();
  // Stays 1 when no definition is usable, so the caller sees 0 only if at least one link was made
  // and none failed.
  uint32_t rc = 1;
  // The strings lie one after another, each with its own zero, and an empty one ends the list.
  for (const char* s = strings; s && *s; s += std::strlen(s) + 1) {
    unsigned number = 0;
    char path[1025];
    // "APL01001=/data/lib" gives number 1001, and the path starts 9 characters in. The scanned
    // path only proves that something follows the equals sign; %s stops at a blank, so the full
    // text is taken from rest instead.
    if (std::sscanf(s, "APL%05u=%1024s", &number, path) != 2 || std::strlen(s) < 9) continue;
    const char* rest = s + 9;
    while (*rest == ' ') ++rest;
    char name[64];
    std::snprintf(name, sizeof name, "KALO Library %li", long(number));
    rc = CreateShortcut(rest, (folder + "/" + name).c_str(), name, icon.c_str());
    if (rc != 0) break;
  }
  std::free(strings);
  return int(rc);
}

void CmdPasteFile(HWND frame, const char* defaultFolder) {
  char cwd[PATH_MAX];
  // The file dialog can change the process's current folder, so it is noted here and restored at
  // the end, whether or not a file was chosen.
  bool haveCwd = getcwd(cwd, sizeof cwd) != nullptr;
  char start[260]{};
  uint32_t len = sizeof start;
  if (ReadOption("Import", nullptr, "Path", start, &len) != 0 || !start[0]) {
    std::snprintf(start, sizeof start, "%s", defaultFolder ? defaultFolder : "");
  }
  // Guarantees an ending zero even if the stored path filled the whole buffer.
  start[259] = 0;
  std::u16string initial = wideOf(start);
  WCHAR file[4096]{};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = frame;
  // Pairs of label and pattern, each ended by a zero. The literal's own final zero supplies the
  // empty string that closes the list.
  ofn.lpstrFilter = u"Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 4096;
  ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  ofn.lpstrTitle = u"Select File to Import";
  ofn.Flags =
      OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_ENABLESIZING | OFN_DONTADDTORECENT | OFN_EXPLORER;
  if (GetOpenFileNameW(&ofn)) {
    std::string chosen;
    for (const WCHAR* p = file; *p; ++p) {  // UTF-16 to UTF-8 for the file system
      uint32_t c = *p;
      // Looking at p[1] stays inside the buffer, since *p is not the ending zero. D83D DE00 gives
      // 0x10000 + 0xF400 + 0x200 = 0x1F600, and the second unit is consumed here. A surrogate
      // without its partner falls through to the three-byte form.
      if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
      if (c < 0x80) chosen += char(c);
      else if (c < 0x800) chosen += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
      else if (c < 0x10000) chosen += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
      else
        chosen += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                   char(0x80 | (c & 0x3F))};
    }
    HWND client = GetDlgItem(frame, 32776);
    // The text windows' reader lives in their library, which a program with text windows loads.
    using PasteFn = void (*)(HWND, const char*);
    // The reader is looked up by name at run time, so this file links without the text windows'
    // library. If the reader or the client window is absent, nothing is pasted, but the chosen
    // folder is still remembered.
    if (auto paste = reinterpret_cast<PasteFn>(dlsym(RTLD_DEFAULT, "PasteFile")); paste && uint32_t(client)) {
      paste(client, chosen.c_str());
      // Marks the imported text as an unsaved change.
      SendMessageW(client, EM_SETMODIFY, TRUE, 0);
    }
    std::string folder = chosen.substr(0, chosen.rfind('/') == std::string::npos ? 0 : chosen.rfind('/'));
    // Zero-filled because all 260 bytes are saved, the same size that the read at the top offers.
    char saved[260]{};
    std::snprintf(saved, sizeof saved, "%s", folder.c_str());
    SaveOption("Import", nullptr, "Path", saved, sizeof saved);
  }
  if (haveCwd && chdir(cwd) != 0) aplprintf("CmdPasteFile: the current folder could not be restored");
}

}  // extern "C"
