// ⎕TF and the transfer-file commands )OUT, )IN and )PIN. Values cross as CDR items: the writer
// turns a workspace object into transfer text (tfform.cpp), the reader parses text into a CDR item
// that ValidateCDR checks before it enters the workspace, and functions are fixed through the ⎕FX
// path. A transfer text is never executed: anything outside the writer's grammar is refused.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../analyser/defcall.h"
#include "../analyser/dispatch.h"
#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/atomicfile.h"
#include "../base/sessioncalls.h"
#include "../base/interrupt.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/scanrecord.h"
#include "../heap/arrayview.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "../names/names.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "assoc.h"
#include "canonical.h"
#include "cdrconv.h"
#include "commands.h"
#include "fndef.h"
#include "library.h"
#include "namelist.h"
#include "outputlist.h"
#include "sysserv.h"
#include "tfform.h"

namespace kalo {

namespace {

constexpr int kSiWarningMsg = 19;
// The longest transfer text ⎕TF gives as one character vector.
constexpr size_t kMaxTfText = 0x7ffffff0u - 64;

// System variables a transfer file carries, in the order )OUT writes them.
struct SysVarName {
  const char* letters;
  int32_t off;
};
constexpr SysVarName kSysVars[] = {{"PP", SV_PP}, {"IO", SV_IO}, {"CT", SV_CT}, {"FC", SV_FC}, {"RL", SV_RL},
                                   {"PW", SV_PW}, {"PR", SV_PR}, {"LX", SV_LX}, {"TZ", SV_TZ}, {"NLT", SV_NLT}};

int32_t sysVarOffset(const std::string& name) {
  if (name.size() < 3 || uint8_t(name[0]) != 0x90) return 0;
  std::string letters = name.substr(1);
  for (char& ch : letters) ch = char(toupper(uint8_t(ch)));
  for (const SysVarName& s : kSysVars)
    if (letters == s.letters) return s.off;
  return 0;
}

// Whether a value may stand in a system variable; anything else is not taken from a file.
bool sysVarValueOk(PMR* pm, int32_t off, int32_t v) {
  ArrayView a(pm, v);
  bool scalar = a.rank == 0 || (a.rank == 1 && a.n == 1);
  switch (off) {
    case SV_PP: return scalar && a.intlike() && a.integer(0) >= 1 && a.integer(0) <= 17;
    case SV_IO: return scalar && a.intlike() && (a.integer(0) == 0 || a.integer(0) == 1);
    case SV_CT: return scalar && a.numeric() && a.type != XMX && a.real(0) >= 0 && a.real(0) < 1;
    case SV_RL: return scalar && a.intlike() && a.integer(0) > 0;
    case SV_FC: return a.rank <= 1 && a.chars();
    case SV_PR: return a.rank <= 1 && a.n <= 1 && a.chars();
    case SV_LX: return a.rank <= 1 && a.chars();
    default: return false;
  }
}

std::string entryName(PMR* pm, int32_t off) {
  uint8_t* e = pm->heap.AST + off;
  return EntryNameText(e);
}

bool userName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (char ch : name)
    if (!(NameCharFlags(uint8_t(ch)) & NF_NAME)) return false;
  return true;
}

// The entry of a user name, made when the workspace has not met it; 0 for no user name.
int32_t userEntry(PMR* pm, const std::string& name, bool make) {
  if (!userName(name)) return 0;
  uint8_t* e = FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(name.data()), int(name.size()));
  if (e) return int32_t(e - pm->heap.AST) >= kFirstNameEntry ? int32_t(e - pm->heap.AST) : 0;
  if (!make) return 0;
  pm->scan->scanlen = int32_t(name.size());
  int32_t off = ScanToken(pm, reinterpret_cast<const uint8_t*>(name.data()));
  return off >= kFirstNameEntry ? off : 0;
}

// Whether a value is nested deeper than the transfer form (and its CDR item) goes. The walk stops
// at that depth.
bool nestedTooDeep(PMR* pm, int32_t v, int depth = 0) {
  if (depth > kTfMaxDepth) return true;
  uint8_t* b = ObjectByRI(pm, v);
  if (!b || Blk(b)->type != XPTR) return false;
  int64_t items = std::max<int32_t>(Blk(b)->nelm, 1);
  for (int64_t i = 0; i < items; ++i) {
    int32_t sub;
    memcpy(&sub, Blk(ObjectByRI(pm, v))->data() + 4 * i, 4);
    if (nestedTooDeep(pm, sub, depth + 1)) return true;
  }
  return false;
}

// A value as a host-form CDR item.
// Counted against the workspace: a progression's CDR is far larger than the progression.
ScratchVec<uint8_t> cdrOf(PMR* pm, int32_t v) {
  uint64_t size = CopyOutData(pm, v, nullptr, 0);
  if (size > uint64_t(INT64_MAX / 4)) SignalError(pm, MSG_WS_FULL, 0);
  ScratchVec<uint8_t> buf(size_t(size), 0);
  CopyOutData(pm, v, buf.data(), size);
  return buf;
}

// Transfer text counted against the workspace as it grows (doubling from a page, in steps of at
// most a megabyte): a form that could never fit is WS FULL while it is being written, not after
// it has filled memory, and a short form needs no more room than it takes.
class CountedTextSink : public TfTextSink {
 public:
  CountedTextSink() = default;
  CountedTextSink(const CountedTextSink&) = delete;
  CountedTextSink& operator=(const CountedTextSink&) = delete;
  ~CountedTextSink() override { ReturnScratch(claimed_); }
  using TfSink::Run;
  void Atom(const char* p, size_t n) override {
    room(n);
    text.append(p, n);
  }
  void Run(const char* p, size_t n) override {
    room(n);
    text.append(p, n);
  }

 private:
  void room(size_t n) {
    int64_t need = int64_t(text.size() + n);
    if (need <= claimed_) return;
    int64_t step = std::clamp<int64_t>(claimed_, 4096, int64_t(1) << 20);
    int64_t more = std::max(need - claimed_, step);
    ClaimScratch(more);
    claimed_ += more;
  }
  int64_t claimed_ = 0;
};

// Outcomes of establishing one object.
enum : int { EST_OK = 0, EST_REFUSED = 1, EST_KEPT = 2 };

// Gives `name` the value of a CDR item. keep: a name with a value is left alone ()PIN).
int establishValue(PMR* pm, const std::string& name, const std::vector<uint8_t>& cdr, bool keep) {
  int32_t sys = sysVarOffset(name);
  int32_t off = 0;
  if (sys) {
    if (sys == SV_PW || sys == SV_TZ || sys == SV_NLT) return EST_REFUSED;
    // A system variable always has a value: )PIN leaves it alone.
    if (keep) return EST_KEPT;
    off = sys;
  } else {
    off = userEntry(pm, name, true);
    if (!off) return EST_REFUSED;
    uint8_t cls = EntryClass(pm->heap.AST + off);
    if (cls != NC_VARIABLE)
      return cls == NC_FUNCTION || cls == NC_OPERATOR ? (keep ? EST_KEPT : EST_REFUSED) : EST_REFUSED;
    if (keep && EntryValue(pm->heap.AST + off) > 0) return EST_KEPT;
  }
  int32_t v = ValidateCDR(pm, cdr.data(), cdr.size());
  if (v == 0) SignalError(pm, MSG_WS_FULL, 0);
  if (v < 0) return EST_REFUSED;
  if (sys && !sysVarValueOk(pm, sys, v)) {
    RiDrop(pm, v);
    return EST_REFUSED;
  }
  AssignName(pm, off, v, Owner(pm->heap.AST));
  RiDrop(pm, v);
  return EST_OK;
}

// Fixes a function from its rows; the entry of its name, or 0.
int32_t establishFunction(PMR* pm, const std::vector<std::u32string>& rows, uint8_t props, bool keep,
                          const std::string& expected) {
  std::vector<std::string> one;
  std::vector<std::u32string> wide;
  bool anyWide = false;
  for (const std::u32string& r : rows) {
    std::string s;
    bool fits = true;
    for (char32_t u : r) {
      uint8_t b;
      if (!C4ToC1Strict(uint32_t(u), &b)) {
        fits = false;
        b = 0xF9;
      }
      s.push_back(char(b));
    }
    one.push_back(std::move(s));
    wide.push_back(fits ? std::u32string() : r);
    anyWide |= !fits;
  }
  if (!anyWide) wide.clear();
  FnHeader h;
  if (!ParseFnHeader(pm, one[0], h) || !h.fn) return 0;
  std::string name = entryName(pm, h.fn);
  if (!expected.empty() && name != expected) return 0;
  uint8_t cls = EntryClass(pm->heap.AST + h.fn);
  int32_t old = EntryValue(pm->heap.AST + h.fn);
  if (cls != NC_VARIABLE && cls != NC_FUNCTION && cls != NC_OPERATOR) return 0;
  if (keep && old > 0) return -h.fn;
  // A function that is running or suspended is not replaced from a file.
  if ((cls == NC_FUNCTION || cls == NC_OPERATOR) && old > 0)
    for (int32_t i = 1; i <= pm->heap.stacktop; ++i) {
      uint8_t* e = RiAddr(pm, StackSlot(pm, i));
      if (Blk(e)->type == XXFN && FrameWord(e, kFrFn) == old) return 0;
    }
  if (cls == NC_VARIABLE && old > 0) return 0;
  int failrow = 0;
  return FixRows(pm, one, wide, props, &failrow);
}

// ---- associated names ---------------------------------------------------------------------

bool associated(uint8_t cls) { return cls >= NC_EXT_FN && cls <= NC_EXT_UNRES; }

// An association's time is in clock ticks of a steady clock; a file carries calendar time, in GMT
// as functions' stamps are.
int64_t wallMinusTicks() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() -
         duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void assocStamp(const uint8_t* r, uint8_t stamp[6]) {
  double ticks;
  memcpy(&ticks, r + kArTime, 8);
  time_t secs = time_t((int64_t(ticks) + wallMinusTicks()) / 1000);
  struct tm g;
  gmtime_r(&secs, &g);
  int year = g.tm_year + 1900 - 1980;
  const uint8_t s[6] = {uint8_t(year < 0 || year > 254 ? 255 : year),
                        uint8_t(g.tm_mon + 1),
                        uint8_t(g.tm_mday),
                        uint8_t(g.tm_hour),
                        uint8_t(g.tm_min),
                        uint8_t(g.tm_sec)};
  memcpy(stamp, s, 6);
}

void setAssocStamp(uint8_t* r, const uint8_t stamp[6]) {
  for (int k = 0; k < 6; ++k)
    if (stamp[k] == 255) return;
  struct tm g = {};
  g.tm_year = stamp[0] + 1980 - 1900;
  g.tm_mon = stamp[1] - 1;
  g.tm_mday = stamp[2];
  g.tm_hour = stamp[3];
  g.tm_min = stamp[4];
  g.tm_sec = stamp[5];
  time_t secs = timegm(&g);
  if (secs == time_t(-1)) return;
  // Mid-second, so that the clocks' drift between calls cannot move it to another second.
  double ticks = double(int64_t(secs) * 1000 + 500 - wallMinusTicks());
  memcpy(r + kArTime, &ticks, 8);
}

// Appends a character vector's characters: one-byte codes, or, once one has none, Unicode codes
// marked by the top bit. False when it is no character vector.
bool assocChars(PMR* pm, int32_t ri, std::u32string& codes, bool* wide) {
  uint8_t* b = ObjectByRI(pm, ri);
  if (!b || (Blk(b)->type != XC && Blk(b)->type != XCL) || Blk(b)->rank > 1) return false;
  for (int32_t k = 0; k < Blk(b)->nelm; ++k) {
    if (Blk(b)->type == XC) {
      codes.push_back(Blk(b)->data()[k]);
    } else {
      uint32_t c;
      memcpy(&c, Blk(b)->data() + 4 * k, 4);
      uint8_t one;
      if (!C4ToC1Strict(c, &one)) *wide = true;
      codes.push_back(*wide ? char32_t(c) : char32_t(one));
      if (*wide) codes.back() |= 0x80000000u;  // marks a code that is already Unicode
    }
  }
  return true;
}

// The ⎕NA expression that re-creates an association: left object, processor, ⎕NA, the names.
// Empty when the record's left object is not one the reader takes back.
std::string assocText(PMR* pm, int32_t v) {
  uint8_t* r = ObjectByRI(pm, v);
  if (!r || Blk(r)->size < uint32_t(kArBytes)) return std::string();
  int32_t left, proc, right, sur;
  memcpy(&left, r + kArRiLeft, 4);
  memcpy(&proc, r + kArProcessor, 4);
  memcpy(&right, r + kArRiRight, 4);
  memcpy(&sur, r + kArSurName, 4);
  if (left <= 0 || proc <= 0) return std::string();
  std::string t;
  ArrayView a(pm, left);
  if (a.rank == 0 && a.intlike()) {
    t = TfRealText(double(a.integer(0)));
  } else {
    // Any other object in parentheses, so that a vector of numbers stays one item.
    ScratchVec<uint8_t> cdr = cdrOf(pm, left);
    CountedTextSink sink;
    if (TfWriteExtended(cdr.data(), cdr.size(), sink)) return std::string();
    t = "(" + sink.text + ")";
  }
  t += " " + TfRealText(double(proc)) + " " + char(0x90) + "NA ";
  std::u32string names;
  bool wide = false;
  if (!assocChars(pm, right, names, &wide)) return std::string();
  if (sur > 0 && sur != right) {
    names.push_back(U' ');
    if (!assocChars(pm, sur, names, &wide)) return std::string();
  }
  if (wide) {
    t += std::string(1, char(0x90)) + "UCS";
    for (char32_t c : names)
      t += " " + std::to_string((c & 0x80000000u) ? (c & 0x7FFFFFFFu) : char32_t(C1ToUnicode(uint8_t(c))));
  } else {
    t += '\'';
    for (char32_t c : names) {
      if (c == U'\'') t += '\'';
      t += char(uint8_t(c));
    }
    t += '\'';
  }
  // Only what the reader takes back is written.
  std::vector<uint8_t> l;
  int32_t p;
  std::vector<std::u32string> n;
  if (TfParseAssociation(reinterpret_cast<const uint8_t*>(t.data()), t.size(), l, &p, n)) return std::string();
  return t;
}

// Why an object read was not established, when it is worth saying beside its name.
const char* const kAssocOff = "(\x90NA: tfassoc OFF)";

// Making an association loads code or creates and deletes files: one read from a file or a ⎕TF
// text is made only with the option tfassoc ON.
bool associationsAllowed(PMR* pm) {
  bool have = false;
  std::string v = OptionValue(pm, "tfassoc", &have);
  return have && OptionEquals(v.c_str(), "ON");
}

// Makes the association an association form describes, through ⎕NA's own path. Returns the name
// (empty on refusal, with *why set when the option refused it); *kept when )PIN left a name that
// has a value.
std::string establishAssociation(PMR* pm, const std::vector<uint8_t>& left, int32_t processor,
                                 const std::vector<std::u32string>& names, bool keep, bool* kept, const char** why) {
  std::vector<uint8_t> text[2];
  for (size_t k = 0; k < names.size() && k < 2; ++k)
    for (char32_t u : names[k]) {
      uint8_t b;
      if (!C4ToC1Strict(uint32_t(u), &b)) return std::string();
      text[k].push_back(b);
    }
  std::string name(text[0].begin(), text[0].end());
  if (left.empty() || !userName(name)) return std::string();
  int32_t off = userEntry(pm, name, false);
  if (keep && off && EntryValue(pm->heap.AST + off) > 0) {
    *kept = true;
    return std::string();
  }
  if (!associationsAllowed(pm)) {
    *why = kAssocOff;
    return std::string();
  }
  int32_t v = ValidateCDR(pm, left.data(), left.size());
  if (v == 0) SignalError(pm, MSG_WS_FULL, 0);
  if (v < 0) return std::string();
  int32_t object = v, number = 0;
  ArrayView a(pm, v);
  if (a.rank == 0 && a.intlike()) {
    number = int32_t(a.integer(0));
    object = 0;
  }
  int ok;
  try {
    ok = AssociateName(pm, text[0], text[1], object, number, processor);
  } catch (...) {
    RiDrop(pm, v);
    throw;
  }
  RiDrop(pm, v);
  off = userEntry(pm, name, false);
  return ok == 1 && off && associated(EntryClass(pm->heap.AST + off)) ? name : std::string();
}

// The name an object of a file carries: an association form without a name before it names
// its object in the ⎕NA argument.
std::string fileObjectName(const TfFileObject& ob) {
  std::string name = TfObjectName(ob.text);
  if (ob.kind != 'A' || ob.text.size() < 2) return name;
  const std::string& t = ob.text;
  size_t arrow = t.find(char(Utf8ToC1("←")[0])), na = t.find(std::string(1, char(0x90)) + "NA");
  if (na == std::string::npos || (arrow != std::string::npos && arrow < na)) return name;
  size_t end = t.find_last_not_of(' ');
  std::vector<uint8_t> left;
  int32_t processor;
  std::vector<std::u32string> names;
  if (TfParseAssociation(reinterpret_cast<const uint8_t*>(t.data()) + 1, end, left, &processor, names)) return name;
  std::string out;
  for (char32_t u : names[0]) {
    uint8_t b;
    if (!C4ToC1Strict(uint32_t(u), &b)) return std::string();
    out.push_back(char(b));
  }
  return out;
}

// ---- writing ------------------------------------------------------------------------------

// The transfer text of a value under a name (form 1 or 2); empty when the form cannot hold it.
std::string valueText(PMR* pm, const std::string& name, int32_t v, int form) {
  // The migration form holds no nested value, however deep.
  uint8_t* b = ObjectByRI(pm, v);
  if (form == 1 && b && Blk(b)->type == XPTR) return std::string();
  // Too deep a value is SYSTEM LIMIT from the item's sizing walk, before any room is claimed.
  ScratchVec<uint8_t> cdr = cdrOf(pm, v);
  CountedTextSink sink;
  int rc;
  if (form == 1) {
    rc = TfWriteMigration(name, cdr.data(), cdr.size(), sink);
  } else {
    sink.Run(name + char(Utf8ToC1("←")[0]));
    rc = TfWriteExtended(cdr.data(), cdr.size(), sink);
  }
  if (rc == TF_LIMIT) SignalError(pm, MSG_SYSTEM_LIMIT, 0);
  return rc ? std::string() : sink.text;
}

// Text of one named object by ⎕TF's rules (form 1 or 2); empty when it has none. An offset below
// the fixed area is the code of a computed system variable.
std::string objectText(PMR* pm, int32_t off, int form) {
  if (off < kFixedArea) {
    uint8_t letters[8] = {};
    if (!SystemNameByCode(pm, off, letters)) return std::string();
    auto d = std::make_unique<Descriptor>();
    int32_t v = SysVarValue(pm, off - 1, d.get());
    if (v <= 0) return std::string();
    std::string t = valueText(pm, std::string(1, char(0x90)) + reinterpret_cast<char*>(letters), v, form);
    RiDrop(pm, v);
    return t;
  }
  uint8_t* e = pm->heap.AST + off;
  uint8_t cls = EntryClass(e);
  int32_t v = EntryValue(e);
  std::string name = off < kFirstNameEntry ? std::string() : entryName(pm, off);
  if (off < kFirstNameEntry) {
    for (const SysVarName& s : kSysVars)
      if (s.off == off) name = std::string(1, char(0x90)) + s.letters;
    if (cls == NC_SESSION_VAR && v <= 0) {
      auto d = std::make_unique<Descriptor>();
      int32_t dv = SysVarDefaultValue(pm, off, d.get());
      std::string t = valueText(pm, name, dv, form);
      RiDrop(pm, dv);
      return t;
    }
  }
  if (associated(cls)) return form == 2 && v > 0 ? assocText(pm, v) : std::string();
  if (cls == NC_SHARED_VAR) {
    // The value as the partner has it now.
    if (v <= 0) return std::string();
    int32_t sv = SvReference(pm, v, 1);
    if (sv <= 0) return std::string();
    std::string t;
    try {
      t = valueText(pm, name, sv, form);
    } catch (...) {
      RiDrop(pm, sv);
      throw;
    }
    RiDrop(pm, sv);
    return t;
  }
  if (cls == NC_FUNCTION || cls == NC_OPERATOR) {
    if (v <= 0 || (cls == NC_OPERATOR && form == 1)) return std::string();
    return CanonicalTransferText(pm, v, form);
  }
  if ((cls != NC_VARIABLE && cls != NC_SESSION_VAR) || v <= 0) return std::string();
  return valueText(pm, name, v, form);
}

PrimResult textResult(PMR* pm, const std::string& s) {
  if (s.size() > kMaxTfText) SignalError(pm, MSG_SYSTEM_LIMIT, 0);
  uint8_t* z = AllocArray(pm, int64_t(s.size()), 1, XC);
  std::copy_n(s.data(), s.size(), Blk(z)->data());
  return PrimValue(Owner(z));
}

// Writes one object into the records of a transfer file; false when it cannot be written.
bool outObject(PMR* pm, int32_t off, std::string& file) {
  uint8_t* e = pm->heap.AST + off;
  uint8_t cls = EntryClass(e);
  int32_t v = EntryValue(e);
  TfRecordSink rec(file);
  if (associated(cls)) {
    // A function or unresolved name is headed by its name, as a function is.
    std::string text = assocText(pm, v);
    if (text.empty()) return false;
    uint8_t stamp[6];
    assocStamp(RiAddr(pm, v), stamp);
    file += TimestampRecord(stamp);
    bool named = cls == NC_EXT_FN || cls == NC_EXT_UNRES;
    rec.Begin(named ? 'F' : 'A');
    if (named) rec.Run(entryName(pm, off) + " ");
    rec.Run(text);
    rec.End();
    return true;
  }
  if (cls == NC_FUNCTION || cls == NC_OPERATOR) {
    std::string text = CanonicalTransferText(pm, v, 2);
    if (text.empty()) return false;
    uint8_t stamp[6];
    FunctionStamp(RiAddr(pm, v), stamp);
    file += TimestampRecord(stamp);
    rec.Begin('F');
    rec.Run(entryName(pm, off) + " ");
    rec.Run(text);
    rec.End();
    return true;
  }
  std::string name;
  if (off < kFirstNameEntry) {
    for (const SysVarName& s : kSysVars)
      if (s.off == off) name = std::string(1, char(0x90)) + s.letters;
  } else {
    name = entryName(pm, off);
  }
  // Too deep a value is listed, not signalled: the rest of the workspace still goes out.
  if (nestedTooDeep(pm, v)) return false;
  ScratchVec<uint8_t> cdr = cdrOf(pm, v);
  uint8_t type = cdr.size() > 12 ? cdr[12] : uint8_t(XPTR);
  if (type == XB || type == XI || type == XF || type == XC || type == XAPV) {
    rec.Begin(type == XC ? 'C' : 'N');
    // The migration writer puts the letter first; the record already holds it.
    struct Skip : TfSink {
      TfRecordSink& to;
      bool first = true;
      explicit Skip(TfRecordSink& r) : to(r) {}
      void Atom(const char* p, size_t n) override { to.Atom(p, n); }
      using TfSink::Run;
      void Run(const char* p, size_t n) override {
        if (first && n) {
          first = false;
          ++p;
          --n;
        }
        to.Run(p, n);
      }
    } skip(rec);
    if (TfWriteMigration(name, cdr.data(), cdr.size(), skip)) return false;
  } else {
    rec.Begin('A');
    rec.Run(name + char(Utf8ToC1("←")[0]));
    if (TfWriteExtended(cdr.data(), cdr.size(), rec)) return false;
  }
  rec.End();
  return true;
}

bool suspended(PMR* pm) {
  for (int32_t i = 1; i <= pm->heap.stacktop; ++i)
    if (Blk(RiAddr(pm, StackSlot(pm, i)))->type == XXFN) return true;
  return false;
}

// ---- reading ------------------------------------------------------------------------------

// One object's text read into the workspace. Returns the name established (empty on refusal);
// *kept when )PIN left an existing value.
std::string establishObject(PMR* pm, char kind, std::string_view text, int form, bool keep, bool* kept,
                            const uint8_t* stamp, const char** why, bool fixing = true) {
  *kept = false;
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text.data());
  if (form == 1 && kind != 'A') {
    char letter;
    std::string name;
    std::vector<uint8_t> cdr;
    if (TfParseMigration(t, text.size(), &letter, &name, cdr)) return std::string();
    if (letter == 'F') {
      // The character matrix of the function's rows.
      uint32_t rows = 0, cols = 0;
      memcpy(&rows, cdr.data() + 16, 4);
      memcpy(&cols, cdr.data() + 20, 4);
      std::vector<std::u32string> r(rows);
      for (uint32_t i = 0; i < rows; ++i)
        for (uint32_t j = 0; j < cols; ++j) r[i].push_back(char32_t(C1ToUnicode(cdr[24 + size_t(i) * cols + j])));
      for (std::u32string& row : r)
        while (!row.empty() && row.back() == U' ') row.pop_back();
      if (r.empty()) return std::string();
      if (stamp) SetPendingStamp(pm, stamp);
      int32_t fn = establishFunction(pm, r, 0, keep, name);
      if (fn < 0) *kept = true;
      return fn > 0 ? entryName(pm, fn) : std::string();
    }
    if (sysVarOffset(name) == 0 && !userName(name)) return std::string();
    int rc = establishValue(pm, name, cdr, keep);
    *kept = rc == EST_KEPT;
    return rc == EST_OK ? name : std::string();
  }
  // The extended form: ⎕FX text, or name←value.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '0' || text[i] == '1')) ++i;
  if (i + 3 <= text.size() && uint8_t(text[i]) == 0x90 && text[i + 1] == 'F' && text[i + 2] == 'X') {
    uint8_t props;
    std::vector<std::u32string> rows;
    if (TfParseFx(t, text.size(), &props, rows)) return std::string();
    if (stamp) SetPendingStamp(pm, stamp);
    int32_t fn = establishFunction(pm, rows, props, keep, std::string());
    if (fn < 0) *kept = true;
    return fn > 0 ? entryName(pm, fn) : std::string();
  }
  // An association form: its checked parts go to ⎕NA's association path.
  size_t arrow = text.find(char(Utf8ToC1("←")[0])), na = text.find(std::string(1, char(0x90)) + "NA");
  if (na != std::string::npos && (arrow == std::string::npos || na < arrow)) {
    std::vector<uint8_t> left;
    int32_t processor;
    std::vector<std::u32string> names;
    if (TfParseAssociation(t, text.size(), left, &processor, names)) return std::string();
    return establishAssociation(pm, left, processor, names, keep, kept, why);
  }
  std::string name;
  size_t at;
  if (!TfSplitAssignment(t, text.size(), &name, &at)) return std::string();
  std::vector<uint8_t> cdr;
  int rc = TfParseValue(t + at, text.size() - at, cdr, GetIndexOrigin(pm));
  if (rc == TF_LIMIT && !fixing) SignalError(pm, MSG_SYSTEM_LIMIT, 0);
  if (rc) return std::string();
  if (!sysVarOffset(name) && !userName(name)) return std::string();
  int est = establishValue(pm, name, cdr, keep);
  *kept = est == EST_KEPT;
  return est == EST_OK ? name : std::string();
}

// One object of a file: its text after the kind letter and name as establishObject takes it.
std::string fileObject(PMR* pm, const TfFileObject& ob, bool keep, bool* kept, const char** why) {
  // Views of the object's text: a large object is not copied again.
  std::string_view s = ob.text;
  size_t end = s.find_last_not_of(' ');
  std::string_view text = end == std::string::npos ? std::string_view() : s.substr(0, end + 1);
  const uint8_t* stamp = ob.hasStamp ? ob.stamp : nullptr;
  if (stamp && stamp[0] == 255) stamp = nullptr;
  switch (ob.kind) {
    case 'N':
    case 'C': return establishObject(pm, ob.kind, s, 1, keep, kept, nullptr, why);
    case 'A': return establishObject(pm, 'A', text.substr(1), 2, keep, kept, nullptr, why);
    case 'F': {
      // "F", the name, a blank, then the ⎕FX text (or an older file's migration form).
      size_t blank = text.find(' ');
      if (blank == std::string::npos) return std::string();
      std::string name(text.substr(1, blank - 1));
      std::string_view rest = text.substr(blank + 1);
      if (rest.find(char(0x90)) == std::string::npos) {
        return establishObject(pm, 'F', s, 1, keep, kept, stamp, why);
      }
      std::string got = establishObject(pm, 'F', rest, 2, keep, kept, stamp, why);
      return got == name ? got : std::string();
    }
    default: return std::string();
  }
}

struct FileGuard {
  FILE* f = nullptr;
  ~FileGuard() {
    if (f) fclose(f);
  }
};

// The longest text an object read may have: that of a value as large as the workspace can grow
// to, a boolean's "0 " for each of its bits. A longer object cannot be established: its reading
// ends there, whatever the file holds (a device never ends).
size_t objectTextLimit(PMR* pm) { return size_t(std::max(pm->heap.wsmax, int32_t(65536))) * 16; }

void addToList(PMR* pm, OutputList& list, const std::string& name) {
  AppendOutputLine(pm, list, reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

}  // namespace

PrimResult QuadTF(PMR* pm, const PrimCall& c) {
  ArrayView right(pm, c.right);
  if (right.n > 0 && !right.chars()) SignalError(pm, MSG_DOMAIN, 0);
  if (right.rank >= 2) SignalError(pm, MSG_RANK, 0);
  ArrayView left(pm, c.left);
  if (!left.numeric()) SignalError(pm, MSG_DOMAIN, 0);
  if (left.rank > 1) SignalError(pm, MSG_RANK, 0);
  if (left.n != 1) SignalError(pm, MSG_LENGTH, 0);
  double fv = left.real(0);
  if (left.imag(0) != 0 || (fv != 1 && fv != 2)) SignalError(pm, MSG_DOMAIN, 0);
  int form = int(fv);
  std::vector<NamePair> pairs = right.n ? ReadNamePairs(pm, c.right) : std::vector<NamePair>();
  if (pairs.size() == 1 && pairs[0].offset > 0 && pairs[0].kind == 2)
    return textResult(pm, objectText(pm, pairs[0].offset, form));
  if (pairs.size() == 1 && pairs[0].kind != 0) return textResult(pm, std::string());
  bool lossless = true;
  std::string text = right.n ? OneByteText(pm, c.right, &lossless) : std::string();
  if (text.empty() || !lossless) return textResult(pm, std::string());
  bool kept;
  const char* why = nullptr;
  std::string name;
  if (form == 1 && text[0] == 'A') {
    name = establishObject(pm, 'A', std::string_view(text).substr(1), 2, false, &kept, nullptr, &why, false);
  } else if (form == 1) {
    name = establishObject(pm, text[0], text, 1, false, &kept, nullptr, &why, false);
  } else {
    name = establishObject(pm, 'A', text, 2, false, &kept, nullptr, &why, false);
  }
  // The value established is its name's: WS FULL for the result must not release it.
  pm->heap.tempmark = pm->heap.ALM;
  return textResult(pm, name);
}

void TfFlushRecord(PMR*) {
  // Records are laid out in memory (TfRecordSink) and written with their object.
}

void TfErrorReset(PMR*, int32_t) {
  // Transfer work holds no workspace state between objects: nothing to put right.
}

int TransferCommand(PMR* pm, int index, FileNameRecord* rec, CommandRest& r) {
  std::vector<std::string> names;
  while (char* w = NextWord(r)) names.emplace_back(w);
  OutputList list(MSG_NOT_COPIED);
  char path[kMaxPath + 1];
  if (index == CMD_OUT) {
    if (names.empty() && suspended(pm)) {
      PutMessageLine(pm, OC_ERROR, kSiWarningMsg);
      return MSG_NOT_SAVED;
    }
    int rc = LibraryPath(pm, LP_CREATE, rec, 0, path);
    if (rc) return rc;
    // Each object's records go to the file as soon as they are made: only one object's text is
    // ever held.
    AtomicFileWriter writer(path);
    std::string file;
    auto out = [&](int32_t off, const std::string& shown) {
      uint8_t cls = EntryClass(pm->heap.AST + off);
      int32_t v = EntryValue(pm->heap.AST + off);
      if (off == SV_PW || off == SV_TZ || off == SV_NLT || off == SV_SVE) return;
      if (cls == NC_LABEL) {
        addToList(pm, list, shown);
        return;
      }
      if (cls == NC_SHARED_VAR || v <= 0) return;
      if (cls != NC_VARIABLE && cls != NC_FUNCTION && cls != NC_OPERATOR && cls != NC_SESSION_VAR && !associated(cls)) {
        addToList(pm, list, shown);
        return;
      }
      file.clear();
      if (!outObject(pm, off, file)) addToList(pm, list, shown);
      writer.Write(file.data(), file.size());
      PollWork(pm);
    };
    if (names.empty()) {
      for (const SysVarName& s : kSysVars) out(s.off, std::string(1, char(0x90)) + s.letters);
      int32_t end = TableEnd(pm->heap.AST);
      for (int32_t e = kFirstNameEntry; e < end; e += EntrySize(pm->heap.AST + e)) out(e, entryName(pm, e));
    } else {
      for (const std::string& n : names) {
        int32_t off = sysVarOffset(n);
        if (!off) off = userEntry(pm, n, false);
        if (!off) {
          addToList(pm, list, n);
          continue;
        }
        out(off, n);
      }
    }
    int wrc = writer.Commit();
    EndOutputList(pm, list);
    return wrc ? ErrnoMessageCode(wrc) : 0;
  }
  int rc = LibraryPath(pm, LP_OPEN, rec, 0, path);
  if (rc) return rc;
  FileGuard g;
  g.f = fopen(path, "rb");
  if (!g.f) return ErrnoMessageCode(errno);
  struct stat st;
  bool regular = fstat(fileno(g.f), &st) == 0 && S_ISREG(st.st_mode);
  bool aio = strcasecmp(rec->ext, ".aio") == 0;
  bool keep = index == CMD_PIN;
  std::vector<bool> found(names.size(), false);
  // Each object is established as soon as it ends; only the one being gathered is held.
  auto establish = [&](const TfFileObject& ob) {
    if (ob.kind != 'N' && ob.kind != 'C' && ob.kind != 'A' && ob.kind != 'F') return false;
    std::string name = fileObjectName(ob);
    if (!names.empty()) {
      auto it = std::find(names.begin(), names.end(), name);
      if (it == names.end()) return true;
      found[size_t(it - names.begin())] = true;
    }
    int32_t sys = sysVarOffset(name);
    if (sys == SV_PW || sys == SV_TZ || sys == SV_NLT) return true;
    bool kept = false;
    const char* why = nullptr;
    std::string got = fileObject(pm, ob, keep, &kept, &why);
    // What it established belongs to its names now: an error later in the file (a malformed
    // record, WS FULL, an interrupt) must not release it as a temporary of the command.
    pm->heap.tempmark = pm->heap.ALM;
    if (!got.empty() && ob.hasStamp) {
      int32_t off = userEntry(pm, got, false);
      int32_t v = off ? EntryValue(pm->heap.AST + off) : 0;
      if (v > 0 && associated(EntryClass(pm->heap.AST + off))) setAssocStamp(RiAddr(pm, v), ob.stamp);
    }
    // A stamp belongs to the object that follows it, fixed or not.
    static const uint8_t kNone[6] = {255, 255, 255, 255, 255, 255};
    SetPendingStamp(pm, kNone);
    if (got.empty()) addToList(pm, list, (name.empty() ? std::string("?") : name) + (why ? why : ""));
    return true;
  };
  std::vector<uint8_t> buf(65536);
  std::vector<TfFileObject> done;
  std::unique_ptr<TfFileReader> reader;
  size_t limit = objectTextLimit(pm);
  int frc = TF_OK;
  while (true) {
    size_t n = fread(buf.data(), 1, buf.size(), g.f);
    if (n == 0) {
      if (ferror(g.f)) frc = TF_BAD;
      break;
    }
    // The file's kind is seen in its first bytes.
    if (!reader)
      reader = std::make_unique<TfFileReader>(TfFileKind(buf.data(), n, aio, regular ? size_t(st.st_size) : n));
    reader->Feed(buf.data(), n, done);
    for (const TfFileObject& ob : done)
      if (!establish(ob)) {
        EndOutputList(pm, list);
        return MSG_LIBRARY_IO;
      }
    done.clear();
    if (reader->Held() > limit || (pm->pt && (pm->pt->flags & SF_INTERRUPT))) {
      EndOutputList(pm, list);
      PollInterrupt(pm);
      SignalError(pm, MSG_WS_FULL, 0);
    }
  }
  if (reader && frc == TF_OK) {
    frc = reader->End(done);
    for (const TfFileObject& ob : done)
      if (!establish(ob)) {
        EndOutputList(pm, list);
        return MSG_LIBRARY_IO;
      }
  }
  for (size_t k = 0; k < names.size(); ++k)
    if (!found[k]) addToList(pm, list, names[k]);
  EndOutputList(pm, list);
  return frc ? MSG_LIBRARY_IO : 0;
}

}  // namespace kalo
