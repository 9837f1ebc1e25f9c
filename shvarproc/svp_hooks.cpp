// Places where services built elsewhere plug in. Until they exist these do nothing:
// every processor number is local.
#include "svp_internal.h"

namespace svp {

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

}  // namespace svp
