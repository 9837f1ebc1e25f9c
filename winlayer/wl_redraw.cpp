// Scrolling a window's pixels (ScrollWindowEx) and RedrawWindow. A scroll copies only what is
// visible of the window on its surface; whatever the copy could not fill is the update region
// it answers and, when asked, invalidates.
#include <algorithm>
#include <functional>

#include "wl_gdi.h"

namespace kalo::wl {
namespace {

int typeOf(const cairo_region_t* r) {
  if (cairo_region_is_empty(r)) return NULLREGION;
  return cairo_region_num_rectangles(r) == 1 ? SIMPLEREGION : COMPLEXREGION;
}

cairo_rectangle_int_t crect(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// Invalidates one window alone, whatever its WS_CLIPCHILDREN says (lock held).
void invalidateAlone(HWND h, const cairo_region_t* rgn, bool erase) {
  auto w = win(h);
  if (!w) return;
  DWORD style = w->style;
  w->style |= WS_CLIPCHILDREN;
  invalidate(h, rgn, erase);
  if (auto again = win(h)) again->style = style;
}

// Runs f on the window and every descendant, parents first, with the region in its client
// coordinates (null: the whole of each).
void forSubtree(HWND h, const cairo_region_t* rgn, const std::function<void(HWND, const cairo_region_t*)>& f) {
  auto w = win(h);
  if (!w) return;
  f(h, rgn);
  for (HWND c : w->children) {
    auto cw = win(c);
    if (!cw || !(cw->style & WS_VISIBLE)) continue;
    if (!rgn) {
      forSubtree(c, nullptr, f);
      continue;
    }
    POINT off = clientOffset(*cw);
    cairo_region_t* sub = cairo_region_copy(rgn);
    cairo_region_translate(sub, -cw->rect.left - off.x, -cw->rect.top - off.y);
    if (!cairo_region_is_empty(sub)) forSubtree(c, sub, f);
    cairo_region_destroy(sub);
  }
}

void validate(HWND h, const cairo_region_t* rgn) {
  auto w = win(h);
  if (!w || !w->update) return;
  if (rgn) {
    cairo_region_subtract(w->update, rgn);
  } else {
    cairo_region_destroy(w->update);
    w->update = nullptr;
    w->erase = false;
  }
}

// Paints now what is pending in the window and below it, parents first.
void paintSubtree(HWND h) {
  std::vector<HWND> all;
  {
    std::lock_guard lk(state().mu);
    forSubtree(h, nullptr, [&](HWND c, const cairo_region_t*) { all.push_back(c); });
  }
  for (HWND c : all) UpdateWindow(c);
}

}  // namespace
}  // namespace kalo::wl

using namespace kalo::wl;

int ScrollWindowEx(HWND h, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* updateRect,
                   UINT flags) {
  caretPaintBegin(h);  // the caret must not travel with the pixels
  std::vector<std::pair<HWND, RECT>> moved;
  int kind;
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w) {
      caretPaintEnd(h);
      return REGION_ERROR;
    }
    RECT cr = clientRectOf(*w), area = cr, keep = cr;
    if (scroll) IntersectRect(&area, &cr, scroll);
    if (clip) IntersectRect(&keep, &cr, clip);
    cairo_rectangle_int_t a = crect(area), k = crect(keep);
    // Source: what shows of the scrolled area; destination: that moved, within the clip.
    POINT o;
    cairo_region_t* vis = clientVisible(h, o);
    cairo_region_translate(vis, -o.x, -o.y);
    cairo_region_t* dst = cairo_region_create_rectangle(&a);
    cairo_region_intersect(dst, vis);
    cairo_region_translate(dst, dx, dy);
    cairo_region_intersect_rectangle(dst, &k);
    cairo_region_intersect_rectangle(dst, &a);
    cairo_region_intersect(dst, vis);
    auto top = win(topLevelOf(h));
    if (top && top->surface && !cairo_region_is_empty(dst) && (dx || dy)) {
      cairo_rectangle_int_t box;
      cairo_region_get_extents(dst, &box);
      // The source pixels go through a copy: cairo does not promise an overlapping self-copy.
      cairo_surface_t* tmp = cairo_image_surface_create(CAIRO_FORMAT_RGB24, box.width, box.height);
      cairo_t* t = cairo_create(tmp);
      cairo_set_source_surface(t, top->surface, -(o.x + box.x - dx), -(o.y + box.y - dy));
      cairo_set_operator(t, CAIRO_OPERATOR_SOURCE);
      cairo_paint(t);
      cairo_destroy(t);
      cairo_t* c = cairo_create(top->surface);
      cairo_region_t* sdst = cairo_region_copy(dst);
      cairo_region_translate(sdst, o.x, o.y);
      for (int i = 0, n = cairo_region_num_rectangles(sdst); i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(sdst, i, &r);
        cairo_rectangle(c, r.x, r.y, r.width, r.height);
      }
      cairo_clip(c);
      cairo_set_source_surface(c, tmp, o.x + box.x, o.y + box.y);
      cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
      cairo_paint(c);
      cairo_destroy(c);
      cairo_surface_destroy(tmp);
      addDamageRegion(*top, sdst);
      cairo_region_destroy(sdst);
    }
    // What the copy did not fill is the update region; a pending one moves with the pixels.
    cairo_region_t* upd = cairo_region_create_rectangle(&a);
    cairo_region_intersect_rectangle(upd, &k);
    cairo_region_subtract(upd, dst);
    if (w->update) {
      cairo_region_t* old = cairo_region_copy(w->update);
      cairo_region_intersect_rectangle(old, &a);
      cairo_region_translate(old, dx, dy);
      cairo_region_intersect_rectangle(old, &k);
      cairo_region_union(upd, old);
      cairo_region_destroy(old);
    }
    if (flags & SW_SCROLLCHILDREN)
      for (HWND c : w->children) {
        auto cw = win(c);
        if (!cw) continue;
        RECT in;
        if (scroll && !IntersectRect(&in, &cw->rect, &area)) continue;
        OffsetRect(&cw->rect, dx, dy);
        moved.emplace_back(c, cw->rect);
        if (cw->style & WS_VISIBLE) invalidate(c, nullptr, true);
      }
    if (flags & SW_INVALIDATE) invalidateAlone(h, upd, flags & SW_ERASE);
    if (auto g = regionOf(update)) {  // the caller's region becomes the update region
      cairo_rectangle_int_t none{0, 0, 0, 0};
      cairo_region_intersect_rectangle(g, &none);
      cairo_region_union(g, upd);
    }
    if (updateRect) {
      cairo_rectangle_int_t box;
      cairo_region_get_extents(upd, &box);
      *updateRect = {box.x, box.y, box.x + box.width, box.y + box.height};
    }
    kind = typeOf(upd);
    cairo_region_destroy(upd);
    cairo_region_destroy(dst);
    cairo_region_destroy(vis);
  }
  for (auto& [c, r] : moved) SendMessageW(c, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
  caretPaintEnd(h);
  return kind;
}

BOOL ScrollWindow(HWND h, int dx, int dy, const RECT* scroll, const RECT* clip) {
  UINT flags = SW_INVALIDATE | SW_ERASE | (scroll ? 0u : UINT(SW_SCROLLCHILDREN));
  return ScrollWindowEx(h, dx, dy, scroll, clip, HRGN{}, nullptr, flags) != REGION_ERROR;
}

BOOL RedrawWindow(HWND h, const RECT* r, HRGN rgn, UINT flags) {
  if (!uint32_t(h)) {  // the desktop: every top-level window
    std::vector<HWND> tops;
    {
      std::lock_guard lk(state().mu);
      if (auto d = win(state().desktop)) tops = d->children;
    }
    for (HWND t : tops) RedrawWindow(t, nullptr, HRGN{}, flags);
    return TRUE;
  }
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w) return FALSE;
    cairo_region_t* area = nullptr;
    if (auto g = regionOf(rgn)) {
      area = cairo_region_copy(g);
    } else if (r) {
      cairo_rectangle_int_t c = crect(*r);
      area = cairo_region_create_rectangle(&c);
    }
    // Children share the change unless told not to; with WS_CLIPCHILDREN only when told to.
    bool all = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    auto apply = [&](HWND c, const cairo_region_t* g) {
      auto cw = win(c);
      if (!cw) return;
      if (flags & RDW_INVALIDATE) {
        invalidateAlone(c, g, flags & RDW_ERASE);
        if ((flags & RDW_FRAME) && (cw->nc.left || cw->nc.top || cw->nc.right || cw->nc.bottom)) {
          cw->ncDirty = true;
          notePaint(*cw);
        }
      } else if (flags & RDW_VALIDATE) {
        validate(c, g);
        if (flags & RDW_NOFRAME) cw->ncDirty = false;
        if (flags & RDW_NOERASE) cw->erase = false;
      }
    };
    if (all) forSubtree(h, area, apply);
    else apply(h, area);
    if (area) cairo_region_destroy(area);
  }
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
    bool all = !(flags & RDW_NOCHILDREN);
    if (all) paintSubtree(h);
    else UpdateWindow(h);
  }
  return TRUE;
}
