// Fuzz target for the graphic window's file readers: the first byte picks a vector font file
// (then every code is stroked through the text path) or an enhanced metafile (then played into a
// small picture). A reader either refuses with a code or gives something that draws cleanly.
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "gw_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace graphwin;
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  size_t len = size - 1;
  GraphicContext g;
  Target t;
  if (!t.create(64, 48)) return 0;
  g.dev = RECT{0, 0, 64, 48};
  UpdateDeviceMapping(g);
  if (data[0] % 2 == 0) {
    auto f = std::make_shared<VectorFont>();
    if (ParseVectorFont(body, len, f.get()) != kDone) return 0;
    g.curVector = f;
    g.font.kind = 1, g.font.size = 100, g.font.widthFactor = 1, g.font.angle = data[0];
    g.halign = data[0] % 3, g.valign = (data[0] / 3) % 5;
    Primitive p;
    p.kind = kText;
    for (int c = 0; c < 256; ++c) p.text += char(c);
    g.cur = DPoint{500, 500};
    DrawText(p, g, t);
  } else {
    Emf* e = nullptr;
    if (ReadEmf(body, len, &e) != kDone) return 0;
    int w = 0, h = 0;
    EmfBounds(*e, &w, &h);
    PlayEmf(*e, t, RECT{2, 3, 60, 40});
    FreeEmf(e);
  }
  return 0;
}
