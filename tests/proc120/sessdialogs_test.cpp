// The session log's dialogs, headless: the log-file name rule and default name, the copy
// template's hook (the encodings in order, the chosen one kept, All or Marked, the refusal of a
// name that is not a log file), the Log Size dialog in steps of 1,000 lines, and the server
// dialog's messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <kalo/mle.h>
#include <kalo/panekit.h>
#include <kalo/winlayer.h>
#include <kalo/wl_commctrl.h>
#include <kalo/wl_resource.h>

#include "sessdebug.h"
#include "sessdialogs.h"

namespace {

using namespace proc120;

class LogDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1);
    static char dir[] = "/tmp/kalo-sessdialogs-XXXXXX";
    if (mkdtemp(dir)) setenv("XDG_CONFIG_HOME", dir, 1);
    InitializeProcess();
    InitializeThread();
    kalo::wl::registerStandardControls();
    textwin::RegisterMleClass();
  }
  void SetUp() override {
    owner = CreateWindowExW(0, u"Static", u"", 0, 0, 0, 400, 300, HWND{}, 0, HINSTANCE{}, nullptr);
    log = CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD, 0, 0, 300, 200, owner, 32776, HINSTANCE{}, nullptr);
    ASSERT_NE(uint32_t(log), 0u);
    textwin::Mle* m = textwin::MleOf(log);
    ASSERT_NE(m, nullptr);
    textwin::Line l;
    l.text = u"      ⍳5";
    m->store.InsertRecords(-1, {l, l, l}, false);
  }
  void TearDown() override {
    if (uint32_t(dlg) && IsWindow(dlg)) DestroyWindow(dlg);
    DestroyWindow(owner);
  }
  static INT_PTR hook(HWND d, UINT m, WPARAM wp, LPARAM lp) { return INT_PTR(LogFileDialogHook(d, m, wp, lp)); }
  // The copy template with the hook as the file dialog would place it.
  void openCopyTemplate(LogDialogData* data) {
    ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.lCustData = reinterpret_cast<LPARAM>(data);
    ofn.lpstrFile = file;
    ofn.nMaxFile = 260;
    dlg = CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(1073), owner, hook, reinterpret_cast<LPARAM>(&ofn));
    ASSERT_NE(uint32_t(dlg), 0u);
  }
  // The dialog's answer to its OK with the name in the field.
  LONG_PTR fileOk(const std::u16string& name) {
    std::copy(name.begin(), name.end(), file);
    file[name.size()] = 0;
    OFNOTIFYW n{};
    n.hdr.hwndFrom = dlg;
    n.hdr.code = CDN_FILEOK;
    n.lpOFN = &ofn;
    n.pszFile = file;
    SetWindowLongPtrW(dlg, DWLP_MSGRESULT, -7);
    SendMessageW(dlg, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
    return GetWindowLongPtrW(dlg, DWLP_MSGRESULT);
  }
  std::u16string itemText(int id) {
    WCHAR buf[64] = {};
    GetDlgItemTextW(dlg, id, buf, 64);
    return buf;
  }
  HWND owner{}, log{}, dlg{};
  OPENFILENAMEW ofn{};
  WCHAR file[260] = {};
};

TEST(LogFileName, OnlyNamesEndingInTheLogExtensionAreLogFiles) {
  struct Case {
    const char16_t* name;
    bool log;
  } cases[] = {
      {u"session.log", true}, {u"SESSION.LOG", true}, {u"/a/b/x.Log", true}, {u"session.txt", false},
      {u".log", false},       {u"log", false},        {u"x.logs", false},    {u"x.log.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasLogExtension(c.name), c.log) << std::string(c.name, c.name + 1);
}

TEST(LogFileName, TheDefaultNameCountsTheSessionsRunning) {
  EXPECT_EQ(DefaultLogName(1), u"apl00001.log");
  EXPECT_EQ(DefaultLogName(3), u"apl00003.log");
  EXPECT_EQ(DefaultLogName(12345), u"apl12345.log");
}

TEST_F(LogDialogs, TheCopyTemplateListsTheEncodingsAndKeepsTheChoice) {
  LogDialogData data;
  data.log = log;
  data.command = 1301;
  data.encoding = 3;
  ASSERT_NO_FATAL_FAILURE(openCopyTemplate(&data));
  HWND list = GetDlgItem(dlg, 101);
  ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 6);
  for (int i = 0; i < 6; ++i) {
    WCHAR text[80] = {};
    SendMessageW(list, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::u16string(text), kLogEncodings[i]);
  }
  EXPECT_EQ(std::u16string(kLogEncodings[1]), u"UTF-8 - Unicode Transormation Format, 8 bit");
  // The log's encoding is selected; All is checked; Marked waits for marked lines.
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 103), UINT(BST_CHECKED));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 19)));
  // OK takes the list's choice and Marked.
  SendMessageW(list, CB_SETCURSEL, 1, 0);
  CheckDlgButton(dlg, 103, BST_UNCHECKED);
  CheckDlgButton(dlg, 19, BST_CHECKED);
  EXPECT_EQ(fileOk(u"/tmp/copy.txt"), 0);  // a copy may have any name
  EXPECT_EQ(data.encoding, 1);
  EXPECT_TRUE(data.markedOnly);
}

TEST_F(LogDialogs, MarkedIsOfferedOnlyWhenTheLogHasMarkedLines) {
  textwin::Mle* m = textwin::MleOf(log);
  m->partialMarking = false;  // whole lines are marked
  m->store.SetFlags(1, textwin::LF_MARKED, 0);
  ASSERT_GT(SendMessageW(log, textwin::MLE_HASMARK, 0, 0), 0);
  LogDialogData data;
  data.log = log;
  data.command = 1301;
  ASSERT_NO_FATAL_FAILURE(openCopyTemplate(&data));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 19)));
  // Saving under a new name never takes Marked: only Copy To copies part of the log.
  data.command = 2720;
  CheckDlgButton(dlg, 19, BST_CHECKED);
  EXPECT_EQ(fileOk(u"/tmp/new.LOG"), 0);
  EXPECT_FALSE(data.markedOnly);
}

TEST_F(LogDialogs, SavingALogUnderAnotherExtensionIsRefusedAndTheDialogStays) {
  LogDialogData data;
  data.log = log;
  data.command = 2720;
  data.encoding = 5;
  ASSERT_NO_FATAL_FAILURE(openCopyTemplate(&data));
  SendMessageW(GetDlgItem(dlg, 101), CB_SETCURSEL, 0, 0);
  // The refusal is told in a message box, answered here as the user would.
  static std::u16string seen;
  seen.clear();
  UINT_PTR timer = SetTimer(HWND{}, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND box = GetActiveWindow();
    WCHAR title[64] = {}, text[128] = {};
    GetWindowTextW(box, title, 64);
    if (std::u16string(title) != u"File Dialog Message") return;
    for (HWND c = GetWindow(box, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
      GetWindowTextW(c, text, 128);
      if (std::u16string(text).find(u"extension") != std::u16string::npos) seen = text;
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(fileOk(u"/tmp/session.txt"), 1);
  KillTimer(HWND{}, timer);
  EXPECT_EQ(seen, u"This type of file must have an extension of .LOG.");
  EXPECT_EQ(data.encoding, 5);  // nothing taken from a refused OK
  EXPECT_EQ(fileOk(u"/tmp/session.log"), 0);
  EXPECT_EQ(data.encoding, 0);
}

TEST_F(LogDialogs, WithoutTheLogTheHookChoosesNothing) {
  ASSERT_NO_FATAL_FAILURE(openCopyTemplate(nullptr));
  EXPECT_EQ(SendMessageW(GetDlgItem(dlg, 101), CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(fileOk(u"/tmp/session.txt"), -7);  // no answer at all
}

TEST_F(LogDialogs, TheLogSizeMovesInThousandsAndOkAppliesIt) {
  SendMessageW(log, textwin::MLE_SETMAXRECORDS, 5000, 0);
  dlg = CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(1028), owner, LogSizeDlgProc, LPARAM(uint32_t(log)));
  ASSERT_NE(uint32_t(dlg), 0u);
  HWND bar = GetDlgItem(dlg, 6003);
  EXPECT_EQ(itemText(6002), u"5000");
  EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 5);
  EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMIN, 0, 0), 1);
  EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMAX, 0, 0), 64);
  // Dragging shows the thumb's place; a settled move reads the trackbar.
  SendMessageW(dlg, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 7), LPARAM(uint32_t(bar)));
  EXPECT_EQ(itemText(6002), u"7000");
  SendMessageW(bar, TBM_SETPOS, TRUE, 64);
  SendMessageW(dlg, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), LPARAM(uint32_t(bar)));
  EXPECT_EQ(itemText(6002), u"64000");
  // Cancel leaves the log as it was; OK gives it the trackbar's thousands.
  EXPECT_EQ(SendMessageW(log, textwin::MLE_GETMAXRECORDS, 0, 0), 5000);
  SendMessageW(dlg, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(SendMessageW(log, textwin::MLE_GETMAXRECORDS, 0, 0), 64000);
}

}  // namespace

namespace {

// The file-name dialog driven as a user would: each name of the script typed and OK pressed,
// each message box it brings noted and answered, until the dialog ends.
struct NameScript {
  std::vector<std::u16string> names;
  size_t next = 0;
  std::u16string prefilled;
  std::vector<std::u16string> boxes;
  bool cancelAtEnd = false;
};
NameScript* g_script = nullptr;

void driveNameDialog(HWND, UINT, UINT_PTR, DWORD) {
  HWND w = GetActiveWindow();
  WCHAR title[64] = {};
  GetWindowTextW(w, title, 64);
  std::u16string t = title;
  if (t == u"KALO Message" || t == u"File Dialog Message") {
    for (HWND c = GetWindow(w, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
      WCHAR text[128] = {};
      GetWindowTextW(c, text, 128);
      if (std::u16string(text).size() > 8) g_script->boxes.emplace_back(text);
    }
    PostMessageW(w, WM_COMMAND, IDOK, 0);
  } else if (t == u"Session Log File Name") {
    if (g_script->next == 0 && g_script->prefilled.empty()) {
      WCHAR now[261] = {};
      GetDlgItemTextW(w, 6003, now, 261);
      g_script->prefilled = now;
    }
    if (g_script->next < g_script->names.size()) {
      SetDlgItemTextW(w, 6003, g_script->names[g_script->next++].c_str());
      PostMessageW(w, WM_COMMAND, IDOK, 0);
    } else if (g_script->cancelAtEnd) {
      PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
    }
  }
}

std::u16string wide(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

// The log file's name: the dialog shows the current one; a name whose folder is missing and a
// name that is not a log file are refused with their messages and the dialog stays; a new file
// in a folder that is there is taken. Cancel keeps the name.
TEST_F(LogDialogs, TheLogFileIsNamedOnlyWhereItCanBe) {
  char tmpl[] = "/tmp/kalo-logname-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  NameScript script;
  script.names = {wide(dir + "/missing/x.log"), wide(dir + "/x.txt"), wide(dir + "/new.log")};
  g_script = &script;
  UINT_PTR timer = SetTimer(HWND{}, 0, 30, driveNameDialog);
  std::string chosen = RunLogNameDialog(owner, dir + "/old.log");
  EXPECT_EQ(chosen, dir + "/new.log");
  EXPECT_EQ(script.prefilled, wide(dir + "/old.log"));
  EXPECT_EQ(script.boxes,
            (std::vector<std::u16string>{u"Invalid filename", u"This type of file must have an extension of .LOG."}));
  EXPECT_EQ(GetPropW(owner, u"KALO Property - Filename"), nullptr);  // the heap copy went with the dialog

  // Cancel: nothing chosen, after a name that would have been taken.
  NameScript cancel;
  cancel.cancelAtEnd = true;
  g_script = &cancel;
  EXPECT_EQ(RunLogNameDialog(owner, dir + "/new.log"), "");
  EXPECT_EQ(cancel.prefilled, wide(dir + "/new.log"));
  KillTimer(HWND{}, timer);
  g_script = nullptr;
  rmdir(dir.c_str());
}

// The server dialog: what each message does to the running flag and to the dialog. Only Cancel
// and the system close end the program; one dialog a process, made again after one is closed.
TEST_F(LogDialogs, TheServerDialogEndsTheProgramOnlyOnCancelOrClose) {
  struct Case {
    const char* what;
    UINT message;
    WPARAM wp;
    bool ends;
  };
  const Case cases[] = {
      {"OK", WM_COMMAND, IDOK, false},
      {"another command", WM_COMMAND, 1000, false},
      {"Cancel", WM_COMMAND, IDCANCEL, true},
      {"the Cancel button's click", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), true},
      {"the system close", WM_CLOSE, 0, true},
  };
  for (const Case& c : cases) {
    int running = 1;
    HWND server = CreateServerDialog(&running);
    ASSERT_NE(uint32_t(server), 0u) << c.what;
    EXPECT_EQ(ServerDialog(), server);
    EXPECT_EQ(CreateServerDialog(&running), server) << "one a process";
    EXPECT_EQ(GetPropA(server, "KALO Property - Dialog"), reinterpret_cast<HANDLE>(uintptr_t(1)));
    EXPECT_NE(uint32_t(GetDlgItem(server, IDCANCEL)), 0u);
    SendMessageW(server, c.message, c.wp, 0);
    EXPECT_EQ(running, c.ends ? 0 : 1) << c.what;
    EXPECT_EQ(bool(IsWindow(server)), !c.ends) << c.what;
    EXPECT_EQ(uint32_t(ServerDialog()), c.ends ? 0u : uint32_t(server)) << c.what;
    if (IsWindow(server)) DestroyWindow(server);
    EXPECT_EQ(uint32_t(ServerDialog()), 0u);
    EXPECT_EQ(running, c.ends ? 0 : 1) << c.what << ": destroying it alone leaves the flag";
  }
}
