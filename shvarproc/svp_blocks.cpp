// Control blocks of the shared memory: free chains, initialisation, the consistency check,
// and the texts of codes.
#include "svp_internal.h"

namespace svp {

// Accepts a token only if it falls exactly on a block boundary of the PCB area. The lower bound is
// tested before the subtraction because the arithmetic is unsigned and would wrap for a smaller
// token. Token 0 and a memory that is not attached both give null.
PCB* valid_pcb(uint32_t t) {
  if (!AB() || t < pcb_area() || t >= scb_area() || (t - pcb_area()) % kPcbSize) return nullptr;
  PCB* p = P<PCB>(t);
  // A free PCB keeps its eyecatcher; only a signed-on one owns its queue.
  return eye_is(p->eye, "PCB") && p->qowner == t ? p : nullptr;
}

// Same range and boundary test as valid_pcb, but here the eyecatcher alone settles it: free_scb
// writes "SCF" and a never-used block is still zero, so neither passes as "SCB".
SCB* valid_scb(uint32_t t) {
  if (!AB() || t < scb_area() || t >= elem_area() || (t - scb_area()) % kScbSize) return nullptr;
  SCB* s = P<SCB>(t);
  return eye_is(s->eye, "SCB") ? s : nullptr;
}

// The free chains are built as they are used: a fresh memory's pages stay untouched until a
// block on them is first handed out, so attaching costs the same whatever the capacity. A free
// block whose link names itself heads the never-used tail of its area: it and every block after
// it are free and zero. The tail is always the chain's last part, since freed blocks go to the
// head; its head moves one block on with each block taken from it.
namespace {

// The link sits at a different offset in each kind of block, so the chain code takes that offset
// as at and needs no block type.
uint32_t* link_of(tok_t t, uint32_t at) { return reinterpret_cast<uint32_t*>(P<char>(t) + at); }

// The block after head, taking head from its chain.
tok_t unlink_head(tok_t head, uint32_t size, tok_t end, uint32_t at) {
  // Worked example with size 100 and end 1200: if head 1000 names itself, next becomes 1100, which
  // is made to name itself as the new start of the tail. Taking 1100 then gives 1200, which is not
  // below end, so the result is 0 and the chain is empty. A head that was freed earlier simply
  // yields its stored link.
  uint32_t* link = link_of(head, at);
  tok_t next = *link;
  if (next == head) {
    next = head + size < end ? head + size : 0;
    if (next) *link_of(next, at) = next;
  }
  *link = 0;
  return next;
}

// The areas lie back to back in the order PCB, SCB, element, buffer, so each one ends where the
// next begins; the last has no successor and is measured by its pool size.
tok_t pcb_end() { return scb_area(); }
tok_t scb_end() { return elem_area(); }
tok_t elem_end() { return buf_area(); }
tok_t buf_end() { return buf_area() + kBufPoolBytes; }

}  // namespace

// Counts freed blocks one by one and the never-used tail by division, so the untouched pages are
// not read. With two freed blocks ahead of a tail of five, the walk reaches the tail at n = 2 and
// returns 2 + 5 = 7. The kMaxChain bound ends the walk even if damaged links form a loop.
uint32_t chain_length(tok_t head, uint32_t size, tok_t end, uint32_t at) {
  uint32_t n = 0;
  for (tok_t t = head; t && t < end && n <= kMaxChain; ++n) {
    tok_t next = *link_of(t, at);
    if (next == t) return n + (end - t) / size;
    t = next;
  }
  return n;
}

FreeCounts free_counts() {
  return {chain_length(AB()->freepcb, kPcbSize, pcb_end(), offsetof(PCB, next)),
          chain_length(AB()->freescb, kScbSize, scb_end(), offsetof(SCB, next)),
          chain_length(AB()->freequeue, kElemSize, elem_end(), offsetof(EventElement, prev)),
          chain_length(AB()->freebuf, kBufSize, buf_end(), 0)};
}

// Null means the area is used up. The block comes back zero apart from its eyecatcher, so
// valid_pcb rejects it until its qowner holds its own token.
PCB* take_pcb() {
  PCB* p = P<PCB>(AB()->freepcb);
  if (!p) return nullptr;
  AB()->freepcb = unlink_head(T(p), kPcbSize, pcb_end(), offsetof(PCB, next));
  set_eye(p->eye, "PCB");
  AB()->pcbsinuse++;
  return p;
}

// Clearing the block also clears qowner, which makes valid_pcb refuse old tokens although the
// eyecatcher is put back. A block must be freed only once: pushing the block that is already the
// head would make it name itself, and unlink_head would take it for the start of the never-used
// tail.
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
  AB()->freescb = unlink_head(T(s), kScbSize, scb_end(), offsetof(SCB, next));
  set_eye(s->eye, "SCB");
  AB()->scbsinuse++;
  return s;
}

void free_scb(SCB* s) {
  std::memset(s, 0, sizeof *s);
  // The different eyecatcher is what makes valid_scb refuse a freed block; take_scb sets "SCB"
  // again.
  set_eye(s->eye, "SCF");
  s->next = AB()->freescb;
  AB()->freescb = T(s);
  AB()->scbsinuse--;
}

// Elements chain through prev rather than next, and carry no eyecatcher or in-use count;
// free_counts finds how many are left by walking the chain.
EventElement* take_elem() {
  EventElement* e = P<EventElement>(AB()->freequeue);
  if (!e) return nullptr;
  AB()->freequeue = unlink_head(T(e), kElemSize, elem_end(), offsetof(EventElement, prev));
  std::memset(e, 0, sizeof *e);
  return e;
}

void free_elem(EventElement* e) {
  std::memset(e, 0, sizeof *e);
  e->prev = AB()->freequeue;
  AB()->freequeue = T(e);
}

// Hands out a token, not a pointer, with 0 for an empty pool.
tok_t take_buf() {
  tok_t b = AB()->freebuf;
  if (b) AB()->freebuf = unlink_head(b, kBufSize, buf_end(), 0);
  return b;
}

void free_buf(tok_t b) {
  // The link occupies the buffer's first word, so the clearing has to come before the link is
  // written.
  std::memset(P<char>(b), 0, kBufSize);
  *P<uint32_t>(b) = AB()->freebuf;
  AB()->freebuf = b;
}

// The mapping is new and zero: only the anchor and the heads of the four chains are written.
void initabp(uint32_t size, const SvpParms& parms) {
  SvpAnchor* a = AB();
  std::memset(a, 0, kAnchorSize);
  set_eye(a->eye, "SVP");
  a->size = size;
  // StartTcp passes this port to both companion programs.
  a->port = 31415;
  static_assert(sizeof(SvpParms) == sizeof(SvpParmsBlock));
  std::memcpy(&a->parms, &parms, sizeof a->parms);
  a->freepcb = pcb_area();
  a->freescb = scb_area();
  a->freequeue = elem_area();
  a->freebuf = buf_area();
  a->smused = kBufPoolBytes;
  // Each first block names itself, which declares its whole area never used; a zero link here
  // would make the chain one block long.
  P<PCB>(a->freepcb)->next = a->freepcb;
  P<SCB>(a->freescb)->next = a->freescb;
  P<EventElement>(a->freequeue)->prev = a->freequeue;
  *P<uint32_t>(a->freebuf) = a->freebuf;
}

const uint8_t kMirror[16] = {0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15};

}  // namespace svp

using namespace svp;

// Works in two passes: the first marks every SCB it reaches from a PCB, the second walks the
// anchor's SCB chain, reports those without a mark and clears the marks. The marks live in the
// shared blocks, so two overlapping checks would disturb each other's findings.
extern "C" void svpcheck(void* anchor) {
  auto* a = static_cast<SvpAnchor*>(anchor);
  // Tokens are resolved through this process's own mapping, so no other anchor can be checked.
  if (!a || a != AB()) return;
  if (!eye_is(a->eye, "SVP")) qmsgf(2, "svpcheck ab 1 - SVP eyecatcher not found");
  // Only the low seven bits are in use; flags of 0x82 would be reported as 80.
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
        // Without a sound block there is no next link to trust. The rest of this PCB's chain stays
        // unmarked, so the second pass may report those SCBs as well.
        break;
      }
      s->flags |= SCB_MARK;
      if (s->flags > 255) qmsgf(2, "svpcheck %s 2 - unused flags not zero  %0X ", "scb", s->flags & ~255u);
      // An SCB is chained separately for each of its sides, so the walk must follow the link of
      // the side that belongs to this PCB.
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

// Codes without a case, such as 6, 7 and 9, give "Unknown". The texts are literals and must not be
// freed.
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
  // Each range must match its table's length, so a new text needs its upper bound raised too.
  // Reason 113 picks k1[13], "Error in side file lookup"; 200 and 300 belong to no table.
  if (r >= 100 && r <= 122) return k1[r - 100];
  if (r >= 201 && r <= 207) return k2[r - 201];
  if (r >= 301 && r <= 308) return k3[r - 301];
  return "Unknown";
}

// Matches one event bit exactly: a combination such as 3 gives "Unknown Event", so several events
// must be looked up one bit at a time.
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
