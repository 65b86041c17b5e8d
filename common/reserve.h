// Fallible sizing of working buffers whose size follows the input: a buffer that cannot
// be had is reported to the caller (as an allocation error) instead of ending the process.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/buffer.h"

namespace dravik {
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

// Resizes `buffer` to exactly `count` elements (new ones value-initialised, unless it is
// a Buffer, which leaves them unwritten); false when the memory cannot be obtained or the
// count is beyond what a vector can hold.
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
