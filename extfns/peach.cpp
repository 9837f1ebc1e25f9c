// RAZERAD: each on slave interpreters. One thread per slave (at most one per processor and 64),
// each running its own instance started through the program interface; the master hands items
// to whichever slave reports ready, copies arguments in and results out by deep copy, and places
// results by item index. The master touches a slave's record and workspace only while that
// slave waits for its go event; every slave is stopped and joined before RAZERAD returns.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <kalo/arrayhelp.h>

#include "extframe.h"
#include "extfns.h"
#include "utf.h"

namespace extfns {

namespace {

// Manual-reset events; a waiter resets what it waited for.
class EventArray {
 public:
  explicit EventArray(size_t n) : set_(n, 0) {}
  void setAt(size_t i) {
    std::lock_guard<std::mutex> g(m_);
    set_[i] = 1;
    // The events share one condition variable, so all waiters are woken; waking a single one could
    // pick a thread whose own flag is still 0 and leave the right one asleep.
    cv_.notify_all();
  }
  void resetAt(size_t i) {
    std::lock_guard<std::mutex> g(m_);
    set_[i] = 0;
  }
  void waitOne(size_t i) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return set_[i] != 0; });
  }
  // The index of a signalled event (the lowest), or kWaitFailed; never an index on failure.
  static constexpr int kWaitFailed = -2;
  // The event found stays set, so the caller must reset it or the next call gives the same index.
  // With events 1 and 3 set, the answer is 1.
  int waitAny() {
    try {
      std::unique_lock<std::mutex> g(m_);
      int found = -1;
      cv_.wait(g, [&] {
        for (size_t i = 0; i < set_.size(); ++i)
          if (set_[i]) return (found = int(i)), true;
        return false;
      });
      return found;
    } catch (...) {
      return kWaitFailed;
    }
  }
  void waitAll() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] {
      for (char s : set_)
        if (!s) return false;
      return true;
    });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<char> set_;
};

// The service of blocks that reach a slave's workspace from the master's thread.
int16_t viaKalopi(PiBlock* b) {
  int16_t rc = kalopi(b);
  b->service = viaKalopi;  // kalopi hands back the interpreter's own entry, good only inside a call
  return rc;
}

// The plain fields need no lock of their own: one side writes them before it sets an event, the
// other reads them after waiting for that event, and the mutex in EventArray orders the two.
struct SlaveRecord {
  size_t index = 0;
  // Index of the item in work; -1 until the first ready has been handled, which tells the master
  // to establish the function first.
  int current = -1;
  std::atomic<int> abort{0}, stop{0};
  std::vector<char*>* argv = nullptr;
  PiBlock status{};  // the slave's outcome: code, reason, message ri and event types
  uintptr_t instance = 0;
  // Tokens in the slave's own workspace, not the master's; 0 means none.
  int32_t fnName = 0, rightTok = 0, leftTok = 0, resultTok = 0;
  EventArray* ready = nullptr;
  EventArray* ended = nullptr;
  EventArray* go = nullptr;
  std::thread thread;
  bool running = false;

  // A block for the master's requests in this slave's workspace.
  PiBlock masterBlock() {
    PiBlock b{};
    b.service = viaKalopi;
    b.instance = instance;
    return b;
  }
};

// For E_MESSAGE the block carries the token of the text in word1 and the event type in word2 and
// word3; other codes are turned into such a pair by msgs_to_qets. The text stays empty when it
// cannot be fetched or is not one-byte characters.
void report(const PiBlock& s, uintptr_t instance) {
  if (s.code == E_MESSAGE) {
    std::string text;
    if (s.word1 && instance) {
      PiBlock a{};
      a.code = PI_ADDRESS;
      a.instance = instance;
      a.word1 = s.word1;
      if (kalopi(&a) == 0 && a.word2) {
        Obj* o = reinterpret_cast<Obj*>(a.word2);
        if (o->type == T_CHAR) text.assign(reinterpret_cast<const char*>(o->data()), size_t(o->nelm));
      }
    }
    fprintf(stderr, "KALO slave interpreter error.  QuadET: %li %li QuadEM: %.*s\n", long(s.word2), long(s.word3),
            int(text.size()), text.data());
  } else {
    int cls = 0, sub = 0;
    msgs_to_qets(s.code, s.reason, &cls, &sub);
    fprintf(stderr, "KALO slave interpreter error.  QuadET: %li %li\n", long(cls), long(sub));
  }
}

// Each turn signals ready, waits for go, executes one item and leaves the result token for the
// master to collect after the next ready. A failure leaves the loop but still signals ready and
// waits for a last go, so the instance stays alive while the master copies the error out of it.
void peachthread(SlaveRecord* r) {
  PiBlock sb{};
  sb.code = PI_START;
  // The closing null pointer is not counted: PEACH and one option make three entries and a count
  // of 2.
  sb.word2 = intptr_t(r->argv->size() - 1);
  sb.word3 = reinterpret_cast<intptr_t>(r->argv->data());
  bool started = kalopi(&sb) == 0;
  if (started) {
    r->instance = sb.instance;
    for (;;) {
      r->ready->setAt(r->index);
      r->go->waitOne(r->index);
      // The reset must come before the flags are read. stopAll stores stop before it sets go, so
      // if this reset wipes out that go, the load below already sees stop and the thread does not
      // wait for a lost event.
      r->go->resetAt(r->index);
      if (r->stop.load()) goto end;
      if (r->abort.load()) {
        r->status.code = E_INTERRUPT;
        r->status.reason = 0;
        break;
      }
      PiBlock e{};
      e.code = PI_EXECUTE;
      e.instance = r->instance;
      e.word1 = r->fnName;
      e.word2 = r->rightTok;
      e.word3 = r->leftTok;
      kalopi(&e);
      if (e.code) {
        r->status = e;
        break;
      }
      r->resultTok = int32_t(e.word1);
      for (int32_t t : {r->rightTok, r->leftTok}) {
        PiBlock f{};
        f.code = PI_FREE;
        f.instance = r->instance;
        f.word1 = t;
        if (t) kalopi(&f);
      }
      r->rightTok = r->leftTok = 0;
    }
  } else {
    r->status = sb;
  }
  report(r->status, r->instance);
  // The master recognises a failure by a nonzero status code alone, so one that left no code gets
  // E_SYSTEM.
  if (!r->status.code) r->status.code = E_SYSTEM;
  r->ready->setAt(r->index);
  r->go->waitOne(r->index);
  r->go->resetAt(r->index);
end:
  if (started) {
    PiBlock s{};
    s.code = PI_STOP;
    s.instance = r->instance;
    kalopi(&s);
  }
  r->ended->setAt(r->index);
}

// Owns what the slave threads point at: the option words, the argv list into them, the events and
// the records. The destructor stops the threads before these go away, so RAZERAD may return at any
// point after starting them.
struct Peach {
  std::vector<std::string> words;
  std::vector<char*> argv;
  std::unique_ptr<EventArray> ready, ended, go;
  std::vector<std::unique_ptr<SlaveRecord>> slaves;

  ~Peach() { stopAll(); }
  void stopAll() {
    if (slaves.empty()) return;
    for (auto& s : slaves)
      if (s->running) {
        // The flag goes first: a slave woken by go with stop still 0 would take it as an item to
        // execute.
        s->stop.store(1);
        go->setAt(s->index);
      }
    for (auto& s : slaves)
      if (s->running) ended->waitOne(s->index);
    for (auto& s : slaves)
      if (s->thread.joinable()) s->thread.join();
    slaves.clear();
  }
};

// Establishes the function in slave c; false with the failure in b.
bool peachsetfn(PiBlock* b, SlaveRecord& s, int32_t form) {
  PiBlock m = s.masterBlock();
  int32_t copy = cballoclike(b, &m, form);
  if (!copy) {
    cbcopydesc(&m, b);
    return false;
  }
  Obj* o;
  int32_t text = cballoc(&m, 3, 1, T_CHAR, &o);
  if (text) copyBytes(o->data(), "\x90TF", 3);
  int32_t two = text ? cbint(&m, 2) : 0;
  int32_t name = 0;
  bool ok = text && two;
  if (ok) {
    Req q{text, copy, two};
    ok = request(&m, PI_EXECUTE, q) == 0;
    name = ok ? int32_t(q.w1) : 0;
  }
  if (!ok) cbcopydesc(&m, b);
  PiBlock f = s.masterBlock();
  for (int32_t t : {copy, text, two})
    if (t) cbfree(&f, t);
  if (!ok) return false;
  Obj* n = name ? cbinfo(&f, name) : nullptr;
  // An empty result counts as a refusal of the form, although the request itself succeeded.
  if (!n || n->nelm == 0) {
    if (name) cbfree(&f, name);
    return fail(b, E_LIMIT, R_OSFAIL), false;
  }
  s.fnName = name;
  return true;
}

// A one-element array serves every index, so a single left item is paired with each right one.
// Gives 0 when the array cannot be reached.
int32_t itemOf(PiBlock* b, int32_t nested, int64_t i) {
  Obj* o = cbinfo(b, nested);
  int32_t ri = 0;
  if (o) copyBytes(&ri, o->data() + 4 * (o->nelm == 1 ? 0 : i), 4);
  return ri;
}

}  // namespace

EXTFN_EXPORT void RAZERAD(PiBlock* b) {
  int state = b->code;
  b->code = 0;
  b->reason = 0;
  if (state != 0) return;
  b->result_ri = 0;
  b->result_address = nullptr;
  if (!b->right_ri) return void(fail(b, E_VALENCE));
  Obj* r = rightObj(b);
  if (r->type != T_NESTED) return void(fail(b, E_DOMAIN));
  if (r->rank != 1) return void(fail(b, E_RANK));
  if (r->nelm != 2 && r->nelm != 3) return void(fail(b, E_LENGTH));
  int32_t parts[3] = {0, 0, 0};
  copyBytes(parts, r->data(), 4 * size_t(r->nelm));
  int32_t rights = parts[0], form = parts[1], opts = parts[2];
  Obj* ra = cbinfo(b, rights);
  if (!ra) return;
  if (ra->type != T_NESTED) return void(fail(b, E_DOMAIN));
  if (ra->nelm == 0) return void(fail(b, E_LENGTH));
  int64_t nr = ra->nelm, nl = 0;
  int rank = ra->rank;
  std::vector<int32_t> dims(ra->dims(), ra->dims() + rank);
  int32_t lefts = b->left_ri;
  if (lefts) {
    Obj* la = leftObj(b);
    if (la->type != T_NESTED) return void(fail(b, E_DOMAIN));
    if (la->nelm == 0) return void(fail(b, E_LENGTH));
    nl = la->nelm;
    if (nl != 1 && nr != 1) {
      if (la->rank != ra->rank) return void(fail(b, E_RANK));
      if (memcmp(la->dims(), ra->dims(), 4 * size_t(rank)) != 0) return void(fail(b, E_LENGTH));
    }
    // A single right item against a longer left takes the left's shape: one right and a 2 by 3
    // left give six results in shape 2 3.
    if (nl > nr) {
      rank = la->rank;
      dims.assign(la->dims(), la->dims() + rank);
    }
  }
  int64_t n = std::max(nr, nl);
  Peach p;
  p.words.push_back("PEACH");
  if (opts) {
    Obj* o = cbinfo(b, opts);
    if (!o) return;
    if (o->nelm > 0) {
      if (o->type != T_NESTED) return void(fail(b, E_DOMAIN));
      if (o->rank > 1) return void(fail(b, E_RANK));
      for (int64_t i = 0; i < o->nelm; ++i) {
        Obj* w = cbinfo(b, itemOf(b, opts, i));
        if (!w) return;
        if (w->rank > 1) return void(fail(b, E_RANK));
        if (w->type != T_CHAR) return void(fail(b, E_DOMAIN));
        p.words.emplace_back(reinterpret_cast<const char*>(w->data()), size_t(w->nelm));
      }
    }
  }
  // Pointers are taken after the last word is in, because growth of the vector can move the
  // strings and leave earlier pointers dangling.
  for (auto& w : p.words) p.argv.push_back(w.data());
  p.argv.push_back(nullptr);
  int64_t cpus = CPUCOUNT();
  size_t threads = size_t(std::min<int64_t>(std::min<int64_t>(n, cpus), 64));
  p.ready = std::make_unique<EventArray>(threads);
  p.ended = std::make_unique<EventArray>(threads);
  p.go = std::make_unique<EventArray>(threads);
  for (size_t i = 0; i < threads; ++i) {
    auto s = std::make_unique<SlaveRecord>();
    s->index = i;
    s->argv = &p.argv;
    s->ready = p.ready.get();
    s->ended = p.ended.get();
    s->go = p.go.get();
    p.slaves.push_back(std::move(s));
  }
  for (auto& s : p.slaves) {
    try {
      s->thread = std::thread(peachthread, s.get());
      s->running = true;
    } catch (...) {
      return void(fail(b, E_SYSTEM));
    }
  }
  // The dispatch loop; results wait in a list until all are in.
  std::vector<int32_t> results(size_t(n), 0);
  auto releaseResults = [&] {
    for (int32_t ri : results)
      if (ri) cbfree(b, ri);
  };
  int64_t next = 0, done = 0;
  for (;;) {
    int c = p.ready->waitAny();
    if (c < 0) {
      releaseResults();
      return void(fail(b, E_SYSTEM));
    }
    // Reset before go is given; a later reset could erase the slave's next ready, and the master
    // would wait for it in vain.
    p.ready->resetAt(size_t(c));
    SlaveRecord& s = *p.slaves[size_t(c)];
    if (cbattention(b)) {
      // Slaves look at the flags between items, so an item already executing runs to its end
      // before the call returns.
      for (auto& x : p.slaves) x->abort.store(1);
      releaseResults();
      return void(fail(b, E_INTERRUPT));
    }
    if (s.status.code) {
      // The stored status has no service entry for use from this thread, so its fields move to a
      // master block. A message token in word1 refers to the slave's workspace, which lasts until
      // the slave gets its next go.
      PiBlock m = s.masterBlock();
      m.code = s.status.code;
      m.reason = s.status.reason;
      m.word1 = s.status.word1;
      m.word2 = s.status.word2;
      m.word3 = s.status.word3;
      releaseResults();
      cbcopydesc(&m, b);
      if (!b->code) fail(b, E_SYSTEM);
      return;
    }
    if (s.current < 0) {
      // The first ready brings no result; once the function is set, the same turn goes on to hand
      // out an item.
      if (!peachsetfn(b, s, form)) return releaseResults();
    } else {
      PiBlock m = s.masterBlock();
      int32_t copy = s.resultTok ? cballoclike(&m, b, s.resultTok) : 0;
      if (s.resultTok && !copy) return releaseResults();
      if (s.resultTok) {
        PiBlock f = s.masterBlock();
        cbfree(&f, s.resultTok);
      }
      s.resultTok = 0;
      results[size_t(s.current)] = copy;
      ++done;
    }
    if (done == n) break;
    // With no items left the slave gets no go and idles while the loop collects from the others.
    // With three items on two slaves, one may get two items while the other waits, and the loop
    // ends when done is 3.
    if (next < n) {
      s.current = int(next);
      PiBlock m = s.masterBlock();
      s.rightTok = cballoclike(b, &m, itemOf(b, rights, next));
      s.leftTok = 0;
      if (s.rightTok && lefts) s.leftTok = cballoclike(b, &m, itemOf(b, lefts, next));
      if (!s.rightTok || (lefts && !s.leftTok)) {
        cbcopydesc(&m, b);
        if (!b->code) fail(b, E_LIMIT, R_STORAGE);
        return releaseResults();
      }
      // From here the record belongs to the slave until its next ready.
      p.go->setAt(size_t(c));
      ++next;
    }
  }
  p.stopAll();
  // A function without a result on an item: the whole call fails as each would.
  for (int32_t ri : results)
    if (!ri) {
      releaseResults();
      return void(fail(b, E_DOMAIN));
    }
  Obj* z;
  int32_t out = cballoc(b, n, rank, T_NESTED, &z);
  // On success the tokens live on as the items of z, so they are released only when z cannot be
  // made.
  if (!out) return releaseResults();
  copyBytes(z->dims(), dims.data(), 4 * size_t(rank));
  copyBytes(z->data(), results.data(), 4 * size_t(n));
  setResult(b, out);
}

}  // namespace extfns
