// Routines for the tests of processor 11, called through names files and ⎕NA: plain C functions
// whose results show exactly what arrived (each argument's value as the routine saw it).
#include <csignal>
#include <chrono>
#include <cstdint>
#include <thread>

#define P11_EXPORT extern "C" __attribute__((visibility("default")))

P11_EXPORT int add3(int a, int b, int c) { return a + b + c; }
P11_EXPORT double half(double x) { return x / 2; }
P11_EXPORT float scalef(float x, int k) { return x * float(k); }
P11_EXPORT int none(void) { return 17; }
// Sums weighted by position, so a lost or shifted argument shows.
#define P11_A8(p) int p##0, int p##1, int p##2, int p##3, int p##4, int p##5, int p##6, int p##7
#define P11_S8(p) (p##0 * 1 + p##1 * 2 + p##2 * 3 + p##3 * 4 + p##4 * 5 + p##5 * 6 + p##6 * 7 + p##7 * 8)
static int gSumCalls = 0;
P11_EXPORT int sumcalls(void) { return gSumCalls; }
P11_EXPORT int sum64(P11_A8(a), P11_A8(b), P11_A8(c), P11_A8(d), P11_A8(e), P11_A8(f), P11_A8(g), P11_A8(h)) {
  ++gSumCalls;
  return P11_S8(a) + 10 * P11_S8(b) + 100 * P11_S8(c) + 1000 * P11_S8(d) + P11_S8(e) + 10 * P11_S8(f) +
         100 * P11_S8(g) + 1000 * P11_S8(h);
}
// The low 32 bits of the arguments as passed: a sign-extended byte or short reads negative.
P11_EXPORT int second(int a, int b, int c) {
  (void)a;
  (void)c;
  return b;
}
P11_EXPORT unsigned char lowbyte(int x) { return (unsigned char)(x + 1); }
P11_EXPORT int bits(int a, int b, int c, int d, int e, int f, int g, int h, int i) {
  return a * 256 + b * 128 + c * 64 + d * 32 + e * 16 + f * 8 + g * 4 + h * 2 + i;
}
P11_EXPORT double mix(int a, double x, int b) { return a + x * 10 + b * 100; }
// Routines that fault, each its own way: a store to a bad address, a stack without end, a
// floating-point signal.
P11_EXPORT int poke(int address) {
  *reinterpret_cast<volatile int*>(intptr_t(address)) = 1;
  return 0;
}
P11_EXPORT int deep(int n) {
  volatile char pad[4096];
  pad[0] = char(n);
  return n ? deep(n + 1) + pad[0] : 0;
}
P11_EXPORT int fpe(void) { return raise(SIGFPE); }
// A fault on a thread of the routine's own, a moment after the call has returned.
P11_EXPORT int threadpoke(int address) {
  std::thread([address] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    *reinterpret_cast<volatile int*>(intptr_t(address)) = 1;
  }).detach();
  return 0;
}
