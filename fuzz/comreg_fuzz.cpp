// Fuzz target for the object model's class registry text: whatever the reader accepts must write
// back out to bytes it reads again to the same classes; whatever it refuses leaves no classes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <kalo/comkit.h>

namespace {

void fail(int line) {
  fprintf(stderr, "comreg fuzz: check at line %d failed\n", line);
  abort();
}
#define check(ok) ((ok) ? (void)0 : fail(__LINE__))

bool Same(const ComkitClass& a, const ComkitClass& b) {
  if (!(a.clsid == b.clsid) || strcmp(a.progid, b.progid) != 0 || strcmp(a.viprogid, b.viprogid) != 0 ||
      strcmp(a.usertype, b.usertype) != 0 || strcmp(a.server, b.server) != 0 || a.ncategories != b.ncategories)
    return false;
  for (int i = 0; i < a.ncategories; ++i)
    if (!(a.categories[i] == b.categories[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int kRoom = 16;
  std::vector<ComkitClass> classes(kRoom);
  int n = -1;
  int rc = ComkitParseRegistry(data, size, classes.data(), kRoom, &n);
  if (rc != 0) {
    check(n == 0);
    return 0;
  }
  check(n >= 0 && n <= kRoom);
  for (int i = 0; i < n; ++i) check(!classes[size_t(i)].server[0] || classes[size_t(i)].server[0] == '/');
  std::string text(ComkitFormatRegistry(classes.data(), n, nullptr, 0), '\0');
  ComkitFormatRegistry(classes.data(), n, text.data(), text.size());
  std::vector<ComkitClass> again(kRoom);
  int m = -1;
  check(ComkitParseRegistry(reinterpret_cast<const uint8_t*>(text.data()), text.size(), again.data(), kRoom, &m) == 0);
  check(m == n);
  for (int i = 0; i < n; ++i) check(Same(classes[size_t(i)], again[size_t(i)]));
  return 0;
}
