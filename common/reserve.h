// Fallible sizing of working buffers whose size follows the input: a buffer that cannot
// be had is reported to the caller (as an allocation error) instead of ending the process.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace dravik {

// An allocator whose elements made without a value are left uninitialised: a buffer
// that is written in full before it is read grows without a fill. Everything else is
// std::allocator's.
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

// A growable buffer of trivial elements that resize() leaves unwritten.
template <class T>
using NoFillVector = std::vector<T, NoFillAllocator<T>>;

namespace detail {

// Runs `grow` (which sizes `buffer` to `count` elements) and reports whether it could:
// false when the count is beyond what a vector can hold or the memory cannot be obtained.
template <class T, class A, class Grow>
bool try_grow(std::vector<T, A>& buffer, uint64_t count, Grow&& grow) {
  if (count > buffer.max_size()) return false;
  try {
    grow(static_cast<size_t>(count));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace detail

// Resizes `buffer` to exactly `count` elements (new ones value-initialised, unless its
// allocator leaves them unwritten); false when
// the memory cannot be obtained or the count is beyond what a vector can hold.
template <class T, class A>
bool try_resize(std::vector<T, A>& buffer, uint64_t count) {
  return detail::try_grow(buffer, count, [&](size_t n) { buffer.resize(n); });
}

// Reserves room for `count` elements; false when the memory cannot be obtained.
template <class T, class A>
bool try_reserve(std::vector<T, A>& buffer, uint64_t count) {
  return detail::try_grow(buffer, count, [&](size_t n) { buffer.reserve(n); });
}

// As try_resize, with every element set to `value`.
template <class T, class A>
bool try_assign(std::vector<T, A>& buffer, uint64_t count, const T& value) {
  return detail::try_grow(buffer, count, [&](size_t n) { buffer.assign(n, value); });
}

}  // namespace dravik
