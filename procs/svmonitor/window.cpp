// The monitor's window: one per user and machine, published in the trace section so that the
// shared variable processor hands it every trace line. A listener thread takes each line from the
// section under the processor's request/acknowledge events and posts it to the window, which
// keeps it in the ring, logs it and shows it in its colour.
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

#include "monitor.h"
#include "plat_kobj.h"
#include "svp_layout.h"
#include "svmonitor.h"

namespace svmon {

namespace {

constexpr UINT kTraceLine = WM_USER;
constexpr UINT kSvpLog = 1274, kSvpTimeStamp = 1275, kSvpTrace = 1276, kSvpRefresh = 1277;
constexpr const WCHAR* kClass = u"KALO Monitor Class";

struct Monitor {
  HWND w{};
  TraceRing ring;
  bool timeStamps = false;
  FILE* log = nullptr;
  HFONT font{};
  int lineHeight = 16, columnWidth = 8, margin = 2;
  int top = 0, column = 0;  // first line and column shown
  std::mutex lock;
  std::deque<std::string> incoming;
  std::atomic<bool> listening{false};
  std::thread listener;
};

Monitor* g_monitor = nullptr;

svp::SvpAnchor* anchor() { return static_cast<svp::SvpAnchor*>(abp); }

uint32_t flags() { return anchor() ? anchor()->flags : 0; }
void setFlag(uint32_t bit, bool on) {
  if (!anchor()) return;
  if (on) anchor()->flags |= bit;
  else anchor()->flags &= ~bit;
}

bool tcpRunning() {
  const svp::SvpAnchor* a = anchor();
  return a && a->peerpid != 0 && a->peerpid != -1 && a->tcppid != 0 && a->tcppid != -1;
}

void refreshTitle(Monitor& m) {
  char title[96];
  std::snprintf(title, sizeof title, "KALO SVP Monitor %s %s %s", (flags() & svp::AB_TRACE) ? "[Trace]" : "",
                (flags() & svp::AB_LOG) ? "[Log]" : "", tcpRunning() ? "[TCP/IP]" : "");
  SetWindowTextA(m.w, title);
}

int visibleLines(Monitor& m) {
  RECT r{};
  GetClientRect(m.w, &r);
  return std::max(1, int(r.bottom) / std::max(1, m.lineHeight));
}

void updateScroll(Monitor& m) {
  SCROLLINFO si{
      sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, m.ring.Count() - 1), UINT(visibleLines(m)), m.top, 0};
  SetScrollInfo(m.w, SB_VERT, &si, TRUE);
  SCROLLINFO hi{sizeof hi, SIF_RANGE | SIF_POS, 0, kMessageBytes - 1, 0, m.column, 0};
  SetScrollInfo(m.w, SB_HORZ, &hi, TRUE);
}

void scrollTo(Monitor& m, int top, int column) {
  m.top = std::clamp(top, 0, std::max(0, m.ring.Count() - 1));
  m.column = std::clamp(column, 0, kMessageBytes - 1);
  updateScroll(m);
  InvalidateRect(m.w, nullptr, FALSE);
}

void setLog(Monitor& m, bool on) {
  if (on) {
    setFlag(svp::AB_LOG, true);
    if (!m.log) {
      const char* name = anchor() ? anchor()->logfile : "";
      m.log = name[0] ? std::fopen(name, "wb") : nullptr;
      if (!m.log) {
        char line[kMessageBytes];
        std::snprintf(line, sizeof line, "%c CreateFile failed.  LastError: %li", 2, long(errno ? errno : 2));
        m.ring.Add(line, "", true);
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
  if (m.log) {
    std::string l = LogLine(message.c_str(), stamp);
    if (std::fwrite(l.data(), 1, l.size(), m.log) != l.size())
      std::printf("%c WriteFile failed.  LastError: %li", 2, 0L);
    std::fflush(m.log);
  }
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
    if (size_t(m.column) >= n) continue;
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
      case SB_BOTTOM: t = m.ring.Count() - page; break;
      default: return;
    }
    scrollTo(m, t, m.column);
  } else {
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

LRESULT MonitorProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  Monitor* m = g_monitor;
  if (!m || (m->w != w && uint32_t(m->w))) return DefWindowProcW(w, msg, wp, lp);
  switch (msg) {
    case kTraceLine: {
      std::deque<std::string> lines;
      {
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
    case WM_ERASEBKGND: return 1;
    case WM_SIZE: updateScroll(*m); return 0;
    case WM_VSCROLL: scrollMessage(*m, SB_VERT, LOWORD(wp)); return 0;
    case WM_HSCROLL: scrollMessage(*m, SB_HORZ, LOWORD(wp)); return 0;
    case WM_KEYDOWN: {
      bool ctrl = GetKeyState(VK_CONTROL) < 0;
      switch (wp) {
        case VK_UP: scrollMessage(*m, SB_VERT, SB_LINEUP); break;
        case VK_DOWN: scrollMessage(*m, SB_VERT, SB_LINEDOWN); break;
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
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// Hands each trace line from the shared section to the window, acknowledging it at once so the
// sender is never held up by painting.
void listen(Monitor* m) {
  plat::NamedEvent req, ack;
  if (req.create("SVPTRACE REQ", false, false) || ack.create("SVPTRACE ACK", false, false)) return;
  while (m->listening) {
    if (req.wait(200) != 0) continue;
    std::string line(SVPTraceMessage ? SVPTraceMessage : "",
                     SVPTraceMessage ? strnlen(SVPTraceMessage, kMessageBytes) : 0);
    ack.set();
    {
      std::lock_guard<std::mutex> hold(m->lock);
      m->incoming.push_back(std::move(line));
    }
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

}  // namespace

int RunMonitor(int argc, char** argv) {
  if (InitializeProcess() || InitializeThread()) return 0;
  if (!svpattach() || !anchor() || !SVPTraceWindow) {
    std::fprintf(stderr, "svmonitor: the shared variable processor's memory cannot be attached\n");
    return -1;
  }
  // One monitor per user: a second one brings the first forward and ends.
  if (HWND other = HWND(*SVPTraceWindow); uint32_t(other) && IsWindow(other)) {
    SetForegroundWindow(other);
    return -1;
  }
  anchor()->monpid = int32_t(getpid());
  // Never destroyed: the processor may end this program from its exit routine while the
  // listener still runs.
  static Monitor& m = *new Monitor;
  g_monitor = &m;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = MonitorProc;
  wc.cbWndExtra = 4;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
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
  m.font = makeFont(m);
  *SVPTraceWindow = uint32_t(m.w);
  m.listening = true;
  m.listener = std::thread(listen, &m);
  if (char* trace = GetEnvOpt("trace", argc, argv)) {
    svptrset(trace);
    std::free(trace);
  }
  SendMessageW(m.w, kSvpTrace, (flags() & svp::AB_TRACE) ? 1 : 0, 0);
  SendMessageW(m.w, kSvpLog, (flags() & svp::AB_LOG) ? 1 : 0, 0);
  if (char* listenWord = GetEnvOpt("listen", argc, argv)) {
    if (listenWord[0] >= '0' && listenWord[0] <= '9') StartTcp(listenWord, 0);
    else if (!strcasecmp(listenWord, "on")) StartTcp("0", 0);
    std::free(listenWord);
  }
  SendMessageW(m.w, kSvpRefresh, 0, 0);
  svpqmsg("");
  ShowWindow(m.w, SW_SHOW);
  MSG msg;
  while (GetMessageW(&msg, HWND{}, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  m.listening = false;
  if (m.listener.joinable()) m.listener.join();
  setFlag(svp::AB_TRACE | svp::AB_LOG, false);
  *SVPTraceWindow = 0;
  anchor()->monpid = 0;
  if (m.log) std::fclose(m.log);
  m.log = nullptr;
  g_monitor = nullptr;
  ReleaseThread();
  ReleaseProcess();
  return 0;
}

}  // namespace svmon
