// The session manager's core without a window: output records from the interpreter into the
// log, input lines back (captured lines, stacked input, stacked commands, resume, function-key
// text: one line per interpreter prompt), the signal variable's event vectors and requests.
// Everything crosses to the interpreter through a Transport; a window draws the log later.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kalo/linestore.h>

namespace proc120 {

using namespace textwin;  // the log is the text windows' line store

// How the core reaches its shared variables.
class Transport {
 public:
  virtual ~Transport() = default;
  // Specifies a value on the session variable "KALO" or the signal variable: 0 done, 1
  // interlock, 2 shared memory shortage, other values another failure.
  virtual int SpecifySession(const std::string& value) = 0;
  virtual int SpecifySignal(const std::string& value) = 0;
  // Serves shared-variable events until *flag is 0 or the signal variable is gone; false when
  // the wait ended without the flag being cleared.
  virtual bool WaitWhile(const int* flag) = 0;
  // The trace output (diagnostics); false when there is none.
  virtual bool TraceAvailable() { return false; }
  virtual void Trace(const std::string& text) { (void)text; }
};

// The options of the session that change what the core does.
struct SessionOptions {
  bool displayStack = true;  // stacked input stays in the log
  bool verboseLog = false;   // resume leaves the stop line and the prompt in the log
  bool scroll = true;        // output moves the caret to the end
  int32_t logLines = 5000;   // most lines the log keeps
};

// A queue of lines to submit, one per prompt.
struct LineQueue {
  std::vector<Line> lines;
  size_t next = 0;
  bool empty() const { return next >= lines.size(); }
  void clear() {
    lines.clear();
    next = 0;
  }
};

class SessionCore {
 public:
  SessionCore(Transport* t, const SessionOptions& o = {});

  LineStore& Log() { return *log_; }
  const LineStore& Log() const { return *log_; }
  // The log lives in a window's line store from now on (null: the core's own again).
  void UseLog(LineStore* store);
  SessionOptions& Options() { return opt_; }

  // One output record (a value the interpreter specified): 0 accepted, else the mismatch code.
  int ProcessOutput(const uint8_t* record, size_t len);

  // Input.
  void Enter();
  // Types one character into the log at the caret (insert mode), as the keyboard would.
  bool Type(const std::u16string& text);
  void QueueCommandLine(const std::string& c1text);
  void RunStackedCommands();
  void Resume();
  // A function key's text: one-byte characters, lines separated by CR LF.
  void FunctionKey(const std::string& c1text, bool noEnter);

  // Signals and requests.
  void SignalInterpreter(int a, int n, int m = 0);
  void Attention();
  void Interrupt();
  void EndSession(bool saveContinue);
  void StartSignals();  // (1 2 500) and (1 5 1), once the signal variable is shared
  void SetSignalShared(bool b) { signalShared_ = b; }
  // Sends (code subcode) text and waits for the answer; the answer's bytes, or nothing (the
  // reason is in Message()). check: only an answer of class 0 is returned.
  std::optional<std::string> SessionRequest(int code, int sub, const std::u16string& text, bool check);
  void CancelRequest();
  bool RequestWaiting() const { return waiting_ != 0; }
  // A value the partner specified on the signal variable.
  void OnSignalValue(const std::string& value);

  // State the window shows.
  bool ActivePrompt() const { return activePrompt_; }
  const std::string& StatusPart3() const { return status3_; }
  const std::string& Message() const { return message_; }
  int Beeps() const { return beeps_; }
  const std::string& WorkspaceName() const { return wsname_; }
  std::string Title(int32_t partner) const;
  bool Continuation() const { return continuation_; }
  bool InputClass() const { return inputClass_; }
  bool ErrorFlag() const { return errorFlag_; }
  bool StopFlag() const { return stopFlag_; }
  bool QuadPromptFlag() const { return quadPrompt_; }
  bool StackedPending() const { return !stacked_.empty(); }
  size_t TraceBuffered() const { return trace_.size(); }
  static constexpr size_t kTraceMax = 65536;
  // What the stack window's refresh at an input prompt reads and partly clears.
  bool Class14Flag() const { return class14_; }
  void SetStopAndError(bool stop, bool error) {
    stopFlag_ = stop;
    errorFlag_ = error;
  }
  // How often the session has entered the input state: a window refreshes its debugging views
  // once for each.
  uint64_t InputPrompts() const { return inputPrompts_; }
  // The log was emptied or replaced: the next text starts a line of its own.
  void ClearContinuation() { continuation_ = false; }

 private:
  void submit(LineQueue& q);
  void setActivePrompt(bool a);
  void typeStackedInput();
  void running();
  int insert(const uint8_t* text, size_t len, bool append, uint8_t colour, uint32_t flags);
  void addLine(const std::u16string& text, uint8_t colour, uint32_t flags);

  Transport* t_;
  SessionOptions opt_;
  LineStore own_;
  LineStore* log_ = &own_;
  LineQueue captured_, commands_, stacked_, resume_;
  std::string fkey_;  // function-key text still to type
  bool fkeyNoEnter_ = false;
  bool continuation_ = false, keepPrompt_ = false, inputClass_ = false;
  bool errorFlag_ = false, stopFlag_ = false, quadPrompt_ = false, class14_ = false;
  int32_t prevClass_ = 0;
  bool activePrompt_ = false;
  std::string status3_, message_, wsname_, trace_;
  int beeps_ = 0;
  bool signalShared_ = false;
  int waiting_ = 0;
  bool cancelled_ = false;
  std::optional<std::string> reply_;
  uint64_t inputPrompts_ = 0;
};

// Builders of the values the core sends (exposed for tests and drivers).
// The text of an answer of class 1 (a system limit) by its reason.
const char* LimitText(int reason);
std::string EventVector(int a, int n, int m);
std::string CharVector1(const std::string& c1);

}  // namespace proc120
