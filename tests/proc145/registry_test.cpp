// Registry profiles where a transcript cannot reach: the confirmation that every deletion asks
// (answered Yes or No from the box's own loop) and what it deletes, and a text value written by
// another program, which reads back with its terminating zero.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "p145_request_kit.h"
#include "proc145.h"

namespace {

using p145k::call;

std::string root;  // HKEY_CURRENT_USER of the test's own configuration folder

class Proc145Registry : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    p145k::startProcessor();
    char dir[] = "/tmp/p145regXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("XDG_CONFIG_HOME", dir, 1);
    root = std::string(dir) + "/kalo/registry/HKEY_CURRENT_USER";
  }
  static void TearDownTestSuite() {
    std::string cmd = "rm -rf '" + root.substr(0, root.find("/kalo/")) + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

// Clicks the button of the next box that shows, noting its title and text.
std::u16string seenTitle, seenText;
int answerButton;
void answerWith(int button) {
  answerButton = button;
  seenTitle.clear(), seenText.clear();
  SetTimer(HWND{}, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
    HWND d = GetActiveWindow();
    if (!p145::H32(d) || !p145::H32(GetDlgItem(d, answerButton))) return;  // not on the screen yet
    KillTimer(HWND{}, id);
    char16_t b[600] = {};
    GetWindowTextW(d, reinterpret_cast<LPWSTR>(b), 600);
    seenTitle = b;
    for (HWND c = GetWindow(d, GW_CHILD); p145::H32(c); c = GetWindow(c, GW_HWNDNEXT)) {
      GetWindowTextW(c, reinterpret_cast<LPWSTR>(b), 600);
      if (std::u16string(b).find(u"HKEY_CURRENT_USER") != std::u16string::npos) seenText = b;
    }
    SendMessageW(GetDlgItem(d, answerButton), BM_CLICK, 0, 0);
  });
}

int set(const char* app, p145k::Item section, p145k::Item key, p145k::Item name, p145k::Item value) {
  return call(p145::AplSetProfile,
              {"AplSetProfile", "KaloTest", app, std::move(section), std::move(key), std::move(name), std::move(value)})
      .rc;
}

// The value's bytes as read back, or "-" when the request came back unchanged (no value).
std::string get(const char* app, const char* section, const char* key, const char* name) {
  p145::Cdr req = p145k::nested({"AplGetProfile", "KaloTest", app, section, key, name, ""});
  p145::ApiCall c{HWND{}, HWND{}, req.head(), {}};
  p145::AplGetProfile(c);
  EXPECT_EQ(c.rc, 0);
  if (c.result.empty()) return "-";
  const CdrHeader* v = CdrSubC(c.result.head(), 6);
  return std::string(reinterpret_cast<const char*>(CdrData(const_cast<CdrHeader*>(v))), v->count);
}

TEST_F(Proc145Registry, DeletionAsksFirstAndRemovesOnlyWhatWasNamed) {
  auto fill = [] {
    for (const char* app : {"Editor", "Viewer"}) {
      EXPECT_EQ(set(app, "Window", "Main", "Left", "120"), 0);
      EXPECT_EQ(set(app, "Window", "Main", "Top", "40"), 0);
      EXPECT_EQ(set(app, "Colours", "Back", "Name", "white"), 0);
    }
  };
  struct Case {
    const char* what;
    int button;
    bool sectionEmpty;  // else only the value is empty
    const char16_t* path;
    const char* left;
    const char* top;
    const char* back;
  } cases[] = {
      {"No keeps everything", IDNO, false, u"Software\\KaloTest\\Editor\\Window\\Main\\Top\t", "120", "40", "white"},
      {"one value", IDYES, false, u"Software\\KaloTest\\Editor\\Window\\Main\\Top\t", "120", "-", "white"},
      {"the whole application", IDYES, true, u"Software\\KaloTest\\Editor\t", "-", "-", "-"},
  };
  for (const Case& k : cases) {
    fill();
    answerWith(k.button);
    std::vector<int32_t> none;
    int rc = k.sectionEmpty ? set("Editor", p145k::ints(none), "Main", "Top", "x")
                            : set("Editor", "Window", "Main", "Top", p145k::ints(none));
    EXPECT_EQ(rc, 0) << k.what;
    EXPECT_EQ(seenTitle, u"KALO Auxiliary Processor 145 Warning") << k.what;
    EXPECT_NE(seenText.find(std::u16string(u"My Computer\\HKEY_CURRENT_USER\\") + k.path), std::u16string::npos)
        << k.what;
    EXPECT_EQ(get("Editor", "Window", "Main", "Left"), k.left) << k.what;
    EXPECT_EQ(get("Editor", "Window", "Main", "Top"), k.top) << k.what;
    EXPECT_EQ(get("Editor", "Colours", "Back", "Name"), k.back) << k.what;
    // The neighbour application is never touched.
    EXPECT_EQ(get("Viewer", "Window", "Main", "Top"), "40") << k.what;
  }
  // Deleting what is not there asks, then answers success.
  answerWith(IDYES);
  EXPECT_EQ(set("Nowhere", p145k::ints({}), "a", "b", "c"), 0);
  EXPECT_EQ(seenTitle, u"KALO Auxiliary Processor 145 Warning");
}

TEST_F(Proc145Registry, ATextValueOfAnotherProgramKeepsItsTerminatingZero) {
  std::string dir = root + "/Software/KaloTest/Other/Sect/Key";
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  std::ofstream(dir + "/=Name", std::ios::binary).write("abc\0", 4);
  EXPECT_EQ(get("Other", "Sect", "Key", "Name"), std::string("abc\0", 4));
  EXPECT_EQ(set("Other", "Sect", "Key", "Name", "xyz"), 0);
  EXPECT_EQ(get("Other", "Sect", "Key", "Name"), "xyz");
}

TEST_F(Proc145Registry, NamesThatNeedEscapingAreStoredInTheseFilesAndReadBack) {
  struct Case {
    const char* section;
    const char* key;
    const char* name;
    const char* file;  // below the application's folder
  } const cases[] = {
      {".dot", "a/b", "100%", "%2Edot/a%2Fb/=100%25"},
      {"..", "=k", "=v", "%2E./%3Dk/=%3Dv"},
      {"caf\xE9", "\x80", "x.y", "caf\xC3\xA9/\xE2\x82\xAC/=x.y"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(set("Escapes", c.section, c.key, c.name, "v1"), 0) << c.file;
    struct stat st {};
    EXPECT_EQ(stat((root + "/Software/KaloTest/Escapes/" + c.file).c_str(), &st), 0) << c.file;
    EXPECT_EQ(get("Escapes", c.section, c.key, c.name), "v1") << c.file;
  }
}

}  // namespace
