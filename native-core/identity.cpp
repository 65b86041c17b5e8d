// Identity checks between reads: normalised grey rows sampled through a per-reconciliation
// cache, the continuity of rows interpolated between two lines, and the facing edges of
// two polygons across a gap.
#include "native-core/identity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/numeric.h"
#include "native-core/continuity.h"

namespace barcode_research_core::identity {
namespace {

using dravik::numeric::saturating_add;
using dravik::numeric::saturating_increment;
using dravik::numeric::saturating_mul;
using dravik::numeric::to_index_saturating;

constexpr uint64_t kRowCharge = 96;
constexpr uint64_t kDenseRowCharge = 1920;
constexpr uint64_t kDenseSampleCost = 5;
constexpr double kMinRange = 8.0;
constexpr double kMinCorrelation = 0.85;
constexpr uint64_t kMaxFreeSteps = 512;
constexpr int kMaxShift = 3;

constexpr double kMinEdge = 76.0;
constexpr double kMinEdgeRatio = 0.9;
constexpr double kMinEdgeCosine = 0.9659258262890683;
constexpr double kMaxAlongShare = 0.05;
constexpr double kMinGap = 0.5;
constexpr double kMaxGapShare = 0.75;

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

LineKey key_of(const Line& l) { return {bits(l.start.x), bits(l.start.y), bits(l.end.x), bits(l.end.y)}; }

Point sub(Point a, Point b) { return Point{a.x - b.x, a.y - b.y}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double norm(Point a) { return std::hypot(a.x, a.y); }
Point mid(Point a, Point b) { return Point{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }

bool inside(const sampling::ImageView& image, double x, double y) {
  return x >= 0.0 && x < static_cast<double>(image.width) && y >= 0.0 && y < static_cast<double>(image.height);
}

// The nearest pixel's grey value; (x, y) lies inside the image.
double nearest_grey(const sampling::ImageView& image, double x, double y) {
  const double rx = std::clamp(std::round(x), 0.0, static_cast<double>(image.width - 1));
  const double ry = std::clamp(std::round(y), 0.0, static_cast<double>(image.height - 1));
  return sampling::pixel_grey(image, to_index_saturating(rx), to_index_saturating(ry));
}

// Samples a row along line with the given grey read; invalid when a point leaves the
// image, when the contrast is below 8 grey levels or when the row has no variance.
template <size_t N, class Grey>
SampledRow<N> sample_row(const sampling::ImageView& image, const Line& line, uint64_t cost_per_sample,
                         experiment::WorkCounters& scratch, Grey grey) {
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
    const double v = grey(x, y);
    saturating_increment(scratch.continuity_samples, cost_per_sample);
    row.values[i] = v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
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

// A row through one of the cache's maps: a hit is counted, a refusal for budget sets
// association_truncated and is not stored, anything sampled is stored while room is left.
template <size_t N, class Grey>
SampledRow<N> through_cache(std::map<LineKey, SampledRow<N>>& map, uint64_t& hits, const sampling::ImageView& image,
                            const Line& line, uint64_t charge, uint64_t cost_per_sample, BudgetPair& budget,
                            experiment::WorkCounters& scratch, Grey grey) {
  const LineKey key = key_of(line);
  if (const auto it = map.find(key); it != map.end()) {
    saturating_increment(hits);
    return it->second;
  }
  if (budget.samples_left < charge) {
    scratch.association_truncated = 1;
    return SampledRow<N>{};
  }
  budget.samples_left -= charge;
  SampledRow<N> row = sample_row<N>(image, line, cost_per_sample, scratch, grey);
  if (map.size() < kCacheEntries) map.emplace(key, row);
  return row;
}

template <size_t N>
double correlation(const SampledRow<N>& a, const SampledRow<N>& b) {
  double s = 0.0;
  for (size_t i = 0; i < N; ++i) s += a.values[i] * b.values[i];
  return s;
}

// The interpolation steps between two lines: ceil(2 d), d the larger end gap.
uint64_t steps_between(const Line& a, const Line& b) {
  const double d1 = norm(sub(a.start, b.start));
  const double d2 = norm(sub(a.end, b.end));
  const double d = std::isnan(d1) ? d2 : std::max(d1, d2);
  return dravik::numeric::saturate_cast<uint64_t>(std::ceil(2.0 * d));
}

// Line k of n between a and b.
Line between(const Line& a, const Line& b, uint64_t k, uint64_t n) {
  const double f = static_cast<double>(k) / static_cast<double>(n);
  return Line{Point{a.start.x + f * (b.start.x - a.start.x), a.start.y + f * (b.start.y - a.start.y)},
              Point{a.end.x + f * (b.end.x - a.end.x), a.end.y + f * (b.end.y - a.end.y)}};
}

// A refused long link: counted and marked, never sampled.
bool refuse_link(experiment::WorkCounters& scratch) {
  saturating_increment(scratch.continuity_capped_links);
  scratch.association_truncated = 1;
  return false;
}

}  // namespace

Row cached_row(const sampling::ImageView& image, const Line& line, BudgetPair& budget,
               experiment::WorkCounters& scratch, IdentityCache& cache) {
  return through_cache<kRowSamples>(cache.rows, cache.hits, image, line, kRowCharge, 1, budget, scratch,
                                    [&](double x, double y) { return nearest_grey(image, x, y); });
}

DenseRow cached_dense_row(const sampling::ImageView& image, const Line& line, BudgetPair& budget,
                          experiment::WorkCounters& scratch, IdentityCache& cache) {
  return through_cache<kDenseRowSamples>(
      cache.dense_rows, cache.hits, image, line, kDenseRowCharge, kDenseSampleCost, budget, scratch,
      [&](double x, double y) { return static_cast<double>(static_cast<float>(continuity::grey_at(image, x, y))); });
}

bool connected_cached(const sampling::ImageView& image, const Line& a, const Line& b, BudgetPair& budget,
                      experiment::WorkCounters& scratch, IdentityCache& cache) {
  const uint64_t n = steps_between(a, b);
  if (n > kMaxFreeSteps && budget.samples_left < saturating_mul(saturating_add(n, 1), kRowCharge)) {
    return refuse_link(scratch);
  }
  const Row ra = cached_row(image, a, budget, scratch, cache);
  const Row rb = cached_row(image, b, budget, scratch, cache);
  if (!ra.valid || !rb.valid) return false;

  if (correlation(ra, rb) >= kMinCorrelation) {
    for (uint64_t k = 1; k < n; ++k) {
      const Row r = cached_row(image, between(a, b, k, n), budget, scratch, cache);
      if (!r.valid || !(correlation(r, ra) >= kMinCorrelation) || !(correlation(r, rb) >= kMinCorrelation)) {
        return false;
      }
    }
    return true;
  }

  const DenseRow da = cached_dense_row(image, a, budget, scratch, cache);
  if (!da.valid) return false;
  const Point along = sub(b.end, b.start);
  double best = kMinCorrelation;
  bool kept = false;
  Line kept_line{};
  DenseRow kept_row;
  for (int s = -kMaxShift; s <= kMaxShift; ++s) {
    const double f = static_cast<double>(s) / static_cast<double>(kDenseRowSamples);
    const Line shifted{Point{b.start.x + f * along.x, b.start.y + f * along.y},
                       Point{b.end.x + f * along.x, b.end.y + f * along.y}};
    DenseRow r = cached_dense_row(image, shifted, budget, scratch, cache);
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
  if (m > kMaxFreeSteps && budget.samples_left < saturating_mul(m - 1, kDenseRowCharge)) return refuse_link(scratch);
  if (m < 2) return true;
  for (uint64_t k = 1; k < m; ++k) {
    const DenseRow r = cached_dense_row(image, between(a, kept_line, k, m), budget, scratch, cache);
    if (!r.valid || !(correlation(r, da) >= kMinCorrelation) || !(correlation(r, kept_row) >= kMinCorrelation)) {
      return false;
    }
  }
  return true;
}

FacingEdges gap_edges(const Quad& a, const Quad& b) {
  const std::array<Line, 2> edges_a{Line{a[0], a[1]}, Line{a[3], a[2]}};
  const std::array<Line, 2> edges_b{Line{b[0], b[1]}, Line{b[3], b[2]}};
  FacingEdges best;
  double best_distance = 0.0;
  for (const Line& ea : edges_a) {
    const Point v = sub(ea.end, ea.start);
    const Point centre_a = mid(ea.start, ea.end);
    const double lv = norm(v);
    for (Line eb : edges_b) {
      if (dot(sub(eb.end, eb.start), v) < 0.0) std::swap(eb.start, eb.end);
      const Point w = sub(eb.end, eb.start);
      const Point centre_b = mid(eb.start, eb.end);
      const double lw = norm(w);
      if (!(lv >= kMinEdge && lw >= kMinEdge)) continue;
      const double shorter = std::min(lv, lw);
      if (!(shorter >= kMinEdgeRatio * std::max(lv, lw))) continue;
      if (!(dot(v, w) / (lv * lw) >= kMinEdgeCosine)) continue;
      const Point offset = sub(centre_b, centre_a);
      if (!(std::fabs(dot(v, offset)) / lv <= kMaxAlongShare * shorter)) continue;
      const double across = std::fabs(cross(offset, v)) / lv;
      if (!(across >= kMinGap && across <= kMaxGapShare * shorter)) continue;
      const double distance = norm(offset);
      if (best.found && !(distance < best_distance)) continue;
      best = FacingEdges{true, ea, eb};
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace barcode_research_core::identity
