// The font and file dialogs of processor 145, driven in the test's own process from inside their
// modal loops: Apply and OK set the chosen font on the window, Cancel leaves what Apply set; a
// file chosen comes back in the request with status 0, a cancel with status 1; filter tables,
// names and modes that are refused never open a dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "p145_request_kit.h"
#include "proc145.h"

namespace {

namespace fs = std::filesystem;
using p145k::call;
using p145k::Cdr;

// Opens the font, colour and file dialogs through their request functions and works them by
// message. Such a call does not return until its dialog closes, so a test first hands whenShown a
// callback, then makes the call; a timer runs the callback inside the modal loop, and it has to
// end the dialog with OK or Cancel. The outcome is then read from the return codes, the window's
// font or the nested result. The waiting callback lives in globals, so one can wait at a time.
class Proc145CommonDialogs : public p145k::FormTest {};

// Runs fn once from the modal loop of the dialog, when a timer tick finds it active (the form
// that owns it is active before it).
std::function<void(HWND)> pending;
// The window already active before the dialog opens; while it is still the active one, the dialog
// is not up yet.
HWND notYet;
void whenShown(HWND owner, std::function<void(HWND)> fn) {
  pending = std::move(fn);
  notYet = owner;
  // A timer without a window reaches its procedure through the thread's message queue, which the
  // modal loop dispatches. The procedure must be a plain function pointer, so the lambda captures
  // nothing and finds fn in pending.
  SetTimer(HWND{}, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
    HWND d = GetActiveWindow();
    // Returning here leaves the timer running, so the next tick looks again.
    if (!p145::H32(d) || d == notYet) return;
    // Stopped before fn runs, so that a tick dispatched while fn is sending messages cannot come
    // in again.
    KillTimer(HWND{}, id);
    // Taken out and cleared before the call, so fn could itself register another callback without
    // losing it.
    auto f = std::move(pending);
    pending = nullptr;
    if (f) f(d);
  });
}

// Gives an empty string when the window has no font or its description cannot be read in full.
std::u16string faceOf(HWND w) {
  LOGFONTW lf{};
  HFONT f = GetFontHandle(w);
  if (!uint32_t(f) || GetObjectW(HGDIOBJ(uint32_t(f)), sizeof lf, &lf) != sizeof lf) return u"";
  return reinterpret_cast<const char16_t*>(lf.lfFaceName);
}

// Chooses the family at row i of the chooser's family list (a list box).
std::u16string chooseFamily(HWND d, int i) {
  HWND families = GetDlgItem(d, cmb1);
  SendMessageW(families, LB_SETCURSEL, WPARAM(i), 0);
  // LB_SETCURSEL sends no notification, so the dialog is told of the selection as if the user had
  // clicked the row.
  SendMessageW(d, WM_COMMAND, MAKEWPARAM(cmb1, LBN_SELCHANGE), LPARAM(p145::H32(families)));
  char16_t name[64] = {};
  SendMessageW(families, LB_GETTEXT, WPARAM(i), LPARAM(reinterpret_cast<uintptr_t>(name)));
  return name;
}

TEST_F(Proc145CommonDialogs, ApplyAndOkSetTheChosenFontCancelKeepsWhatApplySet) {
  // The font goes to a control of the form, which keeps its own copy of a font it is given.
  int32_t field = p145k::control(dlg, "Entry field", "");
  HWND fieldWindow = HWND(uint32_t(field));
  std::u16string applied, chosen;
  bool colourHidden = false;
  // Applies row 1 and then cancels: the answer is 1, yet the field must show row 1's font.
  whenShown(window(), [&](HWND d) {
    colourHidden = !IsWindowVisible(GetDlgItem(d, 1139));
    applied = chooseFamily(d, 1);
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(psh3, BN_CLICKED), 0);
    SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  p145k::Reply r = call(p145::AplFontDlg, {"AplFontDlg", field, 0});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.numeric, 1) << "cancelled";
  EXPECT_TRUE(colourHidden);
  // Without this, an empty name would match an empty answer from faceOf and the next check would
  // prove nothing.
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(faceOf(fieldWindow), applied) << "Apply set the font while the dialog stayed open";

  whenShown(window(), [&](HWND d) {
    // Takes row 0, not row 1 again, so that the effect of OK cannot be mistaken for what Apply
    // left behind.
    chosen = chooseFamily(d, 0);
    SendMessageW(d, WM_COMMAND, IDOK, 0);
  });
  r = call(p145::AplFontDlg, {"AplFontDlg", field, 0});
  EXPECT_EQ(r.numeric, 0);
  EXPECT_EQ(faceOf(fieldWindow), chosen);
  EXPECT_NE(chosen, applied);

  // No callback is waiting for these three calls, so a dialog opened by mistake would stay open
  // and hold up the test.
  EXPECT_EQ(call(p145::AplFontDlg, {"AplFontDlg", 12345, 0}).numeric, 1) << "no such window";
  EXPECT_EQ(call(p145::AplFontDlg, {"AplFontDlg", dlg, "x"}).rc, 4);
  EXPECT_EQ(call(p145::AplFontDlg, {"AplFontDlg", dlg}).rc, 3);
}

TEST_F(Proc145CommonDialogs, TheColourChooserOpensForAWindowAndAnswersZero) {
  int32_t field = p145k::control(dlg, "Entry field", "");
  std::u16string title;
  whenShown(window(), [&](HWND d) {
    char16_t b[100] = {};
    GetWindowTextW(d, reinterpret_cast<LPWSTR>(b), 100);
    title = b;
    SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  // Cancelling answers 0 here, where the font dialog answers 1.
  p145k::Reply r = call(p145::AplColorDlg, {"AplColorDlg", field, 0, 0});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.numeric, 0);
  EXPECT_FALSE(title.empty()) << "the chooser was shown";
  EXPECT_EQ(call(p145::AplColorDlg, {"AplColorDlg", field, "x"}).rc, 4) << "every item an integer";
  EXPECT_EQ(call(p145::AplColorDlg, {"AplColorDlg"}).rc, 3);
  EXPECT_EQ(call(p145::AplColorDlg, {"AplColorDlg", 12345}).numeric, 0) << "no such window: nothing shown";
}

// Labels and patterns alternate by running index, so they line up as label and pattern only with
// two columns. With 0 rows the table has a shape but no cells.
Cdr filters(uint32_t rows, uint32_t cols) {
  std::vector<Cdr> cells;
  std::vector<const CdrHeader*> heads;
  cells.reserve(rows * cols);
  heads.reserve(rows * cols);
  for (uint32_t i = 0; i < rows * cols; ++i) cells.push_back(p145::NewStringCdr(i % 2 ? "*.txt" : "Text files"));
  // The headers are collected once all cells are in place, and the cells stay alive until the
  // matrix has been built from them.
  for (const Cdr& c : cells) heads.push_back(c.head());
  return p145::NewNestedMatrixCdr(rows, cols, heads);
}

std::string textItem(const Cdr& result, uint32_t i) {
  std::string s;
  // An EXPECT, because the ASSERT forms return without a value and cannot stand in a function that
  // returns one.
  EXPECT_EQ(p145::CdrToString(CdrSubC(result.head(), i), &s), p145::kOk);
  return s;
}
int32_t intItem(const Cdr& result, uint32_t i) {
  // None of the values the tests expect, so a failed read shows in the caller's comparison too.
  int32_t v = -99;
  EXPECT_EQ(p145::CdrToInteger(CdrSubC(result.head(), i), &v), p145::kOk);
  return v;
}

TEST_F(Proc145CommonDialogs, AFileChosenOrCancelledComesBackInTheRequest) {
  std::error_code ec;
  fs::path keep = fs::current_path(ec);
  fs::path root = fs::path(testing::TempDir()) / "p145_files";
  fs::create_directories(root, ec);
  // The name typed below has no folder, so the test works in a folder of its own. It goes back to
  // the old one before removing it.
  fs::current_path(root, ec);
  whenShown(window(), [&](HWND d) {
    SetDlgItemTextW(d, edt1, reinterpret_cast<LPCWSTR>(u"report.txt"));
    SendMessageW(d, WM_COMMAND, IDOK, 0);
  });
  // Counting from 0, item 3 is the file name, 5 the status, 6 the filter table, 7 its row index
  // and 8 the title. The status goes in as 7, so a 0 coming back must have been written by the
  // call.
  Cdr req = p145k::nested({"AplFileDlg", dlg, 512, "", 0, 7, filters(2, 2), 1, "Save the report"});
  p145::ApiCall c{HWND{}, HWND{}, req.head(), {}};
  int32_t n = p145::AplFileDlg(c);
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(n, 0);
  ASSERT_FALSE(c.result.empty());
  EXPECT_EQ(c.result.head()->count, 9u);
  EXPECT_EQ(fs::path(textItem(c.result, 3)).filename(), "report.txt");
  EXPECT_EQ(intItem(c.result, 5), 0);
  EXPECT_EQ(intItem(c.result, 7), 1);

  whenShown(window(), [&](HWND d) { SendMessageW(d, WM_COMMAND, IDCANCEL, 0); });
  Cdr req2 = p145k::nested({"UniFileDlg", dlg, 256, "old.txt", 0, 7});
  p145::ApiCall c2{HWND{}, HWND{}, req2.head(), {}};
  n = p145::UniFileDlg(c2);
  EXPECT_EQ(c2.rc, 0);
  // The numeric result is 0 for a cancel as well; the status in item 5 is what tells it from a
  // choice.
  EXPECT_EQ(n, 0);
  ASSERT_FALSE(c2.result.empty());
  EXPECT_EQ(textItem(c2.result, 3), "old.txt") << "a cancel keeps the name";
  EXPECT_EQ(intItem(c2.result, 5), 1) << "a plain cancel";
  fs::current_path(keep, ec);
  fs::remove_all(root, ec);
}

TEST_F(Proc145CommonDialogs, RefusedFileRequestsOpenNoDialog) {
  struct Case {
    const char* what;
    std::vector<p145k::Item> items;
    int rc, numeric;
  };
  std::string longName(261, 'a');
  Cdr cellText = p145::NewStringCdr("Text"), cellNumber = p145::NewIntegerScalarCdr(3);
  // The shape is acceptable, so the number in the second cell is the only fault.
  Cdr mixed = p145::NewNestedMatrixCdr(1, 2, {cellText.head(), cellNumber.head()});
  std::vector<Case> cases;
  // Six items make a request without filters; a seventh, the table, needs its index as the eighth.
  cases.push_back({"seven items", {"AplFileDlg", dlg, 256, "", 0, 0, filters(1, 2)}, 3, 0});
  // Row indexes count from 0, so a table of 2 rows takes 0 and 1, and 2 is refused.
  cases.push_back({"index past the rows", {"AplFileDlg", dlg, 256, "", 0, 0, filters(2, 2), 2}, 4, 0});
  cases.push_back({"negative index", {"AplFileDlg", dlg, 256, "", 0, 0, filters(2, 2), -1}, 4, 0});
  cases.push_back({"three columns", {"AplFileDlg", dlg, 256, "", 0, 0, filters(2, 3), 0}, 3, 0});
  cases.push_back({"no rows", {"AplFileDlg", dlg, 256, "", 0, 0, filters(0, 2), 0}, 3, 0});
  cases.push_back({"a vector", {"AplFileDlg", dlg, 256, "", 0, 0, p145k::texts({"a", "b"}), 0}, 4, 0});
  cases.push_back({"a number in a cell", {"AplFileDlg", dlg, 256, "", 0, 0, mixed, 0}, 4, 0});
  cases.push_back({"a name too long", {"AplFileDlg", dlg, 256, longName.c_str(), 0, 0}, 3, 0});
  // The last two requests are well formed, so their return code is 0 and the refusal shows in the
  // numeric result.
  cases.push_back({"another mode", {"AplFileDlg", dlg, 300, "", 0, 0}, 0, 1});
  cases.push_back({"no such owner", {"AplFileDlg", 12345, 256, "", 0, 0}, 0, 1});
  for (const Case& c : cases) {
    p145k::Reply r = call(p145::AplFileDlg, c.items);
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_EQ(r.numeric, c.numeric) << c.what;
  }
}

}  // namespace
