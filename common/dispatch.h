// Run-time choice of a hot kernel's body. The library is built for baseline x86-64; a
// kernel may also have a body for processors with AVX2, marked DRAVIK_AVX2, which does
// the same operations per lane as the baseline body (no fused multiply-add: the attribute
// enables AVX2 alone), so both give the same bits. The kernel takes the AVX2 body when
// avx2() holds: the processor is asked once per process.
#pragma once

#include <atomic>

// A function compiled for AVX2 processors; called only where dravik::dispatch::avx2() holds.
#define DRAVIK_AVX2 __attribute__((target("avx2")))
// The same for a body that only calls a baseline function: every call in it is inlined, so
// that function's loops are compiled again in AVX2 lanes, the baseline body untouched.
#define DRAVIK_AVX2_INLINED __attribute__((target("avx2"), flatten))

namespace dravik::dispatch {

namespace detail {

inline std::atomic<bool> g_avx2_allowed{true};

inline bool processor_has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

}  // namespace detail

// Whether kernels take their AVX2 bodies.
inline bool avx2() {
  return detail::processor_has_avx2() && detail::g_avx2_allowed.load(std::memory_order_relaxed);
}

// Whether the processor runs the AVX2 bodies at all, whatever allow_avx2 says.
inline bool avx2_available() { return detail::processor_has_avx2(); }

// For tests and benchmarks, which run both bodies on one machine: false makes every
// kernel take its baseline body from then on, true gives the choice back to the
// processor. The shipped libraries never call it.
inline void allow_avx2(bool allowed) { detail::g_avx2_allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace dravik::dispatch
