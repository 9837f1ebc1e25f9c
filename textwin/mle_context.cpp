// The MLE's context menus and the commands that act on the name under the mouse: the gutter's
// Debug menu (stop or trace one line) and the text's menu, whose name operations are enabled
// only for a name the owner can act on. The menus come from the resource library and are
// changed on a fresh copy each time, so the library's own stay as they are.
#include <algorithm>
#include <string>

#include <kalo/cdr.h>
#include <kalo/lexp.h>
#include <kalo/mle.h>
#include <kalo/panekit.h>
#include <kalo/wl_resource.h>

namespace textwin {

namespace {

enum : UINT {
  kStop = 1402,
  kTrace = 1408,
  kClearTraces = 1407,
  kClearStops = 1413,
  kTraceLine = 1414,
  kStopLine = 1415,
  kOpenWord = 6100,
};

intptr_t prop(HWND w, const char16_t* name) { return w != HWND{} ? reinterpret_cast<intptr_t>(GetPropW(w, name)) : 0; }

bool nameStart(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == 0x2206 || c == 0x2359 || c == 0x2395) return true;
  switch (c) {
    case 0xC4:
    case 0xC5:
    case 0xC7:
    case 0xCC:
    case 0xD1:
    case 0xD6:
    case 0xDC:
    case 0xE4:
    case 0xE5:
    case 0xF1:
    case 0xF2:
    case 0xF3:
    case 0xF4:
    case 0xF6: return true;
    default: return (c >= 0xDF && c <= 0xE2) || (c >= 0xE7 && c <= 0xEF) || (c >= 0xF8 && c <= 0xFC);
  }
}

// The word of a line at a column, when it is a token that starts like a name; empty else.
std::u16string wordAt(const Mle& m, TextPos p) {
  if (p.line < 0 || p.line > m.store.LastRecord()) return {};
  std::u16string t = m.store.LineText(p.line);
  if (p.column < 0 || size_t(p.column) >= t.size()) return {};
  std::vector<uint16_t> cls(t.size());
  LexpTokenize(reinterpret_cast<const uint16_t*>(t.data()), int(t.size()), cls.data(), 0, nullptr, nullptr, 0);
  const uint16_t k = cls[size_t(p.column)];
  if (k == 0) return {};
  size_t a = size_t(p.column), b = a + 1;
  while (a > 0 && cls[a - 1] == k) --a;
  while (b < t.size() && cls[b] == k) ++b;
  if (!nameStart(t[a])) return {};
  return t.substr(a, b - a);
}

bool isName(const std::u16string& w) {
  if (w.empty() || w.size() > 255) return false;
  return w[0] != 0x2395 || w.size() == 3 || w.size() == 4;
}

// Stop and trace vectors (S∆name, T∆name) are no names to act on.
bool countsAsName(const std::u16string& w) {
  return isName(w) && !(w.size() >= 2 && w[1] == 0x2206 && (w[0] == u'S' || w[0] == u'T'));
}

// System names that may not be made local.
bool fixedSystemName(const std::u16string& w) {
  static const char* const names[] = {"AF", "AT", "CR", "DL", "EA",  "EC",  "ES",  "EX",  "FX",  "IB", "NA",
                                      "NC", "NL", "PK", "TF", "SVC", "SVO", "SVQ", "SVR", "SVS", "UCS"};
  if (w.empty() || w[0] != 0x2395) return false;
  for (const char* n : names) {
    std::string_view v(n);
    if (v.size() != w.size() - 1) continue;
    bool same = true;
    for (size_t i = 0; i < v.size() && same; ++i) same = FindUpper(w[i + 1]) == char16_t(v[i]);
    if (same) return true;
  }
  return false;
}

// The highest of the object clipboard's formats present: 0 workspace, 1 transfer file, 2
// object, -1 none; *oneName when a file selection names exactly one object.
int clipboardKind(HWND w, bool* oneName) {
  *oneName = false;
  const UINT formats[3] = {FormatKALOWorkspace, FormatKALOTransfer, FormatKALOObj};
  int kind = -1;
  for (int k = 0; k < 3 && kind < 0; ++k)
    if (formats[k] && IsClipboardFormatAvailable(formats[k])) kind = k;
  if (kind < 0 || kind == 2 || !OpenClipboard(w)) return kind;
  // The selection comes from another program: the whole item is checked before it is read.
  HANDLE h = GetClipboardData(formats[kind]);
  const void* p = h ? GlobalLock(h) : nullptr;
  if (p) {
    const size_t size = GlobalSize(h);
    int form = -1;
    if (size >= sizeof(CdrHeader) && CdrValidate(p, size, &form) == CDR_OK && form == CDR_FORM_HOST) {
      const auto* v = static_cast<const CdrHeader*>(p);
      // The names are a nested vector, or one name given alone as text.
      if (v->type == CDR_NESTED && v->count >= 2) {
        const CdrHeader* names = CdrSubC(v, 1);
        *oneName = names->type != CDR_NESTED ? names->count > 0 : names->count == 1;
      }
    }
    GlobalUnlock(h);
  }
  CloseClipboard();
  return kind;
}

void remove(HMENU menu, std::initializer_list<UINT> ids) {
  for (UINT id : ids) DeleteMenu(menu, id, MF_BYCOMMAND);
}

// The separator before the object clipboard's items goes when they do.
void removeClipboardSeparator(HMENU menu) {
  const int n = GetMenuItemCount(menu);
  for (int i = 1; i < n; ++i)
    if (GetMenuItemID(menu, i) == 2400) {
      // A popup's state carries its item count in the high byte, which can look like a separator.
      const UINT st = GetMenuState(menu, UINT(i - 1), MF_BYPOSITION);
      if (!(st & MF_POPUP) && (st & MF_SEPARATOR)) DeleteMenu(menu, UINT(i - 1), MF_BYPOSITION);
      return;
    }
}

void grey(HMENU menu, std::initializer_list<UINT> ids, bool on = true) {
  for (UINT id : ids) EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_GRAYED : MF_ENABLED));
}

void retitle(HMENU menu, UINT id, UINT newId, const char16_t* text) {
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_STRING | MIIM_ID;
  std::u16string t(text);
  mi.dwTypeData = t.data();
  mi.wID = newId;
  SetMenuItemInfoW(menu, id, FALSE, &mi);
}

// The submenu of a resource menu whose items include one reading `title` (or, with a popup,
// the popup so titled).
HMENU submenuWith(HMENU whole, const char16_t* title, bool popupTitle) {
  const int n = GetMenuItemCount(whole);
  char16_t buf[128];
  for (int i = 0; i < n; ++i) {
    HMENU sub = GetSubMenu(whole, i);
    if (!IsMenu(sub)) continue;
    if (popupTitle) {
      if (GetMenuStringW(whole, UINT(i), buf, 128, MF_BYPOSITION) && std::u16string_view(buf) == title) return sub;
      continue;
    }
    for (int k = 0; k < GetMenuItemCount(sub); ++k)
      if (GetMenuStringW(sub, UINT(k), buf, 128, MF_BYPOSITION) && std::u16string_view(buf) == title) return sub;
  }
  return HMENU{};
}

}  // namespace

void Mle::SetLineMark(int32_t line, int mode) {
  if (line < 0 || line > store.LastRecord()) return;
  const bool on = store.At(line).flags & LF_MARKED;
  const bool want = mode == 0 ? !on : mode > 0;
  if (want == on) return;
  store.SetFlags(line, want ? uint32_t(LF_MARKED) : 0u, want ? 0u : uint32_t(LF_MARKED));
  InvalidateLines(line, line);
}

HMENU Mle::ContextMenu(POINT client, HMENU* whole) {
  *whole = HMENU{};
  const intptr_t cls = prop(owner, u"KALO Property - Name Class");
  if (PtInRect(&gutterRect, client)) {
    if (captured || (cls != 3 && cls != 4)) return HMENU{};
    *whole = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1005));
    HMENU debug = IsMenu(*whole) ? submenuWith(*whole, u"Debug", true) : HMENU{};
    if (!IsMenu(debug)) return HMENU{};
    retitle(debug, kTrace, kTraceLine, u"Trace this line");
    retitle(debug, kStop, kStopLine, u"Stop this line");
    menuLine = std::min(PositionToCaret(int(client.x), int(client.y)).line, store.MaxRecords() - 1);
    grey(debug, {kTraceLine, kStopLine}, menuLine == 0);
    const bool marked = partialMarking ? HasSelection() : store.MarkedCount() > 0;
    if (!marked) grey(debug, {kClearStops, kClearTraces});
    return debug;
  }
  if (!PtInRect(&textRect, client)) return HMENU{};
  SendMessageW(self, WM_COMMAND, MLECMD_CLEARMARK, 0);
  *whole = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1008));
  HMENU menu = IsMenu(*whole) ? submenuWith(*whole, u"Dummy item", false) : HMENU{};
  if (!IsMenu(menu) && IsMenu(*whole)) menu = submenuWith(*whole, u"Dummy item", true);
  if (!IsMenu(menu)) return HMENU{};
  menuPoint = client;
  lastMouse = client;  // the owner's name operations read the name here
  const TextPos at = PositionToCaret(int(client.x), int(client.y));
  const std::u16string word = wordAt(*this, at);
  const bool name = countsAsName(word);
  const bool systemName = name && word[0] == 0x2395;
  if (sessionWindow()) {
    bool oneName = false;
    const int kind = clipboardKind(self, &oneName);
    if (kind == 0) {
      remove(menu, {2420, 2450});
      grey(menu, {2400, 2410, 2440, 2430}, false);
    } else if (kind == 1) {
      remove(menu, {2410, 2440, 2430});
      grey(menu, {2400, 2420, 2450}, false);
    } else {
      remove(menu, {2420, 2450, 2410, 2440, 2430});
    }
    if (kind == 0 || kind == 1) {
      if (oneName) grey(menu, {2390}, false);
      else remove(menu, {2390});
    } else if (kind == 2) {
      grey(menu, {2400, 2390}, false);
    } else {
      removeClipboardSeparator(menu);
      remove(menu, {2400, 2390});
    }
    remove(menu, {2360, 2370});
  } else {
    removeClipboardSeparator(menu);
    remove(menu, {2400, 2390, 2420, 2450, 2410, 2440, 2430});
    if (cls == 0) {
      remove(menu, {2330, 2360, 2370});
    } else if (cls == 2) {
      remove(menu, {2360, 2370});
    } else if (cls == 3 || cls == 4) {
      if (!name || fixedSystemName(word)) grey(menu, {2360});
      if (at.line == 0) {
        if (store.RecordCount() == 0 || store.LineText(0).find(u';') == std::u16string::npos) {
          remove(menu, {2360, 2370});
        } else {
          retitle(menu, 2360, 2360, u"Unlocalize");
          retitle(menu, 2370, 2370, u"Unlocalize all");
        }
      } else if (at.line > store.LastRecord()) {
        grey(menu, {2360, 2370});
      }
    }
  }
  if (!name || systemName)
    grey(menu, {2380, 2330, 2350, 2300, 2290, 2310, 2320, 2451, 2452, 2453, 2454, 2455, 2456, 2457, 2458, 2459});
  return menu;
}

// The context menu asked for at a screen point (from the keyboard: -1, at the caret).
void MleContextMenu(Mle& m, POINT screen) {
  POINT client = screen;
  if (screen.x == -1 && screen.y == -1) {
    const TextPos c = m.Caret();
    client = {LONG(m.textRect.left - m.horzOffset + m.LineX(c.line, c.column) + 1),
              LONG(m.textRect.top + (c.line - m.store.TopRecord()) * m.lineHeight + m.lineHeight / 2)};
    screen = client;
    ClientToScreen(m.self, &screen);
  } else {
    ScreenToClient(m.self, &client);
  }
  HMENU whole{};
  HMENU menu = m.ContextMenu(client, &whole);
  if (IsMenu(menu)) {
    HWND target = m.owner != HWND{} ? m.owner : m.self;
    const UINT chosen =
        UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, int(screen.x), int(screen.y), 0, m.self, nullptr));
    if (chosen) SendMessageW(target, WM_COMMAND, MAKEWPARAM(int(chosen), 0), 0);
  }
  if (IsMenu(whole)) DestroyMenu(whole);
}

// Commands 2451 to 2459 and 6100: the owner acts on the name where the mouse last was.
void MleNameCommand(Mle& m, int id) {
  const TextPos at = m.PositionToCaret(int(m.lastMouse.x), int(m.lastMouse.y));
  const std::u16string word = wordAt(m, at);
  if (isName(word) && word[0] != 0x2395) m.Notify(MLE_ENTER, 2, LPARAM(id));
}

}  // namespace textwin
