// The program each layer of the core is linked into alone, with the layers below it: that it
// links at all is the check (every call upwards goes through a slot, base/upcall.h). That it runs
// shows that loading those layers calls no slot, which nothing above them would have filled.
#include <cstdio>

int main() {
  std::puts("linked alone");
  return 0;
}
