// The upgrade of workspace images of the older levels 2 and 3 to the present layout, done on a
// private copy before anything reaches the heap: the result is an image of the present level
// that the ordinary reader then checks in full, so a damaged old file is refused like any other.
// Defined functions gain a word and associated names lose their run-time words; an old image
// saved with a suspended state is refused, since its stack elements cannot be carried over
// faithfully.
#include <cstring>
#include <vector>

#include "../heap/layout.h"
#include "wsimage.h"

namespace kalo {

namespace {

int32_t rd32(const uint8_t* p, uint64_t off) {
  int32_t v;
  memcpy(&v, p + off, 4);
  return v;
}
void wr32(uint8_t* p, uint64_t off, int32_t v) { memcpy(p + off, &v, 4); }

// An old defined function lacks the word in front of its last three fixed words (the present
// layout's time-stamp year and month); its n + 1 trailing references move up by one word.
constexpr uint32_t kOldFnFixed = 44, kOldFnInsertAt = 32;

bool appendFunction(const uint8_t* b, uint32_t size, std::vector<uint8_t>& out) {
  int32_t n = rd32(b, 8);
  if (n < 0 || uint64_t(kOldFnFixed) + 4 * (uint64_t(n) + 1) > size) return false;
  uint32_t used = kOldFnFixed + 4 * (uint32_t(n) + 1);
  uint32_t fresh = round16(used + 4);
  size_t at = out.size();
  out.resize(at + fresh, 0);
  uint8_t* d = out.data() + at;
  memcpy(d, b, kOldFnInsertAt);
  memcpy(d + kOldFnInsertAt + 4, b + kOldFnInsertAt, used - kOldFnInsertAt);
  wr32(d, 4, int32_t(fresh));
  return true;
}

bool stackElement(uint8_t type) { return (type >= XERR && type <= XHDR) || type == XSPC; }

}  // namespace

bool UpgradeWorkspaceImage(const uint8_t* image, WsImageInfo* in, std::vector<uint8_t>& out) {
  if (in->level != 2 && in->level != 3) return false;
  uint32_t len = in->imagelen;
  int32_t rt = in->rtoff;
  if (rt < 0 || uint64_t(rt) + 64 >= len) return false;
  uint32_t rtsize = uint32_t(rd32(image, uint64_t(rt) + 4));
  int32_t refs = rd32(image, uint64_t(rt) + 8);
  if (refs < 3 || rtsize > len - uint32_t(rt) || uint64_t(kRiHeader) + 16 * uint64_t(refs) > rtsize) return false;
  auto entry = [&](int32_t r) { return uint64_t(rt) + kRiHeader + 16 * uint64_t(r); };

  // The execution stack must be empty: an old image with suspended functions is not converted.
  int32_t stk = rd32(image, uint64_t(rt) + 24);
  if (stk < 1 || stk >= refs) return false;
  int32_t stkoff = rd32(image, entry(stk));
  if (stkoff < 0 || uint64_t(stkoff) + 32 > len || rd32(image, uint64_t(stkoff) + 16) != 0) return false;

  out.clear();
  out.reserve(len + len / 8);
  std::vector<int64_t> moved(size_t(refs), -1);
  for (uint64_t p = 0; p < len;) {
    if (len - p < 16) return false;
    const uint8_t* b = image + p;
    int32_t owner = rd32(b, 0);
    uint32_t size = uint32_t(rd32(b, 4));
    if (size < 16 || size % 16 || size > len - p) return false;
    size_t at = out.size();
    if (owner != -1 && (owner < 0 || owner >= refs || moved[size_t(owner)] >= 0)) return false;
    uint8_t type = b[12];
    if (owner != -1 && stackElement(type)) return false;
    if (owner != -1 && type == XDFS) {
      if (!appendFunction(b, size, out)) return false;
    } else {
      out.insert(out.end(), b, b + size);
      // Associated names of the old levels kept run-time words the present level recomputes.
      if (owner != -1 && type >= XFNA && type <= XVRA && size >= 180)
        for (int off : {136, 152, 176}) wr32(out.data() + at, uint64_t(off), 0);
    }
    if (owner != -1) moved[size_t(owner)] = int64_t(at);
    if (out.size() > 0x7ffffff0u) return false;
    p += size;
  }
  // The reference table is the block the header names, and holds every entry.
  if (moved[0] < 0 || rd32(image, uint64_t(rt)) != 0 ||
      uint32_t(rd32(out.data(), uint64_t(moved[0]) + 4)) < uint64_t(kRiHeader) + 16 * uint64_t(refs))
    return false;
  // Every block in use takes its new place in the (moved) reference table.
  uint8_t* table = out.data() + moved[0];
  for (int32_t r = 0; r < refs; ++r) {
    if (moved[size_t(r)] < 0) continue;
    uint8_t* e = table + kRiHeader + 16 * size_t(r);
    wr32(e, 0, int32_t(moved[size_t(r)]));
    wr32(e, 8, rd32(out.data() + moved[size_t(r)], 4));
  }
  in->rtoff = int32_t(moved[0]);
  in->imagelen = uint32_t(out.size());
  in->level = kWsLevel;
  return true;
}

int PrepareWorkspaceImage(const uint8_t* image, WsImageInfo* info, std::vector<uint8_t>& upgraded,
                          const uint8_t** ready) {
  *ready = image;
  if (info->level != kWsLevel) {
    if (!UpgradeWorkspaceImage(image, info, upgraded)) return WS_INVALID;
    *ready = upgraded.data();
  }
  return CheckWorkspaceImage(*ready, info);
}

}  // namespace kalo
