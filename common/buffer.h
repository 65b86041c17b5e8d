// Working buffers of plain values that are written in full before they are read: a vector
// whose growth leaves the new elements uninitialised (default-initialised), so that sizing
// a plane for a frame costs no pass over its memory.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace dravik {

// An allocator whose elements made without a value are left uninitialised (default-
// initialised); everything else is std::allocator's.
template <class T>
struct NoFillAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoFillAllocator<U>;
  };
  NoFillAllocator() noexcept = default;
  template <class U>
  NoFillAllocator(const NoFillAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A buffer of trivially constructible values: resize() leaves new elements unset, so the
// caller writes every element it reads.
template <class T>
using Buffer = std::vector<T, NoFillAllocator<T>>;

}  // namespace dravik
