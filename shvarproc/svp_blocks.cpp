// Control blocks of the shared memory: free chains, initialisation, the consistency check,
// and the texts of codes.
#include "svp_internal.h"

namespace svp {

PCB* valid_pcb(uint32_t t) {
  if (!AB() || t < pcb_area() || t >= scb_area() || (t - pcb_area()) % kPcbSize) return nullptr;
  PCB* p = P<PCB>(t);
  // A free PCB keeps its eyecatcher; only a signed-on one owns its queue.
  return eye_is(p->eye, "PCB") && p->qowner == t ? p : nullptr;
}

SCB* valid_scb(uint32_t t) {
  if (!AB() || t < scb_area() || t >= elem_area() || (t - scb_area()) % kScbSize) return nullptr;
  SCB* s = P<SCB>(t);
  return eye_is(s->eye, "SCB") ? s : nullptr;
}

PCB* take_pcb() {
  PCB* p = P<PCB>(AB()->freepcb);
  if (!p) return nullptr;
  AB()->freepcb = p->next;
  set_eye(p->eye, "PCB");
  AB()->pcbsinuse++;
  return p;
}

void free_pcb(PCB* p) {
  std::memset(p, 0, sizeof *p);
  set_eye(p->eye, "PCB");
  p->next = AB()->freepcb;
  AB()->freepcb = T(p);
  AB()->pcbsinuse--;
}

SCB* take_scb() {
  SCB* s = P<SCB>(AB()->freescb);
  if (!s) return nullptr;
  AB()->freescb = s->next;
  set_eye(s->eye, "SCB");
  AB()->scbsinuse++;
  return s;
}

void free_scb(SCB* s) {
  std::memset(s, 0, sizeof *s);
  set_eye(s->eye, "SCF");
  s->next = AB()->freescb;
  AB()->freescb = T(s);
  AB()->scbsinuse--;
}

EventElement* take_elem() {
  EventElement* e = P<EventElement>(AB()->freequeue);
  if (!e) return nullptr;
  AB()->freequeue = e->prev;
  std::memset(e, 0, sizeof *e);
  return e;
}

void free_elem(EventElement* e) {
  std::memset(e, 0, sizeof *e);
  e->prev = AB()->freequeue;
  AB()->freequeue = T(e);
}

tok_t take_buf() {
  tok_t b = AB()->freebuf;
  if (b) {
    AB()->freebuf = *P<uint32_t>(b);
    *P<uint32_t>(b) = 0;
  }
  return b;
}

void free_buf(tok_t b) {
  std::memset(P<char>(b), 0, kBufSize);
  *P<uint32_t>(b) = AB()->freebuf;
  AB()->freebuf = b;
}

void initabp(uint32_t size, const SvpParms& parms) {
  SvpAnchor* a = AB();
  std::memset(a, 0, kAnchorSize);
  set_eye(a->eye, "SVP");
  a->size = size;
  a->port = 31415;
  static_assert(sizeof(SvpParms) == sizeof(SvpParmsBlock));
  std::memcpy(&a->parms, &parms, sizeof a->parms);
  a->freepcb = pcb_area();
  a->freescb = scb_area();
  a->freequeue = elem_area();
  a->freebuf = buf_area();
  a->smused = kBufPoolBytes;
  const uint32_t procs = static_cast<uint32_t>(parms.procs), vars = static_cast<uint32_t>(parms.vars);
  for (uint32_t i = 0; i < procs; ++i) {
    PCB* p = P<PCB>(pcb_area() + i * kPcbSize);
    set_eye(p->eye, "PCB");
    p->next = i + 1 < procs ? T(p) + kPcbSize : 0;
  }
  for (uint32_t i = 0; i < vars; ++i) {
    SCB* s = P<SCB>(scb_area() + i * kScbSize);
    s->next = i + 1 < vars ? T(s) + kScbSize : 0;
  }
  for (uint32_t i = 0; i < 3 * vars; ++i) {
    auto* e = P<EventElement>(elem_area() + i * kElemSize);
    e->prev = i + 1 < 3 * vars ? T(e) + kElemSize : 0;
  }
  for (uint32_t i = 0; i < kBufCount; ++i) {
    tok_t b = buf_area() + i * kBufSize;
    *P<uint32_t>(b) = i + 1 < kBufCount ? b + kBufSize : 0;
  }
}

const uint8_t kMirror[16] = {0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15};

}  // namespace svp

using namespace svp;

extern "C" void svpcheck(void* anchor) {
  auto* a = static_cast<SvpAnchor*>(anchor);
  if (!a || a != AB()) return;
  if (!eye_is(a->eye, "SVP")) qmsgf(2, "svpcheck ab 1 - SVP eyecatcher not found");
  if (a->flags > 127) qmsgf(2, "svpcheck %s 2 - unused flags not zero  %0X ", "abp", a->flags & ~127u);
  tok_t before = 0;
  for (tok_t t = a->pcbchain; t; t = P<PCB>(t)->next) {
    PCB* p = P<PCB>(t);
    if (p->prev != before) qmsgf(2, "svpcheck pcb 3 - incorrect back pointer");
    if (!eye_is(p->eye, "PCB")) qmsgf(2, "svpcheck pcb 1 - PCB eyecatcher not found");
    if (p->flags > 63) qmsgf(2, "svpcheck %s 2 - unused flags not zero  %0X ", "pcb", p->flags & ~63u);
    for (tok_t st = p->scbchain; st;) {
      SCB* s = P<SCB>(st);
      if (!eye_is(s->eye, "SCB")) {
        qmsgf(2, "svpcheck scb 1 - SCB eyecatcher not found");
        break;
      }
      s->flags |= SCB_MARK;
      if (s->flags > 255) qmsgf(2, "svpcheck %s 2 - unused flags not zero  %0X ", "scb", s->flags & ~255u);
      int k = side_of(s, t);
      if (k < 0) {
        qmsgf(2, "svpcheck scb 4 - scb doesn't point back to pcb");
        break;
      }
      st = s->side[k].next;
    }
    before = t;
  }
  before = 0;
  for (tok_t t = a->scbchain; t; t = P<SCB>(t)->next) {
    SCB* s = P<SCB>(t);
    if (s->prev != before) qmsgf(2, "svpcheck scb 3 - incorrect back pointer");
    if (!(s->flags & SCB_MARK)) qmsgf(2, "svpcheck scb 5 - scb not on processor chain");
    s->flags &= ~SCB_MARK;
    before = t;
  }
}

extern "C" const char* svprctext(int rc) {
  switch (rc) {
    case 0: return "OK";
    case 1: return "SVP is unavailable";
    case 2: return "Protection exception";
    case 3: return "Not signed on";
    case 4: return "Already signed on";
    case 5: return "Processor in use";
    case 8: return "Share with self";
    case 10: return "Value too large";
    case 11: return "No value";
    case 12: return "No offer found";
    case 13: return "Invalid request";
    case 14: return "Unread value exists";
    case 15: return "Invalid argument";
    case 16: return "No event found";
    case 17: return "Timeout on SVEVENT";
    case 18: return "Interrupt on wait";
    case -1: return "Variable interlocked";
    case -2: return "No space for object";
    case -3: return "System Error";
    default: return "Unknown";
  }
}

extern "C" const char* svpreasontext(int r) {
  static const char* const k1[] = {"Error getting named shared memory",
                                   "Error freeing shared memory",
                                   "Error freeing pcb/scb space",
                                   "Unable to obtain new PCB",
                                   "Unable to obtain new SCB",
                                   "Error creating event semaphore",
                                   "Error on post of queue",
                                   "Error on wait for semaphore",
                                   "Reset semaphore error",
                                   "Error opening a semaphore",
                                   "Error requesting semaphore",
                                   "Error releasing semaphore",
                                   "Error creating semaphore",
                                   "Error in side file lookup",
                                   "Error creating msg queue",
                                   "Error freeing semaphore",
                                   "Error freeing queue",
                                   "Error waiting on queue",
                                   "Error peeking queue",
                                   "Error opening file",
                                   "Error queue is empty",
                                   "Error purging queue",
                                   "Error acquiring variable lock"};
  static const char* const k2[] = {"Profile not found",
                                   "Svopid not found",
                                   "Invalid file",
                                   "I/O Error",
                                   "Invalid wild card",
                                   "Authorization failed",
                                   "Could not load crypt routine"};
  static const char* const k3[] = {
      "Invalid PCB Index",        "Invalid SCB Index",    "Invalid Variable name",         "Lock not held on post-op",
      "Invalid token on SVEVENT", "Parent not signed on", "Invalid Offer Sequence Number", "Invalid Process Number"};
  if (r >= 100 && r <= 122) return k1[r - 100];
  if (r >= 201 && r <= 207) return k2[r - 201];
  if (r >= 301 && r <= 308) return k3[r - 301];
  return "Unknown";
}

extern "C" const char* svpeventtext(uint32_t code) {
  switch (code) {
    case 1: return "Offer Extended";
    case 2: return "Offer Accepted";
    case 4: return "Memory Available";
    case 8: return "Partner Retracted";
    case 16: return "Partner Set ACV";
    case 32: return "Partner Spec";
    case 64: return "Partner Ref";
    case 128: return "Failed Spec";
    case 256: return "Failed Ref";
    case 512: return "SVP Shutdown";
    case 1024: return "Partner Release";
    case 2048: return "Quad-SVE Event";
    default: return "Unknown Event";
  }
}

extern "C" int svpc(void) { return 1; }
