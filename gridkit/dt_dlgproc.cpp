// The common dialog procedure of template dialogs: controls get their window kinds and the
// runtime's subclass at initialisation, the dialog keeps one copy of its font for every child,
// colours and owner-drawn statics follow the properties, the client item and offset children
// follow size changes, and everything the dialog and its controls hold is freed with it.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dt_modes.h"
#include "kalo/cdr.h"
#include "kalo/dlgtpl.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

namespace {

using namespace kalo::dt;

// The kind stored in a dialog's own record. dt_modes.cpp has the same number as kTypeDialog, so
// the two must change together.
constexpr int kDialogKind = 11;
constexpr UINT kSplitterGet = 4339, kSplitterSet = 4340;
constexpr UINT kHostGraphic = 4571;

// A property that is not set reads as 0, and callers use 0 to mean "not given".
uintptr_t num(HWND w, const char16_t* name) { return reinterpret_cast<uintptr_t>(GetPropW(w, name)); }

// A dialog procedure returns only "handled" or "not handled"; the message's real result travels
// through DWLP_MSGRESULT, which has to be written before TRUE is returned.
INT_PTR answer(HWND dlg, LONG_PTR result) {
  SetWindowLongPtrW(dlg, DWLP_MSGRESULT, result);
  return TRUE;
}

// The window kind and flag an item's control gets, by its template kind and style; kind 0: none.
std::pair<int, int> controlKind(const Item& it) {
  if (!it.predefined()) return {0, 0};
  // The low 16 bits carry the styles that belong to the control's own class, so the same bit
  // pattern means different things under different kinds.
  uint32_t low = it.style & 0xFFFF;
  switch (it.kindOrClass) {
    case kKindCombo: return {2, 1};
    case kKindButton:
      // The low four bits are the button's type. A style ending in 0x3 gives kind 24, and types
      // above 6 get no kind, so initDialog leaves them without a subclass.
      switch (low & 0xF) {
        case 0: return {23, 1};
        case 1:
        case 2:
        case 5:
        case 6: return {1, 1};
        case 3:
        case 4: return {24, 1};
        default: return {0, 0};
      }
    case kKindStatic:
      switch (low & 0x7F) {
        case 1: return {30, 0};
        case 2: return {16, 0};
        case 5:
        case 6:
        case 7: return {25, 0};
        case 8:
        case 9:
        case 10: return {13, 0};
        default: return {0, 0};
      }
    case kKindEntry: return {12, 1};
    case kKindListBox: return {17, 1};
    case kKindScrollBar: return {26, 1};
    case kKindMle: return {19, 1};
    case kKindSpin: return {28, 1};
    case kKindSlider: return {27, 1};
    case kKindDateTime:
      // Mask 0xD drops bit 1, so that bit has no effect on the choice: 0x2 counts as 0 and gives
      // kind 4, while 0xB counts as 9 and gives kind 31.
      if ((low & 0xD) == 0 || (low & 0xD) == 4 || (low & 0xD) == 12) return {4, 1};
      if ((low & 0xD) == 9) return {31, 1};
      return {0, 0};
    case kKindMonth: return {20, 1};
    case kKindListView: return {18, 1};
    case kKindTreeView: return {33, 1};
    case kKindTab: return {29, 1};
    case kKindGrid: return {15, 1};
    // Here bit 0x20000 decides the navigation flag alone; the kind stays 3 either way.
    case kKindCustom: return {3, (it.style & 0x20000) ? 1 : 0};
    // Kind 0 normally means "skip", so initDialog has to test for this control separately to get
    // it subclassed.
    case kKindActiveX: return {0, (it.style & 0x20000) ? 1 : 0};
    default: return {0, 0};
  }
}

// Works from the template passed at creation: it records the dialog's kind, then matches template
// items to child windows by position and subclasses them. Without a readable template it returns
// early, and neither the record, the subclasses nor the font call happens.
void initDialog(HWND dlg, LPARAM lp) {
  // This layout must agree with what the dialog's creator passes as the initialisation parameter.
  // Only the template pointer is read here.
  struct InitPair {
    const void* tmpl;
    LPARAM param;
  };
  auto* pair = reinterpret_cast<const InitPair*>(lp);
  if (!pair || !pair->tmpl) return;
  auto* b = static_cast<const uint8_t*>(pair->tmpl);
  Template t;
  std::string message;
  // The template's first word is put together low byte first, so bytes 0x34 0x12 give 0x1234. The
  // template must therefore have at least two readable bytes.
  if (readTemplate(b, uint16_t(b[0] | (b[1] << 8)), &t, &message, false) != Check::ok) return;
  // A record that already exists is kept, because replacing the property would lose the only
  // pointer to it. destroyDialog releases it with free, which is why it comes from calloc.
  if (!GetPropW(dlg, u"KALO Property - Subclass Control Data")) {
    auto* rec = static_cast<ControlRecord*>(calloc(1, sizeof(ControlRecord)));
    if (rec) {
      rec->kind = kDialogKind;
      SetPropW(dlg, u"KALO Property - Subclass Control Data", rec);
    }
  }
  // Item 0 has no child to match, so item 1 belongs to child 0, item 2 to child 1 and so on. This
  // depends on the children still standing in template order.
  for (size_t i = 1; i < t.items.size(); ++i) {
    auto [kind, flag] = controlKind(t.items[i]);
    bool activeX = t.items[i].predefined() && t.items[i].kindOrClass == kKindActiveX;
    if (!kind && !activeX) continue;
    // Window handles have only 32 significant bits, so they are tested and stored as 32-bit values
    // here and in the properties.
    HWND c = NthDirectChild(dlg, int(i - 1));
    if (uint32_t(c)) AplSubclassControl(c, kind, flag ? kControlNavigates : 0);
  }
  SetFontHandle(dlg, HFONT{});
}

// Runs on WM_DESTROY, while the children still exist. RemovePropW hands back the stored value, so
// a property is gone before its memory is released, and one that was not set yields null, which
// free and delete accept.
void destroyDialog(HWND dlg) {
  // This block is released with delete and must come from new, unlike the others here, which go
  // through free.
  delete static_cast<SplitterData*>(RemovePropW(dlg, u"KALO Property - Splitter Data"));
  free(RemovePropW(dlg, u"KALO Property - Help Info"));
  // These properties hold a flag, a window handle and a column number in the value itself, so
  // there is no memory behind them to free.
  for (const char16_t* name :
       {u"KALO Property - System Command - Context Help", u"KALO Property - Listview and Treeview Item Edit",
        u"KALO Property - Heading Selection"})
    RemovePropW(dlg, name);
  free(RemovePropW(dlg, u"KALO Property - Subclass Control Data"));
  // The dialog owns the copy made in WM_SETFONT, but DialogFont is shared and has to survive this
  // dialog.
  if (HANDLE f = RemovePropW(dlg, u"KALO Property - Font Handle"))
    if (HFONT font = HFONT(uint32_t(uintptr_t(f))); font != DialogFont) DeleteObject(font);
  RemovePropW(dlg, u"KALO Property - Shell Position");
  // Only properties are removed in this walk, not windows, so the sibling chain stays intact while
  // it is followed.
  for (HWND c = GetWindow(dlg, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
    free(RemovePropW(c, u"KALO Property - Control Data"));
    RemoveControlData(c);
  }
  RemoveControlData(dlg);
  RemovePropW(dlg, u"KALO Property - Dialog");
  free(RemovePropW(dlg, u"KALO Property - Template"));
  for (const char16_t* name :
       {u"KALO Property - Dialog Id", u"KALO Property - Dialog under test", u"KALO Property - No Ignore",
        u"KALO Property - System Modal", u"KALO Property - Tasklist", u"KALO Property - No Byte Align",
        u"KALO Property - Alignment", u"KALO Property - Tool Tip", u"KALO Property - Initial Focus",
        u"KALO Property - Visible", u"KALO Property - Frame style"})
    RemovePropW(dlg, name);
}

// Places the status window first, then uses one layout: the client item if there is one, otherwise
// the splitter, otherwise the offset children.
void sizeDialog(HWND dlg) {
  SetPropW(dlg, u"KALO Property - Resizing", HANDLE(uintptr_t(1)));
  RECT r;
  GetClientRect(dlg, &r);
  HWND status = HWND(uint32_t(num(dlg, u"KALO Property - Status handle")));
  if (uint32_t(status) && IsWindow(status) && IsWindowVisible(status)) {
    // A status bar repositions itself on WM_SIZE, so its height is measured afterwards. With a
    // client area 300 high and a bar 20 high, the client item gets 280.
    SendMessageW(status, WM_SIZE, 0, MAKELPARAM(r.right, r.bottom));
    RECT s;
    GetWindowRect(status, &s);
    r.bottom -= s.bottom - s.top;
  }
  if (HWND client = GetDlgItem(dlg, kClientId); uint32_t(client)) {
    MoveWindow(client, 0, 0, r.right, r.bottom, TRUE);
  } else if (GetPropW(dlg, u"KALO Property - Splitter Data")) {
    SplitterSize(dlg);
  } else {
    // For a child dialog the offset children are looked up from its parent, so the whole holder is
    // laid out and not just this dialog.
    HWND holder = (DWORD(GetWindowLongW(dlg, GWL_STYLE)) & WS_CHILD) ? GetParent(dlg) : dlg;
    // Two passes are needed because BeginDeferWindowPos wants the number of windows in advance.
    // The batch is ended through layout.batch, since deferring a window can return a different
    // handle from the first one.
    OffsetCount count{holder, 0};
    EnumChildWindows(holder, CountOffsetChildrenProc, LPARAM(&count));
    if (count.count) {
      OffsetLayout layout{holder, BeginDeferWindowPos(count.count)};
      EnumChildWindows(holder, LayoutOffsetChildProc, LPARAM(&layout));
      EndDeferWindowPos(layout.batch);
    }
  }
  // Painting is forced while the Resizing property is still set, so that paint falls inside the
  // marked period too.
  UpdateWindow(dlg);
  RemovePropW(dlg, u"KALO Property - Resizing");
}

// Kinds 5 to 7 are solid rectangles and 8 to 10 are frames in the same three colours; other values
// draw nothing.
void drawOwnerStatic(HWND dlg, const DRAWITEMSTRUCT* d) {
  int kind = int(num(d->hwndItem, u"KALO Property - Owner draw"));
  if (kind < 5 || kind > 10) return;
  // Zero means no colour was set. The mask drops whatever lies above the 24 colour bits, so a
  // value such as 0x01000000 counts as set and gives black.
  uintptr_t text = num(d->hwndItem, u"KALO Property - Text Color");
  static const int defaults[3] = {COLOR_BTNTEXT, COLOR_GRAYTEXT, COLOR_BTNFACE};
  // The colour repeats every three kinds: kind 9 gives (9 - 5) % 3 = 1, the grey text colour, just
  // as kind 6 does.
  COLORREF color = text ? COLORREF(text & 0xFFFFFF) : GetSysColor(defaults[(kind - 5) % 3]);
  HBRUSH brush = CreateSolidBrush(color);
  if (kind <= 7) {
    FillRect(d->hDC, &d->rcItem, brush);
  } else {
    int pen = GetSystemMetrics(SM_CXFRAME);
    // The whole rectangle is filled first and the inside painted over it, which leaves the frame.
    // With a width of 4, a 100 by 40 item keeps a 92 by 32 inside.
    FillRect(d->hDC, &d->rcItem, brush);
    RECT in = d->rcItem;
    InflateRect(&in, -pen, -pen);
    uintptr_t back = num(d->hwndItem, u"KALO Property - Back Color");
    HBRUSH inner = back ? CreateSolidBrush(COLORREF(back & 0xFFFFFF)) : GetSysColorBrush(COLOR_BTNFACE);
    FillRect(d->hDC, &in, inner);
    // Only a brush created here is deleted; the one from GetSysColorBrush belongs to the system.
    if (back) DeleteObject(inner);
  }
  DeleteObject(brush);
  (void)dlg;
}

// The colour messages are an exception to answer(): Windows takes the brush directly from the
// procedure's return value, and 0 leaves the default colours.
INT_PTR ctlColor(HWND dlg, HDC dc, HWND control) {
  uintptr_t text = num(control, u"KALO Property - Text Color");
  uintptr_t back = num(control, u"KALO Property - Back Color");
  if (text) SetTextColor(dc, COLORREF(text & 0xFFFFFF));
  if (back) {
    HBRUSH brush = HBRUSH(uint32_t(num(control, u"KALO Property - Back Brush")));
    // The brush is cached on the control because Windows uses it after this returns, and a new one
    // for each message would pile up. Code that changes Back Color must drop the cached brush too,
    // or the old one keeps filling the background.
    if (!uint32_t(brush)) {
      brush = CreateSolidBrush(COLORREF(back & 0xFFFFFF));
      SetPropW(control, u"KALO Property - Back Brush", HANDLE(uintptr_t(uint32_t(brush))));
    }
    SetBkColor(dc, COLORREF(back & 0xFFFFFF));
    return INT_PTR(uint32_t(brush));
  }
  int index = -1;
  switch (GetWindowType(control)) {
    case 2:
    case 3:
    case 4:
    case 15:
    case 17:
    case 18:
    case 20:
    case 29:
    case 31:
    case 33: index = COLOR_WINDOW; break;
    case 12:
    case 19:
    case 28: {
      DWORD s = DWORD(GetWindowLongW(control, GWL_STYLE));
      // Entry-like controls look editable only while they are enabled and not read-only; otherwise
      // they blend into the dialog.
      index = IsWindowEnabled(control) && !(s & ES_READONLY) ? COLOR_WINDOW : COLOR_BTNFACE;
      break;
    }
    case 1:
    case 13:
    case 16:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 30: index = COLOR_BTNFACE; break;
    default: break;
  }
  (void)dlg;
  // GetSysColor gives 0 both for an unknown index and for black, and in either case the control
  // falls back to the default colours.
  if (index < 0 || GetSysColor(index) == 0) return 0;
  SetBkColor(dc, GetSysColor(index));
  return INT_PTR(uint32_t(GetSysColorBrush(index)));
}

}  // namespace

// Releases a control's data while its window still exists, since the properties cannot be reached
// after DestroyWindow. Removing Control Data here also keeps destroyDialog from finding it again.
extern "C" void DestroyTemplateControl(HWND c) {
  free(RemovePropW(c, u"KALO Property - Control Data"));
  // A control the dialog does not subclass (a group box, a control of a class of its own) has no
  // destroy handler of ours to let its names and handlers go.
  RemoveControlData(c);
  DestroyWindow(c);
}

// Returning FALSE hands a message on to the default dialog handling. Messages with a result of
// their own go through answer(), and the mode and splitter helpers report whether they took the
// message.
extern "C" INT_PTR PemixDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    // FALSE tells Windows that it should not set the initial focus itself.
    case WM_INITDIALOG: initDialog(dlg, lp); return FALSE;
    case WM_DESTROY: destroyDialog(dlg); return FALSE;
    case WM_SIZE: sizeDialog(dlg); return FALSE;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(dlg, &r);
      HBRUSH brush = HBRUSH(uint32_t(num(dlg, u"KALO Property - Back Brush")));
      FillRect(HDC(uint32_t(wp)), &r, uint32_t(brush) ? brush : GetSysColorBrush(COLOR_BTNFACE));
      return answer(dlg, TRUE);
    }
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      if (auto* min = static_cast<const POINT*>(GetPropW(dlg, u"KALO Property - Minimum Size")))
        mm->ptMinTrackSize = *min;
      // Without a maximum the limit becomes 32767 each way, whereas without a minimum the value
      // Windows filled in is left alone.
      if (auto* max = static_cast<const POINT*>(GetPropW(dlg, u"KALO Property - Maximum Size")))
        mm->ptMaxTrackSize = *max;
      else mm->ptMaxTrackSize = {0x7FFF, 0x7FFF};
      return answer(dlg, 0);
    }
    case WM_DRAWITEM: {
      auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      if (d && d->CtlType == ODT_STATIC) drawOwnerStatic(dlg, d);
      return TRUE;
    }
    case WM_VKEYTOITEM: return answer(dlg, -1);
    case WM_SETFONT: {
      // A null font stands for DialogFont. The dialog then makes its own copy from the font's
      // description, so the caller keeps ownership of the font it passed.
      HFONT given = uint32_t(wp) ? HFONT(uint32_t(wp)) : DialogFont;
      LOGFONTW lf{};
      GetObjectW(HGDIOBJ(uint32_t(given)), sizeof lf, &lf);
      HFONT copy = CreateFontIndirectW(&lf);
      HANDLE old = GetPropW(dlg, u"KALO Property - Font Handle");
      SetPropW(dlg, u"KALO Property - Font Handle", HANDLE(uintptr_t(uint32_t(copy))));
      HWND status = HWND(uint32_t(num(dlg, u"KALO Property - Status handle")));
      // The children receive the new copy before the old one is deleted, so they are not left
      // holding a dead handle. The status window is passed over.
      for (HWND c = GetWindow(dlg, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT))
        if (c != status) SendMessageW(c, WM_SETFONT, WPARAM(uint32_t(copy)), 0);
      if (old && HFONT(uint32_t(uintptr_t(old))) != DialogFont) DeleteObject(HFONT(uint32_t(uintptr_t(old))));
      if (lp) RedrawWindow(dlg, nullptr, HRGN{}, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
      return TRUE;
    }
    case WM_GETFONT: return answer(dlg, LONG_PTR(num(dlg, u"KALO Property - Font Handle")));
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lp);
      if (!n) return FALSE;
      if (GetWindowType(n->hwndFrom) == 15) {
        // A grid's block is four 32-bit words, shorter than a header: only its own fields are read.
        auto* g = reinterpret_cast<GridNotify*>(lp);
        if (g->code != GN_NUMBERCHANGE && g->code != GN_TEXTTONUMBER) return FALSE;
        // A grid gets its answer in the notification block itself, not through DWLP_MSGRESULT.
        g->result = 1;
        return TRUE;
      }
      if (modeNotify(dlg, n)) return TRUE;
      if (n->code == TTN_GETDISPINFOW) {
        // The tooltip reads the text after this returns, so the buffer must outlive the call. It
        // is shared, and the next request overwrites it.
        static WCHAR buffer[32768];
        auto* di = reinterpret_cast<NMTTDISPINFOW*>(lp);
        // A tool may be identified by its window handle or by its control id, so the handle is
        // tried first.
        HWND tool = HWND(uint32_t(n->idFrom));
        if (!IsWindow(tool)) tool = GetDlgItem(dlg, int(n->idFrom));
        WCHAR* text = nullptr;
        const void* cdr = GetPropW(tool, u"KALO Property - Tool Cdr");
        // The limit of 32766 characters leaves room for the terminator, and the copy loop stops at
        // index 32767, the last element, in any case.
        if (cdr && static_cast<const CdrHeader*>(cdr)->count <= 32766 && ListItemToWide(cdr, &text) == 0) {
          size_t k = 0;
          for (; text[k] && k < 32767; ++k) buffer[k] = text[k];
          buffer[k] = 0;
          free(text);
          di->lpszText = buffer;
        }
        return TRUE;
      }
      return FALSE;
    }
    case WM_HELP: return ShowContextHelp(dlg, reinterpret_cast<const HELPINFO*>(lp));
    case WM_NEXTDLGCTL: {
      HWND target = HWND(uint32_t(wp));
      // With a zero low word, wparam is a direction and not a window: 0 asks for the next control,
      // anything else for the previous one.
      if (LOWORD(lp) == 0) target = GetNextTabItem(GetFocus(), wp == 0);
      if (!uint32_t(target)) return FALSE;
      SetFocus(target);
      return answer(dlg, 0);
    }
    case kSplitterGet:
    case kSplitterSet: splitterPercent(dlg, m == kSplitterSet, reinterpret_cast<int32_t*>(wp)); return TRUE;
    case WM_PAINT: return splitterPaint(dlg);
    // Help mode is asked first, so its cursor wins over the splitter's while it is active.
    case WM_SETCURSOR: return contextHelpMode(dlg, m, wp, lp) || splitterCursor(dlg, wp, lp);
    case WM_MOUSEACTIVATE:
      if (DWORD(GetWindowLongW(dlg, GWL_STYLE)) & WS_CHILD) ActivateChildWindow(dlg);
      return FALSE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE: return contextHelpMode(dlg, m, wp, lp) || splitterMouse(dlg, m, lp);
    case WM_SYSCOMMAND:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_CAPTURECHANGED: return contextHelpMode(dlg, m, wp, lp);
    case WM_CONTEXTMENU: return contextMenu(dlg, HWND(uint32_t(wp)), lp);
    // A zero high word and zero lparam mark a menu choice, which is also the form in which
    // contextMenu posts its closing command.
    case WM_COMMAND: return HIWORD(wp) == 0 && !lp && whatsThisCommand(dlg, LOWORD(wp));
    case WM_DROPFILES: HandleDropFiles(dlg, reinterpret_cast<HDROP>(wp)); return TRUE;
    case kHostGraphic: {
      // The graphics processor hosts its window in the control wparam (lparam the window), or
      // takes it away (lparam 0). It may be another process, so the control's property naming
      // the hosted window is set here.
      HWND control = HWND(uint32_t(wp));
      if (!uint32_t(control) || !IsChild(dlg, control)) return answer(dlg, 0);
      // Any earlier hosting is undone first, so a second window does not stack another subclass.
      // The new property is set before the subclass, so it is in place when the subclass procedure
      // gets its first message.
      AplUnsubclassWindow(control, "KALO Property - 207 Subclass");
      RemovePropA(control, "KALO Property - Child 207");
      if (lp) {
        SetPropA(control, "KALO Property - Child 207", HANDLE(uintptr_t(uint32_t(lp))));
        AplSubclassWindow(control, "KALO Property - 207 Subclass", Child207SubclassProc);
      }
      return answer(dlg, 0);
    }
    default:
      // The colour message numbers are consecutive, so this one range covers edits, list boxes,
      // buttons, dialogs, scroll bars and statics.
      if (m >= WM_CTLCOLOREDIT && m <= WM_CTLCOLORSTATIC) return ctlColor(dlg, HDC(uint32_t(wp)), HWND(uint32_t(lp)));
      return FALSE;
  }
}
