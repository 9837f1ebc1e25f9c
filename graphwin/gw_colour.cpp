// Colour indices, the colour map and the palette of a graphic window: 256 indices map onto 256
// palette entries held in thousandths, the default palette (60 named colours, a 7x7x3 cube and
// black), colour names, and the exported colour routines the graphics processor calls.
#include <cmath>
#include <cstring>

#include "gw_internal.h"
#include "kalo/cdr.h"

namespace graphwin {

namespace {
const int16_t kExplicit[60][3] = {
    {1000, 1000, 1000}, {667, 667, 667}, {0, 0, 1000},     {1000, 0, 1000},  {0, 1000, 0},     {1000, 1000, 0},
    {0, 1000, 1000},    {1000, 0, 0},    {514, 514, 514},  {0, 0, 667},      {502, 0, 0},      {502, 0, 667},
    {0, 573, 0},        {0, 573, 667},   {502, 573, 0},    {788, 788, 788},  {313, 62, 470},   {823, 580, 972},
    {600, 600, 600},    {831, 831, 831}, {329, 329, 329},  {509, 509, 509},  {549, 513, 470},  {800, 749, 686},
    {980, 74, 250},     {141, 137, 556}, {231, 980, 203},  {447, 623, 1000}, {768, 843, 1000}, {243, 341, 549},
    {58, 58, 58},       {690, 768, 870}, {0, 1000, 498},   {956, 643, 376},  {847, 749, 847},  {780, 82, 521},
    {800, 800, 800},    {549, 549, 549}, {380, 529, 850},  {0, 0, 996},      {282, 0, 667},    {627, 317, 172},
    {0, 996, 0},        {282, 713, 0},   {996, 0, 996},    {713, 0, 667},    {796, 796, 796},  {0, 996, 996},
    {141, 858, 667},    {996, 0, 0},     {713, 0, 0},      {996, 996, 0},    {815, 125, 564},  {827, 827, 827},
    {411, 411, 411},    {529, 807, 921}, {678, 1000, 184}, {439, 858, 576},  {1000, 270, 0},   {627, 321, 176},
};

struct NamedColour {
  const char* name;
  int r, g, b;
};
const NamedColour kNames[] = {
    {"BLACK", 0, 0, 0},      {"BLUE", 0, 0, 1000},        {"BROWN", 500, 500, 0},     {"CYAN", 0, 1000, 1000},
    {"DBLUE", 0, 0, 500},    {"DCYAN", 0, 500, 500},      {"DGRAY", 500, 500, 500},   {"DGREY", 500, 500, 500},
    {"DGREEN", 0, 500, 0},   {"DMAGENTA", 500, 0, 500},   {"DRED", 500, 0, 0},        {"GRAY", 750, 750, 750},
    {"GREY", 750, 750, 750}, {"GREEN", 0, 1000, 0},       {"MAGENTA", 1000, 0, 1000}, {"NEUTRAL", 0, 0, 0},
    {"RED", 1000, 0, 0},     {"WHITE", 1000, 1000, 1000}, {"YELLOW", 1000, 1000, 0},
};

bool validEntries(intptr_t n, const int32_t* e, size_t step) {
  if (n < 1) return false;
  for (intptr_t i = 0; i < n; ++i) {
    const int32_t* v = e + size_t(i) * step;
    if (v[0] < 0 || v[0] > 255) return false;
    for (int k = 1; k < 4; ++k)
      if (v[k] < 0 || v[k] > 1000) return false;
  }
  return true;
}

int nearestLogical(const GraphicContext& g, int r, int gr, int b) {
  int best = 0;
  long bestD = -1;
  for (int i = 0; i < 256; ++i) {
    const PALETTEENTRY& p = g.logpal[size_t(i)];
    long d = long(p.peRed - r) * (p.peRed - r) + long(p.peGreen - gr) * (p.peGreen - gr) +
             long(p.peBlue - b) * (p.peBlue - b);
    if (bestD < 0 || d < bestD) bestD = d, best = i;
  }
  return best;
}

void identityMap(GraphicContext& g) {
  for (int i = 0; i < 256; ++i) {
    const PaletteEntry& p = g.paldef[size_t(i)];
    g.colmap[size_t(i)] = ColmapEntry{i, i, p.red, p.green, p.blue};
  }
}
}  // namespace

void DefaultPalette(PaletteEntry out[256]) {
  for (int i = 0; i < 256; ++i) {
    int r, gr, b;
    if (i < 60) {
      r = kExplicit[i][0], gr = kExplicit[i][1], b = kExplicit[i][2];
    } else if (i == 255) {
      r = gr = b = 0;
    } else {
      static const int kBlue[4] = {0, 333, 667, 1000};
      r = 1000 * (i >> 5) / 7, gr = 1000 * ((i >> 2) & 7) / 7, b = kBlue[i & 3];
    }
    out[i] = PaletteEntry{i, r, gr, b};
  }
}

uint8_t ToByte(int thousandths) { return uint8_t(std::floor(thousandths / 3.9216 + 0.5)); }

uint32_t PaletteRgb(const GraphicContext& g, int paletteIndex) {
  const PALETTEENTRY& p = g.logpal[size_t(paletteIndex & 0xFF)];
  return (uint32_t(p.peRed) << 16) | (uint32_t(p.peGreen) << 8) | p.peBlue;
}

int SetColmap(GraphicContext& g, intptr_t n, const ColmapEntryIn* e) {
  if (n == -1) {
    identityMap(g);
    return kDone;
  }
  if (!e || !validEntries(n, &e->index, 4)) return kBadElement;
  for (intptr_t i = 0; i < n; ++i) {
    int pal = nearestLogical(g, ToByte(e[i].red), ToByte(e[i].green), ToByte(e[i].blue));
    const PaletteEntry& p = g.paldef[size_t(pal)];
    g.colmap[size_t(e[i].index)] = ColmapEntry{e[i].index, pal, p.red, p.green, p.blue};
  }
  return kDone;
}

int SetPalette(GraphicContext& g, intptr_t n, const PaletteEntry* e) {
  if (n == -1) {
    DefaultPalette(g.paldef.data());
    for (int i = 0; i < 256; ++i) {
      const PaletteEntry& p = g.paldef[size_t(i)];
      g.logpal[size_t(i)] = PALETTEENTRY{ToByte(p.red), ToByte(p.green), ToByte(p.blue), PC_NOCOLLAPSE};
    }
    identityMap(g);
  } else {
    if (!e || !validEntries(n, &e->index, 4)) return kBadElement;
    for (intptr_t i = 0; i < n; ++i) {
      const PaletteEntry& p = e[i];
      g.paldef[size_t(p.index)] = p;
      g.logpal[size_t(p.index)] = PALETTEENTRY{ToByte(p.red), ToByte(p.green), ToByte(p.blue), PC_NOCOLLAPSE};
      for (ColmapEntry& c : g.colmap)
        if (c.palette == p.index) c.red = p.red, c.green = p.green, c.blue = p.blue;
    }
  }
  if (uint32_t(g.palette) && !SetPaletteEntries(g.palette, 0, 256, g.logpal.data())) {
    aplprintf("SetPaletteEntries failed in WM_SETPALETTE.  LastError: %li", 0L);
    return kFailed;
  }
  return kDone;
}

}  // namespace graphwin

extern "C" int GetNearestColmapIndex(const graphwin::ColmapEntry* map, int red, int green, int blue) {
  int best = -1;
  double bestD = 1e106;
  for (int i = 0; i < 256; ++i) {
    double dr = map[i].red - red, dg = map[i].green - green, db = map[i].blue - blue;
    double d = dr * dr + dg * dg + db * db;
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

namespace {
// A host-form CDR item's header fields; false when it is not one.
struct Item {
  int type = 0, rank = 0;
  uint32_t count = 0;
  const uint8_t* data = nullptr;
};
bool readItem(const void* p, Item* it) {
  if (!p) return false;
  const auto* b = static_cast<const uint8_t*>(p);
  uint16_t marker;
  std::memcpy(&marker, b, 2);
  if (marker != CDR_HOST_MARKER) return false;
  std::memcpy(&it->count, b + 8, 4);
  it->type = b[12], it->rank = b[13];
  if (it->rank > CDR_MAX_RANK) return false;
  it->data = b + 16 + 4 * size_t(it->rank);
  return true;
}
// Element i as a number: false when it is not a whole number.
bool wholeAt(const Item& it, uint32_t i, long* v) {
  switch (it.type) {
    case CDR_BOOL: *v = (it.data[i / 8] >> (7 - i % 8)) & 1; return true;
    case CDR_INT: {
      int32_t x;
      std::memcpy(&x, it.data + 4 * size_t(i), 4);
      *v = x;
      return true;
    }
    case CDR_REAL: {
      double x;
      std::memcpy(&x, it.data + 8 * size_t(i), 8);
      if (!(std::floor(x) == x) || std::abs(x) > 2e9) return false;
      *v = long(x);
      return true;
    }
    case CDR_APV: {
      int32_t s, d;
      std::memcpy(&s, it.data, 4);
      std::memcpy(&d, it.data + 4, 4);
      *v = long(s) + long(d) * long(i);
      return true;
    }
    default: return false;
  }
}
}  // namespace

extern "C" int GetColorNameRGB(HWND w, const void* item, int* red, int* green, int* blue, int flag) {
  Item it;
  if (!readItem(item, &it) || it.type != CDR_CHAR1) return graphwin::kBadElement;
  if (it.rank != 1) return graphwin::kBadRank;
  if (it.count > 10) return graphwin::kBadLength;
  std::string name(reinterpret_cast<const char*>(it.data), it.count);
  graphwin::GraphicContext* g = graphwin::ContextOf(w);
  auto fromMap = [&](int idx) {
    if (!g) return graphwin::kFailed;
    const graphwin::ColmapEntry& e = g->colmap[size_t(idx & 0xFF)];
    *red = e.red, *green = e.green, *blue = e.blue;
    return graphwin::kDone;
  };
  if (name.empty()) {
    if (flag == 1) return fromMap(0);
    return graphwin::kBadArgument;
  }
  if (name == "BACKGROUND") return fromMap(0);
  for (const auto& n : graphwin::kNames)
    if (name == n.name) {
      *red = n.r, *green = n.g, *blue = n.b;
      return graphwin::kDone;
    }
  return graphwin::kBadName;
}

extern "C" int CdrToColorIndexC(HWND w, const void* item, int* index, int flag) {
  *index = -1;
  Item it;
  if (!readItem(item, &it)) return graphwin::kBadElement;
  int rgb[3];
  if (it.type == CDR_CHAR1) {
    int rc = GetColorNameRGB(w, item, &rgb[0], &rgb[1], &rgb[2], flag);
    if (rc) return rc;
  } else if (it.type == CDR_BOOL || it.type == CDR_INT || it.type == CDR_REAL || it.type == CDR_APV) {
    if (it.count == 1) {
      if (it.rank > 1 || (it.type == CDR_APV && it.rank != 1)) return graphwin::kBadRank;
      long v;
      if (!wholeAt(it, 0, &v) || v < 0) return graphwin::kBadElement;
      *index = int(std::min(v, 0x7FFFFFFFL));
      return graphwin::kDone;
    }
    if (it.count != 3) return graphwin::kBadLength;
    if (it.rank != 1) return graphwin::kBadRank;
    for (uint32_t i = 0; i < 3; ++i) {
      long v;
      if (!wholeAt(it, i, &v) || uint64_t(v) > 1000) return graphwin::kBadElement;
      rgb[i] = int(v);
    }
  } else {
    return graphwin::kBadElement;
  }
  graphwin::GraphicContext* g = graphwin::ContextOf(w);
  if (!g) return graphwin::kFailed;
  *index = GetNearestColmapIndex(g->colmap.data(), rgb[0], rgb[1], rgb[2]);
  return graphwin::kDone;
}
