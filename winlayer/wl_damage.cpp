// Damage of a top-level window's backing surface: what changed since the surface was last
// shown, so that only those rectangles go to the X server. A dirty window without a damage
// region is copied whole (resized, exposed, or drawn by a path that names no area).
#include "wl_internal.h"

namespace kalo::wl {

void addDamageRegion(Window& top, const cairo_region_t* r) {
  if (!top.native || (top.dirty && !top.damage)) {  // nothing shows it, or a whole copy is due
    top.dirty = true;
    return;
  }
  if (!top.damage) top.damage = cairo_region_create();
  cairo_region_union(top.damage, r);
  if (cairo_region_num_rectangles(top.damage) > 64) {  // many small pieces cost more than their box
    cairo_rectangle_int_t box;
    cairo_region_get_extents(top.damage, &box);
    cairo_region_destroy(top.damage);
    top.damage = cairo_region_create_rectangle(&box);
  }
  top.dirty = true;
}

void addDamage(Window& top, const cairo_rectangle_int_t& r) {
  cairo_region_t* g = cairo_region_create_rectangle(&r);
  addDamageRegion(top, g);
  cairo_region_destroy(g);
}

void markDirty(HWND top) {
  std::lock_guard lk(state().mu);
  if (auto w = win(topLevelOf(top))) {
    w->dirty = true;
    if (w->damage) cairo_region_destroy(w->damage);
    w->damage = nullptr;
  }
}

}  // namespace kalo::wl
