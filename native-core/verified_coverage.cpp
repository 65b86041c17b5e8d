/*
 * Grows a detection's quadrilateral along its bars by comparing grey profiles of its edges, tests
 * such claims against other evidence, and cuts planned segments around the stretches that claims
 * cover. extend moves two opposite edges outwards through walk, which pays for each profile from
 * the sample budget in ClaimState before taking it. That budget and the extension cache are shared
 * by calls made with the same state, so earlier polygons can leave fewer samples for later ones.
 * conflicts and cut_segment work on geometry alone and touch neither.
 */
#include "native-core/verified_coverage.h"

#include <cmath>

namespace barcode_research_core::multi_scan::verified_coverage {

using dravik::numeric::saturate_cast;
using dravik::numeric::saturating_increment;

// The first point seeds all four bounds, so the span must hold at least one point.
Box box_of(std::span<const Point> points) {
  Box b{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const Point& p : points.subspan(1)) {
    b.min_x = std::min(b.min_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

bool boxes_intersect(const Box& a, const Box& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

// The box test settles distant pairs before the costlier association::overlap runs. Boxes that
// merely touch go on to that test, where an overlap of 0 is no conflict.
bool conflicts(const Quad& c, const Box& c_box, std::span<const Point> other, const Box& other_box) {
  if (!boxes_intersect(c_box, other_box)) return false;
  const auto r = association::overlap(c, other);
  return !r || *r > 0.0;
}

namespace {

constexpr double kMinEdge = 76.0;
constexpr double kMinRange = 8.0;
constexpr double kMinCorrelation = 0.98;
constexpr double kMaxExtension = 128.0;

// The upper bound is the last pixel index, so an image 100 pixels wide accepts x up to 99. An edge
// whose two ends pass lies inside along its whole length, which is why walk tests only the ends.
bool inside(const sampling::ImageView& image, const Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= 0.0 && p.y >= 0.0 &&
         p.x <= double(image.width) - 1.0 && p.y <= double(image.height) - 1.0;
}

// Pixel index nearest to a coordinate (halves away from zero), kept inside [0, size - 1].
// v lies on an edge between two points inside the image, so truncation and the exact
// fraction v - trunc(v) give std::round's result without a library call.
uint64_t nearest(double v, uint64_t size) {
  // The negated comparison also sends NaN to 0. size must be at least 1, or size - 1 wraps. With
  // size 10, 2.5 gives 3 and 9.2 gives 9.
  if (!(v > 0.0)) return 0;
  if (!(v < double(size - 1))) return size - 1;
  uint64_t r = static_cast<uint64_t>(v);
  if (v - double(r) >= 0.5) ++r;
  return std::min(r, size - 1);
}

// Samples the edge a..b into `out`, centres it and returns its sum of squares; none when
// its grey range is below 8.
std::optional<double> profile(const sampling::ImageView& image, const Point& a, const Point& b,
                              std::array<double, kEdgeSamples>& out) {
  double lo = 0.0, hi = 0.0, sum = 0.0;
  for (size_t i = 0; i < kEdgeSamples; ++i) {
    // Samples sit in the middle of 192 equal parts, so index i marks the same relative place on
    // the reference edge and on each shifted copy.
    const double t = (double(i) + 0.5) / double(kEdgeSamples);
    const double x = a.x + t * (b.x - a.x);
    const double y = a.y + t * (b.y - a.y);
    const double v = sampling::pixel_grey(image, nearest(x, image.width), nearest(y, image.height));
    out[i] = v;
    if (i == 0 || v < lo) lo = v;
    if (i == 0 || v > hi) hi = v;
    sum += v;
  }
  if (hi - lo < kMinRange) return std::nullopt;
  const double mean = sum / double(kEdgeSamples);
  double ss = 0.0;
  for (double& v : out) {
    v -= mean;
    ss += v * v;
  }
  return ss;
}

// Pays for one edge profile; false (counted) when the budget is short.
bool pay(ClaimState& state, ExtensionCounts& counts) {
  // Payment is all or nothing: a full budget of 262144 covers 1365 profiles, and the 64 samples
  // left over buy none.
  if (state.extension_sample_budget < kEdgeSamples) {
    saturating_increment(counts.extension_capped);
    return false;
  }
  state.extension_sample_budget -= kEdgeSamples;
  saturating_increment(counts.extension_samples, kEdgeSamples);
  return true;
}

// How far (pixels, in half-pixel steps up to k) edge a..b moves along dir with its
// profile still correlating with its own.
double walk(const Point& a, const Point& b, const Point& dir, uint64_t k, ClaimState& state, ExtensionCounts& counts,
            const sampling::ImageView& image, ClaimScratch& scratch) {
  if (!inside(image, a) || !inside(image, b)) return 0.0;
  if (!pay(state, counts)) return 0.0;
  auto& ref = scratch.reference;
  const auto ref_ss = profile(image, a, b, ref);
  if (!ref_ss || *ref_ss < 1.0) return 0.0;
  const double ref_norm = std::sqrt(*ref_ss);
  // With the reference centred and scaled to unit length, dot / root below is a correlation
  // coefficient, so a uniform change of brightness or contrast does not count as a mismatch.
  for (double& v : ref) v /= ref_norm;

  double e = 0.0;
  auto& s = scratch.samples;
  for (uint64_t j = 1; j <= k; ++j) {
    const double step = double(j) * 0.5;
    const Point a2{a.x + step * dir.x, a.y + step * dir.y};
    const Point b2{b.x + step * dir.x, b.y + step * dir.y};
    if (!inside(image, a2) || !inside(image, b2)) break;
    if (!pay(state, counts)) break;
    const auto ss = profile(image, a2, b2, s);
    if (!ss || *ss < 1.0) break;
    const double root = std::sqrt(*ss);
    double dot = 0.0;
    for (size_t i = 0; i < kEdgeSamples; ++i) dot += ref[i] * s[i];
    double c = dot / root;
    // This close to the limit, rounding decides the outcome, so the sum is redone with each sample
    // scaled before it is added.
    if (std::fabs(c - kMinCorrelation) < 1e-12) {
      dot = 0.0;
      for (size_t i = 0; i < kEdgeSamples; ++i) dot += ref[i] * (s[i] / root);
      c = dot;
    }
    // The first failed step ends the walk, so e is the last distance up to which every step
    // matched; a match further out is not looked for.
    if (c < kMinCorrelation) break;
    e = step;
  }
  return e;
}

}  // namespace

Quad extend(const Quad& polygon, ClaimState& state, ExtensionCounts& counts, const sampling::ImageView& image,
            ClaimScratch& scratch) {
  const auto& [p0, p1, p2, p3] = polygon;
  const double l01 = std::hypot(p1.x - p0.x, p1.y - p0.y);
  const double l32 = std::hypot(p2.x - p3.x, p2.y - p3.y);
  const double lmin = (std::isnan(l01) || l32 < l01) ? l32 : l01;
  // Adding the sides p0 to p3 and p1 to p2 gives one common direction even when they are not
  // parallel, so both ends of an edge move by the same vector.
  const Point v{(p3.x - p0.x) + (p2.x - p1.x), (p3.y - p0.y) + (p2.y - p1.y)};
  const double n = std::hypot(v.x, v.y);
  // Written as negations so that NaN lengths also return the polygon unchanged.
  if (!(lmin >= kMinEdge) || !(n >= 1e-9)) return polygon;
  const Point u{v.x / n, v.y / n};
  // Number of half-pixel steps: a shorter edge of 100 px allows 40 px, so k is 80. From 320 px
  // upwards the 128 px cap holds k at 256.
  const uint64_t k = saturate_cast<uint64_t>(std::floor(2.0 * std::min(0.4 * lmin, kMaxExtension)));

  const double top = walk(p0, p1, Point{-u.x, -u.y}, k, state, counts, image, scratch);
  const double bottom = walk(p3, p2, u, k, state, counts, image, scratch);
  const Quad e{Point{p0.x - top * u.x, p0.y - top * u.y}, Point{p1.x - top * u.x, p1.y - top * u.y},
               Point{p2.x + bottom * u.x, p2.y + bottom * u.y}, Point{p3.x + bottom * u.x, p3.y + bottom * u.y}};
  if (!scan::transform(e)) return polygon;
  if (!same_quad(e, polygon)) saturating_increment(counts.extension_claims);
  // An unchanged result is cached too, which spares a repeat of both walks for the same polygon.
  // The early returns above store nothing.
  if (state.extension_cache.size() < kMaxCacheEntries) state.extension_cache.emplace_back(polygon, e);
  return e;
}

// Sweeps the intervals by rising low end and keeps what lies between them. For a segment 0 to 300
// with intervals 50 to 100 and 80 to 120, the gaps are 0 to 50 and 120 to 300. On false, pieces
// can already hold earlier gaps; reuse_plan_in_place then ignores the list and keeps the segment
// whole.
bool cut_segment(const sampling::Transform& transform, const Segment& s, std::span<Interval> intervals,
                 std::vector<Segment>& pieces, CutCounts& counts) {
  plan_detail::sort_by_low(intervals);
  const auto gap = [&](double g0, double g1) -> bool {
    const auto a = experiment::point(transform, s.axis, g0, s.position);
    const auto b = experiment::point(transform, s.axis, g1, s.position);
    if (!a || !b) return false;
    const double length = std::hypot(b->x - a->x, b->y - a->y);
    // Length is measured in pixels after mapping, not in segment units. Dropping a short gap is a
    // success, so the sweep goes on.
    if (length < kMinGap) {
      ++counts.short_pieces;
      return true;
    }
    pieces.push_back(Segment{s.axis, s.position, g0, g1, sample_count(length, kMinSamples),
                             uint8_t(length > double(kMaxSamples) ? 1 : 0), 1});
    return true;
  };
  double cursor = s.start;
  for (const Interval& iv : intervals) {
    if (iv.first > cursor && !gap(cursor, iv.first)) return false;
    // The maximum keeps the cursor from moving back when an interval lies within an earlier one.
    cursor = std::max(cursor, iv.second);
  }
  if (s.end > cursor && !gap(cursor, s.end)) return false;
  return true;
}

}  // namespace barcode_research_core::multi_scan::verified_coverage
