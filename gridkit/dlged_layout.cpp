// The dialog editor's layout commands: align, same size, even spacing, arranged push buttons,
// keyboard steps and moving the selection through the controls. Every rectangle is a window
// rectangle in the edited dialog's client coordinates; a control only moves when its snapped,
// clamped rectangle differs from where it is, and the editor is then marked modified.
#include <algorithm>
#include <string>
#include <vector>

#include "kalo/dlged.h"
#include "kalo/panekit.h"

using namespace kalo::dlged;

namespace {

// The editor settings in dialog units (the option "Settings" of "Session Manager\Dialog Editor"):
// button margins v/h, a copy of the horizontal gap, button gaps h/v, even spacing v/h, grid v/h.
struct Settings {
  int32_t words[9] = {8, 4, 16, 4, 8, 8, 4, 8, 4};
  int marginV() const { return words[0]; }
  int marginH() const { return words[1]; }
  int gapH() const { return words[3]; }
  int gapV() const { return words[4]; }
  int spaceV() const { return words[5]; }
  int spaceH() const { return words[6]; }
  int gridV() const { return words[7]; }
  int gridH() const { return words[8]; }
};

// The option is read into a separate array and copied only when the call returns 0 and all nine
// words came back, so a missing or short value leaves the defaults whole rather than half
// replaced.
Settings loadSettings() {
  Settings s;
  int32_t read[9];
  uint32_t len = sizeof read;
  if (ReadOption("Session Manager", "Dialog Editor", "Settings", read, &len) == 0 && len == sizeof read)
    std::copy(std::begin(read), std::end(read), s.words);
  return s;
}

// Turns dialog units into pixels, rounded to nearest for values from zero up: 4 units at an
// average width of 7 give (4 * 7 + 2) / 4 = 7. Without a positive average the value passes through
// unscaled.
int scale(int v, int ave, int per) { return ave > 0 ? (v * ave + per / 2) / per : v; }

struct Pixels {
  int gridX, gridY, spaceX, spaceY, marginX, marginY, gapX, gapY;
};
// Horizontal values scale by a quarter of the average character width, vertical ones by an eighth
// of its height. The two grid steps are held at 1 or more because snap divides by them; the other
// values may come out as 0.
Pixels pixelsOf(const DlgEditRecord* r) {
  Settings s = loadSettings();
  return Pixels{std::max(1, scale(s.gridH(), r->aveW, 4)),
                std::max(1, scale(s.gridV(), r->aveH, 8)),
                scale(s.spaceH(), r->aveW, 4),
                scale(s.spaceV(), r->aveH, 8),
                scale(s.marginH(), r->aveW, 4),
                scale(s.marginV(), r->aveH, 8),
                scale(s.gapH(), r->aveW, 4),
                scale(s.gapV(), r->aveH, 8)};
}

// Rounds down to a multiple of step for negative values too, where plain % would round toward
// zero: -5 with step 4 gives -5 - 3 = -8, not -4. The step must be positive.
int floorToStep(int v, int step) { return v >= 0 ? v - v % step : v - ((v % step) + step) % step; }

// Snaps the left and top edges to the grid, the size kept (the layout commands' flags).
void snap(const DlgEditRecord* r, const Pixels& px, RECT* q) {
  if (r->snap != 1) return;
  // The grid runs through the origin, so only the origin's remainder within one step matters.
  int ox = r->originX % px.gridX, oy = r->originY % px.gridY;
  // Goes to the nearest grid line, an exact half going down. With o = 2 and step 8, 14 leaves a
  // remainder of 4 and becomes 10, while 15 leaves 5 and becomes 18.
  auto one = [](int v, int o, int step) {
    int f = floorToStep(v - o, step);
    return o + f + (v - o - f > step / 2 ? step : 0);
  };
  int x = one(q->left, ox, px.gridX), y = one(q->top, oy, px.gridY);
  OffsetRect(q, x - q->left, y - q->top);
}

RECT rectIn(HWND dlg, HWND c) {
  RECT w;
  GetWindowRect(c, &w);
  // The null window stands for the screen, and the RECT is passed as its two corner points.
  MapWindowPoints(HWND{}, dlg, reinterpret_cast<POINT*>(&w), 2);
  return w;
}

// Keeps a rectangle inside the client area, shifted back with its size kept, left and top first.
void keepInside(HWND dlg, RECT* q) {
  RECT c;
  GetClientRect(dlg, &c);
  // A rectangle too wide for the client area stops at left 0 and overhangs on the right. In a
  // client 200 wide, 150..230 shifts by -30 to 120..200, but 10..260 shifts only by -10.
  int dx = q->left < 0 ? -q->left : q->right > c.right ? std::max(-q->left, int(c.right - q->right)) : 0;
  int dy = q->top < 0 ? -q->top : q->bottom > c.bottom ? std::max(-q->top, int(c.bottom - q->bottom)) : 0;
  OffsetRect(q, dx, dy);
}

// Moves a control to the candidate, snapped and kept inside; true when it moved.
bool place(DlgEditRecord* r, const Pixels& px, HWND c, RECT q, bool snapIt = true) {
  // Snapping comes before clamping, so staying inside the client area wins over the grid, and a
  // control pushed back from an edge may rest between grid lines.
  if (snapIt) snap(r, px, &q);
  keepInside(r->dialog, &q);
  RECT now = rectIn(r->dialog, c);
  // The comparison uses the final rectangle, so a shift that snapping or clamping undoes counts as
  // no move and doesn't mark the editor modified.
  if (EqualRect(&now, &q)) return false;
  MoveWindow(c, q.left, q.top, q.right - q.left, q.bottom - q.top, TRUE);
  return true;
}

int width(const RECT& q) { return q.right - q.left; }
int height(const RECT& q) { return q.bottom - q.top; }

// Lines up the other selected controls with the primary one, sel[0], which stays where it is. The
// ids mean bottom edges, vertical centres, left edges, right edges and top edges; the default case
// is horizontal centres.
bool align(DlgEditRecord* r, const Pixels& px, UINT id) {
  RECT p = rectIn(r->dialog, r->sel[0]);
  bool moved = false;
  for (int i = 1; i < r->selCount; ++i) {
    RECT q = rectIn(r->dialog, r->sel[i]);
    int dx = 0, dy = 0;
    switch (id) {
      case 1030: dy = p.bottom - q.bottom; break;
      case 1040: dy = p.top + height(p) / 2 - height(q) / 2 - q.top; break;
      case 1050: dx = p.left - q.left; break;
      case 1060: dx = p.right - q.right; break;
      case 1070: dy = p.top - q.top; break;
      default: dx = p.left + width(p) / 2 - width(q) / 2 - q.left; break;
    }
    // A control that already lines up is skipped before place, which could otherwise still shift
    // it onto the grid.
    if (!dx && !dy) continue;
    OffsetRect(&q, dx, dy);
    moved |= place(r, px, r->sel[i], q);
  }
  return moved;
}

// Gives the other controls the primary's height (1180) or its width. A height change holds the
// bottom edge and moves the top, a width change holds the left edge; place may then shift the
// result but keeps its size.
bool sameSize(DlgEditRecord* r, const Pixels& px, UINT id) {
  RECT p = rectIn(r->dialog, r->sel[0]);
  bool moved = false;
  for (int i = 1; i < r->selCount; ++i) {
    RECT q = rectIn(r->dialog, r->sel[i]);
    if (id == 1180) q.top = q.bottom - height(p);
    else q.right = q.left + width(p);
    moved |= place(r, px, r->sel[i], q);
  }
  return moved;
}

// Spaces the selection in a row (2850) or a column, in the order the controls already stand,
// reckoned around the primary control's position.
bool evenSpace(DlgEditRecord* r, const Pixels& px, UINT id) {
  bool across = id == 2850;
  HWND primary = r->sel[0];
  std::vector<HWND> order(r->sel, r->sel + r->selCount);
  auto key = [&](HWND c) {
    RECT q = rectIn(r->dialog, c);
    return across ? q.left : q.top;
  };
  // The stable sort leaves controls with equal edges in selection order.
  std::stable_sort(order.begin(), order.end(), [&](HWND a, HWND b) { return key(a) < key(b); });
  size_t j = size_t(std::find(order.begin(), order.end(), primary) - order.begin());
  int spacing = across ? px.spaceX : px.spaceY, before = 0;
  for (size_t k = 0; k < j; ++k) {
    RECT q = rectIn(r->dialog, order[k]);
    before += across ? width(q) : height(q);
  }
  // Start position that brings the primary back to its own edge. With the primary at 200, spacing
  // 8 and two controls 50 and 40 wide before it, this is 200 - 16 - 90 = 94; the controls then
  // start at 94, 152 and 200.
  int at = key(primary) - int(j) * spacing - before;
  bool moved = false;
  for (HWND c : order) {
    RECT q = rectIn(r->dialog, c);
    if (across) OffsetRect(&q, at - q.left, 0);
    else OffsetRect(&q, 0, at - q.top);
    // Advances from the computed position, not from where place puts the control, so snapping
    // shifts don't add up along the row.
    at += (across ? width(q) : height(q)) + spacing;
    moved |= place(r, px, c, q);
  }
  // The selection takes on the sorted order, then the primary is swapped back to sel[0], where the
  // other commands look for it: A, B, P becomes P, B, A.
  std::copy(order.begin(), order.end(), r->sel);
  std::swap(*std::find(r->sel, r->sel + r->selCount, primary), r->sel[0]);
  return moved;
}

// Lines push buttons up along the bottom edge from the left margin (1150), or down the right edge
// from the top margin. With nothing selected it first selects the dialog's push buttons, as many
// as the record has room for, and they stay selected.
bool arrangeButtons(DlgEditRecord* r, const Pixels& px, UINT id) {
  if (r->selCount == 0) {
    for (HWND c = GetWindow(r->dialog, GW_CHILD); uint32_t(c) && r->selCount < r->selCapacity;
         c = GetWindow(c, GW_HWNDNEXT))
      if (GetControlKind(c) == kPushButton) r->sel[r->selCount++] = c;
    if (r->selCount == 0) return false;
  }
  RECT client;
  GetClientRect(r->dialog, &client);
  int at = id == 1150 ? px.marginX : px.marginY;
  bool moved = false;
  for (int i = 0; i < r->selCount; ++i) {
    HWND c = r->sel[i];
    // Other kinds in the selection are passed over and take up no room in the row or column.
    if (GetControlKind(c) != kPushButton) continue;
    RECT q = rectIn(r->dialog, c);
    if (id == 1150) {
      OffsetRect(&q, at - q.left, client.bottom - px.marginY - q.bottom);
      at += width(q) + px.gapX;
    } else {
      OffsetRect(&q, client.right - px.marginX - q.right, at - q.top);
      at += height(q) + px.gapY;
    }
    // Snapping is off here so that the margins and gaps from the settings hold exactly; clamping
    // still applies.
    moved |= place(r, px, c, q, false);
  }
  return moved;
}

// One grid step of the selection's bounding box: sizing cuts at the client area, moving keeps
// the box whole inside it.
bool step(DlgEditRecord* r, const Pixels& px, UINT id) {
  if (r->selCount == 0) return false;
  RECT box = rectIn(r->dialog, r->sel[0]);
  for (int i = 1; i < r->selCount; ++i) {
    RECT q = rectIn(r->dialog, r->sel[i]);
    UnionRect(&box, &box, &q);
  }
  RECT now = box;
  bool sizing = id == 1710 || id == 1720 || id == 2790 || id == 2800;
  switch (id) {
    case 1710: now.bottom += px.gridY; break;
    case 1720: now.right += px.gridX; break;
    // Shrinking stops when the bounding box is one pixel wide; the next case does the same for its
    // height.
    case 2790: now.right = std::max(now.left + 1, int(now.right - px.gridX)); break;
    case 2800: now.bottom = std::max(now.top + 1, int(now.bottom - px.gridY)); break;
    case 2110: OffsetRect(&now, 0, px.gridY); break;
    case 2120: OffsetRect(&now, -px.gridX, 0); break;
    case 2130: OffsetRect(&now, px.gridX, 0); break;
    default: OffsetRect(&now, 0, -px.gridY); break;
  }
  RECT client;
  GetClientRect(r->dialog, &client);
  if (sizing) {
    now.right = std::min(now.right, client.right);
    now.bottom = std::min(now.bottom, client.bottom);
  } else {
    keepInside(r->dialog, &now);
  }
  if (EqualRect(&now, &box)) return false;
  int dx = now.left - box.left, dy = now.top - box.top;
  // When moving, the right and bottom edges shift as much as the left and top, so sizes stay. When
  // sizing, dx and dy are 0 and each control changes by the box's change: a box ending at 195 in a
  // client 200 wide, with a grid step of 8, grows by 5.
  int dr = sizing ? now.right - box.right : dx, db = sizing ? now.bottom - box.bottom : dy;
  for (int i = 0; i < r->selCount; ++i) {
    RECT q = rectIn(r->dialog, r->sel[i]);
    MoveWindow(r->sel[i], q.left + dx, q.top + dy, width(q) + dr - dx, height(q) + db - dy, TRUE);
  }
  return true;
}

// Stepping past either end leaves nothing selected, and the step after that starts again from the
// first child, or from the last for 2770. A selection of several controls is simply cleared.
void nextControl(DlgEditRecord* r, UINT id) {
  HWND to{};
  if (r->selCount == 0) to = GetWindow(r->dialog, GW_CHILD);
  if (r->selCount == 0 && id == 2770 && uint32_t(to)) to = GetWindow(to, GW_HWNDLAST);
  if (r->selCount == 1) to = GetWindow(r->sel[0], id == 2760 ? GW_HWNDNEXT : GW_HWNDPREV);
  r->selCount = 0;
  if (uint32_t(to)) r->sel[0] = to, r->selCount = 1;
}

// A control sized to hold its text in its own font, its top-left corner kept. true when the kind
// is one sizing knows (a Multiple Line Entry Field only when it scrolls sideways); others beep.
bool sizeToText(HWND c) {
  int kind = GetControlKind(c);
  DWORD s = DWORD(GetWindowLongW(c, GWL_STYLE));
  // Without ES_AUTOHSCROLL the edit control wraps its lines at its own width, so the text alone
  // sets no width.
  if (kind == kMle && !(s & ES_AUTOHSCROLL)) return false;
  HFONT font = GetFontHandle(c);
  int w = 0, h = 0;
  GetAverageUnits(font, &w, &h);
  int n = QueryTextSizeA(font, "n");
  int len = GetWindowTextLengthW(c);
  std::vector<char> buf(size_t(len) + 1, '\0');
  GetWindowTextA(c, buf.data(), len + 1);
  const char* text = buf.data();
  int tw = QueryTextSizeA(font, text);
  int edgeX = GetSystemMetrics(SM_CXEDGE), edgeY = GetSystemMetrics(SM_CYEDGE);
  // Edit margins can depend on the font, so they are read from a short-lived invisible edit
  // control using the same font. If it can't be created, they count as 0.
  auto margins = [&] {
    HWND probe = CreateWindowExW(0, u"edit", u"", WS_CHILD, 0, 0, 10, 10, GetParent(c), 0, HINSTANCE{}, nullptr);
    if (!uint32_t(probe)) return 0;
    SetFontHandle(probe, font);
    auto m = DWORD(SendMessageW(probe, EM_GETMARGINS, 0, 0));
    DestroyWindow(probe);
    return int(LOWORD(m)) + int(HIWORD(m));
  };
  int cx = 0, cy = 0;
  switch (kind) {
    case kCheckBox:
    case kRadioButton: cx = tw + 30, cy = h + 2; break;
    case kComboBox:
      // The height of eleven text lines takes in the drop-down list, which Windows counts as part
      // of a combo box's height.
      cx = tw + margins() + n + GetSystemMetrics(SM_CXVSCROLL) + 2 * edgeX;
      cy = 11 * h + 4 * edgeY + 4 + int(s & 0x1);
      break;
    case kEntryField:
      cx = tw + margins() + n + ((s & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0) +
           ((s & WS_BORDER) ? 2 * edgeX : 0);
      cy = h + ((s & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0) + ((s & WS_BORDER) ? 2 * edgeY : 0) + 4;
      break;
    case kMle: {
      // The widest of its non-empty lines; from one to ten lines high.
      int widest = 0, lines = 0;
      std::string all(text), line;
      // Running one past the end closes the last line, which has no break after it. The empty
      // piece between \r and \n is not counted, and neither are blank lines.
      for (size_t i = 0; i <= all.size(); ++i) {
        if (i == all.size() || all[i] == '\r' || all[i] == '\n') {
          if (!line.empty()) widest = std::max(widest, QueryTextSizeA(font, line.c_str())), ++lines;
          line.clear();
        } else {
          line += all[i];
        }
      }
      // No text at all, like ten or more lines, gives a height of ten lines.
      lines = lines >= 1 && lines <= 9 ? lines : 10;
      cx = widest + ((s & WS_VSCROLL) ? 2 * GetSystemMetrics(SM_CXVSCROLL) : 0) + ((s & WS_BORDER) ? 2 * edgeX : 0) +
           margins() + n;
      cy = lines * h + 1 + ((s & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0) + ((s & WS_BORDER) ? 2 * edgeY : 0) +
           4;
      break;
    }
    case kGroupBox: cx = tw + 25, cy = 3 * h; break;
    case kPushButton: cx = tw + 2 * n + 2 * edgeX, cy = h + 2 * edgeY + 7; break;
    case kText:
      switch (s & 0xF) {
        case SS_LEFT: QueryTextSizeWrapA(font, text, &cx, &cy); break;
        case SS_CENTER:
        case SS_RIGHT:
        case SS_LEFTNOWORDWRAP: cx = tw, cy = h; break;
        default: break;
      }
      if (s & WS_BORDER) cx += 2 * edgeX, cy += 2 * edgeY;
      break;
    default: MessageBeep(MB_ICONWARNING); return false;
  }
  RECT q;
  GetWindowRect(c, &q);
  MapWindowPoints(HWND{}, GetParent(c), reinterpret_cast<POINT*>(&q), 2);
  if (q.right - q.left != cx || q.bottom - q.top != cy) MoveWindow(c, q.left, q.top, cx, cy, TRUE);
  return true;
}

}  // namespace

// Runs one layout command by id. It returns 1 for each id it knows, even when nothing moved, and 0
// for an unknown id or an editor without a record or dialog. The settings are read anew on each
// call, so a changed option takes effect at the next command.
extern "C" int DlgEditLayoutCommand(HWND editor, UINT id) {
  DlgEditRecord* r = GetDlgEditRecord(editor);
  if (!r || !uint32_t(r->dialog)) return 0;
  Pixels px = pixelsOf(r);
  bool moved = false;
  switch (id) {
    case 1030:
    case 1040:
    case 1050:
    case 1060:
    case 1070:
    case 1080:
      // Aligning, equal sizing and spacing need the primary control and at least one other.
      if (r->selCount >= 2) moved = align(r, px, id);
      break;
    case 1180:
    case 1190:
      if (r->selCount >= 2) moved = sameSize(r, px, id);
      break;
    case 2850:
    case 2860:
      if (r->selCount >= 2) moved = evenSpace(r, px, id);
      break;
    case 1150:
    case 1160: moved = arrangeButtons(r, px, id); break;
    case 1710:
    case 1720:
    case 2790:
    case 2800:
    case 2110:
    case 2120:
    case 2130:
    case 2140: moved = step(r, px, id); break;
    case 2760:
    case 2770: nextControl(r, id); break;
    case 2830:
      // The call stands before the || so that it runs for each selected control; the other way
      // round, the first success would skip the rest.
      for (int i = 0; i < r->selCount; ++i) moved = sizeToText(r->sel[i]) || moved;
      break;
    default: return 0;
  }
  if (moved) SendMessageW(r->editor, EM_SETMODIFY, 1, 0);
  // Repainted even when nothing moved, since nextControl and arrangeButtons can change the
  // selection alone.
  InvalidateRect(r->selection, nullptr, TRUE);
  return 1;
}
