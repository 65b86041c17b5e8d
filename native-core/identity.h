// Identity checks between reads: whether two line segments of the image cross one
// continuous bar pattern, and the facing long edges of two detections across a gap.
// Reconciliation uses them to join fragments of one printed symbol. The row sampler and
// the walk between two lines are written once here, over any engine's work counters:
// the research core's checks read their rows through a per-reconciliation cache, the
// recovery engine's sample them afresh.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "common/numeric.h"
#include "native-core/continuity.h"
#include "native-core/experiment.h"
#include "native-core/sampling.h"

namespace barcode_research_core::identity {

// Samples of a row and of a dense row.
inline constexpr size_t kRowSamples = 96;
inline constexpr size_t kDenseRowSamples = 384;
// Entries each map of the cache holds at most.
inline constexpr size_t kCacheEntries = 256;
// Budget charges of a row and of a dense row (five pixel reads per dense sample).
inline constexpr uint64_t kRowCharge = 96;
inline constexpr uint64_t kDenseRowCharge = 1920;
inline constexpr uint64_t kDenseSampleCost = 5;
// Grey range a row needs; correlation two rows need; interpolation steps a walk may take
// without the up-front budget test; dense shifts tried either way.
inline constexpr double kMinRange = 8.0;
inline constexpr double kMinCorrelation = 0.85;
inline constexpr uint64_t kMaxFreeSteps = 512;
inline constexpr int kMaxShift = 3;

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
// product of two valid rows is their correlation. Not valid: the line gave no row.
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

// Whether (x, y) lies in [0, width) x [0, height); NaN lies nowhere.
inline bool inside(const sampling::ImageView& image, double x, double y) {
  return x >= 0.0 && x < static_cast<double>(image.width) && y >= 0.0 && y < static_cast<double>(image.height);
}

// The nearest pixel's grey value (halves away from zero); (x, y) lies inside the image.
inline double nearest_grey(const sampling::ImageView& image, double x, double y) {
  const double rx = std::clamp(sampling::round_half_away(x), 0.0, static_cast<double>(image.width - 1));
  const double ry = std::clamp(sampling::round_half_away(y), 0.0, static_cast<double>(image.height - 1));
  return sampling::pixel_grey(image, dravik::numeric::to_index_saturating(rx),
                              dravik::numeric::to_index_saturating(ry));
}

// The bilinear grey value at (x, y), neighbours clamped to the image, rounded to f32.
inline double dense_grey(const sampling::ImageView& image, double x, double y) {
  return static_cast<double>(static_cast<float>(continuity::grey_at(image, x, y)));
}

// Samples N points (i + 0.5) / N along line: `stored(x, y)` is the row's value and
// `contrast(x, y, stored value)` the value the grey-range test reads; each sample adds
// cost_per_sample to work.continuity_samples. No row when a point leaves the image (the
// samples read stay counted), when the contrast values span less than 8 grey levels or
// when the centred row's sum of squares is below 1.
template <size_t N, class Work, class Stored, class Contrast>
SampledRow<N> sample_row(const sampling::ImageView& image, const Line& line, uint64_t cost_per_sample, Work& work,
                         Stored&& stored, Contrast&& contrast) {
  SampledRow<N> row;
  const double count = static_cast<double>(N);
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  double sum = 0.0;
  for (size_t i = 0; i < N; ++i) {
    const double t = (static_cast<double>(i) + 0.5) / count;
    const double x = line.start.x + t * (line.end.x - line.start.x);
    const double y = line.start.y + t * (line.end.y - line.start.y);
    if (!inside(image, x, y)) return row;
    const double v = stored(x, y);
    const double c = contrast(x, y, v);
    dravik::numeric::saturating_increment(work.continuity_samples, cost_per_sample);
    row.values[i] = v;
    lo = std::min(lo, c);
    hi = std::max(hi, c);
    sum += v;
  }
  if (hi - lo < kMinRange) return row;
  const double mean = sum / count;
  double squares = 0.0;
  for (double& v : row.values) {
    v -= mean;
    squares += v * v;
  }
  if (squares < 1.0) return row;
  const double scale = std::sqrt(squares);
  for (double& v : row.values) v /= scale;
  row.valid = true;
  return row;
}

// The dot product of two rows, summed in index order.
template <size_t N>
double correlation(const SampledRow<N>& a, const SampledRow<N>& b) {
  double s = 0.0;
  for (size_t i = 0; i < N; ++i) s += a.values[i] * b.values[i];
  return s;
}

// The interpolation steps between two lines: ceil(2 d), d the larger end gap (the second
// when the first is not a number), saturated to u64 (NaN and negative give 0).
inline uint64_t steps_between(const Line& a, const Line& b) {
  const double d1 = std::hypot(a.start.x - b.start.x, a.start.y - b.start.y);
  const double d2 = std::hypot(a.end.x - b.end.x, a.end.y - b.end.y);
  const double d = std::isnan(d1) ? d2 : std::max(d1, d2);
  return dravik::numeric::saturate_cast<uint64_t>(std::ceil(2.0 * d));
}

// Line k of n between a and b.
inline Line between(const Line& a, const Line& b, uint64_t k, uint64_t n) {
  const double f = static_cast<double>(k) / static_cast<double>(n);
  return Line{Point{a.start.x + f * (b.start.x - a.start.x), a.start.y + f * (b.start.y - a.start.y)},
              Point{a.end.x + f * (b.end.x - a.end.x), a.end.y + f * (b.end.y - a.end.y)}};
}

// A walk refused up front for want of samples: counted and marked, never sampled.
template <class Work>
bool refuse_walk(Work& work) {
  dravik::numeric::saturating_increment(work.continuity_capped_links);
  work.association_truncated = 1;
  return false;
}

// Whether the rows between lines a and b form one continuous pattern: the two end rows
// (`row_of`), and when they correlate the rows of the walk between them; otherwise the
// best of seven dense shifts of b against a's dense row (`dense_row_of`) and the dense
// walk to it. Every row must correlate at least 0.85 with both ends. A walk of more than
// 512 steps is refused up front when samples_left cannot pay for it; the getters pay for
// their rows and mark work when they cannot.
template <class Work, class RowOf, class DenseRowOf>
bool continuous(const Line& a, const Line& b, BudgetPair& budget, Work& work, RowOf&& row_of,
                DenseRowOf&& dense_row_of) {
  using dravik::numeric::saturating_add;
  using dravik::numeric::saturating_mul;
  const uint64_t n = steps_between(a, b);
  if (n > kMaxFreeSteps && budget.samples_left < saturating_mul(saturating_add(n, 1), kRowCharge)) {
    return refuse_walk(work);
  }
  const Row ra = row_of(a);
  const Row rb = row_of(b);
  if (!ra.valid || !rb.valid) return false;

  if (correlation(ra, rb) >= kMinCorrelation) {
    for (uint64_t k = 1; k < n; ++k) {
      const Row r = row_of(between(a, b, k, n));
      if (!r.valid || !(correlation(r, ra) >= kMinCorrelation) || !(correlation(r, rb) >= kMinCorrelation)) {
        return false;
      }
    }
    return true;
  }

  const DenseRow da = dense_row_of(a);
  if (!da.valid) return false;
  const Point along{b.end.x - b.start.x, b.end.y - b.start.y};
  double best = kMinCorrelation;
  bool kept = false;
  Line kept_line{};
  DenseRow kept_row;
  for (int s = -kMaxShift; s <= kMaxShift; ++s) {
    const double f = static_cast<double>(s) / static_cast<double>(kDenseRowSamples);
    const Line shifted{Point{b.start.x + f * along.x, b.start.y + f * along.y},
                       Point{b.end.x + f * along.x, b.end.y + f * along.y}};
    const DenseRow r = dense_row_of(shifted);
    if (!r.valid) return false;
    const double c = correlation(da, r);
    if (c > best) {
      best = c;
      kept = true;
      kept_line = shifted;
      kept_row = r;
    }
  }
  if (!kept) return false;

  const uint64_t m = steps_between(a, kept_line);
  if (m > kMaxFreeSteps && budget.samples_left < saturating_mul(m - 1, kDenseRowCharge)) return refuse_walk(work);
  if (m < 2) return true;
  for (uint64_t k = 1; k < m; ++k) {
    const DenseRow r = dense_row_of(between(a, kept_line, k, m));
    if (!r.valid || !(correlation(r, da) >= kMinCorrelation) || !(correlation(r, kept_row) >= kMinCorrelation)) {
      return false;
    }
  }
  return true;
}

// Runs one identity check, `check(own)`, on a zeroed work record of its own, then adds
// its continuity_samples and continuity_capped_links to `work`. A check the budget cut
// short (its own association_truncated set) adds 1 to `deferred` and answers false; the
// caller's association_truncated is left alone.
template <class Work, class Check>
bool counted_check(Work& work, uint64_t& deferred, Check&& check) {
  using dravik::numeric::saturating_increment;
  Work own{};
  const bool same = check(own);
  saturating_increment(work.continuity_samples, own.continuity_samples);
  saturating_increment(work.continuity_capped_links, own.continuity_capped_links);
  if (own.association_truncated != 0) {
    saturating_increment(deferred);
    return false;
  }
  return same;
}

// Whether the rows between lines a and b form one continuous pattern, every row through
// the cache. Samples are paid from budget.samples_left; the scratch counters receive
// continuity_samples, continuity_capped_links and association_truncated (set when the
// budget cut the check).
bool connected_cached(const sampling::ImageView& image, const Line& a, const Line& b, BudgetPair& budget,
                      experiment::WorkCounters& scratch, IdentityCache& cache);

// The 96-sample nearest-pixel row along line (charged 96 samples), through the cache.
Row cached_row(const sampling::ImageView& image, const Line& line, BudgetPair& budget,
               experiment::WorkCounters& scratch, IdentityCache& cache);

// The 384-sample bilinear row along line (charged 1920 samples), through the cache; its
// grey-range test reads the bilinear values.
DenseRow cached_dense_row(const sampling::ImageView& image, const Line& line, BudgetPair& budget,
                          experiment::WorkCounters& scratch, IdentityCache& cache);

// The closest pair of facing long edges of polygons a and b, if any qualifies. Pure
// geometry over quads, shared by both engines' reconciliations.
FacingEdges gap_edges(const Quad& a, const Quad& b);

}  // namespace barcode_research_core::identity
