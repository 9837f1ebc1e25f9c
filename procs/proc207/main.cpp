// The graphics processor's program: everything it does is in the processor library.
#include "p207.h"

int main() { return p207::RunProcessor(); }
