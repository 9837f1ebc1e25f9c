// What the window layer shares between the processes of one user: registered messages and
// clipboard formats get the same numbers everywhere, global atoms are counted, and clipboard
// contents put by one process are read by another (text formats standing in for each other).
#include <gtest/gtest.h>

#include <string>

#include "../common/child.h"
#include "kalo/winlayer.h"
#include "kobj_clean.h"
#include "wl_test_kit.h"

namespace {

using testproc::Scratch;

// Runs the helper program with the arguments; its output line, or "<failed N>".
std::string child(const Scratch& s, const std::vector<std::string>& args) {
  std::string out = s.dir() + "/child.out";
  std::vector<std::string> argv{WL_CHILD};
  argv.insert(argv.end(), args.begin(), args.end());
  testproc::SpawnOptions o;
  o.outfile = out;
  pid_t pid = testproc::spawn(argv, o);
  if (!pid) return "<spawn failed>";
  int st = testproc::wait_child(pid);
  if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return "<failed " + std::to_string(st) + ">";
  std::string text = testproc::read_file(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

struct Shared : ::testing::Test {
  Scratch scratch{"wl", "wl", ""};
  Shared() {
    kt::OwnProcessNamespace("ws");  // the helpers inherit it: registries and a clipboard of their own
    scratch.use_here();
  }
};

TEST_F(Shared, RegisteredMessagesAreTheSameNumberInEveryProcess) {
  UINT mine = RegisterWindowMessageW(u"Kalo Test Message");
  ASSERT_GE(mine, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("KALO TEST MESSAGE"), mine);  // names compare without case
  EXPECT_EQ(child(scratch, {"msg", "kalo test message"}), std::to_string(mine));
  std::string other = child(scratch, {"msg", "Another Message"});
  EXPECT_EQ(other, child(scratch, {"msg", "Another Message"}));
  EXPECT_EQ(std::to_string(RegisterWindowMessageW(u"Another Message")), other);
  EXPECT_NE(other, std::to_string(mine));
  EXPECT_EQ(RegisterClipboardFormatW(u"Kalo Test Message"), mine);  // one number space
  WCHAR buf[64];
  EXPECT_EQ(GetClipboardFormatNameW(mine, buf, 64), 17);
  EXPECT_EQ(std::u16string(buf), u"Kalo Test Message");
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
}

TEST_F(Shared, GlobalAtomsAreCountedAndTheirNumbersNotReused) {
  ATOM a = GlobalAddAtomW(u"Kalo Atom");
  ASSERT_GE(a, 0xC000);
  EXPECT_EQ(GlobalAddAtomW(u"kalo atom"), a);
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtomW(u"Kalo Atom"), a);  // one reference is left
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtomW(u"Kalo Atom"), 0);
  WCHAR buf[16];
  EXPECT_EQ(GlobalGetAtomNameW(a, buf, 16), 0u);
  EXPECT_NE(GlobalAddAtomW(u"Kalo Atom 2"), a);
  EXPECT_EQ(GlobalAddAtomW(MAKEINTATOM(42)), 42);  // integer atoms stand for themselves
}

TEST_F(Shared, ClipboardContentsPassBetweenProcesses) {
  std::string fmt = child(scratch, {"put", "Kalo Test Format", "hello"});
  ASSERT_EQ(fmt, std::to_string(RegisterClipboardFormatW(u"Kalo Test Format")));
  UINT f = UINT(std::stoul(fmt));
  EXPECT_TRUE(IsClipboardFormatAvailable(f));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));  // made from the Unicode text
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_EQ(GetClipboardData(f), nullptr);  // only while open
  ASSERT_TRUE(OpenClipboard(HWND{}));
  HANDLE h = GetClipboardData(CF_TEXT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(h))), "hello");
  GlobalUnlock(h);
  EXPECT_EQ(EnumClipboardFormats(0), UINT(CF_UNICODETEXT));
  EXPECT_EQ(child(scratch, {"get", "Kalo Test Format"}), "<failed 512>");  // open here: refused there
  // Putting replaces everything that was there.
  ASSERT_TRUE(EmptyClipboard());
  std::u16string text = u"from the test";
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
  auto* p = static_cast<char16_t*>(GlobalLock(g));
  std::copy(text.begin(), text.end(), p);
  p[text.size()] = 0;
  GlobalUnlock(g);
  ASSERT_EQ(SetClipboardData(f, g), g);
  DWORD before = GetClipboardSequenceNumber();
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(GetClipboardSequenceNumber(), before + 1);
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(child(scratch, {"get", "Kalo Test Format"}), "from the test");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(CountClipboardFormats(), 1);
}

}  // namespace
