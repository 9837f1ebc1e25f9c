// Processor 227 over the scripted call level library: results no real driver gives on demand
// (each return code, failing single calls, unusual types, procedure output values, oversized
// replies), the connection string as the driver receives it, and traces without passwords.
#include <fcntl.h>

#include <functional>

#include "sqlkit.h"

using namespace sqlkit;

namespace {

using V = std::vector<int>;

bool testproc_wait(const std::function<bool()>& pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    usleep(20000);
  }
  return pred();
}

class Fake : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = World::get().dir();
    setenv("APLODBC", SQLFAKE, 1);
    setenv("SQLFAKE_SCRIPT", script_path().c_str(), 1);
    setenv("SQLFAKE_LOG", log_path().c_str(), 1);
    unlink(log_path().c_str());
    unlink(out_path().c_str());
    script("");
    // The processor's standard output (its traces) goes to a file: the child takes fd 1 as it is.
    fflush(stdout);
    saved_ = dup(1);
    int fd = open(out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    c_ = std::make_unique<Client>(227);
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    unsetenv("APLODBC");
  }
  void TearDown() override { c_.reset(); }
  std::string script_path() const { return dir_ + "/fake.script"; }
  std::string log_path() const { return dir_ + "/fake.log"; }
  std::string out_path() const { return dir_ + "/proc.out"; }
  void script(const std::string& text) { std::ofstream(script_path()) << text; }
  // A new script, read by the library at the CONNECT that follows.
  CdrVal connect(const std::string& text) {
    script(text);
    return (*c_)("CONNECT", {mk_chars("DSN=fake")});
  }
  std::string log() const { return slurp(log_path()); }
  std::string out() const { return slurp(out_path()); }
  Client& c() { return *c_; }

  std::string dir_;
  int saved_ = -1;
  std::unique_ptr<Client> c_;
};

TEST_F(Fake, EveryResultHasItsClassAndCode) {
  ASSERT_TRUE(c().ok());
  struct Case {
    const char* script;
    V expect;
    const char* msg;  // MSG of the return code vector
  };
  const Case cases[] = {
      {"fail SQLExecDirect 1 01000 7 just so", V({0, 1, 0, 2, 7}), "01000 just so "},
      {"fail SQLExecDirect -1 42000 99 no such table", V({1, 0, 0, 2, 99}), "42000 no such table "},
      {"fail SQLExecDirect -1 - 0 x", V({1, 0, 0, 2, -1}), "       "},  // no diagnostic to read
      {"fail SQLExecDirect 100 - 0 x", V({0, 1, 0, 2, 100}), "       "},
      {"fail SQLExecDirect -2 - 0 x", V({1, 0, 0, 1, 163}), "UNEXPECTED RETURN CODE -2 FROM ODBC "},
      {"fail SQLExecDirect 99 - 0 x", V({1, 0, 0, 1, 163}), "UNEXPECTED RETURN CODE 99 FROM ODBC "},
      {"fail SQLRowCount -1 HY010 8 sequence", V({1, 0, 0, 2, 8}), "HY010 sequence "},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(rc(connect(k.script)).at(0), 0) << k.script;
    CdrVal r = c()("EXEC", {mk_chars("UPDATE X SET Y = 1")});
    EXPECT_EQ(rc(r), k.expect) << k.script;
    EXPECT_EQ(c().why(r), k.msg) << k.script;
  }
  // The temporary statement of an immediate execution is freed after its diagnostic was read.
  std::string l = log();
  EXPECT_EQ(count(l, "SQLAllocHandle 3"), count(l, "SQLFreeHandle 3")) << l;
  // A connection answered with no data is an error with its diagnostic; the old string stays.
  CdrVal r = connect("fail SQLDriverConnect 100 08001 3 no server");
  EXPECT_EQ(rc(r), V({1, 0, 0, 2, 3}));
  EXPECT_NE(text(c()("CONNECT").items[1]).find("DSN=fake;"), std::string::npos);
}

TEST_F(Fake, ACallOfSeveralInterfaceCallsReportsTheWorst) {
  ASSERT_TRUE(c().ok());
  // The autocommit attribute fails, the isolation level after it only warns.
  CdrVal r = connect(
      "fail SQLSetConnectAttr:102 -1 HY024 5 autocommit refused\n"
      "fail SQLSetConnectAttr:108 1 01S02 6 level changed\n");
  EXPECT_EQ(rc(r), V({1, 0, 0, 2, 5}));
  EXPECT_EQ(c().why(r), "HY024 autocommit refused ");
  // A parameter that binds with a warning before a clean execute still warns.
  connect("fail SQLBindParameter 1 01004 9 truncated\n");
  c()("PREP", {mk_chars("UPD"), mk_chars("UPDATE X SET Y = :1")});
  r = c()("CALL", {mk_chars("UPD"), mk_int(3)});
  EXPECT_EQ(rc(r), V({0, 1, 0, 2, 9}));
}

TEST_F(Fake, TheHoldAttributeMattersOnlyForHoldCursors) {
  ASSERT_TRUE(c().ok());
  connect("fail SQLSetStmtAttr:1250 -1 HYC00 0 optional feature not implemented\ncol A 4 10 0 1\n");
  CdrVal r = c()("PREP", {mk_chars("NH"), mk_chars("SELECT A FROM X")});
  EXPECT_EQ(rc(r), V({0, 1, 0, 2, 0}));
  EXPECT_EQ(c()("STATE", {mk_chars("NH")}).items[1].integer(1), 1);  // prepared
  c()("DECLARE", {mk_chars("HH"), mk_chars("HOLD")});
  r = c()("PREP", {mk_chars("HH"), mk_chars("SELECT A FROM X")});
  EXPECT_EQ(rc(r), V({1, 0, 0, 2, 0}));
  EXPECT_EQ(c()("STATE", {mk_chars("HH")}).items[1].integer(1), 0);  // not prepared
}

TEST_F(Fake, TypesNoRealDriverReports) {
  ASSERT_TRUE(c().ok());
  connect(
      "col G -95 12 0 0\ncol X -370 0 0 1\ncol B -98 300 0 1\ncol DB -350 20 0 1\ncol W -9 99999999 0 1\n"
      "row abc|<a/>|bytes|dd|w\n");
  c()("XMLSIZE", {mk_int(1000)});
  CdrVal r = c()("PREP", {mk_chars("Q1"), mk_chars("SELECT * FROM X")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c().why(r);
  r = c()("DESCRIBE", {mk_chars("Q1")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0}));
  const CdrVal& d = r.items[1];
  ASSERT_EQ(d.dims, (std::vector<uint32_t>{3, 5}));
  EXPECT_EQ(text(d.items[5].items[0]), "GR");
  EXPECT_EQ(d.items[5].items[1].integer(0), 12);
  EXPECT_EQ(text(d.items[6]), "X");
  EXPECT_EQ(text(d.items[7].items[0]), "BL");
  EXPECT_EQ(text(d.items[8].items[0]), "DL");
  EXPECT_EQ(text(d.items[9].items[0]), "WV");
  EXPECT_EQ(d.items[9].items[1].integer(0), 8388607);  // the size after the limit
  EXPECT_EQ(text(d.items[10]), "NOT NULL");
  c()("OPEN", {mk_chars("Q1")});
  r = c()("FETCH", {mk_chars("Q1")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0}));
  // The XML column is bound with a buffer of the XML size and one more byte.
  EXPECT_NE(log().find("SQLBindCol 2 c=-2 buflen=1001"), std::string::npos) << log();
  EXPECT_EQ(text(r.items[1].items[0]), "abc         ");  // fixed width 12
  EXPECT_EQ(text(r.items[1].items[1]), "<a/>");
  // A type outside the table is refused with its number and the column's name.
  connect("col Q 4 10 0 1\ncol ODD 77 4 0 1\n");
  r = c()("PREP", {mk_chars("Q2"), mk_chars("SELECT * FROM X")});
  EXPECT_EQ(rc(r), V({1, 0, 0, 1, 105}));
  EXPECT_EQ(c().why(r), "SQL DATATYPE 77 (COLUMN ODD) NOT SUPPORTED BY DI 227 ");
}

TEST_F(Fake, ExactNumbersThatADoubleCannotHold) {
  ASSERT_TRUE(c().ok());
  connect(
      "col BIG -5 19 0 1\ncol DEC 3 30 10 1\ncol SMALL 3 9 2 1\n"
      "row 42|12345678901234567890.0123456789|1234567.25\n"
      "row 9007199254740993|-0.5000000000|1\n"
      "row \\N|\\N|\\N\n");
  c()("PREP", {mk_chars("Q"
                        "1"),
               mk_chars("SELECT * FROM X")});
  c()("OPEN", {mk_chars("Q1")});
  CdrVal r = c()("FETCH", {mk_chars("Q1")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c().why(r);
  const CdrVal& m = r.items[1];
  ASSERT_EQ(m.dims, (std::vector<uint32_t>{3, 3}));
  EXPECT_EQ(m.items[0].type, CDR_INT);
  EXPECT_EQ(m.items[0].integer(0), 42);
  EXPECT_EQ(text(m.items[1]), "12345678901234567890.0123456789");
  EXPECT_EQ(m.items[2].real(0), 1234567.25);
  EXPECT_EQ(text(m.items[3]), "9007199254740993");  // beyond 32 bits: exact as text
  EXPECT_EQ(text(m.items[4]), "-0.5000000000");
  EXPECT_EQ(m.items[6].count(), 0u);
  EXPECT_EQ(m.items[6].type, CDR_INT);
  // As columns: the BIGINT column is text once any value does not fit.
  c()("OPEN", {mk_chars("Q1")});
  r = c()("FETCH", {mk_chars("Q1"), mk_chars("VECTOR")});
  EXPECT_EQ(r.items[1].items[0].type, CDR_CHAR1);
  EXPECT_EQ(r.items[1].items[0].dims, (std::vector<uint32_t>{3, 16}));
  c()("OPEN", {mk_chars("Q1")});
  r = c()("FETCH", {mk_chars("Q1"), mk_chars("VECTOR"), mk_int(1)});
  EXPECT_EQ(r.items[1].items[0].type, CDR_INT);
  EXPECT_EQ(r.items[1].items[0].dims, (std::vector<uint32_t>{1, 1}));
}

TEST_F(Fake, FixedWidthValuesArePaddedAndLongValuesClamped) {
  ASSERT_TRUE(c().ok());
  // A driver that cannot give the rest of a value longer than its buffer.
  connect("fail SQLGetData -1 HYC00 0 not supported\ncol F 1 5 0 1\ncol V 12 3 0 1\nrow abcde|" + std::string(40, 'x') +
          "\nrow ab|y\nrow \\N|\\N\n");
  c()("PREP", {mk_chars("Q1"), mk_chars("SELECT * FROM X")});
  c()("OPEN", {mk_chars("Q1")});
  CdrVal r = c()("FETCH", {mk_chars("Q1")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0}));
  const CdrVal& m = r.items[1];
  EXPECT_EQ(text(m.items[0]), "abcde");
  EXPECT_EQ(text(m.items[1]), std::string(12, 'x'));  // the buffer's worth, never beyond it
  EXPECT_EQ(text(m.items[2]), "ab   ");               // no bytes of the row before
  EXPECT_EQ(text(m.items[3]), "y");
  EXPECT_EQ(m.items[4].count(), 0u);  // NULL
  // As columns with lengths: the fixed width counts whole, NULL counts 0.
  c()("OPEN", {mk_chars("Q1")});
  r = c()("FETCH", {mk_chars("Q1"), mk_chars("VECTOR"), mk_chars("LENGTH")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0}));
  const CdrVal& v = r.items[1];
  EXPECT_EQ(text(v.items[0]), "abcdeab        ");
  EXPECT_EQ(v.items[1].dims, (std::vector<uint32_t>{3, 12}));
  std::vector<int> lens;
  for (size_t i = 0; i < v.items[2].count(); ++i) lens.push_back(static_cast<int>(v.items[2].integer(i)));
  EXPECT_EQ(lens, V({5, 12, 5, 1, 0, 0}));
}

// A value longer than its column's buffer arrives whole, whether the driver's SQLGetData starts
// at the value's beginning or behind what the fetch gave; the truncation warning is then gone.
TEST_F(Fake, ValuesLongerThanTheirBufferArriveWhole) {
  ASSERT_TRUE(c().ok());
  std::string big(300000, 'x');  // read in several pieces
  big[0] = 'a', big[big.size() - 1] = 'z';
  for (const char* how : {"", "getdata behind\n"}) {
    connect(std::string(how) + "cut warns\ncol V 12 3 0 1\ncol B -3 2 0 1\ncol N 4 10 0 1\n" + "row " +
            std::string(40, 'v') + "|binary|7\nrow " + big + "|\\N|8\nrow ab|cd|9\n");
    c()("PREP", {mk_chars("Q1"), mk_chars("SELECT * FROM X")});
    c()("OPEN", {mk_chars("Q1")});
    CdrVal r = c()("FETCH", {mk_chars("Q1")});
    ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << how << c().why(r);
    const CdrVal& m = r.items[1];
    ASSERT_EQ(m.dims, (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(text(m.items[0]), std::string(40, 'v')) << how;
    EXPECT_EQ(text(m.items[1]), "binary") << how;
    EXPECT_EQ(m.items[2].integer(0), 7);
    EXPECT_EQ(text(m.items[3]), big) << how;
    EXPECT_EQ(m.items[4].count(), 0u);  // NULL
    EXPECT_EQ(text(m.items[6]), "ab");
    EXPECT_EQ(text(m.items[7]), "cd");
    c()("OPEN", {mk_chars("Q1")});
    r = c()("FETCH", {mk_chars("Q1"), mk_chars("VECTOR"), mk_chars("LENGTH")});
    ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << how;
    EXPECT_EQ(r.items[1].items[0].dims, (std::vector<uint32_t>{3, 300000}));
    EXPECT_EQ(r.items[1].items[3].integer(3), 300000);
  }
}

TEST_F(Fake, ProcedureOutputValuesGetTheirDeclaredSize) {
  ASSERT_TRUE(c().ok());
  connect("param 12 40\nparam 4 10\nout 1 a value much longer than the input\nout 2 42\n");
  CdrVal r = c()("PREP", {mk_chars("P1"), mk_chars("{call PROC(:1, :2)}")});
  ASSERT_EQ(rc(r).at(0), 0) << c().why(r);
  EXPECT_EQ(c()("STATE", {mk_chars("P1")}).items[1].integer(0), 3);  // a procedure call
  r = c()("CALL", {mk_chars("P1"), mk_nested({mk_chars("x"), mk_int(5)}, {2})});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c().why(r);
  ASSERT_EQ(r.items[1].count(), 2u);
  EXPECT_EQ(text(r.items[1].items[0]), "a value much longer than the input");
  EXPECT_EQ(r.items[1].items[1].integer(0), 42);
  EXPECT_NE(log().find("SQLBindParameter 1 io=2 c=1 sql=12 size=40 buflen=41"), std::string::npos) << log();
  // Several rows for a procedure: nothing runs.
  r = c()("CALL", {mk_chars("P1"), mat({mk_chars("a"), mk_int(1), mk_chars("b"), mk_int(2)}, 2, 2)});
  EXPECT_EQ(rc(r), V({1, 0, 0, 1, 142}));
  EXPECT_EQ(r.items[1].dims, (std::vector<uint32_t>{2, 2}));
  // Comments are no place for markers; EXEC as a first word is a procedure call too.
  r = c()("PREP", {mk_chars("P2"), mk_chars("EXEC PROC2 :1 -- :2 is not a marker")});
  ASSERT_EQ(rc(r).at(0), 0) << c().why(r);
  EXPECT_EQ(rc(c()("CALL", {mk_chars("P2"), mk_int(1)})), V({0, 0, 0, 0, 0}));
}

TEST_F(Fake, RowsOfAReplyTooLargeAreKeptForTheNextFetch) {
  ASSERT_TRUE(c().ok());
  std::string s = "col N 4 10 0 1\ncol T 12 5000 0 1\n";
  for (int i = 1; i <= 300; ++i)
    s += "row " + std::to_string(i) + "|" + std::string(4000, static_cast<char>('a' + i % 26)) + "\n";
  connect(s);
  c()("PREP", {mk_chars("Q1"), mk_chars("SELECT * FROM X")});
  c()("OPEN", {mk_chars("Q1")});
  CdrVal r = c()("FETCH", {mk_chars("Q1"), mk_int(300)});
  EXPECT_EQ(rc(r), V({1, 0, 0, 1, 109}));
  std::vector<int> seen;
  for (int i = 0; i < 10; ++i) {
    r = c()("FETCH", {mk_chars("Q1"), mk_int(100)});
    ASSERT_EQ(rc(r).at(0), 0) << c().why(r);
    for (size_t k = 0; k < r.items[1].dims[0]; ++k)
      seen.push_back(static_cast<int>(r.items[1].items[2 * k].integer(0)));
    if (rc(r).at(2) == 0) break;
  }
  ASSERT_EQ(seen.size(), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i + 1);
}

TEST_F(Fake, UserAndPasswordStayValues) {
  ASSERT_TRUE(c().ok());
  script("");
  EXPECT_EQ(rc(c()("TRACE", {mk_int(0), mk_int(10)})), V({0, 0, 0, 0, 0}));
  CdrVal r = c()("CONNECT", {mk_chars("DSN=fake;pwd=Inline7"), mk_chars(" ann "), mk_chars("Top=Secret1")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c().why(r);
  std::string shown = text(r.items[1]);
  EXPECT_EQ(shown, "DSN=fake;pwd=*****;UID=ann;PWD=*****;Password=*****;");
  EXPECT_NE(log().find("SQLDriverConnect DSN=fake;pwd=Inline7;UID=ann;PWD={Top=Secret1};"), std::string::npos) << log();
  for (const char* bad : {"a;DRIVER=evil", "{x", "y}"}) {
    r = c()("CONNECT", {mk_chars("DSN=fake"), mk_chars(bad), mk_chars("pw")});
    EXPECT_EQ(rc(r), V({1, 0, 0, 1, 162})) << bad;
    r = c()("CONNECT", {mk_chars("DSN=fake"), mk_chars("user"), mk_chars(bad)});
    EXPECT_EQ(rc(r), V({1, 0, 0, 1, 162})) << bad;
  }
  EXPECT_EQ(c().why(r).substr(0, 44), "THE PASSWORD ARGUMENT TO CONNECT MUST BE A C");
  c()("CONNECT", {mk_chars("RESET")});
  c()("TRACE", {mk_int(0), mk_int(0)});
  std::string o = out();
  EXPECT_NE(o.find("connection string="), std::string::npos) << o;
  EXPECT_NE(o.find("inpptr contents="), std::string::npos) << o;  // dumps are on, but not of CONNECT
  for (const char* secret : {"Inline7", "Top=Secret1", "secret-from-driver"})
    EXPECT_EQ(o.find(secret), std::string::npos) << secret;
  // A user id without password is taken as the option and refused.
  r = c()("CONNECT", {mk_chars("DSN=fake"), mk_chars("ann")});
  EXPECT_EQ(c().why(r), "THE AUTOCOMMIT ARGUMENT TO CONNECT MUST BE A CHARACTER VECTOR OF LENGTH 1 TO 10 ");
}

TEST_F(Fake, TheEndOfTheVariableRollsBackAndReleasesTheConnection) {
  ASSERT_TRUE(c().ok());
  ASSERT_EQ(rc(connect("")), V({0, 0, 0, 0, 0}));
  c()("EXEC", {mk_chars("INSERT INTO X VALUES (1)")});
  c_.reset();  // the client signs off: the processor ends its variable
  std::string l;
  ASSERT_TRUE(testproc_wait([&] {
    l = log();
    return l.find("SQLFreeHandle 2") != std::string::npos;
  })) << l;
  size_t end = l.rfind("SQLEndTran 1"), disc = l.rfind("SQLDisconnect"), free = l.rfind("SQLFreeHandle 2");
  ASSERT_NE(end, std::string::npos) << l;
  EXPECT_LT(end, disc);
  EXPECT_LT(disc, free);
  EXPECT_EQ(l.find("SQLEndTran 0"), std::string::npos) << l;  // nothing was committed
}

TEST_F(Fake, CatalogListsFromTheLibrary) {
  ASSERT_TRUE(c().ok());
  script("dsn one|first source\ndsn two|second\ndriver Fake Driver|Driver=/x.so;Setup=/y.so\ndriver Bare|\n");
  CdrVal r = c()("ODBC", {mk_chars("DATASOURCES")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0}));
  ASSERT_EQ(r.items[1].dims, (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(text(r.items[1].items[3]), "second");
  r = c()("ODBC", {mk_chars("DRIVERS")});
  ASSERT_EQ(r.items[1].dims, (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(text(r.items[1].items[0]), "Fake Driver");
  ASSERT_EQ(r.items[1].items[1].count(), 2u);
  EXPECT_EQ(text(r.items[1].items[1].items[1]), "Setup=/y.so");
  EXPECT_EQ(r.items[1].items[3].count(), 0u);  // no attributes: an empty list
  script("");
  r = c()("ODBC", {mk_chars("DATASOURCES")});
  EXPECT_EQ(r.items[1].dims, (std::vector<uint32_t>{0, 2}));
}

TEST_F(Fake, AnAllocationThatFailsEndsOnlyItsRequest) {
  ASSERT_TRUE(c().ok());
  struct Case {
    const char* fail;  // the call that cannot allocate
    std::function<CdrVal()> request;
    const char* why;
  };
  auto prep = [&] { return c()("PREP", {mk_chars("Q1"), mk_chars("SELECT * FROM X WHERE N = ?")}); };
  auto setup = [&] {
    prep();
    return c()("OPEN", {mk_chars("Q1"), mk_int(1)});
  };
  const Case cases[] = {
      {"SQLExecDirect", [&] { return c()("EXEC", {mk_chars("INSERT INTO X VALUES (1)")}); },
       "INSUFFICIENT STORAGE TO EXECUTE IMMEDIATE "},
      {"SQLPrepare", prep, "INSUFFICIENT STORAGE TO PREPARE Q1 "},
      {"SQLExecute", setup, "INSUFFICIENT STORAGE FOR VALUE-LIST OF Q1 "},
      {"SQLFetch",
       [&] {
         setup();
         return c()("FETCH", {mk_chars("Q1")});
       },
       "INSUFFICIENT STORAGE TO FETCH Q1 "},
  };
  for (const Case& k : cases) {
    connect(std::string("col N 4 10 0 1\nrow 1\nparam 4 10\nfail ") + k.fail + " nomem - 0 x\n");
    CdrVal r = k.request();
    EXPECT_EQ(rc(r).at(0), 1) << k.fail;
    EXPECT_EQ(rc(r).at(3), 1) << k.fail;
    EXPECT_EQ(c().why(r), k.why) << k.fail;
    c()("PURGE", {mk_chars("*")});
    // The variable goes on serving.
    EXPECT_EQ(rc(connect("")), V({0, 0, 0, 0, 0})) << k.fail;
    EXPECT_EQ(rc(c()("EXEC", {mk_chars("INSERT INTO X VALUES (1)")})), V({0, 0, 0, 0, 0})) << k.fail;
  }
}

TEST_F(Fake, EveryHandlerTracesItsEntryAndExit) {
  ASSERT_TRUE(c().ok());
  connect("col N 4 10 0 1\nrow 7\n");
  c()("TRACE", {mk_int(0), mk_int(1)});
  connect("col N 4 10 0 1\nrow 7\n");
  c()("CONNECT", {mk_ints({1})});
  c()("PREP", {mk_chars("Q1"), mk_chars("SELECT N FROM X")});
  c()("OPEN", {mk_chars("Q1")});
  c()("FETCH", {mk_chars("Q1")});
  c()("SSID", {});
  c()("CLOSE", {mk_chars("NOSUCH")});
  c()("TRACE", {mk_int(0), mk_int(0)});
  std::string o = out();
  const char* lines[] = {
      "\n >>> TRACE PROC227  connectdb entered\n >>> TRACE PROC227  conargck exited; code=0\n",
      ("\n >>> TRACE PROC227  connectdb entered\n >>> TRACE PROC227  conargck exited; code=162\n"
       " >>> TRACE PROC227  connectdb exited; eclvl=8"),
      "\n >>> TRACE PROC227  prepare entered\n >>> TRACE PROC227  aplodbc entered",
      "\n >>> TRACE PROC227  aplodbc exited; eclvl=0",
      "\n >>> TRACE PROC227  openop exited; eclvl=0",
      "\n >>> TRACE PROC227  fetchop entered",
      "\n >>> TRACE PROC227 fmarupd entered",
      "\n >>> TRACE PROC227  ssidop entered\n >>> TRACE PROC227  ssidop exitedd\n",
      "\n >>> TRACE PROC227  closeop exited; eclvl=8",
      "\n >>> TRACE PROC227  traceop entered",
  };
  for (const char* l : lines) EXPECT_NE(o.find(l), std::string::npos) << l << "\n---\n" << o;
}

TEST_F(Fake, AnXmlValueLongerThanTheSettingIsReportedNotSilentlyCut) {
  ASSERT_TRUE(c().ok());
  connect("col N 4 10 0 1\ncol X -370 0 0 1\nrow 1|<a/>\nrow 2|<b>" + std::string(400, 'x') + "</b>\nrow 3|\\N\n");
  c()("XMLSIZE", {mk_int(10)});  // stored as 254
  c()("PREP", {mk_chars("Q1"), mk_chars("SELECT * FROM X")});
  c()("OPEN", {mk_chars("Q1")});
  CdrVal r = c()("FETCH", {mk_chars("Q1"), mk_int(1)});
  EXPECT_EQ(rc(r), V({0, 0, 1, 0, 0}));  // a value that fits: no condition
  r = c()("FETCH", {mk_chars("Q1"), mk_int(2)});
  std::vector<int> got = rc(r);
  EXPECT_EQ(got.at(0), 0);
  EXPECT_EQ(got.at(1), 1);
  EXPECT_EQ(got.at(3), 2);
  ASSERT_EQ(r.items[1].dims, (std::vector<uint32_t>{2, 2}));
  std::string x = text(r.items[1].items[1]);
  EXPECT_EQ(x.size(), 254u);
  EXPECT_EQ(x.substr(0, 4), "<b>x");
  EXPECT_EQ(r.items[1].items[3].count(), 0u);  // the NULL after it is fetched as well
  CdrVal m = c()("MSG", {mk_ints({0, 1, 0, 2, 0})});
  EXPECT_EQ(text(m.items[1]), "01004");
  EXPECT_EQ(text(m.items[2]), "XML value of column X, 407 bytes, cut to 254 bytes");
}

TEST_F(Fake, FetchTracesItsDescriptorsAndEveryRow) {
  ASSERT_TRUE(c().ok());
  connect(
      "col N 4 10 0 1\ncol NAME_LONGER_THAN_TWENTY 12 60 0 1\ncol R 8 15 0 1\ncol G -95 4 0 1\n"
      "row 7|" +
      std::string(40, 'v') + "|2.5|ab\nrow \\N||\\N|\\N\n");
  c()("PREP", {mk_chars("Q1"), mk_chars("SELECT * FROM X")});
  c()("OPEN", {mk_chars("Q1")});
  c()("TRACE", {mk_int(8), mk_int(4)});  // FETCH only
  CdrVal r = c()("FETCH", {mk_chars("Q1")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c().why(r);
  c()("TRACE", {mk_int(0), mk_int(0)});
  std::string o = out();
  const std::string lines[] = {
      "\n     (sqldaid)  (sqldabc)  (sqln)  (sqld)\n      SQLDA          192       4       4",
      "\n     (n)  (sqltype)  (sqllen)    (namel)  (sqlname)\n       1          4          10        1  N",
      "\n       2         12          60       23  NAME_LONGER_THAN_TWENTY",
      // The rows: names cut to 20, characters to 30; NULL, an empty varying value, graphics.
      "\n     N                    7\n     NAME_LONGER_THAN_TWE " + std::string(30, 'v') + "\n",
      "\n     R                    2.5\n     G                    (DBCS Characters)",
      "\n     N                    (NULL)\n     NAME_LONGER_THAN_TWE (NULL)\n     R                    (NULL)",
      // The reply's skeleton: return codes and a 2 by 4 matrix of the values.
      "\n     CDR=\n     G0 1 2 I4 1 5 G0 2 2 4 I4 0 C1 1 40 E8 0 C1 1 4 I4 1 0 C1 1 0 E8 1 0 C1 1 0 \n",
  };
  for (const std::string& l : lines) EXPECT_NE(o.find(l), std::string::npos) << l << "\n---\n" << o;
  // Binding happens once: the descriptors are dumped before and after it, not per row.
  size_t dumps = 0;
  for (size_t p = o.find("(sqldaid)"); p != std::string::npos; p = o.find("(sqldaid)", p + 1)) ++dumps;
  EXPECT_EQ(dumps, 2u);
}

}  // namespace
