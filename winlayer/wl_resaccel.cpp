// Accelerator resources: a table registered under (instance, id) comes before the instance's
// compiled table of that id; LoadAcceleratorsW makes a new table of either.
// A registered table is copied in and never changes.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "kalo/wl_resource.h"
#include "wl_internal.h"

namespace {

std::mutex resMu;
std::map<std::pair<HINSTANCE, uintptr_t>, std::vector<ACCEL>>& tables() {
  static auto* m = new std::map<std::pair<HINSTANCE, uintptr_t>, std::vector<ACCEL>>;
  return *m;
}

// A compiled table: 8-byte entries {flags, key, command, padding}, the last flagged 0x80.
std::vector<ACCEL> compiledTable(HINSTANCE inst, uintptr_t id) {
  size_t n = 0;
  const unsigned char* p = kalo::wl::resourceBytes(inst, RT_ACCELERATOR, id, &n);
  std::vector<ACCEL> out;
  for (size_t at = 0; p && at + 8 <= n; at += 8) {
    WORD w[3];
    std::memcpy(w, p + at, 6);
    out.push_back(ACCEL{BYTE(w[0] & 0x7F), w[1], w[2]});
    if (w[0] & 0x80) break;
  }
  return out;
}

}  // namespace

void kalo::wl::addAcceleratorResource(HINSTANCE inst, uintptr_t id, const ACCEL* entries, int n) {
  std::lock_guard lk(resMu);
  if (!entries || n < 1) tables().erase({inst, id});
  else tables()[{inst, id}].assign(entries, entries + n);
}

HACCEL LoadAcceleratorsW(HINSTANCE inst, uintptr_t id) {
  std::vector<ACCEL> entries;
  {
    std::lock_guard lk(resMu);
    auto it = tables().find({inst, id});
    if (it != tables().end()) entries = it->second;
  }
  if (entries.empty()) entries = compiledTable(inst, id);
  return CreateAcceleratorTableW(entries.data(), int(entries.size()));
}
