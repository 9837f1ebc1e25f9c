// TCL under load: 10^4 calls of 1 TCL 'expr ...' made as the name-association processor makes
// them (or, with processor 11 built, from an APL loop through ⎕NA) beside the same scripts
// through Tcl's C API in the same run. Target: the bridge within 3 times the C API.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/charcodes.h>
#include <kalo/kalopi.h>

#include "figures.h"
#include "tcl_capi.h"
#include "tcllink.h"

namespace {

constexpr int kCalls = 10000;
const char* const kScripts[] = {"expr 1+2", "expr 3*7", "expr {2**20}", "expr 100/7", "expr 5-9", "expr 17%5"};
constexpr int kScriptCount = int(sizeof kScripts / sizeof kScripts[0]);

PiBlock gInst{};

int Req(int code, intptr_t w1, intptr_t w2, intptr_t w3, PiBlock* out) {
  PiBlock b = gInst;
  b.code = int16_t(code);
  b.word1 = w1;
  b.word2 = w2;
  b.word3 = w3;
  kalopi(&b);
  *out = b;
  return b.code;
}

void Release(int32_t ri) {
  PiBlock f;
  if (ri) Req(PI_FREE, ri, 0, 0, &f);
}

int32_t Text(const std::string& utf8) {
  std::vector<uint16_t> u;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t v = uint8_t(utf8[i]);
    int n = v < 0x80 ? 1 : v < 0xE0 ? 2 : 3;
    v &= n == 1 ? 0x7F : n == 2 ? 0x1F : 0x0F;
    for (int k = 1; k < n; ++k) v = (v << 6) | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
    u.push_back(uint16_t(v));
    i += size_t(n);
  }
  PiBlock b;
  Req(PI_ARRAYSPACE, intptr_t(u.size()), 1, 4, &b);
  C2toC1(u.data(), reinterpret_cast<uint8_t*>(b.word3), u.size(), 0);
  return int32_t(b.word1);
}

int32_t Eval(const std::string& expr) {
  int32_t t = Text(expr);
  PiBlock b;
  int rc = Req(PI_EXECUTE, t, 0, 0, &b);
  Release(t);
  if (rc) fprintf(stderr, "failed (%d): %s\n", rc, expr.c_str());
  return rc ? 0 : int32_t(b.word1);
}

void* Addr(int32_t ri) {
  PiBlock a;
  Req(PI_ADDRESSES, ri, 0, 0, &a);
  return reinterpret_cast<void*>(a.word2);
}

// The calls made with the association's block, as processor 11 makes them.
double BlockCalls() {
  AssociationRecord rec{};
  rec.instance = gInst.instance;
  PiBlock& b = rec.block;
  b.service = gInst.service;
  b.code = 1;
  TCL(&b);
  if (b.code) return -1;
  int32_t left = Eval("1");
  int32_t scripts[kScriptCount];
  for (int i = 0; i < kScriptCount; ++i) scripts[i] = Text(kScripts[i]);
  bool ok = true;
  double s = 0;
  // Only the calls are timed: the interpreter hands the processor the argument addresses and
  // takes the result without requests of the block.
  for (int i = 0; i < kCalls && ok; ++i) {
    b.code = 0;
    b.left_ri = left;
    b.left_address = Addr(left);
    b.right_ri = scripts[i % kScriptCount];
    b.right_address = Addr(b.right_ri);
    s += kbench::Seconds([&] { TCL(&b); });
    ok = b.code == 0;
    Release(b.result_ri);
  }
  for (int32_t ri : scripts) Release(ri);
  Release(left);
  b.code = -1;
  TCL(&b);
  return ok ? s : -1;
}

// One script of a long loop through the bridge (its own for, polling the interpreter) and the C API.
const char* const kLoop = "set s 0; for {set i 0} {$i < 100000} {incr i} {incr s}; set s";

double BlockLoop() {
  AssociationRecord rec{};
  rec.instance = gInst.instance;
  PiBlock& b = rec.block;
  b.service = gInst.service;
  b.code = 1;
  TCL(&b);
  if (b.code) return -1;
  int32_t left = Eval("1"), script = Text(kLoop);
  b.code = 0;
  b.left_ri = left;
  b.left_address = Addr(left);
  b.right_ri = script;
  b.right_address = Addr(script);
  double s = kbench::Seconds([&] { TCL(&b); });
  bool ok = b.code == 0;
  Release(b.result_ri);
  Release(script);
  Release(left);
  b.code = -1;
  TCL(&b);
  return ok ? s : -1;
}

#ifdef TCLBENCH_QUADNA
// The calls from an APL loop, the name associated through processor 11.
double AplLoopCalls() {
  Release(Eval("(':link.function :lib.libtcllink.so :proc.TCL :valence.12' 11) ⎕NA 'TCL'"));
  std::string fx =
      "⎕FX 'R←LOOP N;I;S' 'S←''expr 1+2'' ''expr 3*7'' ''expr {2**20}'' ''expr 100/7'' "
      "''expr 5-9'' ''expr 17%5''' 'I←0' 'L:R←1 TCL ⊃S[1+6|I]' '→(N>I←I+1)/L'";
  Release(Eval(fx));
  double s = kbench::Seconds([&] { Release(Eval("LOOP " + std::to_string(kCalls))); });
  Release(Eval("⎕EX 'TCL'"));
  return s;
}
#endif

}  // namespace

int main() {
  kbench::OwnNamespace();
  static char a0[] = "bench_tcl", a1[] = "-ws", a2[] = "64m";
  static char* argv[] = {a0, a1, a2, nullptr};
  gInst.code = PI_START;
  gInst.word2 = 3;
  gInst.word3 = reinterpret_cast<intptr_t>(argv);
  if (kalopi(&gInst)) {
    fprintf(stderr, "no instance\n");
    return 1;
  }
  if (!CapiStart()) {
    fprintf(stderr, "no Tcl interpreter\n");
    return 1;
  }
  double capi = kbench::Best([] { CapiRun(kScripts, kScriptCount, kCalls); }, 3);
  double bridge = 1e30;
  for (int k = 0; k < 3; ++k) {
    double s = BlockCalls();
    if (s < 0) {
      fprintf(stderr, "TCL failed\n");
      return 1;
    }
    bridge = std::min(bridge, s);
  }
  printf("Tcl C API, %d scripts:             %.4f s (%.2f us per script)\n", kCalls, capi, capi * 1e6 / kCalls);
  printf("1 TCL 'expr ...' as processor 11 calls it: %.4f s (%.2f us per call)\n", bridge, bridge * 1e6 / kCalls);
  printf("ratio: %.2f (target 3): %s\n", bridge / capi, kbench::Verdict(bridge / capi, 3.0));
  double capiLoop = kbench::Best([] { CapiRun(&kLoop, 1, 1); }, 3);
  double bridgeLoop = kbench::Best([] { BlockLoop(); }, 3);
  printf("for loop of 10^5 turns, Tcl C API: %.4f s; inside TCL: %.4f s; ratio %.2f\n", capiLoop, bridgeLoop,
         bridgeLoop / capiLoop);
#ifdef TCLBENCH_QUADNA
  double loop = AplLoopCalls();
  printf("1 TCL 'expr ...' from an APL loop through ⎕NA: %.4f s (%.2f us per call)\n", loop, loop * 1e6 / kCalls);
  printf("ratio: %.2f (target 3): %s\n", loop / capi, kbench::Verdict(loop / capi, 3.0));
#endif
  CapiStop();
  PiBlock stop = gInst;
  stop.code = PI_STOP;
  kalopi(&stop);
  return 0;
}
