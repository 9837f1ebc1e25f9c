// The execute requests of the program interface (and of the processor-1 service): an expression,
// a named function applied to arguments, or an assignment, chosen by which words are given. The
// line runs as an immediate line whose value is kept for the caller; the analyser's state of any
// execution under way is set aside and put back, and an error leaves no suspension behind.
#include <algorithm>
#include <cstring>
#include <string>

#include <kalo/kalopi.h>

#include "../analyser/defcall.h"
#include "../analyser/liveops.h"
#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/scanrecord.h"
#include "../base/errorstate.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "progif.h"
#include "sysserv.h"

namespace kalo {

namespace {

constexpr uint8_t kAssignArrow = 189;  // ← in the one-byte code page
constexpr uint8_t kQuad = 0x90;        // ⎕
constexpr uint8_t kQuoteQuad = 0x91;   // ⍞

// Names that carry the arguments of an applied function for the length of one request.
const std::string& scratchName(int which) {
  static const std::string kLeft = Utf8ToC1("⍙⍙PIL"), kRight = Utf8ToC1("⍙⍙PIR");
  return which ? kRight : kLeft;
}

void answer(PiBlock* b, int code, int reason) {
  b->code = int16_t(code);
  b->reason = int16_t(reason);
}

// The name text of an object for forms 2 and 3: 0 and the trimmed text, or a return code.
int nameOf(PMR* pm, int32_t ri, std::string* out) {
  uint8_t* o = ObjectByRI(pm, ri);
  if (!o) return PI_SYSTEM_ERROR;
  if (Blk(o)->rank > 1) return PI_RANK;
  if (Blk(o)->type != XC && Blk(o)->type != XCL) return PI_DOMAIN;
  bool lossless = true;
  std::string t = OneByteText(pm, ri, &lossless);
  if (!lossless) return PI_DOMAIN;
  size_t a = t.find_first_not_of(' ');
  t = a == std::string::npos ? std::string() : t.substr(a, t.find_last_not_of(' ') - a + 1);
  if (t.empty() || t.size() > 255) return PI_LENGTH;
  *out = t;
  return 0;
}

bool systemName(PMR* pm, const std::string& t, int* kind) {
  if (t.size() < 3 || t.size() > 4 || uint8_t(t[0]) != kQuad) return false;
  *kind = RecognizeSystemName(pm, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()), 0);
  return *kind != 0;
}

// The symbol-table entry of a user name, or 0.
int32_t entryOf(PMR* pm, const std::string& t) {
  uint8_t* e = FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
  return e ? int32_t(e - pm->heap.AST) : 0;
}

bool isFunctionClass(uint8_t cls) { return cls == NC_FUNCTION || cls == NC_EXT_FN; }

// A scratch name bound to an argument; the entry's earlier state is put back by the destructor.
struct ScratchBinding {
  PMR* pm;
  int32_t off = 0, oldvalue = 0;
  uint8_t oldclass = 0;
  ScratchBinding(PMR* p, int which, int32_t ri) : pm(p) {
    const std::string& n = scratchName(which);
    pm->scan->scanlen = int32_t(n.size());
    off = ScanToken(pm, reinterpret_cast<const uint8_t*>(n.data()));
    uint8_t* e = pm->heap.AST + off;
    oldvalue = EntryValue(e);
    oldclass = EntryClass(e);
    RiTake(pm, ri, nullptr);
    EntryValue(e) = ri;
    EntryClass(e) = NC_VARIABLE;
  }
  ~ScratchBinding() {
    uint8_t* e = pm->heap.AST + off;
    int32_t v = EntryValue(e);
    EntryValue(e) = oldvalue;
    EntryClass(e) = oldclass;
    if (v > 0 && v < pm->heap.AREFS && RiEnt(pm, v)->count > 0) RiDrop(pm, v);
  }
};

// The first row of the error message with its trailing blanks, as a new character vector.
int32_t messageRow(PMR* pm, int msg, int detail) {
  std::string row;
  int32_t em = pm->err->emri;
  uint8_t* m = em > 0 ? ObjectByRI(pm, em) : nullptr;
  if (m && Blk(m)->rank == 2 && (Blk(m)->type == XC || Blk(m)->type == XCL)) {
    int32_t w = Blk(m)->dims()[1];
    if (Blk(m)->type == XCL) {
      // Four-byte when a character of the row has no one-byte code.
      std::u32string r;
      for (int32_t k = 0; k < w && Blk(m)->dims()[0] > 0; ++k) {
        uint32_t c;
        memcpy(&c, Blk(m)->data() + 4 * k, 4);
        r.push_back(char32_t(c));
      }
      while (!r.empty() && r.back() == U' ') r.pop_back();
      bool narrow = true;
      for (char32_t c : r) {
        uint8_t one;
        if (!C4ToC1Strict(uint32_t(c), &one)) narrow = false;
        else row.push_back(char(one));
      }
      if (!narrow) {
        bool was = pm->heap.quietalloc;
        pm->heap.quietalloc = true;
        uint8_t* v = AllocArray(pm, int64_t(r.size()), 1, XCL);
        pm->heap.quietalloc = was;
        if (!v) return 0;
        for (size_t k = 0; k < r.size(); ++k) memcpy(Blk(v)->data() + 4 * k, &r[k], 4);
        return Owner(v);
      }
    } else {
      if (Blk(m)->dims()[0] > 0) row.assign(reinterpret_cast<char*>(Blk(m)->data()), size_t(w));
      while (!row.empty() && row.back() == ' ') row.pop_back();
    }
  } else {
    row = Utf8ToC1(ErrorMessageText(pm, msg, detail));
  }
  bool was = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  uint8_t* v = AllocArray(pm, int64_t(row.size()), 1, XC);
  pm->heap.quietalloc = was;
  if (!v) return 0;
  std::copy_n(row.data(), row.size(), Blk(v)->data());
  return Owner(v);
}

// Runs one immediate line and answers in the block.
void runLine(PMR* pm, PiBlock* b, int code, const std::string& text, int32_t assigned) {
  int32_t top = pm->heap.stacktop;
  AnalyserState an = pm->an;
  pm->an.lineri = 0;
  pm->an.lastvalue = 0;
  pm->an.keeplevel = top + 1;
  // The request's line is an immediate line even when a function's line called the processor:
  // its end must not go on to that function's next line, nor show the value kept for the caller.
  pm->an.execflags = 0;
  SavedLiveState syn = SetLiveStateAside(pm);
  // A caller inside a statement (a processor run from an indexed assignment, say) leaves its
  // open bracket or parenthesis on the stack: hidden, so that the line does not take it as its own.
  uint8_t* open = TopElement(pm);
  int32_t hidden = open && Blk(open)->type == XSYN ? Owner(open) : 0;
  if (hidden) Blk(open)->type = XSE;
  auto restore = [&] {
    if (pm->an.lastvalue > 0) RiDrop(pm, pm->an.lastvalue);
    // Cutting the stack back made the request's own line current again.
    if (pm->an.lineri > 0 && pm->an.lineri != an.lineri) RiDrop(pm, pm->an.lineri);
    an.quick = pm->an.quick;  // plans kept while the line ran are the instance's, not the caller's
    pm->an = an;
    PutLiveStateBack(pm, syn);
    if (hidden) Blk(RiAddr(pm, hidden))->type = XSYN;
  };
  try {
    ExecuteText(pm, reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()));
  } catch (const AplSignal& s) {
    if (s.reset) ResetAfterSystemError(pm);
    if (pm->heap.stacktop > top) {
      eres(pm, top);
      // Popping a function's frame handed the request line's own state back (the function and
      // its arguments): released here, or each error inside a function would keep its argument.
      ReleaseLiveState(pm);
    }
    restore();
    // A line that asked for session input (⍞, ⎕) in an instance with no session to read from:
    // no error of its own was recorded, so neither ⎕ET nor ⎕EM (an earlier error's) answers it.
    if (s.status == Unwind::kEndSession) return answer(b, PI_SYSTEM_LIMIT, PI_REASON_REQUEST);
    b->word2 = pm->err->et[0];
    b->word3 = pm->err->et[1];
    if (code == PI_EXECUTEFN) {
      int32_t em = pm->err->emri;
      if (em > 0) RiTake(pm, em, nullptr);
      b->word1 = em > 0 ? em : 0;
      return answer(b, PI_MESSAGE, 0);
    }
    int32_t row = messageRow(pm, s.msg, s.detail);
    b->word1 = row;
    if (!row) {
      b->word2 = b->word3 = 0;
      return answer(b, PI_WS_FULL, 0);
    }
    return answer(b, PI_MESSAGE, 0);
  }
  int32_t result = pm->an.lastvalue;
  pm->an.lastvalue = 0;
  restore();
  if (!result && assigned > 0 && ObjectByRI(pm, assigned)) {
    result = assigned;
    RiTake(pm, result, nullptr);
  }
  b->word1 = result;
  b->word2 = reinterpret_cast<intptr_t>(result ? ObjectByRI(pm, result) : nullptr);
  b->word3 = reinterpret_cast<intptr_t>(result ? Blk(ObjectByRI(pm, result))->data() : nullptr);
}

}  // namespace

void PiExecute(PMR* pm, PiBlock* b) {
  int code = b->code;
  answer(b, 0, 0);
  int32_t w1 = int32_t(b->word1), w2 = int32_t(b->word2), w3 = int32_t(b->word3);
  b->word1 = b->word2 = b->word3 = 0;
  if (!w1) return answer(b, PI_SYSTEM_ERROR, 0);
  if (!w2 && !w3) {
    uint8_t* o = ObjectByRI(pm, w1);
    if (!o) return answer(b, PI_SYSTEM_ERROR, 0);
    if (Blk(o)->rank > 1) return answer(b, PI_RANK, 0);
    if (Blk(o)->nelm && Blk(o)->type != XC && Blk(o)->type != XCL) return answer(b, PI_DOMAIN, 0);
    if (!Blk(o)->nelm && Blk(o)->type > XAPV) return answer(b, PI_DOMAIN, 0);
    bool lossless = true;
    std::string text = OneByteText(pm, w1, &lossless);
    if (!lossless) return answer(b, PI_DOMAIN, 0);
    if (text.find_first_not_of(' ') == std::string::npos) return;
    return runLine(pm, b, code, text, 0);
  }
  if ((w2 && !ObjectByRI(pm, w2)) || (w3 && !ObjectByRI(pm, w3))) return answer(b, PI_SYSTEM_ERROR, 0);
  std::string fn;
  if (int rc = nameOf(pm, w1, &fn)) return answer(b, rc, 0);
  if (!w2) return answer(b, PI_SYNTAX, 4);  // a left argument without a right one
  if (fn.size() == 1 && uint8_t(fn[0]) == kAssignArrow) {
    if (!w3) return answer(b, PI_SYNTAX, 4);
    std::string var;
    int rc = nameOf(pm, w3, &var);
    if (rc == PI_SYSTEM_ERROR || rc == PI_RANK || rc == PI_LENGTH) return answer(b, rc, 0);
    if (rc) return answer(b, PI_SYNTAX, 4);
    int kind = 0;
    bool quad = var.size() == 1 && (uint8_t(var[0]) == kQuad || uint8_t(var[0]) == kQuoteQuad);
    if (!quad && uint8_t(var[0]) == kQuad) {
      if (!systemName(pm, var, &kind) || kind != 2) return answer(b, PI_SYNTAX, 2);
    } else if (!quad) {
      if (!PiValidName(var)) return answer(b, PI_SYNTAX, 4);
      int32_t off = entryOf(pm, var);
      uint8_t cls = off ? EntryClass(pm->heap.AST + off) : uint8_t(NC_VARIABLE);
      bool valued = off && EntryValue(pm->heap.AST + off) > 0;
      if (valued && cls == NC_LABEL) return answer(b, PI_SYNTAX, 3);
      if (valued && cls != NC_VARIABLE && cls != NC_SHARED_VAR && cls != NC_EXT_VAR)
        return answer(b, PI_SYSTEM_LIMIT, 7);
    }
    ScratchBinding right(pm, 1, w2);
    return runLine(pm, b, code, var + "\xBD" + scratchName(1), w2);
  }
  int kind = 0;
  if (fn.size() == 1 && PiPrimitiveFunction(uint8_t(fn[0]))) {
    if (code == PI_EXECUTEPREV) return answer(b, PI_SYNTAX, 4);
  } else if (uint8_t(fn[0]) == kQuad) {
    if (!systemName(pm, fn, &kind) || kind < 256) return answer(b, PI_DOMAIN, 0);
  } else {
    if (!PiValidName(fn)) return answer(b, PI_DOMAIN, 0);
    int32_t off = entryOf(pm, fn);
    if (!off || EntryValue(pm->heap.AST + off) <= 0) return answer(b, PI_VALUE, 1);
    if (!isFunctionClass(EntryClass(pm->heap.AST + off))) return answer(b, PI_SYNTAX, 3);
  }
  ScratchBinding right(pm, 1, w2);
  if (w3) {
    ScratchBinding left(pm, 0, w3);
    return runLine(pm, b, code, scratchName(0) + " " + fn + " " + scratchName(1), 0);
  }
  runLine(pm, b, code, fn + " " + scratchName(1), 0);
}

}  // namespace kalo
