// The table of attached processes: a helper thread holds the slot's robust mutex, so a process
// that dies in any way leaves its slot "owner died", and finding ended processes is a user-space
// try-lock, cheap enough to do at every request.
#include "plat_proctab.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <unistd.h>

namespace plat {

int ProcessTable::open(const std::string& path) {
  return shm_create_init(
      path, sizeof(Table),
      [](void* p) {
        for (auto& s : static_cast<Table*>(p)->slot) robust_mutex_init(&s.m);
      },
      map_, nullptr);
}

void ProcessTable::close() { shm_unmap(map_); }

std::vector<int> ProcessTable::reap() {
  std::vector<int> dead;
  Table* t = table();
  if (!t) return dead;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = t->slot[i];
    if (!s.used || i == slot_) continue;
    int rc = robust_mutex_trylock(&s.m);
    if (rc == NamedMutex::kObtained || rc == NamedMutex::kAbandoned) {
      dead.push_back(s.pid);
      s.used = 0;
      s.pid = 0;
      pthread_mutex_unlock(&s.m);
    }
  }
  return dead;
}

int ProcessTable::live() const {
  int n = 0;
  if (Table* t = table())
    for (auto& s : t->slot) n += s.used ? 1 : 0;
  return n;
}

std::vector<int> ProcessTable::used_slots() const {
  std::vector<int> out;
  if (Table* t = table())
    for (int i = 0; i < kSlots; ++i)
      if (t->slot[i].used) out.push_back(i);
  return out;
}

int ProcessTable::alive() {
  int n = 0;
  Table* t = table();
  if (!t) return 0;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = t->slot[i];
    if (!s.used) continue;
    if (i == slot_) {
      ++n;
      continue;
    }
    int rc = robust_mutex_trylock(&s.m);
    if (rc == NamedMutex::kObtained || rc == NamedMutex::kAbandoned) pthread_mutex_unlock(&s.m);
    else ++n;
  }
  return n;
}

bool ProcessTable::take(pid_t pid, bool here) {
  Table* t = table();
  if (!t) return false;
  for (int i = 0; i < kSlots; ++i) {
    if (t->slot[i].used) continue;
    if (here) {
      int rc = robust_mutex_trylock(&t->slot[i].m);
      if (rc != NamedMutex::kObtained && rc != NamedMutex::kAbandoned) continue;
      t->slot[i].pid = pid;
      t->slot[i].used = 1;
      slot_ = i;
      here_ = true;
      return true;
    }
    if (pipe2(pipe_, O_CLOEXEC) != 0) return false;
    std::mutex mu;
    std::condition_variable cv;
    int state = 0;
    pthread_mutex_t* m = &t->slot[i].m;
    int rfd = pipe_[0];
    keeper_ = std::thread([m, rfd, &mu, &cv, &state] {
      int rc = robust_mutex_trylock(m);
      {
        // Told under the lock: the waiter's condition variable lives on its stack and is gone
        // as soon as it sees the state.
        std::lock_guard<std::mutex> lk(mu);
        state = (rc == 0 || rc == 1) ? 1 : 2;
        cv.notify_one();
      }
      if (rc != 0 && rc != 1) return;
      char c;
      while (read(rfd, &c, 1) < 0 && errno == EINTR) {
      }
      pthread_mutex_unlock(m);
    });
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return state != 0; });
    if (state == 1) {
      t->slot[i].pid = pid;
      t->slot[i].used = 1;
      slot_ = i;
      return true;
    }
    lk.unlock();
    keeper_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  return false;
}

void ProcessTable::release() {
  if (slot_ < 0) return;
  table()->slot[slot_].used = 0;
  table()->slot[slot_].pid = 0;
  if (here_) {
    // From another thread (an exit called there) the unlock fails and the mutex is given up
    // when the process ends; the slot is free already.
    pthread_mutex_unlock(&table()->slot[slot_].m);
    here_ = false;
    slot_ = -1;
    return;
  }
  if (write(pipe_[1], "x", 1) < 0) {
  }
  if (keeper_.joinable()) keeper_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
  slot_ = -1;
}

void ProcessTable::forget_after_fork() {
  slot_ = -1;
  here_ = false;
  pipe_[0] = pipe_[1] = -1;
  new (&keeper_) std::thread();
}

}  // namespace plat
