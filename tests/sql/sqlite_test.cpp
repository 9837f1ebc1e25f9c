// End to end against SQLite through its ODBC driver: the same suite runs on processor 227
// (driver manager bound by name) and processor 127 (the ordinal table of its shim library).
#include "sqlkit.h"

using namespace sqlkit;

namespace {

using V = std::vector<int>;

CdrVal c4(std::initializer_list<uint32_t> s) { return sqlp::mk_char4(std::vector<uint32_t>(s)); }
CdrVal empty(uint8_t type) { return sqlp::mk_empty(type); }
std::vector<uint32_t> units(const CdrVal& v) {
  std::vector<uint32_t> u(v.count());
  memcpy(u.data(), v.data.data(), 4 * u.size());
  return u;
}
// An integer / real / text item of a reply.
int64_t I(const CdrVal& v) { return v.count() == 1 && v.isinteger() ? v.integer(0) : -999999; }
double F(const CdrVal& v) { return v.count() == 1 ? v.real(0) : -999999; }

class Sqlite : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { unlink(World::get().db().c_str()); }
  bool is227() const { return GetParam() == 227; }
  // A connected client with the table T of four typed columns.
  void connect(Client& c) {
    CdrVal r = c("CONNECT", {mk_chars("kalotest")});
    ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
    r = c("EXEC", {mk_chars("CREATE TABLE T (I INTEGER, R REAL, S VARCHAR(20), D DATE)")});
    ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  }
};

// ⍴ is in the APL code page; Ж is not, so that value comes back as four-byte characters.
const uint32_t kRho = 0x2374, kZhe = 0x416, kEacute = 0xE9;

TEST_P(Sqlite, InsertWithAValueMatrixThenFetchAsMatrixAndAsColumns) {
  Client c(GetParam());
  ASSERT_TRUE(c.ok());
  connect(c);
  CdrVal r = c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO T (I, R, S, D) VALUES (:1, :2, :3, :4)")});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  r = c("CALL", {mk_chars("INS"), mat({mk_int(1), mk_real(1.5), mk_chars("abc"), mk_chars("2024-01-31"), mk_int(-2),
                                       mk_real(-2.25), c4({'h', kEacute, kZhe, kRho}), mk_chars("1999-12-31"),
                                       mk_int(3), empty(CDR_REAL), mk_chars(""), mk_chars("")},
                                      3, 4)});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);

  r = c("PREP", {mk_chars("SEL"), mk_chars("SELECT I, R, S, D FROM T WHERE I <= :1 ORDER BY I")});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  r = c("STATE", {mk_chars("SEL")});
  EXPECT_EQ(rc(r), V({0, 0, 0, 0, 0}));
  EXPECT_EQ(r.items[1].integer(0), 2);  // a query
  EXPECT_EQ(r.items[1].integer(1), 1);  // prepared
  r = c("OPEN", {mk_chars("SEL"), mk_int(5)});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  r = c("FETCH", {mk_chars("SEL")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  const CdrVal& m = r.items[1];
  ASSERT_EQ(m.dims, (std::vector<uint32_t>{3, 4}));
  ASSERT_TRUE(m.nested());
  EXPECT_EQ(I(m.items[0]), -2);
  EXPECT_EQ(F(m.items[1]), -2.25);
  ASSERT_EQ(m.items[2].type, CDR_CHAR4);
  EXPECT_EQ(units(m.items[2]), (std::vector<uint32_t>{'h', kEacute, kZhe, kRho}));
  EXPECT_EQ(text(m.items[3]), "1999-12-31");
  EXPECT_EQ(I(m.items[4]), 1);
  EXPECT_EQ(F(m.items[5]), 1.5);
  EXPECT_EQ(text(m.items[6]), "abc");
  EXPECT_EQ(text(m.items[7]), "2024-01-31");
  EXPECT_EQ(I(m.items[8]), 3);
  for (size_t i : {9u, 10u, 11u}) {  // NULLs: empty vectors of the column's kind
    EXPECT_EQ(m.items[i].count(), 0u) << i;
    EXPECT_EQ(m.items[i].rank(), 1) << i;
  }
  EXPECT_EQ(m.items[9].type, CDR_REAL);
  EXPECT_EQ(m.items[10].type, CDR_CHAR1);
  // The cursor is at its end: an empty reply with the warning of no data.
  r = c("FETCH", {mk_chars("SEL")});
  EXPECT_EQ(rc(r), V({0, 1, 0, 2, 100}));
  EXPECT_EQ(r.items[1].dims, (std::vector<uint32_t>{0, 4}));

  // The same rows as columns, with their lengths, two rows at a time.
  r = c("OPEN", {mk_chars("SEL"), mk_int(5)});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  r = c("FETCH", {mk_chars("SEL"), mk_chars("VECTOR"), mk_chars("LENGTH"), mk_int(2)});
  ASSERT_EQ(rc(r), V({0, 0, 1, 0, 0})) << c.why(r);  // more rows may follow
  const CdrVal& v = r.items[1];
  ASSERT_EQ(v.count(), 5u);
  EXPECT_EQ(v.items[0].dims, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(v.items[0].type, CDR_INT);
  EXPECT_EQ(v.items[0].integer(0), -2);
  EXPECT_EQ(v.items[0].integer(1), 1);
  EXPECT_EQ(v.items[1].type, CDR_REAL);
  EXPECT_EQ(v.items[1].real(1), 1.5);
  ASSERT_EQ(v.items[2].type, CDR_CHAR4);
  EXPECT_EQ(v.items[2].dims, (std::vector<uint32_t>{2, 4}));  // the longest value fetched
  EXPECT_EQ(units(v.items[2]), (std::vector<uint32_t>{'h', kEacute, kZhe, kRho, 'a', 'b', 'c', ' '}));
  EXPECT_EQ(text(v.items[3]), "1999-12-312024-01-31");
  EXPECT_EQ(v.items[4].dims, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(std::vector<int>({int(v.items[4].integer(0)), int(v.items[4].integer(2)), int(v.items[4].integer(3)),
                              int(v.items[4].integer(6))}),
            V({1, 4, 10, 3}));
  // The next FETCH continues; options given with a FETCH do not stay.
  r = c("FETCH", {mk_chars("SEL")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  EXPECT_EQ(r.items[1].dims, (std::vector<uint32_t>{1, 4}));
  EXPECT_EQ(I(r.items[1].items[0]), 3);
}

TEST_P(Sqlite, IntegerColumnsWithoutNullsComeBackSimple) {
  Client c(GetParam());
  ASSERT_TRUE(c.ok());
  connect(c);
  EXPECT_EQ(rc(c("EXEC", {mk_chars("INSERT INTO T (I, R) VALUES (1, 0.5), (2, 1), (3, 2)")})), V({0, 0, 0, 0, 0}));
  CdrVal r = c("PREP", {mk_chars("QQ"), mk_chars("SELECT I FROM T ORDER BY I")});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  ASSERT_EQ(rc(c("OPEN", {mk_chars("QQ")})), V({0, 0, 0, 0, 0}));
  r = c("FETCH", {mk_chars("QQ"), mk_int(0)});  // ROWS 0 leaves the cursor where it is
  EXPECT_EQ(rc(r), V({0, 0, 1, 0, 0}));
  EXPECT_EQ(r.items[1].dims, (std::vector<uint32_t>{0, 1}));
  r = c("FETCH", {mk_chars("QQ")});
  ASSERT_EQ(r.items[1].type, CDR_INT);
  EXPECT_EQ(r.items[1].dims, (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(r.items[1].integer(2), 3);
  // Integers and reals without NULLs: a simple real matrix.
  r = c("PREP", {mk_chars("QQ"), mk_chars("SELECT I, R FROM T ORDER BY I")});
  ASSERT_EQ(rc(c("OPEN", {mk_chars("QQ")})), V({0, 0, 0, 0, 0}));
  r = c("FETCH", {mk_chars("QQ")});
  ASSERT_EQ(r.items[1].type, CDR_REAL);
  EXPECT_EQ(r.items[1].real(1), 0.5);
  // An INSERT statement cannot be opened; an unknown name is reported with the name.
  r = c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO T (I) VALUES (:1)")});
  r = c("OPEN", {mk_chars("INS")});
  EXPECT_EQ(rc(r), V({1, 0, 0, 1, 136}));
  r = c("OPEN", {mk_chars("S1")});
  EXPECT_EQ(rc(r), V({1, 0, 0, 1, 145}));
  EXPECT_EQ(c.why(r), "THE STATEMENT S1 DOES NOT EXIST ");
}

TEST_P(Sqlite, DescribeGivesNamesTypesNullabilityAndLabels) {
  Client c(GetParam());
  ASSERT_TRUE(c.ok());
  connect(c);
  CdrVal r = c("PREP", {mk_chars("SEL"), mk_chars("SELECT I, S, D FROM T")});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  r = c("DESCRIBE", {mk_chars("SEL"), mk_chars("BOTH")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  const CdrVal& d = r.items[1];
  ASSERT_EQ(d.dims, (std::vector<uint32_t>{4, 3}));
  EXPECT_EQ(text(d.items[0]), "I");
  EXPECT_EQ(text(d.items[1]), "S");
  EXPECT_EQ(text(d.items[2]), "D");
  EXPECT_EQ(text(d.items[3]), "I");  // INTEGER: a one-letter vector
  EXPECT_EQ(d.items[3].dims, std::vector<uint32_t>{1});
  ASSERT_TRUE(d.items[4].nested());  // VARCHAR(20): ('V' 20), the letter a scalar
  EXPECT_EQ(text(d.items[4].items[0]), "V");
  EXPECT_EQ(d.items[4].items[0].rank(), 0);
  EXPECT_EQ(I(d.items[4].items[1]), 20);
  EXPECT_EQ(text(d.items[5]), "DT");
  for (size_t i : {6u, 7u, 8u}) EXPECT_EQ(text(d.items[i]), "NULL");
  for (size_t i : {9u, 10u, 11u}) EXPECT_EQ(d.items[i].count(), 0u);
  // Option words: exact and one word.
  EXPECT_EQ(rc(c("DESCRIBE", {mk_chars("SEL"), mk_chars("NAMES ")})), V({0, 0, 0, 0, 0}));
  EXPECT_EQ(rc(c("DESCRIBE", {mk_chars("SEL"), mk_chars("names")})), V({1, 0, 0, 1, 165}));
  EXPECT_EQ(rc(c("DESCRIBE", {mk_chars("SEL"), mk_chars("ANY BOTH")})), V({1, 0, 0, 1, 165}));
  c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO T (I) VALUES (1)")});
  EXPECT_EQ(rc(c("DESCRIBE", {mk_chars("INS")})), V({1, 0, 0, 1, 136}));
  c("DECLARE", {mk_chars("NEW")});
  EXPECT_EQ(rc(c("DESCRIBE", {mk_chars("NEW")})), V({1, 0, 0, 1, 137}));
}

TEST_P(Sqlite, CommitKeepsWorkAndRollbackUndoesIt) {
  Client c(GetParam());
  ASSERT_TRUE(c.ok());
  connect(c);
  ASSERT_EQ(rc(c("COMMIT")), V({0, 0, 0, 0, 0}));
  c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO T (I) VALUES (:1)")});
  ASSERT_EQ(rc(c("CALL", {mk_chars("INS"), mk_ints({1, 2})})), V({0, 1, 0, 1, 146}));  // one item too many
  ASSERT_EQ(rc(c("COMMIT")), V({0, 0, 0, 0, 0}));
  c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO T (I) VALUES (:1)")});
  ASSERT_EQ(rc(c("CALL", {mk_chars("INS"), mk_int(7)})), V({0, 0, 0, 0, 0}));
  ASSERT_EQ(rc(c("ROLLBACK")), V({0, 0, 0, 0, 0}));
  // ROLLBACK drops every statement.
  CdrVal r = c("NAMES");
  EXPECT_EQ(rc(r), V({0, 1, 0, 1, 126}));
  EXPECT_EQ(r.items[1].count(), 0u);
  c("PREP", {mk_chars("QQ"), mk_chars("SELECT I FROM T")});
  c("OPEN", {mk_chars("QQ")});
  r = c("FETCH", {mk_chars("QQ")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  ASSERT_EQ(r.items[1].count(), 1u);
  EXPECT_EQ(r.items[1].integer(0), 1);
  // COMMIT RELEASE disconnects; CONNECT alone then shows an empty string.
  EXPECT_EQ(rc(c("COMMIT", {mk_chars("RELEASE")})), V({0, 0, 0, 0, 0}));
  r = c("CONNECT");
  EXPECT_EQ(text(r.items[1]), "");
  EXPECT_EQ(rc(c("COMMIT", {mk_chars("RELEAS")})), V({1, 0, 0, 1, 165}));
}

// Transactions asked for by the keyword alone: what was committed is in the database after
// the variable has gone (its end rolls back the rest), and the variable served throughout.
TEST_P(Sqlite, PlainKeywordsCommitAndRollBack) {
  {
    Client c(GetParam());
    ASSERT_TRUE(c.ok());
    connect(c);
    c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO T (I) VALUES (:1)")});
    ASSERT_EQ(rc(c("CALL", {mk_chars("INS"), mk_int(41)})), V({0, 0, 0, 0, 0}));
    ASSERT_EQ(rc(c.send(mk_chars("COMMIT"))), V({0, 0, 0, 0, 0}));
    c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO T (I) VALUES (:1)")});
    ASSERT_EQ(rc(c("CALL", {mk_chars("INS"), mk_int(42)})), V({0, 0, 0, 0, 0}));
    ASSERT_EQ(rc(c.send(mk_chars("ROLLBACK"))), V({0, 0, 0, 0, 0}));
    for (const char* w : {"ISOL", "XMLSIZE", "TRACE", "GETOPT", "SQLCA"})
      ASSERT_EQ(rc(c.send(mk_chars(w))), V({0, 0, 0, 0, 0})) << w;
    c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO T (I) VALUES (:1)")});
    ASSERT_EQ(rc(c("CALL", {mk_chars("INS"), mk_int(43)})), V({0, 0, 0, 0, 0}));
    ASSERT_EQ(rc(c.send(mk_chars(" COMMIT "))), V({0, 0, 0, 0, 0}));
    ASSERT_EQ(rc(c("CALL", {mk_chars("INS"), mk_int(44)})), V({0, 0, 0, 0, 0}));
  }
  Client c(GetParam());
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(rc(c("CONNECT", {mk_chars("kalotest")})).at(0), 0);
  c("PREP", {mk_chars("QQ"), mk_chars("SELECT I FROM T ORDER BY I")});
  c("OPEN", {mk_chars("QQ")});
  CdrVal r = c("FETCH", {mk_chars("QQ")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  std::vector<int64_t> got;
  for (size_t i = 0; i < r.items[1].count(); ++i) got.push_back(r.items[1].integer(i));
  EXPECT_EQ(got, (std::vector<int64_t>{41, 43}));
}

TEST_P(Sqlite, CallHandsBackTheRowsNotExecuted) {
  Client c(GetParam());
  ASSERT_TRUE(c.ok());
  connect(c);
  ASSERT_EQ(rc(c("EXEC", {mk_chars("CREATE TABLE U (K INTEGER PRIMARY KEY, N INTEGER)")})), V({0, 0, 0, 0, 0}));
  c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO U VALUES (:1, :2)")});
  // The second row repeats the key of the first: it fails, and it and the third come back.
  CdrVal r =
      c("CALL", {mk_chars("INS"), mat({mk_int(1), mk_int(10), mk_int(1), mk_int(20), mk_int(3), mk_int(30)}, 3, 2)});
  ASSERT_EQ(rc(r).at(0), 1) << c.why(r);
  EXPECT_EQ(rc(r).at(3), 2);
  ASSERT_EQ(r.items.size(), 2u);
  const CdrVal& rest = r.items[1];
  EXPECT_EQ(rest.dims, (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(I(rest.items[0]), 1);
  EXPECT_EQ(I(rest.items[3]), 30);
  // Too few items: nothing runs and the list comes back with message 134.
  r = c("CALL", {mk_chars("INS"), mk_int(5)});
  EXPECT_EQ(rc(r), V({1, 0, 0, 1, 134}));
  EXPECT_EQ(c.why(r), "THE STATEMENT INS EXPECTS AT LEAST 2 ITEMS IN ITS VALUE-LIST AND RECEIVED 1 ");
  EXPECT_EQ(I(r.items[1]), 5);
  // A simple vector binds element by element; an empty text binds NULL.
  c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO U VALUES (:2, :1)")});
  EXPECT_EQ(rc(c("CALL", {mk_chars("INS"), mk_ints({77, 4})})), V({0, 0, 0, 0, 0}));
  c("PREP", {mk_chars("QQ"), mk_chars("SELECT N FROM U WHERE K = 4")});
  c("OPEN", {mk_chars("QQ")});
  EXPECT_EQ(c("FETCH", {mk_chars("QQ")}).items[1].integer(0), 77);
}

TEST_P(Sqlite, CatalogListsAndResultSets) {
  Client c(GetParam());
  ASSERT_TRUE(c.ok());
  if (!is227()) {  // processor 127 knows neither request, and has one trace level fewer per row
    EXPECT_EQ(rc(c("ODBC", {mk_chars("DATASOURCES")})), V({1, 0, 0, 1, 112}));
    EXPECT_EQ(rc(c("ODBCOPEN", {mk_chars("CAT"), mk_chars("TABLES")})), V({1, 0, 0, 1, 112}));
    EXPECT_EQ(c("TRACE").items[1].count(), 26u);
    return;
  }
  CdrVal r = c("ODBC", {mk_chars("DATASOURCES")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0})) << c.why(r);
  ASSERT_EQ(r.items[1].rank(), 2);
  bool found = false;
  for (size_t i = 0; i < r.items[1].dims[0]; ++i) found = found || text(r.items[1].items[2 * i]) == "kalotest";
  EXPECT_TRUE(found);
  r = c("ODBC", {mk_chars("DRIVERS")});
  ASSERT_EQ(rc(r), V({0, 0, 0, 0, 0}));
  ASSERT_EQ(r.items[1].dims.at(1), 2u);
  std::vector<std::string> names;
  for (size_t i = 0; i < r.items[1].dims[0]; ++i) names.push_back(text(r.items[1].items[2 * i]));
  EXPECT_EQ(names, (std::vector<std::string>{"SQLite3", "PostgreSQL"}));
  ASSERT_TRUE(r.items[1].items[1].nested());
  EXPECT_NE(text(r.items[1].items[1].items[0]).find("Driver="), std::string::npos);
  EXPECT_EQ(rc(c("ODBC", {mk_chars("drivers")})), V({1, 0, 0, 1, 165}));

  connect(c);
  r = c("ODBCOPEN", {mk_chars("CAT"), mk_chars("TABLES")});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  r = c("FETCH", {mk_chars("CAT")});
  ASSERT_EQ(rc(r).at(0), 0) << c.why(r);
  bool hasT = false;
  for (const CdrVal& it : r.items[1].items) hasT = hasT || (it.isc1() && it.text() == "T");
  EXPECT_TRUE(hasT);
  EXPECT_EQ(text(c("STMT", {mk_chars("CAT")}).items[1]), "TABLES");
}

INSTANTIATE_TEST_SUITE_P(Procs, Sqlite, ::testing::Values(227, 127),
                         [](const auto& i) { return "P" + std::to_string(i.param); });

}  // namespace
