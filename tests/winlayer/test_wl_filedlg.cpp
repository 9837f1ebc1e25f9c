// The file open and save dialogs driven by messages through their hook, headless, over a folder
// made for each test: filters, folders, one and several names, the checks that refuse a name,
// the buffer that is too small, a caller's template, the one-byte form, and a golden.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "wl_test_kit.h"

namespace {

namespace fs = std::filesystem;

std::function<void(HWND)> script;  // run once the dialog is up, given the dialog
std::vector<UINT> notes;           // the CDN_ codes the hook saw
int refuseOk = 0;                  // CDN_FILEOK answers left to refuse
LPARAM initData = 0;
HWND hookChild{};

UINT_PTR testHook(HWND c, UINT m, WPARAM, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    initData = reinterpret_cast<OPENFILENAMEW*>(lp)->lCustData;
    hookChild = c;
    PostMessageW(c, WM_APP, 0, 0);
    return TRUE;
  }
  if (m == WM_APP) {
    script(GetParent(c));
    return TRUE;
  }
  if (m == WM_NOTIFY) {
    UINT code = reinterpret_cast<NMHDR*>(lp)->code;
    notes.push_back(code);
    if (code == CDN_FILEOK && refuseOk-- > 0) {
      SetWindowLongPtrW(c, DWLP_MSGRESULT, 1);
      return TRUE;
    }
  }
  return 0;
}

// A folder of a few files and a subfolder, removed again at the end of the test; the process id
// keeps runs of other builds at the same time apart.
struct Folder {
  fs::path dir;
  explicit Folder(const std::string& name) : dir(fs::path("/tmp") / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    for (const char* f : {"a.txt", "b.LOG", "c.apl", ".hidden", "sub/inner.LOG"}) std::ofstream(dir / f) << "x";
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::u16string w() const { return dir.u16string(); }
};

void command(HWND d, int id, int code = BN_CLICKED) {
  SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, code), LPARAM(uint32_t(GetDlgItem(d, id))));
}

std::vector<std::u16string> listed(HWND d) {
  HWND l = GetDlgItem(d, lst1);
  std::vector<std::u16string> out;
  for (int k = 0; k < int(SendMessageW(l, LB_GETCOUNT, 0, 0)); ++k) {
    char16_t t[300]{};
    SendMessageW(l, LB_GETTEXT, WPARAM(k), LPARAM(t));
    out.emplace_back(t);
  }
  return out;
}

std::u16string textOf(HWND d, int id) {
  char16_t t[300]{};
  GetDlgItemTextW(d, id, t, 300);
  return t;
}

void pick(HWND d, int k) {
  SendMessageW(GetDlgItem(d, lst1), LB_SETCURSEL, WPARAM(k), 0);
  command(d, lst1, LBN_SELCHANGE);
}

void type(HWND d, const std::u16string& s) { SetDlgItemTextW(d, edt1, s.c_str()); }

// Runs fn once, from the message loop of whoever is running one (here a message box), after ms.
std::function<void()> pending;
void later(int ms, std::function<void()> fn) {
  pending = std::move(fn);
  SetTimer(HWND{}, 0, UINT(ms), [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(HWND{}, id);
    auto f = std::move(pending);
    pending = nullptr;
    if (f) f();
  });
}
void key(UINT vk, char32_t ch = 0) {
  kalo::wl::injectKey(true, vk, 0, ch);
  kalo::wl::injectKey(false, vk, 0, 0);
}

struct Request {
  std::vector<char16_t> buf = std::vector<char16_t>(300, u'\0');
  char16_t title[64]{};
  OPENFILENAMEW ofn{};
  Request(const Folder& f, DWORD flags) {
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = u"KALO Session Logs\0*.LOG\0KALO Workspaces\0*.apl;*.atf\0All Files\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buf.data();
    ofn.nMaxFile = DWORD(buf.size());
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = 64;
    dirText = f.w();
    ofn.lpstrInitialDir = dirText.c_str();
    ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLEHOOK | OFN_NOCHANGEDIR;
    ofn.lpfnHook = testHook;
    ofn.lCustData = 77;
    notes.clear();
    refuseOk = 0;
  }
  // The record points into this request, so a new request put in its place points again.
  Request& operator=(Request&& o) noexcept {
    buf = std::move(o.buf);
    std::copy(std::begin(o.title), std::end(o.title), title);
    ofn = o.ofn;
    dirText = std::move(o.dirText);
    ofn.lpstrFile = buf.data();
    ofn.lpstrFileTitle = title;
    ofn.lpstrInitialDir = dirText.c_str();
    return *this;
  }
  Request(const Request&) = delete;
  std::u16string dirText;
};

TEST(FileDialog, FiltersFoldersAndTheChoiceWrittenBack) {
  Folder f("kalo-filedlg-choose");
  Request r(f, OFN_FILEMUSTEXIST);
  static std::vector<std::vector<std::u16string>> seen;
  static std::u16string shownFolder, field;
  seen.clear();
  script = [&f](HWND d) {
    seen.push_back(listed(d));  // the logs: folders first, hidden files left out
    SendMessageW(GetDlgItem(d, cmb1), CB_SETCURSEL, 1, 0);
    command(d, cmb1, CBN_SELCHANGE);
    seen.push_back(listed(d));
    SendMessageW(GetDlgItem(d, cmb1), CB_SETCURSEL, 2, 0);
    command(d, cmb1, CBN_SELCHANGE);
    seen.push_back(listed(d));
    pick(d, 0);
    command(d, lst1, LBN_DBLCLK);  // into the subfolder
    shownFolder = textOf(d, stc1);
    seen.push_back(listed(d));
    command(d, psh1);  // and up again
    EXPECT_EQ(textOf(d, stc1), f.w());
    type(d, u"sub");  // a folder typed opens it too
    command(d, IDOK);
    EXPECT_TRUE(IsWindow(d));
    command(d, psh1);
    pick(d, 1);  // a.txt
    field = textOf(d, edt1);
    command(d, IDOK);
  };
  ASSERT_TRUE(GetOpenFileNameW(&r.ofn));
  std::vector<std::vector<std::u16string>> want = {
      {u"[sub]", u"b.LOG"}, {u"[sub]", u"c.apl"}, {u"[sub]", u"a.txt", u"b.LOG", u"c.apl"}, {u"inner.LOG"}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(shownFolder, (f.dir / "sub").u16string());
  EXPECT_EQ(field, u"a.txt");
  std::u16string got = r.buf.data();
  EXPECT_EQ(got, (f.dir / "a.txt").u16string());
  EXPECT_EQ(r.ofn.nFileOffset, got.size() - 5);
  EXPECT_EQ(r.ofn.nFileExtension, got.size() - 3);
  EXPECT_EQ(std::u16string(r.title), u"a.txt");
  EXPECT_EQ(r.ofn.nFilterIndex, 3u);
  EXPECT_EQ(initData, 77);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front(), CDN_INITDONE);
  EXPECT_EQ(notes.back(), CDN_FILEOK);
  for (UINT code : {CDN_TYPECHANGE, CDN_FOLDERCHANGE, CDN_SELCHANGE})
    EXPECT_NE(std::find(notes.begin(), notes.end(), code), notes.end()) << code;
  EXPECT_NE(fs::current_path(), f.dir);  // OFN_NOCHANGEDIR
}

TEST(FileDialog, SeveralNamesComeBackAsTheFolderAndEachName) {
  Folder f("kalo-filedlg-multi");
  Request r(f, OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST);
  r.ofn.nFilterIndex = 3;
  script = [](HWND d) {
    HWND l = GetDlgItem(d, lst1);
    for (int k : {1, 3}) SendMessageW(l, LB_SETSEL, TRUE, k);  // a.txt and c.apl
    command(d, lst1, LBN_SELCHANGE);
    EXPECT_EQ(textOf(d, edt1), u"\"a.txt\" \"c.apl\"");
    command(d, IDOK);
  };
  ASSERT_TRUE(GetOpenFileNameW(&r.ofn));
  std::u16string want = f.w() + u'\0' + u"a.txt" + u'\0' + u"c.apl" + u'\0' + u'\0';
  EXPECT_EQ(std::u16string(r.buf.data(), want.size()), want);
  EXPECT_EQ(r.ofn.nFileOffset, f.w().size() + 1);
  // One name alone is the full path, ended by two NULs; without OFN_NOCHANGEDIR its folder
  // becomes the current one.
  r = Request(f, OFN_ALLOWMULTISELECT);
  r.ofn.Flags &= ~DWORD(OFN_NOCHANGEDIR);
  script = [](HWND d) {
    type(d, u"\"b.LOG\"");
    command(d, IDOK);
  };
  fs::path before = fs::current_path();
  ASSERT_TRUE(GetOpenFileNameW(&r.ofn));
  EXPECT_EQ(fs::current_path(), f.dir);
  fs::current_path(before);
  want = (f.dir / "b.LOG").u16string() + u'\0' + u'\0';
  EXPECT_EQ(std::u16string(r.buf.data(), want.size()), want);
}

// Names the flags refuse keep the dialog open after a message; the hook may refuse too.
TEST(FileDialog, MissingNamesAndTheHookKeepItOpen) {
  Folder f("kalo-filedlg-refuse");
  Request r(f, OFN_FILEMUSTEXIST);
  r.ofn.nFilterIndex = 3;
  refuseOk = 1;
  static int stillOpen;
  stillOpen = 0;
  script = [](HWND d) {
    struct Case {
      std::u16string name;
    } const refused[] = {{u"nothere.txt"}, {u"nowhere/a.txt"}};
    for (const auto& c : refused) {
      type(d, c.name);
      later(20, [] { key(VK_RETURN, U'\r'); });  // the message box
      command(d, IDOK);
      stillOpen += IsWindow(d);
    }
    type(d, u"a.txt");
    command(d, IDOK);  // refused by the hook
    stillOpen += IsWindow(d);
    command(d, IDOK);
  };
  ASSERT_TRUE(GetOpenFileNameW(&r.ofn));
  EXPECT_EQ(stillOpen, 3);
  EXPECT_EQ(std::u16string(r.buf.data()), (f.dir / "a.txt").u16string());
  // Saving: the default extension is added, the overwrite prompt can say no.
  r = Request(f, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST);
  r.ofn.lpstrDefExt = u"apl";
  script = [](HWND d) {
    type(d, u"a.txt");
    later(20, [] { key('N', U'n'); });
    command(d, IDOK);
    EXPECT_TRUE(IsWindow(d));
    type(d, u"new");
    command(d, IDOK);
  };
  r.ofn.Flags |= OFN_EXTENSIONDIFFERENT;
  ASSERT_TRUE(GetSaveFileNameW(&r.ofn));
  EXPECT_EQ(std::u16string(r.buf.data()), (f.dir / "new.apl").u16string());
  EXPECT_FALSE(r.ofn.Flags & OFN_EXTENSIONDIFFERENT);
  // Cancel leaves the buffer alone.
  r = Request(f, 0);
  r.buf[0] = u'q';
  script = [](HWND d) { command(d, IDCANCEL); };
  EXPECT_FALSE(GetSaveFileNameW(&r.ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(r.buf[0], u'q');
}

TEST(FileDialog, ABufferTooSmallGetsTheSizeNeeded) {
  Folder f("kalo-filedlg-small");
  Request r(f, 0);
  r.ofn.nMaxFile = 8;
  script = [](HWND d) {
    type(d, u"c.apl");
    command(d, IDOK);
  };
  EXPECT_FALSE(GetSaveFileNameW(&r.ofn));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(FNERR_BUFFERTOOSMALL));
  EXPECT_EQ(size_t(r.buf[0]), (f.dir / "c.apl").u16string().size() + 1);
  // Records that are too short, or an owner that is gone, fail without a dialog.
  r = Request(f, 0);
  r.ofn.lStructSize = 20;
  EXPECT_FALSE(GetOpenFileNameW(&r.ofn));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(CDERR_STRUCTSIZE));
  r = Request(f, 0);
  r.ofn.hwndOwner = HWND(0x7FFFFF00u);
  EXPECT_FALSE(GetOpenFileNameW(&r.ofn));
}

// A caller's template becomes the child the hook runs; the one-byte form reads and writes bytes.
TEST(FileDialog, ACallersTemplateAndTheOneByteForm) {
  std::vector<uint8_t> b;
  auto word = [&](unsigned w) { b.push_back(uint8_t(w)), b.push_back(uint8_t(w >> 8)); };
  auto dword = [&](DWORD d) { word(d & 0xFFFF), word(d >> 16); };
  auto text = [&](const std::u16string& s) {
    for (char16_t c : s) word(c);
    word(0);
  };
  dword(WS_CHILD | DS_CONTROL | DS_SETFONT), dword(0);
  word(1), word(0), word(0), word(200), word(20), word(0), word(0);
  text(u"");
  word(8);
  text(u"DejaVu Sans");
  while (b.size() % 4) b.push_back(0);
  dword(WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX), dword(0);
  word(4), word(4), word(80), word(12), word(600), word(0xFFFF), word(0x80);
  text(u"&Marked");
  word(0);
  kalo::wl::addDialogResource(nullptr, MAKEINTATOM(1073), b.data(), b.size());
  Folder f("kalo-filedlg-template");
  std::string dir = f.dir.string();
  char buf[260] = "b.LOG";
  OPENFILENAMEA ofn{};
  ofn.lStructSize = 88;
  ofn.lpstrFilter = "KALO Session Logs\0*.LOG\0";
  ofn.lpstrFile = buf;
  ofn.nMaxFile = sizeof buf;
  ofn.lpstrInitialDir = dir.c_str();
  ofn.Flags = 0x2880824 | OFN_ENABLETEMPLATE | OFN_NOCHANGEDIR;
  ofn.lpfnHook = testHook;
  ofn.lpTemplateName = reinterpret_cast<LPCSTR>(uintptr_t(1073));  // as MAKEINTRESOURCEA
  notes.clear();
  script = [](HWND d) {
    EXPECT_EQ(GetParent(hookChild), d);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(hookChild, 600)));
    RECT child, list;
    GetWindowRect(hookChild, &child);
    GetWindowRect(GetDlgItem(d, lst1), &list);
    EXPECT_GT(child.top, list.bottom);  // below the built-in controls
    EXPECT_EQ(textOf(d, edt1), u"b.LOG");
    command(d, IDOK);
  };
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(std::string(buf), (f.dir / "b.LOG").string());
  EXPECT_EQ(notes.back(), CDN_FILEOK);
}

TEST(FileDialog, TheWholeDialogLooksAsItShould) {
  Folder f("kalo-filedlg-golden");
  Request r(f, 0);
  script = [](HWND d) {
    pick(d, 1);
    SetDlgItemTextW(d, stc1, u"/tmp/kalo-filedlg-golden");  // the same in every run
    pumpAll();
    expectGolden(d, "filedialog");
    command(d, IDCANCEL);
  };
  GetSaveFileNameW(&r.ofn);
}

}  // namespace
