// Name-association processor 15 (assoc015.so): APL variables whose values live in storage outside
// the workspace: at an address the program gives, in a data item a library exports, in storage
// the processor allocates (a CDR of any value, or elements or a record a descriptor lays out), or
// as the ADDRESS and MONITOR attributes of such a variable. Addresses cross into APL as exact
// whole numbers of the full 64-bit range (integers where they fit, else reals below 2^53), and
// storage given by address is probed through the process's memory map before it is used.
#include <dlfcn.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kalo/kaloassoc.h>

#include "extframe.h"
#include "handles.h"
#include "p15var.h"

using namespace extfns;

extern "C" {
// Nonzero lets associate take a simple numeric left argument, a byte length and an address with an
// optional reuse item. While it is 0, such an argument is refused with a domain error before any
// number in it is read.
__attribute__((visibility("default"))) int32_t LengthAddressEnabled = 0;
__attribute__((visibility("default"))) int32_t RequireValueEnabled = 1;
// Gives each new variable its starting reuse setting and also decides whether a third item is
// accepted in the left argument. While it is 0, a three-item argument is a length error.
__attribute__((visibility("default"))) int32_t ReuseEnabled = 0;
}

namespace p15 {

namespace {

// Holds every associated variable until release takes it out. The base, addressAttr and
// monitorAttr links between variables are plain pointers into the objects owned here, so release
// has to cut them before an object dies.
HandleTable<Var> gVars;

intptr_t addVar(std::unique_ptr<Var> v) { return gVars.add(std::move(v)); }
std::unique_ptr<Var> takeVar(intptr_t h) { return gVars.take(h); }

}  // namespace

// Lends the variable without giving up ownership. Callers test the result for null before using
// it.
Var* VarOf(intptr_t h) { return gVars.get(h); }

// The number indexes kText, so the entries must keep their positions, the empty one included. The
// arguments have to match the chosen format: 13 takes an int64_t and then a uintptr_t, 14 two
// strings, 15 one string.
void Message(int number, ...) {
  static const char* const kText[] = {"Insufficient storage available",
                                      "Invalid address",
                                      "Invalid length",
                                      "Invalid library",
                                      "Invalid locator",
                                      "",
                                      "Invalid pattern",
                                      "Invalid reuse",
                                      "Invalid variable name",
                                      "Not an external variable",
                                      "Not a Processor 15 variable",
                                      "Can not associate to attributes of builtin variables",
                                      "System Error",
                                      "Unable to access %" PRIi64 " bytes at address %" PRIuPTR,
                                      "Unable to find %s in library %s",
                                      "Unable to load library %s",
                                      "A name is already associated with this variable's monitor expression"};
  if (number < 0 || number > 16) return;
  char text[600];
  va_list ap;
  va_start(ap, number);
  vsnprintf(text, sizeof text, kText[number], ap);
  va_end(ap);
  fprintf(stderr, "P15: %s\n", text);
}

// Walks the mappings and moves `at` forward over each readable one that continues the range. For
// 0x3000 bytes at 0x1000, with a read-only mapping 0x1000-0x2000 and a writable one 0x2000-0x5000,
// `at` goes to 0x2000 and then 0x5000, past the end 0x4000: the result is true, with writable
// false. The answer describes the map only at the moment it is read.
bool ProbeStorage(uintptr_t address, int64_t size, bool* writable) {
  *writable = true;
  if (size <= 0) return true;
  // The second test keeps address + size from wrapping round, which would put the end below the
  // start and let the walk succeed at once.
  if (address == 0 || uintptr_t(size) > UINTPTR_MAX - address) return false;
  FILE* f = fopen("/proc/self/maps", "r");
  if (!f) return false;
  uintptr_t at = address, end = address + uintptr_t(size);
  // The mappings are listed in address order: walk them across the range without a gap.
  char line[512];
  while (at < end && fgets(line, sizeof line, f)) {
    uintptr_t lo, hi;
    char perms[5] = {};
    if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &lo, &hi, perms) != 3) continue;
    if (hi <= at) continue;
    // A mapping that starts beyond `at` leaves a gap, and one without read permission cannot be
    // used. Stopping here leaves `at` below `end`, which makes the result false.
    if (lo > at || perms[0] != 'r') break;
    if (perms[1] != 'w') *writable = false;
    at = hi;
  }
  fclose(f);
  return at >= end;
}

namespace {

// Bytes per element for the types that a DIRECT layout can have. The 0 for other types is no
// usable width.
int elementWidth(int type) {
  switch (type) {
    case T_CHAR: return 1;
    case T_INT:
    case T_CHAR4: return 4;
    case T_REAL: return 8;
    case T_CMPX: return 16;
    default: return 0;
  }
}

// The one-byte text of a character scalar or vector; 0, or RANK or DOMAIN.
int textOf(PiBlock* b, int32_t ri, std::string& out) {
  Obj* o = cbinfo(b, ri);
  if (!o) return E_DOMAIN;
  if (o->rank > 1) return E_RANK;
  if (o->type != T_CHAR && o->type != T_CHAR4) return E_DOMAIN;
  return charText(b, ri, out) ? 0 : E_DOMAIN;
}

// One whole number from a scalar or one-element vector: integers, or reals that hold an exact
// whole number in [0, 2^53) (addresses beyond 32 bits come as reals). 0 or the code.
int wholeNumber(PiBlock* b, int32_t ri, int64_t* v, bool allowNegative) {
  Obj* o = cbinfo(b, ri);
  if (!o) return E_DOMAIN;
  if (o->rank > 1) return E_RANK;
  if (o->nelm != 1) return E_LENGTH;
  if (o->type == T_REAL) {
    double d;
    memcpy(&d, o->data(), 8);
    // The comparison with floor is written so that a NaN fails it, and the magnitude test also
    // stops infinities, which equal their own floor. Thus 4294967296.0 passes and 3.5 does not.
    // From 2^53 on, a double can no longer tell neighbouring whole numbers apart.
    if (!(d == std::floor(d)) || std::fabs(d) >= 9007199254740992.0 || (!allowNegative && d < 0)) return E_DOMAIN;
    *v = int64_t(d);
    return 0;
  }
  if (o->type == T_CHAR || o->type == T_CHAR4 || o->type == T_NESTED) return E_DOMAIN;
  int32_t c = 0;
  // Other numeric types are converted to a temporary integer array. Its number is kept in c so
  // that it can be freed, which happens only after the value has been copied out of it.
  if (o->type != T_INT) {
    c = cbget(b, ri, T_INT, &o);
    if (!c) return E_DOMAIN;
  }
  int32_t x;
  memcpy(&x, o->data(), 4);
  if (c) cbfree(b, c);
  if (x < 0 && !allowNegative) return E_DOMAIN;
  *v = x;
  return 0;
}

// Compiles the descriptor and takes the layout, type and shape from its first item; allocates
// the storage when there is none. 0 or the code.
int compile(PiBlock* b, Var& v) {
  int32_t length = 0;
  int32_t wa = cbpattern(b, v.text, 3, &length);
  if (!wa) {
    Message(6);
    return b->code ? b->code : fail(b, E_DOMAIN);
  }
  // The pattern's size saturates at the largest length: storage of that size would be too small
  // for what the pattern lays out, so such a pattern is refused.
  if (length >= INT32_MAX) {
    cbfree(b, wa);
    Message(2);
    return fail(b, E_LIMIT, 9);
  }
  uint8_t* data = cbdata(b, wa);
  // The compiled pattern: a head of three words, then the first item's entry (count, code, rank,
  // then its axes from byte 32).
  const uint8_t* e = data + 16 + 12;
  int32_t count;
  memcpy(&count, e, 4);
  uint8_t code = e[4], rank = e[5];
  struct Direct {
    uint8_t code;
    int type;
  } static const kDirect[] = {{0x30, T_CHAR}, {0x32, T_CHAR4}, {0x42, T_INT}, {0x51, T_REAL}, {0xA1, T_CMPX}};
  // A code that is not in the table leaves type at -1, which sends the descriptor to the PATTERN
  // layout below.
  int type = -1;
  for (const Direct& d : kDirect)
    if (d.code == code) type = d.type;
  v.size = length;
  if (rank != 0xFF && rank <= 64) {
    v.rank = rank;
    v.dims.assign(rank, 0);
    for (int k = 0; k < rank; ++k) memcpy(&v.dims[size_t(k)], e + 32 + 4 * k, 4);
  }
  v.count = count < 0 ? 0 : count;
  // One plain array of a known type can be copied straight between storage and workspace, so the
  // text is dropped and never compiled again. Everything else keeps its text, because build and
  // storePattern compile it anew at each use.
  if (type >= 0 && count >= 0 && rank != 0xFF) {
    v.layout = Var::DIRECT;
    v.type = type;
    v.width = elementWidth(type);
    v.text.clear();
    cbfree(b, wa);
    return 0;
  }
  v.layout = Var::PATTERN;
  v.stringPattern = !v.text.empty() && (v.text[0] == 'S' || v.text[0] == 's');
  // A string pattern's length follows the value, so it starts out empty here and storePattern sets
  // the count and the axis at each assignment.
  if (v.stringPattern) {
    v.count = 0;
    if (v.rank == 1) v.dims[0] = 0;
  }
  if (!v.storage) {
    // At least one byte is requested, because calloc may return null for a size of zero and that
    // would look like a failure.
    v.size = std::max<int64_t>(length, 1);
    v.storage = static_cast<uint8_t*>(calloc(size_t(v.size), 1));
    if (!v.storage) {
      cbfree(b, wa);
      Message(0);
      return fail(b, E_LIMIT, R_STORAGE);
    }
    v.owned = true;
  }
  PiPatternArray rec{0, wa, v.storage, 0};
  Req r{reinterpret_cast<intptr_t>(&rec), 0, 0};
  int rc = request(b, PI_PATTERNARRAY, r);
  cbfree(b, wa);
  if (rc) {
    Message(12);
    return rc;
  }
  int32_t arr = int32_t(r.w1);
  Obj* o = cbinfo(b, arr);
  if (o) {
    // A progression is recorded as integer, the type its elements have once they are written out.
    v.type = o->type == T_APV ? int(T_INT) : int(o->type);
    if (!v.stringPattern) {
      v.count = o->nelm;
      v.rank = o->rank;
      v.dims.assign(o->dims(), o->dims() + o->rank);
    }
  }
  cbfree(b, arr);
  return 0;
}

void fillRecord(KaloAssocRecord* r, const Var& v) {
  r->nelm = int32_t(v.count);
  r->call_flags = uint8_t(v.rank);  // a variable's rank
  r->kind = 2;
  r->time_stamp = double(time(nullptr));
}

// Links v to the variable named by nameRi, setting both directions of the link. The errors use the
// comma operator: the message is printed and the value returned is that of fail.
int attribute(KaloAssocRecord* r, std::unique_ptr<Var>& v, const std::string& which, int32_t nameRi, int items) {
  PiBlock* b = &r->block;
  if (items != 2) return Message(4), fail(b, E_LENGTH);
  std::string name;
  int rc = textOf(b, nameRi, name);
  if (rc) return Message(8), fail(b, rc);
  if (name.empty() || name.size() > 256) return Message(8), fail(b, E_LENGTH);
  Req q{reinterpret_cast<intptr_t>(name.c_str()), 0, 0};
  if (request(b, PI_ASSOCRECORD, q) != 0 || q.w1 == 0) return Message(9), fail(b, E_SYNTAX, 4);
  const KaloAssocRecord* rec = reinterpret_cast<const KaloAssocRecord*>(q.w1);
  // The handle in a record belongs to the processor that made it, so it may be looked up in this
  // table only after the processor number has matched.
  if (rec->processor_number != 15) return Message(10), fail(b, E_SYNTAX, 4);
  Var* base = VarOf(rec->handle);
  if (!base) return Message(9), fail(b, E_SYNTAX, 4);
  if (base->attr != Var::NONE) return Message(11), fail(b, E_SYNTAX, 4);
  v->base = base;
  // An attribute can be read from the start, so it must pass the value check in operate without a
  // prior assignment.
  v->hasValue = true;
  if (which == "ADDRESS") {
    v->attr = Var::ADDRESS;
    v->layout = Var::ADDRESS_OF;
    v->readOnly = true;
    v->rank = 0;
    v->count = 1;
    v->type = T_INT;
    // A later ADDRESS association replaces this pointer while the earlier attribute still points
    // to the base. This is why release searches the whole table for attributes of a base rather
    // than following this pointer.
    base->addressAttr = v.get();
  } else {
    if (base->monitorAttr) return Message(16), fail(b, E_SYNTAX, 4);
    v->attr = Var::MONITOR;
    v->layout = Var::MONITOR_TEXT;
    v->rank = 1;
    v->dims = {0};
    v->count = 0;
    v->type = T_CHAR;
    // The plain pointer stays good when associate moves the unique_ptr into the table, since that
    // moves ownership and not the object. A variable has one monitor at a time, so a second was
    // refused above.
    base->monitorAttr = v.get();
  }
  return 0;
}

// The left argument comes in three forms: text alone, where the processor supplies the storage; a
// nested vector of descriptor and locator, or of an attribute word and a variable name; or plain
// numbers giving length and address. Each form fills in text, storage and reuse, and the common
// part after them compiles, allocates, probes and registers. The handle is stored only when all of
// that has succeeded.
void associate(KaloAssocRecord* r) {
  PiBlock* b = &r->block;
  auto v = std::make_unique<Var>();
  v->reuse = ReuseEnabled != 0;
  Obj* d = b->left_ri ? cbinfo(b, b->left_ri) : leftObj(b);
  if (!d) return void(fail(b, E_DOMAIN));
  int64_t address = 0;
  bool given = false, cdr = false;
  if (d->type == T_CHAR || d->type == T_CHAR4) {
    std::string text;
    if (int rc = textOf(b, b->left_ri, text)) return Message(6), void(fail(b, rc));
    // Empty or all-blank text means a value of any shape and type. No pattern is compiled for it,
    // and no storage exists until the first assignment makes some.
    if (text.find_first_not_of(' ') == std::string::npos) {
      cdr = true;
      v->type = T_NESTED;
    }
    v->text.assign(text.begin(), text.end());
  } else if (d->type == T_NESTED) {
    if (d->rank != 1) return Message(4), void(fail(b, E_RANK));
    int items = d->nelm;
    if (items != 2 && !(items == 3 && ReuseEnabled)) return Message(4), void(fail(b, E_LENGTH));
    int32_t item[3] = {};
    memcpy(item, d->data(), 4 * size_t(items));
    std::string first;
    if (int rc = textOf(b, item[0], first)) return Message(6), void(fail(b, rc));
    if (first.empty()) return Message(6), void(fail(b, E_LENGTH));
    if (first == "ADDRESS" || first == "MONITOR") {
      if (attribute(r, v, first, item[1], items) != 0) return;
      fillRecord(r, *v);
      r->handle = addVar(std::move(v));
      b->code = b->reason = 0;
      return;
    }
    v->text.assign(first.begin(), first.end());
    if (items == 3) {
      int64_t reuse;
      if (int rc = wholeNumber(b, item[2], &reuse, true)) return Message(7), void(fail(b, rc));
      v->reuse = reuse != 0;
    }
    Obj* loc = cbinfo(b, item[1]);
    if (!loc) return void(fail(b, E_DOMAIN));
    if (loc->type == T_CHAR || loc->type == T_CHAR4) {
      std::string lib;
      // The symbol looked up in the library is the name carried by the association record, so an
      // association without a name cannot use this form.
      if (textOf(b, item[1], lib) != 0 || lib.empty() || !r->name) return Message(3), void(fail(b, E_DOMAIN));
      std::string ext(reinterpret_cast<const char*>(r->name), r->name_length);
      void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) {
        fprintf(stderr, "P15: Unable to load library %s\n", lib.c_str());
        return void(fail(b, E_LIMIT, R_OSFAIL));
      }
      void* item0 = dlsym(h, ext.c_str());
      if (!item0) {
        dlclose(h);
        fprintf(stderr, "P15: Unable to find %s in library %s\n", ext.c_str(), lib.c_str());
        return void(fail(b, E_LIMIT, R_OSFAIL));
      }
      // The library has to stay loaded as long as the variable points into it. release closes it,
      // as does undo if a later step fails.
      v->library = h;
      v->storage = static_cast<uint8_t*>(item0);
      v->hasValue = true;
    } else {
      if (int rc = wholeNumber(b, item[1], &address, false)) return Message(1), void(fail(b, rc));
      // Address 0 stands for no address: the processor then allocates the storage itself, as it
      // does for a descriptor alone.
      given = address != 0;
    }
  } else {
    if (!LengthAddressEnabled) return Message(4), void(fail(b, E_DOMAIN));
    if (d->rank != 1) return Message(4), void(fail(b, E_RANK));
    int items = d->nelm;
    if (items != 2 && !(items == 3 && ReuseEnabled)) return Message(4), void(fail(b, E_LENGTH));
    int64_t w[3] = {};
    // The numbers are items of a simple vector: reals carry addresses beyond 32 bits.
    Obj* o = d;
    int32_t conv = 0;
    // Doubles hold every 32-bit integer exactly, so converting the whole vector lets one loop
    // check both integers and addresses beyond 32 bits.
    if (o->type != T_REAL) {
      conv = cbget(b, b->left_ri, T_REAL, &o);
      if (!conv) return Message(4), void(fail(b, E_DOMAIN));
    }
    for (int k = 0; k < items; ++k) {
      double x;
      memcpy(&x, o->data() + 8 * k, 8);
      if (!(x == std::floor(x)) || std::fabs(x) >= 9007199254740992.0) {
        if (conv) cbfree(b, conv);
        return Message(4), void(fail(b, E_DOMAIN));
      }
      w[k] = int64_t(x);
    }
    if (conv) cbfree(b, conv);
    if (w[0] < 1 || w[1] < 0) return Message(2), void(fail(b, E_DOMAIN));
    if (items == 3) v->reuse = w[2] != 0;
    address = w[1];
    given = address != 0;
    // The pair is rewritten as a descriptor, so that it takes the same path as text: 80 4096
    // becomes the text C1 1 80 with the address 4096.
    std::string t = "C1 1 " + std::to_string(w[0]);
    v->text.assign(t.begin(), t.end());
  }
  if (given) {
    v->storage = reinterpret_cast<uint8_t*>(uintptr_t(address));
    v->hasValue = true;
  }
  // Until the variable is in the table, release cannot reach it, so a failure has to give back the
  // allocated storage and the library here. Storage that was given or exported is not owned and is
  // left alone.
  auto undo = [&]() {
    if (v->owned) free(v->storage);
    if (v->library) dlclose(v->library);
  };
  if (!cdr && compile(b, *v) != 0) return undo();
  if (v->layout == Var::DIRECT && !v->storage) {
    int64_t bytes = std::max<int64_t>(v->count * v->width, 1);
    v->storage = static_cast<uint8_t*>(calloc(size_t(bytes), 1));
    if (!v->storage) return Message(0), void(fail(b, E_LIMIT, R_STORAGE));
    v->owned = true;
    v->size = bytes;
  }
  // The exact byte count, such as 80 for 10 reals, is what gets probed. An empty array gives 0,
  // which ProbeStorage accepts.
  if (v->layout == Var::DIRECT) v->size = v->count * v->width;
  if (v->count == 0 && v->layout == Var::DIRECT) v->hasValue = true;
  if (given || v->library) {
    bool writable = false;
    if (!ProbeStorage(uintptr_t(v->storage), v->size, &writable)) {
      fprintf(stderr, "P15: Unable to access %" PRIi64 " bytes at address %" PRIuPTR "\n", v->size,
              uintptr_t(v->storage));
      undo();
      return void(fail(b, E_DOMAIN));
    }
    // Storage in a read-only mapping can still be referenced, but operate refuses to assign to it.
    v->readOnly = !writable;
  }
  fillRecord(r, *v);
  r->handle = addVar(std::move(v));
  b->code = b->reason = 0;
}

void release(KaloAssocRecord* r) {
  PiBlock* b = &r->block;
  // The variable leaves the table first, so the search below meets only the others, and v keeps
  // the object alive until its links are cut.
  std::unique_ptr<Var> v = takeVar(r->handle);
  r->handle = 0;
  b->code = b->reason = 0;
  if (!v) return;
  if (v->owned) free(v->storage);
  if (v->library) dlclose(v->library);
  if (v->cachedValue) cbfree(b, v->cachedValue);
  if (v->cachedShape) cbfree(b, v->cachedShape);
  {
    // Every attribute of this variable loses its base (a base may have more than one ADDRESS).
    gVars.forEach([&](Var& other) {
      if (other.base == v.get()) other.base = nullptr;
    });
  }
  if (v->base) {
    // The pointer is cleared only if it still leads to this attribute, because a newer ADDRESS of
    // the same base may have taken its place.
    if (v->attr == Var::ADDRESS && v->base->addressAttr == v.get()) v->base->addressAttr = nullptr;
    if (v->attr == Var::MONITOR && v->base->monitorAttr == v.get()) v->base->monitorAttr = nullptr;
  }
  b->code = b->reason = 0;
}

}  // namespace

}  // namespace p15

extern "C" __attribute__((visibility("default"))) void assoc015(KaloAssocRecord* r) {
  PiBlock* b = &r->block;
  // The block's code and reason bring in the request and the operation, and later carry out the
  // error. They are read and cleared before anything else, or the state number would be returned
  // as a failure.
  int state = b->code, op = b->reason;
  b->code = b->reason = 0;
  switch (state) {
    case KALO_ASSOC_INIT:
    case KALO_ASSOC_TERMINATE: return;
    case KALO_ASSOC_ASSOCIATE: return p15::associate(r);
    case KALO_ASSOC_USE: return p15::Use(r, op);
    case KALO_ASSOC_FREE: return p15::release(r);
    default: fail(b, E_SYSTEM);
  }
}
