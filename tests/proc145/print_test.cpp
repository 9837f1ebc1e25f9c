// The print object of processor 145 in the test's own process, made and driven the way a
// program does it (DosQueryProcAddr, WinRegisterClass, WinCreateWindow, WinSendMsg) and printing
// to a PDF file: two pages whose text pdftotext reads back in order, with header and page
// numbers on each; word-wrapped text; the orientation, the printer properties dialog and the
// cancel dialog; and the messages and fonts that are refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "p145_request_kit.h"
#include "proc145.h"

namespace {

using p145k::call;
using p145k::Cdr;

// Collects everything the shell command writes to its standard output. An empty string comes back
// when the pipe cannot be opened. The exit status is dropped, so callers add 2>&1 to have a tool's
// error message in the text that a failed check prints.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Runs fn once from the modal loop of a dialog, when a timer tick finds it active.
std::function<void(HWND)> pending;
// Has to be armed before the request that opens the dialog, because that request returns only once
// its modal loop has ended. A timer procedure is a plain function pointer and can capture nothing,
// so fn waits in the global, which holds one action at a time.
void whenShown(std::function<void(HWND)> fn) {
  pending = std::move(fn);
  SetTimer(HWND{}, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
    HWND d = GetActiveWindow();
    // No dialog is active yet: the timer stays alive and looks again 20 ms later.
    if (!p145::H32(d)) return;
    // The timer goes before the action runs, since messages handled during the action could
    // otherwise let it tick again.
    KillTimer(HWND{}, id);
    // The action is moved out and the global cleared before the call, so an action that arms
    // another one does not have it wiped afterwards.
    auto f = std::move(pending);
    pending = nullptr;
    if (f) f(d);
  });
}

// Gives each test its own print object. SetUp goes in a fixed order: the procedure's address, the
// window class made with that address, the window of that class, then its printer and output file.
class Proc145Print : public testing::Test {
 protected:
  static void SetUpTestSuite() { p145k::startProcessor(); }
  void SetUp() override {
    // The process id keeps test processes that run side by side from writing to the same file.
    path = testing::TempDir() + "p145_print_" + std::to_string(getpid()) + ".pdf";
    // The request is built by hand because the address comes back inside the returned vector, at
    // index 4, where the request holds its last 0.
    Cdr req = p145k::nested({"DosQueryProcAddr", 0, 0, "AplPrintObject", 0});
    p145::ApiCall c{HWND{}, HWND{}, req.head(), {}};
    ASSERT_EQ(p145::DosQueryProcAddr(c), 0);
    ASSERT_EQ(c.rc, 0);
    ASSERT_EQ(p145::CdrToInteger(CdrSubC(c.result.head(), 4), &proc), p145::kOk);
    // SetUp runs before every test, so within one process the same class is registered repeatedly;
    // an identical registration has to answer 1 each time.
    ASSERT_EQ(call(p145::WinRegisterClass, {"WinRegisterClass", 0, "KALO PRINT UNICODE", proc, 0, 8}).numeric, 1);
    p145k::Reply w =
        call(p145::WinCreateWindow, {"WinCreateWindow", 2, "KALO PRINT UNICODE", "", 0, 0, 0, 0, 0, 1, 3, 0, 0, 0});
    ASSERT_NE(w.numeric, 0);
    printer = w.numeric;
    p145k::set(printer, "PRINTER", "To a PDF file");
    p145k::set(printer, "FILENAME", path.c_str());
  }
  void TearDown() override {
    call(p145::WinDestroyWindow, {"WinDestroyWindow", printer});
    unlink(path.c_str());
  }
  // Return code 0 means only that the request was well formed; the number returned is the print
  // object's own answer, such as 0 for done, 1 for refused, a page number or a width. Messages
  // expected to fail with a return code therefore go through call directly.
  int32_t send(int32_t msg, p145k::Item wp, p145k::Item lp) {
    p145k::Reply r = call(p145::WinSendMsg, {"WinSendMsg", printer, msg, std::move(wp), std::move(lp)});
    EXPECT_EQ(r.rc, 0) << msg;
    return r.numeric;
  }
  std::string path;
  int32_t proc = 0, printer = 0;
};

// Open, text, header and width take their text as the first parameter; the font message takes a
// slot first and the font description second.
enum : int32_t {
  kOpen = 4107,
  kText = 4109,
  kNewLine = 4110,
  kNewPage = 4111,
  kClose = 4112,
  kWordBreak = 4115,
  kHeader = 4116,
  kFont = 4118,
  kNumbers = 4120,
  kPage = 4121,
  kWidth = 4125
};
// Second parameter of kOpen. With 0 in its place the document brings up a cancel dialog, which
// becomes the active window.
constexpr int32_t kNoCancelDialog = 0x10000;

TEST_F(Proc145Print, TwoPagesToAPdfReadBackInOrder) {
  // With 72 points to the inch, an A4 page is about 842 points high and keeps 698 between these
  // margins. Seventy lines of at least ten points need 700, so they cannot fit on one page.
  p145k::set(printer, "MARGINS", p145k::ints({72, 72, 72, 72}));
  ASSERT_EQ(send(kOpen, "Kalo report", kNoCancelDialog), 0);
  EXPECT_EQ(send(kHeader, "Quarterly figures", 0), 0);
  EXPECT_EQ(send(kNumbers, 1, 0), 0);
  // Ten-point lines on an A4 page with inch margins: seventy lines need a second page.
  for (int i = 1; i <= 70; ++i) {
    std::string line = "Line " + std::to_string(i) + " of the report";
    ASSERT_EQ(send(kText, line.c_str(), 0), 0) << i;
    ASSERT_EQ(send(kNewLine, 0, 0), 0) << i;
  }
  // Asked before closing, while the second page is still the current one.
  EXPECT_EQ(send(kPage, 0, 0), 2);
  EXPECT_EQ(send(kClose, 0, 0), 0);
  std::string info = run("pdfinfo '" + path + "' 2>&1");
  ASSERT_NE(info.find("Pages:"), std::string::npos) << info;
  // The 6 skips "Pages:"; atoi then passes over the blanks and stops after the digits.
  EXPECT_EQ(std::atoi(info.c_str() + info.find("Pages:") + 6), 2) << info;
  std::string text = run("pdftotext -layout '" + path + "' - 2>&1");
  // pdftotext ends each page with a form feed, so the first one separates page one from page two.
  size_t ff = text.find('\f');
  ASSERT_NE(ff, std::string::npos) << text;
  size_t at = 0;
  for (int i = 1; i <= 70; ++i) {
    std::string line = "Line " + std::to_string(i) + " of the report";
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    at = found + line.size();
  }
  EXPECT_LT(text.find("Line 1 of"), ff);
  EXPECT_GT(text.find("Line 70 of"), ff);
  // Each page has the header above its lines and its number.
  EXPECT_LT(text.find("Quarterly figures"), text.find("Line 1 of"));
  EXPECT_NE(text.find("Quarterly figures", ff), std::string::npos);
  // The page number stands below the last line of its page.
  size_t endFirst = text.rfind("of the report", ff) + 13, endSecond = text.rfind("of the report") + 13;
  // Only the text between the end of the page's last line (13 is the length of "of the report")
  // and the form feed is searched, so digits in the lines themselves cannot count as the page
  // number.
  EXPECT_NE(text.substr(endFirst, ff - endFirst).find('1'), std::string::npos) << text.substr(endFirst, ff - endFirst);
  EXPECT_NE(text.substr(endSecond).find('2'), std::string::npos) << text.substr(endSecond);
}

// The value is read from index 3 of the result, the place of the request's last 0. An empty result
// and an empty property both give "".
std::string textProperty(int32_t w, const char* keyword) {
  Cdr req = p145k::nested({"AplGetProperty", w, keyword, 0});
  p145::ApiCall c{HWND{}, HWND{}, req.head(), {}};
  EXPECT_EQ(p145::AplGetProperty(c), 0);
  std::string s;
  if (!c.result.empty()) {
    EXPECT_EQ(p145::CdrToString(CdrSubC(c.result.head(), 3), &s), p145::kOk);
  }
  return s;
}

TEST_F(Proc145Print, PageSetupKeepsTheMarginsAndForgetsTheOutputFile) {
  p145k::set(printer, "MARGINS", p145k::ints({36, 48, 36, 48}));
  // Message 4108 answers 0 whether its dialog is cancelled or accepted; the difference shows in
  // FILENAME, which survives Cancel and is emptied by OK.
  whenShown([](HWND d) { SendMessageW(d, WM_COMMAND, IDCANCEL, 0); });
  EXPECT_EQ(send(4108, 0, 0), 0) << "cancelled";
  EXPECT_EQ(textProperty(printer, "FILENAME"), path);
  whenShown([](HWND d) { SendMessageW(d, WM_COMMAND, IDOK, 0); });
  EXPECT_EQ(send(4108, 0, 0), 0);
  EXPECT_EQ(textProperty(printer, "FILENAME"), "");
  EXPECT_FALSE(textProperty(printer, "PRINTER").empty());
  Cdr req = p145k::nested({"AplGetProperty", printer, "MARGINS", 0});
  p145::ApiCall c{HWND{}, HWND{}, req.head(), {}};
  EXPECT_EQ(p145::AplGetProperty(c), 0);
  std::vector<int32_t> margins;
  ASSERT_FALSE(c.result.empty());
  EXPECT_EQ(p145::CdrToIntegerVector(CdrSubC(c.result.head(), 3), &margins), p145::kOk);
  EXPECT_EQ(margins, (std::vector<int32_t>{36, 48, 36, 48}));
}

TEST_F(Proc145Print, WrappedTextBreaksAtBlanksAndKeepsItsOrder) {
  ASSERT_EQ(send(kOpen, "Wrapped", kNoCancelDialog), 0);
  EXPECT_EQ(send(kWordBreak, 1, 0), 0);
  std::string words;
  for (int i = 1; i <= 60; ++i) words += "word" + std::to_string(i) + " ";
  EXPECT_EQ(send(kText, words.c_str(), 1), 0);
  int32_t width = send(kWidth, "word1 ", 0);
  EXPECT_GT(width, 0);
  EXPECT_EQ(send(kClose, 0, 0), 0);
  std::string text = run("pdftotext '" + path + "' - 2>&1");
  size_t at = 0;
  int lines = 1;
  for (int i = 1; i <= 60; ++i) {
    std::string w = "word" + std::to_string(i);
    size_t found = text.find(w, at);
    ASSERT_NE(found, std::string::npos) << w << "\n" << text;
    // Counts the line ends between the previous word and this one, so a break between word9 and
    // word10 adds one. Finding each word whole also shows that no break fell inside a word.
    for (size_t k = at; k < found; ++k) lines += text[k] == '\n';
    at = found + w.size();
  }
  EXPECT_GT(lines, 1) << "the sentence went on over following lines";
}

TEST_F(Proc145Print, MessagesFontsAndTextsThatAreRefused) {
  EXPECT_EQ(send(kText, "no document", 0), 1) << "no document is open";
  EXPECT_EQ(send(kClose, 0, 0), 1);
  ASSERT_EQ(send(kOpen, "Refusals", kNoCancelDialog), 0);
  EXPECT_EQ(send(kOpen, "again", kNoCancelDialog), 1) << "one document at a time";
  p145k::Reply r = call(p145::AplSetProperty, {"AplSetProperty", printer, "FILENAME", "other.pdf"});
  EXPECT_NE(r.numeric, 0) << "no new output file while a document is open";
  struct Case {
    int32_t slot;
    const char* spec;
    int32_t answer;
  };
  const Case fonts[] = {
      {0, "12.DejaVu Sans bold italic", 0}, {2, "9.DejaVu Serif", 0}, {0, "DejaVu Sans", 3},
      {0, "12.No Such Face Anywhere", 1},   {5, "12.DejaVu Sans", 3},
  };
  // A description without a size ("DejaVu Sans") and slot 5 both answer 3, while a well-formed
  // description of an unknown face answers 1.
  for (const Case& f : fonts) EXPECT_EQ(send(kFont, f.slot, f.spec), f.answer) << f.spec;
  std::string tooLong(32001, 'x');
  EXPECT_EQ(send(kText, tooLong.c_str(), 0), 1);
  EXPECT_EQ(send(kNewPage, 0, 0), 0);
  // One new page after the opening gives page 2, which also shows that the refusals above left the
  // document open.
  EXPECT_EQ(send(kPage, 0, 0), 2);
  EXPECT_EQ(send(kClose, 0, 0), 0);
  // Requests that make no print object.
  EXPECT_EQ(call(p145::WinCreateWindow, {"WinCreateWindow", 1, "KALO PRINT UNICODE", "", 0, 0, 0, 0, 0, 1, 3, 0, 0, 0})
                .numeric,
            0);
  // Differs from the registration in SetUp only in the last number, 4 instead of 8, and answers 0.
  EXPECT_EQ(call(p145::WinRegisterClass, {"WinRegisterClass", 0, "KALO PRINT UNICODE", proc, 0, 4}).numeric, 0);
  EXPECT_EQ(call(p145::DosQueryProcAddr, {"DosQueryProcAddr", 0, 0, "OtherProc", 0}).rc, 4);
}

// A number where a print message takes a text would be read as the text's address, and a text
// where it takes a number is none: both are refused with return code 4, 0 standing for no text.
// Other messages to the print object take the checks of any window's.
TEST_F(Proc145Print, ParametersOfTheWrongKindAreRefused) {
  struct Case {
    int32_t msg;
    p145k::Cdr wp, lp;
  };
  const Case refused[] = {
      {kOpen, p145::NewIntegerScalarCdr(12345), p145::NewIntegerScalarCdr(kNoCancelDialog)},
      {kText, p145::NewIntegerScalarCdr(-1), p145::NewIntegerScalarCdr(0)},
      {kHeader, p145::NewIntegerScalarCdr(0x41414141), p145::NewIntegerScalarCdr(0)},
      {kFont, p145::NewIntegerScalarCdr(0), p145::NewIntegerScalarCdr(4096)},
      {kWidth, p145::NewIntegerScalarCdr(8), p145::NewIntegerScalarCdr(0)},
      {kNewPage, p145::NewStringCdr("a text"), p145::NewIntegerScalarCdr(0)},
      {kOpen, p145::NewStringCdr("Kalo"), p145::NewStringCdr("a text")},
      {WM_SETTEXT, p145::NewIntegerScalarCdr(0), p145::NewIntegerScalarCdr(12345)},
      {WM_GETTEXT, p145::NewIntegerScalarCdr(100), p145::NewIntegerScalarCdr(12345)},
  };
  // No document is open here, yet the answer is return code 4 and not the number 1: the kinds of
  // the parameters are checked before the print object answers.
  for (const Case& c : refused) {
    p145k::Reply r = call(p145::WinSendMsg, {"WinSendMsg", printer, c.msg, c.wp, c.lp});
    EXPECT_EQ(r.rc, 4) << c.msg;
  }
  EXPECT_EQ(send(kHeader, 0, 0), 1) << "no text, and no document open";
  ASSERT_EQ(send(kOpen, "Kinds", kNoCancelDialog), 0);
  EXPECT_EQ(send(kHeader, 0, 0), 0);
  EXPECT_EQ(send(kClose, 0, 0), 0);
}

// The page of the PDF: true when it is wider than high.
bool landscapePage(const std::string& path) {
  std::string info = run("pdfinfo '" + path + "' 2>&1");
  size_t at = info.find("Page size:");
  if (at == std::string::npos) return false;
  double w = 0, h = 0;
  // Reads a line such as "Page size: 841.89 x 595.28 pts" from after its 10-character label. Sizes
  // that cannot be read stay 0 and give false.
  std::sscanf(info.c_str() + at + 10, "%lf x %lf", &w, &h);
  return w > h;
}

TEST_F(Proc145Print, OrientationTurnsThePageAndIsRefusedWhileADocumentIsOpen) {
  struct Case {
    p145k::Item value;
    bool refused;
  };
  // The accepted value stands last, so the printer is set to landscape when the document below
  // opens.
  const Case cases[] = {{2, true}, {"x", true}, {1, false}};
  for (const Case& k : cases)
    EXPECT_EQ(call(p145::AplSetProperty, {"AplSetProperty", printer, "ORIENTATION", k.value}).numeric != 0, k.refused);
  ASSERT_EQ(send(kOpen, "Landscape", kNoCancelDialog), 0);
  EXPECT_NE(call(p145::AplSetProperty, {"AplSetProperty", printer, "ORIENTATION", 0}).numeric, 0);
  EXPECT_EQ(send(kText, "Across the long side", 0), 0);
  EXPECT_EQ(send(kClose, 0, 0), 0);
  EXPECT_TRUE(landscapePage(path)) << run("pdfinfo '" + path + "'");
  EXPECT_EQ(call(p145::AplSetProperty, {"AplSetProperty", printer, "ORIENTATION", 0}).numeric, 0);
  ASSERT_EQ(send(kOpen, "Portrait", kNoCancelDialog), 0);
  EXPECT_EQ(send(kClose, 0, 0), 0);
  EXPECT_FALSE(landscapePage(path));
}

TEST_F(Proc145Print, PrinterPropertiesChooseTheOrientationOrAreCancelled) {
  whenShown([](HWND d) { SendMessageW(d, WM_COMMAND, IDCANCEL, 0); });
  EXPECT_EQ(call(p145::AplPrinterProperties, {"AplPrinterProperties", printer}).numeric, 1);
  whenShown([](HWND d) {
    // CheckDlgButton changes one button and leaves the rest of its group alone, so the first radio
    // button has to be cleared by hand.
    CheckDlgButton(d, rad1, BST_UNCHECKED);
    CheckDlgButton(d, rad2, BST_CHECKED);
    SendMessageW(d, WM_COMMAND, IDOK, 0);
  });
  p145k::Reply r = call(p145::AplPrinterProperties, {"AplPrinterProperties", printer});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.numeric, 0);
  ASSERT_EQ(send(kOpen, "Chosen", kNoCancelDialog), 0);
  // Not while a document is open, nor for a window that is no print object, nor other counts.
  EXPECT_EQ(call(p145::AplPrinterProperties, {"AplPrinterProperties", printer}).rc, 4);
  EXPECT_EQ(call(p145::AplPrinterProperties, {"AplPrinterProperties", 1}).rc, 4);
  EXPECT_EQ(call(p145::AplPrinterProperties, {"AplPrinterProperties", printer, 0}).rc, 3);
  EXPECT_EQ(send(kClose, 0, 0), 0);
  EXPECT_TRUE(landscapePage(path));
}

TEST_F(Proc145Print, TheCancelDialogCancelsTheDocumentAndGoesWithIt) {
  ASSERT_EQ(send(kOpen, "Cancelled", 0), 0);
  HWND dialog = GetActiveWindow();
  ASSERT_TRUE(p145::H32(dialog));
  WCHAR title[32] = {};
  GetWindowTextW(dialog, title, 32);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(title)), u"Printing");
  EXPECT_EQ(send(kText, "before the cancel", 0), 0);
  // SendMessageW returns after the dialog has handled the message, so the window and the document
  // can be checked at once without pumping messages.
  SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(send(kText, "after the cancel", 0), 1) << "no document is open";
  // A document closed in order takes its dialog down too.
  ASSERT_EQ(send(kOpen, "Closed", 0), 0);
  dialog = GetActiveWindow();
  ASSERT_TRUE(p145::H32(dialog));
  EXPECT_EQ(send(kClose, 0, 0), 0);
  EXPECT_FALSE(IsWindow(dialog));
}

}  // namespace
