/*
 * Exercises the svpprof lookups by writing small profile files and comparing return codes, output
 * arguments and logged messages with the expected ones. The fixture gives a test its own temporary
 * directory and routes the library's messages into g_lines, where logged() searches them. The
 * helpers pid() and net_ident() build two forms of a processor's identity: a ProcId with its
 * address in host order, and a 40-byte block with its numbers in network order. Tables of cases
 * drive the larger tests, and SCOPED_TRACE names the case that failed.
 */
#include "svpprofile.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The hook receives nothing but the text, so the collected lines sit in a global that a free
// function can reach.
std::vector<std::string> g_lines;
void catch_line(const char* line) { g_lines.emplace_back(line); }

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/svpprofile.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // g_lines outlives the fixture object; without this, logged() could be satisfied by a line
    // from an earlier test.
    g_lines.clear();
    svpprof::set_message_hook(catch_line);
  }
  void TearDown() override {
    svpprof::set_message_hook(nullptr);
    fs::remove_all(dir_);
  }
  // The temporary stream is destroyed at the end of its statement, so the text is flushed and the
  // file closed before a lookup opens it. Writing again under the same name replaces the earlier
  // profile.
  std::string write(const std::string& text, const std::string& name = "test.prf") {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Matches a substring in whatever was logged since SetUp, so a hit shows that some call in the
  // test wrote it, not which one.
  bool logged(const std::string& part) const {
    for (auto& l : g_lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string dir_;
};

// user may have at most 8 characters: it is copied over eight blanks without a terminator, so
// "ann" becomes "ann" and five blanks.
ProcId pid(int p, int q, int r, const char* addr, const char* user) {
  ProcId id{};
  id.proc = p;
  id.parent = q;
  id.pparent = r;
  id.addr = ntohl(inet_addr(addr));
  std::memset(id.userid, ' ', 8);
  std::memcpy(id.userid, user, std::strlen(user));
  return id;
}

// The 40-byte network identification a peer sends about itself.
std::vector<unsigned char> net_ident(int p, int q, int r, const char* addr, const char* user) {
  std::vector<unsigned char> b(40, 0);
  // Stores v big-endian at byte off; processor 227 at offset 8 becomes 00 00 00 E3.
  auto put = [&](size_t off, uint32_t v) {
    v = htonl(v);
    std::memcpy(&b[off], &v, 4);
  };
  // The numbers go in reverse order: the parent's parent first, the processor itself last.
  put(0, uint32_t(r));
  put(4, uint32_t(q));
  put(8, uint32_t(p));
  put(12, ntohl(inet_addr(addr)));
  std::memset(&b[24], ' ', 8);
  std::memcpy(&b[24], user, std::strlen(user));
  return b;
}

TEST_F(ProfileTest, GetxidTable) {
  struct Case {
    const char* what;
    const char* text;
    int n;
    int rc;
    // The number after the call: an entry found through :svopid.0 must leave the caller's 7123 as
    // it was, not turn it into 0.
    int n_out;
    int p, q, r;
    uint32_t addr;
    const char* user;  // 8 bytes, or null for 8 zero bytes
  };
  // In the expected values a * address reads as 0xFFFFFFFF, a * processor as -1 and user 0 as
  // eight zero bytes. An entry cut short by the end of the file gives 203, while one cut short by
  // :procauth. gives 202.
  const Case cases[] = {
      {"any machine and user", ":svopid.5000 :address.* :userid.* :processor.227,0,0\n", 5000, 0, 5000, 227, 0, 0,
       0xFFFFFFFFu, "*       "},
      {"numeric address, numbers", ":svopid.5001 :address.127.0.0.1 :userid.bob :processor.207,1001,3\n", 5001, 0, 5001,
       207, 1001, 3, 0x7F000001u, "bob     "},
      {"spread over lines, comments, case",
       "* a comment :svopid.5000\n:SVOPID.5000\n\x1a :processor.9,9,9\n  :Address.127.0.0.2\n"
       "text between tags :userid.longusername\n:processor.120\n",
       5000, 0, 5000, 120, 0, 0, 0x7F000002u, "longuser"},
      {"user 0 and empty address", ":svopid.6000 :address. :userid.0 :processor.*\n", 6000, 0, 6000, -1, 0, 0, 0,
       nullptr},
      {"catch-all entry keeps the number", ":svopid.0 :address.* :userid.* :processor.145\n", 7123, 0, 7123, 145, 0, 0,
       0xFFFFFFFFu, "*       "},
      {"first matching entry wins",
       ":svopid.5000 :address.* :userid.a :processor.1\n:svopid.5000 :address.* :userid.b "
       ":processor.2\n",
       5000, 0, 5000, 1, 0, 0, 0xFFFFFFFFu, "a       "},
      {"zero processor abandons the entry",
       ":svopid.5000 :address.* :userid.a :processor.0,1,2\n:svopid.5000 :address.* :userid.b "
       ":processor.3\n",
       5000, 0, 5000, 3, 0, 0, 0xFFFFFFFFu, "b       "},
      {"below 1000", ":svopid.0 :address.* :userid.* :processor.1\n", 999, 202, 999, 0, 0, 0, 0, nullptr},
      {"no entry", ":svopid.5000 :address.* :userid.* :processor.1\n", 5002, 202, 5002, 0, 0, 0, 0, nullptr},
      {"entry without processor at the end", ":svopid.5000 :address.* :userid.*\n", 5000, 203, 5000, 0, 0, 0, 0,
       nullptr},
      {"entry ended by procauth is incomplete", ":svopid.5000 :address.* :userid.* :procauth.* :processor.1\n", 5000,
       202, 5000, 0, 0, 0, 0, nullptr},
      {"tag name too long", ":abcdefghijklmnopqrstuvwxy.1\n", 5000, 203, 5000, 0, 0, 0, 0, nullptr},
      {"colon without dot", ":svopid 5000\n", 5000, 203, 5000, 0, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = write(c.text);
    int n = c.n;
    ProcId id{};
    EXPECT_EQ(svpprof::getxid(path, &n, &id), c.rc);
    EXPECT_EQ(n, c.n_out);
    // The identity is compared only after a successful lookup; for a failure the table fixes just
    // the code and the number.
    if (c.rc != 0) continue;
    EXPECT_EQ(id.proc, c.p);
    EXPECT_EQ(id.parent, c.q);
    EXPECT_EQ(id.pparent, c.r);
    EXPECT_EQ(id.addr, c.addr);
    // userid is blank-padded and carries no terminator, so all eight bytes are compared by memcmp
    // rather than as a string.
    EXPECT_EQ(std::memcmp(id.userid, c.user ? c.user : "\0\0\0\0\0\0\0\0", 8), 0);
  }
}

TEST_F(ProfileTest, TagLimits) {
  int n = 5000;
  ProcId id{};
  // Values of 255 and tag names of 24 characters are the longest accepted; one more of either
  // gives 203.
  std::string v255(255, 'x'), v256(256, 'x');
  EXPECT_EQ(svpprof::getxid(write(":svopid.5000 :address.* :crypt." + v255 +
                                  " :userid.* "
                                  ":processor.1\n"),
                            &n, &id),
            0);
  EXPECT_EQ(svpprof::getxid(write(":svopid.5000 :crypt." + v256 + "\n"), &n, &id), 203);
  EXPECT_TRUE(logged("Value too long for crypt. tag"));
  std::string name24(24, 'a'), name25(25, 'a');
  // The unknown tag is passed over, and the entry succeeds with neither :address. nor :userid., so
  // getxid needs only the number and the processor.
  EXPECT_EQ(svpprof::getxid(write(":" + name24 + ".1 :svopid.5000 :processor.1\n"), &n, &id), 0);
  EXPECT_EQ(svpprof::getxid(write(":" + name25 + ".1 :svopid.5000 :processor.1\n"), &n, &id), 203);
  EXPECT_TRUE(logged("getnexttag: Invalid tag format"));
}

TEST_F(ProfileTest, ProfileLookupNeverUsesCurrentDirectory) {
  write(":svopid.5000 :address.* :userid.* :processor.227\n", "cwd.prf");
  std::string old_cwd = fs::current_path();
  const char* old_path = getenv("PATH");
  // Copied because the pointer from getenv may no longer be valid once setenv changes PATH.
  std::string saved = old_path ? old_path : "";
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  int n = 5000;
  ProcId id{};
  setenv("PATH", "/nonexistent", 1);
  // The file lies in the current directory, yet a bare name is found only once PATH lists that
  // directory.
  EXPECT_EQ(svpprof::getxid("cwd.prf", &n, &id), 201);
  EXPECT_TRUE(logged("getxid: Processor profile cwd.prf not found"));
  setenv("PATH", ("/nonexistent:" + dir_).c_str(), 1);
  EXPECT_EQ(svpprof::getxid("cwd.prf", &n, &id), 0);
  EXPECT_EQ(id.proc, 227);
  EXPECT_EQ(svpprof::getxid(dir_ + "/missing.prf", &n, &id), 201);
  setenv("PATH", saved.c_str(), 1);
  // PATH and the working directory belong to the whole process, so both are put back before
  // TearDown removes the directory.
  ASSERT_EQ(chdir(old_cwd.c_str()), 0);
}

// Entries 5 (processor 227 on 127.0.0.1, user ann) and 7 (any machine, user bob) and an entry
// without a user id; local processor 300 accepts 5 and 7, 301 only 15, 302 anyone known.
const char* kAuthProfile =
    ":svopid.5 :address.127.0.0.1 :userid.ann :processor.227,0,0\n"
    ":svopid.7 :address.* :userid.bob :processor.*\n"
    ":svopid.9 :address.* :processor.*\n"
    ":procauth.300,1001,0 :rsvopid.7,5\n"
    ":procauth.301,1001,0 :rsvopid.15\n"
    ":procauth.302,1001,0 :rsvopid.*\n";

TEST_F(ProfileTest, IncomingIdentificationTable) {
  std::string path = write(kAuthProfile);
  struct Case {
    const char* what;
    int p;
    const char* user;
    // claimed is written into the identification block, while peer is passed separately as the
    // address the connection really comes from.
    const char* claimed;
    const char* peer;
    int target;
    int rc;
    // 202 means that no entry matched and leaves -1 here; 206 means that an entry matched but may
    // not connect to the target, and its number is still reported.
    int entry;
  };
  const Case cases[] = {
      {"known peer at its own address", 227, "ann", "127.0.0.1", "127.0.0.1", 300, 0, 5},
      {"claimed address behind a translator: the real one counts", 227, "ann", "10.1.2.3", "127.0.0.1", 300, 0, 5},
      {"claiming a known address from elsewhere is refused", 227, "ann", "127.0.0.1", "127.0.0.2", 300, 202, -1},
      {"wrong user", 227, "eve", "127.0.0.1", "127.0.0.1", 300, 202, -1},
      {"wrong processor", 228, "ann", "127.0.0.1", "127.0.0.1", 300, 202, -1},
      {"any machine, any processor", 145, "bob", "127.0.0.9", "127.0.0.9", 300, 0, 7},
      {"rsvopid 15 does not authorise 5", 227, "ann", "127.0.0.1", "127.0.0.1", 301, 206, 5},
      {"rsvopid * authorises", 227, "ann", "127.0.0.1", "127.0.0.1", 302, 0, 5},
      {"no procauth for the target", 145, "bob", "127.0.0.9", "127.0.0.9", 303, 206, 7},
      {"entry without user id never matches", 145, "zed", "127.0.0.9", "127.0.0.9", 302, 202, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ident = net_ident(c.p, 0, 0, c.claimed, c.user);
    ProcId target = pid(c.target, 1001, 0, "127.0.0.1", "me");
    int entry = -1;
    // Non-null markers, never called or released: they prove that getsvopid clears both outputs
    // itself, on failure as well as on success.
    SvpCipher rtn = reinterpret_cast<SvpCipher>(1);
    void* lib = reinterpret_cast<void*>(1);
    // The peer address goes in as inet_addr returns it, in network order, unlike the addr field of
    // a ProcId.
    EXPECT_EQ(svpprof::getsvopid(path, &entry, &rtn, &lib, &target, ident.data(), inet_addr(c.peer)), c.rc);
    EXPECT_EQ(entry, c.entry);
    EXPECT_EQ(rtn, nullptr);
    EXPECT_EQ(lib, nullptr);
  }
  EXPECT_TRUE(logged("getsvopid: Incomplete entry, no match possible"));
  EXPECT_TRUE(logged("Get SVOPID for 127.0.0.2 ann      227,0,0"));
}

TEST_F(ProfileTest, CipherRoutines) {
  std::string lib = TESTCIPHER;
  // Entry 5 is usable; 6, 8 and 10 each break the :crypt. value differently: no comma, no such
  // library, no such routine. The closing :procauth. lets any known entry reach any target.
  std::string path = write(":svopid.5 :address.127.0.0.1 :userid.ann :processor.227 :crypt.rot1," + lib +
                           "\n:svopid.6 :address.* :userid.ann :processor.* :crypt.nocomma\n"
                           ":svopid.8 :address.* :userid.* :processor.* :crypt.rot1,"
                           "/nonexistent/lib.so\n"
                           ":svopid.10 :address.* :userid.* :processor.* :crypt.missing," +
                           lib + "\n:procauth.* :rsvopid.*\n");
  ProcId ann = pid(227, 0, 0, "127.0.0.1", "ann");
  SvpCipher rtn = nullptr;
  void* h = nullptr;
  ASSERT_EQ(svpprof::getcrypt(path, 5, &ann, &rtn, &h), 0);
  ASSERT_NE(rtn, nullptr);
  unsigned char out[3];
  // Holds the room in out before the call and the length written after it; rot1 returns 1 when the
  // room is less than the input.
  uint32_t outlen = 3;
  EXPECT_EQ(rtn(1, "abc", 3, out, &outlen), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "bcd");
  // Release comes after the last use of rtn, since the routine lives in the library that h stands
  // for.
  svpprof::release_cipher(h);

  struct Case {
    const char* what;
    int n;
    ProcId remote;
    int rc;
  };
  const Case cases[] = {
      {"entry for another user", 5, pid(227, 0, 0, "127.0.0.1", "bob"), 202},
      {"entry for another machine", 5, pid(227, 0, 0, "127.0.0.3", "ann"), 202},
      {"no such entry", 4, ann, 202},
      {"value without a comma", 6, ann, 207},
      {"library not found", 8, ann, 207},
      {"routine not in the library", 10, ann, 207},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both still hold values from the previous use, so they are reset for the null checks below to
    // mean something.
    rtn = nullptr;
    h = nullptr;
    EXPECT_EQ(svpprof::getcrypt(path, c.n, &c.remote, &rtn, &h), c.rc);
    EXPECT_EQ(rtn, nullptr);
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_TRUE(logged("getcrypt: Invalid crypt. tag value: nocomma"));

  // An incoming identification loads the routine of its entry once it is authorised.
  ProcId target = pid(300, 1001, 0, "127.0.0.1", "me");
  auto ident = net_ident(227, 0, 0, "127.0.0.1", "ann");
  int entry = 0;
  // Entries 6, 8 and 10 would fit this peer too, but 5 stands first in the file and is the one
  // expected.
  ASSERT_EQ(svpprof::getsvopid(path, &entry, &rtn, &h, &target, ident.data(), inet_addr("127.0.0.1")), 0);
  EXPECT_EQ(entry, 5);
  ASSERT_NE(rtn, nullptr);
  outlen = 3;
  // Direction 0 subtracts 1 from each byte, undoing what direction 1 did above.
  EXPECT_EQ(rtn(0, "bcd", 3, out, &outlen), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
  svpprof::release_cipher(h);
}

// The reverse lookup, from a processor to its entry number, is stricter than getsvopid: entry 7
// with :processor.* admits bob's processor 145 there but gives 202 here.
TEST_F(ProfileTest, EntryNumberOfAProcessor) {
  std::string path = write(kAuthProfile);
  struct Case {
    const char* what;
    ProcId x;
    int rc;
    int entry;
  };
  const Case cases[] = {
      {"exact numbers, address and user", pid(227, 0, 0, "127.0.0.1", "ann"), 0, 5},
      {"other parent", pid(227, 1, 0, "127.0.0.1", "ann"), 202, -1},
      {"other address", pid(227, 0, 0, "127.0.0.4", "ann"), 202, -1},
      {"* processor matches nothing", pid(145, 0, 0, "127.0.0.1", "bob"), 202, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int entry = -1;
    EXPECT_EQ(svpprof::getsvopidx(path, &entry, &c.x), c.rc);
    EXPECT_EQ(entry, c.entry);
  }
  EXPECT_TRUE(logged("getsvopidx: Incomplete entry, no match possible"));
}

TEST(ProfileAddress, FormatAndResolve) {
  // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator; the returned
  // length leaves the terminator out.
  char buf[16];
  EXPECT_EQ(formatIP(buf, 0x7F000001u), 9);
  EXPECT_STREQ(buf, "127.0.0.1");
  EXPECT_EQ(formatIP(buf, 0xFFFFFFFEu), 15);
  EXPECT_STREQ(buf, "255.255.255.254");
  // resolveaddr returns network order, whereas formatIP above takes host order, so its result
  // needs ntohl before being formatted.
  EXPECT_EQ(resolveaddr("127.0.0.1"), inet_addr("127.0.0.1"));
  EXPECT_EQ(resolveaddr("10.20.30.40"), inet_addr("10.20.30.40"));
  // This test runs without the fixture, so it installs its own hook to discard messages and
  // removes it afterwards.
  svpprof::set_message_hook([](const char*) {});
  EXPECT_EQ(resolveaddr(""), PRF_BADADDR);
  svpprof::set_message_hook(nullptr);
}

TEST(ProfileName, SettingOrDefault) {
  setenv("KALOSVPPRF", "/etc/kalo/site.prf", 1);
  EXPECT_EQ(svpprof::profile_name(), "/etc/kalo/site.prf");
  // The name changes within one process, so profile_name must look at the environment on each call
  // rather than remember its first answer.
  unsetenv("KALOSVPPRF");
  EXPECT_EQ(svpprof::profile_name(), "shvarproc.prf");
}

}  // namespace
