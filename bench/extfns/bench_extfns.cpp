// External functions under load: RAZERAD of a CPU-bound defined function over 64 items on all
// processors beside the serial each of the same function in the same run, and RowFind on
// 10^5 and 10^6 rows (time per row stays flat when the lookup is linear).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/charcodes.h>
#include <kalo/kalopi.h>

#include "extfns.h"

namespace {

// Starts an interpreter instance through kalopi, builds arguments by executing APL expressions in
// it, then calls RAZERAD and RowFind directly on the values. gInst is filled by PI_START in main
// and copied into each later request, so nothing else here works before that start. Values travel
// as int32_t handles: text and eval hand them out, and release gives them back.
PiBlock gInst{};

int req(int code, intptr_t w1, intptr_t w2, intptr_t w3, PiBlock* out) {
  PiBlock b = gInst;
  b.code = int16_t(code);
  b.word1 = w1;
  b.word2 = w2;
  b.word3 = w3;
  kalopi(&b);
  *out = b;
  return b.code;
}

// Decodes sequences of one to three bytes, so characters must lie below U+10000. ⍳ is E2 8D B3: 2,
// then 0x8D, then 0x2373.
int32_t text(const char* utf8) {
  std::vector<uint16_t> u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
    uint32_t v = *p;
    int n = v < 0x80 ? 1 : v < 0xE0 ? 2 : 3;
    v &= n == 1 ? 0x7F : n == 2 ? 0x1F : 0x0F;
    for (int k = 1; k < n; ++k) v = (v << 6) | (p[k] & 0x3F);
    u.push_back(uint16_t(v));
    p += n;
  }
  PiBlock b;
  req(PI_ARRAYSPACE, intptr_t(u.size()), 1, 4, &b);
  C2toC1(u.data(), reinterpret_cast<uint8_t*>(b.word3), u.size(), 0);
  return int32_t(b.word1);
}

// The text is freed whether or not the expression ran, through a second block so that the result
// in b survives. A failure yields 0, which release ignores.
int32_t eval(const char* expr) {
  int32_t t = text(expr);
  PiBlock b, f;
  int rc = req(PI_EXECUTE, t, 0, 0, &b);
  req(PI_FREE, t, 0, 0, &f);
  if (rc) fprintf(stderr, "failed (%d): %s\n", rc, expr);
  return rc ? 0 : int32_t(b.word1);
}

void release(int32_t ri) {
  PiBlock f;
  if (ri) req(PI_FREE, ri, 0, 0, &f);
}

// Calls an external function in the instance; the seconds it took, or -1.
double timed(void (*fn)(PiBlock*), int32_t left, int32_t right, int32_t* result) {
  AssociationRecord rec{};
  rec.instance = gInst.instance;
  PiBlock& b = rec.block;
  b.service = gInst.service;
  b.left_ri = left;
  b.right_ri = right;
  PiBlock a;
  // Addresses are fetched before the clock starts, so the time covers the external function alone.
  req(PI_ADDRESSES, right, 0, 0, &a);
  b.right_address = reinterpret_cast<void*>(a.word2);
  // A left handle of 0 means no left argument; its address then stays null from the initialisation
  // of rec.
  if (left) {
    req(PI_ADDRESSES, left, 0, 0, &a);
    b.left_address = reinterpret_cast<void*>(a.word2);
  }
  auto t0 = std::chrono::steady_clock::now();
  fn(&b);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *result = b.result_ri;
  return b.code ? -1 : s;
}

double timedEval(const char* expr) {
  auto t0 = std::chrono::steady_clock::now();
  release(eval(expr));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  static char a0[] = "bench_extfns", a1[] = "-ws", a2[] = "256m";
  static char* argv[] = {a0, a1, a2, nullptr};
  gInst.code = PI_START;
  gInst.word2 = 3;
  gInst.word3 = reinterpret_cast<intptr_t>(argv);
  if (kalopi(&gInst)) {
    fprintf(stderr, "no instance\n");
    return 1;
  }
  const char* fn = "'⎕FX(''Z←F X'')(''Z←0'')(''I←0'')(''L:Z←Z+(I×I)|7'')(''→(20000>I←I+1)/L'')'";
  release(eval((std::string("⍎") + fn).c_str()));
  int32_t args = eval((std::string("((⍳64),¨0) (") + fn + ")").c_str());
  double serial = timedEval("F¨(⍳64),¨0");
  int32_t r = 0;
  double parallel = timed(RAZERAD, 0, args, &r);
  release(r);
  release(args);
  printf("RAZERAD, 64 items of a CPU-bound function, %d processors: %.3f s\n", CPUCOUNT(), parallel);
  printf("serial each, same function and items:                %.3f s\n", serial);
  printf("speed-up: %.2f\n", parallel > 0 ? serial / parallel : 0.0);
  for (int rows : {100000, 1000000}) {
    std::string l = "⍕" + std::to_string(rows) + " 1⍴⍳" + std::to_string(rows);
    std::string rr = "⌽⍕" + std::to_string(rows) + " 1⍴⍳" + std::to_string(rows);
    // Both arguments come from the same expression, so each row has its match at its own position.
    int32_t left = eval(l.c_str()), right = eval(l.c_str());
    double s = timed(RowFind, left, right, &r);
    release(r);
    release(left);
    release(right);
    // Rows of both arguments count: 0.02 s for 100000 rows is 100 ns per row.
    printf("RowFind %7d rows: %.3f s, %.1f ns per row\n", rows, s, s * 1e9 / (2.0 * rows));
    (void)rr;
  }
  PiBlock stop = gInst;
  stop.code = PI_STOP;
  kalopi(&stop);
  return 0;
}
