// Pointer confinement (ClipCursor): one rectangle for the process, owned by the top-level window
// that was active when it was set. On X11 the server holds it: an active pointer grab confined to
// an input-only window over the rectangle, so every way the pointer moves (the user, a warp by any
// client) stays inside. Invariant: `clipped` is true exactly while the confinement is asked of the
// server (a refused grab leaves it false).
#include "wl_internal.h"

#include <algorithm>

namespace kalo::wl {
namespace {

RECT clip{};  // guarded by the state lock
bool clipped = false;
HWND clipOwner{};  // the top-level whose activation the confinement lasts

void release() {
  clipped = false;
  clipOwner = HWND{};
  backendConfine(nullptr);
}

}  // namespace

bool clipRect(RECT& r) {
  if (clipped) r = clip;
  return clipped;
}

void clipOwnerLost(HWND h) {
  std::lock_guard lk(state().mu);
  if (clipped && uint32_t(h) && h == clipOwner) release();
}

}  // namespace kalo::wl

using namespace kalo::wl;

BOOL ClipCursor(const RECT* r) {
  HWND owner = GetActiveWindow();
  std::lock_guard lk(state().mu);
  if (!r) {
    if (clipped) release();
    return TRUE;
  }
  // Kept on the screen and at least one pixel, as a rectangle outside it or empty still confines.
  int sw = state().screenW, sh = state().screenH;
  RECT c{std::clamp(int(r->left), 0, sw - 1), std::clamp(int(r->top), 0, sh - 1), 0, 0};
  c.right = std::clamp(int(r->right), int(c.left) + 1, sw);
  c.bottom = std::clamp(int(r->bottom), int(c.top) + 1, sh);
  clip = c;
  clipped = true;
  clipOwner = uint32_t(owner) ? topLevelOf(owner) : HWND{};
  if (backendConfine(&clip)) return TRUE;
  release();  // another program holds the pointer
  return FALSE;
}

BOOL GetClipCursor(RECT* r) {
  if (!r) return FALSE;
  std::lock_guard lk(state().mu);
  if (!clipRect(*r)) *r = RECT{0, 0, state().screenW, state().screenH};
  return TRUE;
}
