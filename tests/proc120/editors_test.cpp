// The editors' and command channels' readers and builders without windows: which names open,
// what a fetch answer opens, what a save sends and what its answer says, the conversions of a
// program's command arguments, the commands themselves, their answers and the editors' event
// records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/cdr.h>

#include "cdrtext.h"
#include "editors.h"
#include "sessdebug.h"

namespace {

using namespace cdrtext;
using proc120::ChannelCommand;
using proc120::EditorKind;

// The eight bytes are copied as they lie in memory, so the item holds the host's own byte order,
// the form that valid() demands.
std::string real(double v) {
  std::string d(8, '\0');
  memcpy(d.data(), &v, 8);
  return item(CDR_REAL, 0, {}, d, 1);
}
std::string cmplx(double re, double im) {
  std::string d(16, '\0');
  memcpy(d.data(), &re, 8);
  memcpy(d.data() + 8, &im, 8);
  return item(CDR_CMPX, 0, {}, d, 1);
}
// The one element sits in the top bit of its byte, so true is 0x80 and not 1; ItemToInteger must
// read it back as 1.
std::string boolean(bool b) { return item(CDR_BOOL, 0, {}, std::string(1, char(b ? 0x80 : 0)), 1); }
// The second argument of ints is the rank: 0 makes a single number without dimensions, where
// ints({v}) would make a vector of one element.
std::string scalar(int32_t v) { return ints({v}, 0); }
// The dimension and the element count are in characters while the data takes four bytes for each,
// so U"⍳" has count 1 and four data bytes.
std::string wide(const std::u32string& t) {
  std::string d(4 * t.size(), '\0');
  memcpy(d.data(), t.data(), d.size());
  return item(CDR_CHAR4, 1, {uint32_t(t.size())}, d, uint32_t(t.size()));
}
// The data runs row by row and must hold rows × cols bytes, because the element count is taken
// from the dimensions and not from the string.
std::string matrix(uint32_t rows, uint32_t cols, const std::string& data) {
  return item(CDR_CHAR1, 2, {rows, cols}, data, rows * cols);
}
// The shape that both ReadFetchAnswer and ReadSaveAnswer take apart: a two-number vector first,
// then the object. What detail means depends on code; with code 0 a fetch gives the name class
// there.
std::string answer(int32_t code, int32_t detail, const std::string& object) {
  return nested({ints({code, detail}), object});
}
// An empty nested vector: no items, and its prototype (an empty text) after the offset.
std::string emptyNested() {
  // These 32 bytes are the header, the dimension at byte 16, which stays zero for no items, and
  // the prototype's offset at byte 20, padded out to where the prototype starts.
  std::string v(32, '\0');
  CdrPutHeader(v.data(), 0, 0, CDR_NESTED, 1);
  // Even with no items one offset is present; it points just past the 32-byte head, where the
  // empty text is appended next.
  put32(v, 20, 32);
  v += chars("");
  // The total size can be filled in only now, since it counts the prototype as well. With the zero
  // written at first the value would not validate.
  put32(v, 4, uint32_t(v.size()));
  return v;
}
// The result points into v's own bytes, so v must outlive it and must not change while it is in
// use.
const CdrHeader* sub(const std::string& v, uint32_t i) { return CdrSubC(view(v), i); }
// Bytes as hex digits, for comparisons that show where they differ.
std::string hex(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative, and so would the index made
    // from it; as an unsigned value both halves stay within 0 to 15.
    auto b = static_cast<unsigned char>(c);
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

// Passing the check is not enough: the form it reports must be the host one as well. Starting form
// at -1 keeps an unset result from counting as a match.
bool valid(const std::string& v) {
  int form = -1;
  return CdrValidate(v.data(), v.size(), &form) == CDR_OK && form == CDR_FORM_HOST;
}

// A prefix S∆ or T∆ is refused once at least one character follows it, be it a digit or another ∆.
// S∆ alone is an ordinary name, and so is SX, which lacks the ∆.
TEST(EditorNames, SystemTraceAndStopNamesAreRefused) {
  struct Case {
    std::u16string name;
    bool refused;
  } cases[] = {
      {u"⎕IO", true}, {u"S∆FOO", true}, {u"T∆FOO", true}, {u"T∆1", true},
      {u"S∆", false}, {u"SX", false},   {u"S∆∆", true},   {u"FOO", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!proc120::EditNameRefusal(c.name).empty(), c.refused) << c.name.size();
  EXPECT_EQ(proc120::EditNameRefusal(u"S∆FOO"), u"Trace and stop vectors can not be edited.");
  EXPECT_EQ(proc120::EditNameRefusal(u"⎕PP"), u"System names can not be edited.");
}

// Columns count from 0. In "      FOO←3" the name fills columns 6 to 8, so 7 is inside it and 9,
// on the arrow, still finds it because the name ends right before. In "A+ B" column 2 is a blank
// after a plus sign, so neither side gives a name.
TEST(EditorNames, TheWordUnderThePointerIsTheWholeName) {
  struct Case {
    std::u16string line;
    int32_t column;
    std::u16string name;
  } cases[] = {
      {u"      FOO←3", 7, u"FOO"},  // inside
      {u"      FOO←3", 9, u"FOO"},  // just after it
      {u"Z←A∆B_1+2", 4, u"A∆B_1"},  // ∆, _ and digits belong to it
      {u"X←12AB", 4, u"AB"},        // digits before it are a number's
      {u"⎕IO←0", 1, u"⎕IO"},        // a system name keeps its ⎕
      {u"A+ B", 2, u""},            // a blank between names
      {u"", 0, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(proc120::NameAt(c.line, c.column), c.name) << int(c.column);
}

TEST(FetchRequest, NameFollowsAFixedHeadAndLongNamesDoNotFit) {
  std::string r = proc120::BuildFetchRequest(u"FOO");
  ASSERT_TRUE(valid(r));
  // The outer head is 16 bytes, a 4-byte dimension and two 4-byte offsets, 28 in all, padded to
  // 32. The number pair also takes 28 bytes padded to 32, which makes 64. The name takes 20 + 3
  // bytes, padded to 32 again.
  EXPECT_EQ(r.size(), 64u + 32u);
  EXPECT_EQ(static_cast<const uint32_t*>(CdrDataC(view(r)))[0], 32u);
  EXPECT_EQ(static_cast<const uint32_t*>(CdrDataC(view(r)))[1], 64u);
  // The second number tells the requests apart: 1 asks for an object, while BuildSaveRequest sends
  // 2 for a variable and 4 for a definition.
  EXPECT_EQ(elements(sub(r, 0)), (std::vector<int32_t>{4, 1}));
  EXPECT_EQ(text(sub(r, 1)), "FOO");
  // A name of 256 characters fits the 340-byte record; one more does not.
  std::string longest = proc120::BuildFetchRequest(std::u16string(256, u'A'));
  ASSERT_TRUE(valid(longest));
  EXPECT_EQ(sub(longest, 1)->count, 256u);
  // The name's item starts at byte 64 and has 20 bytes ahead of its characters: 64 + 20 + 256 =
  // 340. One character more is refused with an empty string, so a caller has to check for that;
  // the name is not cut short.
  EXPECT_TRUE(proc120::BuildFetchRequest(std::u16string(257, u'A')).empty());
}

// The name class decides as much as the shape does. The same kind of character matrix loses its
// trailing blanks as a definition but keeps them as a variable, and a matrix without rows is a
// locked object in class 3 but an empty text to edit in class 2.
TEST(FetchAnswer, TheObjectsShapeChoosesTheEditor) {
  struct Case {
    const char* what;
    std::string object;
    int32_t cls;
    EditorKind kind;
    std::vector<std::u16string> lines;
    int32_t type;
    std::u16string error;
  } cases[] = {
      {"definition", nested({wide(U"Z←F X"), chars("Z")}), 3, EditorKind::kText, {u"Z←F X", u"Z"}, -1, u""},
      {"definition rows trimmed", matrix(2, 4, "F X Z   "), 3, EditorKind::kText, {u"F X", u"Z"}, -1, u""},
      {"matrix rows kept whole", matrix(2, 3, "AB CD "), 2, EditorKind::kText, {u"AB ", u"CD "}, 0, u""},
      {"matrix without rows", matrix(0, 5, ""), 2, EditorKind::kText, {}, 0, u""},
      {"locked: no rows", matrix(0, 5, ""), 3, EditorKind::kError, {}, -1, u"Defn Error - Object is locked"},
      {"locked: no items", emptyNested(), 4, EditorKind::kError, {}, -1, u"Defn Error - Object is locked"},
      {"vector split at line ends", chars("A\r\nB\nC"), 2, EditorKind::kText, {u"A", u"B", u"C"}, 2, u""},
      {"vector of vectors", nested({chars("A"), wide(U"⍳")}), 2, EditorKind::kText, {u"A", u"⍳"}, 3, u""},
      {"numeric item", nested({chars("A"), ints({1})}), 2, EditorKind::kError, {}, -1, u"Domain Error"},
      {"matrix item",
       nested({matrix(1, 1, "A")}),
       2,
       EditorKind::kError,
       {},
       -1,
       u"Rank Error - Array element is not rank 1 or 2"},
      {"numeric matrix", item(CDR_INT, 2, {1, 1}, std::string(4, '\0'), 1), 2, EditorKind::kGrid, {}, -1, u""},
      {"numeric vector", ints({1, 2}), 2, EditorKind::kError, {}, -1, u"Rank Error"},
      {"rank 3 text",
       item(CDR_CHAR1, 3, {1, 1, 1}, "A", 1),
       2,
       EditorKind::kError,
       {},
       -1,
       u"Rank Error - Array is not rank 1 or 2"},
  };
  for (const Case& c : cases) {
    // The requested class 3 and type 0 have no say here: with code 0 the class comes from the
    // answer's detail, and the variable type from the object itself.
    proc120::EditorContent got = proc120::ReadFetchAnswer(answer(0, c.cls, c.object), u"N", 3, 0);
    EXPECT_EQ(int(got.kind), int(c.kind)) << c.what;
    EXPECT_EQ(got.lines, c.lines) << c.what;
    EXPECT_EQ(got.error, c.error) << c.what;
    // The type and class are compared for text editors alone, so the -1 in the grid and error rows
    // is a filler and not an expected value. For definitions, -1 is the type that must come back.
    if (c.kind == EditorKind::kText) {
      EXPECT_EQ(got.variableType, c.type) << c.what;
      EXPECT_EQ(got.nameClass, c.cls) << c.what;
    }
  }
}

// Under code 0 the detail is a name class that cannot be edited; under code 1 it picks the
// shortage, and 99 shows the text for a detail without one of its own. An unknown code is shown
// with both numbers. The last three rows are no (code detail) object pair at all and must end as
// an error, not be read further.
TEST(FetchAnswer, FailuresAndNamesWithoutAnObject) {
  struct Case {
    std::string bytes;
    std::u16string error;
  } cases[] = {
      {answer(0, 0, chars("")), u"Defn Error - Name has no value"},
      {answer(0, 1, chars("")), u"Defn Error - Name is a label"},
      {answer(0, -1, chars("")), u"Defn Error - Invalid name"},
      {answer(0, 7, chars("")), u"Defn Error - Unsupported name class"},
      {answer(1, 3, chars("")), u"WS Full"},
      {answer(1, 99, chars("")), u"System Limit - Shared memory shortage"},
      {answer(2, 0, chars("")), u"Defn Error - Object is external"},
      {answer(9, 1, chars("")), u"System Error - Event Type: 9 1"},
      {ints({0, 2}), u"System Error"},            // not nested
      {nested({ints({0, 2})}), u"System Error"},  // one item
      {std::string("\x20\x20garbage-bytes-here", 20), u"System Error"},
  };
  for (const Case& c : cases) {
    proc120::EditorContent got = proc120::ReadFetchAnswer(c.bytes, u"N", 3, 0);
    EXPECT_EQ(int(got.kind), int(EditorKind::kError));
    EXPECT_EQ(got.error, c.error);
  }
  // A new function holds its name, a new operator its name in parentheses, a new variable is
  // empty text of the chosen type or another editor.
  proc120::EditorContent fn = proc120::ReadFetchAnswer(answer(3, 1, chars("")), u"NEW", 3, 0);
  // Code 3 marks a name that has no object yet. Now the requested class and type count, which a
  // code 0 answer ignores: class 3 is a function, 4 an operator, 2 a variable.
  EXPECT_TRUE(fn.isNew);
  EXPECT_EQ(fn.lines, std::vector<std::u16string>{u"NEW"});
  EXPECT_EQ(proc120::ReadFetchAnswer(answer(3, 1, chars("")), u"OP", 4, 0).lines, std::vector<std::u16string>{u"(OP)"});
  proc120::EditorContent var = proc120::ReadFetchAnswer(answer(3, 1, chars("")), u"V", 2, 3);
  EXPECT_EQ(var.nameClass, 2);
  EXPECT_EQ(var.variableType, 3);
  EXPECT_TRUE(var.lines.empty());
  // For a new variable the requested type picks the editor: 3 gave text above, 4 gives the grid
  // and 1 a dialog.
  EXPECT_EQ(int(proc120::ReadFetchAnswer(answer(3, 1, chars("")), u"V", 2, 4).kind), int(EditorKind::kGrid));
  EXPECT_EQ(int(proc120::ReadFetchAnswer(answer(3, 1, chars("")), u"V", 2, 1).kind), int(EditorKind::kDialog));
}

TEST(SaveRequest, EachVariableTypeComesBackAsItWasEdited) {
  const std::vector<std::u16string> lines = {u"AB", u"CDEF", u""};
  // A matrix as wide as the longest line, blank-filled.
  std::string m = proc120::BuildSaveRequest(2, 0, u"M", lines);
  ASSERT_TRUE(valid(m));
  EXPECT_EQ(elements(sub(m, 0)), (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(text(sub(m, 1)), "M");
  const CdrHeader* mat = sub(m, 2);
  ASSERT_EQ(mat->rank, 2);
  // The empty last line counts as a row, which makes 3, and CDEF sets the width of 4. AB is filled
  // up with two blanks and the empty line with four.
  EXPECT_EQ(CdrDimsC(mat)[0], 3u);
  EXPECT_EQ(CdrDimsC(mat)[1], 4u);
  EXPECT_EQ(text(mat), "AB  CDEF    ");
  // One vector with CR LF between the lines, none after the last; read back as the same lines.
  std::string v = proc120::BuildSaveRequest(2, 2, u"V", {u"A", u"B", u"C"});
  ASSERT_TRUE(valid(v));
  EXPECT_EQ(text(sub(v, 2)), "A\r\nB\r\nC");
  // The item's own size field covers all of its bytes, so this cuts it out as a value of its own,
  // which can be wrapped as the object of a fetch answer.
  std::string item2(reinterpret_cast<const char*>(sub(v, 2)), sub(v, 2)->size);
  EXPECT_EQ(proc120::ReadFetchAnswer(answer(0, 2, item2), u"V", 3, 0).lines,
            (std::vector<std::u16string>{u"A", u"B", u"C"}));
  // A vector of vectors; a character without a one-byte code makes its item four-byte.
  std::string n = proc120::BuildSaveRequest(2, 3, u"N", {u"A", u"一"});
  ASSERT_TRUE(valid(n));
  // The one-byte or four-byte choice is made for each line on its own: A stays one-byte although
  // its neighbour needs four.
  EXPECT_EQ(sub(n, 2)->type, CDR_NESTED);
  EXPECT_EQ(CdrSubC(sub(n, 2), 0)->type, CDR_CHAR1);
  EXPECT_EQ(CdrSubC(sub(n, 2), 1)->type, CDR_CHAR4);
  // A definition goes as (4 4) with an empty name: its header names it.
  std::string d = proc120::BuildSaveRequest(3, -1, u"F", {u"Z←F X", u"Z←X"});
  ASSERT_TRUE(valid(d));
  EXPECT_EQ(elements(sub(d, 0)), (std::vector<int32_t>{4, 4}));
  // The name item is still sent, with no characters, so the object stays the third item in both
  // kinds of request.
  EXPECT_EQ(sub(d, 1)->count, 0u);
  ASSERT_EQ(sub(d, 2)->count, 2u);
  // An empty vector of vectors is one empty line.
  std::string e = proc120::BuildSaveRequest(2, 3, u"E", {});
  ASSERT_TRUE(valid(e));
  EXPECT_EQ(sub(e, 2)->count, 1u);
}

// An edit that changes nothing must not alter the value. The lines alone cannot ensure that: they
// do not tell LF from CR LF, or a single character from a vector of one. The form that
// ReadFetchAnswer fills and BuildSaveRequest takes carries those differences.
TEST(SaveRequest, AVariableSavedAsItOpenedIsTheSameValue) {
  // The number of dimensions gives the rank, so an empty list makes a single character and {2, 2}
  // a matrix.
  auto c4 = [](const std::u32string& t, const std::vector<uint32_t>& dims) {
    std::string d(reinterpret_cast<const char*>(t.data()), 4 * t.size());
    return item(CDR_CHAR4, int(dims.size()), dims, d, uint32_t(t.size()));
  };
  const std::string cases[] = {
      chars("ab\ncd\nef"),
      chars("ab\rcd"),
      chars("ab\r\ncd"),
      item(CDR_CHAR1, 0, {}, "x", 1),
      nested({chars("ab"), chars(""), item(CDR_CHAR1, 0, {}, "c", 1), chars("de")}),
      c4(U"a\U0001F600b\u4E00", {4}),
      nested({c4(U"\U0001F600", {}), c4(U"x\U00010348y", {3})}),
      c4(U"a\U0001F600b\u4E00", {2, 2}),
      emptyNested(),
      item(CDR_CHAR1, 2, {0, 3}, "", 0),
  };
  for (const std::string& object : cases) {
    proc120::EditorContent c = proc120::ReadFetchAnswer(answer(0, 2, object), u"V", 3, 0);
    ASSERT_EQ(int(c.kind), int(EditorKind::kText)) << hex(object);
    std::string req = proc120::BuildSaveRequest(2, c.variableType, u"V", c.lines, &c.form);
    ASSERT_TRUE(valid(req)) << hex(object);
    // Whole items are compared byte for byte, header and padding included, so a change of rank,
    // type or prototype shows up as well as a change of text.
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(sub(req, 2)), sub(req, 2)->size)), hex(object));
  }
  // Changed text: new lines take the vector's own line end; a scalar's line that changed, or a
  // line that was not one, goes as a vector.
  proc120::EditorContent lf = proc120::ReadFetchAnswer(answer(0, 2, chars("ab\ncd")), u"V", 3, 0);
  std::string v = proc120::BuildSaveRequest(2, 2, u"V", {u"ab", u"cd", u"e"}, &lf.form);
  // The form remembers LF from the opened vector, so the added line is joined with LF too. Without
  // a form, as in the test before this one, CR LF is used.
  EXPECT_EQ(text(sub(v, 2)), "ab\ncd\ne");
  proc120::EditorContent n = proc120::ReadFetchAnswer(
      answer(0, 2, nested({item(CDR_CHAR1, 0, {}, "c", 1), item(CDR_CHAR1, 0, {}, "d", 1)})), u"V", 3, 0);
  std::string ns = proc120::BuildSaveRequest(2, 3, u"V", {u"x", u"d", u"e"}, &n.form);
  ASSERT_TRUE(valid(ns));
  // The opened items were the single characters c and d. The first line is now x, so it becomes a
  // vector (rank 1); d is unchanged and stays rank 0; e has no earlier item and becomes a vector.
  EXPECT_EQ(CdrSubC(sub(ns, 2), 0)->rank, 1);
  EXPECT_EQ(CdrSubC(sub(ns, 2), 1)->rank, 0);
  EXPECT_EQ(CdrSubC(sub(ns, 2), 2)->rank, 1);
  // The form belongs to the type it was read as: as a matrix the same lines are rows.
  std::string m = proc120::BuildSaveRequest(2, 0, u"V", lf.lines, &lf.form);
  EXPECT_EQ(text(sub(m, 2)), "abcd");
  // A matrix's width counts characters: one above U+FFFF is one column.
  std::string wm = proc120::BuildSaveRequest(2, 0, u"V", {u"a\U0001F600", u"b"});
  ASSERT_TRUE(valid(wm));
  ASSERT_EQ(sub(wm, 2)->type, CDR_CHAR4);
  // The first line has three UTF-16 units, a and a surrogate pair, but two characters. Counting
  // units would make the matrix one column too wide.
  EXPECT_EQ(CdrDimsC(sub(wm, 2))[1], 2u);
  const auto* cells = static_cast<const uint32_t*>(CdrDataC(sub(wm, 2)));
  // The shorter row is filled with a blank that is four bytes wide like the other cells, so row
  // two reads b and U+0020.
  EXPECT_EQ(std::vector<uint32_t>(cells, cells + 4), (std::vector<uint32_t>{'a', 0x1F600, 'b', ' '}));
  // A definition line above U+FFFF goes as one four-byte character.
  std::string d = proc120::BuildSaveRequest(3, -1, u"F", {u"Z←F", u"Z←'\U0001F600'"});
  const CdrHeader* line = CdrSubC(sub(d, 2), 1);
  ASSERT_EQ(line->type, CDR_CHAR4);
  // Z, ←, a quote, the character and a quote make five, though the line has six UTF-16 units. The
  // character is therefore element 3.
  ASSERT_EQ(line->count, 5u);
  EXPECT_EQ(static_cast<const uint32_t*>(CdrDataC(line))[3], 0x1F600u);
}

// The result code sorts the answers: 0 is saved, -1 is a refusal with its reason, and -2 is an
// answer that makes no sense for this request. That can hang on what was saved: (5 2) is a refusal
// for a definition but a System Error for a variable.
TEST(SaveAnswer, TextsByCodeAndDetail) {
  struct Case {
    std::string bytes;
    bool definition;
    int rc;
    std::u16string text;
  } cases[] = {
      {answer(0, 0, chars("G")), true, 0, u"Object saved"},
      {answer(0, 2, chars("G")), true, 0, u"Object saved, SI Warning"},
      {answer(0, 1, chars("G")), true, -2, u"System Error"},
      {answer(1, 3, chars("")), false, -1, u"WS Full - Workspace Full"},
      {answer(1, 5, chars("")), false, -1, u"System Limit - Resource unavailable"},
      {answer(1, 9, chars("")), true, -1, u"Defn Error - Unable to save object"},
      {answer(1, 4, chars("")), false, -2, u"System Error"},
      {answer(5, 2, chars("")), true, -1, u"Defn Error - Unable to save object"},
      {answer(5, 2, chars("")), false, -2, u"System Error"},
      {chars("nonsense"), true, -2, u"System Error"},
  };
  for (const Case& c : cases) {
    proc120::SaveOutcome o = proc120::ReadSaveAnswer(c.bytes, c.definition);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.text, c.text);
  }
  // The name comes out of the answer because a definition is sent without one. The caller learns
  // from here which object the header text named.
  EXPECT_EQ(proc120::ReadSaveAnswer(answer(0, 0, chars("G")), true).savedName, u"G");
}

// Blanks around a name are dropped before the check, but one inside refuses it. The limit here is
// 255 characters, one below what BuildFetchRequest can carry. Numbers and matrices are refused
// whatever they hold.
TEST(ArgumentConversions, NamesAreTrimmedAndChecked) {
  struct Case {
    std::string item;
    int rc;
    std::u16string name;
  } cases[] = {
      {chars("  ABC  "), 0, u"ABC"},
      {chars("1ABC"), -1, u""},
      {chars("A B"), -1, u""},
      {chars("    "), -1, u""},
      {chars(""), -1, u""},
      {chars(std::string(255, 'A')), 0, std::u16string(255, u'A')},
      {chars(std::string(256, 'A')), -1, u""},
      {wide(U"∆X_1¯"), 0, u"∆X_1¯"},
      {wide(U"A\U0001F600"), -1, u""},  // no wide form
      {ints({1}), -1, u""},
      {matrix(1, 1, "A"), -1, u""},
  };
  for (const Case& c : cases) {
    std::u16string got;
    EXPECT_EQ(proc120::ItemToName(view(c.item), &got), c.rc) << c.name.size();
    EXPECT_EQ(got, c.name);
  }
}

// A value is taken only if it is a whole number that fits 32 bits: 3.0 and 2+0i pass, 3.5, 2+1i
// and 3e10 do not, and -2147483648.0 is just inside. The CDR_APV case holds 5 and 1 as start and
// step with one element, so it reads as 5. A vector of one element passes there, while a 1 by 1
// matrix is refused.
TEST(ArgumentConversions, IntegersRealsAndFlagsAreExact) {
  struct Case {
    std::string item;
    int rc;
    int32_t value;
  } cases[] = {
      {scalar(7), 0, 7},
      {real(3.0), 0, 3},
      {cmplx(2, 0), 0, 2},
      {real(3.5), -1, 0},
      {cmplx(2, 1), -1, 0},
      {real(3e10), -1, 0},
      {real(-2147483648.0), 0, INT32_MIN},
      {boolean(true), 0, 1},
      {item(CDR_APV, 1, {1}, std::string("\x05\0\0\0\x01\0\0\0", 8), 1), 0, 5},
      {ints({1, 2}), -1, 0},
      {chars("1"), -1, 0},
      {item(CDR_INT, 2, {1, 1}, std::string(4, '\0'), 1), -1, 0},
  };
  for (const Case& c : cases) {
    // The start value -99 is expected by no case, so the comparison below proves that a refusal
    // writes 0 and does not leave the old value standing.
    int32_t v = -99;
    EXPECT_EQ(proc120::ItemToInteger(view(c.item), &v), c.rc) << c.value;
    EXPECT_EQ(v, c.value);
  }
  double d = 0;
  // The view points into a temporary string, which lives until the end of the full expression and
  // so outlasts the call.
  EXPECT_EQ(proc120::ItemToReal(view(real(0.5)), &d), 0);
  EXPECT_EQ(d, 0.5);
  EXPECT_EQ(proc120::ItemToReal(view(cmplx(1, 1)), &d), -1);
  int32_t f = -1;
  // The flag is the second item of the pair and must be exactly a permitted whole number: 1
  // passes, while 2 and 0.5 are refused and not taken as true.
  EXPECT_EQ(proc120::PairFlag(view(nested({chars("X"), scalar(1)})), &f), 0);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(proc120::PairFlag(view(nested({chars("X"), scalar(2)})), &f), -1);
  EXPECT_EQ(proc120::PairFlag(view(nested({chars("X"), real(0.5)})), &f), -1);
  std::string t;
  // A text held in four-byte characters is accepted too and comes back as a plain byte string.
  EXPECT_TRUE(proc120::ItemToText(view(wide(U"LOG")), &t));
  EXPECT_EQ(t, "LOG");
  EXPECT_FALSE(proc120::ItemToText(view(scalar(1)), &t));
}

TEST(EditorEventRecord, TextThenTheNameInFourByteCharacters) {
  std::string r = proc120::NewEditorEventCdr(u"A∆", "Save and Close");
  ASSERT_TRUE(valid(r));
  const CdrHeader* v = view(r);
  ASSERT_EQ(v->type, CDR_NESTED);
  ASSERT_EQ(v->count, 2u);
  EXPECT_EQ(static_cast<const uint32_t*>(CdrDataC(v))[0], 32u);
  // The second item begins right where the first one ends, so its offset follows from the length
  // of the event text and cannot be a fixed number.
  EXPECT_EQ(static_cast<const uint32_t*>(CdrDataC(v))[1], 32u + sub(r, 0)->size);
  EXPECT_EQ(text(sub(r, 0)), "Save and Close");
  ASSERT_EQ(sub(r, 1)->type, CDR_CHAR4);
  const auto* name = static_cast<const uint32_t*>(CdrDataC(sub(r, 1)));
  EXPECT_EQ(name[0], uint32_t(U'A'));
  EXPECT_EQ(name[1], uint32_t(U'∆'));
  // The size in the header must match the string's length exactly, because whoever embeds the
  // record copies it by one or the other.
  EXPECT_EQ(r.size(), size_t(v->size));
}

// Keywords match in upper case only, and each one has its own item counts, so an extra name after
// OPEN spoils the whole command. A message may have an empty name and may leave out its type; a
// given type of 1 passes and 2 does not. A wait must be a number and not negative.
TEST(ChannelCommands, KeywordsItemCountsAndArguments) {
  struct Case {
    const char* what;
    std::string bytes;
    ChannelCommand::Kind kind;
  } cases[] = {
      {"close", nested({chars("CLOSE"), chars("A")}), ChannelCommand::kClose},
      {"lower case", nested({chars("close"), chars("A")}), ChannelCommand::kBad},
      {"open", nested({wide(U"OPEN"), chars(" FOO ")}), ChannelCommand::kOpen},
      {"open, bad name", nested({chars("OPEN"), chars("1X")}), ChannelCommand::kBad},
      {"open, two names", nested({chars("OPEN"), chars("A"), chars("B")}), ChannelCommand::kBad},
      {"refresh", nested({chars("REFRESH"), chars("A")}), ChannelCommand::kRefresh},
      {"log query", nested({chars("LOG"), chars("QUERY")}), ChannelCommand::kLogQuery},
      {"log query file", nested({chars("LOG"), chars("QUERY"), chars("f")}), ChannelCommand::kBad},
      {"log save", nested({chars("LOG"), chars("SAVE")}), ChannelCommand::kLogSave},
      {"log open file", nested({chars("LOG"), chars("OPEN"), chars("/tmp/x.log")}), ChannelCommand::kLogOpen},
      {"log other", nested({chars("LOG"), chars("PRINT")}), ChannelCommand::kBad},
      {"message", nested({chars("MESSAGE"), chars(""), chars("Hello")}), ChannelCommand::kMessage},
      {"message type 1", nested({chars("MESSAGE"), chars("A"), chars("Hi"), scalar(1)}), ChannelCommand::kMessage},
      {"message type 2", nested({chars("MESSAGE"), chars(""), chars("Hello"), scalar(2)}), ChannelCommand::kBad},
      {"wait", nested({chars("WAIT"), scalar(10)}), ChannelCommand::kWait},
      {"wait negative", nested({chars("WAIT"), scalar(-1)}), ChannelCommand::kBad},
      {"wait text", nested({chars("WAIT"), chars("1")}), ChannelCommand::kBad},
      {"keyword alone", nested({chars("WAIT")}), ChannelCommand::kBad},
      {"not nested", chars("CLOSE"), ChannelCommand::kBad},
      {"not a CDR", std::string(40, 'x'), ChannelCommand::kBad},
  };
  for (const Case& c : cases) EXPECT_EQ(int(proc120::ReadChannelCommand(c.bytes).kind), int(c.kind)) << c.what;
  ChannelCommand w = proc120::ReadChannelCommand(nested({chars("WAIT"), real(0.5)}));
  EXPECT_EQ(int(w.kind), int(ChannelCommand::kWait));
  // The seconds are kept as a real number, so a wait of half a second is not rounded to 0 or 1.
  EXPECT_EQ(w.seconds, 0.5);
  ChannelCommand m = proc120::ReadChannelCommand(nested({chars("MESSAGE"), chars("A"), wide(U"⍳5"), boolean(true)}));
  EXPECT_EQ(m.name, u"A");
  EXPECT_EQ(m.text, u"⍳5");
  // The type was sent as a boolean, and it arrives as the number 1 just like the integer in the
  // table above.
  EXPECT_EQ(m.type, 1);
  EXPECT_EQ(proc120::ReadChannelCommand(nested({chars("LOG"), chars("OPEN"), chars("/tmp/x.log")})).file, "/tmp/x.log");
}

TEST(ChannelAnswer, CodeThenResultWithTheEmptyTextByDefault) {
  std::string a = proc120::BuildChannelAnswer(2, "");
  ASSERT_TRUE(valid(a));
  EXPECT_EQ(sub(a, 0)->rank, 0);
  EXPECT_EQ(element(sub(a, 0), 0), 2);
  // An empty string stands for no result and is replaced by an empty character vector, so a
  // program that reads the answer finds two items in either case.
  EXPECT_EQ(sub(a, 1)->type, CDR_CHAR1);
  EXPECT_EQ(sub(a, 1)->count, 0u);
  std::string lines = proc120::LinesToCdr({u"one", u"", u"⍳3"});
  std::string q = proc120::BuildChannelAnswer(0, lines);
  ASSERT_TRUE(valid(q));
  // The empty middle line keeps its place as an item of its own, so three lines give three items.
  ASSERT_EQ(sub(q, 1)->count, 3u);
  EXPECT_EQ(CdrSubC(sub(q, 1), 2)->type, CDR_CHAR4);
  std::string event = proc120::NewEditorEventCdr(u"A", "Change");
  // A result may itself be nested: the finished event record goes in whole as the second item, and
  // the answer around it still validates.
  EXPECT_TRUE(valid(proc120::BuildChannelAnswer(0, event)));
}

// ---- stop and trace marks of a definition editor ----

struct MarkCase {
  const char* what;
  int command;
  int32_t caretLine;  // and the line of the line numbers' context menu
  // Record numbers, where 0 is the header, in rising order as MarkedLines returns them.
  std::vector<int32_t> stopsBefore, stopsAfter;
  // The SEND_ bits that ApplyMarkCommand must return; 0 means that no mark changed and the
  // interpreter need not be told.
  int sends;
};

std::vector<int32_t> lines(const textwin::Mle& m, uint32_t bit) { return proc120::MarkedLines(&m, bit); }
// Text i has to end up as record i, because the line numbers in the tests, and the header's place
// at 0, rest on it.
void fill(textwin::Mle& m, const std::vector<std::u16string>& text) {
  std::vector<textwin::Line> add(text.size());
  for (size_t i = 0; i < text.size(); ++i) add[i].text = text[i];
  m.store.InsertRecords(-1, std::move(add), false);
}

// Only records 2, 4 and 5 of this definition hold statements; the header, the comment and the
// empty line are passed over. BP_STOP_FIRST takes the first statement that has no stop yet, so
// with 2 already set it adds 4, and with all three set it changes nothing and returns 0.
TEST(EditorMarks, EachDebugCommandChangesTheMarksItNames) {
  // Header, a comment, a labelled statement, an empty line, a statement, a branch.
  const std::vector<std::u16string> definition = {u"Z←F X", u"⍝ note", u"L1:Z←X", u"", u"Z←Z+1", u"→L1"};
  const MarkCase cases[] = {
      {"first statement", proc120::BP_STOP_FIRST, 0, {}, {2}, proc120::SEND_STOPS},
      {"first one not yet stopped", proc120::BP_STOP_FIRST, 0, {2}, {2, 4}, proc120::SEND_STOPS},
      {"no statement left: nothing sent", proc120::BP_STOP_FIRST, 0, {2, 4, 5}, {2, 4, 5}, 0},
      {"every statement", proc120::BP_STOP_EVERY, 0, {}, {2, 4, 5}, proc120::SEND_STOPS},
      {"every statement already", proc120::BP_STOP_EVERY, 0, {2, 4, 5}, {2, 4, 5}, 0},
      {"labelled lines, others kept", proc120::BP_STOP_LABELS, 0, {5}, {2, 5}, proc120::SEND_STOPS},
      {"caret line toggled on", proc120::ED_STOP_CARET, 4, {}, {4}, proc120::SEND_STOPS},
      {"caret line toggled off", proc120::ED_STOP_CARET, 4, {2, 4}, {2}, proc120::SEND_STOPS},
      {"the header takes no stop", proc120::ED_STOP_CARET, 0, {2}, {2}, 0},
      {"menu line", proc120::ED_STOP_MENULINE, 5, {}, {5}, proc120::SEND_STOPS},
      {"all stops removed", proc120::BP_STOP_NONE, 0, {2, 4}, {}, proc120::SEND_STOPS},
      {"both kinds removed", proc120::BP_CLEAR_ALL, 0, {2}, {}, proc120::SEND_STOPS | proc120::SEND_TRACES},
      {"a trace command leaves stops", proc120::BP_TRACE_EVERY, 0, {4}, {4}, proc120::SEND_TRACES},
  };
  for (const MarkCase& c : cases) {
    textwin::Mle m;
    fill(m, definition);
    for (int32_t l : c.stopsBefore) m.store.SetFlags(l, textwin::LF_STOP, 0);
    // The caret goes to the same line that is passed on as the menu's, so one field of the case
    // serves both ED_STOP_CARET and ED_STOP_MENULINE.
    m.store.MoveCaret(0, c.caretLine);
    EXPECT_EQ(proc120::ApplyMarkCommand(&m, c.command, c.caretLine), c.sends) << c.what;
    EXPECT_EQ(lines(m, textwin::LF_STOP), c.stopsAfter) << c.what;
    if (c.command == proc120::BP_TRACE_EVERY) {
      EXPECT_EQ(lines(m, textwin::LF_TRACE), (std::vector<int32_t>{2, 4, 5}));
    }
    // Whatever the command, the header must end up with neither mark, even when the caret stands
    // on it.
    EXPECT_EQ(m.store.At(0).flags & (textwin::LF_STOP | textwin::LF_TRACE), 0u) << c.what;
  }
}

TEST(EditorMarks, MarkedLinesGetTracesOnlyWhereTheyHoldCode) {
  textwin::Mle m;
  fill(m, {u"F", u"A←1", u"⍝ why", u"", u"B←2", u"C←3"});
  // Lines 1 to 4 marked in character marking: the comment and the empty line get nothing.
  m.SetCaret({0, 1});
  m.MarkSelectionStart();
  m.SetCaret({1, 4});
  m.MarkSelectionEnd();
  EXPECT_EQ(proc120::ApplyMarkCommand(&m, proc120::ED_TRACE_MARKED, 0), proc120::SEND_TRACES);
  EXPECT_EQ(lines(m, textwin::LF_TRACE), (std::vector<int32_t>{1, 4}));
  EXPECT_TRUE(lines(m, textwin::LF_STOP).empty());
  m.ResetSelection();
  // Without a marking the command does not fall back on the caret's line. It changes nothing and
  // returns 0.
  EXPECT_EQ(proc120::ApplyMarkCommand(&m, proc120::ED_TRACE_MARKED, 0), 0) << "no marking, nothing to send";
}

// The lowest bit is the leftmost digit, the reverse of the usual binary notation: 4 | 8 is 12,
// whose bits 2 and 3 fill the third and fourth places.
TEST(EditorMarks, ExecutionPropertiesShowOneDigitPerBit) {
  EXPECT_EQ(proc120::ExecutionPropertiesText(0), u"0 0 0 0");
  EXPECT_EQ(proc120::ExecutionPropertiesText(1), u"1 0 0 0");
  EXPECT_EQ(proc120::ExecutionPropertiesText(4 | 8), u"0 0 1 1");
}

}  // namespace
