// Where the processor profile decides whether a processor number stands for a partner on
// another machine.
#include "svp_internal.h"
#include "plat_paths.h"
#include "svpprofile.h"

namespace svp {

// Most machines have no profile: every partner is local then, and a Share need not say so.
static bool have_profile() { return !plat::find_program(svpprof::profile_name(), false).empty(); }

// The processor a local number stands for, from the processor profile; where the entry
// leaves the address or user id empty, this machine's.
int profile_lookup(int number, ProcId* out) {
  int n = number;
  ProcId id{};
  if (!have_profile() || getxid(&n, &id) != 0) return 202;
  if (id.addr == 0) id.addr = AB()->ipaddr;
  bool no_user = true;
  for (char c : id.userid) no_user = no_user && (c == 0 || c == ' ');
  if (no_user) std::memcpy(id.userid, AB()->userid, 8);
  *out = id;
  return 0;
}

// The profile's number for a processor, when an entry names it exactly.
int profile_number(const ProcId& id, int* number) {
  int n = 0;
  if (!have_profile() || getsvopidx(&n, &id) != 0) return 202;
  *number = n;
  return 0;
}

}  // namespace svp
