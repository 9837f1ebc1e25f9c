// The stack window and the active line. At every input prompt the session asks the interpreter
// where execution stands ((3 10): event type, line, function, message), publishes it in the
// runtime's ActiveET/ActiveNumb/ActiveObj/ActivePrompt and refreshes the one stack window, which
// shows the state indicator ((3 1)) as read-only lines. The window is hidden, never destroyed,
// when the user closes it, so it comes back where it was.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <kalo/cdr.h>

#include "sessdebug.h"

namespace proc120 {

namespace {

// Keeps one text window in step with the interpreter. ShowStack runs at a prompt: it asks for the
// active line, publishes it when it changed, lets the hooks close and open editors, sets the
// status texts, and then has CreateStackWindow refill an existing stack window. CreateStackWindow
// also serves a direct call, building the window when there is none. Both send their requests
// through a RequestLink; the overloads taking window handles only wrap these in a FrameLink and
// note the signal frame in g_stack, where StackWindowProc finds it for its name commands.
constexpr wchar_t kNoChar = 0;
constexpr char16_t kStackClass[] = u"KALO STACK CLASS";
constexpr int kStackColour = 10;
constexpr int kCmdCopy = 1540, kCmdClose = 1690, kCmdHelp = 2340, kCmdOpenObject = 6100;
constexpr int kHelpTopic = 6007;
constexpr uintptr_t kStackAccelerators = 1016;
constexpr UINT kScClose = 0xF060;
constexpr DWORD kExAppWindow = 0x00040000;
constexpr DWORD kStackStyle = 0xCF0000;  // WS_OVERLAPPEDWINDOW

// There is one instance for the process. The window handle may be stale, so users test it with
// IsWindow; the partner number selects the options subkey and appears in the title; lines is a
// copy of the shown text for StackWindowLines.
struct StackState {
  HWND window{};
  HWND signalFrame{};
  int32_t partner = 0;
  bool registered = false;
  std::vector<std::u16string> lines;
};
StackState g_stack;

// The text window of the stack window.
HWND textWindow(HWND w) { return uint32_t(w) ? GetDlgItem(w, kClientId) : HWND{}; }

HWND handleProp(HWND w, const char* name) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, name)))); }

std::string subsection() { return "Processor " + std::to_string(g_stack.partner); }

// Registering a class name twice fails, so success is remembered. After a failure the flag stays
// false and the next call tries again.
bool registerClass() {
  if (g_stack.registered) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = StackWindowProc;
  wc.lpszClassName = kStackClass;
  g_stack.registered = RegisterClassExW(&wc) != 0;
  return g_stack.registered;
}

// The answer of a flat request, waited for on the frame; failures are reported as the Part's
// specification failures are.
std::optional<std::string> flatRequest(RequestLink& link, int32_t sub) {
  std::string answer;
  // Results 1 and 2 get a status text with a warning beep; other failures and malformed answers
  // return nullopt silently.
  int rc = link.Exchange(BuildFlatRequest(3, sub), &answer);
  if (rc == 1 || rc == 2) {
    link.Status(BEEP_WARNING, rc == 1 ? u"System Error - Interlock" : u"System Error - Shared memory shortage");
    return std::nullopt;
  }
  if (rc != 0) return std::nullopt;
  int form = -1;
  // Callers cast the bytes straight to CdrHeader and read counts from it, so the size, the
  // structure and the host form are all checked here first.
  if (answer.size() < sizeof(CdrHeader) || CdrValidate(answer.data(), answer.size(), &form) != CDR_OK ||
      form != CDR_FORM_HOST)
    return std::nullopt;
  return answer;
}

// Accepts a scalar or vector of characters; a higher rank or another type gives an empty text. A
// four-byte character of 0x10000 or more becomes U+FFFD, so each item stays one unit.
std::u16string textOf(const CdrHeader* it) {
  std::u16string out;
  if (it->rank > 1) return out;
  if (it->type == CDR_CHAR1) return Widen1(std::string_view(static_cast<const char*>(CdrDataC(it)), it->count));
  if (it->type == CDR_CHAR4) {
    const auto* d = static_cast<const uint32_t*>(CdrDataC(it));
    for (uint32_t k = 0; k < it->count; ++k) out.push_back(d[k] < 0x10000 ? char16_t(d[k]) : u'\uFFFD');
  }
  return out;
}

// Builds the record by hand from the window's present rectangle: three words, two points and a
// rectangle make 12 + 16 + 16 = 44 bytes, the size placeNew asks for. A hidden window is saved as
// hidden. The window must still exist, which is why WM_DESTROY calls this.
void savePlacement(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  struct {
    uint32_t length, flags, showCmd;
    POINT minPos, maxPos;
    RECT normal;
  } p{44, 0, uint32_t(IsWindowVisible(w) ? SW_SHOWNORMAL : SW_HIDE), {}, {}, r};
  static_assert(sizeof p == 44);
  SaveOption("Session Manager", subsection().c_str(), kStackPlacement, &p, sizeof p);
}

// The first placement of a new window: the saved one, or room for the state indicator.
void placeNew(HWND w, int32_t rows, int32_t columns) {
  uint32_t len = 44;
  uint8_t probe[44];
  // The bytes read here are not used: the read only tells whether a placement is stored, and
  // RestoreWindowPlacement then applies it.
  if (ReadOption("Session Manager", subsection().c_str(), kStackPlacement, probe, &len) == 0) {
    RestoreWindowPlacement("Session Manager", w, kStackPlacement, subsection().c_str());
    return;
  }
  textwin::Mle* m = textwin::MleOf(textWindow(w));
  int cw = m ? m->charWidth : 8, lh = m ? m->lineHeight : 16;
  // Room for at least 35 columns and 15 rows. With the fallback cell of 8 by 16 and a short stack,
  // that is 280 by 240 pixels before the scroll bars.
  RECT r{0, 0, std::max(35, columns) * cw + GetSystemMetrics(SM_CXVSCROLL),
         std::max(15, rows) * lh + GetSystemMetrics(SM_CYHSCROLL)};
  HWND bar = GetDlgItem(w, kStatusId);
  RECT br{};
  if (uint32_t(bar)) GetWindowRect(bar, &br);
  r.bottom += br.bottom - br.top;
  // Turns the wanted client size into the outer size that SetWindowPos takes. The resulting left
  // and top are negative, hence the differences below.
  AdjustWindowRect(&r, kStackStyle, FALSE);
  SetWindowPos(w, HWND{}, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(w, SW_SHOWNORMAL);
}

// A static inside the function is built at first use, so the hooks can be set whatever the
// initialisation order of other sources.
StackToolHooks& toolHooks() {
  static StackToolHooks hooks;
  return hooks;
}

}  // namespace

bool IsNameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'\u2206' || c == u'\u2359' || c == u'\u00AF' || c == u'\u2395' || (c >= 0xC0 && c <= 0x24F);
}

void SetStackToolHooks(StackToolHooks hooks) { toolHooks() = std::move(hooks); }

// The bar gets WM_SIZE first because a status bar sets its own height; only then can it be
// measured and the rest given to the text window. In a frame lower than the bar the text window
// gets height 0, not a negative one.
void LayoutStatusFrame(HWND w) {
  RECT c{};
  GetClientRect(w, &c);
  HWND bar = GetDlgItem(w, kStatusId);
  int barHeight = 0;
  if (uint32_t(bar)) {
    SendMessageW(bar, WM_SIZE, 0, MAKELPARAM(c.right, c.bottom));
    RECT br{};
    GetWindowRect(bar, &br);
    barHeight = br.bottom - br.top;
  }
  if (HWND t = GetDlgItem(w, kClientId); uint32_t(t))
    MoveWindow(t, 0, 0, c.right, std::max(0, int(c.bottom) - barHeight), TRUE);
}

// Takes the character at the last mouse position and widens it both ways over name characters. In
// "FOO[3] BAR" with the mouse at column 8, a moves back to 7 and b on to 10, giving "BAR". A
// position outside the text or on another character gives an empty name.
std::u16string NameUnderMouse(HWND t) {
  textwin::Mle* m = textwin::MleOf(t);
  if (!m) return {};
  textwin::TextPos p = m->PositionToCaret(m->lastMouse.x, m->lastMouse.y);
  if (p.line < 0 || p.line > m->store.LastRecord()) return {};
  std::u16string line = m->store.LineText(p.line);
  size_t a = size_t(std::max(0, p.column));
  if (a >= line.size() || !IsNameChar(line[a])) return {};
  size_t b = a;
  while (a > 0 && IsNameChar(line[a - 1])) --a;
  while (b < line.size() && IsNameChar(line[b])) ++b;
  return line.substr(a, b - a);
}

HWND StackWindow() { return g_stack.window; }
std::vector<std::u16string> StackWindowLines() { return g_stack.lines; }

// DestroyWindow runs WM_DESTROY, which saves the placement and clears the handle; clearing it
// again here covers a handle whose window was already gone.
void DestroyStackWindow() {
  if (uint32_t(g_stack.window) && IsWindow(g_stack.window)) DestroyWindow(g_stack.window);
  g_stack.window = HWND{};
}

namespace {
std::u16string g_workspace;
}
// The name goes into the title when a window is created; one that already exists keeps its title.
void SetStackWorkspaceName(std::u16string_view name) { g_workspace = name; }

HWND CreateStackWindow(HWND status, HWND signalFrame, int activate) {
  FrameLink link(status, signalFrame);
  if (!uint32_t(signalFrame)) {
    link.Status(BEEP_ERROR, kStillWaiting);
    return HWND{};
  }
  g_stack.signalFrame = signalFrame;
  HWND var = handleProp(signalFrame, kPropSvObject);
  // Set before the window is made, since the title and the options subkey use it. Without the
  // variable's window the earlier partner stays.
  if (uint32_t(var)) g_stack.partner = QueryPartner(var);
  return CreateStackWindow(link, activate);
}

// Returns the window, new or refilled, or a null handle when a request is pending, the request
// fails or the window cannot be made.
HWND CreateStackWindow(RequestLink& link, int activate) {
  if (link.Waiting()) {
    link.Status(BEEP_ERROR, kStillWaiting);
    return HWND{};
  }
  // Asked before anything is touched, so a failed request leaves an existing window with its old
  // lines.
  auto answer = flatRequest(link, 1);
  if (!answer) return HWND{};
  bool created = false;
  if (!uint32_t(g_stack.window) || !IsWindow(g_stack.window)) {
    if (!registerClass()) return HWND{};
    std::u16string title = u"KALO " + Widen1(std::to_string(g_stack.partner)) + u" - Stack - " + g_workspace;
    // With the taskbar option the window has no owner and gets the app-window style, so it has its
    // own taskbar button; otherwise it is owned by TaskOwner.
    bool appWindow = SettingsBlock && SettingsBlock->ObjectTaskBar;
    HWND w = CreateWindowExW(appWindow ? kExAppWindow : 0, kStackClass, title.c_str(), kStackStyle, CW_USEDEFAULT,
                             CW_USEDEFAULT, 500, 400, appWindow ? HWND{} : TaskOwner, 0, HINSTANCE{}, nullptr);
    if (!uint32_t(w)) return HWND{};
    g_stack.window = w;
    created = true;
  }
  HWND w = g_stack.window;
  HWND t = textWindow(w);
  textwin::Mle* m = textwin::MleOf(t);
  // Emptied first: the lines are the state indicator now, nothing of before.
  if (m && m->store.RecordCount() > 0) m->store.ReplaceLines(0, m->store.RecordCount(), {});
  g_stack.lines.clear();
  int32_t rows = 0, columns = 0;
  const auto* si = reinterpret_cast<const CdrHeader*>(answer->data());
  if (m && (si->type == CDR_CHAR1 || si->type == CDR_CHAR4) && si->rank <= 2) {
    // A state indicator the text window refuses leaves the window empty.
    m->store.InsertCdr(reinterpret_cast<const uint8_t*>(answer->data()), answer->size(), false, kStackColour, true, 0);
    // Read back from the store rather than from the answer, so rows and columns are those really
    // shown.
    for (int32_t i = 0; i <= m->store.LastRecord(); ++i) {
      g_stack.lines.push_back(m->store.LineText(i));
      columns = std::max(columns, int32_t(g_stack.lines.back().size()));
    }
    rows = int32_t(g_stack.lines.size());
    m->store.MoveCaret(0, 0);
    m->InvalidateAll();
    m->UpdateScrollBars();
  }
  // Done after filling because the first size depends on the rows and columns. An existing window
  // is not moved.
  if (created) placeNew(w, rows, columns);
  // With activate 0, as at a prompt, an existing window keeps its visibility and the focus stays
  // where the user types.
  if (activate) {
    if (!IsWindowVisible(w)) ShowWindow(w, SW_SHOWNORMAL);
    ActivateWindow(w);
    SetFocus(t);
    if (m) m->SetCaret({0, 0});
  }
  return w;
}

void ShowActiveLine() {
  std::u16string active(ActiveObj);
  for (HWND w : WindowListWindows()) {
    // Only object editors whose name class is 3 or 4 take part; other listed windows are passed
    // over.
    if (reinterpret_cast<intptr_t>(GetPropA(w, kPropWindowType)) != WT_OBJECT_EDITOR) continue;
    intptr_t cls = reinterpret_cast<intptr_t>(GetPropA(w, kPropNameClass));
    if (cls != 3 && cls != 4) continue;
    textwin::Mle* m = textwin::MleOf(GetDlgItem(w, kClientId));
    if (!m) continue;
    // Done before the name test: the active line may have just left this editor, which then needs
    // repainting as well.
    m->InvalidateAll();
    auto* name = static_cast<const WCHAR*>(GetPropA(w, kPropObjectName));
    // The caret moves only in the editor of the active object, and only if the line exists in its
    // text, which may be shorter than the interpreter's.
    if (name && active == name && ActivePrompt && int32_t(ActiveNumb) <= m->store.LastRecord())
      m->SetCaret({0, int32_t(ActiveNumb)});
  }
}

StackStatus ShowStack(HWND session, HWND signalFrame, PromptFlags& flags, const DebugOptions& options,
                      const StackHooks& hooks) {
  FrameLink link(session, signalFrame);
  // Without a signal frame there is nowhere to send a request, so nothing is shown or refreshed.
  if (!uint32_t(signalFrame)) return {};
  g_stack.signalFrame = signalFrame;
  return ShowStack(link, session, flags, options, hooks);
}

// Returns the texts it put in the status bar, so a caller can know them without reading the
// window. Clears flags.stop and flags.error when they have led to an editor being opened.
StackStatus ShowStack(RequestLink& link, HWND session, PromptFlags& flags, const DebugOptions& options,
                      const StackHooks& hooks) {
  StackStatus shown;
  auto message = [&](const std::u16string& text) {
    shown.message = text;
    ShowStatusText(session, BEEP_NONE, -1, text);
  };
  auto part3 = [&](const std::u16string& text) {
    shown.part3 = text;
    ShowStatusText(session, BEEP_NONE, 3, text);
  };
  // While a function waits for quad or quote-quad input, only the status text changes: no request
  // is sent, and the active line, stack window and watches stay as they are.
  if (flags.quadPrompt || flags.class14) {
    if (options.showErrors) part3(flags.quadPrompt ? u"\u2395 Input" : u"\u235E Input");
    else message(u"");
    return shown;
  }
  if (link.Waiting()) return shown;
  auto answer = flatRequest(link, 10);
  if (answer) {
    const auto* v = reinterpret_cast<const CdrHeader*>(answer->data());
    // An answer of another shape leaves the active line alone, but the stack window and the
    // watches below are still refreshed.
    if (v->type == CDR_NESTED && v->rank == 1 && v->count == 4) {
      const CdrHeader *et = CdrSubC(v, 0), *ln = CdrSubC(v, 1), *fn = CdrSubC(v, 2), *em = CdrSubC(v, 3);
      if (et->type == CDR_INT && et->count == 2 && ln->type == CDR_INT && ln->count == 1) {
        const auto* e = static_cast<const int32_t*>(CdrDataC(et));
        uint32_t line = uint32_t(*static_cast<const int32_t*>(CdrDataC(ln)));
        // The name is cut before it is compared and stored, so an overlong name still compares
        // equal at the next prompt.
        std::u16string name = textOf(fn).substr(0, 255), text = textOf(em);
        if (ActiveET[0] != uint32_t(e[0]) || ActiveET[1] != uint32_t(e[1]) || ActiveNumb != line ||
            name != std::u16string(ActiveObj)) {
          ActiveET[0] = uint32_t(e[0]);
          ActiveET[1] = uint32_t(e[1]);
          ActiveNumb = line;
          // The whole buffer is cleared first, since the copy adds no end: without this, "FOO"
          // after "LONGNAME" would read "FOOGNAME".
          std::fill(std::begin(ActiveObj), std::end(ActiveObj), kNoChar);
          std::copy(name.begin(), name.end(), ActiveObj);
          ActivePrompt = 1;
        }
        // Comes before openEditor, so that the editor opened for this stop is not among those
        // closed.
        if (options.closeOnExit && hooks.closeAutoOpened) hooks.closeAutoOpened();
        bool event = e[0] != 0 || e[1] != 0;
        // An error needs a nonzero event as well as its flag, while a stop needs only its flag.
        // Clearing both keeps the next prompt from opening an editor for the same stop again.
        if ((flags.error && options.openOnError && event) || (options.openOnStop && flags.stop)) {
          if (hooks.openEditor) hooks.openEditor(name, int32_t(line));
          flags.stop = flags.error = false;
        }
        // Runs after the hooks, so an editor opened just now also gets its caret on the active
        // line.
        ShowActiveLine();
        std::u16string at = name + u"[" + Widen1(std::to_string(line)) + u"]";
        if (options.showErrors && !event && line != 0 && !name.empty()) {
          message(text.empty() ? at : at + u" " + text);
          part3(flags.quadPrompt ? u"\u2395 Input" : flags.class14 ? u"\u235E Input" : u"Stopped");
        } else if (options.showErrors && !text.empty() && flags.error) {
          part3(u"Error");
          message(name.empty() ? text : at + u" " + text);
        } else {
          message(u"");
        }
      }
    }
  }
  // Only refreshes a window that exists; a prompt does not create one, and one the user has hidden
  // stays hidden while its lines are kept current.
  if (uint32_t(g_stack.window) && IsWindow(g_stack.window)) CreateStackWindow(link, 0);
  if (hooks.refreshWatches) hooks.refreshWatches();
  return shown;
}

// When the class already exists with another window procedure, SetAplClassProc is called with
// MleProc for it. Stack windows depend on this, as their lines are reached through MleOf.
void RegisterToolTextClass() {
  textwin::RegisterMleClass();
  WNDCLASSEXW mle{};
  if (GetClassInfoExW(HINSTANCE{}, textwin::kMleClass, &mle) && mle.lpfnWndProc != textwin::MleProc)
    SetAplClassProc("MleProc", textwin::MleProc);
}

LRESULT StackWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      SetPropA(w, kPropWindowType, reinterpret_cast<HANDLE>(intptr_t(WT_STACK)));
      // The bar and the text window get fixed ids, by which LayoutStatusFrame and textWindow find
      // them; no handles are stored.
      HWND bar = CreateWindowExW(0, STATUSCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, w, kStatusId, HINSTANCE{},
                                 nullptr);
      RegisterToolTextClass();
      RECT c{};
      GetClientRect(w, &c);
      HWND t =
          CreateWindowExW(WS_EX_CLIENTEDGE, textwin::kMleClass, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0,
                          0, c.right, c.bottom, w, kClientId, HINSTANCE{}, nullptr);
      // Returning -1 from WM_CREATE makes CreateWindowExW fail, so CreateStackWindow gives a null
      // handle instead of half a window.
      if (!uint32_t(bar) || !uint32_t(t)) return -1;
      // Read-only in use: the session log's colours, no line numbers, no ruler, always busy.
      if (textwin::Mle* m = textwin::MleOf(t)) {
        // The colours are copied once, at creation, and only if the session log exists; otherwise
        // the text window keeps its own.
        if (uint32_t(Session))
          if (textwin::Mle* log = textwin::MleOf(GetDlgItem(Session, kClientId)))
            std::copy(std::begin(log->colors), std::end(log->colors), std::begin(m->colors));
      }
      SendMessageW(t, textwin::MLE_SETLINENUMBERS, 0, 0);
      SendMessageW(t, textwin::MLE_SETRULER, 0, 0);
      // The message number itself comes from the settings block; zero means there is none to send.
      if (SettingsBlock && SettingsBlock->WM_OBJECTPARTIALMARKING)
        SendMessageW(t, SettingsBlock->WM_OBJECTPARTIALMARKING, SettingsBlock->ObjectPartialMarking, 0);
      SendMessageW(t, textwin::MLE_SETBUSY, 1, 0);
      SetPropA(w, kPropHelpLibrary, const_cast<char*>("proc120.chm"));
      if (HACCEL keys = LoadAcceleratorsW(ResourceDllInstance, kStackAccelerators); uint32_t(keys))
        SetPropA(w, kPropAccelerator, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(keys))));
      LayoutStatusFrame(w);
      return 0;
    }
    case WM_DESTROY:
      // Must happen here, while the window still has a rectangle and a visibility to save.
      savePlacement(w);
      RemovePropA(w, kPropHelpLibrary);
      RemovePropA(w, kPropAccelerator);
      RemovePropA(w, kPropWindowType);
      if (g_stack.window == w) g_stack.window = HWND{};
      return 0;
    case WM_SIZE: LayoutStatusFrame(w); return 0;
    case WM_HELP: AplHtmlHelp(w, "proc120.chm", 0x000F, kHelpTopic); return 1;
    case WM_COMMAND: {
      int id = LOWORD(wp);
      if (id == kCmdCopy) return SendMessageW(textWindow(w), WM_COPY, 0, 0);
      // Goes through WM_SYSCOMMAND so that the menu command and the frame's close button both end
      // in the same hiding.
      if (id == kCmdClose) return SendMessageW(w, WM_SYSCOMMAND, kScClose, 0);
      if (id == kCmdHelp) {
        AplHtmlHelp(w, "proc120.chm", 0x000F, kHelpTopic);
        return 0;
      }
      // These commands act on names and are left to the installed hook, with the signal frame for
      // its requests; without a hook they do nothing.
      if (id == 2290 || id == 2300 || id == 2310 || id == 2320 || id == 2350 || id == 2380 || id == 2390 ||
          id == 2400) {
        if (toolHooks().nameOperation) toolHooks().nameOperation(w, g_stack.signalFrame, id);
        return 0;
      }
      // Any other command belongs to the text window, whose answer is passed back.
      return SendMessageW(textWindow(w), WM_COMMAND, wp, lp);
    }
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of wParam itself, so they are masked off before comparing.
      // Hiding keeps the text and position; DestroyStackWindow does not pass here and really ends
      // the window.
      if ((wp & 0xFFF0) == kScClose) {
        ShowWindow(w, SW_HIDE);
        return 0;
      }
      break;
    case textwin::MLE_CARETMOVED: ShowStatusText(w, BEEP_NONE, 0, u""); return 0;
    case textwin::MLE_ENTER: {
      ShowStatusText(w, BEEP_NONE, 0, u"");
      // Only when wp is 2 does lp carry a context command to act on; everything else is answered
      // with 1 and ignored.
      if (wp != 2) return 1;
      int bp = BreakpointCommandOfContext(int(lp));
      // The name comes from the last mouse position in the text, not from the caret. With no name
      // there, neither breakpoints nor the open command do anything.
      std::u16string name = NameUnderMouse(textWindow(w));
      if (bp && !name.empty()) SetBreakpoints(w, g_stack.signalFrame, bp, name.c_str(), int(name.size()), 1);
      if (lp == kCmdOpenObject && !name.empty() && toolHooks().open) toolHooks().open(w, g_stack.signalFrame, name);
      return 1;
    }
    default:
      // The number is known only at run time, so it cannot be a case label. Zero is excluded
      // because an unset number would otherwise match WM_NULL.
      if (SettingsBlock && msg == SettingsBlock->WM_DEFAULTFONTCHANGE && msg != 0)
        return SendMessageW(textWindow(w), msg, wp, lp);
      break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace proc120
