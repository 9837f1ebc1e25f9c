// Shared variables from APL: ⎕SVO ⎕SVC ⎕SVQ ⎕SVR ⎕SVS, reference and specification of a shared
// name, and the event variable ⎕SVE. A shared name is a symbol entry of class 3 whose value word
// is the variable's token at the shared variable processor (never a reference index); every
// request is made with the user's processor token, and values cross as host-form CDR items.
// A wait never holds the processor's lock, and a pre-reference or pre-specification that this
// instance holds is always completed or released before an error leaves.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/shvarproc.h>

#include "../analyser/defcall.h"
#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/scanrecord.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "cdrconv.h"
#include "svfns.h"

namespace kalo {

namespace {

constexpr int16_t kBusyReason = 122;  // interlocked: another request holds the variable
constexpr int kBusyStepMs = 100;      // how long an interlocked request waits before again
constexpr int kSliceMs = 100;         // a wait without limit looks for attention this often
constexpr double kMaxWaitMs = 2147483647.0;
constexpr uint8_t kQuad = 0x90;
constexpr int kMaxDepth = 180;  // nesting levels a value may have, as the core's

// Mapped return codes of the shared variable processor.
enum : int {
  SV_OK = 0,
  SV_NOT_ATTACHED = -3,
  SV_NO_SPACE = -2,
  SV_BAD_REQUEST = -4,
  SV_INTERLOCK = -28,
  SV_TOO_LARGE = -9,
  SV_NO_VALUE = -12,
  SV_FAILED = -19
};

// Access states a waiting request looks for.
enum : int16_t { ST_PARTNER_SET = 5, ST_BOTH_SEEN = 3 };

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Srb request(PMR* pm, int code, int32_t token) {
  Srb r{};
  r.req = uint16_t(code);
  r.pcbtoken = int32_t(pm->sess->user.pcbtoken);
  r.scbtoken = uint32_t(token);
  return r;
}

// Attention, interrupt or the end of the session asked for: the wait is to end.
bool attentionAsked(PMR* pm) {
  PerTerm* pt = pm->pt;
  if (!pt) return false;
  if (pt->endflags & EF_END) return true;
  if (!(pt->flags & (SF_ATTENTION | SF_INTERRUPT))) return false;
  pt->flags &= uint8_t(~(SF_ATTENTION | SF_INTERRUPT));
  return true;
}

// The name of the shared variable of a token in the active symbol table (for the interlock line).
std::string sharedName(PMR* pm, int32_t token) {
  uint8_t* t = pm->heap.AST;
  for (int c = 0; c < 54; ++c)
    for (int32_t off = TableChain(t, c); off; off = EntryNext(t + off)) {
      uint8_t* e = t + off;
      if (EntryClass(e) == NC_SHARED_VAR && EntryValue(e) == token) return EntryNameText(e);
    }
  return {};
}

// An attention while the variable was held by its partner: the interlock line, then INTERRUPT.
[[noreturn]] void interrupted(PMR* pm, int32_t token) {
  std::string line = ErrorMessageText(pm, 17, 0) + " " + sharedName(pm, token) + "\r";
  HostWrite(pm, OC_ERROR, reinterpret_cast<const uint8_t*>(line.data()), line.size());
  SignalError(pm, MSG_INTERRUPT, 1);
}

// Serves what waits for processor 101 and forgets the user processor's events, without waiting.
void servePending(PMR* pm) {
  uint32_t tokens[2] = {pm->sess->p101.pcbtoken, pm->sess->user.pcbtoken};
  int n = pm->sess->p101.on ? 2 : 1;
  uint32_t* first = pm->sess->p101.on ? tokens : tokens + 1;
  if (svselect(first, n, 0) == 0 && pm->sess->p101.on && tokens[0]) ServeStackInputEvents(pm);
}

}  // namespace

int SvReturnCode(int rc) {
  switch (rc) {
    case 0: return SV_OK;
    case 3: return SV_NOT_ATTACHED;
    case 4: return SV_NO_SPACE;
    case 5: return SV_BAD_REQUEST;
    case 8:
    case -1: return SV_INTERLOCK;
    case 10:
    case -2: return SV_TOO_LARGE;
    case 11:
    case 13:
    case 14:
    case 15: return SV_NO_VALUE;
    default: return SV_FAILED;
  }
}

// The processor's events wake svselect, a signal does not: a wait looks for attention between
// slices.
int SvWait(PMR* pm, int ms) {
  double end = ms < 0 ? 0 : nowMs() + ms;
  for (;;) {
    if (attentionAsked(pm)) return 1;
    int slice = kSliceMs;
    if (ms >= 0) {
      double left = end - nowMs();
      if (left <= 0) return 0;
      slice = int(std::min<double>(left, kSliceMs)) + (left < 1 ? 1 : 0);
    }
    uint32_t tokens[2] = {pm->sess->user.pcbtoken, pm->sess->p101.pcbtoken};
    int n = pm->sess->p101.on ? 2 : 1;
    int rc = svselect(tokens, n, slice);
    if (rc < 0 || rc > 0) return rc < 0 ? rc : SV_NOT_ATTACHED;
    if (n == 2 && tokens[1]) ServeStackInputEvents(pm);
    if (tokens[0]) return 0;
  }
}

namespace {

// ---- values as CDR items ----------------------------------------------------------------

// Bytes of the item of ri with its sub-items.
int64_t cdrSize(PMR* pm, int32_t ri, int depth) {
  if (depth > kMaxDepth) SignalError(pm, MSG_SYSTEM_LIMIT, 10);
  MEntry* h = Blk(RiAddr(pm, ri));
  if (h->type > XPTR) SignalError(pm, MSG_DOMAIN, 0);
  int64_t size = round16(uint32_t(16 + 4 * h->rank + CdrDataBytes(h->type, h->nelm)));
  if (h->type != XPTR) return size;
  int64_t items = std::max<int32_t>(h->nelm, 1);
  for (int64_t k = 0; k < items; ++k) size += cdrSize(pm, *W32(Blk(RiAddr(pm, ri))->data(), int(4 * k)), depth + 1);
  if (size > 0x7FFFFFF0) SignalError(pm, MSG_SYSTEM_LIMIT, 7);
  return size;
}

// Writes the item of ri at out (room for cdrSize bytes); returns its size.
uint32_t cdrWrite(PMR* pm, int32_t ri, uint8_t* out) {
  uint8_t* b = RiAddr(pm, ri);
  MEntry* h = Blk(b);
  uint32_t exact = uint32_t(16 + 4 * h->rank + CdrDataBytes(h->type, h->nelm));
  uint32_t own = round16(exact);
  memcpy(out, b, exact);
  memset(out + exact, 0, own - exact);
  auto* c = reinterpret_cast<CdrHeader*>(out);
  c->marker = CDR_HOST_MARKER;
  c->zero1 = 0;
  c->zero2 = 0;
  uint32_t total = own;
  if (h->type == XPTR) {
    int64_t items = std::max<int32_t>(h->nelm, 1);
    uint8_t* slots = out + 16 + 4 * h->rank;
    for (int64_t k = 0; k < items; ++k) {
      int32_t item = *W32(Blk(RiAddr(pm, ri))->data(), int(4 * k));
      memcpy(slots + 4 * k, &total, 4);
      total += cdrWrite(pm, item, out + total);
    }
  }
  c->size = total;
  return total;
}

// The value of a CDR the partner left: a new ri, 0 when the workspace is full, -1 when the item
// is no sound CDR. Other forms than the host form are converted first.
int32_t cdrRead(PMR* pm, const void* value, int32_t len) {
  if (!value || len < 16) return -1;
  int form = 0;
  if (CdrValidate(value, size_t(len), &form) != CDR_OK) return -1;
  std::vector<uint8_t> host;
  const uint8_t* item = static_cast<const uint8_t*>(value);
  size_t avail = size_t(len);
  if (form != CDR_FORM_HOST) {
    uint32_t need = 0;
    aosxdcdr(CDR_FORM_HOST, value, size_t(len), nullptr, &need);
    host.resize(need);
    if (need == 0 || aosxdcdr(CDR_FORM_HOST, value, size_t(len), host.data(), &need) != CDR_OK) return -1;
    item = host.data();
    avail = host.size();
  }
  return ValidateCDR(pm, item, avail);
}

// A pre-reference, lock or pre-specification this instance holds: released unless completed.
class HeldVariable {
 public:
  explicit HeldVariable(Srb& r) : r_(r) {}
  ~HeldVariable() {
    if (done_) return;
    Srb rel = r_;
    rel.req = SVP_RELEASE;
    svps(&rel);
  }
  HeldVariable(const HeldVariable&) = delete;
  HeldVariable& operator=(const HeldVariable&) = delete;
  // Ends the hold with the request given (Reference, Specify or Release); its return code.
  int complete(int code) {
    done_ = true;
    r_.req = uint16_t(code);
    return svps(&r_);
  }

 private:
  Srb& r_;
  bool done_ = false;
};

// Waits until the partner's access lets a refused request go again: events are awaited and the
// access state asked for until it is one of the states wanted.
void awaitAccess(PMR* pm, int32_t token, std::initializer_list<int16_t> wanted) {
  for (;;) {
    int w = SvWait(pm, -1);
    if (w == 1) interrupted(pm, token);
    Srb st = request(pm, SVP_STATE, token);
    if (svps(&st) != 0) return;  // the request that follows reports what went wrong
    if (std::find(wanted.begin(), wanted.end(), st.state) != wanted.end()) return;
    if (w < 0) return;
  }
}

// Locks the variable, waiting out an interlock; the lock's return code with r filled.
int lockVariable(PMR* pm, int32_t token, Srb& r) {
  for (;;) {
    r = request(pm, SVP_LOCK, token);
    int rc = svps(&r);
    if (rc != -1 || r.reason != kBusyReason) return rc;
    if (SvWait(pm, kBusyStepMs) == 1) interrupted(pm, token);
  }
}

// ---- ⎕SVE -------------------------------------------------------------------------------

int32_t realScalar(PMR* pm, double v) {
  uint8_t* b = AllocArray(pm, 1, 0, XF);
  memcpy(b + 16, &v, 8);
  return Owner(b);
}

void setEventDeadline(PMR* pm, int32_t value) {
  double ms = 0;
  MEntry* h = Blk(RiAddr(pm, value));
  if (h->rank == 0) {
    uint8_t* d = Blk(RiAddr(pm, value))->data();
    if (h->type == XB) ms = (d[0] & 0x80) ? 1000 : 0;
    else if (h->type == XI) ms = 1000.0 * *W32(d, 0);
    else if (h->type == XF) {
      double x;
      memcpy(&x, d, 8);
      ms = std::isnan(x) ? 0 : 1000.0 * x;
    }
  }
  pm->sess->svedeadline = nowMs() + std::min(ms, kMaxWaitMs);
}

int32_t awaitEvent(PMR* pm) {
  double left = std::clamp(pm->sess->svedeadline - nowMs(), 0.0, kMaxWaitMs);
  int w = SvWait(pm, int(std::ceil(left)));
  if (w == 1) SignalError(pm, MSG_INTERRUPT, 1);
  return realScalar(pm, std::max(0.0, pm->sess->svedeadline - nowMs()) / 1000.0);
}

}  // namespace

// ---- reference and specification ----------------------------------------------------------

static int32_t svReference(PMR* pm, int32_t token, int mode) {
  if (token == 0) return awaitEvent(pm);
  Srb r;
  if (mode == 0) {
    int rc = lockVariable(pm, token, r);
    if (SvReturnCode(rc) == SV_INTERLOCK) interrupted(pm, token);
    if (rc != 0) return -1;
    HeldVariable held(r);
    if (r.vlen <= 0) return -1;
    int32_t v = cdrRead(pm, r.vaddr, r.vlen);
    if (v == 0) SignalError(pm, MSG_WS_FULL, 0);
    if (v < 0) SignalError(pm, MSG_DOMAIN, 0);
    held.complete(SVP_RELEASE);
    return v;
  }
  int rc;
  bool waited = false;
  for (;;) {
    r = request(pm, SVP_PREREF, token);
    rc = svps(&r);
    if (rc != -1) break;
    waited = true;
    if (r.reason == kBusyReason) {
      if (SvWait(pm, kBusyStepMs) == 1) interrupted(pm, token);
    } else {
      awaitAccess(pm, token, {ST_PARTNER_SET});
    }
  }
  if (!waited) servePending(pm);
  if (SvReturnCode(rc) == SV_INTERLOCK) interrupted(pm, token);
  if (rc != 0) return -1;
  HeldVariable held(r);
  int32_t v = cdrRead(pm, r.vaddr, r.vlen);
  if (v == 0) SignalError(pm, MSG_WS_FULL, 0);
  if (v < 0) SignalError(pm, MSG_DOMAIN, 0);
  held.complete(SVP_REFERENCE);
  return v;
}

static void svAssign(PMR* pm, int32_t token, int32_t value) {
  if (token == 0) {
    setEventDeadline(pm, value);
    return;
  }
  int64_t size = cdrSize(pm, value, 0);
  Srb r;
  int rc;
  for (;;) {
    r = request(pm, SVP_PRESPEC, token);
    r.flags = 0x01;
    r.vlen = int32_t(size);
    rc = svps(&r);
    if (rc != -1) break;
    if (r.reason == kBusyReason) {
      if (SvWait(pm, kBusyStepMs) == 1) interrupted(pm, token);
    } else {
      awaitAccess(pm, token, {ST_BOTH_SEEN, ST_PARTNER_SET});
    }
  }
  if (SvReturnCode(rc) == SV_TOO_LARGE) SignalError(pm, MSG_SYSTEM_LIMIT, 7);
  if (rc != 0 || !r.vaddr) SignalError(pm, MSG_SYSTEM_LIMIT, 5);
  HeldVariable held(r);
  cdrWrite(pm, value, static_cast<uint8_t*>(r.vaddr));
  if (held.complete(SVP_SPECIFY) != 0) SignalError(pm, MSG_SYSTEM_LIMIT, 5);
}

// The name stands as an ordinary variable holding the referenced value while the indexed
// assignment builds the new value, and is the shared name again before anything else runs.
static void svIndexedAccess(PMR* pm, int32_t entry, int32_t table, int32_t a, const IndexList& idx, int32_t v) {
  auto slot = [&] { return RiAddr(pm, table) + entry; };
  int32_t token = EntryValue(slot());
  RiTake(pm, a, nullptr);
  EntryValue(slot()) = a;
  EntryClass(slot()) = NC_VARIABLE;
  auto restore = [&] {
    int32_t now = EntryValue(slot());
    EntryValue(slot()) = token;
    EntryClass(slot()) = NC_SHARED_VAR;
    return now;
  };
  int32_t value;
  try {
    IndexAssign(pm, entry, table, a, idx, v);
  } catch (...) {
    int32_t now = restore();
    if (now > 0) RiDrop(pm, now);
    throw;
  }
  value = restore();
  if (value <= 0) return;
  try {
    SvAssign(pm, token, value);
  } catch (...) {
    RiDrop(pm, value);
    throw;
  }
  RiDrop(pm, value);
}

static void svRetractName(PMR* pm, int32_t token) {
  if (token <= 0) return;
  Srb r = request(pm, SVP_RETRACT, token);
  if (svps(&r) == 0) servePending(pm);
}

// ---- the system functions ------------------------------------------------------------------

namespace {

// One row of a name argument: the workspace name and the name the variable is offered under.
struct NameRow {
  std::string name, shared;
  bool valid;
};

bool isName(const std::string& s) {
  if (s.empty() || uint8_t(s[0]) == kQuad) return false;
  uint8_t c0 = uint8_t(s[0]);
  if ((c0 >= '0' && c0 <= '9') || c0 == 0xFD) return false;
  for (char c : s)
    if (!(NameCharFlags(uint8_t(c)) & NF_NAME)) return false;
  return true;
}

NameRow parseRow(const std::string& row) {
  size_t a = row.find_first_not_of(' ');
  if (a == std::string::npos) return {"", "", false};
  size_t b = row.find(' ', a);
  NameRow r{row.substr(a, b == std::string::npos ? std::string::npos : b - a), "", true};
  size_t c = b == std::string::npos ? b : row.find_first_not_of(' ', b);
  if (c != std::string::npos) {
    size_t d = row.find(' ', c);
    r.shared = row.substr(c, d == std::string::npos ? std::string::npos : d - c);
  } else {
    r.shared = r.name;
  }
  r.valid = isName(r.name) && isName(r.shared) && r.shared.size() <= 255;
  return r;
}

// The names of a right argument; *matrix tells a matrix (one result item per row) apart.
std::vector<NameRow> nameRows(PMR* pm, int32_t ri, bool* matrix) {
  MEntry* h = Blk(RiAddr(pm, ri));
  if (h->type != XC && h->type != XCL) SignalError(pm, MSG_DOMAIN, 0);
  if (h->rank > 2) SignalError(pm, MSG_RANK, 0);
  *matrix = h->rank == 2;
  bool lossless = true;
  std::string all = OneByteText(pm, ri, &lossless);
  std::vector<NameRow> rows;
  if (!*matrix) {
    rows.push_back(parseRow(all));
    if (!lossless) rows.back().valid = false;
    return rows;
  }
  int32_t nr = h->dims()[0], nc = h->dims()[1];
  for (int32_t r = 0; r < nr; ++r) {
    std::string t = all.substr(size_t(r) * size_t(nc), size_t(nc));
    NameRow row = parseRow(t);
    // A character with no one-byte form cannot belong to a name.
    if (t.find(char(0xF9)) != std::string::npos && !lossless) row.valid = false;
    rows.push_back(row);
  }
  return rows;
}

// The symbol entry of a name in the active table, 0 when it has none (inserted with `insert`).
int32_t entryOf(PMR* pm, const std::string& name, bool insert) {
  if (!insert) {
    uint8_t* e = FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(name.data()), int(name.size()));
    return e ? int32_t(e - pm->heap.AST) : 0;
  }
  pm->scan->scanlen = int32_t(name.size());
  return ScanToken(pm, reinterpret_cast<const uint8_t*>(name.data()));
}

// The token of a shared name, 0 when the name is not shared.
int32_t sharedToken(PMR* pm, const NameRow& row) {
  if (!row.valid) return 0;
  int32_t e = entryOf(pm, row.name, false);
  if (e < kFirstNameEntry) return 0;
  uint8_t* p = pm->heap.AST + e;
  return EntryClass(p) == NC_SHARED_VAR ? EntryValue(p) : 0;
}

bool isNumeric(uint8_t type) { return type == XB || type == XI || type == XF || type == XAPV; }

// A whole number of a numeric array, else DOMAIN ERROR.
int32_t wholeAt(PMR* pm, int32_t ri, int64_t k) {
  double v = NumberAt(pm, ri, k);
  if (!(std::fabs(v) < 2147483648.0) || v != std::floor(v)) SignalError(pm, MSG_DOMAIN, 0);
  return int32_t(v);
}

// One integer per name: a scalar for a vector argument, a vector for a matrix.
PrimResult finishNumbers(PMR* pm, const std::vector<int32_t>& v, bool matrix) {
  if (!matrix) return PrimValue(Owner(MakeIntegerScalar(pm, v.at(0))));
  uint8_t* z = AllocArray(pm, int64_t(v.size()), 1, XI);
  for (size_t k = 0; k < v.size(); ++k) *W32(Blk(z)->data(), int(4 * k)) = v[k];
  return PrimValue(Owner(z));
}

// Four bits per name, most significant first: a 4-item vector, or an n×4 matrix.
PrimResult finishBits(PMR* pm, const std::vector<int>& v, bool matrix) {
  uint8_t* z = AllocArray(pm, 4 * int64_t(v.size()), matrix ? 2 : 1, XB);
  if (matrix) {
    Blk(z)->dims()[0] = int32_t(v.size());
    Blk(z)->dims()[1] = 4;
  }
  uint8_t* d = Blk(z)->data();
  memset(d, 0, size_t((4 * v.size() + 7) / 8));
  for (size_t k = 0; k < v.size(); ++k)
    for (size_t b = 0; b < 4; ++b)
      if (v[k] & (8 >> b)) d[(4 * k + b) / 8] |= uint8_t(0x80 >> ((4 * k + b) % 8));
  return PrimValue(Owner(z));
}

// The processor numbers of ⎕SVO's left argument, one per name.
std::vector<int32_t> processors(PMR* pm, int32_t ri, size_t names) {
  MEntry* h = Blk(RiAddr(pm, ri));
  if (h->rank > 1) SignalError(pm, MSG_RANK, 0);
  if (!isNumeric(h->type)) SignalError(pm, MSG_DOMAIN, 0);
  if (h->rank == 1 && size_t(h->nelm) != names) SignalError(pm, MSG_LENGTH, 0);
  std::vector<int32_t> p(names);
  for (size_t k = 0; k < names; ++k) {
    p[k] = wholeAt(pm, ri, h->rank ? int64_t(k) : 0);
    if (p[k] < 0) SignalError(pm, MSG_DOMAIN, 0);
  }
  return p;
}

// Offers one name to processor proc; the degree of coupling, 0 when nothing was shared.
int32_t offer(PMR* pm, const NameRow& row, int32_t proc) {
  if (!row.valid || proc == 0) return 0;
  int32_t e = entryOf(pm, row.name, true);
  if (e < kFirstNameEntry) return 0;
  uint8_t cls = EntryClass(pm->heap.AST + e);
  if (cls == NC_SHARED_VAR) {
    Srb r = request(pm, SVP_SHARE, *W32(pm->heap.AST, e));
    r.partner.proc = proc;
    if (svps(&r) != 0 || r.partner.proc != proc) return 0;
    return r.coupling;
  }
  if (cls != NC_VARIABLE) return 0;
  // The variable keeps its value until the share has succeeded: a failed offer loses nothing.
  int32_t old = *W32(pm->heap.AST, e);
  std::vector<uint8_t> item;
  if (old > 0) {
    item.resize(size_t(cdrSize(pm, old, 0)));
    cdrWrite(pm, old, item.data());
  }
  Srb r = request(pm, SVP_SHARE, 0);
  r.partner.proc = proc;
  memcpy(r.name, row.shared.data(), row.shared.size());
  r.vaddr = item.empty() ? nullptr : item.data();
  r.vlen = int32_t(item.size());
  int rc = svps(&r);
  if (proc == 101) ServeStackInputEvents(pm);
  if (rc != 0 || r.coupling == 0) {
    if (rc == 0 && r.scbtoken) SvRetractName(pm, int32_t(r.scbtoken));
    return 0;
  }
  uint8_t* p = pm->heap.AST + e;
  EntryClass(p) = NC_SHARED_VAR;
  EntryValue(p) = int32_t(r.scbtoken);
  if (old > 0) RiDrop(pm, old);
  return r.coupling;
}

int32_t degree(PMR* pm, const NameRow& row) {
  int32_t token = sharedToken(pm, row);
  if (!token) return 0;
  Srb r = request(pm, SVP_SHARE, token);
  return svps(&r) == 0 ? r.coupling : 0;
}

// The four control bits a left argument of ⎕SVC gives each name.
std::vector<int> controlBits(PMR* pm, int32_t ri, size_t names) {
  MEntry* h = Blk(RiAddr(pm, ri));
  if (h->rank > 2) SignalError(pm, MSG_RANK, 0);
  if (!isNumeric(h->type)) SignalError(pm, MSG_DOMAIN, 0);
  std::vector<int> bits(names);
  if (h->nelm == 1 && h->rank < 2) {
    int32_t n = wholeAt(pm, ri, 0);
    int b = int(((-int64_t(n)) % 16 + 16) % 16);
    std::fill(bits.begin(), bits.end(), b);
    return bits;
  }
  bool vector = h->rank == 1 && h->nelm == 4;
  bool table = h->rank == 2 && h->dims()[1] == 4 && size_t(h->dims()[0]) == names;
  if (!vector && !table) SignalError(pm, MSG_LENGTH, 0);
  for (size_t k = 0; k < names; ++k) {
    int b = 0;
    for (int j = 0; j < 4; ++j) {
      int32_t v = wholeAt(pm, ri, (table ? 4 * int64_t(k) : 0) + j);
      if (v != 0 && v != 1) SignalError(pm, MSG_DOMAIN, 0);
      b = b << 1 | v;
    }
    bits[k] = b;
  }
  return bits;
}

int control(PMR* pm, const NameRow& row, int bits, bool set) {
  int32_t token = sharedToken(pm, row);
  if (!token) return 0;
  Srb r = request(pm, set ? SVP_SETACV : SVP_SEEACV, token);
  r.acv = uint16_t(bits);
  return svps(&r) == 0 ? (r.acv & 15) : 0;
}

int accessState(PMR* pm, const NameRow& row) {
  int32_t token = sharedToken(pm, row);
  if (!token) return 0;
  Srb r = request(pm, SVP_STATE, token);
  return svps(&r) == 0 ? (r.state & 15) : 0;
}

// Retracts a shared name; it keeps the variable's last value. The degree before the retraction.
int32_t retractName(PMR* pm, const NameRow& row) {
  int32_t token = sharedToken(pm, row);
  if (!token) return 0;
  int32_t e = entryOf(pm, row.name, false);
  Srb r;
  int rc = lockVariable(pm, token, r);
  int32_t value = 0, coupling = r.coupling;
  if (rc == 0) {
    HeldVariable held(r);
    if (r.vlen > 0) {
      value = cdrRead(pm, r.vaddr, r.vlen);
      if (value == 0) SignalError(pm, MSG_WS_FULL, 0);
      if (value < 0) SignalError(pm, MSG_VALUE, 0);
    }
    held.complete(SVP_RELEASE);
  }
  uint8_t* p = pm->heap.AST + e;
  EntryClass(p) = NC_VARIABLE;
  EntryValue(p) = value > 0 ? value : 0;
  SvRetractName(pm, token);
  return rc == 0 ? coupling : 0;
}

// ⎕SVQ: the processors offering variables to the user, or the names one of them offers.
PrimResult query(PMR* pm, int32_t ri) {
  MEntry* h = Blk(RiAddr(pm, ri));
  if (h->rank > 1) SignalError(pm, MSG_RANK, 0);
  if (h->nelm > 0 && !isNumeric(h->type)) SignalError(pm, MSG_DOMAIN, 0);
  if (h->type == XPTR) SignalError(pm, MSG_DOMAIN, 0);
  if (h->nelm > 1) SignalError(pm, MSG_LENGTH, 0);
  int32_t proc = h->nelm ? wholeAt(pm, ri, 0) : 0;
  if (proc < 0) SignalError(pm, MSG_DOMAIN, 0);
  std::vector<int32_t> procs;
  std::vector<std::string> names;
  int32_t osn = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    Srb r = request(pm, SVP_SCAN, 0);
    r.osn = osn;
    r.partner.proc = proc;
    if (svps(&r) != 0) break;
    osn = r.osn;
    if (h->nelm == 0) {
      if (std::find(procs.begin(), procs.end(), r.partner.proc) == procs.end()) procs.push_back(r.partner.proc);
    } else {
      names.emplace_back(r.name, strnlen(r.name, sizeof r.name));
    }
  }
  if (h->nelm == 0) {
    uint8_t* z = AllocArray(pm, int64_t(procs.size()), 1, XI);
    for (size_t k = 0; k < procs.size(); ++k) *W32(Blk(z)->data(), int(4 * k)) = procs[k];
    return PrimValue(Owner(z));
  }
  size_t width = 0;
  for (auto& n : names) width = std::max(width, n.size());
  uint8_t* z = AllocArray(pm, int64_t(names.size() * width), 2, XC);
  Blk(z)->dims()[0] = int32_t(names.size());
  Blk(z)->dims()[1] = int32_t(width);
  uint8_t* d = Blk(z)->data();
  memset(d, ' ', names.size() * width);
  for (size_t k = 0; k < names.size(); ++k) std::copy_n(names[k].data(), names[k].size(), d + k * width);
  return PrimValue(Owner(z));
}

}  // namespace

PrimResult QuadSV(PMR* pm, const PrimCall& c) {
  bool dyadic = c.valence == 2;
  uint8_t fn = c.fnMark;
  if (fn == 'C') return query(pm, c.right);
  bool matrix = false;
  std::vector<NameRow> rows = nameRows(pm, c.right, &matrix);
  switch (fn) {
    case 'B': {  // ⎕SVO
      std::vector<int32_t> v(rows.size());
      if (dyadic) {
        std::vector<int32_t> procs = processors(pm, c.left, rows.size());
        for (size_t k = 0; k < rows.size(); ++k) v[k] = offer(pm, rows[k], procs[k]);
      } else {
        for (size_t k = 0; k < rows.size(); ++k) v[k] = degree(pm, rows[k]);
      }
      return finishNumbers(pm, v, matrix);
    }
    case 'A': {  // ⎕SVC
      std::vector<int> bits(rows.size());
      std::vector<int> want = dyadic ? controlBits(pm, c.left, rows.size()) : bits;
      for (size_t k = 0; k < rows.size(); ++k) bits[k] = control(pm, rows[k], want[k], dyadic);
      return finishBits(pm, bits, matrix);
    }
    case 'F': {  // ⎕SVS
      std::vector<int> bits(rows.size());
      for (size_t k = 0; k < rows.size(); ++k) bits[k] = accessState(pm, rows[k]);
      return finishBits(pm, bits, matrix);
    }
    case 'D': {  // ⎕SVR
      std::vector<int32_t> v(rows.size());
      for (size_t k = 0; k < rows.size(); ++k) v[k] = retractName(pm, rows[k]);
      return finishNumbers(pm, v, matrix);
    }
    default: SignalError(pm, MSG_SYSTEM_ERROR, 0);
  }
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  SvReference.fn = svReference;
  SvAssign.fn = svAssign;
  SvRetractName.fn = svRetractName;
  SvIndexedAccess.fn = svIndexedAccess;
  return true;
}();

}  // namespace kalo
