// A host for external functions: a real interpreter instance started through the program
// interface, an association record whose service entry moves every array and work area of the
// workspace (and poisons the old copies) before each request that may allocate, so that an
// address a function keeps across such a request reads garbage and the tests see it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <kalo/charcodes.h>
#include <kalo/kalopi.h>

#include "fixture.h"
#include "heap.h"
#include "instance.h"
#include "layout.h"
#include "pmr.h"
#include "refs.h"

namespace xt {

using namespace kalo;

inline PiService& RealService() {
  static PiService s = nullptr;
  return s;
}

inline bool& MovingOn() {
  static bool on = true;
  return on;
}

// Moves every counted array and work area to a fresh block; the old block is poisoned before it
// is freed.
inline void MoveEverything(PMR* pm) {
  bool was = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  for (int32_t r = 3; r < pm->heap.AREFS; ++r) {
    RiEntry* e = RiEnt(pm, r);
    if (e->count <= 0) continue;
    uint8_t* b = RiAddr(pm, r);
    uint8_t t = Blk(b)->type;
    if (!(t <= XPTR || t == XTWA) || b == pm->heap.pending) continue;
    uint32_t size = Blk(b)->size;
    uint8_t* nb = GETSPACE(pm, size);
    if (!nb) break;
    int32_t fresh = Blk(nb)->owner;
    b = RiAddr(pm, r);
    if (Blk(nb)->size != size) {  // a different block size: leave this one where it is
      Blk(nb)->type = XUNTYPED;
      RiDrop(pm, fresh);
      continue;
    }
    memcpy(nb + 8, b + 8, size - 8);
    SwapRI(pm, r, fresh);
    memset(b + 16, 0xDB, size - 16);
    Blk(b)->type = XUNTYPED;
    Blk(b)->nelm = 0;
    Blk(b)->rank = 0;
    RiDrop(pm, fresh);
  }
  pm->heap.quietalloc = was;
  ++pm->heap.gcount;
}

inline int16_t MovingService(PiBlock* b) {
  int code = b->code;
  static const int kAllocating[] = {PI_WORKAREA,   PI_RESIZE,      PI_EXECUTE,   PI_PATTERNARRAY, PI_CHARSPACE,
                                    PI_PATTERNCDR, PI_PATTERNTEXT, PI_CDRIN,     PI_ARRAYSPACE,   PI_RESHAPE,
                                    PI_CONVERT,    PI_EXECUTEPREV, PI_EXECUTEFN, PI_SITEXT,       PI_SITEXT8};
  bool moves = false;
  for (int c : kAllocating) moves = moves || c == code;
  if (moves && MovingOn()) {
    AssociationRecord* rec = PiEnclosingRecord(b);
    PMR* pm = InstanceByHandle(uint32_t(rec->instance));
    if (pm) MoveEverything(pm);
  }
  return RealService()(b);
}

// One-byte APL text of UTF-8 (characters outside the code page become its replacement).
inline std::string C1(const std::string& utf8) {
  std::vector<uint16_t> u;
  for (size_t i = 0; i < utf8.size();) {
    uint8_t c = uint8_t(utf8[i]);
    uint32_t v;
    int n;
    if (c < 0x80) v = c, n = 1;
    else if (c < 0xE0) v = c & 0x1F, n = 2;
    else if (c < 0xF0) v = c & 0x0F, n = 3;
    else v = c & 0x07, n = 4;
    for (size_t k = 1; k < size_t(n) && i + k < utf8.size(); ++k) v = (v << 6) | (uint8_t(utf8[i + k]) & 0x3F);
    u.push_back(uint16_t(v));
    i += size_t(n);
  }
  std::string out(u.size(), ' ');
  C2toC1(u.data(), reinterpret_cast<uint8_t*>(out.data()), u.size(), 0);
  return out;
}

struct Host {
  PiBlock inst{};
  PMR* pm = nullptr;
  AssociationRecord rec{};

  Host() {
    static char a0[] = "exthost", a1[] = "-ws", a2[] = "4m";
    static char* argv[] = {a0, a1, a2, nullptr};
    inst.code = PI_START;
    inst.word2 = 3;
    inst.word3 = reinterpret_cast<intptr_t>(argv);
    EXPECT_EQ(kalopi(&inst), 0);
    pm = InstanceByHandle(uint32_t(inst.instance));
    RealService() = inst.service;
  }
  ~Host() {
    inst.code = PI_STOP;
    kalopi(&inst);
  }

  // A request in the instance through kalopi.
  int req(int code, intptr_t w1 = 0, intptr_t w2 = 0, intptr_t w3 = 0, PiBlock* out = nullptr) {
    PiBlock b = inst;
    b.code = int16_t(code);
    b.word1 = w1;
    b.word2 = w2;
    b.word3 = w3;
    kalopi(&b);
    if (out) *out = b;
    return b.code;
  }

  int32_t text(const std::string& utf8) {
    std::string t = C1(utf8);
    PiBlock b;
    EXPECT_EQ(req(PI_ARRAYSPACE, intptr_t(t.size()), 1, 4, &b), 0);
    memcpy(reinterpret_cast<void*>(b.word3), t.data(), t.size());
    return int32_t(b.word1);
  }
  int32_t bytes(const std::string& raw) {
    PiBlock b;
    EXPECT_EQ(req(PI_ARRAYSPACE, intptr_t(raw.size()), 1, 4, &b), 0);
    memcpy(reinterpret_cast<void*>(b.word3), raw.data(), raw.size());
    return int32_t(b.word1);
  }

  // The value of an APL expression (UTF-8), as an owned ri.
  int32_t val(const std::string& expr) {
    int32_t t = text(expr);
    PiBlock b;
    int rc = req(PI_EXECUTE, t, 0, 0, &b);
    free(t);
    EXPECT_EQ(rc, 0) << expr;
    return int32_t(b.word1);
  }
  void free(int32_t ri) {
    if (ri) req(PI_FREE, ri);
  }
  // left fn right, each an ri (0 = absent); the result ri, or 0.
  int32_t apply(int32_t left, const std::string& fn, int32_t right) {
    int32_t f = text(fn);
    PiBlock b;
    int rc = left ? req(PI_EXECUTE, f, right, left, &b) : req(PI_EXECUTE, f, right, 0, &b);
    free(f);
    return rc ? 0 : int32_t(b.word1);
  }
  // 1 when the array ri matches the value of expr.
  bool same(int32_t ri, const std::string& expr) {
    int32_t want = val(expr);
    int32_t r = apply(ri, "≡", want);
    bool ok = r && Blk(ObjectByRI(pm, r))->nelm == 1 && Blk(ObjectByRI(pm, r))->data()[0] != 0 &&
              (Blk(ObjectByRI(pm, r))->type == XB ? (Blk(ObjectByRI(pm, r))->data()[0] & 0x80) : true);
    free(r);
    free(want);
    return ok;
  }
  // The one-byte characters of a character vector.
  std::string chars(int32_t ri) {
    uint8_t* o = ObjectByRI(pm, ri);
    if (!o || Blk(o)->type != XC) return "<not one-byte text>";
    return std::string(reinterpret_cast<char*>(Blk(o)->data()), size_t(Blk(o)->nelm));
  }
  MEntry* obj(int32_t ri) { return Blk(ObjectByRI(pm, ri)); }

  // Calls an external function with a fresh block; the code is returned, the result is
  // left in result (owned by the caller of call).
  PiBlock last{};
  bool persist = false;  // keep the record (and its word +16) from call to call
  int call(void (*fn)(PiBlock*), int32_t left, int32_t right, int state = 0) {
    uintptr_t kept = rec.block.instance;
    memset(&rec, 0, sizeof rec);
    if (persist) rec.block.instance = kept;
    rec.instance = inst.instance;
    rec.type = 66;
    PiBlock& b = rec.block;
    b.code = int16_t(state);
    b.service = MovingService;
    b.left_ri = left;
    b.right_ri = right;
    b.left_address = left ? ObjectByRI(pm, left) : nullptr;
    b.right_address = right ? ObjectByRI(pm, right) : nullptr;
    b.stamp = int32_t(pm->heap.gcount);
    fn(&b);
    last = b;
    return b.code;
  }
  int32_t result() const { return last.result_ri; }
  // Call with arguments given as expressions ("" = absent); the code; the arguments are freed.
  int run(void (*fn)(PiBlock*), const std::string& left, const std::string& right) {
    int32_t l = left.empty() ? 0 : val(left), r = right.empty() ? 0 : val(right);
    int rc = call(fn, l, r);
    free(l);
    free(r);
    return rc;
  }
  // The result of a call matches expr; the result is freed.
  bool gives(void (*fn)(PiBlock*), const std::string& left, const std::string& right, const std::string& expr) {
    int rc = run(fn, left, right);
    EXPECT_EQ(rc, 0) << left << " f " << right;
    if (rc) return false;
    bool ok = same(result(), expr);
    free(result());
    return ok;
  }
  std::string heap() { return kt::CheckHeap(pm); }
};

}  // namespace xt
