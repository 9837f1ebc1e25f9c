// Watch windows: top-level windows of "KALO WATCH CLASS", each a read-only text window under a
// status bar showing one name or expression as the interpreter answers for it now. The session
// keeps the list; one watch per text (watching it again brings the first forward), and every
// window is asked anew whenever the workspace may have changed, unless the interpreter runs.
#include <algorithm>
#include <map>
#include <memory>

#include <kalo/winlayer.h>

#include "tools.h"

namespace proc120 {

namespace {

constexpr char16_t kWatchClass[] = u"KALO WATCH CLASS";
constexpr char kPropWatchState[] = "KALO Property - Watch State";
constexpr char kPropTitle[] = "KALO Property - Title";
constexpr char kPropStatusParts[] = "KALO Property - Status Parts";
constexpr DWORD kWatchStyle = 0xCF0000;  // WS_OVERLAPPEDWINDOW
// Added to the window style when the watch was opened on an expression and not on a name.
constexpr DWORD kExpressionBit = 0x1;
constexpr DWORD kExAppWindow = 0x00040000;
constexpr uintptr_t kWatchAccelerators = 1017;
constexpr int kMinWidth = 600, kMinHeight = 400, kDesktopMargin = 50;
constexpr int kCmdCopy = 1540, kCmdClose = 1690, kCmdHelp = 2340, kCmdEmpty = 2150, kCmdOpenObject = 6100;
constexpr int kHelpContext = 4013, kHelpCommand = 7009;
constexpr UINT kScClose = 0xF060;
constexpr int kWatchColour = 10;

// What a watch window owns.
struct WatchState {
  // Window properties hold pointers into these two strings, so neither may be changed while the
  // window lives.
  std::u16string text, title;
  bool expression = false;
  std::u16string parts[kWatchParts];
  // Points into parts and ends with a null, hence the extra entry. The window property holds the
  // address of this array.
  const WCHAR* partPointers[kWatchParts + 1]{};
  std::vector<std::u16string> lines;
};

struct Watches {
  std::vector<HWND> windows;
  // Owns the states. The windows keep raw pointers to them, which stay valid as the map grows
  // because each state is allocated on its own.
  std::map<uint32_t, std::unique_ptr<WatchState>> states;  // by window
  bool registered = false;
  std::function<HWND()> signalFrame;
};
Watches g_watch;

// Null for a window without the property, which includes a watch whose WM_DESTROY has been
// handled.
WatchState* stateOf(HWND w) { return static_cast<WatchState*>(GetPropA(w, kPropWatchState)); }
HWND textWindow(HWND w) { return uint32_t(w) ? GetDlgItem(w, kClientId) : HWND{}; }
HWND signalFrame() { return g_watch.signalFrame ? g_watch.signalFrame() : HWND{}; }

bool registerClass() {
  if (g_watch.registered) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WatchWindowProc;
  wc.lpszClassName = kWatchClass;
  // A failed registration leaves the flag false, so the next watch tries again.
  g_watch.registered = RegisterClassExW(&wc) != 0;
  return g_watch.registered;
}

// The system colours of a read-only watch: button face behind button text.
void setColours(HWND t) {
  textwin::Mle* m = textwin::MleOf(t);
  if (!m) return;
  // Entry 0 is the background; the others colour the text of each class.
  m->colors[0] = textwin::MleColor{COLORREF(GetSysColor(COLOR_BTNFACE)), false};
  for (int i = 1; i < textwin::kMleColors; ++i)
    m->colors[i] = textwin::MleColor{COLORREF(GetSysColor(COLOR_BTNTEXT)), false};
  m->InvalidateAll();
}

// A window not smaller than 600 × 400, nor reaching past the desktop less 50 pixels.
void sizeWindow(HWND w) {
  RECT r{}, desk{};
  GetWindowRect(w, &r);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &desk, 0);
  // Used when the work area query left an empty rectangle: the whole screen stands in for it.
  if (desk.right <= desk.left) desk = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  int width = std::max(int(r.right - r.left), kMinWidth), height = std::max(int(r.bottom - r.top), kMinHeight);
  // The desktop limit is applied after the minimum and wins over it. With the left edge at 1500 on
  // a desktop 1920 wide, the 600 minimum is cut to 1920 - 1500 - 50 = 370. The later max with 1
  // covers a window that starts beyond the limit.
  width = std::min(width, int(desk.right - r.left) - kDesktopMargin);
  height = std::min(height, int(desk.bottom - r.top) - kDesktopMargin);
  SetWindowPos(w, HWND{}, 0, 0, std::max(width, 1), std::max(height, 1), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Shows the parts up to the first empty one: with parts 0 to 3 filled, 4 empty and 5 filled, four
// are shown. The pointers are taken again on each call because assigning new texts can move their
// storage.
void showStatus(HWND w, WatchState* s) {
  int n = 0;
  while (n < kWatchParts && !s->parts[n].empty()) {
    s->partPointers[n] = s->parts[n].c_str();
    ++n;
  }
  for (int k = n; k <= kWatchParts; ++k) s->partPointers[k] = nullptr;
  SetPropA(w, kPropStatusParts, s->partPointers);
  FormatStatusWindow(w);
}

// The link a refresh asks on: the session's signal frame, its messages in this window.
bool sessionBusy() {
  // Without a session window or its text window the session counts as not busy.
  HWND log = uint32_t(Session) ? GetDlgItem(Session, kClientId) : HWND{};
  return uint32_t(log) && SendMessageW(log, textwin::MLE_GETBUSY, 0, 0) == 1;
}

void refresh(HWND w) {
  WatchState* s = stateOf(w);
  // While the session is busy nothing is asked and the window keeps its earlier lines and parts.
  if (!s || sessionBusy()) return;
  HWND frame = signalFrame();
  // The link is made before the frame is checked, since it also shows the message for a missing
  // frame.
  FrameLink link(w, frame);
  WatchView view;
  bool whole = uint32_t(frame) && BuildWatchView(link, s->text, s->expression, SessionFormatter(), &view);
  if (!uint32_t(frame)) link.Status(BEEP_ERROR, kStillWaiting);
  HWND t = textWindow(w);
  textwin::Mle* m = textwin::MleOf(t);
  // A refresh that failed after emptying the view still replaces the text with what it had built.
  // One that failed earlier leaves the previous lines and status parts standing.
  if (view.emptied || whole) {
    if (m && m->store.RecordCount() > 0) m->store.ReplaceLines(0, m->store.RecordCount(), {});
    s->lines = view.lines;
    if (m && !view.lines.empty()) {
      std::vector<textwin::Line> lines;
      lines.reserve(view.lines.size());
      for (const std::u16string& l : view.lines) lines.push_back(textwin::Line{l, {}, 0, kWatchColour, 0, 0});
      m->store.InsertRecords(-1, std::move(lines), true);
    }
    if (m) {
      m->store.MoveCaret(0, 0);
      m->InvalidateAll();
      m->UpdateScrollBars();
    }
  }
  if (view.emptied || whole) {
    // The texts are copied into the state because the view ends with this call, while the status
    // bar's pointers must outlive it.
    std::copy(std::begin(view.parts), std::end(view.parts), std::begin(s->parts));
    showStatus(w, s);
  }
}

void closeWatch(HWND w) {
  auto& list = g_watch.windows;
  // The window leaves the list before it is destroyed; WM_DESTROY removes it again, which then
  // finds nothing.
  list.erase(std::remove(list.begin(), list.end(), w), list.end());
  DestroyWindow(w);
}

}  // namespace

void SetWatchSignalFrame(std::function<HWND()> frame) { g_watch.signalFrame = std::move(frame); }

// Returns a copy, so a caller can go through it while windows open or close.
std::vector<HWND> WatchWindows() { return g_watch.windows; }

// These are the lines kept by the last refresh that replaced the text, not read back from the text
// window; empty for a window without a watch state.
std::vector<std::u16string> WatchWindowLines(HWND w) {
  WatchState* s = stateOf(w);
  return s ? s->lines : std::vector<std::u16string>{};
}

int CreateWatchWindow(HWND owner, const WCHAR* text, int length, int expression) {
  // A null text is watched as empty, and a negative length counts as 0.
  std::u16string watched(text ? text : u"", text ? size_t(std::max(length, 0)) : 0);
  HWND w{};
  // Only the text is compared, so watching the same text as a name and as an expression gives one
  // window, which keeps the kind it was first opened with.
  for (HWND x : g_watch.windows)
    if (WatchState* s = stateOf(x); s && s->text == watched) w = x;
  if (!uint32_t(w)) {
    if (!registerClass()) return -2;
    // Stays 0 in the title when there is no signal frame or it carries no shared variable object.
    int32_t processor = 0;
    if (HWND f = signalFrame(); uint32_t(f)) {
      HWND var = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(f, kPropSvObject))));
      if (uint32_t(var)) processor = QueryPartner(var);
    }
    auto state = std::make_unique<WatchState>();
    state->text = watched;
    state->expression = expression != 0;
    state->title = u"KALO " + Widen1(std::to_string(processor)) + u" - Watch - ";
    // The window manager draws every caption, as a composing desktop does: the window's own
    // text, title and watched text together, is the caption, in a font that has the APL
    // characters, so the frame paints no caption of its own.
    std::u16string title = state->title + watched;
    // With this setting the window has no owner and the application window style; otherwise
    // TaskOwner owns it.
    bool appWindow = SettingsBlock && SettingsBlock->ObjectTaskBar;
    DWORD style = kWatchStyle | (expression ? kExpressionBit : 0);
    // The window takes its state in WM_CREATE.
    w = CreateWindowExW(appWindow ? kExAppWindow : 0, kWatchClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                        kMinWidth, kMinHeight, appWindow ? HWND{} : TaskOwner, 0, HINSTANCE{}, state.get());
    // The state is still owned by this function here, so a failed creation frees it on return.
    if (!uint32_t(w)) return -2;
    // Moving the pointer does not move the state, so the address WM_CREATE stored in the window
    // property stays right.
    g_watch.states[uint32_t(w)] = std::move(state);
    g_watch.windows.push_back(w);
    ShowWindow(w, SW_SHOWNORMAL);
  }
  (void)owner;
  // Both a new and a found window come through here. A found one is brought forward without being
  // refreshed; a new one was already filled during WM_CREATE.
  ActivateWindow(w);
  HWND t = textWindow(w);
  SetFocus(t);
  if (textwin::Mle* m = textwin::MleOf(t)) m->SetCaret({0, 0});
  return 0;
}

void WatchMarkedExpression(HWND owner, HWND sessionFrame, textwin::Mle* m) {
  FrameLink link(owner, sessionFrame);
  // Refused while an earlier request is still waiting, or without a frame to ask on.
  if (!uint32_t(sessionFrame) || link.Waiting()) {
    link.Status(BEEP_ERROR, kStillWaiting);
    return;
  }
  if (!m) return;
  textwin::LineStore& s = m->store;
  int32_t line = s.CaretLine();
  if (line < 0 || line > s.LastRecord()) return;
  // The line being edited is read from its live text.
  std::u16string text = s.LineText(line);
  // The end is cut before the start because both columns count from the start of the full line.
  // For "A+B×C" marked from column 2 to 3, resize leaves "A+B" and substr then gives "B". A mark
  // that begins or ends on another line does not cut this one on that side.
  if (m->HasSelection()) {
    auto [a, b] = m->Ordered();
    if (b.line == line && b.column >= 0 && size_t(b.column) < text.size()) text.resize(size_t(b.column));
    if (a.line == line && a.column > 0) text = text.substr(std::min(text.size(), size_t(a.column)));
  }
  size_t first = text.find_first_not_of(u' ');
  // A blank line, or a marked part of blanks only, opens no watch.
  if (first == std::u16string::npos) return;
  text = text.substr(first);
  std::u16string formatted = textwin::FormatRecord(text, nullptr, nullptr);
  // A form longer than a line is cut by the formatter, losing the expression's end: the text
  // is then watched as it was.
  if (formatted.size() > size_t(textwin::LineStore::kMaxLineLength)) formatted.clear();
  // If the formatted text is empty or blank, the unformatted text is watched.
  if (size_t f = formatted.find_first_not_of(u' '); f != std::u16string::npos) text = formatted.substr(f);
  CreateWatchWindow(owner, text.c_str(), int(text.size()), 1);
}

void RefreshWatchWindows() {
  // Goes through a copy, because handling a message may close a window and change the list;
  // IsWindow skips those gone by then. The message is sent, so every refresh has finished on
  // return.
  for (HWND w : std::vector<HWND>(g_watch.windows))
    if (IsWindow(w)) SendMessageW(w, kWatchRefresh, 0, 0);
}

void DestroyWatchWindows() {
  // A copy again, since each WM_DESTROY erases its window from the list being walked.
  for (HWND w : std::vector<HWND>(g_watch.windows))
    if (IsWindow(w)) DestroyWindow(w);
  g_watch.windows.clear();
}

LRESULT WatchWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      auto* s = static_cast<WatchState*>(cs->lpCreateParams);
      // Returning -1 makes CreateWindowExW fail, which CreateWatchWindow reports as -2.
      if (!s) return -1;
      SetPropA(w, kPropWatchState, s);
      SetPropA(w, kPropWindowType, reinterpret_cast<HANDLE>(intptr_t(WT_WATCH)));
      SetPropA(w, kPropObjectName, const_cast<char16_t*>(s->text.c_str()));
      SetPropA(w, kPropTitle, const_cast<char16_t*>(s->title.c_str()));
      // Stands as the first status part until a refresh brings the interpreter's own parts.
      s->parts[0] = u"Class:";
      HWND bar = CreateWindowExW(0, STATUSCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, w, kStatusId, HINSTANCE{},
                                 nullptr);
      RegisterToolTextClass();
      RECT c{};
      GetClientRect(w, &c);
      HWND t = CreateWindowExW(WS_EX_CLIENTEDGE, textwin::kMleClass, u"",
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | 0x1, 0, 0, c.right, c.bottom, w,
                               kClientId, HINSTANCE{}, nullptr);
      if (!uint32_t(bar) || !uint32_t(t)) return -1;
      setColours(t);
      // The message number is a setting filled in at run time; 0 means there is none to send.
      if (SettingsBlock && SettingsBlock->WM_OBJECTPARTIALMARKING)
        SendMessageW(t, SettingsBlock->WM_OBJECTPARTIALMARKING, SettingsBlock->ObjectPartialMarking, 0);
      SendMessageW(t, textwin::MLE_SETLINENUMBERS, 0, 0);
      SendMessageW(t, textwin::MLE_SETRULER, 0, 0);
      SendMessageW(t, textwin::MLE_SETBUSY, 1, 0);
      SetPropA(w, kPropHelpLibrary, const_cast<char*>("proc120.chm"));
      if (HACCEL keys = LoadAcceleratorsW(ResourceDllInstance, kWatchAccelerators); uint32_t(keys))
        SetPropA(w, kPropAccelerator, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(keys))));
      LayoutStatusFrame(w);
      // The child windows, their colours and the layout must be in place before this, as refresh
      // writes into them. It runs before CreateWatchWindow has put the window in the list, and so
      // finds its state through the property.
      refresh(w);
      sizeWindow(w);
      return 0;
    }
    case WM_DESTROY: {
      // The properties go first, as several point into the state that the erase below frees.
      for (const char* p : {kPropWatchState, kPropWindowType, kPropObjectName, kPropTitle, kPropStatusParts,
                            kPropHelpLibrary, kPropAccelerator})
        RemovePropA(w, p);
      g_watch.states.erase(uint32_t(w));
      // Covers windows destroyed by a way other than closeWatch.
      auto& list = g_watch.windows;
      list.erase(std::remove(list.begin(), list.end(), w), list.end());
      return 0;
    }
    case kWatchRefresh: refresh(w); return 0;
    case WM_SIZE: LayoutStatusFrame(w); return 0;
    case WM_SYSCOLORCHANGE: setColours(textWindow(w)); return 0;
    case WM_HELP: AplHtmlHelp(w, "proc120.chm", 0x000F, kHelpContext); return 1;
    case textwin::MLE_CARETMOVED: ShowStatusText(w, BEEP_NONE, -1, u""); return 0;
    case textwin::MLE_ENTER: {
      // Only a wp of 2 is acted on here; lp then holds the command chosen for the name under the
      // mouse.
      if (wp != 2) return 1;
      std::u16string name = NameUnderMouse(textWindow(w));
      if (name.empty()) return 1;
      // Breakpoint commands are tried first; of the rest only the open command does anything, and
      // others are ignored.
      if (int bp = BreakpointCommandOfContext(int(lp)))
        SetBreakpoints(w, signalFrame(), bp, name.c_str(), int(name.size()), 1);
      else if (lp == kCmdOpenObject) OpenObjectFromTools(w, signalFrame(), name);
      return 1;
    }
    case WM_COMMAND: {
      int id = LOWORD(wp);
      if (id == kCmdCopy) return SendMessageW(textWindow(w), WM_COPY, 0, 0);
      if (id == kCmdClose) {
        closeWatch(w);
        return 0;
      }
      if (id == kCmdHelp) {
        AplHtmlHelp(w, "proc120.chm", 0x000F, kHelpCommand);
        return 0;
      }
      // The ids are listed one by one because only some name operations apply here. The others,
      // such as NO_FIND and the file commands, fall through to the text window.
      if (id == NO_COPY || id == NO_CUT || id == NO_DELETE || id == NO_WATCH || id == NO_DESCRIBE || id == NO_OPEN ||
          id == NO_PASTE || id == NO_DESCRIBE_CLIP) {
        NameOperation(w, signalFrame(), id);
        return 0;
      }
      if (id == kCmdEmpty) return 0;  // the watch's text is the interpreter's, not the user's
      return SendMessageW(textWindow(w), WM_COMMAND, wp, lp);
    }
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of wParam internally, so they are masked off before the
      // comparison.
      if ((wp & 0xFFF0) == kScClose) {
        closeWatch(w);
        return 0;
      }
      break;
    default:
      // This number is known only at run time and so cannot be a case label. The test against 0
      // keeps an unset number from matching WM_NULL.
      if (SettingsBlock && msg == SettingsBlock->WM_DEFAULTFONTCHANGE && msg != 0)
        return SendMessageW(textWindow(w), msg, wp, lp);
      break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace proc120
