// The interactive parts of the template dialogs' common procedure. A splitter drag and the
// context-help mode hold the mouse capture for as long as they last and give it back on the
// button that ends them; a tab page is the window kept in its tab item's parameter, shown only
// while its tab is selected; a label being edited is remembered in a dialog property until it is
// written back or given up.
#include "dt_modes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

namespace kalo::dt {
namespace {

// dt_dlgproc.cpp spells several of these names out again when it reads or removes the properties,
// so a changed name must be changed there too.
constexpr const char16_t* kSplitter = u"KALO Property - Splitter Data";
constexpr const char16_t* kFrameStyle = u"KALO Property - Frame style";
constexpr const char16_t* kHelpMode = u"KALO Property - System Command - Context Help";
constexpr const char16_t* kHelpInfo = u"KALO Property - Help Info";
constexpr const char16_t* kContextHelp = u"KALO Property - Context Help";
constexpr const char16_t* kItemEdit = u"KALO Property - Listview and Treeview Item Edit";
constexpr const char16_t* kHeading = u"KALO Property - Heading Selection";
constexpr const char16_t* kAplInput = u"KALO Property - APL Input";
constexpr UINT kListViewNotify = 5330;
// Apart from kTypeNone, these match the kinds that controlKind and kDialogKind hand out in
// dt_dlgproc.cpp.
constexpr int kTypeDialog = 11, kTypeListView = 18, kTypeTab = 29, kTypeTree = 33, kTypeNone = 35;

SplitterData* splitterOf(HWND dlg) { return static_cast<SplitterData*>(GetPropW(dlg, kSplitter)); }
// Bit 0 of the frame style selects a vertical bar, so a dialog without the property has a
// horizontal one.
bool verticalBar(HWND dlg) { return reinterpret_cast<uintptr_t>(GetPropW(dlg, kFrameStyle)) & 0x1; }

void answer(HWND dlg, LONG_PTR result) { SetWindowLongPtrW(dlg, DWLP_MSGRESULT, result); }

// The right and bottom edges are outside: a bar from 100 to 104 is hit at 100 to 103.
bool contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// ---- Splitter ----------------------------------------------------------------------------------

// The bar's track: the area less a third of the smallest window at each end.
RECT trackArea(HWND dlg, const SplitterData& d) {
  // With a minimum track width of 136, m is 45 and an area from 0 to 400 leaves a track from 45 to
  // 355.
  RECT r = d.area;
  if (verticalBar(dlg)) {
    int m = GetSystemMetrics(SM_CXMINTRACK) / 3;
    r.left += m, r.right -= m;
  } else {
    int m = GetSystemMetrics(SM_CYMINTRACK) / 3;
    r.top += m, r.bottom -= m;
  }
  // An area too small for both margins keeps a track one pixel wide. trackTo clamps between left
  // and right - 1, and clamp needs its lower bound not to exceed the upper.
  if (r.right <= r.left) r.right = r.left + 1;
  if (r.bottom <= r.top) r.bottom = r.top + 1;
  return r;
}

// The layer always drags whole windows, so each move places the panes at once.
void trackTo(HWND dlg, SplitterData* d, POINT p) {
  // Sets the wanted position for the bar's direction only, held inside the track, and leaves
  // MoveSplitter to place the panes.
  RECT t = trackArea(dlg, *d);
  if (verticalBar(dlg)) d->vtrack = std::clamp(int(p.x), int(t.left), int(t.right) - 1);
  else d->htrack = std::clamp(int(p.y), int(t.top), int(t.bottom) - 1);
  MoveSplitter(d, dlg);
}

// ---- Context help ------------------------------------------------------------------------------

// The visible direct child of `parent` under a screen point.
HWND childAt(HWND parent, POINT screen) {
  // The walk starts at the top of the Z order, so where siblings overlap the uppermost visible one
  // is found.
  for (HWND c = GetWindow(parent, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    RECT r;
    GetWindowRect(c, &r);
    if (contains(r, screen)) return c;
  }
  return HWND{};
}

// The control under a screen point, descending through child dialogs, the pages of tab controls
// (unless the tab row is hit) and controls that hold controls.
HWND controlAt(HWND dlg, POINT screen) {
  HWND c = childAt(dlg, screen);
  while (uint32_t(c)) {
    int type = GetWindowType(c);
    bool descend = type == kTypeDialog || (DWORD(GetWindowLongW(c, GWL_EXSTYLE)) & WS_EX_CONTROLPARENT);
    if (type == kTypeTab) {
      // TCM_HITTEST expects client coordinates and returns -1 when no tab is hit. Only then is the
      // point looked up among the tab control's children.
      TCHITTESTINFO hit{screen, 0};
      ScreenToClient(c, &hit.pt);
      descend = SendMessageW(c, TCM_HITTEST, 0, LPARAM(&hit)) < 0;
    }
    if (!descend) return c;
    HWND inner = childAt(c, screen);
    // A point on a container's empty surface belongs to the container itself.
    if (!uint32_t(inner)) return c;
    c = inner;
  }
  return c;
}

// The property goes first because ReleaseCapture sends WM_CAPTURECHANGED at once, and
// contextHelpMode should then find the mode already over. A capture held by another window is left
// alone.
void endHelpMode(HWND dlg) {
  RemovePropW(dlg, kHelpMode);
  if (GetCapture() == dlg) ReleaseCapture();
}

void sendHelp(HWND dlg, POINT screen) {
  HWND c = controlAt(dlg, screen);
  if (!uint32_t(c) || GetWindowType(c) == kTypeNone) return;
  HELPINFO info{};
  info.cbSize = 28;
  info.iContextType = HELPINFO_WINDOW;
  info.iCtrlId = GetDlgCtrlID(c);
  info.hItemHandle = HANDLE(uintptr_t(uint32_t(c)));
  info.MousePos = screen;
  // A control that leaves help alone passes it to its dialog, as the default procedure would.
  if (!SendMessageW(c, WM_HELP, 0, LPARAM(&info))) SendMessageW(GetParent(c), WM_HELP, 0, LPARAM(&info));
}

// ---- Tab pages ---------------------------------------------------------------------------------

HWND pageOf(HWND tab, int index) {
  // A tab control with nothing selected reports -1, which means there is no page.
  if (index < 0) return HWND{};
  TCITEMW item{};
  item.mask = TCIF_PARAM;
  if (!SendMessageW(tab, TCM_GETITEMW, WPARAM(index), LPARAM(&item))) return HWND{};
  HWND page = HWND(uint32_t(item.lParam));
  // The parameter is only a stored handle, and its page may have been destroyed in the meantime.
  return uint32_t(page) && IsWindow(page) ? page : HWND{};
}

// One query serves both notifications: TCN_SELCHANGING comes before the change, so the current
// page is the one to hide, and TCN_SELCHANGE comes after it, so it is the one to place and show.
bool tabNotify(NMHDR* n) {
  HWND tab = n->hwndFrom;
  int current = int(SendMessageW(tab, TCM_GETCURSEL, 0, 0));
  HWND page = pageOf(tab, current);
  if (!uint32_t(page)) return false;
  if (n->code == TCN_SELCHANGING) {
    ShowWindow(page, SW_HIDE);
  } else {
    RECT r = tabPageRect(tab, page);
    SetWindowPos(page, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW);
  }
  return false;  // the change itself is never refused
}

// ---- Label editing -----------------------------------------------------------------------------

std::u16string windowText(HWND w) {
  // The buffer has one extra place for the terminator, and the string is then cut to the number of
  // characters actually copied.
  int n = GetWindowTextLengthW(w);
  std::u16string s(size_t(n) + 1, u'\0');
  s.resize(size_t(GetWindowTextW(w, s.data(), n + 1)));
  return s;
}

void shareAplInput(HWND from, HWND edit) {
  if (GetPropW(from, kAplInput)) EnableAplInput(edit, QueryAplInput(from));
}

// The edit a list or tree view lost the focus to, kept until the view gets it back.
HWND pendingEdit(HWND dlg) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropW(dlg, kItemEdit)))); }

// Follows one label edit through its notifications: the start stores the focus window, losing the
// focus stores the open edit, regaining it writes the edit's text into the item, and the end
// clears the property. The list flag picks the messages, since list and tree views use different
// ones.
bool labelNotify(HWND dlg, NMHDR* n, bool list) {
  HWND view = n->hwndFrom;
  UINT editMessage = list ? UINT(LVM_GETEDITCONTROL) : UINT(TVM_GETEDITCONTROL);
  UINT begin = list ? UINT(LVN_BEGINLABELEDITW) : UINT(TVN_BEGINLABELEDITW);
  UINT end = list ? UINT(LVN_ENDLABELEDITW) : UINT(TVN_ENDLABELEDITW);
  if (n->code == begin) {
    SetPropW(dlg, kItemEdit, HANDLE(uintptr_t(uint32_t(GetFocus()))));
    // Zero lets the edit go ahead; a nonzero result would cancel it.
    answer(dlg, 0);
    if (list) {
      HWND edit = HWND(uint32_t(SendMessageW(view, editMessage, 0, 0)));
      if (uint32_t(edit)) shareAplInput(view, edit);
    }
    return true;
  }
  if (n->code == end) {
    const LPWSTR text =
        list ? reinterpret_cast<NMLVDISPINFOW*>(n)->item.pszText : reinterpret_cast<NMTVDISPINFOW*>(n)->item.pszText;
    // A null text means the edit was cancelled. For a tree there is then nothing to accept, so the
    // notification is left to the default.
    if (!list && !text) return false;
    RemovePropW(dlg, kItemEdit);
    // A nonzero result makes the view keep the new text.
    answer(dlg, 1);
    return true;
  }
  if (n->code == NM_KILLFOCUS) {
    HWND edit = HWND(uint32_t(SendMessageW(view, editMessage, 0, 0)));
    if (uint32_t(edit)) {
      shareAplInput(view, edit);
      SetPropW(dlg, kItemEdit, HANDLE(uintptr_t(uint32_t(edit))));
    } else if (list) {
      RemovePropW(dlg, kItemEdit);
    }
    return false;
  }
  if (n->code == NM_SETFOCUS) {
    HWND edit = pendingEdit(dlg);
    // The stored handle may be the view itself, as the focus window at the start of the edit, or
    // an edit that has since gone. Only a live child of this view is read.
    if (!uint32_t(edit) || edit == view || !IsWindow(edit) || GetParent(edit) != view) return false;
    std::u16string text = windowText(edit);
    if (list) {
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      // The list item is found through the selection mark and the tree item through the caret. If
      // there is none, the text is dropped.
      item.iItem = int(SendMessageW(view, LVM_GETSELECTIONMARK, 0, 0));
      item.pszText = text.data();
      if (item.iItem >= 0) SendMessageW(view, LVM_SETITEMW, 0, LPARAM(&item));
    } else {
      TVITEMW item{};
      item.mask = TVIF_TEXT;
      item.hItem = reinterpret_cast<HTREEITEM>(SendMessageW(view, TVM_GETNEXTITEM, TVGN_CARET, 0));
      item.pszText = text.data();
      if (item.hItem) SendMessageW(view, TVM_SETITEMW, 0, LPARAM(&item));
    }
    // Clearing the property keeps the next focus change from writing the same text again.
    RemovePropW(dlg, kItemEdit);
    return false;
  }
  return false;
}

bool listNotify(HWND dlg, NMHDR* n) {
  if (n->code == LVN_COLUMNCLICK) {
    // The column index is the property's value itself, so it needs no freeing.
    SetPropW(dlg, kHeading, HANDLE(uintptr_t(uint32_t(reinterpret_cast<NMLISTVIEW*>(n)->iSubItem))));
    return false;
  }
  if (n->code == LVN_ITEMCHANGED) {
    MSG queued;
    // Many items can change state in one action. The peek looks for a waiting message without
    // removing it, so three changes in a row post one message, not three.
    if ((reinterpret_cast<NMLISTVIEW*>(n)->uChanged & LVIF_STATE) &&
        !PeekMessageW(&queued, n->hwndFrom, kListViewNotify, kListViewNotify, PM_NOREMOVE))
      PostMessageW(n->hwndFrom, kListViewNotify, 0, 0);
    return false;
  }
  return labelNotify(dlg, n, true);
}

}  // namespace

// Starts from the tab control's window rectangle in screen coordinates, takes off the tab row and
// borders, and converts both corners to the coordinates of the page's parent. Without a page the
// result is relative to the tab control.
RECT tabPageRect(HWND tab, HWND page) {
  RECT r;
  GetWindowRect(tab, &r);
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, LPARAM(&r));
  HWND holder = uint32_t(page) ? GetParent(page) : tab;
  MapWindowPoints(HWND{}, holder, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Holding the capture is the drag's only state: pressing on the bar takes it, moves count only
// while the dialog has it, and releasing the button gives it back.
bool splitterMouse(HWND dlg, UINT m, LPARAM lp) {
  SplitterData* d = splitterOf(dlg);
  if (!d || GetPropW(dlg, kHelpMode)) return false;
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  if (m == WM_LBUTTONDOWN) {
    if (!contains(d->bar, p)) return false;
    SetCapture(dlg);
    // ClipCursor works in screen coordinates, so the track is converted before the pointer is
    // confined to it.
    RECT clip = trackArea(dlg, *d);
    MapWindowPoints(dlg, HWND{}, reinterpret_cast<POINT*>(&clip), 2);
    ClipCursor(&clip);
    return true;
  }
  if (GetCapture() != dlg) return false;
  // The button release is tracked too, so the bar ends where the button was let go.
  trackTo(dlg, d, p);
  if (m == WM_LBUTTONUP) {
    ReleaseCapture();
    ClipCursor(nullptr);
  }
  return true;
}

bool splitterPaint(HWND dlg) {
  SplitterData* d = splitterOf(dlg);
  // Without a splitter nothing may call BeginPaint here, because that would validate the region
  // before the default painting sees it.
  if (!d) return false;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dlg, &ps);
  DrawSplitterBar(&d->bar, dc, uint32_t(reinterpret_cast<uintptr_t>(GetPropW(dlg, kFrameStyle))));
  EndPaint(dlg, &ps);
  answer(dlg, 1);
  return true;
}

bool splitterCursor(HWND dlg, WPARAM wp, LPARAM lp) {
  // wparam names the window under the pointer, so a child keeps its own cursor, as do the dialog's
  // borders and caption.
  if (HWND(uint32_t(wp)) != dlg || LOWORD(lp) != HTCLIENT) return false;
  if (SplitterData* d = splitterOf(dlg)) {
    POINT p;
    // WM_SETCURSOR carries no coordinates, so the position has to be asked for.
    GetCursorPos(&p);
    ScreenToClient(dlg, &p);
    if (contains(d->bar, p)) {
      SetCursor(verticalBar(dlg) ? d->vcursor : d->hcursor);
      // TRUE stops the default handling, which would put the class cursor back.
      answer(dlg, TRUE);
      return true;
    }
  }
  return false;
}

// Reads or writes the bar's position as a percentage of the area, in the word the caller points
// to. A null word or an empty area leaves everything unchanged, which also avoids dividing by
// zero.
void splitterPercent(HWND dlg, bool set, int32_t* word) {
  SplitterData* d = splitterOf(dlg);
  if (!d || !word) return;
  bool vertical = verticalBar(dlg);
  int size = vertical ? d->area.right - d->area.left : d->area.bottom - d->area.top;
  if (size <= 0) return;
  // The product is taken in 64 bits so a large value cannot overflow, and the division truncates:
  // 50 percent of 333 gives 166.
  if (set) {
    (vertical ? d->vtrack : d->htrack) = int(int64_t(size) * *word / 100);
    MoveSplitter(d, dlg);
  } else {
    // Reading rounds to the nearest whole percent: position 133 in an area of 400 is 33.25 and
    // gives 33.
    int pos = vertical ? d->vpos : d->hpos;
    if (!pos) pos = size / 2;  // a bar never moved stands in the middle
    *word = int32_t(std::floor(double(pos) / size * 100 + 0.5));
  }
}

bool contextHelpMode(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SYSCOMMAND) {
    // Windows uses the low four bits of a system command internally, so they are masked off before
    // comparing.
    if ((wp & 0xFFF0) != kScContextHelp) return false;
    SetCapture(dlg);
    SetCursor(LoadCursorW(HINSTANCE{}, IDC_HELP));
    SetPropW(dlg, kHelpMode, HANDLE(uintptr_t(1)));
    return true;
  }
  if (!GetPropW(dlg, kHelpMode)) return false;
  switch (m) {
    case WM_SETCURSOR: SetCursor(LoadCursorW(HINSTANCE{}, IDC_HELP)); return true;
    case WM_LBUTTONDOWN: {
      // The mode is over before help is sent, so whatever the help handler opens finds the mouse
      // capture free.
      endHelpMode(dlg);
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ClientToScreen(dlg, &p);
      sendHelp(dlg, p);
      return true;
    }
    // These buttons leave the mode without showing help, and the message counts as used.
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: endHelpMode(dlg); return true;
    // The capture has already gone elsewhere, so only the flag is cleared and the message goes on.
    case WM_CAPTURECHANGED: RemovePropW(dlg, kHelpMode); return false;
    default: return false;
  }
}

// Offers the menu only for a control with context help, either its own or, for a label, that of
// the control it stands before.
bool contextMenu(HWND dlg, HWND control, LPARAM lp) {
  if (!uint32_t(control) || control == dlg || !IsChild(dlg, control)) return false;
  HWND helped = control;
  if (!GetPropW(control, kContextHelp)) {
    int id = GetDlgCtrlID(control);
    // An id of -1, or 65535 when read as 16 bits, marks a control without an id of its own, such
    // as a label, so the next tab item is tried instead.
    if (id != -1 && id != 0xFFFF) return false;
    helped = GetNextTabItem(control, TRUE);
    if (!uint32_t(helped) || !GetPropW(helped, kContextHelp)) return false;
  }
  POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  // A menu opened from the keyboard passes -1 instead of a position and appears at the control's
  // top left corner.
  if (lp == -1) {
    RECT r;
    GetWindowRect(control, &r);
    at = {r.left, r.top};
  }
  free(RemovePropW(dlg, kHelpInfo));
  auto* info = static_cast<HELPINFO*>(calloc(1, sizeof(HELPINFO)));
  if (!info) return false;
  info->cbSize = 28;
  info->iContextType = HELPINFO_WINDOW;
  info->iCtrlId = GetDlgCtrlID(helped);
  info->hItemHandle = HANDLE(uintptr_t(uint32_t(helped)));
  info->MousePos = at;
  // The dialog owns the block from here on. It must be stored before the menu opens, because
  // whatsThisCommand reads it from the property.
  SetPropW(dlg, kHelpInfo, info);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kWhatsThis, u"What's this?");
  TrackPopupMenu(menu, TPM_LEFTALIGN, at.x, at.y, 0, dlg, nullptr);
  DestroyMenu(menu);
  // The chosen command is posted while the menu is tracked, so this one lands behind it in the
  // queue. Freeing the block here directly would take it away before the command could use it.
  PostMessageW(dlg, WM_COMMAND, kWhatsThisClosed, 0);
  return true;
}

bool whatsThisCommand(HWND dlg, UINT command) {
  if (command == kWhatsThis) {
    if (auto* info = static_cast<const HELPINFO*>(GetPropW(dlg, kHelpInfo))) ShowContextHelp(dlg, info);
    return true;
  }
  if (command == kWhatsThisClosed) {
    free(RemovePropW(dlg, kHelpInfo));
    return true;
  }
  return false;
}

// True means that the result is already in DWLP_MSGRESULT. Tab and focus notifications return
// false even after being acted on, so they still get their default handling.
bool modeNotify(HWND dlg, NMHDR* n) {
  switch (GetWindowType(n->hwndFrom)) {
    case kTypeTab: return (n->code == TCN_SELCHANGING || n->code == TCN_SELCHANGE) && tabNotify(n);
    case kTypeListView: return listNotify(dlg, n);
    case kTypeTree: return labelNotify(dlg, n, false);
    default: return false;
  }
}

}  // namespace kalo::dt
