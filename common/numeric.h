// Numeric helpers shared by every engine: saturating counters, saturating float to
// integer conversion, checked size arithmetic and the total order of floats.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

namespace dravik::numeric {

// u64 counters and allowances never wrap.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t r = a + b;
  return r < a ? std::numeric_limits<uint64_t>::max() : r;
}
constexpr uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
constexpr uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}
inline void saturating_increment(uint64_t& counter, uint64_t by = 1) { counter = saturating_add(counter, by); }

// Checked size arithmetic: nothing when the result does not fit.
template <class T>
constexpr std::optional<T> checked_add(T a, T b) {
  T r{};
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <class T>
constexpr std::optional<T> checked_mul(T a, T b) {
  T r{};
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Float to integer conversion that saturates at the target's range; NaN gives 0.
// The range is tested in floating point before the conversion.
template <class I, class F>
constexpr I saturate_cast(F v) {
  static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
  if (!(v == v)) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // max() of a wide integer rounds up to a power of two in F; anything at or above it saturates.
  constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Saturating conversion to an index (usize semantics): negative and NaN give 0.
template <class F>
constexpr uint64_t to_index_saturating(F v) { return saturate_cast<uint64_t>(v); }

// The IEEE total order of floats (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN),
// as a three-way comparison on the bit patterns.
inline int total_cmp(float a, float b) {
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  ia ^= static_cast<int32_t>(static_cast<uint32_t>(ia >> 31) >> 1);
  ib ^= static_cast<int32_t>(static_cast<uint32_t>(ib >> 31) >> 1);
  return ia < ib ? -1 : (ia > ib ? 1 : 0);
}
inline int total_cmp(double a, double b) {
  int64_t ia, ib;
  std::memcpy(&ia, &a, 8);
  std::memcpy(&ib, &b, 8);
  ia ^= static_cast<int64_t>(static_cast<uint64_t>(ia >> 63) >> 1);
  ib ^= static_cast<int64_t>(static_cast<uint64_t>(ib >> 63) >> 1);
  return ia < ib ? -1 : (ia > ib ? 1 : 0);
}
template <class F>
inline bool total_less(F a, F b) { return total_cmp(a, b) < 0; }

}  // namespace dravik::numeric
