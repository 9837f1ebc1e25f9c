// The session manager's core: output records, input lines and signals (see session.h).
#include "session.h"

#include <cstring>

#include <kalo/cdr.h>
#include <kalo/charcodes.h>

namespace proc120 {

namespace {

// Copies v in the machine's own byte order; the string must already reach at least to at + 4.
void put32(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }

// A host item of that size, its header written and the rest zero.
std::string header(uint32_t size, uint32_t count, int type, int rank) {
  std::string h(size, '\0');
  CdrPutHeader(h.data(), size, count, type, rank);
  return h;
}

// The result gets its full length first, because the conversion writes one char16_t per byte
// straight into it.
std::u16string widen1(const std::string& c1) {
  std::u16string out(c1.size(), u' ');
  C1toC2(reinterpret_cast<const uint8_t*>(c1.data()), reinterpret_cast<uint16_t*>(out.data()), c1.size());
  return out;
}

// An integer or boolean element i of a simple item.
int32_t element(const CdrHeader* it, uint32_t i) {
  // Booleans are packed eight to a byte with the first element in the highest bit: element 10 is
  // in byte 1, shifted right by 7 - 2 = 5.
  if (it->type == CDR_BOOL) return (static_cast<const uint8_t*>(CdrDataC(it))[i / 8] >> (7 - i % 8)) & 1;
  return static_cast<const int32_t*>(CdrDataC(it))[i];
}

// A host item of a validated value, and an item's bytes as the line store takes them.
const CdrHeader* item(const uint8_t* p) { return reinterpret_cast<const CdrHeader*>(p); }
const uint8_t* bytes(const CdrHeader* h) { return reinterpret_cast<const uint8_t*>(h); }
const char* chars(const CdrHeader* h) { return static_cast<const char*>(CdrDataC(h)); }

// Colour classes of the record classes 0-14 (-1: nothing shown).
constexpr int kColour[15] = {11, 0, 1, 3, 13, 14, -1, 12, 10, 9, 15, 6, 7, 8, 2};

}  // namespace

// Reasons count from 1, so reason 3 reads texts[2], "WS Full"; a reason outside 1 to 13, zero and
// negatives included, gets the shared memory text.
const char* LimitText(int reason) {
  static const char* const texts[] = {"Interrupt",
                                      "System Error",
                                      "WS Full",
                                      "System Limit - Symbol Table",
                                      "System Limit - Resource unavailable",
                                      "System Limit - Interface quota",
                                      "System Limit - Interface capacity",
                                      "System Limit - Array rank",
                                      "System Limit - Array size",
                                      "System Limit - Array depth",
                                      "System Limit - Prompt length",
                                      "System Limit - Interface representation",
                                      "System Limit - Implementation restriction"};
  if (reason >= 1 && reason <= 13) return texts[reason - 1];
  return "System Limit - Shared memory shortage";
}

// Builds (a n) for a = 0, where m is dropped, (a n m) for a = 1, and an empty vector for another
// a. The fixed 32 bytes hold the largest case exactly: 16 of header, 4 of length and three 4-byte
// integers from offset 20.
std::string EventVector(int a, int n, int m) {
  uint32_t count = a == 0 ? 2 : a == 1 ? 3 : 0;
  std::string v = header(32, count, CDR_INT, 1);
  put32(v, 16, count);
  if (count >= 2) {
    put32(v, 20, uint32_t(a));
    put32(v, 24, uint32_t(n));
  }
  if (count == 3) put32(v, 28, uint32_t(m));
  return v;
}

// The length is stored twice, as the header's element count and as the dimension at offset 16; the
// characters start at offset 20.
std::string CharVector1(const std::string& c1) {
  std::string v = header(aplobjsize(CDR_CHAR1, 1, int64_t(c1.size())), uint32_t(c1.size()), CDR_CHAR1, 1);
  put32(v, 16, uint32_t(c1.size()));
  if (!c1.empty()) memcpy(&v[20], c1.data(), c1.size());
  return v;
}

SessionCore::SessionCore(Transport* t, const SessionOptions& o) : t_(t), opt_(o) {
  log_->SetSessionLog(true);
  log_->SetMaxRecords(opt_.logLines);
}

// The lines of the former store are not carried over, only the session mode and the line limit are
// set again. The core does not own the store, so a window must call this with null before its
// store goes away.
void SessionCore::UseLog(LineStore* store) {
  log_ = store ? store : &own_;
  log_->SetSessionLog(true);
  log_->SetMaxRecords(opt_.logLines);
}

std::string SessionCore::Title(int32_t partner) const {
  return "KALO " + std::to_string(partner) + " - Session Manager - " + wsname_;
}

void SessionCore::setActivePrompt(bool a) { activePrompt_ = a; }

// Busy is what makes Enter and FunctionKey beep and RunStackedCommands hold its lines back, until
// an input prompt clears it.
void SessionCore::running() {
  log_->SetBusy(true);
  status3_ = "Running";
}

int SessionCore::insert(const uint8_t* text, size_t len, bool append, uint8_t colour, uint32_t flags) {
  return log_->InsertCdr(text, len, append, colour, false, flags);
}

void SessionCore::addLine(const std::u16string& text, uint8_t colour, uint32_t flags) {
  std::vector<Line> one(1);
  one[0].text = text;
  one[0].cls = colour;
  one[0].flags = flags;
  log_->InsertRecords(log_->LastRecord(), std::move(one), false);
}

// Checks the three-item shape (kind; class and flag; content), then acts by kind: -3 stores
// stacked input, -4 takes a workspace name, -2 only notes the class, and the others write to the
// log or trace. A class 1, 2, 3 or 14 record with a non-zero flag is an input prompt, answered
// from a queue if one holds a line, else by the user.
int SessionCore::ProcessOutput(const uint8_t* record, size_t len) {
  keepPrompt_ = false;
  inputClass_ = false;
  int form = -1;
  // Nothing of the record is read before the validating walk has passed it.
  if (!record || len < 16 || CdrValidate(record, len, &form) != CDR_OK || form != CDR_FORM_HOST) return 1;
  const CdrHeader* v = item(record);
  if (v->type != CDR_NESTED) return 1;
  if (v->rank != 1) return 2;
  if (v->count != 3) return 3;
  const CdrHeader* i1 = CdrSubC(v, 0);
  const CdrHeader* i2 = CdrSubC(v, 1);
  const CdrHeader* i3 = CdrSubC(v, 2);
  size_t len3 = i3->size;
  if (i1->count != 1) return 4;
  if (i1->rank != 0) return 5;
  if (i1->type != CDR_BOOL && i1->type != CDR_INT) return 6;
  if (i2->rank != 1) return 7;
  if (i2->count != 2) return 8;
  if (i2->type != CDR_BOOL && i2->type != CDR_INT) return 9;
  int32_t kind = element(i1, 0);
  int32_t cls = element(i2, 0), flag = element(i2, 1);
  if (kind == 0 || kind < -4 || kind > 2) return 10;

  auto isChars = [](const CdrHeader* it) { return it->type == CDR_CHAR1 || it->type == CDR_CHAR4; };
  // Stacked input, bare or enclosed in a one-element vector, is only kept here; it reaches the log
  // and the interpreter when a later prompt submits it. One line is held at a time, so a second
  // one before that is refused with 25.
  if (kind == -3) {
    const CdrHeader* text = i3;
    if (text->type == CDR_NESTED) {
      if (text->rank != 1) return 21;
      if (text->count != 1) return 22;
      text = CdrSubC(text, 0);
    }
    if (!isChars(text)) return 23;
    if (text->rank != 1) return 24;
    if (!stacked_.empty()) {
      t_->Trace("Stacked input received before old stack input used");
      return 25;
    }
    uint32_t n = text->count;
    Line e;
    // Class 4 is how submit recognises stacked input when displayStack is off and its echo has to
    // go.
    e.cls = 4;
    e.text.assign(n, u' ');
    const auto* d = static_cast<const uint8_t*>(CdrDataC(text));
    if (text->type == CDR_CHAR1) {
      C1toC2(d, reinterpret_cast<uint16_t*>(e.text.data()), n);
    } else {
      std::vector<uint32_t> w(n);
      if (n) memcpy(w.data(), d, 4 * size_t(n));
      C4toC2(w.data(), reinterpret_cast<uint16_t*>(e.text.data()), n, 0);
    }
    stacked_.lines.push_back(std::move(e));
    stacked_.next = 0;
    prevClass_ = cls;
    return 0;
  }
  if (kind == -4) {
    // A name of another type or rank, or longer than 292 characters, is ignored: the old name
    // stays and the record still counts as accepted.
    if (i3->type == CDR_CHAR1 && i3->rank <= 1 && i3->count <= 292) wsname_.assign(chars(i3), i3->count);
    prevClass_ = cls;
    return 0;
  }
  if (kind == -2) {
    prevClass_ = cls;
    return 0;
  }

  // Session lines: kinds -1, 1 and 2.
  quadPrompt_ = false;
  class14_ = false;
  // While this is set and no request waits, Attention and Interrupt do nothing, since the
  // interpreter is at its prompt.
  if ((cls == 1 || cls == 3) && flag != 0) inputClass_ = true;
  bool refused = false;
  // Joins the text to the last line if the previous record left it open, then lets this record's
  // flag decide for the next one. Content that is not text is no refusal; other insert failures
  // are.
  auto general = [&](uint8_t colour) {
    int r = insert(bytes(i3), len3, continuation_, colour, 0);
    continuation_ = flag != 0;
    refused = r != INS_OK && r != INS_NOT_TEXT;
  };
  // Without a trace output this test fails and class 13 goes to the log like ordinary text further
  // down.
  if (cls == 13 && i3->type == CDR_NESTED && t_->TraceAvailable()) {
    // Trace text collects until a line ends it; the buffer is bounded.
    if (i3->count >= 1) {
      const CdrHeader* it = CdrSubC(i3, 0);
      if (it->type == CDR_CHAR1 && it->rank <= 1) {
        std::string piece(chars(it), it->count);
        // With 60,000 characters held, a piece of 10,000 would pass 65,536, so the 60,000 are
        // written out first and the buffer restarts with the piece. A single piece above the limit
        // is cut to it.
        if (trace_.size() + piece.size() > kTraceMax) {
          t_->Trace(trace_);
          trace_.clear();
        }
        trace_ += piece.substr(0, kTraceMax);
      }
    }
    continuation_ = flag != 0;
    if (kind == -1 && flag == 0) {
      t_->Trace(trace_);
      trace_.clear();
    }
  } else if (cls == 0) {
    // Kind 1 output starts a new line even if the last one was left open, except straight after
    // class 7, whose open line it may complete.
    if (kind == 1 && prevClass_ != 7) continuation_ = false;
    general(kind == -1 ? 11 : 5);
    stopFlag_ = false;
  } else if (cls == 1 || cls == 3) {
    insert(bytes(i3), len3, false, uint8_t(kColour[cls]), 0);
    continuation_ = flag != 0;
  } else if (cls == 2) {
    // The quad prompt takes a line of its own and the record's text goes on the next, which stays
    // open for the answer whatever the flag says.
    static const uint8_t quad[2] = {0x90, ':'};
    std::u16string q(2, u' ');
    C1toC2(quad, reinterpret_cast<uint16_t*>(q.data()), 2);
    addLine(q, 1, 0);
    insert(bytes(i3), len3, false, 1, 0);
    continuation_ = true;
    quadPrompt_ = true;
  } else if (cls == 4 || cls == 5 || (cls >= 8 && cls <= 13)) {
    general(uint8_t(kColour[cls]));
    if (cls == 8) errorFlag_ = true;
  } else if (cls == 7) {
    // Flag 1 marks a trace line, other flags a stop line. Resume looks for the LF_STOP mark in the
    // line above the prompt.
    insert(bytes(i3), len3, false, 12, flag == 1 ? LF_TRACE : LF_STOP);
    continuation_ = flag != 0;
    if (flag == 0) stopFlag_ = true;
  } else if (cls == 14) {
    // Text of this class stays part of the answer: keepPrompt_ makes submit put it before a
    // stacked line, so "Name: " answered by "Bob" is sent as "Name: Bob". Captured lines and
    // commands clear the flag first and replace the prompt.
    insert(bytes(i3), len3, continuation_, 2, 0);
    continuation_ = true;
    keepPrompt_ = true;
    class14_ = true;
  }
  if (refused) {
    // A log that cannot take the output stops the interpreter rather than lose it silently.
    running();
    SignalInterpreter(0, 2);
    setActivePrompt(false);
  }
  prevClass_ = cls;
  // Ordinary output shares class 1 with the prompt: only text left open (flag 1) waits for input.
  if ((cls == 1 || cls == 2 || cls == 3 || cls == 14) && flag != 0) {
    // The order of service is stacked input, the rest of the captured lines, stacked commands,
    // then function-key text. One line goes per prompt; the user gets the prompt only when all
    // four are empty.
    if (!stacked_.empty()) {
      submit(stacked_);
    } else if (!captured_.empty()) {
      keepPrompt_ = false;
      submit(captured_);
    } else if (!commands_.empty()) {
      keepPrompt_ = false;
      submit(commands_);
    } else if (!fkey_.empty()) {
      typeStackedInput();
    } else {
      log_->CaretToEnd();
      status3_ = "Input";
      log_->SetBusy(false);
      setActivePrompt(true);
      // Prompts answered from a queue are not counted here, so the window does not refresh its
      // debugging views for them.
      ++inputPrompts_;
    }
  } else if (opt_.scroll) {
    log_->CaretToEnd();
  }
  return 0;
}

// Sends the queue's next line: converts it, echoes it in the log, specifies it on the session
// variable, then marks the session as running. The other lines stay queued for ProcessOutput to
// submit at later prompts.
void SessionCore::submit(LineQueue& q) {
  if (q.empty()) return;
  inputClass_ = false;
  Line entry = q.lines[q.next];
  bool dropEcho = entry.cls == 4 && !opt_.displayStack;
  // The whole line goes to the interpreter as one-byte characters; a character outside the
  // code page refuses the line rather than send a substitute.
  std::u16string lineText = entry.text;
  // lineText is what the interpreter gets, entry.text what is added to the log; they differ only
  // when a kept prompt stands before the answer.
  if (continuation_ && log_->RecordCount() > 0) {
    std::u16string last = keepPrompt_ ? log_->LineText(log_->LastRecord()) : std::u16string();
    lineText = last + entry.text;
  }
  std::string c1(lineText.size(), ' ');
  if (C2toC1(reinterpret_cast<const uint16_t*>(lineText.data()), reinterpret_cast<uint8_t*>(c1.data()), lineText.size(),
             1) != 0) {
    message_ = "Only characters in the KALO atomic vector can be sent to the interpreter.";
    ++beeps_;
    // The lines still queued behind the refused one are dropped too.
    q.clear();
    // The refused text stays at the bottom of the log for the user to mend.
    if (log_->RecordCount() > 0) log_->SetLineLength(log_->LastRecord(), 0);
    std::vector<Line> shown(1);
    shown[0].text = lineText;
    // The text fills the last line, just emptied; only an empty log gets a new record.
    log_->InsertRecords(log_->LastRecord(), std::move(shown), log_->RecordCount() > 0);
    log_->CaretToEnd();
    log_->SetBusy(false);
    status3_ = "Input";
    setActivePrompt(true);
    return;
  }
  if (!keepPrompt_ && log_->RecordCount() > 0) log_->SetLineLength(log_->LastRecord(), 0);
  // On an open line the entry joins the prompt's own record: after the prompt if it is kept, in
  // its place if it was emptied above.
  if (continuation_ && log_->RecordCount() > 0) {
    std::vector<Line> one(1);
    one[0].text = entry.text;
    one[0].cls = entry.cls;
    log_->InsertRecords(log_->LastRecord(), std::move(one), true);
  } else {
    addLine(entry.text, entry.cls, 0);
  }
  if (opt_.scroll) log_->CaretToEnd();
  int rc = t_->SpecifySession(CharVector1(c1));
  errorFlag_ = false;
  if (rc == 1) message_ = "System Error - Interlock";
  else if (rc == 2) message_ = "System Error - Shared memory shortage";
  if (rc == 1 || rc == 2) ++beeps_;
  running();
  if (dropEcho) log_->DeleteLastLine();
  // Moves on to the line for the next prompt; after the last one the queue is emptied, so the next
  // source gets its turn.
  if (++q.next >= q.lines.size()) q.clear();
  continuation_ = false;
  setActivePrompt(false);
}

// Stops at the first character the log refuses; those before it stay typed.
bool SessionCore::Type(const std::u16string& text) {
  for (char16_t c : text)
    if (!log_->TypeChar(c, true)) return false;
  return true;
}

// Captures the changed lines of the log and submits the first; the others follow at later prompts.
void SessionCore::Enter() {
  if (log_->Busy()) {
    ++beeps_;
    return;
  }
  if (log_->RecordCount() == 0) addLine(std::u16string(), 0, 0);
  // With nothing changed, the last line is marked as modified so that Enter still has a line to
  // capture.
  if (log_->ModifiedCount() == 0) {
    log_->CaretToEnd();
    log_->ModifyLine(1, log_->LastRecord());
  }
  captured_.clear();
  captured_.lines = log_->CaptureLines();
  keepPrompt_ = false;
  submit(captured_);
}

void SessionCore::QueueCommandLine(const std::string& c1text) {
  Line e;
  // Six blanks stand before the command, the same indent that Resume puts before its line.
  e.text = u"      " + widen1(c1text);
  commands_.lines.push_back(std::move(e));
}

// Starts the queue if the session is idle. While it is busy the lines just stay there, and the
// next input prompt takes them up.
void SessionCore::RunStackedCommands() {
  if (commands_.empty()) return;
  if (log_->Busy()) {
    message_ = "Commands stacked";
    return;
  }
  submit(commands_);
}

void SessionCore::Resume() {
  static const uint8_t lc[10] = {' ', ' ', ' ', ' ', ' ', ' ', 0xB8, 0x90, 'L', 'C'};
  int32_t last = log_->LastRecord();
  // The short form applies when the last line is a class 0 prompt directly below a stop line. The
  // count is tested first, so that last - 1 is a valid record.
  if (!opt_.verboseLog && log_->RecordCount() > 2 && log_->At(last).cls == 0 && (log_->At(last - 1).flags & LF_STOP)) {
    int rc = t_->SpecifySession(CharVector1(std::string(reinterpret_cast<const char*>(lc), 10)));
    // Sent directly instead of through submit, so no echo appears. On failure the function returns
    // before the log is touched, and the stop line and prompt remain.
    if (rc == 1 || rc == 2) {
      message_ = rc == 1 ? "System Error - Interlock" : "System Error - Shared memory shortage";
      ++beeps_;
      return;
    }
    running();
    setActivePrompt(false);
    // The first call removes the prompt, the second the stop line above it.
    log_->DeleteLastLine();
    log_->DeleteLastLine();
    continuation_ = false;
    return;
  }
  // A queue of its own keeps captured lines and stacked commands untouched.
  resume_.clear();
  Line e;
  e.text = widen1(std::string(reinterpret_cast<const char*>(lc), 10));
  resume_.lines.push_back(std::move(e));
  submit(resume_);
}

void SessionCore::FunctionKey(const std::string& c1text, bool noEnter) {
  if (log_->Busy()) {
    ++beeps_;
    return;
  }
  fkey_ = c1text;
  fkeyNoEnter_ = noEnter;
  // Lines the user has already changed are entered first; the key's text then waits in fkey_ for a
  // prompt that no other queue answers.
  if (log_->ModifiedCount() > 0) Enter();
  else typeStackedInput();
}

// Types one line of the key's text: "A\r\nB" types A and leaves B for the next prompt, while text
// without CR LF is typed whole and empties fkey_. Busy is cleared before typing because Enter
// would otherwise only beep.
void SessionCore::typeStackedInput() {
  log_->CaretToEnd();
  log_->SetBusy(false);
  size_t crlf = fkey_.find("\r\n");
  std::string line = fkey_.substr(0, crlf);
  fkey_ = crlf == std::string::npos ? std::string() : fkey_.substr(crlf + 2);
  Type(widen1(line));
  if (!fkeyNoEnter_) {
    Enter();
    errorFlag_ = false;
  }
}

// ---- signals and requests -----------------------------------------------------------------

void SessionCore::SignalInterpreter(int a, int n, int m) {
  // Until the signal variable is shared, events are dropped without a message.
  if (!signalShared_) return;
  int rc = t_->SpecifySignal(EventVector(a, n, m));
  if (rc == 1 || rc == 2) {
    message_ = rc == 1 ? "System Error - Interlock" : "System Error - Shared memory shortage";
    ++beeps_;
  }
}

void SessionCore::Attention() {
  if (inputClass_ && waiting_ == 0) return;
  SignalInterpreter(0, 1);
}

void SessionCore::Interrupt() {
  if (inputClass_ && waiting_ == 0) return;
  // While a request waits, the session's state and prompt are left alone and only the event is
  // sent.
  if (waiting_ == 0) {
    running();
    setActivePrompt(false);
  }
  SignalInterpreter(0, 2);
}

void SessionCore::EndSession(bool saveContinue) { SignalInterpreter(0, saveContinue ? 5 : 4); }

void SessionCore::StartSignals() {
  // Has to come first, or SignalInterpreter would drop both events.
  signalShared_ = true;
  SignalInterpreter(1, 2, 500);
  SignalInterpreter(1, 5, 1);
}

// Sends one request and blocks until OnSignalValue stores an answer, CancelRequest ends the wait
// or the signal variable goes. Only one can be outstanding, as there is a single reply_ and
// waiting_.
std::optional<std::string> SessionCore::SessionRequest(int code, int sub, const std::u16string& text, bool check) {
  if (!signalShared_ || waiting_) {
    message_ = "Error, still waiting for previous request to complete";
    return std::nullopt;
  }
  // (code subcode) and the text: four-byte characters for (5 0), else one-byte.
  bool wide = code == 5 && sub == 0;
  std::string item1 = header(32, 2, CDR_INT, 1);
  put32(item1, 16, 2);
  put32(item1, 20, uint32_t(code));
  put32(item1, 24, uint32_t(sub));
  std::string item2;
  if (wide) {
    std::vector<uint32_t> w(text.size());
    C2toC4(reinterpret_cast<const uint16_t*>(text.data()), w.data(), text.size());
    item2 = header(aplobjsize(CDR_CHAR4, 1, int64_t(text.size())), uint32_t(text.size()), CDR_CHAR4, 1);
    put32(item2, 16, uint32_t(text.size()));
    if (!w.empty()) memcpy(&item2[20], w.data(), 4 * w.size());
  } else {
    std::string c1(text.size(), ' ');
    C2toC1(reinterpret_cast<const uint16_t*>(text.data()), reinterpret_cast<uint8_t*>(c1.data()), text.size(), 0);
    item2 = CharVector1(c1);
  }
  // The outer item takes 32 bytes: header, length 2 at offset 16 and the offsets of its two items
  // at 20 and 24. The first item is always 32 bytes long, so the offsets are 32 and 64.
  std::string req = header(uint32_t(32 + item1.size() + item2.size()), 2, CDR_NESTED, 1);
  put32(req, 16, 2);
  put32(req, 20, 32);
  put32(req, 24, uint32_t(32 + item1.size()));
  req.replace(32, item1.size(), item1);
  req.replace(32 + item1.size(), item2.size(), item2);

  // All three are set before the request goes out, because OnSignalValue drops an answer that
  // arrives while waiting_ is 0.
  reply_.reset();
  cancelled_ = false;
  waiting_ = 1;
  int rc = t_->SpecifySignal(req);
  if (rc != 0) {
    waiting_ = 0;
    message_ = rc == 1 ? "System error, Interlock" : rc == 2 ? "System error, Shared memory shortage" : "System error";
    return std::nullopt;
  }
  t_->WaitWhile(&waiting_);
  // The wait can also end with the flag still set, when the signal variable is gone; clearing it
  // here lets later requests through, and the missing reply is reported below.
  waiting_ = 0;
  if (cancelled_) {
    message_ = "Request cancelled";
    return std::nullopt;
  }
  if (!reply_) {
    message_ = "System error";
    return std::nullopt;
  }
  std::string a = std::move(*reply_);
  reply_.reset();
  int form = -1;
  const CdrHeader* v = item(reinterpret_cast<const uint8_t*>(a.data()));
  // The answer comes from the partner, so its size and structure are checked before an element is
  // read. A misshapen one leaves cls at -1.
  bool shaped = a.size() >= 16 && CdrValidate(v, a.size(), &form) == CDR_OK && form == CDR_FORM_HOST &&
                v->type == CDR_NESTED && v->rank == 1 && v->count >= 1;
  int32_t cls = -1, reason = 0;
  if (shaped) {
    const CdrHeader* it = CdrSubC(v, 0);
    if ((it->type == CDR_INT || it->type == CDR_BOOL) && it->rank == 1 && it->count == 2) {
      cls = element(it, 0);
      reason = element(it, 1);
    }
  }
  // Without check the bytes are returned whatever their class or shape, and the caller has to
  // examine them; with it, a misshapen answer fails as "System error".
  if (!check || cls == 0) return a;
  message_ = cls == 1 ? LimitText(reason) : "System error";
  return std::nullopt;
}

void SessionCore::CancelRequest() {
  if (!waiting_) return;
  // Tells SessionRequest why the wait ended; an answer that still arrives later finds waiting_ at
  // 0 and is dropped.
  cancelled_ = true;
  waiting_ = 0;
}

void SessionCore::OnSignalValue(const std::string& value) {
  // An answer nobody waits for (a cancelled request's, or none asked) is dropped.
  if (!waiting_) return;
  // The value is stored before the flag is cleared, since the cleared flag is what ends WaitWhile.
  reply_ = value;
  waiting_ = 0;
}

}  // namespace proc120
