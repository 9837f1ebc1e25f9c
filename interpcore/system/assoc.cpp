// ⎕NA and the name-association processors: the per-instance table of loaded processor libraries,
// the calls into them with a private call-form copy of a name's association record, and the uses
// of associated variables and functions. A processor library is loaded only from the directory of
// the interpreter library, by absolute path, and stays loaded until the instance ends.
#include "assoc.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "../analyser/defcall.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/errorstate.h"
#include "../base/syntaxmap.h"
#include "../heap/assocsvc.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "cdrconv.h"
#include "namespace.h"
#include "progif.h"
#include "sysserv.h"

namespace kalo {

namespace {

struct ProcessorSlot {
  int32_t number = 0;
  void* library = nullptr;
  KaloAssocEntry entry = nullptr;
  intptr_t work = 0;
  char name[16] = {};
};

struct ProcessorTable {
  ProcessorSlot slot[kProcessorSlots];
  bool registered = false;  // the instance was given a handle for the processors' call-backs
  KaloAssocRecord lent{};   // the call form a caller asked for by name
};

std::mutex gTablesLock;
std::unordered_map<PMR*, std::unique_ptr<ProcessorTable>> gTables;

ProcessorTable* tableOf(PMR* pm, bool make) {
  std::lock_guard<std::mutex> g(gTablesLock);
  auto it = gTables.find(pm);
  if (it != gTables.end()) return it->second.get();
  if (!make) return nullptr;
  auto t = std::make_unique<ProcessorTable>();
  ProcessorTable* p = t.get();
  gTables.emplace(pm, std::move(t));
  return p;
}

void dropTable(PMR* pm) {
  std::lock_guard<std::mutex> g(gTablesLock);
  gTables.erase(pm);
}

double clockTicks() {
  using namespace std::chrono;
  return double(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sessionLine(PMR* pm, const std::string& text) {
  std::string line = text + "\r";
  HostWrite(pm, 8, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

uint8_t* addressOf(PMR* pm, int32_t ri) {
  uint8_t* b = ObjectByRI(pm, ri);
  if (!b) return nullptr;
  return Blk(b)->type == XTWA ? b + 16 : b;
}

int32_t i32(const uint8_t* r, int off) {
  int32_t v;
  memcpy(&v, r + off, 4);
  return v;
}

// The record of ri, which must be an association record; SYSTEM ERROR otherwise.
uint8_t* recordOf(PMR* pm, int32_t ri) {
  uint8_t* r = ObjectByRI(pm, ri);
  if (!r || Blk(r)->type < XFNA || Blk(r)->type > XUNR || Blk(r)->size < uint32_t(kArBytes))
    SignalError(pm, MSG_SYSTEM_ERROR, 0);
  return r;
}

// Loads "assoc<nnn>.so" from the processor directory; 0 or the system's error code.
int loadLibrary(ProcessorSlot& s, std::string& what) {
  snprintf(s.name, sizeof s.name, "assoc%03d", s.number);
  std::string path = std::string(ProcessorDirectory()) + "/" + s.name + ".so";
  what = s.name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno ? errno : ENOENT;
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return ENOEXEC;
  void* sym = dlsym(lib, s.name);
  if (!sym) {
    dlclose(lib);
    what = "";
    return ENOENT;
  }
  s.library = lib;
  s.entry = reinterpret_cast<KaloAssocEntry>(sym);
  return 0;
}

void freeSlot(ProcessorSlot& s) { s = ProcessorSlot{}; }

}  // namespace

const char* ProcessorDirectory() {
  static std::string dir = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ProcessorDirectory), &info) && info.dli_fname) {
      std::string p = info.dli_fname;
      size_t k = p.rfind('/');
      if (k != std::string::npos) return p.substr(0, k);
    }
    return std::string("/nonexistent");
  }();
  return dir.c_str();
}

void AssocCallForm(PMR* pm, const uint8_t* r, KaloAssocRecord* c) {
  memset(c, 0, sizeof *c);
  memcpy(c, r, 13);
  c->call_flags = r[kArCallFlags];
  c->instance = pm->handle;
  c->ri_left = i32(r, kArRiLeft);
  c->ri_right = i32(r, kArRiRight);
  c->sur_name = i32(r, kArSurName);
  c->ri_result_proto = i32(r, kArResultProto);
  c->ri_left_proto = i32(r, kArLeftProto);
  c->ri_right_proto = i32(r, kArRightProto);
  c->result_simple = i32(r, kArResultSimple);
  c->processor_number = i32(r, kArProcessor);
  c->interface_token = i32(r, kArToken);
  c->ns_stamp = i32(r, kArNsStamp);
  int32_t h = i32(r, kArHandle);
  if (r[12] == XUNR && h > 1) c->handle = reinterpret_cast<intptr_t>(ImageAddress(uint32_t(h - 1)));
  else c->handle = h;
  memcpy(&c->time_stamp, r + kArTime, 8);
  c->kind = r[kArKind];
  c->name_length = r[kArNameLength];
  memcpy(c->own1, r + kArOwn1, sizeof c->own1);
  c->expected_class = r[kArExpected];
  memcpy(c->own2, r + kArOwn2, sizeof c->own2);
  memcpy(&c->block.code, r + kArCode, 2);
  memcpy(&c->block.reason, r + kArReason, 2);
  c->ns_table = i32(r, kArNsTable);
  c->ns_entry = i32(r, kArNsEntry);
  c->ns_class = i32(r, kArNsClass);
  c->accounting = r[kArAccounting];
  memcpy(&c->cpu_time, r + kArCpu, 8);
  memcpy(&c->call_count, r + kArCount, 8);
}

void AssocSavedForm(const KaloAssocRecord* c, uint8_t* r) {
  auto put = [&](int off, int32_t v) { memcpy(r + off, &v, 4); };
  put(8, c->nelm);  // a variable's value count, which its processor keeps current
  r[12] = c->type;
  r[kArCallFlags] = c->call_flags;
  r[14] = r[15] = 0;
  memset(r + 16, 0, 4);
  put(kArRiLeft, c->ri_left);
  put(kArRiRight, c->ri_right);
  put(kArSurName, c->sur_name);
  put(kArResultProto, c->ri_result_proto);
  put(kArLeftProto, c->ri_left_proto);
  put(kArRightProto, c->ri_right_proto);
  put(kArResultSimple, c->result_simple);
  put(kArProcessor, c->processor_number);
  put(kArToken, c->interface_token);
  put(kArNsStamp, c->ns_stamp);
  // A namespace image is kept as an image handle (offset by one: 1 names the workspace's own
  // table); any other handle is the processor's 32-bit word.
  int32_t h;
  if (c->kind == 0 && c->handle > 1) {
    int32_t old = i32(r, kArHandle);
    const uint8_t* image = reinterpret_cast<const uint8_t*>(c->handle);
    if (old > 1 && ImageAddress(uint32_t(old - 1)) == image) {
      h = old;
    } else {
      if (r[12] == XUNR && old > 1) ImageHandleClose(uint32_t(old - 1));
      h = int32_t(ImageHandle(image) + 1);
    }
  } else {
    h = int32_t(c->handle);
    if (h == 0 && c->handle != 0) h = 1;
  }
  put(kArHandle, h);
  memcpy(r + kArTime, &c->time_stamp, 8);
  r[72] = r[73] = 0;
  r[kArKind] = c->kind;
  r[kArNameLength] = c->name_length;
  memset(r + 76, 0, 4);
  memcpy(r + kArOwn1, c->own1, sizeof c->own1);
  r[kArExpected] = c->expected_class;
  memcpy(r + kArOwn2, c->own2, sizeof c->own2);
  memset(r + kArCode, 0, 64);
  memcpy(r + kArCode, &c->block.code, 2);
  memcpy(r + kArReason, &c->block.reason, 2);
  put(kArNsTable, c->ns_table);
  put(kArNsEntry, c->ns_entry);
  put(kArNsClass, c->ns_class);
  memset(r + kArAccounting, 0, 4);
  r[kArAccounting] = c->accounting;
  memcpy(r + kArCpu, &c->cpu_time, 8);
  memcpy(r + kArCount, &c->call_count, 8);
}

KaloAssocRecord* LendCallForm(PMR* pm, int32_t ri) {
  uint8_t* r = recordOf(pm, ri);
  ProcessorTable* t = tableOf(pm, true);
  AssocCallForm(pm, r, &t->lent);
  t->lent.block.service = PiServiceEntry();
  t->lent.block.instance = pm->handle;
  return &t->lent;
}

int FindProcessor(PMR* pm, int32_t number) {
  if (number < 1 || number > 999) return -1;
  ProcessorTable* t = tableOf(pm, true);
  int free = -1;
  for (int k = 0; k < kProcessorSlots; ++k) {
    if (t->slot[k].number == number && t->slot[k].library) return k;
    if (free < 0 && t->slot[k].number == 0) free = k;
  }
  if (free < 0) return -1;
  ProcessorSlot& s = t->slot[free];
  s.number = number;
  std::string what;
  if (int err = loadLibrary(s, what)) {
    char text[128];
    if (what.empty()) snprintf(text, sizeof text, "QuadNA: Error %i locating routine %s", err, s.name);
    else snprintf(text, sizeof text, "QuadNA: Error %i loading dll %s", err, s.name);
    freeSlot(s);
    sessionLine(pm, text);
    return -1;
  }
  if (!pm->handle) {
    pm->handle = RegisterInstance(pm);
    t->registered = pm->handle != 0;
  }
  KaloAssocRecord init;
  memset(&init, 0, sizeof init);
  init.processor_number = number;
  init.block.code = KALO_ASSOC_INIT;
  s.work = 0;
  CallProcessor(pm, free, &init);
  if (init.block.code != 0) {
    dlclose(s.library);
    freeSlot(s);
    return -1;
  }
  s.work = init.block.word1;
  return free;
}

void CallProcessor(PMR* pm, int slot, KaloAssocRecord* c, bool leftIsIndex) {
  ProcessorTable* t = tableOf(pm, false);
  if (!t || slot < 0 || slot >= kProcessorSlots || !t->slot[slot].entry) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  ProcessorSlot& s = t->slot[slot];
  int state = c->block.code;
  c->instance = pm->handle;
  c->block.instance = pm->handle;
  c->block.word1 = s.work;
  c->block.word2 = pm->context;
  c->block.word3 = 0;
  c->block.service = PiServiceEntry();
  c->block.stamp = int32_t(pm->heap.gcount);
  c->block.result_address = addressOf(pm, c->block.result_ri);
  c->block.left_address = leftIsIndex ? nullptr : addressOf(pm, c->block.left_ri);
  c->block.right_address = addressOf(pm, c->block.right_ri);
  PMR** current = CurrentInstanceSlot();
  PMR* prev = *current;
  *current = pm;
  s.entry(c);
  *current = prev;
  if (state == KALO_ASSOC_TERMINATE || c->ri <= 0) return;
  // The record may have moved, or been replaced or resized, through a call-back.
  uint8_t* r = ObjectByRI(pm, c->ri);
  if (!r) return;
  if (Blk(r)->type >= XFNA && Blk(r)->type <= XUNR && Blk(r)->size == c->dsize) {
    AssocSavedForm(c, r);
  } else if (Blk(r)->size >= uint32_t(kArCode + 2)) {
    int16_t gone = -1;
    memcpy(r + kArCode, &gone, 2);
  }
}

namespace {

// The three prototypes of a record go before it is associated again.
void dropPrototypes(PMR* pm, int32_t ri) {
  for (int off : {kArResultProto, kArLeftProto, kArRightProto}) {
    uint8_t* r = RiAddr(pm, ri);
    int32_t v = i32(r, off);
    memset(r + off, 0, 4);
    if (v > 0) RiDrop(pm, v);
  }
}

}  // namespace

int ProcessorCall(PMR* pm, int32_t ri) {
  uint8_t* r = recordOf(pm, ri);
  int slot = FindProcessor(pm, i32(r, kArProcessor));
  if (slot < 0) return 1;
  dropPrototypes(pm, ri);
  r = RiAddr(pm, ri);
  r[kArKind] = 0;
  double now = clockTicks();
  memcpy(r + kArTime, &now, 8);
  KaloAssocRecord c;
  AssocCallForm(pm, r, &c);
  memset(&c.block, 0, sizeof c.block);
  c.block.code = KALO_ASSOC_ASSOCIATE;
  c.block.left_ri = c.ri_left;
  if (c.ri_left > 0) RiTake(pm, c.ri_left, nullptr);
  uint8_t* name = ObjectByRI(pm, c.sur_name);
  std::vector<uint8_t> text;
  if (name && Blk(name)->type == XC) {
    text.assign(Blk(name)->data(), Blk(name)->data() + std::min<int32_t>(Blk(name)->nelm, 255));
    c.name = text.data();
    c.name_length = uint8_t(text.size());
  }
  int32_t left = c.block.left_ri;
  CallProcessor(pm, slot, &c);
  pm->heap.tempmark = pm->heap.ALM;
  if (left > 0) RiDrop(pm, left);
  return c.block.code;
}

namespace {

// A character message of rank 2 or more (an ⎕EM from a second instance, say) becomes its first
// row, trailing blanks dropped. It is shortened in place, so that it stays where the processor
// made it and is no temporary of the failed statement; false when it is shared.
bool toFirstRow(PMR* pm, int32_t m) {
  if (RiEnt(pm, m)->count != 1) return false;
  uint8_t* b = RiAddr(pm, m);
  size_t width = Blk(b)->type == XCL ? 4 : 1;
  int64_t n = Blk(b)->nelm ? Blk(b)->dims()[Blk(b)->rank - 1] : 0;
  auto blank = [&](int64_t k) {
    uint32_t c = 0;
    memcpy(&c, Blk(b)->data() + int64_t(width) * k, width);
    return c == ' ';
  };
  while (n > 0 && blank(n - 1)) --n;
  // A vector's data begins after its one dimension, below where the message's data lies.
  memmove(reinterpret_cast<uint8_t*>(Blk(b) + 1) + 4, Blk(b)->data(), size_t(n) * width);
  return ShortenArray(pm, m, n, 1) != nullptr;
}

// Signals the processor's failure: 99 brings its own message (a character array) as the error
// text, with the event type in word2 and word3.
[[noreturn]] void processorError(PMR* pm, const KaloAssocRecord& c) {
  int code = c.block.code;
  if (code == 99) {
    int32_t m = int32_t(c.block.word1);
    uint8_t* b = ObjectByRI(pm, m);
    bool text = b && (Blk(b)->type == XC || Blk(b)->type == XCL);
    if (text && Blk(b)->rank > 1) text = toFirstRow(pm, m);
    if (text) {
      if (pm->err->esri > 0) RiDrop(pm, pm->err->esri);
      pm->err->esri = m;
      code = 98;
    } else if (b) {
      RiDrop(pm, m);
    }
    // Not a ⎕ES: the function whose line called the processor stays, suspended on that line.
    pm->err->eset[0] = int32_t(c.block.word2);
    pm->err->eset[1] = int32_t(c.block.word3);
  }
  if (code == MSG_INTERRUPT) pm->pt->flags |= SF_ATTENTION;
  if (code < 1 || code > 99) code = MSG_SYSTEM_ERROR;
  SignalError(pm, code, c.block.reason);
}

// The record of ri with a live association: associated first when it has no handle.
void ensureAssociated(PMR* pm, int32_t ri, int failure) {
  uint8_t* r = recordOf(pm, ri);
  if (i32(r, kArHandle) != 0) return;
  if (ProcessorCall(pm, ri) != 0) SignalError(pm, failure, 0);
}

// One use of a variable (state 3) with the given operation and pairs; the result's ri.
int32_t useVariable(PMR* pm, int32_t ri, int op, int32_t first, bool firstAddress, int32_t second) {
  ensureAssociated(pm, ri, MSG_VALUE);
  uint8_t* r = recordOf(pm, ri);
  int slot = FindProcessor(pm, i32(r, kArProcessor));
  if (slot < 0) SignalError(pm, MSG_VALUE, 0);
  r = RiAddr(pm, ri);
  KaloAssocRecord c;
  AssocCallForm(pm, r, &c);
  memset(&c.block, 0, sizeof c.block);
  c.block.code = KALO_ASSOC_USE;
  c.block.reason = int16_t(op);
  c.block.left_ri = first;
  c.block.right_ri = second;
  CallProcessor(pm, slot, &c, !firstAddress);
  if (c.block.code != 0) processorError(pm, c);
  if (op != KALO_OP_ASSIGN && op != KALO_OP_PUTITEM && op != KALO_OP_CATENATE && op != KALO_OP_SIZE)
    pm->heap.tempmark = pm->heap.ALM;
  return c.block.result_ri;
}

// Processor time of this thread in milliseconds, the unit of the line-timing clock; read on its
// own so that timing a call leaves the line-timing mark where it is.
int64_t threadCpuMs() {
  struct rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  auto ms = [](const timeval& t) { return int64_t(t.tv_sec) * 1000 + t.tv_usec / 1000; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// An operand as an associated operator's processor gets it: an array as it is, a function as
// its name (a defined function's, or a primitive's symbol), which the processor applies through
// the request service. Counted; DOMAIN ERROR for a function without a name.
int32_t operandObject(PMR* pm, int32_t v, uint8_t mark) {
  std::vector<uint8_t> name;
  if (ValueMark(mark) && v > 0) {
    uint8_t* o = RiAddr(pm, v);
    if (Blk(o)->type < XDFS) {
      if (Blk(o)->type == XVRA) return GetAssociatedVariable(pm, v, XVRA);
      RiTake(pm, v, nullptr);
      return v;
    }
    if (Blk(o)->type != XDFS) SignalError(pm, MSG_DOMAIN, 0);
    int32_t table = *W32(o, kFnTable);
    uint8_t* t = table > 0 && ObjectByRI(pm, table) ? RiAddr(pm, table) : pm->heap.AST;
    uint8_t* e = t + *W32(o, kFnName);
    name.assign(EntryName(e), EntryName(e) + EntryLength(e));
  } else if (!ValueMark(mark) && mark != 0 && mark != MK_AXIS && v == 0) {
    name.push_back(mark);
  } else {
    SignalError(pm, MSG_DOMAIN, 0);
  }
  uint8_t* z = AllocArray(pm, int64_t(name.size()), 1, XC);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  memcpy(Blk(z)->data(), name.data(), name.size());
  return Owner(z);
}

}  // namespace

static int32_t associatedCall(PMR* pm, int32_t ri, int32_t left, int32_t right) {
  return AssociatedOperatorCall(pm, ri, {}, left, right);
}

static int32_t associatedOperatorCall(PMR* pm, int32_t ri, const AssocOperands& ops, int32_t left, int32_t right) {
  ensureAssociated(pm, ri, MSG_VALENCE);
  RiTake(pm, ri, nullptr);
  struct Hold {
    PMR* pm;
    int32_t ri;
    ~Hold() { RiDrop(pm, ri); }
  } hold{pm, ri};
  uint8_t* r = recordOf(pm, ri);
  int slot = FindProcessor(pm, i32(r, kArProcessor));
  if (slot < 0) SignalError(pm, MSG_VALENCE, 0);
  r = RiAddr(pm, ri);
  int valence = (r[kArCallFlags] >> 1) & 3;
  // An operator's derived function always takes a right argument; bit 1 allows a left one.
  if (Blk(r)->type == XOPM || Blk(r)->type == XOPD) valence = (r[kArCallFlags] & 2) ? 2 : 1;
  if ((left && valence < 2) || (!left && right && valence < 1)) SignalError(pm, MSG_VALENCE, 0);
  if (r[kArAccounting] & 8) {
    double n;
    memcpy(&n, r + kArCount, 8);
    n += 1;
    memcpy(r + kArCount, &n, 8);
  }
  int32_t resultProto = i32(r, kArResultProto);
  int32_t result = 0;
  if (resultProto > 0) {
    uint8_t* p = ObjectByRI(pm, resultProto);
    if (!p) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    uint8_t* z = GETSPACE(pm, int64_t(Blk(p)->size));
    if (!z) SignalError(pm, MSG_WS_FULL, 0);
    p = RiAddr(pm, resultProto);
    int32_t owner = Owner(z);
    uint32_t size = Blk(z)->size;
    memcpy(z, p, Blk(p)->size);
    Blk(z)->owner = owner;
    Blk(z)->size = size;
    result = owner;
  }
  // Associated variables as arguments are fetched first; each pair holds its own reference. An
  // argument with a pattern goes as the work area of its storage.
  auto argument = [&](int32_t a, int protoAt) -> int32_t {
    if (a <= 0) return 0;
    int32_t v = a;
    if (Blk(RiAddr(pm, a))->type == XVRA) v = GetAssociatedVariable(pm, a, XVRA);
    else RiTake(pm, a, nullptr);
    int32_t proto = i32(RiAddr(pm, ri), protoAt);
    if (proto <= 0 || v <= 0) return v;
    int rc = 0;
    int32_t wa = ArrayToStorage(pm, v, proto, &rc);
    RiDrop(pm, v);
    if (!wa) SignalError(pm, rc == 3 || rc == 4 || rc == 9 || rc == 10 ? rc : MSG_DOMAIN, 0);
    return wa;
  };
  int32_t l = argument(left, kArLeftProto);
  struct Drop {
    PMR* pm;
    int32_t ri;
    ~Drop() {
      if (ri > 0) RiDrop(pm, ri);
    }
  } dropLeft{pm, l};
  int32_t rr = argument(right, kArRightProto);
  dropLeft.ri = 0;
  // An operator's operands ride in the call copy's reserved words, each with its own reference.
  int32_t operand[2] = {0, 0};
  auto dropOperands = [&] {
    for (int32_t& v : operand)
      if (v > 0 && ObjectByRI(pm, v)) RiDrop(pm, v);
    operand[0] = operand[1] = 0;
  };
  r = RiAddr(pm, ri);
  if (Blk(r)->type == XOPM || Blk(r)->type == XOPD) {
    try {
      operand[0] = operandObject(pm, ops.left, ops.leftMark);
      if (Blk(RiAddr(pm, ri))->type == XOPD) operand[1] = operandObject(pm, ops.right, ops.rightMark);
    } catch (...) {
      dropOperands();
      if (l > 0) RiDrop(pm, l);
      if (rr > 0) RiDrop(pm, rr);
      if (result > 0) RiDrop(pm, result);
      throw;
    }
  }
  r = RiAddr(pm, ri);
  KaloAssocRecord c;
  AssocCallForm(pm, r, &c);
  c.reserved2[0] = operand[0];
  c.reserved2[1] = operand[1];
  memset(&c.block, 0, sizeof c.block);
  c.block.code = KALO_ASSOC_USE;
  c.block.reason = KALO_OP_REFERENCE;
  c.block.result_ri = result;
  c.block.left_ri = l;
  c.block.right_ri = rr;
  bool timed = c.accounting & 8;
  int64_t started = timed ? threadCpuMs() : 0;
  CallProcessor(pm, slot, &c);
  if (timed) {
    uint8_t* rec = RiAddr(pm, ri);
    double t;
    memcpy(&t, rec + kArCpu, 8);
    t += double(threadCpuMs() - started);
    memcpy(rec + kArCpu, &t, 8);
  }
  if (l > 0) RiDrop(pm, l);
  if (rr > 0) RiDrop(pm, rr);
  dropOperands();
  if (c.block.code != 0) {
    if (c.block.result_ri > 0 && ObjectByRI(pm, c.block.result_ri)) RiDrop(pm, c.block.result_ri);
    processorError(pm, c);
  }
  int32_t z = c.block.result_ri;
  pm->heap.tempmark = pm->heap.ALM;
  if (z <= 0) return 0;
  uint8_t* zb = ObjectByRI(pm, z);
  if (!zb) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  r = RiAddr(pm, ri);
  if (!(r[kArCallFlags] & 1)) {
    RiDrop(pm, z);
    return 0;
  }
  if (Blk(zb)->type == XTWA) {
    // A transient work area: the array inside it is the result.
    uint8_t* inner = zb + 16;
    uint32_t isize = Blk(inner)->size;
    if (isize < 16 || isize > Blk(zb)->size - 16) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    uint8_t* nb = GETSPACE(pm, int64_t(isize));
    if (!nb) SignalError(pm, MSG_WS_FULL, 0);
    zb = RiAddr(pm, z);
    int32_t owner = Owner(nb);
    uint32_t size = Blk(nb)->size;
    memcpy(nb, zb + 16, isize);
    Blk(nb)->owner = owner;
    Blk(nb)->size = size;
    RiDrop(pm, z);
    return owner;
  }
  if (Blk(zb)->type > XPTR) {
    RiDrop(pm, z);
    SignalError(pm, MSG_DOMAIN, 0);
  }
  return z;
}

void QuadNA_ProcUnLoad(PMR* pm, int slot) {
  ProcessorTable* t = tableOf(pm, false);
  if (!t) return;
  ProcessorSlot& s = t->slot[slot];
  if (!s.entry) {
    char text[160];
    snprintf(text, sizeof text, "QuadNA.1538: QuadNA_ProcUnLoad called with p->address of 0 for %s number %i", s.name,
             s.number);
    sessionLine(pm, text);
  } else {
    KaloAssocRecord c;
    memset(&c, 0, sizeof c);
    c.processor_number = s.number;
    c.block.code = KALO_ASSOC_TERMINATE;
    CallProcessor(pm, slot, &c);
  }
  if (s.library && dlclose(s.library) != 0) {
    char text[160];
    snprintf(text, sizeof text, "QuadNA: Error %i freeing %s", 1, s.name);
    sessionLine(pm, text);
  }
  freeSlot(s);
}

}  // namespace kalo

using namespace kalo;

namespace kalo {

static int releaseProcessor(PMR* pm, uint8_t* record, int state) {
  ProcessorTable* t = tableOf(pm, false);
  if (state == KALO_ASSOC_TERMINATE) {
    if (!t) return 0;
    for (int k = 0; k < kProcessorSlots; ++k)
      if (t->slot[k].number) QuadNA_ProcUnLoad(pm, k);
    if (t->registered && pm->handle) {
      RemoveInstanceHandle(pm->handle);
      pm->handle = 0;
    }
    dropTable(pm);
    return 0;
  }
  if (!t || !record || Blk(record)->size < uint32_t(kArBytes)) return 0;
  int32_t number = i32(record, kArProcessor);
  int slot = -1;
  for (int k = 0; k < kProcessorSlots; ++k)
    if (t->slot[k].number == number && t->slot[k].entry) slot = k;
  if (slot < 0 || i32(record, kArHandle) == 0) return 0;
  KaloAssocRecord c;
  AssocCallForm(pm, record, &c);
  memset(&c.block, 0, sizeof c.block);
  c.block.code = int16_t(state);
  // The record is on its way out: the processor's answer is not taken back.
  c.ri = 0;
  CallProcessor(pm, slot, &c);
  if (Blk(record)->type == XUNR && i32(record, kArHandle) > 1) ImageHandleClose(uint32_t(i32(record, kArHandle) - 1));
  return c.block.code;
}

static int32_t associatedProcessor(PMR* pm, int32_t ri) { return i32(recordOf(pm, ri), kArProcessor); }

static int32_t getAssociatedVariable(PMR* pm, int32_t ri, int) {
  return useVariable(pm, ri, KALO_OP_REFERENCE, 0, false, 0);
}

static int32_t associatedArrayOperation(PMR* pm, int32_t ri, int op, int32_t first, int32_t second) {
  bool address = op != KALO_OP_GETITEM && op != KALO_OP_PUTITEM;
  // Each processor keeps the size its structural operations count by current itself.
  return useVariable(pm, ri, op, first, address, second);
}

static int reassociateName(PMR* pm, int32_t ri) {
  uint8_t* r = ObjectByRI(pm, ri);
  if (!r || Blk(r)->type < XFNA || Blk(r)->type > XUNR) return 1;
  if (ProcessorCall(pm, ri) != 0) return 1;
  r = RiAddr(pm, ri);
  if (r[kArKind] == 0 || Blk(r)->type == XUNR) {
    if (SwitchNamespace(pm, ri) != 0) {
      NamespaceRelease(pm, ri);
      ReleaseProcessor(pm, RiAddr(pm, ri), KALO_ASSOC_FREE);
      memset(RiAddr(pm, ri) + kArHandle, 0, 4);
      return 2;
    }
  }
  return 0;
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  GetAssociatedVariable.fn = getAssociatedVariable;
  AssociatedArrayOperation.fn = associatedArrayOperation;
  AssociatedCall.fn = associatedCall;
  AssociatedOperatorCall.fn = associatedOperatorCall;
  ReassociateName.fn = reassociateName;
  AssociatedProcessor.fn = associatedProcessor;
  ReleaseProcessor.fn = releaseProcessor;
  return true;
}();

}  // namespace kalo
