// Fuzz target for the CDR walker and converters. Every input is handed over with its exact
// length; whatever the walker accepts must convert into a form that it accepts again, and a
// host <-> network round trip must give the same array back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kalo/cdr.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// Converts into a buffer of exactly the size needed; returns the aosxdcdr code.
int convert(int target, const uint8_t* src, size_t len, std::vector<uint8_t>& out) {
  uint32_t need = 0;
  int rc = aosxdcdr(target, src, len, nullptr, &need);
  if (rc != CDR_TOO_SMALL) return rc;
  check(need > 0);
  if (need > (64u << 20)) return -1;
  out.assign(need, 0);
  uint32_t size = need;
  rc = aosxdcdr(target, src, len, out.data(), &size);
  check(size == need);
  check(rc == CDR_OK || rc == CDR_RANGE);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> src(data, data + size);  // exact size: a read past the end is caught
  int form = -1;
  int valid = CdrValidate(src.data(), size, &form);
  check(valid == CDR_OK || valid == CDR_BAD_FORM || valid == CDR_BAD_ITEM);
  if (valid == CDR_OK && form == CDR_FORM_HOST) check(CompareCdrs(src.data(), src.data()) == 1);

  for (int target : {CDR_FORM_EXCHANGE, CDR_FORM_HOST, CDR_FORM_NETWORK}) {
    std::vector<uint8_t> out;
    int rc = convert(target, src.data(), size, out);
    if (rc == CDR_ALREADY) check(valid != CDR_BAD_FORM && form == target);
    if (rc == CDR_BAD_ITEM) check(valid == CDR_BAD_ITEM || target == CDR_FORM_EXCHANGE);
    if (valid == CDR_BAD_ITEM) check(rc == CDR_BAD_ITEM || rc == CDR_ALREADY || rc == CDR_BAD_FORM);
    if (rc != CDR_OK && rc != CDR_RANGE) continue;
    check(valid == CDR_OK);
    int out_form = -1;
    check(CdrValidate(out.data(), out.size(), &out_form) == CDR_OK);
    check(out_form == target);
    if (target == CDR_FORM_HOST) check(CompareCdrs(out.data(), out.data()) == 1);
    if (target == CDR_FORM_EXCHANGE) continue;

    // Back to the other of host and network, and back again: the same array.
    std::vector<uint8_t> other, again;
    int back = target == CDR_FORM_HOST ? CDR_FORM_NETWORK : CDR_FORM_HOST;
    check(convert(back, out.data(), out.size(), other) == CDR_OK);
    check(convert(target, other.data(), other.size(), again) == CDR_OK);
    check(again == out);
    // In place gives the same bytes as a separate destination.
    std::vector<uint8_t> inplace = out;
    uint32_t cap = uint32_t(inplace.size());
    check(aosxdcdr(back, inplace.data(), inplace.size(), inplace.data(), &cap) == CDR_OK);
    check(inplace == other);
    const std::vector<uint8_t>& host = target == CDR_FORM_HOST ? out : other;
    if (form == CDR_FORM_HOST) check(CompareCdrs(host.data(), src.data()) == 1);
  }
  return 0;
}
