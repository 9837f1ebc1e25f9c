// The object clipboard: the "KALO Object" payload (one nested CDR of six items at fixed
// offsets), the file selections of "KALO Workspace" and "KALO Transfer File" that other
// programs put there, the layer's clipboard under those registered formats, and the window
// form of the name operations. Clipboard bytes come from other programs: each reader validates
// the whole CDR before it looks at an item.
#include <algorithm>
#include <cstring>

#include <kalo/winlayer.h>

#include "tools.h"

namespace proc120 {

namespace {

// Copies four bytes in host byte order into a string that already reaches at + 4; nothing here
// grows it, so callers size the string first.
void put32(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }

// Lays out a 16-byte header, one 4-byte axis when rank is 1, then n integers, with the total
// passed through round16. Seven integers at rank 1 need 16 + 4 + 28 = 48 bytes, and a scalar needs
// 16 + 4 = 20 before rounding. A single axis is written, so rank must be 0 or 1.
std::string intItem(const int32_t* v, uint32_t n, int rank) {
  std::string item(round16(16 + 4 * uint32_t(rank) + 4 * n), '\0');
  CdrPutHeader(item.data(), uint32_t(item.size()), n, CDR_INT, rank);
  if (rank) put32(item, 16, n);
  memcpy(&item[16 + 4 * size_t(rank)], v, 4 * size_t(n));
  return item;
}

// The pointer returned looks into bytes, so it holds no longer than that string stays unchanged.
// Bytes shorter than a header, a failed check and a CDR in a form other than the host's all give
// null.
const CdrHeader* validated(const std::string& bytes) {
  int form = -1;
  if (bytes.size() < sizeof(CdrHeader) || CdrValidate(bytes.data(), bytes.size(), &form) != CDR_OK ||
      form != CDR_FORM_HOST)
    return nullptr;
  return reinterpret_cast<const CdrHeader*>(bytes.data());
}

// The count must match exactly: an item with more or fewer than n integers is refused, and out is
// then left untouched.
bool copyInts(const CdrHeader* it, int32_t* out, size_t n) {
  auto v = IntegerItems(it);
  if (!v || v->size() != n) return false;
  std::copy(v->begin(), v->end(), out);
  return true;
}

// A character scalar or vector of one- or four-byte characters as text.
std::optional<std::u16string> textItem(const CdrHeader* it) {
  // A null item is accepted here and gives no text, as does a matrix. The later demand for exactly
  // one row leaves a scalar or a single vector.
  if (!it || it->rank > 1) return std::nullopt;
  auto rows = CharacterRows(it);
  if (!rows || rows->size() != 1) return std::nullopt;
  return (*rows)[0];
}

}  // namespace

// The items go in the order class, fix time, properties, syntax, name, value, which ReadClipObject
// relies on. o.value is appended as it stands, so it must already be one complete CDR item; the
// name is written with one byte per character.
std::string BuildClipObject(const ClipObject& o) {
  std::string items[6] = {
      intItem(&o.cls, 1, 0),
      intItem(o.fixTime, 7, 1),
      intItem(o.properties, 4, 1),
      intItem(o.syntax, 3, 1),
      std::string(round16(uint32_t(20 + o.name.size())), '\0'),
      o.value,
  };
  // The name is a vector: header 16 bytes, its length at 16, characters from 20. An empty name
  // still gets its header and a length of 0, but ReadClipObject will refuse it.
  CdrPutHeader(items[4].data(), uint32_t(items[4].size()), uint32_t(o.name.size()), CDR_CHAR1, 1);
  put32(items[4], 16, uint32_t(o.name.size()));
  if (!o.name.empty()) memcpy(&items[4][20], o.name.data(), o.name.size());
  // The header, its axis and six offsets take 44 bytes: the first item starts at 48.
  std::string v(48, '\0');
  // The total size is not known before the items are appended, so the header gets 0 here and the
  // real size is written at offset 4 after the loop.
  CdrPutHeader(v.data(), 0, 6, CDR_NESTED, 1);
  put32(v, 16, 6);
  for (size_t k = 0; k < 6; ++k) {
    // The offset is taken before the item is appended, so it is where the item will start: 48 for
    // the first, 48 plus the length of the class item for the second.
    put32(v, 20 + 4 * k, uint32_t(v.size()));
    v += items[k];
  }
  put32(v, 4, uint32_t(v.size()));
  return v;
}

// out is reset first and then filled item by item, so after a false return it may hold the class
// and some of the integers. Use it when true comes back and not otherwise.
bool ReadClipObject(const std::string& bytes, ClipObject* out) {
  *out = ClipObject{};
  const CdrHeader* v = validated(bytes);
  if (!v || v->type != CDR_NESTED || v->rank != 1 || v->count != 6) return false;
  int32_t cls = 0;
  // Class 2 is a variable, 3 and 4 are definitions. The value is read into a local first, so a
  // class outside 2 to 4 never reaches out.
  if (!copyInts(CdrSubC(v, 0), &cls, 1) || cls < 2 || cls > 4) return false;
  out->cls = cls;
  if (!copyInts(CdrSubC(v, 1), out->fixTime, 7) || !copyInts(CdrSubC(v, 2), out->properties, 4) ||
      !copyInts(CdrSubC(v, 3), out->syntax, 3))
    return false;
  const CdrHeader* name = CdrSubC(v, 4);
  if (name->type != CDR_CHAR1 || name->rank > 1 || name->count == 0) return false;
  out->name.assign(static_cast<const char*>(CdrDataC(name)), name->count);
  const CdrHeader* value = CdrSubC(v, 5);
  // A definition is a vector of lines.
  if (cls != 2 && (value->type != CDR_NESTED || value->rank != 1)) return false;
  // The value is kept as its own string of bytes, so out does not depend on the clipboard copy
  // after the return.
  out->value = ItemBytes(value);
  return true;
}

// The payload is nested: item 0 is the file name, item 1, when there is one, the object names.
// Item 1 may be a vector of names or one plain text, and both end up in out->names.
bool ReadFileSelection(const std::string& bytes, FileSelection* out, std::u16string* why) {
  *out = FileSelection{};
  const CdrHeader* v = validated(bytes);
  if (!v || v->type != CDR_NESTED || v->rank > 1 || v->count < 1) {
    *why = u"System error, invalid type of filename CDR.";
    return false;
  }
  auto file = textItem(CdrSubC(v, 0));
  if (!file) {
    *why = u"System error, invalid type of filename CDR.";
    return false;
  }
  out->file = *file;
  // A file name without a second item is a valid selection and leaves out->names empty.
  if (v->count < 2) return true;
  const CdrHeader* names = CdrSubC(v, 1);
  *why = u"System error, invalid type of object name CDR.";
  if (names->type != CDR_NESTED) {
    // One name given alone.
    auto one = textItem(names);
    if (!one) return false;
    // An empty text given alone counts as no name, whereas the loop below keeps empty names that
    // stand inside a vector.
    if (!one->empty()) out->names.push_back(*one);
    return true;
  }
  if (names->rank > 1) return false;
  for (uint32_t i = 0; i < names->count; ++i) {
    auto n = textItem(CdrSubC(names, i));
    if (!n) return false;
    out->names.push_back(*n);
  }
  why->clear();
  return true;
}

namespace {

// The layer's clipboard; every way out closes it.
class LayerClipboard : public ObjectClipboard {
 public:
  // put has several early returns while the clipboard is open. Opening and closing it here pairs
  // the two calls for each of them. EmptyClipboard then makes Session the owner.
  std::u16string Put(const std::string& object, const std::string& value) override {
    if (!OpenClipboard(Session)) return u"System Error - Unable to open clipboard";
    std::u16string failed = put(object, value);
    CloseClipboard();
    return failed;
  }

  std::u16string Get(int* which, std::string* bytes, bool objectOnly) override {
    // The position in this table is what the caller gets in which, and also the order of
    // preference: workspace selection, transfer file, object. With objectOnly the search starts at
    // 2 and sees the object format alone.
    const UINT formats[3] = {FormatKALOWorkspace, FormatKALOTransfer, FormatKALOObj};
    *which = -1;
    if (!OpenClipboard(Session)) return u"System error, unable to open clipboard.";
    if (CountClipboardFormats() == 0) {
      CloseClipboard();
      return u"System error, clipboard empty.";
    }
    // A format identifier of 0 means that no format was registered, so it is passed over and not
    // asked for.
    for (int k = objectOnly ? 2 : 0; k < 3 && *which < 0; ++k)
      if (formats[k] && IsClipboardFormatAvailable(formats[k])) *which = k;
    if (*which < 0) {
      CloseClipboard();
      return u"System error, clipboard format unavailable.";
    }
    // The handle stays the clipboard's property: it is not freed here, and its bytes have to be
    // copied before CloseClipboard.
    HANDLE h = GetClipboardData(formats[*which]);
    const void* p = h ? GlobalLock(h) : nullptr;
    if (!p) {
      CloseClipboard();
      return u"System error, unable to lock clipboard data.";
    }
    std::u16string failed;
    // The copy can run out of memory. Catching that here lets the unlock and the close below still
    // run; otherwise the clipboard would stay open to this process and shut to others.
    try {
      // GlobalSize can report more than the block was allocated with, so the copy may have extra
      // bytes after the CDR.
      bytes->assign(static_cast<const char*>(p), GlobalSize(h));
    } catch (...) {
      failed = u"System error, unable to copy clipboard data.";
    }
    GlobalUnlock(h);
    CloseClipboard();
    return failed;
  }

 private:
  // SetClipboardData needs movable global memory. The caller owns the block returned until the
  // clipboard accepts it, and must free it if that fails.
  static HGLOBAL block(const void* data, size_t size) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!h) return nullptr;
    void* p = GlobalLock(h);
    if (!p) {
      GlobalFree(h);
      return nullptr;
    }
    memcpy(p, data, size);
    GlobalUnlock(h);
    return h;
  }

  // The object goes on first and the text second. A failure in the text part is reported, but the
  // object already placed stays on the clipboard.
  static std::u16string put(const std::string& object, const std::string& value) {
    if (!EmptyClipboard()) return u"System Error - Unable to empty clipboard";
    HGLOBAL h = block(object.data(), object.size());
    if (!h) return u"System Error - Unable to allocate clipboard storage";
    // Once this succeeds the system owns the block, and freeing it would damage the clipboard.
    // That is why GlobalFree stands in the failure branch alone.
    if (!SetClipboardData(FormatKALOObj, h)) {
      GlobalFree(h);
      return u"System Error - Unable to set clipboard data";
    }
    // The value as text too, for programs that know no APL objects.
    UINT text = GetUniClip() ? CF_UNICODETEXT : CF_TEXT;
    uint32_t size = 0;
    // The call without a buffer asks for the length and answers 1 with size set. The second call
    // fills the buffer and must answer 0.
    int rc = RenderData(FormatKALOCdr, value.data(), uint32_t(value.size()), text, nullptr, &size);
    // A value with no text form (numbers) goes without one: the object itself is there.
    if (rc == 2) return {};
    if (rc != 1 || size == 0) return u"System Error - Rendering data as text failed";
    std::string rendered(size, '\0');
    if (RenderData(FormatKALOCdr, value.data(), uint32_t(value.size()), text, rendered.data(), &size) != 0)
      return u"System Error - Rendering data as text failed";
    HGLOBAL t = block(rendered.data(), size);
    if (!t) return u"System Error - Unable to allocate clipboard storage";
    if (!SetClipboardData(text, t)) {
      GlobalFree(t);
      return u"System Error - Unable to set clipboard data";
    }
    return {};
  }
};

// The name the operation works on: the marked text on one line, else the name under the point
// where the context menu was opened.
std::u16string nameInWindow(HWND t) {
  // A selection counts when it lies on one existing line and is not all blanks. In other cases the
  // name under the pointer is used.
  textwin::Mle* m = textwin::MleOf(t);
  if (!m) return {};
  if (m->HasSelection()) {
    auto [a, b] = m->Ordered();
    if (a.line == b.line && a.line >= 0 && a.line <= m->store.LastRecord()) {
      std::u16string line = m->store.LineText(a.line);
      // Columns may lie beyond the end of the text, so both are held to the line. On a line of 5
      // characters a selection from 3 to 9 gives from = 3, to = 5 and two characters.
      size_t from = std::min(line.size(), size_t(std::max(0, a.column)));
      size_t to = std::min(line.size(), size_t(std::max(0, b.column)));
      std::u16string s = line.substr(from, to - from);
      // Outer blanks are dropped: in "  ABC " the first nonblank is at 2 and the last at 4, so 4 -
      // 2 + 1 = 3 characters remain.
      size_t x = s.find_first_not_of(u' ');
      if (x != std::u16string::npos) return s.substr(x, s.find_last_not_of(u' ') - x + 1);
    }
  }
  return NameUnderMouse(t);
}

// An editor of the name whose text differs from what it last saved.
bool editorModified(std::u16string_view name) {
  for (HWND w : WindowListWindows()) {
    auto type = reinterpret_cast<intptr_t>(GetPropA(w, kPropWindowType));
    if (type != WT_OBJECT_EDITOR && type != WT_GRID_EDITOR && type != WT_DIALOG_EDITOR) continue;
    auto* n = static_cast<const WCHAR*>(GetPropA(w, kPropObjectName));
    if (!n || name != n) continue;
    textwin::Mle* m = textwin::MleOf(GetDlgItem(w, kClientId));
    if (m && m->store.Modified()) return true;
  }
  return false;
}

constexpr char16_t kContextHelpClass[] = u"KALO Context Help Class";

// The window owns a heap copy of its text, made in WM_CREATE, held in a window property and
// deleted in WM_DESTROY. A click, a key or the loss of focus closes it.
LRESULT contextHelpProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      auto* text = new std::u16string(cs->lpszName ? cs->lpszName : u"");
      SetPropA(w, "KALO Property - Context Help Text", text);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT r{};
      GetClientRect(w, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_INFOBK));
      if (auto* t = static_cast<std::u16string*>(GetPropA(w, "KALO Property - Context Help Text"))) {
        SetBkMode(dc, TRANSPARENT);
        RECT inner{r.left + 4, r.top + 4, r.right - 4, r.bottom - 4};
        DrawTextW(dc, t->c_str(), int(t->size()), &inner, DT_LEFT | DT_TOP | DT_EXPANDTABS);
      }
      EndPaint(w, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_KEYDOWN:
    case WM_KILLFOCUS: DestroyWindow(w); return 0;
    // RemovePropA hands back the pointer as it takes the property off, so the text is deleted once
    // and cannot be found through the window again.
    case WM_DESTROY: delete static_cast<std::u16string*>(RemovePropA(w, "KALO Property - Context Help Text")); return 0;
    default: break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// The class is registered at the first use. If that fails, no window appears and the next call
// tries again.
void contextHelp(HWND owner, const std::u16string& text) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = contextHelpProc;
    wc.lpszClassName = kContextHelpClass;
    registered = RegisterClassExW(&wc) != 0;
    if (!registered) return;
  }
  // The window size is an estimate from the text, 8 pixels a character and 16 a line, with no font
  // measured. For "ab\ncdef" there are 2 lines, the widest 4 characters, which gives 48 by 44.
  int lines = 1 + int(std::count(text.begin(), text.end(), u'\n'));
  size_t widest = 0, at = 0;
  for (;;) {
    size_t nl = text.find(u'\n', at);
    widest = std::max(widest, (nl == std::u16string::npos ? text.size() : nl) - at);
    if (nl == std::u16string::npos) break;
    at = nl + 1;
  }
  POINT p{};
  GetCursorPos(&p);
  HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, kContextHelpClass, text.c_str(), WS_POPUP | WS_VISIBLE | 0x1, p.x, p.y,
                           int(widest) * 8 + 16, lines * 16 + 12, owner, 0, HINSTANCE{}, nullptr);
  // The popup needs the focus: without it neither the key press nor the focus loss that close it
  // would arrive.
  if (uint32_t(w)) SetFocus(w);
}

}  // namespace

ObjectClipboard& SystemClipboard() {
  static LayerClipboard clip;
  return clip;
}

int NameOperation(HWND status, HWND sessionFrame, int id) {
  HWND t = GetDlgItem(status, kClientId);
  return NameOperationOn(status, sessionFrame, id, nameInWindow(t));
}

// Collects what the operation may do to the windows as callbacks in env and hands over to the
// NameOperation that takes it. The callbacks and env.link refer to locals of this function, so env
// must not be kept after the return.
int NameOperationOn(HWND status, HWND sessionFrame, int id, std::u16string_view name) {
  FrameLink link(status, sessionFrame);
  // A frame carries one request at a time, so an operation is refused with 1 while an earlier
  // answer is outstanding or when there is no session frame.
  if (!uint32_t(sessionFrame) || link.Waiting()) {
    link.Status(BEEP_ERROR, kStillWaiting);
    return 1;
  }
  HWND t = GetDlgItem(status, kClientId);
  textwin::Mle* m = textwin::MleOf(t);
  NameOpEnv env;
  env.link = &link;
  env.clipboard = &SystemClipboard();
  env.editorModified = editorModified;
  env.openEditor = [&](std::u16string_view n) { OpenObjectFromTools(status, sessionFrame, n); };
  env.watch = [&](std::u16string_view n) {
    // A string_view need not end in a zero, so a terminated copy is made for the window call; the
    // find and localize callbacks do the same.
    std::u16string s(n);
    CreateWatchWindow(status, s.c_str(), int(s.size()), 0);
  };
  env.find = [&](std::u16string_view n) {
    // After the command the active window is taken to be the find window and its control 11 gets
    // the name. If the status window is still the active one, nothing is filled in.
    SendMessageW(status, WM_COMMAND, 1730, 0);
    if (HWND find = GetActiveWindow(); uint32_t(find) && find != status)
      SetDlgItemTextW(find, 11, std::u16string(n).c_str());
  };
  env.popup = [&](const std::u16string& text) { contextHelp(status, text); };
  env.queueCommands = [&](const std::vector<std::u16string>& lines) {
    for (const std::u16string& l : lines) QueueToolCommand(l);
  };
  env.refreshWatches = RefreshWatchWindows;
  env.localize = [&](int message, std::u16string_view n) {
    std::u16string s(n);
    // SendMessageW returns after the message is handled, so the pointer to the local string is
    // good for the whole call.
    return int(SendMessageW(t, UINT(message), WPARAM(reinterpret_cast<uintptr_t>(s.c_str())), 0));
  };
  env.caretOnHeader = m && m->store.CaretLine() == 0;
  return NameOperation(env, id, name);
}

}  // namespace proc120
