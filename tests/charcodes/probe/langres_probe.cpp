// Maps one national-page code twice and prints the results, so a test can see where
// M4toC4 finds liblangres and that it reports a missing one only once.
#include <stdio.h>

#include "kalo/charcodes.h"

int main() {
  const uint32_t a = 37u << 16 | 0xC1;
  for (int i = 0; i < 2; ++i) {
    uint32_t v = 0;
    M4toC4(&a, &v, 1);
    printf("%08X\n", v);
  }
  return 0;
}
