// Places where services built elsewhere plug in. Until they exist these do nothing:
// an offer to a processor that is not running just waits, every processor number is
// local, and no companion programs run.
#include "svp_internal.h"

namespace svp {

void autostart_offer(const ProcId& addressee, const PCB* offerer) {
  (void)addressee;
  (void)offerer;
}

int profile_lookup(int number, ProcId* out) {
  (void)number;
  (void)out;
  return 202;
}

int profile_number(const ProcId& id, int* number) {
  (void)id;
  (void)number;
  return 202;
}

void companions_on_idle() {}

}  // namespace svp
