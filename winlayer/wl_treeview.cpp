// The tree view ("SysTreeView32"): items in a hierarchy, each with a text, images, state and an
// application value, shown as rows of the expanded items with lines and +/- buttons. Item handles
// are numbers never given out twice, so a deleted item's handle fails. The rows on screen are a
// list rebuilt only when asked for after the hierarchy or an expansion changed; the scroll bars
// need only how many rows there are and how far the widest label reaches, which are kept up to
// date item by item, so filling a tree is not quadratic in its size.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "wl_ccmodel.h"

namespace kalo::wl {
namespace {

constexpr int kMaxText = 260;
constexpr int kButton = 9;  // the +/- box

// Items in order: an item's children, the items at the top, or the rows on screen. Their storage
// keeps one gap where the last insertions or removals were, so a run of them at one place (a tree
// or a branch deleted first to last, a list filled first by first, the selected item deleted down
// a list) moves nothing, and each item can remember its slot and find its place without a search.
// An item moved when the gap does is told of its new slot through `moved`.
class GapList {
 public:
  size_t size() const { return ids_.size() - (hi_ - lo_); }
  bool empty() const { return size() == 0; }
  uint32_t operator[](size_t i) const { return ids_[slotOf(i)]; }
  uint32_t& operator[](size_t i) { return ids_[slotOf(i)]; }
  uint32_t front() const { return (*this)[0]; }
  uint32_t back() const { return (*this)[size() - 1]; }
  void appendTo(std::vector<uint32_t>& out) const {
    out.insert(out.end(), ids_.begin(), ids_.begin() + long(lo_));
    out.insert(out.end(), ids_.begin() + long(hi_), ids_.end());
  }
  std::vector<uint32_t> copy() const {
    std::vector<uint32_t> out;
    out.reserve(size());
    appendTo(out);
    return out;
  }
  void clear() { ids_.clear(), lo_ = hi_ = 0; }
  // The place of the item in `slot` when that is id, else size().
  size_t placeIn(size_t slot, uint32_t id) const {
    if (slot >= ids_.size() || (slot >= lo_ && slot < hi_) || ids_[slot] != id) return size();
    return slot < lo_ ? slot : slot - (hi_ - lo_);
  }
  template <class F>
  void eachSlot(F f) const {
    for (size_t s = 0; s < lo_; ++s) f(ids_[s], s);
    for (size_t s = hi_; s < ids_.size(); ++s) f(ids_[s], s);
  }
  // Puts id at place `at`; returns its slot.
  template <class F>
  size_t insert(size_t at, uint32_t id, F moved) {
    if (at >= size()) {
      ids_.push_back(id);
      return ids_.size() - 1;
    }
    moveGap(at, moved);
    if (lo_ == hi_) {
      // Room for half as many again, so a run of insertions here moves each item a bounded
      // number of times.
      size_t room = size() / 2 + 1;
      ids_.insert(ids_.begin() + long(lo_), room, 0);
      hi_ = lo_ + room;
      for (size_t s = hi_; s < ids_.size(); ++s) moved(ids_[s], s);
    }
    // A new first fills the gap from its end, so the next new first finds the gap still first.
    size_t slot = at == 0 ? --hi_ : lo_++;
    ids_[slot] = id;
    return slot;
  }
  template <class F>
  void removeAt(size_t at, F moved) {
    if (at >= size()) return;
    if (at + 1 == lo_) {
      --lo_;
    } else if (at == lo_) {
      ++hi_;
    } else if (slotOf(at) + 1 == ids_.size()) {
      ids_.pop_back();
    } else {
      moveGap(at, moved);
      ++hi_;
    }
    if (empty()) {
      clear();
    } else if (hi_ - lo_ > size()) {
      // The gap is closed once it outgrows what is left, so each item moves O(1) times.
      ids_.erase(ids_.begin() + long(lo_), ids_.begin() + long(hi_));
      hi_ = lo_;
      for (size_t s = lo_; s < ids_.size(); ++s) moved(ids_[s], s);
    }
  }

 private:
  size_t slotOf(size_t i) const { return i < lo_ ? i : i + (hi_ - lo_); }
  template <class F>
  void moveGap(size_t at, F moved) {
    size_t gap = hi_ - lo_;
    if (gap == 0) {
      lo_ = hi_ = at;
      return;
    }
    for (; lo_ > at; --lo_, --hi_) moved(ids_[hi_ - 1] = ids_[lo_ - 1], hi_ - 1);
    for (; lo_ < at; ++lo_, ++hi_) moved(ids_[lo_] = ids_[hi_], lo_);
  }

  std::vector<uint32_t> ids_;
  size_t lo_ = 0, hi_ = 0;  // the gap
};

struct Node {
  uint32_t parent = 0;
  GapList kids;
  std::u16string text;
  bool textCallback = false;
  int image = 0, selImage = 0;
  UINT state = 0;
  LPARAM lParam = 0;
  int children = 0;  // cChildren as set, I_CHILDRENCALLBACK to ask
  bool childrenSet = false;
  int width = -1;      // label width in pixels, measured when needed
  bool shown = false;  // counted among the rows: every ancestor is expanded
  bool going = false;  // being deleted
  int reach = -1;      // level × indent + width as counted in Tree::reaches; -1: not counted or not yet measured
  size_t slot = 0;     // where it last stood in its siblings' storage, checked before use
  size_t row = 0;      // where it stood when the rows were last laid out, checked before use
};

struct Tree {
  std::unordered_map<uint32_t, Node> nodes;
  GapList roots;
  uint32_t next = 1;
  uint32_t caret = 0, drop = 0;
  int top = 0, xoff = 0, indent = 19, itemH = 0;
  int fontH = 0;  // the font's height, measured once per font (0: not yet)
  HIMAGELIST images[3]{};
  HFONT font{};
  COLORREF bk = CLR_DEFAULT, text = CLR_DEFAULT, line = CLR_DEFAULT;
  HWND editor{};
  uint32_t editing = 0;
  bool editRefused = false, hasFocus = false, placing = false;
  GapList rows;  // the expanded items in order
  bool rowsDirty = true;
  // What the scroll bars need of the rows, kept as items come, go, open and close: how many there
  // are, how many have texts asked for, and how far each reaches. A row whose text is asked for is
  // measured when the bars next need it; the parent may answer differently later, so all such rows
  // are measured again whenever the widest row goes and another must take its place.
  int shownCount = 0, askedShown = 0;
  std::map<int, int> reaches;        // reach -> how many rows reach that far
  std::vector<uint32_t> unmeasured;  // rows whose texts are asked for, counted but not yet measured
  bool askedStale = false;           // every row whose text is asked for is to be measured again
  bool countsDirty = true;           // recounted from the rows when next needed (font, indent)
};

Models<Tree>& trees() {
  static auto* m = new Models<Tree>;
  return *m;
}

HTREEITEM handleOf(uint32_t id) { return reinterpret_cast<HTREEITEM>(uintptr_t(id)); }
uint32_t idOf(HTREEITEM h) {
  auto v = reinterpret_cast<uintptr_t>(h);
  return v > 0 && v < 0xFFFFFFFFu ? uint32_t(v) : 0;
}
DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }

Node* nodeOf(Tree& t, uint32_t id) {
  auto it = t.nodes.find(id);
  return it == t.nodes.end() ? nullptr : &it->second;
}
Node* nodeOf(Tree& t, HTREEITEM h) { return nodeOf(t, idOf(h)); }

// What items remember of where they stand, kept as a list's gap moves past them.
auto slotMover(Tree& t) {
  return [&t](uint32_t id, size_t slot) {
    if (Node* n = nodeOf(t, id)) n->slot = slot;
  };
}
auto rowMover(Tree& t) {
  return [&t](uint32_t id, size_t slot) {
    if (Node* n = nodeOf(t, id)) n->row = slot;
  };
}

GapList& siblingsOf(Tree& t, uint32_t id) {
  Node* n = nodeOf(t, id);
  Node* p = n ? nodeOf(t, n->parent) : nullptr;
  return p ? p->kids : t.roots;
}

// An item's place among its siblings, or their count when it is not among them. A remembered
// slot found stale (an item went in or out before it, or the list was sorted) has every slot of
// the list set afresh; each change costs one such pass at most, no more than the change itself.
size_t placeOf(Tree& t, const GapList& sibs, uint32_t id) {
  Node* n = nodeOf(t, id);
  if (!n) return sibs.size();
  if (size_t at = sibs.placeIn(n->slot, id); at < sibs.size()) return at;
  sibs.eachSlot([&](uint32_t k, size_t slot) {
    if (Node* kn = nodeOf(t, k)) kn->slot = slot;
  });
  return sibs.placeIn(n->slot, id);
}

int levelOf(Tree& t, uint32_t id) {
  int l = 0;
  for (Node* n = nodeOf(t, id); n && n->parent; n = nodeOf(t, n->parent)) ++l;
  return l;
}

const GapList& rowsOf(Tree& t) {
  if (!t.rowsDirty) return t.rows;
  t.rows.clear();
  std::vector<std::pair<const GapList*, size_t>> stack{{&t.roots, 0}};
  while (!stack.empty()) {
    auto& [list, at] = stack.back();
    if (at >= list->size()) {
      stack.pop_back();
      continue;
    }
    uint32_t id = (*list)[at++];
    Node* n = nodeOf(t, id);
    size_t slot = t.rows.insert(t.rows.size(), id, rowMover(t));
    if (n) n->row = slot;
    if (n && (n->state & TVIS_EXPANDED) && !n->kids.empty()) stack.push_back({&n->kids, 0});
  }
  t.rowsDirty = false;
  return t.rows;
}

// An item's row, or -1 when it has none. Laying the rows out gives each of them its slot, so a
// remembered slot that does not hold the item means it is not among them.
long rowOf(Tree& t, uint32_t id) {
  auto& rows = rowsOf(t);
  Node* n = nodeOf(t, id);
  size_t at = n ? rows.placeIn(n->row, id) : rows.size();
  return at < rows.size() ? long(at) : -1;
}

TVITEMW itemRecord(Tree& t, uint32_t id) {
  TVITEMW it{};
  Node* n = nodeOf(t, id);
  it.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.hItem = id ? handleOf(id) : nullptr;
  if (n)
    it.state = n->state, it.stateMask = 0xFFFF, it.lParam = n->lParam, it.iImage = n->image,
    it.iSelectedImage = n->selImage;
  return it;
}

std::u16string textOf(HWND w, Tree& t, uint32_t id) {
  Node* n = nodeOf(t, id);
  if (!n) return {};
  if (!n->textCallback) return n->text;
  NMTVDISPINFOW di{};
  WCHAR buf[kMaxText] = {};
  di.item = itemRecord(t, id);
  di.item.mask = TVIF_TEXT | TVIF_HANDLE;
  di.item.pszText = buf, di.item.cchTextMax = kMaxText;
  notifyParent(w, TVN_GETDISPINFOW, &di.hdr);
  return di.item.pszText ? textFromLparam(di.item.pszText, kMaxText) : std::u16string();
}

bool hasChildren(HWND w, Tree& t, uint32_t id) {
  Node* n = nodeOf(t, id);
  if (!n) return false;
  if (!n->kids.empty()) return true;
  if (!n->childrenSet) return false;
  if (n->children != I_CHILDRENCALLBACK) return n->children > 0;
  NMTVDISPINFOW di{};
  di.item = itemRecord(t, id);
  di.item.mask = TVIF_CHILDREN | TVIF_HANDLE;
  notifyParent(w, TVN_GETDISPINFOW, &di.hdr);
  return di.item.cChildren > 0;
}

// ---- Geometry -----------------------------------------------------------------------------------
int rowHeight(HWND w, Tree& t) {
  if (t.itemH > 0) return t.itemH;
  int img = 0, cx = 0;
  if (t.images[TVSIL_NORMAL]) ImageList_GetIconSize(t.images[TVSIL_NORMAL], &cx, &img);
  if (t.fontH <= 0) t.fontH = fontHeight(w, t.font);
  return std::max({t.fontH + 3, img + 1, 16});
}

int visibleCount(HWND w, Tree& t) {
  RECT rc;
  GetClientRect(w, &rc);
  return std::max(0, int(rc.bottom) / rowHeight(w, t));
}

int baseColumns(HWND w) {
  DWORD s = styleOf(w);
  return (s & TVS_LINESATROOT) && (s & (TVS_HASLINES | TVS_HASBUTTONS)) ? 1 : 0;
}

int labelWidth(HWND w, Tree& t, uint32_t id) {
  Node* n = nodeOf(t, id);
  if (!n) return 0;
  if (n->width >= 0 && !n->textCallback) return n->width;
  std::u16string s = textOf(w, t, id);
  HDC dc = GetDC(w);
  HFONT old = SelectObject(dc, controlFont(t.font));
  SIZE sz{};
  GetTextExtentPoint32W(dc, s.c_str(), int(s.size()), &sz);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  if ((n = nodeOf(t, id))) n->width = sz.cx + 6;
  return sz.cx + 6;
}

// ---- Row counts -----------------------------------------------------------------------------------
bool ancestorsOpen(Tree& t, const Node& n) {
  for (uint32_t p = n.parent; p;) {
    Node* a = nodeOf(t, p);
    if (!a || !(a->state & TVIS_EXPANDED)) return false;
    p = a->parent;
  }
  return true;
}

void count(HWND w, Tree& t, uint32_t id) {
  Node* n = nodeOf(t, id);
  if (t.countsDirty || !n || n->shown) return;
  n->shown = true;
  ++t.shownCount;
  if (n->textCallback) {
    n->reach = -1;
    ++t.askedShown;
    // A tree whose bars never ask (no sideways bar) would gather ids without end: past a bound
    // they give way to measuring every such row once.
    if (t.unmeasured.size() > 2 * size_t(t.askedShown) + 64) t.unmeasured.clear(), t.askedStale = true;
    if (!t.askedStale) t.unmeasured.push_back(id);
    return;
  }
  int reach = levelOf(t, id) * t.indent + labelWidth(w, t, id);
  if (!(n = nodeOf(t, id))) return;
  n->reach = reach;
  ++t.reaches[reach];
}

// Takes a counted reach out of the figures; when it was the last row reaching the farthest, the
// rows whose texts are asked for are measured again before the next widest is read.
void dropReach(Tree& t, Node& n) {
  if (n.reach < 0) return;
  auto it = t.reaches.find(n.reach);
  n.reach = -1;
  if (it == t.reaches.end() || --it->second > 0) return;
  if (std::next(it) == t.reaches.end() && t.askedShown) t.askedStale = true;
  t.reaches.erase(it);
}

void uncount(Tree& t, Node& n) {
  if (t.countsDirty || !n.shown) return;
  n.shown = false;
  --t.shownCount;
  if (n.textCallback) --t.askedShown;
  dropReach(t, n);
}

// The rows under an item that opened or closed (or all of an item going, with itself).
void countUnder(HWND w, Tree& t, uint32_t id, bool add, bool withItself = false) {
  Node* n = nodeOf(t, id);
  if (t.countsDirty || !n || !n->shown) return;
  std::vector<uint32_t> todo;
  if (add) {
    if (n->state & TVIS_EXPANDED) todo = n->kids.copy();
    while (!todo.empty()) {
      uint32_t k = todo.back();
      todo.pop_back();
      count(w, t, k);
      if (Node* kn = nodeOf(t, k); kn && (kn->state & TVIS_EXPANDED)) kn->kids.appendTo(todo);
    }
    return;
  }
  todo = n->kids.copy();
  if (withItself) uncount(t, *n);
  while (!todo.empty()) {
    Node* kn = nodeOf(t, todo.back());
    todo.pop_back();
    if (!kn || !kn->shown) continue;
    uncount(t, *kn);
    kn->kids.appendTo(todo);
  }
}

void recount(HWND w, Tree& t) {
  if (!t.countsDirty) return;
  t.countsDirty = false;
  for (auto& [id, n] : t.nodes) n.shown = false;
  t.shownCount = t.askedShown = 0;
  t.reaches.clear();
  t.unmeasured.clear();
  t.askedStale = false;
  std::vector<uint32_t> rows = rowsOf(t).copy();
  for (uint32_t id : rows) count(w, t, id);
}

struct RowParts {
  RECT row{}, button{}, state{}, icon{}, label{};
  int column = 0;  // the item's line and button column, -1 when it has none
};

RowParts partsOf(HWND w, Tree& t, uint32_t id, long row) {
  RowParts p;
  RECT rc;
  GetClientRect(w, &rc);
  int h = rowHeight(w, t), y = int(row - t.top) * h;
  p.row = RECT{0, y, rc.right, y + h};
  int col = levelOf(t, id) + baseColumns(w);
  p.column = col - 1;
  int x = col * t.indent - t.xoff;
  int mid = y + h / 2, bx = x - t.indent / 2;
  p.button = RECT{bx - kButton / 2, mid - kButton / 2, bx - kButton / 2 + kButton, mid - kButton / 2 + kButton};
  bool states = t.images[TVSIL_STATE] || (styleOf(w) & TVS_CHECKBOXES);
  p.state = RECT{x, y, x + (states ? 16 : 0), y + h};
  int icx = 0, icy = 0;
  if (t.images[TVSIL_NORMAL]) ImageList_GetIconSize(t.images[TVSIL_NORMAL], &icx, &icy);
  p.icon = RECT{p.state.right, y, p.state.right + (icx ? icx + 2 : 0), y + h};
  p.label = RECT{p.icon.right, y, p.icon.right + labelWidth(w, t, id), y + h};
  return p;
}

// ---- Scrolling -----------------------------------------------------------------------------------
// Asks the parent for a shown row's text and counts how far it reaches. The parent, asked, may
// change the tree: the row is counted only if it is still shown then.
void measureAsked(HWND w, Tree& t, uint32_t id) {
  Node* n = nodeOf(t, id);
  if (!n || !n->shown || !n->textCallback) return;
  int width = labelWidth(w, t, id);
  n = nodeOf(t, id);
  if (t.countsDirty || !n || !n->shown || !n->textCallback) return;
  if (n->reach >= 0) {  // measured again: its old figure gives way without asking for all again
    auto it = t.reaches.find(n->reach);
    if (it != t.reaches.end() && --it->second == 0) t.reaches.erase(it);
  }
  n->reach = levelOf(t, id) * t.indent + width;
  ++t.reaches[n->reach];
}

// The right edge of the widest label. Rows whose texts are asked for are measured when they come,
// and all of them again, in order as they stand, once the widest row has gone.
int widest(HWND w, Tree& t) {
  recount(w, t);
  if (t.askedStale) {
    t.askedStale = false;
    t.unmeasured.clear();
    std::vector<uint32_t> rows = rowsOf(t).copy();  // the parent, asked for texts, may change them
    for (uint32_t id : rows) measureAsked(w, t, id);
  }
  std::vector<uint32_t> ids = std::move(t.unmeasured);  // rows the parent adds while asked wait for the next
  t.unmeasured.clear();
  for (uint32_t id : ids)
    if (Node* n = nodeOf(t, id); n && n->reach < 0) measureAsked(w, t, id);
  if (!t.shownCount || t.reaches.empty()) return 0;
  bool states = t.images[TVSIL_STATE] || (styleOf(w) & TVS_CHECKBOXES);
  int icx = 0, icy = 0;
  if (t.images[TVSIL_NORMAL]) ImageList_GetIconSize(t.images[TVSIL_NORMAL], &icx, &icy);
  int beforeLabel = (states ? 16 : 0) + (icx ? icx + 2 : 0);
  return baseColumns(w) * t.indent + beforeLabel + t.reaches.rbegin()->first;
}

void updateScrollBars(HWND w, Tree& t) {
  if (t.placing) return;
  t.placing = true;
  recount(w, t);
  // The labels' extent does not change with the bars the first pass shows; only the page does.
  int wide = (styleOf(w) & 0x8000 /* TVS_NOHSCROLL */) ? 0 : widest(w, t);
  for (int pass = 0; pass < 2; ++pass) {
    int n = t.shownCount, page = std::max(1, visibleCount(w, t));
    t.top = std::max(0, std::min(t.top, n - page));
    RECT rc;
    GetClientRect(w, &rc);
    t.xoff = std::max(0, std::min(t.xoff, wide - int(rc.right)));
    if (styleOf(w) & TVS_NOSCROLL) break;
    SCROLLINFO v{sizeof v, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, n - 1), UINT(page), t.top, 0};
    // Each setting that redraws paints both bars whole: the last one alone shows the end state.
    SetScrollInfo(w, SB_VERT, &v, FALSE);
    SCROLLINFO hz{
        sizeof hz, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, wide - 1), UINT(std::max(0, int(rc.right))), t.xoff,
        0};
    SetScrollInfo(w, SB_HORZ, &hz, pass == 1);
  }
  t.placing = false;
}

void redraw(HWND w, Tree& t) {
  updateScrollBars(w, t);
  InvalidateRect(w, nullptr, TRUE);
}

void changed(HWND w, Tree& t) {
  t.rowsDirty = true;
  redraw(w, t);
}

void scrollTo(HWND w, Tree& t, int top, int xoff) {
  int oldTop = t.top, oldX = t.xoff;
  t.top = top, t.xoff = xoff;
  updateScrollBars(w, t);
  if (t.top != oldTop || t.xoff != oldX) InvalidateRect(w, nullptr, TRUE);
}

// ---- Expanding and selecting -----------------------------------------------------------------------
LRESULT notifyTree(HWND w, UINT code, UINT action, const TVITEMW& oldItem, const TVITEMW& newItem) {
  NMTREEVIEWW nm{};
  nm.action = action, nm.itemOld = oldItem, nm.itemNew = newItem;
  return notifyParent(w, code, &nm.hdr);
}

bool select(HWND w, const std::shared_ptr<Tree>& tp, uint32_t id, UINT action);

// Expands, collapses or toggles an item; byUser: always told to the parent, else only the
// first expansion is (TVIS_EXPANDEDONCE), as TVM_EXPAND does.
bool expand(HWND w, const std::shared_ptr<Tree>& tp, uint32_t id, UINT code, bool byUser) {
  Tree& t = *tp;
  Node* n = nodeOf(t, id);
  if (!n) return false;
  UINT how = code & 0x3;
  bool open = n->state & TVIS_EXPANDED;
  if (how == TVE_TOGGLE) how = open ? TVE_COLLAPSE : TVE_EXPAND;
  if (how != TVE_EXPAND && how != TVE_COLLAPSE) return false;
  if ((how == TVE_EXPAND) == open && !(code & TVE_COLLAPSERESET)) return true;
  if (how == TVE_EXPAND && !hasChildren(w, t, id)) return false;
  bool tell = byUser || (how == TVE_EXPAND && !(n->state & TVIS_EXPANDEDONCE));
  if (tell && notifyTree(w, TVN_ITEMEXPANDINGW, how, TVITEMW{}, itemRecord(t, id))) return false;
  if (!(n = nodeOf(t, id))) return false;
  if (n->state & TVIS_EXPANDED) countUnder(w, t, id, false);
  if (how == TVE_EXPAND) n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  else n->state &= ~UINT(TVIS_EXPANDED);
  countUnder(w, t, id, true);
  if (code & TVE_COLLAPSERESET) n->state &= ~UINT(TVIS_EXPANDEDONCE);
  changed(w, t);
  if (tell) notifyTree(w, TVN_ITEMEXPANDEDW, how, TVITEMW{}, itemRecord(t, id));
  // A selection hidden by the collapse moves up to the collapsed item.
  if (how == TVE_COLLAPSE && t.caret && t.caret != id) {
    for (Node* a = nodeOf(t, t.caret); a && a->parent; a = nodeOf(t, a->parent))
      if (a->parent == id) {
        select(w, tp, id, TVC_UNKNOWN);
        break;
      }
  }
  if (code & TVE_COLLAPSERESET) {
    std::vector<uint32_t> kids = nodeOf(t, id) ? nodeOf(t, id)->kids.copy() : std::vector<uint32_t>{};
    for (uint32_t k : kids) SendMessageW(w, TVM_DELETEITEM, 0, LPARAM(handleOf(k)));
  }
  return true;
}

void ensureVisible(HWND w, const std::shared_ptr<Tree>& tp, uint32_t id) {
  Tree& t = *tp;
  std::vector<uint32_t> up;
  for (Node* n = nodeOf(t, id); n && n->parent; n = nodeOf(t, n->parent)) up.push_back(n->parent);
  for (auto it = up.rbegin(); it != up.rend(); ++it) expand(w, tp, *it, TVE_EXPAND, false);
  long r = rowOf(t, id);
  if (r < 0) return;
  int page = std::max(1, visibleCount(w, t)), top = t.top;
  if (r < top) top = int(r);
  else if (r >= top + page) top = int(r) - page + 1;
  scrollTo(w, t, top, t.xoff);
}

bool select(HWND w, const std::shared_ptr<Tree>& tp, uint32_t id, UINT action) {
  Tree& t = *tp;
  if (id && !nodeOf(t, id)) return false;
  if (id == t.caret) {
    if (id) ensureVisible(w, tp, id);
    return true;
  }
  TVITEMW was = itemRecord(t, t.caret), now = itemRecord(t, id);
  if (notifyTree(w, TVN_SELCHANGINGW, action, was, now)) return false;
  if (id && !nodeOf(t, id)) return false;
  if (Node* o = nodeOf(t, t.caret)) o->state &= ~UINT(TVIS_SELECTED);
  t.caret = id;
  if (Node* n = nodeOf(t, id)) n->state |= TVIS_SELECTED;
  if (id) ensureVisible(w, tp, id);
  InvalidateRect(w, nullptr, TRUE);
  notifyTree(w, TVN_SELCHANGEDW, action, was, itemRecord(t, id));
  return true;
}

// ---- Items -------------------------------------------------------------------------------------
int caselessCompare(const std::u16string& a, const std::u16string& b) {
  auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (low(a[i]) != low(b[i])) return low(a[i]) < low(b[i]) ? -1 : 1;
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

void writeItem(Node& n, const TVITEMW& in) {
  if (in.mask & TVIF_TEXT) {
    n.textCallback = in.pszText == LPSTR_TEXTCALLBACKW;
    n.text = n.textCallback ? std::u16string() : textFromLparam(in.pszText);
    n.width = -1;
  }
  if (in.mask & TVIF_IMAGE) n.image = in.iImage;
  if (in.mask & TVIF_SELECTEDIMAGE) n.selImage = in.iSelectedImage;
  if (in.mask & TVIF_PARAM) n.lParam = in.lParam;
  if (in.mask & TVIF_CHILDREN) n.children = in.cChildren, n.childrenSet = true;
  // Selection and expansion are the tree's to keep; other state bits are the caller's.
  if (in.mask & TVIF_STATE) {
    UINT mask = in.stateMask & ~UINT(TVIS_SELECTED);
    n.state = (n.state & ~mask) | (in.state & mask);
  }
}

HTREEITEM insertItem(HWND w, const std::shared_ptr<Tree>& tp, const TVINSERTSTRUCTW* in) {
  Tree& t = *tp;
  if (!in || t.nodes.size() >= 0x7FFFFFF) return nullptr;
  uint32_t parent = 0;
  if (in->hParent && in->hParent != TVI_ROOT) {
    parent = idOf(in->hParent);
    if (!nodeOf(t, parent)) return nullptr;
  }
  Node n;
  n.parent = parent;
  writeItem(n, in->item);
  GapList& sibs = parent ? nodeOf(t, parent)->kids : t.roots;
  size_t at = sibs.size();
  if (in->hInsertAfter == TVI_FIRST) {
    at = 0;
  } else if (in->hInsertAfter == TVI_SORT && !n.textCallback) {
    std::vector<uint32_t> ids = sibs.copy();  // asking the parent for a text may change them
    at = 0;
    while (at < ids.size() && caselessCompare(textOf(w, t, ids[at]), n.text) <= 0) ++at;
  } else if (in->hInsertAfter && in->hInsertAfter != TVI_LAST && in->hInsertAfter != TVI_SORT) {
    Node* before = nodeOf(t, in->hInsertAfter);
    at = before && before->parent == parent ? placeOf(t, sibs, idOf(in->hInsertAfter)) : sibs.size();
    if (at == sibs.size()) return nullptr;
    ++at;
  }
  Node* into = parent ? nodeOf(t, parent) : nullptr;  // sorting may have asked the parent
  if (parent && (!into || into->going)) return nullptr;
  uint32_t id = t.next++;
  GapList& list = into ? into->kids : t.roots;
  n.slot = list.insert(std::min(at, list.size()), id, slotMover(t));
  n.state &= ~UINT(TVIS_SELECTED);
  Node& made = t.nodes[id] = std::move(n);
  if (ancestorsOpen(t, made)) count(w, t, id);
  changed(w, t);
  return handleOf(id);
}

// Takes an item and its branch out, telling the parent of each. Rows laid out stay so, each item
// taking its own row with it: laying them out again for each item, or for each selection moved
// to a neighbour, made deleting thousands take minutes.
void removeBranch(HWND w, const std::shared_ptr<Tree>& tp, uint32_t id) {
  Tree& t = *tp;
  Node* n = nodeOf(t, id);
  if (!n) return;
  if (t.editing == id && uint32_t(t.editor)) endLabelEdit(t.editor, true);
  // A selection inside the deleted branch moves to a neighbour first.
  bool inside = false;
  for (Node* a = nodeOf(t, t.caret); a; a = nodeOf(t, a->parent))
    if (a == n) inside = true;
  if (inside) {
    auto& sibs = siblingsOf(t, id);
    size_t at = placeOf(t, sibs, id);
    uint32_t to = at + 1 < sibs.size() ? sibs[at + 1] : at > 0 && at < sibs.size() ? sibs[at - 1] : n->parent;
    if (!select(w, tp, to, TVC_UNKNOWN)) select(w, tp, 0, TVC_UNKNOWN);
    if (t.caret == id) t.caret = 0;
  }
  // From here the item takes no new children: added while the parent hears of the deletions,
  // they would outlive it, still counted and their handles still answering.
  n->going = true;
  while ((n = nodeOf(t, id)) && !n->kids.empty()) removeBranch(w, tp, n->kids.front());
  if (!(n = nodeOf(t, id))) return;
  NMTREEVIEWW nm{};
  nm.itemOld = itemRecord(t, id);
  notifyParent(w, TVN_DELETEITEMW, &nm.hdr);
  if (!(n = nodeOf(t, id))) return;
  countUnder(w, t, id, false, true);
  auto& sibs = siblingsOf(t, id);
  sibs.removeAt(placeOf(t, sibs, id), slotMover(t));
  // Its children went before it and it takes no new ones, so its row is all it leaves.
  if (!t.rowsDirty)
    if (long r = rowOf(t, id); r >= 0) t.rows.removeAt(size_t(r), rowMover(t));
  if (t.caret == id) t.caret = 0;
  if (t.drop == id) t.drop = 0;
  t.nodes.erase(id);
}

void deleteItem(HWND w, const std::shared_ptr<Tree>& tp, uint32_t id) {
  removeBranch(w, tp, id);
  redraw(w, *tp);
}

void sortKids(HWND w, Tree& t, uint32_t parent, bool recurse, PFNTVCOMPARE cmp, LPARAM data) {
  GapList* list = parent ? (nodeOf(t, parent) ? &nodeOf(t, parent)->kids : nullptr) : &t.roots;
  if (!list) return;
  std::vector<uint32_t> ids = list->copy();
  std::vector<std::u16string> texts;
  std::vector<LPARAM> params;
  for (uint32_t id : ids) {
    texts.push_back(cmp ? std::u16string() : textOf(w, t, id));
    params.push_back(nodeOf(t, id)->lParam);
  }
  std::vector<size_t> order(ids.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A stable merge sort of positions: a contradictory comparison still ends with every item once.
  std::vector<size_t> tmp(order.size());
  for (size_t width = 1; width < order.size(); width *= 2) {
    for (size_t lo = 0; lo < order.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, order.size()), hi = std::min(lo + 2 * width, order.size()), a = lo, b = mid,
             o = lo;
      auto less = [&](size_t x, size_t y) {
        return cmp ? cmp(params[x], params[y], data) < 0 : caselessCompare(texts[x], texts[y]) < 0;
      };
      while (a < mid && b < hi) tmp[o++] = less(order[b], order[a]) ? order[b++] : order[a++];
      while (a < mid) tmp[o++] = order[a++];
      while (b < hi) tmp[o++] = order[b++];
    }
    order.swap(tmp);
  }
  list = parent ? (nodeOf(t, parent) ? &nodeOf(t, parent)->kids : nullptr) : &t.roots;
  if (!list || list->copy() != ids) return;  // changed while being compared
  for (size_t i = 0; i < order.size(); ++i) (*list)[i] = ids[order[i]];
  if (recurse)
    for (uint32_t id : ids) sortKids(w, t, id, true, cmp, data);
  t.rowsDirty = true;
}

uint32_t nextItem(HWND w, Tree& t, UINT flag, uint32_t id) {
  Node* n = nodeOf(t, id);
  switch (flag) {
    case TVGN_ROOT: return t.roots.empty() ? 0 : t.roots.front();
    case TVGN_CARET: return t.caret;
    case TVGN_DROPHILITE: return t.drop;
    case TVGN_FIRSTVISIBLE: return size_t(t.top) < rowsOf(t).size() ? rowsOf(t)[size_t(t.top)] : 0;
    case TVGN_LASTVISIBLE: return rowsOf(t).empty() ? 0 : rowsOf(t).back();
    case TVGN_CHILD:
      if (!id) return t.roots.empty() ? 0 : t.roots.front();
      return n && !n->kids.empty() ? n->kids.front() : 0;
    case TVGN_PARENT: return n ? n->parent : 0;
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
      if (!n) return 0;
      auto& sibs = siblingsOf(t, id);
      size_t at = placeOf(t, sibs, id);
      if (at == sibs.size()) return 0;
      if (flag == TVGN_NEXT) return at + 1 < sibs.size() ? sibs[at + 1] : 0;
      return at > 0 ? sibs[at - 1] : 0;
    }
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE: {
      long r = rowOf(t, id);
      if (r < 0) return 0;
      r += flag == TVGN_NEXTVISIBLE ? 1 : -1;
      return r >= 0 && size_t(r) < rowsOf(t).size() ? rowsOf(t)[size_t(r)] : 0;
    }
    default: (void)w; return 0;
  }
}

// ---- Painting ------------------------------------------------------------------------------------
COLORREF colour(COLORREF c, int sys) { return c == CLR_DEFAULT || c == CLR_NONE ? GetSysColor(sys) : c; }

void paintRow(HWND w, HDC dc, Tree& t, uint32_t id, long row) {
  DWORD s = styleOf(w);
  RowParts p = partsOf(w, t, id, row);
  int mid = (p.row.top + p.row.bottom) / 2;
  auto colX = [&](int c) { return c * t.indent + t.indent / 2 - t.xoff; };
  if ((s & TVS_HASLINES) && p.column >= 0) {
    HPEN pen = CreatePen(PS_DOT, 1, colour(t.line, COLOR_GRAYTEXT));
    HPEN op = SelectObject(dc, pen);
    // The ancestors' lines run on past this row when more of their siblings follow.
    int c = p.column;
    Node* n = nodeOf(t, id);
    for (uint32_t a = n ? n->parent : 0; a && c > 0; a = nodeOf(t, a) ? nodeOf(t, a)->parent : 0) {
      --c;
      if (nextItem(w, t, TVGN_NEXT, a)) {
        MoveToEx(dc, colX(c), p.row.top, nullptr);
        LineTo(dc, colX(c), p.row.bottom);
      }
    }
    int x = colX(p.column);
    bool first = n && !n->parent && t.roots.front() == id;
    MoveToEx(dc, x, first ? mid : p.row.top, nullptr);
    LineTo(dc, x, nextItem(w, t, TVGN_NEXT, id) ? p.row.bottom : mid + 1);
    MoveToEx(dc, x, mid, nullptr);
    LineTo(dc, p.state.left, mid);
    SelectObject(dc, op);
    DeleteObject(pen);
  }
  Node* n = nodeOf(t, id);
  if (!n) return;
  if ((s & TVS_HASBUTTONS) && p.column >= 0 && hasChildren(w, t, id) && (n = nodeOf(t, id))) {
    RECT b = p.button;
    FillRect(dc, &b, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &b, GetSysColorBrush(COLOR_BTNSHADOW));
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
    HPEN op = SelectObject(dc, pen);
    int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
    MoveToEx(dc, b.left + 2, cy, nullptr);
    LineTo(dc, b.right - 2, cy);
    if (!(n->state & TVIS_EXPANDED)) {
      MoveToEx(dc, cx, b.top + 2, nullptr);
      LineTo(dc, cx, b.bottom - 2);
    }
    SelectObject(dc, op);
    DeleteObject(pen);
  }
  if (!(n = nodeOf(t, id))) return;
  UINT stateImage = (n->state & TVIS_STATEIMAGEMASK) >> 12;
  if ((s & TVS_CHECKBOXES) && p.state.right > p.state.left) {
    RECT box{p.state.left + 1, mid - 6, p.state.left + 14, mid + 7};
    FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
    if (stateImage == 2) {
      HPEN pen = CreatePen(PS_SOLID, 2, GetSysColor(COLOR_WINDOWTEXT));
      HPEN op = SelectObject(dc, pen);
      POINT tick[3] = {{box.left + 3, mid}, {box.left + 5, mid + 3}, {box.left + 10, mid - 3}};
      Polyline(dc, tick, 3);
      SelectObject(dc, op);
      DeleteObject(pen);
    }
  } else if (t.images[TVSIL_STATE] && stateImage > 0) {
    ImageList_Draw(t.images[TVSIL_STATE], int(stateImage) - 1, dc, p.state.left, mid - 8, ILD_TRANSPARENT);
  }
  bool sel = id == t.caret && (t.hasFocus || (s & TVS_SHOWSELALWAYS));
  bool hot = id == t.drop;
  if (t.images[TVSIL_NORMAL]) {
    int icx = 0, icy = 0;
    ImageList_GetIconSize(t.images[TVSIL_NORMAL], &icx, &icy);
    int img = id == t.caret ? n->selImage : n->image;
    if (img == I_IMAGECALLBACK) {
      NMTVDISPINFOW di{};
      di.item = itemRecord(t, id);
      di.item.mask = TVIF_HANDLE | (id == t.caret ? TVIF_SELECTEDIMAGE : TVIF_IMAGE);
      notifyParent(w, TVN_GETDISPINFOW, &di.hdr);
      img = id == t.caret ? di.item.iSelectedImage : di.item.iImage;
    }
    if (img >= 0)
      ImageList_Draw(t.images[TVSIL_NORMAL], img, dc, p.icon.left, (p.icon.top + p.icon.bottom - icy) / 2,
                     ILD_TRANSPARENT);
  }
  RECT lr = p.label;
  if (s & TVS_FULLROWSELECT) lr.right = p.row.right;
  if (sel || hot) FillRect(dc, &lr, GetSysColorBrush(t.hasFocus || hot ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
  SetTextColor(dc, sel || hot ? GetSysColor(t.hasFocus || hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT)
                              : colour(t.text, COLOR_WINDOWTEXT));
  std::u16string text = textOf(w, t, id);
  RECT tr{p.label.left + 3, p.label.top, p.label.right + 200, p.label.bottom};
  if (t.editing != id) DrawTextW(dc, text.c_str(), int(text.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  if (id == t.caret && t.hasFocus) DrawFocusRect(dc, &lr);
}

void paint(HWND w, const std::shared_ptr<Tree>& tp) {
  Tree& t = *tp;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  HBRUSH bk = CreateSolidBrush(colour(t.bk, COLOR_WINDOW));
  FillRect(dc, &rc, bk);
  DeleteObject(bk);
  HFONT old = SelectObject(dc, controlFont(t.font));
  SetBkMode(dc, TRANSPARENT);
  // A copy of the rows drawn: painting may ask the parent for texts.
  int h = rowHeight(w, t);
  auto& all = rowsOf(t);
  long from = t.top + std::max(0L, long(ps.rcPaint.top) / h - 1);
  long to = std::min(long(all.size()), t.top + std::min(long(rc.bottom), long(ps.rcPaint.bottom)) / h + 1);
  std::vector<uint32_t> rows;
  for (long r = from; r < to; ++r) rows.push_back(all[size_t(r)]);
  for (long r = from; r < to && (r - t.top) * h < rc.bottom; ++r)
    if ((r - t.top + 1) * h > ps.rcPaint.top && (r - t.top) * h < ps.rcPaint.bottom &&
        nodeOf(t, rows[size_t(r - from)]))
      paintRow(w, dc, t, rows[size_t(r - from)], r);
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

// ---- Hit testing and input -----------------------------------------------------------------------
uint32_t hitTest(HWND w, Tree& t, POINT pt, UINT& flags) {
  RECT rc;
  GetClientRect(w, &rc);
  flags = 0;
  if (pt.y < 0) flags |= TVHT_ABOVE;
  if (pt.y >= rc.bottom) flags |= TVHT_BELOW;
  if (pt.x < 0) flags |= TVHT_TOLEFT;
  if (pt.x >= rc.right) flags |= TVHT_TORIGHT;
  if (flags) return 0;
  long r = t.top + pt.y / rowHeight(w, t);
  auto& rows = rowsOf(t);
  if (r >= long(rows.size())) {
    flags = TVHT_NOWHERE;
    return 0;
  }
  uint32_t id = rows[size_t(r)];
  RowParts p = partsOf(w, t, id, r);
  RECT bt = p.button;
  InflateRect(&bt, 2, 2);
  if ((styleOf(w) & TVS_HASBUTTONS) && p.column >= 0 && PtInRect(&bt, pt) && hasChildren(w, t, id))
    flags = TVHT_ONITEMBUTTON;
  else if (PtInRect(&p.state, pt)) flags = TVHT_ONITEMSTATEICON;
  else if (PtInRect(&p.icon, pt)) flags = TVHT_ONITEMICON;
  else if (PtInRect(&p.label, pt)) flags = TVHT_ONITEMLABEL;
  else if (pt.x < p.state.left) flags = TVHT_ONITEMINDENT;
  else flags = TVHT_ONITEMRIGHT;
  return id;
}

HWND editLabel(HWND w, const std::shared_ptr<Tree>& tp, uint32_t id) {
  Tree& t = *tp;
  if (uint32_t(t.editor)) endLabelEdit(t.editor, false);
  if (!nodeOf(t, id)) return HWND{};
  ensureVisible(w, tp, id);
  long r = rowOf(t, id);
  if (r < 0) return HWND{};
  RowParts p = partsOf(w, t, id, r);
  std::u16string text = textOf(w, t, id);
  RECT er = p.label;
  er.right = std::max(int(er.right) + 24, int(er.left) + 60);
  std::weak_ptr<Tree> weak = tp;
  t.editRefused = false;
  t.editing = id;
  HWND ed = beginLabelEdit(w, er, t.font, text, [w, weak](const std::u16string* s) {
    auto tp2 = weak.lock();
    if (!tp2) return;
    uint32_t item = tp2->editing;
    bool refused = tp2->editRefused;
    tp2->editor = HWND{};
    tp2->editing = 0;
    if (refused || !nodeOf(*tp2, item)) return;
    std::u16string copy = s ? *s : std::u16string();
    NMTVDISPINFOW di{};
    di.item = itemRecord(*tp2, item);
    di.item.mask = TVIF_TEXT | TVIF_HANDLE | TVIF_PARAM;
    di.item.pszText = s ? copy.data() : nullptr;
    di.item.cchTextMax = int(copy.size()) + 1;
    LRESULT keep = notifyParent(w, TVN_ENDLABELEDITW, &di.hdr);
    if (Node* n = nodeOf(*tp2, item); n && s && keep) {
      bool shown = n->shown;
      uncount(*tp2, *n);
      n->text = copy, n->textCallback = false, n->width = -1;
      if (shown) count(w, *tp2, item);
      updateScrollBars(w, *tp2);
    }
    InvalidateRect(w, nullptr, TRUE);
  });
  if (!uint32_t(ed)) {
    t.editing = 0;
    return HWND{};
  }
  t.editor = ed;
  NMTVDISPINFOW di{};
  di.item = itemRecord(t, id);
  di.item.mask = TVIF_TEXT | TVIF_HANDLE | TVIF_PARAM;
  di.item.pszText = text.data();
  di.item.cchTextMax = int(text.size()) + 1;
  if (notifyParent(w, TVN_BEGINLABELEDITW, &di.hdr)) {
    t.editRefused = true;
    if (uint32_t(t.editor)) endLabelEdit(t.editor, true);
    return HWND{};
  }
  InvalidateRect(w, nullptr, TRUE);
  return t.editor;
}

void toggleCheck(HWND w, Tree& t, uint32_t id) {
  Node* n = nodeOf(t, id);
  if (!n) return;
  UINT now = (n->state & TVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2) ? 1 : 2;
  n->state = (n->state & ~UINT(TVIS_STATEIMAGEMASK)) | INDEXTOSTATEIMAGEMASK(now);
  InvalidateRect(w, nullptr, TRUE);
}

void click(HWND w, const std::shared_ptr<Tree>& tp, UINT m, LPARAM lp) {
  Tree& t = *tp;
  bool hadFocus = t.hasFocus;
  if (m != WM_RBUTTONDOWN && GetFocus() != w) SetFocus(w);
  POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  UINT flags = 0;
  uint32_t id = hitTest(w, t, pt, flags);
  if (m == WM_RBUTTONDOWN) {
    notifyParent(w, NM_RCLICK);
    return;
  }
  if (m == WM_LBUTTONDBLCLK) {
    if (!notifyParent(w, NM_DBLCLK) && id && (flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT)) &&
        !(flags & TVHT_ONITEMSTATEICON))
      expand(w, tp, id, TVE_TOGGLE, true);
    return;
  }
  if (id && flags == TVHT_ONITEMBUTTON) {
    expand(w, tp, id, TVE_TOGGLE, true);
  } else if (id && flags == TVHT_ONITEMSTATEICON && (styleOf(w) & TVS_CHECKBOXES)) {
    toggleCheck(w, t, id);
  } else if (id && ((flags & TVHT_ONITEM) || ((styleOf(w) & TVS_FULLROWSELECT) && flags != TVHT_NOWHERE))) {
    bool again = hadFocus && id == t.caret && flags == TVHT_ONITEMLABEL;
    if (notifyParent(w, NM_CLICK)) return;
    if (again && (styleOf(w) & TVS_EDITLABELS)) editLabel(w, tp, id);
    else select(w, tp, id, TVC_BYMOUSE);
    return;
  }
  notifyParent(w, NM_CLICK);
}

void key(HWND w, const std::shared_ptr<Tree>& tp, WPARAM vk) {
  Tree& t = *tp;
  NMTVKEYDOWN kd{};
  kd.wVKey = WORD(vk);
  notifyParent(w, TVN_KEYDOWN, &kd.hdr);
  auto& rows = rowsOf(t);  // read only before selecting, so no copy
  if (rows.empty()) return;
  long r = t.caret ? rowOf(t, t.caret) : -1;
  int page = std::max(1, visibleCount(w, t));
  auto go = [&](long to) {
    to = std::max(0L, std::min(long(rows.size()) - 1, to));
    select(w, tp, rows[size_t(to)], TVC_BYKEYBOARD);
  };
  Node* n = nodeOf(t, t.caret);
  switch (vk) {
    case VK_UP: return go(r < 0 ? 0 : r - 1);
    case VK_DOWN: return go(r + 1);
    case VK_HOME: return go(0);
    case VK_END: return go(long(rows.size()) - 1);
    case VK_PRIOR: return go(r - page + 1);
    case VK_NEXT: return go(r + page - 1);
    case VK_LEFT:
      if (!n) return go(0);
      if (n->state & TVIS_EXPANDED) expand(w, tp, t.caret, TVE_COLLAPSE, true);
      else if (n->parent) select(w, tp, n->parent, TVC_BYKEYBOARD);
      return;
    case VK_RIGHT:
      if (!n) return go(0);
      if (!(n->state & TVIS_EXPANDED)) expand(w, tp, t.caret, TVE_EXPAND, true);
      else if (!n->kids.empty()) select(w, tp, n->kids.front(), TVC_BYKEYBOARD);
      return;
    case VK_ADD:
    case VK_SUBTRACT:
      if (n) expand(w, tp, t.caret, vk == VK_ADD ? TVE_EXPAND : TVE_COLLAPSE, true);
      return;
    case VK_MULTIPLY: {
      // The whole branch under the selection.
      std::vector<uint32_t> todo{t.caret};
      while (!todo.empty()) {
        uint32_t id = todo.back();
        todo.pop_back();
        if (!expand(w, tp, id, TVE_EXPAND, true)) continue;
        if (Node* k = nodeOf(t, id)) k->kids.appendTo(todo);
      }
      return;
    }
    case VK_SPACE:
      if (n && (styleOf(w) & TVS_CHECKBOXES)) toggleCheck(w, t, t.caret);
      return;
    case VK_RETURN: notifyParent(w, NM_RETURN); return;
    case VK_F1 + 1:  // F2
      if (n && (styleOf(w) & TVS_EDITLABELS)) editLabel(w, tp, t.caret);
      return;
    default: return;
  }
}

void scrollMessage(HWND w, Tree& t, UINT m, WPARAM wp) {
  bool vert = m == WM_VSCROLL;
  RECT rc;
  GetClientRect(w, &rc);
  int pos = vert ? t.top : t.xoff, unit = vert ? 1 : t.indent;
  int page = vert ? std::max(1, visibleCount(w, t)) : std::max(1, int(rc.right));
  std::optional<int> to = scrollRequest(w, m, wp, pos, unit, page);
  if (!to) return;
  if (vert) scrollTo(w, t, *to, t.xoff);
  else scrollTo(w, t, t.top, *to);
}

LRESULT treeProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) trees().make(w);
  if (m == WM_NCDESTROY) {
    trees().drop(w);
    return DefWindowProcW(w, m, wp, lp);
  }
  auto tp = trees().get(w);
  if (!tp) return DefWindowProcW(w, m, wp, lp);
  Tree& t = *tp;
  switch (m) {
    case WM_DESTROY:
      // The parent hears of each item going, but no selection moves among them.
      if (Node* c = nodeOf(t, t.caret)) c->state &= ~UINT(TVIS_SELECTED);
      t.caret = 0;
      while (!t.roots.empty()) removeBranch(w, tp, t.roots.front());
      return 0;
    case WM_SIZE:
      updateScrollBars(w, t);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_PAINT: paint(w, tp); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      t.font = HFONT(uint32_t(wp));
      t.fontH = 0;
      for (auto& [id, n] : t.nodes) n.width = -1;
      t.countsDirty = true;
      updateScrollBars(w, t);
      if (LOWORD(lp)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return LRESULT(uint32_t(t.font));
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      t.hasFocus = true;
      InvalidateRect(w, nullptr, TRUE);
      notifyParent(w, NM_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      t.hasFocus = false;
      InvalidateRect(w, nullptr, TRUE);
      notifyParent(w, NM_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: click(w, tp, m, lp); return 0;
    case WM_KEYDOWN: key(w, tp, wp); return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: scrollMessage(w, t, m, wp); return 0;
    case WM_MOUSEWHEEL: scrollTo(w, t, t.top - int16_t(HIWORD(wp)) / 40, t.xoff); return 0;

    case TVM_INSERTITEMW: return LRESULT(insertItem(w, tp, reinterpret_cast<const TVINSERTSTRUCTW*>(lp)));
    case TVM_DELETEITEM: {
      auto h = reinterpret_cast<HTREEITEM>(lp);
      if (!h || h == TVI_ROOT) {
        while (!t.roots.empty()) removeBranch(w, tp, t.roots.front());
        t.top = 0;
        changed(w, t);
        return TRUE;
      }
      if (!nodeOf(t, h)) return FALSE;
      deleteItem(w, tp, idOf(h));
      return TRUE;
    }
    case TVM_EXPAND: return expand(w, tp, idOf(reinterpret_cast<HTREEITEM>(lp)), UINT(wp), false);
    case TVM_SELECTITEM: {
      uint32_t id = idOf(reinterpret_cast<HTREEITEM>(lp));
      if (id && !nodeOf(t, id)) return FALSE;
      switch (wp & 0xFF) {
        case TVGN_CARET: return select(w, tp, id, TVC_UNKNOWN);
        case TVGN_DROPHILITE:
          t.drop = id;
          InvalidateRect(w, nullptr, TRUE);
          return TRUE;
        case TVGN_FIRSTVISIBLE: {
          if (!id) return FALSE;
          ensureVisible(w, tp, id);
          scrollTo(w, t, int(rowOf(t, id)), t.xoff);
          return TRUE;
        }
        default: return FALSE;
      }
    }
    case TVM_GETNEXTITEM: {
      uint32_t id = idOf(reinterpret_cast<HTREEITEM>(lp));
      uint32_t to = nextItem(w, t, UINT(wp), id);
      return LRESULT(to ? handleOf(to) : nullptr);
    }
    case TVM_GETITEMW: {
      auto* out = reinterpret_cast<TVITEMW*>(lp);
      Node* n = out ? nodeOf(t, out->hItem) : nullptr;
      if (!n) return FALSE;
      uint32_t id = idOf(out->hItem);
      if (out->mask & TVIF_TEXT) copyOut(textOf(w, t, id), out->pszText, out->cchTextMax);
      if (!(n = nodeOf(t, id))) return FALSE;
      if (out->mask & TVIF_IMAGE) out->iImage = n->image;
      if (out->mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = n->selImage;
      if (out->mask & TVIF_PARAM) out->lParam = n->lParam;
      if (out->mask & TVIF_STATE) out->state = n->state & out->stateMask;
      if (out->mask & TVIF_CHILDREN) out->cChildren = n->childrenSet ? n->children : n->kids.empty() ? 0 : 1;
      return TRUE;
    }
    case TVM_SETITEMW: {
      auto* in = reinterpret_cast<const TVITEMW*>(lp);
      Node* n = in ? nodeOf(t, in->hItem) : nullptr;
      if (!n) return FALSE;
      uint32_t id = idOf(in->hItem);
      bool wasOpen = n->state & TVIS_EXPANDED, shown = n->shown;
      if (wasOpen) countUnder(w, t, id, false);
      uncount(t, *n);
      writeItem(*n, *in);
      if (shown) count(w, t, id);
      if ((n = nodeOf(t, id)) && (n->state & TVIS_EXPANDED)) countUnder(w, t, id, true);
      if (n && bool(n->state & TVIS_EXPANDED) != wasOpen) t.rowsDirty = true;
      updateScrollBars(w, t);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case TVM_GETITEMSTATE: {
      Node* n = nodeOf(t, reinterpret_cast<HTREEITEM>(wp));
      return n ? LRESULT(n->state & UINT(lp)) : 0;
    }
    case TVM_GETCOUNT: return LRESULT(t.nodes.size());
    case TVM_GETVISIBLECOUNT: return visibleCount(w, t);
    case TVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r) return FALSE;
      uintptr_t bits;  // the item's handle arrives in the rectangle's first bytes
      std::memcpy(&bits, r, sizeof bits);
      auto h = reinterpret_cast<HTREEITEM>(bits);
      uint32_t id = idOf(h);
      long row = nodeOf(t, id) ? rowOf(t, id) : -1;
      if (row < 0) return FALSE;
      RowParts p = partsOf(w, t, id, row);
      *r = wp ? p.label : p.row;
      return TRUE;
    }
    case TVM_HITTEST: {
      auto* ht = reinterpret_cast<TVHITTESTINFO*>(lp);
      if (!ht) return 0;
      uint32_t id = hitTest(w, t, ht->pt, ht->flags);
      ht->hItem = id ? handleOf(id) : nullptr;
      return LRESULT(ht->hItem);
    }
    case TVM_ENSUREVISIBLE: {
      uint32_t id = idOf(reinterpret_cast<HTREEITEM>(lp));
      if (!nodeOf(t, id)) return FALSE;
      ensureVisible(w, tp, id);
      return TRUE;
    }
    case TVM_SORTCHILDREN:
    case TVM_SORTCHILDRENCB: {
      uint32_t parent = 0;
      PFNTVCOMPARE cmp = nullptr;
      LPARAM data = 0;
      if (m == TVM_SORTCHILDRENCB) {
        auto* cb = reinterpret_cast<const TVSORTCB*>(lp);
        if (!cb || !cb->lpfnCompare) return FALSE;
        parent = cb->hParent == TVI_ROOT ? 0 : idOf(cb->hParent), cmp = cb->lpfnCompare, data = cb->lParam;
      } else {
        auto h = reinterpret_cast<HTREEITEM>(lp);
        parent = h == TVI_ROOT ? 0 : idOf(h);
      }
      if (parent && !nodeOf(t, parent)) return FALSE;
      sortKids(w, t, parent, m == TVM_SORTCHILDREN && wp, cmp, data);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case TVM_EDITLABELW: return LRESULT(uint32_t(editLabel(w, tp, idOf(reinterpret_cast<HTREEITEM>(lp)))));
    case TVM_GETEDITCONTROL: return LRESULT(uint32_t(t.editor));
    case TVM_ENDEDITLABELNOW:
      if (!uint32_t(t.editor)) return FALSE;
      endLabelEdit(t.editor, wp != 0);
      return TRUE;
    case TVM_GETINDENT: return t.indent;
    case TVM_SETINDENT:
      t.indent = std::max(16, std::min(int(wp), 200));
      t.countsDirty = true;
      changed(w, t);
      return 0;
    case TVM_GETITEMHEIGHT: return rowHeight(w, t);
    case TVM_SETITEMHEIGHT: {
      int old = rowHeight(w, t);
      t.itemH = int(int16_t(wp)) <= 0 ? 0 : std::min(int(wp), 1000);
      changed(w, t);
      return old;
    }
    case TVM_SETIMAGELIST: {
      if (wp != TVSIL_NORMAL && wp != TVSIL_STATE) return 0;
      HIMAGELIST old = t.images[wp];
      t.images[wp] = reinterpret_cast<HIMAGELIST>(lp);
      changed(w, t);
      return LRESULT(old);
    }
    case TVM_GETIMAGELIST: return wp == TVSIL_NORMAL || wp == TVSIL_STATE ? LRESULT(t.images[wp]) : 0;
    case TVM_SETBKCOLOR:
    case TVM_SETTEXTCOLOR:
    case TVM_SETLINECOLOR: {
      COLORREF& c = m == TVM_SETBKCOLOR ? t.bk : m == TVM_SETTEXTCOLOR ? t.text : t.line;
      COLORREF old = c;
      c = COLORREF(lp) == COLORREF(-1) ? CLR_DEFAULT : COLORREF(lp);
      InvalidateRect(w, nullptr, TRUE);
      return old == CLR_DEFAULT ? -1 : LRESULT(old);
    }
    case TVM_GETBKCOLOR: return t.bk == CLR_DEFAULT ? -1 : LRESULT(t.bk);
    case TVM_GETTEXTCOLOR: return t.text == CLR_DEFAULT ? -1 : LRESULT(t.text);
    case TVM_GETLINECOLOR: return t.line == CLR_DEFAULT ? -1 : LRESULT(t.line);
    case CCM_SETUNICODEFORMAT:
    case CCM_GETUNICODEFORMAT: return TRUE;
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

void registerTreeView() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = treeProc;
  wc.lpszClassName = WC_TREEVIEWW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
