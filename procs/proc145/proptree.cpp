// Tree views as properties: the whole tree as one matrix of (level, text, image, selected image)
// rows in depth-first order, and the check, expanded, selection and top states of the items in
// that same order. A value is checked whole before the tree changes.
#include <cstring>
#include <string>

#include <kalo/charcodes.h>
#include <kalo/dlgtpl.h>
#include <kalo/wl_commctrl.h>

#include "propengine.h"

namespace p145 {
namespace {

// Property codes are matched by ResolveTree to setter and getter pairs, and the tree pairs read
// the live control through window messages on each call, with nothing cached between calls. An
// item's place in the walk made by collect is its index in the check and expanded vectors and in
// the selection and top values. Items therefore have to be set before their states, because
// setItems deletes the old tree and its handles. Setters return 0 when done and 1 when the value
// is refused or the control fails; getters put a new value in *out. The dialog template is served
// from here too.
enum Code : int {
  kUnicodeData = 6,
  kSelection = 15,
  kStateChecked = 18,
  kData = 73,
  kTopIndex = 106,
  kTemplate = 155,
  kStateExpanded = 159,
};

constexpr const char* kPictureListProp = "KALO Property - Picture list";
// The control's own number for no picture. Rows use -1 for it, so setItems and getItems translate
// between the two.
constexpr int kNoImage = -2;

template <typename T>
LPARAM ptr(T* p) {
  return LPARAM(reinterpret_cast<uintptr_t>(p));
}

HTREEITEM next(HWND w, HTREEITEM i, UINT how) {
  return reinterpret_cast<HTREEITEM>(uintptr_t(SendMessageW(w, TVM_GETNEXTITEM, how, ptr(i))));
}

// Every item in depth-first order, each with its level.
void collect(HWND w, std::vector<HTREEITEM>* items, std::vector<int32_t>* levels) {
  // Kept in step with i: a step down to a child adds one, a climb to a parent takes one off, and a
  // move to a sibling leaves it alone.
  int32_t level = 0;
  for (HTREEITEM i = next(w, nullptr, TVGN_ROOT); i;) {
    items->push_back(i);
    if (levels) levels->push_back(level);
    if (HTREEITEM c = next(w, i, TVGN_CHILD)) {
      i = c, ++level;
      continue;
    }
    // The next sibling, or that of the nearest ancestor that has one.
    while (i) {
      if (HTREEITEM s = next(w, i, TVGN_NEXT)) {
        i = s;
        break;
      }
      // Climbing from a root item makes i null, which ends both loops. With root A, its child B,
      // B's child C and a second root D, the levels are 0, 1, 2, 0: C has no sibling, so two
      // climbs bring the level from 2 to 0 before D is taken.
      i = next(w, i, TVGN_PARENT), --level;
    }
  }
}

// The number of pictures in the list attached to the control, or -1 when there is none, which
// setItems takes as no upper limit on image numbers.
int32_t pictures(HWND w) {
  auto* v = static_cast<const CdrHeader*>(GetPropA(w, kPictureListProp));
  return v ? int32_t(v->count) : -1;
}

int getItems(HWND w, Cdr* out, int wide) {
  std::vector<HTREEITEM> items;
  std::vector<int32_t> levels;
  collect(w, &items, &levels);
  // With no items there is no matrix to build, so the value is an empty string of the width asked
  // for.
  if (items.empty()) {
    *out = wide ? NewWideStringCdr(u"") : NewStringCdr("");
    return 0;
  }
  std::vector<Cdr> parts;
  parts.reserve(items.size() * 4);
  for (size_t i = 0; i < items.size(); ++i) {
    // Room for 1024 characters and a terminator, which matches the longest text setItems accepts.
    std::u16string buf(1025, u'\0');
    TVITEMW it{};
    it.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_HANDLE;
    it.hItem = items[i];
    it.pszText = buf.data();
    it.cchTextMax = 1025;
    if (!SendMessageW(w, TVM_GETITEMW, 0, ptr(&it))) return 1;
    // Cut at the terminator, or the zeros that pad the buffer would become part of the text.
    buf.resize(std::char_traits<char16_t>::length(buf.c_str()));
    // No picture can read as -2 or as 0xFFFE, the same value in 16 bits; both go back as -1, so
    // that a value read here can be set again.
    auto image = [](int v) { return v == kNoImage || v == 0xFFFE ? -1 : v; };
    parts.push_back(NewIntegerScalarCdr(levels[i]));
    if (wide) {
      parts.push_back(NewWideStringCdr(buf));
    } else {
      std::string b(buf.size(), '\0');
      if (!buf.empty())
        C2toC1(reinterpret_cast<const uint16_t*>(buf.data()), reinterpret_cast<uint8_t*>(b.data()), buf.size(), 0);
      parts.push_back(NewStringCdr(b));
    }
    parts.push_back(NewIntegerScalarCdr(image(it.iImage)));
    parts.push_back(NewIntegerScalarCdr(image(it.iSelectedImage)));
  }
  // These pointers borrow from parts, which must stay alive and unchanged until the matrix is
  // built. Parts were added row by row, so row r starts at 4 * r.
  std::vector<const CdrHeader*> heads;
  heads.reserve(parts.size());
  for (const Cdr& p : parts) heads.push_back(p.head());
  *out = NewNestedMatrixCdr(uint32_t(items.size()), 4, heads);
  return 0;
}

int setItems(HWND w, const CdrHeader* v, int wide) {
  // An empty value of any shape clears the tree, so this test has to come before the one for type
  // and shape.
  if (v->count == 0) {
    SendMessageW(w, TVM_DELETEITEM, 0, ptr(TVI_ROOT));
    return 0;
  }
  if (v->type != CDR_NESTED || v->rank != 2 || CdrDimsC(v)[1] != 4) return 1;
  struct Row {
    int32_t level, image, selected;
    std::u16string text;
  };
  std::vector<Row> rows;
  int32_t limit = pictures(w);
  for (uint32_t r = 0; r < CdrDimsC(v)[0]; ++r) {
    Row row;
    const CdrHeader* text = CdrSubC(v, 4 * r + 1);
    if (CdrToInteger(CdrSubC(v, 4 * r), &row.level) != kOk || CdrToInteger(CdrSubC(v, 4 * r + 2), &row.image) != kOk ||
        CdrToInteger(CdrSubC(v, 4 * r + 3), &row.selected) != kOk)
      return 1;
    // -1 means no picture. With a list of 3 pictures 0 to 2 are accepted and 3 is refused; without
    // a list any number from -1 up passes.
    for (int32_t im : {row.image, row.selected})
      if (im < -1 || (limit >= 0 && im >= limit)) return 1;
    if (!IsCharItem(text) || text->rank > 1 || text->count > 1024) return 1;
    if (CdrToWideString(text, &row.text) != kOk) return 1;
    // The converted text is thrown away: this only tests that text held in four-byte characters
    // can be expressed in the one-byte form of the property.
    std::string one;
    if (!wide && text->type == CDR_CHAR4 && CdrToString(text, &one) != kOk) return 1;
    // Starting from -1 forces the first row to level 0. A row may go at most one level deeper than
    // the row before it but may come back any number of levels: 0, 1, 2, 0 is accepted, 0, 2 is
    // refused. The parent lookup below relies on this.
    int32_t before = rows.empty() ? -1 : rows.back().level;
    if (row.level < 0 || row.level > before + 1) return 1;
    rows.push_back(std::move(row));
  }
  SendMessageW(w, TVM_DELETEITEM, 0, ptr(TVI_ROOT));
  std::vector<HTREEITEM> parents;  // parents[k]: the last item of level k
  for (Row& row : rows) {
    TVINSERTSTRUCTW ins{};
    ins.hParent = row.level == 0 ? TVI_ROOT : parents[size_t(row.level) - 1];
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    ins.item.pszText = row.text.data();
    ins.item.iImage = row.image < 0 ? kNoImage : row.image;
    ins.item.iSelectedImage = row.selected < 0 ? kNoImage : row.selected;
    auto item = reinterpret_cast<HTREEITEM>(uintptr_t(SendMessageW(w, TVM_INSERTITEMW, 0, ptr(&ins))));
    if (!item) {
      aplprintf("TVM_INSERTITEM failed.  Last errpr: %li", 0L);
      return 1;
    }
    // Shrinking drops the deeper items of a finished branch. For levels 0, 1, 2, 1 the last row
    // cuts the vector from three entries to two and replaces entry 1, so a following level 2 row
    // goes under the new item.
    parents.resize(size_t(row.level) + 1);
    parents[size_t(row.level)] = item;
  }
  return 0;
}

UINT stateOf(HWND w, HTREEITEM i, UINT mask) {
  return UINT(SendMessageW(w, TVM_GETITEMSTATE, WPARAM(i), LPARAM(mask)));
}

void setState(HWND w, HTREEITEM i, UINT state, UINT mask) {
  TVITEMW it{};
  it.mask = TVIF_STATE | TVIF_HANDLE;
  it.hItem = i;
  it.state = state;
  it.stateMask = mask;
  SendMessageW(w, TVM_SETITEMW, 0, ptr(&it));
}

// Reads one integer for each of n items. A scalar is refused even for a single item, and for an
// empty tree only an empty vector passes, leaving out empty.
int perItem(const CdrHeader* v, size_t n, std::vector<int32_t>* out) {
  if (v->rank != 1 || v->count != n) return 1;
  if (n == 0) return 0;
  return CdrToIntegerVector(v, out) == kOk ? 0 : 1;
}

int setChecks(HWND w, const CdrHeader* v, int) {
  std::vector<HTREEITEM> items;
  collect(w, &items, nullptr);
  std::vector<int32_t> cs;
  if (perItem(v, items.size(), &cs)) return 1;
  for (int32_t c : cs)
    if (c < 0 || c > 2) return 1;
  // The state image index sits in bits 12 to 15 of the item state, so 2 is sent as 0x2000. The
  // mask keeps the other state bits as they are.
  for (size_t i = 0; i < cs.size(); ++i) setState(w, items[i], UINT(cs[i]) << 12, TVIS_STATEIMAGEMASK);
  return 0;
}
int getChecks(HWND w, Cdr* out, int) {
  std::vector<HTREEITEM> items;
  collect(w, &items, nullptr);
  std::vector<int32_t> cs;
  cs.reserve(items.size());
  for (HTREEITEM i : items) cs.push_back(int32_t(stateOf(w, i, TVIS_STATEIMAGEMASK) >> 12 & 0xF));
  *out = cs.empty() ? NewEmptyIntegerVector() : NewIntegerVectorCdr(cs);
  return 0;
}

int setExpanded(HWND w, const CdrHeader* v, int) {
  std::vector<HTREEITEM> items;
  collect(w, &items, nullptr);
  std::vector<int32_t> es;
  if (perItem(v, items.size(), &es)) return 1;
  for (size_t i = 0; i < es.size(); ++i) {
    // An item without children cannot be open, so its entry is ignored whatever it holds;
    // getExpanded reports 0 for it.
    if (!next(w, items[i], TVGN_CHILD)) continue;
    bool open = stateOf(w, items[i], TVIS_EXPANDED) & TVIS_EXPANDED;
    // Any nonzero entry means open. The message is sent only where the state differs, so setting
    // the current states again does nothing.
    if (open != (es[i] != 0) && !SendMessageW(w, TVM_EXPAND, es[i] ? TVE_EXPAND : TVE_COLLAPSE, ptr(items[i])))
      return 1;
  }
  return 0;
}
int getExpanded(HWND w, Cdr* out, int) {
  std::vector<HTREEITEM> items;
  collect(w, &items, nullptr);
  std::vector<int32_t> es;
  es.reserve(items.size());
  for (HTREEITEM i : items)
    es.push_back(next(w, i, TVGN_CHILD) && (stateOf(w, i, TVIS_EXPANDED) & TVIS_EXPANDED) ? 1 : 0);
  *out = es.empty() ? NewEmptyIntegerVector() : NewIntegerVectorCdr(es);
  return 0;
}

// Position of a handle in the walk, or -1 when it is not there, as with the null handle the
// control gives for no selection.
int indexOf(const std::vector<HTREEITEM>& items, HTREEITEM i) {
  for (size_t k = 0; k < items.size(); ++k)
    if (items[k] == i) return int(k);
  return -1;
}

int setSelection(HWND w, const CdrHeader* v, int) {
  std::vector<HTREEITEM> items;
  collect(w, &items, nullptr);
  int32_t n = -1;
  // An empty value leaves n at -1, which clears the selection below.
  if (v->count != 0 && (CdrToInteger(v, &n) != kOk || n < 0 || size_t(n) >= items.size())) return 1;
  // The program's own choice raises no selection event.
  SetPropA(w, kSettingData, reinterpret_cast<HANDLE>(1));
  LRESULT ok = SendMessageW(w, TVM_SELECTITEM, TVGN_CARET, ptr(n < 0 ? nullptr : items[size_t(n)]));
  RemovePropA(w, kSettingData);
  return ok || n < 0 ? 0 : 1;
}
int getSelection(HWND w, Cdr* out, int) {
  std::vector<HTREEITEM> items;
  collect(w, &items, nullptr);
  int i = indexOf(items, next(w, nullptr, TVGN_CARET));
  *out = i < 0 ? NewEmptyIntegerVector() : NewIntegerScalarCdr(i);
  return 0;
}
int setTop(HWND w, const CdrHeader* v, int) {
  std::vector<HTREEITEM> items;
  collect(w, &items, nullptr);
  int32_t n;
  // There is no way to ask for no top item, so an empty value fits only an empty tree.
  if (v->count == 0) return items.empty() ? 0 : 1;
  if (CdrToInteger(v, &n) != kOk || n < 0 || size_t(n) >= items.size()) return 1;
  // Scrolls the item to the top as far as the control can, without changing the selection.
  return SendMessageW(w, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, ptr(items[size_t(n)])) ? 0 : 1;
}
int getTop(HWND w, Cdr* out, int) {
  std::vector<HTREEITEM> items;
  collect(w, &items, nullptr);
  int i = indexOf(items, next(w, nullptr, TVGN_FIRSTVISIBLE));
  *out = i < 0 ? NewEmptyIntegerVector() : NewIntegerScalarCdr(i);
  return 0;
}

// ---- Dialog template ------------------------------------------------------------------------------

// The template that describes the live dialog and its controls, as its bytes.
int getTemplate(HWND w, Cdr* out, int) {
  uint32_t size = 0;
  // The first call has no buffer and only finds the size, answering 1; the second fills the buffer
  // and answers 0.
  if (BuildDlgTemplate(w, nullptr, &size) != 1 || size == 0) return 1;
  std::string bytes(size, '\0');
  if (BuildDlgTemplate(w, bytes.data(), &size) != 0) return 1;
  bytes.resize(size);
  *out = NewStringCdr(bytes);
  return 0;
}
// Accepts any value and changes nothing, so setting the template succeeds without touching the
// dialog.
int setTemplateNoEffect(HWND, const CdrHeader*, int) { return 0; }

}  // namespace

// The third member reaches both functions as their last argument, which is how one pair serves the
// one-byte and the wide form of the items. An empty Handlers means the property is not served
// here.
Handlers ResolveTree(HWND, int cls, int code, LONG style) {
  if (cls == kDialog && code == kTemplate) return {setTemplateNoEffect, getTemplate, 0};
  if (cls != kTreeView) return {};
  switch (code) {
    case kData:
    case kUnicodeData: return {setItems, getItems, code == kUnicodeData};
    // Check states are offered only when style bit 0x100 is set on the control.
    case kStateChecked: return (DWORD(style) & 0x100) ? Handlers{setChecks, getChecks, 0} : Handlers{};
    case kStateExpanded: return {setExpanded, getExpanded, 0};
    case kSelection: return {setSelection, getSelection, 0};
    case kTopIndex: return {setTop, getTop, 0};
    default: return {};
  }
}

}  // namespace p145
