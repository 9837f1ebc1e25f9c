// The session manager's tools headless: what a watch window shows for each kind of name and for
// expressions, the name operations' refusals (nothing reaches the clipboard or the workspace),
// cut, paste and the "KALO Object" layout, the file-selection commands, the Open Object
// dialog's choices, and DISPLAY through a real second interpreter started in this process.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include <kalo/charcodes.h>
#include <kalo/mle.h>
#include <kalo/winlayer.h>

#include "cdrtext.h"
#include "tools.h"

namespace {

using namespace proc120;
using cdrtext::chars;
using cdrtext::ints;
using cdrtext::nested;

struct Sent {
  Sent() = default;
  Sent(int32_t c, int32_t s, std::string t) : code(c), sub(s), text(std::move(t)) {}
  int32_t code = 0, sub = 0;
  std::string text;
  std::vector<int32_t> numbers;
  std::string third;  // the third item's bytes, when it is not numbers
  // Equality leaves out numbers and third, so a test that cares about the third item has to check
  // it on its own, as the paste test does.
  bool operator==(const Sent& o) const { return code == o.code && sub == o.sub && text == o.text; }
};
// Lets gtest print a request readably when a comparison of sent lists fails; without it the
// failure would show raw bytes.
std::ostream& operator<<(std::ostream& o, const Sent& s) {
  return o << "(" << s.code << " " << s.sub << ") '" << s.text << "'";
}

// Gives the one-byte form in which Exchange records request texts. Keys of names and expressions
// holding APL symbols must go through it, or the lookup in respond would not find them.
std::string apl(const std::u16string& s) { return Narrow1(s); }
// Builds a rank 2 character item from rows of equal length. The width is taken from the first row
// alone, so {"abc", "def"} becomes shape 2 3 with the data "abcdef"; uneven rows would make the
// shape disagree with the data. No rows give shape 0 0.
std::string matrix(const std::vector<std::string>& rows) {
  size_t w = rows.empty() ? 0 : rows[0].size();
  std::string data;
  for (const std::string& r : rows) data += r;
  return cdrtext::item(CDR_CHAR1, 2, {uint32_t(rows.size()), uint32_t(w)}, data, uint32_t(data.size()));
}
// Wraps an item as a successful answer: the first item is (0 reason), the second the result. A
// reason other than 0 still means success, as in the paste case where 2 brings the SI warning.
std::string ok(const std::string& item, int32_t reason = 0) { return nested({ints({0, reason}), item}); }

// A workspace the stand-in processor 1 answers for.
struct Obj {
  // The classes the tests use are 1 for a label, 2 for a variable, 3 for a function and 9 for one
  // the tools do not support. A processor other than 0 makes the object external, and a shared of
  // -1 makes a variable shared.
  int32_t cls = 2, processor = 0, shared = 0;
  std::string value;               // a variable's CDR
  std::vector<std::string> lines;  // a definition (empty: locked)
  std::vector<int32_t> stamp = {2026, 12, 16, 9, 30, 15, 0};
  // The first two props are prohibitions and the last two are abilities: 0 1 0 1 reads as can be
  // displayed, can not be suspended, does not ignore attentions, reflects domain errors.
  std::vector<int32_t> syntax = {1, 1, 0}, props = {0, 0, 0, 0};
};

// Answers requests from its maps instead of a workspace and records each request and status
// message, so a test can check both what was asked, in which order, and what the user was told.
struct Interp : RequestLink {
  std::map<std::string, Obj> names;
  std::map<std::string, std::string> expressions;  // (5 0) answers by text
  std::vector<Sent> sent;
  std::vector<std::pair<int, std::u16string>> status;
  // A preset answer wins over the plain success that respond gives for saves, which is how a test
  // makes a save fail or warn.
  std::map<int, std::string> answerFor;  // (4 n) answers by subcode, when set
  bool waiting = false;
  bool failAll = false;

  bool Waiting() const override { return waiting; }
  void Status(int beep, std::u16string_view text) override { status.emplace_back(beep, std::u16string(text)); }
  std::u16string last() const { return status.empty() ? u"" : status.back().second; }

  // Decodes the request into a Sent, records it and answers through respond. A malformed request
  // fails the running test here, whichever tool built it. The return value is 0 for an answer and
  // not 0 when the exchange itself failed, in which case answer is left alone.
  int Exchange(const std::string& request, std::string* answer) override {
    int form = -1;
    EXPECT_EQ(CdrValidate(request.data(), request.size(), &form), CDR_OK);
    const CdrHeader* v = cdrtext::view(request);
    Sent s;
    const CdrHeader* i1 = CdrSubC(v, 0);
    s.code = cdrtext::element(i1, 0);
    s.sub = cdrtext::element(i1, 1);
    const CdrHeader* i2 = CdrSubC(v, 1);
    if (i2->type == CDR_CHAR1) s.text = cdrtext::text(i2);
    // Text may arrive with four bytes to a character. It is brought to the same one-byte form as
    // the narrow kind, so the tests compare both in one way.
    if (i2->type == CDR_CHAR4) {
      std::u16string wide;
      for (uint32_t k = 0; k < i2->count; ++k) wide += char16_t(cdrtext::element(i2, k) & 0xFFFF);
      s.text = Narrow1(wide);
    }
    // The third item is optional. Integers are kept as numbers; any other type is kept as its
    // whole item, header included, so it can be compared with the bytes a test built.
    if (v->count == 3) {
      const CdrHeader* i3 = CdrSubC(v, 2);
      if (i3->type == CDR_INT) s.numbers = cdrtext::elements(i3);
      else s.third = std::string(reinterpret_cast<const char*>(i3), i3->size);
    }
    // Recorded before failAll is looked at, so a request that fails still shows in sent.
    sent.push_back(s);
    if (failAll) return 4;
    *answer = respond(s);
    return 0;
  }

  // The order of the checks matters: expressions and saves are answered before the name is looked
  // up, because their text need not be a name in the map. Lookups use find, so asking about a name
  // never adds it.
  std::string respond(const Sent& s) {
    if (s.code == 5) {
      auto e = expressions.find(s.text);
      // An expression the test did not register answers (3 2), which the watch window shows as an
      // expression with no result.
      return e == expressions.end() ? nested({ints({3, 2}), chars("")}) : e->second;
    }
    if (s.code == 4 && answerFor.count(s.sub)) return answerFor[s.sub];
    // These saving requests are acknowledged but change nothing in names; a test checks them
    // through sent.
    if (s.code == 4 && (s.sub == 2 || s.sub == 4 || s.sub == 7 || s.sub == 8)) return ok(chars(""));
    auto it = names.find(s.text);
    // The class query comes before the check for a missing name, because here a missing name is an
    // ordinary answer, class 0, and a malformed one is class -1. The other name requests answer a
    // missing name with the error (3 1).
    if (s.code == 3 && s.sub == 8) {
      if (s.text.empty() || s.text[0] == ' ' || s.text.find('?') != std::string::npos) return ok(ints({-1, 0, 0}));
      if (it == names.end()) return ok(ints({0, 0, 0}));
      return ok(ints({it->second.cls, it->second.processor, it->second.shared}));
    }
    if (it == names.end()) return nested({ints({3, 1}), chars("")});
    Obj& o = it->second;
    if (s.code == 3 && s.sub == 3) return ok(ints(o.stamp));
    if (s.code == 3 && s.sub == 6) return ok(ints(o.syntax));
    if (s.code == 3 && s.sub == 7) return ok(ints(o.props));
    if (s.code == 4 && s.sub == 1) {
      // A successful value answer carries the class as its second number: (0 2) with the
      // variable's own item, or (0 3) with a nested list of a function's lines.
      if (o.cls == 2) return nested({ints({0, 2}), o.value});
      std::vector<std::string> items;
      for (const std::string& l : o.lines) items.push_back(chars(l));
      return nested({ints({0, o.cls}), nested(items)});
    }
    if (s.code == 4 && s.sub == 0) {
      // The erase ends the life of o, which refers into the map, so nothing may read o after this
      // line.
      names.erase(it);
      return ok(chars(""));
    }
    return nested({ints({11, 2}), chars("")});
  }
};

// A formatter standing in for DISPLAY: one row per call, or a failure.
struct FakeFormat {
  // Left empty, the formatter fails and hands out first and second as its two message lines; set,
  // it is returned as the formatted matrix.
  std::optional<std::string> answer;
  std::u16string first = u"DISPLAY failed", second = u"WS FULL";
  ValueFormatter fn() {
    // The returned function holds a pointer to this object, so the FakeFormat must live as long as
    // the formatter is used. The value passed in is ignored.
    return [this](const std::string&, std::u16string* f, std::u16string* s) {
      if (!answer) *f = first, *s = second;
      return answer;
    };
  }
};

// Makes a class 3 object; with no lines it stands for a locked function.
Obj function(std::vector<std::string> lines) {
  Obj o;
  o.cls = 3;
  o.lines = std::move(lines);
  return o;
}

// ---- watch windows ------------------------------------------------------------------------------

TEST(WatchView, AVariableShowsItsShapeAndItsDisplayForm) {
  Interp in;
  in.names["M"].value = matrix({"abc", "def"});
  FakeFormat f;
  f.answer = matrix({"+---+", "|abc|", "+---+"});
  WatchView v;
  ASSERT_TRUE(BuildWatchView(in, u"M", false, f.fn(), &v));
  // The class is asked first, and the value is fetched only once the name is known to be a
  // variable.
  EXPECT_EQ(in.sent, (std::vector<Sent>{{3, 8, "M"}, {4, 1, "M"}}));
  // The parts alternate between a label and its value, so the values sit at the odd indexes. For
  // the 2 by 3 matrix the count is 6, the rank 2, and the shape "2 3 " with a blank after each
  // number.
  std::vector<std::u16string> parts(std::begin(v.parts), std::begin(v.parts) + 10);
  EXPECT_EQ(parts, (std::vector<std::u16string>{u"Class:", u"Variable", u"Type:", u"Character", u"×/⍴:", u"6", u"⍴⍴:",
                                                u"2", u"⍴:", u"2 3 "}));
  EXPECT_EQ(v.lines, (std::vector<std::u16string>{u"+---+", u"|abc|", u"+---+"}));
}

TEST(WatchView, AFormatTooWideIsCutAndSaysSo) {
  Interp in;
  in.names["W"].value = ints({1, 2, 3});
  FakeFormat f;
  // One row five columns over the limit: the line is cut to exactly kWatchMaxColumns.
  f.answer = matrix({std::string(kWatchMaxColumns + 5, 'x')});
  WatchView v;
  ASSERT_TRUE(BuildWatchView(in, u"W", false, f.fn(), &v));
  ASSERT_EQ(v.lines.size(), 1u);
  EXPECT_EQ(v.lines[0].size(), kWatchMaxColumns);
  // The shape shown is the value's own, 3, and not that of the formatted matrix; the note about
  // the cut is added behind it.
  EXPECT_EQ(v.parts[9], u"3  (Truncated)");
  EXPECT_EQ(v.parts[3], u"Integer");
}

TEST(WatchView, AFailedFormatShowsItsTwoMessageLines) {
  Interp in;
  in.names["V"].value = ints({7});
  // No answer is set, so the formatter fails. The view is still built, because a failed format is
  // something to show and not a failed request.
  FakeFormat f;
  WatchView v;
  ASSERT_TRUE(BuildWatchView(in, u"V", false, f.fn(), &v));
  EXPECT_EQ(v.lines, (std::vector<std::u16string>{u"DISPLAY failed", u"WS FULL"}));
}

// Each row gives the text, whether it is watched as an expression, and the expected class, type
// and lines. Of the failing expressions, one brings a message text, which is shown as it is; the
// other brings an empty one, so the event type 2 1 is shown instead.
TEST(WatchView, EachKindOfNameAndExpression) {
  struct Case {
    const char16_t* text;
    bool expression;
    std::u16string part1, part3;
    std::vector<std::u16string> lines;
  } cases[] = {
      {u"NONE", false, u"Name has no value", u"", {}},
      {u"L", false, u"Label", u"", {u"Name:  L", u"Class: Label"}},
      {u"?", false, u"Invalid name", u"", {}},
      {u"S", false, u"Variable", u"Shared", {u"Name:  S", u"Class: Variable", u"Type:  Shared"}},
      {u"X", false, u"Variable", u"External", {u"Name:      X", u"Class:     Variable", u"Processor: 12"}},
      {u"Q", false, u"Unsupported name class", u"", {}},
      {u"⎕DL 0", true, u"Expression", u"No Result", {}},
      {u"1÷0", true, u"Expression", u"Error", {u"DOMAIN ERROR"}},
      {u"⍎'('", true, u"Expression", u"Error", {u"Event Type: 2 1"}},
      {u"2+3", true, u"Expression", u"Integer", {u"5"}},
      // A name watch takes no notice of the blanks typed around it.
      {u"  L ", false, u"Label", u"", {u"Name:  L", u"Class: Label"}},
  };
  for (const Case& c : cases) {
    Interp in;
    in.names["L"].cls = 1;
    in.names["S"].shared = -1;
    in.names["X"].processor = 12;
    in.names["Q"].cls = 9;
    in.expressions[apl(u"1÷0")] = nested({ints({5, 1}), chars("DOMAIN ERROR")});
    in.expressions[apl(u"⍎'('")] = nested({ints({2, 1}), chars("")});
    in.expressions["2+3"] = ok(ints({5}, 0));
    FakeFormat f;
    // The formatter would answer "5" in every case, so the rows that expect other lines, or none,
    // also show that its output was not used there.
    f.answer = matrix({"5"});
    WatchView v;
    // The result is true even for invalid names and failing expressions: it says that a view was
    // built, not that the name has a value.
    EXPECT_TRUE(BuildWatchView(in, c.text, c.expression, f.fn(), &v)) << apl(c.text);
    EXPECT_EQ(v.parts[1], c.part1) << apl(c.text);
    EXPECT_EQ(v.parts[3], c.part3) << apl(c.text);
    EXPECT_EQ(v.lines, c.lines) << apl(c.text);
  }
}

TEST(WatchView, AFunctionIsDescribedWithItsFixTimeAndProperties) {
  Interp in;
  in.names["F"] = function({"R←F X", "R←X"});
  in.names["F"].props = {0, 1, 0, 1};
  WatchView v;
  // No formatter is given, since a function is described from its attributes. The requests below
  // show that its definition is not fetched either.
  ASSERT_TRUE(BuildWatchView(in, u"F", false, nullptr, &v));
  EXPECT_EQ(in.sent, (std::vector<Sent>{{3, 8, "F"}, {3, 3, "F"}, {3, 6, "F"}, {3, 7, "F"}}));
  EXPECT_EQ(v.parts[1], u"Function");
  EXPECT_EQ(v.parts[3], u"Defined");
  ASSERT_EQ(v.lines.size(), 10u);
  EXPECT_EQ(v.lines[0], u"Name:      F");
  EXPECT_EQ(v.lines[1], u"Class:     Function");
  EXPECT_EQ(v.lines[2], u"Arguments: 1");
  EXPECT_EQ(v.lines[3], u"Result:    Yes");
  // Only the label is compared literally, as the date behind it is written in the locale's form;
  // the next check looks for that date through FixDate.
  EXPECT_EQ(v.lines[4].substr(0, 11), u"Fix time:  ");
  EXPECT_NE(v.lines[4].find(FixDate(in.names["F"].stamp.data())), std::u16string::npos);
  EXPECT_EQ(v.lines[6], u"   Can be displayed:      Yes");
  EXPECT_EQ(v.lines[7], u"   Can be suspended:      No");
  EXPECT_EQ(v.lines[8], u"   Ignores attentions:    No");
  EXPECT_EQ(v.lines[9], u"   Reflects Domain Error: Yes");
}

TEST(WatchView, AFailedRequestLeavesTheWindowAsItWas) {
  Interp in;
  in.failAll = true;
  WatchView v;
  EXPECT_FALSE(BuildWatchView(in, u"V", false, nullptr, &v));
  // With emptied still false, the caller can tell that the old contents are to stay.
  EXPECT_FALSE(v.emptied);
  EXPECT_EQ(in.last(), u"System error");
  // A request still waiting refuses before anything is sent.
  Interp busy;
  busy.waiting = true;
  EXPECT_FALSE(BuildWatchView(busy, u"V", false, nullptr, &v));
  EXPECT_TRUE(busy.sent.empty());
  EXPECT_EQ(busy.last(), u"Error, still waiting for previous request to complete");
}

// The caret line of a text window watched through a session frame that is not waiting: the
// watched text is the line normalised, or the line as it was when its normalised form would not
// fit a line (the formatter cuts it there and the end of the expression would be lost).
TEST(WatchMarkedExpression, WatchesTheLineFormattedOrAsItWasWhenTheFormIsTooLong) {
  // The process and thread set-up and the window classes have to be there before the first window
  // is created.
  InitializeProcess();
  InitializeThread();
  kalo::wl::registerStandardControls();
  textwin::RegisterMleClass();
  HWND owner = CreateWindowExW(0, u"Static", u"", 0, 0, 0, 300, 200, HWND{}, 0, HINSTANCE{}, nullptr);
  HWND frame = CreateWindowExW(0, u"Static", u"", 0, 0, 0, 10, 10, HWND{}, 0, HINSTANCE{}, nullptr);
  FrameData idle{};
  // The property holds only a pointer to idle, so idle must outlive the frame, which is destroyed
  // at the end of the test.
  SetPropA(frame, kPropFrameData, &idle);
  // Each A'x' grows by the blank put between the name and the string.
  std::u16string grows;
  while (grows.size() + 4 <= size_t(textwin::LineStore::kMaxLineLength)) grows += u"A'x'";
  // In the last two rows the blanks added by normalising would push the line past the limit. The
  // line is then watched unformatted, but its leading blanks still go, as the row with three
  // blanks in front shows.
  struct Case {
    std::u16string line, watched;
  } cases[] = {
      {u"  X  ←  1 + 2", u"X←1+2"},
      {u"L: A'x'", u"L:A 'x'"},
      {grows, grows},
      {u"   " + grows.substr(4), grows.substr(4)},
  };
  // Each pass has its own text window and closes its watches at the end; a watch left open would
  // break the count of one in the next pass.
  for (const Case& c : cases) {
    HWND t =
        CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD, 0, 0, 300, 200, owner, kClientId, HINSTANCE{}, nullptr);
    textwin::Mle* m = textwin::MleOf(t);
    ASSERT_NE(m, nullptr);
    std::vector<textwin::Line> rows(1);
    rows[0].text = c.line;
    m->store.InsertRecords(-1, std::move(rows), false);
    WatchMarkedExpression(owner, frame, m);
    std::vector<HWND> watches = WatchWindows();
    ASSERT_EQ(watches.size(), 1u) << apl(c.line.substr(0, 20));
    // The text is a property of the watch window, so it is read before the watches are destroyed.
    auto* text = static_cast<const char16_t*>(GetPropA(watches[0], kPropObjectName));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(std::u16string(text) == c.watched) << apl(c.line.substr(0, 20));
    DestroyWatchWindows();
    DestroyWindow(t);
  }
  DestroyWindow(frame);
  DestroyWindow(owner);
}

TEST(FixTime, AllZerosIsNoDateAndADateIsTheLocalesOwn) {
  int32_t zero[7] = {};
  EXPECT_EQ(FixDate(zero), u"");
  EXPECT_EQ(FixTime(zero), u"");
  int32_t t[7] = {2026, 12, 16, 9, 30, 15, 0};
  std::u16string d = FixDate(t);
  // The locale decides the order and the separators, so the test looks only for the day, 16, and
  // the minute, 30. Neither occurs elsewhere in this stamp.
  EXPECT_FALSE(d.empty());
  EXPECT_NE(d.find(u"16"), std::u16string::npos);
  EXPECT_NE(FixTime(t).find(u"30"), std::u16string::npos);
}

// ---- name operations ------------------------------------------------------------------------

struct FakeClip : ObjectClipboard {
  std::string object, value;
  int puts = 0;
  // The format the clipboard holds: 2 for an object, 0 for a file selection in the tests below.
  int which = 2;
  std::string bytes;
  // Keeps what was put as the current contents too, so a later Get reads it back. An empty string
  // returned means success, here and in Get; other text is the message for the user.
  std::u16string Put(const std::string& o, const std::string& v) override {
    ++puts;
    object = o;
    value = v;
    bytes = o;
    which = 2;
    return {};
  }
  std::u16string Get(int* w, std::string* b, bool objectOnly) override {
    if (bytes.empty()) return u"System error, clipboard empty.";
    // A caller that wants an object is refused any other format, and its two outputs are left
    // untouched.
    if (objectOnly && which != 2) return u"System error, clipboard format unavailable.";
    *w = which;
    *b = bytes;
    return {};
  }
};

TEST(NameOperations, WhatTheProgramDoesNotOwnIsRefusedAndNothingIsHalfDone) {
  struct Case {
    const char16_t* name;
    int id;
    std::u16string text;
  } cases[] = {
      {u"L", NO_COPY, u"Labels can not be copied or deleted."},
      {u"L", NO_CUT, u"Labels can not be copied or deleted."},
      {u"L", NO_DELETE, u"Labels can not be deleted"},
      {u"S", NO_CUT, u"Shared variables can not be copied."},
      {u"X", NO_CUT, u"External objects can not be copied."},
      {u"LOCKED", NO_COPY, u"Locked objects can not be copied."},
      {u"LOCKED", NO_CUT, u"Locked objects can not be copied."},
      {u"NONE", NO_CUT, u"Name has no value"},
      {u"NONE", NO_DELETE, u"Name has no value"},
      {u"?", NO_CUT, u"Invalid name"},
      {u"?", NO_DELETE, u"Invalid name"},
      {u"Q", NO_COPY, u"Unsupported name class"},
  };
  for (const Case& c : cases) {
    // A fresh workspace for each case, so that a name wrongly expunged in one can not hide a fault
    // in the next.
    Interp in;
    in.names["L"].cls = 1;
    in.names["S"].shared = -1;
    in.names["X"] = function({"X"});
    in.names["X"].processor = 11;
    in.names["LOCKED"] = function({});
    in.names["LOCKED"].props = {1, 1, 0, 0};
    in.names["Q"].cls = 9;
    FakeClip clip;
    NameOpEnv env;
    env.link = &in;
    env.clipboard = &clip;
    EXPECT_EQ(NameOperation(env, c.id, c.name), 1) << apl(c.name) << " " << c.id;
    EXPECT_EQ(in.last(), c.text) << apl(c.name) << " " << c.id;
    EXPECT_EQ(in.status.back().first, BEEP_ERROR);
    EXPECT_EQ(clip.puts, 0) << apl(c.name);
    // The request (4 0) is the expunge; a refused operation must not send it.
    for (const Sent& s : in.sent) EXPECT_FALSE(s.code == 4 && s.sub == 0) << "expunged " << apl(c.name);
    // The five names set up above; NONE and ? are deliberately not among them.
    EXPECT_EQ(in.names.size(), 5u);
  }
}

TEST(NameOperations, CutPutsTheObjectOnTheClipboardBeforeItIsExpunged) {
  Interp in;
  in.names["F"] = function({"R←F X", "R←X"});
  FakeClip clip;
  NameOpEnv env;
  env.link = &in;
  env.clipboard = &clip;
  bool refreshed = false;
  // Becomes true only when the watches are refreshed after the object was put on the clipboard.
  env.refreshWatches = [&] { refreshed = clip.puts == 1; };
  // The editor reports unsaved changes to F, and the status line then tells the user that the
  // unmodified object was cut.
  env.editorModified = [](std::u16string_view n) { return n == u"F"; };
  EXPECT_EQ(NameOperation(env, NO_CUT, u"F"), 0);
  // Everything the clipboard object needs is fetched first, and the expunge is last. A function
  // lost before its definition was read could not be pasted again.
  EXPECT_EQ(in.sent, (std::vector<Sent>{{3, 8, "F"}, {3, 3, "F"}, {3, 7, "F"}, {3, 6, "F"}, {4, 1, "F"}, {4, 0, "F"}}));
  EXPECT_EQ(in.last(), u"Unmodified object cut");
  EXPECT_TRUE(refreshed);
  EXPECT_TRUE(in.names.empty());
  ClipObject o;
  ASSERT_TRUE(ReadClipObject(clip.object, &o));
  EXPECT_EQ(o.cls, 3);
  EXPECT_EQ(o.name, "F");
  EXPECT_EQ(o.fixTime[0], 2026);
  EXPECT_EQ(o.syntax[0], 1);
  // The text beside it is the definition.
  EXPECT_EQ(clip.value, o.value);
}

TEST(ObjectClipboard, ThePayloadHasItsItemsAtTheirOffsets) {
  ClipObject o;
  o.cls = 2;
  o.name = "VARIABLE_NAME_OF_20X";
  o.value = ints({1, 2, 3});
  std::string b = BuildClipObject(o);
  const CdrHeader* v = cdrtext::view(b);
  ASSERT_EQ(v->count, 6u);
  const auto* offsets = static_cast<const uint32_t*>(CdrDataC(v));
  // The first five items begin at fixed offsets; the name is the fifth, at 208, and only the value
  // behind it moves with the name's length. The name's size is read from its own item, so its
  // padding is not assumed here.
  uint32_t nameSize = CdrSubC(v, 4)->size;
  EXPECT_EQ(std::vector<uint32_t>(offsets, offsets + 6),
            (std::vector<uint32_t>{48, 80, 128, 176, 208, 208 + nameSize}));
  EXPECT_EQ(b.size(), o.value.size() + nameSize + 208);
  EXPECT_EQ(v->size, b.size());
  ClipObject back;
  ASSERT_TRUE(ReadClipObject(b, &back));
  EXPECT_EQ(back.name, o.name);
  EXPECT_EQ(back.value, o.value);
  // Bytes another program put there are checked whole: a cut payload, a wrong class.
  EXPECT_FALSE(ReadClipObject(b.substr(0, b.size() - 16), &back));
  ClipObject bad = o;
  bad.cls = 7;
  // The builder does not check the class, so the refusal comes from the reader.
  EXPECT_FALSE(ReadClipObject(BuildClipObject(bad), &back));
}

TEST(NameOperations, PasteEstablishesADefinitionWithItsFixTimeAndProperties) {
  ClipObject o;
  o.cls = 3;
  o.name = "F";
  int32_t stamp[7] = {2025, 1, 2, 3, 4, 5, 0};
  std::copy(std::begin(stamp), std::end(stamp), o.fixTime);
  o.properties[1] = 1;
  o.value = nested({chars("R←F"), chars("R←1")});
  FakeClip clip;
  clip.bytes = BuildClipObject(o);
  Interp in;
  NameOpEnv env;
  env.link = &in;
  env.clipboard = &clip;
  EXPECT_EQ(NameOperation(env, NO_PASTE, u""), 0);
  ASSERT_EQ(in.sent.size(), 3u);
  // The definition is sent with no name, since its first line, R←F, carries it. The fix time and
  // the properties follow and address the function by that name, so it must be established before
  // them.
  EXPECT_EQ(in.sent[0], (Sent{4, 4, ""}));
  EXPECT_EQ(in.sent[0].third, o.value);
  EXPECT_EQ(in.sent[1], (Sent{4, 8, "F"}));
  EXPECT_EQ(in.sent[1].numbers, std::vector<int32_t>(std::begin(stamp), std::end(stamp)));
  EXPECT_EQ(in.sent[2], (Sent{4, 7, "F"}));
  EXPECT_EQ(in.sent[2].numbers, (std::vector<int32_t>{0, 1, 0, 0}));
  EXPECT_EQ(in.last(), u"Clipboard definition established in workspace");
}

TEST(NameOperations, PasteOutcomes) {
  ClipObject var;
  var.cls = 2;
  var.name = "V";
  var.value = ints({4, 5});
  // A variable takes a single request, with no fix time or properties after it. Success with
  // reason 0 or 2 and the errors (1 3) and (3 1) have messages of their own, and the unknown (7 7)
  // falls back to a system error.
  struct Case {
    std::string saveAnswer;
    std::u16string text;
    size_t requests;
  } cases[] = {
      {ok(chars("")), u"Clipboard value assigned in workspace", 1},
      {ok(chars(""), 2), u"Object pasted, SI Warning", 1},
      {nested({ints({1, 3}), chars("")}), u"WS Full", 1},
      {nested({ints({3, 1}), chars("")}), u"Name has no value", 1},
      {nested({ints({7, 7}), chars("")}), u"System error", 1},
  };
  for (const Case& c : cases) {
    FakeClip clip;
    clip.bytes = BuildClipObject(var);
    Interp in;
    in.answerFor[2] = c.saveAnswer;
    NameOpEnv env;
    env.link = &in;
    env.clipboard = &clip;
    NameOperation(env, NO_PASTE, u"");
    EXPECT_EQ(in.last(), c.text);
    ASSERT_EQ(in.sent.size(), c.requests);
    EXPECT_EQ(in.sent[0], (Sent{4, 2, "V"}));
  }
  // Nothing is sent while a request waits.
  FakeClip clip;
  clip.bytes = BuildClipObject(var);
  Interp busy;
  busy.waiting = true;
  NameOpEnv env;
  env.link = &busy;
  env.clipboard = &clip;
  EXPECT_EQ(NameOperation(env, NO_PASTE, u""), 1);
  EXPECT_TRUE(busy.sent.empty());
}

TEST(NameOperations, ADescriptionCutsALongName) {
  Interp in;
  in.names["L"].cls = 1;
  // This name has 33 characters; the description below shows the first 30 and three dots.
  in.names["ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG"].cls = 1;
  std::u16string shown;
  NameOpEnv env;
  env.link = &in;
  env.popup = [&](const std::u16string& t) { shown = t; };
  EXPECT_EQ(NameOperation(env, NO_DESCRIBE, u"L"), 0);
  EXPECT_EQ(shown, u"Name:  L\nClass: Label\n");
  NameOperation(env, NO_DESCRIBE, u"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG");
  EXPECT_EQ(shown, u"Name:  ABCDEFGHIJKLMNOPQRSTUVWXYZABCD...\nClass: Label\n");
  // No name under the pointer: nothing is asked.
  size_t before = in.sent.size();
  EXPECT_EQ(NameOperation(env, NO_DESCRIBE, u""), 0);
  EXPECT_EQ(in.sent.size(), before);
}

TEST(FileSelection, EachCommandQueuesItsLines) {
  // The quote in the path must come out doubled, or it would end the quoted file name early.
  FileSelection s{u"/tmp/it's here/ws.apl", {u"A", u"B", u"C"}};
  std::u16string head = u"      )COPY '/tmp/it''s here/ws.apl'";
  // COPY gives one line for each name, while LOAD takes the whole file and gives one line however
  // many names are selected.
  EXPECT_EQ(FileCommandLines(NO_FILE_COPY, s), (std::vector<std::u16string>{head + u" A", head + u" B", head + u" C"}));
  EXPECT_EQ(FileCommandLines(NO_FILE_LOAD, s), (std::vector<std::u16string>{u"      )LOAD '/tmp/it''s here/ws.apl'"}));
  EXPECT_EQ(FileCommandLines(NO_FILE_PIN, FileSelection{u"x.atf", {}}),
            (std::vector<std::u16string>{u"      )PIN 'x.atf'"}));
  // A name that is more than one word would add words to the command.
  EXPECT_TRUE(FileCommandLines(NO_FILE_IN, FileSelection{u"x.atf", {u"A )OFF"}}).empty());
}

TEST(FileSelection, ThePayloadIsReadOnlyWhenWellFormed) {
  // Two characters of four bytes each, low byte first. The length 8 is given because the zero
  // bytes would otherwise end the string after "A".
  std::string wide = cdrtext::item(CDR_CHAR4, 1, {2}, std::string("A\0\0\0B\0\0\0", 8), 2);
  FileSelection s;
  std::u16string why;
  ASSERT_TRUE(ReadFileSelection(nested({chars("ws.apl"), nested({chars("X"), wide})}), &s, &why));
  EXPECT_EQ(s.file, u"ws.apl");
  EXPECT_EQ(s.names, (std::vector<std::u16string>{u"X", u"AB"}));
  EXPECT_FALSE(ReadFileSelection(nested({ints({1}), nested({chars("X")})}), &s, &why));
  EXPECT_EQ(why, u"System error, invalid type of filename CDR.");
  EXPECT_FALSE(ReadFileSelection(nested({chars("ws.apl"), nested({ints({1})})}), &s, &why));
  EXPECT_EQ(why, u"System error, invalid type of object name CDR.");
  EXPECT_FALSE(ReadFileSelection("short", &s, &why));
}

TEST(FileSelection, PastingThreeNamesUnderCopyQueuesThreeLines) {
  FakeClip clip;
  // Marks the contents as a file selection, which the file commands accept and Paste refuses.
  clip.which = 0;
  clip.bytes = nested({chars("ws"), nested({chars("A"), chars("B"), chars("C")})});
  Interp in;
  std::vector<std::u16string> queued;
  std::u16string popup;
  NameOpEnv env;
  env.link = &in;
  env.clipboard = &clip;
  env.queueCommands = [&](const std::vector<std::u16string>& l) { queued.insert(queued.end(), l.begin(), l.end()); };
  env.popup = [&](const std::u16string& t) { popup = t; };
  EXPECT_EQ(NameOperation(env, NO_FILE_COPY, u""), 0);
  EXPECT_EQ(queued.size(), 3u);
  queued.clear();
  EXPECT_EQ(NameOperation(env, NO_FILE_LOAD, u""), 0);
  EXPECT_EQ(queued, (std::vector<std::u16string>{u"      )LOAD 'ws'"}));
  EXPECT_EQ(NameOperation(env, NO_DESCRIBE_CLIP, u""), 0);
  EXPECT_EQ(popup, u"Filename: ws\n   A\n   B\n   C");
  // Paste wants an object, and a file selection holds none.
  EXPECT_EQ(NameOperation(env, NO_PASTE, u""), 1);
  EXPECT_EQ(in.last(), u"System error, clipboard format unavailable.");
  // The file commands only queue lines for the session; none of them sends the interpreter a
  // request.
  EXPECT_TRUE(in.sent.empty());
}

// ---- the Open Object dialog's choices --------------------------------------------------------

TEST(OpenObject, NameListAnswersAndChoices) {
  std::vector<std::u16string> names;
  // Rows of a matrix are padded to one width, so the trailing blanks are taken off each name. The
  // list is accepted bare or behind a (0 0) answer.
  EXPECT_TRUE(ReadNameList(matrix({"ALPHA ", "B     "}), &names));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ALPHA", u"B"}));
  EXPECT_TRUE(ReadNameList(nested({ints({0, 0}), matrix({"Z"})}), &names));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Z"}));
  // Another first item, or a list that is no matrix, is a system error.
  EXPECT_FALSE(ReadNameList(nested({ints({1, 2}), matrix({"Z"})}), &names));
  EXPECT_FALSE(ReadNameList(chars("Z"), &names));
  EXPECT_FALSE(ReadNameList(std::string(8, 'x'), &names));

  std::vector<std::u16string> entries = {u"A", u"B"};
  // A selected entry wins over the text in the box. Only with no selection, -1, does the typed
  // text count, with its outer blanks removed.
  EXPECT_EQ(OpenObjectChoice(entries, 1, u"typed"), u"B");
  EXPECT_EQ(OpenObjectChoice(entries, -1, u"  NEW "), u"NEW");
  EXPECT_EQ(OpenObjectChoice(entries, -1, u"   "), u"");  // an empty box opens nothing
  std::vector<int> buttons;
  for (uint32_t t = 0; t < 6; ++t) buttons.push_back(TypeButtonOfOption(t));
  EXPECT_EQ(buttons, (std::vector<int>{3106, 3111, 3108, 3107, 3110, 3109}));
  // The buttons do not follow the order of the options, so the two mappings are checked to be
  // inverses of each other.
  for (int b : buttons) EXPECT_EQ(TypeButtonOfOption(TypeOptionOfButton(b)), b);
}

// ---- DISPLAY through a second interpreter ----------------------------------------------------

std::vector<std::u16string> formatted(const std::string& value, bool useDisplay, std::u16string* first,
                                      std::u16string* second, const std::string& ws = "4m") {
  // Gives the rows of the formatted value, or no rows when the formatter failed or its result was
  // not a character array; the two message lines tell the caller why a format failed.
  auto out = FormatWithSlaveInterpreter(value, useDisplay, ws, first, second);
  if (!out) return {};
  auto rows = CharacterRows(cdrtext::view(*out));
  return rows ? *rows : std::vector<std::u16string>{};
}

TEST(SlaveInterpreter, DisplaysANestedArray) {
  std::u16string first, second;
  // The expected box is the interpreter's own DISPLAY form: the arrow marks a vector, ~ a numeric
  // item and ∊ a nested one.
  auto rows = formatted(nested({chars("abc"), ints({1, 2})}), true, &first, &second);
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"┌→──────────┐", u"│┌→──┐ ┌→──┐│", u"││abc│ │1 2││", u"│└───┘ └~──┘│",
                                               u"└∊──────────┘"}))
      << apl(first) << " " << apl(second);
  EXPECT_TRUE(first.empty());
}

TEST(SlaveInterpreter, AFailureNamesItsStepAndTheNextCallStartsAfresh) {
  std::u16string first, second;
  // No DEFAULT_DISPLAY can be copied here: the COPY step fails and says so.
  EXPECT_TRUE(formatted(ints({1}), false, &first, &second).empty());
  EXPECT_EQ(first, u"System Error");
  EXPECT_FALSE(second.empty());
  // Too small a workspace for the value.
  std::string big = cdrtext::item(CDR_INT, 1, {400000}, std::string(1600000, '\1'), 400000);
  // The value has 400,000 integers of four bytes, 1,600,000 bytes in all, which can not fit a 1m
  // workspace.
  EXPECT_TRUE(formatted(big, true, &first, &second, "1m").empty());
  EXPECT_TRUE(second == u"Array too large" || second == u"WS FULL") << apl(second);
  // A start that cannot be made.
  EXPECT_TRUE(formatted(ints({1}), true, &first, &second, "nonsense").empty());
  EXPECT_EQ(second.substr(0, 34), u"Unable to start slave interpreter.") << apl(second);
  // After three failed calls, each at a different step, an ordinary value is displayed again, so
  // no failure leaves anything behind that stops the next start.
  EXPECT_EQ(formatted(ints({7}), true, &first, &second), (std::vector<std::u16string>{u"┌→┐", u"│7│", u"└~┘"}));
}

// Does nothing; only its address matters, as the mark that the handler is still the one installed
// here.
void ownFault(int) {}

TEST(SlaveInterpreter, TheSessionManagersFaultHandlersStay) {
  struct sigaction mine {
  }, before[2]{}, after{};
  mine.sa_handler = ownFault;
  sigemptyset(&mine.sa_mask);
  const int signals[2] = {SIGSEGV, SIGFPE};
  // The handlers from before the test are kept in before, so that they can be put back.
  for (int k = 0; k < 2; ++k) sigaction(signals[k], &mine, &before[k]);
  std::u16string first, second;
  EXPECT_FALSE(formatted(ints({1, 2}), true, &first, &second).empty());
  for (int k = 0; k < 2; ++k) {
    // One call does both jobs: it restores the earlier handler and reports in after the one that
    // was installed until now. That must still be ownFault, though an interpreter has run in this
    // process in between.
    sigaction(signals[k], &before[k], &after);
    EXPECT_EQ(after.sa_handler, ownFault) << signals[k];
  }
}

}  // namespace
