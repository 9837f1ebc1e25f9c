// Fonts and text through pango at 96 dpi. A logical font becomes a pango description in pixel
// sizes; each font keeps one layout that every run drawn or measured in it reuses. Text is
// placed by its baseline, so characters that fall back to another face (APL symbols) line up.
// Pango is not thread-safe: every call into it holds textMutex().
#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kalo/charcodes.h"
#include "wl_gdi.h"

namespace kalo::wl {

// The mutex is not recursive: layoutWidth, runWidth and showRun expect the caller to hold it,
// while makeFont and the Font destructor take it themselves. It is left allocated so that fonts
// released at exit can still lock it.
std::mutex& textMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// One context serves every font, built on first use. Hinted metrics round advances to whole
// pixels, which suits callers that add up integer widths.
PangoContext* pangoContext() {
  static PangoContext* ctx = [] {
    PangoFontMap* fm = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fm), 96.0);
    PangoContext* c = pango_font_map_create_context(fm);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(c, fo);
    cairo_font_options_destroy(fo);
    pango_context_set_base_dir(c, PANGO_DIRECTION_LTR);
    return c;
  }();
  return ctx;
}

// Because this locks textMutex, the last reference to a font must not be dropped by a thread that
// holds it. The drawing functions declare their font before the lock, so the lock goes first.
Font::~Font() {
  std::lock_guard lk(textMutex());
  if (layout) g_object_unref(layout);
  if (desc) pango_font_description_free(desc);
}

namespace {

// Leaves s as the layout's text, so callers must set their own before drawing. The width is the
// logical one, the pen's advance, not the extent of the ink.
int layoutWidth(PangoLayout* l, const char* s) {
  pango_layout_set_text(l, s, -1);
  PangoRectangle log;
  pango_layout_get_pixel_extents(l, nullptr, &log);
  return log.width;
}

// Builds the whole font up front: description, layout and metrics, so later calls read f->tm
// without asking pango. It locks textMutex, so no caller may hold it.
std::shared_ptr<Font> makeFont(const LOGFONTW& lf) {
  std::lock_guard lk(textMutex());
  PangoContext* ctx = pangoContext();
  auto f = std::make_shared<Font>();
  f->lf = lf;
  // The name may fill all 32 units without a terminator, hence the bound. An empty name selects
  // DejaVu Sans.
  size_t n = 0;
  while (n < 32 && lf.lfFaceName[n]) ++n;
  std::string family = n ? utf8(lf.lfFaceName, n) : std::string("DejaVu Sans");
  f->desc = pango_font_description_new();
  pango_font_description_set_family(f->desc, family.c_str());
  // Zero means "don't care" and becomes normal; other values are kept within the range pango
  // accepts.
  int weight = lf.lfWeight ? std::clamp<int>(lf.lfWeight, 100, 1000) : FW_NORMAL;
  pango_font_description_set_weight(f->desc, PangoWeight(weight));
  pango_font_description_set_style(f->desc, lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  double em = 13;
  // A negative height is the em size itself, so -13 gives 13 pixels; zero keeps the default of 13.
  if (lf.lfHeight < 0) {
    em = -double(lf.lfHeight);
  } else if (lf.lfHeight > 0) {  // a cell height: scale from the face's ascent plus descent
    // The face is measured at 1000 pixels to get its ratio of cell to em with little rounding. If
    // ascent plus descent come to 1164 there, a height of 16 gives 13.75, rounded to an em of 14.
    // If no face loads, cell stays 1000 and the height is taken as the em.
    pango_font_description_set_absolute_size(f->desc, 1000.0 * PANGO_SCALE);
    PangoFont* pf = pango_context_load_font(ctx, f->desc);
    double cell = 1000;
    if (pf) {
      PangoFontMetrics* m = pango_font_get_metrics(pf, nullptr);
      cell = double(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) / PANGO_SCALE;
      pango_font_metrics_unref(m);
      g_object_unref(pf);
    }
    em = std::max(1.0, std::floor(lf.lfHeight * 1000.0 / cell + 0.5));
  }
  em = std::min(em, 2000.0);
  pango_font_description_set_absolute_size(f->desc, em * PANGO_SCALE);
  f->layout = pango_layout_new(ctx);
  pango_layout_set_font_description(f->layout, f->desc);
  PangoFont* pf = pango_context_load_font(ctx, f->desc);
  // These stand in when no face can be loaded: the whole em as ascent, no descent and half an em
  // as average width.
  int asc = int(em), des = 0, approx = int(em / 2);
  if (pf) {
    PangoFontMetrics* m = pango_font_get_metrics(pf, nullptr);
    // Ascent and descent are rounded up separately so neither loses part of a pixel: 12.1 and 3.1
    // become 13 and 4, a height of 17. That height is the line step and the text height reported
    // everywhere below.
    asc = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(m));
    des = PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(m));
    approx = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(m));
    pango_font_metrics_unref(m);
    g_object_unref(pf);
  }
  int wi = layoutWidth(f->layout, "i"), ww = layoutWidth(f->layout, "W"), wm = layoutWidth(f->layout, "M");
  // Pitch is judged by measurement: a face in which "i" is as wide as "W" counts as fixed, and its
  // average width is then the advance of "0".
  bool fixed = wi == ww;
  TEXTMETRICW& tm = f->tm;
  tm.tmAscent = asc;
  tm.tmDescent = des;
  tm.tmHeight = asc + des;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - int(em));
  tm.tmExternalLeading = 0;
  tm.tmAveCharWidth = fixed ? layoutWidth(f->layout, "0") : approx;
  tm.tmMaxCharWidth = std::max(ww, wm);
  tm.tmWeight = weight;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x25A1;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = lf.lfItalic ? 1 : 0;
  tm.tmUnderlined = lf.lfUnderline;
  tm.tmStruckOut = lf.lfStrikeOut;
  // The platform's quirk: the "fixed pitch" bit is set for variable-pitch fonts.
  tm.tmPitchAndFamily = BYTE((fixed ? 0x30 : (TMPF_FIXED_PITCH | 0x20)) | 0x06);
  tm.tmCharSet = lf.lfCharSet;
  pango_layout_set_text(f->layout, "", 0);
  return f;
}

// At most 31 units of the name are copied, so the zeroed structure keeps its terminator.
LOGFONTW logfont(int height, const char16_t* face, int weight) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  for (int i = 0; face[i] && i < 31; ++i) lf.lfFaceName[i] = face[i];
  return lf;
}

struct TextRun {
  std::string text;
  PangoAttrList* attrs = nullptr;
};

// Draws one prepared run of the font's layout with its top-left cell corner at (x, top).
void showRun(DC& dc, Font& f, double x, double top) {
  cairo_t* cr = prepare(dc);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  setSourceColor(cr, dc.st.text);
  // A fallback face can push the layout's baseline down. Shifting by the difference keeps it at
  // top + tmAscent: with an ascent of 13 and a layout baseline of 16, the layout starts 3 pixels
  // above top.
  double baseline = double(pango_layout_get_baseline(f.layout)) / PANGO_SCALE;
  cairo_move_to(cr, x, top + f.tm.tmAscent - baseline);
  pango_cairo_show_layout(cr, f.layout);
}

// SOURCE replaces the pixels instead of blending with them. The operator stays set on the context,
// so text drawn afterwards has to set OVER again.
void fillBk(DC& dc, int l, int t, int r, int b) {
  cairo_t* cr = prepare(dc);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  setSourceColor(cr, dc.st.bk);
  cairo_rectangle(cr, l, t, r - l, b - t);
  cairo_fill(cr);
}

// Gives one UTF-16 unit per byte. A negative n means the string ends at its NUL; otherwise exactly
// n bytes are read, zeros included.
std::u16string fromC1(LPCSTR s, int n) {
  if (!s) return {};
  if (n < 0) n = int(std::strlen(s));
  std::u16string out(size_t(n), u'\0');
  C1toC2(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<uint16_t*>(out.data()), size_t(n));
  return out;
}

// Width of a run already set in the layout.
int runWidth(Font& f) {
  PangoRectangle log;
  pango_layout_get_pixel_extents(f.layout, nullptr, &log);
  return log.width;
}

}  // namespace

// Stock fonts are made on first request and kept. This function's own mutex is held while
// state().mu is taken, so callers must not come in holding state().mu. An index outside 0 to 19
// gives null.
std::shared_ptr<Font> stockFont(int which) {
  static std::shared_ptr<Font> fonts[20];
  static std::mutex m;
  std::lock_guard lk(m);
  if (which < 0 || which >= 20) return nullptr;
  if (!fonts[which]) {
    bool fixed = which == ANSI_FIXED_FONT || which == OEM_FIXED_FONT || which == SYSTEM_FIXED_FONT;
    int h = which == DEFAULT_GUI_FONT || which == ANSI_VAR_FONT ? -12 : -13;
    auto f = makeFont(logfont(h, fixed ? u"DejaVu Sans Mono" : u"DejaVu Sans", FW_NORMAL));
    f->permanent = true;
    std::lock_guard lk2(state().mu);
    addObject(f, Kind::font);
    fonts[which] = f;
  }
  return fonts[which];
}

// Falls back to the system font when none is selected or the handle no longer names a font, so
// callers use the result untested. state().mu is released before stockFont, which takes it itself.
// The shared pointer keeps the font alive if its handle is deleted meanwhile.
std::shared_ptr<Font> fontOf(DC& dc) {
  std::shared_ptr<Font> f;
  if (uint32_t(dc.st.font)) {
    std::lock_guard lk(state().mu);
    f = find<Font>(uint32_t(dc.st.font), Kind::font);
  }
  return f ? f : stockFont(SYSTEM_FONT);
}

}  // namespace kalo::wl

using namespace kalo::wl;

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return HFONT{};
  // The font is built before state().mu is taken, so the slow pango work does not hold up other
  // users of the object table.
  auto f = makeFont(*lf);
  std::lock_guard lk(state().mu);
  return HFONT(addObject(f, Kind::font));
}

// Answers for fonts; other handles give 0. Without a buffer the size needed is returned, and a
// shorter buffer gets the leading part: size 20 copies 20 bytes and returns 20.
int GetObjectW(HGDIOBJ h, int size, void* out) {
  std::shared_ptr<Font> f;
  {
    std::lock_guard lk(state().mu);
    f = find<Font>(uint32_t(h), Kind::font);
  }
  if (!f) return 0;
  if (!out) return int(sizeof(LOGFONTW));
  int n = std::min(size, int(sizeof(LOGFONTW)));
  std::memcpy(out, &f->lf, size_t(std::max(n, 0)));
  return n;
}

BOOL GetTextMetricsW(HDC h, TEXTMETRICW* tm) {
  auto dc = dcOf(h);
  if (!dc || !tm) return FALSE;
  *tm = fontOf(*dc)->tm;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC h, LPCWSTR s, int n, SIZE* sz) {
  auto dc = dcOf(h);
  if (!dc || !sz || n < 0 || (!s && n)) return FALSE;
  auto f = fontOf(*dc);
  std::string t = utf8(s, size_t(n));
  std::lock_guard lk(textMutex());
  // The text goes into the layout shared by all users of this font, so setting and measuring must
  // happen under one lock. The height is the font's own, so a fallback face does not change it.
  pango_layout_set_text(f->layout, t.data(), int(t.size()));
  *sz = {runWidth(*f), f->tm.tmHeight};
  return TRUE;
}

BOOL GetTextExtentPoint32A(HDC h, LPCSTR s, int n, SIZE* sz) {
  // Rejected here because fromC1 would take a negative count as a NUL-terminated string.
  if (n < 0) return FALSE;
  auto w = fromC1(s, n);
  return GetTextExtentPoint32W(h, w.data(), int(w.size()), sz);
}

BOOL GetCharWidth32W(HDC h, UINT first, UINT last, int* widths) {
  auto dc = dcOf(h);
  // The range includes last, so widths needs last - first + 1 entries. The upper limit keeps each
  // code within one WCHAR.
  if (!dc || !widths || last < first || last > 0xFFFF) return FALSE;
  auto f = fontOf(*dc);
  std::lock_guard lk(textMutex());
  for (UINT c = first; c <= last; ++c) {
    WCHAR ch = WCHAR(c);
    std::string t = utf8(&ch, 1);
    pango_layout_set_text(f->layout, t.data(), int(t.size()));
    widths[c - first] = runWidth(*f);
  }
  return TRUE;
}

// Each prefix width is the pen position after that character in the laid-out run, so the
// widths add up to the run's width exactly; a surrogate pair's first unit adds nothing.
BOOL GetTextExtentExPointW(HDC h, LPCWSTR s, int n, int maxExtent, int* fit, int* dx, SIZE* sz) {
  auto dc = dcOf(h);
  if (!dc || n < 0 || (!s && n)) return FALSE;
  auto f = fontOf(*dc);
  std::vector<int> ends(size_t(n), 0);
  std::string t;
  // For "a", a surrogate pair and "b" this becomes 1, 1, 5, 6: the pair's first unit ends where
  // the pair starts, its second after all four bytes.
  std::vector<size_t> byteEnd(size_t(n), 0);  // the byte index after each unit's character
  for (int i = 0; i < n; ++i) {
    bool pair = s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000;
    if (pair) {
      byteEnd[size_t(i)] = t.size();
      t += utf8(s + i, 2);
      byteEnd[size_t(++i)] = t.size();
    } else {
      t += utf8(s + i, 1);
      byteEnd[size_t(i)] = t.size();
    }
  }
  std::vector<int> at;  // the characters that begin after a unit, whose places are asked
  if (fit || dx) {
    at.reserve(size_t(n));
    for (size_t b : byteEnd)
      if (b < t.size()) at.push_back(int(b));
  }
  int total;
  std::vector<int> x;
  {
    std::lock_guard lk(textMutex());
    pango_layout_set_text(f->layout, t.data(), int(t.size()));
    total = runWidth(*f);
    x = leadingEdges(f->layout, at);
  }
  // k advances under the same test that filled at, so each place meets its unit. Units that end
  // the text take the total. If the three characters above are 7, 13 and 7 wide, ends becomes 7,
  // 7, 20, 27.
  for (size_t i = 0, k = 0; (fit || dx) && i < size_t(n); ++i)
    ends[i] = byteEnd[i] < t.size() ? std::min(total, PANGO_PIXELS(x[k++])) : total;
  // Leading edges can step backwards, as in right-to-left text. The running maximum makes the list
  // non-decreasing, which the scan for fit relies on.
  for (int i = 1; i < n; ++i) ends[size_t(i)] = std::max(ends[size_t(i)], ends[size_t(i - 1)]);
  // Counts the leading units whose end lies within maxExtent: with ends 7, 7, 20, 27 and a limit
  // of 20, fit is 3.
  if (fit) {
    int k = 0;
    while (k < n && ends[size_t(k)] <= maxExtent) ++k;
    *fit = k;
  }
  // Callers get cumulative ends, not single advances, unlike the dx that ExtTextOutW takes.
  if (dx) std::copy(ends.begin(), ends.end(), dx);
  if (sz) *sz = {total, f->tm.tmHeight};
  return TRUE;
}

BOOL ExtTextOutW(HDC h, int x, int y, UINT opts, const RECT* rc, LPCWSTR s, UINT n, const int* dx) {
  auto dc = dcOf(h);
  if (!dc || (!s && n)) return FALSE;
  auto f = fontOf(*dc);
  // The rectangle is filled before the clip is set and before any text, so it lies behind the run.
  if (rc && (opts & ETO_OPAQUE)) fillBk(*dc, rc->left, rc->top, rc->right, rc->bottom);
  cairo_t* cr = prepare(*dc);
  bool clipped = rc && (opts & ETO_CLIPPED);
  if (clipped) {
    cairo_save(cr);
    cairo_rectangle(cr, rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top);
    cairo_clip(cr);
  }
  std::lock_guard lk(textMutex());
  // Turns the reference point into the top of the cell and moves px to the left edge. With y 100,
  // ascent 13 and height 17, baseline alignment gives 87 and bottom alignment 83.
  auto place = [&](const std::string& t, int width, int& px) {
    int top = y;
    UINT a = dc->st.align;
    // TA_BASELINE includes the bit of TA_BOTTOM, and TA_CENTER that of TA_RIGHT, so the wider
    // value must be compared in full and first.
    if ((a & TA_BASELINE) == TA_BASELINE) top = y - f->tm.tmAscent;
    else if (a & TA_BOTTOM) top = y - f->tm.tmHeight;
    if ((a & TA_CENTER) == TA_CENTER) px -= width / 2;
    else if (a & TA_RIGHT) px -= width;
    (void)t;
    return top;
  };
  if (!dx) {
    std::string t = utf8(s, n);
    pango_layout_set_text(f->layout, t.data(), int(t.size()));
    int width = runWidth(*f), px = x;
    int top = place(t, width, px);
    if (dc->st.bkMode == OPAQUE && !(opts & ETO_OPAQUE)) fillBk(*dc, px, top, px + width, top + f->tm.tmHeight);
    showRun(*dc, *f, px, top);
  } else {
    int total = 0;
    for (UINT i = 0; i < n; ++i) total += dx[i];
    int px = x;
    int top = place({}, total, px);
    // With dx each character is its own run, placed by the caller's advances instead of pango's. A
    // pair is drawn once and advances by both its entries: dx 8, 10, 0, 8 for "a", a pair and "b"
    // from x 0 draws at 0, 8 and 18.
    for (UINT i = 0; i < n; ++i) {
      UINT k = (s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < n) ? 2 : 1;
      std::string t = utf8(s + i, k);
      pango_layout_set_text(f->layout, t.data(), int(t.size()));
      int adv = dx[i] + (k == 2 ? dx[i + 1] : 0);
      if (dc->st.bkMode == OPAQUE && !(opts & ETO_OPAQUE)) fillBk(*dc, px, top, px + adv, top + f->tm.tmHeight);
      showRun(*dc, *f, px, top);
      px += adv;
      // Steps over the second unit of a pair, already drawn with the first.
      i += k - 1;
    }
  }
  if (clipped) cairo_restore(cr);
  return TRUE;
}

BOOL TextOutW(HDC h, int x, int y, LPCWSTR s, int n) {
  // A negative count would turn into a huge UINT in the call below.
  if (n < 0) return FALSE;
  return ExtTextOutW(h, x, y, 0, nullptr, s, UINT(n), nullptr);
}

BOOL TextOutA(HDC h, int x, int y, LPCSTR s, int n) {
  if (n < 0) return FALSE;
  auto w = fromC1(s, n);
  return ExtTextOutW(h, x, y, 0, nullptr, w.data(), UINT(w.size()), nullptr);
}

int DrawTextW(HDC h, LPCWSTR s, int n, RECT* rc, UINT fmt) {
  auto dc = dcOf(h);
  if (!dc || !rc || (!s && n)) return 0;
  if (n < 0) {
    n = 0;
    while (s[n]) ++n;
  }
  auto f = fontOf(*dc);
  // Prefix characters: "&x" underlines x, "&&" is one ampersand.
  std::u16string text;
  int underline = -1;
  // underline indexes the text without its prefixes, and the last prefix wins: "A&&B &File"
  // becomes "A&B File" with underline 4. A single "&" at the very end is kept as it is.
  for (int i = 0; i < n; ++i) {
    WCHAR c = s[i];
    if ((fmt & DT_SINGLELINE) && (c == u'\r' || c == u'\n')) continue;
    if (!(fmt & DT_NOPREFIX) && c == u'&' && i + 1 < n) {
      c = s[++i];
      if (c != u'&') underline = int(text.size());
    }
    // The carriage return of a CR LF is dropped so the pair makes one line break.
    if (c == u'\r' && i + 1 < n && s[i + 1] == u'\n') continue;
    text += c;
  }
  std::string u = utf8(text.data(), text.size());
  std::lock_guard lk(textMutex());
  PangoLayout* L = f->layout;
  pango_layout_set_text(L, u.data(), int(u.size()));
  if (underline >= 0) {
    // Pango attributes count UTF-8 bytes, so the unit index is converted by measuring the prefix:
    // in "éa" with underline 1, the range is bytes 2 to 3.
    size_t b = utf8(text.data(), size_t(underline)).size();
    size_t e = utf8(text.data(), size_t(underline) + 1).size();
    PangoAttrList* al = pango_attr_list_new();
    PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    a->start_index = guint(b);
    a->end_index = guint(e);
    pango_attr_list_insert(al, a);
    pango_layout_set_attributes(L, al);
    // The layout holds its own reference to the list, and the list owns the attribute.
    pango_attr_list_unref(al);
  }
  int boxW = rc->right - rc->left;
  // The layout counts 1/1024 pixel in an int: a box wider than that holds is as wide as it can.
  int layoutW = std::clamp(boxW, 0, G_MAXINT / PANGO_SCALE) * PANGO_SCALE;
  if ((fmt & DT_WORDBREAK) && !(fmt & DT_SINGLELINE)) {
    // At least one pixel of width is kept for an empty or inverted box. Wrapping happens between
    // words, so a long word can still be wider than the box.
    pango_layout_set_width(L, std::max(PANGO_SCALE, layoutW));
    pango_layout_set_wrap(L, PANGO_WRAP_WORD);
  }
  if ((fmt & DT_END_ELLIPSIS) && boxW > 0) {
    pango_layout_set_width(L, layoutW);
    pango_layout_set_ellipsize(L, PANGO_ELLIPSIZE_END);
  }
  int lines = pango_layout_get_line_count(L);
  // Lines are spaced by the font's tmHeight, not by the layout's own line heights, so a line with
  // fallback characters is no taller.
  int lh = f->tm.tmHeight, height = lines * lh, maxW = 0;
  std::vector<int> widths;
  for (int i = 0; i < lines; ++i) {
    PangoRectangle log;
    pango_layout_line_get_pixel_extents(pango_layout_get_line_readonly(L, i), nullptr, &log);
    widths.push_back(log.width);
    maxW = std::max(maxW, log.width);
  }
  int top = rc->top;
  // Vertical alignment applies to a single line: in a box from 0 to 30 with a line height of 17,
  // centring puts top at 6, and the function returns 23.
  if (fmt & DT_SINGLELINE) {
    if (fmt & DT_VCENTER) top = rc->top + (rc->bottom - rc->top - lh) / 2;
    else if (fmt & DT_BOTTOM) top = rc->bottom - lh;
  }
  // Measuring draws nothing and moves the right and bottom sides; left and top stay. The shared
  // clean-up below still runs.
  if (fmt & DT_CALCRECT) {
    rc->right = rc->left + maxW;
    rc->bottom = rc->top + height;
  } else {
    cairo_t* cr = prepare(*dc);
    bool clip = !(fmt & DT_NOCLIP);
    if (clip) {
      cairo_save(cr);
      cairo_rectangle(cr, rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top);
      cairo_clip(cr);
    }
    for (int i = 0; i < lines; ++i) {
      int x = rc->left;
      if (fmt & DT_CENTER) x = rc->left + (boxW - widths[size_t(i)]) / 2;
      else if (fmt & DT_RIGHT) x = rc->right - widths[size_t(i)];
      int lt = top + i * lh;
      if (dc->st.bkMode == OPAQUE) fillBk(*dc, x, lt, x + widths[size_t(i)], lt + lh);
      // fillBk leaves SOURCE set, so the operator is put back for each line.
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      setSourceColor(cr, dc->st.text);
      // A single layout line is drawn from its baseline, not from its top as a whole layout is,
      // hence the added ascent.
      cairo_move_to(cr, x, lt + f->tm.tmAscent);
      pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(L, i));
    }
    if (clip) cairo_restore(cr);
  }
  // The layout belongs to the font and is used again. Left in place, the underline, the width or
  // the ellipsis would distort the next text measured or drawn in it.
  pango_layout_set_attributes(L, nullptr);
  pango_layout_set_width(L, -1);
  pango_layout_set_ellipsize(L, PANGO_ELLIPSIZE_NONE);
  return (fmt & DT_SINGLELINE) && (fmt & (DT_VCENTER | DT_BOTTOM)) && !(fmt & DT_CALCRECT) ? top - rc->top + lh
                                                                                           : height;
}

int DrawTextA(HDC h, LPCSTR s, int n, RECT* rc, UINT fmt) {
  // fromC1 has settled a negative count by now, so DrawTextW gets the true length.
  auto w = fromC1(s, n);
  return DrawTextW(h, w.data(), int(w.size()), rc, fmt);
}

// ---- Font families and glyph coverage ----------------------------------------------------------
// Every installed family is one TrueType face to the callers; the filter's face, when given,
// picks the families of that name (compared without case).
int EnumFontFamiliesExW(HDC, const LOGFONTW* filter, FONTENUMPROCW proc, LPARAM l, DWORD) {
  // Names are gathered under the lock, which is released before the loop: makeFont takes it again,
  // and the callback may call text functions of its own.
  if (!proc) return 0;
  std::vector<std::string> names;
  std::set<std::string> monospaced;
  {
    std::lock_guard lk(textMutex());
    PangoFontFamily** fams = nullptr;
    int n = 0;
    pango_context_list_families(pangoContext(), &fams, &n);
    for (int i = 0; i < n; ++i) {
      names.emplace_back(pango_font_family_get_name(fams[i]));
      if (pango_font_family_is_monospace(fams[i])) monospaced.insert(names.back());
    }
    // The array is the caller's to free; the families in it belong to the font map.
    g_free(fams);
  }
  std::string want;
  if (filter) {
    size_t k = 0;
    while (k < 32 && filter->lfFaceName[k]) ++k;
    want = utf8(filter->lfFaceName, k);
  }
  auto low = [](std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::sort(names.begin(), names.end());
  // The result is the callback's last answer, or 1 if no family matched. A zero from the callback
  // ends the enumeration.
  int r = 1;
  for (const auto& name : names) {
    if (!want.empty() && low(name) != low(want)) continue;
    std::u16string face;
    for (char ch : name) face.push_back(uint8_t(ch) < 0x80 ? char16_t(ch) : u'?');  // family names here are ASCII
    LOGFONTW lf = logfont(-13, face.c_str(), FW_NORMAL);
    lf.lfCharSet = filter ? filter->lfCharSet : BYTE(DEFAULT_CHARSET);
    // This font gets no handle and goes away at the end of the pass, so the callback must copy
    // what it wants from both structures.
    auto f = makeFont(lf);
    // fontconfig's spacing decides the pitch; TMPF_FIXED_PITCH set means variable, as in Win32.
    bool fixed = monospaced.count(name) != 0;
    // The low two bits hold the pitch; the family bits above them are kept.
    f->lf.lfPitchAndFamily = BYTE((f->lf.lfPitchAndFamily & ~3) | (fixed ? FIXED_PITCH : VARIABLE_PITCH));
    f->tm.tmPitchAndFamily = BYTE(fixed ? (f->tm.tmPitchAndFamily & ~1) : (f->tm.tmPitchAndFamily | 1));
    r = proc(&f->lf, &f->tm, TRUETYPE_FONTTYPE, l);
    if (!r) break;
  }
  return r;
}

// With GGI_MARK_NONEXISTING_GLYPHS a character the selected font itself lacks gives 0xFFFF (a
// fallback face that would draw it does not count).
DWORD GetGlyphIndicesW(HDC h, LPCWSTR s, int n, WORD* out, DWORD flags) {
  auto dc = dcOf(h);
  if (!dc || n < 0 || (n && (!s || !out))) return DWORD(-1);
  auto f = fontOf(*dc);
  std::lock_guard lk(textMutex());
  PangoFont* pf = pango_context_load_font(pangoContext(), f->desc);
  if (!pf) return DWORD(-1);
  for (int i = 0; i < n; ++i) {
    bool has = pango_font_has_char(pf, gunichar(s[i]));
    // The index given is the character code itself, so "A" yields 0x41. A NUL the font has becomes
    // 1, since 0 stands for a missing glyph when the flag is not set.
    out[i] = has ? WORD(s[i] ? s[i] : 1) : ((flags & GGI_MARK_NONEXISTING_GLYPHS) ? 0xFFFF : 0);
  }
  g_object_unref(pf);
  return DWORD(n);
}

int GetDeviceCaps(HDC h, int index) {
  // extraDeviceCaps is asked first and its answer overrides the list below; an index neither knows
  // gives 0.
  if (int v = 0; extraDeviceCaps(h, index, v)) return v;
  switch (index) {
    case LOGPIXELSX:
    // Must agree with the resolution set in pangoContext and the aspect in each font's metrics.
    case LOGPIXELSY: return 96;
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL: return 32;
    case PLANES: return 1;
  }
  return 0;
}
