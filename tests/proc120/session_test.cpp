// The session manager's core driven directly: the output-record table (continuation, prompts,
// ⎕: lines, classes, workspace names, every refusal code), the order in which queued lines go at
// a prompt, the event vectors, and requests (one at a time, cancellable).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <kalo/cdr.h>

#include "cdrtext.h"
#include "session.h"

using proc120::SessionCore;

namespace {

using namespace cdrtext;

std::string record(int32_t kind, int32_t cls, int32_t flag, const std::string& text3) {
  return nested({ints({kind}, 0), ints({cls, flag}), text3});
}
std::string line(int32_t kind, int32_t cls, int32_t flag, const std::string& t) {
  return record(kind, cls, flag, chars(t));
}

struct FakeTransport : proc120::Transport {
  std::vector<std::string> session, signal;
  int specResult = 0;
  bool trace = false;
  std::vector<std::string> traced;
  std::string answer;  // specified back when a request waits (empty: none)
  bool cancelWhileWaiting = false;
  SessionCore* core = nullptr;
  int SpecifySession(const std::string& v) override {
    session.push_back(v);
    return specResult;
  }
  int SpecifySignal(const std::string& v) override {
    signal.push_back(v);
    return specResult;
  }
  bool WaitWhile(const int* flag) override {
    if (cancelWhileWaiting) core->CancelRequest();
    else if (!answer.empty()) core->OnSignalValue(answer);
    return *flag == 0;
  }
  bool TraceAvailable() override { return trace; }
  void Trace(const std::string& t) override { traced.push_back(t); }
};

// The one-byte text of a character vector the core specified.
std::string text(const std::string& v) { return cdrtext::text(view(v)); }
std::vector<int32_t> vec(const std::string& v) { return elements(view(v)); }

struct Session : ::testing::Test {
  FakeTransport t;
  SessionCore core{&t};
  Session() { t.core = &core; }
  int out(const std::string& rec) {
    return core.ProcessOutput(reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
  }
  std::vector<std::u16string> log() const {
    std::vector<std::u16string> v;
    v.reserve(size_t(core.Log().RecordCount()));
    for (int32_t i = 0; i < core.Log().RecordCount(); ++i) v.push_back(core.Log().LineText(i));
    return v;
  }
  void prompt() { ASSERT_EQ(out(line(-1, 1, 1, "      ")), 0); }
};

}  // namespace

TEST_F(Session, MalformedRecordsGiveTheirCodesAndChangeNothing) {
  std::string text3 = chars("x");
  std::string boolPair = item(CDR_BOOL, 1, {2}, std::string(1, char(0x40)), 2);
  struct Case {
    std::string rec;
    int code;
  } cases[] = {
      {chars("abc"), 1},
      {std::string("not a value"), 1},
      {nested({ints({-1}, 0), ints({1, 0})}), 3},
      {nested({ints({-1, 1}), ints({1, 0}), text3}), 4},
      {nested({ints({-1}, 1), ints({1, 0}), text3}), 5},
      {nested({item(CDR_CHAR1, 0, {}, "k", 1), ints({1, 0}), text3}), 6},
      {nested({ints({-1}, 0), ints({1}, 0), text3}), 7},
      {nested({ints({-1}, 0), ints({1, 0, 0}), text3}), 8},
      {nested({ints({-1}, 0), chars("ab"), text3}), 9},
      {line(0, 1, 0, "x"), 10},
      {line(-5, 1, 0, "x"), 10},
      {line(3, 1, 0, "x"), 10},
  };
  for (const Case& c : cases) EXPECT_EQ(out(c.rec), c.code) << "expected " << c.code;
  // A nested value of rank 2 at the top (3 by 1) is code 2.
  std::string rank2 = nested({ints({-1}, 0), ints({1, 0}), text3});
  uint32_t at[3];
  memcpy(at, CdrDataC(view(rank2)), sizeof at);
  rank2[13] = 2;
  rank2.insert(20, std::string(16, '\0'));
  put32(rank2, 16, 3);
  put32(rank2, 20, 1);
  for (int i = 0; i < 3; ++i) put32(rank2, 24 + 4 * size_t(i), at[i] + 16);
  for (int i = 0; i < 4; ++i) rank2[36 + size_t(i)] = 0;
  for (int i = 0; i < 12; ++i) rank2[40 + size_t(i)] = 0;
  put32(rank2, 4, uint32_t(rank2.size()));
  EXPECT_EQ(out(rank2), 2);
  EXPECT_TRUE(log().empty());
  // Boolean kind and class are read bit by bit: kind 1 is a held-lines record.
  std::string boolKind = item(CDR_BOOL, 0, {}, std::string(1, char(0x80)), 1);
  EXPECT_EQ(out(nested({boolKind, boolPair, nested({chars("b")})})), 0);
  EXPECT_EQ(log(), std::vector<std::u16string>{u"b"});
  EXPECT_TRUE(core.Continuation());

  // Stacked-input records: codes 21 to 25.
  std::string twoRows = item(CDR_CHAR1, 2, {1, 1}, "a", 1);
  std::string nestedRank2 = nested({chars("a")});
  nestedRank2[13] = 2;
  struct Stack {
    std::string text3;
    int code;
  } stacks[] = {
      {nested({chars("a"), chars("b")}), 22},
      {ints({1, 2}), 23},
      {nested({ints({1})}), 23},
      {twoRows, 24},
      {nested({twoRows}), 24},
  };
  for (const Stack& c : stacks) EXPECT_EQ(out(record(-3, 0, 0, c.text3)), c.code);
  EXPECT_EQ(out(record(-3, 0, 0, nested({chars("first")}))), 0);
  EXPECT_EQ(out(record(-3, 0, 0, chars("second"))), 25);
  EXPECT_EQ(t.traced, std::vector<std::string>{"Stacked input received before old stack input used"});
  // The first stays pending and goes at the next prompt.
  prompt();
  ASSERT_EQ(t.session.size(), 1u);
  EXPECT_EQ(text(t.session[0]), "first");
}

TEST_F(Session, ContinuationAcrossRecordsOfClassZero) {
  EXPECT_EQ(out(line(-1, 0, 1, "text1")), 0);
  EXPECT_EQ(out(line(-1, 0, 0, "text2")), 0);
  EXPECT_EQ(log(), std::vector<std::u16string>{u"text1text2"});
  // Kind 1 (held lines) starts a new line each time, unless after a class-7 line left open.
  EXPECT_EQ(out(record(1, 0, 1, nested({chars("h1")}))), 0);
  EXPECT_EQ(out(record(1, 0, 0, nested({chars("h2"), chars("h3")}))), 0);
  EXPECT_EQ(out(line(-1, 7, 1, "[1] ")), 0);
  EXPECT_EQ(out(record(1, 0, 0, nested({chars("traced")}))), 0);
  EXPECT_EQ(log(), (std::vector<std::u16string>{u"text1text2", u"h1", u"h2", u"h3", u"[1] traced"}));
  EXPECT_TRUE(core.Log().At(4).flags & proc120::LF_TRACE);
  EXPECT_EQ(core.Log().At(4).splitColumn, 4);
  // A stop line carries the stop mark and sets the stop flag; class 0 clears it.
  EXPECT_EQ(out(line(-1, 7, 0, "F[2]")), 0);
  EXPECT_TRUE(core.Log().At(5).flags & proc120::LF_STOP);
  EXPECT_TRUE(core.StopFlag());
  EXPECT_EQ(out(line(-1, 0, 0, "")), 0);
  EXPECT_FALSE(core.StopFlag());
}

TEST_F(Session, ClassesChooseColourAndPrompts) {
  struct Case {
    int32_t cls, flag;
    std::string txt;
    int colour;  // -1: not shown
  } cases[] = {{4, 0, "c4", 13},   {5, 0, "c5", 14},   {6, 0, "held", -1}, {8, 0, "DOMAIN ERROR", 10},
               {9, 0, "cmd", 9},   {10, 0, "tv", 15},  {11, 0, "c11", 6},  {12, 0, "quote", 7},
               {13, 0, "diag", 8}, {15, 0, "c15", -1}, {99, 0, "c99", -1}};
  for (const Case& c : cases) {
    int32_t before = core.Log().RecordCount();
    ASSERT_EQ(out(line(-1, c.cls, c.flag, c.txt)), 0);
    if (c.colour < 0) {
      EXPECT_EQ(core.Log().RecordCount(), before) << c.cls;
    } else {
      ASSERT_EQ(core.Log().RecordCount(), before + 1) << c.cls;
      EXPECT_EQ(core.Log().At(before).cls, c.colour) << c.cls;
    }
  }
  // Held quad output (kind 1, class 11) keeps the quad-output colour on each of its lines.
  int32_t before = core.Log().RecordCount();
  ASSERT_EQ(out(record(1, 11, 0, nested({chars("q1"), chars("q2")}))), 0);
  ASSERT_EQ(core.Log().RecordCount(), before + 2);
  EXPECT_EQ(core.Log().LineText(before), u"q1");
  EXPECT_EQ(core.Log().At(before).cls, 6);
  EXPECT_EQ(core.Log().At(before + 1).cls, 6);
  EXPECT_TRUE(core.ErrorFlag());
  // A result line shares class 1 with the prompt but ends its line: no input state yet.
  ASSERT_EQ(out(line(-1, 1, 0, "3")), 0);
  EXPECT_FALSE(core.ActivePrompt());
  EXPECT_FALSE(core.InputClass());
  // ⎕: adds its own line, then the prompt text; the session then waits for input.
  ASSERT_EQ(out(line(-1, 2, 1, "")), 0);
  std::vector<std::u16string> l = log();
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[l.size() - 2], u"\u2395:");
  EXPECT_EQ(core.Log().At(core.Log().LastRecord() - 1).cls, 1);
  EXPECT_TRUE(core.QuadPromptFlag());
  EXPECT_TRUE(core.ActivePrompt());
  EXPECT_EQ(core.StatusPart3(), "Input");
  EXPECT_FALSE(core.Log().Busy());
  // A class-1 prompt sets the input class; attention at that prompt sends nothing.
  prompt();
  EXPECT_TRUE(core.InputClass());
  core.Attention();
  core.SetSignalShared(true);
  core.Attention();
  EXPECT_TRUE(t.signal.empty());
}

TEST_F(Session, WorkspaceNameAndStatusRecords) {
  EXPECT_EQ(out(line(-4, 0, 0, "1 MYWS")), 0);
  EXPECT_EQ(core.WorkspaceName(), "1 MYWS");
  EXPECT_EQ(core.Title(1), "KALO 1 - Session Manager - 1 MYWS");
  EXPECT_EQ(out(line(-4, 0, 0, std::string(293, 'N'))), 0);
  EXPECT_EQ(core.WorkspaceName(), "1 MYWS");
  EXPECT_EQ(out(line(-4, 0, 0, std::string(292, 'N'))), 0);
  EXPECT_EQ(core.WorkspaceName().size(), 292u);
  EXPECT_EQ(out(record(-2, 0, 0, nested({ints({80}, 0)}))), 0);
  EXPECT_TRUE(log().empty());
}

TEST_F(Session, EnterSubmitsTheChangedLinesOnePerPromptInPrecedence) {
  prompt();
  ASSERT_TRUE(core.ActivePrompt());
  // Enter on an unchanged log submits the prompt line itself.
  core.Enter();
  ASSERT_EQ(t.session.size(), 1u);
  EXPECT_EQ(text(t.session[0]), "      ");
  EXPECT_TRUE(core.Log().Busy());
  EXPECT_EQ(core.StatusPart3(), "Running");
  core.Enter();  // refused while running
  EXPECT_EQ(t.session.size(), 1u);
  EXPECT_EQ(core.Beeps(), 1);

  // Three changed lines plus stacked input, stacked commands and function-key text: the
  // stacked input goes first, then the captured lines in log order, then the commands.
  ASSERT_EQ(out(line(-1, 0, 0, "a1")), 0);
  ASSERT_EQ(out(line(-1, 0, 0, "a2")), 0);
  ASSERT_EQ(out(line(-1, 0, 0, "a3")), 0);
  prompt();
  for (int32_t n : {1, 2, 3}) {
    core.Log().MoveCaret(2, n);
    core.Type(u"!");
  }
  core.QueueCommandLine(")WSID");
  core.RunStackedCommands();  // the session waits for input: it goes now
  ASSERT_EQ(t.session.size(), 2u);
  EXPECT_EQ(text(t.session[1]), "      )WSID");
  core.QueueCommandLine(")SI");
  core.RunStackedCommands();
  EXPECT_EQ(core.Message(), "Commands stacked");
  ASSERT_EQ(out(record(-3, 0, 0, chars("stacked"))), 0);
  prompt();
  // Enter is refused while running, so the captured lines are taken at the next input state.
  EXPECT_EQ(text(t.session.back()), "stacked");
  prompt();
  EXPECT_EQ(text(t.session.back()), "      )SI");
  prompt();
  EXPECT_TRUE(core.ActivePrompt());
  core.Enter();
  ASSERT_GE(t.session.size(), 5u);
  EXPECT_EQ(text(t.session.back()), "a1!");
  // The log shows the original line again and the submitted text at the bottom.
  EXPECT_EQ(core.Log().LineText(1), u"a1");
  EXPECT_EQ(core.Log().LineText(core.Log().LastRecord()), u"a1!");
  core.FunctionKey("fk1\r\nfk2", false);  // refused: running
  EXPECT_EQ(core.Beeps(), 2);
  prompt();
  EXPECT_EQ(text(t.session.back()), "a2!");
  prompt();
  EXPECT_EQ(text(t.session.back()), "a3!");
  prompt();
  EXPECT_TRUE(core.ActivePrompt());
  // A function key of two lines: the first now, the second at the next prompt.
  core.FunctionKey("fk1\r\nfk2", false);
  EXPECT_EQ(text(t.session.back()), "      fk1");
  prompt();
  EXPECT_EQ(text(t.session.back()), "      fk2");
  prompt();
  size_t sent = t.session.size();
  core.FunctionKey("edit me", true);
  EXPECT_EQ(t.session.size(), sent);
  EXPECT_EQ(core.Log().LineText(core.Log().LastRecord()), u"      edit me");
}

TEST_F(Session, CharacterPromptKeepsItsTextAndStackedInputCanLeaveNoEcho) {
  ASSERT_EQ(out(line(-1, 12, 1, "Name: ")), 0);
  ASSERT_EQ(out(line(-1, 14, 1, "")), 0);
  EXPECT_TRUE(core.ActivePrompt());
  core.Log().CaretToEnd();
  core.Type(u"Ann");
  core.Enter();
  EXPECT_EQ(text(t.session.back()), "Name: Ann");

  core.Options().displayStack = false;
  ASSERT_EQ(out(record(-3, 0, 0, chars("      2+2"))), 0);
  int32_t before = core.Log().RecordCount();
  prompt();
  EXPECT_EQ(text(t.session.back()), "      2+2");
  EXPECT_EQ(core.Log().RecordCount(), before);  // neither prompt nor echo stays
}

TEST_F(Session, ALineOutsideTheCodePageIsRefusedNotSubstituted) {
  prompt();
  core.Log().CaretToEnd();
  core.Type(u"'\u4E2D'");
  core.Enter();
  EXPECT_TRUE(t.session.empty());
  EXPECT_EQ(core.Message(), "Only characters in the KALO atomic vector can be sent to the interpreter.");
  EXPECT_TRUE(core.ActivePrompt());
  EXPECT_FALSE(core.Log().Busy());
  // The user mends the line and it goes.
  core.Log().CaretToEnd();
  core.Log().MoveCaret(core.Log().CaretColumn() - 2, core.Log().LastRecord());
  core.Log().DeleteChar();
  core.Type(u"x");
  core.Enter();
  ASSERT_EQ(t.session.size(), 1u);
  EXPECT_EQ(text(t.session[0]), "      'x'");
}

TEST_F(Session, ResumeAfterAStop) {
  prompt();
  core.Enter();
  ASSERT_EQ(out(line(-1, 7, 0, "F[2]")), 0);
  prompt();
  int32_t before = core.Log().RecordCount();
  core.Resume();
  EXPECT_EQ(text(t.session.back()), std::string("      \xB8\x90LC"));
  EXPECT_EQ(core.Log().RecordCount(), before - 2);
  EXPECT_TRUE(core.Log().Busy());
  // With a verbose log the resume line is entered like a typed one.
  core.Options().verboseLog = true;
  ASSERT_EQ(out(line(-1, 7, 0, "F[3]")), 0);
  prompt();
  core.Resume();
  EXPECT_EQ(text(t.session.back()), std::string("      \xB8\x90LC"));
  EXPECT_EQ(core.Log().LineText(core.Log().LastRecord()), u"      \u2192\u2395LC");
}

TEST_F(Session, EventVectorsAndStartSignals) {
  core.StartSignals();
  core.SignalInterpreter(0, 0);
  core.Interrupt();
  core.Attention();
  core.SignalInterpreter(0, 3);
  core.EndSession(false);
  core.EndSession(true);
  std::vector<std::vector<int32_t>> got;
  for (auto& v : t.signal) {
    EXPECT_EQ(view(v)->size, 32u);
    got.push_back(vec(v));
  }
  EXPECT_EQ(
      got, (std::vector<std::vector<int32_t>>{{1, 2, 500}, {1, 5, 1}, {0, 0}, {0, 2}, {0, 1}, {0, 3}, {0, 4}, {0, 5}}));
  EXPECT_TRUE(core.Log().Busy());  // interrupt while running shows Running
  t.specResult = 1;
  core.SignalInterpreter(0, 1);
  EXPECT_EQ(core.Message(), "System Error - Interlock");
  t.specResult = 2;
  core.SignalInterpreter(0, 1);
  EXPECT_EQ(core.Message(), "System Error - Shared memory shortage");
}

TEST_F(Session, ALogThatRefusesOutputInterruptsTheInterpreter) {
  core.SetSignalShared(true);
  core.Log().SetMaxRecords(1);
  core.Log().SetSessionLog(false);  // a store that refuses instead of trimming
  ASSERT_EQ(out(line(-1, 9, 0, "one")), 0);
  ASSERT_EQ(out(line(-1, 9, 0, "two")), 0);
  ASSERT_EQ(t.signal.size(), 1u);
  EXPECT_EQ(vec(t.signal[0]), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(core.StatusPart3(), "Running");
}

TEST_F(Session, RequestsWaitOneAtATimeAndCanBeCancelled) {
  EXPECT_FALSE(core.SessionRequest(3, 0, u"", false));
  EXPECT_EQ(core.Message(), "Error, still waiting for previous request to complete");
  core.SetSignalShared(true);
  t.answer = nested({ints({0, 0}), chars("CLEAR WS")});
  auto a = core.SessionRequest(3, 0, u"", true);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, t.answer);
  // The request as sent: (3 0) and the text.
  const std::string& req = t.signal.back();
  EXPECT_EQ(req[12], char(CDR_NESTED));
  EXPECT_EQ(elements(CdrSubC(view(req), 0)), (std::vector<int32_t>{3, 0}));
  // (5 0) carries four-byte characters.
  core.SessionRequest(5, 0, u"1+2", false);
  EXPECT_EQ(CdrSubC(view(t.signal.back()), 1)->type, CDR_CHAR4);

  struct Limit {
    int32_t cls, reason;
    const char* text;
  } limits[] = {{1, 1, "Interrupt"},
                {1, 3, "WS Full"},
                {1, 13, "System Limit - Implementation restriction"},
                {1, 99, "System Limit - Shared memory shortage"},
                {2, 4, "System error"}};
  for (const Limit& l : limits) {
    t.answer = nested({ints({l.cls, l.reason}), chars("")});
    EXPECT_FALSE(core.SessionRequest(3, 3, u"F", true));
    EXPECT_EQ(core.Message(), l.text);
    EXPECT_TRUE(core.SessionRequest(3, 3, u"F", false));  // unchecked: the answer as it came
  }
  // A partner that never answers: the wait is cancelled, and a late answer is dropped.
  t.answer.clear();
  t.cancelWhileWaiting = true;
  EXPECT_FALSE(core.SessionRequest(3, 0, u"", true));
  EXPECT_EQ(core.Message(), "Request cancelled");
  EXPECT_FALSE(core.RequestWaiting());
  core.OnSignalValue("late");
  t.cancelWhileWaiting = false;
  t.answer = nested({ints({0, 0}), chars("ok")});
  EXPECT_TRUE(core.SessionRequest(3, 0, u"", true));
  // A malformed answer is a system error, never read past its end.
  t.answer = std::string("\x20\x20\0\0garbage", 11);
  EXPECT_FALSE(core.SessionRequest(3, 0, u"", true));
  EXPECT_EQ(core.Message(), "System error");
}

TEST_F(Session, TraceTextIsCollectedInABoundedBuffer) {
  t.trace = true;
  ASSERT_EQ(out(record(-1, 13, 1, nested({chars("part1 ")}))), 0);
  ASSERT_EQ(out(record(-1, 13, 0, nested({chars("part2")}))), 0);
  EXPECT_EQ(t.traced, std::vector<std::string>{"part1 part2"});
  EXPECT_TRUE(log().empty());
  std::string big(40000, 't');
  for (int i = 0; i < 5; ++i) ASSERT_EQ(out(record(1, 13, 1, nested({chars(big)}))), 0);
  EXPECT_LE(core.TraceBuffered(), SessionCore::kTraceMax);
  // Without a trace output, nested class-13 text is ordinary output.
  t.trace = false;
  ASSERT_EQ(out(record(-1, 13, 0, nested({chars("diag")}))), 0);
  EXPECT_EQ(log().back(), u"diag");
}
