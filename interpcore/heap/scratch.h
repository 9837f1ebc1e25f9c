// Scratch memory: buffers sized by the data that a primitive keeps outside the heap while it
// works. Every such buffer counts against the workspace limit together with the heap in use, so
// an operation that could never fit fails with WS FULL before it allocates, and an allocation
// the system refuses is WS FULL too: neither ever ends the process.
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/fwd.h"

namespace kalo {

// Counts `bytes` of scratch for the current instance; WS FULL when the heap in use and all the
// scratch held would pass the workspace limit. ReturnScratch gives the count back.
void ClaimScratch(int64_t bytes);
void ReturnScratch(int64_t bytes) noexcept;
// WS FULL unless `bytes` more would fit now: for a short-lived buffer of the C++ library's own
// type, bounded by the room at the moment it is made.
void CheckScratchRoom(int64_t bytes);
// At the session's recovery point no primitive is running: nothing can hold scratch (a memory
// fault turned into SYSTEM ERROR leaves the C++ frames without running their destructors).
void ForgetScratch() noexcept;
// WS FULL for an allocation the system refused (a buffer of the C++ library).
[[noreturn]] void ScratchRefused();

// Memory for scratch buffers. Large buffers given back are kept for the thread's next ones, up
// to a bound: a fresh buffer from the system is zeroed page by page by the kernel at first touch,
// which costs more than many primitives' work on it.
void* TakeScratchBytes(size_t bytes);
void GiveScratchBytes(void* p, size_t bytes) noexcept;

template <class T>
struct ScratchAllocator {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  using value_type = T;
  ScratchAllocator() = default;
  template <class U>
  ScratchAllocator(const ScratchAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / 2 / sizeof(T)) ScratchRefused();
    int64_t bytes = int64_t(n * sizeof(T));
    ClaimScratch(bytes);
    try {
      return static_cast<T*>(TakeScratchBytes(size_t(bytes)));
    } catch (const std::bad_alloc&) {
      ReturnScratch(bytes);
    }
    ScratchRefused();
  }
  void deallocate(T* p, size_t n) noexcept {
    ReturnScratch(int64_t(n * sizeof(T)));
    GiveScratchBytes(p, n * sizeof(T));
  }
  friend bool operator==(const ScratchAllocator&, const ScratchAllocator&) { return true; }
};

// Runs fn (a primitive's entry): an allocation refused anywhere inside it becomes WS FULL there,
// after the frames in between have given back what they held.
template <class F>
void RunRefusalAsWsFull(PMR* pm, F&& fn) {
  try {
    fn();
    return;
  } catch (const std::bad_alloc&) {
  }
  SignalError(pm, MSG_WS_FULL, 0);
}

// A vector whose storage counts against the workspace.
template <class T>
using ScratchVec = std::vector<T, ScratchAllocator<T>>;

}  // namespace kalo
