// Display of simple arrays on the session, and monadic ⍕ of simple arrays.
#include "display.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <kalo/charcodes.h>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/numtext.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/displaystate.h"
#include "../heap/arrayview.h"
#include "../heap/assocsvc.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "display_rows.h"

namespace kalo {

// ---- element access and shapes ------------------------------------------------------------

RowView ViewOf(PMR* pm, int32_t ri) {
  RowView s;
  static_cast<ArrayView&>(s) = ArrayView(pm, ri);
  s.cols = s.rank == 0 ? 1 : (s.type == XAPV ? s.n : s.dims[s.rank - 1]);
  s.rows = 1;
  for (int k = 0; k + 1 < s.rank; ++k) s.rows = std::min(s.rows * s.dims[k], kMaxCount + 1);
  return s;
}

int AxesComplete(int64_t r, int rank, const int32_t* dims) {
  int count = 1;
  int64_t prod = 1;
  for (int ax = rank - 2; ax >= 1; --ax) {
    prod *= dims[ax];
    if (prod == 0 || (r + 1) % prod != 0) break;
    ++count;
  }
  return count;
}

int64_t PlaneSeparators(int rank, const int32_t* dims) {
  int64_t total = 0, before = 1;
  for (int k = 0; k + 2 < rank; ++k) {
    if (dims[k] > 1) total = std::min(total + (dims[k] - 1) * before * (rank - 2 - k), kMaxCount + 1);
    before = std::min(before * dims[k], kMaxCount + 1);
  }
  return total;
}

// ---- number fields ------------------------------------------------------------------------

void NumberRows::Prepare(PMR* pm, const RowView& s) {
  pm_ = pm;
  s_ = s;
  table_ = s.type == XMX || ((s.type == XI || s.type == XF) && s.rows > 1);
  nf_.clear();
  cf_.clear();
  if (!table_) return;
  // Column by column; elements are read by value since workspace data need not be aligned.
  int64_t c = s.cols, r = s.rows;
  NumTextState& st = *pm->num;
  InterruptPoll poll(pm);
  if (s.type == XMX) {
    cf_.resize(size_t(c));
    for (int64_t j = 0; j < c; ++j) {
      ComplexColumnScan scan;
      for (int64_t i = j; i < r * c; i += c) {
        Cx z = s.complex(i);
        scan.Add(st, z.re, z.im);
        poll();
      }
      cf_[size_t(j)] = scan.Finish(st, j > 0);
    }
  } else if (s.type == XF) {
    nf_.resize(size_t(c));
    for (int64_t j = 0; j < c; ++j) {
      RealColumnScan scan;
      for (int64_t i = j; i < r * c; i += c) {
        scan.Add(st, s.float64(i));
        poll();
      }
      nf_[size_t(j)] = scan.Finish(st, j > 0);
    }
  } else {
    nf_.resize(size_t(c));
    for (int64_t j = 0; j < c; ++j) {
      IntegerColumnScan scan;
      for (int64_t i = j; i < r * c; i += c) {
        scan.Add(s.intOrProgression(i));
        poll();
      }
      nf_[size_t(j)] = scan.Finish(j > 0);
    }
  }
}

int NumberRows::Field(int64_t i, int64_t j, bool sep, char* out) {
  NumTextState& st = *pm_->num;
  switch (s_.type) {
    case XB: return BooleanAlone(out, s_.bit(i), sep);
    case XF:
      if (table_) return int(WriteRealField(st, out, nf_[size_t(j)], s_.float64(i)) - out);
      return RealAlone(st, out, s_.float64(i), sep);
    case XMX: {
      double re, im;
      std::memcpy(&re, s_.d + 16 * i, 8);
      std::memcpy(&im, s_.d + 16 * i + 8, 8);
      return int(WriteComplexField(st, out, cf_[size_t(j)], re, im) - out);
    }
    default:
      if (table_) return int(WriteIntegerField(out, nf_[size_t(j)], s_.intOrProgression(i)) - out);
      return IntegerAlone(out, s_.intOrProgression(i), sep);
  }
}

int64_t NumberRows::RowWidth() {
  int64_t c = s_.cols, w = 0;
  if (s_.type == XB) return c > 0 ? 2 * c - 1 : 0;
  if (table_) {
    for (auto& f : nf_) w += f.width;
    for (auto& f : cf_) w += f.width();
    return w;
  }
  // Past the count limit the exact width no longer matters: every caller refuses it. Every
  // field takes a character, and each after the first a separating blank too.
  if (2 * c - 1 > kMaxCount) return 2 * c - 1;
  char buf[kNumFieldMax];
  for (int64_t j = 0; j < c && w <= kMaxCount; ++j) {
    if ((j & (InterruptPoll::kPollEvery - 1)) == 0) PollWork(pm_);
    w += Field(j, j, j > 0, buf);
  }
  return w;
}

int64_t NumericFormWidth(PMR* pm, const RowView& s, NumberRows& rows) {
  rows.Rebase(pm, s);
  if (s.n == 0) return s.cols > 1 ? 2 * s.cols - 1 : s.cols;
  if (s.type == XB) return 2 * s.cols - 1;
  rows.Prepare(pm, s);
  return rows.RowWidth();
}

// ---- session output -----------------------------------------------------------------------

void DisplayPutLine(PMR* pm, const uint8_t* text, size_t len, const LineSink& sink) {
  if (len == 0) return;
  pm->disp->outcol = text[len - 1] == 13 ? 0 : int32_t(std::min<int64_t>(pm->disp->outcol + int64_t(len), kMaxCount));
  PollInterrupt(pm);
  if (sink) sink(text, len);
  else HostWrite(pm, pm->disp->outclass, text, len);
}

namespace {

// Builds session lines field by field, folding at the print width.
class SessionOut {
 public:
  SessionOut(PMR* pm, const LineSink& sink, int pw) : pm_(pm), sink_(sink), pw_(pw) {}

  // One field; with sep its first character is the separating blank, dropped right after a
  // fold. A field is never split.
  void Put(const char* t, int w, bool sep) {
    if (!folded_ && pm_->disp->outcol + len_ + w > pw_ && (len_ > 0 || pm_->disp->outcol > 0)) Fold();
    if (folded_ && sep) {
      ++t;
      --w;
    }
    std::memcpy(line_ + len_, t, size_t(w));
    len_ += w;
    folded_ = false;
  }

  // A character of character data: a carriage return ends the session line there.
  void Char(uint8_t c) {
    if (c == 13 && pm_->disp->dispmode <= DM_PROMPT) {
      line_[len_++] = char(13);
      Write();
      return;
    }
    char ch = char(c);
    Put(&ch, 1, false);
  }

  // A four-byte character: its one-byte code, or a stand-in whose character rides beside the
  // line to the writer.
  void Char4(uint32_t c) {
    uint8_t b;
    // Past the basic plane a value is a code point, never in the code page (no national page
    // numbers that low).
    if (c <= 0xFFFF || c > 0x10FFFF)
      if (C4toC1(&c, &b, 1, 1) == 0) return Char(b);
    Char(CC_C1_REPLACEMENT);
    if (wide_.empty()) wide_.assign(sizeof line_, 0);
    wide_[size_t(len_ - 1)] = c;
    hasWide_ = true;
  }

  // Ends the row with `crs` line ends (0: the line stays open) and writes it.
  void EndRow(int crs) {
    std::memset(line_ + len_, 13, size_t(crs));
    len_ += crs;
    Write();
  }

 private:
  void Fold() {
    line_[len_++] = char(13);
    Write();
    if (pm_->disp->dispmode != DM_PROMPT) {
      std::memset(line_, ' ', 6);
      len_ = 6;
    }
    folded_ = true;
  }
  void Write() {
    int n = len_;
    len_ = 0;
    folded_ = false;
    if (!hasWide_) return DisplayPutLine(pm_, reinterpret_cast<const uint8_t*>(line_), size_t(n), sink_);
    pm_->disp->widetext = reinterpret_cast<const uint8_t*>(line_);
    pm_->disp->wide = wide_.data();
    struct Clear {
      PMR* pm;
      ~Clear() {
        pm->disp->widetext = nullptr;
        pm->disp->wide = nullptr;
      }
    } clear{pm_};
    hasWide_ = false;
    DisplayPutLine(pm_, reinterpret_cast<const uint8_t*>(line_), size_t(n), sink_);
    std::fill(wide_.begin(), wide_.end(), 0);
  }

  PMR* pm_;
  const LineSink& sink_;
  int pw_;
  int len_ = 0;
  bool folded_ = false;
  // Print width (at most 254) plus the widest field plus the line ends of a rank-64 row.
  char line_[512];
  std::vector<uint32_t> wide_;  // beside line_, made on the first character beyond the code page
  bool hasWide_ = false;
};

// Sets a display flag for the lifetime of the guard, restoring the flags found.
struct FlagGuard {
  PMR* pm;
  uint8_t saved;
  FlagGuard(PMR* p, uint8_t set) : pm(p), saved(p->disp->dispflags) { p->disp->dispflags |= set; }
  ~FlagGuard() { pm->disp->dispflags = saved; }
};

void ShowEmpty(PMR* pm, const RowView& s, const LineSink& sink) {
  int64_t lines = 1;
  if (s.rank >= 2) lines = std::min(s.rows + PlaneSeparators(s.rank, s.dims), kMaxCount);
  if (pm->disp->dispmode == DM_PROMPT) --lines;
  uint8_t crs[70];
  std::memset(crs, 13, sizeof crs);
  while (lines > 0 && !pm->sess->partnerreq) {
    int64_t k = std::min<int64_t>(lines, sizeof crs);
    DisplayPutLine(pm, crs, size_t(k), sink);
    lines -= k;
  }
}

void ShowSimple(PMR* pm, int32_t ri, int pw, const LineSink& sink) {
  RowView s = ViewOf(pm, ri);
  if (s.n == 0) {
    ShowEmpty(pm, s, sink);
    return;
  }
  NumberRows num;
  if (!s.chars() && s.type != XB) num.Prepare(pm, s);
  FlagGuard showing(pm, DF_SHOWING);
  SessionOut out(pm, sink, pw);
  char field[kNumFieldMax];
  static const char kBlank = ' ';
  for (int64_t r = 0; r < s.rows; ++r) {
    if (pm->sess->partnerreq) return;
    int64_t i = r * s.cols;
    switch (s.type) {
      case XC:
        for (int64_t j = 0; j < s.cols; ++j) out.Char(s.d[i + j]);
        break;
      case XCL:
        for (int64_t j = 0; j < s.cols; ++j) {
          out.Char4(s.char4(i + j));
        }
        break;
      case XB:
        for (int64_t j = 0; j < s.cols; ++j) {
          if (j > 0) out.Put(&kBlank, 1, true);
          char d = s.bit(i + j) ? '1' : '0';
          out.Put(&d, 1, false);
        }
        break;
      default:
        for (int64_t j = 0; j < s.cols; ++j) out.Put(field, num.Field(i + j, j, j > 0, field), j > 0);
        break;
    }
    bool last = r + 1 == s.rows;
    out.EndRow(last ? (pm->disp->dispmode == DM_PROMPT ? 0 : 1) : AxesComplete(r, s.rank, s.dims));
  }
}

// Reads ⎕PP into the precision in use (⎕PP ERROR when invalid).
void UsePrintPrecision(PMR* pm) { pm->num->precision = uint8_t(GetPrintPrecision(pm)); }

int32_t FormatSimple(PMR* pm, int32_t ri) {
  RowView s = ViewOf(pm, ri);
  NumberRows num;
  int64_t w = NumericFormWidth(pm, s, num);
  if (w > kMaxCount) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  int rank = std::max(s.rank, 1);
  int64_t rows = s.rank <= 1 ? 1 : s.rows;
  if (rows > kMaxCount || (w && rows > kMaxCount / w)) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  uint8_t* b = AllocArray(pm, rows * w, rank, XC);
  int32_t res = Owner(b);
  s = ViewOf(pm, ri);  // the allocation may have moved the argument
  int32_t* dims = Blk(b)->dims();
  if (s.rank > 1) std::memcpy(dims, s.dims, 4 * size_t(s.rank));
  dims[rank - 1] = int32_t(w);
  if (s.n == 0) return res;
  num.Rebase(pm, s);
  char* q = reinterpret_cast<char*>(Blk(b)->data());
  for (int64_t r = 0; r < s.rows; ++r) {
    char* end = q + w;
    for (int64_t j = 0; j < s.cols; ++j) {
      if (((r * s.cols + j) & (InterruptPoll::kPollEvery - 1)) == 0) PollWork(pm);
      q += num.Field(r * s.cols + j, j, j > 0, q);
    }
    if (q != end) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  }
  return res;
}

}  // namespace

// ---- entries ------------------------------------------------------------------------------

void ShowResult(PMR* pm, int32_t ri, const LineSink& sink) {
  if (pm->sess->partnerreq) return;
  int32_t fetched = 0;
  if (Blk(RiAddr(pm, ri))->type == XVRA) ri = fetched = GetAssociatedVariable(pm, ri, XVRA);
  int pw = GetPrintWidth(pm);
  UsePrintPrecision(pm);
  if (Blk(RiAddr(pm, ri))->type == XPTR) {
    int32_t chars = FormatNested(pm, ri);
    ShowSimple(pm, chars, pw, sink);
    RiDrop(pm, chars);
  } else {
    ShowSimple(pm, ri, pw, sink);
  }
  if (fetched > 0) RiDrop(pm, fetched);
}

int32_t FormatArray(PMR* pm, int32_t ri) {
  UsePrintPrecision(pm);
  int32_t fetched = 0;
  if (Blk(RiAddr(pm, ri))->type == XVRA) ri = fetched = GetAssociatedVariable(pm, ri, XVRA);
  int32_t res;
  uint8_t type = Blk(RiAddr(pm, ri))->type;
  if (type == XC || type == XCL) {
    RiTake(pm, ri, nullptr);
    res = ri;
  } else if (type == XPTR) {
    uint8_t mode = pm->disp->dispmode;
    pm->disp->dispmode = DM_FORMAT;
    res = FormatNested(pm, ri);
    pm->disp->dispmode = mode;
  } else if (type <= XAPV) {
    res = FormatSimple(pm, ri);
  } else {
    SignalError(pm, MSG_DOMAIN, 0);
  }
  if (fetched > 0) RiDrop(pm, fetched);
  return res;
}

void FormatMonadic(PMR* pm, Descriptor* right, Descriptor* result) {
  DescribeRi(pm, result, FormatArray(pm, right->ri));
}

// The table's entry for monadic ⍕.
PrimResult FormatMonadicEntry(PMR* pm, const PrimCall& c) {
  FormatMonadic(pm, c.rightD, c.resultD);
  return PrimValue(c.resultD->ri);
}

int SymbolName(PMR* pm, uint8_t* buf, int32_t symbol) {
  uint8_t* t = pm->heap.AST;
  if (!t || symbol < SV_PP || symbol + kSeNameAt > TableEnd(t)) return 0;
  uint8_t* e = t + symbol;
  int n = EntryLength(e);
  if (symbol + kSeNameAt + n > TableEnd(t)) return 0;
  std::memcpy(buf, EntryName(e), size_t(n));
  return n;
}

}  // namespace kalo
