// The common controls' shared services: class registration (with the standard controls, or by
// InitCommonControlsEx), notifications to the parent, fonts, text copies, the in-place label
// editor, and where a window lies among a tab control's pages.
#include <algorithm>

#include "wl_ccmodel.h"

namespace kalo::wl {

void registerHeader();
void registerListView();
void registerTreeView();
void registerTabControl();
void registerUpDown();
void registerTrackbar();
void registerProgress();
void registerToolbar();
void registerMonthCal();
void registerDateTimePicker();
bool tabShowsPage(HWND tab, HWND page, bool& isPage);  // wl_tab.cpp

// wl_controls.cpp calls this from inside the call_once of registerControls, so none of these
// functions may call registerControls in turn: it would wait on a flag that is still running.
void registerCommonControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerHeader();
    registerListView();
    registerTreeView();
    registerTabControl();
    registerUpDown();
    registerTrackbar();
    registerProgress();
    registerToolbar();
    registerMonthCal();
    registerDateTimePicker();
  });
}

// hdr may be the first member of a larger notification structure, whose address the parent then
// gets as lParam. The send is synchronous, so the structure can live on the caller's stack.
LRESULT notifyParent(HWND w, UINT code, NMHDR* hdr) {
  hdr->hwndFrom = w;
  hdr->idFrom = UINT_PTR(GetDlgCtrlID(w));
  hdr->code = code;
  HWND p = GetParent(w);
  if (!uint32_t(p)) return 0;
  return SendMessageW(p, WM_NOTIFY, WPARAM(hdr->idFrom), LPARAM(hdr));
}

HFONT controlFont(HFONT chosen) {
  return uint32_t(chosen) ? chosen : HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT)));
}

int fontHeight(HWND w, HFONT f) {
  HDC dc = GetDC(w);
  HFONT old = SelectObject(dc, controlFont(f));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  // tm starts zeroed, so a failed query gives 1 and not 0.
  return std::max(1, int(tm.tmHeight));
}

// A negative max reads up to the terminator. Otherwise the limit is tested before s[i] is read, so
// a buffer filled to its end needs no terminator.
std::u16string textFromLparam(LPCWSTR s, int max) {
  if (!s) return {};
  std::u16string t;
  for (int i = 0; (max < 0 || i < max) && s[i]; ++i) t.push_back(s[i]);
  return t;
}

// cch counts the terminator: "hello" with cch 4 writes "hel" and a zero, and returns 3.
int copyOut(const std::u16string& t, LPWSTR buf, int cch) {
  if (!buf || cch <= 0) return 0;
  int n = std::min(int(t.size()), cch - 1);
  std::copy_n(t.begin(), n, buf);
  buf[n] = 0;
  return n;
}

// ---- The label editor ----------------------------------------------------------------------
namespace {

struct Editor {
  WNDPROC old = nullptr;
  HWND owner{};
  std::function<void(const std::u16string*)> done;
  // Set once endLabelEdit has begun, so that the focus change it causes does not end the edit a
  // second time.
  bool ending = false;
};
Models<Editor>& editors() {
  static auto* m = new Models<Editor>;
  return *m;
}

LRESULT editorProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  auto e = editors().get(w);
  if (!e) return DefWindowProcW(w, m, wp, lp);
  switch (m) {
    // Without this a dialog would take Return and Escape for its default and cancel buttons.
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_HASSETSEL;
    case WM_KEYDOWN:
      if (wp == VK_RETURN || wp == VK_ESCAPE) {
        endLabelEdit(w, wp == VK_ESCAPE);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wp == u'\r' || wp == 27) return 0;
      break;
    case WM_KILLFOCUS: {
      // The Edit must handle the loss first: endLabelEdit drops the record and destroys the
      // window. Losing the focus accepts the text, as Return does.
      LRESULT r = CallWindowProcW(e->old, w, m, wp, lp);
      if (!e->ending) endLabelEdit(w, false);
      return r;
    }
    default: break;
  }
  return CallWindowProcW(e->old, w, m, wp, lp);
}

}  // namespace

HWND beginLabelEdit(HWND owner, RECT r, HFONT font, const std::u16string& text,
                    std::function<void(const std::u16string*)> done) {
  HWND ed = CreateWindowExW(0, u"Edit", text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, r.left, r.top,
                            std::max(20, int(r.right - r.left)), std::max(8, int(r.bottom - r.top)), owner, 0, nullptr,
                            nullptr);
  if (!IsWindow(ed)) return HWND{};
  // The record must exist before editorProc is installed, because editorProc passes the messages
  // of a window without one to DefWindowProcW.
  auto e = editors().make(ed);
  e->owner = owner;
  e->done = std::move(done);
  SendMessageW(ed, WM_SETFONT, WPARAM(uint32_t(controlFont(font))), 0);
  e->old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(ed, GWLP_WNDPROC, LONG_PTR(editorProc)));
  SetFocus(ed);
  SendMessageW(ed, EM_SETSEL, 0, -1);
  return ed;
}

void endLabelEdit(HWND editor, bool cancel) {
  auto e = editors().get(editor);
  if (!e || e->ending) return;
  e->ending = true;
  int n = GetWindowTextLengthW(editor);
  std::u16string text(size_t(std::max(0, n)) + 1, u'\0');
  text.resize(size_t(std::max(0, GetWindowTextW(editor, text.data(), n + 1))));
  // An edit ended by a loss of focus leaves the focus where it went; one ended by a key hands it
  // back to the owner.
  if (GetFocus() == editor) SetFocus(e->owner);
  SetWindowLongPtrW(editor, GWLP_WNDPROC, LONG_PTR(e->old));
  editors().drop(editor);
  DestroyWindow(editor);
  // Runs last, with the editor gone. A null pointer means cancelled; otherwise the text lasts just
  // for the call.
  if (e->done) e->done(cancel ? nullptr : &text);
}

// The result is not clamped: SB_LINEUP at 0 with a unit of 1 gives -1. No value means the code
// asks for no move, as with SB_ENDSCROLL.
std::optional<int> scrollRequest(HWND w, UINT m, WPARAM wp, int pos, int unit, int page) {
  switch (LOWORD(wp)) {
    case SB_LINEUP: return pos - unit;
    case SB_LINEDOWN: return pos + unit;
    case SB_PAGEUP: return pos - page;
    case SB_PAGEDOWN: return pos + page;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      // The high word of wp holds just 16 bits of the position, so the full one is fetched.
      SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
      GetScrollInfo(w, m == WM_VSCROLL ? SB_VERT : SB_HORZ, &si);
      return si.nTrackPos;
    }
    case SB_TOP: return 0;
    case SB_BOTTOM: return INT32_MAX / 2;
    default: return std::nullopt;
  }
}

// ---- Tab pages -------------------------------------------------------------------------------
namespace {
bool isTabControl(HWND w) {
  WCHAR name[32];
  int n = GetClassNameW(w, name, 32);
  return std::u16string(name, size_t(std::max(0, n))) == WC_TABCONTROLW;
}
}  // namespace

// The nearest tab control decides: one with TCS_BUTTONS ends the search with no result. The walk
// stops at a window without WS_CHILD, whose GetParent would be its owner.
HWND isChildOfTab(HWND w) {
  for (HWND a = w; uint32_t(a) && (GetWindowLongPtrW(a, GWL_STYLE) & WS_CHILD);) {
    HWND p = GetParent(a);
    if (!uint32_t(p)) break;
    if (isTabControl(p)) return (GetWindowLongPtrW(p, GWL_STYLE) & TCS_BUTTONS) ? HWND{} : p;
    a = p;
  }
  return HWND{};
}

bool onHiddenTabPage(HWND w) {
  for (HWND a = w; uint32_t(a) && (GetWindowLongPtrW(a, GWL_STYLE) & WS_CHILD);) {
    HWND p = GetParent(a);
    if (!uint32_t(p)) break;
    bool isPage = false;
    // A tab that shows its page does not end the walk, since a tab further out may hide the whole
    // of it.
    if (isTabControl(p) && !tabShowsPage(p, a, isPage) && isPage) return true;
    a = p;
  }
  return false;
}

}  // namespace kalo::wl

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  if (!icc || icc->dwSize != sizeof *icc) return FALSE;
  kalo::wl::registerStandardControls();
  return TRUE;
}

void InitCommonControls() { kalo::wl::registerStandardControls(); }
