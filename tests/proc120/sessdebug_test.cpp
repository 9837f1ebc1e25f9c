// The session manager's debugging and housekeeping windows, headless: breakpoint records sent to a
// stand-in processor 1 (a small workspace of names that answers the requests as the interpreter's
// service does), the request failures, the stack window and the active line (with a golden), the
// menu states by window type, the window list order, the recent lists and library references,
// and the small text routines.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <kalo/charcodes.h>
#include <kalo/panekit.h>
#include <kalo/winlayer.h>

#include "cdrtext.h"
#include "sessdebug.h"

namespace {

using namespace proc120;
using cdrtext::chars;
using cdrtext::ints;
using cdrtext::nested;

std::string c1(const std::u16string& s) { return Narrow1(s); }

// A request as the interpreter's service reads it.
struct Sent {
  int32_t code = 0, sub = 0;
  std::string text;  // one-byte
  // Tells an empty set of lines sent as a third item from a request that has no third item at all:
  // a removal carries an empty list, a definition request carries none, and the two must not
  // compare equal.
  bool hasLines = false;
  std::vector<int32_t> lines;
  // Set when the request was a plain integer vector instead of a nested one; text and lines then
  // stay empty. It takes part in the comparison but is not printed by the stream operator.
  bool flat = false;
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Sent& s) {
  o << "(" << s.code << " " << s.sub << ") '" << s.text << "'";
  if (s.hasLines) {
    o << " [";
    for (int32_t l : s.lines) o << " " << l;
    o << " ]";
  }
  return o;
}

// A request of two items: the code pair and a text, with no line list.
Sent req(int32_t code, int32_t sub, std::string text) { return Sent{code, sub, std::move(text), false, {}, false}; }
// A request of three items. An empty list still sets hasLines, so the removal of every line can be
// expected exactly.
Sent lines(int32_t code, int32_t sub, std::string text, std::vector<int32_t> l) {
  return Sent{code, sub, std::move(text), true, std::move(l), false};
}

// A workspace object the stand-in knows.
struct Obj {
  int32_t cls = 3;  // 2 variable, 3 function, 4 operator, 1 label, 0 no value, -1 no name
  int32_t external = 0, shared = 0;
  int32_t notDisplayable = 0;
  std::vector<std::string> definition;  // one-byte lines, the header first
  std::string value;                    // a variable's CDR
};

// Plays the interpreter's side of the link. Exchange keeps the raw bytes, decodes them into sent,
// and lets respond answer from names; status gathers what the user would be shown. Stops and
// traces hold the last set received for a name, so a test can check the outcome as well as the
// requests that led to it.
struct Interp : RequestLink {
  std::map<std::string, Obj> names;
  std::vector<std::string> raw;
  std::vector<Sent> sent;
  std::vector<std::pair<int, std::u16string>> status;
  std::map<std::string, std::vector<int32_t>> stops, traces;
  bool waiting = false;
  int failFrom = -1;  // exchanges from this one on get no answer
  std::string siAnswer = chars("");
  std::string activeAnswer;
  std::string fixedAnswer;  // when set, the answer to everything

  bool Waiting() const override { return waiting; }
  void Status(int beep, std::u16string_view text) override { status.emplace_back(beep, std::u16string(text)); }

  // Checks that the request is well-formed CDR, decodes and records it, then answers. The record
  // is made before a failure is decided, so a request that gets no answer still appears in raw and
  // sent.
  int Exchange(const std::string& request, std::string* answer) override {
    raw.push_back(request);
    int form = -1;
    EXPECT_EQ(CdrValidate(request.data(), request.size(), &form), CDR_OK);
    const CdrHeader* v = cdrtext::view(request);
    Sent s;
    // A request that is not nested has no name: its first two integers are the code and the
    // subcode.
    if (v->type != CDR_NESTED) {
      s.flat = true;
      s.code = cdrtext::element(v, 0);
      s.sub = cdrtext::element(v, 1);
    } else {
      const CdrHeader* i1 = CdrSubC(v, 0);
      s.code = cdrtext::element(i1, 0);
      s.sub = cdrtext::element(i1, 1);
      const CdrHeader* i2 = CdrSubC(v, 1);
      // Character items give their bytes. An integer item is kept as decimal text, so a request
      // about class 3 is recorded as "3" and respond can turn it back into a number. Text of
      // four-byte characters is not read here and leaves the field empty.
      if (i2->type == CDR_CHAR1) s.text = cdrtext::text(i2);
      else if (i2->type == CDR_INT) s.text = std::to_string(cdrtext::element(i2, 0));
      if (v->count == 3) {
        s.hasLines = true;
        s.lines = cdrtext::elements(CdrSubC(v, 2));
      }
    }
    sent.push_back(s);
    // The current request is already counted in sent. With failFrom at 5, requests one to five are
    // answered and the sixth returns 4 with the answer untouched. Clearing sent starts the count
    // again.
    if (failFrom >= 0 && int(sent.size()) > failFrom) return 4;
    *answer = fixedAnswer.empty() ? respond(s) : fixedAnswer;
    return 0;
  }

  // A successful answer: return code 0 and a reason in the first item, the result in the second.
  static std::string ok(const std::string& item, int32_t reason = 0) { return nested({ints({0, reason}), item}); }

  // The order of the branches matters. Flat requests carry no name, the class query must answer
  // for an unknown name too, and the list query has a class number where others have a name. Only
  // after these does a name missing from the map count as an error.
  std::string respond(const Sent& s) {
    if (s.flat && s.code == 3 && s.sub == 1) return siAnswer;
    if (s.flat && s.code == 3 && s.sub == 10) return activeAnswer;
    auto it = names.find(s.text);
    if (s.code == 3 && s.sub == 8) {
      // An unknown name is no failure here: it is answered with class 0, which the caller reports
      // as a name without value.
      if (it == names.end()) return ok(ints({0, 0, 0}));
      return ok(ints({it->second.cls, it->second.external, it->second.shared}));
    }
    if (s.code == 3 && s.sub == 2) {
      std::vector<std::string> rows;
      size_t width = 0;
      // The map is walked in sorted order, so the names come back the same way each time: F before
      // G. The test of a failure part way depends on F being handled first.
      for (auto& [n, o] : names)
        if (o.cls == std::stoi(s.text)) {
          rows.push_back(n);
          width = std::max(width, n.size());
        }
      std::string data;
      // The rows are copied because append changes them. Each is filled with blanks to the longest
      // name, as a character matrix needs rows of one width; with no name of the class the result
      // is a 0 by 0 matrix.
      for (std::string r : rows) data += r.append(width - r.size(), ' ');
      return ok(
          cdrtext::item(CDR_CHAR1, 2, {uint32_t(rows.size()), uint32_t(width)}, data, uint32_t(rows.size() * width)));
    }
    if (it == names.end()) return nested({ints({3, 1}), chars("")});
    Obj& o = it->second;
    if (s.code == 3 && s.sub == 7) return ok(ints({o.notDisplayable, 0, 0, 0}));
    // The definition request. The second number of the answer's first item is the class, which
    // tells the caller how to read the rest: 2 is followed by the variable's value, another class
    // by a nested list of lines with the header first.
    if (s.code == 4 && s.sub == 1) {
      if (o.cls == 2) return nested({ints({0, 2}), o.value});
      std::vector<std::string> items;
      for (const std::string& l : o.definition) items.push_back(chars(l));
      return nested({ints({0, o.cls}), nested(items)});
    }
    // The list replaces what was stored for the name and is never merged with it, so a command has
    // to send its complete set and an empty list removes the lot.
    if (s.code == 4 && (s.sub == 5 || s.sub == 6)) {
      (s.sub == 5 ? stops : traces)[s.text] = s.lines;
      return ok(chars(""));
    }
    return nested({ints({11, 2}), chars("")});
  }

  // The messages in order without their beeps, for the tests that check only the wording.
  std::vector<std::u16string> texts() const {
    std::vector<std::u16string> out;
    for (auto& [b, t] : status) out.push_back(t);
    return out;
  }
};

// One-byte APL text of a UTF-16 literal.
std::string apl(const std::u16string& s) { return c1(s); }

// The class stays at its default of 3; a test that wants an operator changes it afterwards.
Obj fn(const std::vector<std::u16string>& lines) {
  Obj o;
  for (auto& l : lines) o.definition.push_back(apl(l));
  return o;
}

// ---- which lines a command selects --------------------------------------------------------------

TEST(BreakpointLines, EachCommandSelectsItsLines) {
  const std::vector<std::u16string> commentsFirst = {u"R←F", u"⍝ one", u"  ⍝ two", u"R←3", u"L:R←4", u""};
  const std::vector<std::u16string> noLabels = {u"R←G", u"R←1", u"R←2"};
  const std::vector<std::u16string> labels = {u"H", u"A:1", u"2", u"B: ⍝ only a comment", u"C:3"};
  struct Case {
    int command;
    const std::vector<std::u16string>* def;
    std::vector<int32_t> expect;
  } cases[] = {
      {BP_STOP_FIRST, &commentsFirst, {3}},                                            // comments are no statements
      {BP_TRACE_FIRST, &commentsFirst, {3}}, {BP_STOP_EVERY, &commentsFirst, {3, 4}},  // nor is an empty line
      {BP_TRACE_EVERY, &noLabels, {1, 2}},   {BP_STOP_LABELS, &noLabels, {}},          // sent empty: the stops go
      {BP_STOP_LABELS, &labels, {1, 3, 4}},  {BP_TRACE_LABELS, &commentsFirst, {4}},
      {BP_STOP_NONE, &labels, {}},           {BP_TRACE_NONE, &labels, {}},
      {BP_CLEAR_ALL, &labels, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(BreakpointLines(c.command, *c.def), c.expect) << c.command;
}

TEST(BreakpointLines, ContextCommandsMapInOrder) {
  // Walks one id past each end of the range. 2450 and 2460 must give 0, the ids between them give
  // the commands, and the last one, 2459, goes back to 1401, so the mapping is not a fixed offset.
  std::vector<int> got;
  for (int id = 2450; id <= 2460; ++id) got.push_back(BreakpointCommandOfContext(id));
  EXPECT_EQ(got, (std::vector<int>{0, 1403, 1404, 1405, 1406, 1409, 1410, 1411, 1412, 1401, 0}));
}

// ---- the records sent ---------------------------------------------------------------------------

TEST(SetBreakpoints, AFunctionGetsItsWholeSetOfStopLines) {
  Interp in;
  in.names["F"] = fn({u"R←F", u"⍝ first", u"R←2", u"R←3"});
  // No editor hook is given, so the command has to go through the interpreter.
  BreakpointEnv env{&in, nullptr};
  EXPECT_EQ(SetBreakpoints(env, BP_STOP_FIRST, u"F", true), 0);
  EXPECT_EQ(in.sent, (std::vector<Sent>{req(3, 8, "F"), req(3, 7, "F"), req(4, 1, "F"), lines(4, 5, "F", {2})}));
  EXPECT_EQ(in.stops["F"], (std::vector<int32_t>{2}));
  // The record byte for byte: (4 5) 'F' (,2), every item padded to 16 bytes.
  EXPECT_EQ(in.raw.back(), nested({ints({4, 5}), chars("F"), ints({2})}));
  EXPECT_TRUE(in.status.empty());

  in.sent.clear();
  EXPECT_EQ(SetBreakpoints(env, BP_TRACE_EVERY, u"F", true), 0);
  EXPECT_EQ(in.sent.back(), lines(4, 6, "F", {2, 3}));
  // Removing everything asks nothing about the definition.
  in.sent.clear();
  EXPECT_EQ(SetBreakpoints(env, BP_CLEAR_ALL, u"F", true), 0);
  // Clearing sends two requests with empty lists, one for the stops and one for the traces. The
  // steps for display and definition are left out, since no line has to be chosen.
  EXPECT_EQ(in.sent, (std::vector<Sent>{req(3, 8, "F"), lines(4, 5, "F", {}), lines(4, 6, "F", {})}));
  in.sent.clear();
  EXPECT_EQ(SetBreakpoints(env, BP_TRACE_NONE, u"F", true), 0);
  EXPECT_EQ(in.sent, (std::vector<Sent>{req(3, 8, "F"), lines(4, 6, "F", {})}));
}

TEST(SetBreakpoints, RefusalsByNameClass) {
  Interp in;
  in.names["L"].cls = 1;
  in.names["BAD"].cls = -1;
  in.names["ODD"].cls = 7;
  in.names["X"] = fn({u"R←X", u"R←1"});
  in.names["X"].external = 11;
  in.names["HIDDEN"] = fn({u"R←HIDDEN", u"R←1"});
  in.names["HIDDEN"].notDisplayable = 1;
  // A shared variable is refused for being shared, whatever its value; this one has none set.
  in.names["SV"].cls = 2;
  in.names["SV"].shared = -1;
  in.names["NUM"].cls = 2;
  in.names["NUM"].value = ints({1, 2});
  struct Case {
    const char16_t* name;
    bool report;
    std::u16string message;  // empty: none
  } cases[] = {
      {u"BAD", true, u"Invalid name"},
      {u"NONE", true, u"Name has no value"},
      {u"L", true, u"Labels can not be edited."},
      {u"ODD", true, u"Unsupported name class"},
      {u"X", true, u"Breakpoints can not be set in external objects."},
      {u"BAD", false, u""},  // without report the caller reports: a quiet end
      {u"X", false, u""},
      {u"HIDDEN", true, u""},  // not displayable: no breakpoints and no message
      {u"SV", true, u"Breakpoints can not be set in shared variables."},
      {u"NUM", true, u"Breakpoints can only be set in variables containing character matrices."},
  };
  for (const Case& c : cases) {
    // Both records are emptied for each case, so a message or request of the case before cannot be
    // taken for this one's.
    in.status.clear();
    in.sent.clear();
    BreakpointEnv env{&in, nullptr};
    SetBreakpoints(env, BP_STOP_EVERY, c.name, c.report);
    std::vector<std::u16string> expect;
    if (!c.message.empty()) expect.push_back(c.message);
    EXPECT_EQ(in.texts(), expect) << c1(c.name);
    // Fails when a request that sets lines was sent. For subcode 1 the forbidden code is 5, so the
    // definition request 4 1 passes; for other subcodes it is 4, so 4 5 and 4 6 are caught.
    for (const Sent& s : in.sent) EXPECT_NE(s.code, 4 + (s.sub == 1 ? 1 : 0)) << "changed " << c1(c.name);
  }
}

TEST(SetBreakpoints, AVariableOfNamesSetsEachName) {
  Interp in;
  in.names["F"] = fn({u"F", u"1"});
  in.names["G"] = fn({u"G", u"A:2", u"3"});
  in.names["NAMES"].cls = 2;
  // A 3 by 3 matrix with one name to a row: F between blanks, an empty row, and G at the left
  // edge. The blanks must be trimmed and the empty row passed over.
  in.names["NAMES"].value = cdrtext::item(CDR_CHAR1, 2, {3, 3}, std::string(" F ") + "   " + "G  ", 9);
  in.names["ONE"].cls = 2;
  // A character vector serves as a list of one name, its surrounding blanks trimmed as well.
  in.names["ONE"].value = chars("  G ");
  in.names["BLANK"].cls = 2;
  in.names["BLANK"].value = chars("   ");
  BreakpointEnv env{&in, nullptr};
  EXPECT_EQ(SetBreakpoints(env, BP_STOP_EVERY, u"NAMES", true), 0);
  EXPECT_EQ(in.stops["F"], (std::vector<int32_t>{1}));
  EXPECT_EQ(in.stops["G"], (std::vector<int32_t>{1, 2}));
  // From a matrix, progress is shown for each name and the outcome once at the end. The empty row
  // gives no message.
  EXPECT_EQ(in.texts(), (std::vector<std::u16string>{u"Setting breakpoints for F", u"Setting breakpoints for G",
                                                     u"Breakpoints set"}));
  in.status.clear();
  EXPECT_EQ(SetBreakpoints(env, BP_STOP_NONE, u"ONE", true), 0);
  EXPECT_EQ(in.stops["G"], (std::vector<int32_t>{}));
  EXPECT_EQ(in.texts(), (std::vector<std::u16string>{u"Breakpoints removed"}));
  in.status.clear();
  // A variable that holds only blanks is a failure, unlike the refusals for an unsuitable name
  // class: it returns 1 and says that nothing was found.
  EXPECT_EQ(SetBreakpoints(env, BP_STOP_NONE, u"BLANK", true), 1);
  EXPECT_EQ(in.texts(), (std::vector<std::u16string>{u"No names found"}));
}

TEST(SetBreakpoints, AnOpenEditorTakesTheCommandAndNothingIsSent) {
  Interp in;
  in.names["F"] = fn({u"F", u"1"});
  std::vector<std::pair<std::u16string, int>> forwarded;
  // The hook is given the name and the command and returns true when an open editor took them.
  // True must end the work before the first request, so not even the class is asked.
  BreakpointEnv env{&in, [&](std::u16string_view n, int c) {
                      forwarded.emplace_back(std::u16string(n), c);
                      return n == u"F";
                    }};
  EXPECT_EQ(SetBreakpoints(env, BP_STOP_EVERY, u"F", true), 0);
  EXPECT_TRUE(in.sent.empty());
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].second, BP_STOP_EVERY);
}

// One link carries one request at a time. While one is pending, both entry points return 1 with an
// error beep before they touch the link.
TEST(SetBreakpoints, ARequestStillWaitingRefusesAndSendsNothing) {
  Interp in;
  in.waiting = true;
  BreakpointEnv env{&in, nullptr};
  EXPECT_EQ(SetBreakpoints(env, BP_STOP_EVERY, u"F", true), 1);
  EXPECT_EQ(SetAllBreakpoints(env, BP_STOP_EVERY), 1);
  EXPECT_TRUE(in.sent.empty());
  EXPECT_EQ(in.status, (std::vector<std::pair<int, std::u16string>>{
                           {BEEP_ERROR, u"Error, still waiting for previous request to complete"},
                           {BEEP_ERROR, u"Error, still waiting for previous request to complete"}}));
}

TEST(SetAllBreakpoints, EveryFunctionAndOperatorThenTheOutcome) {
  Interp in;
  in.names["F"] = fn({u"F", u"1", u"2"});
  in.names["G"] = fn({u"G", u"⍝", u"2"});
  in.names["OP"] = fn({u"(A OP) R", u"A R"});
  in.names["OP"].cls = 4;
  in.names["V"].cls = 2;
  BreakpointEnv env{&in, nullptr};
  EXPECT_EQ(SetAllBreakpoints(env, BP_STOP_FIRST), 0);
  EXPECT_EQ(in.stops, (std::map<std::string, std::vector<int32_t>>{{"F", {1}}, {"G", {2}}, {"OP", {1}}}));
  // The names of class 3 are asked for before anything is set.
  EXPECT_EQ(in.sent[0], req(3, 2, "3"));
  EXPECT_EQ(in.texts().back(), u"Breakpoints set");
  in.status.clear();
  EXPECT_EQ(SetAllBreakpoints(env, BP_STOP_NONE), 0);
  EXPECT_EQ(in.texts().front(), u"Removing breakpoints for F");
  EXPECT_EQ(in.texts().back(), u"Breakpoints removed");
  // A failure part way leaves what was done and says so.
  in.status.clear();
  // Emptying sent restarts the count that failFrom is compared with, and emptying stops makes the
  // size below count only this run. Five answered exchanges are enough to complete F; the sixth
  // fails.
  in.sent.clear();
  in.stops.clear();
  in.failFrom = 5;  // F is done, G is not
  EXPECT_EQ(SetAllBreakpoints(env, BP_STOP_EVERY), 1);
  EXPECT_EQ(in.stops.size(), 1u);
  // The stops already set for F stay in place: there is no roll-back, only the message.
  EXPECT_EQ(in.texts().back(), u"Error.  Some break points may not be set or removed");
}

// ---- request failures ------------------------------------------------------------------------------

TEST(SessionRequest, FailuresShowTheirTexts) {
  // Each case pairs the link's return code with the answer's bytes. A link code other than 0
  // decides the text by itself; with 0 the answer is read, and one that is not nested counts as a
  // system error.
  struct Case {
    std::string answer;
    int rc;
    bool check;
    std::u16string text;  // empty: the answer comes back
  } cases[] = {
      {nested({ints({1, 3}), chars("")}), 0, true, u"WS Full"},
      {nested({ints({1, 13}), chars("")}), 0, true, u"System Limit - Implementation restriction"},
      {nested({ints({1, 99}), chars("")}), 0, true, u"System Limit - Shared memory shortage"},
      {nested({ints({5, 4}), chars("")}), 0, true, u"System error"},
      {nested({ints({5, 4}), chars("")}), 0, false, u""},
      {chars("not an answer"), 0, true, u"System error"},
      {"", 1, true, u"System error, Interlock"},
      {"", 2, true, u"System error, Shared memory shortage"},
      {"", 4, true, u"System error"},
  };
  for (const Case& c : cases) {
    struct Link : Interp {
      int rc = 0;
      int Exchange(const std::string& r, std::string* a) override {
        Interp::Exchange(r, a);
        return rc;
      }
    } in;
    // An empty fixedAnswer means "answer as usual", so a case without an answer is given an empty
    // character item to keep it from reaching respond.
    in.fixedAnswer = c.answer.empty() ? chars("") : c.answer;
    in.rc = c.rc;
    auto a = SessionRequest(in, 3, 8, u"F", c.check);
    // With check off, the error answer 5 4 comes back to the caller and nothing is shown. Each
    // case with a text must give no value and that one message.
    EXPECT_EQ(a.has_value(), c.text.empty()) << c1(c.text);
    EXPECT_EQ(in.texts(), c.text.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.text});
  }
}

// The character ⍳ is U+2373 and does not fit in one byte as Unicode, so the expression's text must
// arrive as four-byte characters with its code point unchanged.
TEST(SessionRequest, TheExpressionRequestCarriesFourByteCharacters) {
  std::string r = BuildRequest(5, 0, u"⍳5");
  const CdrHeader* v = cdrtext::view(r);
  const CdrHeader* t = CdrSubC(v, 1);
  ASSERT_EQ(t->type, CDR_CHAR4);
  EXPECT_EQ(static_cast<const uint32_t*>(CdrDataC(t))[0], 0x2373u);
  EXPECT_EQ(BuildFlatRequest(3, 10), ints({3, 10}));
  // The two integers take 8 bytes; the header and the padding make up the rest.
  EXPECT_EQ(BuildFlatRequest(3, 10).size(), 32u);
}

// ---- the stack window and the active line ------------------------------------------------------------

class Windows : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture. The environment is set before the layer is
  // initialised, and the fresh configuration folder keeps a user's saved window placement and
  // recent lists out of the tests. The tests share that folder among themselves.
  static void SetUpTestSuite() {
    setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1);
    static char dir[] = "/tmp/kalo-sessdebug-XXXXXX";
    if (mkdtemp(dir)) setenv("XDG_CONFIG_HOME", dir, 1);
    InitializeProcess();
    InitializeThread();
    kalo::wl::registerStandardControls();
  }
  // The stack window outlives a single call and is handed out again, so it is destroyed after each
  // test to let the next one start with none.
  void TearDown() override { DestroyStackWindow(); }
  // Handles what is queued and returns as soon as the queue is empty. It does not wait for
  // messages still to come.
  static void pump() {
    MSG m;
    while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
};

// A character matrix with its rows filled to the widest one. {"F[3]", "*", "G[1]"} becomes 3 by 4,
// with three blanks after the star; the stack window must show that row without them.
std::string matrix(const std::vector<std::string>& rows) {
  size_t w = 0;
  for (auto& r : rows) w = std::max(w, r.size());
  std::string d;
  for (std::string r : rows) d += r.append(w - r.size(), ' ');
  return cdrtext::item(CDR_CHAR1, 2, {uint32_t(rows.size()), uint32_t(w)}, d, uint32_t(rows.size() * w));
}

TEST_F(Windows, TheStackWindowShowsTheStateIndicatorAndFollowsIt) {
  Interp in;
  in.siAnswer = matrix({"F[3]", "*", "G[1]"});
  HWND w = CreateStackWindow(in, 1);
  ASSERT_TRUE(uint32_t(w));
  // Opening asks for the state indicator once, with the flat request 3 1.
  EXPECT_EQ(in.sent, (std::vector<Sent>{Sent{3, 1, "", false, {}, true}}));
  EXPECT_EQ(StackWindowLines(), (std::vector<std::u16string>{u"F[3]", u"*", u"G[1]"}));
  EXPECT_EQ(reinterpret_cast<intptr_t>(GetPropA(w, kPropWindowType)), WT_STACK);
  // Without a saved placement the client holds 35 characters by 15 lines and the scroll bars.
  textwin::Mle* m = textwin::MleOf(GetDlgItem(w, kClientId));
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->store.Busy());
  RECT c{}, bar{};
  GetClientRect(w, &c);
  GetWindowRect(GetDlgItem(w, kStatusId), &bar);
  EXPECT_EQ(c.right, 35 * m->charWidth + GetSystemMetrics(SM_CXVSCROLL));
  // The status bar lies inside the client area, so its height comes off before the rest is
  // compared with 15 lines and a horizontal scroll bar.
  EXPECT_EQ(c.bottom - (bar.bottom - bar.top), 15 * m->lineHeight + GetSystemMetrics(SM_CYHSCROLL));
  pump();
  std::string golden = std::string(SESSDEBUG_TEST_DIR) + "/golden/stackwin.png";
  // With the variable set to 1 the picture is written to the golden file and nothing is compared,
  // so such a run checks the appearance of nothing.
  const char* upd = std::getenv("KALO_UPDATE_GOLDEN");
  if (upd && *upd == '1') {
    ASSERT_TRUE(kalo::wl::snapshotPng(w, golden));
  } else {
    std::basic_string<uint32_t> px;
    int cx = 0, cy = 0;
    ASSERT_TRUE(kalo::wl::snapshotPixels(w, px, cx, cy));
    cairo_surface_t* g = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(g), CAIRO_STATUS_SUCCESS) << "missing golden " << golden;
    ASSERT_EQ(cairo_image_surface_get_width(g), cx);
    ASSERT_EQ(cairo_image_surface_get_height(g), cy);
    auto* data = cairo_image_surface_get_data(g);
    int stride = cairo_image_surface_get_stride(g), bad = 0;
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x) {
        uint32_t a = reinterpret_cast<uint32_t*>(data + y * stride)[x] & 0xFFFFFF,
                 b = px[size_t(y) * size_t(cx) + size_t(x)];
        // A pixel counts as bad once, at the first colour channel that is off by more than 40: 128
        // against 168 passes, 128 against 169 does not. Only the low 24 bits are looked at, so the
        // top byte of either picture has no effect.
        for (int sh = 0; sh < 24; sh += 8)
          if (std::abs(int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF)) > 40) {
            ++bad;
            break;
          }
      }
    cairo_surface_destroy(g);
    // One pixel in a hundred may differ, which leaves room for small differences in the drawing of
    // text. In a window of 400 by 300 that is 1200 pixels.
    EXPECT_LE(bad, cx * cy / 100) << bad << " pixels differ";
    if (bad > cx * cy / 100) kalo::wl::snapshotPng(w, "/tmp/kalo-stackwin.png");
  }

  // A refresh replaces the lines; closing hides, and the same window comes back where it was.
  in.siAnswer = matrix({"H[12]", "*"});
  // The second call returns the same window with the new lines; it does not create another.
  EXPECT_EQ(CreateStackWindow(in, 0), w);
  EXPECT_EQ(StackWindowLines(), (std::vector<std::u16string>{u"H[12]", u"*"}));
  RECT before{};
  GetWindowRect(w, &before);
  // The window's close command only hides it. The handle stays valid, which is what lets the next
  // call show it again in its old place.
  SendMessageW(w, WM_COMMAND, 1690, 0);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(CreateStackWindow(in, 1), w);
  EXPECT_TRUE(IsWindowVisible(w));
  RECT after{};
  GetWindowRect(w, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.right, before.right);
  // A state indicator of no text leaves it empty; a waiting request refuses.
  in.siAnswer = ints({1, 2});
  // The answer is valid but numeric. The old lines must go instead of staying as if they were
  // current.
  CreateStackWindow(in, 0);
  EXPECT_TRUE(StackWindowLines().empty());
  in.waiting = true;
  in.sent.clear();
  // A pending request gives a null handle although the window exists, and the link is not used.
  EXPECT_FALSE(uint32_t(CreateStackWindow(in, 0)));
  EXPECT_TRUE(in.sent.empty());
}

std::string activeLine(const std::vector<int32_t>& et, int32_t line, const std::string& name, const std::string& msg) {
  return nested({ints(et), ints({line}), chars(name), chars(msg)});
}

TEST_F(Windows, ShowStackPublishesTheActiveLineAndTheStatus) {
  struct Case {
    std::string answer;
    PromptFlags flags;
    DebugOptions options;
    std::u16string message, part3;
    uint32_t numb;
    std::u16string obj;
    bool asks;
  } cases[] = {
      {activeLine({0, 0}, 3, "F", ""), {}, {}, u"F[3]", u"Stopped", 3, u"F", true},
      {activeLine({0, 0}, 3, "F", ""), {false, false, false, true}, {}, u"", u"⍞ Input", 3, u"F", false},
      {activeLine({5, 4}, 2, "G", "DOMAIN ERROR"),
       {true, false, false, false},
       {},
       u"G[2] DOMAIN ERROR",
       u"Error",
       2,
       u"G",
       true},
      {activeLine({5, 4}, 0, "", "DOMAIN ERROR"),
       {true, false, false, false},
       {},
       u"DOMAIN ERROR",
       u"Error",
       0,
       u"",
       true},
      {activeLine({0, 0}, 0, "", ""), {}, {}, u"", u"", 0, u"", true},
      {activeLine({0, 0}, 4, "H", ""), {}, {false, false, false, false}, u"", u"", 4, u"H", true},
      {activeLine({0, 0}, 5, "H", ""), {false, false, true, false}, {}, u"", u"⎕ Input", 4, u"H", false},
  };
  for (const Case& c : cases) {
    Interp in;
    in.activeAnswer = c.answer;
    PromptFlags flags = c.flags;
    StackStatus st = ShowStack(in, HWND{}, flags, c.options);
    EXPECT_EQ(st.message, c.message) << c1(c.message);
    EXPECT_EQ(st.part3, c.part3) << c1(c.message);
    // A fresh link is made for each case, so anything in sent was asked by this call.
    EXPECT_EQ(!in.sent.empty(), c.asks) << c1(c.message);
    EXPECT_EQ(ActiveNumb, c.numb) << c1(c.message);
    EXPECT_EQ(std::u16string(ActiveObj), c.obj) << c1(c.message);
  }
  // "Open Object On Stop" opens F's editor at its line once and clears the flags.
  Interp in;
  in.activeAnswer = activeLine({0, 0}, 3, "F", "");
  PromptFlags flags{true, true, false, false};
  std::vector<std::pair<std::u16string, int32_t>> opened;
  StackHooks hooks;
  hooks.openEditor = [&](const std::u16string& n, int32_t l) { opened.emplace_back(n, l); };
  ShowStack(in, HWND{}, flags, DebugOptions{true, false, true, false}, hooks);
  EXPECT_EQ(opened, (std::vector<std::pair<std::u16string, int32_t>>{{u"F", 3}}));
  EXPECT_FALSE(flags.stop);
  EXPECT_FALSE(flags.error);
  // The first call cleared both flags, so the same answer and the same options must not open the
  // editor a second time.
  ShowStack(in, HWND{}, flags, DebugOptions{true, false, true, false}, hooks);
  EXPECT_EQ(opened.size(), 1u);
}

// A plain window is made to pass for an editor. Its properties give the type, the name class and
// the name, and its child with the client id holds the text. The name must match ActiveObj for the
// active line to be shown.
TEST_F(Windows, TheEditorOfTheSuspendedFunctionShowsItsActiveLine) {
  textwin::RegisterMleClass();
  HWND editor =
      CreateWindowExW(0, u"Static", u"", WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 300, 200, HWND{}, 0, HINSTANCE{}, nullptr);
  static const WCHAR name[] = u"F";
  SetPropA(editor, kPropWindowType, reinterpret_cast<HANDLE>(intptr_t(WT_OBJECT_EDITOR)));
  SetPropA(editor, kPropNameClass, reinterpret_cast<HANDLE>(intptr_t(3)));
  // The property holds only the pointer, so the name is a static array that lasts as long as the
  // window.
  SetPropA(editor, kPropObjectName, const_cast<WCHAR*>(name));
  HWND t = CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, editor, kClientId,
                           HINSTANCE{}, nullptr);
  textwin::Mle* m = textwin::MleOf(t);
  ASSERT_NE(m, nullptr);
  std::vector<textwin::Line> rows(4);
  rows[0].text = u"R←F";
  rows[1].text = u"R←1";
  rows[2].text = u"R←2";
  rows[3].text = u"R←3";
  m->store.InsertRecords(-1, std::move(rows), false);
  SendMessageW(t, textwin::MLE_SETMARKCOLUMNS, 1, 0);
  AddToWindowList(editor, u"F");
  // The whole array is cleared first, so a longer name left by an earlier test cannot trail behind
  // the F.
  std::fill(std::begin(ActiveObj), std::end(ActiveObj), WCHAR(0));
  ActiveObj[0] = u'F';
  ActiveNumb = 2;
  ActivePrompt = 1;
  ShowActiveLine();
  EXPECT_EQ(m->Caret().line, 2);
  UpdateWindow(t);
  pump();
  std::basic_string<uint32_t> px;
  int cx = 0, cy = 0;
  ASSERT_TRUE(kalo::wl::snapshotPixels(t, px, cx, cy));
  // One pixel to the right of the gutter, which is where the bar's colour is looked for.
  int x = int(m->clientRect.left) + m->gutterWidth + 1;
  auto at = [&](int32_t line) {
    int y = int(m->textRect.top) + (line - m->store.TopRecord()) * m->lineHeight + m->lineHeight / 2;
    return px[size_t(y) * size_t(cx) + size_t(x)] & 0xFFFFFF;
  };
  EXPECT_EQ(at(2), 0x008000u);
  EXPECT_NE(at(1), 0x008000u);
  // Another function's editor, or no suspension, shows no bar.
  ActivePrompt = 0;
  // Changing the variable draws nothing by itself, so the text is repainted and a new picture
  // taken. The lambda reads px by reference and therefore sees the new one.
  InvalidateRect(t, nullptr, TRUE);
  UpdateWindow(t);
  pump();
  ASSERT_TRUE(kalo::wl::snapshotPixels(t, px, cx, cy));
  EXPECT_NE(at(2), 0x008000u);
  // The window list outlives the test: an entry left here would keep the handle of a destroyed
  // window and upset the tests that compare the whole list.
  RemoveFromWindowList(editor);
  DestroyWindow(editor);
}

// ---- menu states --------------------------------------------------------------------------------------

TEST_F(Windows, MenuStatesFollowTheWindowType) {
  HMENU bar = CreateMenu();
  HMENU items = CreatePopupMenu();
  const UINT ids[] = {1380, 3250, 3080, 3070, 1490, 2220, 2780, 2740, 1660, 1630, 1640,
                      1645, 1600, 2210, 3020, 2940, 1540, 1550, 1560, 1650, 1240, 2200};
  for (UINT id : ids) AppendMenuW(items, MF_STRING, id, u"x");
  AppendMenuW(bar, MF_POPUP, UINT_PTR(uint32_t(items)), u"All");
  // The settings block is shared by every process of the user: read, never written here.
  const SharedSettings& st = *SettingsBlock;
  // The expected checks come from the settings as they are on this machine, so the test holds for
  // whatever values the user has.
  auto on = [](uint32_t v) { return v != 0; };
  auto checked = [&](UINT id) { return (GetMenuState(items, id, MF_BYCOMMAND) & MF_CHECKED) != 0; };
  auto grayed = [&](UINT id) { return (GetMenuState(items, id, MF_BYCOMMAND) & MF_GRAYED) != 0; };
  struct Case {
    int32_t type;
    std::vector<std::pair<UINT, bool>> checks;  // item, expected check
    std::vector<UINT> enabled, disabled;
  } cases[] = {
      {WT_SESSION,
       {{3250, on(st.WinShortCuts)},
        {3080, on(st.UniClip)},
        {3070, on(st.UnderlineURL)},
        {1490, on(st.DisplayLogo)},
        {2220, on(st.ObjectTaskBar)},
        {2780, on(st.SessionClose)},
        {2740, on(st.SaveContinue)}},
       {1380},
       {1640, 1645, 1540, 1550, 1560, 1650}},
      {WT_OBJECT_EDITOR,
       {{2210, on(st.ObjectClose)}, {2940, on(st.SyntaxCheck)}, {3020, false}},
       {},
       {1640, 1540, 1650}},
      {WT_FILE_EDITOR, {{2210, on(st.ObjectClose)}, {3020, false}}, {1600}, {1540, 1650}},
      {WT_GRID_EDITOR, {{2210, on(st.ObjectClose)}, {1240, false}, {2200, false}}, {1540, 1550}, {1240, 2200}},
      {WT_STACK, {{3250, on(st.WinShortCuts)}}, {}, {1540, 1550, 1560, 1650}},
  };
  textwin::RegisterMleClass();
  for (const Case& c : cases) {
    HWND w = CreateWindowExW(0, u"Static", u"", 0, 0, 0, 100, 100, HWND{}, 0, HINSTANCE{}, nullptr);
    SetPropA(w, kPropWindowType, reinterpret_cast<HANDLE>(intptr_t(c.type)));
    // The grid editor is tried without a text child; the states for its type must not depend on
    // one.
    if (c.type != WT_GRID_EDITOR)
      CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD, 0, 0, 50, 50, w, kClientId, HINSTANCE{}, nullptr);
    // Every item starts the opposite of what is expected of it.
    for (UINT id : ids) EnableMenuItem(items, id, MF_BYCOMMAND | MF_ENABLED);
    for (UINT id : c.enabled) EnableMenuItem(items, id, MF_BYCOMMAND | MF_GRAYED);
    for (auto [id, expect] : c.checks) CheckMenuItem(items, id, MF_BYCOMMAND | (expect ? MF_UNCHECKED : MF_CHECKED));
    UpdateMenuChecks(w, bar);
    for (auto [id, expect] : c.checks) EXPECT_EQ(checked(id), expect) << c.type << " " << id;
    for (UINT id : c.enabled) EXPECT_FALSE(grayed(id)) << c.type << " " << id;
    for (UINT id : c.disabled) EXPECT_TRUE(grayed(id)) << c.type << " " << id;
    DestroyWindow(w);
  }
  DestroyMenu(bar);
}

// ---- the window list ----------------------------------------------------------------------------------

TEST_F(Windows, TheWindowListKeepsTheSessionFirstAndEditorsInOrder) {
  // Bare windows without properties are enough here, since the list works with handles and titles.
  auto make = [] { return CreateWindowExW(0, u"Static", u"", 0, 0, 0, 10, 10, HWND{}, 0, HINSTANCE{}, nullptr); };
  HWND session = make(), a = make(), b = make(), c = make();
  HWND dlg = CreateWindowList(session);
  ASSERT_TRUE(uint32_t(dlg));
  AddToWindowList(b, u"B");
  AddToWindowList(a, u"A");
  AddToWindowList(c, u"C");
  // The session comes first and the others follow in the order they were added: b, a, c, not
  // sorted by title.
  EXPECT_EQ(WindowListWindows(), (std::vector<HWND>{session, b, a, c}));
  RemoveFromWindowList(a);
  AddToWindowList(b, u"B2");  // renamed, not moved
  EXPECT_EQ(WindowListWindows(), (std::vector<HWND>{session, b, c}));
  HWND lb = GetDlgItem(dlg, kClientId);
  EXPECT_EQ(SendMessageW(lb, LB_GETCOUNT, 0, 0), 3);
  // Each row carries its window's handle as item data, which ties a selected row to a window
  // whatever its title says.
  EXPECT_EQ(HWND(uint32_t(SendMessageW(lb, LB_GETITEMDATA, 1, 0))), b);
  // Closing a selection stops after the session window's entry.
  std::vector<HWND> closed;
  // A window procedure is a plain function pointer and its lambda can capture nothing, so the
  // vector is reached through a static pointer.
  static std::vector<HWND>* sink = nullptr;
  sink = &closed;
  for (HWND each : {session, b, c})
    SetWindowLongPtrW(each, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                        if (m == WM_SYSCOMMAND) sink->push_back(w);
                        return DefWindowProcW(w, m, wp, lp);
                      }));
  SendMessageW(lb, LB_SETSEL, TRUE, 0);
  SendMessageW(lb, LB_SETSEL, TRUE, 2);
  // Rows 0 and 2 are selected, the session and c. The session is asked to close and the walk ends
  // there, so c never gets the message.
  WindowListCommand(dlg, 3180);
  EXPECT_EQ(closed, (std::vector<HWND>{session}));
  DestroyWindowList();
  for (HWND w : {session, a, b, c}) DestroyWindow(w);
}

// Pure arithmetic without windows. A cascaded window takes two thirds of the area each way, 600 by
// 400 here, and each one is set 30 further right and down than the last.
TEST(WindowArrangement, CascadeStepsDownAndTilesFillTheArea) {
  RECT area{0, 0, 900, 600};
  std::vector<RECT> c = ArrangeWindows(3170, 3, area, 30);
  ASSERT_EQ(c.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c[size_t(i)].left, 30 * i);
    EXPECT_EQ(c[size_t(i)].top, 30 * i);
    EXPECT_EQ(c[size_t(i)].right - c[size_t(i)].left, 600);
    EXPECT_EQ(c[size_t(i)].bottom - c[size_t(i)].top, 400);
  }
  // A staircase that would leave the area starts again at its corner.
  std::vector<RECT> many = ArrangeWindows(3170, 20, area, 30);
  for (const RECT& r : many) {
    EXPECT_LE(r.right, area.right);
    EXPECT_LE(r.bottom, area.bottom);
  }
  EXPECT_EQ(many[6].left, 180);  // seven steps fit 200 pixels of height left
  // Window 7 would start at 210 and end at 610, below the area's 600, so it goes back to the
  // corner. Window 6 ends at 580 and still fits. The height is the limit here: the width leaves
  // room up to 300.
  EXPECT_EQ(many[7].left, 0);
  // Tiles: five windows in rows of three and two; together they cover the area once.
  std::vector<RECT> t = ArrangeWindows(3240, 5, area, 30);
  ASSERT_EQ(t.size(), 5u);
  long covered = 0;
  for (const RECT& r : t) covered += long(r.right - r.left) * long(r.bottom - r.top);
  // Three tiles of 300 by 300 and two of 450 by 300 make 540000. The sum alone would not notice an
  // overlap balanced by a gap, so the edges are checked as well.
  EXPECT_EQ(covered, 900L * 600L);
  EXPECT_EQ(t[0].right, 300);
  EXPECT_EQ(t[3].left, 0);
  EXPECT_EQ(t[3].right, 450);
  EXPECT_EQ(t[4].right, 900);
  EXPECT_EQ(t[4].top, 300);
  EXPECT_TRUE(ArrangeWindows(3240, 0, area, 30).empty());
  EXPECT_TRUE(ArrangeWindows(3170, 2, RECT{0, 0, 0, 0}, 30).empty());
}

TEST_F(Windows, CascadeMovesTheSelectedWindowsOnly) {
  auto make = [] { return CreateWindowExW(0, u"Static", u"", 0, 5, 5, 10, 10, HWND{}, 0, HINSTANCE{}, nullptr); };
  HWND session = make(), a = make(), b = make();
  HWND dlg = CreateWindowList(session);
  AddToWindowList(a, u"A");
  AddToWindowList(b, u"B");
  HWND lb = GetDlgItem(dlg, kClientId);
  // An index of -1 clears the selection of every row, so only the two rows chosen next are
  // arranged.
  SendMessageW(lb, LB_SETSEL, FALSE, LPARAM(-1));
  SendMessageW(lb, LB_SETSEL, TRUE, 1);
  SendMessageW(lb, LB_SETSEL, TRUE, 2);
  WindowListCommand(dlg, 3240);
  RECT ra{}, rb{}, rs{};
  GetWindowRect(a, &ra);
  GetWindowRect(b, &rb);
  GetWindowRect(session, &rs);
  EXPECT_GT(ra.right - ra.left, 10);  // tiled side by side
  EXPECT_EQ(ra.right, rb.left);
  EXPECT_EQ(rs.right - rs.left, 10);  // not selected, not moved
  DestroyWindowList();
  for (HWND w : {session, a, b}) DestroyWindow(w);
}

// ---- recent objects and files ----------------------------------------------------------------------------

TEST_F(Windows, RecentListsMoveToTheFrontKeepTenAndCompareExactly) {
  // The lists are shared by the whole process, so the test starts from empty ones.
  Recent() = {};
  for (int i = 1; i <= 11; ++i) AddRecentObject(Widen1("N" + std::to_string(i)));
  EXPECT_EQ(Recent().objects.size(), 10u);
  EXPECT_EQ(Recent().objects.front(), "N11");
  EXPECT_EQ(Recent().objects.back(), "N2");  // the oldest went
  // N5 is already listed: it moves to the front, the others close up behind it, and the length
  // stays at ten.
  AddRecentObject(u"N5");
  EXPECT_EQ(Recent().objects[0], "N5");
  EXPECT_EQ(Recent().objects[1], "N11");
  EXPECT_EQ(Recent().objects.size(), 10u);
  AddRecentObject(u"n5");  // case counts
  EXPECT_EQ(Recent().objects[0], "n5");
  EXPECT_EQ(Recent().objects[1], "N5");
  const WCHAR oneByte[] = {WCHAR(0x90), u'X', 0};  // one-byte codes, one to a unit
  // With 0 as the second argument the units are taken as one-byte codes and stored unchanged,
  // where the calls above give UTF-16 text to be converted.
  AddRecentObject(oneByte, 0);
  EXPECT_EQ(Recent().objects[0], std::string("\x90X"));
  AddRecentFile(")Load A");
  AddRecentFile(")Load B");
  AddRecentFile(")Load A");
  EXPECT_EQ(Recent().files, (std::vector<std::string>{")Load A", ")Load B"}));
  // Saved and read back with the options.
  RecentLists kept = Recent();
  SaveRecentLists("Processor 1001");
  // Emptied between saving and loading, so what is compared afterwards can only have come from the
  // saved copy.
  Recent() = {};
  LoadRecentLists("Processor 1001");
  EXPECT_EQ(Recent().objects, kept.objects);
  EXPECT_EQ(Recent().files, kept.files);
  // Choosing a recent file queues its command and moves it to the front.
  std::vector<std::string> queued;
  // The list is )Load A, )Load B at this point, and 302 picks its second entry.
  EXPECT_EQ(OpenRecentItem(302, HWND{}, nullptr,
                           [&](const std::string& c) {
                             queued.push_back(c);
                             return 0;
                           }),
            1);
  EXPECT_EQ(queued, (std::vector<std::string>{")Load B"}));
  EXPECT_EQ(Recent().files.front(), ")Load B");
  EXPECT_EQ(OpenRecentItem(200, HWND{}, nullptr, nullptr), 0);
  // The file popup is never shown in an editor, and no popup without entries.
  HWND editor = CreateWindowExW(0, u"Static", u"", 0, 0, 0, 10, 10, HWND{}, 0, HINSTANCE{}, nullptr);
  SetPropA(editor, kPropWindowType, reinterpret_cast<HANDLE>(intptr_t(WT_OBJECT_EDITOR)));
  // The file list still has entries here, so the 0 is due to the editor's window type. Below, the
  // type is a session and the list is empty, so that 0 is due to the missing entries.
  EXPECT_EQ(ShowRecentPopup(editor, 300, nullptr, nullptr), 0);
  SetPropA(editor, kPropWindowType, reinterpret_cast<HANDLE>(intptr_t(WT_SESSION)));
  Recent().files.clear();
  EXPECT_EQ(ShowRecentPopup(editor, 300, nullptr, nullptr), 0);
  DestroyWindow(editor);
}

// A file in a defined library is named by its workspace name, with the library's number in front
// unless it is 1001. Elsewhere the full path is quoted, with quotes inside it doubled.
TEST(LibraryReference, FoldersCompareByTheirRealPaths) {
  char base[] = "/tmp/kalo-libref-XXXXXX";
  ASSERT_TRUE(mkdtemp(base));
  std::string b = base;
  mkdir((b + "/one").c_str(), 0700);
  mkdir((b + "/two").c_str(), 0700);
  mkdir((b + "/Two").c_str(), 0700);
  ASSERT_EQ(symlink((b + "/two").c_str(), (b + "/link").c_str()), 0);
  // One folder ends in a slash and one is a link, and both must still match. APLX has no number:
  // it names the base folder, yet the file placed directly there still gets its full path.
  SetLibraryDefinitionsForTesting({"APL01001=" + b + "/one/", "APL00002=" + b + "/link", "APLX=" + b});
  struct Case {
    std::string path, expect;
  } cases[] = {
      {b + "/one/WORK.apl", "WORK"},
      {b + "/one/../one/WORK.atf", "WORK"},
      {b + "/two/DATA.apl", "2 DATA"},                    // the library's folder is a link to it
      {b + "/Two/DATA.apl", "'" + b + "/Two/DATA.apl'"},  // another folder: case counts
      {b + "/it's.apl", "'" + b + "/it''s.apl'"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathToLibraryReference(c.path.c_str()), c.expect) << c.path;
  // The definitions hold for the whole process, so they are cleared before the folders go.
  SetLibraryDefinitionsForTesting({});
  unlink((b + "/link").c_str());
  rmdir((b + "/one").c_str());
  rmdir((b + "/two").c_str());
  rmdir((b + "/Two").c_str());
  rmdir(base);
}

TEST(WorkspaceDialogs, TheChosenFileBecomesTheCommandsOfItsKind) {
  char base[] = "/tmp/kalo-wsdlg-XXXXXX";
  ASSERT_TRUE(mkdtemp(base));
  std::string b = base;
  mkdir((b + "/lib").c_str(), 0700);
  SetLibraryDefinitionsForTesting({"APL00002=" + b + "/other", "APL01001=" + b + "/lib"});
  // Library 1001 is the default folder even when another definition stands before it.
  EXPECT_EQ(DefaultLibraryFolder(), b + "/lib");
  using V = std::vector<std::string>;
  EXPECT_EQ(WorkspaceCommands(3280, b + "/lib/WORK.apl"), (V{")Load WORK"}));
  // The kind is told by the extension in either case: .apl is loaded and .ATF is read in.
  EXPECT_EQ(WorkspaceCommands(3280, b + "/lib/WORK.ATF"), (V{")In WORK"}));
  // Saving takes two commands in this order: the workspace gets its new name first and is then
  // saved under it.
  EXPECT_EQ(WorkspaceCommands(3300, b + "/lib/NEW.apl"), (V{")Wsid NEW", ")Save NEW"}));
  EXPECT_EQ(WorkspaceCommands(3300, b + "/x.atf"), (V{")Out '" + b + "/x.atf'"}));
  // Any other kind of file stacks nothing; a dot in a folder's name is no extension.
  EXPECT_TRUE(WorkspaceCommands(3280, b + "/lib/notes.txt").empty());
  EXPECT_TRUE(WorkspaceCommands(3280, b + "/v1.apl/README").empty());
  SetLibraryDefinitionsForTesting({"APL00002=" + b});
  // Without a definition for 1001 there is no default, even though library 2 exists.
  EXPECT_EQ(DefaultLibraryFolder(), "");
  SetLibraryDefinitionsForTesting({});
  rmdir((b + "/lib").c_str());
  rmdir(base);
}

// ---- small routines ---------------------------------------------------------------------------------------

TEST(SmallRoutines, CaptionTextWidthLeavesRoomForTheButtons) {
  // Each button takes its width and one pixel more. With buttons 18 wide, three of them leave 500
  // - 54 - 3 = 443. A minimise or maximise box alone already reserves the room of both, and next
  // to them the 0x400 style adds nothing; a tool window counts with the small size.
  int button = GetSystemMetrics(30), small = GetSystemMetrics(52);
  struct Case {
    DWORD style, ex;
    int expect;
  } cases[] = {
      {0, 0, 500},
      {WS_SYSMENU, 0, 500 - button - 1},
      {WS_SYSMENU, 0x400, 500 - 2 * button - 2},
      {WS_SYSMENU | WS_MINIMIZEBOX, 0x400, 500 - 3 * button - 3},
      {WS_SYSMENU | WS_MAXIMIZEBOX, WS_EX_TOOLWINDOW, 500 - 3 * small - 3},
  };
  for (const Case& c : cases) EXPECT_EQ(CaptionTextWidth(500, c.style, c.ex), c.expect) << c.style << " " << c.ex;
}

// Copies up to a blank, the end or the given length, ends the copy with a zero, and returns where
// it stopped. That is the blank itself, so the caller steps over it before asking for the next
// word.
TEST(SmallRoutines, NextWordSplitsAtBlanks) {
  char buf[16];
  const char* text = "ALPHA BETA";
  // The length does not count the closing zero, so 15 is the most that a buffer of 16 can take.
  const char* at = NextWord(buf, text, 15);
  EXPECT_STREQ(buf, "ALPHA");
  EXPECT_EQ(at, text + 5);
  at = NextWord(buf, at + 1, 15);
  EXPECT_STREQ(buf, "BETA");
  EXPECT_EQ(*at, 0);
  // A word cut by the length is not skipped: the returned pointer stands at its remaining
  // characters.
  at = NextWord(buf, "LONGNAME", 4);  // at most length characters
  EXPECT_STREQ(buf, "LONG");
  EXPECT_STREQ(at, "NAME");
}

}  // namespace
