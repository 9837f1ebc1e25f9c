// KALOPIA: second interpreter instances started from APL through the program interface. Each
// association keeps its instances in a list headed by the block's word +16; APL sees an
// instance as a small id, never an address, valid only while its node is in that list, and
// an object in an instance as its ri there (a token), checked in the instance before use.
#include <atomic>
#include <cctype>
#include <cstdlib>

#include <kalo/arrayhelp.h>

#include "extframe.h"

namespace extfns {

namespace {

// A node owns one running instance and the start words handed to it. argv points into the strings
// of words, so words must not change once argv is filled. An instance of 0 means there is nothing
// to stop, and slaveFromHandle passes over such a node.
struct SlaveNode {
  uintptr_t instance = 0;  // the program interface's handle
  int32_t id = 0;          // what APL holds
  SlaveNode* next = nullptr;
  std::vector<std::string> words;
  std::vector<char*> argv;
};

// One counter serves all associations, so until it wraps an id from another association, or of a
// stopped instance, matches no node in the list.
std::atomic<int32_t> gNextId{1};

SlaveNode* head(PiBlock* b) { return reinterpret_cast<SlaveNode*>(b->instance); }
void setHead(PiBlock* b, SlaveNode* n) { b->instance = reinterpret_cast<uintptr_t>(n); }

// One request in an instance; the answer words come back in q, the reason in *reason.
int slaveReq(uintptr_t instance, int code, Req& q, int* reason = nullptr) {
  // A separate block keeps the request from touching the caller's b; failures reach b only when
  // the caller passes them on. Since q is overwritten with the answer, a second request needs its
  // words set anew.
  PiBlock s{};
  s.code = int16_t(code);
  s.instance = instance;
  s.word1 = q.w1;
  s.word2 = q.w2;
  s.word3 = q.w3;
  kalopi(&s);
  q.w1 = s.word1;
  q.w2 = s.word2;
  q.w3 = s.word3;
  if (reason) *reason = s.reason;
  return s.code;
}

// Ignores the outcome of the stop and does not unlink the node, so it suits a node not yet in the
// list, as in start, or a list being discarded whole, as in KALOPIA.
void stopNode(SlaveNode* n) {
  PiBlock s{};
  s.code = PI_STOP;
  s.instance = n->instance;
  if (n->instance) kalopi(&s);
  delete n;
}

// One integer of a one-element item; false with DOMAIN ERROR.
bool itemInt(PiBlock* b, int32_t ri, int32_t* v) {
  Obj* o = cbinfo(b, ri);
  // A scalar and a one-element vector are both accepted.
  if (!o || o->rank > 1 || o->nelm != 1) return fail(b, E_DOMAIN), false;
  if (o->type == T_INT || o->type == T_APV) {
    copyBytes(v, o->data(), 4);
    return true;
  }
  // Booleans are packed with the first element in the top bit, so one element is read with the
  // mask 0x80.
  if (o->type == T_BOOL) {
    *v = (o->data()[0] & 0x80) ? 1 : 0;
    return true;
  }
  Held h(b);
  if (!h.add(cbget(b, ri, T_INT, &o))) return fail(b, E_DOMAIN), false;
  copyBytes(v, o->data(), 4);
  return true;
}

// Only ids in this association's own list are found. The id is compared and never used as an
// address, so a wrong number from APL ends in DOMAIN ERROR.
SlaveNode* slaveFromHandle(PiBlock* b, int32_t ri) {
  int32_t id;
  if (!itemInt(b, ri, &id)) return nullptr;
  for (SlaveNode* n = head(b); n; n = n->next)
    if (n->id == id && n->instance) return n;
  fail(b, E_DOMAIN);
  return nullptr;
}

// A token: an ri naming an array in the instance.
int32_t slaveRiFromArgument(PiBlock* b, SlaveNode* n, int32_t ri) {
  int32_t token;
  if (!itemInt(b, ri, &token)) return 0;
  Req q{token, 0, 0};
  // The order matters: only a positive token is put to the instance, and w2, the object's address
  // there, must be nonzero before the next line reads through it.
  if (token <= 0 || slaveReq(n->instance, PI_ADDRESS, q) || !q.w2) return fail(b, E_DOMAIN), 0;
  if (reinterpret_cast<const Obj*>(q.w2)->type > T_NESTED) return fail(b, E_DOMAIN), 0;
  return token;
}

// The array travels as a CDR image: cbcdrout writes it here and PI_CDRIN rebuilds it in the
// instance. The ri returned belongs to the instance, and the caller has to free it there or hand
// it to APL as a token.
int32_t copyToSlave(PiBlock* b, SlaveNode* n, int32_t ri) {
  std::vector<uint8_t> cdr;
  if (!cbcdrout(b, ri, cdr)) return 0;
  Req q{0, reinterpret_cast<intptr_t>(cdr.data()), intptr_t(cdr.size())};
  int reason = 0;
  int rc = slaveReq(n->instance, PI_CDRIN, q, &reason);
  if (rc) return fail(b, rc, reason), 0;
  return int32_t(q.w1);
}

int32_t copyFromSlave(PiBlock* b, SlaveNode* n, int32_t token) {
  // The first word of the buffer states its capacity. The first call offers 4 bytes just to learn
  // the size in w2; if that is 200, the second call brings a buffer of 200 bytes with 200 in its
  // first word, and must report the same size again.
  uint32_t probe = 4;
  Req q{token, reinterpret_cast<intptr_t>(&probe), 0};
  if (slaveReq(n->instance, PI_CDROUT, q) || q.w2 < 16) return fail(b, E_DOMAIN), 0;
  std::vector<uint8_t> buf(size_t(q.w2), 0);
  uint32_t cap = uint32_t(buf.size());
  copyBytes(buf.data(), &cap, 4);
  Req r{token, reinterpret_cast<intptr_t>(buf.data()), 0};
  if (slaveReq(n->instance, PI_CDROUT, r) || size_t(r.w2) != buf.size()) return fail(b, E_DOMAIN), 0;
  return cbcdrin(b, buf.data(), buf.size());
}

void slaveFree(SlaveNode* n, int32_t token) {
  Req q{token, 0, 0};
  if (token) slaveReq(n->instance, PI_FREE, q);
}

// The outcome of one command: 0 or a failure left in the block, and the result (0 = none).
struct Outcome {
  // Stays 0 after STOP and FREE, and after an EXECUTE whose function returned nothing.
  int32_t result = 0;
};

bool start(PiBlock* b, const std::vector<int32_t>& items, Outcome& out) {
  SlaveNode* n = new SlaveNode;
  // Takes the place of the program name, as argv[0] does for main; the caller's words follow.
  n->words.push_back("KALOPIA");
  if (items.size() > 1) {
    Obj* o = cbinfo(b, items[1]);
    if (!o) return delete n, false;
    if (o->nelm > 0) {
      if (o->type != T_NESTED || o->rank > 1) return delete n, fail(b, E_DOMAIN), false;
      for (int64_t i = 0; i < o->nelm; ++i) {
        // Looked up again in each round, so that the loop does not rely on an address obtained
        // before other calls.
        o = cbinfo(b, items[1]);
        int32_t w;
        copyBytes(&w, o->data() + 4 * i, 4);
        Obj* wo = cbinfo(b, w);
        if (!wo || wo->type != T_CHAR || wo->rank > 1) return delete n, fail(b, E_DOMAIN), false;
        n->words.emplace_back(reinterpret_cast<const char*>(wo->data()), size_t(wo->nelm));
      }
    }
  }
  // Done only when words is complete: a growing vector moves its strings, and the text of a short
  // string moves along with it.
  for (auto& w : n->words) n->argv.push_back(w.data());
  // The closing null is not included in the count passed in word2.
  n->argv.push_back(nullptr);
  PiBlock s{};
  s.code = PI_START;
  s.word2 = intptr_t(n->words.size());
  s.word3 = reinterpret_cast<intptr_t>(n->argv.data());
  if (kalopi(&s)) {
    fail(b, s.code, s.reason);
    delete n;
    return false;
  }
  n->instance = s.instance;
  n->id = gNextId.fetch_add(1);
  int32_t ri = cbint(b, n->id);
  // Without its id APL could never reach or stop the instance, so it is stopped again. The
  // original error is saved first and reported afterwards.
  if (!ri) {
    int16_t code = b->code, reason = b->reason;
    stopNode(n);
    return fail(b, code, reason), false;
  }
  // Linked last, so each node in the list has a started instance and an id that was made for APL.
  n->next = head(b);
  setHead(b, n);
  out.result = ri;
  return true;
}

bool stop(PiBlock* b, const std::vector<int32_t>& items) {
  SlaveNode* n = slaveFromHandle(b, items[1]);
  if (!n) return false;
  PiBlock s{};
  s.code = PI_STOP;
  s.instance = n->instance;
  // Stopping comes before unlinking: if it is refused, the node stays in the list and its id
  // remains usable.
  if (kalopi(&s)) return fail(b, s.code, s.reason), false;
  if (head(b) == n) setHead(b, n->next);
  for (SlaveNode* p = head(b); p; p = p->next)
    if (p->next == n) p->next = n->next;
  n->instance = 0;
  delete n;
  return true;
}

// EXECUTE (copy arguments in, bring the result back) and EXTOKEN (tokens in, a token back).
bool execute(PiBlock* b, const std::vector<int32_t>& items, bool tokens, Outcome& out) {
  SlaveNode* n = slaveFromHandle(b, items[1]);
  if (!n) return false;
  std::vector<int32_t> args;
  for (size_t i = 2; i < items.size(); ++i) {
    int32_t t = tokens ? slaveRiFromArgument(b, n, items[i]) : copyToSlave(b, n, items[i]);
    // Copies made so far are freed in the instance, but tokens belong to APL and stay.
    if (!t) {
      if (!tokens)
        for (int32_t a : args) slaveFree(n, a);
      return false;
    }
    args.push_back(t);
  }
  Req q;
  // runCommand has ensured one to three arguments. With three, the first goes to the third word:
  // tokens 7 8 9 are sent as 8, 9, 7.
  if (args.size() == 1) q = {args[0], 0, 0};
  else if (args.size() == 2) q = {args[0], args[1], 0};
  else q = {args[1], args[2], args[0]};
  int reason = 0;
  int rc = slaveReq(n->instance, PI_EXECUTEFN, q, &reason);
  bool ok = true;
  // Under other codes w1 is not taken for an object, so nothing is fetched or freed.
  int32_t made = rc == 0 || rc == E_MESSAGE ? int32_t(q.w1) : 0;  // the instance's result or message
  if (rc == 0) {
    if (made && !tokens) {
      out.result = copyFromSlave(b, n, made);
      ok = out.result != 0;
    } else if (made) {
      out.result = cbint(b, made);
      ok = out.result != 0;
      if (ok) made = 0;  // the result stays in the instance as the token
    }
  } else if (rc == E_MESSAGE) {
    // The message lives in the instance and must be copied here before it is freed below. If the
    // copy fails, the error from copying replaces the message.
    int32_t msg = made ? copyFromSlave(b, n, made) : 0;
    if (made && !msg) {
      ok = false;
    } else {
      fail(b, E_MESSAGE, reason);
      b->word1 = msg;
      b->word2 = q.w2;
      b->word3 = q.w3;
      ok = false;
    }
  } else {
    fail(b, rc, reason);
    ok = false;
  }
  // The outcome is set aside during the clean-up and put back afterwards, so the caller sees what
  // the command left and not what freeing did.
  int16_t code = b->code, why = b->reason;
  intptr_t w1 = b->word1, w2 = b->word2, w3 = b->word3;
  if (!tokens)
    for (int32_t a : args) slaveFree(n, a);
  slaveFree(n, made);
  b->code = code;
  b->reason = why;
  b->word1 = w1;
  b->word2 = w2;
  b->word3 = w3;
  return ok;
}

bool runCommand(PiBlock* b, const std::string& word, const std::vector<int32_t>& items, Outcome& out) {
  // Counts the items after the command word. Each branch checks it before touching items[1] or
  // items[2], which would otherwise lie outside the vector.
  size_t more = items.size() - 1;
  if (word == "START") {
    if (more > 1) return fail(b, E_LENGTH), false;
    return start(b, items, out);
  }
  if (word == "STOP") {
    if (more != 1) return fail(b, E_LENGTH), false;
    return stop(b, items);
  }
  if (word == "PUT" || word == "GET" || word == "FREE") {
    if (more != 2) return fail(b, E_LENGTH), false;
    SlaveNode* n = slaveFromHandle(b, items[1]);
    if (!n) return false;
    if (word == "PUT") {
      int32_t t = copyToSlave(b, n, items[2]);
      if (!t) return false;
      out.result = cbint(b, t);
      // APL never received the token, so the new copy would be stranded in the instance; it is
      // freed and the error kept.
      if (!out.result) {
        int16_t code = b->code, reason = b->reason;
        slaveFree(n, t);
        return fail(b, code, reason), false;
      }
      return true;
    }
    int32_t t = slaveRiFromArgument(b, n, items[2]);
    if (!t) return false;
    if (word == "GET") {
      out.result = copyFromSlave(b, n, t);
      return out.result != 0;
    }
    Req q{t, 0, 0};
    // Calls slaveReq directly because slaveFree drops the return code, and here a failed release
    // has to be reported.
    if (slaveReq(n->instance, PI_FREE, q)) return fail(b, E_DOMAIN), false;
    return true;
  }
  if (word == "EXECUTE" || word == "EXTOKEN") {
    if (more < 2 || more > 4) return fail(b, E_LENGTH), false;
    return execute(b, items, word == "EXTOKEN", out);
  }
  return fail(b, E_DOMAIN), false;
}

// The three-item trapped form: (event type pair) (1 when a value follows) (the value).
int32_t trapped(PiBlock* b, bool ok, int32_t value) {
  int code = b->code, reason = b->reason;
  int32_t et[2] = {0, 0};
  int32_t val = value;
  if (!ok) {
    // For a message execute left the event type in words 2 and 3 and the message's ri in word 1;
    // other codes are translated into a pair. A trapped message therefore gives its pair, 1 and
    // the text, while a successful FREE gives (0 0) 0 ''.
    if (code == E_MESSAGE) {
      et[0] = int32_t(b->word2);
      et[1] = int32_t(b->word3);
      val = int32_t(b->word1);
    } else {
      int cls = 0, sub = 0;
      msgs_to_qets(code, reason, &cls, &sub);
      et[0] = cls;
      et[1] = sub;
      val = 0;
    }
  }
  Held held(b);
  held.add(val);
  Obj* o;
  int32_t pair = held.add(cballoc(b, 2, 1, T_INT, &o));
  if (!pair) return 0;
  copyBytes(o->data(), et, 8);
  // Made before val is replaced by the empty filler, since afterwards the two cases could not be
  // told apart.
  int32_t flag = held.add(cbint(b, val ? 1 : 0));
  if (!flag) return 0;
  if (!val && !(val = held.add(cbchars(b, "", 0)))) return 0;
  int32_t out = cballoc(b, 3, 1, T_NESTED, &o);
  if (!out) return 0;
  int32_t parts[3] = {pair, flag, val};
  copyBytes(o->data(), parts, sizeof parts);
  for (int32_t p : parts) held.keep(p);
  return out;
}

}  // namespace

EXTFN_EXPORT void KALOPIA(PiBlock* b) {
  int state = b->code;
  if (state == -1) {
    for (SlaveNode* n = head(b); n;) {
      // Read before stopNode deletes n.
      SlaveNode* next = n->next;
      stopNode(n);
      n = next;
    }
    setHead(b, nullptr);
    return void(fail(b, 0));
  }
  if (state == 1) {
    // Only clears the head, so that later calls start from an empty list.
    setHead(b, nullptr);
    return void(fail(b, 0));
  }
  if (!enter(b, true, true)) return;
  bool trap = false;
  if (b->left_ri) {
    Obj* l = leftObj(b);
    if (l->rank > 1) return void(fail(b, E_RANK));
    if (l->nelm != 1) return void(fail(b, E_LENGTH));
    int32_t v;
    if (l->type == T_BOOL) v = (l->data()[0] & 0x80) ? 1 : 0;
    else {
      Held h(b);
      // Values other than booleans are converted, so an integer 1 also turns trapping on.
      if (!h.add(cbget(b, b->left_ri, T_BOOL, &l))) return void(fail(b, E_DOMAIN));
      v = (l->data()[0] & 0x80) ? 1 : 0;
    }
    trap = v == 1;
  }
  Obj* r = rightObj(b);
  if (r->rank > 1) return void(fail(b, E_RANK));
  std::vector<int32_t> items;
  // A nested argument is the command word with up to four items; a simple one is the word alone,
  // such as 'START'.
  if (r->type == T_NESTED) {
    if (r->nelm < 1 || r->nelm > 5) return void(fail(b, E_LENGTH));
    items.resize(size_t(r->nelm));
    copyBytes(items.data(), r->data(), 4 * items.size());
  } else {
    items.push_back(b->right_ri);
  }
  Obj* w = cbinfo(b, items[0]);
  if (!w) return;
  if (w->rank > 1) return void(fail(b, E_DOMAIN));
  std::string word;
  {
    Held h(b);
    if (w->type != T_CHAR && !h.add(cbget(b, items[0], T_CHAR, &w))) return;
    word.assign(reinterpret_cast<const char*>(w->data()), size_t(w->nelm));
  }
  size_t a = word.find_first_not_of(' ');
  word = a == std::string::npos ? "" : word.substr(a, word.find_last_not_of(' ') - a + 1);
  for (char& c : word) c = char(toupper(uint8_t(c)));
  // The longest commands, EXECUTE and EXTOKEN, have seven letters. The cleared word falls through
  // runCommand to DOMAIN ERROR, which can be trapped.
  if (word.size() > 7) word.clear();  // matches no command
  Outcome out;
  bool ok = runCommand(b, word, items, out);
  // Untrapped, a failure simply stays in b as runCommand left it. The argument checks above return
  // before this point and so are signalled even when trapping is on.
  if (!trap) {
    if (ok) setResult(b, out.result);
    return;
  }
  int32_t t = trapped(b, ok, out.result);
  if (t) setResult(b, t);
}

}  // namespace extfns
