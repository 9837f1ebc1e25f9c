// Processor 227 against a PostgreSQL server that the suite starts itself: initdb into a
// scratch folder, pg_ctl on a free loopback port (as the postgres user when run as root), and
// psqlODBC from our own odbcinst.ini. Without a server the suite is skipped, not failed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>

#include "sqlkit.h"

using namespace sqlkit;

namespace {

using V = std::vector<int>;

// Folder of the server's own programs. Both initdb and pg_ctl are called from here by full path,
// because PATH need not contain them.
const char* kPgBin = "/usr/lib/postgresql/15/bin";

// Asks the kernel for a free port. The zeroed address leaves sin_port at 0, which makes bind pick
// an unused port, and getsockname then reads back which one. Closing the socket frees the number
// so that the server can take it. The result is 0 if either call fails.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// One server serves the whole suite: the static setup starts it once, and running_ becomes true
// only after initdb and pg_ctl have both succeeded. Tests end with ROLLBACK, and since PostgreSQL
// undoes CREATE TABLE and CREATE FUNCTION with the transaction, their objects do not reach the
// next test.
class Postgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    World::get();
    // Each early return leaves running_ false and a reason in why_, which SetUp prints. Here dir_
    // is still empty too, so the teardown has nothing to stop or remove.
    if (access((std::string(kPgBin) + "/initdb").c_str(), X_OK) != 0 || access(kPgDriver, R_OK) != 0) {
      why_ = "PostgreSQL or psqlODBC is not installed";
      return;
    }
    std::string tmpl = "/tmp/kalo_pg_XXXXXX";
    // mkdtemp replaces the X characters in place, hence the writable string, and creates the
    // folder.
    dir_ = mkdtemp(tmpl.data());
    // The server refuses to run as root: then it runs as the postgres user, in a folder it owns.
    if (geteuid() == 0) {
      passwd* pw = getpwnam("postgres");
      if (!pw) pw = getpwnam("nobody");
      // The server user must own the folder, since initdb creates data in it and the server puts
      // its socket and log there.
      if (!pw || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        why_ = "no unprivileged user for the server";
        return;
      }
      // Put before both server commands and the later stop. For an ordinary user it stays empty
      // and the same command strings run directly.
      as_ = std::string("runuser -u ") + pw->pw_name + " -- ";
    }
    port_ = free_port();
    std::string data = dir_ + "/data";
    // With trust the server asks for no password, which is why connect can send any. The superuser
    // made here, kalo, is the name connect logs in with.
    std::string init = as_ + kPgBin + "/initdb -D " + data + " -A trust -U kalo >" + dir_ + "/initdb.log 2>&1";
    // -w makes pg_ctl wait, for up to 60 seconds, until the server accepts connections, so the
    // first test can connect at once. -k moves the Unix socket into the scratch folder, as the
    // default socket folder may not be writable. The escaped quotes keep the server's options
    // together as one value of -o.
    std::string start = as_ + kPgBin + "/pg_ctl -D " + data + " -l " + dir_ + "/server.log -w -t 60 -o \"-p " +
                        std::to_string(port_) + " -k " + dir_ + " -c listen_addresses=127.0.0.1\" start >" + dir_ +
                        "/pg_ctl.log 2>&1";
    if (system(init.c_str()) != 0) {
      // The log has to be read now, because the teardown deletes the folder it lies in.
      why_ = "initdb failed: " + slurp(dir_ + "/initdb.log");
      return;
    }
    if (system(start.c_str()) != 0) {
      why_ = "the server did not start: " + slurp(dir_ + "/server.log");
      return;
    }
    running_ = true;
  }
  static void TearDownTestSuite() {
    if (running_) {
      // An immediate stop skips the orderly shutdown, which costs nothing as the data is deleted
      // next. -w holds the removal back until the server has gone, so no process is still writing
      // into the folder.
      std::string stop = as_ + kPgBin + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1";
      if (system(stop.c_str())) {
      }
      running_ = false;
    }
    // Not tied to running_: after a failed initdb or start the folder exists as well and is
    // removed here.
    if (!dir_.empty()) {
      std::string rm = "rm -rf '" + dir_ + "'";
      if (system(rm.c_str())) {
      }
    }
  }
  void SetUp() override {
    // A skip in SetUp keeps Google Test from running the test body, so no test tries to connect to
    // a missing server.
    if (!running_) GTEST_SKIP() << "PostgreSQL lane skipped: " << why_;
  }
  static std::string constring() {
    // The database postgres exists in each new cluster, so nothing has to be created before the
    // first connect.
    return "Driver=PostgreSQL;Server=127.0.0.1;Port=" + std::to_string(port_) + ";Database=postgres";
  }
  void connect(Client& c) {
    CdrVal r = c("CONNECT", {mk_chars(constring()), mk_chars("kalo"), mk_chars("unused")});
    // The first of the five return codes is 0 when the request did not fail. Checking it alone
    // lets warnings pass; tests that allow none compare all five.
    ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  }
  // The first value of a one-row query.
  static CdrVal one(Client& c, const std::string& sql) {
    // The statement name ONE is prepared anew on each call, so the helper can be used repeatedly
    // within a test.
    CdrVal r = c("PREP", {mk_chars("ONE"), mk_chars(sql)});
    if (rc(r).at(0)) return r;
    c("OPEN", {mk_chars("ONE")});
    r = c("FETCH", {mk_chars("ONE")});
    // Only a nested, filled matrix is unwrapped. After a fault, or for a simple or empty result,
    // the caller gets the whole reply instead of a value.
    if (rc(r).at(0) || !r.items[1].nested() || r.items[1].items.empty()) return r;
    return r.items[1].items[0];
  }

  // Static because the suite setup has no fixture object and Google Test builds a new fixture for
  // each test.
  static inline std::string dir_, as_, why_;
  static inline int port_ = 0;
  static inline bool running_ = false;
};

TEST_F(Postgres, DescribeWithBoth) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  connect(c);
  ASSERT_EQ(rc(c("EXEC", {mk_chars("CREATE TABLE D1 (C CHAR(10) NOT NULL, I INTEGER, N DECIMAL(9,2))")})).at(0), 0);
  CdrVal r = c("PREP", {mk_chars("SEL"), mk_chars("SELECT C, I, N FROM D1")});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  r = c("DESCRIBE", {mk_chars("SEL"), mk_chars("BOTH")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  const CdrVal& d = r.items[1];
  // The matrix is stored row by row with one column per selected column: names at 0 to 2, types at
  // 3 to 5, nullability at 6 to 8 and labels at 9 to 11. Item 5 is therefore the type of N, and
  // item 7 the nullability of I.
  ASSERT_EQ(d.dims, (std::vector<uint32_t>{4, 3}));
  // PostgreSQL folds unquoted names to lower case, so the C of the statement comes back as c.
  EXPECT_EQ(text(d.items[0]), "c");
  EXPECT_EQ(text(d.items[3].items[0]), "C");
  EXPECT_EQ(d.items[3].items[1].integer(0), 10);
  EXPECT_EQ(text(d.items[4]), "I");
  ASSERT_EQ(d.items[5].count(), 3u);  // ('N' 9 2): PostgreSQL describes DECIMAL as NUMERIC
  EXPECT_EQ(text(d.items[5].items[0]), "N");
  EXPECT_EQ(d.items[5].items[1].integer(0), 9);
  EXPECT_EQ(d.items[5].items[2].integer(0), 2);
  EXPECT_EQ(text(d.items[6]), "NOT NULL");
  EXPECT_EQ(text(d.items[7]), "NULL");
  EXPECT_EQ(d.items[9].count(), 0u);
  c("ROLLBACK");
}

TEST_F(Postgres, IsolationReachesTheConnectionOutsideATransaction) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  connect(c);
  EXPECT_EQ(text(one(c, "SELECT current_setting('transaction_isolation')")), "serializable");
  c("ROLLBACK");
  // Right after a connect the level waits for the next connect; after a ROLLBACK it goes at once.
  c("CONNECT", {mk_chars("RESET")});
  connect(c);
  // The codes report success although the level is not in force yet, so only asking the server
  // shows which level the transaction really has.
  EXPECT_EQ(rc(c("ISOL", {mk_chars("CS")})), V({0, 0, 0, 0, 0}));
  EXPECT_EQ(text(one(c, "SELECT current_setting('transaction_isolation')")), "serializable");
  c("ROLLBACK");
  EXPECT_EQ(rc(c("ISOL", {mk_chars("UR")})), V({0, 0, 0, 0, 0}));
  // PostgreSQL runs this level as read committed but reports the name that was asked for, so the
  // setting still proves that UR arrived.
  EXPECT_EQ(text(one(c, "SELECT current_setting('transaction_isolation')")), "read uncommitted");
  c("ROLLBACK");
}

TEST_F(Postgres, ProcedureCallReturnsItsParameters) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  connect(c);
  CdrVal r = c("EXEC", {mk_chars("CREATE OR REPLACE FUNCTION ADDONE(INOUT A INTEGER, INOUT T VARCHAR(40)) "
                                 "AS $$ SELECT A + 1, T || ' and more' $$ LANGUAGE SQL")});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  r = c("PREP", {mk_chars("P1"), mk_chars("{call ADDONE(:1, :2)}")});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  // The first number of STATE is the kind of statement: 3 for this procedure call.
  EXPECT_EQ(c("STATE", {mk_chars("P1")}).items[1].integer(0), 3);
  r = c("CALL", {mk_chars("P1"), mk_nested({mk_int(5), mk_chars("X")}, {2})});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  ASSERT_EQ(r.items.size(), 2u);
  // The reply holds both INOUT parameters after the call: 5 + 1 gives 6, and the one character X
  // grows to ten.
  ASSERT_EQ(r.items[1].count(), 2u);
  EXPECT_EQ(r.items[1].items[0].integer(0), 6);
  EXPECT_EQ(text(r.items[1].items[1]), "X and more");  // longer than the value given
  c("ROLLBACK");
}

TEST_F(Postgres, BigintAndWideDecimalsComeBackExactly) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  connect(c);
  ASSERT_EQ(rc(c("EXEC", {mk_chars("CREATE TABLE N1 (K INTEGER, B BIGINT, D DECIMAL(30,10))")})).at(0), 0);
  c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO N1 VALUES (:1, :2, :3)")});
  // The matrix is read row by row, so one CALL runs the INSERT twice with three values each. The
  // large numbers are given as text, which carries digits that a 32-bit integer or a real would
  // lose.
  CdrVal r = c("CALL", {mk_chars("INS"), mat({mk_int(1), mk_chars("42"), mk_chars("12345678901234567890.0123456789"),
                                              mk_int(2), mk_chars("9007199254740993"), mk_chars("-0.5")},
                                             2, 3)});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  c("PREP", {mk_chars("SEL"), mk_chars("SELECT B, D FROM N1 ORDER BY K")});
  c("OPEN", {mk_chars("SEL")});
  r = c("FETCH", {mk_chars("SEL")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  const CdrVal& m = r.items[1];
  // The form depends on the value, not on the column: 42 fits an integer, while 9007199254740993,
  // which is 2 to the 53rd plus 1 and has no exact real, comes back as text.
  EXPECT_EQ(m.items[0].type, CDR_INT);
  EXPECT_EQ(m.items[0].integer(0), 42);
  EXPECT_EQ(text(m.items[1]), "12345678901234567890.0123456789");
  EXPECT_EQ(text(m.items[2]), "9007199254740993");
  // The column has ten decimals, so the database pads -0.5 to that scale.
  EXPECT_EQ(text(m.items[3]), "-0.5000000000");
  r = c("DESCRIBE", {mk_chars("SEL")});
  EXPECT_EQ(text(r.items[1].items[0]), "b");
  EXPECT_EQ(text(r.items[1].items[2]), "B");
  c("ROLLBACK");
}

// Values longer than the buffers their column types suggest (text beyond the driver's size,
// bytea of unknown size, numeric without precision) come back whole, with no warning.
TEST_F(Postgres, LongValuesComeBackWhole) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  connect(c);
  ASSERT_EQ(rc(c("EXEC", {mk_chars("CREATE TABLE L1 (K INTEGER, T TEXT, B BYTEA, N NUMERIC)")})).at(0), 0);
  std::string text1(40000, 'x');
  // A different last character shows whether the very end of the value arrived.
  text1.back() = 'z';
  std::string bytes;
  // As 7 and 256 share no factor, each run of 256 steps yields every byte value once, zero
  // included: 0, 7, 14 and so on, with i = 37 giving 259 - 256 = 3.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7 % 256);
  std::string digits = "123456789012345678901234567890123456789012345678901234567890.5";
  std::vector<uint32_t> smiles(12000, 0x263A);  // three bytes each at the database
  // The last character takes one byte in UTF-8, so the database holds 11999 * 3 + 1 = 35998 bytes
  // for 12000 characters.
  smiles.back() = 0x41;
  CdrVal r = c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO L1 VALUES (:1, :2, :B3, :4)")});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  r = c("CALL",
        {mk_chars("INS"), mat({mk_int(1), mk_chars(text1), mk_chars(bytes), mk_chars(digits), mk_int(2),
                               sqlp::mk_char4(smiles), mk_chars("\x01"), mk_chars("-0.000000000000000000000001")},
                              2, 4)});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  c("PREP", {mk_chars("SEL"), mk_chars("SELECT T, B, N FROM L1 ORDER BY K")});
  c("OPEN", {mk_chars("SEL")});
  r = c("FETCH", {mk_chars("SEL")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  const CdrVal& m = r.items[1];
  ASSERT_EQ(m.dims, (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(text(m.items[0]), text1);
  EXPECT_EQ(text(m.items[1]), bytes);
  EXPECT_EQ(text(m.items[2]), digits);
  ASSERT_EQ(m.items[3].type, CDR_CHAR4);
  // Compares the raw storage, four bytes a character: 48000 bytes in all.
  EXPECT_EQ(m.items[3].data, std::string(reinterpret_cast<const char*>(smiles.data()), 4 * smiles.size()));
  EXPECT_EQ(text(m.items[4]), "\x01");
  EXPECT_EQ(text(m.items[5]), "-0.000000000000000000000001");
  c("ROLLBACK");
}

// Characters bound to a date or time column are read by the database, not turned into the
// driver's date structure first: time zones, eras, infinity and long years are kept.
TEST_F(Postgres, DateAndTimeTextReachesTheDatabaseAsGiven) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  connect(c);
  struct Case {
    const char* type;
    const char* value;
  };
  const Case cases[] = {
      {"TIMESTAMPTZ", "2020-01-01 12:34:56.789012+05"},
      {"TIMESTAMPTZ", "-infinity"},
      {"TIMESTAMP", "0001-01-01 00:00:00 BC"},
      {"TIMESTAMP", "294276-12-31 23:59:59.999999"},
      {"TIMESTAMP", "2020-02-29 23:59:59.5"},
      {"DATE", "0044-03-15 BC"},
      {"DATE", "12345-01-01"},
      {"DATE", "infinity"},
      {"TIME", "24:00:00"},
  };
  int n = 0;
  for (const Case& k : cases) {
    // The column type changes with each case, so each gets a table of its own, DT1 to DT9.
    std::string table = "DT" + std::to_string(++n);
    ASSERT_EQ(rc(c("EXEC", {mk_chars("CREATE TABLE " + table + " (V " + k.type + ")")})).at(0), 0);
    c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO " + table + " VALUES (:1)")});
    // The text is nested in a one-item list, so that it is bound whole as the single value of :1.
    CdrVal r = c("CALL", {mk_chars("INS"), mk_nested({mk_chars(k.value)}, {1})});
    ASSERT_EQ(rc(r).at(0), 0) << k.type << " " << k.value << ": " << c.why(r);
    // The database itself compares the stored value with the literal, so neither its display
    // format nor the session's time zone matters. If they differ no row qualifies, and the word
    // same does not come back.
    std::string same = "SELECT 'same' FROM " + table + " WHERE V = '" + k.value + "'::" + k.type;
    EXPECT_EQ(text(one(c, same)), "same") << k.type << " " << k.value;
  }
  c("ROLLBACK");
}

// What a statement's strings and comments hold is never statement text: no marker is found in
// them and their blanks stay, whichever quoting the dialect uses.
TEST_F(Postgres, StringsOfEveryQuotingStayAsWritten) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  connect(c);
  struct Case {
    const char* sql;
    const char* value;
  };
  const Case cases[] = {
      {"SELECT 'a  b :1'", "a  b :1"},
      {"SELECT E'it\\'s  :1'", "it's  :1"},
      {"SELECT E'back\\\\', ' :1  x'", "back\\"},
      {"SELECT $$ :1  $$", " :1  "},
      {"SELECT $q$ it's $$ :1 $q$", " it's $$ :1 "},
      {"SELECT /* it's :1 */ 'a  b'", "a  b"},
      {"SELECT /* /* nested */ :1 */ 'a  b'", "a  b"},
  };
  for (const Case& k : cases) {
    CdrVal r = c("PREP", {mk_chars("QQ"), mk_chars(k.sql)});
    ASSERT_EQ(rc(r).at(0), 0) << k.sql << ": " << c.why(r);
    // No values are given here, so a :1 wrongly taken for a marker would have nothing bound to it.
    r = c("OPEN", {mk_chars("QQ")});
    ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << k.sql << ": " << c.why(r);
    r = c("FETCH", {mk_chars("QQ")});
    ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << k.sql << ": " << c.why(r);
    EXPECT_EQ(text(r.items[1].items[0]), k.value) << k.sql;
  }
  // A procedure body in dollar quotes may assign with := and hold runs of blanks.
  CdrVal r = c("EXEC", {mk_chars("CREATE FUNCTION TWOBLANKS() RETURNS TEXT AS $$ DECLARE x TEXT; BEGIN "
                                 "x := 'a  b'; RETURN x; END $$ LANGUAGE plpgsql")});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  EXPECT_EQ(text(one(c, "SELECT TWOBLANKS()")), "a  b");
  c("ROLLBACK");
}

// Whole numbers beyond the 32-bit integers travel as reals; a BIGINT column takes each with its
// exact digits, up to its limits.
TEST_F(Postgres, WholeRealsReachABigintColumnExactly) {
  Client c(227);
  ASSERT_TRUE(c.ok());
  connect(c);
  ASSERT_EQ(rc(c("EXEC", {mk_chars("CREATE TABLE BR (K INTEGER, V BIGINT)")})).at(0), 0);
  struct Case {
    double value;
    const char* stored;
  };
  // The list touches the lower limit, -2 to the 63rd, and 2 to the 62nd. Reals near 1.2e17 lie 16
  // apart, so 123456789012345678 is already ...680 before it is sent. Negative zero must lose its
  // sign.
  const Case cases[] = {
      {1e18, "1000000000000000000"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {4611686018427387904.0, "4611686018427387904"},
      {123456789012345678.0, "123456789012345680"},  // the nearest real
      {5e9, "5000000000"},
      {-0.0, "0"},
  };
  c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO BR VALUES (:1, :2)")});
  std::vector<CdrVal> rows;
  uint32_t k = 0;
  // The comma joins two pushes into one loop body, adding key and value for each row. After the
  // loop k is 6, the row count that mat needs.
  for (const Case& x : cases) rows.push_back(mk_int(static_cast<int32_t>(++k))), rows.push_back(mk_real(x.value));
  CdrVal r = c("CALL", {mk_chars("INS"), mat(std::move(rows), k, 2)});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  // The cast makes the server write the digits, so the check does not depend on how a BIGINT is
  // turned into a reply value.
  c("PREP", {mk_chars("SEL"), mk_chars("SELECT CAST(V AS VARCHAR) FROM BR ORDER BY K")});
  c("OPEN", {mk_chars("SEL")});
  r = c("FETCH", {mk_chars("SEL")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(text(r.items[1].items[i]), cases[i].stored);
  c("ROLLBACK");
}

}  // namespace
