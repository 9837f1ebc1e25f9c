// The processor-1 session service: requests (code subcode [data]) that the instance's own session
// manager specifies on a variable it offered to processor 1, each answered in place on the same
// variable with (event type) (result) as one CDR item. Only the session manager of this instance
// (processor 120 whose parent is this instance's user, on this machine) is served; another
// partner's offer is left unaccepted. A request is copied out of shared memory and checked
// before anything reads it, and every failure is an answer, never an interpreter error.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/arrayhelp.h>
#include <kalo/cdr.h>
#include <kalo/charcodes.h>
#include <kalo/kalopi.h>
#include <kalo/shvarproc.h>
#include <kalo/svptcp.h>

#include "../analyser/defcall.h"
#include "../analyser/stoptrace.h"
#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/scanrecord.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "../analyser/sisvc.h"
#include "../names/nssvc.h"
#include "sysserv.h"
#include "activeline.h"
#include "attributes.h"
#include "canonical.h"
#include "cdrconv.h"
#include "fndef.h"
#include "progif.h"

namespace kalo {

namespace {

// Outcomes for the session reader.
enum : uint8_t { OUT_NOTHING = 0, OUT_SIGNAL = 1, OUT_STATUS = 254, OUT_WAIT = 255 };

// A zero cls means success, yet the reason may still carry information: objects answers {0, 3}
// when a definition is a function and {0, 1} when an erase left the entry without a value.
struct Pair {
  int32_t cls, reason;
};
constexpr Pair kOk{0, 0};

// The copy through memcpy lets p sit at any byte offset. The word is read in host order, which is
// why parse refuses a value whose marker is not the host's.
uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A simple vector item of the answer, built byte for byte.
std::vector<uint8_t> vectorItem(int type, const void* data, uint32_t count, int rank = 1) {
  // Bits per element, indexed by the CDR type code. A nested item has no entry here, so answerItem
  // builds its header by hand.
  static const uint64_t bits[8] = {1, 32, 64, 128, 8, 32, 64, 32};
  // Rounded up to whole bytes: nine one-bit elements give (9 + 7) / 8 = 2 bytes.
  uint64_t bytes = (uint64_t(count) * bits[type] + 7) / 8;
  std::vector<uint8_t> v(round16(uint32_t(16 + 4 * uint64_t(rank) + bytes)), 0);
  uint32_t w[3] = {CDR_HOST_MARKER, uint32_t(v.size()), count};
  memcpy(v.data(), w, 12);
  v[12] = uint8_t(type);
  v[13] = uint8_t(rank);
  // Only a vector gets its axis length here. At rank 2 the two axis words stay zero and the caller
  // must fill them, as nameMatrix does; the data is still placed after both.
  if (rank == 1) memcpy(v.data() + 16, &count, 4);
  if (bytes) memcpy(v.data() + 16 + 4 * rank, data, size_t(bytes));
  return v;
}

// A null data pointer is fine because a count of zero makes the byte count zero, and vectorItem
// then skips the copy.
std::vector<uint8_t> emptyText() { return vectorItem(CDR_CHAR1, nullptr, 0); }

// The whole answer: (class reason) and item 2, or item 2 alone when not wrapped.
std::vector<uint8_t> answerItem(Pair p, const std::vector<uint8_t>& item2) {
  int32_t two[2] = {p.cls, p.reason};
  std::vector<uint8_t> item1 = vectorItem(CDR_INT, two, 2);
  size_t total = 32 + item1.size() + item2.size();
  std::vector<uint8_t> a(total, 0);
  // Seven words: marker, total size, item count, a zero whose bytes become type and rank below,
  // the axis length 2, and the two item offsets counted from the start of the answer. They fill 28
  // bytes, so item 1 starts at 32 after padding.
  uint32_t w[7] = {CDR_HOST_MARKER, uint32_t(total), 2, 0, 2, 32, uint32_t(32 + item1.size())};
  memcpy(a.data(), w, sizeof w);
  a[12] = CDR_NESTED;
  a[13] = 1;
  memcpy(a.data() + 32, item1.data(), item1.size());
  if (!item2.empty()) memcpy(a.data() + 32 + item1.size(), item2.data(), item2.size());
  return a;
}

// A workspace object as a CDR item; empty when it cannot be had.
std::vector<uint8_t> objectItem(PMR* pm, int32_t ri) {
  // The first call has no buffer and yields the size; the second fills a buffer of that size. The
  // reference to ri stays with the caller, who must still drop a temporary object.
  uint64_t n = CopyOutData(pm, ri, nullptr, 0);
  if (n == 0 || n > 0x7ffffff0) return {};
  std::vector<uint8_t> v(static_cast<size_t>(n));
  CopyOutData(pm, ri, v.data(), n);
  return v;
}

// ---- the request ----------------------------------------------------------------------------

struct Request {
  // Filled by parse. A simple request sets code, sub and perhaps data; a nested one also sets
  // items and the item pointers, so code that reads item2 or item3 must first know that the
  // request was nested and how many items it had.
  bool nested = false;
  int32_t code = 0, sub = 0, data = 0;
  bool hasData = false;
  bool hasText = false;
  std::string text;  // item 2 as one-byte text
  // These point into the buffer given to parse and own nothing. They hold only while that buffer
  // lives, which AP01Dispatch ensures by keeping its copy until the request is served.
  const uint8_t* item2 = nullptr;
  const uint8_t* item3 = nullptr;
  uint32_t items = 0;  // items of a nested request
  uint64_t item2len = 0, item3len = 0;
};

// The numbers of a simple item as 32-bit integers; false when one does not convert exactly.
bool integers(const uint8_t* it, std::vector<int32_t>* out) {
  uint32_t n = rd32(it + 8);
  // The element count is at byte 8 and the rank at byte 13; the data follows the 16-byte header
  // and four bytes for each axis.
  const uint8_t* d = it + 16 + 4 * it[13];
  out->clear();
  for (uint32_t i = 0; i < n; ++i) {
    // Every type passes through a double, which holds any 32-bit integer exactly, so one test at
    // the end serves them all.
    double x;
    switch (it[12]) {
      // Bits are packed from the high end: element 9 is bit 6 of the second byte.
      case CDR_BOOL: x = (d[i / 8] >> (7 - i % 8)) & 1; break;
      case CDR_INT: x = int32_t(rd32(d + 4 * i)); break;
      case CDR_REAL: memcpy(&x, d + 8 * i, 8); break;
      case CDR_CMPX: {
        double im;
        memcpy(&x, d + 16 * i, 8);
        memcpy(&im, d + 16 * i + 8, 8);
        if (im != 0) return false;
        break;
      }
      // An arithmetic progression stores only its start and step: 3 and 2 stand for 3, 5, 7 and so
      // on.
      case CDR_APV: x = double(int32_t(rd32(d))) + double(int32_t(rd32(d + 4))) * i; break;
      default: return false;
    }
    // The range test is negated so that a NaN fails it too, and it comes first because converting
    // an out-of-range double to int32_t is undefined. A value such as 2.5 then fails because it
    // becomes 2.
    if (!(x >= -2147483648.0 && x <= 2147483647.0) || x != double(int32_t(x))) return false;
    out->push_back(int32_t(x));
  }
  return true;
}

// Parses the request; (0 0) when it is well formed, else the answer to give.
Pair parse(const uint8_t* v, uint64_t len, Request* r) {
  // Validation has to come first: everything below follows counts and offsets taken from the value
  // itself without checking them again.
  if (CdrValidate(v, size_t(len), nullptr) != CDR_OK || rd32(v) != CDR_HOST_MARKER) return {1, 2};
  if (v[13] != 1) return {5, 2};
  uint32_t n = rd32(v + 8);
  std::vector<int32_t> nums;
  if (v[12] != CDR_NESTED) {
    if (n < 2 || n > 3) return {5, 3};
    if (!integers(v, &nums)) return {12, 1};
    r->code = nums[0];
    r->sub = nums[1];
    r->hasData = n == 3;
    r->data = n == 3 ? nums[2] : 0;
    return kOk;
  }
  r->nested = true;
  // The reason names the first item at fault, capped at 4: one item gives {11, 2}, five items give
  // {11, 4}.
  if (n < 2 || n > 3) return {11, int32_t(std::min<uint32_t>(n + 1, 4))};
  r->items = n;
  // The slots follow the 16-byte header and the single axis length. Each holds an item's offset
  // from the start of the whole value.
  const uint8_t* slots = v + 20;
  const uint8_t* i1 = v + rd32(slots);
  if (i1[13] != 1) return {5, 2};
  uint32_t c1 = rd32(i1 + 8);
  // Item 1 must be exactly two numbers. One number gives reason 2, while three numbers, or two
  // characters, give reason 3.
  if (c1 != 2 || i1[12] == CDR_NESTED || i1[12] == CDR_CHAR1 || i1[12] == CDR_CHAR4)
    return {11, int32_t(std::min<uint32_t>(c1 + 1, 3))};
  if (!integers(i1, &nums)) return {12, 1};
  r->code = nums[0];
  r->sub = nums[1];
  const uint8_t* i2 = v + rd32(slots + 4);
  r->item2 = i2;
  r->item2len = rd32(i2 + 4);
  uint32_t c2 = rd32(i2 + 8);
  if ((i2[12] == CDR_CHAR1 || i2[12] == CDR_CHAR4) && i2[13] <= 1) {
    // Four-byte text and empty text pass without an error here but leave hasText false, so a
    // subcode that needs a name answers {11, 3} itself.
    if (i2[12] == CDR_CHAR1 && c2) {
      r->hasText = true;
      r->text.assign(reinterpret_cast<const char*>(i2 + 16 + 4 * i2[13]), c2);
    }
  } else if (n == 2 && i2[12] != CDR_NESTED && c2 <= 1) {
    // An empty item converts to no numbers and succeeds, so c2 is tested before nums[0] is read
    // and hasData stays false.
    if (!integers(i2, &nums)) return {11, 2};
    r->hasData = c2 == 1;
    r->data = c2 ? nums[0] : 0;
  } else if (n == 2) {
    return {11, 2};
  }
  if (n == 3) {
    r->item3 = v + rd32(slots + 8);
    r->item3len = rd32(r->item3 + 4);
  }
  return kOk;
}

// ---- names ----------------------------------------------------------------------------------

struct NameInfo {
  int32_t off = 0;  // symbol entry
  int cls = 0;      // 1 label, 2 variable, 3 function, 4 operator, 0 no value, <0 no name
};

// Looks a name up without creating it. A name that is unknown gives off 0 and class 0; one that is
// known but has no value gives its offset and class 0, so callers that need an entry must test off
// as well.
NameInfo scanName(PMR* pm, const std::string& t) {
  NameInfo n;
  if (!PiValidName(t)) {
    n.cls = t.size() >= 1 && uint8_t(t[0]) == 0x90 ? -3 : -1;
    return n;
  }
  uint8_t* e = FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
  if (!e) return n;
  n.off = int32_t(e - pm->heap.AST);
  if (EntryValue(e) <= 0) return n;
  switch (EntryClass(e)) {
    case NC_LABEL: n.cls = 1; break;
    case NC_VARIABLE:
    case NC_SHARED_VAR:
    case NC_EXT_VAR: n.cls = 2; break;
    case NC_FUNCTION:
    case NC_EXT_FN: n.cls = 3; break;
    case NC_OPERATOR:
    case NC_EXT_MONOP:
    case NC_EXT_DYOP: n.cls = 4; break;
    default: n.cls = 0;
  }
  return n;
}

// Names of class c (1-4) as the rows of a character matrix item.
std::vector<uint8_t> nameMatrix(PMR* pm, int c) {
  std::vector<std::string> names;
  uint8_t* t = pm->heap.AST;
  for (int chain = 0; chain < 54; ++chain)
    for (int32_t off = TableChain(t, chain); off; off = EntryNext(t + off)) {
      std::string nm = EntryNameText(t + off);
      // Each name goes back through scanName, so the list uses the same classes as the other
      // requests and leaves out entries that PiValidName rejects.
      if (scanName(pm, nm).cls == c) names.push_back(nm);
    }
  size_t w = 0;
  for (auto& s : names) w = std::max(w, s.size());
  // Rows are padded with blanks to the longest name: A and BCD give the six characters "A  BCD"
  // with axes 2 and 3. With no names both axes are 0.
  std::string flat(names.size() * w, ' ');
  for (size_t i = 0; i < names.size(); ++i) memcpy(&flat[i * w], names[i].data(), names[i].size());
  std::vector<uint8_t> v = vectorItem(CDR_CHAR1, flat.data(), uint32_t(flat.size()), 2);
  // Two axes: rows and width, the data after them.
  uint32_t dims[2] = {uint32_t(names.size()), uint32_t(w)};
  memcpy(v.data() + 16, dims, 8);
  if (!flat.empty()) memcpy(v.data() + 24, flat.data(), flat.size());
  return v;
}

// A time stamp (year month day hour minute second ms) for a defined function: every field in
// range (years 1980-2234: 2235 would store the "no stamp" marker).
bool validStamp(const std::vector<int32_t>& t) {
  if (t.size() != 7) return false;
  int y = t[0], m = t[1], d = t[2];
  // The month must be checked before it indexes the table of days.
  if (y < 1980 || y > 2234 || m < 1 || m > 12 || d < 1) return false;
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // February gains a day in leap years, so 29 February passes for 2000 and 2024 but not for 2100.
  if (d > days[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
  return t[3] >= 0 && t[3] <= 23 && t[4] >= 0 && t[4] <= 59 && t[5] >= 0 && t[5] <= 59;
}

// ---- serving ------------------------------------------------------------------------------

struct Served {
  // The defaults describe a successful wrapped answer, so a handler that has data sets only item2.
  // With wrapped false, item2 is sent as the whole answer and pair is not sent at all.
  Pair pair = kOk;
  std::vector<uint8_t> item2;  // empty: an empty character vector
  bool wrapped = true;
  uint8_t outcome = OUT_STATUS;
};

Served status(Pair p, uint8_t outcome = OUT_STATUS) {
  Served s;
  s.pair = p;
  s.outcome = outcome;
  return s;
}

Served signals(PMR* pm, const Request& r) {
  PerTerm* pt = pm->pt;
  switch (r.sub) {
    case 0: return status(kOk, OUT_WAIT);
    case 1:
      // The first attention only sets its flag. A second one arriving while the flag is still set
      // turns it into an interrupt and clears it, and only then does the outcome report a signal.
      if (pt->flags & SF_ATTENTION) {
        pt->flags = uint8_t((pt->flags | SF_INTERRUPT | SF_EVENTS) & ~SF_ATTENTION);
        return status(kOk, OUT_SIGNAL);
      }
      pt->flags |= SF_ATTENTION;
      return status(kOk, OUT_NOTHING);
    case 2: pt->flags |= SF_INTERRUPT | SF_EVENTS; return status(kOk, OUT_SIGNAL);
    case 3: pt->flags |= SF_QUIET; return status(kOk, OUT_WAIT);
    case 4:
    case 5:
      // Ending the session also raises the interrupt flags, so the same signal outcome reports it.
      // Subcode 5 differs from 4 only by adding EF_SAVE_CONTINUE.
      pt->flags |= SF_INTERRUPT | SF_EVENTS;
      pt->endflags |= uint8_t(EF_END | (r.sub == 5 ? EF_SAVE_CONTINUE : 0));
      return status(kOk, OUT_SIGNAL);
    default: return status({11, 2});
  }
}

Served output(PMR* pm, const Request& r) {
  PerTerm* pt = pm->pt;
  switch (r.sub) {
    case 0:
    case 1:
      pt->endflags = uint8_t(r.sub == 0 ? pt->endflags | EF_OUTPUT_MODE : pt->endflags & ~EF_OUTPUT_MODE);
      // Switching the output mode either way cancels a count left by subcode 2, which in turn
      // clears the mode before setting its own count.
      pt->holdcount = 0;
      return status(kOk);
    case 2:
      if (!r.hasData || r.data <= 0) return status({11, 3});
      pt->endflags &= uint8_t(~EF_OUTPUT_MODE);
      pt->holdcount = r.data;
      return status(kOk);
    case 3:
      // The session moves to processor n, which starts with the session variable's last value.
      if (!r.hasData || r.data <= 0 || !pm->sess->sessvar || !pm->sess->sessio) return status({11, 3});
      return status(OfferSessionVariable(pm, r.data) != 0 ? kOk : Pair{1, 2});
    case 5:
      if (!r.hasData || (r.data != 0 && r.data != 1)) return status({11, 3});
      if (r.data) pt->flags |= SF_WSNAME;
      else pt->flags &= uint8_t(~SF_WSNAME);
      return status(kOk);
    default: return status({11, 2});
  }
}

Served queries(PMR* pm, const Request& r) {
  Served s;
  switch (r.sub) {
    case 0: {
      std::string name = pm->sess->wsid;
      // The library number goes in front of the name when it is not zero: library 12 and name ABC
      // give "12 ABC".
      if (pm->sess->wslib != 0 && !name.empty()) name = std::to_string(pm->sess->wslib) + " " + name;
      s.item2 = vectorItem(CDR_CHAR1, name.data(), uint32_t(name.size()));
      return s;
    }
    case 3:
    case 6:
    case 7:
    case 9: {
      if (!r.hasText) return status({11, 3});
      NameInfo n = scanName(pm, r.text);
      if (n.cls < 0) return status({11, 3});
      // A name the workspace has never met has no attributes: zeros, as ⎕AT gives them.
      int32_t ints[7] = {};
      double reals[5] = {};
      if (r.sub == 3) {
        if (n.off) AtFixTime(pm, n.off, ints);
        s.item2 = vectorItem(CDR_INT, ints, 7);
      } else if (r.sub == 6) {
        if (n.off) AtValence(pm, n.off, ints);
        s.item2 = vectorItem(CDR_INT, ints, 3);
      } else if (r.sub == 7) {
        if (n.off) AtProperties(pm, n.off, ints);
        s.item2 = vectorItem(CDR_INT, ints, 4);
      } else {
        if (n.off) AtSize(pm, n.off, reals);
        s.item2 = vectorItem(CDR_REAL, reals, 5);
      }
      return s;
    }
    case 1: {
      int32_t si = StateIndicatorText(pm, -1, 0, 1, 8);
      if (si <= 0) return status({1, 2});
      s.item2 = objectItem(pm, si);
      // The text object was made for this answer. Its bytes are already copied into item2, so the
      // reference is released here.
      RiDrop(pm, si);
      s.wrapped = false;
      return s;
    }
    case 10:
      s.item2 = ActiveLineItem(pm);
      if (s.item2.empty()) return status({1, 7});
      s.wrapped = false;
      return s;
    case 2:
      if (!r.hasData || r.data < 1 || r.data > 4) return status({11, 3});
      s.item2 = nameMatrix(pm, r.data);
      return s;
    case 4:
    case 5:
    case 8: {
      if (!r.hasText) return status({11, 3});
      NameInfo n = scanName(pm, r.text);
      if (r.sub == 8) {
        // Unlike its neighbours, subcode 8 answers an invalid name with -1 in the first number
        // rather than refusing it. Such a name has off 0, so no symbol entry is read for it.
        uint8_t cls = n.off ? EntryClass(pm->heap.AST + n.off) : 0;
        int32_t three[3] = {n.cls < 0 ? -1 : n.cls, 0, cls == NC_SHARED_VAR ? -1 : 0};
        s.item2 = vectorItem(CDR_INT, three, 3);
        return s;
      }
      // Class 3 from scanName also covers NC_EXT_FN, hence the second test: line marks are read
      // only from an NC_FUNCTION object.
      if (n.cls != 3 || EntryClass(pm->heap.AST + n.off) != NC_FUNCTION) return status({2, 4});
      int32_t marks = FunctionLineMarks(pm, EntryValue(pm->heap.AST + n.off), r.sub == 4 ? LM_STOP : LM_TRACE, 0);
      if (marks <= 0) return status({1, 7});
      s.item2 = objectItem(pm, marks);
      RiDrop(pm, marks);
      return s;
    }
    default: return status({11, 2});
  }
}

// A definition as a nested vector of its canonical lines without trailing blanks; 0 when it
// cannot be shown or there is no room.
int32_t definitionLines(PMR* pm, int32_t fn) {
  // Builds one character vector per line and then the vector that holds them. The caller owns the
  // result and must drop it.
  std::vector<std::u32string> rows;
  bool wide = false;
  if (!CanonicalRows(pm, fn, rows, &wide)) return 0;
  bool quiet = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  std::vector<int32_t> made;
  // Releases the lines made so far and restores the allocation mode; each failed allocation must
  // leave through here, or those lines would stay referenced.
  auto giveUp = [&] {
    for (int32_t m : made) RiDrop(pm, m);
    pm->heap.quietalloc = quiet;
    return 0;
  };
  for (std::u32string& row : rows) {
    while (!row.empty() && row.back() == U' ') row.pop_back();
    // One wide character anywhere makes all the lines four-byte, since the flag covers the whole
    // definition.
    uint8_t* b = AllocArray(pm, int64_t(row.size()), 1, wide ? XCL : XC);
    if (!b) return giveUp();
    uint8_t* d = Blk(b)->data();
    for (size_t k = 0; k < row.size(); ++k) {
      uint32_t c = uint32_t(row[k]);
      if (wide) memcpy(d + 4 * k, &c, 4);
      else d[k] = uint8_t(c);
    }
    made.push_back(Owner(b));
  }
  uint8_t* v = AllocArray(pm, int64_t(made.size()), 1, XPTR);
  if (!v) return giveUp();
  // The outer vector takes over the references to the lines, so on success they are not dropped
  // one by one.
  memcpy(Blk(v)->data(), made.data(), 4 * made.size());
  pm->heap.quietalloc = quiet;
  return Owner(v);
}

Served objects(PMR* pm, const Request& r) {
  // This count check is what lets the subcodes from 2 to 8 use item3 without testing it for null.
  if ((r.sub <= 1 && r.items != 2) || (r.sub >= 2 && r.sub <= 8 && r.items != 3)) return status({5, 3});
  if (r.sub > 8) return status({11, 2});
  Served s;
  if (r.sub == 3 || r.sub == 4) {
    // Item 2 may not hold text here, because the name comes from the definition's own rows in item
    // 3.
    if (r.hasText) return status({11, 3});
    const uint8_t* d = r.item3;
    std::vector<std::string> rows;
    // A row with a character outside the one-byte code page is also kept whole, as ⎕FX keeps it.
    std::vector<std::u32string> wide;
    auto textOf = [&](const uint8_t* it, std::string* out) -> Pair {
      if (it[13] > 1) return {5, 2};
      if (it[12] != CDR_CHAR1 && it[12] != CDR_CHAR4) return {5, 4};
      uint32_t n = rd32(it + 8);
      if (n > 32767) return {1, 9};
      const uint8_t* data = it + 16 + 4 * it[13];
      // Keeps wide in step with rows: the slot for the row being read is made before that row is
      // added to rows, and stays empty when one-byte text holds the row in full.
      wide.resize(rows.size() + 1);
      if (it[12] == CDR_CHAR1) {
        out->assign(reinterpret_cast<const char*>(data), n);
        return kOk;
      }
      std::u32string t(n, U' ');
      if (n) memcpy(t.data(), data, 4 * size_t(n));
      out->assign(n, ' ');
      if (n && C4toC1(reinterpret_cast<const uint32_t*>(t.data()), reinterpret_cast<uint8_t*>(out->data()), n, 0))
        wide.back() = std::move(t);
      return kOk;
    };
    if (d[12] == CDR_NESTED) {
      if (d[13] > 1) return status({5, 2});
      uint32_t n = rd32(d + 8);
      for (uint32_t i = 0; i < n; ++i) {
        std::string row;
        // An inner item's offset counts from the start of the nested item d, not from the start of
        // the request.
        Pair p = textOf(d + rd32(d + 16 + 4 * d[13] + 4 * i), &row);
        if (p.cls) return status(p);
        rows.push_back(row);
      }
    } else if (d[12] == CDR_CHAR1 && d[13] == 2) {
      uint32_t h = rd32(d + 16), w = rd32(d + 20);
      // The limits also keep i * w within 32 bits: 32767 times 32767 is 1073676289.
      if (h > 32767 || w > 32767) return status({1, 9});
      for (uint32_t i = 0; i < h; ++i) rows.emplace_back(reinterpret_cast<const char*>(d + 24 + i * w), w);
    } else {
      std::string row;
      Pair p = textOf(d, &row);
      if (p.cls) return status(p);
      rows.push_back(row);
    }
    if (rows.empty()) return status({5, 3});
    int fail = 0;
    int32_t fn = 0;
    try {
      fn = FixRows(pm, rows, wide, 0, &fail);
    } catch (const AplSignal& e) {
      int cls = 0, sub = 0;
      // A nonzero return means the message has no event type of its own, and {5, 4} is given
      // instead.
      if (msgs_to_qets(e.msg, e.detail, &cls, &sub)) cls = 5, sub = 4;
      return status({cls, sub});
    }
    if (!fn) return status({2, 3});
    // FixRows hands back the symbol entry's offset rather than an object, so there is nothing to
    // drop.
    std::string name = EntryNameText(pm->heap.AST + fn);
    s.item2 = vectorItem(CDR_CHAR1, name.data(), uint32_t(name.size()));
    return s;
  }
  if (!r.hasText) return status({11, 3});
  NameInfo n = scanName(pm, r.text);
  if (n.cls < 0) return status({11, 3});
  if (!n.off && r.sub == 2) {
    // A value may be given to a name the workspace has not met yet.
    pm->scan->scanlen = int32_t(r.text.size());
    n.off = ScanToken(pm, reinterpret_cast<const uint8_t*>(r.text.data()));
  }
  if (!n.off || n.off < kFirstNameEntry) return status({2, 4});
  switch (r.sub) {
    case 0: {
      if (n.cls == 0) return status({3, 1});
      int32_t v = SymbolEntry(pm, n.off);
      // The entry is read again after the call, so reason 1 is given only when the name is really
      // left without a value.
      bool released = v > 0 && EntryValue(pm->heap.AST + n.off) == 0;
      return status({0, released ? 1 : 0});
    }
    case 1: {
      if (n.cls == 0) return status({3, 1});
      if (n.cls == 3 || n.cls == 4) {
        int32_t lines = definitionLines(pm, EntryValue(pm->heap.AST + n.off));
        if (lines <= 0) return status({1, 7});
        // The reason tells the reader what item 2 is: 3 or 4 for the lines of a function or
        // operator, 2 for a variable's value.
        s.pair = {0, n.cls};
        s.item2 = objectItem(pm, lines);
        RiDrop(pm, lines);
        return s;
      }
      if (n.cls != 2) return status({2, 2});
      s.pair = {0, 2};
      // This value belongs to the name and not to the request, so it is copied without being
      // dropped.
      s.item2 = objectItem(pm, EntryValue(pm->heap.AST + n.off));
      return s;
    }
    case 2: {
      if (n.cls == 3 || n.cls == 4 || n.cls == 1) return status({2, 2});
      int32_t v = ValidateCDR(pm, r.item3, size_t(r.item3len));
      if (v == 0) return status({1, 3});
      if (v < 0) return status({1, 2});
      uint8_t* e = pm->heap.AST + n.off;
      int32_t old = EntryValue(e);
      // The entry takes over the reference to the new value. The old value is dropped only after
      // the entry has stopped pointing to it.
      EntryValue(e) = v;
      EntryClass(e) = NC_VARIABLE;
      if (old > 0) RiDrop(pm, old);
      return status(kOk);
    }
    case 5:
    case 6:
    case 7: {
      if (n.cls != 3 && n.cls != 4) return status({2, 2});
      int32_t fn = EntryValue(pm->heap.AST + n.off);
      int32_t v = ValidateCDR(pm, r.item3, size_t(r.item3len));
      if (v <= 0) return status(v == 0 ? Pair{1, 3} : Pair{1, 2});
      Served out = status(kOk);
      uint8_t* a = RiAddr(pm, v);
      if (r.sub == 7) {
        std::vector<int32_t> bits;
        if (EntryClass(pm->heap.AST + n.off) != NC_FUNCTION) out = status({5, 4});
        else if (Blk(a)->rank != 1) out = status({5, 2});
        else if (Blk(a)->nelm != 4) out = status({5, 3});
        else {
          // The object is turned back into a CDR item so that integers can read the four numbers
          // whatever numeric type they came in.
          std::vector<uint8_t> item = objectItem(pm, v);
          if (!integers(item.data(), &bits)) {
            out = status({5, 4});
          } else {
            uint8_t* f = RiAddr(pm, fn);
            // The low four bits are kept and the high four are set afresh from the numbers, first
            // number highest: 1 0 0 1 gives 0x90.
            uint8_t flags = uint8_t(Blk(f)->flag1 & 0x0F);
            for (int i = 0; i < 4; ++i)
              if (bits[size_t(i)]) flags |= uint8_t(0x80 >> i);
            Blk(f)->flag1 = flags;
          }
        }
      } else {
        // Line numbers outside the function are ignored by the marking itself.
        FunctionLineMarks(pm, fn, r.sub == 5 ? LM_STOP : LM_TRACE, v);
      }
      // The object was needed only for this request, so refused requests reach this release too.
      RiDrop(pm, v);
      return out;
    }
    case 8: {
      if (n.cls != 3 && n.cls != 4) return status({2, 2});
      std::vector<int32_t> t;
      if (r.item3[12] == CDR_NESTED || !integers(r.item3, &t) || !validStamp(t) ||
          EntryClass(pm->heap.AST + n.off) != NC_FUNCTION)
        return status({5, 4});
      // The time is one in the zone ⎕TZ; the function keeps it in UTC.
      struct tm g = {};
      g.tm_year = t[0] - 1900;
      g.tm_mon = t[1] - 1;
      g.tm_mday = t[2];
      g.tm_hour = t[3];
      g.tm_min = t[4];
      g.tm_sec = t[5];
      // timegm reads the fields as UTC, so the zone's offset is then subtracted: 12:00 in zone -5
      // becomes 17:00. Rounding to seconds keeps fractional zones, 5.5 being 19800 seconds.
      time_t when = timegm(&g) - time_t(std::llround(GetTimeZone(pm) * 3600));
      struct tm u;
      // The year is checked again because the shift can cross a year end: midnight on 1 January
      // 1980 in zone 1 falls in 1979.
      if (!gmtime_r(&when, &u) || u.tm_year + 1900 < 1980 || u.tm_year + 1900 > 2234) return status({5, 4});
      // The year is stored as a distance from 1980, so 2024 is 44 and the last year allowed, 2234,
      // is 254. The milliseconds of the request are not kept.
      const uint8_t stamp[6] = {uint8_t(u.tm_year + 1900 - 1980),
                                uint8_t(u.tm_mon + 1),
                                uint8_t(u.tm_mday),
                                uint8_t(u.tm_hour),
                                uint8_t(u.tm_min),
                                uint8_t(u.tm_sec)};
      SetFunctionStamp(RiAddr(pm, EntryValue(pm->heap.AST + n.off)), stamp);
      return status(kOk);
    }
    default: return status({11, 2});
  }
}

Served execute(PMR* pm, const Request& r) {
  int32_t e = ValidateCDR(pm, r.item2, size_t(r.item2len));
  if (e == 0) return status({1, 3});
  if (e < 0) return status({1, 2});
  // The other two words stay zero, which makes PiExecute take word1 as a whole expression and not
  // as a function name.
  PiBlock b{};
  b.code = PI_EXECUTE;
  b.word1 = e;
  PiExecute(pm, &b);
  RiDrop(pm, e);
  Served s;
  if (b.code == 0 && b.word1 > 0) {
    s.item2 = objectItem(pm, int32_t(b.word1));
    RiDrop(pm, int32_t(b.word1));
    return s;
  }
  // The line ran but left no value, for which the answer is {3, 2}.
  if (b.code == 0) return status({3, 2});
  if (b.code == PI_MESSAGE) {
    // For PI_MESSAGE the words change meaning: word2 and word3 are the event type and word1 is the
    // message text, whose reference now belongs here.
    s.pair = {int32_t(b.word2), int32_t(b.word3)};
    if (b.word1 > 0) {
      s.item2 = objectItem(pm, int32_t(b.word1));
      RiDrop(pm, int32_t(b.word1));
    }
    return s;
  }
  int cls = 0, sub = 0;
  if (msgs_to_qets(b.code, b.reason, &cls, &sub)) cls = 5, sub = 4;
  return status({cls, sub});
}

// Serves one parsed request.
Served serve(PMR* pm, const Request& r, bool mayExecute) {
  bool busy = pm->heap.stacktop > 0 && !mayExecute;
  if (r.code >= 0 && r.code <= 2 && r.nested) return status({5, 4});
  // Code 1 is absent from this test because two of its subcodes, 2 and 3, need the third number,
  // and subcode 5 takes one as well.
  if ((r.code == 0 || r.code == 2 || r.code == 3) && !r.nested && r.hasData) return status({5, 3});
  switch (r.code) {
    case 0: return signals(pm, r);
    case 1: return output(pm, r);
    case 2: return status({11, 1});
    case 3:
    case 4:
      if (r.code == 4 && !r.nested) return status({5, 4});
      // Requests that read or change the workspace, or run a line in it, are served only when the
      // caller allows execution; signals and output control are served at any time.
      if (busy || !mayExecute) return status({1, 5});
      return r.code == 3 ? queries(pm, r) : objects(pm, r);
    case 5:
      if (!r.nested) return status({5, 4});
      if (r.items != 2) return status({5, 3});
      if (busy || !mayExecute) return status({1, 5});
      return execute(pm, r);
    default: return status({11, 1});
  }
}

// The partner this service answers: the instance's own session manager.
bool ownSessionManager(PMR* pm, const ProcId& id) {
  // The system's own address is fetched once, on the first call, and kept for the life of the
  // process.
  static const uint32_t here = [] {
    uint32_t a = 0;
    getsysid(&a);
    return a;
  }();
  return id.proc == 120 && id.parent == pm->sess->user.proc && (id.addr == 0 || id.addr == here);
}

Srb requestFor(PMR* pm, uint32_t scb, int code) {
  Srb r{};
  r.req = uint16_t(code);
  r.pcbtoken = int32_t(pm->sess->p1.pcbtoken);
  r.scbtoken = scb;
  return r;
}

void unexpected(const Srb& r, int rc) {
  printf("AP01Serv: Unexpected svps rc=%d reason=%d req=%d\n", rc, int(r.reason), int(r.req));
  fflush(stdout);
}

}  // namespace

uint8_t AP01Dispatch(PMR* pm, void* request, int flag) {
  Srb& r = *static_cast<Srb*>(request);
  // The request is copied out of shared memory before anything reads it: the answer may take
  // the same space.
  std::vector<uint8_t> value;
  if (r.vaddr && r.vlen > 0) value.assign(static_cast<uint8_t*>(r.vaddr), static_cast<uint8_t*>(r.vaddr) + r.vlen);
  Request q;
  Pair p = parse(value.data(), value.size(), &q);
  Served s;
  try {
    s = p.cls ? status(p) : serve(pm, q, flag != 0);
  } catch (const AplSignal& e) {
    if (e.reset) ResetAfterSystemError(pm);
    // An error raised while serving ends here as an answer, so the exchange on the variable is
    // still completed below.
    s = status({1, 2});
  }
  std::vector<uint8_t> answer = s.wrapped ? answerItem(s.pair, s.item2.empty() ? emptyText() : s.item2) : s.item2;
  // Catches an unwrapped answer that came out empty as well as one too large for the signed 32-bit
  // length field.
  if (answer.empty() || answer.size() > 0x7ffffff0) answer = answerItem({1, 7}, emptyText());
  bool onSession = pm->sess->sessvar && r.scbtoken == uint32_t(pm->sess->sessvar);
  bool statusOnly = s.wrapped && s.item2.empty();
  r.vlen = int32_t(answer.size());
  r.flags = 0x01;
  r.req = SVP_PRESPEC;
  // On the session variable a bare status is not sent: -1 skips the call to svps and leads
  // straight to the branch that releases the variable.
  int rc = onSession && statusOnly ? -1 : svps(&r);
  if (rc == 0) {
    // The first call provides the space at r.vaddr, and the value becomes visible to the partner
    // only with the second, so the copy must lie between them.
    memcpy(r.vaddr, answer.data(), answer.size());
    r.req = SVP_SPECIFY;
    rc = svps(&r);
    if (rc) unexpected(r, rc);
  } else {
    // No room for an answer: the exchange ends without one.
    r.req = uint16_t(statusOnly ? SVP_RELEASE : SVP_REFERENCE);
    svps(&r);
  }
  return s.outcome;
}

uint8_t AP01Serv(PMR* pm, void* event, int flag) {
  const Erb& e = *static_cast<const Erb*>(event);
  switch (e.evcode) {
    case SVE_OFFEREX:
    case SVE_ACCEPTED: {
      // The scan comes before the share because it fills in r.partner, on which the decision to
      // accept depends.
      Srb r = requestFor(pm, e.scbtoken, SVP_SCAN);
      r.osn = e.osn;
      int rc = svps(&r);
      if (rc) {
        if (!(rc == 15 && r.reason == 302)) unexpected(r, rc);
        return 0;
      }
      if (!ownSessionManager(pm, r.partner)) return 0;  // refused: left unaccepted
      r.req = SVP_SHARE;
      r.acv = 10;
      r.flags = 0x10;
      rc = svps(&r);
      if (rc && !(rc == 15 && r.reason == 302)) unexpected(r, rc);
      // In this state the event is handled again as a specification, so a value is fetched at once
      // without waiting for another event.
      if (rc == 0 && r.state == 5) {
        Erb spec = e;
        spec.evcode = SVE_SPEC;
        return AP01Serv(pm, &spec, flag);
      }
      return 0;
    }
    case SVE_RETRACTED: {
      Srb r = requestFor(pm, e.scbtoken, SVP_RETRACT);
      svps(&r);
      return 0;
    }
    case SVE_SPEC: {
      Srb r = requestFor(pm, e.scbtoken, SVP_PREREF);
      int rc = svps(&r);
      // Only a variable this service accepted (from the session manager) has processor 1 as
      // a side, so a value that can be referenced is the session manager's.
      if (rc) return 0;
      // The block goes on with the value's address and length in it, and AP01Dispatch uses the
      // same block to send the answer.
      return AP01Dispatch(pm, &r, flag);
    }
    default: return 0;
  }
}

int ServeProcessor1Events(PMR* pm, int mode) {
  // With a session manager, the session's event thread takes processor 1's events.
  if (!pm->sess->p1.on || pm->sess->sessio) return 0;
  int acted = 0;
  // The bound keeps a steady stream of events from holding the interpreter in this loop for ever.
  for (int guard = 0; guard < 10000; ++guard) {
    Erb e{};
    e.code = 17;
    e.pcbtoken = pm->sess->p1.pcbtoken;
    e.evtoken = pm->sess->p1.evtoken;
    // A zero timeout polls: the loop takes what is already waiting and stops when there is no
    // event.
    e.timeout = 0;
    if (svpe(&e) != 0 || e.evcode == 0) break;
    // Only a signal matters to the caller. The other outcomes are discarded, and one signal among
    // several events is enough to return 1.
    if (AP01Serv(pm, &e, mode) == OUT_SIGNAL) acted = 1;
  }
  return acted;
}

}  // namespace kalo
