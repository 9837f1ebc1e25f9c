// The handles a processor gives the interpreter: small numbers from 1 naming its own records, so
// that no address goes into the association record. A freed handle is used again.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

template <typename T>
class HandleTable {
 public:
  intptr_t add(std::unique_ptr<T> item) {
    std::lock_guard<std::mutex> g(lock_);
    for (size_t k = 0; k < items_.size(); ++k)
      if (!items_[k]) {
        items_[k] = std::move(item);
        return intptr_t(k + 1);
      }
    items_.push_back(std::move(item));
    return intptr_t(items_.size());
  }
  T* get(intptr_t h) {
    std::lock_guard<std::mutex> g(lock_);
    return valid(h) ? items_[size_t(h - 1)].get() : nullptr;
  }
  std::unique_ptr<T> take(intptr_t h) {
    std::lock_guard<std::mutex> g(lock_);
    return valid(h) ? std::move(items_[size_t(h - 1)]) : nullptr;
  }
  template <typename Fn>
  void forEach(Fn fn) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& item : items_)
      if (item) fn(*item);
  }

 private:
  bool valid(intptr_t h) const { return h >= 1 && size_t(h) <= items_.size(); }
  std::mutex lock_;
  std::vector<std::unique_ptr<T>> items_;
};
