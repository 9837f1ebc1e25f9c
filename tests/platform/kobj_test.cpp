/*
 * Exercises shared memory, named mutexes and events, event watches, the handle table and process
 * spawning against the running kernel. Tests that use named objects set up a Namespace first, and
 * a forked child then opens the same name through its own object, so both processes meet on one
 * kernel object. The child reports through its exit code, which the parent collects with waitpid.
 */
#include "plat_kobj.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "kobj_namespace.h"

using pltest::Namespace;

TEST(KernelObjects, NamesCarryUserAndNamespaceAndArePrivate) {
  Namespace n;
  std::string p = plat::kobj_path("s", "S V P AB");
  // Blanks in the name become underscores, so "S V P AB" ends the path as S_V_P_AB.
  EXPECT_EQ(p, "/dev/shm/kalo." + std::to_string(getuid()) + "." + n.ns + ".s.S_V_P_AB");
  plat::SharedMap m;
  bool created = false;
  ASSERT_EQ(plat::shm_create(p, 8192, m, &created), 0);
  EXPECT_TRUE(created);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  static_cast<char*>(m.addr)[100] = 42;
  plat::SharedMap m2;
  // A size of 0 asks for no particular length: the mapping takes the object's own 8192 bytes.
  ASSERT_EQ(plat::shm_open_existing(p, 0, m2), 0);
  EXPECT_EQ(m2.size, 8192u);
  EXPECT_EQ(static_cast<char*>(m2.addr)[100], 42);
  plat::SharedMap big;
  EXPECT_NE(plat::shm_open_existing(p, 1 << 20, big), 0);  // never mapped past the end
  plat::shm_unmap(m);
  plat::shm_unmap(m2);
  EXPECT_EQ(plat::shm_open_existing(plat::kobj_path("s", "missing"), 0, m), ENOENT);
}

TEST(KernelObjects, MutexAbandonedByADeadProcessCountsAsObtained) {
  Namespace n;
  plat::NamedMutex m;
  ASSERT_EQ(m.open("SHVARPROC"), 0);
  pid_t child = fork();
  if (child == 0) {
    plat::NamedMutex c;
    // The child opens the mutex by name instead of using the inherited m, so the lock is taken
    // through a separate opening.
    if (c.open("SHVARPROC") || c.lock() != 0) _exit(1);
    _exit(0);  // dies holding it
  }
  int st;
  // Waiting here ensures the owner is dead before the lock is tried, so the result is kAbandoned
  // and not a wait on a live holder.
  waitpid(child, &st, 0);
  ASSERT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(m.lock(1000), plat::NamedMutex::kAbandoned);
  EXPECT_EQ(m.unlock(), 0);
  // Abandonment is reported once: after a normal unlock the next lock is an ordinary one.
  EXPECT_EQ(m.lock(1000), plat::NamedMutex::kObtained);
  // The join comes before the unlock below, so this thread holds the mutex for the whole of the
  // other's wait.
  std::thread([&] {
    plat::NamedMutex other;
    ASSERT_EQ(other.open("SHVARPROC"), 0);
    EXPECT_EQ(other.lock(50), plat::kWaitTimeout);  // bounded wait
  }).join();
  EXPECT_EQ(m.unlock(), 0);
}

TEST(KernelObjects, EventsAcrossProcesses) {
  Namespace n;
  plat::NamedEvent manual, autor;
  ASSERT_EQ(manual.create("M", true, false), 0);
  ASSERT_EQ(autor.create("A", false, false), 0);
  EXPECT_EQ(manual.wait(0), plat::kWaitTimeout);
  EXPECT_EQ(autor.wait(20), plat::kWaitTimeout);
  pid_t child = fork();
  if (child == 0) {
    plat::NamedEvent a, m;
    if (a.open("A") || m.open("M")) _exit(1);
    // The pauses order the two sets: the parent should wake on A while M is still unset.
    usleep(50000);
    a.set();
    usleep(50000);
    m.set();
    _exit(0);
  }
  // wait_any answers with an index into this array, so 0 is manual and 1 is autor.
  plat::NamedEvent* both[] = {&manual, &autor};
  EXPECT_EQ(plat::NamedEvent::wait_any(both, 2, 5000), 1);  // the auto-reset one came first
  EXPECT_EQ(autor.wait(0), plat::kWaitTimeout);             // and was consumed
  EXPECT_EQ(manual.wait(5000), 0);
  EXPECT_EQ(manual.wait(0), 0);  // stays set until reset
  EXPECT_EQ(plat::NamedEvent::wait_any(both, 2, 0), 0);
  manual.reset();
  // A timeout comes back negated, which keeps it apart from an index.
  EXPECT_EQ(plat::NamedEvent::wait_any(both, 2, 20), -plat::kWaitTimeout);
  int st;
  waitpid(child, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  plat::NamedEvent missing;
  EXPECT_EQ(missing.open("nothing"), ENOENT);
}

// A watch turns an event pollable without taking it: the descriptor fires for a set made by
// another process, the event is still there for its waiter, and stopping never hangs.
TEST(KernelObjects, EventWatchMakesAnEventPollable) {
  Namespace n;
  plat::NamedEvent ev;
  ASSERT_EQ(ev.create("W", false, false), 0);
  plat::EventWatch watch;
  ASSERT_EQ(watch.start(ev), 0);
  pollfd p{watch.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 30), 0);
  pid_t child = fork();
  if (child == 0) {
    plat::NamedEvent e;
    if (e.open("W")) _exit(1);
    usleep(50000);
    e.set();
    _exit(0);
  }
  EXPECT_EQ(poll(&p, 1, 5000), 1);
  // Clearing quiets the descriptor only; the event itself stays set until the wait below takes it.
  watch.clear();
  EXPECT_EQ(ev.wait(0), 0);  // still set for the waiter, and taken by it
  EXPECT_EQ(ev.wait(0), plat::kWaitTimeout);
  EXPECT_EQ(poll(&p, 1, 30), 0);
  ev.set();  // set before anyone looks: the descriptor fires as well
  EXPECT_EQ(poll(&p, 1, 5000), 1);
  int st;
  waitpid(child, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  watch.stop();
  EXPECT_EQ(watch.fd(), -1);
  plat::NamedEvent none;
  EXPECT_EQ(watch.start(none), EINVAL);
}

TEST(KernelObjects, HandleTable) {
  auto* e = new plat::EventObject;
  uint32_t h = plat::handle_add(e);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(plat::handle_as<plat::EventObject>(h), e);
  // Asking for a handle as the wrong type gives null, not a miscast pointer.
  EXPECT_EQ(plat::handle_as<plat::MutexObject>(h), nullptr);
  uint32_t h2 = plat::handle_add(new plat::MutexObject);
  EXPECT_NE(h, h2);
  EXPECT_TRUE(plat::handle_close(h));
  EXPECT_FALSE(plat::handle_close(h));
  EXPECT_EQ(plat::handle_get(h), nullptr);
  EXPECT_TRUE(plat::handle_close(h2));
}

TEST(Processes, SpawnWithArgumentVectorAndNewSession) {
  // In the script "x" fills $0, so the quoted word is $1. Field 6 of /proc/PID/stat is the session
  // id, and it equals the shell's own pid only if the shell leads a new session.
  pid_t pid = 0;
  // Words with blanks and quotes arrive as they are: no shell re-splits them.
  ASSERT_EQ(
      plat::spawn("/bin/sh",
                  {"sh", "-c", "test \"$1\" = 'a b\"c' && test $(cut -d' ' -f6 /proc/$$/stat) -eq $$", "x", "a b\"c"},
                  &pid),
      0);
  int st;
  // This also reaps the child, so its pid is gone when process_alive asks.
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_FALSE(plat::process_alive(pid));
  EXPECT_TRUE(plat::process_alive(getpid()));
}
