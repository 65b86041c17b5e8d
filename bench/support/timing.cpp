/*
 * Reads the thread's CPU clock and reduces lists of times to single figures.
 */
#include "support/timing.h"

#include <algorithm>
#include <ctime>

namespace bench_support {

double thread_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  // Adding 0.5 before truncation rounds to the nearest index: four values at q = 0.5 give 0.5 * 3
  // + 0.5 = 2, the upper of the middle two.
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  return v[k];
}

std::vector<double> per_image_medians(const std::vector<std::vector<double>>& times) {
  std::vector<double> out;
  out.reserve(times.size());
  for (const auto& t : times) out.push_back(percentile(t, 0.5));
  return out;
}

}  // namespace bench_support
