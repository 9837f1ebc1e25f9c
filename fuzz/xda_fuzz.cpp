// Fuzz target for the reader of "XDA " records: the input is the byte stream of a connection.
// Every record the reader takes is checked and taken apart as the receive thread does; a
// Specify value goes through the CDR walker and the conversion to host form, as it would
// before it is stored.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kalo/cdr.h"
#include "svp_tcp.h"

using namespace svp::xda;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

constexpr uint32_t kMaxsv = 1u << 20;

class Stream : public ByteSource {
 public:
  Stream(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  int read_exact(uint8_t* buf, size_t n) override {
    if (n_ - at_ < n) return 0;
    memcpy(buf, p_ + at_, n);
    at_ += n;
    return 1;
  }

 private:
  const uint8_t* p_;
  size_t n_, at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);  // exact size: a read past the end is caught
  Stream src(input.data(), input.size());
  std::vector<uint8_t> buf;
  for (;;) {
    size_t len = 0;
    int err = 0;
    Check c = read_record(src, buf, &len, kMaxsv, &err);
    if (c != XR_OK) {
      check(c == XR_CLOSED || c == XR_NOTXDA || c == XR_LENGTH);
      break;
    }
    check(len >= kHead && len <= buf.size() && len <= max_record(kMaxsv));
    std::vector<uint8_t> rec(buf.begin(), buf.begin() + static_cast<long>(len));
    Record r;
    c = decode(rec.data(), rec.size(), kMaxsv, &r);
    if (c == XR_IGNORED) continue;
    if (c != XR_OK) break;  // the connection would close here
    if (r.kind == KIND_IDENT) {
      if (r.type == T_IDENT) {
        ProcId who = from_net_ident(r.sender), to = from_net_ident(r.target);
        uint8_t again[40];
        net_ident(again, who);
        check(memcmp(again, r.sender, 16) == 0 && memcmp(again + 24, r.sender + 24, 8) == 0);
        (void)to;
      }
      continue;
    }
    check(!r.name.empty() && r.name.size() <= 255 && r.name.find('\0') == std::string::npos);
    if (r.type != T_SPEC) continue;
    check(r.value >= rec.data() + kOpHead && r.value + r.vlen == rec.data() + rec.size());
    if (r.plain) continue;  // would go to the cipher routine first
    if (CdrValidate(r.value, r.vlen, nullptr) != CDR_OK) continue;
    uint32_t need = 0;
    int rc = aosxdcdr(CDR_FORM_HOST, r.value, r.vlen, nullptr, &need);
    if (rc == CDR_ALREADY) continue;
    check(rc == CDR_TOO_SMALL);
    if (need > (64u << 20)) continue;
    std::vector<uint8_t> host(need);
    uint32_t cap = need;
    check(aosxdcdr(CDR_FORM_HOST, r.value, r.vlen, host.data(), &cap) == CDR_OK);
    int form = -1;
    check(CdrValidate(host.data(), host.size(), &form) == CDR_OK && form == CDR_FORM_HOST);
  }
  return 0;
}
