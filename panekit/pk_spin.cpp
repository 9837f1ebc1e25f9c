// The spin button ("KALO Spin Button Class" and its Unicode twin): an entry field (101) over the
// whole window with an up-down control (102) at its right edge. A numeric spin lets the up-down
// write its number into the field; any other shows the item of its "Data list" at the position,
// a nested CDR that the spin window owns and frees when destroyed. The real parent hears of the
// arrows and of the field as WM_NOTIFY codes 522-527 sent from the spin window.
#include <cstdlib>

#include "kalo/cdr.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

namespace {

// The ids let GetDlgItem find both children again, so no handles are stored, and WM_COMMAND from
// the field is recognised by kEntryId.
constexpr int kEntryId = 101, kArrowsId = 102;
const char* const kDataList = "KALO Property - Data list";
const char* const kUnicode = "KALO Property - Unicode";
const char* const kBuddy = "KALO Property - Subclass Buddy";
const char* const kToolTip = "KALO Property - Tool Tip";
constexpr UINT kContextMenu = 0x007B;
constexpr uint32_t kContextMenuEvent = 0x83F0;

enum : UINT { kLineUp = 522, kLineDown = 523, kEndSpin = 524, kChanged = 525, kSetFocus = 526, kKillFocus = 527 };

// kAlignment masks a two-bit field, not two flags: 4 means right and 12 means centre, while 0 and
// 8 leave the field left-aligned.
constexpr DWORD kNumeric = 0x1, kReadOnly = 0x2, kAlignment = 0xC;
constexpr DWORD kArrowStyle = WS_CHILD | WS_VISIBLE | UDS_WRAP | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS;

// The ANSI and Unicode classes share this procedure, so the default handler must match the
// window's own character width or text messages would be misread.
LRESULT byDefault(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return IsWindowUnicode(w) ? DefWindowProcW(w, m, wp, lp) : DefWindowProcA(w, m, wp, lp);
}

DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }

// The header lives on the stack, which works because SendMessageW returns only after the parent
// has handled it. The id is that of the spin window, not of a child.
void notify(HWND w, UINT code) {
  NMHDR h{w, UINT_PTR(GetDlgCtrlID(w)), code};
  SendMessageW(GetRealParent(w), WM_NOTIFY, WPARAM(h.idFrom), LPARAM(&h));
}

// Builds the children from the spin window's own style bits. For example, low bits 0xD give 0xD &
// 0xC = 12, so the field is centred, and bit 0x1 makes it digits only.
LRESULT create(HWND w) {
  DWORD spin = styleOf(w);
  DWORD style = WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOHSCROLL;
  if ((spin & kAlignment) == 4) style |= ES_RIGHT;
  if ((spin & kAlignment) == 12) style |= ES_CENTER;
  if (spin & kNumeric) style |= ES_NUMBER;
  if (spin & kReadOnly) style |= ES_READONLY;
  RECT c{};
  GetClientRect(w, &c);
  bool unicode = IsWindowUnicode(w);
  HWND entry =
      unicode ? CreateWindowExW(0, u"Edit", u"", style, 0, 0, c.right, c.bottom, w, kEntryId, CodeDllInstance, nullptr)
              : CreateWindowExA(0, "Edit", "", style, 0, 0, c.right, c.bottom, w, kEntryId, CodeDllInstance, nullptr);
  // Returning -1 from WM_CREATE makes the creation of the spin window itself fail.
  if (!uint32_t(entry)) return -1;
  SendMessageW(entry, CCM_SETUNICODEFORMAT, unicode, 0);
  // The field's former procedure is kept in the kBuddy property, where SpinButtonBuddyProc looks
  // it up for each message.
  AplSubclassWindow(entry, kBuddy, SpinButtonBuddyProc);
  // UDS_SETBUDDYINT is for numeric spins only; on a list spin the bare position would be written
  // over the item that showItem puts there.
  HWND arrows = CreateWindowExW(0, UPDOWN_CLASSW, u"", kArrowStyle | ((spin & kNumeric) ? UDS_SETBUDDYINT : 0), 0, 0,
                                c.right, c.bottom, w, kArrowsId, CodeDllInstance, nullptr);
  if (!uint32_t(arrows)) return -1;
  SendMessageW(arrows, UDM_SETBUDDY, WPARAM(uint32_t(entry)), 0);
  // With the range 0 to 0 the arrows cannot leave position 0 until a wider range is set.
  SendMessageW(arrows, UDM_SETRANGE, 0, MAKELPARAM(0, 0));
  SendMessageW(arrows, UDM_SETPOS, 0, MAKELPARAM(0, 0));
  return 0;
}

// Tools are registered with the parent's tooltip under the child's handle, so this has to run
// while both children still exist. WM_DESTROY reaches the spin window before its children are
// destroyed.
void forgetTools(HWND w) {
  HWND tip = HWND(uint32_t(uintptr_t(GetPropA(GetParent(w), kToolTip))));
  if (!uint32_t(tip) || !IsWindow(tip)) return;
  for (int id : {kEntryId, kArrowsId}) {
    HWND child = GetDlgItem(w, id);
    if (!uint32_t(child)) continue;
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = w;
    ti.uId = UINT_PTR(uint32_t(child));
    if (SendMessageW(tip, TTM_GETTOOLINFOW, 0, LPARAM(&ti))) SendMessageW(tip, TTM_DELTOOLW, 0, LPARAM(&ti));
  }
}

// The list item at pos, or null when the list holds none there.
const CdrHeader* listItem(const void* list, int pos) {
  auto* h = static_cast<const CdrHeader*>(list);
  // Positions count from 0: a list of 3 items has 0 to 2, and 3 or -1 gives null, on which
  // showItem leaves the field as it was.
  if (pos < 0 || h->size < sizeof(CdrHeader) || h->type != CDR_NESTED || h->rank != 1) return nullptr;
  if (CdrValidate(list, h->size, nullptr) != CDR_OK || uint32_t(pos) >= h->count) return nullptr;
  return CdrSubC(h, uint32_t(pos));
}

void showItem(HWND w, const void* list, int pos) {
  const CdrHeader* item = listItem(list, pos);
  if (!item) return;
  // The kUnicode property, not the window class, picks the conversion. The converted text is
  // allocated for this call and freed once the field has been set.
  if (GetPropA(w, kUnicode)) {
    WCHAR* text = nullptr;
    if (ListItemToWide(item, &text) != 0) return;
    SetDlgItemTextW(w, kEntryId, text);
    free(text);
  } else {
    char* text = nullptr;
    if (ListItemToAnsi(item, &text) != 0) return;
    SetDlgItemTextA(w, kEntryId, text);
    free(text);
  }
}

LRESULT scroll(HWND w, WPARAM wp, LPARAM lp) {
  if (!(styleOf(w) & kNumeric)) {
    const void* list = GetPropA(w, kDataList);
    // A list spin without a list tells the parent nothing.
    if (!list) return byDefault(w, WM_VSCROLL, wp, lp);
    // The position travels in 16 bits; going through int16_t turns 0xFFFF into -1, which listItem
    // refuses. The item is shown before the parent is notified, so a handler reads the new text.
    showItem(w, list, int(int16_t(HIWORD(wp))));
  }
  switch (LOWORD(wp)) {
    case SB_LINEUP: notify(w, kLineUp); break;
    case SB_LINEDOWN: notify(w, kLineDown); break;
    case SB_THUMBPOSITION: notify(w, kChanged); break;
    case SB_ENDSCROLL: notify(w, kEndSpin); break;
    default: break;
  }
  return byDefault(w, WM_VSCROLL, wp, lp);
}

}  // namespace

extern "C" {

LRESULT SpinButtonProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE: return create(w);
    case WM_DESTROY:
      // Taking the property off hands the list back for freeing, so no later lookup finds the
      // freed pointer; free accepts null when there was no list.
      free(RemovePropA(w, kDataList));
      RemovePropA(w, kUnicode);
      forgetTools(w);
      break;
    case WM_SIZE:
      MoveWindow(GetDlgItem(w, kEntryId), 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      // Setting the buddy again makes the up-down place itself at the new right edge and narrow
      // the field, which the line above has just stretched over the whole window.
      SendMessageW(GetDlgItem(w, kArrowsId), UDM_SETBUDDY, WPARAM(uint32_t(GetDlgItem(w, kEntryId))), 0);
      return 0;
    case WM_SETFOCUS: SetFocus(GetDlgItem(w, kEntryId)); break;
    case WM_NOTIFY:
      if (auto* h = reinterpret_cast<NMHDR*>(lp)) {
        // The parent sees the spin window as the sender. Here idFrom carries the window handle,
        // while notify puts the control id there.
        h->hwndFrom = w;
        h->idFrom = UINT_PTR(uint32_t(w));
      }
      return SendMessageW(GetParent(w), WM_NOTIFY, wp, lp);
    case WM_HELP:
      if (auto* hi = reinterpret_cast<HELPINFO*>(lp)) {
        hi->iCtrlId = GetDlgCtrlID(w);
        hi->hItemHandle = reinterpret_cast<HANDLE>(uintptr_t(uint32_t(w)));
      }
      SendMessageW(GetRealParent(w), WM_HELP, wp, lp);
      return 1;
    case WM_COMMAND:
      // Checking the handle as well as the id keeps out a menu or accelerator command that happens
      // to use 101.
      if (LOWORD(wp) == kEntryId && HWND(uint32_t(lp)) == GetDlgItem(w, kEntryId)) {
        if (HIWORD(wp) == EN_SETFOCUS) notify(w, kSetFocus);
        if (HIWORD(wp) == EN_KILLFOCUS) notify(w, kKillFocus);
        if (HIWORD(wp) == EN_CHANGE) notify(w, kChanged);
      }
      break;
    case WM_VSCROLL: return scroll(w, wp, lp);
    // The spin window's handle replaces the field's, so the parent chooses colours for the control
    // it knows.
    case WM_CTLCOLOREDIT: return SendMessageW(GetRealParent(w), WM_CTLCOLOREDIT, wp, LPARAM(uint32_t(w)));
    default: break;
  }
  return byDefault(w, m, wp, lp);
}

LRESULT SpinButtonBuddyProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  HWND spin = GetParent(w);
  auto previous = reinterpret_cast<WNDPROC>(GetPropA(w, kBuddy));
  // Tab is judged from the spin window, so the field and the arrows count as one stop.
  if (HandleDialogKey(spin, m, wp)) return 0;
  if (m == WM_NOTIFY) {
    if (auto* h = reinterpret_cast<NMHDR*>(lp)) {
      h->hwndFrom = w;
      h->idFrom = UINT_PTR(GetDlgCtrlID(w));
    }
    SendMessageW(spin, WM_NOTIFY, wp, lp);
    return 1;
  }
  // Without a handler for the event the field's own procedure gets the message and can show its
  // usual menu.
  if (m == kContextMenu && HasControlEvent(spin, kContextMenuEvent)) {
    SendMessageW(spin, kContextMenu, WPARAM(uint32_t(spin)), lp);
    return 1;
  }
  if (m == WM_KEYDOWN && (wp == VK_RETURN || wp == VK_ESCAPE)) {
    HWND parent = GetParent(spin);
    int id = wp == VK_RETURN ? IDOK : IDCANCEL;
    // Posted rather than sent, so that this key message is finished before a handler can close the
    // dialog and destroy the field.
    PostMessageW(parent, WM_COMMAND, WPARAM(id), LPARAM(uint32_t(GetDlgItem(parent, id))));
    return 0;
  }
  return previous ? CallWindowProcW(previous, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

}  // extern "C"
