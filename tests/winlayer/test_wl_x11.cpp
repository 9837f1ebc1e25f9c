// The window layer's X11 backend under a private Xvfb that the test starts on a free display and
// stops: a top-level window of a registered class shows text, typed keys (sent through XTest)
// arrive as the platform's virtual keys and characters, and a screenshot of the screen matches
// what the window drew.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kalo/winlayer.h"
#include "kobj_clean.h"
#include "wl_x11_kit.h"

namespace {

bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

std::vector<UINT> keys;
std::u16string chars;
int paints = 0;

LRESULT frameProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      LOGFONTW lf{};
      lf.lfHeight = -20;
      std::u16string face = u"DejaVu Sans Mono";
      std::copy(face.begin(), face.end(), lf.lfFaceName);
      HFONT f = CreateFontIndirectW(&lf);
      HFONT old = SelectObject(dc, f);
      const std::u16string text = u"Kalo ⍳⍴⌽";
      TextOutW(dc, 10, 10, text.data(), int(text.size()));
      RECT r{10, 50, 110, 80};
      DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
      SelectObject(dc, old);
      DeleteObject(f);
      EndPaint(h, &ps);
      ++paints;
      return 0;
    }
    case WM_KEYDOWN: keys.push_back(UINT(wp)); return 0;
    case WM_CHAR: chars += char16_t(wp); return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

using wlx::pumpUntil;

// Tells the client that asked for a selection that its answer is in place.
void tellRequestor(Display* dpy, const XSelectionRequestEvent& r) {
  XSelectionEvent n{};
  n.type = SelectionNotify;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.property = r.property;
  n.time = r.time;
  XSendEvent(dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
  XSync(dpy, False);
}

// The clipboard's text as a paste reads it, or "(nothing)".
std::u16string pasteText() {
  std::u16string s = u"(nothing)";
  if (!OpenClipboard(HWND{})) return s;
  if (HANDLE t = GetClipboardData(CF_UNICODETEXT)) s = static_cast<const char16_t*>(GlobalLock(t));
  CloseClipboard();
  return s;
}

using X11 = wlx::OnServer;

TEST_F(X11, AWindowShowsTextReceivesTypedKeysAndMatchesItsScreenshot) {
  ASSERT_EQ(kalo::wl::backend(), kalo::wl::Backend::x11);
  WNDCLASSEXW wc{
      sizeof wc, CS_HREDRAW | CS_VREDRAW, frameProc, 0, 4, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1),
      nullptr,   u"KALO Frame Class",     nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND w = CreateWindowExW(0, u"KALO Frame Class", u"Kalo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 240, 100, HWND{},
                           0, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(w));
  ASSERT_TRUE(pumpUntil([] { return paints > 0; }));

  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  // Wait until the window is viewable and holds the input focus.
  ASSERT_TRUE(pumpUntil([&] {
    ::Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    return focus != PointerRoot && focus > 1;
  }));
  struct Stroke {
    KeySym sym;
    bool shift;
  } strokes[] = {{XK_a, false},           {XK_b, true},       {XK_1, false},
                 {XK_bracketleft, false}, {XK_Return, false}, {XK_F5, false}};
  for (auto& s : strokes) {
    KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L), k = XKeysymToKeycode(dpy, s.sym);
    if (s.shift) XTestFakeKeyEvent(dpy, shift, True, 0);
    XTestFakeKeyEvent(dpy, k, True, 0);
    XTestFakeKeyEvent(dpy, k, False, 0);
    if (s.shift) XTestFakeKeyEvent(dpy, shift, False, 0);
  }
  XSync(dpy, False);
  ASSERT_TRUE(pumpUntil([] { return keys.size() >= 7; })) << keys.size();
  EXPECT_EQ(keys, (std::vector<UINT>{'A', VK_SHIFT, 'B', '1', VK_OEM_4, VK_RETURN, VK_F1 + 4}));
  EXPECT_EQ(chars, u"aB1[\r");

  // The screen shows what the window drew: compare the server's pixels with the surface.
  wlx::LayerShot shot = wlx::compareWithLayer(dpy, w, "kalo-winlayer-x11-shot");
  ASSERT_TRUE(shot.ok);
  EXPECT_EQ(shot.differ, 0u);
  int ink = 0;
  for (int y = 0; y < std::min(shot.cy, 40); ++y)
    for (int x = 0; x < shot.cx; ++x) ink += (shot.screen[size_t(y) * size_t(shot.cx) + size_t(x)] & 0xFF) < 100;
  EXPECT_GT(ink, 40);  // the text is there

  // Closing from the window manager's side posts WM_CLOSE, which destroys the window.
  DestroyWindow(w);
  XCloseDisplay(dpy);
}

std::vector<UINT> commands;
LRESULT menuFrameProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) commands.push_back(LOWORD(wp));
  if (m == WM_PAINT) ++paints;
  return DefWindowProcW(h, m, wp, lp);
}

// Real pointer clicks on the server: on a bar item that is a command, and on a bar item that
// opens a popup followed by a click on the popup's row. Each ends in its WM_COMMAND.
TEST_F(X11, ClicksOnTheMenuBarAndItsPopupGiveTheirCommands) {
  WNDCLASSEXW wc{
      sizeof wc,     0,      menuFrameProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
      u"Menu Frame", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HMENU run = CreateMenu(), files = CreateMenu(), file = CreatePopupMenu();
  AppendMenuW(run, MF_STRING, 301, u"&Run");
  AppendMenuW(file, MF_STRING, 101, u"&Open");
  AppendMenuW(file, MF_STRING, 103, u"E&xit");
  AppendMenuW(files, MF_POPUP, UINT_PTR(uint32_t(file)), u"&File");
  paints = 0;
  HWND w = CreateWindowExW(0, u"Menu Frame", u"Menus", WS_OVERLAPPED | WS_VISIBLE, 60, 40, 240, 140, HWND{},
                           uint32_t(run), nullptr, nullptr);
  ASSERT_TRUE(IsWindow(w));
  ASSERT_TRUE(pumpUntil([] { return paints > 0; }));
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  RECT wr;
  GetWindowRect(w, &wr);
  const int bar = GetSystemMetrics(SM_CYMENU);
  auto click = [&](int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), wr.left + x, wr.top + y, 0);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
  };
  struct Case {
    const char* what;
    HMENU menu;
    std::vector<POINT> clicks;  // in the window, from its top-left corner
    UINT command;
  } const cases[] = {
      {"a command on the bar", run, {{10, bar / 2}}, 301},
      {"a popup's second row", files, {{10, bar / 2}, {20, bar + bar + bar / 2}}, 103},
  };
  for (const auto& c : cases) {
    SetMenu(w, c.menu);
    commands.clear();
    auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    pumpUntil([&] { return std::chrono::steady_clock::now() >= settled; });  // the new bar drawn
    for (POINT p : c.clicks) click(p.x, p.y);
    XSync(dpy, False);
    EXPECT_TRUE(pumpUntil([] { return !commands.empty(); })) << c.what;
    EXPECT_EQ(commands, std::vector<UINT>{c.command}) << c.what;
  }
  XCloseDisplay(dpy);
  SetMenu(w, HMENU{});
  DestroyWindow(w);
  DestroyMenu(run);
  DestroyMenu(files);
}

// F10 alone takes the window to its menu bar, as Win32 does: the first popup opens, and its
// mnemonic then chooses a command. The popup is looked at in a screenshot while it is open.
int popupsShown = 0;
LRESULT f10FrameProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITMENUPOPUP) ++popupsShown;
  return menuFrameProc(h, m, wp, lp);
}

Display* f10Display = nullptr;
bool f10Shot = false;

TEST_F(X11, F10OpensTheMenuBarFromTheKeyboard) {
  WNDCLASSEXW wc{sizeof wc,    0,      f10FrameProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
                 u"F10 Frame", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HMENU bar = CreateMenu(), file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 101, u"&Open");
  AppendMenuW(file, MF_STRING, 103, u"E&xit");
  AppendMenuW(bar, MF_POPUP, UINT_PTR(uint32_t(file)), u"&File");
  paints = popupsShown = 0;
  commands.clear();
  HWND w = CreateWindowExW(0, u"F10 Frame", u"F10", WS_OVERLAPPED | WS_VISIBLE, 60, 40, 240, 140, HWND{}, uint32_t(bar),
                           nullptr, nullptr);
  ASSERT_TRUE(IsWindow(w));
  ASSERT_TRUE(pumpUntil([] { return paints > 0; }));
  f10Display = XOpenDisplay(server.display.c_str());
  ASSERT_NE(f10Display, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    ::Window focus;
    int revert;
    XGetInputFocus(f10Display, &focus, &revert);
    return focus != PointerRoot && focus > 1;
  }));
  auto tap = [](KeySym sym) {
    KeyCode k = XKeysymToKeycode(f10Display, sym);
    XTestFakeKeyEvent(f10Display, k, True, 0);
    XTestFakeKeyEvent(f10Display, k, False, 0);
    XSync(f10Display, False);
  };
  // The menu's own loop runs the timer: once the popup is up, photograph it, then type x.
  f10Shot = false;
  UINT_PTR timer = SetTimer(HWND{}, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) {
    if (f10Shot || popupsShown == 0) return;
    f10Shot = true;
    kalo::wl::flush();
    XSync(f10Display, False);
    kt::grab(f10Display, 40, 20, 280, 200, "kalo-winlayer-x11-f10");
    KeyCode k = XKeysymToKeycode(f10Display, XK_x);
    XTestFakeKeyEvent(f10Display, k, True, 0);
    XTestFakeKeyEvent(f10Display, k, False, 0);
    XSync(f10Display, False);
  });
  tap(XK_F10);
  EXPECT_TRUE(pumpUntil([] { return !commands.empty(); }));
  KillTimer(HWND{}, timer);
  EXPECT_GE(popupsShown, 1);
  EXPECT_TRUE(f10Shot);
  EXPECT_EQ(commands, std::vector<UINT>{103});
  XCloseDisplay(f10Display);
  f10Display = nullptr;
  DestroyWindow(w);
  DestroyMenu(bar);
}

// The clipboard between two processes on the display: one copies Unicode text and a block of a
// registered format and keeps answering; the other, in a namespace of its own (so only the X
// selection joins them), pastes both, and a plain X client reads the text as UTF-8.
TEST_F(X11, ClipboardCopiedInOneProcessIsPastedInAnother) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t kid = fork();
  if (kid == 0) {
    setenv("KALO_SVP_NAMESPACE", ("xc" + std::to_string(getpid())).c_str(), 1);
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execl(WL_XCLIP_CHILD, WL_XCLIP_CHILD, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string said;
  char ch;
  while (said.find("ready") == std::string::npos && read(out[0], &ch, 1) == 1) said += ch;
  ASSERT_NE(said.find("ready"), std::string::npos);

  kt::OwnProcessNamespace("xp");
  UINT cdr = RegisterClipboardFormatW(u"KALO CDR");
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_TRUE(IsClipboardFormatAvailable(cdr));
  EXPECT_FALSE(IsClipboardFormatAvailable(RegisterClipboardFormatW(u"XlTable")));
  ASSERT_TRUE(OpenClipboard(HWND{}));
  HANDLE t = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(t))), u"copied ⍳⍴ text\r\nline two");
  HANDLE c = GetClipboardData(cdr);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(GlobalSize(c), 32u);
  const unsigned char want[32] = {0x20, 0x20, 0, 0, 32, 0, 0, 0, 3, 0, 0, 0, 4, 1, 0, 0, 3, 0, 0, 0, 'a', 0xF9, 'c'};
  EXPECT_EQ(std::memcmp(GlobalLock(c), want, 32), 0);
  CloseClipboard();

  // Another X client sees the text as UTF-8.
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  ::Window me = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  Atom clip = XInternAtom(dpy, "CLIPBOARD", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False),
       prop = XInternAtom(dpy, "GOT", False);
  XConvertSelection(dpy, clip, utf8, prop, me, CurrentTime);
  XFlush(dpy);
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (got.empty() && std::chrono::steady_clock::now() < end) {
    XEvent ev;
    if (XCheckTypedWindowEvent(dpy, me, SelectionNotify, &ev)) {
      Atom type;
      int fmt;
      unsigned long n, left;
      unsigned char* data = nullptr;
      if (ev.xselection.property &&
          XGetWindowProperty(dpy, me, prop, 0, 4096, True, AnyPropertyType, &type, &fmt, &n, &left, &data) == Success) {
        got.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
      }
      break;
    }
    usleep(10000);
  }
  EXPECT_EQ(got, "copied ⍳⍴ text\r\nline two");
  XCloseDisplay(dpy);
  close(in[1]);
  int st = 0;
  waitpid(kid, &st, 0);
  kt::RemoveNamespace("xc" + std::to_string(kid));
  EXPECT_EQ(st, 0);
}

// A block larger than one X request (a 1 MB CDR) travels in INCR steps both ways: pasted here
// from the process that copied it, and, copied here, read by a plain X client chunk by chunk.
TEST_F(X11, ALargeClipboardBlockTravelsInIncrementsBothWays) {
  constexpr size_t kSize = size_t(1) << 20;
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t kid = fork();
  if (kid == 0) {
    setenv("KALO_SVP_NAMESPACE", ("xi" + std::to_string(getpid())).c_str(), 1);
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execl(WL_XCLIP_CHILD, WL_XCLIP_CHILD, std::to_string(kSize).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string said;
  char ch;
  while (said.find("ready") == std::string::npos && read(out[0], &ch, 1) == 1) said += ch;
  ASSERT_NE(said.find("ready"), std::string::npos);

  kt::OwnProcessNamespace("xj");
  UINT cdr = RegisterClipboardFormatW(u"KALO CDR");
  ASSERT_TRUE(OpenClipboard(HWND{}));
  HANDLE c = GetClipboardData(cdr);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(GlobalSize(c), kSize);
  auto* p = static_cast<const uint8_t*>(GlobalLock(c));
  uint32_t total = 0;
  std::memcpy(&total, p + 4, 4);
  EXPECT_EQ(total, kSize);  // the CDR's own size word
  size_t bad = 0;
  for (size_t i = 20; i < kSize; ++i) bad += p[i] != uint8_t(i * 7 % 251);
  EXPECT_EQ(bad, 0u);
  GlobalUnlock(c);
  CloseClipboard();
  close(in[1]);
  int st = 0;
  waitpid(kid, &st, 0);
  kt::RemoveNamespace("xi" + std::to_string(kid));
  EXPECT_EQ(st, 0);

  // Copied here: a plain client asks for it and collects the chunks.
  std::vector<uint8_t> mine(kSize);
  for (size_t i = 0; i < kSize; ++i) mine[i] = uint8_t(i * 13 % 253);
  ASSERT_TRUE(OpenClipboard(HWND{}));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, kSize);
  std::memcpy(GlobalLock(h), mine.data(), kSize);
  GlobalUnlock(h);
  ASSERT_NE(SetClipboardData(cdr, h), nullptr);
  CloseClipboard();

  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  ::Window me = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, me, PropertyChangeMask);
  Atom clip = XInternAtom(dpy, "CLIPBOARD", False), target = XInternAtom(dpy, "KALO CDR", False),
       incr = XInternAtom(dpy, "INCR", False), prop = XInternAtom(dpy, "GOT", False);
  XConvertSelection(dpy, clip, target, prop, me, CurrentTime);
  XFlush(dpy);
  auto take = [&](Atom* type) {
    int fmt;
    unsigned long n, left;
    unsigned char* data = nullptr;
    std::vector<uint8_t> bytes;
    if (XGetWindowProperty(dpy, me, prop, 0, 1 << 24, True, AnyPropertyType, type, &fmt, &n, &left, &data) == Success) {
      bytes.assign(data, data + n * (fmt == 32 ? sizeof(long) : size_t(fmt / 8)));
      XFree(data);
    }
    XFlush(dpy);
    return bytes;
  };
  std::vector<uint8_t> got;
  bool stepped = false, done = false;
  int chunks = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < end) {
    MSG m;
    while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);  // the owner answers
    while (!done && XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      Atom type = 0;
      if (ev.type == SelectionNotify) {
        ASSERT_EQ(ev.xselection.property, prop);
        std::vector<uint8_t> first = take(&type);
        if (type == incr) stepped = true;  // the chunks follow our deletion
        else got = first, done = true;
      } else if (ev.type == PropertyNotify && stepped && ev.xproperty.atom == prop &&
                 ev.xproperty.state == PropertyNewValue) {
        std::vector<uint8_t> chunk = take(&type);
        EXPECT_EQ(type, target);
        if (chunk.empty()) done = true;
        got.insert(got.end(), chunk.begin(), chunk.end());
        ++chunks;
      }
    }
    usleep(1000);
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(stepped);
  EXPECT_GT(chunks, 2);
  EXPECT_TRUE(got == mine) << got.size() << " bytes";
  XCloseDisplay(dpy);
}

// A program that owns the clipboard and never answers is asked once: the pastes that follow (a
// held Ctrl+V) give nothing at once instead of waiting a second or more each, until the
// clipboard passes to another window or the same window takes it again: a new ownership is asked.
TEST_F(X11, AClipboardOwnerThatDoesNotAnswerIsNotAskedAgainAtOnce) {
  kt::OwnProcessNamespace("xs");
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  Atom clip = XInternAtom(dpy, "CLIPBOARD", False);
  ::Window a = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0),
           b = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  auto requests = [&] {
    usleep(100000);
    XSync(dpy, False);
    int n = 0;
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      n += e.type == SelectionRequest;
    }
    return n;
  };
  auto paste = [] {
    if (!OpenClipboard(HWND{})) return false;
    HANDLE t = GetClipboardData(CF_UNICODETEXT);
    CloseClipboard();
    return t != nullptr;
  };
  // Who takes the clipboard before the pastes (none: nobody), and whether they ask it.
  struct Step {
    ::Window takes;
    bool asked;
  } const steps[] = {{a, true}, {0, false}, {b, true}, {0, false}, {b, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.takes == a ? "a takes" : s.takes == b ? "b takes" : "nobody takes");
    if (s.takes) XSetSelectionOwner(dpy, clip, s.takes, CurrentTime);
    XSync(dpy, False);
    for (int i = 0; i < (s.asked ? 1 : 5); ++i) EXPECT_FALSE(paste());
    if (s.asked) EXPECT_GT(requests(), 0);
    else EXPECT_EQ(requests(), 0);
  }
  XCloseDisplay(dpy);
}

// Text copied here and then taken over by another client, before any pump has read that the
// selection passed: the paste that follows asks the new owner instead of giving our old text.
TEST_F(X11, APasteAfterAnotherClientTookTheClipboardGivesItsText) {
  kt::OwnProcessNamespace("xt");
  auto copy = [](const std::u16string& text) {
    ASSERT_TRUE(OpenClipboard(HWND{}));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
    std::memcpy(GlobalLock(h), text.c_str(), (text.size() + 1) * 2);
    GlobalUnlock(h);
    SetClipboardData(CF_UNICODETEXT, h);
    CloseClipboard();
  };
  auto paste = pasteText;
  copy(u"ours");
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  Atom clip = XInternAtom(dpy, "CLIPBOARD", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, clip, w, CurrentTime);
  XSync(dpy, False);
  std::thread owner([&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    XEvent e;
    while (!XCheckTypedWindowEvent(dpy, w, SelectionRequest, &e))
      if (std::chrono::steady_clock::now() > end) return;
      else usleep(5000);
    const XSelectionRequestEvent& r = e.xselectionrequest;
    XChangeProperty(dpy, r.requestor, r.property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("theirs"), 6);
    XSelectionEvent n{};
    n.type = SelectionNotify;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = r.target == utf8 ? r.property : 0;
    n.time = r.time;
    XSendEvent(dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
    XSync(dpy, False);
  });
  EXPECT_EQ(paste(), u"theirs");
  owner.join();
  XCloseDisplay(dpy);
}

// An owner that answers a request only after the paste gave up on it: that late answer, arriving
// before the next paste's request or while it waits, is not taken for the next paste's text, which
// comes from the owner's proper answer to that request.
TEST_F(X11, ALateClipboardAnswerIsNotTakenForTheNextPaste) {
  kt::OwnProcessNamespace("xl");
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  Atom clip = XInternAtom(dpy, "CLIPBOARD", False), targets = XInternAtom(dpy, "TARGETS", False),
       utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  auto paste = pasteText;
  auto own = [&] {
    ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, clip, w, CurrentTime);
    XSync(dpy, False);
    return w;
  };
  auto request = [&](std::chrono::milliseconds wait) {
    XSelectionRequestEvent r{};
    auto end = std::chrono::steady_clock::now() + wait;
    while (!r.requestor && std::chrono::steady_clock::now() < end) {
      XEvent e;
      if (XCheckTypedEvent(dpy, SelectionRequest, &e)) r = e.xselectionrequest;
      else usleep(5000);
    }
    return r;
  };
  auto answer = [&](const XSelectionRequestEvent& r, const std::string& text) {
    if (r.target == targets) {
      Atom list[] = {targets, utf8};
      XChangeProperty(dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list), 2);
    } else {
      XChangeProperty(dpy, r.requestor, r.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    }
    tellRequestor(dpy, r);
  };
  struct Case {
    const char* first;  // what asked first: the formats (TARGETS) or a paste (UTF8_STRING)
    bool whileWaiting;  // the late answer comes once the next request reached the owner
  } const cases[] = {{"formats", false}, {"formats", true}, {"paste", false}, {"paste", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) +
                 (c.whileWaiting ? " answered while the next paste waits" : " answered between"));
    own();
    wlx::settle();  // our own ownership, if any, is gone
    bool formats = std::string(c.first) == "formats";
    if (formats) EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    else EXPECT_EQ(paste(), u"(nothing)");
    XSelectionRequestEvent late = request(std::chrono::seconds(2));
    ASSERT_EQ(late.target, formats ? targets : utf8);
    own();  // another window, so the next paste asks again at once
    if (!c.whileWaiting) answer(late, "stale");
    std::thread owner([&] {
      XSelectionRequestEvent r = request(std::chrono::seconds(5));
      if (!r.requestor) return;
      if (c.whileWaiting) {
        // The late answer first; the proper one once the paste has read it, or soon after.
        XSelectInput(dpy, r.requestor, PropertyChangeMask);
        XSync(dpy, False);
        answer(late, "stale");
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        XEvent e;
        while (std::chrono::steady_clock::now() < end &&
               !(XCheckTypedWindowEvent(dpy, r.requestor, PropertyNotify, &e) && e.xproperty.state == PropertyDelete &&
                 e.xproperty.atom == r.property))
          usleep(5000);
        XSelectInput(dpy, r.requestor, NoEventMask);
      }
      answer(r, r.target == utf8 ? "fresh" : "wrong target");
    });
    EXPECT_EQ(paste(), u"fresh");
    owner.join();
  }
  XCloseDisplay(dpy);
}

// An INCR owner that stops sending chunks is given up on; a chunk it writes later, while the
// next paste waits for another owner's answer, is not taken for that answer.
TEST_F(X11, AChunkFromAnAbandonedIncrementalPasteIsNotTakenForTheNext) {
  kt::OwnProcessNamespace("xa");
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  Atom clip = XInternAtom(dpy, "CLIPBOARD", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False),
       incr = XInternAtom(dpy, "INCR", False);
  auto own = [&] {
    ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, clip, w, CurrentTime);
    XSync(dpy, False);
  };
  auto request = [&] {
    XSelectionRequestEvent r{};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!r.requestor && std::chrono::steady_clock::now() < end) {
      XEvent e;
      if (XCheckTypedEvent(dpy, SelectionRequest, &e)) r = e.xselectionrequest;
      else usleep(5000);
    }
    return r;
  };
  auto notify = [&](const XSelectionRequestEvent& r) { tellRequestor(dpy, r); };
  auto write = [&](const XSelectionRequestEvent& r, const std::string& text) {
    XChangeProperty(dpy, r.requestor, r.property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  };
  own();
  wlx::settle();
  // The first owner announces an INCR transfer and then sends nothing.
  XSelectionRequestEvent abandoned{};
  std::thread first([&] {
    abandoned = request();
    if (!abandoned.requestor) return;
    long size = 1 << 20;
    XChangeProperty(dpy, abandoned.requestor, abandoned.property, incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    notify(abandoned);
  });
  EXPECT_EQ(pasteText(), u"(nothing)");
  first.join();
  ASSERT_EQ(abandoned.target, utf8);
  // The next owner's answer, with the first owner's next chunk landing before our paste reads it;
  // then a paste answered plainly, after which none of the requests' properties is left.
  for (std::string text : {"fresh", "again"}) {
    SCOPED_TRACE(text);
    own();
    std::thread next([&] {
      XSelectionRequestEvent r = request();
      if (!r.requestor) return;
      write(r, text);
      if (text == "fresh") write(abandoned, "stale");
      notify(r);
    });
    EXPECT_EQ(pasteText(), std::u16string(text.begin(), text.end()));
    next.join();
  }
  int left = 0;
  if (Atom* props = XListProperties(dpy, abandoned.requestor, &left)) XFree(props);
  EXPECT_EQ(left, 0);
  XCloseDisplay(dpy);
}

// A server that dies under a layer program ends the program, with status 1, within a second: the
// I/O error is only noted inside Xlib (under the layer's lock) and the process ends after.
TEST_F(X11, AProgramEndsWithinASecondOfItsServerDying) {
  kt::Xvfb own;
  if (!own.start()) GTEST_SKIP() << "Xvfb is not available";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t kid = fork();
  if (kid == 0) {
    setenv("DISPLAY", own.display.c_str(), 1);
    setenv("KALO_SVP_NAMESPACE", ("xl" + std::to_string(getpid())).c_str(), 1);
    dup2(out[1], 1);
    close(out[0]);
    execl(WL_XLOST_CHILD, WL_XLOST_CHILD, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string said;
  char ch;
  while (said.find("ready") == std::string::npos && read(out[0], &ch, 1) == 1) said += ch;
  close(out[0]);
  ASSERT_NE(said.find("ready"), std::string::npos);
  usleep(200000);  // the child settles into its waits
  kill(own.pid, SIGKILL);
  waitpid(own.pid, nullptr, 0);
  own.pid = 0;
  auto killed = std::chrono::steady_clock::now();
  int st = 0;
  pid_t got = 0;
  while ((got = waitpid(kid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() - killed < std::chrono::seconds(5))
    usleep(5000);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count();
  if (got == 0) {
    kill(kid, SIGKILL);
    waitpid(kid, &st, 0);
  }
  kt::RemoveNamespace("xl" + std::to_string(kid));
  ASSERT_EQ(got, kid) << "the program hung after its server died";
  EXPECT_LT(took, 1000);
  EXPECT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 1);
}

// A window class that draws nothing of its own.
void registerPlain(const char16_t* name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

// The viewable X windows at the top of the screen that match, in stacking order.
std::vector<::Window> viewable(Display* dpy, const std::function<bool(const XWindowAttributes&)>& match) {
  std::vector<::Window> out;
  ::Window root, parent, *kids = nullptr;
  unsigned n = 0;
  XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable && match(a)) out.push_back(kids[i]);
  }
  if (kids) XFree(kids);
  return out;
}

// A window manager (or any client) that resizes and moves a top-level X window from outside: the
// window takes the X window's size, and its surface is that size, whatever frame it has.
TEST_F(X11, ATopLevelFollowsResizesOfItsXWindowFromOutside) {
  registerPlain(u"X11 Outside Frame");
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  struct Case {
    DWORD style;
    int x, y, cx, cy;
  } const cases[] = {
      {WS_POPUP, -42, 30, 1280, 1024},  // bare
      {WS_POPUP, 10, 10, 1, 1},
      {WS_POPUP | WS_THICKFRAME, 5, 5, 300, 200},
      {WS_OVERLAPPEDWINDOW, 20, 20, 640, 300},
      {WS_POPUP, 100, 50, 4000, 3000},  // beyond the screen
  };
  for (const Case& c : cases) {
    HWND h = CreateWindowExW(0, u"X11 Outside Frame", u"Outside", c.style | WS_VISIBLE, 60, 40, 350, 450, HWND{}, 0,
                             nullptr, nullptr);
    wlx::settle();
    // The X window at the window's place and size.
    RECT r{};
    GetWindowRect(h, &r);
    std::vector<::Window> found = viewable(dpy, [&](const XWindowAttributes& a) {
      return a.x == r.left && a.y == r.top && a.width == r.right - r.left && a.height == r.bottom - r.top;
    });
    ASSERT_FALSE(found.empty()) << std::hex << c.style;
    ::Window native = found.back();
    XMoveResizeWindow(dpy, native, c.x, c.y, unsigned(c.cx), unsigned(c.cy));
    XSync(dpy, False);
    EXPECT_TRUE(wlx::pumpUntil([&] {
      GetWindowRect(h, &r);
      return r.right - r.left == c.cx && r.bottom - r.top == c.cy;
    })) << std::hex
        << c.style << std::dec << " " << c.cx << "x" << c.cy << ": " << r.right - r.left << "x" << r.bottom - r.top;
    std::basic_string<uint32_t> px;
    int sx = 0, sy = 0;
    ASSERT_TRUE(kalo::wl::snapshotPixels(h, px, sx, sy));
    EXPECT_EQ(sx, c.cx);
    EXPECT_EQ(sy, c.cy);
    DestroyWindow(h);
  }
  XCloseDisplay(dpy);
}

// A top-level made a child of another window by SetParent draws on its new parent: its X window
// goes from the screen (a stale one would also have a window manager's resizes move the child);
// made a top-level again, it has an X window once more.
TEST_F(X11, SetParentTakesAWindowsXWindowAwayAndGivesItBack) {
  registerPlain(u"X11 Adopted Frame");
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  // The viewable X windows of the given size.
  auto shown = [&](int cx, int cy) {
    return viewable(dpy, [&](const XWindowAttributes& a) { return a.width == cx && a.height == cy; }).size();
  };
  HWND frame = CreateWindowExW(0, u"X11 Adopted Frame", u"Frame", WS_POPUP | WS_VISIBLE, 40, 40, 400, 300, HWND{}, 0,
                               nullptr, nullptr);
  HWND h = CreateWindowExW(0, u"X11 Adopted Frame", u"Adopted", WS_POPUP | WS_VISIBLE, 60, 60, 123, 77, HWND{}, 0,
                           nullptr, nullptr);
  wlx::settle();
  ASSERT_EQ(shown(123, 77), 1u);
  SetWindowLongW(h, GWL_STYLE, LONG(WS_CHILD | WS_VISIBLE));
  SetParent(h, frame);
  wlx::settle();
  EXPECT_EQ(shown(123, 77), 0u);
  SetWindowLongW(h, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE));
  SetParent(h, HWND{});
  wlx::settle();
  EXPECT_EQ(shown(123, 77), 1u);
  DestroyWindow(h);
  DestroyWindow(frame);
  XCloseDisplay(dpy);
}

// Another client's close request, sent while the window answers a move: the window makes a round
// trip of the layer's, whose reply comes behind the request, so Xlib holds the request before
// the wait looks at the connection. The wait must still end with the WM_CLOSE, not sleep until
// some later event comes.
Display* requester = nullptr;
::Window requestTarget = 0;
bool askOnMove = false;
int closes = 0;

LRESULT closeOnMoveProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_MOVE && askOnMove) {
    askOnMove = false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = requestTarget;
    e.xclient.message_type = XInternAtom(requester, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(requester, "WM_DELETE_WINDOW", False));
    XSendEvent(requester, requestTarget, False, 0, &e);
    XSync(requester, False);
    kalo::wl::workArea();  // reads the root's property: a round trip
    return 0;
  }
  if (m == WM_CLOSE) {
    ++closes;
    return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

TEST_F(X11, AnEventReadWithAReplyStillEndsTheWait) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = closeOnMoveProc;
  wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
  wc.lpszClassName = u"X11 Read Ahead Frame";
  RegisterClassExW(&wc);
  requester = XOpenDisplay(server.display.c_str());
  ASSERT_NE(requester, nullptr);
  HWND h = CreateWindowExW(0, u"X11 Read Ahead Frame", u"Read ahead", WS_POPUP | WS_VISIBLE, 60, 40, 120, 90, HWND{}, 0,
                           nullptr, nullptr);
  wlx::settle();
  RECT r{};
  GetWindowRect(h, &r);
  std::vector<::Window> found = viewable(requester, [&](const XWindowAttributes& a) {
    return a.x == r.left && a.y == r.top && a.width == r.right - r.left && a.height == r.bottom - r.top;
  });
  ASSERT_FALSE(found.empty());
  requestTarget = found.back();
  MSG msg;
  while (PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);

  // A move as a window manager tells of one; nothing changes on the screen, so no other event
  // comes to end the wait.
  askOnMove = true;
  XEvent moved{};
  moved.xconfigure.type = ConfigureNotify;
  moved.xconfigure.event = moved.xconfigure.window = requestTarget;
  moved.xconfigure.x = r.left + 30, moved.xconfigure.y = r.top + 20;
  moved.xconfigure.width = r.right - r.left, moved.xconfigure.height = r.bottom - r.top;
  XSendEvent(requester, requestTarget, False, StructureNotifyMask, &moved);
  XSync(requester, False);
  // A wait that slept through the request wakes only at its time-out, then finds it: the time
  // tells the two apart, with room for a loaded machine.
  auto start = std::chrono::steady_clock::now();
  DWORD got = WAIT_OBJECT_0;
  while (closes == 0 && got == WAIT_OBJECT_0) {
    got = MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_POSTMESSAGE);
    while (PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(askOnMove) << "the window heard of its move";
  EXPECT_EQ(got, DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(closes, 1);
  EXPECT_LT(took, std::chrono::seconds(10)) << "the wait slept past the close request";
  DestroyWindow(h);
  XCloseDisplay(requester);
}

}  // namespace
