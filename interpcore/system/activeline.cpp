// The active-line answer of the processor-1 service (see activeline.h). The most recent function
// frame gives the name and line, ⎕ET and the first row of ⎕EM the event, so the session manager
// shows what )SI and ⎕ET show.
#include "activeline.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <kalo/cdr.h>

#include "../analyser/defcall.h"
#include "../base/errorstate.h"
#include "../base/pmr.h"
#include "../base/symlayout.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/stackelem.h"

namespace kalo {

namespace {

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { memcpy(v.data() + at, &x, 4); }

// A simple vector item of count elements of width bytes each.
std::vector<uint8_t> vectorOf(int type, const void* data, uint32_t count, uint32_t width) {
  std::vector<uint8_t> v(round16(uint32_t(20 + uint64_t(count) * width)), 0);
  CdrPutHeader(v.data(), uint32_t(v.size()), count, type, 1);
  put32(v, 16, count);
  if (count) memcpy(v.data() + 20, data, size_t(count) * width);
  return v;
}

}  // namespace

std::vector<uint8_t> ActiveLineItem(PMR* pm) {
  std::string name;
  int32_t line = 0;
  for (int32_t i = pm->heap.stacktop; i >= 1; --i) {
    uint8_t* e = ObjectByRI(pm, StackSlot(pm, i));
    if (!e || Blk(e)->type != XXFN) continue;
    int32_t n = *W32(e, kFrLineNo);
    line = n == INT32_MIN ? 0 : std::abs(n);
    uint8_t* f = RiAddr(pm, *W32(e, kFrFn));
    name = EntryNameText(FunctionNameTable(pm, f) + *W32(f, kFnName));
    break;
  }
  bool quiet = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  int32_t et = QuadETValue(pm), em = QuadEMValue(pm);
  pm->heap.quietalloc = quiet;
  int32_t event[2] = {0, 0};
  std::vector<uint8_t> message;
  if (et > 0) {
    memcpy(event, Blk(RiAddr(pm, et))->data(), 8);
    RiDrop(pm, et);
  }
  if (em > 0) {
    // The message is the matrix's first row without its trailing blanks.
    uint8_t* b = RiAddr(pm, em);
    uint32_t width = Blk(b)->rank == 2 ? uint32_t(Blk(b)->dims()[1]) : uint32_t(Blk(b)->nelm);
    if (Blk(b)->nelm == 0) width = 0;
    const uint8_t* d = Blk(b)->data();
    if (Blk(b)->type == XC) {
      while (width && d[width - 1] == ' ') --width;
      message = vectorOf(CDR_CHAR1, d, width, 1);
    } else if (Blk(b)->type == XCL) {
      auto blank = [&](uint32_t k) {
        uint32_t c;
        memcpy(&c, d + 4 * size_t(k), 4);
        return c == ' ';
      };
      while (width && blank(width - 1)) --width;
      message = vectorOf(CDR_CHAR4, d, width, 4);
    }
    RiDrop(pm, em);
  }
  if (message.empty()) message = vectorOf(CDR_CHAR1, nullptr, 0, 1);
  std::vector<uint8_t> items[4] = {vectorOf(CDR_INT, event, 2, 4), vectorOf(CDR_INT, &line, 1, 4),
                                   vectorOf(CDR_CHAR1, name.data(), uint32_t(name.size()), 1), message};
  std::vector<uint8_t> v(48, 0);  // header, axis and four offsets
  CdrPutHeader(v.data(), 0, 4, CDR_NESTED, 1);
  put32(v, 16, 4);
  for (int k = 0; k < 4; ++k) {
    put32(v, 20 + 4 * size_t(k), uint32_t(v.size()));
    v.insert(v.end(), items[k].begin(), items[k].end());
  }
  put32(v, 4, uint32_t(v.size()));
  return v;
}

}  // namespace kalo
