// Named kernel objects shared between the processes of one user: shared memory,
// a robust machine-wide mutex and manual- or auto-reset events, plus the per-process
// table of 32-bit handle numbers that stands in for kernel handles.
//
// Every name gets the user id and the value of KALO_SVP_NAMESPACE (when set) in front,
// so one user's objects are invisible to another's and parallel test runs never meet.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plat {

constexpr int kWaitForever = -1;
constexpr int kWaitTimeout = 258;  // the time-out result of the waits below

// Full path of a named object under /dev/shm: kind is a short class tag ("m", "e", "s").
std::string kobj_path(const char* kind, const std::string& name);
// Prefix every object of this user and namespace starts with (for clean-up scans).
std::string kobj_prefix();

// A mapped view of a named shared memory object.
struct SharedMap {
  void* addr = nullptr;
  size_t size = 0;
};
// The functions below take the object's full path from kobj_path().
// Creates the object with `size` bytes (zero-filled) or opens it when it exists, growing
// it to `size` when smaller. *created tells which. Returns 0 or errno.
int shm_create(const std::string& path, size_t size, SharedMap& out, bool* created);
// Creates the object atomically: `init` fills a fresh object before any other process can
// open it. An existing object is opened instead (init not called). Returns 0 or errno.
int shm_create_init(const std::string& path, size_t size, void (*init)(void*), SharedMap& out, bool* created);
// Opens an existing object; size 0 maps it whole. Returns 0 or errno (ENOENT: no such object).
int shm_open_existing(const std::string& path, size_t size, SharedMap& out);
void shm_unmap(SharedMap& m);
int shm_remove(const std::string& path);
// Removes every object whose path starts with `path_prefix` (a kobj_path() prefix).
void shm_remove_prefix(const std::string& path_prefix);

// Process-shared robust mutex in a small shared block. lock() reports an abandoned
// mutex (owner died) as obtained, after making it consistent.
class NamedMutex {
 public:
  enum { kObtained = 0, kAbandoned = 1 };
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  int open(const std::string& name);  // create or open; 0 or errno
  // kObtained, kAbandoned, kWaitTimeout, or an errno (> 0 and != 258 in practice).
  int lock(int ms = kWaitForever);
  int unlock();  // 0 or errno

 private:
  SharedMap map_;
  pthread_mutex_t* m_ = nullptr;
};

// Robust mutex living inside a caller's shared block (for tables of per-process slots).
void robust_mutex_init(pthread_mutex_t* m);
// 0 obtained, 1 abandoned (now owned and consistent), EBUSY, or errno.
int robust_mutex_trylock(pthread_mutex_t* m);

// Named event: the state lives in shared memory; waiters sleep on a shared futex.
class NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  int create(const std::string& name, bool manual_reset, bool initially_set);  // create or open
  int open(const std::string& name);                                           // existing only; ENOENT when missing
  int set();
  int reset();
  bool is_set() const;
  // 0 when signalled (an auto-reset event is consumed), kWaitTimeout on time-out.
  int wait(int ms);
  // Index of the first signalled event, or kWaitTimeout negated (-258) on time-out.
  static int wait_any(NamedEvent* const* evs, int n, int ms);
  const std::string& name() const { return name_; }

 private:
  friend class EventWatch;
  struct Block;
  bool try_take();
  SharedMap map_;
  Block* b_ = nullptr;
  std::string name_;
};

// Makes an event pollable: fd() turns readable whenever the event is set, so a poll() loop over
// other descriptors can wait on it too. The watch never takes the event; the poller takes it
// with wait(0), which may find it already taken by another waiter.
class EventWatch {
 public:
  EventWatch() = default;
  ~EventWatch() { stop(); }
  EventWatch(const EventWatch&) = delete;
  EventWatch& operator=(const EventWatch&) = delete;
  int start(NamedEvent& ev);  // 0 or errno; the event must outlive the watch
  void stop();
  int fd() const { return fd_; }
  void clear();  // reads the descriptor's count back to zero

 private:
  NamedEvent* ev_ = nullptr;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  pthread_t thread_{};
  bool running_ = false;
  static void* run(void* self);
};

// Per-process table of 32-bit handle numbers. Handles are never 0.
struct KObject {
  virtual ~KObject() = default;
};
uint32_t handle_add(KObject* obj);  // takes ownership
KObject* handle_get(uint32_t h);
template <class T>
T* handle_as(uint32_t h) {
  return dynamic_cast<T*>(handle_get(h));
}
// A reference that keeps the object alive after its handle is closed (for a wait that another
// thread may end by closing the handle).
std::shared_ptr<KObject> handle_ref(uint32_t h);
template <class T>
std::shared_ptr<T> handle_ref_as(uint32_t h) {
  return std::dynamic_pointer_cast<T>(handle_ref(h));
}
// Removes the handle; the object is deleted once no reference holds it. False for an unknown
// handle.
bool handle_close(uint32_t h);

struct EventObject : KObject {
  NamedEvent ev;
};
struct MutexObject : KObject {
  NamedMutex mx;
};
struct MapObject : KObject {
  SharedMap map;
  ~MapObject() override { shm_unmap(map); }
};

// Processes.
// Starts `path` with the argument vector (argv[0] included) through posix_spawn, in a new
// session when asked. Without inherit_fds the child gets only standard input, output and
// error. Returns 0 and the pid, or the error.
int spawn(const std::string& path, const std::vector<std::string>& argv, pid_t* pid, bool new_session = true,
          bool inherit_fds = true);
bool process_alive(pid_t pid);
uint32_t thread_id();

// Dynamic libraries, looked up in the program's directory and on PATH.
void* lib_load(const std::string& name);
void* lib_symbol(void* lib, const char* name);
void lib_free(void* lib);

}  // namespace plat
