// Value storage (buffers in the shared memory, mappings "S V PM%i") and the value requests.
#include <cerrno>
#include <cstdio>

#include "svp_internal.h"
#include "svp_tcp.h"

namespace svp {

namespace {
// The object behind a side's map handle. The number tells value_addr whether the mapping it has
// open still belongs to the current value.
struct ValueMap : plat::MapObject {
  uint32_t number = 0;
};
// Both partners derive the name from the number in s->place, so no handle has to pass between
// processes.
std::string map_name(uint32_t n) {
  char b[32];
  snprintf(b, sizeof b, "S V PM%u", n);
  return plat::kobj_path("s", b);
}
}  // namespace

// The handle is closed only in the process recorded for the side; elsewhere the fields are merely
// cleared.
void close_side_view(SCB* s, int k) {
  SCBSIDE& sd = s->side[k];
  if (sd.maphandle && sd.pid == g.pid) plat::handle_close(sd.maphandle);
  sd.maphandle = 0;
  sd.mapview = 0;
}

// stalemap is the number of a mapping that one side gave up while the other had it open;
// SCB_STALEB set means side 1 still has it, clear means side 0. That side drops its view here, the
// next time it touches the value.
static void stale_check(SCB* s, int k) {
  if (s->stalemap && ((s->flags & SCB_STALEB) ? 1 : 0) == k) {
    close_side_view(s, k);
    s->stalemap = 0;
    s->flags &= ~SCB_STALEB;
  }
}

// Overwrites place and placesize, so the old space must have been given up first. Returns 0, -2
// when memory or space ran out, or -3 for other failures, both with reason 100.
int take_space(SCB* s, int k, uint32_t n, int16_t* reason) {
  if (n <= kBufSize) {
    // When no buffer is free, even a small value falls through to a mapping of its own.
    if (tok_t b = take_buf()) {
      s->flags |= SCB_BUFFER;
      s->place = b;
      s->placesize = kBufSize;
      return 0;
    }
  }
  // Rounds up to whole pages: 5000 becomes 8192. A length of 0 would round to 0 and is raised to
  // one page.
  uint32_t size = (n + 4095u) / 4096u * 4096u;
  if (size == 0) size = 4096;
  uint32_t number = ++AB()->mapcounter;
  auto* o = new ValueMap;
  o->number = number;
  bool created = false;
  int rc = plat::shm_create(map_name(number), size, o->map, &created);
  if (rc) {
    delete o;
    qmsgf(2, "smget: CreateFileMapping failed. smbsize: %li GetLastError: %i", static_cast<long>(size), rc);
    *reason = 100;
    return (rc == ENOMEM || rc == ENOSPC) ? -2 : -3;
  }
  close_side_view(s, k);
  s->side[k].maphandle = plat::handle_add(o);
  s->flags &= ~SCB_BUFFER;
  s->place = number;
  s->placesize = size;
  // Counts the rounded size, the same figure give_up_space subtracts. Buffers are not counted.
  AB()->smused += size;
  return 0;
}

void give_up_space(SCB* s, int k) {
  stale_check(s, k);
  if (!s->place) return;
  if (s->flags & SCB_BUFFER) {
    free_buf(s->place);
    s->flags &= ~SCB_BUFFER;
  } else {
    int o = 1 - k;
    if (s->coupling == 2 && s->side[o].maphandle) {
      // The partner's view cannot be closed from here, so it is noted for the partner's own
      // stale_check.
      s->stalemap = s->place;
      if (o == 1) s->flags |= SCB_STALEB;
      else s->flags &= ~SCB_STALEB;
    }
    close_side_view(s, k);
    // Views already open stay valid; the name goes with the value it held.
    plat::shm_remove(map_name(s->place));
    AB()->smused -= s->placesize;
  }
  s->place = 0;
  s->placesize = 0;
  s->vlen = 0;
}

// Null means either that there is no value or that its mapping could not be opened; callers tell
// the two apart by s->place.
void* value_addr(SCB* s, int k) {
  stale_check(s, k);
  if (!s->place) return nullptr;
  if (s->flags & SCB_BUFFER) return P<char>(s->place);
  SCBSIDE& sd = s->side[k];
  if (sd.maphandle && sd.pid == g.pid) {
    auto* o = plat::handle_as<ValueMap>(sd.maphandle);
    // A different number means the value has moved to a new mapping since this view was opened, so
    // the view is closed and the current one opened below.
    if (o && o->number == s->place) return o->map.addr;
    close_side_view(s, k);
  }
  auto* o = new ValueMap;
  o->number = s->place;
  int rc = plat::shm_open_existing(map_name(s->place), s->placesize, o->map);
  if (rc) {
    delete o;
    qmsgf(2, "getvalp: CreateFileMapping failed. ns->smlen: %li GetLastError: %i", static_cast<long>(s->placesize), rc);
    return nullptr;
  }
  sd.maphandle = plat::handle_add(o);
  sd.pid = g.pid;
  return o->map.addr;
}

static bool partner_here(const SCB* s, int k) { return s->coupling == 2 && s->side[1 - k].pcb; }

// After a completion: Partner Ref/Spec when access control asks for it, else Partner Release
// when a request of the partner was refused for the lock.
// A partner on another machine is sent the Reference or Specify record instead.
static int post_completion(SCB* s, int k, uint32_t code, bool wanted) {
  // Read before it is cleared, because the flag is used up on every path, including those that
  // post nothing.
  bool refused = s->flags & SCB_LOCKREFUSED;
  s->flags &= ~SCB_LOCKREFUSED;
  // A proxy is sent the record whatever wanted and refused say.
  if (proxy_side(s, 1 - k)) return send_remote(code == SVE_SPEC ? RK_SPEC : RK_REF, s, 1 - k) ? 106 : 0;
  if (!partner_here(s, k)) return 0;
  if (wanted) return post_side(s, 1 - k, code);
  if (refused) return post_side(s, 1 - k, SVE_RELEASE);
  return 0;
}

// Lock, Pre-reference and Pre-specify take the lock; Release, Reference and Specify demand it,
// answering 304 otherwise, and free it. A request that meets the partner's lock gets -1 with
// reason 122 and leaves SCB_LOCKREFUSED set, which later earns the partner a release event.
int value_request(Srb* r, PCB* me, SCB* s) {
  const tok_t mt = T(me);
  const int k = side_of(s, mt);
  SCBSIDE& my = s->side[k];
  // The partner's control bits are translated to this side's view and joined with its own, so
  // either partner can impose a restriction.
  const uint32_t eff = kMirror[s->side[1 - k].acv & 15] | (my.acv & 15);
  auto interlocked = [&] {
    s->flags |= SCB_LOCKREFUSED;
    r->reason = 122;
    return -1;
  };
  switch (r->req) {
    case SVP_LOCK: {
      if (s->lockholder && s->lockholder != mt) return interlocked();
      s->lockholder = mt;
      s->flags &= ~SCB_LOCKREFUSED;
      r->vaddr = value_addr(s, k);
      r->vlen = static_cast<int32_t>(s->vlen);
      results(r, s, k);
      // Locking a variable without a value succeeds with a null address; it is an error only when
      // a value exists and cannot be mapped.
      if (s->place && !r->vaddr) {
        r->reason = 100;
        return -3;
      }
      return 0;
    }
    case SVP_RELEASE: {
      if (s->lockholder != mt) {
        r->reason = 304;
        return 15;
      }
      s->lockholder = 0;
      s->writing = 0;
      bool refused = s->flags & SCB_LOCKREFUSED;
      s->flags &= ~SCB_LOCKREFUSED;
      results(r, s, k);
      if (refused && partner_here(s, k) && post_side(s, 1 - k, SVE_RELEASE)) {
        r->reason = 106;
        return -3;
      }
      return 0;
    }
    case SVP_PREREF: {
      if (s->lockholder && s->lockholder != mt) return interlocked();
      // Bit 2 must be set in both control and state. After its own Specify a side is in state 10,
      // and 10 & 2 is 2, so reading back is refused; in state 5 the result is 0 and the read goes
      // ahead.
      if (eff & static_cast<uint32_t>(my.state) & 2) {
        if (proxy_side(s, 1 - k)) {
          // The remote side learns of the refused reference from a Reference record.
          if (!(P<PCB>(s->side[1 - k].pcb)->evmask & SVE_FAILREF) && send_remote(RK_REF, s, 1 - k)) {
            r->reason = 106;
            return -3;
          }
        } else if (partner_here(s, k) && post_side(s, 1 - k, SVE_FAILREF)) {
          r->reason = 106;
          return -3;
        }
        // Reason 0 sets a refusal by access control apart from the lock conflict, which has 122.
        r->reason = 0;
        return -1;
      }
      if (!s->place) return 11;
      s->lockholder = mt;
      s->flags &= ~SCB_LOCKREFUSED;
      r->vaddr = value_addr(s, k);
      r->vlen = static_cast<int32_t>(s->vlen);
      results(r, s, k);
      if (!r->vaddr) {
        r->reason = 100;
        return -3;
      }
      return 0;
    }
    case SVP_REFERENCE: {
      if (s->lockholder != mt) {
        r->reason = 304;
        return 15;
      }
      s->lockholder = 0;
      s->writing = 0;
      if (post_completion(s, k, SVE_REF, eff & 6)) {
        r->reason = 106;
        results(r, s, k);
        return -3;
      }
      // State 5 means the partner's value has not been read yet. The first Reference takes both
      // sides to 3; later ones change nothing.
      if (my.state == 5) {
        my.state = 3;
        s->side[1 - k].state = 3;
      }
      lose_pending_mark(me, s, k);
      results(r, s, k);
      return 0;
    }
    case SVP_PRESPEC: {
      if (s->lockholder && s->lockholder != mt) return interlocked();
      // The same test with bit 8: state 10 has it, so a second Specify in a row can be refused,
      // while states 3 and 5 lack it.
      if (eff & static_cast<uint32_t>(my.state) & 8) {
        if (partner_here(s, k) && post_side(s, 1 - k, SVE_FAILSPEC)) {
          r->reason = 106;
          return -3;
        }
        r->reason = 0;
        return -1;
      }
      // Overwriting a partner's value that is still unread needs flag 0x01 in the request.
      if (my.state == 5 && !(r->flags & 0x01)) return 14;
      if (r->vlen < 0) {
        r->reason = 0;
        return 15;
      }
      uint32_t n = static_cast<uint32_t>(r->vlen);
      if (n > static_cast<uint32_t>(AB()->parms.maxsv)) return 10;
      if (static_cast<uint64_t>(AB()->smused) + n > static_cast<uint32_t>(AB()->parms.maxsm)) return -2;
      // Space already held is reused if large enough, for example 8192 bytes for a value of 6000,
      // unless AB_FRESHSPACE forces new space.
      bool keep = s->place && s->placesize >= n && !(AB()->flags & AB_FRESHSPACE);
      if (!keep) {
        give_up_space(s, k);
        if (int e = take_space(s, k, n, &r->reason)) return e;
      }
      // The lock is taken only once space is there, so the failures above leave the holder as it
      // was.
      s->lockholder = mt;
      s->writing = 1;
      s->flags &= ~SCB_LOCKREFUSED;
      s->vlen = n;
      r->vaddr = value_addr(s, k);
      results(r, s, k);
      if (!r->vaddr) {
        r->reason = 100;
        return -3;
      }
      return 0;
    }
    case SVP_SPECIFY: {
      if (s->lockholder != mt) {
        r->reason = 304;
        return 15;
      }
      s->lockholder = 0;
      s->writing = 0;
      if (post_completion(s, k, SVE_SPEC, eff & 9)) {
        r->reason = 106;
        results(r, s, k);
        return -3;
      }
      // The partner now has an unread value (5) and this side has set one (10); the tests on state
      // in the Pre requests rest on this pair.
      s->side[1 - k].state = 5;
      my.state = 10;
      lose_pending_mark(me, s, k);
      results(r, s, k);
      return 0;
    }
  }
  return 13;
}

}  // namespace svp
