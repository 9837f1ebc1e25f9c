// The graphic window's two-stage mapping: world coordinates onto the virtual device through the
// world window and window area, then the virtual device (y up, aspect kept, centred) onto the
// client's pixels. The inverses are exact; only world-to-pixel results are rounded.
#include <cmath>

#include "gw_internal.h"

namespace graphwin {

// Takes the smaller scale for both axes and splits the slack on the other. A 500 by 400 client
// with W and H 1000 gives px 0.5 and py 0.4, so s is 0.4, ox 50 and oy 0.
void UpdateDeviceMapping(GraphicContext& g) {
  double right = g.dev.right, bottom = g.dev.bottom;
  double px = right / g.W, py = bottom / g.H;
  if (px <= py) {
    g.s = px, g.ox = 0, g.oy = (bottom - bottom * px / py) / 2;
  } else {
    g.s = py, g.ox = (right - right * py / px) / 2, g.oy = 0;
  }
}

// The world extents are divisors, which is why GraphicProc refuses a rectangle whose opposite
// edges are equal.
DPoint WorldToVirtual(const GraphicContext& g, DPoint p) {
  const DRect &w = g.world, &a = g.area;
  return DPoint{a.x0 + (a.x1 - a.x0) * (p.x - w.x0) / (w.x1 - w.x0),
                a.y0 + (a.y1 - a.y0) * (p.y - w.y0) / (w.y1 - w.y0)};
}

DPoint VirtualToWorld(const GraphicContext& g, DPoint p) {
  const DRect &w = g.world, &a = g.area;
  return DPoint{w.x0 + (w.x1 - w.x0) * (p.x - a.x0) / (a.x1 - a.x0),
                w.y0 + (w.y1 - w.y0) * (p.y - a.y0) / (a.y1 - a.y0)};
}

// Pixel y grows downwards, so virtual y 0 lands on the last row: with height 400 and no offset,
// pixel 399.
DPoint VirtualToDevice(const GraphicContext& g, DPoint p) {
  return DPoint{g.dev.left + g.ox + g.s * p.x, (g.dev.bottom - 1) - (g.dev.top + g.oy + g.s * p.y)};
}

DPoint DeviceToVirtual(const GraphicContext& g, DPoint p) {
  return DPoint{(p.x - g.dev.left - g.ox) / g.s, ((g.dev.bottom - 1) - p.y - g.dev.top - g.oy) / g.s};
}

namespace {
int roundPx(double v) {
  // Halves round up, so 2.5 gives 3 and -0.5 gives 0. The limits keep the conversion to int
  // defined and let two results be subtracted without overflow.
  double r = std::floor(v + 0.5);
  if (!(r > -1e9)) return -1000000000;  // also NaN
  if (r > 1e9) return 1000000000;
  return int(r);
}
}  // namespace

IPt WorldToDevice(const GraphicContext& g, DPoint p) {
  DPoint d = VirtualToDevice(g, WorldToVirtual(g, p));
  return IPt{roundPx(d.x), roundPx(d.y)};
}

DPoint DeviceToWorld(const GraphicContext& g, DPoint p) { return VirtualToWorld(g, DeviceToVirtual(g, p)); }

// Subtracting the image of the origin cancels the offsets and leaves a signed extent; with
// ordinary windows a positive height gives a negative y. Rounding comes last, so it happens once.
IPt WorldToDeviceMagnitude(const GraphicContext& g, DPoint d) {
  DPoint a = VirtualToDevice(g, WorldToVirtual(g, d)), o = VirtualToDevice(g, WorldToVirtual(g, DPoint{0, 0}));
  return IPt{roundPx(a.x - o.x), roundPx(a.y - o.y)};
}

DPoint VirtualToWorldMagnitude(const GraphicContext& g, DPoint d) {
  DPoint a = VirtualToWorld(g, d), o = VirtualToWorld(g, DPoint{0, 0});
  return DPoint{a.x - o.x, a.y - o.y};
}

DPoint PixelToWorldMagnitude(const GraphicContext& g, DPoint d) {
  DPoint a = DeviceToWorld(g, d), o = DeviceToWorld(g, DPoint{0, 0});
  return DPoint{a.x - o.x, a.y - o.y};
}

}  // namespace graphwin

extern "C" int LPtoAPLMag(const graphwin::GraphicContext* gc, const int32_t* pixels, double* world) {
  graphwin::DPoint d = graphwin::PixelToWorldMagnitude(*gc, graphwin::DPoint{double(pixels[0]), double(pixels[1])});
  world[0] = d.x, world[1] = d.y;
  return 0;
}
