// The live statement state as the layers above the analyser use it (liveops.h).
#include "liveops.h"

#include <cstring>
#include <new>

#include "../base/pmr.h"
#include "../base/errorstate.h"
#include "../base/synstate.h"
#include "../heap/refs.h"
#include "../heap/staterefs.h"
#include "defcall.h"
#include "dispatch.h"
#include "livestate.h"

namespace kalo {

void ReleaseLiveState(PMR* pm) { ReleaseSyntaxState(pm, pm->syn); }

void AnalyserRecover(PMR* pm, int32_t top) {
  ReleaseErrorQuarantine(pm);
  ReleaseSyntaxState(pm, pm->syn);
  pm->syn->mode = 'V';
  // A suspended function stays on the stack with its error element.
  if (pm->err->errflags & ER_SUSPENDED) {
    pm->err->errflags &= uint8_t(~ER_SUSPENDED);
  } else {
    eres(pm, top);
    // Popping a frame or an operator's state hands its caller's state back to the analyser.
    ReleaseSyntaxState(pm, pm->syn);
  }
  // The session goes on in the table of the function suspended on top: its locals are there.
  pm->heap.AST = RiAddr(pm, TableAtLevel(pm, pm->heap.stacktop));
  if (pm->an.lineri > 0 && RiEnt(pm, pm->an.lineri)->count > 0) RiDrop(pm, pm->an.lineri);
  pm->an.lineri = 0;
}

int32_t LiveCallPos(PMR* pm) { return pm->syn->call_pos; }

void AnalyserHeldRefs(PMR* pm, std::vector<int32_t>& out) {
  const SyntaxState& s = *pm->syn;
  SyntaxStateRefs(reinterpret_cast<const uint8_t*>(&s), out);
  HeldAxes(pm, out);
}

SavedLiveState SetLiveStateAside(PMR* pm) {
  SavedLiveState saved;
  memcpy(saved.bytes, pm->syn, sizeof saved.bytes);
  memset(pm->syn, 0, sizeof *pm->syn);
  pm->syn->mode = 'V';
  return saved;
}

void PutLiveStateBack(PMR* pm, const SavedLiveState& saved) { memcpy(pm->syn, saved.bytes, sizeof saved.bytes); }

SyntaxState* PlaceLiveState(void* storage) { return new (storage) SyntaxState{}; }

}  // namespace kalo
