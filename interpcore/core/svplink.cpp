/*
 * Fills the caller's sign-on record with the given numbers and zero tokens; signing off clears
 * only its on flag.
 */
#include "svplink.h"

namespace kalo {

int SvpSignOnUser(PMR*, int32_t proc, int32_t parent, int32_t grand, SignOn* out) {
  *out = SignOn{proc ? proc : 1001, parent, grand, true};
  return 0;
}

int SvpSignOn(PMR*, int32_t proc, int32_t parent, int32_t grand, uint32_t, SignOn* out) {
  *out = SignOn{proc, parent, grand, true};
  return 0;
}

void SvpSignOff(PMR*, SignOn* s) { s->on = false; }

}  // namespace kalo
