// The editors' window-side pieces on the headless window layer: the per-slot options through
// the options store, a program's LOG commands with a file on its command channel, the menu help
// table the editors share, and the dialog editor menu's pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <kalo/mle.h>
#include <kalo/panekit.h>
#include <kalo/winlayer.h>
#include <kalo/wl_resource.h>

#include "cdrtext.h"
#include "dlgedwin.h"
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

// The object editor and the grid editor read their menu help from one table: every command of
// either menu is in it.
TEST_F(EditorWindows, EveryEditorMenuCommandHasMenuHelp) {
  size_t bytes = 0;
  const unsigned char* table = kalo::wl::resourceBytes(ResourceDllInstance, RT_RCDATA, 1002, &bytes);
  ASSERT_NE(table, nullptr);
  std::set<int> helped;
  for (size_t at = 0; at + 4 <= bytes; at += 4) {
    uint16_t command = 0;
    std::memcpy(&command, table + at, 2);
    if (command == 0) break;
    helped.insert(command);
  }
  for (int menuId : {1005, 1006}) {
    HMENU menu = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(menuId));
    ASSERT_TRUE(uint32_t(menu)) << menuId;
    std::vector<int> missing;
    std::function<void(HMENU)> walk = [&](HMENU m) {
      for (int i = 0; i < GetMenuItemCount(m); ++i) {
        if (HMENU sub = GetSubMenu(m, i); uint32_t(sub)) walk(sub);
        else if (UINT id = GetMenuItemID(m, i); id != 0 && id != UINT(-1) && !helped.count(int(id)))
          missing.push_back(int(id));
      }
    };
    walk(menu);
    EXPECT_TRUE(missing.empty()) << "menu " << menuId << " lacks help for " << ::testing::PrintToString(missing);
    DestroyMenu(menu);
  }
}

// The dialog editor's menu shows a picture of the resource library on each item of its table,
// kept until the menu goes; a bitmap or an item that does not exist changes nothing.
TEST_F(EditorWindows, TheDialogEditorsMenuItemsShowTheirPictures) {
  HMENU menu = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1004));
  ASSERT_TRUE(uint32_t(menu));
  auto pictureOf = [&](UINT item) {
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_BITMAP;
    EXPECT_TRUE(GetMenuItemInfoW(menu, item, FALSE, &mi)) << item;
    return HBITMAP(uint32_t(reinterpret_cast<uintptr_t>(mi.hbmpItem)));
  };
  auto size = [](HBITMAP b) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    HDC dc = CreateCompatibleDC(HDC{});
    int ok = GetDIBits(dc, b, 0, 0, nullptr, &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    return ok ? std::pair(int(info.bmiHeader.biWidth), std::abs(int(info.bmiHeader.biHeight))) : std::pair(0, 0);
  };
  ASSERT_EQ(proc120::DialogEditorItemBitmaps().size(), 12u);
  std::vector<HBITMAP> shown;
  for (auto [item, bitmap] : proc120::DialogEditorItemBitmaps()) {
    EXPECT_EQ(proc120::SetMenuItemBitmap(menu, item, bitmap), 0) << item;
    HBITMAP b = pictureOf(item);
    EXPECT_EQ(size(b), std::pair(16, 16)) << item << " shows bitmap " << bitmap;
    shown.push_back(b);
  }
  struct Refused {
    UINT item;
    int bitmap;
  } const refused[] = {{1030, 4321}, {4321, 1004}, {1030, 0}};
  for (const Refused& r : refused) EXPECT_EQ(proc120::SetMenuItemBitmap(menu, r.item, r.bitmap), 1) << r.item;
  EXPECT_EQ(proc120::SetMenuItemBitmap(HMENU{}, 1030, 1004), 1);
  EXPECT_EQ(pictureOf(1030), shown[0]);  // the refusals left the picture as it was

  // A second picture for an item replaces the first, which goes.
  ASSERT_EQ(proc120::SetMenuItemBitmap(menu, 1030, 1005), 0);
  EXPECT_NE(pictureOf(1030), shown[0]);
  EXPECT_EQ(size(shown[0]), std::pair(0, 0));
  // The pictures live with the menu, and go once it is released.
  EXPECT_EQ(size(shown[1]), std::pair(16, 16));
  HBITMAP last = pictureOf(1030);
  DestroyMenu(menu);
  proc120::ReleaseMenuItemBitmaps(menu);
  for (HBITMAP b : {shown[1], shown[11], last}) EXPECT_EQ(size(b), std::pair(0, 0));
}

// An editor frame as the fit sees it: the text window over the client above a status bar.
LRESULT fitFrameProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE) {
    RECT r{};
    GetClientRect(w, &r);
    MoveWindow(GetDlgItem(w, proc120::kClientId), 0, 0, r.right, r.bottom - 20, TRUE);
    MoveWindow(GetDlgItem(w, proc120::kStatusId), 0, r.bottom - 20, r.right, 20, TRUE);
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// Fit to text sizes the frame, without moving it, so its text window shows every line whole
// and the widest one without scrolling, and no more than that; from too small and too large.
TEST_F(EditorWindows, FitToTextSizesTheFrameToItsLines) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = fitFrameProc;
  wc.lpszClassName = u"Fit Frame";
  RegisterClassExW(&wc);
  struct Case {
    const char16_t* text;
    int width, height;  // the frame before
  } cases[] = {
      {u"Z←F X\r\nZ←X+1", 60, 50},
      {u"a\r\nbb\r\nccc\r\ndddd\r\neeeee\r\nffffff\r\n"
       u"a rather longer line than the others",
       80, 60},
      {u"one", 900, 700},
  };
  int lastWidth = 0;
  for (const Case& c : cases) {
    HWND frame = CreateWindowExW(0, u"Fit Frame", u"", WS_POPUP | WS_VISIBLE, 40, 30, c.width, c.height, HWND{}, 0,
                                 HINSTANCE{}, nullptr);
    CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 20, frame, uintptr_t(proc120::kStatusId),
                    HINSTANCE{}, nullptr);
    HWND text = CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, 0, 10,
                                10, frame, uintptr_t(proc120::kClientId), HINSTANCE{}, nullptr);
    textwin::Mle* m = textwin::MleOf(text);
    ASSERT_NE(m, nullptr);
    m->store.InsertBuffer(c.text, false, 0, false, false, false);
    EXPECT_EQ(SendMessageW(text, textwin::MLE_FITOWNER, 0, 0), 1);
    RECT r{};
    GetWindowRect(frame, &r);
    std::string what = "case " + std::to_string(&c - cases);
    EXPECT_EQ(r.left, 40) << what;
    EXPECT_EQ(r.top, 30) << what;
    int lines = m->store.RecordCount(), shown = m->pageLines;
    EXPECT_GE(shown, lines) << what;
    EXPECT_LE(shown, lines + 2) << what;
    int room = m->textRect.right - m->textRect.left, widest = m->Widest();
    EXPECT_GE(room, widest) << what;
    EXPECT_LE(room, widest + 2 * GetSystemMetrics(SM_CXVSCROLL)) << what;
    if (lastWidth) {
      EXPECT_NE(r.right - r.left, lastWidth) << what;
    }
    lastWidth = r.right - r.left;
    DestroyWindow(frame);
  }
}

}  // namespace
