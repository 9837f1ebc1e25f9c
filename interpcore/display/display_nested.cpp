// Layout of nested and mixed arrays as one character array, in two passes: the first measures
// every item's character form and fixes row heights, column widths and the gaps between them,
// level by level; the second writes each simple item's character form into its place.
//
// Neither pass allocates in the workspace except the result itself, so the addresses of the
// arrays being laid out stay valid throughout each pass.
#include <algorithm>
#include <cstring>

#include <kalo/charcodes.h>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/numtext.h"
#include "../base/pmr.h"
#include "../base/displaystate.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "display.h"
#include "display_rows.h"

namespace kalo {

namespace {

constexpr int kMaxLevels = 178;

struct Level {
  int32_t ri;
  int64_t R, C, n;
  int rank;
  bool border;  // holds a non-scalar item: one blank column on each side
  // first slot of each group in the work array
  int64_t rowH, rowGap, colW, colGap, colFlag, items;
  int64_t height, width;
};

// What the layout needs to know of one item.
struct ItemInfo {
  bool nested, chars, empty, numericScalar;
  int rank;
  int64_t height, width;  // of its character form (filled for simple items)
};

class Nested {
 public:
  explicit Nested(PMR* pm) : pm_(pm) {}

  int32_t Build(int32_t ri) {
    uint8_t flags = pm_->disp->dispflags;
    pm_->disp->dispflags = uint8_t((flags | DF_MEASURING) & ~DF_RANK2);
    int top;
    try {
      top = Measure(ri, 1);
    } catch (...) {
      pm_->disp->dispflags = flags;
      throw;
    }
    bool rank2 = pm_->disp->dispflags & DF_RANK2;
    pm_->disp->dispflags = uint8_t((flags & ~DF_MEASURING) | DF_BUILDING);
    Level T = levels_[size_t(top)];
    int32_t res;
    try {
      res = Allocate(T, rank2);
      uint8_t* b = RiAddr(pm_, res);
      out_ = Blk(b)->data();
      stride_ = Blk(b)->rank ? Blk(b)->dims()[Blk(b)->rank - 1] : 1;
      Place(top, 0, 0, !T.border);
    } catch (...) {
      pm_->disp->dispflags = flags;
      throw;
    }
    pm_->disp->dispflags = flags;
    return res;
  }

 private:
  int64_t& W(int64_t slot) { return w_[size_t(slot)]; }
  static void Raise(int64_t& slot, int64_t v) { slot = std::max(slot, v); }

  // With size, also the height and width of a simple item's character form.
  ItemInfo Info(int32_t item, bool size = true) {
    if (item <= 0 || item >= pm_->heap.AREFS || RiEnt(pm_, item)->count == 0) SignalError(pm_, MSG_SYSTEM_ERROR, 0);
    MEntry* h = Blk(RiAddr(pm_, item));
    ItemInfo in{};
    in.nested = h->type == XPTR;
    in.chars = h->type == XC || h->type == XCL;
    in.empty = h->nelm == 0;
    in.rank = h->rank;
    in.numericScalar = !in.nested && !in.chars && h->rank == 0;
    if (h->type == XCL) wide_ = true;
    if (in.nested || !size) return in;
    RowView s = ViewOf(pm_, item);
    in.width = in.chars ? (s.rank == 0 ? 1 : s.cols) : NumericFormWidth(pm_, s, num_);
    in.height = s.rank <= 1 ? 1 : std::min(s.rows + PlaneSeparators(s.rank, s.dims), kMaxCount + 1);
    return in;
  }

  // Gap measure of an item: its rank, plus one when it is not a simple character array, plus
  // one when it is empty.
  static int64_t GapMeasure(const ItemInfo& in) { return in.rank + (in.chars ? 0 : 1) + (in.empty ? 1 : 0); }
  static int64_t RowRank(const ItemInfo& in) { return (in.chars && in.rank == 1) ? 0 : in.rank; }

  int Measure(int32_t ri, int depth) {
    if (depth > kMaxLevels) SignalError(pm_, MSG_SYSTEM_LIMIT, 10);
    MEntry* h = Blk(RiAddr(pm_, ri));
    Level L{};
    L.ri = ri;
    L.rank = h->rank;
    L.n = h->nelm;
    const int32_t* dims = h->dims();
    if (L.rank <= 1) {
      L.R = 1;
      L.C = L.rank == 0 ? 1 : L.n;
    } else {
      L.C = dims[L.rank - 1];
      L.R = 1;
      for (int k = 0; k + 1 < L.rank; ++k) L.R = std::min(L.R * dims[k], kMaxCount + 1);
    }
    int64_t nitems = std::max<int64_t>(L.n, 1);
    int64_t need = (L.R ? 2 * L.R - 1 : 0) + (L.C ? 2 * L.C - 1 + (L.C + 4) / 4 : 0) + nitems;
    if (need + nitems + int64_t(w_.size()) > kMaxCount) SignalError(pm_, MSG_SYSTEM_LIMIT, 9);
    // The work array counts against the workspace as its slots of four bytes would.
    if (4 * (need + int64_t(w_.size())) > int64_t(pm_->heap.wsmax)) SignalError(pm_, MSG_WS_FULL, 0);
    L.rowH = int64_t(w_.size());
    L.rowGap = L.rowH + L.R;
    L.colW = L.rowGap + std::max<int64_t>(L.R - 1, 0);
    L.colGap = L.colW + L.C;
    L.colFlag = L.colGap + std::max<int64_t>(L.C - 1, 0);
    L.items = L.colFlag + L.C;
    w_.resize(size_t(L.items + nitems), -1);
    for (int64_t j = 0; j < L.C; ++j) W(L.colFlag + j) = 255;
    int idx = int(levels_.size());
    levels_.push_back(L);

    auto itemAt = [&](int64_t k) { return reinterpret_cast<int32_t*>(Blk(RiAddr(pm_, ri))->data())[k]; };
    if (L.n == 0) {
      // An empty array is laid out from its prototype; there is no cell to place it in.
      int32_t proto = itemAt(0);
      if (proto > 0) {
        ItemInfo in = Info(proto);
        if (in.nested) {
          int sub = Measure(proto, depth + 1);
          W(L.items) = sub;
          in.height = levels_[size_t(sub)].height;
        }
        if (in.nested || in.rank > 0) levels_[size_t(idx)].border = true;
        if (!in.nested && in.rank >= 2) pm_->disp->dispflags |= DF_RANK2;
        if (L.R > 0) Raise(W(L.rowH), in.height);
      }
    } else {
      ItemInfo next{};
      for (int64_t k = 0; k < L.n; ++k) {
        int64_t row = k / L.C, col = k % L.C;
        ItemInfo in = col > 0 ? next : Info(itemAt(k));
        if (in.nested) {
          levels_[size_t(idx)].border = true;
          int sub = Measure(itemAt(k), depth + 1);
          W(L.items + k) = sub;
          in.height = levels_[size_t(sub)].height;
          in.width = levels_[size_t(sub)].width;
        } else {
          if (in.numericScalar) W(L.colFlag + col) = 0;
          if (in.rank >= 2) pm_->disp->dispflags |= DF_RANK2;
          if (in.rank > 0) levels_[size_t(idx)].border = true;
        }
        Raise(W(L.rowH + row), in.height);
        Raise(W(L.colW + col), in.width);
        if (col + 1 < L.C) {
          next = Info(itemAt(k + 1));
          Raise(W(L.colGap + col), std::max(GapMeasure(in), GapMeasure(next)));
        }
        if (row + 1 < L.R) {
          ItemInfo below = Info(itemAt(k + L.C), false);
          Raise(W(L.rowGap + row), std::max<int64_t>(std::max(RowRank(in), RowRank(below)) - 1, 0));
        }
      }
      if (L.rank >= 3)
        for (int64_t r = 0; r + 1 < L.R; ++r)
          W(L.rowGap + r) += AxesComplete(r, L.rank, Blk(RiAddr(pm_, ri))->dims()) - 1;
    }
    Level& M = levels_[size_t(idx)];
    int64_t hsum = 0, wsum = M.border ? 2 : 0;
    for (int64_t s = M.rowH; s < M.colW; ++s) hsum += std::max<int64_t>(W(s), 0);
    for (int64_t s = M.colW; s < M.colFlag; ++s) wsum += std::max<int64_t>(W(s), 0);
    if (hsum > kMaxCount || wsum > kMaxCount) SignalError(pm_, MSG_SYSTEM_LIMIT, 9);
    M.height = hsum;
    M.width = wsum;
    return idx;
  }

  int32_t Allocate(const Level& T, bool rank2) {
    int type = wide_ ? XCL : XC;
    MEntry* top = Blk(RiAddr(pm_, T.ri));
    int rank;
    int32_t shape[64];
    if (T.border) {
      if (T.rank < 2 && T.height < 2 && !rank2) {
        rank = 1;
        shape[0] = int32_t(T.width);
      } else {
        rank = 2;
        shape[0] = int32_t(T.height);
        shape[1] = int32_t(T.width);
      }
    } else {
      rank = std::max<int>(T.rank, 1);
      if (T.rank > 1) std::memcpy(shape, top->dims(), 4 * size_t(T.rank));
      shape[rank - 1] = int32_t(T.width);
    }
    int64_t count = 1;
    for (int k = 0; k < rank; ++k) {
      count *= shape[k];
      if (count > kMaxCount) SignalError(pm_, MSG_SYSTEM_LIMIT, 9);
    }
    uint8_t* b = AllocArray(pm_, count, rank, type);
    std::memcpy(Blk(b)->dims(), shape, 4 * size_t(rank));
    uint8_t* d = Blk(b)->data();
    if (type == XC) {
      std::memset(d, ' ', size_t(count));
    } else {
      uint32_t blank = ' ';
      for (int64_t i = 0; i < count; ++i) std::memcpy(d + 4 * i, &blank, 4);
    }
    return Owner(b);
  }

  void PutChar(int64_t row, int64_t col, uint32_t c, bool four) {
    int64_t at = row * stride_ + col;
    if (wide_) {
      uint32_t u = four ? c : C1ToUnicode(uint8_t(c));
      std::memcpy(out_ + 4 * at, &u, 4);
    } else {
      out_[at] = uint8_t(c);
    }
  }

  // Writes a simple item's character form with its top left corner at (row, col).
  void PlaceSimple(int32_t item, int64_t row, int64_t col) {
    RowView s = ViewOf(pm_, item);
    if (s.n == 0) return;
    if (!s.chars()) num_.Prepare(pm_, s);
    char field[kNumFieldMax];
    int64_t y = row;
    for (int64_t r = 0; r < s.rows; ++r) {
      int64_t i = r * s.cols, x = col;
      if (s.type == XC) {
        for (int64_t j = 0; j < s.cols; ++j) PutChar(y, x++, s.d[i + j], false);
      } else if (s.type == XCL) {
        for (int64_t j = 0; j < s.cols; ++j) PutChar(y, x++, s.char4(i + j), true);
      } else {
        for (int64_t j = 0; j < s.cols; ++j) {
          int len = num_.Field(i + j, j, j > 0, field);
          for (int c = 0; c < len; ++c) PutChar(y, x++, uint8_t(field[c]), false);
        }
      }
      y += r + 1 < s.rows ? AxesComplete(r, s.rank, s.dims) : 1;
    }
  }

  // Places a level with its top left corner at (top, left). The rows of a top level of simple
  // scalars are the rows of the result, which keeps the array's own shape.
  void Place(int idx, int64_t top, int64_t left, bool ownRows) {
    const Level L = levels_[size_t(idx)];
    if (L.n == 0) return;
    int64_t y = top;
    for (int64_t r = 0; r < L.R; ++r) {
      int64_t x = left + (L.border ? 1 : 0);
      int64_t rowTop = ownRows ? top + r : y;
      for (int64_t c = 0; c < L.C; ++c) {
        int64_t k = r * L.C + c;
        int32_t item = reinterpret_cast<int32_t*>(Blk(RiAddr(pm_, L.ri))->data())[k];
        int64_t colW = std::max<int64_t>(W(L.colW + c), 0);
        if (Blk(RiAddr(pm_, item))->type == XPTR) {
          Place(int(W(L.items + k)), rowTop, x, false);
        } else {
          ItemInfo in = Info(item);
          bool right = in.numericScalar || (in.chars && W(L.colFlag + c) == 0);
          PlaceSimple(item, rowTop, right ? x + colW - in.width : x);
        }
        x += colW + (c + 1 < L.C ? std::max<int64_t>(W(L.colGap + c), 0) : 0);
      }
      y += std::max<int64_t>(W(L.rowH + r), 0) + (r + 1 < L.R ? std::max<int64_t>(W(L.rowGap + r), 0) : 0);
    }
  }

  PMR* pm_;
  std::vector<int64_t> w_;
  std::vector<Level> levels_;
  NumberRows num_;
  bool wide_ = false;
  uint8_t* out_ = nullptr;
  int64_t stride_ = 0;
};

}  // namespace

int32_t FormatNested(PMR* pm, int32_t ri) {
  Nested layout(pm);
  return layout.Build(ri);
}

}  // namespace kalo
