// Per-image timing of the corpus benchmarks: the scanning thread's CPU time, so that other
// work on a shared machine weighs less, and percentiles of the per-image figures.
#pragma once

#include <vector>

namespace bench_support {

// The calling thread's CPU time in milliseconds.
double thread_ms();

// The q-quantile of `v` (nearest rank, rounded half up); 0 for an empty list.
double percentile(std::vector<double> v, double q);

// Each image's median time, from every iteration's time of each image.
std::vector<double> per_image_medians(const std::vector<std::vector<double>>& times);

}  // namespace bench_support
