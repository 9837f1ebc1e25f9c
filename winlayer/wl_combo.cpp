// The combo box's drop-down part and edit part, around the list-keeping core of the standard
// controls: the list drops as a popup window of the class "ComboLBox" owned by the combo (so it
// may reach past the dialog's edges), holds the mouse while it is down, and closes on a choice,
// a press elsewhere, Escape or losing the focus. A CBS_DROPDOWN combo types into an Edit child
// (id 1001) whose text is the combo's text. A CBS_SIMPLE combo has the Edit and a list box that
// always shows (id 1000), which mirrors the core's items by the same messages. An owner-drawn
// combo keeps its item heights here (one, or one per item) and answers its lists' WM_MEASUREITEM
// from them; their WM_DRAWITEM goes on to the combo's parent as ODT_COMBOBOX from the combo.
#include "wl_internal.h"

#include <algorithm>
#include <cstring>

namespace kalo::wl {
namespace {

constexpr int kEditId = 1001, kListId = 1000, kMaxRows = 8;

struct Drop {
  HWND list{}, edit{};
  HWND shown{};      // the simple combo's list
  int dropRows = 0;  // rows the dropped list shows, from a made height taller than the field
  WNDPROC editProc = nullptr;
  bool dropped = false;
  int fieldH = 0, itemH = 0;  // chosen heights; 0 follows the font
  std::vector<int> heights;   // an owner-drawn variable combo's items
};

std::mutex dropMu;
std::map<uint32_t, Drop>& drops() {
  static auto* m = new std::map<uint32_t, Drop>;
  return *m;
}
Drop dropOf(HWND w) {
  std::lock_guard lk(dropMu);
  auto it = drops().find(uint32_t(w));
  return it == drops().end() ? Drop{} : it->second;
}
template <class F>
void changeDrop(HWND w, F f) {
  std::lock_guard lk(dropMu);
  auto it = drops().find(uint32_t(w));
  if (it != drops().end()) f(it->second);
}

DWORD kindOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)) & 3; }
DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }
int idOf(HWND w) { return int(GetWindowLongPtrW(w, GWLP_ID)); }
bool ownerDrawn(HWND w) { return styleOf(w) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE); }
bool variable(HWND w) { return styleOf(w) & CBS_OWNERDRAWVARIABLE; }
bool hasStrings(HWND w) { return !ownerDrawn(w) || (styleOf(w) & CBS_HASSTRINGS); }
// The list box styles of an owner-drawn combo's lists: the same owner-draw bits, its own
// number for keeping strings.
DWORD listOwnerStyle(HWND w) {
  DWORD st = styleOf(w);
  return (st & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) | ((st & CBS_HASSTRINGS) ? LBS_HASSTRINGS : 0u);
}

void notify(HWND w, UINT code) {
  HWND p = GetParent(w);
  if (uint32_t(p))
    SendMessageW(p, WM_COMMAND, MAKEWPARAM(int(GetWindowLongPtrW(w, GWLP_ID)), int(code)), LPARAM(uint32_t(w)));
}

WNDPROC listBase() {
  static WNDPROC base = [] {
    WNDCLASSEXW wc{};
    return GetClassInfoExW(nullptr, u"ListBox", &wc) ? wc.lpfnWndProc : nullptr;
  }();
  return base;
}

HFONT fontOfCombo(HWND w) {
  auto f = HFONT(uint32_t(comboCoreProc(w, WM_GETFONT, 0, 0)));
  return uint32_t(f) ? f : HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT)));
}

int rowHeight(HWND w) {
  HDC dc = CreateCompatibleDC(HDC{});
  HFONT old = SelectObject(dc, fontOfCombo(w));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  return tm.tmHeight + 1;  // as the list box lays out its items
}

// The parent chooses an owner-drawn item's height (item -1: the selection field's).
int measure(HWND w, int id, uintptr_t data, int fallback) {
  MEASUREITEMSTRUCT mi{ODT_COMBOBOX, UINT(idOf(w)), UINT(id), 0, UINT(fallback), data};
  HWND p = GetParent(w);
  if (uint32_t(p)) SendMessageW(p, WM_MEASUREITEM, WPARAM(idOf(w)), LPARAM(&mi));
  return std::clamp(int(mi.itemHeight), 1, 255);
}

int fieldHeight(HWND w) {
  Drop d = dropOf(w);
  return d.fieldH > 0 ? d.fieldH : rowHeight(w);
}

int itemHeight(HWND w, int i) {
  Drop d = dropOf(w);
  if (i >= 0 && size_t(i) < d.heights.size()) return d.heights[size_t(i)];
  return d.itemH > 0 ? d.itemH : rowHeight(w);
}

std::u16string coreText(HWND w) {
  WCHAR buf[1024];
  LRESULT n = comboCoreProc(w, WM_GETTEXT, 1024, LPARAM(buf));
  return std::u16string(buf, size_t(std::max<LRESULT>(0, n)));
}

thread_local bool syncing = false;  // the edit part's text is being set from the selection

// The edit part shows what the core holds after the selection changed.
void syncEdit(HWND w) {
  Drop d = dropOf(w);
  if (!uint32_t(d.edit)) return;
  std::u16string t = coreText(w);
  syncing = true;
  SetWindowTextW(d.edit, t.c_str());
  syncing = false;
  SendMessageW(d.edit, EM_SETSEL, 0, -1);
  if (uint32_t(d.shown)) SendMessageW(d.shown, LB_SETCURSEL, WPARAM(comboCoreProc(w, CB_GETCURSEL, 0, 0)), 0);
}

void closeUp(HWND w, bool choose, int row) {
  Drop d = dropOf(w);
  if (!d.dropped) return;
  changeDrop(w, [](Drop& x) { x.dropped = false; });
  {
    std::lock_guard lk(state().mu);
    if (auto lw = win(d.list)) backendGrab(*lw, false);
  }
  if (GetCapture() == d.list) ReleaseCapture();
  ShowWindow(d.list, SW_HIDE);
  int cur = int(comboCoreProc(w, CB_GETCURSEL, 0, 0));
  if (choose && row >= 0 && row != cur) {
    SendMessageW(w, CB_SETCURSEL, WPARAM(row), 0);
    notify(w, CBN_SELCHANGE);
  }
  notify(w, choose ? CBN_SELENDOK : CBN_SELENDCANCEL);
  notify(w, CBN_CLOSEUP);
  InvalidateRect(w, nullptr, TRUE);
}

LRESULT listPartProc(HWND l, UINT m, WPARAM wp, LPARAM lp);

void registerListClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = listPartProc;
    wc.lpszClassName = u"ComboLBox";
    RegisterClassExW(&wc);
  });
}

void dropDown(HWND w) {
  Drop d = dropOf(w);
  if (d.dropped || !IsWindowEnabled(w)) return;
  notify(w, CBN_DROPDOWN);  // the parent may still fill the list
  if (!uint32_t(d.list)) {
    registerListClass();
    // An owner-drawn list asks its parent, the combo, for heights and drawing as it is made.
    d.list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"ComboLBox", u"", WS_POPUP | listOwnerStyle(w), 0, 0,
                             10, 10, w, 0, nullptr, nullptr);
    if (!IsWindow(d.list)) return;
    SetWindowLongPtrW(d.list, GWLP_HWNDPARENT, LONG_PTR(uint32_t(w)));  // its notices and its end go with the combo
    changeDrop(w, [&](Drop& x) { x.list = d.list; });
  }
  HWND list = d.list;
  SendMessageW(list, WM_SETFONT, WPARAM(uint32_t(fontOfCombo(w))), FALSE);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  int n = int(comboCoreProc(w, CB_GETCOUNT, 0, 0));
  bool strings = hasStrings(w);
  for (int i = 0; i < n; ++i) {
    auto data = LPARAM(comboCoreProc(w, CB_GETITEMDATA, WPARAM(i), 0));
    if (!strings) {
      SendMessageW(list, LB_ADDSTRING, 0, data);  // the list keeps the data as its item
      continue;
    }
    std::u16string t(size_t(std::max<LRESULT>(0, comboCoreProc(w, CB_GETLBTEXTLEN, WPARAM(i), 0))) + 1, u'\0');
    comboCoreProc(w, CB_GETLBTEXT, WPARAM(i), LPARAM(t.data()));
    SendMessageW(list, LB_SETITEMDATA, WPARAM(SendMessageW(list, LB_ADDSTRING, 0, LPARAM(t.c_str()))), data);
  }
  int cur = int(comboCoreProc(w, CB_GETCURSEL, 0, 0));
  SendMessageW(list, LB_SETCURSEL, WPARAM(cur), 0);
  int rows = std::clamp(n, 1, d.dropRows > 0 ? d.dropRows : kMaxRows);
  int top = std::clamp(cur - rows + 1, 0, std::max(0, n - rows));
  SendMessageW(list, LB_SETTOPINDEX, WPARAM(top), 0);
  RECT r;
  GetWindowRect(w, &r);
  int cy = 2;
  for (int i = 0; i < rows; ++i) cy += itemHeight(w, std::min(top + i, std::max(0, n - 1)));
  int y = r.bottom;
  if (y + cy > GetSystemMetrics(SM_CYSCREEN)) y = r.top - cy;  // no room below: above the field
  changeDrop(w, [](Drop& x) { x.dropped = true; });
  SetWindowPos(list, HWND_TOP, r.left, y, r.right - r.left, cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  UpdateWindow(list);
  SetCapture(list);
  std::lock_guard lk(state().mu);
  if (auto lw = win(list)) backendGrab(*lw, true);
}

// The list's row under a point of its client area, or -1.
int rowAt(HWND l, POINT p) {
  RECT rc;
  GetClientRect(l, &rc);
  if (!PtInRect(&rc, p)) return -1;
  auto hit = LRESULT(SendMessageW(l, LB_ITEMFROMPOINT, 0, MAKELPARAM(p.x, p.y)));
  return HIWORD(hit) ? -1 : int(LOWORD(hit));
}

LRESULT listPartProc(HWND l, UINT m, WPARAM wp, LPARAM lp) {
  WNDPROC base = listBase();
  HWND combo = GetParent(l);
  switch (m) {
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_MOUSEMOVE: {
      int row = rowAt(l, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      if (row >= 0 && row != int(SendMessageW(l, LB_GETCURSEL, 0, 0))) SendMessageW(l, LB_SETCURSEL, WPARAM(row), 0);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
      if (rowAt(l, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) < 0) closeUp(combo, false, -1);  // pressed elsewhere
      return 0;
    case WM_LBUTTONUP: {
      int row = rowAt(l, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      if (row >= 0) closeUp(combo, true, row);  // a release elsewhere ends the press that opened the list
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (uint32_t(lp) && HWND(uint32_t(lp)) != l) closeUp(combo, false, -1);
      return 0;
    case WM_PAINT: {
      LRESULT r = base ? base(l, m, wp, lp) : DefWindowProcW(l, m, wp, lp);
      HDC dc = GetDC(l);
      RECT rc;
      GetClientRect(l, &rc);
      FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
      ReleaseDC(l, dc);
      return r;
    }
    case WM_KEYDOWN:
    case WM_SETFOCUS: return 0;  // the combo keeps the focus and the keys
  }
  return base ? base(l, m, wp, lp) : DefWindowProcW(l, m, wp, lp);
}

// Keys of a combo with its list down; true when handled.
bool droppedKey(HWND w, UINT m, WPARAM vk) {
  Drop d = dropOf(w);
  if (uint32_t(d.shown)) return false;  // nothing drops: the keys move the selection
  if (m == WM_SYSKEYDOWN && (vk == VK_DOWN || vk == VK_UP)) {
    if (d.dropped) closeUp(w, true, int(comboCoreProc(w, CB_GETCURSEL, 0, 0)));
    else dropDown(w);
    return true;
  }
  if (m != WM_KEYDOWN) return false;
  if (vk == VK_F1 + 3) {  // F4
    if (d.dropped) closeUp(w, true, int(comboCoreProc(w, CB_GETCURSEL, 0, 0)));
    else dropDown(w);
    return true;
  }
  if (!d.dropped) return false;
  switch (vk) {
    case VK_RETURN: closeUp(w, true, int(comboCoreProc(w, CB_GETCURSEL, 0, 0))); return true;
    case VK_ESCAPE: closeUp(w, false, -1); return true;
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
      comboCoreProc(w, WM_KEYDOWN, vk, 0);  // moves the selection, telling the parent
      syncEdit(w);
      SendMessageW(d.list, LB_SETCURSEL, WPARAM(comboCoreProc(w, CB_GETCURSEL, 0, 0)), 0);
      return true;
  }
  return false;
}

// The edit part: the combo's keys go to the combo, the rest to the Edit.
LRESULT editPartProc(HWND e, UINT m, WPARAM wp, LPARAM lp) {
  HWND combo = GetParent(e);
  Drop d = dropOf(combo);
  if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
    if (droppedKey(combo, m, wp)) return 0;
    if (m == WM_KEYDOWN && (wp == VK_UP || wp == VK_DOWN)) {
      LRESULT before = comboCoreProc(combo, CB_GETCURSEL, 0, 0);
      comboCoreProc(combo, WM_KEYDOWN, wp, 0);
      if (comboCoreProc(combo, CB_GETCURSEL, 0, 0) != before) syncEdit(combo);
      return 0;
    }
  }
  if ((m == WM_CHAR) && d.dropped && (wp == u'\r' || wp == 27)) return 0;
  return CallWindowProcW(d.editProc, e, m, wp, lp);
}

void tellDeleted(HWND w, int i) {
  auto data = uintptr_t(comboCoreProc(w, CB_GETITEMDATA, WPARAM(i), 0));
  if (!ownerDrawn(w) && !data) return;
  DELETEITEMSTRUCT di{ODT_COMBOBOX, UINT(idOf(w)), UINT(i), w, data};
  HWND p = GetParent(w);
  if (uint32_t(p)) SendMessageW(p, WM_DELETEITEM, WPARAM(idOf(w)), LPARAM(&di));
}

// Where a sorted owner-drawn combo without strings puts a new item: the parent compares.
int sortedPlace(HWND w, uintptr_t data) {
  int lo = 0, hi = int(comboCoreProc(w, CB_GETCOUNT, 0, 0));
  HWND p = GetParent(w);
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    COMPAREITEMSTRUCT ci{
        ODT_COMBOBOX, UINT(idOf(w)), w, UINT(mid), uintptr_t(comboCoreProc(w, CB_GETITEMDATA, WPARAM(mid), 0)),
        UINT(-1),     data,          0};
    int c = uint32_t(p) ? int(SendMessageW(p, WM_COMPAREITEM, WPARAM(idOf(w)), LPARAM(&ci))) : 0;
    if (c <= 0) lo = mid + 1;  // after its equals
    else hi = mid;
  }
  return lo;
}

// Adds an item to the core (and the always-shown list), measuring it when heights vary.
LRESULT addItem(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r;
  if (hasStrings(w)) {
    r = comboCoreProc(w, m, wp, lp);
  } else {  // the item is its data
    int n = int(comboCoreProc(w, CB_GETCOUNT, 0, 0));
    int at = m == CB_INSERTSTRING ? int(intptr_t(wp)) : n;
    if (m == CB_ADDSTRING && (styleOf(w) & CBS_SORT)) at = sortedPlace(w, uintptr_t(lp));
    r = comboCoreProc(w, CB_INSERTSTRING, WPARAM(at < 0 || at > n ? n : at), LPARAM(u""));
    if (r >= 0) comboCoreProc(w, CB_SETITEMDATA, WPARAM(r), lp);
  }
  if (r < 0) return r;
  if (variable(w)) {
    int h = measure(w, int(r), uintptr_t(lp), itemHeight(w, -1));  // what was given: a text or the data
    changeDrop(w, [&](Drop& x) {
      if (size_t(r) <= x.heights.size()) x.heights.insert(x.heights.begin() + r, h);
    });
  }
  if (HWND l = dropOf(w).shown; uint32_t(l)) {
    SendMessageW(l, LB_INSERTSTRING, WPARAM(r), lp);
    if (hasStrings(w)) SendMessageW(l, LB_SETITEMDATA, WPARAM(r), comboCoreProc(w, CB_GETITEMDATA, WPARAM(r), 0));
  }
  return r;
}

LRESULT deleteItems(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  int n = int(comboCoreProc(w, CB_GETCOUNT, 0, 0));
  if (m == CB_DELETESTRING && wp >= WPARAM(n)) return CB_ERR;
  if (m == CB_DELETESTRING) tellDeleted(w, int(wp));
  else
    for (int i = 0; i < n; ++i) tellDeleted(w, i);
  LRESULT r = comboCoreProc(w, m, wp, lp);
  changeDrop(w, [&](Drop& x) {
    if (m == CB_RESETCONTENT) x.heights.clear();
    else if (wp < x.heights.size()) x.heights.erase(x.heights.begin() + long(wp));
  });
  if (HWND l = dropOf(w).shown; uint32_t(l))
    SendMessageW(l, m == CB_DELETESTRING ? LB_DELETESTRING : LB_RESETCONTENT, wp, 0);
  syncEdit(w);
  return r;
}

void placeEdit(HWND w) {
  Drop d = dropOf(w);
  if (!uint32_t(d.edit)) return;
  RECT rc;
  GetClientRect(w, &rc);
  if (uint32_t(d.shown)) {  // the field on top, the list below it
    int field = fieldHeight(w) + 6;
    MoveWindow(d.edit, 0, 0, rc.right, field, TRUE);
    MoveWindow(d.shown, 0, field, rc.right, std::max(0, int(rc.bottom) - field), TRUE);
    return;
  }
  int bw = GetSystemMetrics(SM_CXVSCROLL);
  MoveWindow(d.edit, rc.left + 3, rc.top + 3, std::max(0, int(rc.right - bw - 6)), std::max(0, int(rc.bottom - 6)),
             TRUE);
}

}  // namespace

bool comboDrawField(HWND w, HDC dc, RECT r, bool focus) {
  if (!ownerDrawn(w)) return false;
  int cur = int(comboCoreProc(w, CB_GETCURSEL, 0, 0));
  DRAWITEMSTRUCT di{};
  di.CtlType = ODT_COMBOBOX, di.CtlID = UINT(idOf(w)), di.itemID = UINT(cur);
  di.itemAction = ODA_DRAWENTIRE;
  di.itemState = UINT(ODS_COMBOBOXEDIT) | (focus ? UINT(ODS_SELECTED | ODS_FOCUS) : 0u) |
                 (IsWindowEnabled(w) ? 0u : UINT(ODS_DISABLED));
  di.hwndItem = w, di.hDC = dc, di.rcItem = r;
  di.itemData = cur >= 0 ? uintptr_t(comboCoreProc(w, CB_GETITEMDATA, WPARAM(cur), 0)) : 0;
  int saved = SaveDC(dc);
  IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
  HWND p = GetParent(w);
  if (uint32_t(p)) SendMessageW(p, WM_DRAWITEM, WPARAM(idOf(w)), LPARAM(&di));
  RestoreDC(dc, saved);
  return true;
}

LRESULT comboBoxProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_NCCREATE: {
      std::lock_guard lk(dropMu);
      drops()[uint32_t(w)] = Drop{};
      break;
    }
    case WM_CREATE: {
      LRESULT r = comboCoreProc(w, m, wp, lp);
      bool simple = kindOf(w) == CBS_SIMPLE;
      if (ownerDrawn(w)) {
        int field = measure(w, -1, 0, rowHeight(w));
        int item = variable(w) ? rowHeight(w) : measure(w, 0, 0, rowHeight(w));
        changeDrop(w, [&](Drop& x) { x.fieldH = field, x.itemH = item; });
      }
      if (simple) {
        // Unsorted: the core places each item and the list takes it at the same index.
        DWORD ls = WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | listOwnerStyle(w);
        HWND l = CreateWindowExW(WS_EX_CLIENTEDGE, u"ListBox", u"", ls, 0, 0, 10, 10, w, uintptr_t(kListId), nullptr,
                                 nullptr);
        if (IsWindow(l)) changeDrop(w, [&](Drop& x) { x.shown = l; });
      }
      // A drop-down combo made taller than two fields was given the height of its dropped list,
      // as dialog templates give it: the window keeps the field's height and the list the rest.
      RECT made;
      GetWindowRect(w, &made);
      int field = fieldHeight(w) + 6;
      if (!simple && made.bottom - made.top > 2 * field) {
        int rows = std::max(1, int(made.bottom - made.top - field) / itemHeight(w, -1));
        changeDrop(w, [&](Drop& x) { x.dropRows = rows; });
      }
      if (!simple && (made.bottom - made.top > 2 * field || ownerDrawn(w)))
        SetWindowPos(w, HWND_TOP, 0, 0, made.right - made.left, field, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      if (kindOf(w) == CBS_DROPDOWN || simple) {
        HWND e = CreateWindowExW(simple ? WS_EX_CLIENTEDGE : 0u, u"Edit", u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
                                 0, 0, 10, 10, w, uintptr_t(kEditId), nullptr, nullptr);
        if (IsWindow(e)) {
          auto old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(e, GWLP_WNDPROC, LONG_PTR(editPartProc)));
          changeDrop(w, [&](Drop& x) { x.edit = e, x.editProc = old; });
          placeEdit(w);
        }
      }
      return r;
    }
    case WM_NCDESTROY: {
      {
        std::lock_guard lk(dropMu);
        drops().erase(uint32_t(w));
      }
      break;
    }
    case WM_SIZE: placeEdit(w); break;
    case WM_SETFONT:
      if (HWND e = dropOf(w).edit; uint32_t(e)) SendMessageW(e, WM_SETFONT, wp, lp);
      if (HWND l = dropOf(w).shown; uint32_t(l)) SendMessageW(l, WM_SETFONT, wp, lp);
      placeEdit(w);
      break;
    case WM_PAINT:
      if (uint32_t(dropOf(w).shown)) {  // the children cover the face; no button to draw
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT rc;
        GetClientRect(w, &rc);
        FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        EndPaint(w, &ps);
        return 0;
      }
      break;
    case CB_ADDSTRING:
    case CB_INSERTSTRING: return addItem(w, m, wp, lp);
    case CB_DELETESTRING:
    case CB_RESETCONTENT: return deleteItems(w, m, wp, lp);
    case WM_DESTROY:
      for (int i = 0, n = int(comboCoreProc(w, CB_GETCOUNT, 0, 0)); i < n; ++i) tellDeleted(w, i);
      break;
    case CB_SETCURSEL: {
      LRESULT r = comboCoreProc(w, m, wp, lp);
      if (HWND l = dropOf(w).shown; uint32_t(l)) SendMessageW(l, LB_SETCURSEL, wp, lp);
      syncEdit(w);
      return r;
    }
    case CB_SETITEMDATA: {
      LRESULT r = comboCoreProc(w, m, wp, lp);
      if (HWND l = dropOf(w).shown; uint32_t(l) && r != CB_ERR && hasStrings(w))
        SendMessageW(l, LB_SETITEMDATA, wp, lp);
      return r;
    }
    case CB_GETLBTEXT:
      if (!hasStrings(w)) {  // the item is its data
        LRESULT data = comboCoreProc(w, CB_GETITEMDATA, wp, 0);
        if (data == CB_ERR || !lp) return CB_ERR;
        std::memcpy(reinterpret_cast<void*>(lp), &data, sizeof data);
        return sizeof data;
      }
      break;
    case CB_GETLBTEXTLEN:
      if (!hasStrings(w)) return comboCoreProc(w, CB_GETITEMDATA, wp, 0) == CB_ERR ? CB_ERR : LRESULT(sizeof(LPARAM));
      break;
    // The lists' owner-draw traffic: heights from here, drawing by the combo's parent.
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      if (!mi || !ownerDrawn(w)) return FALSE;
      mi->itemHeight = UINT(itemHeight(w, variable(w) ? int(mi->itemID) : -1));
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      if (!di || !ownerDrawn(w)) return FALSE;
      DRAWITEMSTRUCT out = *di;
      out.CtlType = ODT_COMBOBOX, out.CtlID = UINT(idOf(w)), out.hwndItem = w;
      HWND p = GetParent(w);
      if (uint32_t(p)) SendMessageW(p, WM_DRAWITEM, WPARAM(idOf(w)), LPARAM(&out));
      return TRUE;
    }
    case WM_DELETEITEM: return TRUE;  // the lists' copies: the combo tells of its own items
    case CB_SETITEMHEIGHT: {
      int h = int(lp), i = int(intptr_t(wp));
      if (h <= 0 || h > 255) return CB_ERR;
      if (i == -1) {
        changeDrop(w, [&](Drop& x) { x.fieldH = h; });
        if (kindOf(w) != CBS_SIMPLE) {
          RECT r;
          GetWindowRect(w, &r);
          SetWindowPos(w, HWND_TOP, 0, 0, r.right - r.left, h + 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        placeEdit(w);
      } else if (variable(w)) {
        bool ok = false;
        changeDrop(w, [&](Drop& x) {
          if (i >= 0 && size_t(i) < x.heights.size()) x.heights[size_t(i)] = h, ok = true;
        });
        if (!ok) return CB_ERR;
      } else {
        changeDrop(w, [&](Drop& x) { x.itemH = h; });
      }
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    }
    case CB_SHOWDROPDOWN:
      if (uint32_t(dropOf(w).shown)) return TRUE;  // a simple combo's list always shows
      if (wp) dropDown(w);
      else closeUp(w, false, -1);
      return TRUE;
    case CB_GETDROPPEDSTATE: return dropOf(w).dropped;
    case CB_GETITEMHEIGHT: {
      int i = int(intptr_t(wp));
      if (i == -1) return fieldHeight(w);
      if (variable(w) && (i < 0 || i >= int(comboCoreProc(w, CB_GETCOUNT, 0, 0)))) return CB_ERR;
      return itemHeight(w, variable(w) ? i : -1);
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      Drop d = dropOf(w);
      SetFocus(uint32_t(d.edit) ? d.edit : w);
      RECT rc;
      GetClientRect(w, &rc);
      bool onButton = GET_X_LPARAM(lp) >= rc.right - 2 - GetSystemMetrics(SM_CXVSCROLL);
      if (d.dropped) closeUp(w, false, -1);
      else if (kindOf(w) == CBS_DROPDOWNLIST || (onButton && !uint32_t(d.shown))) dropDown(w);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (droppedKey(w, m, wp)) return 0;
      if (m == WM_KEYDOWN) {
        LRESULT r = comboCoreProc(w, m, wp, lp);
        syncEdit(w);
        return r;
      }
      break;
    case WM_SETFOCUS:
      if (HWND e = dropOf(w).edit; uint32_t(e)) {
        SetFocus(e);
        return 0;
      }
      break;
    case WM_KILLFOCUS: {
      Drop d = dropOf(w);
      if (uint32_t(d.edit)) return 0;  // the edit part's focus is the combo's
      closeUp(w, false, -1);
      break;
    }
    case WM_COMMAND:
      if (HWND l = dropOf(w).shown; uint32_t(l) && HWND(uint32_t(lp)) == l) {
        if (HIWORD(wp) == LBN_SELCHANGE) {
          comboCoreProc(w, CB_SETCURSEL, WPARAM(SendMessageW(l, LB_GETCURSEL, 0, 0)), 0);
          syncEdit(w);
          notify(w, CBN_SELCHANGE);
        } else if (HIWORD(wp) == LBN_DBLCLK) {
          notify(w, CBN_DBLCLK);
        }
        return 0;
      }
      if (HWND e = dropOf(w).edit; uint32_t(e) && HWND(uint32_t(lp)) == e) {
        switch (HIWORD(wp)) {
          case EN_CHANGE: {
            int n = GetWindowTextLengthW(e);
            std::u16string t(size_t(n) + 1, u'\0');
            GetWindowTextW(e, t.data(), n + 1);
            DefWindowProcW(w, WM_SETTEXT, 0, LPARAM(t.c_str()));
            if (!syncing) {
              notify(w, CBN_EDITUPDATE);
              notify(w, CBN_EDITCHANGE);
            }
            break;
          }
          case EN_SETFOCUS: notify(w, CBN_SETFOCUS); break;
          case EN_KILLFOCUS:
            closeUp(w, false, -1);
            notify(w, CBN_KILLFOCUS);
            break;
        }
        return 0;
      }
      break;
    case WM_SETTEXT:
      if (HWND e = dropOf(w).edit; uint32_t(e)) {
        DefWindowProcW(w, m, wp, lp);
        return SendMessageW(e, m, wp, lp);
      }
      break;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      if (HWND e = dropOf(w).edit; uint32_t(e)) return SendMessageW(e, m, wp, lp);
      break;
  }
  return comboCoreProc(w, m, wp, lp);
}

}  // namespace kalo::wl
