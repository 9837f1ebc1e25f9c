// The monitor's window: one per user and machine, published in the trace section so that the
// shared variable processor hands it every trace line. A listener thread takes each line from the
// section under the processor's request/acknowledge events and posts it to the window, which
// keeps it in the ring, logs it and shows it in its colour.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <kalo/charcodes.h>
#include <kalo/options.h>
#include <kalo/panekit.h>
#include <kalo/shvarproc.h>
#include <kalo/svptcp.h>
#include <kalo/wl_resource.h>

#include "monitor.h"
#include "plat_kobj.h"
#include "svp_layout.h"
#include "svmonitor.h"

namespace svmon {

namespace {

// Carries no line itself; it only says that `incoming` may hold some.
constexpr UINT kTraceLine = WM_USER;
// For the first three, wp is the wanted state, 0 for off and anything else for on. The menu
// commands send them as well, so each switch is made in one place.
constexpr UINT kSvpLog = 1274, kSvpTimeStamp = 1275, kSvpTrace = 1276, kSvpRefresh = 1277;
constexpr const WCHAR* kClass = u"KALO Monitor Class";
constexpr const char* kHelpFile = "svmonitor.chm";
constexpr const char* kAccelProp = "KALO Property - Accelerator";
constexpr const char* kDialogProp = "KALO Property - Dialog";
constexpr uint32_t kTcpAvailable = 2;
constexpr int kPsrCommand4 = 4, kPsrCommand5 = 5;

// Menu commands.
enum : int {
  // These numbers must agree with those in the menu and accelerator resources.
  kCmdClear = 2560,
  kCmdPrint = 2480,
  kCmdPageSetup = 2500,
  kCmdTrace = 3030,
  kCmdLog = 3050,
  kCmdStamps = 2980,
  kCmdProcessors = 2510,
  kCmdMemory = 2890,
  kCmdStartTcp = 2880,
  kCmdStopTcp = 2910,
  kCmdPsr4 = 2040,
  kCmdPsr5 = 1260,
  kCmdHelp = 1810,
  kCmdHelpShared = 1840,
  kCmdHelpTcp = 1890,
  kCmdProduct = 2520,
  kCmdExit = 2580,
};

// The window's thread alone touches the ring, the log and the view. The listener thread passes its
// lines through `incoming`, which both sides use under `lock`.
struct Monitor {
  HWND w{};
  TraceRing ring;
  bool timeStamps = false;
  FILE* log = nullptr;
  HFONT font{};
  // Starting values that makeFont replaces once it has measured the font.
  int lineHeight = 16, columnWidth = 8, margin = 2;
  int top = 0, column = 0;  // first line and column shown
  std::mutex lock;
  std::deque<std::string> incoming;
  std::atomic<bool> listening{false};
  std::thread listener;
  PrintRecords print;
};

// Set before the window is created and cleared after the loop. MonitorProc leaves messages to the
// system while it is null.
Monitor* g_monitor = nullptr;

// Null while the shared memory is not attached, so its users test it or have made sure of it
// before.
svp::SvpAnchor* anchor() { return static_cast<svp::SvpAnchor*>(abp); }

uint32_t flags() { return anchor() ? anchor()->flags : 0; }
void setFlag(uint32_t bit, bool on) {
  if (!anchor()) return;
  if (on) anchor()->flags |= bit;
  else anchor()->flags &= ~bit;
}

// Both process numbers must be real ones; 0 and -1 each count as not running.
bool tcpRunning() {
  const svp::SvpAnchor* a = anchor();
  return a && a->peerpid != 0 && a->peerpid != -1 && a->tcppid != 0 && a->tcppid != -1;
}

void refreshTitle(Monitor& m) {
  // The flags are read from the shared memory each time and not remembered, so the title shows
  // their state at the moment of the call.
  char title[96];
  std::snprintf(title, sizeof title, "KALO SVP Monitor %s %s %s", (flags() & svp::AB_TRACE) ? "[Trace]" : "",
                (flags() & svp::AB_LOG) ? "[Log]" : "", tcpRunning() ? "[TCP/IP]" : "");
  SetWindowTextA(m.w, title);
}

int visibleLines(Monitor& m) {
  RECT r{};
  GetClientRect(m.w, &r);
  // At least 1, even for a window without height, because the result serves as the scroll page. A
  // height of 400 with lines of 16 gives 25.
  return std::max(1, int(r.bottom) / std::max(1, m.lineHeight));
}

void updateScroll(Monitor& m) {
  // The vertical bar counts lines of the ring, 0 to 1023 when it is full; the horizontal one
  // counts characters, 0 to 359.
  SCROLLINFO si{
      sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, m.ring.Count() - 1), UINT(visibleLines(m)), m.top, 0};
  SetScrollInfo(m.w, SB_VERT, &si, TRUE);
  SCROLLINFO hi{sizeof hi, SIF_RANGE | SIF_POS, 0, kMessageBytes - 1, 0, m.column, 0};
  SetScrollInfo(m.w, SB_HORZ, &hi, TRUE);
}

void scrollTo(Monitor& m, int top, int column) {
  // Brings any wish into range, so callers may pass values that are too small or too large. With
  // three lines the top can be 0 to 2; an empty ring gives 0.
  m.top = std::clamp(top, 0, std::max(0, m.ring.Count() - 1));
  m.column = std::clamp(column, 0, kMessageBytes - 1);
  updateScroll(m);
  InvalidateRect(m.w, nullptr, FALSE);
}

void setLog(Monitor& m, bool on) {
  if (on) {
    setFlag(svp::AB_LOG, true);
    // A log already open is kept. Opening it again with "wb" would empty the file.
    if (!m.log) {
      const char* name = anchor() ? anchor()->logfile : "";
      m.log = name[0] ? std::fopen(name, "wb") : nullptr;
      if (!m.log) {
        char line[kMessageBytes];
        // The 2 is printed as the message's first character, its colour byte. The line goes
        // straight into the ring because there is no log to write it to.
        std::snprintf(line, sizeof line, "%c CreateFile failed.  LastError: %li", 2, long(errno ? errno : 2));
        m.ring.Add(line, "", true);
        // Taken back so that the menu and the title do not claim a log that could not be opened.
        setFlag(svp::AB_LOG, false);
        updateScroll(m);
        InvalidateRect(m.w, nullptr, FALSE);
      }
    }
  } else {
    setFlag(svp::AB_LOG, false);
    if (m.log) std::fclose(m.log);
    m.log = nullptr;
  }
  refreshTitle(m);
}

void takeLine(Monitor& m, const std::string& message) {
  std::string stamp = m.timeStamps ? TimeStamp() : "";
  // The log is written before the display is considered, so lines reach the file even while the
  // trace display is off.
  if (m.log) {
    std::string l = LogLine(message.c_str(), stamp);
    if (std::fwrite(l.data(), 1, l.size(), m.log) != l.size())
      std::printf("%c WriteFile failed.  LastError: %li", 2, 0L);
    // Flushed line by line, so that the file is complete up to the last line even if the process
    // ends through _exit, which does not write out buffers.
    std::fflush(m.log);
  }
  // A line that was not stored changes nothing in the view, so there is nothing to redraw.
  if (!m.ring.Add(message.c_str(), stamp, (flags() & svp::AB_TRACE) != 0)) return;
  // The newest line stays in sight while the view was at the bottom.
  int page = visibleLines(m);
  if (m.ring.Count() > page) m.top = m.ring.Count() - page;
  updateScroll(m);
  InvalidateRect(m.w, nullptr, FALSE);
}

void paint(Monitor& m) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m.w, &ps);
  RECT r{};
  GetClientRect(m.w, &r);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  // The background is filled here because WM_ERASEBKGND does nothing and the redraw requests ask
  // for no erasing.
  FillRect(dc, &r, white);
  DeleteObject(white);
  HFONT old = SelectObject(dc, m.font);
  SetBkMode(dc, TRANSPARENT);
  Rgb text = {0, 0, 0};
  int y = 0;
  for (int i = m.top; i < m.ring.Count() && y < r.bottom; ++i, y += m.lineHeight) {
    const char* line = m.ring.Line(i);
    Rgb c = ColourOf(HasColourByte(line) ? uint8_t(line[0]) : 0, text);
    const char* shown = HasColourByte(line) ? line + 1 : line;
    size_t n = std::strlen(shown);
    // The line lies wholly to the left of the view. Its row stays blank, and the loop header still
    // moves y on.
    if (size_t(m.column) >= n) continue;
    // Only the part right of the first column shown is converted: 50 characters with the view at
    // column 10 leave 40.
    std::u16string wide(n - size_t(m.column), u' ');
    C1toC2(reinterpret_cast<const uint8_t*>(shown + m.column), reinterpret_cast<uint16_t*>(wide.data()), wide.size());
    SetTextColor(dc, RGB(c.r, c.g, c.b));
    TextOutW(dc, m.margin, y, wide.c_str(), int(wide.size()));
  }
  SelectObject(dc, old);
  EndPaint(m.w, &ps);
}

void scrollMessage(Monitor& m, int bar, int code) {
  int page = visibleLines(m);
  if (bar == SB_VERT) {
    int t = m.top;
    switch (code) {
      case SB_LINEUP: --t; break;
      case SB_LINEDOWN: ++t; break;
      case SB_PAGEUP: t -= page; break;
      case SB_PAGEDOWN: t += page; break;
      case SB_TOP: t = 0; break;
      // Negative when the lines do not fill a page; scrollTo brings that back to 0.
      case SB_BOTTOM: t = m.ring.Count() - page; break;
      // Other codes, dragging the thumb among them, leave the view where it is.
      default: return;
    }
    scrollTo(m, t, m.column);
  } else {
    // A horizontal page is 40 columns, whatever the window's width.
    int c = m.column;
    switch (code) {
      case SB_LINELEFT: --c; break;
      case SB_LINERIGHT: ++c; break;
      case SB_PAGELEFT: c -= 40; break;
      case SB_PAGERIGHT: c += 40; break;
      default: return;
    }
    scrollTo(m, m.top, c);
  }
}

void showHelp(HWND w, uintptr_t topic) {
  AplHtmlHelp(w, kHelpFile, 0x000F, topic);
  AplHtmlHelp(w, kHelpFile, 0x0001, 0);
}

void sendPsr(int command) {
  if (!anchor()) return;
  // The text and the command take five bytes; the initializer sets the rest of the 24 to zero.
  unsigned char rec[24] = {'P', 'S', 'R', ' ', uint8_t(command)};
  if (int rc = pssend(rec, anchor()->port)) aplprintf("%c pssend failed, rc %i", 2, rc);
}

void initMenu(HMENU menu) {
  // Done each time the menu opens, because the flags and the TCP/IP state are in shared memory and
  // other processes can change them.
  CheckMenuItem(menu, kCmdTrace, (flags() & svp::AB_TRACE) ? MF_CHECKED : MF_UNCHECKED);
  CheckMenuItem(menu, kCmdLog, (flags() & svp::AB_LOG) ? MF_CHECKED : MF_UNCHECKED);
  CheckMenuItem(menu, kCmdStamps, g_monitor && g_monitor->timeStamps ? MF_CHECKED : MF_UNCHECKED);
  bool available = flags() & kTcpAvailable, running = available && tcpRunning();
  auto able = [](bool on) { return on ? MF_ENABLED : MF_GRAYED; };
  // Starting is offered only when TCP/IP is available and not running yet. Stopping and the two
  // PSR commands need it running.
  EnableMenuItem(menu, kCmdStartTcp, able(available && !running));
  for (int id : {kCmdStopTcp, kCmdPsr4, kCmdPsr5}) EnableMenuItem(menu, UINT(id), able(running));
}

void command(Monitor& m, int id) {
  switch (id) {
    case kCmdClear:
      m.ring.Clear();
      // The ring is empty now, so a view left further down would lie beyond its end.
      scrollTo(m, 0, 0);
      break;
    case kCmdPrint: PrintTrace(m.w, m.print, false, m.ring, m.font); break;
    case kCmdPageSetup: PrintTrace(m.w, m.print, true, m.ring, m.font); break;
    case kCmdTrace: SendMessageW(m.w, kSvpTrace, (flags() & svp::AB_TRACE) ? 0 : 1, 0); break;
    case kCmdLog: SendMessageW(m.w, kSvpLog, (flags() & svp::AB_LOG) ? 0 : 1, 0); break;
    case kCmdStamps: SendMessageW(m.w, kSvpTimeStamp, m.timeStamps ? 0 : 1, 0); break;
    case kCmdProcessors: ProcessorsDialog(m.w); break;
    case kCmdMemory: MemoryStatusDialog(m.w); break;
    case kCmdStartTcp: {
      int port = PortDialog(m.w, anchor() ? anchor()->port : 31415);
      // 0 means Cancel and leaves the port as it was. A chosen port goes into the anchor before
      // TCP/IP is started.
      if (port && anchor()) {
        anchor()->port = uint16_t(port);
        StartTcp("0", 0);
      }
      refreshTitle(m);
      break;
    }
    case kCmdStopTcp:
      StopTcp();
      refreshTitle(m);
      break;
    case kCmdPsr4: sendPsr(kPsrCommand4); break;
    case kCmdPsr5: sendPsr(kPsrCommand5); break;
    case kCmdHelp: showHelp(m.w, 22); break;
    case kCmdHelpShared: showHelp(m.w, 18); break;
    case kCmdHelpTcp: showHelp(m.w, 17); break;
    case kCmdProduct: ProductInfo(m.w, 0); break;
    case kCmdExit: DestroyWindow(m.w); break;
    default: break;
  }
}

LRESULT MonitorProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  Monitor* m = g_monitor;
  // While CreateWindowExW is still running m->w is empty, and the messages it sends are let
  // through. Later on, only the monitor's own window is served.
  if (!m || (m->w != w && uint32_t(m->w))) return DefWindowProcW(w, msg, wp, lp);
  switch (msg) {
    case kTraceLine: {
      std::deque<std::string> lines;
      {
        // Swapping holds the lock only for a moment, so the listener does not wait while lines are
        // logged and shown. One message may take several lines; the messages posted for the others
        // then find the queue empty.
        std::lock_guard<std::mutex> hold(m->lock);
        lines.swap(m->incoming);
      }
      for (const std::string& l : lines) takeLine(*m, l);
      return 0;
    }
    case kSvpLog: setLog(*m, wp != 0); return 0;
    case kSvpTimeStamp: m->timeStamps = wp != 0; return 0;
    case kSvpTrace:
      setFlag(svp::AB_TRACE, wp != 0);
      refreshTitle(*m);
      return 0;
    case kSvpRefresh: refreshTitle(*m); return 0;
    case WM_PAINT: paint(*m); return 0;
    // Claims that the background is erased. paint fills it itself, which avoids a flicker between
    // the two steps.
    case WM_ERASEBKGND: return 1;
    case WM_SIZE: updateScroll(*m); return 0;
    case WM_VSCROLL: scrollMessage(*m, SB_VERT, LOWORD(wp)); return 0;
    case WM_HSCROLL: scrollMessage(*m, SB_HORZ, LOWORD(wp)); return 0;
    case WM_KEYDOWN: {
      bool ctrl = GetKeyState(VK_CONTROL) < 0;
      switch (wp) {
        case VK_UP: scrollMessage(*m, SB_VERT, SB_LINEUP); break;
        case VK_DOWN: scrollMessage(*m, SB_VERT, SB_LINEDOWN); break;
        // With Ctrl the page keys move sideways. This works because SB_PAGEUP and SB_PAGELEFT have
        // the same value, as do SB_PAGEDOWN and SB_PAGERIGHT.
        case VK_PRIOR: scrollMessage(*m, ctrl ? SB_HORZ : SB_VERT, SB_PAGEUP); break;
        case VK_NEXT: scrollMessage(*m, ctrl ? SB_HORZ : SB_VERT, SB_PAGEDOWN); break;
        case VK_HOME: scrollMessage(*m, SB_VERT, SB_TOP); break;
        case VK_END: scrollMessage(*m, SB_VERT, SB_BOTTOM); break;
        case VK_LEFT: scrollMessage(*m, SB_HORZ, SB_LINELEFT); break;
        case VK_RIGHT: scrollMessage(*m, SB_HORZ, SB_LINERIGHT); break;
        default: break;
      }
      return 0;
    }
    case WM_INITMENU: initMenu(HMENU(uint32_t(wp))); return 0;
    case WM_COMMAND: command(*m, LOWORD(wp)); return 0;
    case WM_HELP: {
      const auto* hi = reinterpret_cast<const HELPINFO*>(lp);
      if (hi && hi->iContextType == HELPINFO_MENUITEM) ShowMenuHelp(w, 1003, kHelpFile, hi);
      else showHelp(w, 22);
      return TRUE;
    }
    case WM_DESTROY:
      // The table was hung on the window when it was created and is released with it. A property
      // of 0 means that none was loaded.
      if (HACCEL a = HACCEL(uint32_t(reinterpret_cast<uintptr_t>(RemovePropA(w, kAccelProp)))); uint32_t(a))
        DestroyAcceleratorTable(a);
      RemovePropA(w, "KALO Property - Help Library");
      // Makes GetMessageW return 0, which ends the loop in RunMonitor and starts its cleaning up.
      PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// Hands each trace line from the shared section to the window, acknowledging it at once so the
// sender is never held up by painting.
void listen(Monitor* m) {
  plat::NamedEvent req, ack;
  // The names must be those the sender uses. Without both events no line can be handed over, so
  // the thread ends.
  if (req.create("SVPTRACE REQ", false, false) || ack.create("SVPTRACE ACK", false, false)) return;
  while (m->listening) {
    // The wait ends after 200 ms so that the loop notices when `listening` is cleared; otherwise
    // the join in RunMonitor could wait for a trace line that does not come.
    if (req.wait(200) != 0) continue;
    // Copied before the acknowledgement, since the sender may overwrite the section once it has
    // that. The length is bounded because a message may fill its space without a terminator.
    std::string line(SVPTraceMessage ? SVPTraceMessage : "",
                     SVPTraceMessage ? strnlen(SVPTraceMessage, kMessageBytes) : 0);
    ack.set();
    {
      std::lock_guard<std::mutex> hold(m->lock);
      m->incoming.push_back(std::move(line));
    }
    // Posted and not sent: sending would hold this thread until the window had dealt with the
    // line.
    PostMessageW(m->w, kTraceLine, 0, 0);
  }
}

HFONT makeFont(Monitor& m) {
  LOGFONTW lf{};
  lf.lfHeight = -13;
  lf.lfWeight = 400;
  const char16_t face[] = u"DejaVu Sans Mono";
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  HFONT f = CreateFontIndirectW(&lf);
  HDC dc = GetDC(m.w);
  // The metrics are those of the selected font, so it must be in the device context before it is
  // measured. The old one goes back before the context is released.
  HFONT old = SelectObject(dc, f);
  TEXTMETRICW tm{};
  if (GetTextMetricsW(dc, &tm)) {
    m.lineHeight = std::max(1, int(tm.tmHeight + tm.tmExternalLeading));
    m.columnWidth = std::max(1, int(tm.tmAveCharWidth));
  }
  SelectObject(dc, old);
  ReleaseDC(m.w, dc);
  return f;
}

// Asked to end by another process (the last processor signing off): the window closes, so the
// main thread leaves its loop and detaches itself. Before the window exists the flag tells it.
std::atomic<bool> g_endAsked{false};
// The window's handle as a plain atomic number, so that askToEnd can read it from whichever thread
// it runs on. 0 until the window is ready.
std::atomic<uint32_t> g_window{0};

void askToEnd() {
  // The flag is set before the window is read, while RunMonitor stores the window before it reads
  // the flag. Whichever comes second sees what the other did, so the close message is posted in
  // either order.
  g_endAsked = true;
  if (uint32_t w = g_window.load()) PostMessageW(HWND(w), WM_CLOSE, 0, 0);
  // A main thread that does not come round to it within ten seconds is not waited for: the
  // processor sweeps up a process that ended without detaching.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // Ends the process at once, without exit handlers or destructors that might wait for the
    // thread that is stuck.
    _exit(0);
  }).detach();
}

}  // namespace

int RunMonitor(int argc, char** argv) {
  if (InitializeProcess() || InitializeThread()) return 0;
  // Registered before attaching, so that a request to end finds its handler from the start.
  svpexithandler(askToEnd);
  if (!svpattach() || !anchor() || !SVPTraceWindow) {
    std::fprintf(stderr, "svmonitor: the shared variable processor's memory cannot be attached\n");
    return -1;
  }
  // One monitor per user: a second one brings the first forward and ends.
  if (HWND other = HWND(*SVPTraceWindow); uint32_t(other) && IsWindow(other)) {
    // IsWindow tells a living monitor from a handle left behind by one that ended without clearing
    // it.
    SetForegroundWindow(other);
    return -1;
  }
  anchor()->monpid = int32_t(getpid());
  // Never destroyed: the processor may end this program from its exit routine while the
  // listener still runs.
  static Monitor& m = *new Monitor;
  // Must be set before the window is created, because MonitorProc finds its data only through it.
  g_monitor = &m;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = MonitorProc;
  wc.cbWndExtra = 4;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(ResourceDllInstance, MAKEINTRESOURCEW(1008));
  wc.lpszClassName = kClass;
  if (!RegisterClassExW(&wc)) {
    aplprintf("RegisterClass MonitorProc failed");
    return -1;
  }
  m.w = CreateWindowExW(0, kClass, u"KALO SVP Monitor", 0x02FF0000, CW_USEDEFAULT, CW_USEDEFAULT, 640, 400, HWND{}, 0,
                        nullptr, nullptr);
  if (!uint32_t(m.w)) {
    aplprintf("CreateWindowEx SVPTraceWindow failed");
    return -1;
  }
  if (HMENU menu = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1010)); uint32_t(menu)) SetMenu(m.w, menu);
  HACCEL keys = LoadAcceleratorsW(ResourceDllInstance, 1002);
  if (!uint32_t(keys)) aplprintf("LoadAccelerators failed");
  SetPropA(m.w, kAccelProp, HANDLE(uintptr_t(uint32_t(keys))));
  SetPropA(m.w, "KALO Property - Help Library", const_cast<char*>(kHelpFile));
  // Needs the window, on whose device context the font is measured.
  m.font = makeFont(m);
  *SVPTraceWindow = uint32_t(m.w);
  // From here on askToEnd can reach the window itself. A request that came earlier is made good by
  // the next line.
  g_window = uint32_t(m.w);
  if (g_endAsked) PostMessageW(m.w, WM_CLOSE, 0, 0);
  m.listening = true;
  // Started only now that the window and its font exist, because it posts to m.w.
  m.listener = std::thread(listen, &m);
  // Handled before the flags are read below, so that what svptrset changes there is taken into
  // account.
  if (char* trace = GetEnvOpt("trace", argc, argv)) {
    svptrset(trace);
    std::free(trace);
  }
  // Sends the flags their own present state. That looks idle but brings the title up to date, and
  // for the log it opens the file when the flag was already on.
  SendMessageW(m.w, kSvpTrace, (flags() & svp::AB_TRACE) ? 1 : 0, 0);
  SendMessageW(m.w, kSvpLog, (flags() & svp::AB_LOG) ? 1 : 0, 0);
  if (char* listenWord = GetEnvOpt("listen", argc, argv)) {
    // A word that begins with a digit is passed on as it stands, and "on" in any case becomes "0".
    // Any other word starts nothing.
    if (listenWord[0] >= '0' && listenWord[0] <= '9') StartTcp(listenWord, 0);
    else if (!strcasecmp(listenWord, "on")) StartTcp("0", 0);
    std::free(listenWord);
  }
  SendMessageW(m.w, kSvpRefresh, 0, 0);
  svpqmsg("");
  ShowWindow(m.w, SW_SHOW);
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
  while (GetMessageW(&msg, HWND{}, 0, 0) > 0) {
    // Keys go by the top window they belong to: its accelerators, or a dialog's own keys.
    HWND top = msg.hwnd;
    while (uint32_t(top) && (GetWindowLongPtrW(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
    if (uint32_t(top)) {
      auto accel = HACCEL(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(top, kAccelProp))));
      // `continue` leaves out the normal dispatch, so a key used as an accelerator or by a dialog
      // does not act a second time.
      if (uint32_t(accel) && TranslateAcceleratorW(top, accel, &msg)) continue;
      if (GetPropA(top, kDialogProp) && IsDialogMessageW(top, &msg)) continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The listener is stopped and joined before anything it uses is taken away.
  m.listening = false;
  if (m.listener.joinable()) m.listener.join();
  // The flags live in the shared memory and would otherwise outlast the monitor, claiming a
  // display and a log that are gone.
  setFlag(svp::AB_TRACE | svp::AB_LOG, false);
  *SVPTraceWindow = 0;
  anchor()->monpid = 0;
  if (m.log) std::fclose(m.log);
  m.log = nullptr;
  ReleasePrintRecords(m.print);
  // The object itself stays. A message that still arrives is left to DefWindowProcW.
  g_monitor = nullptr;
  // The reverse of the order in which the two were set up at the start.
  ReleaseThread();
  ReleaseProcess();
  return 0;
}

}  // namespace svmon
