// Stacked input. The ring holds copies of queued lines in one-byte text; processor 101 lets a
// partner program queue lines or control the ring through any variable it shares with it.
#include "inputstack.h"

#include <cstring>
#include <map>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/shvarproc.h>
#include <kalo/svptcp.h>

#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"

namespace kalo {

namespace {

// A circular buffer of owned strings: front is the slot of the oldest line and back the slot the
// next one goes into. When the ring is empty or full the two are equal, so only count tells these
// states apart.
struct InputRing {
  std::vector<std::string*> slot = std::vector<std::string*>(kInputRingCapacity, nullptr);
  int front = 0, back = 0, count = 0;
  std::map<uint32_t, int> direction;  // per shared variable (its control block token)
};

// The session state keeps the ring as a plain byte pointer, so this is the one place that casts
// it. With make false the result is null until something has been queued or served.
InputRing* ringOf(PMR* pm, bool make) {
  if (!pm->sess->ring && make) pm->sess->ring = reinterpret_cast<uint8_t*>(new InputRing());
  return reinterpret_cast<InputRing*>(pm->sess->ring);
}

// Copies the ring's figures into the session state; whatever changes front, back or count has to
// call this afterwards, or the copies go stale.
void recount(PMR* pm, InputRing* r) {
  pm->sess->stacked = r->count;
  pm->sess->ringfront = r->front;
  pm->sess->ringback = r->back;
  pm->sess->ringcap = kInputRingCapacity;
}

}  // namespace

int QueueLine(PMR* pm, const uint8_t* text, size_t len, int direction) {
  InputRing* r = ringOf(pm, true);
  if (r->count >= kInputRingCapacity) return 12;
  auto* s = new std::string(reinterpret_cast<const char*>(text), len);
  // Front moves back before the store, while back moves on after it. On an empty ring with front
  // 0, a line queued at the front lands in slot 999; adding the capacity first keeps the remainder
  // from going negative.
  if (direction == 1) {
    r->front = (r->front + kInputRingCapacity - 1) % kInputRingCapacity;
    r->slot[size_t(r->front)] = s;
  } else {
    r->slot[size_t(r->back)] = s;
    r->back = (r->back + 1) % kInputRingCapacity;
  }
  ++r->count;
  recount(pm, r);
  return 0;
}

// Parses the whole text before queueing anything, so an unclosed quote leaves the ring's lines as
// they were. A full ring is found only while queueing, and the lines placed before that stay.
int QueueInputLines(PMR* pm, const std::string& q) {
  ringOf(pm, true);
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < q.size()) {
    if (q[i] != '\'' && q[i] != '"') {
      ++i;  // text between the strings does not count
      continue;
    }
    char quote = q[i++];
    std::string s;
    while (true) {
      if (i >= q.size()) return 1;
      // Inside a string its own quote ends it unless doubled: 'it''s' gives it's. The other kind
      // of quote is ordinary text.
      if (q[i] == quote) {
        if (i + 1 < q.size() && q[i + 1] == quote) {
          s.push_back(quote);
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      s.push_back(q[i++]);
    }
    lines.push_back(Utf8ToC1(s));
  }
  for (auto& l : lines)
    if (int rc = QueueLine(pm, reinterpret_cast<const uint8_t*>(l.data()), l.size(), -1)) return rc;
  return 0;
}

static bool take(PMR* pm, std::string& line, bool last) {
  InputRing* r = ringOf(pm, false);
  if (!r || r->count == 0) return false;
  // Back points one past the newest line, so taking from that end steps back first: back 0 means
  // slot 999.
  int at = last ? (r->back + kInputRingCapacity - 1) % kInputRingCapacity : r->front;
  std::string* s = r->slot[size_t(at)];
  // Clearing the slot gives up the ring's ownership; FreeInputStack deletes whatever the slots
  // still hold, and would otherwise free this string twice.
  r->slot[size_t(at)] = nullptr;
  if (last) r->back = at;
  else r->front = (r->front + 1) % kInputRingCapacity;
  --r->count;
  recount(pm, r);
  line = std::move(*s);
  delete s;
  return true;
}

static bool takeStackedLine(PMR* pm, std::string& line) { return take(pm, line, false); }
bool TakeLastStackedLine(PMR* pm, std::string& line) { return take(pm, line, true); }

int StackedLineCount(PMR* pm) {
  InputRing* r = ringOf(pm, false);
  return r ? r->count : 0;
}

void FreeInputStack(PMR* pm) {
  InputRing* r = ringOf(pm, false);
  if (!r) return;
  for (std::string* s : r->slot) delete s;
  delete r;
  pm->sess->ring = nullptr;
  pm->sess->stacked = 0;
}

// The first element picks the request: 0 alone empties the ring, 0 3 drops the three oldest lines,
// 0 -2 the two newest, 10 returns the queueing direction, 10 1 sets it to the front, and 20
// returns the capacity. Anything else, including no elements, is answered 444.
int StackInputControl(int* direction, const int32_t* v, int n, PMR* pm) {
  if (n == 1 && v[0] == 0) {
    std::string s;
    while (TakeStackedLine(pm, s)) {
    }
    return 0;
  }
  if (n == 2 && v[0] == 0) {
    std::string s;
    // Widened to 64 bits so that negating the smallest 32-bit integer cannot overflow. Asking for
    // more lines than are queued just empties the ring.
    int64_t k = v[1];
    for (int64_t i = 0; i < (k < 0 ? -k : k); ++i)
      if (!(k > 0 ? TakeStackedLine(pm, s) : TakeLastStackedLine(pm, s))) break;
    return 0;
  }
  if (n == 1 && v[0] == 10) return *direction;
  if (n == 2 && v[0] == 10) {
    if (v[1] != 1 && v[1] != -1) return 444;
    *direction = v[1];
    return 0;
  }
  if (n == 1 && v[0] == 20) return kInputRingCapacity;
  return 444;
}

int QueueTextLines(const uint8_t* text, size_t len, int rank, int direction, PMR* pm) {
  if (rank > 1) return 444;
  std::vector<std::pair<size_t, size_t>> pieces;
  size_t a = 0;
  // The loop runs one step past the text to close the last piece. Empty text therefore queues one
  // empty line, and a trailing carriage return adds an empty line after it.
  for (size_t i = 0; i <= len; ++i)
    if (i == len || text[i] == 13) {
      pieces.emplace_back(a, i - a);
      a = i + 1;
    }
  // Lines queued at the front go in reverse so that they are still taken in their order.
  if (direction == 1)
    for (size_t k = pieces.size(); k-- > 0;) {
      if (int rc = QueueLine(pm, text + pieces[k].first, pieces[k].second, 1)) return rc;
    }
  else
    for (auto& p : pieces)
      if (int rc = QueueLine(pm, text + p.first, p.second, -1)) return rc;
  return 0;
}

namespace {

// Partners of the input stack are this user's own processors on this machine: the interpreter's
// processor, its parent, and the processors they started.
bool familyPartner(PMR* pm, const ProcId& id) {
  char me[8];
  if (getuser(me) != 0 || memcmp(me, id.userid, 8) != 0) return false;
  // A processor of the same number and user on another machine is no member of the family.
  static const uint32_t here = [] {
    uint32_t a = 0;
    getsysid(&a);
    return a;
  }();
  if (id.addr != here) return false;
  const SignOn& u = pm->sess->user;
  // The test for a nonzero parent matters: without it, an interpreter with parent 0 would accept
  // every processor whose own parent is 0.
  return id.proc == u.proc || id.parent == u.proc || (u.parent != 0 && (id.proc == u.parent || id.parent == u.parent));
}

Srb requestFor(PMR* pm, uint32_t scb, int code) {
  Srb r{};
  r.req = uint16_t(code);
  r.pcbtoken = int32_t(pm->sess->p101.pcbtoken);
  r.scbtoken = scb;
  return r;
}

// Turns a partner's value into the integer sent back: character data is queued as lines, numeric
// data is a control request. The value is validated before its header fields are relied on.
int answerValue(PMR* pm, int* direction, const uint8_t* value, size_t len) {
  if (CdrValidate(value, len, nullptr) != CDR_OK) return 444;
  const auto* h = reinterpret_cast<const CdrHeader*>(value);
  if (h->marker != CDR_HOST_MARKER || h->rank > 1) return 444;
  const uint8_t* d = static_cast<const uint8_t*>(CdrDataC(h));
  switch (h->type) {
    case CDR_CHAR1: return QueueTextLines(d, h->count, h->rank, *direction, pm);
    case CDR_BOOL:
    case CDR_INT:
    case CDR_APV: {
      // Checked before the loop, since v has room for two elements only.
      if (h->count > 2) return 444;
      int32_t v[2] = {0, 0};
      for (uint32_t i = 0; i < h->count; ++i) {
        // Booleans are packed from the high bit down, so a first byte of hex 40 with two elements
        // reads as 0 1, which drops the oldest line.
        if (h->type == CDR_BOOL) v[i] = (d[0] >> (7 - i)) & 1;
        else if (h->type == CDR_INT) memcpy(&v[i], d + 4 * i, 4);
        else {
          // A progression is stored as its first value and step: 10 and -9 with two elements give
          // 10 1. The sum is formed in 64 bits to avoid signed overflow.
          int32_t a, s;
          memcpy(&a, d, 4);
          memcpy(&s, d + 4, 4);
          v[i] = int32_t(int64_t(a) + int64_t(s) * i);
        }
      }
      return StackInputControl(direction, v, int(h->count), pm);
    }
    default: return 444;
  }
}

// The answer replaces the value just referenced, as an integer scalar.
void replyInteger(Srb& r, int32_t answer) {
  uint8_t item[32] = {};
  auto* h = reinterpret_cast<CdrHeader*>(item);
  h->marker = CDR_HOST_MARKER;
  h->size = 32;
  h->count = 1;
  h->type = CDR_INT;
  memcpy(item + 16, &answer, 4);
  // The reply is written over the referenced value's own storage, so it goes out only if that area
  // holds the full 32 bytes.
  if (!r.vaddr || r.vlen < 32) return;
  memcpy(r.vaddr, item, 32);
  r.vlen = 32;
  r.req = SVP_SPECIFY;
  r.flags = 0;
  svps(&r);
}

void serveEvent(PMR* pm, const Erb& e) {
  InputRing* ring = ringOf(pm, true);
  switch (e.evcode) {
    case SVE_OFFEREX:
    case SVE_ACCEPTED: {
      Srb r = requestFor(pm, e.scbtoken, SVP_SCAN);
      r.osn = e.osn;
      if (svps(&r) != 0) return;
      if (!familyPartner(pm, r.partner)) return;  // left unaccepted: a stranger's offer
      // The same request block goes on from the scan to the share, carrying over what the scan
      // filled in.
      r.req = SVP_SHARE;
      r.acv = 15;
      r.userword = e.scbtoken;
      if (svps(&r) == 0) {
        // New variables queue at the back until the partner asks otherwise. The entry must exist
        // before the specification below is served, because that case ignores variables without
        // one.
        ring->direction[e.scbtoken] = -1;
        ++pm->sess->p101vars;
        // A value set before the acceptance is waiting already.
        if (r.state == 5) {
          Erb spec = e;
          spec.evcode = SVE_SPEC;
          serveEvent(pm, spec);
        }
      }
      return;
    }
    case SVE_RETRACTED: {
      // A variable that was never accepted has no entry, so its retraction leaves the count alone.
      if (!ring->direction.erase(e.scbtoken)) return;
      Srb r = requestFor(pm, e.scbtoken, SVP_RETRACT);
      svps(&r);
      --pm->sess->p101vars;
      return;
    }
    case SVE_SPEC: {
      auto it = ring->direction.find(e.scbtoken);
      if (it == ring->direction.end()) return;
      Srb r = requestFor(pm, e.scbtoken, SVP_PREREF);
      if (svps(&r) != 0) return;
      // Passes the address of this variable's own direction, so a control request changes it for
      // later values of the same variable and no other.
      int answer = answerValue(pm, &it->second, static_cast<const uint8_t*>(r.vaddr), size_t(r.vlen));
      replyInteger(r, answer);
      return;
    }
    default: return;
  }
}

}  // namespace

static void serveStackInputEvents(PMR* pm) {
  if (!pm->sess->p101.on) return;
  // Drains waiting events without blocking, as the timeout is 0. The bound keeps a partner that
  // sends without pause from holding the interpreter here forever.
  for (int guard = 0; guard < 100000; ++guard) {
    Erb e{};
    e.code = 17;
    e.pcbtoken = pm->sess->p101.pcbtoken;
    e.evtoken = pm->sess->p101.evtoken;
    e.timeout = 0;
    if (svpe(&e) != 0 || e.evcode == 0) return;
    serveEvent(pm, e);
  }
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  // StackInputControl also takes its oldest lines through this slot, so it depends on this
  // assignment having run.
  TakeStackedLine.fn = takeStackedLine;
  ServeStackInputEvents.fn = serveStackInputEvents;
  return true;
}();

}  // namespace kalo
