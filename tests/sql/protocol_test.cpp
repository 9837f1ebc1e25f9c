// The request protocol of processor 227 without a database: the check of a request, the
// return code vector, message texts with their tokens, names, options and trace levels.
#include "sqlkit.h"

using namespace sqlkit;

namespace {

using V = std::vector<int>;

CdrVal ints(std::initializer_list<int32_t> v) { return mk_ints(v); }

TEST(SqlProtocol, TheDefaultReplyIsOneHundredAndTwelveBytes) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  std::string raw = c.send_raw(sqlp::cdr_write(mk_chars("CONNECT")));
  ASSERT_EQ(raw.size(), 112u);
  // Copies four bytes out instead of casting the pointer, which avoids alignment and aliasing
  // trouble, and reads them in the machine's own byte order.
  auto word = [&](size_t at) {
    uint32_t w;
    memcpy(&w, raw.data() + at, 4);
    return w;
  };
  EXPECT_EQ(word(0), 0x2020u);
  EXPECT_EQ(word(4), 112u);  // total size
  EXPECT_EQ(word(8), 2u);    // two items
  EXPECT_EQ(raw[12], 7);     // nested
  EXPECT_EQ(raw[13], 1);     // rank 1
  EXPECT_EQ(word(16), 2u);
  // The offsets add up with the sizes checked below: the outer part takes 32 bytes, the first item
  // 48 and so ends at 80, and the second 32, ending at the total of 112.
  EXPECT_EQ(word(20), 32u);  // item offsets
  EXPECT_EQ(word(24), 80u);
  // An item repeats the outer layout from its own start: size at +4, count at +8, type at +12. For
  // the item at 32 the size is therefore at 36 and the type at 44.
  EXPECT_EQ(word(36), 48u);  // the return code vector: 5 integers, 48 bytes
  EXPECT_EQ(raw[44], CDR_INT);
  // The data of a vector begins 20 bytes after its start, so the five codes lie at 52 to 71, and
  // the rest up to 80 is padding.
  for (size_t at = 52; at < 72; at += 4) EXPECT_EQ(word(at), 0u);
  EXPECT_EQ(word(84), 32u);  // the empty character vector, blank prototype
  EXPECT_EQ(raw[92], CDR_CHAR1);
  EXPECT_EQ(word(88), 0u);
  EXPECT_EQ(raw[100], ' ');
}

TEST(SqlProtocol, RequestsThatAreNoRequest) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  CdrVal scalar = sqlp::mk_scalar_char('C');
  CdrVal matrix = mk_chars("CONNECT");
  // The same seven characters with another shape, so that only the rank can cause the refusal.
  matrix.dims = {1, 7};
  struct Case {
    const char* what;
    CdrVal value;
    V expect;
  };
  // The five codes are fault, warning, more rows to come, message class and message number. Number
  // 112 answers a keyword that is not recognized, whether by its spelling, type or shape, and 113
  // a known keyword with a wrong number of arguments. Blanks around a keyword are dropped, but its
  // case is not changed.
  const Case cases[] = {
      {"simple", mk_chars("CONNECT"), V({0, 0, 0, 0, 0})},
      {"blanks around", mk_chars("  CONNECT "), V({0, 0, 0, 0, 0})},
      {"lower case", mk_chars("connect"), V({1, 0, 0, 1, 112})},
      {"two words", mk_chars("CONNECT NOW"), V({1, 0, 0, 1, 112})},
      {"keyword scalar", mk_nested({scalar, mk_chars("x")}, {2}), V({1, 0, 0, 1, 112})},
      {"keyword matrix", mk_nested({matrix}, {1}), V({1, 0, 0, 1, 112})},
      {"numbers", ints({1, 2, 3}), V({1, 0, 0, 1, 112})},
      {"empty", mk_chars(""), V({1, 0, 0, 1, 112})},
      {"two letters", mk_chars("CO"), V({1, 0, 0, 1, 112})},
      {"nine letters", mk_chars("CONNECTED"), V({1, 0, 0, 1, 112})},
      {"matrix request", matrix, V({1, 0, 0, 1, 112})},
      {"too few", req("PREP", {mk_chars("S1")}), V({1, 0, 0, 1, 113})},
      {"too many", req("FETCH", std::vector<CdrVal>(100, mk_chars("S1"))), V({1, 0, 0, 1, 113})},
      {"ssid", req("SSID"), V({1, 0, 0, 1, 161})},
  };
  for (const Case& k : cases) {
    CdrVal r = c.send(k.value);
    EXPECT_EQ(rc(r), k.expect) << k.what;
    // A refused request still gets a two-item reply, with an empty text as the second item. The
    // count is asserted first because the next line indexes it.
    ASSERT_EQ(r.items.size(), 2u) << k.what;
    EXPECT_EQ(text(r.items[1]), "") << k.what;
  }
  // The blank at the end belongs to the expected text: messages that carry tokens end with one.
  EXPECT_EQ(c.why(c("PREP", {mk_chars("S1")})), "THE PREP OPERATION EXPECTS 2 ARGUMENTS BUT RECEIVED 1 ");
  EXPECT_EQ(c.why(c.send(req("FETCH", std::vector<CdrVal>(100, mk_chars("S1"))))),
            "THE FETCH OPERATION EXPECTS 1 ARGUMENTS BUT RECEIVED 100 ");
  // Bytes that are no CDR at all are answered too.
  EXPECT_EQ(rc(c.send_bytes("not a cdr value")), V({1, 0, 0, 1, 112}));
}

// A keyword alone is a request of no arguments, answered exactly as the keyword in a
// one-item nested vector; those that need arguments say so, and the variable goes on serving.
TEST(SqlProtocol, AKeywordAloneIsARequestWithoutArguments) {
  for (int proc : {227, 127}) {
    Client c(proc);
    ASSERT_TRUE(c.ok());
    const char* const words[] = {"CALL",  "CLOSE",  "COMMIT",   "CONNECT", "DECLARE", "DESCRIBE", "EXEC",
                                 "FETCH", "GETOPT", "ISOL",     "MSG",     "NAMES",   "OPEN",     "PREP",
                                 "PURGE", "PUT",    "ROLLBACK", "SETOPT",  "SQLCA",   "SQLSTATE", "SSID",
                                 "STATE", "STMT",   "TRACE",    "XMLSIZE", "ODBC",    "ODBCOPEN"};
    for (const char* w : words) {
      // One client takes all the words in turn, so a request that upset its state would show in
      // the words after it or in the checks below the loop.
      std::string plain = c.send_raw(sqlp::cdr_write(mk_chars(w)));
      // Two missing replies would compare as equal, so silence is ruled out first.
      ASSERT_FALSE(plain.empty()) << proc << " " << w << ": no reply";
      std::string nested = c.send_raw(sqlp::cdr_write(req(w)));
      // Whole replies are compared byte by byte. A word that the processor refuses must be refused
      // identically in both forms.
      EXPECT_EQ(plain, nested) << proc << " " << w;
    }
    EXPECT_EQ(rc(c.send(mk_chars("PREP"))), V({1, 0, 0, 1, 113}));
    EXPECT_EQ(c.why(c.send(mk_chars(" FETCH "))), "THE FETCH OPERATION EXPECTS 1 ARGUMENTS BUT RECEIVED 0 ");
    EXPECT_EQ(text(c.send(mk_chars("ISOL")).items[1]), "RR");
    EXPECT_EQ(c.send(mk_chars("XMLSIZE")).items[1].integer(0), 65536);
    // Processor 227 has 28 trace levels and processor 127 has 26.
    EXPECT_EQ(c.send(mk_chars("TRACE")).items[1].count(), proc == 227 ? 28u : 26u);
  }
}

TEST(SqlProtocol, MessagesCarryTheirTokensOnlyWhileTheyAreTheLast) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  CdrVal r = c("OPEN", {mk_chars("S1")});
  ASSERT_EQ(rc(r), V({1, 0, 0, 1, 145}));
  EXPECT_EQ(c.why(r), "THE STATEMENT S1 DOES NOT EXIST ");
  c("CLOSE", {mk_chars("S2")});
  // The token follows the latest fault: S2 has replaced the S1 of the OPEN above.
  EXPECT_EQ(c.why(c("CLOSE", {mk_chars("S2")})), "THE STATEMENT S2 DOES NOT EXIST ");
  c("SSID");  // a later message with tokens of its own
  r = c("MSG", {ints({1, 0, 0, 1, 145})});
  // The fault of SSID has taken the place of the stored tokens, so the same number 145 now yields
  // *** where the name stood.
  EXPECT_EQ(text(r.items[1]), "THE STATEMENT *** DOES NOT EXIST");
  struct Case {
    V vec;
    V expect;
    const char* text;
  };
  // The first two vectors make MSG itself fail, and the offending number appears in its own
  // message. The third shows that a text with %s is handed out unfilled.
  const Case cases[] = {
      {V({0, 0, 0, 0, 0}), V({1, 0, 0, 1, 131}), "0 IS AN UNRECOGNIZED ERROR CLASS"},
      {V({1, 0, 0, 1, 101}), V({1, 0, 0, 1, 132}), "101 IS AN UNDEFINED MESSAGE NUMBER FOR DI 227"},
      {V({1, 0, 0, 1, 152}), V({0, 0, 0, 0, 0}), "THE RA 127 - VAREX SUBTASK HAS ABENDED WITH CODE %s"},
      {V({1, 0, 0, 1, 126}), V({0, 0, 0, 0, 0}), "NO ACTIVE STATEMENTS EXIST"},
  };
  for (const Case& k : cases) {
    CdrVal m = c("MSG", {ints({k.vec[0], k.vec[1], k.vec[2], k.vec[3], k.vec[4]})});
    EXPECT_EQ(rc(m), k.expect) << k.text;
    // When MSG succeeds the text is its result. When it fails, the text describes the new fault
    // and has to be fetched through why, which adds the closing blank.
    if (k.expect[0] == 0) EXPECT_EQ(text(m.items[1]), k.text);
    else EXPECT_EQ(c.why(m), std::string(k.text) + " ");
  }
  // The vector must be exactly five integers; four integers, or digits written as characters, are
  // refused with 110.
  EXPECT_EQ(rc(c("MSG", {ints({1, 0, 0, 1})})), V({1, 0, 0, 1, 110}));
  EXPECT_EQ(rc(c("MSG", {mk_chars("1 0 0 1 5")})), V({1, 0, 0, 1, 110}));
  // Class 2 gives the database's state and text, whatever the code.
  r = c("MSG", {ints({1, 0, 0, 2, 42})});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0}));
  // No database call has failed yet, so the state is five blanks and no text follows.
  EXPECT_EQ(text(r.items[1]), "     ");
}

TEST(SqlProtocol, StatementNames) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  struct Case {
    const char* name;
    V expect;
  };
  // A name has 2 to 18 characters: A is too short, and 19 letters give 143 where the other faults
  // give 144. It may begin with a capital letter, # or $, but not with a digit. Lower-case letters
  // and inner blanks are refused, outer blanks dropped.
  const Case cases[] = {
      {"S_1", V({0, 0, 0, 0, 0})},
      {"#NUM", V({0, 0, 0, 0, 0})},
      {" $X ", V({0, 0, 0, 0, 0})},
      {"A", V({1, 0, 0, 1, 144})},
      {"s1", V({1, 0, 0, 1, 144})},
      {"1S", V({1, 0, 0, 1, 144})},
      {"S1 S2", V({1, 0, 0, 1, 144})},
      {"ABCDEFGHIJKLMNOPQRS", V({1, 0, 0, 1, 143})},
      {"ABCDEFGHIJKLMNOPQR", V({0, 0, 0, 0, 0})},
  };
  for (const Case& k : cases) EXPECT_EQ(rc(c("DECLARE", {mk_chars(k.name)})), k.expect) << k.name;
  EXPECT_EQ(c.why(c("DECLARE", {mk_chars("ABCDEFGHIJKLMNOPQRS")})), "STATEMENT NAME OF LENGTH 19 IS TOO LONG ");
  CdrVal r = c("NAMES");
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0}));
  std::vector<std::string> names;
  for (const CdrVal& n : r.items[1].items) names.push_back(text(n));
  // Refused names leave no entry, and $X is kept without the blanks it was given with.
  EXPECT_EQ(names, (std::vector<std::string>{"S_1", "#NUM", "$X", "ABCDEFGHIJKLMNOPQR"}));
  // DECLARE with a bad hold word loses the name; HOLD is accepted.
  EXPECT_EQ(rc(c("DECLARE", {mk_chars("H1"), mk_chars("HOLD")})), V({0, 0, 0, 0, 0}));
  EXPECT_EQ(rc(c("DECLARE", {mk_chars("H2"), mk_chars("HOLDS")})), V({1, 0, 0, 1, 165}));
  EXPECT_EQ(rc(c("STATE", {mk_chars("H2")})), V({1, 0, 0, 1, 145}));
  EXPECT_EQ(c("STATE", {mk_chars("H1")}).items[1].count(), 2u);
  // Forty statements at most; a purged slot is used again.
  EXPECT_EQ(rc(c("PURGE", {mk_chars("")})), V({0, 0, 0, 0, 0}));
  // S0 to S39 fit only if the PURGE before them has dropped all five names declared so far.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(rc(c("DECLARE", {mk_chars("S" + std::to_string(i))})), V({0, 0, 0, 0, 0}));
  r = c("DECLARE", {mk_chars("S40")});
  EXPECT_EQ(rc(r), V({1, 0, 0, 1, 120}));
  EXPECT_EQ(c.why(r), "ATTEMPT TO PREPARE MORE THAN THE ALLOWED LIMIT OF 40 STATEMENTS ");
  EXPECT_EQ(rc(c("PURGE", {mk_chars("S7")})), V({0, 0, 0, 0, 0}));
  EXPECT_EQ(rc(c("DECLARE", {mk_chars("S40")})), V({0, 0, 0, 0, 0}));
  // S40 appears at index 7, where S7 was, and not at the end: NAMES lists the slots in order, and
  // a new name takes the freed one.
  EXPECT_EQ(text(c("NAMES").items[1].items[7]), "S40");
}

TEST(SqlProtocol, OptionsIsolationAndXmlSize) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  // Joins the three options into one text, so that each check sees all of them and notices an
  // unintended change.
  auto getopt = [&] {
    CdrVal r = c("GETOPT");
    return text(r.items[1].items[0]) + " " + text(r.items[1].items[1]) + " " +
           std::to_string(r.items[1].items[2].integer(0));
  };
  EXPECT_EQ(getopt(), "MATRIX NOLENGTH 20");
  EXPECT_EQ(rc(c("SETOPT", {mk_chars("VECTOR"), mk_chars(" LENGTH "), mk_int(100)})), V({0, 0, 0, 0, 0}));
  EXPECT_EQ(getopt(), "VECTOR LENGTH 100");
  // Arguments are applied from left to right: 5 is stored as the row count before -1 is refused.
  CdrVal r = c("SETOPT", {mk_int(5), mk_int(-1)});
  EXPECT_EQ(rc(r), V({1, 0, 0, 1, 119}));
  EXPECT_EQ(c.why(r), "-1 IS NOT A RECOGNIZED ROWS VALUE ");
  EXPECT_EQ(getopt(), "VECTOR LENGTH 5");  // what came before the fault stays
  // A value that is no option at all gives 127, unlike the 119 of a whole number out of range.
  // Fractions, lower-case words and vectors of numbers fall under it.
  EXPECT_EQ(rc(c("SETOPT", {mk_real(2.5)})), V({1, 0, 0, 1, 127}));
  EXPECT_EQ(rc(c("SETOPT", {mk_chars("matrix")})), V({1, 0, 0, 1, 127}));
  EXPECT_EQ(rc(c("SETOPT", {ints({1, 2})})), V({1, 0, 0, 1, 127}));

  EXPECT_EQ(text(c("ISOL").items[1]), "RR");
  EXPECT_EQ(rc(c("ISOL", {mk_chars("rr")})), V({1, 0, 0, 1, 165}));
  EXPECT_EQ(rc(c("ISOL", {mk_chars(" UR ")})), V({0, 0, 0, 0, 0}));
  EXPECT_EQ(text(c("ISOL").items[1]), "UR");

  // Sizes outside the range are moved to the nearest limit without a fault or warning: 10 becomes
  // 254 and 20000000 becomes 16777215. 4096 is kept.
  for (auto [given, kept] : {std::pair{10, 254}, std::pair{20000000, 16777215}, std::pair{4096, 4096}}) {
    EXPECT_EQ(rc(c("XMLSIZE", {mk_int(given)})), V({0, 0, 0, 0, 0}));
    CdrVal x = c("XMLSIZE");
    EXPECT_EQ(x.items[1].rank(), 0);
    EXPECT_EQ(x.items[1].integer(0), kept);
  }
  // A fraction is refused, not rounded.
  EXPECT_EQ(rc(c("XMLSIZE", {mk_real(300.5)})), V({1, 0, 0, 1, 165}));
}

TEST(SqlProtocol, TraceLevels) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  auto levels = [&] {
    CdrVal r = c("TRACE");
    std::vector<int> v;
    for (size_t i = 0; i < r.items[1].count(); ++i) v.push_back(static_cast<int>(r.items[1].integer(i)));
    return v;
  };
  EXPECT_EQ(levels(), std::vector<int>(28, 0));
  // The numbers come in pairs of position and level, and position 0 stands for all 28 positions.
  EXPECT_EQ(rc(c("TRACE", {mk_int(0), mk_int(2)})), V({0, 0, 0, 0, 0}));
  EXPECT_EQ(levels(), std::vector<int>(28, 2));
  // The pairs are applied in order: 0 0 first clears the 2s set above, then 28 1 sets the last
  // position, index 27 here. In the opposite order nothing would remain set.
  EXPECT_EQ(rc(c("TRACE", {ints({0, 0, 28, 1})})), V({0, 0, 0, 0, 0}));
  std::vector<int> frame(28, 0);
  frame[27] = 1;
  EXPECT_EQ(levels(), frame);
  // Refused are a position past 28, a level of 11, an odd count of numbers and two pairs that
  // begin with a negative number.
  for (CdrVal bad : {ints({29, 1}), ints({1, 11}), ints({1, 2, 3}), ints({-1, 41}), ints({-8, 1})})
    EXPECT_EQ(rc(c("TRACE", {bad})), V({1, 0, 0, 1, 165}));
  // This number is accepted alone, without a level after it.
  EXPECT_EQ(rc(c("TRACE", {ints({-6})})), V({0, 0, 0, 0, 0}));
  EXPECT_EQ(rc(c("TRACE", {ints({0, 0})})), V({0, 0, 0, 0, 0}));
}

TEST(SqlProtocol, MarkersAndStatementText) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  // Without a connection PREP fails at the database; the text checks come after the handles,
  // so EXEC shows them: a marker in EXEC is refused before anything runs.
  CdrVal r = c("EXEC", {mk_chars("DELETE FROM T WHERE A = :1")});
  EXPECT_EQ(rc(r), V({1, 0, 0, 1, 125}));
  // Positions count from 1: 24 characters stand before the colon.
  EXPECT_EQ(c.why(r), "INDEX MARKER FOUND IN POSITION 25 OF AN EXEC STATEMENT ");
  // A statement must be text, so a vector of integers gets 114.
  EXPECT_EQ(rc(c("EXEC", {sqlp::mk_ints({1, 2})})), V({1, 0, 0, 1, 114}));
  EXPECT_EQ(rc(c("EXEC", {mk_chars("")})), V({1, 0, 0, 1, 114}));
  // Inside quotes and comments a colon is text.
  r = c("EXEC", {mk_chars("SELECT ':1' -- :2\n /* :3 */")});
  // Without a connection EXEC fails in any case, so only the message number tells: anything but
  // 125 means that no marker was found. The line feed ends the -- comment, so that :3 is tested
  // inside a block comment of its own.
  EXPECT_NE(rc(r).at(4), 125);
}

}  // namespace
