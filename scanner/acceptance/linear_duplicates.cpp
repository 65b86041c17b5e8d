#include "scanner/acceptance/linear_duplicates.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/acceptance.h"
#include "common/grey.h"
#include "common/hash.h"
#include "common/numeric.h"
#include "common/outline.h"
#include "scanner/acceptance/place.h"

namespace dravik::acceptance {
namespace {

using barcode_research_core::Point;
using barcode_research_core::Quad;
using outline::finite_quad;

// One profile: 64 samples, a bar mask of one bit per sample.
constexpr uint64_t kProfileSamples = 64;
constexpr double kMinProfileRange = 24.0;
constexpr uint64_t kMaxDimension = uint64_t{1} << 32;
// Samples one merge may spend, and the least that still lets a fragment test start.
constexpr uint64_t kMergeBudget = 32768;
constexpr uint64_t kMinBudget = 192;
// Fragment geometry: shortest kept axis, axis length ratio, parallelism (cosine), shift
// along the axis (share of the kept axis), and the widest gap in profile steps.
constexpr double kMinAxis = 24.0;
constexpr double kMinLengthRatio = 0.9;
constexpr double kMaxLengthRatio = 1.1;
constexpr double kMinCosine = 0.996;
constexpr double kMaxShift = 0.06;
constexpr double kMaxSteps = 384.0;
// A profile across the gap may differ from the first in at most this many samples, and
// at least a quarter of the first profile's bars and spaces (and at least 4) must persist.
constexpr int kMaxChangedSamples = 12;
constexpr int kMinPersistent = 4;
// Joining the reads of one symbol: an overlap above this share of the smaller polygon
// (shapes that merely touch stay apart); the share of each read's area that one bar
// field must hold; the share of the shorter span along the axis that the two spans must
// have in common; and how many of 64 samples of one profile stepped across may differ
// from the one before it (beyond a shift of one sample).
constexpr double kOverlapping = 0.01;
constexpr double kInField = 0.65;
constexpr double kSameBars = 0.5;
constexpr int kMaxStepChange = 8;
// The local bar mask of that profile: neighbours on each side of a sample, the least
// span of grey levels that shows a bar edge, and the most samples without one.
constexpr uint64_t kLocalReach = 4;
constexpr double kMinLocalRange = 8.0;
constexpr uint64_t kMaxFlat = 16;
// Two reads whose bars line up: their axes lie within about 10 degrees of each other
// (kAlongTurn, below) and each end of one along the other's axis lies within this share of
// that one's length of its end. Between them a profile may differ from the bars seen last
// in this many samples: where both ends lie in place the bars are the same, and a small
// or noisy symbol changes more samples of a 64-sample profile from step to step.
constexpr double kMaxEndShift = 0.03;
constexpr int kLinedUpStepChange = 12;
// Across a band of shade: a line lies in the band when its grey values spread (standard
// deviation) over less than this share of the spread on the first read's axis, and a
// sample shows a bar edge only when its neighbourhood spans this share of that axis's
// range (so that the band's grain is not taken for bars).
constexpr double kBandSpread = 0.2;
// A band's mean grey lies below the middle of that range, or at least this share of the
// range away from its lightest grey (the ground the bars are printed on): a band lighter
// than the middle but of another grey than the ground (a light grey stripe, glare) is
// laid across the bars, while a blank gap between two labels shows their ground.
constexpr double kGroundShare = 0.1;
// A read joined to another widens its outline when their axes lie within about 10 degrees
// (cosine) of each other.
constexpr double kAlongTurn = 0.985;
// A joined outline with no corner farther than this beyond the frame outlines a symbol
// lying in it and is kept in the frame; one reaching farther outlines a symbol cut by the
// frame edge and keeps its shape.
constexpr double kFrameMargin = 4.0;

using outline::along;
using outline::dot;
using outline::length;
using outline::minus;

double mid(double a, double b) { return outline::mid(a, b); }
Point mid(const Point& a, const Point& b) { return outline::mid_point(a, b); }

bool same_identity(const Read& a, const Read& b) {
  return acceptance::same_identity(a, b, kLinearIdentity);
}

// Text and format of a read as one key (a bucket may also hold reads of others).
uint64_t identity_key(const Read& read) { return hash::format_text(read.format, read.text); }

// The fragment test of a kept read K and a new read R: parallel axes of about equal
// length, not shifted along the axis, with the bar pattern of K's axis persisting on
// every profile stepped across to R's. On success, the polygon spanning both.
std::optional<Quad> joined(const Quad& k, Quad r, Evidence& evidence) {
  if (!finite_quad(k) || !finite_quad(r)) return std::nullopt;
  const Point kl = mid(k[0], k[3]), kr = mid(k[1], k[2]);
  const Point dk = minus(kr, kl);
  const double len_k = length(dk);
  Point rl = mid(r[0], r[3]), rr = mid(r[1], r[2]);
  const Point dr = minus(rr, rl);
  const double len_r = length(dr);
  if (!(len_k >= kMinAxis)) return std::nullopt;
  const double ratio = len_r / len_k;
  if (!(ratio >= kMinLengthRatio && ratio <= kMaxLengthRatio)) return std::nullopt;
  double d = dot(dr, dk);
  if (d < 0.0) {
    r = Quad{r[2], r[3], r[0], r[1]};
    d = -d;
  }
  if (!(d / (len_r * len_k) >= kMinCosine)) return std::nullopt;
  rl = mid(r[0], r[3]);
  rr = mid(r[1], r[2]);
  const Point kc = mid(kl, kr), rc = mid(rl, rr);
  if (!(std::fabs(dot(minus(rc, kc), dk)) / len_k <= kMaxShift * len_k)) return std::nullopt;
  const double span = std::ceil(std::max(length(minus(rl, kl)), length(minus(rr, kr))));
  if (!(span >= 1.0 && span <= kMaxSteps)) return std::nullopt;
  const uint64_t steps = numeric::to_index_saturating(span);
  if ((steps + 2) * kProfileSamples > evidence.budget) return std::nullopt;

  const auto first = evidence.profile(kl, kr);
  if (!first) return std::nullopt;
  const uint64_t w0 = *first;
  const int need_dark = std::max(kMinPersistent, (std::popcount(w0) + 3) / 4);
  const int need_light = std::max(kMinPersistent, (std::popcount(~w0) + 3) / 4);
  uint64_t dark = w0, light = ~w0;
  for (uint64_t i = 1; i <= steps; ++i) {
    const double t = double(i) / double(steps);
    const auto wi = evidence.profile(along(kl, rl, t), along(kr, rr, t));
    if (!wi) return std::nullopt;
    if (std::popcount(*wi ^ w0) > kMaxChangedSamples) return std::nullopt;
    dark &= *wi;
    light &= ~*wi;
    if (std::popcount(dark) < need_dark || std::popcount(light) < need_light) return std::nullopt;
  }

  // The union: the outer pair of corners on each side of the axis.
  auto across = [&](const Point& p) { return (p.y * dk.x - p.x * dk.y) / len_k; };
  Quad u;
  if (across(mid(k[0], k[1])) < across(mid(r[0], r[1]))) {
    u[0] = k[0];
    u[1] = k[1];
  } else {
    u[0] = r[0];
    u[1] = r[1];
  }
  if (across(mid(k[2], k[3])) > across(mid(r[2], r[3]))) {
    u[2] = k[2];
    u[3] = k[3];
  } else {
    u[2] = r[2];
    u[3] = r[3];
  }
  return u;
}

// The 64 nearest-pixel samples from `from` to `to`, spending 64 samples of the budget
// (also when the line fails). False when the budget is spent or a sample falls outside
// the image.
bool line_samples(Evidence& evidence, Point from, Point to, std::array<double, kProfileSamples>& values) {
  if (evidence.budget < kProfileSamples) return false;
  evidence.budget -= kProfileSamples;
  if (evidence.width >= kMaxDimension || evidence.height >= kMaxDimension) return false;
  for (uint64_t i = 0; i < kProfileSamples; ++i) {
    const double f = (double(i) + 0.5) / double(kProfileSamples);
    const double fx = std::floor(from.x + (to.x - from.x) * f + 0.5);
    const double fy = std::floor(from.y + (to.y - from.y) * f + 0.5);
    // Compared in floating point before conversion: NaN and huge values fail here.
    if (!(fy < double(evidence.height)) || !(fx < double(evidence.width)) || !(fx >= 0.0) || !(fy >= 0.0)) return false;
    const uint64_t x = numeric::to_index_saturating(fx), y = numeric::to_index_saturating(fy);
    // The view was checked against its buffer; a record that was not keeps inside it too.
    const uint64_t offset = y * evidence.stride + x * evidence.channels;
    if (evidence.channels == 0 || offset >= evidence.length || evidence.length - offset < evidence.channels)
      return false;
    const uint8_t* p = evidence.pixels + offset;
    values[i] = evidence.channels == 1 ? double(p[0]) : grey::real(p[0], p[1], p[2]);
  }
  return true;
}

// One line stepped across from one read to another, sample by sample: `known` marks the
// samples whose neighbourhood shows a bar edge, `bars` those of them darker than the middle
// of it; `flat_mean` is the mean grey of the others (0 when there are none).
struct Step {
  uint64_t bars = 0;
  uint64_t known = 0;
  double flat_mean = 0.0;
  bool shows_bars() const { return kProfileSamples - uint64_t(std::popcount(known)) <= kMaxFlat; }
};

// The local bar mask of a line, for following bars across a band whose lighting changes
// (glare): each sample is set when it is darker than the middle of the lowest and highest
// of the samples within kLocalReach of it. A sample whose neighbourhood spans fewer than
// `min_range` grey levels shows no bar edge; a line with more than kMaxFlat such samples
// shows no bars (a blank gap, or a band of even shade over that part of it).
Step local_step(const std::array<double, kProfileSamples>& values, double min_range) {
  Step step;
  uint64_t flat = 0;
  double flat_sum = 0.0;
  for (uint64_t i = 0; i < kProfileSamples; ++i) {
    const uint64_t first = i >= kLocalReach ? i - kLocalReach : 0;
    const uint64_t last = std::min(kProfileSamples - 1, i + kLocalReach);
    double lo = values[first], hi = values[first];
    for (uint64_t j = first; j <= last; ++j) {
      lo = std::min(lo, values[j]);
      hi = std::max(hi, values[j]);
    }
    if (hi - lo < min_range) {
      ++flat;
      flat_sum += values[i];
      continue;
    }
    step.known |= uint64_t{1} << i;
    if (values[i] < mid(hi, lo)) step.bars |= uint64_t{1} << i;
  }
  if (flat > 0) step.flat_mean = flat_sum / double(flat);
  return step;
}

// True for a read with non-empty text of a linear format.
bool joinable(const Read& read) {
  return !read.text.empty() && in_set(kLinearFormats, read.format);
}

// Whether some read that `counts` repeats the text and format of an earlier one: otherwise
// the merge or the join has nothing to do.
bool repeats_identity(const std::vector<Read>& reads, bool (*counts)(const Read&)) {
  std::unordered_map<uint64_t, std::vector<size_t>> seen;
  for (size_t i = 0; i < reads.size(); ++i) {
    if (!counts(reads[i])) continue;
    std::vector<size_t>& same = seen[identity_key(reads[i])];
    for (size_t k : same)
      if (reads[k].format == reads[i].format && reads[k].text == reads[i].text) return true;
    same.push_back(i);
  }
  return false;
}

// The axis of a quad, from the middle of its first side (corners 0 and 3) to the middle
// of the opposite side.
struct Axis {
  Point from, to;
};

Axis axis_of(const Quad& q) { return Axis{mid(q[0], q[3]), mid(q[1], q[2])}; }

// The quad with its corners taken so that its axis runs the way `along` points.
Quad facing(const Quad& q, const Point& along) {
  const Axis a = axis_of(q);
  return dot(minus(a.to, a.from), along) < 0.0 ? Quad{q[2], q[3], q[0], q[1]} : q;
}

// Whether one bar field holds most of both reads.
bool in_one_field(const Quad& a, const Quad& b, std::span<const Quad> fields) {
  for (const Quad& field : fields)
    if (overlap(a, field).over_first >= kInField && overlap(b, field).over_first >= kInField)
      return true;
  return false;
}

// The span of a quad's corners along the unit direction u.
std::pair<double, double> span_along(const Quad& q, const Point& u) {
  double lo = dot(q[0], u), hi = lo;
  for (const Point& p : q) {
    lo = std::min(lo, dot(p, u));
    hi = std::max(hi, dot(p, u));
  }
  return {lo, hi};
}

// Whether the spans of two quads along the unit direction u share at least kSameBars of
// the shorter one: both reads cross the same bars.
bool same_bars(const Quad& a, const Quad& b, const Point& u) {
  const auto [a0, a1] = span_along(a, u);
  const auto [b0, b1] = span_along(b, u);
  const double shorter = std::min(a1 - a0, b1 - b0);
  return shorter > 0.0 && std::min(a1, b1) - std::max(a0, b0) >= kSameBars * shorter;
}

// Whether `r` reads the same bars as `k`, shifted across them: axes within kAlongTurn of
// each other, and each end of `r` along `k`'s axis (unit u) within kMaxEndShift of `k`'s
// length of `k`'s end.
bool lined_up(const Quad& k, const Quad& r, const Point& u) {
  const Axis ra = axis_of(r);
  const Point dr = minus(ra.to, ra.from);
  const double len_r = length(dr);
  if (!(len_r > 0.0) || !(dot(dr, u) / len_r >= kAlongTurn)) return false;
  const auto [k0, k1] = span_along(k, u);
  const auto [r0, r1] = span_along(r, u);
  const double tolerance = kMaxEndShift * (k1 - k0);
  return std::fabs(r0 - k0) <= tolerance && std::fabs(r1 - k1) <= tolerance;
}

// The mean grey of a line's samples and their standard deviation.
struct Spread {
  double mean = 0.0;
  double deviation = 0.0;
};

Spread spread_of(const std::array<double, kProfileSamples>& values) {
  double sum = 0.0, squares = 0.0;
  for (double v : values) sum += v;
  const double mean = sum / double(kProfileSamples);
  for (double v : values) squares += (v - mean) * (v - mean);
  return {mean, std::sqrt(squares / double(kProfileSamples))};
}

// How many samples of `now` that `known` marks match none of the three samples around the
// same place in `before`: bar edges that moved by one sample (the nearest pixel of a sample
// changes as the lines step across) do not count, a changed pattern does.
int moved(uint64_t before, uint64_t now, uint64_t known) {
  const uint64_t near_dark = before | (before << 1) | (before >> 1);
  const uint64_t light = ~before;
  const uint64_t near_light = light | (light << 1) | (light >> 1);
  return std::popcount(now & ~near_dark & known) + std::popcount(~now & ~near_light & known);
}

// Whether the bar pattern runs on from the axis of `k` to the axis of `r`: local bar masks
// stepped about one pixel apart across from one to the other all show bars, each with at
// most kMaxStepChange samples that moved from the bars seen last (kLinedUpStepChange for
// reads whose bars line up, which also take `bands`). With `bands`, a line may
// also lie in a band of shade, ink or light laid across the bars: darker than the middle
// of the grey range on `k`'s axis or of another grey than its ground, and even (its grey
// values spread little against the bars', or no bars where the line crosses the band at a
// slant); the bars after the band are compared with those before it, not with the band's
// grain. A line without bars of the ground's grey (a blank gap between two labels)
// separates.
bool bars_run_on(const Quad& k, const Quad& r, bool bands, Evidence& evidence) {
  const Axis ka = axis_of(k), ra = axis_of(r);
  const double span = std::ceil(std::max(length(minus(ra.from, ka.from)), length(minus(ra.to, ka.to))));
  if (!(span >= 1.0 && span <= kMaxSteps)) return false;
  const uint64_t steps = numeric::to_index_saturating(span);
  if ((steps + 1) * kProfileSamples > evidence.budget) return false;
  std::array<double, kProfileSamples> values;
  if (!line_samples(evidence, ka.from, ka.to, values)) return false;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double middle = mid(*lo, *hi);
  const double spread = spread_of(values).deviation;
  const double min_range = bands ? std::max(kMinLocalRange, kBandSpread * (*hi - *lo)) : kMinLocalRange;
  const double ground = *hi, off_ground = kGroundShare * (*hi - *lo);
  // Whether an even stretch of this mean grey is a band laid across the bars.
  auto band_grey = [&](double mean) { return mean < middle || std::fabs(mean - ground) >= off_ground; };
  const Step start = local_step(values, min_range);
  if (!start.shows_bars()) return false;
  uint64_t seen = start.bars;  // the bars seen last, sample by sample
  for (uint64_t i = 1; i <= steps; ++i) {
    const double t = double(i) / double(steps);
    if (!line_samples(evidence, along(ka.from, ra.from, t), along(ka.to, ra.to, t), values)) return false;
    if (bands) {
      const Spread line = spread_of(values);
      if (band_grey(line.mean) && line.deviation < kBandSpread * spread) continue;
    }
    const Step step = local_step(values, min_range);
    if (!step.shows_bars()) {
      if (bands && band_grey(step.flat_mean)) continue;
      return false;
    }
    if (moved(seen, step.bars, step.known) > (bands ? kLinedUpStepChange : kMaxStepChange)) return false;
    seen = (seen & ~step.known) | step.bars;
  }
  return true;
}

// Whether the kept read `k` and the new read `r` (one identity) are reads of one symbol:
// their polygons overlap; or their bars line up and run on between them, also across bands
// of shade, ink or light; or one bar field holds both, they span the same bars and the bars
// run on between them (also through glare that leaves the bars little contrast).
bool one_symbol(const Read& k, const Read& r, std::span<const Quad> fields, Evidence& evidence) {
  if (overlap(k.polygon, r.polygon).over_smaller > kOverlapping) return true;
  const Quad& kq = k.polygon;
  const Axis ka = axis_of(kq);
  const Point dk = minus(ka.to, ka.from);
  const double len = length(dk);
  if (!(len > 0.0)) return false;
  const Point u{dk.x / len, dk.y / len};
  const Quad rq = facing(r.polygon, u);
  if (lined_up(kq, rq, u) && bars_run_on(kq, rq, true, evidence)) return true;
  if (fields.empty() || !in_one_field(kq, rq, fields)) return false;
  return same_bars(kq, rq, u) && bars_run_on(kq, rq, false, evidence);
}

// Whether the axis of `q` runs along the unit direction u, either way, within kAlongTurn.
bool runs_along(const Quad& q, const Point& u) {
  const Axis a = axis_of(q);
  const Point d = minus(a.to, a.from);
  const double len = length(d);
  return len > 0.0 && std::fabs(dot(d, u)) / len >= kAlongTurn;
}

// The smallest quad in the orientation of `first` (its axis and the side its last corners
// lie on) that holds it and every quad of the group whose axis runs along its own, its
// coordinates kept in the width × height frame when it lies within kFrameMargin of it; `first`
// itself when it already holds them. A member turned further away (a read whose outline
// crosses the symbol at a steep angle) is one of its reads but does not widen its outline.
Quad group_outline(const Quad& first, const std::vector<Quad>& group, double width, double height) {
  const Axis a = axis_of(first);
  const Point d = minus(a.to, a.from);
  const double len = length(d);
  if (!(len > 0.0)) return first;
  const Point u{d.x / len, d.y / len};
  bool inside = true;
  for (const Quad& q : group)
    if (runs_along(q, u))
      for (const Point& p : q) inside = inside && outline::contains_point(p, first);
  if (inside) return first;
  Point v{-u.y, u.x};
  if (dot(minus(mid(first[2], first[3]), mid(first[0], first[1])), v) < 0.0) v = Point{-v.x, -v.y};
  double u0 = dot(first[0], u), u1 = u0, v0 = dot(first[0], v), v1 = v0;
  auto hold = [&](const Quad& q) {
    for (const Point& p : q) {
      u0 = std::min(u0, dot(p, u));
      u1 = std::max(u1, dot(p, u));
      v0 = std::min(v0, dot(p, v));
      v1 = std::max(v1, dot(p, v));
    }
  };
  hold(first);
  for (const Quad& q : group)
    if (runs_along(q, u)) hold(q);
  auto at = [&](double s, double t) { return Point{u.x * s + v.x * t, u.y * s + v.y * t}; };
  Quad q{at(u0, v0), at(u1, v0), at(u1, v1), at(u0, v1)};
  bool near = true;
  for (const Point& p : q)
    near = near && p.x >= -kFrameMargin && p.x <= width + kFrameMargin && p.y >= -kFrameMargin &&
           p.y <= height + kFrameMargin;
  if (near)
    for (Point& p : q) p = Point{std::clamp(p.x, 0.0, width), std::clamp(p.y, 0.0, height)};
  return q;
}

}  // namespace

std::optional<uint64_t> Evidence::profile(Point from, Point to) {
  std::array<double, kProfileSamples> values;
  if (!line_samples(*this, from, to, values)) return std::nullopt;
  double lo = values[0], hi = values[0];
  for (double v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (hi - lo < kMinProfileRange) return std::nullopt;
  const double middle = mid(hi, lo);
  uint64_t mask = 0;
  for (uint64_t i = 0; i < kProfileSamples; ++i)
    if (values[i] < middle) mask |= uint64_t{1} << i;
  return mask;
}

bool mergeable(const Read& read) {
  return !read.text.empty() && in_set(kFragmentFormats, read.format);
}

std::vector<Read> merge_fragments(std::vector<Read> reads, const Image& image) {
  // Quick exit: no mergeable read repeats the text and format of an earlier one.
  if (!repeats_identity(reads, mergeable)) return reads;
  sort_by_support(reads);
  Evidence evidence{image.pixels, image.length, image.width, image.height, image.channels, image.stride,
                    kMergeBudget};
  std::vector<Read> out;
  out.reserve(reads.size());
  // The kept reads that a read can match share its text and format: index them by that key.
  std::unordered_map<uint64_t, std::vector<size_t>> kept_by_identity;
  for (Read& r : reads) {
    if (!mergeable(r) || evidence.budget < kMinBudget) {
      out.push_back(std::move(r));
      continue;
    }
    std::vector<size_t>& same = kept_by_identity[identity_key(r)];
    bool taken = false;
    for (size_t k : same) {
      Read& kept = out[k];
      if (!same_identity(kept, r)) continue;
      if (overlap(kept.polygon, r.polygon).over_smaller >= kSamePlace) {
        taken = true;
        break;
      }
      if (auto u = joined(kept.polygon, r.polygon, evidence)) {
        kept.set_polygon(*u);
        taken = true;
        break;
      }
    }
    if (taken) continue;
    same.push_back(out.size());
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Read> join_same_symbol(std::vector<Read> reads, std::span<const Quad> fields, const Image& image) {
  if (!repeats_identity(reads, joinable)) return reads;
  sort_by_support(reads);
  Evidence evidence{image.pixels, image.length, image.width, image.height, image.channels, image.stride, kMergeBudget};
  // Each kept read heads a group; a new read joins the first group of its identity that
  // has a member of the same symbol.
  std::vector<Read> out;
  std::vector<std::vector<size_t>> groups;  // per kept read: the reads joined to it
  out.reserve(reads.size());
  std::unordered_map<uint64_t, std::vector<size_t>> kept_by_identity;
  for (size_t i = 0; i < reads.size(); ++i) {
    const Read& r = reads[i];
    if (!joinable(r) || !finite_quad(r.polygon)) {
      out.push_back(r);
      groups.emplace_back();
      continue;
    }
    std::vector<size_t>& same = kept_by_identity[identity_key(r)];
    bool taken = false;
    for (size_t k : same) {
      if (!same_identity(out[k], r)) continue;
      taken = one_symbol(out[k], r, fields, evidence);
      for (size_t j = 0; !taken && j < groups[k].size(); ++j)
        taken = one_symbol(reads[groups[k][j]], r, fields, evidence);
      if (taken) {
        groups[k].push_back(i);
        break;
      }
    }
    if (taken) continue;
    same.push_back(out.size());
    out.push_back(r);
    groups.emplace_back();
  }
  for (size_t k = 0; k < out.size(); ++k) {
    if (groups[k].empty()) continue;
    std::vector<Quad> members;
    for (size_t j : groups[k]) members.push_back(reads[j].polygon);
    out[k].set_polygon(group_outline(out[k].polygon, members, double(image.width), double(image.height)));
  }
  return out;
}

}  // namespace dravik::acceptance
