// The monitor's readers and dialogs on a live shared memory: two peer processors share a
// variable, and the processors, variables, value and memory dialogs show what the blocks hold,
// driven headless through their controls. A value in a mapping of its own dumps as well as one in
// the shared memory, and only whole lines up to 256 of them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <kalo/panekit.h>
#include <kalo/shvarproc.h>
#include <kalo/wl_commctrl.h>

#include "monitor.h"
#include "peer.h"
#include "svmonitor.h"
#include "wl_test_kit.h"

namespace {

// A scalar 42 in exchange form.
const char kScalarCdr[] = "2020000000000020000000014900000000000000000000000000002a00000000";

void expectShown(HWND d, const std::string& name) {
  pumpAll();
  UpdateWindow(d);
  expectGoldenFile(d, std::string(SVMON_GOLDEN_DIR) + "/" + name + ".png", "/tmp/kalo-svmon-" + name + ".png");
}

// Headless (the window kit's backend), with a home of its own: the print goes to a PDF file there, and no printer
// server is asked.
struct Headless {
  Headless() {
    char tmpl[] = "/tmp/kalo-svmon-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("CUPS_SERVER", "/nonexistent/kalo-test-cups.sock", 1);
  }
  ~Headless() { std::filesystem::remove_all(home); }
  std::string home;
} headless;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char b[4096];
    for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
    pclose(p);
  }
  return out;
}

std::string textOf(HWND w) {
  char b[8192]{};
  GetWindowTextA(w, b, sizeof b);
  return b;
}

std::vector<std::string> listItems(HWND list) {
  std::vector<std::string> out;
  auto n = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    char b[256]{};
    SendMessageA(list, LB_GETTEXT, WPARAM(i), LPARAM(b));
    out.emplace_back(b);
  }
  return out;
}

// Steps run from a thread timer inside the dialogs' own loops: each waits for the window it
// needs to be active (by title) and acts on it; the script ends when every step has run.
struct Script {
  std::vector<std::pair<std::string, std::function<void(HWND)>>> steps;
  size_t next = 0;
};
Script* g_script = nullptr;

void tick(HWND, UINT, UINT_PTR, DWORD) {
  if (!g_script || g_script->next >= g_script->steps.size()) return;
  HWND d = GetActiveWindow();
  auto& [title, act] = g_script->steps[g_script->next];
  if (!uint32_t(d) || textOf(d).rfind(title, 0) != 0) return;
  ++g_script->next;
  act(d);
}

void press(HWND d, int id) { PostMessageW(d, WM_COMMAND, WPARAM(id), LPARAM(uint32_t(GetDlgItem(d, id)))); }
void choose(HWND d, int list, int at) {
  SendDlgItemMessageW(d, list, LB_SETCURSEL, WPARAM(at), 0);
  SendMessageW(d, WM_COMMAND, MAKEWPARAM(list, LBN_SELCHANGE), LPARAM(uint32_t(GetDlgItem(d, list))));
}

class MonitorDialogs : public testing::Test {
 protected:
  // Made first: the window layer tells its windows apart from other processes' by the shared
  // variable namespace, so the namespace must not change once a window exists.
  SvpEnv env;
  void SetUp() override {
    ASSERT_EQ(InitializeProcess(), 0);
    ASSERT_EQ(InitializeThread(), 0);
    kalo::wl::registerStandardControls();
    owner = CreateWindowExW(0, u"Static", u"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, HWND{}, 0, nullptr, nullptr);
    timer = SetTimer(HWND{}, 0, 20, tick);
  }
  void TearDown() override {
    KillTimer(HWND{}, timer);
    g_script = nullptr;
    DestroyWindow(owner);
  }
  HWND owner{};
  UINT_PTR timer = 0;
};

TEST_F(MonitorDialogs, ListsDumpsAndCountsWhatTheBlocksHold) {
  Peer a(env.dir() + "/a.out"), b(env.dir() + "/b.out");
  ASSERT_EQ(a.cmd("signon 0"), "0 0 1001");
  ASSERT_EQ(b.cmd("signon 0"), "0 0 1002");
  std::string x = std::to_string(a.nums("share COUNTER 1002 8")[2]);
  ASSERT_EQ(b.nums("share COUNTER 1001 0")[4], 2);
  ASSERT_EQ(a.cmd("spec " + x + " " + kScalarCdr), "0 0");
  ASSERT_NE(svpattach(), 0);

  std::vector<svmon::ProcessorEntry> procs = svmon::ListProcessors();
  auto first = std::find_if(procs.begin(), procs.end(), [](auto& e) { return e.text == "1001"; });
  ASSERT_NE(first, procs.end());
  std::vector<svmon::VariableEntry> vars = svmon::ListVariableBlocks(first->token);
  ASSERT_EQ(vars.size(), 1U);
  EXPECT_EQ(vars[0].name, "COUNTER");
  std::vector<uint8_t> value;
  ASSERT_TRUE(svmon::ReadValue(vars[0].token, 4096, &value));
  ASSERT_EQ(value.size(), 32U);
  EXPECT_EQ(value[0], 0x20);
  EXPECT_EQ(value[27], 0x2a);

  // Through the dialogs: processors, its variables, the value, the variable's block.
  Script s;
  std::vector<std::string> listed, names;
  std::string dump, acv, memory;
  s.steps = {
      {"Processors",
       [&](HWND d) {
         listed = listItems(GetDlgItem(d, 1002));
         auto at = std::find(listed.begin(), listed.end(), "1001") - listed.begin();
         EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 1007)));  // nothing chosen yet
         choose(d, 1002, int(at));
         EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 1007)));
         expectShown(d, "processors");
         press(d, 1007);
       }},
      {"Variables - 1001",
       [&](HWND d) {
         names = listItems(GetDlgItem(d, 1007));
         choose(d, 1007, 0);
         press(d, 1024);
       }},
      {"Variable Value",
       [&](HWND d) {
         dump = textOf(GetDlgItem(d, 1036));
         expectShown(d, "value");
         press(d, IDCANCEL);
       }},
      {"Variables - 1001", [&](HWND d) { press(d, 1006); }},
      {"Variable Information",
       [&](HWND d) {
         acv = textOf(GetDlgItem(d, 1025)) + " " + textOf(GetDlgItem(d, 1020)) + " " + textOf(GetDlgItem(d, 1029));
         press(d, IDCANCEL);
       }},
      {"Variables - 1001", [&](HWND d) { press(d, IDCANCEL); }},
      {"Processors", [&](HWND d) { press(d, IDCANCEL); }},
  };
  g_script = &s;
  svmon::ProcessorsDialog(owner);
  EXPECT_EQ(s.next, s.steps.size());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "1002"), listed.end());
  EXPECT_EQ(names, std::vector<std::string>{"COUNTER"});
  EXPECT_EQ(dump, svmon::DumpValue(value.data(), value.size()));
  EXPECT_EQ(dump.rfind("0000 : 20200000 00000020 00000001 49000000 | ", 0), 0U) << dump;
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 2);
  EXPECT_EQ(acv, "COUNTER 1000 32");

  s = {};
  s.steps = {{"Shared Memory Status", [&](HWND d) {
                memory = textOf(GetDlgItem(d, 1002)) + " " + textOf(GetDlgItem(d, 1037)) + " " +
                         textOf(GetDlgItem(d, 1003)) + " " + textOf(GetDlgItem(d, 1038));
                press(d, IDCANCEL);
              }}};
  svmon::MemoryStatusDialog(owner);
  EXPECT_EQ(memory, "2 32 1 128");

  // A value too big for a buffer lives in a mapping of its own; the dump stops at 256 lines.
  b.cmd("event 5000");  // the partner takes the first value, so the interlock lets a second in
  ASSERT_EQ(b.cmd("ref " + x).rfind("0 0 32 ", 0), 0U);
  a.cmd("event 5000");
  ASSERT_EQ(a.cmd("specn " + x + " 5000 3"), "0 0");
  value.clear();
  ASSERT_TRUE(svmon::ReadValue(vars[0].token, 256 * 16, &value));
  EXPECT_EQ(value.size(), 4096U);
  std::string big = svmon::DumpValue(value.data(), value.size());
  EXPECT_EQ(std::count(big.begin(), big.end(), '\n'), 256);
}

TEST_F(MonitorDialogs, ThePortMustBeAPositiveInteger) {
  Script s;
  std::string shown, told;
  s.steps = {
      {"Start TCP/IP",
       [&](HWND d) {
         shown = textOf(GetDlgItem(d, 1001));
         SetDlgItemTextA(d, 1001, "");
         press(d, IDOK);
       }},
      {"KALO SVP Monitor Message",
       [&](HWND d) {
         told = textOf(d);
         PostMessageW(d, WM_COMMAND, IDOK, 0);
       }},
      {"Start TCP/IP",
       [&](HWND d) {
         SetDlgItemTextA(d, 1001, "4711");
         press(d, IDOK);
       }},
  };
  g_script = &s;
  EXPECT_EQ(svmon::PortDialog(owner, 31415), 4711);
  EXPECT_EQ(shown, "31415");
  EXPECT_EQ(told, "KALO SVP Monitor Message");
  EXPECT_EQ(s.next, s.steps.size());
}

TEST_F(MonitorDialogs, TheTracePrintsFromTheOldestLineOnPagesWithoutColourBytes) {
  svmon::TraceRing ring;
  for (int i = 0; i < 1100; ++i) {
    std::string l = (i % 3 ? "" : "\x02") + std::string("trace ") + std::to_string(i);
    if (i == 1099) l += " " + std::string(300, 'w') + " tail";  // wider than the page: wrapped
    ring.Add(l.c_str(), "", true);
  }
  LOGFONTW lf{};
  lf.lfHeight = -13;
  const char16_t face[] = u"DejaVu Sans Mono";
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  Script s;
  s.steps = {{"Print", [](HWND d) { PostMessageW(d, WM_COMMAND, IDOK, 0); }}};
  g_script = &s;
  std::string pdf = headless.home + "/KALO SVP Monitor.pdf";
  svmon::PrintRecords records;
  ASSERT_EQ(svmon::PrintTrace(owner, records, false, ring, font), 0);
  svmon::ReleasePrintRecords(records);
  std::string out = run("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  ASSERT_FALSE(out.empty()) << "no PDF at " << pdf;
  EXPECT_GE(std::count(out.begin(), out.end(), '\f'), 10);
  // The ring kept the newest 1024: 76 to 1099, in order, none with its colour byte.
  EXPECT_EQ(out.find("trace 75\n"), std::string::npos);
  size_t at = 0;
  for (int i = 76; i < 1100; ++i) {
    size_t next = out.find("trace " + std::to_string(i), at);
    ASSERT_NE(next, std::string::npos) << i;
    at = next;
  }
  EXPECT_EQ(out.find('\x02'), std::string::npos);
  EXPECT_NE(out.find("tail", at), std::string::npos);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DeleteObject(font);
}

}  // namespace
