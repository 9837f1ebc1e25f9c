/* A small library for processor 145's user library calls: routines that change what they are
 * given by reference, so that a test sees the values come back. */
#include <stdint.h>

double Scale(int32_t n, double* d) {
  *d *= n;
  return *d + 0.5;
}

int32_t Shout(char* s) {
  int32_t n = 0;
  for (; s[n]; ++n)
    if (s[n] >= 'a' && s[n] <= 'z') s[n] = (char)(s[n] - 32);
  return n;
}

int16_t Negate(int16_t v) { return (int16_t)-v; }

float Half(float f) { return f / 2; }

/* Strings answered by address, for the text result kinds. */
const char* Greeting(int32_t n) { return n ? "hello" : ""; }

const uint16_t* WideGreeting(void) {
  static const uint16_t text[] = {0x2374, ' ', 'w', 'i', 'd', 'e', 0};
  return text;
}

const char* Nothing(void) { return 0; }
