// Identity checks between reads: whether two line segments of the image cross one
// continuous bar pattern, and the facing long edges of two detections across a gap.
// Reconciliation uses them to join fragments of one printed symbol.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "native-core/experiment.h"
#include "native-core/sampling.h"

namespace barcode_research_core::identity {

// Samples of a row and of a dense row.
inline constexpr size_t kRowSamples = 96;
inline constexpr size_t kDenseRowSamples = 384;
// Entries each map of the cache holds at most.
inline constexpr size_t kCacheEntries = 256;

// A segment in pixel coordinates.
struct Line {
  Point start;
  Point end;
};

// Two facing long edges: edge a on the first polygon, edge b on the second, oriented alike.
struct FacingEdges {
  bool found = false;
  Line a;
  Line b;
};

// The check and sample budgets left to one reconciliation.
struct BudgetPair {
  uint64_t checks_left = 0;
  uint64_t samples_left = 0;
};

// Grey samples along a line with zero mean and unit norm when valid, so that the dot
// product of two valid rows is their correlation.
template <size_t N>
struct SampledRow {
  bool valid = false;
  std::array<double, N> values{};
};
using Row = SampledRow<kRowSamples>;
using DenseRow = SampledRow<kDenseRowSamples>;

// A line's four coordinates (start x, start y, end x, end y) as exact bit patterns.
using LineKey = std::array<uint64_t, 4>;

// Rows sampled by the identity checks of one reconciliation, and how many lookups it
// answered. Each map stores at most kCacheEntries rows; rows refused for budget are not
// stored.
struct IdentityCache {
  std::map<LineKey, Row> rows;
  std::map<LineKey, DenseRow> dense_rows;
  uint64_t hits = 0;
};

// Whether the rows between lines a and b form one continuous pattern. Samples are paid
// from budget.samples_left; the scratch counters receive continuity_samples,
// continuity_capped_links and association_truncated (set when the budget cut the check).
bool connected_cached(const sampling::ImageView& image, const Line& a, const Line& b, BudgetPair& budget,
                      experiment::WorkCounters& scratch, IdentityCache& cache);

// The 96-sample nearest-pixel row along line (charged 96 samples), through the cache.
Row cached_row(const sampling::ImageView& image, const Line& line, BudgetPair& budget,
               experiment::WorkCounters& scratch, IdentityCache& cache);

// The 384-sample bilinear row along line (charged 1920 samples), through the cache.
DenseRow cached_dense_row(const sampling::ImageView& image, const Line& line, BudgetPair& budget,
                          experiment::WorkCounters& scratch, IdentityCache& cache);

// The closest pair of facing long edges of polygons a and b, if any qualifies. Pure
// geometry over quads, shared by both engines' reconciliations.
FacingEdges gap_edges(const Quad& a, const Quad& b);

}  // namespace barcode_research_core::identity
