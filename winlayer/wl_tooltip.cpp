// Tool tips: the class "tooltips_class32". Each tip window keeps its tools; the mouse over a tool
// (relayed by the owner, or seen by subclassing the tool window) starts the initial delay, after
// which the text shows in the tip, a popup of its own placed below the pointer and turned back
// from the screen's edges. The tip hides when the pointer leaves the tool, on a press, or after
// the auto-pop delay. A tool window is subclassed by at most one tip, and given back when its
// tool goes.
#include "wl_internal.h"

#include <algorithm>

namespace kalo::wl {
namespace {

// The delay before showing, the automatic hiding, and the repeated look at whether the pointer is
// still over the tool.
constexpr UINT_PTR kShowTimer = 1, kPopTimer = 2, kLeaveTimer = 3;

// A tool is identified by hwnd and id together. With TTF_IDISHWND the id is itself a window handle
// and that whole window is the tool; otherwise the tool is rect, in client coordinates of hwnd.
struct Tool {
  UINT flags = 0;
  HWND hwnd{};
  UINT_PTR id = 0;
  RECT rect{};
  // A callback tool has no text of its own and is asked for it at each showing; ansi selects which
  // of the two notification records is sent.
  bool callback = false, ansi = false;
  std::u16string text;
  LPARAM lParam = 0;
};

// State of one tip window. The current tool may be set while nothing is shown: during the initial
// delay, and after a press or the auto-pop, when it keeps the tip from coming back until the
// pointer has moved off that tool.
struct Tip {
  std::vector<Tool> tools;
  bool active = true;
  int current = -1;  // the tool under the pointer
  bool shown = false;
  UINT initial = 500, autopop = 5000;
  std::u16string showing;
};

// What is needed to undo a subclassing, and the tip that is to hear of the window's mouse
// messages.
struct Subclassed {
  WNDPROC old;
  HWND tip;
};

// Guards both maps below. It is not recursive, so it must not be held while calling into code that
// may come back for it; show and relayProc copy what they need and release it before they send
// anything on.
std::mutex tipMu;
std::map<uint32_t, Tip>& tips() {
  static auto* m = new std::map<uint32_t, Tip>;
  return *m;
}
std::map<uint32_t, Subclassed>& subclassed() {
  static auto* m = new std::map<uint32_t, Subclassed>;
  return *m;
}

// The window whose mouse messages concern this tool, and so the one that gets subclassed.
HWND toolWindow(const Tool& t) { return (t.flags & TTF_IDISHWND) ? HWND(uint32_t(t.id)) : t.hwnd; }

LRESULT relayProc(HWND w, UINT m, WPARAM wp, LPARAM lp);

// The tool a W or A record names, as the tip keeps it.
Tool fromInfo(const void* p, bool ansi) {
  Tool t;
  const char* text = nullptr;
  const WCHAR* wtext = nullptr;
  if (ansi) {
    auto* ti = static_cast<const TOOLINFOA*>(p);
    t.flags = ti->uFlags, t.hwnd = ti->hwnd, t.id = ti->uId, t.rect = ti->rect, t.lParam = ti->lParam;
    text = ti->lpszText;
    // The callback mark is a special pointer value and not an address, so it must be recognised
    // before the text is read. Values below 0x10000 are resource numbers and are not read either;
    // the tool's text then stays empty.
    t.callback = text == LPSTR_TEXTCALLBACKA;
    if (!t.callback && text && reinterpret_cast<uintptr_t>(text) >= 0x10000) t.text = widen(text);
  } else {
    auto* ti = static_cast<const TOOLINFOW*>(p);
    t.flags = ti->uFlags, t.hwnd = ti->hwnd, t.id = ti->uId, t.rect = ti->rect, t.lParam = ti->lParam;
    wtext = ti->lpszText;
    t.callback = wtext == LPSTR_TEXTCALLBACKW;
    if (!t.callback && wtext && reinterpret_cast<uintptr_t>(wtext) >= 0x10000) t.text = wtext;
  }
  t.ansi = ansi;
  return t;
}

// Gives an index, or -1. Deleting an earlier tool shifts it, so it is good only while tipMu stays
// held.
int findTool(const Tip& tip, HWND hwnd, UINT_PTR id) {
  for (size_t i = 0; i < tip.tools.size(); ++i)
    if (tip.tools[i].hwnd == hwnd && tip.tools[i].id == id) return int(i);
  return -1;
}

// Called with tipMu held, and does nothing unless this very tip did the subclassing. The old
// procedure goes back only while relayProc is still the window's procedure; otherwise a later
// subclassing would be cut out of the chain.
void unsubclass(HWND tip, HWND w) {
  auto it = subclassed().find(uint32_t(w));
  if (it == subclassed().end() || it->second.tip != tip) return;
  if (GetWindowLongPtrW(w, GWLP_WNDPROC) == LONG_PTR(relayProc))
    SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(it->second.old));
  subclassed().erase(it);
}

// The text of a tool now: its own, or what the window that holds it answers.
std::u16string textOf(HWND tipWnd, const Tool& t) {
  // Must run without tipMu: the messages below enter the procedure of the tool's window, which may
  // send tool messages back to the tip.
  if (!t.callback) return t.text;
  if (t.ansi) {
    NMTTDISPINFOA di{};
    di.hdr = {tipWnd, t.id, TTN_GETDISPINFOA};
    di.uFlags = t.flags;
    di.lParam = t.lParam;
    SendMessageW(t.hwnd, WM_NOTIFY, t.id, LPARAM(&di));
    // The answer is either a pointer or text written into szText. The record starts zeroed, so an
    // unanswered question gives an empty text.
    if (di.lpszText && reinterpret_cast<uintptr_t>(di.lpszText) >= 0x10000) return widen(di.lpszText);
    // The array holds 80 characters; ending it here covers an answer that fills it completely.
    di.szText[79] = 0;
    return widen(di.szText);
  }
  NMTTDISPINFOW di{};
  di.hdr = {tipWnd, t.id, TTN_GETDISPINFOW};
  di.uFlags = t.flags;
  di.lParam = t.lParam;
  SendMessageW(t.hwnd, WM_NOTIFY, t.id, LPARAM(&di));
  if (di.lpszText && reinterpret_cast<uintptr_t>(di.lpszText) >= 0x10000) return di.lpszText;
  di.szText[79] = 0;
  return di.szText;
}

HFONT tipFont() { return HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))); }

// Shared by measuring and drawing. With different flags an ampersand would be counted in one and
// not in the other, and the text would not fit its window.
UINT textFormat(HWND tip) {
  return DT_LEFT | DT_SINGLELINE | ((GetWindowLongPtrW(tip, GWL_STYLE) & TTS_NOPREFIX) ? DT_NOPREFIX : 0u);
}

// Called with tipMu held. The timers are stopped even when nothing is visible, because a press
// during the initial delay must cancel the pending show. It leaves current alone; callers that
// want it forgotten reset it themselves.
void hide(HWND tipWnd, Tip& tip) {
  KillTimer(tipWnd, kShowTimer);
  KillTimer(tipWnd, kPopTimer);
  KillTimer(tipWnd, kLeaveTimer);
  if (tip.shown) {
    tip.shown = false;
    ShowWindow(tipWnd, SW_HIDE);
  }
}

// Shows the current tool's text below the pointer.
void show(HWND tipWnd) {
  // A copy, because the lock is released before textOf asks the application, which may add or
  // delete tools meanwhile.
  Tool t;
  {
    std::lock_guard lk(tipMu);
    Tip& tip = tips()[uint32_t(tipWnd)];
    if (tip.current < 0 || size_t(tip.current) >= tip.tools.size() || !tip.active) return;
    t = tip.tools[size_t(tip.current)];
  }
  std::u16string text = textOf(tipWnd, t);
  if (text.empty()) return;
  HDC dc = CreateCompatibleDC(HDC{});
  HFONT old = SelectObject(dc, tipFont());
  RECT calc{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), int(text.size()), &calc, textFormat(tipWnd) | DT_CALCRECT);
  SelectObject(dc, old);
  DeleteDC(dc);
  // Margins of 4 at each side and 2 above and below, the same as WM_PAINT uses: a text of 60 by 13
  // gives a window of 68 by 17.
  int cx = calc.right + 8, cy = calc.bottom + 4;
  POINT p;
  GetCursorPos(&p);
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  int x = p.x, y = p.y + 20;
  // On a screen of 800 by 600 with the pointer at 780, 590, a tip of 68 by 17 would end at 848 and
  // 627. It moves left to 732 and above the pointer, to 590 - 17 - 2 = 571. The clamp to 0 keeps
  // the start of a very wide text visible.
  if (x + cx > sw) x = sw - cx;
  if (y + cy > sh) y = p.y - cy - 2;
  x = std::max(0, x), y = std::max(0, y);
  {
    std::lock_guard lk(tipMu);
    Tip& tip = tips()[uint32_t(tipWnd)];
    // WM_PAINT draws this copy, so a repaint does not ask the application again. It has to be set
    // before UpdateWindow, which paints at once.
    tip.showing = text;
    tip.shown = true;
  }
  SetWindowPos(tipWnd, HWND_TOPMOST, x, y, cx, cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(tipWnd, nullptr, TRUE);
  UpdateWindow(tipWnd);
  UINT pop;
  {
    std::lock_guard lk(tipMu);
    pop = tips()[uint32_t(tipWnd)].autopop;
  }
  SetTimer(tipWnd, kPopTimer, pop, nullptr);
  // Repeats ten times a second until hide stops it.
  SetTimer(tipWnd, kLeaveTimer, 100, nullptr);
}

// The tool of a window under a point of its client area, or -1.
int toolAt(const Tip& tip, HWND w, POINT client) {
  // The first match wins, so where rectangles overlap the tool added earlier is found.
  for (size_t i = 0; i < tip.tools.size(); ++i) {
    const Tool& t = tip.tools[i];
    if (t.flags & TTF_IDISHWND) {
      if (HWND(uint32_t(t.id)) == w) return int(i);
    } else if (t.hwnd == w && PtInRect(&t.rect, client)) {
      return int(i);
    }
  }
  return -1;
}

// What the tip makes of one mouse message of a tool window.
void relay(HWND tipWnd, const MSG& m) {
  bool press = m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN || m.message == WM_MBUTTONDOWN ||
               m.message == WM_LBUTTONUP || m.message == WM_RBUTTONUP;
  if (m.message != WM_MOUSEMOVE && !press) return;
  UINT delay = 0;
  bool restart = false;
  {
    std::lock_guard lk(tipMu);
    auto it = tips().find(uint32_t(tipWnd));
    if (it == tips().end()) return;
    Tip& tip = it->second;
    if (press) {
      // The current tool stays set, so further moves over it do not bring the tip back after a
      // click.
      hide(tipWnd, tip);
      return;
    }
    int at = toolAt(tip, m.hwnd, POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)});
    // Moving within one tool neither restarts its delay nor hides its text; moving where there is
    // no tool, -1 both times, ends here as well.
    if (at == tip.current) return;
    hide(tipWnd, tip);
    tip.current = at;
    restart = at >= 0 && tip.active;
    delay = tip.initial;
  }
  if (restart) SetTimer(tipWnd, kShowTimer, delay, nullptr);
}

// Takes the place of a tool window's procedure: the tip hears of a mouse message first, then the
// message goes on unchanged to the old procedure. The entry is copied so that neither call is made
// under the lock.
LRESULT relayProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  Subclassed s{};
  {
    std::lock_guard lk(tipMu);
    auto it = subclassed().find(uint32_t(w));
    if (it != subclassed().end()) s = it->second;
  }
  if (uint32_t(s.tip) && ((m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK))) {
    MSG msg{w, m, wp, lp, 0, {0, 0}, 0};
    relay(s.tip, msg);
  }
  if (m == WM_NCDESTROY) {
    // Handle values are reused, so the entry must not outlive its window. The copy in s still
    // carries this last message to the old procedure.
    std::lock_guard lk(tipMu);
    subclassed().erase(uint32_t(w));
  }
  return s.old ? CallWindowProcW(s.old, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

// Adds a tool, or replaces the one with the same hwnd and id, and subclasses its window if asked
// to.
bool addTool(HWND tipWnd, const Tool& t) {
  HWND tw = toolWindow(t);
  {
    std::lock_guard lk(tipMu);
    Tip& tip = tips()[uint32_t(tipWnd)];
    int at = findTool(tip, t.hwnd, t.id);
    if (at >= 0) tip.tools[size_t(at)] = t;
    else tip.tools.push_back(t);
    // A window already in the map is not subclassed again: relayProc would be stored as its own
    // old procedure and call itself without end.
    if (!(t.flags & TTF_SUBCLASS) || !IsWindow(tw) || subclassed().count(uint32_t(tw))) return true;
  }
  auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(tw, GWLP_WNDPROC));
  std::lock_guard lk(tipMu);
  // Stored before the procedure is exchanged, so the first message to reach relayProc finds where
  // to pass it on.
  subclassed()[uint32_t(tw)] = Subclassed{old, tipWnd};
  SetWindowLongPtrW(tw, GWLP_WNDPROC, LONG_PTR(relayProc));
  return true;
}

void deleteTool(HWND tipWnd, HWND hwnd, UINT_PTR id) {
  std::lock_guard lk(tipMu);
  Tip& tip = tips()[uint32_t(tipWnd)];
  int at = findTool(tip, hwnd, id);
  if (at < 0) return;
  Tool t = tip.tools[size_t(at)];
  tip.tools.erase(tip.tools.begin() + at);
  // The current tool is an index and must follow the erasure: with 3 current, deleting tool 1
  // makes it 2. Deleting the current tool itself hides the tip.
  if (tip.current == at) {
    hide(tipWnd, tip);
    tip.current = -1;
  } else if (tip.current > at) {
    tip.current--;
  }
  HWND tw = toolWindow(t);
  // One window may hold many tools, as a toolbar does for its buttons, so its procedure is given
  // back only with the last of them.
  bool stillUsed = std::any_of(tip.tools.begin(), tip.tools.end(), [&](const Tool& o) { return toolWindow(o) == tw; });
  if (!stillUsed) unsubclass(tipWnd, tw);
}

// Looks up the tool by the hwnd and uId the caller filled in; when there is none the record stays
// untouched.
BOOL getTool(HWND tipWnd, void* p, bool ansi) {
  auto* ti = static_cast<TOOLINFOW*>(p);
  if (!ti) return FALSE;
  std::lock_guard lk(tipMu);
  Tip& tip = tips()[uint32_t(tipWnd)];
  int at = findTool(tip, ti->hwnd, ti->uId);
  if (at < 0) return FALSE;
  const Tool& t = tip.tools[size_t(at)];
  ti->uFlags = t.flags, ti->rect = t.rect, ti->lParam = t.lParam;  // both records share this layout
  if (ansi) {
    if (t.callback) static_cast<TOOLINFOA*>(p)->lpszText = LPSTR_TEXTCALLBACKA;
  } else if (t.callback) {
    ti->lpszText = LPSTR_TEXTCALLBACKW;
  }
  return TRUE;
}

LRESULT tipProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_NCCREATE: {
      std::lock_guard lk(tipMu);
      tips()[uint32_t(w)] = Tip{};
      return TRUE;
    }
    case WM_NCDESTROY: {
      std::lock_guard lk(tipMu);
      auto it = tips().find(uint32_t(w));
      if (it != tips().end()) {
        // Tool windows may outlive the tip, so each gets its procedure back while the list of
        // tools still exists.
        for (const Tool& t : it->second.tools) unsubclass(w, toolWindow(t));
        tips().erase(it);
      }
      return 0;
    }
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    // Hits pass through to the window beneath, so a tip that lies under the pointer does not take
    // the mouse from its tool.
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT rc;
      GetClientRect(w, &rc);
      FillRect(dc, &rc, GetSysColorBrush(COLOR_INFOBK));
      FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
      std::u16string text;
      {
        std::lock_guard lk(tipMu);
        text = tips()[uint32_t(w)].showing;
      }
      HFONT old = SelectObject(dc, tipFont());
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
      RECT tr{rc.left + 4, rc.top + 2, rc.right - 4, rc.bottom - 2};
      DrawTextW(dc, text.c_str(), int(text.size()), &tr, textFormat(w));
      SelectObject(dc, old);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_TIMER: {
      // A timer repeats until it is killed, and the delay should run out once. This branch returns
      // before the lock below because show takes tipMu itself.
      if (wp == kShowTimer) {
        KillTimer(w, kShowTimer);
        show(w);
        return 0;
      }
      std::lock_guard lk(tipMu);
      Tip& tip = tips()[uint32_t(w)];
      if (wp == kPopTimer) {
        hide(w, tip);
      } else if (wp == kLeaveTimer && tip.current >= 0 && size_t(tip.current) < tip.tools.size()) {
        // The pointer left the tool without a message to say so (onto another window).
        const Tool& t = tip.tools[size_t(tip.current)];
        POINT p;
        GetCursorPos(&p);
        // Brought to screen coordinates in either case, to be compared with what GetCursorPos
        // gives.
        RECT r = t.rect;
        HWND tw = toolWindow(t);
        if (t.flags & TTF_IDISHWND) GetWindowRect(tw, &r);
        else MapWindowPoints(t.hwnd, HWND{}, reinterpret_cast<POINT*>(&r), 2);
        if (!PtInRect(&r, p)) {
          hide(w, tip);
          // Forgetting the tool lets its delay start afresh when the pointer returns to it.
          tip.current = -1;
        }
      }
      return 0;
    }
    case TTM_ADDTOOLW:
    case TTM_ADDTOOLA: return lp ? addTool(w, fromInfo(reinterpret_cast<const void*>(lp), m == TTM_ADDTOOLA)) : FALSE;
    case TTM_DELTOOLW:
    case TTM_DELTOOLA:
      if (auto* ti = reinterpret_cast<const TOOLINFOW*>(lp)) deleteTool(w, ti->hwnd, ti->uId);
      return 0;
    case TTM_GETTOOLINFOW:
    case TTM_GETTOOLINFOA: return getTool(w, reinterpret_cast<void*>(lp), m == TTM_GETTOOLINFOA);
    case TTM_SETTOOLINFOW:
    case TTM_SETTOOLINFOA:
    case TTM_UPDATETIPTEXTW:
    case TTM_UPDATETIPTEXTA: {
      if (!lp) return 0;
      bool ansi = m == TTM_SETTOOLINFOA || m == TTM_UPDATETIPTEXTA;
      Tool t = fromInfo(reinterpret_cast<const void*>(lp), ansi);
      std::lock_guard lk(tipMu);
      Tip& tip = tips()[uint32_t(w)];
      int at = findTool(tip, t.hwnd, t.id);
      if (at < 0) return 0;
      Tool& have = tip.tools[size_t(at)];
      if (m == TTM_UPDATETIPTEXTW || m == TTM_UPDATETIPTEXTA) {
        // Only the text is taken; the rectangle, flags and lParam of the caller's record are
        // ignored.
        have.text = t.text, have.callback = t.callback, have.ansi = ansi;
      } else {
        UINT keep = have.flags & TTF_SUBCLASS;  // the subclassing stays as it was made
        have = t;
        have.flags = (have.flags & ~UINT(TTF_SUBCLASS)) | keep;
      }
      return 0;
    }
    case TTM_NEWTOOLRECTW:
    case TTM_NEWTOOLRECTA: {
      auto* ti = reinterpret_cast<const TOOLINFOW*>(lp);
      if (!ti) return 0;
      std::lock_guard lk(tipMu);
      Tip& tip = tips()[uint32_t(w)];
      if (int at = findTool(tip, ti->hwnd, ti->uId); at >= 0) tip.tools[size_t(at)].rect = ti->rect;
      return 0;
    }
    case TTM_GETTOOLCOUNT: {
      std::lock_guard lk(tipMu);
      return LRESULT(tips()[uint32_t(w)].tools.size());
    }
    case TTM_RELAYEVENT:
      if (auto* msg = reinterpret_cast<const MSG*>(lp)) relay(w, *msg);
      return 0;
    case TTM_ACTIVATE: {
      std::lock_guard lk(tipMu);
      Tip& tip = tips()[uint32_t(w)];
      tip.active = wp != 0;
      if (!tip.active) hide(w, tip);
      return 0;
    }
    case TTM_POP: {
      std::lock_guard lk(tipMu);
      hide(w, tips()[uint32_t(w)]);
      return 0;
    }
    case TTM_SETDELAYTIME: {
      std::lock_guard lk(tipMu);
      Tip& tip = tips()[uint32_t(w)];
      // The low word is signed: 0xFFFF reads as -1 and asks for the default, and the longest delay
      // is 32767 ms.
      int ms = int(int16_t(LOWORD(lp)));
      bool reset = ms < 0;
      switch (int(wp)) {
        case TTDT_INITIAL: tip.initial = reset ? 500u : UINT(ms); break;
        case TTDT_AUTOPOP: tip.autopop = reset ? 5000u : UINT(ms); break;
        case TTDT_AUTOMATIC:
          tip.initial = reset ? 500u : UINT(ms);
          // Ten times the initial delay, the same ratio as the defaults: 300 gives an auto-pop of
          // 3000.
          tip.autopop = reset ? 5000u : UINT(ms) * 10;
          break;
      }
      return 0;
    }
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

void registerToolTips() {
  // Makes repeated calls harmless, also from several threads: the class is registered by the first
  // one.
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_GLOBALCLASS | CS_SAVEBITS;
    wc.lpfnWndProc = tipProc;
    wc.lpszClassName = TOOLTIPS_CLASSW;
    RegisterClassExW(&wc);
  });
}

}  // namespace kalo::wl
