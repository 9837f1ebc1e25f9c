// Fuzz target for the clipboard's XlTable reader: any bytes, at their exact length, go to the
// CDR formats; whatever is accepted must be a sound CDR of the size reported, and must render
// back to a table (or be refused as unrepresentable) without complaint.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "kalo/cdr.h"
#include "kalo/panekit.h"

namespace {

void fail(int line) {
  fprintf(stderr, "xltable fuzz: check at line %d failed\n", line);
  abort();
}
#define check(ok) ((ok) ? (void)0 : fail(__LINE__))

// The format ids are fixed here, so the target needs no shared registry.
void formats() {
  CF_XLTABLE = 0xC101;
  FormatKALOCdr = 0xC102;
  FormatKALOObj = 0xC103;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats();
  std::vector<uint8_t> src(data, data + size);  // exact size: a read past the end is caught
  uint32_t need = 0;
  int rc = RenderData(CF_XLTABLE, src.data(), uint32_t(size), FormatKALOCdr, nullptr, &need);
  check(rc == 1 || rc == 2);
  if (rc != 1 || need > (1u << 20)) return 0;
  std::vector<uint8_t> out(need);
  uint32_t got = need;
  check(RenderData(CF_XLTABLE, src.data(), uint32_t(size), FormatKALOCdr, out.data(), &got) == 0);
  check(got == need);
  check(CdrValidate(out.data(), out.size(), nullptr) == CDR_OK);
  uint32_t back = 0;
  rc = RenderData(FormatKALOCdr, out.data(), got, CF_XLTABLE, nullptr, &back);
  check(rc == 1 || rc == 2);
  if (rc == 1) {
    std::vector<uint8_t> table(back);
    check(RenderData(FormatKALOCdr, out.data(), got, CF_XLTABLE, table.data(), &back) == 0);
    uint32_t again = 0;
    check(RenderData(CF_XLTABLE, table.data(), back, FormatKALOCdr, nullptr, &again) == 1);
  }
  uint32_t textSize = 0;
  rc = RenderData(FormatKALOCdr, out.data(), got, CF_TEXT, nullptr, &textSize);
  check(rc == 1 || rc == 2);
  return 0;
}
