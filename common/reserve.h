// Fallible sizing of working buffers whose size follows the input: a buffer that cannot
// be had is reported to the caller (as an allocation error) instead of ending the process.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace dravik {

// Resizes `buffer` to exactly `count` elements (new ones value-initialised); false when
// the memory cannot be obtained or the count is beyond what a vector can hold.
template <class T>
bool try_resize(std::vector<T>& buffer, uint64_t count) {
  if (count > buffer.max_size()) return false;
  try {
    buffer.resize(static_cast<size_t>(count));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Reserves room for `count` elements; false when the memory cannot be obtained.
template <class T>
bool try_reserve(std::vector<T>& buffer, uint64_t count) {
  if (count > buffer.max_size()) return false;
  try {
    buffer.reserve(static_cast<size_t>(count));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// As try_resize, with every element set to `value`.
template <class T>
bool try_assign(std::vector<T>& buffer, uint64_t count, const T& value) {
  if (count > buffer.max_size()) return false;
  try {
    buffer.assign(static_cast<size_t>(count), value);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace dravik
