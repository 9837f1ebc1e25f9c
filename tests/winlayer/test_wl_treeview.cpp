// The tree view headless: inserting, deleting, expanding and selecting with their notifications,
// stale handles, sorting, label editing, keys and clicks, and an expanded tree as a golden.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "wl_cc_kit.h"

namespace {

HWND makeTree(HWND parent, DWORD style, int cx = 220, int cy = 180) {
  return CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, cx, cy, parent, 6, nullptr,
                         nullptr);
}

HTREEITEM add(HWND tv, HTREEITEM parent, std::u16string text, HTREEITEM after = TVI_LAST, LPARAM param = 0) {
  TVINSERTSTRUCTW is{};
  is.hParent = parent, is.hInsertAfter = after;
  is.item.mask = TVIF_TEXT | TVIF_PARAM;
  is.item.pszText = text.data(), is.item.lParam = param;
  return reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, LPARAM(&is)));
}

HTREEITEM next(HWND tv, UINT flag, HTREEITEM from = nullptr) {
  return reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_GETNEXTITEM, flag, LPARAM(from)));
}

std::u16string textOf(HWND tv, HTREEITEM h) {
  WCHAR buf[64] = {};
  TVITEMW it{};
  it.mask = TVIF_TEXT, it.hItem = h, it.pszText = buf, it.cchTextMax = 64;
  if (!SendMessageW(tv, TVM_GETITEMW, 0, LPARAM(&it))) return u"<none>";
  return buf;
}

std::vector<std::u16string> kids(HWND tv, HTREEITEM parent) {
  std::vector<std::u16string> out;
  for (HTREEITEM h = next(tv, TVGN_CHILD, parent); h; h = next(tv, TVGN_NEXT, h)) out.push_back(textOf(tv, h));
  return out;
}

UINT stateOf(HWND tv, HTREEITEM h) { return UINT(SendMessageW(tv, TVM_GETITEMSTATE, WPARAM(h), 0xFFFF)); }

RECT rowRect(HWND tv, HTREEITEM h, bool label = true) {
  RECT r{};
  auto bits = reinterpret_cast<uintptr_t>(h);
  std::memcpy(&r, &bits, sizeof bits);
  EXPECT_TRUE(SendMessageW(tv, TVM_GETITEMRECT, label, LPARAM(&r)));
  return r;
}

TEST(TreeView, ItemsGoWhereTheInsertionSays) {
  HWND p = cc::parent();
  HWND tv = makeTree(p, TVS_HASLINES);
  HTREEITEM root = add(tv, TVI_ROOT, u"root");
  ASSERT_NE(root, nullptr);
  HTREEITEM b = add(tv, root, u"b");
  add(tv, root, u"a", TVI_FIRST);
  add(tv, root, u"c", b);
  add(tv, root, u"B2", TVI_SORT);
  EXPECT_EQ(kids(tv, root), (std::vector<std::u16string>{u"a", u"b", u"B2", u"c"}));
  EXPECT_EQ(SendMessageW(tv, TVM_GETCOUNT, 0, 0), 5);
  EXPECT_EQ(next(tv, TVGN_PARENT, b), root);
  EXPECT_EQ(next(tv, TVGN_PARENT, root), nullptr);
  EXPECT_EQ(next(tv, TVGN_ROOT), root);
  // A parent or a neighbour that is not there refuses the insertion.
  EXPECT_EQ(add(tv, reinterpret_cast<HTREEITEM>(uintptr_t(999)), u"x"), nullptr);
  HTREEITEM other = add(tv, TVI_ROOT, u"other");
  EXPECT_EQ(add(tv, root, u"x", other), nullptr);
  EXPECT_EQ(SendMessageW(tv, TVM_INSERTITEMW, 0, 0), 0);
  // Sorting the children by text, and by the caller's comparison.
  SendMessageW(tv, TVM_SORTCHILDREN, 0, LPARAM(root));
  EXPECT_EQ(kids(tv, root), (std::vector<std::u16string>{u"a", u"b", u"B2", u"c"}));
  TVSORTCB cb{root, [](LPARAM, LPARAM, LPARAM) { return 0; }, 0};
  EXPECT_TRUE(SendMessageW(tv, TVM_SORTCHILDRENCB, 0, LPARAM(&cb)));
  EXPECT_EQ(kids(tv, root), (std::vector<std::u16string>{u"a", u"b", u"B2", u"c"}));  // stable
  // Deleting a branch tells of each item, and its handles are dead after.
  cc::notes().clear();
  EXPECT_TRUE(SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(root)));
  EXPECT_EQ(cc::count(TVN_DELETEITEMW), 5);
  EXPECT_EQ(textOf(tv, b), u"<none>");
  EXPECT_FALSE(SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(b)));
  EXPECT_FALSE(SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(root)));
  EXPECT_EQ(SendMessageW(tv, TVM_GETCOUNT, 0, 0), 1);
  // A new item never takes a deleted one's handle.
  EXPECT_NE(add(tv, TVI_ROOT, u"new"), b);
  DestroyWindow(p);
}

TEST(TreeView, ExpandingAndSelectingAreAskedAndTold) {
  HWND p = cc::parent();
  HWND tv = makeTree(p, TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT);
  HTREEITEM root = add(tv, TVI_ROOT, u"root");
  HTREEITEM kid = add(tv, root, u"kid");
  add(tv, kid, u"grandchild");
  HTREEITEM leaf = add(tv, TVI_ROOT, u"leaf");
  cc::notes().clear();
  // The first expansion by message is told; later ones by message are not.
  EXPECT_TRUE(SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(root)));
  EXPECT_EQ(cc::codes(), (std::vector<UINT>{TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDEDW}));
  EXPECT_EQ(stateOf(tv, root) & (TVIS_EXPANDED | TVIS_EXPANDEDONCE), UINT(TVIS_EXPANDED | TVIS_EXPANDEDONCE));
  SendMessageW(tv, TVM_EXPAND, TVE_COLLAPSE, LPARAM(root));
  SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(root));
  EXPECT_EQ(cc::notes().size(), 2u);
  // An item without children does not expand; a parent refusing keeps the item closed.
  EXPECT_FALSE(SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(leaf)));
  cc::answer() = [](NMHDR* h) -> LRESULT { return h->code == TVN_ITEMEXPANDINGW; };
  EXPECT_FALSE(SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(kid)));
  EXPECT_EQ(stateOf(tv, kid) & TVIS_EXPANDED, 0u);
  cc::answer() = nullptr;
  // Selecting is asked and told, with the old and new items; a refusal keeps the old one.
  cc::notes().clear();
  EXPECT_TRUE(SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, LPARAM(kid)));
  EXPECT_EQ(cc::codes(), (std::vector<UINT>{TVN_SELCHANGINGW, TVN_SELCHANGEDW}));
  EXPECT_EQ(next(tv, TVGN_CARET), kid);
  EXPECT_EQ(stateOf(tv, kid) & TVIS_SELECTED, UINT(TVIS_SELECTED));
  cc::answer() = [](NMHDR* h) -> LRESULT { return h->code == TVN_SELCHANGINGW; };
  EXPECT_FALSE(SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, LPARAM(leaf)));
  EXPECT_EQ(next(tv, TVGN_CARET), kid);
  cc::answer() = nullptr;
  // Collapsing the branch that holds the selection moves it to the collapsed item.
  SendMessageW(tv, TVM_EXPAND, TVE_COLLAPSE, LPARAM(root));
  EXPECT_EQ(next(tv, TVGN_CARET), root);
  // Selecting a hidden item opens its branch; the visible rows follow.
  HTREEITEM grand = next(tv, TVGN_CHILD, kid);
  SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, LPARAM(grand));
  std::vector<std::u16string> rows;
  for (HTREEITEM h = next(tv, TVGN_FIRSTVISIBLE); h; h = next(tv, TVGN_NEXTVISIBLE, h)) rows.push_back(textOf(tv, h));
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"root", u"kid", u"grandchild", u"leaf"}));
  // Deleting the selected item moves the selection to a neighbour.
  SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(grand));
  EXPECT_EQ(next(tv, TVGN_CARET), kid);
  DestroyWindow(p);
}

// Deleting a branch lays the rows out once after it: the scroll bars then follow what is left,
// the widest label deepest in the tree setting the horizontal range.
TEST(TreeView, ScrollRangesFollowInsertingAndDeletingBranches) {
  HWND p = cc::parent();
  HWND tv = makeTree(p, TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT, 120, 100);
  auto range = [&](int bar) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
    GetScrollInfo(tv, bar, &si);
    return si.nMax;
  };
  HTREEITEM top = add(tv, TVI_ROOT, u"top");
  HTREEITEM deep = add(tv, add(tv, top, u"middle"), u"a label far wider than the tree is");
  SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(top));
  SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(next(tv, TVGN_CHILD, top)));
  RECT label = rowRect(tv, deep);
  EXPECT_EQ(range(SB_HORZ), int(label.right) - 1);
  HTREEITEM many = add(tv, TVI_ROOT, u"many");
  for (int i = 0; i < 300; ++i) add(tv, many, u"item");
  SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(many));
  EXPECT_EQ(range(SB_VERT), 300 + 4 - 1);
  cc::notes().clear();
  SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(many));
  EXPECT_EQ(cc::count(TVN_DELETEITEMW), 301);
  EXPECT_EQ(range(SB_VERT), 3 - 1);
  SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(deep));
  EXPECT_LT(range(SB_HORZ), int(label.right) - 1);
  SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(TVI_ROOT));
  EXPECT_EQ(SendMessageW(tv, TVM_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(range(SB_VERT), 0);
  DestroyWindow(p);
}

// A tree keeps its row count and widest label up to date item by item; after any mix of inserts,
// deletes, expands, collapses, renames and texts asked of the parent, its rows, scroll ranges and
// pixels are those of the same tree built in one go.
TEST(TreeView, LayoutAfterMixedChangesIsThatOfTheSameTreeBuiltAtOnce) {
  HWND p = cc::parent(440, 200);
  const DWORD style = TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT;
  // Items with an odd application value have their texts asked for, as long as the value says.
  cc::answer() = [](NMHDR* h) -> LRESULT {
    auto* di = reinterpret_cast<NMTVDISPINFOW*>(h);
    if (h->code == TVN_GETDISPINFOW && (di->item.mask & TVIF_TEXT)) {
      std::u16string s = u"asked" + std::u16string(size_t(di->item.lParam % 40), u'm');
      std::copy(s.begin(), s.end(), di->item.pszText);
      di->item.pszText[s.size()] = 0;
    }
    return 0;
  };
  auto insert = [](HWND tv, HTREEITEM parent, HTREEITEM after, const std::u16string& text, LPARAM param, UINT state) {
    std::u16string t = text;
    TVINSERTSTRUCTW is{};
    is.hParent = parent, is.hInsertAfter = after;
    is.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
    is.item.pszText = param & 1 ? LPSTR_TEXTCALLBACKW : t.data();
    is.item.lParam = param, is.item.state = state, is.item.stateMask = TVIS_EXPANDED;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, LPARAM(&is)));
  };
  auto record = [](HWND tv, HTREEITEM h) {
    WCHAR buf[64] = {};
    TVITEMW it{};
    it.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE, it.hItem = h, it.pszText = buf, it.cchTextMax = 64;
    it.stateMask = TVIS_EXPANDED;
    bool ok = SendMessageW(tv, TVM_GETITEMW, 0, LPARAM(&it));
    return std::make_tuple(ok, std::u16string(buf), it.lParam, it.state);
  };
  // The rows with their label rectangles, and both bars, seen from the top left.
  auto layout = [](HWND tv) {
    SendMessageW(tv, WM_VSCROLL, SB_TOP, 0);
    SendMessageW(tv, WM_HSCROLL, SB_TOP, 0);
    std::vector<std::tuple<std::u16string, LONG, LONG, LONG>> rows;
    for (HTREEITEM h = next(tv, TVGN_FIRSTVISIBLE); h; h = next(tv, TVGN_NEXTVISIBLE, h)) {
      RECT r = rowRect(tv, h);
      rows.emplace_back(textOf(tv, h), r.left, r.right, r.top);
    }
    std::vector<int> bars;
    for (int bar : {SB_VERT, SB_HORZ}) {
      SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(tv, bar, &si);
      bars.insert(bars.end(), {si.nMin, si.nMax, int(si.nPage), si.nPos});
    }
    return std::make_pair(rows, bars);
  };
  LOGFONTW lf{};
  lf.lfHeight = -17;
  std::u16string face = u"DejaVu Sans Mono";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT wideFont = CreateFontIndirectW(&lf);
  // Without texts asked for, the widest label is what the tree counted; with them, measured afresh.
  for (bool asking : {false, true}) {
    SCOPED_TRACE(asking);
    HWND tv = makeTree(p, style, 200, 150);
    std::vector<HTREEITEM> live;
    uint32_t seed = 2024;
    auto rnd = [&](size_t n) {
      seed = seed * 1103515245u + 12345u;
      return size_t(seed >> 8) % n;
    };
    for (int step = 1; step <= 900; ++step) {
      size_t op = live.empty() ? 0 : rnd(12);
      HTREEITEM h = live.empty() ? nullptr : live[rnd(live.size())];
      if (op < 5) {
        const HTREEITEM afters[] = {TVI_LAST, TVI_FIRST, TVI_SORT};
        LPARAM param = LPARAM(asking && rnd(8) == 0 ? 2 * rnd(40) + 1 : 0);
        HTREEITEM parent = !h || rnd(5) == 0 ? TVI_ROOT : h;
        std::u16string text = u"n" + std::u16string(rnd(30), u'w') + std::u16string(1, char16_t(u'a' + rnd(26)));
        live.push_back(insert(tv, parent, afters[rnd(3)], text, param, 0));
      } else if (op < 6) {
        SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(h));
        std::erase_if(live, [&](HTREEITEM k) { return !std::get<0>(record(tv, k)); });
      } else if (op < 9) {
        SendMessageW(tv, TVM_EXPAND, TVE_TOGGLE, LPARAM(h));
      } else if (op < 10) {
        std::u16string text = u"renamed" + std::u16string(rnd(40), u'W');
        TVITEMW it{};
        it.mask = TVIF_TEXT | TVIF_PARAM, it.hItem = h;
        it.lParam = LPARAM(asking && rnd(4) == 0 ? 2 * rnd(40) + 1 : 0);
        it.pszText = it.lParam & 1 ? LPSTR_TEXTCALLBACKW : text.data();
        SendMessageW(tv, TVM_SETITEMW, 0, LPARAM(&it));
      } else if (op < 11) {
        TVITEMW it{};
        it.mask = TVIF_STATE, it.hItem = h, it.stateMask = TVIS_EXPANDED;
        it.state = std::get<3>(record(tv, h)) & TVIS_EXPANDED ? 0u : UINT(TVIS_EXPANDED);
        SendMessageW(tv, TVM_SETITEMW, 0, LPARAM(&it));
      } else if (step % 3 == 0) {
        SendMessageW(tv, TVM_SETINDENT, 16 + rnd(12), 0);
      } else if (step % 3 == 1) {
        HFONT now = HFONT(uint32_t(SendMessageW(tv, WM_GETFONT, 0, 0)));
        SendMessageW(tv, WM_SETFONT, WPARAM(uint32_t(uint32_t(now) ? HFONT{} : wideFont)), TRUE);
      } else {
        SendMessageW(tv, WM_VSCROLL, SB_BOTTOM, 0);
      }
      if (step % 60 != 0) continue;
      SCOPED_TRACE(step);
      // The same tree into a fresh window: each item in order, opened as it comes.
      HWND again = makeTree(p, style, 200, 150);
      SetWindowPos(again, HWND{}, 220, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      SendMessageW(again, TVM_SETINDENT, WPARAM(SendMessageW(tv, TVM_GETINDENT, 0, 0)), 0);
      SendMessageW(again, WM_SETFONT, WPARAM(SendMessageW(tv, WM_GETFONT, 0, 0)), 0);
      std::vector<std::pair<HTREEITEM, HTREEITEM>> todo{{next(tv, TVGN_ROOT), TVI_ROOT}};
      while (!todo.empty()) {
        auto [from, into] = todo.back();
        todo.pop_back();
        if (!from) continue;
        auto [ok, text, param, state] = record(tv, from);
        HTREEITEM made = insert(again, into, TVI_LAST, text, param, state);
        todo.push_back({next(tv, TVGN_NEXT, from), into});
        todo.push_back({next(tv, TVGN_CHILD, from), made});
      }
      EXPECT_EQ(SendMessageW(again, TVM_GETCOUNT, 0, 0), SendMessageW(tv, TVM_GETCOUNT, 0, 0));
      EXPECT_EQ(layout(tv), layout(again));
      pumpAll();
      Pixels a = grab(tv), b = grab(again);
      EXPECT_TRUE(a.px == b.px);
      DestroyWindow(again);
    }
    DestroyWindow(tv);
  }
  DestroyWindow(p);
  DeleteObject(wideFont);
}

// Deleting rows whose texts the parent gives measures only what went: the widest label stays
// until its last row goes, and only then is every such row asked for again. After each delete the
// bars are those of a fresh tree holding the same items.
TEST(TreeView, DeletingRowsWithAskedTextsKeepsTheBarsOfAFreshTree) {
  HWND p = cc::parent(440, 200);
  const DWORD style = TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT;
  // Texts as wide as the application value says; odd values are asked for.
  auto textFor = [](LPARAM v) { return u"row" + std::u16string(size_t(v / 2 % 23), u'W'); };
  cc::answer() = [&](NMHDR* h) -> LRESULT {
    auto* di = reinterpret_cast<NMTVDISPINFOW*>(h);
    if (h->code == TVN_GETDISPINFOW && (di->item.mask & TVIF_TEXT)) {
      std::u16string s = textFor(di->item.lParam);
      std::copy(s.begin(), s.end(), di->item.pszText);
      di->item.pszText[s.size()] = 0;
    }
    return 0;
  };
  auto insert = [&](HWND tv, HTREEITEM parent, LPARAM v) {
    std::u16string t = textFor(v);
    TVINSERTSTRUCTW is{};
    is.hParent = parent, is.hInsertAfter = TVI_LAST;
    is.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
    is.item.pszText = v & 1 ? LPSTR_TEXTCALLBACKW : t.data();
    is.item.lParam = v, is.item.state = is.item.stateMask = TVIS_EXPANDED;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, LPARAM(&is)));
  };
  auto bars = [](HWND tv) {
    std::vector<int> out;
    for (int bar : {SB_VERT, SB_HORZ}) {
      SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(tv, bar, &si);
      out.insert(out.end(), {si.nMin, si.nMax, int(si.nPage), si.nPos});
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<LPARAM> values;  // rows at the top, every fourth with one child of the next value
    bool widestFirst;            // delete from the widest row down, else in the order inserted
  };
  std::vector<LPARAM> mixed, asked;
  for (LPARAM v = 0; v < 60; ++v) mixed.push_back((v * 37) % 46), asked.push_back(2 * ((v * 11) % 23) + 1);
  for (const Case& c : std::vector<Case>{{"asked and kept texts, in order", mixed, false},
                                         {"asked and kept texts, widest first", mixed, true},
                                         {"asked texts only, widest first", asked, true}}) {
    SCOPED_TRACE(c.what);
    HWND tv = makeTree(p, style, 200, 150);
    std::vector<std::pair<HTREEITEM, LPARAM>> items;
    for (size_t i = 0; i < c.values.size(); ++i) {
      HTREEITEM h = insert(tv, TVI_ROOT, c.values[i]);
      items.push_back({h, c.values[i]});
      if (i % 4 == 0) items.push_back({insert(tv, h, c.values[(i + 1) % c.values.size()]), -1});
    }
    std::vector<std::pair<HTREEITEM, LPARAM>> order;
    for (auto& it : items)
      if (it.second >= 0) order.push_back(it);
    if (c.widestFirst)
      std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
        return x.first != y.first && x.second / 2 % 23 > y.second / 2 % 23;
      });
    for (size_t k = 0; k < order.size(); ++k) {
      SCOPED_TRACE(k);
      // How many rows reach farthest, and how many of them the delete takes.
      LONG farthest = INT_MIN;
      int reaching = 0, going = 0;
      for (HTREEITEM h = next(tv, TVGN_FIRSTVISIBLE); h; h = next(tv, TVGN_NEXTVISIBLE, h)) {
        LONG right = rowRect(tv, h).right;
        if (right > farthest) farthest = right, reaching = going = 0;
        if (right < farthest) continue;
        ++reaching;
        going += h == order[k].first || next(tv, TVGN_PARENT, h) == order[k].first;
      }
      cc::notes().clear();
      SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(order[k].first));
      order[k].first = nullptr;
      // Unless the widest rows all went, nobody is measured again.
      if (going < reaching) {
        EXPECT_EQ(cc::count(TVN_GETDISPINFOW), 0);
      }
      // The same items, top-level ones with their children, in a fresh tree.
      HWND fresh = makeTree(p, style, 200, 150);
      SetWindowPos(fresh, HWND{}, 220, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      for (HTREEITEM h = next(tv, TVGN_ROOT); h; h = next(tv, TVGN_NEXT, h)) {
        TVITEMW it{};
        it.mask = TVIF_PARAM, it.hItem = h;
        SendMessageW(tv, TVM_GETITEMW, 0, LPARAM(&it));
        HTREEITEM made = insert(fresh, TVI_ROOT, it.lParam);
        for (HTREEITEM kid = next(tv, TVGN_CHILD, h); kid; kid = next(tv, TVGN_NEXT, kid)) {
          TVITEMW ki{};
          ki.mask = TVIF_PARAM, ki.hItem = kid;
          SendMessageW(tv, TVM_GETITEMW, 0, LPARAM(&ki));
          insert(fresh, made, ki.lParam);
        }
      }
      ASSERT_EQ(bars(tv), bars(fresh));
      DestroyWindow(fresh);
    }
    EXPECT_EQ(SendMessageW(tv, TVM_GETCOUNT, 0, 0), 0);
    DestroyWindow(tv);
  }
  cc::answer() = nullptr;
  DestroyWindow(p);
}

// What the parent does while it hears of a change never leaves an item behind its parent: a
// child added to an item being deleted is refused, and a parent deleted while its children's
// texts are asked for a sorted insertion refuses the insertion.
TEST(TreeView, AParentChangingTheTreeWhileToldLeavesNoItemBehind) {
  HWND p = cc::parent();
  HWND tv = makeTree(p, TVS_HASLINES);
  HTREEITEM doomed = add(tv, TVI_ROOT, u"doomed");
  add(tv, doomed, u"a");
  add(tv, doomed, u"b");
  add(tv, TVI_ROOT, u"kept");
  std::vector<HTREEITEM> added;
  cc::answer() = [&](NMHDR* h) -> LRESULT {
    // A placeholder for each child that goes, as a tree filled on demand keeps its button.
    if (h->code == TVN_DELETEITEMW) added.push_back(add(tv, doomed, u"placeholder"));
    return 0;
  };
  EXPECT_TRUE(SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(doomed)));
  cc::answer() = nullptr;
  EXPECT_EQ(added, std::vector<HTREEITEM>(3, nullptr));
  EXPECT_EQ(SendMessageW(tv, TVM_GETCOUNT, 0, 0), 1);

  HTREEITEM folder = add(tv, TVI_ROOT, u"folder");
  TVINSERTSTRUCTW is{};
  is.hParent = folder, is.hInsertAfter = TVI_LAST;
  is.item.mask = TVIF_TEXT, is.item.pszText = LPSTR_TEXTCALLBACKW;
  for (int i = 0; i < 3; ++i) SendMessageW(tv, TVM_INSERTITEMW, 0, LPARAM(&is));
  cc::answer() = [&](NMHDR* h) -> LRESULT {
    if (h->code == TVN_GETDISPINFOW) SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(folder));
    return 0;
  };
  EXPECT_EQ(add(tv, folder, u"sorted", TVI_SORT), nullptr);
  cc::answer() = nullptr;
  EXPECT_EQ(SendMessageW(tv, TVM_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(kids(tv, TVI_ROOT), std::vector<std::u16string>{u"kept"});
  DestroyWindow(p);
}

// The siblings met walking by TVGN_NEXT from the first, then by TVGN_PREVIOUS back from the last,
// through a long mix of insertions (first, last, sorted, after an item), deletions (first, in
// runs, last, in between, and of the selection, which moves to a neighbour) and sorting, at the
// top and under an item: each walk meets every item once, in order.
TEST(TreeView, SiblingWalksMeetEveryItemInOrderThroughChanges) {
  HWND p = cc::parent();
  for (bool top : {true, false}) {
    SCOPED_TRACE(top ? "top level" : "under an item");
    HWND tv = makeTree(p, TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT);
    HTREEITEM parent = TVI_ROOT, outsider = nullptr;
    if (!top) {
      parent = add(tv, TVI_ROOT, u"parent");
      outsider = add(tv, TVI_ROOT, u"outsider");
      SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(parent));
    }
    std::vector<std::pair<HTREEITEM, std::u16string>> model;
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto below = [&](size_t n) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      return n ? size_t(seed % n) : 0;
    };
    auto drop = [&](size_t i) {
      ASSERT_TRUE(SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(model[i].first)));
      model.erase(model.begin() + long(i));
    };
    for (int step = 0; step < 1500; ++step) {
      std::string s = "k" + std::to_string(1000 + below(9000));
      std::u16string text(s.begin(), s.end());
      // Growing for the first half, shrinking after.
      size_t op = below(10), n = model.size();
      if (step >= 750 && op < 4 && below(3)) op += 4;
      if (n == 0 && op >= 4) op = 1;
      switch (op) {
        case 0: model.insert(model.begin(), {add(tv, parent, text, TVI_FIRST), text}); break;
        case 1: model.push_back({add(tv, parent, text), text}); break;
        case 2: {
          size_t at = 0;
          while (at < n && model[at].second <= text) ++at;
          model.insert(model.begin() + long(at), {add(tv, parent, text, TVI_SORT), text});
          break;
        }
        case 3: {
          size_t at = below(n + 1);
          if (at == n) at = 0, model.insert(model.begin(), {add(tv, parent, text, TVI_FIRST), text});
          else model.insert(model.begin() + long(at) + 1, {add(tv, parent, text, model[at].first), text});
          break;
        }
        case 4:
          for (size_t run = 1 + below(std::min<size_t>(n, 40)); run-- && !model.empty();) drop(0);
          break;
        case 5: drop(n - 1); break;
        case 6: drop(below(n)); break;
        case 7: {
          size_t at = below(n);
          ASSERT_TRUE(SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, LPARAM(model[at].first)));
          HTREEITEM to = at + 1 < n ? model[at + 1].first : at > 0 ? model[at - 1].first : top ? nullptr : parent;
          drop(at);
          ASSERT_EQ(next(tv, TVGN_CARET), to) << "step " << step;
          break;
        }
        case 8:
          if (below(8) == 0) {
            SendMessageW(tv, TVM_SORTCHILDREN, 0, LPARAM(parent));
            std::stable_sort(model.begin(), model.end(), [](auto& a, auto& b) { return a.second < b.second; });
          } else {
            model.push_back({add(tv, parent, text), text});
          }
          break;
        default: UpdateWindow(tv); break;  // the lines drawn ask where the items stand
      }
      for (auto& [h, t] : model) ASSERT_NE(h, nullptr) << "step " << step;
      std::vector<HTREEITEM> want, forth, back;
      for (auto& [h, t] : model) want.push_back(h);
      for (HTREEITEM h = next(tv, TVGN_CHILD, parent); h && forth.size() <= n + 1; h = next(tv, TVGN_NEXT, h))
        forth.push_back(h);
      ASSERT_EQ(forth, want) << "step " << step;
      for (HTREEITEM h = want.empty() ? nullptr : want.back(); h && back.size() <= n + 1;
           h = next(tv, TVGN_PREVIOUS, h))
        back.insert(back.begin(), h);
      ASSERT_EQ(back, want) << "step " << step;
    }
    // After an item of another list nothing goes in.
    if (top) outsider = add(tv, model.empty() ? add(tv, TVI_ROOT, u"x") : model[0].first, u"child");
    EXPECT_EQ(add(tv, parent, u"lost", outsider), nullptr);
    DestroyWindow(tv);
  }
  DestroyWindow(p);
}

// The rows met walking by TVGN_NEXTVISIBLE from the first and by TVGN_PREVIOUSVISIBLE back from
// the last, after each step of a mix of insertions, deletions, expansions and collapses, are those
// of a plain model of the tree; each row's rectangle stands at its row, and hidden or deleted items
// have no row. Selecting an item, or scrolling it to the top, finds its row.
// A tree as a test expects it: each item's name, parent, children in order and whether it is
// open ("" is the top); rows() are the items a walk of the visible rows should meet.
struct ModelItem {
  std::u16string parent;
  std::vector<std::u16string> kids;
  bool open = false;
  HTREEITEM h = nullptr;
};
struct ModelTree : std::map<std::u16string, ModelItem> {
  std::vector<HTREEITEM> rows() {
    std::vector<HTREEITEM> out;
    std::vector<std::u16string> todo((*this)[u""].kids.rbegin(), (*this)[u""].kids.rend());
    while (!todo.empty()) {
      ModelItem& it = (*this)[todo.back()];
      todo.pop_back();
      out.push_back(it.h);
      if (it.open) todo.insert(todo.end(), it.kids.rbegin(), it.kids.rend());
    }
    return out;
  }
};

// Walking the visible rows forth from the first and back from the last meets exactly `want`.
void expectRowWalks(HWND tv, const std::vector<HTREEITEM>& want) {
  std::vector<HTREEITEM> forth, back;
  for (HTREEITEM r = next(tv, TVGN_ROOT); r && forth.size() <= want.size(); r = next(tv, TVGN_NEXTVISIBLE, r))
    forth.push_back(r);
  ASSERT_EQ(forth, want);
  for (HTREEITEM r = next(tv, TVGN_LASTVISIBLE); r && back.size() <= want.size(); r = next(tv, TVGN_PREVIOUSVISIBLE, r))
    back.insert(back.begin(), r);
  ASSERT_EQ(back, want);
}

TEST(TreeView, VisibleRowWalksFollowTheTreeThroughChanges) {
  enum Op { Add, AddFirst, AddAfter, AddSorted, Fill, Expand, Collapse, Toggle, Reset, Delete, Select, Top };
  struct Step {
    Op op;
    const char16_t* item;   // the item acted on or made, or the parent Fill fills ("" the top)
    const char16_t* where;  // the parent ("" the top), or the item to go after
    int count = 0;          // how many children Fill makes
  };
  const Step steps[] = {
      {Add, u"a", u""},
      {Add, u"b", u""},
      {Fill, u"b", u"", 12},  // under a closed item: no rows yet
      {Expand, u"b", u""},
      {AddFirst, u"z", u""},
      {Fill, u"b.3", u"", 5},
      {Select, u"b.3.2", u""},  // opens b.3 and scrolls
      {Collapse, u"b", u""},    // hides b.3's children with b's, b.3 stays open
      {Expand, u"b", u""},
      {AddAfter, u"b.5x", u"b.5"},
      {AddSorted, u"b.10a", u"b"},
      {AddFirst, u"b.first", u"b"},
      {Top, u"b.2", u""},
      {Delete, u"b.3", u""},  // an open branch, some of it scrolled past
      {Toggle, u"a", u""},    // no children: stays closed
      {Add, u"a.0", u"a"},
      {Toggle, u"a", u""},
      {Delete, u"a.0", u""},  // a stays open without children ...
      {Add, u"a.1", u"a"},    // ... so the next one shows at once
      {Select, u"b.11", u""},
      {Delete, u"b.11", u""},  // the selection moves to a neighbour
      {Top, u"z", u""},
      {Fill, u"", u"", 20},
      {Top, u"top.19", u""},  // too near the end to reach the top
      {Reset, u"b", u""},     // b's children go
      {Expand, u"b", u""},    // and it has none to open
      {Fill, u"b", u"", 3},
      {Toggle, u"b", u""},
      {Fill, u"b.1", u"", 4},
      {Select, u"b.1.3", u""},
      {Collapse, u"b.1", u""},  // the selection moves up to b.1
      {Delete, u"z", u""},
      {AddFirst, u"y", u""},
      {Delete, u"b", u""},
      {Select, u"top.7", u""},
      {Delete, u"a", u""},
  };
  ModelTree model;
  std::vector<HTREEITEM> gone;
  auto visible = [&] { return model.rows(); };
  std::function<void(const std::u16string&)> forget = [&](const std::u16string& name) {
    for (auto& k : model[name].kids) forget(k);
    gone.push_back(model[name].h);
    model.erase(name);
  };
  auto place = [&](const std::u16string& name, const std::u16string& parent, size_t at, HTREEITEM h) {
    ASSERT_NE(h, nullptr) << std::string(name.begin(), name.end());
    auto& sibs = model[parent].kids;
    sibs.insert(sibs.begin() + long(at), name);
    model[name] = ModelItem{parent, {}, false, h};
  };
  auto handle = [&](const std::u16string& name) { return name.empty() ? TVI_ROOT : model.at(name).h; };

  HWND p = cc::parent();
  HWND tv = makeTree(p, TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT);
  const int h = int(SendMessageW(tv, TVM_GETITEMHEIGHT, 0, 0));
  const long page = long(SendMessageW(tv, TVM_GETVISIBLECOUNT, 0, 0));
  for (const Step& s : steps) {
    std::u16string name = s.item, where = s.where;
    SCOPED_TRACE(std::to_string(&s - steps) + " " + std::string(name.begin(), name.end()));
    switch (s.op) {
      case Add: place(name, where, model[where].kids.size(), add(tv, handle(where), name)); break;
      case AddFirst: place(name, where, 0, add(tv, handle(where), name, TVI_FIRST)); break;
      case AddAfter: {
        auto& parent = model.at(where).parent;
        auto& sibs = model[parent].kids;
        size_t at = size_t(std::find(sibs.begin(), sibs.end(), where) - sibs.begin()) + 1;
        place(name, parent, at, add(tv, handle(parent), name, handle(where)));
        break;
      }
      case AddSorted: {
        auto& sibs = model[where].kids;
        size_t at = 0;
        while (at < sibs.size() && sibs[at] <= name) ++at;
        place(name, where, at, add(tv, handle(where), name, TVI_SORT));
        break;
      }
      case Fill:
        for (int i = 0; i < s.count; ++i) {
          std::string k = std::to_string(i);
          std::u16string kid = (name.empty() ? u"top" : name) + u"." + std::u16string(k.begin(), k.end());
          place(kid, name, model[name].kids.size(), add(tv, handle(name), kid));
        }
        break;
      case Expand:
      case Collapse:
      case Toggle: {
        ModelItem& it = model.at(name);
        bool open = s.op == Toggle ? !it.open : s.op == Expand;
        EXPECT_EQ(SendMessageW(tv, TVM_EXPAND, open ? TVE_EXPAND : TVE_COLLAPSE, LPARAM(it.h)) != 0,
                  !open || !it.kids.empty());
        it.open = open && !it.kids.empty() ? true : open ? it.open : false;
        break;
      }
      case Reset: {
        SendMessageW(tv, TVM_EXPAND, TVE_COLLAPSE | TVE_COLLAPSERESET, LPARAM(handle(name)));
        ModelItem& it = model.at(name);
        it.open = false;
        for (auto kids = it.kids; auto& k : kids) forget(k);
        model.at(name).kids.clear();
        break;
      }
      case Delete: {
        ASSERT_TRUE(SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(handle(name))));
        auto& sibs = model[model.at(name).parent].kids;
        sibs.erase(std::find(sibs.begin(), sibs.end(), name));
        forget(name);
        break;
      }
      case Select:
      case Top: {
        ASSERT_TRUE(
            SendMessageW(tv, TVM_SELECTITEM, s.op == Select ? TVGN_CARET : TVGN_FIRSTVISIBLE, LPARAM(handle(name))));
        for (std::u16string up = model.at(name).parent; !up.empty(); up = model.at(up).parent) model[up].open = true;
        break;
      }
    }
    std::vector<HTREEITEM> want = visible();
    ASSERT_NO_FATAL_FAILURE(expectRowWalks(tv, want));
    // Each rectangle where its row stands, counted from the first on screen.
    long first = long(std::find(want.begin(), want.end(), next(tv, TVGN_FIRSTVISIBLE)) - want.begin());
    EXPECT_EQ(first, want.empty() ? 0 : std::max(0L, std::min(first, long(want.size()) - page)));
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rowRect(tv, want[i], false).top, (long(i) - first) * h) << i;
    if (s.op == Select) {
      long at = long(std::find(want.begin(), want.end(), handle(name)) - want.begin());
      EXPECT_EQ(next(tv, TVGN_CARET), handle(name));
      EXPECT_TRUE(at >= first && at < first + page) << at << " " << first;
    }
    if (s.op == Top) {
      long at = long(std::find(want.begin(), want.end(), handle(name)) - want.begin());
      EXPECT_EQ(first, std::min(at, long(want.size()) - page));
    }
    // Items under a closed one, and deleted ones, have no row and no neighbours among the rows.
    std::vector<HTREEITEM> rowless = gone;
    for (auto& [k, it] : model)
      if (!k.empty() && std::find(want.begin(), want.end(), it.h) == want.end()) rowless.push_back(it.h);
    for (HTREEITEM r : rowless) {
      EXPECT_EQ(next(tv, TVGN_NEXTVISIBLE, r), nullptr);
      EXPECT_EQ(next(tv, TVGN_PREVIOUSVISIBLE, r), nullptr);
      RECT rc{};
      auto bits = reinterpret_cast<uintptr_t>(r);
      std::memcpy(&rc, &bits, sizeof bits);
      EXPECT_FALSE(SendMessageW(tv, TVM_GETITEMRECT, 0, LPARAM(&rc)));
    }
  }
  EXPECT_GT(gone.size(), 10u);
  DestroyWindow(p);
}

// Deleting the selected item again and again, as a program deleting down a list does: each time
// the selection moves to the next sibling, else the previous one, else the parent (whose open
// branch then shows nothing), asked and told, and then the parent hears of each item of the branch
// going, children first. After each deletion the selection, what the parent heard and the rows
// (walked both ways, each rectangle where its row stands) are those of a plain model. The runs start
// on the first row, in the middle, on the last row and deep in open branches, and move back and
// forth, so the rows kept between deletions lose rows at different places.
TEST(TreeView, DeletingTheSelectionAgainAndAgainFollowsAModel) {
  struct Run {
    const char16_t* from;
    int deletions;  // -1: until nothing is selected
    bool paint;     // painted after each deletion
  };
  const Run runs[] = {
      {u"t0", 1, false},     // the first row, an open branch
      {u"t5.1", 4, true},    // the middle, down through an open branch
      {u"t5.0", 2, false},   // just above where that run stopped, then the parent
      {u"t9.2", 5, false},   // the last row, up to its parent, then the parent and the one above
      {u"t4.2.0", 5, true},  // deep in a closed branch, which opens; the parent takes the selection
      {u"t1", 1, false},     // a closed branch: only its own row goes
      {u"t3.0", 7, false},   // down to the end and back up
      {u"t2.1", -1, true},   // all that is left
  };
  ModelTree model;
  HWND p = cc::parent();
  HWND tv = makeTree(p, TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT);
  auto make = [&](const std::u16string& name, const std::u16string& parent) {
    HTREEITEM h = add(tv, parent.empty() ? TVI_ROOT : model.at(parent).h, name);
    ASSERT_NE(h, nullptr);
    model[parent].kids.push_back(name);
    model[name] = ModelItem{parent, {}, false, h};
  };
  auto open = [&](const std::u16string& name) {
    SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(model.at(name).h));
    model.at(name).open = true;
  };
  auto num = [](int i) {
    std::string s = std::to_string(i);
    return std::u16string(s.begin(), s.end());
  };
  for (int i = 0; i < 10; ++i) {
    std::u16string top = u"t" + num(i);
    make(top, u"");
    for (int k = 0; k < 3 + i % 3; ++k) make(top + u"." + num(k), top);
    if (i % 3 != 1) open(top);
  }
  for (std::u16string deep : {u"t4.2", u"t5.3"}) {
    for (int k = 0; k < 3; ++k) make(deep + u"." + num(k), deep);
    open(deep);
  }
  auto visible = [&] { return model.rows(); };
  // What the parent hears: the code, the action, and the old and new items.
  using Heard = std::tuple<UINT, UINT, HTREEITEM, HTREEITEM>;
  std::vector<Heard> heard;
  cc::answer() = [&](NMHDR* h) -> LRESULT {
    auto* nm = reinterpret_cast<NMTREEVIEWW*>(h);
    if (h->code == TVN_SELCHANGINGW || h->code == TVN_SELCHANGEDW || h->code == TVN_DELETEITEMW)
      heard.emplace_back(h->code, nm->action, nm->itemOld.hItem, nm->itemNew.hItem);
    return 0;
  };
  std::function<void(const std::u16string&, std::vector<Heard>&)> forget = [&](const std::u16string& name,
                                                                               std::vector<Heard>& told) {
    for (auto kids = model.at(name).kids; auto& k : kids) forget(k, told);
    told.emplace_back(TVN_DELETEITEMW, 0, model.at(name).h, nullptr);
    model.erase(name);
  };
  const int h = int(SendMessageW(tv, TVM_GETITEMHEIGHT, 0, 0));
  const long page = long(SendMessageW(tv, TVM_GETVISIBLECOUNT, 0, 0));
  std::u16string caret;
  for (const Run& run : runs) {
    caret = run.from;
    ASSERT_TRUE(SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, LPARAM(model.at(caret).h)));
    for (std::u16string up = model.at(caret).parent; !up.empty(); up = model.at(up).parent) model.at(up).open = true;
    for (int d = 0; d != run.deletions && !caret.empty(); ++d) {
      SCOPED_TRACE(std::string(run.from, run.from + std::char_traits<char16_t>::length(run.from)) + " deletion " +
                   std::to_string(d));
      auto& sibs = model[model.at(caret).parent].kids;
      size_t at = size_t(std::find(sibs.begin(), sibs.end(), caret) - sibs.begin());
      std::u16string to = at + 1 < sibs.size() ? sibs[at + 1] : at > 0 ? sibs[at - 1] : model.at(caret).parent;
      HTREEITEM toH = to.empty() ? nullptr : model.at(to).h;
      std::vector<Heard> told{{TVN_SELCHANGINGW, TVC_UNKNOWN, model.at(caret).h, toH},
                              {TVN_SELCHANGEDW, TVC_UNKNOWN, model.at(caret).h, toH}};
      sibs.erase(sibs.begin() + long(at));
      forget(caret, told);
      heard.clear();
      ASSERT_TRUE(SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(next(tv, TVGN_CARET))));
      if (run.paint) UpdateWindow(tv);
      caret = to;
      EXPECT_EQ(heard, told);
      ASSERT_EQ(next(tv, TVGN_CARET), toH);
      EXPECT_TRUE(!toH || (stateOf(tv, toH) & TVIS_SELECTED));
      std::vector<HTREEITEM> want = visible();
      ASSERT_NO_FATAL_FAILURE(expectRowWalks(tv, want));
      long first = long(std::find(want.begin(), want.end(), next(tv, TVGN_FIRSTVISIBLE)) - want.begin());
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rowRect(tv, want[i], false).top, (long(i) - first) * h) << i;
      if (toH) {
        long row = long(std::find(want.begin(), want.end(), toH) - want.begin());
        EXPECT_TRUE(row >= first && row < first + page) << row << " " << first;
      }
    }
  }
  EXPECT_EQ(SendMessageW(tv, TVM_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(next(tv, TVGN_CARET), nullptr);
  DestroyWindow(p);
}

TEST(TreeView, ClicksAndKeysExpandAndMove) {
  HWND p = cc::parent();
  HWND tv = makeTree(p, TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT);
  HTREEITEM a = add(tv, TVI_ROOT, u"alpha");
  add(tv, a, u"one");
  add(tv, a, u"two");
  HTREEITEM b = add(tv, TVI_ROOT, u"beta");
  pumpAll();
  // The button beside "alpha" opens it.
  TVHITTESTINFO ht{};
  RECT r = rowRect(tv, a);
  ht.pt = {r.left - 10, (r.top + r.bottom) / 2};  // half an indent left of the label
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_HITTEST, 0, LPARAM(&ht))), a);
  EXPECT_EQ(ht.flags, UINT(TVHT_ONITEMBUTTON));
  cc::notes().clear();
  cc::clickAt(tv, ht.pt.x, ht.pt.y);
  EXPECT_TRUE(stateOf(tv, a) & TVIS_EXPANDED);
  EXPECT_EQ(cc::count(TVN_ITEMEXPANDEDW), 1);
  // A click on a label selects by mouse.
  r = rowRect(tv, b);
  cc::notes().clear();
  cc::clickAt(tv, r.left + 4, r.top + 3);
  EXPECT_EQ(next(tv, TVGN_CARET), b);
  auto sel = std::find_if(cc::notes().begin(), cc::notes().end(), [](auto& n) { return n.code == TVN_SELCHANGEDW; });
  ASSERT_NE(sel, cc::notes().end());
  // Keys: up to the last child, left to its parent, left closes it, right opens it again.
  SendMessageW(tv, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(textOf(tv, next(tv, TVGN_CARET)), u"two");
  SendMessageW(tv, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(next(tv, TVGN_CARET), a);
  SendMessageW(tv, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_FALSE(stateOf(tv, a) & TVIS_EXPANDED);
  SendMessageW(tv, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_TRUE(stateOf(tv, a) & TVIS_EXPANDED);
  SendMessageW(tv, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(textOf(tv, next(tv, TVGN_CARET)), u"one");
  // A double click on a label toggles the item.
  r = rowRect(tv, a);
  cc::clickAt(tv, r.left + 4, r.top + 3, 0, WM_LBUTTONDBLCLK);
  EXPECT_FALSE(stateOf(tv, a) & TVIS_EXPANDED);
  DestroyWindow(p);
}

TEST(TreeView, LabelEditingAsksAndTellsTheParent) {
  HWND p = cc::parent();
  HWND tv = makeTree(p, TVS_EDITLABELS);
  HTREEITEM a = add(tv, TVI_ROOT, u"old", TVI_LAST, 3);
  HWND seen{};
  cc::answer() = [&](NMHDR* h) -> LRESULT {
    if (h->code == TVN_BEGINLABELEDITW) seen = HWND(uint32_t(SendMessageW(tv, TVM_GETEDITCONTROL, 0, 0)));
    if (h->code == TVN_ENDLABELEDITW) return reinterpret_cast<NMTVDISPINFOW*>(h)->item.pszText != nullptr;
    return 0;
  };
  HWND ed = HWND(uint32_t(SendMessageW(tv, TVM_EDITLABELW, 0, LPARAM(a))));
  ASSERT_TRUE(IsWindow(ed));
  EXPECT_EQ(seen, ed);
  SetWindowTextW(ed, u"renamed");
  SendMessageW(ed, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(textOf(tv, a), u"renamed");
  ed = HWND(uint32_t(SendMessageW(tv, TVM_EDITLABELW, 0, LPARAM(a))));
  SetWindowTextW(ed, u"dropped");
  EXPECT_TRUE(SendMessageW(tv, TVM_ENDEDITLABELNOW, TRUE, 0));
  EXPECT_EQ(textOf(tv, a), u"renamed");
  EXPECT_FALSE(IsWindow(ed));
  cc::answer() = nullptr;
  EXPECT_EQ(SendMessageW(tv, TVM_EDITLABELW, 0, LPARAM(uintptr_t(12345))), 0);
  DestroyWindow(p);
}

TEST(TreeView, ExpandedTreeGolden) {
  HWND p = cc::parent(220, 170);
  HWND tv = makeTree(p, TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS, 220, 170);
  HTREEITEM ws = add(tv, TVI_ROOT, u"Workspaces");
  HTREEITEM fns = add(tv, ws, u"Functions");
  add(tv, fns, u"AVG");
  add(tv, fns, u"REPORT");
  HTREEITEM vars = add(tv, ws, u"Variables");
  add(tv, vars, u"DATA");
  add(tv, ws, u"Operators");
  add(tv, TVI_ROOT, u"Libraries");
  HTREEITEM files = add(tv, TVI_ROOT, u"Files");
  add(tv, files, u"notes.txt");
  SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(ws));
  SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(fns));
  SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, LPARAM(vars));
  SetFocus(tv);
  pumpAll();
  expectGolden(p, "treeview_expanded");
  DestroyWindow(p);
}

}  // namespace
