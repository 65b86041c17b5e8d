// Row thresholds and sub-pixel runs: a row of grey bytes becomes a 0/1 row (1 = dark),
// the 0/1 row its transition offsets, and the offsets run widths whose inner edges are
// placed between samples at the midpoint grey level. Shared by the scan-line engine and
// the matrix detectors, so the results are fixed to the last bit.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace barcode_multiformat {

// Radii of threshold_into's adaptive methods (method 1, any other method).
inline constexpr size_t kAdaptiveRadiusNear = 24;
inline constexpr size_t kAdaptiveRadiusFar = 64;
// A pixel is dark under the adaptive threshold when it is this much below its window mean.
inline constexpr unsigned kAdaptiveOffset = 3;

// Refills `binary` with the row thresholded by method 0 (Otsu), 1 (adaptive, radius 24)
// or any other value (adaptive, radius 64).
void threshold_into(std::span<const uint8_t> grey, unsigned method, std::vector<uint8_t>& binary);

// Appends the adaptive threshold of `grey` with window radius `radius` to `binary`.
void adaptive_threshold_into(std::span<const uint8_t> grey, size_t radius, std::vector<uint8_t>& binary);

// Counts of each grey level of a row.
using GreyHistogram = std::array<uint64_t, 256>;

// The histogram of `grey`.
GreyHistogram grey_histogram(std::span<const uint8_t> grey);

// threshold_into by method 0 (Otsu), also handing back the row's histogram, from which a
// nested pass over the same row need not count the row again.
void otsu_threshold_into(std::span<const uint8_t> grey, std::vector<uint8_t>& binary, GreyHistogram& counts);
// threshold_into by method 0 from the histogram `counts` of `grey`, for callers that
// counted it already, into `binary` (grey.size() bytes, each one written).
void threshold_from_histogram_into(std::span<const uint8_t> grey, const GreyHistogram& counts,
                                   std::span<uint8_t> binary);

// The level of threshold_into's method 0 (samples at most it are dark) for a row whose
// histogram `counts` holds `total` samples, for callers that count a row without
// gathering all of it (a long run of one level counted at once).
unsigned otsu_level(const GreyHistogram& counts, uint64_t total);

// Refills `binary` by an Otsu threshold computed over the samples ≤ cap only (applied to
// every sample): splits the dark class of a first pass once more.
void nested_threshold_into(std::span<const uint8_t> grey, uint8_t cap, std::vector<uint8_t>& binary);
// The same from the row's histogram `counts` (as otsu_threshold_into hands it back).
void nested_threshold_into(std::span<const uint8_t> grey, const GreyHistogram& counts, uint8_t cap,
                           std::vector<uint8_t>& binary);

// Refills `offsets` with 0, every index where the 0/1 row changes value, and n.
void transition_offsets_into(std::span<const uint8_t> binary, std::vector<uint64_t>& offsets);

// The sub-pixel position of edge `e` (the run boundary before sample e): where the grey
// row crosses the mid level of the (at most four) samples around it; 0 and the row's
// length stay as they are, and so does an edge across a step of at most one grey level
// (placed halfway). With `reversed`, sample i is grey[n − 1 − i]. e ≤ grey.size().
float refined_edge(uint64_t e, std::span<const uint8_t> grey, bool reversed);

// Refills `widths` with one width per run of `offsets` (k + 1 offsets give k runs), each
// inner edge moved to where the grey row crosses the mid level of its neighbourhood.
// With `reversed`, the grey row is read from its end (offsets are in reversed coordinates).
void refine_run_offsets_into(std::span<const uint64_t> offsets, std::span<const uint8_t> grey, bool reversed,
                             std::vector<float>& widths);

// refine_run_offsets_into into a new list; the offsets are handed back.
std::pair<std::vector<float>, std::vector<uint64_t>> refine_run_offsets(std::vector<uint64_t> offsets,
                                                                        std::span<const uint8_t> grey,
                                                                        bool reversed);

}  // namespace barcode_multiformat
