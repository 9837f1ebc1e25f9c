/*
 * Signs processors on and off at the shared variable processor; a sign-on fills a SignOn, whose
 * identification and token the sign-off hands back.
 */
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "svplink.h"

#include <kalo/shvarproc.h>

namespace kalo {

static int signOn(PMR* pm, int32_t proc, int32_t parent, int32_t grand, uint32_t nomask, uint32_t flags, SignOn* out) {
  Prb prb{};
  prb.func = 1;
  prb.id.proc = proc;
  prb.id.parent = parent;
  prb.id.pparent = grand;
  prb.evmask = nomask;
  prb.argv = pm->argv;
  prb.argc = pm->argc;
  prb.flags = flags;
  // The number is read back from prb because the call replaces a proc of 0; a failure still fills
  // the record, with on false.
  int rc = svpp(&prb);
  *out = SignOn{prb.id.proc, parent, grand, rc == 0, prb.pcbtoken, prb.evtoken};
  return rc;
}

int SvpSignOnUser(PMR* pm, int32_t proc, int32_t parent, int32_t grand, SignOn* out) {
  return signOn(pm, proc, parent, grand, SVE_FAILSPEC | SVE_FAILREF, PRB_USER, out);
}

int SvpSignOn(PMR* pm, int32_t proc, int32_t parent, int32_t grand, uint32_t nomask, SignOn* out) {
  return signOn(pm, proc, parent, grand, nomask, 0, out);
}

// The user's processor becomes the parent, so sess->user must be filled first.
int SvpSignOnSession(PMR* pm) {
  return signOn(pm, 1, pm->sess->user.proc, pm->sess->user.parent, SVE_SETACV | SVE_FAILSPEC | SVE_FAILREF, 0,
                &pm->sess->p1);
}

// Clears on whatever svpp returns, so a repeated call, or one after a failed sign-on, does
// nothing.
void SvpSignOff(PMR*, SignOn* s) {
  if (!s->on) return;
  Prb prb{};
  prb.func = 2;
  prb.id.proc = s->proc;
  prb.id.parent = s->parent;
  prb.id.pparent = s->grand;
  prb.pcbtoken = s->pcbtoken;
  svpp(&prb);
  s->on = false;
}

}  // namespace kalo
