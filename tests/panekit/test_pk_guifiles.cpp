// GUI services reaching files and settings: the install folder and store values read as the
// registry is, the user's toolbar buttons from kalo.ini and the store in their numbering, the
// library folder with its .desktop links, and links refusing what a desktop entry cannot carry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/child.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"
#include "plat_paths.h"

namespace {

using testproc::Scratch;

// Constructed before main, so the backend is chosen before the fixture calls InitializeProcess.
struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

// A file that cannot be opened reads as the empty string; the refused links below rely on this to
// show that nothing was written.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Points the options store, the home folder and kalo.ini into a scratch folder before
// InitializeProcess runs, so the tests never touch the user's own settings. scratch must stay
// declared before home, whose initialiser uses it.
struct Files : ::testing::Test {
  Scratch scratch{"pk", "pk", ""};
  std::string home = scratch.dir() + "/home";
  // The folder the test started in. CreateKaloLibs moves the process elsewhere, so the destructor
  // goes back here.
  char cwd[PATH_MAX]{};
  Files() {
    scratch.use_here();
    setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
    mkdir(home.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("KALOINI", (scratch.dir() + "/kalo.ini").c_str(), 1);
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(InitializeProcess(), 0);
  }
  ~Files() override {
    ReleaseProcess();
    unsetenv("KALOINI");
    if (chdir(cwd) != 0) ADD_FAILURE() << "cwd";
  }
  // Replaces the whole file; the temporary stream is closed at the end of the statement, so the
  // text is on disk when the next call reads it.
  void ini(const std::string& text) const { std::ofstream(scratch.dir() + "/kalo.ini") << text; }
  // A 16 x 16 24-bit BMP file's bytes, all red.
  static std::string bmp() {
    // A row of 16 pixels takes 48 bytes, already a multiple of four, so no padding is needed. The
    // file is 14 + 40 + 16 * 48 = 822 bytes long. The numbers are appended in the machine's byte
    // order, which suits the format only on a little-endian machine.
    std::string b = "BM";
    auto put32 = [&](uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    put32(14 + 40 + 16 * 48), put32(0), put32(14 + 40);
    put32(40), put32(16), put32(16), put16(1), put16(24), put32(0), put32(16 * 48), put32(0), put32(0), put32(0),
        put32(0);
    // Blue comes first in a pixel, so 00 00 FF is red. The length 3 is needed because the literal
    // would otherwise end at its first zero.
    for (int i = 0; i < 16 * 16; ++i) b += std::string("\x00\x00\xFF", 3);
    return b;
  }
};

TEST_F(Files, TheInstallFolderComesFromTheStoreOrBesideTheProgram) {
  char buf[260];
  ASSERT_EQ(GetKaloInstallPath(buf), 0);
  std::string own = plat::program_dir();
  // With nothing in the store the answer is the parent of the program's folder: a program in
  // /x/bin gives "/x/".
  EXPECT_EQ(std::string(buf), own.substr(0, own.rfind('/')) + "/");
  mkdir((scratch.dir() + "/kalo").c_str(), 0700);
  mkdir((scratch.dir() + "/kalo/2.0").c_str(), 0700);
  // The 14 bytes are the nine of the path, a zero and "junk". The value ends at the zero, and a
  // slash is added to what is left.
  std::ofstream(scratch.dir() + "/kalo/2.0/MainDirectory") << std::string("/opt/kalo\0junk", 14);
  ASSERT_EQ(GetKaloInstallPath(buf), 0);
  EXPECT_EQ(std::string(buf), "/opt/kalo/");
}

TEST_F(Files, StoreValuesComeBackWholeAndEndedByZero) {
  const char bytes[] = {'a', 0, 'b', 'c'};
  // The zero in the middle makes sure the value is handled by its length and not as a string. The
  // group and subkey given separately here are joined by a backslash when read back.
  ASSERT_EQ(SaveOption("Session Manager", "Toolbar Buttons\\Mine", "Bitmap", bytes, 4), 0);
  struct Case {
    const char* key;
    const char* name;
    bool found;
  } cases[] = {
      {"Session Manager\\Toolbar Buttons\\Mine", "Bitmap", true},
      {"Session Manager\\Toolbar Buttons\\Mine", "Text", false},
      {"Session Manager\\Toolbar Buttons", "Bitmap", false},
      {"..\\2.0\\Session Manager\\Toolbar Buttons\\Mine", "Bitmap", false},  // no way out of the store
      {"", "", false},
  };
  for (const Case& c : cases) {
    // Starts at a wrong value, so the 4 expected below can only have been written by the call.
    uint32_t len = 99;
    void* v = ReadRegistryBlob(c.key, c.name, &len);
    EXPECT_EQ(v != nullptr, c.found) << c.key << " " << c.name;
    if (!v) continue;
    EXPECT_EQ(len, 4u);
    // Reads one byte past the reported length on purpose: the block must hold an extra zero there,
    // so callers can use a text value as a string. The caller frees the block.
    EXPECT_EQ(std::string(static_cast<const char*>(v), 5), std::string(bytes, 4) + '\0');  // and the zero after
    free(v);
  }
}

TEST_F(Files, UserToolbarButtonsFromTheIniFileAndTheStore) {
  std::string picture = scratch.dir() + "/pic.bmp";
  std::ofstream(picture, std::ios::binary) << bmp();
  // The list is split at blanks and semicolons alike, and each name has its own section. Numbers
  // start at 200: one gets 200, two loses 201, three gets 202, and four, which has no command,
  // loses 203, so the store's buttons begin at 204.
  ini("[Session Manager]\nToolbar Buttons=one two;three four\n"
      "[Toolbar button one]\nCommand=⍳10\nText=Count\nAPL=true\n"
      "[Toolbar button two]\nCommand=)wsid\n"  // neither text nor picture: skipped, 201 used up
      "[Toolbar button three]\nCommand=/usr/bin/xterm\nBitmap=" +
      picture +
      "\n"
      "[Toolbar button four]\nText=No command\n");
  // The lengths count the terminating zero, as in 6 for "Store".
  ASSERT_EQ(SaveOption("Session Manager", "Toolbar Buttons\\a", "Text", "Store", 6), 0);
  ASSERT_EQ(SaveOption("Session Manager", "Toolbar Buttons\\a", "Command", "edit.txt", 9), 0);
  // Has a command but neither text nor picture, so it is left out. Unlike the skipped sections of
  // the file it uses up no number: c still gets 205.
  ASSERT_EQ(SaveOption("Session Manager", "Toolbar Buttons\\b", "Command", "nothing", 8), 0);
  std::string bytes = bmp();
  ASSERT_EQ(SaveOption("Session Manager", "Toolbar Buttons\\c", "Bitmap", bytes.data(), uint32_t(bytes.size())), 0);
  ASSERT_EQ(SaveOption("Session Manager", "Toolbar Buttons\\c", "Command", "pic", 4), 0);

  kalo::wl::registerStandardControls();
  HWND frame = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 400, 100, HWND{}, 0, nullptr, nullptr);
  HWND bar =
      CreateWindowExW(0, TOOLBARCLASSNAMEW, u"", WS_CHILD | TBSTYLE_LIST, 0, 0, 0, 0, frame, 1, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(bar));
  LoadToolbarButtons(bar);
  // A null text marks the separator that comes before the user's buttons. For button 200 the text
  // only names the row; in the other rows it is the command expected in the record.
  struct Want {
    int command;
    const char* text;
    int apl;
    bool picture;
  } want[] = {{0, nullptr, 0, false},
              {200, "Count", 1, false},
              {202, "/usr/bin/xterm", 0, true},
              {204, "edit.txt", 0, false},
              {205, "pic", 0, true}};
  ASSERT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), LRESULT(std::size(want)));
  for (size_t i = 0; i < std::size(want); ++i) {
    TBBUTTON b{};
    ASSERT_TRUE(SendMessageW(bar, TB_GETBUTTON, i, LPARAM(&b)));
    if (!want[i].text) {
      EXPECT_EQ(b.fsStyle & TBSTYLE_SEP, TBSTYLE_SEP);
      continue;
    }
    EXPECT_EQ(b.idCommand, want[i].command) << i;
    EXPECT_EQ(b.fsState & TBSTATE_ENABLED, TBSTATE_ENABLED) << i;
    EXPECT_EQ(b.iBitmap >= 0, want[i].picture) << i;
    // dwData points to a record that the test frees itself, the command string first because its
    // address is in the record.
    auto* rec = reinterpret_cast<UserToolbarButton*>(b.dwData);
    ASSERT_NE(rec, nullptr);
    std::string cmd = rec->command;
    // In UTF-8 the command takes five bytes, three of them for the first character, so a size of 3
    // shows that it was converted.
    if (want[i].command == 200) EXPECT_EQ(cmd.size(), 3u);  // ⍳ is one byte of the APL code page
    else EXPECT_EQ(cmd, want[i].text);
    EXPECT_EQ(rec->apl, want[i].apl) << i;
    free(rec->command);
    free(rec);
  }
  DestroyWindow(frame);
}

TEST_F(Files, TheLibraryFolderHoldsALinkPerLibrary) {
  std::string docs = home + "/Documents";
  mkdir(docs.c_str(), 0700);
  // The number loses its leading zeros in the link's name, APL00012 becoming "KALO Library 12".
  // The second value also shows that blanks before the path are dropped while the one inside it is
  // kept and written as %20.
  ini("[Libraries]\nAPL00001=/srv/apl/one\nAPL00012=  /srv/apl/twelve dir\n");
  ASSERT_EQ(CreateKaloLibs(), 0);
  std::string folder = docs + "/My KALO Libraries";
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // The call leaves the process inside the new folder.
  EXPECT_EQ(std::string(here), folder);
  std::string one = slurp(folder + "/KALO Library 1.desktop");
  EXPECT_NE(one.find("[Desktop Entry]\nType=Link\n"), std::string::npos) << one;
  EXPECT_NE(one.find("Name=KALO Library 1\n"), std::string::npos) << one;
  EXPECT_NE(one.find("URL=file:///srv/apl/one\n"), std::string::npos) << one;
  EXPECT_NE(one.find("Icon="), std::string::npos);
  std::string twelve = slurp(folder + "/KALO Library 12.desktop");
  EXPECT_NE(twelve.find("URL=file:///srv/apl/twelve%20dir\n"), std::string::npos) << twelve;
  EXPECT_NE(slurp(folder + "/.directory").find("such as APL01001."), std::string::npos);
  // A second run finds the folder and writes the links again.
  ASSERT_EQ(CreateKaloLibs(), 0);
}

// A line break or backslash in the description is escaped. In the target the line break becomes
// %0A and the equals sign %3D, so the target cannot add a key of its own to the entry. A control
// character such as the bell, or an empty target, is refused with 0x80004005, the general failure
// code E_FAIL.
TEST_F(Files, LinksEscapeOrRefuseWhatAnEntryCannotCarry) {
  std::string link = scratch.dir() + "/link";
  struct Case {
    const char* target;
    const char* description;
    uint32_t rc;
    const char* line;  // expected in the file
  } cases[] = {
      {"/a/b", "Plain", 0, "Comment=Plain\n"},
      {"/a/b", "Two\nlines", 0, "Comment=Two\\nlines\n"},
      {"/a/b", "Back\\slash", 0, "Name=Back\\\\slash\n"},
      {"/a/b\nType=Application", "x", 0, "URL=file:///a/b%0AType%3DApplication\n"},
      {"/a/b", "Bell\a", 0x80004005u, nullptr},
      {"", "x", 0x80004005u, nullptr},
  };
  for (const Case& c : cases) {
    // Removes the previous case's file; otherwise a refused link would appear to have been
    // written.
    unlink((link + ".desktop").c_str());
    // The path is given without its ending, which the call adds.
    EXPECT_EQ(CreateShortcut(c.target, link.c_str(), c.description, ""), c.rc) << c.description;
    std::string text = slurp(link + ".desktop");
    if (c.line) EXPECT_NE(text.find(c.line), std::string::npos) << text;
    else EXPECT_TRUE(text.empty()) << text;
  }
  // A bare name is found along the search path.
  ASSERT_EQ(CreateShortcut("sh", link.c_str(), "", ""), 0u);
  // Only the start is compared, since the folder that holds sh differs between systems.
  EXPECT_NE(slurp(link + ".desktop").find("URL=file:///"), std::string::npos);
}

}  // namespace

namespace {

// Global because the timer callback is a plain function with no argument of the test's own. The
// test sets importChoice beforehand and reads the other two once the dialog has closed.
std::u16string importTitle, importFolder;
std::u16string importChoice;
// Runs inside the file dialog's own message loop, where the dialog is the active window. It notes
// what the dialog shows, types the name and presses OK. The timer is killed first so that it fires
// only once.
void chooseSoon(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(HWND{}, id);
  HWND d = GetActiveWindow();
  WCHAR buf[512]{};
  GetWindowTextW(d, buf, 512);
  importTitle = buf;
  GetDlgItemTextW(d, 0x440, buf, 512);  // stc1: the folder shown
  importFolder = buf;
  SetDlgItemTextW(d, 0x480, importChoice.c_str());  // edt1: the name typed
  SendMessageW(d, WM_COMMAND, IDOK, 0);
}

TEST_F(Files, TheImportCommandStartsInItsSavedFolderAndSavesTheNext) {
  std::string a = scratch.dir() + "/a", b = scratch.dir() + "/b";
  mkdir(a.c_str(), 0700);
  mkdir(b.c_str(), 0700);
  std::ofstream(b + "/in.txt") << "text\n";
  HWND frame = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, HWND{}, 0, nullptr, nullptr);
  // Names a file in b although the dialog opens in a, so the folder saved afterwards can only come
  // from the choice.
  importChoice = std::u16string(b.begin(), b.end()) + u"/in.txt";
  // Must be started before CmdPasteFile, which does not return until the dialog is closed.
  SetTimer(HWND{}, 0, 100, chooseSoon);
  CmdPasteFile(frame, a.c_str());  // no saved folder yet: the default one
  EXPECT_EQ(importTitle, u"Select File to Import");
  EXPECT_EQ(importFolder, std::u16string(a.begin(), a.end()));
  char saved[260]{};
  // Goes in as the room in the buffer.
  uint32_t len = sizeof saved;
  ASSERT_EQ(ReadOption("Import", nullptr, "Path", saved, &len), 0);
  // Only the folder is stored, without the file name or a closing slash.
  EXPECT_EQ(std::string(saved), b);
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(std::string(here), std::string(cwd));  // the process's folder is put back
  SetTimer(HWND{}, 0, 100, chooseSoon);
  // The default passed is still a, so finding b in the dialog shows that the saved folder takes
  // precedence.
  CmdPasteFile(frame, a.c_str());  // now the saved one
  EXPECT_EQ(importFolder, std::u16string(b.begin(), b.end()));
  DestroyWindow(frame);
}

}  // namespace
