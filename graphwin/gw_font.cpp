// Graphic fonts: the slot table the graphics processor reads in place, system faces found through
// fontconfig and drawn with pango, and vector fonts read from ".avf" files and stroked through
// the text matrix. A vector font file is outside input: its header is checked whole before any
// stroke is read, and every stroke index is bounded by the strokes the file holds.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "gw_internal.h"
#include "kalo/charcodes.h"
#include "kalo/options.h"

namespace graphwin {

namespace {

// The header ends where its tables do: 257 stroke indexes from byte 32 reach 546, and 256 widths
// of two bytes from there reach 1058.
constexpr size_t kHeader = 1058;
constexpr size_t kMaxFontFile = size_t(16) << 20;

// The cast through int16_t keeps the sign, so the bytes FF FE give -2.
int be16(const uint8_t* p) { return int16_t(uint16_t((p[0] << 8) | p[1])); }

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char other than EOF.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool hasWord(const std::string& face, const char* word) { return lower(face).find(lower(word)) != std::string::npos; }

// The face name with the style words blanked out and trailing blanks removed.
std::string bareFace(const std::string& face) {
  // Both strings have the same length, so a position found in the lowered copy fits the original.
  // Blanking the word in both ends the inner loop; "Courier New Bold Italic" comes out as "Courier
  // New".
  std::string s = face, l = lower(face);
  for (const char* w : {" italic", " strikeout", " underline", " bold"})
    for (size_t at; (at = l.find(w)) != std::string::npos;) {
      for (size_t i = 0; i < std::strlen(w); ++i) s[at + i] = ' ', l[at + i] = ' ';
    }
  return trimRight(s);
}

// The product's own faces are not installed here: a free face of the same pitch stands in.
std::string installedFamily(const std::string& face) {
  if (lower(face).find("kalo") != std::string::npos) return "DejaVu Sans Mono";
  return face;
}

// 'P' an outline face, 'I' another installed face, 0 none.
char findFace(const std::string& name) {
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, nullptr);
  // Lists the installed fonts of this family. The first TrueType or CFF one settles the answer as
  // 'P'; a match in another format only leaves 'I' and the search goes on.
  FcFontSet* fs = FcFontList(nullptr, pat, os);
  char kind = 0;
  for (int i = 0; fs && i < fs->nfont; ++i) {
    FcChar8* fmt = nullptr;
    if (FcPatternGetString(fs->fonts[i], FC_FONTFORMAT, 0, &fmt) == FcResultMatch && fmt &&
        (std::strcmp(reinterpret_cast<char*>(fmt), "TrueType") == 0 ||
         std::strcmp(reinterpret_cast<char*>(fmt), "CFF") == 0)) {
      kind = 'P';
      break;
    }
    kind = 'I';
  }
  if (fs) FcFontSetDestroy(fs);
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  return kind;
}

// The result has no terminating zero: it fills exactly n bytes, so "DEFAULT" in a 12-byte slot
// gets five blanks, and a longer source is cut.
void padCopy(char* dst, size_t n, const char* src) {
  size_t k = strnlen(src, n);
  std::memcpy(dst, src, k);
  std::memset(dst + k, ' ', n - k);
}

std::string readFile(const std::string& path, int* rc) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *rc = kNoFont;
    return {};
  }
  struct stat st {};
  // The checks are made on the open handle, so they concern the very file that is read, and the
  // size limit holds before the buffer is allocated.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxFontFile) {
    std::fclose(f);
    *rc = kNoFont;
    return {};
  }
  std::string s(size_t(st.st_size), '\0');
  // A file that shrinks after its size was taken gives a short count, and that is reported as no
  // font.
  size_t got = std::fread(s.data(), 1, s.size(), f);
  std::fclose(f);
  *rc = got == s.size() ? kDone : kNoFont;
  return s;
}

// Builds the two columns of the text matrix: tx is where one font unit along the baseline goes, ty
// one unit upwards. With size 20, unit 40, width factor 2, angle 90 and no shear, gg is 0.5 and w
// is 1, so tx is (0, 1) and ty is (-0.5, 0).
void updateTextMatrix(GraphicContext& g, double unit) {
  const FontRecord& r = g.font;
  // A unit of zero would divide by zero and is taken as a scale of 1.
  double gg = unit != 0 ? r.size / unit : 1, w = gg * r.widthFactor;
  double a = r.angle * M_PI / 180, s = r.shear * M_PI / 180;
  g.tx[0] = w * std::cos(a), g.tx[1] = w * std::sin(a);
  g.ty[0] = w * std::tan(s) * std::cos(a) - gg * std::sin(a);
  g.ty[1] = w * std::tan(s) * std::sin(a) + gg * std::cos(a);
}

DPoint viaMatrix(const GraphicContext& g, DPoint origin, double fx, double fy) {
  return DPoint{origin.x + fx * g.tx[0] + fy * g.ty[0], origin.y + fx * g.tx[1] + fy * g.ty[1]};
}

// The caller owns the layout and must release it with g_object_unref. Underline and strikeout are
// not part of a Pango font description, so they are added here as attributes.
PangoLayout* layoutFor(Target& t, const std::u16string& text) {
  PangoLayout* l = pango_cairo_create_layout(t.cr);
  pango_layout_set_font_description(l, t.font);
  std::string utf8;
  for (char16_t c : text) {
    uint32_t u = c;
    if (u < 0x80) {
      utf8 += char(u);
    } else if (u < 0x800) {
      utf8 += char(0xC0 | (u >> 6)), utf8 += char(0x80 | (u & 0x3F));
    } else {
      // Each 16-bit unit is converted on its own, so a surrogate pair becomes two replacement
      // characters. An ordinary unit such as 0x20AC becomes the bytes E2 82 AC.
      if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
      utf8 += char(0xE0 | (u >> 12)), utf8 += char(0x80 | ((u >> 6) & 0x3F)), utf8 += char(0x80 | (u & 0x3F));
    }
  }
  pango_layout_set_text(l, utf8.c_str(), int(utf8.size()));
  if (t.underline || t.strike) {
    PangoAttrList* al = pango_attr_list_new();
    if (t.underline) pango_attr_list_insert(al, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (t.strike) pango_attr_list_insert(al, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(l, al);
    // The layout holds its own reference to the list, so ours is dropped.
    pango_attr_list_unref(al);
  }
  return l;
}

std::u16string textOf(const Primitive& p) { return p.wide ? p.wtext : ByteToWide(p.text); }

// Width in font units of a one-byte text in a vector font.
double vectorWidth(const VectorFont& f, const std::string& s) {
  double b = 0;
  // Without the cast, a byte above 127 could become a negative index into the width table.
  for (char c : s) b += f.proportional ? f.width(static_cast<unsigned char>(c)) : f.fixedWidth;
  return b;
}

// Left, right, bottom and top of a text in font units, relative to the current position, with y
// upwards.
struct VBox {
  double d, e, bottom, top;
};
// Places the text box around the current position. By default the baseline passes through it: a
// cell height of 40 and a descent of 8 give -8 to 32. Vertical mode 2 puts the design height's top
// there instead: with a design height of 30 the box runs from -38 to 2, its baseline at -30.
VBox vectorBox(const GraphicContext& g, const VectorFont& f, const std::string& s) {
  double B = vectorWidth(f, s), C = f.cellHeight, D = f.descent, U = f.designHeight;
  VBox v{0, B, -D, C - D};
  if (g.halign == 1) v.d = -B / 2, v.e = B / 2;
  if (g.halign == 2) v.d = -B, v.e = 0;
  switch (g.valign) {
    case 1: v.bottom = -C / 2, v.top = C / 2; break;
    case 2: v.bottom = -(D + U), v.top = C - (D + U); break;
    case 3: v.bottom = 0, v.top = C; break;
    case 4: v.bottom = -C, v.top = 0; break;
    default: break;
  }
  return v;
}

}  // namespace

// Also called with c = 256, since the end of character 255 is the start of the entry after it. The
// value is read as unsigned, so indexes above 32767 work, and the clamp keeps it within the stroke
// count.
int VectorFont::index(int c) const {
  int16_t x;  // converted to machine order when the file was read
  std::memcpy(&x, bytes.data() + 32 + 2 * size_t(c), 2);
  return std::clamp(int(uint16_t(x)), 0, int(strokeCount()));
}

int VectorFont::width(int c) const {
  int16_t x;
  std::memcpy(&x, bytes.data() + 546 + 2 * size_t(c), 2);
  return x;
}

// Copies the data, then converts the copy to machine order in place. On failure *out may already
// be partly filled, so the caller must discard it.
int ParseVectorFont(const uint8_t* data, size_t len, VectorFont* out) {
  if (!data || len < kHeader || len > kMaxFontFile) return kNoFont;
  out->bytes.assign(data, data + len);
  uint8_t* b = out->bytes.data();
  uint32_t total = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  // The stored length must cover the header and fit the data; bytes beyond it are cut off next.
  if (total < kHeader || total > len) return kNoFont;
  out->bytes.resize(total);
  b = out->bytes.data();
  std::memcpy(b, &total, 4);
  // These fields must be taken before the loop below swaps the same bytes in place, or they would
  // be read reversed.
  out->proportional = be16(b + 6), out->fixedWidth = be16(b + 8), out->designHeight = be16(b + 10);
  out->cellHeight = be16(b + 12), out->descent = be16(b + 14);
  // The design height is the divisor in CheckFontRecord and for the text matrix.
  if (out->designHeight <= 0) return kNoFont;
  for (size_t off : {size_t(4), size_t(6), size_t(8), size_t(10), size_t(12), size_t(14)}) {
    int v = be16(b + off);
    int16_t x = int16_t(v);
    std::memcpy(b + off, &x, 2);
  }
  // Covers both tables in one run: 257 indexes and 256 widths, (1058 - 32) / 2 = 513 values.
  for (size_t off = 32; off < kHeader; off += 2) {
    int16_t x = int16_t(be16(b + off));
    std::memcpy(b + off, &x, 2);
  }
  return kDone;
}

std::u16string ByteToWide(const std::string& s) {
  std::u16string w(s.size(), u'\0');
  // One byte gives one 16-bit unit, so positions in the two strings agree.
  for (size_t i = 0; i < s.size(); ++i) w[i] = char16_t(ATOUC[static_cast<unsigned char>(s[i])]);
  return w;
}

// Slot names are compared as 12 raw bytes, so the caller must pass a name already padded to 12.
// Entries of kind ' ' are free and do not match.
int FindSlot(const GraphicContext& g, const char* slot) {
  for (size_t i = 0; i < g.fonts.size(); ++i)
    if (g.fonts[i].kind != ' ' && std::memcmp(g.fonts[i].slot, slot, 12) == 0) return int(i);
  return -1;
}

// Defines or redefines a slot. The face is found, or the vector file loaded and parsed, before the
// table is touched, so a refused definition leaves the old one in force.
int SetFontDef(GraphicContext& g, const char* slot, const char* def) {
  int at = FindSlot(g, slot);
  if (at == 0) return kBadArgument;  // DEFAULT is defined once, by the reset
  // The definition may fill all 128 bytes without a terminating zero.
  std::string face = trimRight(std::string(def, strnlen(def, 128)));
  char kind;
  std::shared_ptr<VectorFont> vf;
  if (lower(face).find(".avf") != std::string::npos) {
    void* data = nullptr;
    uint32_t len = 0;
    int rc = LoadVectorFontFile(face.c_str(), &data, &len);
    if (rc) return rc;
    vf = std::make_shared<VectorFont>();
    rc = ParseVectorFont(static_cast<uint8_t*>(data), len, vf.get());
    // The parser has made its own copy, so the loaded block can go before the result is looked at.
    std::free(data);
    if (rc) return rc;
    kind = 'V';
  } else {
    if (face.size() > 32) return kBadArgument;
    kind = findFace(installedFamily(bareFace(face)));
    if (!kind) return kNoFont;
  }
  // A new name takes the first free entry, or else grows both tables together: fonts and fontData
  // are parallel and must stay equally long.
  if (at < 0) {
    for (size_t i = 0; i < g.fonts.size(); ++i)
      if (g.fonts[i].kind == ' ') {
        at = int(i);
        break;
      }
    if (at < 0) {
      g.fonts.push_back(FontTableEntry{});
      g.fontData.emplace_back();
      at = int(g.fonts.size() - 1);
    }
    g.fonts[size_t(at)].current = ' ';
  }
  FontTableEntry& e = g.fonts[size_t(at)];
  std::memcpy(e.slot, slot, 12);
  padCopy(e.definition, 128, def);
  std::memset(e.face, 0, sizeof e.face);
  std::memcpy(e.face, face.data(), std::min(face.size(), size_t(128)));
  e.kind = kind;
  g.fontData[size_t(at)] = vf;
  // This pointer leads into the bytes owned by the fontData entry set just above, so the two must
  // change together.
  e.vectorData = vf ? vf->bytes.data() : nullptr;
  // The slot in use was redefined, so the current font is set again to pick up the new definition.
  // SendMessageW returns only after the message is handled, so passing the address of g.font is
  // enough.
  if (e.current == 'A') SendMessageW(g.w, WM_SETGRAPHICFONT, WPARAM(&g.font), 0);
  return kDone;
}

int ResetFontDef(GraphicContext& g, const char* slot) {
  int at = FindSlot(g, slot);
  // Refuses both an unknown slot (-1) and DEFAULT (0), which has to stay at index 0.
  if (at <= 0) return kBadArgument;
  // If the slot is in use, DEFAULT is selected first, while the old entry still exists; otherwise
  // the current font would name a slot that is gone.
  if (g.fonts[size_t(at)].current == 'A') {
    FontRecord r{};
    padCopy(r.slot, 12, "DEFAULT");
    // The rest of the record is zero, but CheckFontRecord accepts no width factor other than 1 for
    // a face that is not a vector font.
    r.widthFactor = 1;
    SendMessageW(g.w, WM_SETGRAPHICFONT, WPARAM(&r), 0);
  }
  // Erasing moves later entries down by one, in both tables alike, so an index obtained from
  // FindSlot earlier no longer holds.
  g.fonts.erase(g.fonts.begin() + at);
  g.fontData.erase(g.fontData.begin() + at);
  return kDone;
}

// Checks a font record against its slot and fills in the derived fields. A size of zero is
// replaced by a default: the system character height for installed faces, the design height for
// vector fonts.
int CheckFontRecord(GraphicContext& g, FontRecord& r) {
  int at = FindSlot(g, r.slot);
  if (at < 0) return kNoSlot;
  if (r.zero40 || r.zero64 || r.halign < 0 || r.halign > 2 || r.valign < 0 || r.valign > 4) return kBadArgument;
  const FontTableEntry& e = g.fonts[size_t(at)];
  if (e.kind != 'V') {
    // Shear, width factor and vertical modes 1 and 2 need the stroke matrix, so only vector fonts
    // may use them; below, rotation is further limited to outline faces.
    if (r.shear != 0 || r.widthFactor != 1 || (r.valign != 0 && r.valign != 3 && r.valign != 4)) return kBadArgument;
    if (e.kind != 'P' && r.angle != 0) return kBadArgument;
    if (r.size == 0) r.size = std::abs(PixelToWorldMagnitude(g, DPoint{0, double(g.sysCharHeight)}).y);
    // Measures of an installed face are not known here; DrawFont fills them in through
    // setWorldMetrics.
    r.cellHeight = r.descent = r.charWidth = r.scale = 0;
    r.kind = e.kind == 'P' ? 2 : 0;
    r.vectorData = nullptr;
  } else {
    // Written as a negation so that a NaN is refused as well.
    if (!(r.widthFactor > 0)) return kBadArgument;
    const VectorFont& f = *g.fontData[size_t(at)];
    if (r.size == 0) r.size = f.designHeight;
    // For example, a size of 10 with a design height of 40 gives 0.25, and a cell height of 48
    // becomes 12.
    double scale = r.size / f.designHeight;
    r.cellHeight = f.cellHeight * scale, r.descent = f.descent * scale, r.charWidth = f.fixedWidth * scale;
    r.scale = scale;
    r.kind = 1;
    // Points into the slot's own data, so it is good only while that VectorFont lives.
    r.vectorData = f.bytes.data();
  }
  return kDone;
}

namespace {
// Metrics of a GDI-kind font in world units, as the text block measures with them.
void setWorldMetrics(GraphicContext& g, Target& t, PangoFontDescription* d, FontRecord& r) {
  PangoContext* pc = pango_cairo_create_context(t.cr);
  PangoFontMetrics* m = pango_context_get_metrics(pc, d, nullptr);
  // Pango reports in 1/PANGO_SCALE of a pixel. The values are rounded to whole pixels before they
  // become world units, and std::abs drops the sign that a flipped axis brings.
  double asc = pango_font_metrics_get_ascent(m) / double(PANGO_SCALE),
         desc = pango_font_metrics_get_descent(m) / double(PANGO_SCALE),
         wid = pango_font_metrics_get_approximate_char_width(m) / double(PANGO_SCALE);
  pango_font_metrics_unref(m);
  g_object_unref(pc);
  r.cellHeight = std::abs(PixelToWorldMagnitude(g, DPoint{0, std::round(asc + desc)}).y);
  r.descent = std::abs(PixelToWorldMagnitude(g, DPoint{0, std::round(desc)}).y);
  r.charWidth = std::abs(PixelToWorldMagnitude(g, DPoint{std::round(wid), 0}).x);
}
// A font's height in pixels as the text engine takes it: at least one, and no taller than a window
// can be (a size in its units must stay an int).
int fontPixels(double px) { return int(std::clamp(px, 1.0, 32767.0)); }
}  // namespace

// Makes the primitive's font current for the target and the context. It works on a copy of the
// record and stores that in g.font at the end, so the primitive itself stays unchanged.
int DrawFont(const Primitive& p, GraphicContext& g, Target& t) {
  int at = FindSlot(g, p.font.slot);
  if (at < 0) return kBadArgument;
  FontTableEntry& e = g.fonts[size_t(at)];
  FontRecord r = p.font;
  if (e.kind != 'V') {
    int px = std::abs(WorldToDeviceMagnitude(g, DPoint{0, r.size}).y);
    if (r.size != 0) px = std::max(px, 1);
    std::string face(e.face);
    PangoFontDescription* d = pango_font_description_new();
    // The style words are stripped for the family lookup and come back below as weight, style,
    // underline and strikeout.
    pango_font_description_set_family(d, installedFamily(bareFace(face)).c_str());
    pango_font_description_set_absolute_size(d, fontPixels(px) * double(PANGO_SCALE));
    pango_font_description_set_weight(d, hasWord(face, " Bold") ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, hasWord(face, " Italic") ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // The target owns its font description, so the old one is freed before the new one replaces
    // it.
    if (t.font) pango_font_description_free(t.font);
    t.font = d;
    t.underline = hasWord(face, " Underline"), t.strike = hasWord(face, " Strikeout");
    // Cut to tenths of a degree: 12.37 becomes 12.3.
    t.fontAngle = std::trunc(r.angle * 10) / 10;
    UINT align = r.halign == 1 ? TA_CENTER : r.halign == 2 ? TA_RIGHT : TA_LEFT;
    align |= r.valign == 0 ? TA_BASELINE : r.valign == 4 ? TA_TOP : TA_BOTTOM;
    t.textAlign = align | TA_UPDATECP_;
    setWorldMetrics(g, t, d, r);
    r.font = 0;
    r.byteFont = 0, r.uniFont = 1;
    // With no vector font set, MeasureText and DrawText take their Pango branch.
    g.curVector.reset();
  } else {
    // The strokes come from the primitive, not from the slot's table entry.
    g.curVector = p.vfont;
  }
  g.halign = r.halign, g.valign = r.valign;
  // All marks are cleared first, so that only one entry is current.
  for (FontTableEntry& f : g.fonts) f.current = ' ';
  e.current = 'A';
  g.font = r;
  // An installed face passes its own size as the unit, which makes the scale 1; a vector font is
  // scaled from its design height to the wanted size.
  updateTextMatrix(g, e.kind == 'V' && g.curVector ? g.curVector->designHeight : r.size);
  return kDone;
}

// The font handle primitive: the sender's font becomes the one text draws in, until the next
// font primitive. A handle that is no longer a font selects nothing, as SelectObject would.
int DrawFontHandle(const Primitive& p, GraphicContext& g, Target& t) {
  LOGFONTW lf{};
  if (GetObjectW(HGDIOBJ(uint32_t(p.a)), sizeof lf, &lf) != int(sizeof lf)) return kDone;
  std::string face;
  for (const WCHAR* c = lf.lfFaceName; *c && c < lf.lfFaceName + 32; ++c) face += char(*c < 0x80 ? *c : '?');
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, installedFamily(face).c_str());
  // The sign of the height is dropped, and zero gives 16 pixels. Converting to double first keeps
  // the most negative value from overflowing.
  int px = lf.lfHeight ? fontPixels(std::fabs(double(lf.lfHeight))) : 16;
  pango_font_description_set_absolute_size(d, px * double(PANGO_SCALE));
  pango_font_description_set_weight(d, lf.lfWeight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  if (t.font) pango_font_description_free(t.font);
  t.font = d;
  t.underline = lf.lfUnderline, t.strike = lf.lfStrikeOut;
  // The escapement counts tenths of a degree, so 900 is 90 degrees.
  t.fontAngle = lf.lfEscapement / 10.0;
  // Kind 0 steers MeasureText and DrawText away from the vector branch.
  g.font.kind = 0;
  g.font.font = uint32_t(p.a);
  setWorldMetrics(g, t, d, g.font);
  g.curVector.reset();
  updateTextMatrix(g, g.font.size);  // a GDI font's own unit: the matrix only turns and shears
  return kDone;
}

// Computes the four corners of the text in world units and, as a side effect, sets g.to, the
// origin DrawText needs for its strokes.
void MeasureText(GraphicContext& g, const Primitive& p, TextBlock* out) {
  DPoint c = g.cur;
  if (g.font.kind == 1 && g.curVector) {
    VBox v = vectorBox(g, *g.curVector, p.text);
    out->startBottom = viaMatrix(g, c, v.d, v.bottom), out->startTop = viaMatrix(g, c, v.d, v.top);
    out->endBottom = viaMatrix(g, c, v.e, v.bottom), out->endTop = viaMatrix(g, c, v.e, v.top);
    // The bottom of the box plus the descent is the baseline, so the origin is the left end of the
    // baseline whatever the alignment.
    DPoint o = viaMatrix(g, c, v.d, v.bottom + g.curVector->descent);
    g.to[0] = o.x, g.to[1] = o.y;
    return;
  }
  Target& t = g.store;
  double wpx = 0, hpx = 0;
  // Without a font or a drawing context the extents stay zero and the corners collapse onto one
  // another.
  if (t.font && t.cr) {
    PangoLayout* l = layoutFor(t, textOf(p));
    PangoRectangle lr;
    pango_layout_get_pixel_extents(l, nullptr, &lr);
    wpx = lr.width, hpx = lr.height;
    g_object_unref(l);
  }
  double W = std::abs(PixelToWorldMagnitude(g, DPoint{wpx, 0}).x),
         A = std::abs(PixelToWorldMagnitude(g, DPoint{0, hpx}).y);
  double x0 = 0, x1 = W, y0 = 0, y1 = A;
  if (g.halign == 1) x0 = -W / 2, x1 = W / 2;
  if (g.halign == 2) x0 = -W, x1 = 0;
  // On the baseline the box reaches down by the descent: a height of 20 and a descent of 4 give -4
  // to 16.
  if (g.valign == 0) y0 = -g.font.descent, y1 = A - g.font.descent;
  if (g.valign == 4) y0 = -A, y1 = 0;
  // The GDI matrix has g = 1: font coordinates are world units.
  double a = g.font.angle * M_PI / 180;
  // Turns a font point about the current position by the font's angle.
  auto map = [&](double fx, double fy) {
    return DPoint{c.x + fx * std::cos(a) - fy * std::sin(a), c.y + fx * std::sin(a) + fy * std::cos(a)};
  };
  out->startBottom = map(x0, y0), out->startTop = map(x0, y1), out->endBottom = map(x1, y0), out->endTop = map(x1, y1);
  g.to[0] = c.x, g.to[1] = c.y;
}

int DrawText(const Primitive& p, GraphicContext& g, Target& t) {
  if (g.font.kind == 1 && g.curVector) {
    const VectorFont& f = *g.curVector;
    TextBlock box{};
    // Called for g.to, which the stroke loop adds to every point; the box itself is not used
    // further.
    MeasureText(g, p, &box);
    bool area = t.pathOpen;
    // Filled strokes open and close paths of their own, so an area path already open is finished
    // first and a new one begun after the text.
    if (area) t.endAndFillPath(g.pattern == 0 && g.penPixels == 0);
    // The pen position in font units runs on from character to character: no width is added
    // between them, so the strokes themselves must lead to the next character.
    double x = 0, y = 0;
    bool filling = false;
    DPoint last = g.cur;
    const uint8_t* s = f.strokes();
    for (char cc : p.text) {
      int ch = static_cast<unsigned char>(cc);
      int from = f.index(ch), to = f.index(ch + 1);
      for (int i = from; i < to; ++i) {
        uint8_t bx = s[2 * size_t(i)], by = s[2 * size_t(i) + 1];
        // The low seven bits hold a step offset by 64: 80 means +16, 64 means no movement, and the
        // range is -64 to 63.
        x += (bx & 0x7F) - 64, y += (by & 0x7F) - 64;
        last = DPoint{g.to[0] + x * g.tx[0] + y * g.ty[0], g.to[1] + x * g.tx[1] + y * g.ty[1]};
        IPt d = WorldToDevice(g, last);
        // The high bit of the second byte marks a filled stroke. A path opens at the position
        // before the first such stroke and closes before the first unfilled one.
        bool fill = by & 0x80;
        if (fill && !filling) t.beginPath(), t.moveTo(t.cur);
        if (!fill && filling) t.endAndFillPath(false);
        filling = fill;
        // The high bit of the first byte tells drawing from merely moving.
        if (bx & 0x80) {
          t.lineTo(d);
          if (!t.pathOpen) t.setPixel(d.x, d.y, t.pen.rgb);
        } else {
          t.moveTo(d);
        }
      }
    }
    // A filled run that lasts to the end of the text has no later stroke to close it.
    if (filling) t.endAndFillPath(false);
    if (area) t.beginPath();
    // The text ends where its last stroke ended; with no strokes the position stays as it was.
    g.cur = last;
    return kDone;
  }
  if (!t.font) return kFailed;
  PangoLayout* l = layoutFor(t, textOf(p));
  PangoRectangle lr;
  pango_layout_get_pixel_extents(l, nullptr, &lr);
  double base = pango_layout_get_baseline(l) / double(PANGO_SCALE);
  // The centre test must come first and compare the whole mask, because TA_CENTER contains the
  // TA_RIGHT bit; TA_BASELINE contains TA_BOTTOM in the same way.
  double hx = (t.textAlign & TA_CENTER) == TA_CENTER ? lr.width / 2.0 : (t.textAlign & TA_RIGHT) ? lr.width : 0;
  double vy = (t.textAlign & TA_BASELINE) == TA_BASELINE ? base : (t.textAlign & TA_BOTTOM) ? lr.height : 0;
  double a = t.fontAngle * M_PI / 180;
  cairo_save(t.cr);
  if (t.clipOn) {
    cairo_rectangle(t.cr, t.clip.left, t.clip.top, t.clip.right - t.clip.left, t.clip.bottom - t.clip.top);
    cairo_clip(t.cr);
  }
  // Moving the origin to the current position before turning makes that point the pivot. The angle
  // is negated because device y runs downwards.
  cairo_translate(t.cr, t.cur.x, t.cur.y);
  cairo_rotate(t.cr, -a);
  // Pango draws from the layout's top left corner, so the alignment offsets are subtracted.
  cairo_move_to(t.cr, -hx, -vy);
  cairo_set_source_rgb(t.cr, ((t.textRgb >> 16) & 0xFF) / 255.0, ((t.textRgb >> 8) & 0xFF) / 255.0,
                       (t.textRgb & 0xFF) / 255.0);
  pango_cairo_show_layout(t.cr, l);
  cairo_restore(t.cr);
  // No corner of the layout rectangle lies farther than width plus height from the position,
  // whatever the angle, so the square touched below covers it.
  double reach = lr.width + lr.height;
  t.touch(int(t.cur.x - reach - 2), int(t.cur.y - reach - 2), int(t.cur.x + reach + 2), int(t.cur.y + reach + 2));
  g_object_unref(l);
  // Left-aligned text moves the position forward, right-aligned text moves it back, and centred
  // text leaves it. At 90 degrees, a width of 50 takes y from 200 to 150.
  double adv = (t.textAlign & TA_CENTER) == TA_CENTER ? 0 : (t.textAlign & TA_RIGHT) ? -lr.width : lr.width;
  t.cur = IPt{int(std::lround(t.cur.x + adv * std::cos(a))), int(std::lround(t.cur.y - adv * std::sin(a)))};
  // The world position is derived from the rounded device position, so the two keep in step.
  g.cur = DeviceToWorld(g, DPoint{double(t.cur.x), double(t.cur.y)});
  return kDone;
}

}  // namespace graphwin

// Looks for the file in the option's directories, then in the installation's, then under the name
// as given. On success the caller owns the block and must release it with std::free; on failure
// the outputs are null and zero.
extern "C" int LoadVectorFontFile(const char* name, void** data, uint32_t* length) {
  *data = nullptr, *length = 0;
  if (!name || !*name) return graphwin::kNoFont;
  std::vector<std::string> dirs;
  if (char* fl = GetEnvOpt("207fl", 0, nullptr)) {
    std::string all(fl);
    std::free(fl);
    // Splits at either separator and skips empty parts: "a;;b" gives a and b. Setting at to end +
    // 1 after the last part takes it past the size and ends the loop.
    for (size_t at = 0; at <= all.size();) {
      size_t end = all.find_first_of(";:", at);
      if (end == std::string::npos) end = all.size();
      if (end > at) dirs.push_back(all.substr(at, end - at));
      at = end + 1;
    }
  }
  char install[260] = {};
  if (GetKaloInstallPath(install) == 0 || install[0]) dirs.push_back(std::string(install) + "fonts");
  std::vector<std::string> tries;
  std::string n(name);
  // A name with a slash is tried only as it stands; a bare name is tried in each directory first.
  if (n.find('/') == std::string::npos)
    for (const std::string& d : dirs) {
      std::string t = d;
      t += '/';
      t += n;
      tries.push_back(t);
    }
  tries.push_back(n);
  for (const std::string& path : tries) {
    int rc = graphwin::kNoFont;
    std::string bytes = graphwin::readFile(path, &rc);
    // A file that is missing or unreadable here is no error yet; the next candidate is tried.
    if (rc) continue;
    // At least one byte is requested, since malloc(0) may return null and an empty file would then
    // look like lack of storage.
    void* block = std::malloc(std::max<size_t>(bytes.size(), 1));
    if (!block) return graphwin::kNoStorage;
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(block));
    *data = block, *length = uint32_t(bytes.size());
    return graphwin::kDone;
  }
  return graphwin::kNoFont;
}
