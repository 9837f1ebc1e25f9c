// The editors' window-side pieces on the headless window layer: the per-slot options through
// the options store, and a program's LOG commands with a file on its command channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <kalo/mle.h>
#include <kalo/panekit.h>
#include <kalo/winlayer.h>

#include "cdrtext.h"
#include "editors.h"
#include "sessdebug.h"

namespace {

using cdrtext::chars;
using cdrtext::nested;

class EditorWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static char dir[] = "/tmp/kalo-editors-XXXXXX";
    if (mkdtemp(dir)) setenv("XDG_CONFIG_HOME", dir, 1);
    folder() = dir;
    kalo::wl::init(kalo::wl::Backend::headless);
    InitializeProcess();
    InitializeThread();
    kalo::wl::registerStandardControls();
    textwin::RegisterMleClass();
  }
  static std::string& folder() {
    static std::string f;
    return f;
  }
};

TEST_F(EditorWindows, OptionsAreKeptPerSlotAndMissingOnesReadAsDefaults) {
  EXPECT_EQ(proc120::EditorOptionsSubsection(1001, 2), "Processor 1001\\Object Editor\\Object 2");
  std::string one = proc120::EditorOptionsSubsection(1001, 1), two = proc120::EditorOptionsSubsection(1001, 2);
  proc120::EditorOptions fresh = proc120::ReadEditorOptions(proc120::EditorOptionsSubsection(1001, 9));
  EXPECT_EQ(fresh.toolBar, 1u);
  EXPECT_EQ(fresh.statusArea, 1u);
  EXPECT_EQ(fresh.aplOn, 1u);
  EXPECT_EQ(fresh.lineNumbers, 1u);
  EXPECT_EQ(fresh.aplAssist | fresh.ruler | fresh.alwaysOnTop | fresh.defaultFont, 0u);
  EXPECT_FALSE(fresh.havePlacement);
  EXPECT_FALSE(fresh.haveFind);

  proc120::EditorOptions o;
  o.toolBar = 0;
  o.ruler = 1;
  o.alwaysOnTop = 1;
  o.lineNumbers = 0;
  o.havePlacement = true;
  o.placement[0] = 44;
  o.placement[30] = 7;
  o.haveFind = true;
  o.find.ignoreCase = 1;
  std::u16string search = u"⍳N";
  std::copy(search.begin(), search.end(), o.find.search);
  proc120::SaveEditorOptions(two, o);

  proc120::EditorOptions back = proc120::ReadEditorOptions(two);
  EXPECT_EQ(back.toolBar, 0u);
  EXPECT_EQ(back.ruler, 1u);
  EXPECT_EQ(back.alwaysOnTop, 1u);
  EXPECT_EQ(back.lineNumbers, 0u);
  EXPECT_EQ(back.statusArea, 1u);
  ASSERT_TRUE(back.havePlacement);
  EXPECT_EQ(memcmp(back.placement, o.placement, sizeof o.placement), 0);
  ASSERT_TRUE(back.haveFind);
  EXPECT_EQ(back.find.ignoreCase, 1);
  EXPECT_EQ(std::u16string(back.find.search), search);
  // Slot 1 is untouched by slot 2's values.
  EXPECT_EQ(proc120::ReadEditorOptions(one).toolBar, 1u);

  // A value of the wrong size reads as its default.
  uint16_t shortValue = 0;
  SaveOption("Session Manager", one.c_str(), "Ruler", &shortValue, 2);
  EXPECT_EQ(proc120::ReadEditorOptions(one).ruler, 0u);
  SaveOption("Session Manager", one.c_str(), "Find Dialog Unicode", "x", 1);
  EXPECT_FALSE(proc120::ReadEditorOptions(one).haveFind);
}

// The log's text, every unit below 128 as it is (the cases hold nothing else).
std::string logText(HWND session) {
  textwin::Mle* m = textwin::MleOf(GetDlgItem(session, proc120::kClientId));
  if (!m) return "no log";
  std::u16string t = m->store.GetText(false);
  return std::string(t.begin(), t.end());
}

TEST_F(EditorWindows, LogSaveAndOpenWithAFileMakeItTheLogsFile) {
  HWND session = CreateWindowExW(0, u"STATIC", u"", WS_OVERLAPPED, 0, 0, 300, 200, HWND{}, 0, HINSTANCE{}, nullptr);
  HWND log = CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD, 0, 0, 300, 200, session,
                             uintptr_t(proc120::kClientId), HINSTANCE{}, nullptr);
  HWND channel = CreateWindowExW(0, u"STATIC", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, HINSTANCE{}, nullptr);
  ASSERT_TRUE(uint32_t(session) && uint32_t(log) && uint32_t(channel));
  textwin::Mle* m = textwin::MleOf(log);
  ASSERT_NE(m, nullptr);
  m->store.InsertBuffer(u"      1+1\r\n2", false, 0, false, false, false);
  proc120::OpenCommandChannel(channel, session, HWND{});
  // A failed file operation tells the user; here the refusal is only counted.
  int refused = 0;
  textwin::SetMleReporter([&](HWND, const std::u16string&) { ++refused; });
  std::string named;
  proc120::SetChannelLogFileHook([&](const std::string& path) { named = path; });

  struct Case {
    const char* what;
    std::string verb, file;
    bool names;         // the file becomes the log's file
    std::string shows;  // the log's text afterwards
  };
  std::string saved = folder() + "/saved.log";
  const Case cases[] = {
      {"saved", "SAVE", saved, true, "      1+1\r\n2"},
      {"a folder that does not exist", "SAVE", folder() + "/none/x.log", false, "      1+1\r\n2"},
      {"read back after the caret line", "OPEN", saved, true, "      1+1\r\n      1+1\r\n2\r\n2"},
      {"a missing file", "OPEN", folder() + "/none/y.log", false, "      1+1\r\n      1+1\r\n2\r\n2"},
  };
  for (const Case& c : cases) {
    named.clear();
    m->store.MoveCaret(0, 0);
    proc120::Proc120Command(channel, nested({chars("LOG"), chars(c.verb), chars(c.file)}));
    EXPECT_EQ(named, c.names ? c.file : std::string()) << c.what;
    EXPECT_EQ(logText(session), c.shows) << c.what;
  }
  EXPECT_FALSE(access((folder() + "/none/x.log").c_str(), F_OK) == 0);
  EXPECT_EQ(refused, 2);
  textwin::SetMleReporter(nullptr);
  proc120::SetChannelLogFileHook(nullptr);
  proc120::CloseCommandChannel(channel);
  DestroyWindow(channel);
  DestroyWindow(session);
}

}  // namespace
