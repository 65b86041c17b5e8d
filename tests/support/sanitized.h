// Sanitizer builds (AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer) run
// every test, but a test whose cost is a long list of cases of one kind (read-rate
// sweeps, corpus groups, large parameter sweeps) runs a fixed subset of them there: the
// sanitizers look for memory and threading faults, which a few cases of each kind show
// as well as all of them, while the Release build keeps the full list and its figures.
#pragma once

#include <cstddef>
#include <iterator>
#include <ranges>
#include <vector>

namespace dravik_test {

// Whether this test build runs under a sanitizer (DRAVIK_SANITIZE or DRAVIK_TSAN).
constexpr bool sanitized() {
#if defined(DRAVIK_SANITIZED) && DRAVIK_SANITIZED
  return true;
#else
  return false;
#endif
}

// `stride` in a sanitizer build and 1 otherwise: the step of a loop over heavy cases
// (`for (size_t i = 0; i < n; i += sanitized_stride(4))`).
constexpr size_t sanitized_stride(size_t stride) { return sanitized() && stride > 1 ? stride : 1; }

// The cases at positions 0, stride, 2 · stride, … in a sanitizer build (never none of a
// list that has some); every case otherwise. Deterministic, so a failure there replays.
template <std::ranges::forward_range Cases>
std::vector<std::ranges::range_value_t<Cases>> sanitized_subset(const Cases& cases, size_t stride) {
  std::vector<std::ranges::range_value_t<Cases>> out;
  const size_t step = sanitized_stride(stride);
  size_t i = 0;
  for (const auto& c : cases)
    if (i++ % step == 0) out.push_back(c);
  return out;
}

}  // namespace dravik_test
