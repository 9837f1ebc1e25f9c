// DDE where a transcript cannot reach: shared memory blocks handed from one process to another
// by number, and the warnings a client shows when a server refuses a poke or a command (the
// server here is in the same process, where its program hears no events, so it refuses).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "dde.h"
#include "p145_request_kit.h"

namespace {

using p145k::call;

class Proc145Dde : public p145k::ProcessorTest {};

TEST(Proc145DdeBlocks, ASharedBlockIsReadAndFreedByNumberInAnotherProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HGLOBAL h = GlobalAlloc(GMEM_DDESHARE, 5);
    auto* p = static_cast<char*>(GlobalLock(h));
    const std::string text = "hello";
    if (p) text.copy(p, 5);
    uint32_t id = GlobalHandleId(h);
    _exit(write(fds[1], &id, sizeof id) == sizeof id && p ? 0 : 1);
  }
  uint32_t id = 0;
  ASSERT_EQ(read(fds[0], &id, sizeof id), ssize_t(sizeof id));
  int status = 0;
  waitpid(child, &status, 0);
  close(fds[0]), close(fds[1]);
  ASSERT_NE(id, 0u);
  HGLOBAL h = GlobalHandleFromId(id);
  EXPECT_EQ(GlobalSize(h), 5u);
  auto* p = static_cast<const char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 5), "hello");
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalLock(h), nullptr);  // gone for every process
  EXPECT_EQ(GlobalSize(h), 0u);
  // Blocks of one process only have no number; made-up numbers name nothing.
  HGLOBAL local = GlobalAlloc(GMEM_MOVEABLE, 4);
  EXPECT_EQ(GlobalHandleId(local), 0u);
  GlobalFree(local);
  EXPECT_EQ(GlobalLock(GlobalHandleFromId(0x1234567)), nullptr);
}

// Notes the text of the next message box and closes it with OK.
std::u16string seenText;
bool seen;
UINT_PTR boxTimer;
void noteNextBox() {
  seen = false;
  seenText.clear();
  boxTimer = SetTimer(HWND{}, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
    HWND d = GetActiveWindow();
    if (!p145::H32(d) || !p145::H32(GetDlgItem(d, IDOK))) return;
    KillTimer(HWND{}, id);
    char16_t b[600] = {};
    for (HWND c = GetWindow(d, GW_CHILD); p145::H32(c); c = GetWindow(c, GW_HWNDNEXT)) {
      GetWindowTextW(c, reinterpret_cast<LPWSTR>(b), 600);
      if (std::u16string(b).find(u"DDE server") != std::u16string::npos) seenText = b;
    }
    seen = true;
    SendMessageW(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
  });
}

p145::Cdr property(int32_t w, const char* keyword) {
  p145k::Cdr req = p145k::nested({"AplGetProperty", w, keyword, 0});
  p145::ApiCall c{HWND{}, HWND{}, req.head(), {}};
  EXPECT_EQ(p145::AplGetProperty(c), 0) << keyword;
  EXPECT_FALSE(c.result.empty()) << keyword;
  return c.result.empty() ? p145::Cdr() : p145::CopyCdr(CdrSubC(c.result.head(), 3));
}

TEST_F(Proc145Dde, RefusedPokesAndCommandsShowTheirWarningsOnce) {
  int32_t server = call(p145::AplCreateObject, {"AplCreateObject", "DDE SERVER", "LocalApp"}).numeric;
  int32_t topic = call(p145::AplCreateObject, {"AplCreateObject", "DDE TOPIC", server, "Sheet"}).numeric;
  int32_t item = call(p145::AplCreateObject, {"AplCreateObject", "DDE ITEM", topic, "Cell"}).numeric;
  ASSERT_TRUE(server && topic && item);
  EXPECT_EQ(call(p145::AplSetProperty, {"AplSetProperty", item, "DATA", p145k::ints({7, 8})}).numeric, 0);
  EXPECT_NE(call(p145::AplSetProperty, {"AplSetProperty", item, "STATE LINK", 2}).numeric, 0);

  int32_t link = call(p145::AplCreateObject, {"AplCreateObject", "DDE DATA", "LocalApp", "Sheet", "Cell"}).numeric;
  ASSERT_NE(link, 0);
  p145::Cdr v = property(link, "DATA");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.head()->count, 2u);
  EXPECT_EQ(static_cast<const int32_t*>(CdrDataC(v.head()))[1], 8);

  struct Case {
    const char* what;
    bool command;
    const char16_t* warning;
  } cases[] = {
      {"poke", false, u"A DDE server application responded to an assignment with a not processed signal."},
      {"command", true, u"A DDE server application responded to a command with a not processed signal."},
  };
  int32_t command = call(p145::AplCreateObject, {"AplCreateObject", "DDE COMMAND", "LocalApp", "Sheet"}).numeric;
  ASSERT_NE(command, 0);
  for (const Case& k : cases) {
    noteNextBox();
    if (k.command) {
      EXPECT_EQ(call(p145::AplSetProperty, {"AplSetProperty", command, "DATA", "Recalc"}).numeric, 0);
      p145::Cdr code = property(command, "DATA");
      ASSERT_FALSE(code.empty());
      EXPECT_EQ(static_cast<const int32_t*>(CdrDataC(code.head()))[0], 0);
    } else {
      EXPECT_NE(call(p145::AplSetProperty, {"AplSetProperty", link, "DATA", "x"}).numeric, 0);
    }
    EXPECT_TRUE(seen) << k.what;
    EXPECT_EQ(seenText.rfind(k.warning, 0), 0u) << k.what;
    EXPECT_NE(seenText.find(u"Application: LocalApp\nTopic: Sheet\n"), std::u16string::npos) << k.what;
  }
  // The warning is shown once: a second read of the command's answer is quiet.
  noteNextBox();
  property(command, "DATA");
  EXPECT_FALSE(seen);
  KillTimer(HWND{}, boxTimer);
  for (int32_t w : {link, command, server}) EXPECT_EQ(call(p145::WinDestroyWindow, {"WinDestroyWindow", w}).rc, 0);
}

}  // namespace
