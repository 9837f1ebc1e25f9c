#include "plat_proctab.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "kobj_namespace.h"
#include "plat_kobj.h"

namespace {

// A child that takes a slot (its mutex held by its main thread or by a helper thread), says so,
// then waits for a byte: 'r' releases the slot and exits, anything else exits without releasing.
pid_t holder(const std::string& path, bool here, int* to_child) {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    plat::ProcessTable t;
    char c = t.open(path) == 0 && t.take(getpid(), here) ? 'y' : 'n';
    if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1) _exit(2);
    if (c == 'r') t.release();
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  char c = 0;
  bool took = read(up[0], &c, 1) == 1 && c == 'y';
  close(up[0]);
  *to_child = down[1];
  return took ? pid : -1;
}

}  // namespace

using pltest::Namespace;

// Whichever thread holds a slot, a running process's slot is alive, and one whose process
// ended is reaped once, unless it was released first.
TEST(ProcessTable, SlotsOfRunningEndedAndKilledProcesses) {
  Namespace ns;
  const std::string path = plat::kobj_path("s", "TABLE");
  struct Case {
    bool here;
    char end;  // 'r' release and exit, 'x' exit without releasing, 'k' killed
    bool reaped;
  };
  const Case cases[] = {{true, 'r', false},  {true, 'x', true},  {true, 'k', true},
                        {false, 'r', false}, {false, 'x', true}, {false, 'k', true}};
  plat::ProcessTable me;
  ASSERT_EQ(me.open(path), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.here ? "main thread, " : "helper thread, ") + c.end);
    int to_child = -1;
    pid_t pid = holder(path, c.here, &to_child);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(me.alive(), 1);
    EXPECT_TRUE(me.reap().empty());
    if (c.end == 'k') kill(pid, SIGKILL);
    else EXPECT_EQ(write(to_child, &c.end, 1), 1);
    close(to_child);
    int st;
    waitpid(pid, &st, 0);
    EXPECT_EQ(me.alive(), 0);
    EXPECT_EQ(me.used_slots().size(), c.reaped ? 1u : 0u);
    std::vector<int> dead = me.reap();
    EXPECT_EQ(dead, c.reaped ? std::vector<int>{pid} : std::vector<int>{});
    EXPECT_EQ(me.live(), 0);
  }
}
