// Session input and output with the session manager (see sessio.h). The session state lives in
// one record per instance; the event thread owns nothing but the event queue, which it fills,
// and the signal flags of the terminal record, which it sets as the signal handlers do.
#include "sessio.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/charcodes.h>
#include <kalo/shvarproc.h>

#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/numtext.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/displaystate.h"
#include "../names/symtab.h"
#include "hostserv.h"
#include "inputstack.h"
#include "services.h"
#include "svplink.h"

namespace kalo {

namespace {

constexpr size_t kInputLineMax = 254;
constexpr int kHoldMs = 50;  // longest a burst's held lines wait for company

// An event of processor 1; a value the event thread already pre-referenced travels with it.
struct Event {
  Erb e{};
  bool prereffed = false;
  Srb r{};
};

struct SessIo {
  Srb offer{};           // the session variable's share request
  int32_t partner = 0;   // processor the variable is offered to
  bool started = false;  // first output sent to an accepting partner
  bool readStarted = false;
  bool promptWritten = false;
  int lastClass = 0;
  std::string pending;  // partial line: text written without a line end
  int pendingClass = 0;
  std::vector<std::string> held;
  // Beside each held line: the characters beyond the code page its bytes stand for (empty when
  // none do).
  std::vector<std::u32string> heldWide;
  bool heldOpen = false;
  int heldClass = 6;  // the class of the held lines: 6 (results) or 11 (quad output)
  std::chrono::steady_clock::time_point lastSent{};
  std::string tail;  // a stop or trace text whose line end may follow
  int tailClass = 0;
  bool tailOpen = false;
  std::atomic<bool> partnerGone{false};
  std::atomic<bool> managerLost{false};  // the partner went while the session ran
  bool hasLine = false;                  // a line that came while no read waited
  std::string line;
  int serveFlag = 0;  // requests may run workspace code (at an input prompt)
  // event thread
  std::thread pump;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Event> events;
};

SessIo* io(PMR* pm) { return static_cast<SessIo*>(pm->sess->sessio); }

uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void put32(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }

// A host item of that size, its header written and the rest zero.
std::string header(uint32_t size, uint32_t count, int type, int rank) {
  std::string h(size, '\0');
  CdrPutHeader(h.data(), size, count, type, rank);
  return h;
}

[[noreturn]] void unexpected(const char* what, const Srb& r, int rc) {
  printf("SESSIO: Unexpected %s rc=%d reason=%d req=%d\n", what, rc, int(r.reason), int(r.req));
  fflush(stdout);
  abort();
}

// ---- the event thread -------------------------------------------------------------------------

// A simple numeric value (0 n): a signal, which only sets flags and may be served at once.
bool isSignal(const uint8_t* v, size_t len) {
  if (len < 24 || CdrValidate(v, len, nullptr) != CDR_OK || rd32(v) != CDR_HOST_MARKER) return false;
  if (v[12] != CDR_INT && v[12] != CDR_BOOL) return false;
  if (v[13] != 1) return false;
  uint32_t n = rd32(v + 8);
  if (n != 2) return false;
  const uint8_t* d = v + 20;
  return v[12] == CDR_BOOL ? !(d[0] & 0x80) : rd32(d) == 0;
}

// A session manager lost by a session of this process, kept past the end of its connection (the
// process's status reports it).
std::atomic<bool> gManagerLost{false};

// The session manager (or the shared variable processor) went away while the session ran: the
// session ends, and unless it was ending already the workspace is saved as CONTINUE, as a
// session manager's severe end asks. Flags only: the interpreter thread acts on them.
void managerGone(PMR* pm, SessIo* s) {
  PerTerm* pt = pm->pt;
  s->partnerGone = true;
  s->managerLost = true;
  if (!(pt->endflags & EF_END)) pt->endflags |= EF_SAVE_CONTINUE;
  pt->endflags |= EF_END;
  pt->flags |= SF_INTERRUPT;
}

void pumpEvents(PMR* pm, SessIo* s) {
  while (!s->stop.load()) {
    Erb e{};
    e.code = 17;
    e.pcbtoken = pm->sess->p1.pcbtoken;
    e.evtoken = pm->sess->p1.evtoken;
    e.timeout = 100;
    int rc = svpe(&e);
    if (rc == 16 || rc == 17 || (rc == 0 && e.evcode == 0)) continue;
    Event ev;
    ev.e = e;
    if (rc != 0) {
      // The shared variable processor went away: the session ends.
      managerGone(pm, s);
      ev.e.evcode = SVE_SHUTDOWN;
    } else if (e.evcode == SVE_SPEC && e.scbtoken != uint32_t(pm->sess->sessvar)) {
      Srb r{};
      r.req = SVP_PREREF;
      r.pcbtoken = int32_t(pm->sess->p1.pcbtoken);
      r.scbtoken = e.scbtoken;
      if (svps(&r) != 0) continue;
      if (r.vaddr && isSignal(static_cast<uint8_t*>(r.vaddr), size_t(r.vlen))) {
        AP01Dispatch(pm, &r, 0);
        SignalWake();
        ev.e.evcode = 0;  // only wakes a waiting reader
      } else {
        ev.prereffed = true;
        ev.r = r;
      }
    } else if ((e.evcode == SVE_RETRACTED || e.evcode == SVE_SHUTDOWN) &&
               (e.evcode == SVE_SHUTDOWN || e.scbtoken == uint32_t(pm->sess->sessvar))) {
      managerGone(pm, s);
      SignalWake();
    }
    {
      std::lock_guard<std::mutex> lk(s->mu);
      s->events.push_back(ev);
    }
    s->cv.notify_all();
  }
}

// Takes the next event; false after ms without one (-1: no limit, but the end of the session
// always ends the wait).
bool nextEvent(PMR* pm, SessIo* s, Event* out, int ms) {
  std::unique_lock<std::mutex> lk(s->mu);
  auto ready = [&] { return !s->events.empty() || (pm->pt->endflags & EF_END); };
  if (ms < 0) {
    while (!ready()) s->cv.wait_for(lk, std::chrono::milliseconds(100));
  } else if (!s->cv.wait_for(lk, std::chrono::milliseconds(ms), ready)) {
    return false;
  }
  if (s->events.empty()) return false;
  *out = s->events.front();
  s->events.pop_front();
  return true;
}

// Serves an event of another variable than the session variable (offers of the session
// manager's own variables, their requests).
uint8_t serveOther(PMR* pm, Event& ev, int flag) {
  if (ev.prereffed) {
    uint8_t r = AP01Dispatch(pm, &ev.r, flag);
    return r == 254 ? 255 : r;
  }
  if (ev.e.evcode == 0 || ev.e.evcode == SVE_SPEC || ev.e.evcode == SVE_SHUTDOWN) return 255;
  return AP01Serv(pm, &ev.e, flag);
}

bool isSessionEvent(PMR* pm, const Event& ev) {
  return !ev.prereffed && ev.e.evcode != 0 && ev.e.scbtoken == uint32_t(pm->sess->sessvar);
}

// ---- requests on the session variable -----------------------------------------------------

int readSessionValue(PMR* pm, std::string* line, int flag, bool wait = true);

// Issues a request until it succeeds; a code in `accept` is returned as it is. -99 when the
// session manager has gone, so that the caller drops what it was doing.
int sessionSend(PMR* pm, Srb& r, std::initializer_list<int> accept) {
  SessIo* s = io(pm);
  uint16_t req = r.req;
  while (true) {
    if (s->partnerGone) return -99;
    r.req = req;
    r.pcbtoken = int32_t(pm->sess->p1.pcbtoken);
    r.scbtoken = uint32_t(pm->sess->sessvar);
    int rc = svps(&r);
    if (rc == 0) return 0;
    bool listed = false;
    for (int a : accept) listed = listed || a == rc;
    if (rc == -1 && r.reason == 122) {
      usleep(100000);
      continue;
    }
    if (listed) return rc;
    if (rc == -1) {
      Event ev;
      while (!nextEvent(pm, s, &ev, -1)) {
        if (s->partnerGone || (pm->pt->endflags & EF_END)) return -99;
      }
      if (ev.e.evcode == SVE_RETRACTED && isSessionEvent(pm, ev)) return -99;
      if (!isSessionEvent(pm, ev) && serveOther(pm, ev, s->serveFlag) == 1) pm->pt->flags |= SF_INTERRUPT;
      continue;
    }
    if (rc == 14) {
      readSessionValue(pm, nullptr, s->serveFlag, false);
      continue;
    }
    if (rc == 3 || rc == 12 || rc == 15) {
      // The variable is gone (the partner ended and its side was swept away).
      managerGone(pm, s);
      return -99;
    }
    r.req = req;
    unexpected("svps", r, rc);
  }
}

// Reads the partner's value: 0 a line (into *line; without one it is kept for the next read),
// 1 not served, 2 not an acceptable line, 3 a request was served. Without `wait`, no value is
// "not served" at once: a Spec event may be stale, its value taken already by a read that
// found it before the event came out of the queue, and output must not wait for a line.
int readSessionValue(PMR* pm, std::string* line, int flag, bool wait) {
  SessIo* s = io(pm);
  Srb r{};
  r.req = SVP_PREREF;
  if (wait ? sessionSend(pm, r, {}) != 0 : sessionSend(pm, r, {-1, 11}) != 0) return 1;
  const uint8_t* v = static_cast<const uint8_t*>(r.vaddr);
  size_t len = r.vaddr && r.vlen > 0 ? size_t(r.vlen) : 0;
  int result;
  // Nothing of the value is read before the validating walk has passed it.
  bool sound = len >= 16 && CdrValidate(v, len, nullptr) == CDR_OK && rd32(v) == CDR_HOST_MARKER;
  if (sound && v[12] == CDR_CHAR1) {
    uint32_t n = rd32(v + 8);
    if (v[13] <= 1 && n <= kInputLineMax) {
      std::string* to = line ? line : &s->line;
      to->assign(reinterpret_cast<const char*>(v + 16 + 4 * v[13]), n);
      if (!line) s->hasLine = true;
      result = 0;
    } else {
      result = 2;
    }
  } else {
    uint8_t d = AP01Dispatch(pm, &r, flag);
    result = d == 254 ? 2 : d == 255 ? 1 : 3;
    if (line) line->clear();
  }
  if (r.req == SVP_PREREF) {
    r.req = SVP_REFERENCE;
    svps(&r);
  }
  return result;
}

// Waits for the session manager to accept the session variable: true when it has.
bool awaitSessionPartner(PMR* pm) {
  SessIo* s = io(pm);
  while (true) {
    Srb r = s->offer;
    r.pcbtoken = int32_t(pm->sess->p1.pcbtoken);
    int rc = svps(&r);
    if (rc != 0) return false;
    if (r.coupling == 2) return true;
    if (pm->pt->flags & SF_INTERRUPT) return false;
    Event ev;
    if (!nextEvent(pm, s, &ev, 200)) {
      if (pm->pt->endflags & EF_END) return false;
      continue;
    }
    if (!isSessionEvent(pm, ev)) serveOther(pm, ev, 0);
  }
}

// ---- output records ---------------------------------------------------------------------------

PerTerm* pt0(PMR* pm) { return pm->pt; }

void sendRecord(PMR* pm, const std::string& record) {
  io(pm)->lastSent = std::chrono::steady_clock::now();
  Srb r{};
  r.req = SVP_PRESPEC;
  r.vlen = int32_t(record.size());
  if (sessionSend(pm, r, {}) != 0) return;
  memcpy(r.vaddr, record.data(), record.size());
  r.req = SVP_SPECIFY;
  if (sessionSend(pm, r, {}) != 0) return;
  {
    std::lock_guard<std::mutex> lk(io(pm)->mu);
    if (io(pm)->events.empty()) return;
  }
  SessionWait(pm, io(pm)->serveFlag);
}

// One output record: kind (or, when positive, the class of a line), the text (without line
// end), the flag; item3 given: record mode.
void sendOutputRecord(PMR* pm, const std::string& text, int kindOrClass, int flag, const std::string* item3 = nullptr,
                      const std::u32string* wide = nullptr) {
  SessIo* s = io(pm);
  int cls = kindOrClass < 0 ? 0 : kindOrClass;
  if (!item3 && !text.empty() && flag) {
    s->pending += text;
    s->pendingClass = cls;
  }
  if (!item3 && kindOrClass == 2 && !flag) return;
  int32_t kind = kindOrClass < 0 ? kindOrClass : kindOrClass == 6 ? OK_HELD : OK_LINE;
  // Held results are shown as ordinary output; held quad output keeps its class.
  if (kind == OK_HELD) cls = s->heldClass == 11 ? 11 : 0;
  std::string body;
  if (item3) {
    body = *item3;
  } else if (kind == OK_HELD && !s->held.empty()) {
    std::vector<std::string> items;
    items.reserve(s->held.size());
    for (size_t i = 0; i < s->held.size(); ++i) items.push_back(CharVectorItem(s->held[i], &s->heldWide[i]));
    body = NestedItem(items.data(), items.size());
    s->held.clear();
    s->heldWide.clear();
    s->heldOpen = false;
  } else if (pm->pt->holdcount > 0 && kind == OK_LINE) {
    std::string one = CharVectorItem(text, wide);
    body = NestedItem(&one, 1);
  } else {
    body = CharVectorItem(text, wide);
  }
  sendRecord(pm, BuildOutputRecord(kind, cls, flag, body));
}

void flushHeld(PMR* pm) {
  SessIo* s = io(pm);
  if (s->held.empty()) return;
  sendOutputRecord(pm, std::string(), 6, s->heldOpen ? 1 : 0);
}

// Lines of a class that may be held: results and quad output, which come in long runs.
bool holdable(PMR* pm, int cls) { return pm->pt->holdcount > 0 && (cls == 6 || cls == 11); }

void queueOutputLine(PMR* pm, const std::string& text, const std::u32string& wide, bool endsLine, int cls, bool more) {
  SessIo* s = io(pm);
  if (holdable(pm, cls)) {
    if (!s->held.empty() && s->heldClass != cls) flushHeld(pm);
    s->heldClass = cls;
    if (s->heldOpen && !s->held.empty()) {
      std::u32string& w = s->heldWide.back();
      if (!wide.empty() && w.empty()) w.assign(s->held.back().size(), 0);
      if (!w.empty()) w += wide.empty() ? std::u32string(text.size(), 0) : wide;
      s->held.back() += text;
    } else {
      s->held.push_back(text);
      s->heldWide.push_back(wide);
    }
    s->heldOpen = !endsLine;
    if (int32_t(s->held.size()) < pm->pt->holdcount && more) return;
    flushHeld(pm);
    return;
  }
  sendOutputRecord(pm, text, cls, endsLine ? 0 : 1, nullptr, wide.empty() ? nullptr : &wide);
}

void sendTail(PMR* pm) {
  SessIo* s = io(pm);
  if (!s->tailOpen) return;
  s->tailOpen = false;
  std::string t = std::move(s->tail);
  s->tail.clear();
  queueOutputLine(pm, t, {}, false, s->tailClass, false);
}

bool sendStackedInput(PMR* pm) {
  if (pm->sess->p101vars) ServeStackInputEvents(pm);
  std::string line;
  if (!TakeStackedLine(pm, line)) return false;
  sendOutputRecord(pm, line, OK_STACKED, 1);
  return true;
}

std::string statusRecord(PMR* pm) {
  std::string v = header(208, 5, CDR_NESTED, 1);
  put32(v, 16, 5);
  int32_t pw = 80, pp = 10;
  uint8_t pr = 0;
  int haspr = 0;
  uint8_t fc[6] = {'.', ',', '*', '0', '_', 0xA8};
  memcpy(fc, pm->clearfc, 6);
  try {
    pw = GetPrintWidth(pm);
    int32_t x;
    pp = SysVarGet(pm, &x, SV_PP, 1) == 0 ? x : GetPrintPrecision(pm);
    haspr = GetPromptReplace(pm, &pr);
    memcpy(fc, GetFormatControl(pm), 6);
  } catch (const AplSignal&) {
  }
  const int32_t ints[3] = {pw, pp, 0};
  for (int i = 0; i < 5; ++i) put32(v, 20 + 4 * size_t(i), uint32_t(48 + 32 * i));
  for (int i = 0; i < 3; ++i) {
    std::string it = header(32, 1, CDR_INT, 0);
    put32(it, 16, uint32_t(ints[i]));
    v.replace(48 + 32 * size_t(i), 32, it);
  }
  std::string p = header(32, haspr ? 1 : 0, CDR_CHAR1, 1);
  put32(p, 16, haspr ? 1 : 0);
  if (haspr) p[20] = char(pr);
  v.replace(144, 32, p);
  std::string f = header(32, 6, CDR_CHAR1, 1);
  put32(f, 16, 6);
  memcpy(&f[20], fc, 6);
  v.replace(176, 32, f);
  return v;
}

std::string workspaceName(PMR* pm) {
  std::string name = pm->sess->wsid;
  if (name.empty()) return ErrorMessageText(pm, 20, 0);
  if (pm->sess->wslib != 0) name = std::to_string(pm->sess->wslib) + " " + name;
  return name;
}

void sessionStarting(PMR* pm) {
  SessIo* s = io(pm);
  PerTerm* pt = pm->pt;
  if (!s->started && !awaitSessionPartner(pm)) {
    pt->endflags |= EF_END;
    pt->flags |= SF_INTERRUPT;
    s->partnerGone = true;
    return;
  }
  if ((pt->flags & SF_STATUS) || !s->started) {
    pt->flags &= uint8_t(~SF_STATUS);
    std::string st = statusRecord(pm);
    sendOutputRecord(pm, std::string(), OK_STATUS, 0, &st);
  }
  if (pm->sess->wsidchanged || !s->started) {
    pm->sess->wsidchanged = 0;
    if (pt->flags & SF_WSNAME) {
      std::string nm = CharVectorItem(workspaceName(pm));
      sendOutputRecord(pm, std::string(), OK_WSNAME, 0, &nm);
    }
  }
  s->started = true;
}

}  // namespace

// ---- record layout ----------------------------------------------------------------------------

std::string CharVectorItem(const std::string& text, const std::u32string* wide) {
  bool four = false;
  if (wide)
    for (char32_t c : *wide) four = four || c != 0;
  if (four) {
    size_t n = text.size();
    std::string v = header(aplobjsize(CDR_CHAR4, 1, int64_t(n)), uint32_t(n), CDR_CHAR4, 1);
    put32(v, 16, uint32_t(n));
    for (size_t i = 0; i < n; ++i) {
      uint32_t c = i < wide->size() ? uint32_t((*wide)[i]) : 0;
      if (c == 0) {
        c = ATOUC[uint8_t(text[i])];
      } else {
        if (c > 0x10FFFF) M4toC4(&c, &c, 1);
        // A character above U+FFFF goes as itself: the log shows it as its pair of UTF-16 units.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
      }
      put32(v, 20 + 4 * i, c);
    }
    return v;
  }
  std::string v = header(aplobjsize(CDR_CHAR1, 1, int64_t(text.size())), uint32_t(text.size()), CDR_CHAR1, 1);
  put32(v, 16, uint32_t(text.size()));
  if (!text.empty()) memcpy(&v[20], text.data(), text.size());
  return v;
}

std::string NestedItem(const std::string* items, size_t n) {
  // The offsets take the room of an integer vector of as many items (at least one).
  size_t head = aplobjsize(CDR_INT, 1, int64_t(std::max<size_t>(n, 1)));
  size_t total = head;
  for (size_t i = 0; i < n; ++i) total += items[i].size();
  std::string v = header(uint32_t(total), uint32_t(n), CDR_NESTED, 1);
  put32(v, 16, uint32_t(n));
  size_t at = head;
  for (size_t i = 0; i < n; ++i) {
    put32(v, 20 + 4 * i, uint32_t(at));
    v.replace(at, items[i].size(), items[i]);
    at += items[i].size();
  }
  return v;
}

std::string BuildOutputRecord(int32_t kind, int32_t cls, int32_t flag, const std::string& item3) {
  std::string v = header(uint32_t(96 + item3.size()), 3, CDR_NESTED, 1);
  put32(v, 16, 3);
  put32(v, 20, 32);
  put32(v, 24, 64);
  put32(v, 28, 96);
  std::string k = header(32, 1, CDR_INT, 0);
  put32(k, 16, uint32_t(kind));
  v.replace(32, 32, k);
  std::string c = header(32, 2, CDR_INT, 1);
  put32(c, 16, 2);
  put32(c, 20, uint32_t(cls));
  put32(c, 24, uint32_t(flag));
  v.replace(64, 32, c);
  v.replace(96, item3.size(), item3);
  return v;
}

// ---- the connection ---------------------------------------------------------------------------

int StartSessionIO(PMR* pm, const std::string& sm) {
  int32_t n = 0;
  if (!sm.empty() && isalpha(uint8_t(sm[0]))) {
    n = 120;
  } else if (!sm.empty() && isdigit(uint8_t(sm[0]))) {
    n = int32_t(atoi(sm.c_str()));
  } else {
    printf("Unsupported SM value '%s'\n", sm.c_str());
    return 103;
  }
  int rc = SvpSignOnSession(pm);
  if (rc != 0) {
    printf("GSVP Error: AP 1 signon failed rc = %d\n", rc);
    return 103;
  }
  SessIo* s = new SessIo();
  pm->sess->sessio = s;
  if (OfferSessionVariable(pm, n) == 0) {
    StopSessionIO(pm);
    return 103;
  }
  try {
    s->pump = std::thread(pumpEvents, pm, s);
  } catch (...) {
    StopSessionIO(pm);
    return 104;
  }
  return 0;
}

static int32_t offerSessionVariable(PMR* pm, int32_t n) {
  SessIo* s = io(pm);
  std::string keep;
  if (pm->sess->sessvar) {
    Srb r{};
    r.pcbtoken = int32_t(pm->sess->p1.pcbtoken);
    r.scbtoken = uint32_t(pm->sess->sessvar);
    r.req = SVP_LOCK;
    int rc;
    while ((rc = svps(&r)) == -1 && r.reason == 122) {
      usleep(100000);
      r.req = SVP_LOCK;
    }
    if (rc == 0) {
      if (r.vaddr && r.vlen > 0) keep.assign(static_cast<char*>(r.vaddr), size_t(r.vlen));
      r.req = SVP_RELEASE;
      svps(&r);
    }
    r.req = SVP_RETRACT;
    svps(&r);
    pm->sess->sessvar = 0;
  }
  if (n == 0) return 0;
  ProcId id{};
  id.proc = n;
  id.parent = pm->sess->user.proc;
  id.pparent = pm->sess->user.parent;
  char path[256];
  if (getpname(&id, path) == 0) apstart(path, n, id.parent, id.pparent, pm->argc, pm->argv);
  Srb r{};
  r.req = SVP_SHARE;
  r.pcbtoken = int32_t(pm->sess->p1.pcbtoken);
  r.partner.proc = n;
  r.partner.parent = n < 1000 ? pm->sess->user.proc : 0;
  r.partner.pparent = n < 1000 ? pm->sess->user.parent : 0;
  r.osn = 0;
  r.acv = 10;
  snprintf(r.name, sizeof r.name, "KALO");
  int rc = svps(&r);
  if (rc != 0) {
    printf("GSVP Error offering session I/O variable, rc = %d\n", rc);
    fflush(stdout);
    return 0;
  }
  s->offer = r;
  s->partner = n;
  pm->sess->sessvar = int32_t(r.scbtoken);
  if (s->started && !awaitSessionPartner(pm)) raise(SIGTERM);
  if (!keep.empty()) sendRecord(pm, keep);
  return pm->sess->sessvar;
}

void StopSessionIO(PMR* pm) {
  SessIo* s = io(pm);
  if (!s) return;
  s->stop = true;
  if (s->pump.joinable()) s->pump.join();
  if (s->managerLost) gManagerLost = true;
  SvpSignOff(pm, &pm->sess->p1);
  pm->sess->sessvar = 0;
  delete s;
  pm->sess->sessio = nullptr;
}

bool SessionActive(PMR* pm) { return pm->sess->sessio != nullptr; }

bool SessionManagerLost() { return gManagerLost; }

// ---- write and read ---------------------------------------------------------------------------

void SessionWrite(PMR* pm, size_t len, const uint8_t* text, int cls) {
  SessIo* s = io(pm);
  if (cls == 128 || s->partnerGone) return;
  bool more = cls & OC_MORE;
  cls &= 0x7f;
  if (cls == OC_FLUSH) {
    sendTail(pm);
    // Every record waits for the session manager to take it: within a burst of output, held
    // lines go together once the hold count is reached or a little time has passed, and in any
    // case with the next output of another class and at the next read.
    auto since = std::chrono::steady_clock::now() - s->lastSent;
    if (int32_t(s->held.size()) >= pt0(pm)->holdcount || since >= std::chrono::milliseconds(kHoldMs)) flushHeld(pm);
    return;
  }
  // A stop or trace line may come as its text and then its line end: they go as one record,
  // since the session manager marks a stop line by its line end.
  std::string body(reinterpret_cast<const char*>(text), len);
  // A displayed line's characters beyond the code page go with it, each beside its stand-in byte.
  std::u32string bodyWide;
  if (pm->disp->wide && pm->disp->widetext == text) bodyWide.assign(pm->disp->wide, pm->disp->wide + len);
  if (s->tailOpen) {
    if (cls == s->tailClass) {
      if (!bodyWide.empty()) bodyWide.insert(0, s->tail.size(), 0);
      body = s->tail + body;
      s->tailOpen = false;
      s->tail.clear();
    } else {
      sendTail(pm);
    }
  }
  sessionStarting(pm);
  if (s->partnerGone) return;
  PerTerm* pt = pm->pt;
  if (!s->held.empty() && (cls != s->heldClass || pt->holdcount == 0)) flushHeld(pm);
  if (!s->promptWritten && !(cls == OC_CHAROUT && s->lastClass == OC_CHAROUT)) s->pending.clear();
  s->lastClass = cls;
  if (cls == 1 || cls == 2 || cls == 3) {
    s->promptWritten = true;
    sendStackedInput(pm);
  } else {
    s->promptWritten = false;
  }
  // Pieces end at carriage returns; a piece longer than a log line goes as several lines.
  std::vector<std::pair<std::string, bool>> pieces;
  std::vector<std::u32string> piecesWide;
  auto wideOf = [&](size_t from, size_t n) { return bodyWide.empty() ? std::u32string() : bodyWide.substr(from, n); };
  size_t at = 0;
  while (at < body.size()) {
    size_t cr = body.find('\r', at);
    size_t end = cr == std::string::npos ? body.size() : cr;
    size_t from = at;
    while (end - from > kSessionLogLineMax) {
      pieces.emplace_back(body.substr(from, kSessionLogLineMax), true);
      piecesWide.push_back(wideOf(from, kSessionLogLineMax));
      from += kSessionLogLineMax;
    }
    pieces.emplace_back(body.substr(from, end - from), cr != std::string::npos);
    piecesWide.push_back(wideOf(from, end - from));
    at = cr == std::string::npos ? body.size() : cr + 1;
  }
  // An empty write shows nothing; only a prompt needs its record.
  if (pieces.empty() && (cls == 1 || cls == 2 || cls == 3 || cls == OC_CHARPROMPT)) {
    pieces.emplace_back(std::string(), false);
    piecesWide.emplace_back();
  }
  if (cls == OC_TRACE && !pieces.empty() && !pieces.back().second) {
    s->tail = pieces.back().first;
    s->tailClass = cls;
    s->tailOpen = true;
    pieces.pop_back();
    piecesWide.pop_back();
  }
  for (size_t i = 0; i < pieces.size(); ++i)
    queueOutputLine(pm, pieces[i].first, piecesWide[i], pieces[i].second, cls, more || i + 1 < pieces.size());
}

void SessionRead(PMR* pm, int cls, std::string& line) {
  SessIo* s = io(pm);
  PerTerm* pt = pm->pt;
  cls &= 0x7f;
  s->lastClass = 0;
  if (!s->started) sessionStarting(pm);
  s->readStarted = true;
  line.clear();
  if (s->partnerGone || (pt->endflags & EF_END)) AbortSession(pm);
  sendTail(pm);
  flushHeld(pm);
  if (!s->promptWritten) {
    sendStackedInput(pm);
    sendOutputRecord(pm, std::string(), cls, 1);
  }
  s->serveFlag = 1;
  while (true) {
    if (s->partnerGone || (pt->endflags & EF_END)) AbortSession(pm);
    if (s->hasLine) {
      line = s->line;
      s->hasLine = false;
      break;
    }
    int r = readSessionValue(pm, &line, 1);
    if (r == 0) break;
    if (r == 3) {
      line.clear();
      if (pt->endflags & EF_END) AbortSession(pm);
      break;
    }
    if (r == 1) continue;
    // Not an acceptable line: ENTRY ERROR, and the prompt again.
    std::string taken = s->pending;
    int takenClass = s->pendingClass;
    s->pending.clear();
    sendOutputRecord(pm, "ENTRY ERROR", OC_ERROR, 0);
    bool stacked = sendStackedInput(pm);
    if (!taken.empty() && takenClass == cls) sendOutputRecord(pm, taken, cls, 1);
    if (s->pending.empty()) {
      if (stacked || cls == OC_CHARPROMPT) sendOutputRecord(pm, std::string(), cls, 1);
      else sendOutputRecord(pm, "      ", OC_LINE, 1);
    }
  }
  s->serveFlag = 0;
  s->promptWritten = false;
}

const std::string& SessionPending(PMR* pm) { return io(pm)->pending; }
void SessionClearPending(PMR* pm) { io(pm)->pending.clear(); }

uint8_t SessionWait(PMR* pm, int flag) {
  SessIo* s = io(pm);
  PerTerm* pt = pm->pt;
  pt->flags &= uint8_t(~SF_EVENTS);
  if (!s) {
    if (pt->flags & SF_ATTENTION) return 0;
    if (pt->flags & SF_INTERRUPT) return 1;
    return 255;
  }
  Event ev;
  while (nextEvent(pm, s, &ev, 0)) {
    if (ev.e.evcode == SVE_SHUTDOWN) {
      pt->endflags |= EF_END;
      return 1;
    }
    if (isSessionEvent(pm, ev)) {
      // A line that arrives now is kept for the next read; any other value is a request.
      if (ev.e.evcode == SVE_SPEC && !s->hasLine) {
        int saved = s->serveFlag;
        s->serveFlag = flag;
        int r = readSessionValue(pm, nullptr, flag, false);
        s->serveFlag = saved;
        if (r == 3) return (pt->flags & SF_INTERRUPT) ? 1 : 0;
      }
      continue;
    }
    uint8_t r = serveOther(pm, ev, flag);
    if (r != 0 && r != 255) return r;
  }
  return 255;
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  OfferSessionVariable.fn = offerSessionVariable;
  return true;
}();

}  // namespace kalo
