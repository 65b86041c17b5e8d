// Working buffers of plain values that are written in full before they are read: a vector
// whose growth leaves the new elements uninitialised (default-initialised), so that sizing
// a plane for a frame costs no pass over its memory.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace dravik {

// std::allocator whose element construction without arguments default-initialises.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() noexcept = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::allocator_traits<std::allocator<T>>::construct(static_cast<std::allocator<T>&>(*this), p,
                                                         std::forward<Args>(args)...);
  }
};

// A buffer of trivially constructible values: resize() leaves new elements unset, so the
// caller writes every element it reads.
template <class T>
using Buffer = std::vector<T, DefaultInitAllocator<T>>;

}  // namespace dravik
