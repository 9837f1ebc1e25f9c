// A library for the routine loader tests.
extern "C" int as_twice(int x) { return 2 * x; }
