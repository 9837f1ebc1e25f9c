// A small test host: runs APL lines through the interpreter's own entry points and inspects the
// workspace afterwards.
#pragma once
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aplsignal.h"
#include "codepage.h"
#include "fixture.h"
#include "layout.h"
#include "linerun.h"
#include "pmr.h"
#include "scanrecord.h"
#include "refs.h"
#include "symtab.h"
#include "syntax.h"
#include "tokenizer.h"
#include "xstack.h"

namespace at {

using namespace kalo;

inline std::string C1(const std::string& utf8) { return Utf8ToC1(utf8); }

struct Result {
  int msg = 0, detail = 0;
};

// Runs one line; an error is caught as the session loop would and returned.
inline Result RunLine(PMR* pm, const std::string& utf8) {
  std::string c1 = C1(utf8);
  try {
    ExecuteText(pm, reinterpret_cast<const uint8_t*>(c1.data()), int32_t(c1.size()));
  } catch (const AplSignal& s) {
    return {s.msg, s.detail};
  }
  return {};
}

inline int32_t EntryOf(PMR* pm, const std::string& name) {
  std::string c1 = C1(name);
  pm->scan->scanlen = int32_t(c1.size());
  return ScanToken(pm, reinterpret_cast<const uint8_t*>(c1.data()));
}

inline int32_t ValueOf(PMR* pm, const std::string& name) { return *W32(pm->heap.AST, EntryOf(pm, name)); }

// A value as text: type letter, shape and elements ("I[3]1 2 3", "P[2](I[3]1 2 3)(I 5)").
inline std::string Show(PMR* pm, int32_t ri) {
  if (ri <= 0) return "none";
  uint8_t* b = RiAddr(pm, ri);
  MEntry* h = Blk(b);
  static const char letters[] = "BIFJCLAP";
  std::string s(1, h->type <= XPTR ? letters[h->type] : '?');
  if (h->rank) {
    s += "[";
    for (int k = 0; k < h->rank; ++k) s += (k ? "," : "") + std::to_string(h->dims()[k]);
    s += "]";
  } else {
    s += " ";
  }
  for (int64_t k = 0; k < h->nelm; ++k) {
    uint8_t* d = Blk(RiAddr(pm, ri))->data();
    if (k && h->type != XC && h->type != XPTR) s += " ";
    switch (h->type) {
      case XB: s += std::to_string((d[k / 8] >> (7 - k % 8)) & 1); break;
      case XI: s += std::to_string(*W32(d, int(4 * k))); break;
      case XF: {
        double v;
        memcpy(&v, d + 8 * k, 8);
        char buf[32];
        snprintf(buf, sizeof buf, "%.17g", v);
        s += buf;
        break;
      }
      case XMX: {
        double v[2];
        memcpy(v, d + 16 * k, 16);
        char buf[64];
        snprintf(buf, sizeof buf, "%.17gJ%.17g", v[0], v[1]);
        s += buf;
        break;
      }
      case XC: s += C1ToUtf8(d + k, 1); break;
      case XAPV: s += std::to_string(int64_t(*W32(d, 0)) + k * *W32(d, 4)); break;
      case XPTR: s += "(" + Show(pm, *W32(d, int(4 * k))) + ")"; break;
      default: s += "?";
    }
  }
  return s;
}

inline std::string ShowName(PMR* pm, const std::string& name) { return Show(pm, ValueOf(pm, name)); }

// Runs `run` with `room` bytes above the compacted heap and nothing to grow into, so that WS FULL
// comes at the allocation the room runs out at.
template <class Run>
Result WithRoom(PMR* pm, int64_t room, Run run) {
  RunLine(pm, "⎕WA");
  HeapState& hs = pm->heap;
  uint8_t* ahm = hs.AHM;
  uint8_t* softtop = hs.softtop;
  int32_t wsmax = hs.wsmax;
  hs.AHM = std::min(ahm, hs.ALM + room);
  hs.softtop = std::min(softtop, hs.AHM);
  hs.wsmax = int32_t(hs.AHM - hs.AM);
  Result r = run();
  hs.AHM = ahm;
  hs.softtop = std::min(softtop, ahm);
  hs.wsmax = wsmax;
  return r;
}

// Blocks in use in the heap.
inline int32_t LiveObjects(PMR* pm) {
  int32_t n = 0;
  for (uint8_t* p = pm->heap.AM; p < pm->heap.ALM; p += Blk(p)->size)
    if (Blk(p)->owner > 0) ++n;
  return n;
}

// Runs one line on a thread whose machine stack could not hold even a few hundred C frames per
// APL call: deep APL recursion must live on the execution stack.
inline Result RunOnSmallStack(PMR* pm, const std::string& utf8) {
  struct Job {
    PMR* pm;
    std::string line;
    Result r;
  } job{pm, utf8, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t t;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    j->r = RunLine(j->pm, j->line);
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&t, &attr, body, &job), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  return job.r;
}

}  // namespace at
