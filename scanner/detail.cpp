/*
 * Decides from image brightness alone whether a quad holds striped texture and whether a point
 * continues the stripes of a known quad. Pixel reads go through one bilinear sampler that clamps
 * to the image, so lines and profiles may run past the border and read edge pixels there. The
 * transition counter walks lines across a quad, and the mask builder turns its counts into bits.
 * The coverage test tries cheap geometry first and falls back to comparing brightness profiles.
 * Nothing is kept between calls.
 */
#include "scanner/detail.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/error.h"
#include "common/grey.h"
#include "common/numeric.h"
#include "common/outline.h"

namespace dravik::detail {
namespace {

// evidence: contrast floors, line positions, sample counts and thresholds.
constexpr double kStrictFloor = 12.0;
constexpr double kLenientFloor = 20.0;
constexpr std::array<double, 4> kLinePositions{0.2, 0.4, 0.6, 0.8};
constexpr size_t kMinLineSamples = 64;
constexpr size_t kMaxLineSamples = 2048;
constexpr double kHysteresis = 0.06;
constexpr size_t kLocalRadius = 8;
constexpr double kLocalMargin = 2.0;

// retry_mask: transitions a window needs to keep its retries, and the mask's width.
constexpr uint64_t kRetryTransitions = 48;
constexpr size_t kMaskBits = 64;

// covered / continuous.
constexpr double kMinAxis = 45.0;
constexpr double kMaxOffset = 128.0;
constexpr double kMinProfile = 95.0;
constexpr double kMaxProfile = 256.0;
constexpr size_t kMaxProfileSamples = 256;
constexpr double kMinSigma = 5.0;
constexpr double kSigmaShare = 0.65;
constexpr double kMinCorrelation = 0.8;

// Inline, so that sample's four calls stay inlined whatever else its unity unit holds.
inline double luma(const ImageView& image, uint64_t x, uint64_t y) {
  // A single channel stands in for all three inputs; any other layout must have at least three
  // channels, and a fourth is ignored.
  const uint8_t* p = image.data + y * image.stride + x * image.channels;
  if (image.channels == 1) return grey::real(p[0], p[0], p[0]);
  return grey::real(p[0], p[1], p[2]);
}

bool finite(const Point& p) { return outline::finite_point(p); }
bool finite(const Quad& q) { return outline::finite_quad(q); }

Point midpoint(const Point& a, const Point& b) { return Point{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }

// Transitions along one line's stored samples with hysteresis around the middle of the range.
uint64_t hysteresis_count(std::span<const float> v, double lo_value, double hi_value) {
  // With a range of 40 to 200 the middle is 120 and h is 9.6, so a light run ends below 110.4 and
  // a dark one above 129.6. Samples in between keep the current state, which stops small ripples
  // from counting.
  const double mid = (hi_value + lo_value) / 2.0;
  const double h = kHysteresis * (hi_value - lo_value);
  const double hi = mid + h, lo = mid - h;
  // Reads the first sample unconditionally, so the span must not be empty.
  bool light = double(v[0]) > mid;
  uint64_t count = 0;
  for (float f : v) {
    const double s = f;
    if (light && s < lo) {
      ++count;
      light = false;
    } else if (!light && s > hi) {
      ++count;
      light = true;
    }
  }
  return count;
}

// Transitions between above and below a local mean of 17 samples (fewer at the ends).
uint64_t local_mean_count(std::span<const float> v) {
  const size_t n = v.size();
  enum Side { kNone, kAbove, kBelow } side = kNone;
  uint64_t count = 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t from = k >= kLocalRadius ? k - kLocalRadius : 0;
    const size_t to = std::min(n - 1, k + kLocalRadius);
    double sum = 0.0;
    for (size_t j = from; j <= to; ++j) sum += double(v[j]);
    const double mean = sum / double(to - from + 1);
    const double s = v[k];
    // A sample within the margin of its mean keeps the previous side, and leaving kNone is not
    // counted as a transition.
    Side now = side;
    if (s > mean + kLocalMargin)
      now = kAbove;
    else if (s < mean - kLocalMargin)
      now = kBelow;
    if (now != side && side != kNone) ++count;
    side = now;
  }
  return count;
}

// A profile of n samples parallel to the axis at offset o, with its mean and deviation.
struct Profile {
  // Not initialised; only the first n entries hold values after profile_at.
  std::array<double, kMaxProfileSamples> v;
  size_t n = 0;
  double mean = 0.0;
  double sigma = 0.0;
};

// Here a is the whole axis vector while normal has unit length, so s is a fraction of the axis and
// o is in pixels. Samples run from 2% to 98% of the axis, and n must lie between 2 and
// kMaxProfileSamples.
void profile_at(const ImageView& image, Point m, Point a, Point normal, size_t n, double o, Profile& out) {
  out.n = n;
  double sum = 0.0, squares = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double s = 0.02 + 0.96 * double(i) / double(n - 1);
    const double v = sample(image, m.x + s * a.x + o * normal.x, m.y + s * a.y + o * normal.y);
    out.v[i] = v;
    sum += v;
    squares += v * v;
  }
  out.mean = sum / double(n);
  // Rounding can push the variance of a flat profile slightly below zero, which would make the
  // square root NaN.
  out.sigma = std::sqrt(std::max(squares / double(n) - out.mean * out.mean, 0.0));
}

// One offset's check against the reference profile.
bool passes(const Profile& p, const Profile& r) {
  // The negated comparisons also reject NaN. The second one refuses a profile whose contrast
  // fades: a reference sigma of 40 demands at least 26.
  if (!(p.sigma >= kMinSigma) || !(p.sigma >= kSigmaShare * r.sigma)) return false;
  double sum = 0.0;
  for (size_t i = 0; i < p.n; ++i) sum += (p.v[i] - p.mean) * (r.v[i] - r.mean);
  // This is the normalised correlation, so overall brightness and contrast cancel out. Both
  // profiles need the same n, and the caller has already ruled out a reference sigma near zero.
  return sum / (p.sigma * double(p.n) * r.sigma) > kMinCorrelation;
}

}  // namespace

double sample(const ImageView& image, double x, double y) {
  if (!std::isfinite(x)) x = 0.0;
  if (!std::isfinite(y)) y = 0.0;
  // Width and height must be at least 1, since the unsigned subtraction would wrap at 0.
  const double max_x = double(image.width - 1), max_y = double(image.height - 1);
  x = std::clamp(x, 0.0, max_x);
  y = std::clamp(y, 0.0, max_y);
  const uint64_t a = numeric::to_index_saturating(std::floor(x));
  const uint64_t b = numeric::to_index_saturating(std::floor(y));
  // On the last column the neighbour is the column itself, so the blend never reads past the row;
  // the same holds for the last row.
  const uint64_t a1 = std::min(a + 1, image.width - 1);
  const uint64_t b1 = std::min(b + 1, image.height - 1);
  const double fx = x - double(a), fy = y - double(b);
  return (1.0 - fy) * ((1.0 - fx) * luma(image, a, b) + fx * luma(image, a1, b)) +
         fy * ((1.0 - fx) * luma(image, a, b1) + fx * luma(image, a1, b1));
}

uint64_t evidence(const ImageView& image, const Quad& c, bool strict, uint64_t limit) {
  if (!finite(c)) return 0;
  const double floor = strict ? kStrictFloor : kLenientFloor;
  uint64_t best = 0;
  std::array<float, kMaxLineSamples> stored;
  for (int direction = 0; direction < 2; ++direction) {
    for (double t : kLinePositions) {
      Point from, to;
      if (direction == 0) {
        from = {c[0].x + t * (c[3].x - c[0].x), c[0].y + t * (c[3].y - c[0].y)};
        to = {c[1].x + t * (c[2].x - c[1].x), c[1].y + t * (c[2].y - c[1].y)};
      } else {
        from = {c[1].x + t * (c[0].x - c[1].x), c[1].y + t * (c[0].y - c[1].y)};
        to = {c[2].x + t * (c[3].x - c[2].x), c[2].y + t * (c[3].y - c[2].y)};
      }
      const double dx = to.x - from.x, dy = to.y - from.y;
      // The factor matches the stretched line below, giving about one sample per pixel: a
      // 200-pixel span gets 250 samples.
      const double wanted = std::ceil(1.25 * std::hypot(dx, dy));
      const size_t n = size_t(std::clamp(numeric::to_index_saturating(wanted), uint64_t{kMinLineSamples},
                                         uint64_t{kMaxLineSamples}));
      double lo = 0.0, hi = 0.0;
      for (size_t k = 0; k < n; ++k) {
        // Runs from -0.125 to 1.125, so each line overshoots the quad by an eighth of its length
        // at both ends.
        const double s = 1.25 * double(k) / double(n - 1) - 0.125;
        const double v = sample(image, from.x + s * dx, from.y + s * dy);
        if (k == 0 || v < lo) lo = v;
        if (k == 0 || v > hi) hi = v;
        stored[k] = float(v);
      }
      if (hi - lo < floor) continue;
      const std::span<const float> line(stored.data(), n);
      best = std::max(best, hysteresis_count(line, lo, hi));
      // Stopping early means the result may be below the true maximum once it reaches the limit.
      if (best >= limit) return best;
      if (strict) {
        best = std::max(best, local_mean_count(line));
        if (best >= limit) return best;
      }
    }
  }
  return best;
}

uint64_t retry_mask(const ImageView& image, std::span<const Proposal> proposals) {
  // Bit n must exist as well: 63 proposals use bits 0 to 62 and leave bit 63 for the full frame,
  // while shifting by 64 would be undefined.
  if (proposals.size() >= kMaskBits) internal_error("retry mask: 64 or more proposals");
  uint64_t mask = 0;
  for (size_t i = 0; i < proposals.size(); ++i)
    if (evidence(image, proposals[i].corners, false, kRetryTransitions) >= kRetryTransitions)
      mask |= uint64_t{1} << i;
  mask |= uint64_t{1} << proposals.size();
  return mask;
}

bool covered(const ImageView& image, const Quad& c, Point p) {
  if (!finite(c) || !finite(p)) return false;
  // Even-odd inside test over the edges (c0, c3), (c1, c0), (c2, c1), (c3, c2).
  bool inside = false;
  for (size_t i = 0; i < 4; ++i) {
    const Point& ci = c[i];
    const Point& cj = c[(i + 3) % 4];
    // The first condition holds only when the edge's ends differ in y, so the division never sees
    // zero.
    if ((ci.y > p.y) != (cj.y > p.y) && p.x < (cj.x - ci.x) * (p.y - ci.y) / (cj.y - ci.y) + ci.x) inside = !inside;
  }
  if (inside) return true;

  const Point m = midpoint(c[0], c[3]);
  const Point e = midpoint(c[1], c[2]);
  const Point a{e.x - m.x, e.y - m.y};
  const double len = std::hypot(a.x, a.y);
  // Finite corners can still overflow to an infinite length, hence the second check.
  if (!(len >= kMinAxis) || !std::isfinite(len)) return false;
  const Point q{p.x - m.x, p.y - m.y};
  const double t = (a.x * q.x + a.y * q.y) / (len * len);
  if (!(t >= 0.0 && t <= 1.0)) return false;
  const Point normal{-a.y / len, a.x / len};
  const double d = normal.x * q.x + normal.y * q.y;
  // The allowed distance grows with the axis up to a cap: 50 pixels for an axis of 100, 128 for
  // one of 400.
  if (!(std::fabs(d) <= std::min(len / 2.0, kMaxOffset))) return false;
  return continuous(image, m, a, len, d);
}

bool continuous(const ImageView& image, Point m, Point a, double len, double d) {
  if (!std::isfinite(len) || !(len > 0.0) || !std::isfinite(d) || !(std::fabs(d) <= kMaxOffset)) return false;
  // An axis of 45 gives 95 samples, 100 gives 150, and 200 is capped at 256, the capacity of
  // Profile.
  const size_t n = size_t(std::clamp(std::round(1.5 * len), kMinProfile, kMaxProfile));
  const Point normal{-a.y / len, a.x / len};
  Profile reference, current;
  profile_at(image, m, a, normal, n, 0.0, reference);
  if (!(reference.sigma >= kMinSigma)) return false;
  auto check = [&](double o) {
    profile_at(image, m, a, normal, n, o, current);
    return passes(current, reference);
  };
  // Trying the far end and the middle first rejects most mismatches before the full sweep.
  if (!check(d) || !check(d / 2.0)) return false;
  // For d = -10.3 this gives 21 steps of about 0.49 pixels, of which 1 to 20 are tested because
  // step 21 is d itself. With d = 0 there are no steps, and comparing k + 1 avoids wrapping steps
  // - 1.
  const uint64_t steps = numeric::to_index_saturating(std::ceil(2.0 * std::fabs(d)));
  for (uint64_t k = 1; k + 1 <= steps; ++k)
    if (!check(double(k) * d / double(steps))) return false;
  return true;
}

}  // namespace dravik::detail
