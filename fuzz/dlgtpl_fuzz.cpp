// Fuzz target for the dialog template reader: any bytes are read without leaving the block.
// What the reader accepts must hold together: every part it took lies inside the block, the
// texts convert, and each item's styles translate without a message.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <kalo/dlgtpl.h>

namespace {

void fail(int line) {
  fprintf(stderr, "dlgtpl fuzz: check at line %d failed\n", line);
  abort();
}
#define check(ok) ((ok) ? (void)0 : fail(__LINE__))

void quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kalo::dt::setMessageSink(quiet);
  kalo::dt::Template t;
  std::string message;
  kalo::dt::Check c = kalo::dt::readTemplate(data, size, &t, &message);
  check((IsDlgTemplate(uint32_t(size), data) == 1) == (c == kalo::dt::Check::ok && size <= 0xFFFF));
  if (c != kalo::dt::Check::ok) return 0;
  check(t.length == size && !t.items.empty() && t.items[0].children == t.items.size() - 1);
  for (const kalo::dt::Item& it : t.items) {
    check(it.text.size() <= it.textLength && it.className.empty());
    for (const kalo::dt::PresParam& p : it.params) check(uint64_t(p.offset) + p.length <= size);
    if (it.dataLength) check(uint64_t(it.dataOffset) + it.dataLength <= size);
    std::u16string wide;
    check(kalo::dt::textToWide(it.text, t.codePage, &wide));
    DWORD style = 0, ex = 0;
    check(MapPemixStyles(&style, &ex, it.style, it.kindOrClass, it.dataLength ? data + it.dataOffset : nullptr) == 0);
  }
  return 0;
}
