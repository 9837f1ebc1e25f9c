// Processor 900: answers every value specified to it with the same value. The frame does the
// work: a process exit that leaves the partner's value in place sends it back as the answer.
#include "kalo/apserver.h"

static int echo(SrvContext* ctx) {
  (void)ctx;
  return 0;
}

int main(int argc, char** argv) { return apserver(argc, argv, nullptr, nullptr, echo, nullptr); }
