// A processor on the console frame whose exits act by the variable's name, for the tests:
//   DECLINE  init exit declines silently      REFUSE  init exit returns 7
//   WAITFAIL wait exit returns 4              FAIL    process exit returns 3
//   FREE     completes the reference, no answer
//   LONG     answers the request twice over   SHORT   answers its first character
//   ENDRC    end exit returns 9
// any other variable gets its request back as it came. The end exit writes "end NAME".
#include <cstdio>
#include <cstring>
#include <string>

#include "kalo/apserver.h"

static bool is(const SrvContext* c, const char* name) { return std::strcmp(c->srb->name, name) == 0; }

static int init(SrvContext* c) {
  if (is(c, "DECLINE")) return SRV_DECLINE;
  return is(c, "REFUSE") ? 7 : 0;
}

static int wait(SrvContext* c) { return is(c, "WAITFAIL") ? 4 : 0; }

static int process(SrvContext* c) {
  if (is(c, "FAIL")) return 3;
  if (is(c, "FREE")) srv_free(c);
  if (is(c, "LONG")) {
    std::string req(static_cast<const char*>(c->value), static_cast<size_t>(c->size));
    srv_alloc(c, 2 * c->size);
    if (c->value) std::memcpy(c->value, (req + req).data(), static_cast<size_t>(c->size));
  }
  if (is(c, "SHORT") && c->size > 0) {
    char first = *static_cast<const char*>(c->value);
    srv_alloc(c, 1);
    if (c->value) *static_cast<char*>(c->value) = first;
  }
  return 0;
}

static int end(SrvContext* c) {
  printf("end %s\n", c->srb->name);
  fflush(stdout);
  return is(c, "ENDRC") ? 9 : 0;
}

int main(int argc, char** argv) { return apserver(argc, argv, init, wait, process, end); }
