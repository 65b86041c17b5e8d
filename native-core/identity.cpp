// The research core's identity checks: rows sampled through a per-reconciliation cache and
// the walk between two lines over them, and the facing edges of two polygons across a
// gap.
#include "native-core/identity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/numeric.h"

namespace barcode_research_core::identity {
namespace {

using dravik::numeric::saturating_increment;

// Limits for gap_edges, in pixels or as ratios; the cosine is that of 15 degrees. For two
// 100-pixel edges the centres may slip up to 5 along the edge and must lie 0.5 to 75 apart across
// it.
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

// Comparing bits rather than doubles keeps the map's ordering valid even for NaN coordinates. It
// also gives 0.0 and -0.0, or a line and its reverse, different keys.
LineKey key_of(const Line& l) { return {bits(l.start.x), bits(l.start.y), bits(l.end.x), bits(l.end.y)}; }

Point sub(Point a, Point b) { return Point{a.x - b.x, a.y - b.y}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double norm(Point a) { return std::hypot(a.x, a.y); }
Point mid(Point a, Point b) { return Point{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }

// The grey-range test of a cached row reads the values it stores.
constexpr auto kStoredContrast = [](double, double, double v) { return v; };

// A row through one of the cache's maps: a hit is counted, a refusal for budget sets
// association_truncated and is not stored, anything sampled is stored while room is left.
template <size_t N, class Grey>
SampledRow<N> through_cache(std::map<LineKey, SampledRow<N>>& map, uint64_t& hits, const sampling::ImageView& image,
                            const Line& line, uint64_t charge, uint64_t cost_per_sample, BudgetPair& budget,
                            experiment::WorkCounters& scratch, Grey grey) {
  const LineKey key = key_of(line);
  // A hit returns before the budget test, so a stored row stays available when samples_left is 0.
  if (const auto it = map.find(key); it != map.end()) {
    saturating_increment(hits);
    return it->second;
  }
  // The row returned here is as invalid as that of a line leaving the image; association_truncated
  // tells the two apart, and counted_check reads it to count the check as deferred.
  if (budget.samples_left < charge) {
    scratch.association_truncated = 1;
    return SampledRow<N>{};
  }
  // The whole charge is paid even if sampling stops early. Invalid rows are stored too, so a
  // repeated request for such a line is free; once the map is full, nothing is evicted and new
  // rows are charged each time.
  budget.samples_left -= charge;
  SampledRow<N> row = sample_row<N>(image, line, cost_per_sample, scratch, grey, kStoredContrast);
  if (map.size() < kCacheEntries) map.emplace(key, row);
  return row;
}

}  // namespace

Row cached_row(const sampling::ImageView& image, const Line& line, BudgetPair& budget,
               experiment::WorkCounters& scratch, IdentityCache& cache) {
  return through_cache<kRowSamples>(cache.rows, cache.hits, image, line, kRowCharge, 1, budget, scratch,
                                    [&](double x, double y) { return nearest_grey(image, x, y); });
}

DenseRow cached_dense_row(const sampling::ImageView& image, const Line& line, BudgetPair& budget,
                          experiment::WorkCounters& scratch, IdentityCache& cache) {
  return through_cache<kDenseRowSamples>(cache.dense_rows, cache.hits, image, line, kDenseRowCharge,
                                         kDenseSampleCost, budget, scratch,
                                         [&](double x, double y) { return dense_grey(image, x, y); });
}

bool connected_cached(const sampling::ImageView& image, const Line& a, const Line& b, BudgetPair& budget,
                      experiment::WorkCounters& scratch, IdentityCache& cache) {
  // The getters lower the same budget that continuous tests, so its test before a long dense walk
  // already sees what the earlier rows cost.
  return continuous(
      a, b, budget, scratch, [&](const Line& l) { return cached_row(image, l, budget, scratch, cache); },
      [&](const Line& l) { return cached_dense_row(image, l, budget, scratch, cache); });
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
      // eb is a copy, so turning it along v leaves edges_b unchanged for the next ea. Unturned,
      // antiparallel edges would fail the cosine test.
      if (dot(sub(eb.end, eb.start), v) < 0.0) std::swap(eb.start, eb.end);
      const Point w = sub(eb.end, eb.start);
      const Point centre_b = mid(eb.start, eb.end);
      const double lw = norm(w);
      // The negated comparisons here and below also reject NaN. Passing this one keeps lv and lw
      // nonzero for the divisions that follow.
      if (!(lv >= kMinEdge && lw >= kMinEdge)) continue;
      const double shorter = std::min(lv, lw);
      if (!(shorter >= kMinEdgeRatio * std::max(lv, lw))) continue;
      if (!(dot(v, w) / (lv * lw) >= kMinEdgeCosine)) continue;
      const Point offset = sub(centre_b, centre_a);
      if (!(std::fabs(dot(v, offset)) / lv <= kMaxAlongShare * shorter)) continue;
      // Perpendicular distance from edge a's line to the centre of edge b; the sign is dropped, so
      // b may lie on either side.
      const double across = std::fabs(cross(offset, v)) / lv;
      if (!(across >= kMinGap && across <= kMaxGapShare * shorter)) continue;
      const double distance = norm(offset);
      // On equal distances the pair found first stays.
      if (best.found && !(distance < best_distance)) continue;
      best = FacingEdges{true, ea, eb};
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace barcode_research_core::identity
