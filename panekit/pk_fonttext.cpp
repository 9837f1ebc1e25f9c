// Window fonts as font description texts ("10.Courier KALO Bold"), the product-font tests,
// window text in APL one-byte characters or Unicode whatever the window's kind, long texts drawn
// and measured in chunks, and the character-table translation. One-byte texts are in the APL
// code page; a one-byte (non-Unicode) window holds each byte as one character.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/charcodes.h"
#include "kalo/panekit.h"
#include "kalo/pk_fontface.h"

namespace {

// Turns font descriptions into window fonts and back, moves window text between APL bytes and
// Unicode, and draws or measures long strings piece by piece. setWindowFont and windowFontText are
// opposite workers behind the A and W entry points: the first parses points, face and style words,
// the second builds the same form from the font in use. The text calls first settle whether the
// window holds bytes or Unicode, by window kind in the Apl calls and by font in the Uni calls, and
// convert through the code tables accordingly.
template <class C>
size_t length(const C* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

template <class C>
C lower(C c) {
  return c >= C('A') && c <= C('Z') ? C(c + 32) : c;
}

// Finds the word (with its blank) case-insensitively; overwrites it with blanks when found.
template <class C>
bool takeWord(C* s, const char* word) {
  // Blanks keep the length, so positions after the word stay valid; setWindowFont trims those left
  // at the end. With a text shorter than the word the loop doesn't run.
  size_t n = length(s), k = strlen(word);
  for (size_t i = 0; i + k <= n; ++i) {
    size_t j = 0;
    while (j < k && lower(s[i + j]) == C(lower(word[j]))) ++j;
    if (j == k) {
      for (j = 0; j < k; ++j) s[i + j] = C(' ');
      return true;
    }
  }
  return false;
}

// The worker of both forms: text is the description (changed in place as the flags are taken).
template <class C>
int setWindowFont(HWND w, C* text, const char* const* order) {
  // Returns 0 when a font was set and 1 on a failure, which leaves the window's font alone. The
  // text "10.Courier KALO Bold" has its dot at 2, gives 10 points, loses " Bold" to the flag and
  // leaves Courier KALO as the face.
  if (!text) return 1;
  if (!text[0]) {
    SetFontHandle(w, DialogFont);
    return 0;
  }
  size_t dot = 0;
  while (text[dot] && text[dot] != C('.')) ++dot;
  if (dot == 0 || !text[dot]) return 1;
  long points = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (text[i] < C('0') || text[i] > C('9')) return 1;
    points = std::min(points * 10 + long(text[i] - C('0')), 10000L);
  }
  C* rest = text + dot + 1;
  bool italic = false, bold = false, strike = false, underline = false;
  for (int i = 0; i < 4; ++i) {
    bool got = takeWord(rest, order[i]);
    std::string wd = order[i];
    if (wd == " Italic") italic = got;
    if (wd == " Bold") bold = got;
    if (wd == " Strikeout") strike = got;
    if (wd == " Underline") underline = got;
  }
  size_t n = length(rest);
  while (n && rest[n - 1] == C(' ')) rest[--n] = 0;
  if (n > 31 || n == 0) return 1;
  std::u16string face;
  // The cast to uint8_t stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < n; ++i) face.push_back(char16_t(sizeof(C) == 1 ? uint8_t(rest[i]) : rest[i]));
  // CreateFontIndirectW would quietly substitute another face for an unknown one, so the name is
  // checked first.
  if (!kalo::pk::fontFaceExists(face)) return 1;
  HDC dc = GetDC(w);
  int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  if (uint32_t(dc)) ReleaseDC(w, dc);
  LOGFONTW lf{};
  lf.lfHeight = -LONG((points * dpi + 36) / 72);
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = italic;
  lf.lfUnderline = underline;
  lf.lfStrikeOut = strike;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT f = CreateFontIndirectW(&lf);
  if (!uint32_t(f)) return 1;
  SetFontHandle(w, f);
  DeleteObject(f);  // windows given fonts from here keep their own copy
  return 0;
}

// The description of the window's font; false on failure. Empty for the dialog font.
bool windowFontText(HWND w, std::u16string& out) {
  // An empty text with true stands for the dialog font or no font at all, and setWindowFont
  // answers an empty text with the dialog font; false comes from a missing device context alone.
  out.clear();
  HFONT f = GetFontHandle(w);
  LOGFONTW lf{};
  if (!uint32_t(f) || GetObjectW(toObj(f), sizeof lf, &lf) != int(sizeof lf)) return true;  // the system's own
  if (std::u16string(lf.lfFaceName) == std::u16string(DialogLogFont.lfFaceName) &&
      lf.lfHeight == DialogLogFont.lfHeight)
    return true;
  HDC dc = GetDC(w);
  if (!uint32_t(dc)) return false;
  HFONT old = SelectObject(dc, f);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  // Reverses the height made in setWindowFont: 10 points at 96 dpi became 996 / 72 = 13 pixels,
  // and (13 * 72 + 48) / 96 gives 10 again.
  long points = ((tm.tmHeight - tm.tmInternalLeading) * 72 + dpi / 2) / dpi;
  std::string head = std::to_string(points) + ".";
  out.assign(head.begin(), head.end());
  out += std::u16string(lf.lfFaceName);
  auto add = [&](const char* s) { out.append(s, s + strlen(s)); };
  if (lf.lfItalic) add(" Italic");
  if (lf.lfWeight >= FW_BOLD) add(" Bold");
  if (lf.lfStrikeOut) add(" Strikeout");
  if (lf.lfUnderline) add(" Underline");
  return true;
}

// The face must match a listed name in full, case included; a handle GetObjectW can't describe
// counts as no match.
bool faceIn(HFONT f, std::initializer_list<const char16_t*> faces) {
  LOGFONTW lf{};
  if (GetObjectW(toObj(f), sizeof lf, &lf) != int(sizeof lf)) return false;
  std::u16string face(lf.lfFaceName);
  for (auto* x : faces)
    if (face == x) return true;
  return false;
}

// A one-byte window's text: each character's low byte.
std::string byteText(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::u16string t(size_t(n) + 1, u'\0');
  GetWindowTextW(w, t.data(), n + 1);
  t.resize(size_t(n));
  return std::string(t.begin(), t.end());
}

std::u16string wideText(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::u16string t(size_t(n) + 1, u'\0');
  GetWindowTextW(w, t.data(), n + 1);
  t.resize(size_t(n));
  return t;
}

// Long runs go out in pieces the platform's text calls take; x moves on by each piece's width.
template <class C, class Out, class Extent>
BOOL longTextOut(HDC dc, int x, int y, const C* text, int count, Out out, Extent extent) {
  BOOL r = TRUE;
  // 2500 characters go out as 1000, 1000 and 500. The result is that of the last piece, and a
  // count of 0 gives TRUE with nothing drawn.
  for (int at = 0; at < count; at += 1000) {
    int n = std::min(1000, count - at);
    r = out(dc, x, y, text + at, n);
    SIZE sz{};
    extent(dc, text + at, n, &sz);
    x += sz.cx;
  }
  return r;
}

}  // namespace

namespace kalo::pk {

bool fontFaceExists(std::u16string_view face) {
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  // At most 31 characters go into the zeroed structure, so the name stays terminated. An empty
  // name would match any family; setWindowFont turns that down before calling.
  std::copy(face.begin(), face.begin() + long(std::min<size_t>(face.size(), 31)), lf.lfFaceName);
  int found = 0;
  EnumFontFamiliesExW(
      HDC{}, &lf,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM l) -> int {
        *reinterpret_cast<int*>(l) = 1;
        return 0;
      },
      LPARAM(&found), 0);
  return found != 0;
}

}  // namespace kalo::pk

extern "C" {

LRESULT SetFontHandle(HWND w, HFONT f) { return SendMessageW(w, WM_SETFONT, WPARAM(uint32_t(f)), TRUE); }

HFONT GetFontHandle(HWND w) { return HFONT(uint32_t(SendMessageW(w, WM_GETFONT, 0, 0))); }

int SetWindowFontA(HWND w, char* text) {
  static const char* const order[] = {" Italic", " Strikeout", " Underline", " Bold"};
  return setWindowFont(w, text, order);
}

// The order of the words shows where two run together: in " BoldStrikeout" taking " Bold" first
// leaves a blank before Strikeout, so both are found here, while SetWindowFontA looks for "
// Strikeout" first and finds just the bold.
int SetWindowFontW(HWND w, WCHAR* text) {
  static const char* const order[] = {" Italic", " Bold", " Strikeout", " Underline"};
  return setWindowFont(w, text, order);
}

// On success the caller gets a zero-terminated calloc block and has to free it; on failure out is
// not written. Characters above 255 become question marks.
int GetWindowFontA(HWND w, char** out) {
  if (!out) return 1;
  std::u16string t;
  if (!windowFontText(w, t)) return 1;
  auto* s = static_cast<char*>(calloc(t.size() + 1, 1));
  if (!s) return 1;
  for (size_t i = 0; i < t.size(); ++i) s[i] = char(t[i] < 256 ? t[i] : u'?');
  *out = s;
  return 0;
}

int GetWindowFontW(HWND w, WCHAR** out) {
  if (!out) return 1;
  std::u16string t;
  if (!windowFontText(w, t)) return 1;
  auto* s = static_cast<WCHAR*>(calloc(t.size() + 1, sizeof(WCHAR)));
  if (!s) return 1;
  std::copy(t.begin(), t.end(), s);
  *out = s;
  return 0;
}

int IsBytKaloFont(HFONT f) { return faceIn(f, {u"KALO", u"KALO Image", u"Courier KALO", u"Courier KALO Bold"}); }

int IsKaloFont(HFONT f) {
  return faceIn(
      f, {u"KALO", u"KALO Image", u"Courier KALO", u"Courier KALO Bold", u"KALO Unicode", u"Courier KALO Unicode"});
}

int IsUniKaloFont(HFONT f) {
  HDC dc = CreateCompatibleDC(HDC{});
  if (!uint32_t(dc)) return 0;
  HFONT old = SelectObject(dc, f);
  // Tests glyphs, not the name: table entries 32 to 254 must each have one. A missing glyph is
  // marked 0xFFFF, and a failed call returns something other than 223.
  WORD glyphs[223];
  DWORD n = GetGlyphIndicesW(dc, reinterpret_cast<LPCWSTR>(AplToUnicodeDisplayTable + 32), 223, glyphs,
                             GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  DeleteDC(dc);
  if (n != 223) return 0;
  for (WORD g : glyphs)
    if (g == 0xFFFF) return 0;
  return 1;
}

// Gives the index of the first period or, when there is none, the length, so a caller has to look
// at the character there; null gives 0.
int FindPeriodA(const char* s) {
  int i = 0;
  while (s && s[i] && s[i] != '.') ++i;
  return i;
}
int FindPeriodW(const WCHAR* s) {
  int i = 0;
  while (s && s[i] && s[i] != u'.') ++i;
  return i;
}
int FirstNotBlankA(const char* s) {
  int i = 0;
  while (s && s[i] == ' ') ++i;
  return i;
}
int FirstNotBlankW(const WCHAR* s) {
  int i = 0;
  while (s && s[i] == u' ') ++i;
  return i;
}

int GetWindowAplTextLength(HWND w) { return GetWindowTextLengthW(w); }

int GetWindowAplText(HWND w, char* buf, int size) {
  if (!buf || size <= 0) return 0;
  std::string bytes;
  if (IsWindowUnicode(w)) {
    std::u16string t = wideText(w);
    bytes.assign(t.size(), '\0');
    C2toC1(reinterpret_cast<const uint16_t*>(t.data()), reinterpret_cast<uint8_t*>(bytes.data()), t.size(), 0);
  } else {
    bytes = byteText(w);
  }
  // One place is kept for the zero: a size of 5 takes 4 characters of a longer text. The return
  // value doesn't tell a cut text from one that just fits.
  size_t k = std::min(bytes.size(), size_t(size - 1));
  memcpy(buf, bytes.data(), k);
  buf[k] = 0;
  return int(k);
}

BOOL SetWindowAplText(HWND w, const char* text) {
  if (!text) return FALSE;
  size_t n = strlen(text);
  std::u16string t(n, u'\0');
  // Both sides have n elements, one UTF-16 unit per byte. A one-byte window takes the byte values
  // themselves, which byteText reads back as low bytes.
  if (IsWindowUnicode(w)) C1toC2(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<uint16_t*>(t.data()), n);
  else
    for (size_t i = 0; i < n; ++i) t[i] = char16_t(uint8_t(text[i]));
  return SetWindowTextW(w, t.c_str());
}

int GetDlgItemAplTextLengthA(HWND dlg, int id) { return GetWindowAplTextLength(GetDlgItem(dlg, id)); }

int GetDlgItemAplTextA(HWND dlg, int id, char* buf, int size) {
  return GetWindowAplText(GetDlgItem(dlg, id), buf, size);
}

int GetWindowUniText(HWND w, WCHAR* buf, int size) {
  if (!buf || size <= 0) return 0;
  std::u16string t;
  if (IsBytKaloFont(GetFontHandle(w))) {
    std::string b = byteText(w);
    t.assign(b.size(), u'\0');
    C1toC2(reinterpret_cast<const uint8_t*>(b.data()), reinterpret_cast<uint16_t*>(t.data()), b.size());
  } else {
    t = wideText(w);
  }
  size_t k = std::min(t.size(), size_t(size - 1));
  std::copy(t.begin(), t.begin() + long(k), buf);
  buf[k] = 0;
  return int(k);
}

BOOL SetWindowUniText(HWND w, const WCHAR* text) {
  if (!text) return FALSE;
  if (!IsBytKaloFont(GetFontHandle(w))) return SetWindowTextW(w, text);
  std::u16string t(text);
  for (auto& c : t) c = UnicodeToByteFontTable[c];
  return SetWindowTextW(w, t.c_str());
}

int UniTextOut(int uniFont, int byteFont, HDC dc, int x, int y, const char* text, int count) {
  if (count <= 0 || !text) return 1;
  auto* b = reinterpret_cast<const uint8_t*>(text);
  if (uniFont || byteFont) {
    std::u16string t(size_t(count), u'\0');
    // uniFont wins when both flags are set. The bytes are read as unsigned, which keeps the index
    // within 0 to 255.
    const WCHAR* table = uniFont ? AplToUnicodeDisplayTable : AnsiToUnicodeDisplayTable;
    for (int i = 0; i < count; ++i) t[size_t(i)] = table[b[i]];
    LongTextOutW(dc, x, y, t.data(), count);
  } else {
    std::string t(size_t(count), '\0');
    for (int i = 0; i < count; ++i) t[size_t(i)] = char(ByteDisplayTable[b[i]]);
    LongTextOutA(dc, x, y, t.data(), count);
  }
  return 1;
}

BOOL LongTextOutW(HDC dc, int x, int y, const WCHAR* text, int count) {
  return longTextOut(dc, x, y, text, count, TextOutW, GetTextExtentPoint32W);
}

BOOL LongTextOutA(HDC dc, int x, int y, const char* text, int count) {
  return longTextOut(dc, x, y, text, count, TextOutA, GetTextExtentPoint32A);
}

BOOL LongGetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size) {
  if (!size) return FALSE;
  *size = {0, 0};
  BOOL r = GetTextExtentPoint32W(dc, text, 0, size);
  // Widths add up and the greatest height is kept: 10000 characters are measured as 8192 and 1808.
  // A failing piece ends the call with the sum so far left in size.
  for (int at = 0; at < count; at += 8192) {
    SIZE part{};
    r = GetTextExtentPoint32W(dc, text + at, std::min(8192, count - at), &part);
    if (!r) return r;
    size->cx += part.cx;
    size->cy = std::max(size->cy, part.cy);
  }
  return r;
}

// The table is indexed with any 16-bit unit, so it needs 65536 entries. Each element is read
// before it is written, so dst may be src. No terminator is added.
void TranslateString(int byteFont, const WCHAR* src, int count, WCHAR* dst) {
  const WCHAR* table = byteFont ? UnicodeToByteFontTable : UnicodeDisplayTable;
  for (int i = 0; i < count; ++i) dst[i] = table[src[i]];
}

int GetWindowType(HWND w) {
  auto* data = static_cast<const int32_t*>(GetPropW(w, u"KALO Property - Subclass Control Data"));
  // A window without the property counts as type 35.
  return data ? data[0] : 35;
}

}  // extern "C"
