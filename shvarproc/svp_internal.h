// Internal state and helpers of the shared variable processor.
#pragma once
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "plat_kobj.h"
#include "svp_layout.h"
#include "svpparms.h"

namespace svp {

constexpr int kLockWaitMs = 2000;  // bound for any wait made while holding "SHVARPROC"

struct Lib {
  plat::NamedMutex lock;      // "SHVARPROC"
  plat::NamedMutex monmutex;  // "KALO SVP MONITOR MUTEX"
  uint32_t lockh = 0;         // handle numbers of the two above
  uint32_t monh = 0;
  plat::SharedMap ab;  // "S V P AB"
  plat::SharedMap gl;  // SystemGl
  int pid = 0;
  bool attached = false;
  bool first = false;
  SvpParms parms{};
};
extern Lib g;

inline SvpAnchor* AB() { return static_cast<SvpAnchor*>(g.ab.addr); }
inline SystemGl* GL() { return static_cast<SystemGl*>(g.gl.addr); }
template <class T>
inline T* P(tok_t t) {
  return t ? reinterpret_cast<T*>(static_cast<char*>(g.ab.addr) + t) : nullptr;
}
inline tok_t T(const void* p) {
  return p ? static_cast<tok_t>(static_cast<const char*>(p) - static_cast<const char*>(g.ab.addr)) : 0;
}
inline bool eye_is(const char* eye, const char* what) { return std::memcmp(eye, what, 4) == 0; }
inline void set_eye(char* eye, const char* what) { std::memcpy(eye, what, 4); }

// Block areas.
inline tok_t pcb_area() { return kAnchorSize; }
inline tok_t scb_area() { return kAnchorSize + kPcbSize * static_cast<uint32_t>(AB()->parms.procs); }
inline tok_t elem_area() { return scb_area() + kScbSize * static_cast<uint32_t>(AB()->parms.vars); }
inline tok_t buf_area() { return elem_area() + 3 * kElemSize * static_cast<uint32_t>(AB()->parms.vars); }

PCB* valid_pcb(uint32_t t);  // a signed-on PCB, else null
SCB* valid_scb(uint32_t t);  // an SCB in use, else null

// Free chains.
PCB* take_pcb();
void free_pcb(PCB* p);
SCB* take_scb();
void free_scb(SCB* s);
EventElement* take_elem();
void free_elem(EventElement* e);
tok_t take_buf();
void free_buf(tok_t b);
void initabp(uint32_t size, const SvpParms& parms);
// Blocks on a free chain whose links are at offset `at` of each block of `size` bytes, the
// chain's never-used tail counted up to `end`, its area's end.
constexpr uint32_t kMaxChain = 1u << 20;  // bound on a damaged chain's walk
uint32_t chain_length(tok_t head, uint32_t size, tok_t end, uint32_t at);
struct FreeCounts {
  uint32_t pcbs, scbs, elems, bufs;
};
FreeCounts free_counts();

// Trace.
bool tracing();
bool traced(const PCB* p);
void qmsgf(int mark, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void ptrace(const PCB* p, int mark, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void trace_post(const PCB* target, uint32_t code);
void end_trace(const PCB* p, const char* what, int rc, int reason);

// Lock frame. lock_enter returns 0 or the svp return code (1) with *reason set.
int lock_enter(int16_t* reason);
int lock_leave();  // 0 or 111
void sweep_dead();

// The processor's lock held for a scope: lock_enter on construction, lock_leave in the
// destructor unless leave() gave it back first. Every hold of the lock is one of these, so no
// return path can keep the lock.
class SvpLock {
 public:
  SvpLock() : rc_(lock_enter(&reason_)) {}
  ~SvpLock() { leave(); }
  SvpLock(const SvpLock&) = delete;
  SvpLock& operator=(const SvpLock&) = delete;

  bool held() const { return rc_ == 0 && !left_; }
  int rc() const { return rc_; }  // lock_enter's answer: 0 held, -3 not attached, 1 failed
  int16_t reason() const { return reason_; }
  // Gives the lock back now; lock_leave's answer (0 when it was not held).
  int leave() {
    if (!held()) return 0;
    left_ = true;
    return lock_leave();
  }

 private:
  int16_t reason_ = 0;  // before rc_: lock_enter writes it
  int rc_;
  bool left_ = false;
};

// A named mutex held for a scope, for the holds made before the processor is attached (its
// lock at attach and detach) and for the monitor's mutex. An abandoned mutex counts as held.
class MutexHold {
 public:
  MutexHold(plat::NamedMutex& m, int ms) : m_(m), rc_(m.lock(ms)) {}
  ~MutexHold() { leave(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

  bool held() const { return !left_ && (rc_ == 0 || rc_ == plat::NamedMutex::kAbandoned); }
  int rc() const { return rc_; }  // NamedMutex::lock's answer
  // Gives the mutex back now; NamedMutex::unlock's answer (0 when it was not held).
  int leave() {
    if (!held()) return 0;
    left_ = true;
    return m_.unlock();
  }

 private:
  plat::NamedMutex& m_;
  int rc_;
  bool left_ = false;
};

// Events.
int create_event(char* name20, uint32_t* handle);
void close_event(uint32_t handle, const char* name);
int post_pcb(PCB* p, uint32_t code, tok_t scb);
int post_side(SCB* s, int side, uint32_t code);
void clear_pending(PCB* p);
void discard_queue(tok_t owner, tok_t* first, tok_t* last, uint32_t evhandle);

// Variables.
inline int side_of(const SCB* s, tok_t pcb) { return s->side[0].pcb == pcb ? 0 : s->side[1].pcb == pcb ? 1 : -1; }
extern const uint8_t kMirror[16];
int retract(PCB* p, SCB* s, int16_t* reason, int16_t* coupling);
void chain_remove(PCB* p, SCB* s);
void signoff_core(PCB* p, bool trace_lines);
// Sign-on under a lock the caller holds (svpp without its lock frame).
int sign_on_locked(Prb* r);

// Proxies of processors on other machines. A proxy belongs to the newest connection that
// identified as its processor (PCB pid and socket); each of its variable sides belongs to the
// connection its records go out on (side pid and socket).
//
// The processor a receive thread acts for, set by that thread around its requests: its token
// may have been freed and given to another processor meanwhile, so requests find the proxy
// by this identification instead.
extern thread_local const ProcId* t_proxy;
PCB* proxy_by_id(const ProcId& id);
// What the connection `fd` of process pid (fd -1: every connection of pid) leaves when it
// ends: its variables are retracted, offers to the proxy that went over it move to the
// proxy's own connection, and a proxy that belonged to it passes to another connection that
// still carries some of its variables, or is signed off. Called under the lock.
void release_connection(const ProcId& id, int pid, int fd);
void lose_pending_mark(PCB* p, SCB* s, int k);

// My state, my event token, the effective access control and the coupling, into r.
void results(Srb* r, SCB* s, int k);

// Values (svp_value.cpp).
int value_request(Srb* r, PCB* me, SCB* s);
int take_space(SCB* s, int side, uint32_t n, int16_t* reason);
void give_up_space(SCB* s, int side);
void* value_addr(SCB* s, int side);
void close_side_view(SCB* s, int side);

// The argument words a processor signed on with (PCB argv is this object's handle number).
struct ArgvObject : plat::KObject {
  char** argv = nullptr;
};

// Hooks filled by other parts of the system.
void autostart_offer(const ProcId& addressee, const PCB* offerer);
int profile_lookup(int number, ProcId* out);        // 0 found, else 202
int profile_number(const ProcId& id, int* number);  // 0 found, else 202
void companions_on_idle();

// Processes (svp_autostart.cpp).
uint32_t process_stamp(int pid);  // start stamp of a process, 0 when it does not exist
uint32_t own_stamp();
void exit_service_start();  // lets other processes ask this one to exit (at attach)
// Asks process pid to run its exit routine, when it is still the process of that stamp
// (0: whatever process has the pid now). 1 when asked, 0 when no such process.
int end_process(int pid, uint32_t stamp);
void end_user_process(const PCB* p);  // on Shutdown to a user processor; lock held
int StartMon();
// The argument vector apstart starts a program with.
std::vector<std::string> program_words(const char* path, int proc, int parent, int pparent, int argc, char** argv);

}  // namespace svp
