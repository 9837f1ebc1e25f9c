#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "inifile.h"
#include "plat_paths.h"
#include "kalo/options.h"
#include "scratch.h"

extern char** environ;

namespace {

std::string take(char* p) {
  std::string s = p ? p : "<null>";
  free(p);
  return s;
}

std::string env_opt(const char* name, std::vector<std::string> words) {
  std::vector<char*> argv{const_cast<char*>("prog")};
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return take(GetEnvOpt(name, static_cast<int>(argv.size()) - 1, argv.data()));
}

const char* kIni =
    "; invocation defaults\n"
    "[Invocation Options]\n"
    "WS = 30m\n"
    "[invocation options]\n"  // a second header of the same section is searched too
    "lx=  off  \n"
    "QUIET=\n"
    "SM = \"piped\"\n"
    "[Shared Variable Processor]\n"
    "HOSTWIN = ini-svp\n";

// Which source decides an invocation option.
TEST(GetEnvOpt, PrecedenceAndMatching) {
  Scratch s;
  s.env("KALOINI", s.write("kalo.ini", kIni).c_str());
  s.env("APLWS", "40m");
  s.env("APLQUIET", "on");
  s.env("APLHOSTWIN", "env-hostwin");
  s.env("APLNONE", nullptr);
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* want;
  } cases[] = {
      {"ws", {"-ws", "20m"}, "20m"},     // command line over kalo.ini and environment
      {"ws", {"/WS", "20m"}, "20m"},     // "/" and case ignored
      {"ws", {"-wsize", "20m"}, "20m"},  // the word only has to begin with the name
      {"WS", {"-Ws", "20m"}, "20m"},
      {"ws", {"-x", "1", "-ws", "20m", "-ws", "9m"}, "20m"},  // first match wins
      {"ws", {"-ws", "-lx"}, "-lx"},                          // the value is the next word, whatever it is
      {"ws", {"-lx", "on", "-ws"}, "30m"},                    // last word is no option: kalo.ini decides
      {"ws", {"-w", "20m"}, "30m"},                           // shorter than the name: no match
      {"ws", {"ws", "20m"}, "30m"},                           // no "-" or "/"
      {"ws", {"--ws", "20m"}, "30m"},
      {"ws", {}, "30m"},
      {"lx", {}, "off"},               // keys and sections ignore case, values trimmed
      {"sm", {}, "piped"},             // enclosing quotes dropped
      {"quiet", {}, "on"},             // empty in kalo.ini: the environment decides
      {"hostwin", {}, "env-hostwin"},  // other sections are not consulted
      {"none", {"-nonex"}, "<null>"},
      {"none", {}, "<null>"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (auto& w : c.words) line += w + " ";
    EXPECT_EQ(env_opt(c.name, c.words), c.want) << c.name << " with: " << line;
  }
}

TEST(GetEnvOpt, WithoutIniAndOddArguments) {
  Scratch s;
  s.env("KALOINI", (s.dir() + "/missing.ini").c_str());
  s.env("APLWS", "40m");
  EXPECT_EQ(env_opt("ws", {"-ws"}), "40m");
  EXPECT_EQ(env_opt("ws", {}), "40m");
  char* args[] = {const_cast<char*>("-ws"), const_cast<char*>("-ws"), const_cast<char*>("1m"), nullptr};
  EXPECT_EQ(take(GetEnvOpt("ws", 3, args)), "1m");
  EXPECT_EQ(take(GetEnvOpt("ws", 2, args)), "40m");  // argc bounds the scan; argv[0] is no option
  EXPECT_EQ(take(GetEnvOpt("ws", 0, nullptr)), "40m");
  EXPECT_EQ(take(GetEnvOpt(nullptr, 0, nullptr)), "<null>");
  EXPECT_EQ(take(GetEnvOpt("", 0, nullptr)), "<null>");
  s.env("APLWS", "");
  EXPECT_EQ(env_opt("ws", {}), "");  // a set variable is returned even when empty
}

TEST(GetSvpOpt, IniThenKaloVariable) {
  Scratch s;
  s.env("KALOINI", s.write("kalo.ini",
                           "[shared variable processor]\n"
                           "svplog = /var/log/svp.trc\n"
                           "SVPPRF =\n"
                           "[Invocation Options]\nSVPPARMS=cmd.prm\n")
                       .c_str());
  s.env("KALOSVPLOG", "env.trc");
  s.env("KALOSVPPRF", "env.prf");
  s.env("KALOSVPPARMS", nullptr);
  s.env("APLSVPPARMS", "apl.prm");
  EXPECT_EQ(take(GetSvpOpt("SvpLog")), "/var/log/svp.trc");
  EXPECT_EQ(take(GetSvpOpt("svpprf")), "env.prf");
  EXPECT_EQ(take(GetSvpOpt("svpparms")), "<null>");  // neither other sections nor APL...
  s.env("KALOINI", (s.dir() + "/missing.ini").c_str());
  EXPECT_EQ(take(GetSvpOpt("svplog")), "env.trc");
}

TEST(GetEnvLib, FiveDigitKeys) {
  Scratch s;
  s.env("KALOINI", s.write("kalo.ini",
                           "[Libraries]\n"
                           "APL00007 = /lib/seven\n"
                           "apl01001=/lib/thousand\n"
                           "APL00003=\n")
                       .c_str());
  s.env("APL00007", "/env/seven");
  s.env("APL00003", "/env/three");
  s.env("APL00009", "/env/nine");
  s.env("APL9", "/env/short");
  EXPECT_EQ(take(GetEnvLib(7)), "/lib/seven");
  EXPECT_EQ(take(GetEnvLib(1001)), "/lib/thousand");
  EXPECT_EQ(take(GetEnvLib(3)), "/env/three");
  EXPECT_EQ(take(GetEnvLib(9)), "/env/nine");
  EXPECT_EQ(take(GetEnvLib(4)), "<null>");
}

// The block as a list of its strings; checks the empty string at the end.
std::vector<std::string> library_list(char* block) {
  std::vector<std::string> out;
  if (!block) return out;
  for (const char* p = block; *p; p += strlen(p) + 1) out.push_back(p);
  free(block);
  return out;
}

TEST(GetLibraryStrings, IniFirstThenEnvironment) {
  Scratch s;
  for (char** e = environ; *e;)  // start from an environment without library variables
    if (strncmp(*e, "APL", 3) == 0 && strlen(*e) > 8 && (*e)[8] == '=') s.env(std::string(*e, 8), nullptr);
    else e++;
  s.env("KALOINI", (s.dir() + "/missing.ini").c_str());
  EXPECT_EQ(GetLibraryStrings(), nullptr);

  s.env("KALOINI", s.write("kalo.ini",
                           "[Libraries]\n"
                           "APL00002 = /ini/two\n"
                           "apl00001=/ini/one\n"
                           "APL00000=/ini/zero\n"
                           "APL32768=/ini/big\n"
                           "APL32767=/ini/last\n"
                           "APL1=/ini/short\n"
                           "APL0000x=/ini/letter\n"
                           "APL00005=\n"
                           "APL00002=/ini/two-again\n")
                       .c_str());
  s.env("APL00001", "/env/one");
  s.env("APL00005", "/env/five");
  s.env("APL00000", "/env/zero");
  s.env("APL32768", "/env/big");
  s.env("APL0006", "/env/short");
  std::vector<std::string> want = {"APL00002=/ini/two", "apl00001=/ini/one", "APL32767=/ini/last",
                                   "APL00005=/env/five"};
  EXPECT_EQ(library_list(GetLibraryStrings()), want);

  s.env("KALOINI", (s.dir() + "/missing.ini").c_str());
  want = {"APL00001=/env/one", "APL00005=/env/five"};
  auto got = library_list(GetLibraryStrings());
  std::sort(got.begin(), got.end());  // environment order is the process's own
  EXPECT_EQ(got, want);
}

TEST(IniFile, ValuesAndKeyLists) {
  Scratch s;
  std::string longval(2000, 'v');
  std::string f = s.write("a.ini",
                          "\xEF\xBB\xBF[One]\r\n"
                          "# comment = no\r\n"
                          "  Key A  =  spaced value  \r\n"
                          "dup=first\r\n"
                          "dup=second\r\n"
                          "novalue\r\n"
                          "long=" +
                              longval +
                              "\r\n"
                              "[ Two ]\r\n"
                              "k=two\r\n");
  std::string v;
  EXPECT_TRUE(kini::read_value(f, "one", "KEY A", v));
  EXPECT_EQ(v, "spaced value");
  EXPECT_TRUE(kini::read_value(f, "ONE", "DUP", v));
  EXPECT_EQ(v, "first");
  EXPECT_TRUE(kini::read_value(f, "One", "long", v));
  EXPECT_EQ(v, std::string(kini::kValueMax, 'v'));
  EXPECT_TRUE(kini::read_value(f, "two", "k", v));
  EXPECT_EQ(v, "two");
  EXPECT_FALSE(kini::read_value(f, "One", "k", v));
  EXPECT_FALSE(kini::read_value(f, "One", "novalue", v));
  EXPECT_FALSE(kini::read_value(f, "Three", "k", v));
  EXPECT_FALSE(kini::read_value(s.dir() + "/none.ini", "One", "k", v));
  EXPECT_EQ(kini::section_keys(f, "one"), (std::vector<std::string>{"Key A", "dup", "dup", "long"}));
  EXPECT_TRUE(kini::section_keys(f, "three").empty());
}

// Every read sees the file as it is now, however little changed since the read before: the
// same size rewritten in place, a file put in its place, a file removed and written again.
TEST(IniFile, EveryReadSeesTheCurrentFile) {
  Scratch s;
  std::string f = s.write("b.ini", "[S]\nk=one\n");
  // A file changed moments ago is always read again; an older one may be kept between reads.
  usleep(150000);
  std::string v;
  ASSERT_TRUE(kini::read_value(f, "S", "k", v));
  EXPECT_EQ(v, "one");
  struct Step {
    const char* how;
    const char* text;  // null: the file is removed
    const char* want;  // null: no value
  };
  const Step steps[] = {
      {"in place, same size", "[S]\nk=two\n", "two"}, {"in place, longer", "[S]\nk=three\n", "three"},
      {"renamed over it", "[S]\nk=four\n", "four"},   {"removed", nullptr, nullptr},
      {"written again", "[S]\nk=five\n", "five"},
  };
  for (const Step& st : steps) {
    if (!st.text) {
      unlink(f.c_str());
    } else if (std::string(st.how).rfind("renamed", 0) == 0) {
      std::string t = s.write("b.ini.new", st.text);
      ASSERT_EQ(rename(t.c_str(), f.c_str()), 0);
    } else {
      s.write("b.ini", st.text);
    }
    v.clear();
    EXPECT_EQ(kini::read_value(f, "S", "k", v), st.want != nullptr) << st.how;
    if (st.want) {
      EXPECT_EQ(v, st.want) << st.how;
    }
  }
}

TEST(IniFile, WhereKaloIniIsFound) {
  Scratch s;
  s.env("KALOINI", nullptr);
  s.env("XDG_CONFIG_HOME", (s.dir() + "/config").c_str());
  std::string cwd_ini = s.write("cwd/kalo.ini", "[Invocation Options]\nWS=cwd\n");
  std::string old = std::filesystem::current_path();
  ASSERT_EQ(chdir((s.dir() + "/cwd").c_str()), 0);
  // The build places a kalo.ini beside the programs (this test's own directory too): where
  // there is one, it comes before the user's.
  std::string own = plat::program_dir() + "/kalo.ini";
  bool shipped = access(own.c_str(), F_OK) == 0;
  EXPECT_EQ(kini::kalo_ini_path(), shipped ? own : "");  // never the current directory
  std::string user_ini = s.write("config/kalo/kalo.ini", "[Invocation Options]\nWS=user\n");
  EXPECT_EQ(kini::kalo_ini_path(), shipped ? own : user_ini);
  if (!shipped) {
    EXPECT_EQ(env_opt("ws", {}), "user");
  }
  s.env("KALOINI", cwd_ini.c_str());  // named explicitly: that file and no other
  EXPECT_EQ(kini::kalo_ini_path(), cwd_ini);
  s.env("KALOINI", (s.dir() + "/gone.ini").c_str());
  EXPECT_EQ(kini::kalo_ini_path(), "");
  ASSERT_EQ(chdir(old.c_str()), 0);
}

}  // namespace
