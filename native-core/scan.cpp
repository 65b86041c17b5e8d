/*
 * Builds the projective map of a quadrilateral and searches that region for a digit string on
 * which two parallel sample lines agree. The batch entry point runs a plain scan on each quad and,
 * when that finds nothing, at most one further pass, normalised or dense. Either way the map
 * places the lines, the sampler draws a profile along a line, a decoder yields digits with a start
 * and end bin, and the bins of two agreeing lines are projected back to pixels as a polygon. An
 * error ends the work on its own quad only. The sampler, normaliser and result list are members
 * reused from call to call, so concurrent calls on one scanner would share them.
 */
#include "native-core/scan.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "common/reserve.h"
#include "native-core/profile.h"
#include "native-core/run_profile.h"

namespace barcode_research_core::scan {

namespace {

// Compared with a cross product of two adjacent sides, which is twice the area of the triangle at
// that corner in square pixels.
constexpr double kMinTurn = 1e-9;
constexpr double kMinDenominator = 1e-12;

}  // namespace

sampling::Result<sampling::Transform> transform(const Quad& quad) {
  using sampling::Error;
  for (const Point& p : quad) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return Error::Geometry;
  }
  // The turn at each corner (1, 2, 3, 0 in that order): all must share one sign.
  double previous = 0.0;
  for (int step = 0; step < 4; ++step) {
    const int k = (step + 1) % 4;
    const Point& a = quad[(k + 3) % 4];
    const Point& c = quad[k];
    const Point& e = quad[(k + 1) % 4];
    const double turn = (c.x - a.x) * (e.y - c.y) - (c.y - a.y) * (e.x - c.x);
    if (!std::isfinite(turn) || std::fabs(turn) < kMinTurn) return Error::Geometry;
    // Comparing neighbouring turns is enough, because zero turns were already refused. A
    // self-crossing quad turns both ways and fails here, while a consistently clockwise or
    // anticlockwise one passes.
    if (step > 0 && previous * turn < 0.0) return Error::Geometry;
    previous = turn;
  }

  const auto [x0, y0] = quad[0];
  const auto [x1, y1] = quad[1];
  const auto [x2, y2] = quad[2];
  const auto [x3, y3] = quad[3];
  const double sx = x0 - x1 + x2 - x3;
  const double sy = y0 - y1 + y2 - y3;
  double g = 0.0;
  double h = 0.0;
  // Both sums are zero for a parallelogram, where g = h = 0 leaves an affine map. For (0,0),
  // (4,0), (3,2), (1,2), sx = -2, sy = 0 and den = -4, giving g = 0 and h = 1; unit corner (1,1)
  // then maps to (6/2, 4/2) = (3,2), which is corner 2.
  if (sx != 0.0 || sy != 0.0) {
    const double den = (x1 - x2) * (y3 - y2) - (y1 - y2) * (x3 - x2);
    // Written as a negated >= so that a NaN denominator is refused too.
    if (!(std::fabs(den) >= kMinDenominator)) return Error::Geometry;
    g = (sx * (y3 - y2) - sy * (x3 - x2)) / den;
    h = ((x1 - x2) * sy - sx * (y1 - y2)) / den;
  }
  const std::array<double, 9> m{x1 - x0 + g * x1, x3 - x0 + h * x3, x0,
                                y1 - y0 + g * y1, y3 - y0 + h * y3, y0,
                                g,                h,                1.0};
  return sampling::Transform::create(m);
}


namespace {

constexpr double kMinProjectiveWeight = 1e-9;
constexpr double kMargin = 0.15;
constexpr double kOverlapShare = 0.8;
constexpr double kDenseSpacing = 0.299999;

// Takes the centre of one of 512 bins spread over -0.15 to 1.15: bin 255.5 gives 256 × 1.3 / 512 -
// 0.15 = 0.5, the middle of the region. The 1.3 is 1 + 2 × kMargin, so the two must change
// together.
double unit_of_bin(double bin) { return (bin + 0.5) * 1.3 / 512.0 - kMargin; }

QuadRead failed(sampling::Error e) {
  QuadRead r;
  r.status = 3;
  r.error = e;
  return r;
}

// A read of one line: its interval on the forward profile and its decode.
struct LineRead {
  // Stays false for a line without contrast or without a decode, so the pairing loops can skip its
  // slot.
  bool filled = false;
  double start = 0.0;
  double end = 0.0;
  float cost = 0.0f;
  float margin = 0.0f;
  std::array<uint8_t, 13> digits{};
};

// The overlap must exceed 80 % of the longer interval, so a short read inside a long one does not
// pair. Bins 100–300 and 120–310 share 180 against a limit of 160 and pair; 100–200 and 100–300
// share only 100 and do not. Disjoint intervals give a negative overlap and fail.
bool intervals_pair(const LineRead& a, const LineRead& b) {
  return std::min(a.end, b.end) - std::max(a.start, b.start) > kOverlapShare * std::max(a.end - a.start, b.end - b.start);
}

// The polygon of four (bin, position) corners on one axis, checked to be convex.
sampling::Result<Quad> polygon_of(const sampling::Transform& t, uint64_t axis,
                                  const std::array<std::pair<double, double>, 4>& corners) {
  Quad q;
  for (size_t k = 0; k < 4; ++k) {
    auto p = project(t, axis, corners[k].first, corners[k].second);
    if (!p) return sampling::Error::Geometry;
    q[k] = *p;
  }
  // Only the validity checks of the map are wanted here; the map itself is dropped.
  auto check = transform(q);
  if (!check) return check.error();
  return q;
}

}  // namespace

sampling::Result<Point> project(const sampling::Transform& transform, uint64_t axis, double bin, double position) {
  const double u = unit_of_bin(bin);
  const double X = axis == 0 ? u : position, Y = axis == 0 ? position : u;
  const auto& h = transform.h;
  const double w = h[6] * X + h[7] * Y + h[8];
  // A weight near zero puts the point close to the map's horizon, where the divisions below would
  // blow up.
  if (!std::isfinite(w) || std::fabs(w) < kMinProjectiveWeight) return sampling::Error::Geometry;
  const double x = (h[0] * X + h[1] * Y + h[2]) / w - 0.5;
  const double y = (h[3] * X + h[4] * Y + h[5]) / w - 0.5;
  if (!std::isfinite(x) || !std::isfinite(y)) return sampling::Error::Geometry;
  return Point{x, y};
}

// Stops at the first agreeing pair, so axis 1 is sampled only when axis 0 gave none. An error
// returns at once, even if earlier lines were decoded.
QuadRead Scanner::scan_one(const sampling::ImageView& view, const Quad& quad, uint64_t& profiles, bool normalise) {
  auto t = transform(quad);
  if (!t) return failed(t.error());
  for (uint64_t axis = 0; axis < 2; ++axis) {
    std::array<LineRead, 5> slots{};
    for (size_t i = 0; i < kLinePositions.size(); ++i) {
      const sampling::SamplePath path{axis, kLinePositions[i], 0.0, kMargin};
      auto sampled = sampler.sample(view, *t, path);
      if (!sampled) return failed(sampled.error());
      if (!sampled.value()) continue;
      // The counter belongs to the caller, so a second attempt on the same quad adds to the first
      // one's count.
      dravik::numeric::saturating_increment(profiles);
      std::span<const float> profile = *sampled.value();
      if (normalise) {
        auto n = normalizer.normalize(profile);
        if (!n) return failed(sampling::Error::Parameters);
        profile = *n;
      }
      profile::ProfileStats stats;
      const profile::ProfileDecode d = profile::decode_impl_length(profile, false, stats);
      if (d.tag == 3) return failed(sampling::Error::Parameters);
      if (d.tag == 2) continue;
      // Any tag other than 0 here has its interval mirrored onto the forward profile: bins 100–400
      // become 111–411. Without this, lines decoded in opposite directions could not be compared
      // or projected together.
      LineRead read{true,
                    d.tag == 0 ? double(d.start) : 511.0 - double(d.end),
                    d.tag == 0 ? double(d.end) : 511.0 - double(d.start),
                    d.cost,
                    d.margin,
                    d.digits};
      // Compares the new line with the earlier ones of this axis, lowest position first.
      // Neighbouring lines may pair, and one that disagrees is passed over rather than spoiling
      // the quad.
      for (size_t j = 0; j < i; ++j) {
        const LineRead& prev = slots[j];
        if (!prev.filled || prev.digits != read.digits || !intervals_pair(read, prev)) continue;
        // The corners go along this line and back along the earlier one; listing both from start
        // to end would give a crossed polygon, which the convexity check refuses.
        auto polygon = polygon_of(*t, axis,
                                  {{{read.start, kLinePositions[i]},
                                    {read.end, kLinePositions[i]},
                                    {prev.end, kLinePositions[j]},
                                    {prev.start, kLinePositions[j]}}});
        if (!polygon) return failed(polygon.error());
        QuadRead r;
        r.polygon = *polygon;
        r.first_position = kLinePositions[j];
        r.first_start = prev.start;
        r.first_end = prev.end;
        r.second_position = kLinePositions[i];
        r.second_start = read.start;
        r.second_end = read.end;
        r.axis = axis;
        // Cost and margin come from the line that completed the pair, whereas the dense pass
        // combines both lines.
        r.cost = read.cost;
        r.margin = read.margin;
        r.digits = read.digits;
        r.status = normalise ? 1 : 0;
        return r;
      }
      slots[i] = read;
    }
  }
  return QuadRead{};
}

// Decodes all ten lines before judging any, since a single dissenting line on either axis must be
// able to veto the read.
QuadRead Scanner::dense_fallback(const sampling::ImageView& view, const Quad& quad, uint64_t& profiles) {
  auto t = transform(quad);
  if (!t) return failed(t.error());
  std::array<LineRead, 10> slots{};
  for (size_t s = 0; s < slots.size(); ++s) {
    // Slots 0 to 4 are axis 0 and 5 to 9 axis 1; slot 7, for instance, is axis 1 at position 0.5.
    const sampling::SamplePath path{s / 5, kLinePositions[s % 5], 0.0, kMargin};
    auto sampled = sampler.sample(view, *t, path);
    if (!sampled) return failed(sampled.error());
    if (!sampled.value()) continue;
    dravik::numeric::saturating_increment(profiles);
    const run_profile::RunProfileDecode d = run_profile::decode(*sampled.value());
    // This decoder's tags differ from those in scan_one: here 2 is an error and 0 means no read.
    if (d.tag == 2) return failed(sampling::Error::Parameters);
    if (d.tag == 0) continue;
    slots[s] = {true, d.start, d.end, d.cost, d.margin, d.digits};
  }
  const LineRead* first = nullptr;
  for (const LineRead& s : slots) {
    if (!s.filled) continue;
    if (!first) first = &s;
    else if (s.digits != first->digits) return QuadRead{};
  }
  if (!first) return QuadRead{};
  for (uint64_t axis = 0; axis < 2; ++axis) {
    for (size_t i = 0; i < 5; ++i) {
      for (size_t j = i + 1; j < 5; ++j) {
        const LineRead &a = slots[axis * 5 + i], &b = slots[axis * 5 + j];
        // With positions 0.15 apart, this needs at least one line position between the two, such
        // as 0.2 and 0.5. The limit sits just under 0.3 so that rounding in the subtraction cannot
        // reject such a pair.
        if (!a.filled || !b.filled || !(kLinePositions[j] - kLinePositions[i] >= kDenseSpacing) || !intervals_pair(a, b))
          continue;
        auto polygon = polygon_of(*t, axis,
                                  {{{b.start, kLinePositions[j]},
                                    {b.end, kLinePositions[j]},
                                    {a.end, kLinePositions[i]},
                                    {a.start, kLinePositions[i]}}});
        if (!polygon) return failed(polygon.error());
        QuadRead r;
        r.polygon = *polygon;
        r.first_position = kLinePositions[i];
        r.first_start = a.start;
        r.first_end = a.end;
        r.second_position = kLinePositions[j];
        r.second_start = b.start;
        r.second_end = b.end;
        r.axis = axis;
        // The read is rated by the weaker of its two lines: the higher cost and the lower margin.
        r.cost = std::max(a.cost, b.cost);
        r.margin = std::min(a.margin, b.margin);
        r.digits = a.digits;
        r.fallback = 1;
        r.status = 0;
        return r;
      }
    }
  }
  return QuadRead{};
}

sampling::Result<std::span<const QuadScanResult>> Scanner::scan_regions_options(const sampling::ImageView& view,
                                                                               std::span<const Quad> quads,
                                                                               bool retry, bool dense) {
  // Cleared before the checks, so a refused call leaves an empty list rather than old results. The
  // capacity is kept for reuse.
  results.clear();
  if (quads.size() > kMaxQuads) return sampling::Error::Parameters;
  // Room for every quad is secured up front, so the push_back calls below cannot reallocate or
  // fail midway. Growing from capacity 4 for 5 quads asks for max(8, 5, 4) = 8.
  if (results.capacity() < quads.size() &&
      !dravik::try_reserve(results, std::max<uint64_t>({2 * results.capacity(), quads.size(), 4}))) {
    return sampling::Error::Allocation;
  }
  for (size_t k = 0; k < quads.size(); ++k) {
    QuadScanResult entry;
    entry.quad = quads[k];
    entry.index = k;
    // A failed attempt stores its code; the entry's read stays "no read".
    auto take = [&entry](const QuadRead& r) {
      if (r.status == 3) entry.error = uint8_t(r.error);
      else entry.read = r;
    };
    const QuadRead first = scan_one(view, quads[k], entry.profiles, false);
    // Only "no read" earns a second attempt; an error does not. Retry takes precedence, so with
    // both options set the dense pass does not run, even if the retry finds nothing.
    if (first.status == 2 && retry) {
      take(scan_one(view, quads[k], entry.profiles, true));
    } else if (first.status == 2 && dense) {
      take(dense_fallback(view, quads[k], entry.profiles));
    } else {
      take(first);
    }
    results.push_back(entry);
  }
  // Reads are counted first so that the other ranks can start after them. Three quads giving read,
  // no read, read get ranks 1, 3, 2, and the list itself stays in quad order. Failed quads rank
  // among the others, since their read keeps status 2.
  uint64_t reads = 0;
  for (const auto& e : results) reads += e.read.status != 2;
  uint64_t next_read = 1, next_other = reads + 1;
  for (auto& e : results) e.rank = e.read.status != 2 ? next_read++ : next_other++;
  return std::span<const QuadScanResult>(results);
}

}  // namespace barcode_research_core::scan
