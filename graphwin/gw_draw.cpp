// Draws one graphic primitive on one target and updates the graphic context: pens from the line
// type tables, brushes from the pattern table, areas filled even-odd, markers, arcs and sectors,
// pels, scissors, mapping changes and pictures. Points are mapped into one pixel array per
// primitive; thin lines leave their end pixel to an explicit set, as the cosmetic pen does.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gw_internal.h"

namespace graphwin {

namespace {

int logPixels(const Target& t) { return t.logPixelsX; }

std::vector<IPt> toDevice(const GraphicContext& g, const std::vector<DPoint>& pts) {
  std::vector<IPt> out(pts.size());
  for (size_t i = 0; i < pts.size(); ++i) out[i] = WorldToDevice(g, pts[i]);
  return out;
}

uint32_t currentRgb(const GraphicContext& g) { return PaletteRgb(g, g.colourPal); }

void fillArea(GraphicContext& g, Target& t) {
  if (!t.pathOpen) return;
  t.endAndFillPath(g.pattern == 0 && g.penPixels == 0);
}

// A run of pixel points as a line: into the open path, or drawn with its last pixel set.
void drawRun(GraphicContext& g, Target& t, const IPt* p, size_t n) {
  if (n == 0) return;
  if (t.pathOpen) {
    if (!(t.cur == p[0])) t.moveTo(p[0]);
    for (size_t i = 1; i < n; ++i) t.lineTo(p[i]);
    t.cur = p[n - 1];
    return;
  }
  if (n >= 2) {
    t.polyline(p, n);
    t.setPixel(p[n - 1].x, p[n - 1].y, currentRgb(g));
  }
  t.cur = p[n - 1];
}

}  // namespace

void SelectPen(GraphicContext& g, Target& t, int lineType, double worldWidth, int palIndex) {
  int px = 0;
  if (worldWidth != 0 && worldWidth != 1)
    px = std::max(1, std::abs(WorldToDeviceMagnitude(g, DPoint{worldWidth, 0}).x));
  Pen pen;
  pen.rgb = PaletteRgb(g, palIndex);
  static const std::vector<int> kThin[] = {{}, {3, 3}, {18, 6}, {9, 6, 3, 6}, {}, {}, {9, 3, 3, 3, 3, 3}, {}};
  static const std::vector<int> kWide[] = {
      {}, {1, 2}, {2, 2}, {2, 2, 1, 2}, {1, 2, 1, 4}, {4, 2}, {2, 2, 1, 2, 1, 2}, {}, {2, 2, 2, 2, 1, 2, 4, 2, 1, 2}};
  int f = std::max({logPixels(t) / 48, 1, px});
  if (px == 0) {
    pen.thin = true;
    std::vector<int> user;
    if (lineType == 4 || lineType == 5 || lineType == 8) user = kWide[lineType];
    if (!user.empty()) {
      for (int& v : user) v *= f;
      pen.style = user;
    } else if (lineType >= 0 && lineType <= 7) {
      pen.style = kThin[lineType];
    } else {
      pen.style = kThin[1];
    }
  } else {
    pen.thin = false;
    pen.width = px;
    int type = (lineType >= 0 && lineType <= 8) ? lineType : 1;
    const std::vector<int>& d = kWide[type];
    for (size_t i = 0; i < d.size(); ++i) {
      double v = d[i] * f;
      if (px >= 2) v += (i % 2 == 0) ? -f : f;
      pen.dashes.push_back(std::max(v, 0.0));
    }
    // A dash table all of zero length draws nothing in cairo; a dot of the cap is what shows.
    if (!pen.dashes.empty() && pen.dashes[0] == 0) pen.dashes[0] = 0.01;
  }
  t.pen = pen;
  g.lineType = lineType, g.penWorld = worldWidth, g.penPixels = px;
}

void SelectBrush(GraphicContext& g, Target& t, int pattern, int palIndex) {
  Brush b;
  b.rgb = PaletteRgb(g, palIndex);
  switch (pattern) {
    case 0:
    case 16: b.kind = Brush::kSolid; break;
    case 15: b.kind = Brush::kHollow; break;
    case 1:
    case 7:
    case 13:
    case 17: b.kind = Brush::kHatch, b.hatch = HS_BDIAGONAL; break;
    case 2:
    case 8:
    case 14:
    case 18: b.kind = Brush::kHatch, b.hatch = HS_CROSS; break;
    case 4:
    case 10: b.kind = Brush::kHatch, b.hatch = HS_FDIAGONAL; break;
    case 5:
    case 11: b.kind = Brush::kHatch, b.hatch = HS_HORIZONTAL; break;
    case 6:
    case 12: b.kind = Brush::kHatch, b.hatch = HS_VERTICAL; break;
    default: b.kind = Brush::kHatch, b.hatch = HS_DIAGCROSS; break;
  }
  t.brush = b;
  g.pattern = pattern;
}

namespace {

// ---- Markers ------------------------------------------------------------------------------------
void markerShape(GraphicContext& g, Target& t, int kind, IPt c) {
  double size = std::abs(g.font.size);
  int d = std::abs(WorldToDeviceMagnitude(g, DPoint{0, size * 2 / 3}).y);
  if (size != 0) d = std::max(d, 1);
  int h = d > 1 ? d / 2 : 1, q = d > 3 ? d / 4 : 1;
  uint32_t rgb = currentRgb(g);
  Pen keepPen = t.pen;
  Brush keepBrush = t.brush;
  t.pen = Pen{};
  t.pen.rgb = rgb;
  t.brush = Brush{};
  t.brush.rgb = rgb;
  int X = c.x, Y = c.y;
  auto line = [&](int x0, int y0, int x1, int y1, bool endPixel) {
    int ph = 0;
    t.cosmeticLine(IPt{x0, y0}, IPt{x1, y1}, {}, ph);
    if (endPixel) t.plot(x1, y1, rgb);
    t.touch(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1);
  };
  auto outline = [&](std::initializer_list<IPt> pts) {
    std::vector<IPt> v(pts);
    v.push_back(v.front());
    t.polyline(v.data(), v.size());
  };
  auto fillPoly = [&](std::initializer_list<IPt> pts) {
    std::vector<FPt> f;
    for (IPt p : pts) f.push_back(FPt{double(p.x), double(p.y)});
    t.fillShape({f}, t.brush);
    outline(pts);
  };
  auto circle = [&](int r, bool filled, int half) {  // half: 0 whole, 1 upper, 2 lower
    if (r <= 1 && half == 0) {
      t.plot(X, Y, rgb);
      return;
    }
    FPt right{double(X + r) + 0.5, double(Y) + 0.5}, left{double(X - r) + 0.5, double(Y) + 0.5};
    double l = X - r, tp = Y - r, rr = X + r + 1, b = Y + r + 1;
    if (filled) {
      std::vector<FPt> f = half == 1   ? ArcPoints(l, tp, rr, b, {rr, Y + 0.5}, {l, Y + 0.5}, false)
                           : half == 2 ? ArcPoints(l, tp, rr, b, {l, Y + 0.5}, {rr, Y + 0.5}, false)
                                       : ArcPoints(l, tp, rr, b, {rr, Y + 0.5}, {rr, Y + 0.5}, true);
      t.fillShape({f}, t.brush);
    }
    std::vector<FPt> o = half == 1   ? ArcPoints(l + 0.5, tp + 0.5, rr - 0.5, b - 0.5, right, left, false)
                         : half == 2 ? ArcPoints(l + 0.5, tp + 0.5, rr - 0.5, b - 0.5, left, right, false)
                                     : ArcPoints(l + 0.5, tp + 0.5, rr - 0.5, b - 0.5, right, right, true);
    t.strokeShape(o, half == 0);
  };
  switch (kind) {
    case 0:
    case 1:
      line(X - h, Y - h, X + h, Y + h, true);
      line(X - h, Y + h, X + h, Y - h, true);
      break;
    case 2:
      line(X - h, Y, X + h, Y, true);
      line(X, Y - h, X, Y + h, true);
      break;
    case 3: outline({{X, Y - h}, {X + h, Y}, {X, Y + h}, {X - h, Y}}); break;
    case 4: outline({{X - h, Y - h}, {X + h, Y - h}, {X + h, Y + h}, {X - h, Y + h}}); break;
    case 5:
      outline({{X, Y - h}, {X + h, Y + q}, {X - h, Y + q}});
      outline({{X, Y + h}, {X + h, Y - q}, {X - h, Y - q}});
      break;
    case 6:
      line(X - h, Y - h, X + h, Y + h, true);
      line(X - h, Y + h, X + h, Y - h, true);
      line(X - h, Y, X + h, Y, true);
      line(X, Y - h, X, Y + h, true);
      break;
    case 7: fillPoly({{X, Y - h}, {X + h, Y}, {X, Y + h}, {X - h, Y}}); break;
    case 8: fillPoly({{X - h, Y - h}, {X + h, Y - h}, {X + h, Y + h}, {X - h, Y + h}}); break;
    case 9:
      if (q == 1) t.plot(X, Y, rgb);
      else circle(q, true, 0);
      break;
    case 10: circle(h, false, 0); break;
    case 11: circle(h, true, 0); break;
    case 12: outline({{X, Y - h}, {X + h, Y + h}, {X - h, Y + h}}); break;
    case 13: outline({{X, Y + h}, {X + h, Y - h}, {X - h, Y - h}}); break;
    case 14: fillPoly({{X, Y - h}, {X + h, Y + h}, {X - h, Y + h}}); break;
    case 15: fillPoly({{X, Y + h}, {X + h, Y - h}, {X - h, Y - h}}); break;
    case 16: {
      IPt side[3] = {{X - h, Y + h}, {X - h, Y - h}, {X + h, Y - h}};
      t.polyline(side, 3);
      fillPoly({{X - h, Y + h}, {X + h, Y - h}, {X + h, Y + h}});
      break;
    }
    case 17: {
      IPt side[3] = {{X - h, Y + h}, {X + h, Y + h}, {X + h, Y - h}};
      t.polyline(side, 3);
      fillPoly({{X - h, Y + h}, {X - h, Y - h}, {X + h, Y - h}});
      break;
    }
    case 18:
      circle(h, false, 1);
      circle(h, true, 2);
      break;
    case 19:
      circle(h, false, 2);
      circle(h, true, 1);
      break;
    default: break;
  }
  t.pen = keepPen;
  t.brush = keepBrush;
}

void drawMarker(GraphicContext& g, Target& t, bool flag, int kind, DPoint p) {
  IPt c = WorldToDevice(g, p);
  if (flag) {
    bool area = t.pathOpen;
    if (area) fillArea(g, t);
    markerShape(g, t, kind, c);
    if (area) t.beginPath();
  }
  t.cur = c;
  g.cur = p;
}

// ---- Arcs, sectors and boxes ------------------------------------------------------------------------
struct ArcBox {
  int l, t, r, b;
  IPt s, e;
};

ArcBox arcBox(const GraphicContext& g, const ArcElement& a) {
  double r0 = a.a0 * M_PI / 180, r1 = a.a1 * M_PI / 180;
  IPt c1 = WorldToDevice(g, DPoint{a.cx - a.rx, a.cy + a.ry}), c2 = WorldToDevice(g, DPoint{a.cx + a.rx, a.cy - a.ry});
  IPt s = WorldToDevice(g, DPoint{a.cx + a.rx * std::cos(r0), a.cy + a.ry * std::sin(r0)});
  IPt e = WorldToDevice(g, DPoint{a.cx + a.rx * std::cos(r1), a.cy + a.ry * std::sin(r1)});
  if (c1.x == c2.x) --c1.x;
  if (c1.y == c2.y) --c1.y;
  return ArcBox{std::min(c1.x, c2.x), std::min(c1.y, c2.y), std::max(c1.x, c2.x), std::max(c1.y, c2.y), s, e};
}

bool sameAngle(const ArcElement& a) { return std::fmod(std::abs(a.a1 - a.a0), 360.0) == 0; }

// The filled figure of an arc group inside an area: ellipse, chord or pie.
void fillCurve(GraphicContext& g, Target& t, const ArcBox& b, bool whole, bool pie) {
  fillArea(g, t);
  std::vector<FPt> f =
      ArcPoints(b.l, b.t, b.r, b.b, FPt{b.s.x + 0.5, b.s.y + 0.5}, FPt{b.e.x + 0.5, b.e.y + 0.5}, whole);
  if (pie && !whole) f.push_back(FPt{(b.l + b.r) / 2.0, (b.t + b.b) / 2.0});
  t.fillShape({f}, t.brush);
  t.beginPath();
}

std::vector<FPt> outlineCurve(const ArcBox& b, bool pie) {
  std::vector<FPt> o = ArcPoints(b.l + 0.5, b.t + 0.5, b.r - 0.5, b.b - 0.5, FPt{b.s.x + 0.5, b.s.y + 0.5},
                                 FPt{b.e.x + 0.5, b.e.y + 0.5}, false);
  if (pie && !o.empty()) {
    FPt c{(b.l + b.r) / 2.0, (b.t + b.b) / 2.0};
    o.insert(o.begin(), c);
    o.push_back(c);
  }
  return o;
}

std::vector<FPt> roundRect(double l, double t, double r, double b, double ew, double eh) {
  ew = std::min(ew, r - l), eh = std::min(eh, b - t);
  std::vector<FPt> out;
  if (ew < 1 || eh < 1) return {{l, t}, {r, t}, {r, b}, {l, b}};
  double rx = ew / 2, ry = eh / 2;
  const double cs[4][2] = {{r - rx, t + ry}, {l + rx, t + ry}, {l + rx, b - ry}, {r - rx, b - ry}};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i <= 8; ++i) {
      double a = (k * 90 + i * 90.0 / 8) * M_PI / 180;
      out.push_back(FPt{cs[k][0] + rx * std::cos(a), cs[k][1] - ry * std::sin(a)});
    }
  return out;
}

// ---- Images --------------------------------------------------------------------------------------
// A packed bitmap's layout, read and checked once.
struct Dib {
  int w = 0, h = 0, bpp = 0;
  bool bottomUp = true;
  size_t stride = 0;
  const uint8_t* colours = nullptr;  // RGBQUADs, or 16-bit palette indices
  int entries = 0;
  uint32_t masks[3]{};
  const uint8_t* bits = nullptr;
};

bool readDib(const void* block, bool indexTable, Dib* d) {
  if (!block) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, block, sizeof h);
  if (h.biSize < 40 || h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 65535) return false;
  int64_t hh = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  if (hh > 65535) return false;
  d->w = h.biWidth, d->h = int(hh), d->bpp = h.biBitCount, d->bottomUp = h.biHeight > 0;
  bool rgb = h.biCompression == BI_RGB, fields = h.biCompression == BI_BITFIELDS;
  switch (d->bpp) {
    case 1:
    case 4:
    case 8:
      if (!rgb) return false;
      d->entries = h.biClrUsed && h.biClrUsed < (1u << d->bpp) ? int(h.biClrUsed) : 1 << d->bpp;
      break;
    case 24:
      if (!rgb) return false;
      break;
    case 16:
    case 32:
      if (!rgb && !fields) return false;
      break;
    default: return false;
  }
  if (indexTable && d->bpp != 8) return false;
  const uint8_t* p = static_cast<const uint8_t*>(block) + h.biSize;
  if (fields) {
    std::memcpy(d->masks, p, 12);
    p += 12;
  } else if (d->bpp == 16) {
    d->masks[0] = 0x7C00, d->masks[1] = 0x03E0, d->masks[2] = 0x001F;
  } else if (d->bpp == 32) {
    d->masks[0] = 0xFF0000, d->masks[1] = 0xFF00, d->masks[2] = 0xFF;
  }
  d->colours = p;
  p += size_t(d->entries) * (indexTable ? 2 : 4);
  d->stride = (uint64_t(d->w) * uint64_t(d->bpp) + 31) / 32 * 4;
  d->bits = p;
  return true;
}

uint8_t maskChannel(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  int shift = __builtin_ctz(mask);
  uint32_t m = mask >> shift, x = (v & mask) >> shift;
  return uint8_t(x * 255 / m);
}

// The pixel at column x of a top-down row y: an RGB word, or a palette index for an index table.
uint32_t dibPixel(const Dib& d, int x, int y, bool indexTable, const GraphicContext& g) {
  const uint8_t* row = d.bits + size_t(d.bottomUp ? d.h - 1 - y : y) * d.stride;
  uint32_t idx = 0;
  switch (d.bpp) {
    case 1: idx = (row[x / 8] >> (7 - x % 8)) & 1; break;
    case 4: idx = (row[x / 2] >> ((x % 2) ? 0 : 4)) & 0xF; break;
    case 8: idx = row[x]; break;
    case 24: return (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
    case 16: {
      uint32_t v = uint32_t(row[2 * x]) | (uint32_t(row[2 * x + 1]) << 8);
      return (uint32_t(maskChannel(v, d.masks[0])) << 16) | (uint32_t(maskChannel(v, d.masks[1])) << 8) |
             maskChannel(v, d.masks[2]);
    }
    default: {
      uint32_t v;
      std::memcpy(&v, row + 4 * size_t(x), 4);
      return (uint32_t(maskChannel(v, d.masks[0])) << 16) | (uint32_t(maskChannel(v, d.masks[1])) << 8) |
             maskChannel(v, d.masks[2]);
    }
  }
  if (int(idx) >= d.entries) idx = 0;
  if (indexTable) {
    uint16_t pi;
    std::memcpy(&pi, d.colours + 2 * size_t(idx), 2);
    return PaletteRgb(g, pi);
  }
  const uint8_t* q = d.colours + 4 * size_t(idx);
  return (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
}

int drawImage(const Primitive& p, GraphicContext& g, Target& t, bool indexTable) {
  Dib d;
  if (!readDib(p.dib, indexTable, &d)) return kFailed;
  int rop = R2_COPYPEN;
  if (indexTable) {
    static const int kRops[5] = {R2_COPYPEN, R2_MASKPEN, R2_MERGEPEN, R2_XORPEN, R2_NOP};
    rop = kRops[std::clamp(g.mix, 0, 4)];
    if (rop == R2_NOP) return kDone;
  }
  IPt o = t.cur;
  IPt m = WorldToDeviceMagnitude(g, p.pt);
  int dw = m.x, dh = -m.y;
  if (dw == 0 || dh == 0) return kDone;
  bool flipX = dw < 0, flipY = dh < 0;
  dw = std::abs(dw), dh = std::abs(dh);
  int left = flipX ? o.x - dw + 1 : o.x, top = o.y - dh + 1;
  RECT b = t.bounds();
  int x0 = std::max(left, int(b.left)), x1 = std::min(left + dw, int(b.right));
  int y0 = std::max(top, int(b.top)), y1 = std::min(top + dh, int(b.bottom));
  for (int y = y0; y < y1; ++y) {
    int sy = int(int64_t(y - top) * d.h / dh);
    if (flipY) sy = d.h - 1 - sy;
    uint32_t* row = t.row(y);
    for (int x = x0; x < x1; ++x) {
      int sx = int(int64_t(x - left) * d.w / dw);
      if (flipX) sx = d.w - 1 - sx;
      uint32_t c = dibPixel(d, sx, sy, indexTable, g);
      row[x] = Rop2(rop, c, row[x] & 0xFFFFFF);
    }
  }
  t.touch(x0, y0, x1, y1);
  return kDone;
}

}  // namespace

int DrawGraphicPrimitive(const Primitive& p, GraphicContext& g, Target& t) {
  if (p.kind == kColour || p.kind == kPattern) {
    fillArea(g, t);
    int pal = p.kind == kColour ? p.b : p.b;
    SelectBrush(g, t, p.kind == kColour ? p.c : p.a, pal);
  }
  if (p.kind == kPen) SelectPen(g, t, p.a, p.width, p.b);
  if (p.kind == kColour) {
    SelectPen(g, t, p.d, p.width, p.b);
    t.textRgb = PaletteRgb(g, p.b);
    g.colour = p.a, g.colourPal = p.b;
  }
  int rc = kDone;
  switch (p.kind) {
    case kMove: {
      IPt d = WorldToDevice(g, p.pt);
      if (!(d == t.cur)) t.moveTo(d);
      g.cur = p.pt;
      break;
    }
    case kMix: t.rop2 = p.a; break;
    case kFontHandle: rc = DrawFontHandle(p, g, t); break;  // the handle stays the sender's
    case kPolyline: {
      std::vector<IPt> d = toDevice(g, p.pts);
      drawRun(g, t, d.data(), d.size());
      if (!p.pts.empty()) g.cur = p.pts.back();
      break;
    }
    case kFlagged: {
      std::vector<IPt> d = toDevice(g, p.pts), run{t.cur};
      for (size_t i = 0; i < d.size(); ++i) {
        if (p.flags[i]) {
          run.push_back(d[i]);
        } else {
          if (run.size() >= 2) drawRun(g, t, run.data(), run.size());
          run.assign(1, d[i]);
          t.cur = d[i];
          if (t.pathOpen) t.moveTo(d[i]);
        }
      }
      if (run.size() >= 2) drawRun(g, t, run.data(), run.size());
      if (!p.pts.empty()) g.cur = p.pts.back();
      break;
    }
    case kText: rc = DrawText(p, g, t); break;
    case kTextAlign: t.textAlign = UINT(p.a) | TA_UPDATECP_; break;
    case kArc:
    case kSector: {
      bool pie = p.kind == kSector;
      for (size_t i = 0; i < p.arcs.size(); ++i) {
        ArcBox b = arcBox(g, p.arcs[i]);
        if (t.pathOpen) {
          fillCurve(g, t, b, sameAngle(p.arcs[0]), pie);
        } else {
          t.strokeShape(outlineCurve(b, pie), false);
        }
      }
      if (pie && !p.arcs.empty()) {
        DPoint c{p.arcs[0].cx, p.arcs[0].cy};
        t.cur = WorldToDevice(g, c);
        g.cur = c;
      } else {
        g.cur = DeviceToWorld(g, DPoint{double(t.cur.x), double(t.cur.y)});
      }
      break;
    }
    case kPels: {
      for (size_t i = 0; i < p.pts.size(); ++i) {
        IPt d = WorldToDevice(g, p.pts[i]);
        t.setPixel(d.x, d.y, PaletteRgb(g, p.pal[i]));
        t.cur = d;
      }
      if (!p.pts.empty()) g.cur = p.pts.back();
      break;
    }
    case kMarkers:
      for (size_t i = 0; i < p.pts.size(); ++i) {
        bool flag = p.flags[i] || (i + 1 < p.pts.size() && p.flags[i + 1]);
        drawMarker(g, t, flag, p.a, p.pts[i]);
      }
      break;
    case kBeginArea:
      t.beginPath();
      g.areaOpen = 1;
      break;
    case kEndArea:
      fillArea(g, t);
      g.areaOpen = 0;
      break;
    case kScissor: {
      const DRect& r = p.rect;
      if (r.x0 == 0 && r.y0 == 0 && r.x1 == 0 && r.y1 == 0) {
        t.clipOn = false;
      } else {
        IPt a = WorldToDevice(g, DPoint{r.x0, r.y0}), b = WorldToDevice(g, DPoint{r.x1, r.y1});
        t.clipOn = true;
        t.clip = RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
      }
      g.scissor = r;
      break;
    }
    case kWorldWindow: {
      const DRect& r = p.rect;
      const DRect& o = g.world;
      if (r.x0 == o.x0 && r.y0 == o.y0 && r.x1 == o.x1 && r.y1 == o.y1) break;
      int px = std::abs(WorldToDeviceMagnitude(g, DPoint{0, g.font.size}).y);
      g.world = r;
      g.font.size = std::abs(PixelToWorldMagnitude(g, DPoint{0, double(px)}).y);
      break;
    }
    case kWindowArea: g.area = p.rect; break;
    case kView: g.view = p.rect; break;
    case kMetafile: {
      IPt a = WorldToDevice(g, p.pt), b = WorldToDevice(g, p.pt2);
      RECT dst{a.x, b.y, b.x, a.y};
      if (p.emf) PlayEmf(*p.emf, t, dst);
      break;
    }
    case kBox: {
      if (p.pts.size() < 3) break;
      IPt a = WorldToDevice(g, p.pts[0]), b = WorldToDevice(g, p.pts[1]), c = WorldToDevice(g, p.pts[2]);
      IPt o = WorldToDevice(g, DPoint{0, 0});
      double ew = std::abs(c.x - o.x), eh = std::abs(c.y - o.y);
      double l = std::min(a.x, b.x), tp = std::min(a.y, b.y), r = std::max(a.x, b.x) + 1, bt = std::max(a.y, b.y) + 1;
      if (t.pathOpen) {
        fillArea(g, t);
        t.fillShape({roundRect(l, tp, r, bt, ew, eh)}, t.brush);
        t.beginPath();
      } else {
        t.strokeShape(roundRect(l + 0.5, tp + 0.5, r - 0.5, bt - 0.5, ew, eh), true);
      }
      break;
    }
    case kImage: rc = drawImage(p, g, t, false); break;
    case kIndexImage: rc = drawImage(p, g, t, true); break;
    case kFont: rc = DrawFont(p, g, t); break;
    default: break;
  }
  if ((p.kind == kColour || p.kind == kPattern) && g.areaOpen && !t.pathOpen) t.beginPath();
  return rc;
}

}  // namespace graphwin
