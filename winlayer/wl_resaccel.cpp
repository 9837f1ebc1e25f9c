// Accelerator resources: tables registered under (instance, id) stand in for the resource
// library's accelerators until its bundle is loaded; LoadAcceleratorsW makes a new table of one.
// A registered table is copied in and never changes.
#include <map>
#include <mutex>
#include <vector>

#include "wl_internal.h"

namespace {

std::mutex resMu;
std::map<std::pair<HINSTANCE, uintptr_t>, std::vector<ACCEL>>& tables() {
  static auto* m = new std::map<std::pair<HINSTANCE, uintptr_t>, std::vector<ACCEL>>;
  return *m;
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
    if (it == tables().end()) return HACCEL{};
    entries = it->second;
  }
  return CreateAcceleratorTableW(entries.data(), int(entries.size()));
}
