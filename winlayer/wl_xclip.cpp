// The clipboard on X11: what a process puts on the clipboard it also offers as the owner of the
// CLIPBOARD selection, each format as a target (text as UTF8_STRING and STRING, registered
// formats under their names, others as KALO_CF_<number>); a process that does not own the
// selection reads it from whoever does, so programs of other X clients and of other namespaces
// paste what ours copied. The owner answers only while its thread pumps the display. Every X
// call runs under the layer's mutex; a SelectionNotify read by any pump lands in one slot.
// Data larger than the server's maximum request travels in INCR steps both ways: the owner
// writes the next chunk each time the requestor deletes the property, the requestor collects
// chunks until an empty one. Each request has a property of its own: an owner we gave up on may
// still write there (a late answer, its next chunk), and that must not pass for a later answer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "wl_internal.h"
#include "kalo/utf8.h"

namespace kalo::wl {

Display* backendDisplay();  // wl_backend.cpp: the connection, or null (caller holds the lock)

namespace {

// An INCR transfer we feed to a requestor, one chunk per deletion of its property.
struct Outgoing {
  ::Window requestor;
  Atom property, type;
  std::vector<uint8_t> bytes;
  size_t offset = 0;
  Clock::time_point last;
};

constexpr auto kStepWait = std::chrono::seconds(2);  // a silent partner ends a transfer
constexpr size_t kMaxIncoming = size_t(256) << 20;   // what a paste accepts from an INCR owner
// An owner that left a request unanswered is not asked again for a while (unless the selection
// changes hands, even to the same window again): a held Ctrl+V would otherwise wait seconds for
// every repeat.
constexpr auto kSilentWait = std::chrono::seconds(5);
// The properties requests take turns on; the one given up on longest ago is used next.
constexpr int kProperties = 4;

struct XClip {
  ::Window win = 0;
  Atom clipboard = 0, targets = 0, utf8 = 0, text = 0, incr = 0;
  Atom properties[kProperties] = {};
  Clock::time_point abandoned[kProperties] = {};  // when a request on it was given up; zero: clean
  int slot = 0;                                   // the current request's
  Atom property = 0;
  int fixesEvents = -1;         // XFixes' first event number; without it an ownership is its window
  unsigned long ownership = 0;  // counts the selection's changes of hands
  bool owner = false;
  std::map<UINT, std::vector<uint8_t>> data;  // what we offer while we own the selection
  bool notified = false;
  Atom notifiedProperty = 0;
  // The request now waited for: an answer is its own only for this target and from no earlier.
  Atom asked = 0;
  unsigned long askedSerial = 0;
  ::Window silent = 0;
  unsigned long silentOwnership = 0;
  Clock::time_point silentAt;
  bool newChunk = false;  // our property got a value (an INCR chunk)
  std::vector<Outgoing> outgoing;
};
XClip& xc() {
  static auto* x = new XClip;
  return *x;
}

// The selection window and atoms, made on first use (lock held).
Display* ready() {
  Display* d = backendDisplay();
  if (!d) return nullptr;
  XClip& x = xc();
  if (!x.win) {
    x.win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    x.clipboard = XInternAtom(d, "CLIPBOARD", False);
    x.targets = XInternAtom(d, "TARGETS", False);
    x.utf8 = XInternAtom(d, "UTF8_STRING", False);
    x.text = XInternAtom(d, "TEXT", False);
    for (int i = 0; i < kProperties; ++i)
      x.properties[i] = XInternAtom(d, ("KALO_CLIPBOARD_" + std::to_string(i)).c_str(), False);
    x.incr = XInternAtom(d, "INCR", False);
    XSelectInput(d, x.win, PropertyChangeMask);  // INCR chunks arriving for us
    int errors = 0;
    if (XFixesQueryExtension(d, &x.fixesEvents, &errors))
      XFixesSelectSelectionInput(d, x.win, x.clipboard,
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    else x.fixesEvents = -1;
  }
  return d;
}

// The largest property we write in one request (the core protocol's limit, without
// BIG-REQUESTS, less the request's own header).
size_t chunkLimit(Display* d) { return size_t(XMaxRequestSize(d)) * 4 - 100; }

// Writes a transfer's next chunk; an empty one ends it (false: forget the transfer).
bool feed(Display* d, Outgoing& t) {
  size_t n = std::min(chunkLimit(d), t.bytes.size() - t.offset);
  XChangeProperty(d, t.requestor, t.property, t.type, 8, PropModeReplace, t.bytes.data() + t.offset, int(n));
  t.offset += n;
  t.last = Clock::now();
  XFlush(d);
  return n > 0;
}

Atom targetOf(Display* d, UINT fmt) {
  XClip& x = xc();
  if (fmt == CF_UNICODETEXT) return x.utf8;
  if (fmt == CF_TEXT) return XA_STRING;
  char16_t name[256];
  int n = GetClipboardFormatNameW(fmt, name, 256);
  std::string s;
  if (n > 0) {
    for (int i = 0; i < n; ++i) s += name[i] < 128 ? char(name[i]) : '_';
  } else {
    s = "KALO_CF_" + std::to_string(fmt);
  }
  return XInternAtom(d, s.c_str(), False);
}

void appendUtf8(std::string& out, char32_t c) { kalo::AppendUtf8(out, c); }

// UTF-16 (zero-terminated within n bytes) to UTF-8, without the zero.
std::vector<uint8_t> utf16ToUtf8(const std::vector<uint8_t>& b) {
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t c = char32_t(b[i] | (b[i + 1] << 8));
    if (!c) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
      char32_t lo = char32_t(b[i + 2] | (b[i + 3] << 8));
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    appendUtf8(out, c);
  }
  return std::vector<uint8_t>(out.begin(), out.end());
}

std::u32string decodeUtf8(const uint8_t* s, size_t n) {
  std::u32string out;
  for (size_t i = 0; i < n;) {
    uint8_t b = s[i];
    int more = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    char32_t c = more <= 0 ? b : char32_t(b & (0x3F >> more));
    bool bad = more < 0;
    for (int k = 1; !bad && k <= more; ++k) {
      if (i + size_t(k) >= n || (s[i + size_t(k)] & 0xC0) != 0x80) bad = true;
      else c = (c << 6) | (s[i + size_t(k)] & 0x3F);
    }
    if (bad) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += c;
    i += size_t(more) + 1;
  }
  return out;
}

// The bytes we offer for a target, or false when we have no such form.
bool offerFor(Display* d, Atom target, std::vector<uint8_t>& out) {
  XClip& x = xc();
  auto has = [&](UINT f) { return x.data.count(f) > 0; };
  if (target == x.utf8 || target == x.text) {
    if (has(CF_UNICODETEXT)) {
      out = utf16ToUtf8(x.data[CF_UNICODETEXT]);
      return true;
    }
    if (has(CF_TEXT)) {
      std::string s;
      for (uint8_t c : x.data[CF_TEXT]) {
        if (!c) break;
        appendUtf8(s, c);
      }
      out.assign(s.begin(), s.end());
      return true;
    }
    return false;
  }
  for (auto& [fmt, bytes] : x.data) {
    if (targetOf(d, fmt) != target) continue;
    out = bytes;
    if (fmt == CF_TEXT)  // STRING carries no terminating zero
      while (!out.empty() && out.back() == 0) out.pop_back();
    return true;
  }
  return false;
}

void answer(Display* d, const XSelectionRequestEvent& r) {
  XClip& x = xc();
  XSelectionEvent n{};
  n.type = SelectionNotify;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.time = r.time;
  n.property = None;
  Atom prop = r.property ? r.property : r.target;
  if (x.owner && r.selection == x.clipboard) {
    if (r.target == x.targets) {
      std::vector<Atom> list{x.targets};
      if (x.data.count(CF_TEXT) || x.data.count(CF_UNICODETEXT)) list.push_back(x.utf8), list.push_back(x.text);
      for (auto& [fmt, bytes] : x.data) list.push_back(targetOf(d, fmt));
      XChangeProperty(d, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
      n.property = prop;
    } else {
      std::vector<uint8_t> bytes;
      if (offerFor(d, r.target, bytes)) {
        if (bytes.size() > chunkLimit(d)) {
          // Too big for one request: announce the size, then a chunk per deletion.
          auto now = Clock::now();
          std::erase_if(x.outgoing, [&](const Outgoing& t) {
            return (t.requestor == r.requestor && t.property == prop) || now - t.last > kStepWait;
          });
          XSelectInput(d, r.requestor, PropertyChangeMask);
          long size = long(bytes.size());
          XChangeProperty(d, r.requestor, prop, x.incr, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size),
                          1);
          x.outgoing.push_back(Outgoing{r.requestor, prop, r.target, std::move(bytes), 0, now});
        } else {
          XChangeProperty(d, r.requestor, prop, r.target, 8, PropModeReplace, bytes.data(), int(bytes.size()));
        }
        n.property = prop;
      }
    }
  }
  XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
  XFlush(d);
}

// Reads and deletes the current request's property (lock held); false when it cannot be read.
bool readProperty(Display* d, std::vector<uint8_t>& out, Atom* type) {
  XClip& x = xc();
  Atom actual = 0;
  int fmt = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, x.win, x.property, 0, 1 << 24, True, AnyPropertyType, &actual, &fmt, &items, &left,
                         &data) != Success)
    return false;
  size_t unit = fmt == 32 ? sizeof(long) : size_t(fmt / 8);
  out.assign(data, data + items * unit);
  if (type) *type = actual;
  if (data) XFree(data);
  return true;
}

// Counts the selection's changes of hands still waiting in the queue (lock held); after a round
// trip every change the server made before it is there.
void noteOwnerChanges(Display* d) {
  XClip& x = xc();
  XEvent ev;
  if (x.fixesEvents >= 0)
    while (XCheckTypedWindowEvent(d, x.win, x.fixesEvents + XFixesSelectionNotify, &ev)) ++x.ownership;
}

// Gives a new request its property (lock held): a clean one, else the one given up on longest
// ago. What owners we gave up on wrote since is deleted.
void propertyForRequest(Display* d) {
  XClip& x = xc();
  int pick = 0;
  for (int i = 0; i < kProperties; ++i) {
    if (x.abandoned[i] != Clock::time_point{}) XDeleteProperty(d, x.win, x.properties[i]);
    if (x.abandoned[i] < x.abandoned[pick]) pick = i;
  }
  x.abandoned[pick] = {};
  x.slot = pick;
  x.property = x.properties[pick];
  XDeleteProperty(d, x.win, x.property);
}

// Pumps the display until the flag is set or the wait runs out (lock not held).
bool pumpUntil(bool XClip::*flag, Clock::duration wait) {
  auto end = Clock::now() + wait;
  for (;;) {
    backendPump();
    {
      std::lock_guard lk(state().mu);
      if (xc().*flag) return true;
    }
    if (Clock::now() >= end) return false;
    pollfd p{backendFd(), POLLIN, 0};
    poll(&p, 1, 10);
  }
}

// Asks the owner for a target and waits (pumping) up to a second for the answer, then for each
// INCR chunk up to kStepWait; the bytes.
bool fetch(Atom target, std::vector<uint8_t>& out, Atom* type) {
  Display* d;
  ::Window owner;
  unsigned long ownership;
  {
    std::lock_guard lk(state().mu);
    d = ready();
    if (!d) return false;
    XClip& x = xc();
    owner = XGetSelectionOwner(d, x.clipboard);
    noteOwnerChanges(d);
    ownership = x.ownership;
    if (owner == x.silent && ownership == x.silentOwnership && Clock::now() - x.silentAt < kSilentWait) return false;
    x.notified = false;
    propertyForRequest(d);
    x.asked = target;
    x.askedSerial = NextRequest(d);
    XConvertSelection(d, x.clipboard, target, x.property, x.win, CurrentTime);
    XFlush(d);
  }
  // The owner may still write into the property of a request we give up on: it rests until the
  // other properties had their turn.
  auto giveUp = [&](bool silent) {
    XClip& x = xc();
    x.abandoned[x.slot] = Clock::now();
    XDeleteProperty(d, x.win, x.property);
    XFlush(d);
    if (silent) x.silent = owner, x.silentOwnership = ownership, x.silentAt = Clock::now();
    return false;
  };
  if (!pumpUntil(&XClip::notified, std::chrono::seconds(1))) {
    std::lock_guard lk(state().mu);
    return giveUp(true);
  }
  Atom actual = 0;
  {
    std::lock_guard lk(state().mu);
    XClip& x = xc();
    if (x.notifiedProperty == None) return false;
    x.newChunk = false;  // from here on a new value is a chunk
    if (!readProperty(d, out, &actual)) return giveUp(false);
    XFlush(d);
    if (actual != x.incr) {
      if (type) *type = actual;
      return true;
    }
  }
  // INCR: the deletion above asked for the first chunk; an empty chunk ends the transfer.
  std::vector<uint8_t> all, chunk;
  for (;;) {
    bool arrived = pumpUntil(&XClip::newChunk, kStepWait);
    std::lock_guard lk(state().mu);
    if (!arrived) return giveUp(true);
    xc().newChunk = false;
    if (!readProperty(d, chunk, &actual)) return giveUp(false);
    XFlush(d);
    if (chunk.empty()) break;
    if (all.size() + chunk.size() > kMaxIncoming) return giveUp(false);
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  out.swap(all);
  if (type) *type = actual;
  return true;
}

}  // namespace

bool xclipActive() {
  std::lock_guard lk(state().mu);
  return ready() != nullptr;
}

bool xclipOwner() {
  std::lock_guard lk(state().mu);
  XClip& x = xc();
  // The server's word, not our flag: another client may have taken the selection while no
  // pump has read the SelectionClear yet, and a paste then must ask it, not offer our old data.
  if (x.owner) {
    Display* d = backendDisplay();
    if (d && XGetSelectionOwner(d, x.clipboard) != x.win) {
      x.owner = false;
      x.data.clear();
    }
  }
  return x.owner;
}

void xclipOwn(const std::map<UINT, std::vector<uint8_t>>& data) {
  std::lock_guard lk(state().mu);
  Display* d = ready();
  if (!d) return;
  XClip& x = xc();
  x.data = data;
  XSetSelectionOwner(d, x.clipboard, x.win, CurrentTime);
  x.owner = XGetSelectionOwner(d, x.clipboard) == x.win;
  XFlush(d);
}

bool xclipEvent(void* event) {
  auto* ev = static_cast<XEvent*>(event);
  XClip& x = xc();
  if (!x.win) return false;
  Display* d = backendDisplay();
  if (ev->type == PropertyNotify) {
    const XPropertyEvent& p = ev->xproperty;
    if (p.window == x.win) {
      if (p.atom == x.property && p.state == PropertyNewValue) x.newChunk = true;
      return true;
    }
    for (auto it = x.outgoing.begin(); it != x.outgoing.end(); ++it)
      if (it->requestor == p.window && it->property == p.atom) {
        if (p.state == PropertyDelete && !feed(d, *it)) {
          XSelectInput(d, it->requestor, NoEventMask);
          x.outgoing.erase(it);
        }
        return true;
      }
    return false;
  }
  if (ev->xany.window != x.win) return false;
  if (x.fixesEvents >= 0 && ev->type == x.fixesEvents + XFixesSelectionNotify) {
    ++x.ownership;
    return true;
  }
  switch (ev->type) {
    case SelectionRequest: answer(d, ev->xselectionrequest); break;
    case SelectionClear:
      x.owner = false;
      x.data.clear();
      break;
    case SelectionNotify: {
      // An owner's late answer to a request we gave up on is not the answer to the one now
      // waiting: it names another target, or it left the server before that request came.
      const XSelectionEvent& n = ev->xselection;
      if (n.selection != x.clipboard || n.target != x.asked || (n.property != None && n.property != x.property) ||
          n.serial < x.askedSerial)
        break;
      x.notified = true;
      x.notifiedProperty = n.property;
      break;
    }
    default: break;
  }
  return true;
}

bool xclipRead(UINT fmt, std::vector<uint8_t>& out) {
  Atom target;
  {
    std::lock_guard lk(state().mu);
    Display* d = ready();
    if (!d) return false;
    target = targetOf(d, fmt);
  }
  std::vector<uint8_t> raw;
  if (fmt == CF_UNICODETEXT || fmt == CF_TEXT) {
    bool utf = fetch(xc().utf8, raw, nullptr);
    if (!utf && !fetch(XA_STRING, raw, nullptr)) return false;
    std::u32string s = utf ? decodeUtf8(raw.data(), raw.size()) : std::u32string(raw.begin(), raw.end());
    out.clear();
    for (char32_t c : s) {
      if (fmt == CF_TEXT) {
        out.push_back(c < 256 ? uint8_t(c) : uint8_t('?'));
      } else if (c >= 0x10000) {
        char32_t v = c - 0x10000;
        for (char16_t u : {char16_t(0xD800 + (v >> 10)), char16_t(0xDC00 + (v & 0x3FF))})
          out.push_back(uint8_t(u)), out.push_back(uint8_t(u >> 8));
      } else {
        out.push_back(uint8_t(c)), out.push_back(uint8_t(c >> 8));
      }
    }
    out.push_back(0);
    if (fmt == CF_UNICODETEXT) out.push_back(0);
    return true;
  }
  return fetch(target, out, nullptr);
}

std::vector<UINT> xclipFormats() {
  std::vector<uint8_t> raw;
  std::vector<UINT> out;
  if (!fetch(xc().targets, raw, nullptr)) return out;
  std::lock_guard lk(state().mu);
  Display* d = ready();
  if (!d) return out;
  XClip& x = xc();
  size_t n = raw.size() / sizeof(long);
  for (size_t i = 0; i < n; ++i) {
    Atom a;
    std::memcpy(&a, raw.data() + i * sizeof(long), sizeof a);
    UINT fmt = 0;
    if (a == x.utf8) fmt = CF_UNICODETEXT;
    else if (a == XA_STRING) fmt = CF_TEXT;
    else if (char* name = XGetAtomName(d, a)) {
      std::string s = name;
      XFree(name);
      if (s.rfind("KALO_CF_", 0) == 0) fmt = UINT(std::strtoul(s.c_str() + 8, nullptr, 10));
      else if (s.find(' ') != std::string::npos || s == "XlTable") fmt = RegisterClipboardFormatA(s.c_str());
    }
    if (fmt && std::find(out.begin(), out.end(), fmt) == out.end()) out.push_back(fmt);
  }
  if (std::find(out.begin(), out.end(), UINT(CF_UNICODETEXT)) != out.end() &&
      std::find(out.begin(), out.end(), UINT(CF_TEXT)) == out.end())
    out.push_back(CF_TEXT);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kalo::wl
