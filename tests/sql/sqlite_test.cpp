// End to end against SQLite through its ODBC driver: the same suite runs on processor 227
// (driver manager bound by name) and processor 127 (the ordinal table of its shim library).
#include "sqlkit.h"

using namespace sqlkit;

namespace {

std::vector<int> R(std::initializer_list<int> v) { return v; }

class Sqlite : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    World::get();
    unlink(World::get().db().c_str());
  }
};

TEST_P(Sqlite, Smoke) {
  Client c(GetParam());
  ASSERT_TRUE(c.ok());
  CdrVal r = c("CONNECT", {mk_chars("kalotest")});
  ASSERT_EQ(rc(r)[0], 0) << text(r.items[1]);
  EXPECT_NE(text(r.items[1]).find("DSN=kalotest;"), std::string::npos) << text(r.items[1]);
  r = c("EXEC", {mk_chars("CREATE TABLE t (i INTEGER, r REAL, s VARCHAR(20), d DATE)")});
  EXPECT_EQ(rc(r), R({0, 0, 0, 0, 0}));
  r = c("PREP", {mk_chars("INS"), mk_chars("INSERT INTO t VALUES (:1, :2, :3, :4)")});
  EXPECT_EQ(rc(r)[0], 0) << c.why(r);
  r = c("CALL", {mk_chars("INS"), mat({mk_int(1), mk_real(1.5), mk_chars("abc"), mk_chars("2024-01-31"),
                                       mk_int(2), mk_real(2.5), mk_chars(""), mk_chars("")}, 2, 4)});
  EXPECT_EQ(rc(r), R({0, 0, 0, 0, 0}));
  r = c("PREP", {mk_chars("SEL"), mk_chars("SELECT i, r, s, d FROM t ORDER BY i")});
  EXPECT_EQ(rc(r)[0], 0);
  r = c("OPEN", {mk_chars("SEL")});
  EXPECT_EQ(rc(r), R({0, 0, 0, 0, 0}));
  r = c("FETCH", {mk_chars("SEL")});
  EXPECT_EQ(rc(r), R({0, 0, 0, 0, 0}));
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[1].dims, (std::vector<uint32_t>{2, 4}));
  r = c("DESCRIBE", {mk_chars("SEL")});
  EXPECT_EQ(rc(r), R({0, 0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Procs, Sqlite, ::testing::Values(227, 127),
                         [](const auto& i) { return "P" + std::to_string(i.param); });

}  // namespace
