// The GUI processor's program: everything it does is in the processor library.
#include "proc145.h"

int main() { return p145::RunProcessor(); }
