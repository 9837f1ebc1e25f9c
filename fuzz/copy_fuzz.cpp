// Fuzz target for the source side of )COPY: any bytes as a saved workspace, and the same bytes
// read as an image of an old level, so the upgrade is fuzzed too. Whatever the reader accepts,
// every block reachable from a name plans only words inside itself, references only blocks the
// source has, and re-targets only real entries of the source's symbol table.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../interpcore/system/copy.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

int32_t rd32(const uint8_t* p, uint64_t off) {
  int32_t v;
  memcpy(&v, p + off, 4);
  return v;
}

void exercise(std::vector<uint8_t> file) {
  kalo::CopySource src;
  int rc = src.Open(std::move(file));
  check(rc == kalo::WS_VALID || rc == kalo::WS_INVALID || rc == kalo::WS_OLD_FORMAT);
  if (rc != kalo::WS_VALID) return;
  const kalo::WsImageInfo& in = src.Info();
  const uint8_t* t = src.Table();
  check(t != nullptr);
  std::vector<int32_t> work;
  for (int32_t e : src.ChainEntries()) {
    check(src.IsEntry(e));
    // A damaged source may hang a name in another letter's chain: then it is not found by name.
    int32_t f = src.FindEntry(t + e + 18, t[e + 17]);
    check(f == 0 || (src.IsEntry(f) && t[f + 17] == t[e + 17] && memcmp(t + f + 18, t + e + 18, t[e + 17]) == 0));
    work.push_back(rd32(t, uint64_t(e)));
    work.push_back(src.Value(e));  // the value below the stack's frames, when they saved one
  }
  // The system variables a copy brings (⎕CT ⎕FC ⎕IO ⎕LX ⎕PP ⎕PR ⎕RL).
  for (int32_t off : {392, 420, 364, 532, 336, 504, 448}) {
    work.push_back(rd32(t, uint64_t(off)));
    work.push_back(src.Value(off));
  }
  std::vector<uint8_t> seen(size_t(in.refs), 0);
  while (!work.empty()) {
    int32_t r = work.back();
    work.pop_back();
    if (r <= 0 || r >= in.refs || seen[size_t(r)]) continue;
    seen[size_t(r)] = 1;
    const uint8_t* b = src.Block(r);
    kalo::CopyBlockPlan plan;
    if (!b || !src.Plan(r, plan)) continue;
    uint32_t size = uint32_t(rd32(b, 4));
    for (uint32_t at : plan.refs) {
      check(at >= 16 && uint64_t(at) + 4 <= size);
      int32_t v = rd32(b, at);
      check(v == 0 || (src.Block(v) != nullptr && v != r));
      work.push_back(v);
    }
    for (uint32_t at : plan.names) {
      check(at >= 16 && uint64_t(at) + 4 <= size);
      check(src.IsEntry(rd32(b, at)));
    }
    for (uint32_t at : plan.clears) check(at >= 16 && uint64_t(at) + 4 <= size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exercise(std::vector<uint8_t>(data, data + size));  // exact size: a read past the end is caught
  if (size >= 128) {
    std::vector<uint8_t> old(data, data + size);
    int16_t level = 3;
    memcpy(old.data() + 26, &level, 2);
    exercise(std::move(old));
  }
  return 0;
}
