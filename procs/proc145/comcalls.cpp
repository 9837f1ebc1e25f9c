// COM calls of processor 145: AplCallCOM hands a request's arguments to the COM bridge's external
// function and answers with its result in place of the placeholder. Each program variable gets
// one call structure, started on its first call and ended with its frame. The function asks for
// storage through the structure's service: a small workspace of numbered objects laid out as the
// interpreter's, whose numbers are only ever looked up in its own table (never taken as addresses).
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include <kalo/charcodes.h>
#include <kalo/kalopi.h>

#include "comlink.h"
#include "proc145.h"

namespace p145 {
namespace {

constexpr const char* kCallStructureProp = "KALO Property - Call structure address";
enum : int { kStart = 1, kCall = 0, kEnd = -1 };
enum : int { kDone = 0, kNoStorage = 3, kUnknownRequest = 4, kNoFit = 11 };
constexpr uint64_t kMaxObjectBytes = 0xFFFFFFF0u;

// ---- The workspace: objects by reference index --------------------------------------------------

uint64_t up16(uint64_t n) { return (n + 15) & ~uint64_t(15); }
uint32_t slots(uint32_t count) { return count ? count : 1; }  // an empty nested array keeps its prototype

uint64_t dataBytes(int type, uint32_t count) {
  switch (type) {
    case CDR_BOOL: return (uint64_t(count) + 7) / 8;
    case CDR_APV: return 8;
    case CDR_NESTED: return 4 * uint64_t(slots(count));
    default: return uint64_t(count) * uint64_t(CdrElementSize(type));
  }
}

class Workspace {
 public:
  // A new object of that shape, zeroed; rank-1 objects get their one dimension.
  int32_t space(uint32_t count, int rank, int type) {
    uint64_t size = up16(16 + 4 * uint64_t(rank) + dataBytes(type, count));
    if (size > kMaxObjectBytes || next_ == INT32_MAX) return 0;
    Object o;
    o.words.assign(size / 8, 0);
    int32_t ri = next_++;
    PiObject* h = reinterpret_cast<PiObject*>(o.words.data());
    h->owner = ri;
    h->size = uint32_t(size);
    h->nelm = int32_t(count);
    h->type = uint8_t(type);
    h->rank = uint8_t(rank);
    if (rank == 1) h->dims()[0] = int32_t(count);
    objects_.emplace(ri, std::move(o));
    return ri;
  }
  PiObject* find(intptr_t ri) {
    auto it = ri > 0 && ri <= INT32_MAX ? objects_.find(int32_t(ri)) : objects_.end();
    return it == objects_.end() ? nullptr : reinterpret_cast<PiObject*>(it->second.words.data());
  }
  bool addRef(intptr_t ri) {
    auto it = ri > 0 && ri <= INT32_MAX ? objects_.find(int32_t(ri)) : objects_.end();
    if (it == objects_.end()) return false;
    ++it->second.refs;
    return true;
  }
  void free(intptr_t ri, int depth = 0) {
    auto it = ri > 0 && ri <= INT32_MAX ? objects_.find(int32_t(ri)) : objects_.end();
    if (it == objects_.end() || --it->second.refs > 0) return;
    Object o = std::move(it->second);
    objects_.erase(it);
    auto* h = reinterpret_cast<PiObject*>(o.words.data());
    if (h->type == CDR_NESTED && depth < CDR_MAX_DEPTH)
      for (uint32_t i = 0; i < slots(uint32_t(h->nelm)); ++i) free(item(h, i), depth + 1);
  }
  static int32_t item(const PiObject* h, uint32_t i) {
    int32_t ri;
    std::memcpy(&ri, h->data() + 4 * size_t(i), 4);
    return ri;
  }

  // A CDR item brought in as objects; 0 when it does not fit.
  int32_t cdrIn(const CdrHeader* c, int depth = 0) {
    if (depth > CDR_MAX_DEPTH || c->type > CDR_NESTED || c->rank > CDR_MAX_RANK) return 0;
    int32_t ri = space(c->count, c->rank, c->type);
    PiObject* h = find(ri);
    if (!h) return 0;
    std::memcpy(h->dims(), CdrDimsC(c), 4 * size_t(c->rank));
    if (c->type != CDR_NESTED) {
      std::memcpy(h->data(), CdrDataC(c), size_t(dataBytes(c->type, c->count)));
      return ri;
    }
    for (uint32_t i = 0; i < slots(c->count); ++i) {
      int32_t sub = cdrIn(CdrSubC(c, i), depth + 1);
      h = find(ri);  // the table may have grown; objects themselves do not move
      if (!sub) {
        free(ri);
        return 0;
      }
      std::memcpy(h->data() + 4 * size_t(i), &sub, 4);
    }
    return ri;
  }

  // Bytes of the CDR of an object; false for a missing item.
  bool cdrSize(intptr_t ri, uint64_t* size, int depth = 0) {
    PiObject* h = find(ri);
    if (!h || depth > CDR_MAX_DEPTH) return false;
    uint64_t total = up16(16 + 4 * uint64_t(h->rank) + dataBytes(h->type, uint32_t(h->nelm)));
    if (h->type == CDR_NESTED)
      for (uint32_t i = 0; i < slots(uint32_t(h->nelm)); ++i) {
        uint64_t sub;
        if (!cdrSize(item(h, i), &sub, depth + 1)) return false;
        total += sub;
      }
    *size = total;
    return total <= kMaxObjectBytes;
  }
  // Writes the CDR (whose size cdrSize gave) at `at`; the bytes written.
  uint32_t cdrWrite(intptr_t ri, uint8_t* at) {
    PiObject* h = find(ri);
    uint32_t head = uint32_t(up16(16 + 4 * uint64_t(h->rank) + dataBytes(h->type, uint32_t(h->nelm))));
    std::memset(at, 0, head);
    CdrPutHeader(at, head, uint32_t(h->nelm), h->type, h->rank);
    auto* c = reinterpret_cast<CdrHeader*>(at);
    std::memcpy(CdrDims(c), h->dims(), 4 * size_t(h->rank));
    if (h->type != CDR_NESTED) {
      std::memcpy(CdrData(c), h->data(), size_t(dataBytes(h->type, uint32_t(h->nelm))));
      return head;
    }
    uint32_t used = head;
    for (uint32_t i = 0; i < slots(uint32_t(h->nelm)); ++i) {
      uint32_t offset = used;
      std::memcpy(static_cast<uint8_t*>(CdrData(c)) + 4 * size_t(i), &offset, 4);
      used += cdrWrite(item(h, i), at + used);
    }
    c->size = used;
    return used;
  }

  // A numeric object as another numeric type, or characters as the other character width;
  // 0 when a value has no form in the type.
  int32_t convert(intptr_t from, int type) {
    PiObject* s = find(from);
    if (!s) return 0;
    bool num = s->type <= CDR_CMPX, chr = s->type == CDR_CHAR1 || s->type == CDR_CHAR4;
    if (type <= CDR_CMPX ? !num : (type <= CDR_CHAR4 ? !chr : true)) return 0;
    uint32_t n = uint32_t(s->nelm);
    int32_t ri = space(n, s->rank, type);
    PiObject* d = find(ri);
    s = find(from);
    if (!d) return 0;
    std::memcpy(d->dims(), s->dims(), 4 * size_t(s->rank));
    bool ok = true;
    if (s->type == type) {
      std::memcpy(d->data(), s->data(), size_t(dataBytes(type, n)));
    } else if (type == CDR_CHAR1) {
      std::vector<uint32_t> wide(n);
      if (n) std::memcpy(wide.data(), s->data(), 4 * size_t(n));
      ok = n == 0 || C4toC1(wide.data(), d->data(), n, 1) == 0;
    } else if (type == CDR_CHAR4) {
      std::vector<uint32_t> wide(n);
      if (n) C1toC4(s->data(), wide.data(), n);
      if (n) std::memcpy(d->data(), wide.data(), 4 * size_t(n));
    } else {
      for (uint32_t i = 0; i < n && ok; ++i) ok = storeNumber(d, i, type, number(s, i));
    }
    if (!ok) {
      free(ri);
      return 0;
    }
    return ri;
  }

 private:
  struct Object {
    int32_t refs = 1;
    std::vector<uint64_t> words;
  };
  struct Complex {
    double re, im;
  };
  static Complex number(const PiObject* s, uint32_t i) {
    const uint8_t* p = s->data();
    double d[2] = {0, 0};
    int32_t v;
    switch (s->type) {
      case CDR_BOOL: return {double((p[i / 8] >> (7 - i % 8)) & 1), 0};
      case CDR_INT: std::memcpy(&v, p + 4 * size_t(i), 4); return {double(v), 0};
      case CDR_REAL: std::memcpy(d, p + 8 * size_t(i), 8); return {d[0], 0};
      default: std::memcpy(d, p + 16 * size_t(i), 16); return {d[0], d[1]};
    }
  }
  static bool storeNumber(PiObject* d, uint32_t i, int type, Complex x) {
    uint8_t* p = d->data();
    switch (type) {
      case CDR_BOOL:
        if (x.im != 0 || (x.re != 0 && x.re != 1)) return false;
        if (x.re == 1) p[i / 8] = uint8_t(p[i / 8] | (0x80 >> (i % 8)));
        return true;
      case CDR_INT: {
        if (x.im != 0 || !(x.re >= -2147483648.0 && x.re <= 2147483647.0) || x.re != double(int64_t(x.re)))
          return false;
        int32_t v = int32_t(x.re);
        std::memcpy(p + 4 * size_t(i), &v, 4);
        return true;
      }
      case CDR_REAL:
        if (x.im != 0) return false;
        std::memcpy(p + 8 * size_t(i), &x.re, 8);
        return true;
      default: {
        double c[2] = {x.re, x.im};
        std::memcpy(p + 16 * size_t(i), c, 16);
        return true;
      }
    }
  }
  std::map<int32_t, Object> objects_;
  int32_t next_ = 1;
};

// ---- The call structure ------------------------------------------------------------------------

// The block comes first, so the service finds its workspace from the block it is handed.
struct CallStructure {
  PiBlock block{};
  Workspace* ws = nullptr;
};
static_assert(std::is_standard_layout_v<CallStructure>);

int serve(PiBlock* b) {
  Workspace& ws = *reinterpret_cast<CallStructure*>(b)->ws;
  b->reason = 0;
  switch (b->code) {
    case PI_FREE: ws.free(b->word1); return kDone;
    case PI_ADDREF: return ws.addRef(b->word1) ? kDone : kUnknownRequest;
    case PI_ADDRESS: {
      PiObject* h = ws.find(b->word1);
      if (!h) return kUnknownRequest;
      b->word2 = reinterpret_cast<intptr_t>(h);
      b->word3 = reinterpret_cast<intptr_t>(h->data());
      return kDone;
    }
    case PI_ARRAYSPACE: {
      if (b->word1 < 0 || b->word1 > INT32_MAX) return kNoStorage;
      if (b->word2 < 0 || b->word2 > CDR_MAX_RANK || b->word3 < 0 || b->word3 > CDR_NESTED) return kNoFit;
      int32_t ri = ws.space(uint32_t(b->word1), int(b->word2), int(b->word3));
      if (!ri) return kNoStorage;
      b->word1 = ri;
      b->word2 = reinterpret_cast<intptr_t>(ws.find(ri));
      b->word3 = reinterpret_cast<intptr_t>(ws.find(ri)->data());
      return kDone;
    }
    case PI_CDRIN: {
      auto* c = reinterpret_cast<const CdrHeader*>(b->word2);
      int32_t ri = c ? ws.cdrIn(c) : 0;
      if (!ri) return kNoStorage;
      b->word1 = ri;
      return kDone;
    }
    case PI_CDROUT: {
      uint64_t need;
      if (!ws.cdrSize(b->word1, &need)) return ws.find(b->word1) ? kNoFit : kUnknownRequest;
      auto* buf = reinterpret_cast<uint8_t*>(b->word2);
      uint32_t capacity;
      std::memcpy(&capacity, buf, 4);
      b->word2 = intptr_t(need);
      if (capacity >= need) ws.cdrWrite(b->word1, buf);
      return kDone;
    }
    case PI_CONVERT: {
      int32_t ri = ws.convert(b->word1, int(uint8_t(b->word2)));
      if (!ri) return kNoFit;
      b->word1 = ri;
      return kDone;
    }
    case PI_NORMALIZE: return ws.find(b->word1) ? kDone : kUnknownRequest;
    case PI_C1TOC2:
      if (b->word3 > 0)
        C1toC2(reinterpret_cast<const uint8_t*>(b->word1), reinterpret_cast<uint16_t*>(b->word2), size_t(b->word3));
      return kDone;
    case PI_C4TOC2:
      if (b->word3 > 0)
        C4toC2(reinterpret_cast<const uint32_t*>(b->word1), reinterpret_cast<uint16_t*>(b->word2), size_t(b->word3), 0);
      return kDone;
    default: b->reason = 5; return kUnknownRequest;
  }
}

int16_t service(PiBlock* b) {
  int rc = serve(b);
  b->code = int16_t(rc);
  return int16_t(rc);
}

// The variable's call structure, started on first use; null when the function does not start.
CallStructure* callStructure(HWND var) {
  if (auto* s = static_cast<CallStructure*>(GetPropA(var, kCallStructureProp))) return s;
  auto s = std::make_unique<CallStructure>();
  auto ws = std::make_unique<Workspace>();
  s->ws = ws.get();
  s->block.code = kStart;
  s->block.service = service;
  s->block.stamp = 0;
  COM(&s->block);
  if (s->block.code != 0) return nullptr;
  // The objects' events come to this variable's frame; without it they would have no reader.
  if (ComEventWindow(&s->block, H32(var)) != 0) {
    s->block.code = kEnd;
    COM(&s->block);
    return nullptr;
  }
  s->ws = ws.release();  // the same workspace, owned by the structure from now on
  SetPropA(var, kCallStructureProp, s.get());
  return s.release();
}

// References taken in one call, released on every way out.
struct Held {
  Workspace& ws;
  std::vector<int32_t> ris;
  ~Held() {
    for (int32_t ri : ris) ws.free(ri);
  }
};

}  // namespace

int32_t AplCallCOM(ApiCall& c) {
  CallStructure* s = H32(c.var) ? callStructure(c.var) : nullptr;
  if (!s) {
    c.rc = kRcResource;
    return 0;
  }
  uint32_t n = c.items();
  if (n < 3) {
    c.rc = kRcCount;
    return 0;
  }
  Workspace& ws = *s->ws;
  Held held{ws, {}};
  int32_t left = ws.space(1, 0, CDR_INT);
  int32_t right = ws.space(n - 2, 1, CDR_NESTED);
  if (!left || !right) {
    c.rc = kRcNoMemory;
    return 0;
  }
  held.ris = {left, right};
  int32_t one = 1;
  std::memcpy(ws.find(left)->data(), &one, 4);
  for (uint32_t i = 1; i + 1 < n; ++i) {
    int32_t ri = ws.cdrIn(c.item(i));
    if (!ri) {
      c.rc = kRcResource;
      return 0;
    }
    std::memcpy(ws.find(right)->data() + 4 * size_t(i - 1), &ri, 4);
  }
  PiBlock& b = s->block;
  b.code = kCall;
  b.reason = 0;
  b.left_ri = left;
  b.left_address = ws.find(left);
  b.right_ri = right;
  b.right_address = ws.find(right);
  b.result_ri = 0;
  b.result_address = nullptr;
  b.stamp = 0;
  COM(&b);
  if (b.code != 0) {
    c.rc = kRcResource;
    return 0;
  }
  int32_t result = b.result_ri;
  if (!result || !ws.find(result)) return 0;  // no result: the request is the answer
  int32_t whole = ws.space(n, 1, CDR_NESTED);
  if (!whole) {
    ws.free(result);
    c.rc = kRcNoMemory;
    return 0;
  }
  held.ris.push_back(whole);  // the result goes with the vector that holds it
  for (uint32_t i = 0; i + 1 < n; ++i) {
    int32_t ri = ws.cdrIn(c.item(i));
    if (!ri) {
      ws.free(result);
      c.rc = kRcNoMemory;
      return 0;
    }
    std::memcpy(ws.find(whole)->data() + 4 * size_t(i), &ri, 4);
  }
  std::memcpy(ws.find(whole)->data() + 4 * size_t(n - 1), &result, 4);
  uint64_t size;
  if (!ws.cdrSize(whole, &size)) {
    c.rc = kRcNoMemory;
    return 0;
  }
  Cdr out{static_cast<size_t>(size)};
  ws.cdrWrite(whole, out.data());
  c.result = std::move(out);
  return 0;
}

void DeliverComEvent(HWND frame, WPARAM record) {
  HWND var = VarOf(frame);
  auto* s = H32(var) ? static_cast<CallStructure*>(GetPropA(var, kCallStructureProp)) : nullptr;
  // Only a record this variable's bridge posted and has not handed out is taken.
  if (QueuedEvent* e = s ? ClaimQueuedEvent(&s->block, record) : nullptr)
    DeliverEvent(frame, frame, 0x1010, record, 0, nullptr, 0, e);
}

Cdr ComWaitResult(HWND var, QueuedEvent* e) {
  auto* s = static_cast<CallStructure*>(GetPropA(var, kCallStructureProp));
  if (!s) return {};
  Workspace& ws = *s->ws;
  s->block.stamp = 0;
  if (BuildEvent(&s->block, e) != 0 || !ws.find(s->block.result_ri)) return {};
  int32_t event = s->block.result_ri;
  Held held{ws, {event}};
  auto n = uint32_t(ws.find(event)->nelm);
  int32_t whole = ws.space(n + 1, 1, CDR_NESTED);
  if (!whole) return {};
  held.ris.push_back(whole);
  Cdr name = NewStringCdr("AplWaitMsg");
  int32_t nameRi = ws.cdrIn(name.head());
  if (!nameRi) return {};
  std::memcpy(ws.find(whole)->data(), &nameRi, 4);
  // The event's items move into the result; the emptied array is freed alone.
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* from = ws.find(event)->data() + 4 * size_t(i);
    std::memcpy(ws.find(whole)->data() + 4 * size_t(i + 1), from, 4);
    std::memset(from, 0, 4);
  }
  uint64_t size;
  if (!ws.cdrSize(whole, &size)) return {};
  Cdr out{static_cast<size_t>(size)};
  ws.cdrWrite(whole, out.data());
  return out;
}

void EndComCalls(HWND var) {
  auto* s = static_cast<CallStructure*>(RemovePropA(var, kCallStructureProp));
  if (!s) return;
  s->block.code = kEnd;
  s->block.stamp = 0;
  COM(&s->block);
  delete s->ws;
  delete s;
}

}  // namespace p145
