// File drops from other X clients: the target side of XDND (version 5). Every top-level window
// is a drop site; a drag offering text/uri-list is accepted over a window that accepts files,
// and on the drop the list is fetched and its local file names become WM_DROPFILES. One drag at
// a time; everything here runs inside the backend's pump, under the layer's lock.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include "wl_internal.h"

namespace kalo::wl {
namespace {

constexpr long kVersion = 5;
constexpr long kMaxList = 1 << 20;  // 32-bit units: a name list longer than 4 MB is not read

struct Atoms {
  Atom aware, enter, position, status, leave, drop, finished, selection, typeList, copy, uriList, property;
};

// The atoms are interned once, on the first call, and kept for the life of the process, so one
// display connection is assumed. The names stand in the order of the fields of Atoms, because got
// is handed over by position; a new atom must be added at the same place in both.
Atoms& atoms(Display* d) {
  static Atoms a{};
  if (!a.aware) {
    const char* names[] = {"XdndAware",    "XdndEnter",      "XdndPosition",  "XdndStatus",
                           "XdndLeave",    "XdndDrop",       "XdndFinished",  "XdndSelection",
                           "XdndTypeList", "XdndActionCopy", "text/uri-list", "KALO_XDND_FILES"};
    Atom got[12];
    XInternAtoms(d, const_cast<char**>(names), 12, False, got);
    a = Atoms{got[0], got[1], got[2], got[3], got[4], got[5], got[6], got[7], got[8], got[9], got[10], got[11]};
  }
  return a;
}

// The state of the one drag, built up by XdndEnter and XdndPosition and still needed after
// XdndDrop, until the SelectionNotify arrives. A source of 0 means that no drag is in progress.
struct Drag {
  ::Window source = 0, target = 0;
  long version = 0;
  bool offersFiles = false;
  bool accepted = false;
  POINT at{};
  bool dropping = false;
};
Drag drag;

// With NoEventMask the event goes to the client that created the window, whatever that client has
// selected. The flush sends it out now, since no reply is waited for.
void sendTo(Display* d, ::Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = to;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, to, False, NoEventMask, &e);
  XFlush(d);
}

bool typeListHasFiles(Display* d, ::Window source) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // Xlib returns format 32 data as an array of longs, even where a long has 64 bits, so it can be
  // read as Atoms. Up to 1024 types are looked at.
  if (XGetWindowProperty(d, source, atoms(d).typeList, 0, 1024, False, XA_ATOM, &type, &format, &n, &after, &data) ==
          Success &&
      data && format == 32) {
    auto* list = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) found = found || list[i] == atoms(d).uriList;
  }
  if (data) XFree(data);
  return found;
}

// Ends the drag on both paths: a refused drop and a fetched list. The message must be sent before
// the reset, which clears the source and target it is built from.
void finish(Display* d, bool accepted) {
  if (drag.source)
    sendTo(d, drag.source, atoms(d).finished, long(drag.target), accepted, accepted ? long(atoms(d).copy) : 0, 0, 0);
  drag = Drag{};
}

}  // namespace

void xdndAware(void* display, unsigned long window) {
  auto* d = static_cast<Display*>(display);
  long v = kVersion;
  XChangeProperty(d, window, atoms(d).aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&v), 1);
}

// True means the event belonged to the drag and is used up. The drop is not delivered from here:
// it is left in then for the caller to run, and then is set only when at least one file name was
// read.
bool xdndEvent(void* xevent, std::function<void()>& then) {
  auto* ev = static_cast<XEvent*>(xevent);
  Display* d = ev->xany.display;
  if (!d) return false;
  const Atoms& a = atoms(d);
  if (ev->type == SelectionNotify) {
    // The answer to another selection's request, or one that no drop is waiting for, is left to
    // the caller.
    if (ev->xselection.selection != a.selection || !drag.dropping) return false;
    std::vector<std::u16string> names;
    // A property of None means that the source could not convert the list; names stays empty and
    // the drop is reported as refused.
    if (ev->xselection.property != None) {
      Atom type;
      int format;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      // A list that does not fit leaves after above 0 and is ignored whole, so a name cut in half
      // is never delivered.
      if (XGetWindowProperty(d, drag.target, a.property, 0, kMaxList, True, AnyPropertyType, &type, &format, &n, &after,
                             &data) == Success &&
          data && format == 8 && after == 0)
        names = uriListFiles(std::string(reinterpret_cast<char*>(data), n));
      if (data) XFree(data);
    }
    // The point is copied first because finish clears drag.
    POINT at = drag.at;
    bool ok = !names.empty();
    finish(d, ok);
    if (ok) then = [at, names = std::move(names)]() mutable { deliverDrop(at, std::move(names)); };
    return true;
  }
  if (ev->type != ClientMessage) return false;
  const XClientMessageEvent& m = ev->xclient;
  const long* l = m.data.l;
  if (m.message_type == a.enter) {
    drag = Drag{};
    drag.source = ::Window(l[0]);
    drag.target = m.window;
    // The top byte of l[1] is the source's protocol version and bit 0 says that it has more than
    // three types: 0x05000001 is version 5 with the types in a property on the source window.
    // Without the bit, l[2] to l[4] hold them.
    drag.version = (l[1] >> 24) & 0xFF;
    if (l[1] & 1) {
      drag.offersFiles = typeListHasFiles(d, drag.source);
    } else {
      for (int i = 2; i < 5; ++i) drag.offersFiles = drag.offersFiles || Atom(l[i]) == a.uriList;
    }
    return true;
  }
  // Late or stray drag messages from a source other than the current one are swallowed. Other
  // client messages give false, so the caller can still handle them.
  if (::Window(l[0]) != drag.source || !drag.source) {
    return m.message_type == a.position || m.message_type == a.leave || m.message_type == a.drop;
  }
  if (m.message_type == a.position) {
    // Root coordinates packed as x in the high 16 bits and y in the low ones: 0x012C00C8 is x 300,
    // y 200.
    drag.at = POINT{int((l[2] >> 16) & 0xFFFF), int(l[2] & 0xFFFF)};
    drag.accepted = drag.offersFiles && uint32_t(dropTargetAt(drag.at));
    // Asks for every move: the window under the pointer decides each time.
    sendTo(d, drag.source, a.status, long(drag.target), drag.accepted ? 1 : 0, 0, 0, drag.accepted ? long(a.copy) : 0);
    return true;
  }
  if (m.message_type == a.leave) {
    drag = Drag{};
    return true;
  }
  if (m.message_type == a.drop) {
    // The refusal is answered too, since the source waits for XdndFinished after a drop.
    if (!drag.accepted) {
      finish(d, false);
      return true;
    }
    // The list comes later, as a SelectionNotify, so drag must keep its target and point until
    // then.
    drag.dropping = true;
    XConvertSelection(d, a.selection, a.uriList, a.property, drag.target, Time(l[2]));
    XFlush(d);
    return true;
  }
  return false;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict UTF-8 to UTF-16: false for broken, overlong or surrogate forms.
bool utf16Of(const std::string& s, std::u16string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    auto b = uint8_t(s[i]);
    // The lead byte gives the number of bytes that follow; -1 is a stray continuation byte or an
    // invalid lead. For E2 82 AC it is 2, and the bits 2, 02 and 2C join to U+20AC.
    int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0 || i + size_t(more) >= s.size()) return false;
    char32_t c = more == 0 ? b : char32_t(b & (0x3F >> more));
    for (int k = 1; k <= more; ++k) {
      auto n = uint8_t(s[i + size_t(k)]);
      if ((n & 0xC0) != 0x80) return false;
      c = (c << 6) | (n & 0x3F);
    }
    static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Each length has a least value, so C0 AF (0x2F in two bytes) is refused as overlong. A zero
    // character is refused as well.
    if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000) || c == 0) return false;
    // U+1F600 less 0x10000 is 0xF600, which gives the pair D83D DE00.
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
    i += size_t(more) + 1;
  }
  return true;
}

}  // namespace

// A line that is a comment, is not a local file or is badly encoded is skipped alone; the others
// are kept in order.
std::vector<std::u16string> uriListFiles(const std::string& list) {
  std::vector<std::u16string> out;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line.compare(0, 7, "file://") != 0) continue;
    size_t path = line.find('/', 7);
    if (path == std::string::npos) continue;
    std::string host = line.substr(7, path - 7);
    if (!host.empty() && host != "localhost") {  // another machine's file is no file here
      char me[256] = {};
      if (gethostname(me, sizeof me - 1) != 0 || host != me) continue;
    }
    std::string name;
    bool ok = true;
    for (size_t i = path; i < line.size() && ok; ++i) {
      if (line[i] != '%') {
        name += line[i];
        continue;
      }
      // Both digits must be there and valid: %41 gives 4 and 1, so 'A'. With a bad escape ok turns
      // false, and the name built so far is thrown away.
      int hi = i + 2 < line.size() ? hexValue(line[i + 1]) : -1, lo = hi >= 0 ? hexValue(line[i + 2]) : -1;
      ok = lo >= 0;
      name += char(hi * 16 + lo);
      i += 2;
    }
    std::u16string wide;
    // UTF-8 is checked after the escapes are undone, because one character may span several of
    // them, as in %C3%A9.
    if (ok && utf16Of(name, wide)) out.push_back(std::move(wide));
  }
  return out;
}

}  // namespace kalo::wl
