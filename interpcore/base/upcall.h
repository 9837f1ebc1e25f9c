// A call from one layer of the core into a layer above it. Each layer links alone against the
// layers below it, so the lower layer owns the slot, declared where the function was (callers
// write the same call), and the layer that has the body fills the slot as the library loads.
// The slot is constant-initialised to empty, so it is set before any code can call through it.
#pragma once
#include <utility>

namespace kalo {

template <class Fn>
struct Upcall;

template <class R, class... A>
struct Upcall<R(A...)> {
  R (*fn)(A...) = nullptr;
  R operator()(A... a) const { return fn(std::forward<A>(a)...); }
};

}  // namespace kalo
