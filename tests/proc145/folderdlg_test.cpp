// The folder chooser of AplFolderDlg, driven in the test's own process from inside its modal
// loop: the file fields are hidden, a folder opened by OK on its entry and chosen by OK with
// nothing selected comes back as the request's third item, and Cancel answers 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <unistd.h>

#include "p145_request_kit.h"
#include "proc145.h"

namespace {

namespace fs = std::filesystem;
using p145k::call;

class Proc145Folder : public testing::Test {
 protected:
  static void SetUpTestSuite() { p145k::startProcessor(); }
  void SetUp() override {
    std::error_code ec;
    keep = fs::current_path(ec);
    // A folder of this process's own: the suite's tests run side by side, each clearing its folder.
    root = fs::path(testing::TempDir()) / ("p145_folders." + std::to_string(getpid()));
    fs::remove_all(root, ec);
    fs::create_directories(root / "alpha", ec);
    fs::create_directories(root / "beta", ec);
    std::ofstream(root / "note.txt") << "x";
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(keep, ec);
    fs::remove_all(root, ec);
  }
  fs::path root, keep;
};

// Runs fn once from the modal loop of the dialog, when its first timer tick comes.
std::function<void(HWND)> pending;
void whenShown(std::function<void(HWND)> fn) {
  pending = std::move(fn);
  SetTimer(HWND{}, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
    HWND d = GetActiveWindow();
    if (!p145::H32(d)) return;  // not on the screen yet: the next tick
    KillTimer(HWND{}, id);
    auto f = std::move(pending);
    pending = nullptr;
    if (f) f(d);
  });
}

std::u16string textOf(HWND w) {
  char16_t b[300] = {};
  GetWindowTextW(w, reinterpret_cast<LPWSTR>(b), 300);
  return b;
}

TEST_F(Proc145Folder, AFolderOpenedAndChosenComesBackAsTheThirdItem) {
  bool fieldsHidden = false, okNamed = false;
  std::u16string title;
  whenShown([&](HWND d) {
    title = textOf(d);
    fieldsHidden = !IsWindowVisible(GetDlgItem(d, 1152)) && !IsWindowVisible(GetDlgItem(d, 1136));
    okNamed = textOf(GetDlgItem(d, IDOK)) == u"Ok";
    // The entries are sorted, folders in brackets: [alpha] first. OK on it opens it; OK again
    // with nothing selected chooses it.
    HWND list = GetDlgItem(d, lst1);
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    SendMessageW(d, WM_COMMAND, IDOK, 0);
    SendMessageW(list, LB_SETCURSEL, WPARAM(-1), 0);
    SendMessageW(d, WM_COMMAND, IDOK, 0);
  });
  p145k::Cdr req = p145k::nested({"AplFolderDlg", 1, p145::TextValue(root.u16string(), 0)});
  p145::ApiCall c{HWND{}, HWND{}, req.head(), {}};
  int32_t n = p145::AplFolderDlg(c);
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(title, u"Browse for Folder");
  EXPECT_TRUE(fieldsHidden);
  EXPECT_TRUE(okNamed);
  ASSERT_FALSE(c.result.empty());
  ASSERT_EQ(c.result.head()->count, 3u);
  std::string got;
  ASSERT_EQ(p145::CdrToString(CdrSubC(c.result.head(), 2), &got), p145::kOk);
  EXPECT_EQ(fs::path(got), root / "alpha");
  std::error_code ec;
  EXPECT_EQ(fs::current_path(ec), root / "alpha") << "the chosen folder is the current one";
}

TEST_F(Proc145Folder, CancelAnswersOneAndBadRequestsTheirCodes) {
  whenShown([](HWND d) { SendMessageW(d, WM_COMMAND, IDCANCEL, 0); });
  p145k::Reply r = call(p145::AplFolderDlg, {"AplFolderDlg", 1, ""});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.numeric, 1);
  EXPECT_EQ(call(p145::AplFolderDlg, {"AplFolderDlg", 1}).rc, p145::kRcCount);
  EXPECT_EQ(call(p145::AplFolderDlg, {"AplFolderDlg", 1, std::string(258, 'a').c_str()}).rc, p145::kRcCount);
  p145k::Reply foreign = call(p145::UniFolderDlg, {"UniFolderDlg", 0x7FFFFFF0, ""});
  EXPECT_EQ(foreign.rc, 0);
  EXPECT_EQ(foreign.numeric, 1) << "an owner that is no window of ours";
}

}  // namespace
