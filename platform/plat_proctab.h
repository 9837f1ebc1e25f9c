// A machine-wide table of the processes attached to a shared block, for sweeping what ended
// processes left behind. Invariant: a used slot's robust mutex is held by a helper thread of
// its process for the process's whole life, so a slot whose mutex can be taken is one whose
// process has ended, however it ended.
#pragma once
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "plat_kobj.h"

namespace plat {

class ProcessTable {
 public:
  static constexpr int kSlots = 256;
  ProcessTable() = default;
  ~ProcessTable() = default;
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;
  // Creates or opens the table at a kobj_path(); 0 or errno.
  int open(const std::string& path);
  void close();  // unmaps; the slot must have been released
  bool is_open() const { return map_.addr != nullptr; }
  // Claims a slot for this process; false when the table is full. With here, the calling
  // thread holds the slot's mutex instead of a helper thread: only for a thread that lives as
  // long as the process (its main thread), and it saves starting a thread and waiting for it.
  bool take(pid_t pid, bool here = false);
  void release();
  // The pids of processes that ended since they took their slots; their slots become free.
  std::vector<int> reap();
  int live() const;                     // used slots, this process's included
  int slot() const { return slot_; }    // this process's slot, -1 before take()
  std::vector<int> used_slots() const;  // every used slot, ended processes' included until reap()
  // Used slots whose processes are still running; the ended ones are left for reap().
  int alive();
  // In a child made by fork(): the parent's slot and helper thread are not ours.
  void forget_after_fork();

 private:
  struct Slot {
    pthread_mutex_t m;
    int32_t pid;
    uint32_t used;
    char pad[16];
  };
  struct Table {
    Slot slot[kSlots];
  };
  Table* table() const { return static_cast<Table*>(map_.addr); }
  SharedMap map_;
  int slot_ = -1;
  std::thread keeper_;
  int pipe_[2] = {-1, -1};
  bool here_ = false;  // the slot's mutex is held by the thread that took it
};

}  // namespace plat
