// Window-property lists: the queue popped from both ends, predicates, and the name-ordered
// leaves walked from whatever leaf the property holds; trace lines to the viewer's block, to a
// file, and from several writers at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/child.h"
#include "kobj_clean.h"
#include "kalo/panekit.h"
#include "plat_kobj.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

HWND window() {
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,       0,           nullptr,
                   nullptr,   nullptr, HBRUSH{},       nullptr, u"Pk Props", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  return CreateWindowExW(0, u"Pk Props", u"", WS_OVERLAPPED, 0, 0, 50, 20, HWND{}, 0, nullptr, nullptr);
}

const char* kQ = "Test Queue";
const char* kT = "Test Tree";

TEST(PropertyQueue, BothEndsAndTheProperty) {
  HWND w = window();
  uintptr_t d = 0;
  EXPECT_EQ(PopFifo(w, &d, kQ), 1);
  EXPECT_EQ(PopLifo(w, &d, kQ), 1);
  EXPECT_EQ(Peek(w, kQ), 0);
  for (uintptr_t v : {uintptr_t('A'), uintptr_t('B'), uintptr_t('C')}) ASSERT_EQ(Push(w, v, kQ), 0);
  EXPECT_EQ(Peek(w, kQ), 1);
  ASSERT_EQ(PopFifo(w, &d, kQ), 0);
  EXPECT_EQ(d, uintptr_t('A'));
  ASSERT_EQ(PopLifo(w, &d, kQ), 0);
  EXPECT_EQ(d, uintptr_t('C'));
  ASSERT_EQ(PopFifo(w, &d, kQ), 0);
  EXPECT_EQ(d, uintptr_t('B'));
  EXPECT_EQ(GetPropA(w, kQ), nullptr);  // the empty list leaves no property behind
  DestroyWindow(w);
}

TEST(PropertyQueue, PredicatesAndPurge) {
  HWND w = window();
  for (uintptr_t v = 1; v <= 6; ++v) Push(w, v, kQ);
  auto even = [](uintptr_t v, uintptr_t) { return int(v % 2 == 0); };
  auto above = [](uintptr_t v, uintptr_t u) { return int(v > u); };
  EXPECT_EQ(FindWhen(w, kQ, even, 0), 2u);
  EXPECT_EQ(FindWhen(w, kQ, above, 4), 5u);
  EXPECT_EQ(FindWhen(w, kQ, above, 9), 0u);
  // Removing the first element moves the property to the new first one; the order stays.
  RemoveWhen(
      w, kQ, [](uintptr_t v, uintptr_t) { return int(v % 2 == 1); }, 0);
  std::vector<uintptr_t> left;
  static std::vector<uintptr_t>* seen;
  seen = &left;
  Purge(w, kQ, [](uintptr_t v) { seen->push_back(v); });
  EXPECT_EQ(left, (std::vector<uintptr_t>{2, 4, 6}));
  EXPECT_EQ(Peek(w, kQ), 0);
  // Blocks the caller allocated go with PurgeProcFree (the leak checker watches).
  Push(w, reinterpret_cast<uintptr_t>(malloc(10)), kQ);
  Push(w, reinterpret_cast<uintptr_t>(malloc(20)), kQ);
  Purge(w, kQ, PurgeProcFree);
  RemoveWhen(w, kQ, even, 0);  // on an empty list: nothing happens
  DestroyWindow(w);
}

std::vector<std::string> walk(HWND w) {
  std::vector<std::string> names;
  auto* at = static_cast<PropLeaf*>(GetPropA(w, kT));
  while (at && at->prev) at = at->prev;
  for (; at; at = at->next) names.push_back(at->name);
  return names;
}

TEST(PropertyTree, NameOrderFromAnyEntry) {
  HWND w = window();
  int st = -1;
  for (const char* n : {"M", "A", "Z", "B"}) {
    PropLeaf* l = AddLeaf(w, n, &st, kT);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(st, 0);
    l->data = uintptr_t(static_cast<unsigned char>(n[0]));
  }
  EXPECT_EQ(static_cast<PropLeaf*>(GetPropA(w, kT))->name, std::string("M"));  // the first added
  EXPECT_EQ(walk(w), (std::vector<std::string>{"A", "B", "M", "Z"}));
  EXPECT_EQ(AddLeaf(w, "B", &st, kT), nullptr);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(walk(w).size(), 4u);
  // Byte order: lower case and high bytes sort after the capitals.
  for (const char* n : {"a", "\xE9", "AB"}) ASSERT_NE(AddLeaf(w, n, &st, kT), nullptr);
  EXPECT_EQ(walk(w), (std::vector<std::string>{"A", "AB", "B", "M", "Z", "a", "\xE9"}));
  for (const char* n : {"A", "AB", "B", "M", "Z", "a", "\xE9"}) {
    PropLeaf* f = FindLeaf(w, n, kT);
    ASSERT_NE(f, nullptr) << n;
    EXPECT_EQ(f->name, std::string(n));
  }
  for (const char* n : {"", "AA", "C", "zz", "\xFF"}) EXPECT_EQ(FindLeaf(w, n, kT), nullptr) << n;

  // Removing the entry leaf makes its previous leaf the entry, or its next one at the start.
  static std::vector<std::string> removed;
  auto note = [](PropLeaf* l) { removed.push_back(l->name); };
  EXPECT_EQ(RemoveLeaf(w, "M", note, kT), 0);
  EXPECT_EQ(static_cast<PropLeaf*>(GetPropA(w, kT))->name, std::string("B"));
  EXPECT_EQ(RemoveLeaf(w, "A", note, kT), 0);
  EXPECT_EQ(RemoveLeaf(w, "AB", note, kT), 0);
  EXPECT_EQ(RemoveLeaf(w, "B", note, kT), 0);
  EXPECT_EQ(static_cast<PropLeaf*>(GetPropA(w, kT))->name, std::string("Z"));
  EXPECT_EQ(RemoveLeaf(w, "B", note, kT), 1);
  for (const char* n : {"Z", "a", "\xE9"}) EXPECT_NE(FindLeaf(w, n, kT), nullptr) << n;
  removed.clear();
  AddLeaf(w, "C", &st, kT);
  FellTree(w, note, kT);
  EXPECT_EQ(removed, (std::vector<std::string>{"C", "Z", "a", "\xE9"}));
  EXPECT_EQ(GetPropA(w, kT), nullptr);
  FellTree(w, note, kT);  // nothing left: nothing happens
  DestroyWindow(w);
}

// ---- Trace --------------------------------------------------------------------------------------
// A viewer in this process: it makes the block and the mutex and keeps what message 1025 shows.
struct Viewer {
  plat::SharedMap map;
  plat::NamedMutex mu;
  HWND w{};
  static inline std::vector<std::u16string> lines;
  static inline std::vector<uint32_t> colors;
  static inline PrintfBlock* block = nullptr;
  Viewer() {
    static bool reg = [] {
      WNDCLASSEXW wc{sizeof wc, 0, proc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Pk Viewer", nullptr};
      return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(reg);
    bool created = false;
    EXPECT_EQ(plat::shm_create(plat::kobj_path("s", "APL Printf Shared Block"), sizeof(PrintfBlock), map, &created), 0);
    EXPECT_EQ(mu.open("APL Printf Mutex"), 0);
    block = static_cast<PrintfBlock*>(map.addr);
    w = CreateWindowExW(0, u"Pk Viewer", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
    block->viewer = uint32_t(w);
    lines.clear();
    colors.clear();
  }
  ~Viewer() {
    DestroyWindow(w);
    plat::shm_unmap(map);
    plat::shm_remove(plat::kobj_path("s", "APL Printf Shared Block"));
    plat::shm_remove(plat::kobj_path("m", "APL Printf Mutex"));
  }
  static LRESULT proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER + 1) {
      lines.emplace_back(block->text, block->length);
      colors.push_back(block->color);
      return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
  }
};

void traceNamespace(const char* tag) {
  static std::vector<std::string> used;  // removed when the program ends
  if (used.empty())
    std::atexit([] {
      for (const std::string& ns : used) kt::RemoveNamespace(ns);
    });
  used.push_back("pk" + std::to_string(getpid()) + tag);
  setenv("KALO_SVP_NAMESPACE", used.back().c_str(), 1);
  unsetenv("KALO_TRACE");
}

TEST(Trace, LinesReachTheViewerCutToTheLimit) {
  traceNamespace("tv");
  EXPECT_EQ(AplTrace(u"lost", 4, 0), 0);  // no viewer: dropped
  EXPECT_EQ(aplprintf("%d", 7), 1);
  Viewer v;
  EXPECT_EQ(aplprintf("rc %d %s", 12, "ok"), 8);
  EXPECT_EQ(uniprintf(u"%s=%hs %05.1f %x%%", u"\u2375", "b", 2.5, 255u), 13);
  AplTrace(u"red", 3, RGB(255, 0, 0));
  std::string big(200000, 'x');
  EXPECT_EQ(aplprintf("%s", big.c_str()), 128000);
  std::u16string wide(200000, u'y');
  EXPECT_EQ(uniprintf(u"%s", wide.c_str()), 128000);
  ASSERT_EQ(Viewer::lines.size(), 5u);
  EXPECT_EQ(Viewer::lines[0], u"rc 12 ok");
  EXPECT_EQ(Viewer::lines[1], u"\u2375=b 002.5 ff%");
  EXPECT_EQ(Viewer::lines[2], u"red");
  EXPECT_EQ(Viewer::colors[2], RGB(255, 0, 0));
  EXPECT_EQ(Viewer::colors[0], GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(Viewer::lines[3], std::u16string(128000, u'x'));
  EXPECT_EQ(Viewer::lines[4], std::u16string(128000, u'y'));
}

TEST(Trace, FileSinkAndWritersOfSeveralProcesses) {
  traceNamespace("tf");
  std::string path = "/tmp/pk_trace_" + std::to_string(getpid());
  unlink(path.c_str());
  setenv("KALO_TRACE", path.c_str(), 1);
  Viewer v;
  // Four processes write 50 lines each at once: every line arrives whole, in the block and in
  // the file, because each writer fills the block only while it holds the viewer's mutex.
  std::vector<pid_t> kids;
  for (int k = 0; k < 4; ++k) {
    pid_t p = fork();
    if (p == 0) {
      Viewer::block->viewer = 0;  // children have no window: they only fill the block
      for (int i = 0; i < 50; ++i) aplprintf("%c%0200d", 'a' + k, i);
      _exit(0);
    }
    kids.push_back(p);
  }
  for (pid_t p : kids) {
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_EQ(st, 0);
  }
  unsetenv("KALO_TRACE");
  std::ifstream f(path);
  std::string line;
  int count = 0;
  while (std::getline(f, line)) {
    ++count;
    ASSERT_EQ(line.size(), 201u);
    EXPECT_EQ(line.find_first_not_of("0123456789", 1), std::string::npos) << line;
  }
  EXPECT_EQ(count, 200);
  // The block holds the last whole line written.
  uint32_t n = Viewer::block->length;
  ASSERT_EQ(n, 201u);
  for (uint32_t i = 1; i < n; ++i) ASSERT_TRUE(Viewer::block->text[i] >= u'0' && Viewer::block->text[i] <= u'9');
  unlink(path.c_str());
}

// A writer in another process reaches this process's viewer window by its handle.
TEST(Trace, AWriterInAnotherProcessReachesTheViewerWindow) {
  traceNamespace("tw");
  Viewer v;
  std::string out = "/tmp/pk_trace_writer_" + std::to_string(getpid());
  {
    testproc::Proc writer({PK_CHILD}, out);
    std::string answer;
    std::thread t([&] { answer = writer.cmd("trace 3"); });  // we serve its sends meanwhile
    EXPECT_TRUE(testproc::wait_until([&] {
      MSG m;
      while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      return Viewer::lines.size() == 3;
    }));
    t.join();
    EXPECT_EQ(answer, "0");
  }
  unlink(out.c_str());
  EXPECT_EQ(Viewer::lines, (std::vector<std::u16string>{u"line 0", u"line 1", u"line 2"}));
}

// A viewer in another process: it makes the line event, and each line waits for its answer.
TEST(Trace, AViewerInAnotherProcessGetsEveryLine) {
  traceNamespace("tr");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t kid = fork();
  if (kid == 0) {
    close(fds[0]);
    plat::SharedMap map;
    bool created = false;
    plat::NamedMutex mu;
    plat::NamedEvent line, read;
    if (plat::shm_create(plat::kobj_path("s", "APL Printf Shared Block"), sizeof(PrintfBlock), map, &created) ||
        mu.open("APL Printf Mutex") || line.create("APL Printf Line", false, false) ||
        read.create("APL Printf Read", false, false))
      _exit(2);
    auto* b = static_cast<PrintfBlock*>(map.addr);
    b->viewer = 12345;  // a window number of the viewer's own process
    [[maybe_unused]] auto w = write(ready[1], "r", 1);
    for (int i = 0; i < 3; ++i) {
      if (line.wait(5000) != 0) _exit(3);
      std::string got;
      for (uint32_t k = 0; k < b->length; ++k) got += char(b->text[k]);
      got += '\n';
      if (write(fds[1], got.data(), got.size()) != ssize_t(got.size())) _exit(4);
      read.set();
    }
    _exit(0);
  }
  close(fds[1]);
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(aplprintf("line %d", i), 6);
  std::string all;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) all.append(buf, size_t(n));
  int st = 0;
  waitpid(kid, &st, 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(all, "line 0\nline 1\nline 2\n");
  for (const char* k : {"APL Printf Line", "APL Printf Read"}) plat::shm_remove(plat::kobj_path("e", k));
  plat::shm_remove(plat::kobj_path("s", "APL Printf Shared Block"));
  plat::shm_remove(plat::kobj_path("m", "APL Printf Mutex"));
}

}  // namespace
