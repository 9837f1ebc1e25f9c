/*
 * Gives processes of one user shared mutexes and events that live in files under /dev/shm. A name
 * becomes a path through kobj_path(), shm_create_init() opens or publishes the block at that path,
 * and the mutex or event then works directly on the mapped bytes. Event waiters sleep on a
 * sequence word that a set() bumps, so a waiter must read that word first, test the state next and
 * sleep last. The handle table, guarded by one mutex, belongs to the process alone, as do the
 * helpers for starting processes and loading libraries.
 */
#include "plat_kobj.h"

#include "plat_paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <csignal>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

extern char** environ;

namespace plat {

static const char kShmDir[] = "/dev/shm/";

// Keeps a name to a single path component by turning slashes, blanks and control characters into
// '_'. Different names can meet this way: "a/b" and "a b" both become "a_b" and so name the same
// object.
static std::string sanitize(const std::string& s) {
  std::string r;
  for (char c : s) r += (c == '/' || c == ' ' || static_cast<unsigned char>(c) < 32) ? '_' : c;
  return r;
}

// The namespace is read from the environment on each call, while the user part is built once. User
// 1000 with namespace "t 1" gets "/dev/shm/kalo.1000.t_1.".
std::string kobj_prefix() {
  std::string p = kShmDir;
  static const std::string user = "kalo." + std::to_string(getuid()) + ".";  // a process keeps its user
  p += user;
  if (const char* ns = getenv("KALO_SVP_NAMESPACE"); ns && *ns) p += sanitize(ns) + ".";
  return p;
}

std::string kobj_path(const char* kind, const std::string& name) { return kobj_prefix() + kind + "." + sanitize(name); }

// The mapping outlives the descriptor, so callers close fd straight afterwards. On failure out is
// left as it was.
static int map_fd(int fd, size_t size, SharedMap& out) {
  void* a = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (a == MAP_FAILED) return errno;
  out.addr = a;
  out.size = size;
  return 0;
}

int shm_create(const std::string& path, size_t size, SharedMap& out, bool* created) {
  bool made = true;
  // O_EXCL comes first because only an exclusive create can tell a fresh object from an existing
  // one; EEXIST then leads to a plain open.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return errno;
  struct stat st;
  int rc = 0;
  // The owner is checked before ftruncate(), so a foreign object is neither resized nor mapped. An
  // object already larger than size keeps its length, and only the first size bytes are mapped.
  if (fstat(fd, &st) != 0) rc = errno;
  else if (st.st_uid != getuid()) rc = EACCES;  // never share another user's object
  else if (static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) rc = errno;
  if (rc == 0) rc = map_fd(fd, size, out);
  close(fd);
  if (created) *created = made && rc == 0;
  return rc;
}

// Loops between opening and publishing until one of them succeeds. Of several processes racing on
// the same path one link() wins; the losers drop their own copy and open the winner's on the next
// round. init must be a plain function without captures and sees zero-filled memory.
int shm_create_init(const std::string& path, size_t size, void (*init)(void*), SharedMap& out, bool* created) {
  if (created) *created = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Success and every error except ENOENT end the call here; only a missing object is worth
    // building.
    int rc = shm_open_existing(path, size, out);
    if (rc != ENOENT) return rc;
    // Build the object under a private name, then publish it with link(), which fails
    // when another process published first: nobody ever sees a half-built object.
    char tmp[PATH_MAX];
    static std::atomic<unsigned> seq{0};
    // The pid separates processes and the counter separates threads and rounds within one process,
    // so two builders do not share a temporary name.
    snprintf(tmp, sizeof tmp, "%s.tmp.%d.%u", path.c_str(), static_cast<int>(getpid()), seq++);
    int fd = open(tmp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    rc = ftruncate(fd, static_cast<off_t>(size)) == 0 ? map_fd(fd, size, out) : errno;
    close(fd);
    if (rc != 0) {
      unlink(tmp);
      return rc;
    }
    init(out.addr);
    int lr = link(tmp, path.c_str());
    // errno is saved at once because the unlink() below may overwrite it.
    int le = errno;
    // After a successful link() the file has two names, and dropping this one leaves the published
    // one. After a failed link() it was the only name, so the file goes away with its mapping.
    unlink(tmp);
    if (lr == 0) {
      if (created) *created = true;
      return 0;
    }
    shm_unmap(out);
    if (le != EEXIST) return le;
  }
  // Reached only when, in each of the 100 rounds, the object was missing at the open and present
  // at the link.
  return EAGAIN;
}

int shm_open_existing(const std::string& path, size_t size, SharedMap& out) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  struct stat st;
  int rc = 0;
  if (fstat(fd, &st) != 0) rc = errno;
  else if (st.st_uid != getuid()) rc = EACCES;
  else if (size == 0) size = static_cast<size_t>(st.st_size);
  else if (static_cast<size_t>(st.st_size) < size) rc = EINVAL;  // never map past its end
  // An empty object cannot be mapped, since mmap() refuses a length of zero.
  if (rc == 0 && size == 0) rc = EINVAL;
  if (rc == 0) rc = map_fd(fd, size, out);
  close(fd);
  return rc;
}

// Clearing both fields makes a second call on the same map do nothing.
void shm_unmap(SharedMap& m) {
  if (m.addr) munmap(m.addr, m.size);
  m.addr = nullptr;
  m.size = 0;
}

// Only the name goes: processes that have the object mapped keep using it, while a later create
// under that path makes a separate one.
int shm_remove(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

void shm_remove_prefix(const std::string& name_prefix) {
  // readdir() yields bare file names, so the directory part is cut off the prefix. The prefix must
  // start with kShmDir; substr() throws for a shorter string.
  std::string pre = name_prefix.substr(std::strlen(kShmDir));
  DIR* d = opendir(kShmDir);
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, pre.c_str(), pre.size()) == 0) unlink((std::string(kShmDir) + e->d_name).c_str());
  }
  closedir(d);
}

// ---- robust mutex ----

void robust_mutex_init(pthread_mutex_t* m) {
  // PROCESS_SHARED lets any process that maps the memory lock the mutex. ROBUST makes the next
  // locker get EOWNERDEAD when the owner died, where it would otherwise block for good.
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

// Translates a pthread result into NamedMutex's codes. With EOWNERDEAD the caller already owns the
// mutex, but it must be marked consistent before it is unlocked, or later lock attempts fail with
// ENOTRECOVERABLE. The data it guards may still be half-changed, which is why kAbandoned is told
// apart from kObtained.
static int finish_lock(pthread_mutex_t* m, int rc) {
  if (rc == 0) return NamedMutex::kObtained;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(m);
    return NamedMutex::kAbandoned;
  }
  if (rc == ETIMEDOUT) return kWaitTimeout;
  return rc;
}

int robust_mutex_trylock(pthread_mutex_t* m) {
  int rc = pthread_mutex_trylock(m);
  if (rc == EBUSY) return EBUSY;
  return finish_lock(m, rc);
}

struct MutexBlock {
  uint32_t magic;
  pthread_mutex_t m;
};

NamedMutex::~NamedMutex() { shm_unmap(map_); }

int NamedMutex::open(const std::string& name) {
  shm_unmap(map_);
  int rc = shm_create_init(
      kobj_path("m", name), sizeof(MutexBlock),
      [](void* p) {
        auto* b = static_cast<MutexBlock*>(p);
        robust_mutex_init(&b->m);
        b->magic = 0x4d54584b;
      },
      map_, nullptr);
  if (rc != 0) return rc;
  m_ = &static_cast<MutexBlock*>(map_.addr)->m;
  return 0;
}

// Turns a span into an absolute time on clk. With 1500 ms and a clock at 10 s 700000000 ns, the
// sum is 11 s 1200000000 ns, and the carry makes it 12 s 200000000 ns. One carry is enough because
// both parts are below a second. ms must not be negative.
static timespec deadline_after(int ms, clockid_t clk) {
  timespec t;
  clock_gettime(clk, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec++;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

int NamedMutex::lock(int ms) {
  if (!m_) return EINVAL;
  if (ms < 0) return finish_lock(m_, pthread_mutex_lock(m_));
  // pthread_mutex_timedlock() measures its deadline on the realtime clock, so a monotonic time
  // would be wrong here.
  timespec t = deadline_after(ms, CLOCK_REALTIME);
  return finish_lock(m_, pthread_mutex_timedlock(m_, &t));
}

// A robust mutex checks its owner: a thread that does not hold it gets EPERM.
int NamedMutex::unlock() { return m_ ? pthread_mutex_unlock(m_) : EINVAL; }

// ---- events ----

struct NamedEvent::Block {
  uint32_t magic;
  // Written only when the block is first built, so a process that opens an existing event gets the
  // mode its creator chose.
  uint32_t manual;
  std::atomic<uint32_t> signalled;
  std::atomic<uint32_t> seq;      // futex word: bumped on every set
  std::atomic<uint32_t> waiters;  // a set with nobody asleep needs no wake-up call
};

// The operation is passed without FUTEX_PRIVATE_FLAG, so the kernel matches waiters and wakers
// across processes by the shared memory behind the word.
static long futex(std::atomic<uint32_t>* w, int op, uint32_t val, const timespec* t) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), op, val, t, nullptr, 0);
}

NamedEvent::~NamedEvent() { shm_unmap(map_); }

int NamedEvent::create(const std::string& name, bool manual_reset, bool initially_set) {
  shm_unmap(map_);
  // The init callback takes no context argument, so the two settings travel in a thread-local:
  // manual-reset and initially set gives 3, auto-reset and initially set gives 2. An event that
  // exists already ignores them.
  static thread_local uint32_t init_flags;
  init_flags = (manual_reset ? 1u : 0u) | (initially_set ? 2u : 0u);
  int rc = shm_create_init(
      kobj_path("e", name), sizeof(Block),
      [](void* p) {
        auto* b = static_cast<Block*>(p);
        b->manual = init_flags & 1u;
        b->signalled.store((init_flags & 2u) ? 1 : 0);
        b->seq.store(0);
        b->waiters.store(0);
        b->magic = 0x5456454b;
      },
      map_, nullptr);
  if (rc != 0) return rc;
  b_ = static_cast<Block*>(map_.addr);
  name_ = name;
  return 0;
}

int NamedEvent::open(const std::string& name) {
  shm_unmap(map_);
  int rc = shm_open_existing(kobj_path("e", name), sizeof(Block), map_);
  if (rc != 0) return rc;
  b_ = static_cast<Block*>(map_.addr);
  name_ = name;
  return 0;
}

int NamedEvent::set() {
  if (!b_) return EINVAL;
  // The order matters: state, then sequence, then the waiter count. A waiter counts itself before
  // it reads the sequence, so if this load still sees zero, that waiter has yet to test the state
  // and will find it set.
  b_->signalled.store(1);
  b_->seq.fetch_add(1);
  // Wakes everybody. For an auto-reset event one of them wins try_take() and the rest go back to
  // sleep.
  if (b_->waiters.load() != 0) futex(&b_->seq, FUTEX_WAKE, INT_MAX, nullptr);
  return 0;
}

int NamedEvent::reset() {
  if (!b_) return EINVAL;
  b_->signalled.store(0);
  return 0;
}

bool NamedEvent::is_set() const { return b_ && b_->signalled.load() != 0; }

bool NamedEvent::try_take() {
  // A manual-reset event stays set for everyone. An auto-reset event is swapped from 1 to 0 in one
  // atomic step, so a single set() satisfies one waiter. The event must be open, as b_ is not
  // tested here.
  if (b_->manual) return b_->signalled.load() != 0;
  uint32_t one = 1;
  return b_->signalled.compare_exchange_strong(one, 0);
}

static int remaining_ms(const timespec& end) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // An end of 5 s 100 ms seen at 3 s 900 ms gives 2000 - 800 = 1200. Fractions of a millisecond
  // are dropped, so a wait may end just under a millisecond early.
  long long ms = (end.tv_sec - now.tv_sec) * 1000LL + (end.tv_nsec - now.tv_nsec) / 1000000LL;
  return ms < 0 ? 0 : static_cast<int>(ms > INT_MAX ? INT_MAX : ms);
}

int NamedEvent::wait(int ms) {
  if (!b_) return EINVAL;
  if (try_take()) return 0;
  if (ms == 0) return kWaitTimeout;
  timespec end = deadline_after(ms < 0 ? 0 : ms, CLOCK_MONOTONIC);
  // The destructor takes the count back on each way out of the loop. A count left too high by a
  // process that died asleep costs only needless wake calls in set().
  struct Waiting {
    std::atomic<uint32_t>& n;
    explicit Waiting(std::atomic<uint32_t>& w) : n(w) { n.fetch_add(1); }
    ~Waiting() { n.fetch_sub(1); }
  } waiting(b_->waiters);
  for (;;) {
    // Read before try_take(): a set() that lands after the test has changed the word, so
    // FUTEX_WAIT returns at once and the wake-up is not lost.
    uint32_t s = b_->seq.load();
    if (try_take()) return 0;
    if (ms > 0) {
      int left = remaining_ms(end);
      if (left == 0) return kWaitTimeout;
      // FUTEX_WAIT takes a relative time: 1500 ms left becomes 1 s and 500000000 ns. The call's
      // result is not needed, because a wake-up, a signal, a changed word and a time-out all lead
      // back to the tests above.
      timespec rel{left / 1000, static_cast<long>(left % 1000) * 1000000L};
      futex(&b_->seq, FUTEX_WAIT, s, &rel);
    } else {
      futex(&b_->seq, FUTEX_WAIT, s, nullptr);
    }
  }
}

namespace {
// Must keep the layout of the kernel's struct futex_waitv, since an array of these is handed to
// the system call as it is.
struct FutexWaitv {
  uint64_t val;
  uint64_t uaddr;
  uint32_t flags;
  uint32_t reserved;
};
}  // namespace

int NamedEvent::wait_any(NamedEvent* const* evs, int n, int ms) {
  if (n <= 0) return -kWaitTimeout;
  timespec end = deadline_after(ms < 0 ? 0 : ms, CLOCK_MONOTONIC);
  std::vector<FutexWaitv> w(static_cast<size_t>(n > 128 ? 128 : n));
  // Remembers for the whole process that the kernel lacks futex_waitv, so later waits go straight
  // to the slices below.
  static std::atomic<bool> no_waitv{false};
  std::vector<std::atomic<uint32_t>*> counted;
  struct Uncount {
    std::vector<std::atomic<uint32_t>*>& v;
    ~Uncount() {
      for (auto* c : v) c->fetch_sub(1);
    }
  } uncount{counted};
  for (int i = 0; i < n; ++i)
    if (evs[i]->b_) {
      evs[i]->b_->waiters.fetch_add(1);
      counted.push_back(&evs[i]->b_->waiters);
    }
  for (;;) {
    // All sequence words are noted before any event is tested, for the same reason as in wait().
    // The test then runs in array order, so the lowest signalled index wins.
    for (size_t i = 0; i < w.size(); ++i) {
      w[i] = FutexWaitv{evs[i]->b_->seq.load(), reinterpret_cast<uint64_t>(&evs[i]->b_->seq), 2u, 0};
    }
    for (int i = 0; i < n; ++i)
      if (evs[i]->b_ && evs[i]->try_take()) return i;
    if (ms == 0) return -kWaitTimeout;
    int left = ms < 0 ? 1000 : remaining_ms(end);
    if (ms > 0 && left == 0) return -kWaitTimeout;
    if (!no_waitv.load()) {
      timespec abs = deadline_after(left, CLOCK_MONOTONIC);
#ifdef SYS_futex_waitv
      long r = syscall(SYS_futex_waitv, w.data(), static_cast<unsigned>(w.size()), 0u, ms < 0 ? nullptr : &abs,
                       CLOCK_MONOTONIC);
#else
      long r = -1;
      errno = ENOSYS;
      (void)abs;
#endif
      // Any other outcome, time-out included, goes round again, where the events and the remaining
      // time are looked at afresh.
      if (r < 0 && errno == ENOSYS) no_waitv.store(true);
      else continue;
    }
    // Older kernels: sleep on the first event in short slices and look at the others.
    int slice = left < 2 ? left : 2;
    timespec rel{0, static_cast<long>(slice) * 1000000L};
    futex(&evs[0]->b_->seq, FUTEX_WAIT, static_cast<uint32_t>(w[0].val), &rel);
  }
}

// ---- pollable events ----

int EventWatch::start(NamedEvent& ev) {
  stop();
  if (!ev.b_) return EINVAL;
  fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) return errno;
  ev_ = &ev;
  // ev_, fd_ and stopping_ have to be in place before the thread starts, because run() reads them
  // from its first steps on. running_ is set last, so stop() joins only a thread that exists.
  stopping_.store(false);
  int rc = pthread_create(&thread_, nullptr, &EventWatch::run, this);
  if (rc != 0) {
    close(fd_);
    fd_ = -1;
    return rc;
  }
  running_ = true;
  return 0;
}

// Sleeps on the event's sequence word like a waiter, so every set() wakes it.
void* EventWatch::run(void* self) {
  auto* w = static_cast<EventWatch*>(self);
  auto* b = w->ev_->b_;
  b->waiters.fetch_add(1);
  while (!w->stopping_.load()) {
    uint32_t s = b->seq.load();
    if (b->signalled.load() != 0) {
      // The descriptor is non-blocking, so a full counter cannot hang the watcher. It writes again
      // only after its sleep ends: a manual-reset event that stays set does not turn the
      // descriptor readable again by itself after clear().
      uint64_t one = 1;
      [[maybe_unused]] auto n = write(w->fd_, &one, sizeof one);
    }
    if (w->stopping_.load()) break;
    futex(&b->seq, FUTEX_WAIT, s, nullptr);
  }
  b->waiters.fetch_sub(1);
  return nullptr;
}

// A bumped sequence word makes the watcher's next sleep return at once; others just look again.
void EventWatch::stop() {
  if (running_) {
    // The flag goes up before the word is bumped, so a watcher that read the new word also sees
    // the flag and leaves.
    stopping_.store(true);
    ev_->b_->seq.fetch_add(1);
    futex(&ev_->b_->seq, FUTEX_WAKE, INT_MAX, nullptr);
    pthread_join(thread_, nullptr);
    running_ = false;
  }
  // Closed only after the join, so the watcher cannot write to a descriptor number that has been
  // given out again.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  ev_ = nullptr;
}

void EventWatch::clear() {
  uint64_t v;
  // One read takes the whole count, and an empty counter returns at once. Call it before wait(0):
  // the other way round, a set() in between would have its signal wiped while the event stays set.
  if (fd_ >= 0) [[maybe_unused]]
    auto n = read(fd_, &v, sizeof v);
}

// ---- handle table ----

namespace {
struct HandleTable {
  std::mutex mu;
  std::unordered_map<uint32_t, std::shared_ptr<KObject>> objs;
  uint32_t next = 4;
};
HandleTable& table() {
  static HandleTable* t = new HandleTable;  // lives past static destructors (library detach)
  return *t;
}
}  // namespace

uint32_t handle_add(KObject* obj) {
  auto& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  uint32_t h;
  do {
    // Numbers run 4, 8, 12 and so on. After 0xFFFFFFFC the sum wraps to 0 and is put back to 4,
    // and numbers still in use are skipped.
    h = t.next;
    t.next += 4;
    if (t.next == 0) t.next = 4;
  } while (h == 0 || t.objs.count(h));
  t.objs[h] = std::shared_ptr<KObject>(obj);
  return h;
}

std::shared_ptr<KObject> handle_ref(uint32_t h) {
  auto& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.objs.find(h);
  return it == t.objs.end() ? nullptr : it->second;
}

// The reference taken here is dropped on return, so the pointer holds only while the handle stays
// open; use handle_ref() when another thread may close it.
KObject* handle_get(uint32_t h) { return handle_ref(h).get(); }

bool handle_close(uint32_t h) {
  std::shared_ptr<KObject> o;
  {
    auto& t = table();
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.objs.find(h);
    if (it == t.objs.end()) return false;
    o = std::move(it->second);
    t.objs.erase(it);
  }
  return true;  // the object goes with the last reference, outside the table's lock
}

// ---- processes ----

int spawn(const std::string& path, const std::vector<std::string>& argv, pid_t* pid, bool new_session,
          bool inherit_fds) {
  std::vector<char*> av;
  av.reserve(argv.size() + 1);
  // The pointers borrow argv's strings, which outlive the posix_spawn() call.
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!inherit_fds) posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t p = 0;
  // posix_spawn() returns the error number itself and does not search PATH, so path must lead to
  // the program.
  int rc = posix_spawn(&p, path.c_str(), &fa, &attr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc == 0 && pid) *pid = p;
  return rc;
}

bool process_alive(pid_t pid) {
  // kill() gives zero and negative numbers a wider meaning, such as the caller's whole process
  // group.
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie still answers kill(): look at its state.
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = fopen(path, "r");
  if (!f) return false;
  char buf[512];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  // The program name stands in parentheses and may itself hold blanks or ')', so the last one is
  // sought: in "42 (a) b) S 1" the state is the 'S' two places after it. Text of another shape
  // counts as alive.
  const char* rp = strrchr(buf, ')');
  if (!rp || rp[1] != ' ') return true;
  return rp[2] != 'Z' && rp[2] != 'X';
}

uint32_t thread_id() {
  static thread_local uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  return tid;
}

// ---- libraries ----

void* lib_load(const std::string& name) {
  // A library needs no execute permission. The result always contains a '/', so dlopen() does no
  // search of its own.
  std::string p = find_program(name, false);
  if (p.empty()) return nullptr;
  return dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* lib_symbol(void* lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }

void lib_free(void* lib) {
  if (lib) dlclose(lib);
}

}  // namespace plat
