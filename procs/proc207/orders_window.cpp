// OPEN, CLOSE, VIEW, WINDOW, SCISSOR and QUERY: showing the graphic window in its own frame or
// in a host window of this user (a dialog of processor 145, usually in another process), and
// the viewport, world window and clip rectangle. OPEN is what marks the window open; every order
// but these four needs it. A host's facts come from its own process, never from its number.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kalo/wl_foreign.h"
#include "p207.h"

namespace p207 {

using namespace graphwin;

namespace {

constexpr const char* kChild207 = "KALO Property - Child 207";
constexpr const char* kParent207 = "KALO Property - Parent 207";
constexpr const char* kDialog207 = "KALO Property - Dialog 207";
constexpr UINT kEmbedding = 4361, kGiveBack = 4360;  // to the host's dialog
constexpr UINT kQueryNewPalette = 0x030F;
// Records of the host's process hung on the graphic window; handed back to it on CLOSE.
constexpr const char* kHostRecords[] = {"KALO Property - Event Cdr", "KALO Property - Event Data",
                                        "KALO Property - Subclass Control Data"};

bool ownWindow(HWND w) {
  if (!uint32_t(w) || !IsWindow(w)) return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid == DWORD(getpid());
}

void defaultArea(int* w, int* h) {
  if (GetSystemMetrics(SM_CXSCREEN) == 640) *w = 480, *h = 360;
  else *w = 640, *h = 480;
}

// Another process's host: its top-level window's kind, the window its dialog stands in.
bool isUnicodeHost(HWND w) {
  if (!ownWindow(w)) {
    kalo::wl::WindowFacts top;
    return kalo::wl::describeWindow(GetAncestor(w, GA_ROOT), 0, &top) && top.unicode;
  }
  while ((DWORD(GetWindowLongW(w, GWL_STYLE)) & WS_CHILD) && !GetPropA(w, "KALO Property - Dialog")) {
    HWND p = GetParent(w);
    if (!uint32_t(p)) break;
    w = p;
  }
  return IsWindowUnicode(w) != 0;
}

void undoEmbedding(Frame& f) {
  // 4571 with lparam 0: the dialog removes the host's subclass.
  if (uint32_t(f.dialog)) SendMessageW(f.dialog, WM_QUERYWORLDRECT, WPARAM(uint32_t(f.parent)), 0);
  if (uint32_t(f.parent) && IsWindow(f.parent)) RemovePropA(f.parent, kChild207);
  RemovePropA(f.frame, kParent207);
  RemovePropA(f.frame, kDialog207);
  f.parent = f.dialog = HWND{};
}

struct OpenArgs {
  int mode = 1;  // 1, -1, or 2 for a host
  HWND host{};
  kalo::wl::WindowFacts facts;  // the host's, as its process tells them
  std::string title = "VE 207";
  int width = 0, height = 0;
  bool placed = false;
  int x = 0, y = 0;
};

// A size or place in pixels is held to what a window can have: the graphic window hears of its
// size in 16 bits, and the frame's sums stay within an int.
int pixels(double v) { return v >= -32768 && v <= 32767 ? int(std::lround(v)) : v > 0 ? 32767 : -32768; }

int readOpen(Frame& f, const CdrHeader* a, OpenArgs* o) {
  if (a->rank > 1) return kBadRank;
  if (a->count < 1 || a->count > 6 || a->count == 3 || a->count == 5) return kBadLength;
  defaultArea(&o->width, &o->height);
  if (IsNumeric(a)) {
    std::vector<int32_t> v;
    if (int rc = GetIntegerVector(a, &v)) return rc;
    if (v[0] >= -1 && v[0] <= 1) {
      if (v.size() != 1) return kBadType;
      o->mode = v[0] == 0 ? 1 : v[0];
      return kDone;
    }
    // A live window of this user, in this process or another: its process answers for it.
    kalo::wl::WindowFacts& d = o->facts;
    if (!kalo::wl::describeWindow(HWND(uint32_t(v[0])), v.size() > 1 ? v[1] : 0, &d)) return kBadHost;
    HWND host = d.window;
    o->width = v.size() > 2 ? pixels(v[2]) : int(d.client.cx);
    o->height = v.size() > 3 ? pixels(v[3]) : int(d.client.cy);
    int left = v.size() > 4 ? pixels(v[4]) : 0, bottom = v.size() > 5 ? pixels(v[5]) : 0;
    o->x = left, o->y = int(d.client.cy) - bottom - o->height;
    auto held = HWND(uint32_t(uintptr_t(GetPropA(host, kChild207))));
    if (uint32_t(held) && held != f.graphic) return kBadHost;
    if (uint32_t(d.hosted) && d.hosted != f.graphic) return kBadHost;
    o->host = host, o->mode = 2;
    return kDone;
  }
  if (a->type != CDR_NESTED) return kBadType;
  int32_t mode = 0;
  if (int rc = GetIntegerItem(CdrSubC(a, 0), &mode)) return rc;
  if (mode < -1 || mode > 1) return kBadHost;
  o->mode = mode == 0 ? 1 : mode;
  if (a->count >= 2)
    if (int rc = GetTextItem(CdrSubC(a, 1), &o->title)) return rc;
  if (a->count >= 4) {
    double w = 0, h = 0;
    if (int rc = GetRealItem(CdrSubC(a, 2), &w)) return rc;
    if (int rc = GetRealItem(CdrSubC(a, 3), &h)) return rc;
    o->width = std::max(2, pixels(w)), o->height = std::max(2, pixels(h));
  }
  if (a->count >= 6) {
    double x = 0, y = 0;
    if (int rc = GetRealItem(CdrSubC(a, 4), &x)) return rc;
    if (int rc = GetRealItem(CdrSubC(a, 5), &y)) return rc;
    o->placed = true, o->x = pixels(x), o->y = pixels(y);
  }
  return kDone;
}

void openInFrame(Frame& f, const OpenArgs& o) {
  if (GetParent(f.graphic) != f.frame) SetParent(f.graphic, f.frame);
  SetWindowTextA(f.frame, o.title.c_str());
  f.title = o.title;
  DWORD style = DWORD(GetWindowLongW(f.frame, GWL_STYLE)), ex = DWORD(GetWindowLongW(f.frame, GWL_EXSTYLE));
  RECT r{0, 0, o.width, o.height};
  AdjustWindowRectEx(&r, style, uint32_t(GetMenu(f.frame)) != 0, ex);
  int fw = r.right - r.left, fh = r.bottom - r.top;
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  int x = o.placed ? o.x : (sw - fw) / 2, y = o.placed ? sh - o.y - fh : (sh - fh) / 2;
  // The frame grows past its size first, so that the client hears of the final size even when
  // it is the one it had.
  SetWindowPos(f.frame, HWND{}, x, y, fw + 10, fh + 10, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(f.frame, HWND{}, x, y, fw, fh, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT cr{};
  GetClientRect(f.frame, &cr);
  MoveWindow(f.graphic, 0, 0, cr.right, cr.bottom, TRUE);
  Send(f, WM_RESETGRAPHIC, WPARAM(uint32_t(o.width) | uint32_t(o.height) << 16));
  HWND fore = GetForegroundWindow();
  if (uint32_t(fore) && fore != f.frame)
    SetWindowPos(f.frame, fore, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  else ShowWindow(f.frame, SW_SHOWNA);
}

void backToFrame(Frame& f) {
  if (GetParent(f.graphic) == f.frame) return;
  SetParent(f.graphic, f.frame);
  RECT cr{};
  GetClientRect(f.frame, &cr);
  MoveWindow(f.graphic, 0, 0, cr.right, cr.bottom, TRUE);
}

// The host's dialog must take the window (4361); a refusal, or a host that cannot hold it, ends
// the order with the window back in its frame.
int openInHost(Frame& f, const OpenArgs& o) {
  ShowWindow(f.frame, SW_HIDE);
  SetPropA(o.host, kChild207, HANDLE(uintptr_t(uint32_t(f.graphic))));  // a host of this process
  SetPropA(f.frame, kParent207, HANDLE(uintptr_t(uint32_t(o.host))));
  f.parent = o.host;
  if (!uint32_t(SetParent(f.graphic, o.host)) && GetParent(f.graphic) != o.host) {
    undoEmbedding(f);
    return kBadHost;
  }
  LRESULT taken = SendMessageW(GetAncestor(f.graphic, GA_ROOT), kEmbedding, 0, 0);
  if (!taken) {
    undoEmbedding(f);
    backToFrame(f);
    return kNoStorage;
  }
  SetPropA(f.graphic, "KALO Property - Subclass Control Data", HANDLE(uintptr_t(taken)));
  if (o.facts.style & WS_CHILD) {
    kalo::wl::addExStyle(o.host, WS_EX_CONTROLPARENT);
    f.dialog = o.facts.root;  // the first window up from the host that is not a child
    SendMessageW(f.dialog, WM_QUERYWORLDRECT, WPARAM(uint32_t(o.host)), LPARAM(uint32_t(f.graphic)));
    SetPropA(f.frame, kDialog207, HANDLE(uintptr_t(uint32_t(f.dialog))));
  }
  SetWindowPos(f.graphic, HWND{}, o.x, o.y, o.width, o.height, SWP_NOZORDER | SWP_NOACTIVATE);
  Send(f, WM_RESETGRAPHIC, WPARAM(uint32_t(o.width) | uint32_t(o.height) << 16));
  if (uint32_t(f.dialog)) SendMessageW(f.dialog, kQueryNewPalette, 0, 0);
  ShowWindow(f.graphic, SW_SHOWNA);
  return kDone;
}

Item rectItem(const DRect& r) { return RealVector({r.x0, r.y0, r.x1, r.y1}); }

}  // namespace

int OpenOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->count == 0) {
    Item m = IntegerVector({int32_t(f.mode)});
    return Answer(f, slot, kDone, {m.head()});
  }
  OpenArgs o;
  if (int rc = readOpen(f, a, &o)) return Answer(f, slot, rc);
  undoEmbedding(f);
  if (o.mode == 2) {
    if (int rc = openInHost(f, o)) return Answer(f, slot, rc);
    f.mode = int64_t(uint32_t(o.host));
    f.unicode = isUnicodeHost(o.host);
  } else {
    openInFrame(f, o);
    f.mode = o.mode;
    f.unicode = o.mode == -1;
  }
  SetPropA(f.frame, "KALO Property - Mode", HANDLE(uintptr_t(1)));
  Item m = IntegerVector({int32_t(f.mode)});
  return Answer(f, slot, kDone, {m.head()});
}

int CloseOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->rank != 1) return Answer(f, slot, kBadRank);
  if (a->count != 0) return Answer(f, slot, kBadLength);
  if (a->type != CDR_CHAR1) return Answer(f, slot, kBadType);
  HWND host = f.parent;
  HWND holder = uint32_t(host) ? GetAncestor(f.graphic, GA_ROOT) : HWND{};  // before it comes home
  undoEmbedding(f);
  if (uint32_t(host)) backToFrame(f);
  // The records the host's process hung on the window go back to it, which frees them.
  for (const char* name : kHostRecords)
    if (HANDLE h = RemovePropA(f.graphic, name); h && uint32_t(holder))
      SendMessageW(holder, kGiveBack, WPARAM(uintptr_t(h)), 0);
  RECT r{};
  GetWindowRect(f.frame, &r);
  int32_t pos[4] = {r.left, r.top, r.right, r.bottom};
  SaveOption("VE 207", f.title.c_str(), "Size and Position", pos, sizeof pos);
  ShowWindow(f.frame, SW_HIDE);
  f.mode = 0;
  RemovePropA(f.frame, "KALO Property - Mode");
  return Answer(f, slot, kDone);
}

int ViewOrder(Frame& f, const CdrHeader* a, Item* slot) {
  int rc = kDone;
  if (IsNumeric(a)) {
    if (a->rank != 1) return Answer(f, slot, kBadRank);
    if (a->count != 4) return Answer(f, slot, kBadLength);
    std::vector<double> v;
    rc = GetRealVector(a, &v);
    if (rc == kDone) {
      DRect r{v[0], v[1], v[2], v[3]};
      rc = Code(Send(f, WM_SETVIEWPORT, WPARAM(&r)));
    }
  } else if (IsCharacter(a)) {
    std::string word;
    rc = GetTextItem(a, &word);
    if (rc == kDone) {
      if (word.empty()) {
        ActivateWindow(f.graphic);
      } else if (word == "ON") {
        f.foreground = GetForegroundWindow();
        ActivateWindow(f.graphic);
      } else if (word == "OFF") {
        if (uint32_t(f.foreground) && IsWindow(f.foreground)) ActivateWindow(f.foreground);
        f.foreground = HWND{};
      } else {
        rc = kBadType;
      }
    }
  } else {
    rc = kBadType;
  }
  if (rc != kDone) return Answer(f, slot, rc);
  DRect view{};
  Send(f, WM_QUERYVIEWPORT, WPARAM(&view));
  Item r = rectItem(view);
  return Answer(f, slot, kDone, {r.head()});
}

int WindowOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->count == 0) {
    DRect area{}, world{};
    Send(f, WM_QUERYWINDOWAREA, WPARAM(&area));
    Send(f, WM_QUERYWORLDWINDOW, WPARAM(&world));
    Item r = RealVector({area.x0, area.y0, area.x1, area.y1, world.x0, world.y0, world.x1, world.y1});
    return Answer(f, slot, kDone, {r.head()});
  }
  if (a->rank != 1) return Answer(f, slot, kBadRank);
  if (a->count != 8) return Answer(f, slot, kBadLength);
  std::vector<double> v;
  if (int rc = GetRealVector(a, &v)) return Answer(f, slot, rc);
  DRect area{v[0], v[1], v[2], v[3]}, world{v[4], v[5], v[6], v[7]};
  Send(f, WM_SETWINDOWAREA, WPARAM(&area));
  Send(f, WM_SETWORLDWINDOW, WPARAM(&world));
  return Answer(f, slot, kDone);
}

int ScissorOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->rank != 1) return Answer(f, slot, kBadRank);
  DRect r{};
  if (IsNumeric(a) || a->type == CDR_CHAR1) {
    if (a->count == 0) {
      Send(f, WM_QUERYSCISSOR, WPARAM(&r));
    } else if (a->type == CDR_CHAR1 || a->count != 4) {
      return Answer(f, slot, kBadLength);
    } else {
      std::vector<double> v;
      if (int rc = GetRealVector(a, &v)) return Answer(f, slot, rc);
      r = DRect{v[0], v[1], v[2], v[3]};
      Send(f, WM_SETSCISSOR, WPARAM(&r));
    }
  } else {
    return Answer(f, slot, kBadType);
  }
  Item it = rectItem(r);
  return Answer(f, slot, kDone, {it.head()});
}

int QueryOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->rank != 1) return Answer(f, slot, kBadRank);
  if (a->count != 0) return Answer(f, slot, kBadLength);
  if (a->type != CDR_CHAR1) return Answer(f, slot, kBadType);
  HDC dc = GetDC(f.frame);
  if (!uint32_t(dc)) return Answer(f, slot, kFailed);
  int32_t w = 0, h = 0;
  if (f.mode != 0) {
    int32_t dev[2] = {0, 0};
    Send(f, WM_QUERYDEVICE, WPARAM(dev));
    w = dev[0], h = dev[1];
  } else {
    w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  }
  int bits = GetDeviceCaps(dc, BITSPIXEL);
  int32_t colours = bits <= 8 ? 256 : 65536;
  int32_t dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(f.frame, dc);
  int32_t mode = f.mode != 0 ? int32_t(f.mode) : 1;
  Item text = CharVector("Microsoft Windows");
  Item dev = IntegerMatrix(1, 10, {mode, w, h, colours, 8, 256, 19, 19, dpiX, dpiY});
  return Answer(f, slot, kDone, {text.head(), dev.head()});
}

}  // namespace p207
