// Fuzz target for the workspace-file reader: any bytes, handed over with their exact length.
// Whatever it accepts must be accepted again, and every anchor it reports must lie inside the
// image, since the loader copies an accepted image over the active workspace.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../interpcore/system/wsimage.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);  // exact size: a read past the end is caught
  kalo::WsImageInfo info{};
  int rc = kalo::CheckWorkspaceFile(file.data(), size, &info);
  check(rc == kalo::WS_VALID || rc == kalo::WS_INVALID || rc == kalo::WS_OLD_FORMAT);
  if (rc != kalo::WS_VALID) return 0;
  check(uint64_t(info.imagelen) + kalo::kWsHeaderSize == size);
  check(info.symoff >= 0 && uint64_t(info.symoff) + 1056 <= info.imagelen);
  check(info.stkoff >= 0 && uint64_t(info.stkoff) + 36 <= info.imagelen);
  check(info.depth >= 0 && info.depth <= info.stackslots);
  kalo::WsImageInfo again{};
  check(kalo::CheckWorkspaceFile(file.data(), size, &again) == kalo::WS_VALID);
  check(memcmp(&info, &again, sizeof info) == 0);
  return 0;
}
