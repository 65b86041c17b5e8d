// Experiment line sampling: full region lines at their own resolution, planned segments
// with a given number of samples, and the re-normalisation of a segment by its interior.
#include <algorithm>
#include <cmath>

#include <emmintrin.h>

#include "common/numeric.h"
#include "native-core/continuity.h"
#include "native-core/experiment.h"

namespace barcode_research_core::experiment {
namespace {

using dravik::numeric::saturating_increment;
using sampling::Error;

// Reads grey values along a projected line into profile and rescales them so that dark lies near 1
// and bright near 0. native_sample derives the sample count from the line's pixel length, while
// sample_segment takes it from the caller. Both check the two line ends first, walk the line with
// LineProjector and finish in normalize_contrast, where false means too little contrast rather
// than an error. normalize_interior belongs after a sample_segment call with keep_raw set, because
// it rescales raw_profile by the grey bounds of the part between 0 and 1. The lists are reused
// from line to line.
constexpr double kMinDenominator = 1e-9;
constexpr double kMinContrast = 8.0;
// Also the fewest interior samples normalize_interior accepts.
constexpr uint64_t kMinSamples = 64;
constexpr uint64_t kMaxSamples = 4096;
// Segments of this many samples are read pixel by pixel; others bilinearly.
constexpr uint64_t kNearestMin = 76;
constexpr uint64_t kNearestMax = 384;
constexpr double kLineStart = -0.15;
constexpr double kLineEnd = 1.15;
// kLineEnd minus kLineStart as its own literal, so changing either end means changing this too.
constexpr double kLineSpan = 1.3;

// A line point projected to pixels (pixel centres at whole numbers).
struct Projection {
  double w = 0.0;
  double x = 0.0;
  double y = 0.0;
};

// Axis 0 moves t along X and holds position as Y; axis 1 swaps them. The division is unchecked, so
// callers test w, and the point where they use it.
Projection project(const sampling::Transform& transform, uint64_t axis, double position, double t) {
  const auto& h = transform.h;
  const double X = axis == 0 ? t : position;
  const double Y = axis == 0 ? position : t;
  const double w = h[6] * X + h[7] * Y + h[8];
  return Projection{w, (h[0] * X + h[1] * Y + h[2]) / w - 0.5, (h[3] * X + h[4] * Y + h[5]) / w - 0.5};
}

// project() at many t along one line. The products of the fixed coordinate are formed
// once; each sum keeps project()'s order (the fixed term and the moving one swap places for
// axis 1, which addition allows exactly), and x and y share one packed division and
// subtraction, each lane rounded as the scalar operation is.
class LineProjector {
 public:
  LineProjector(const sampling::Transform& transform, uint64_t axis, double position) {
    const auto& h = transform.h;
    const bool along_x = axis == 0;
    // _mm_set_pd takes the high lane first, hence the y coefficient before the x one.
    slope_ = _mm_set_pd(along_x ? h[3] : h[4], along_x ? h[0] : h[1]);
    fixed_ = _mm_set_pd(along_x ? h[4] * position : h[3] * position, along_x ? h[1] * position : h[0] * position);
    offset_ = _mm_set_pd(h[5], h[2]);
    slope_w_ = along_x ? h[6] : h[7];
    fixed_w_ = along_x ? h[7] * position : h[6] * position;
    offset_w_ = h[8];
  }

  // A zero w gives infinities or NaN here instead of an error; the sampling loops catch that with
  // finite_point.
  Projection at(double t) const {
    const double w = (slope_w_ * t + fixed_w_) + offset_w_;
    const __m128d n = _mm_add_pd(_mm_add_pd(_mm_mul_pd(slope_, _mm_set1_pd(t)), fixed_), offset_);
    const __m128d xy = _mm_sub_pd(_mm_div_pd(n, _mm_set1_pd(w)), _mm_set1_pd(0.5));
    return Projection{w, _mm_cvtsd_f64(xy), _mm_cvtsd_f64(_mm_unpackhi_pd(xy, xy))};
  }

 private:
  // Lane 0 for x, lane 1 for y.
  __m128d slope_;
  __m128d fixed_;
  __m128d offset_;
  double slope_w_;
  double fixed_w_;
  double offset_w_;
};

bool usable_denominator(double w) { return std::isfinite(w) && std::fabs(w) >= kMinDenominator; }

bool finite_point(const Projection& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The grey of the pixel nearest to (x, y): each coordinate rounded half away from zero and
// clamped to the image in floating point before it becomes an index.
double nearest_grey(const sampling::ImageView& image, double x, double y) {
  // Needs finite coordinates, which sample_segment checks first. At width 100, 99.6 rounds to 100
  // and is clamped to 99, and -0.5 rounds to -1 and becomes 0.
  const double cx = std::clamp(sampling::round_half_away(x), 0.0, double(image.width - 1));
  const double cy = std::clamp(sampling::round_half_away(y), 0.0, double(image.height - 1));
  return sampling::pixel_grey(image, dravik::numeric::to_index_saturating(cx), dravik::numeric::to_index_saturating(cy));
}

// Reserves the largest permitted line at once, so later lines of any accepted length need no
// reallocation.
void reserve_line(std::vector<float>& list) {
  if (list.capacity() < kMaxSamples) list.reserve(kMaxSamples);
}

}  // namespace

// Scales profile in place; on false it still holds the unscaled greys. With bounds 50 and 200, a
// grey of 80 becomes (200 - 80) / 150 = 0.8.
bool LineScratch::normalize_contrast() {
  reserve_line(selection);
  selection.assign(profile.begin(), profile.end());
  const auto [low, high] = sampling::contrast_bounds(selection);
  const double spread = double(high) - double(low);
  if (spread < kMinContrast) return false;
  for (float& v : profile) {
    const double scaled = (double(high) - double(v)) / spread;
    // The constants stand first in min and max so that a NaN quotient ends as 0.
    v = static_cast<float>(std::min(1.0, std::max(0.0, scaled)));
  }
  return true;
}

sampling::Result<bool> LineScratch::native_sample(const sampling::ImageView& image,
                                                  const sampling::Transform& transform, uint64_t axis,
                                                  LineCounts& work, double position) {
  const Projection a = project(transform, axis, position, kLineStart);
  if (!usable_denominator(a.w) || !finite_point(a)) return Error::Geometry;
  const Projection b = project(transform, axis, position, kLineEnd);
  if (!usable_denominator(b.w) || !finite_point(b)) return Error::Geometry;
  // w is linear in t, so equal signs at both ends mean it does not cross zero between them.
  if (!(a.w * b.w > 0.0)) return Error::Geometry;

  // One sample per pixel of length, rounded up: 130.2 pixels give 131 samples, 20 are raised to
  // 64, and 5000 are cut to 4096 and counted in capped_paths.
  uint64_t n = dravik::numeric::saturate_cast<uint64_t>(std::ceil(std::hypot(a.x - b.x, a.y - b.y)));
  if (n > kMaxSamples) saturating_increment(work.capped_paths);
  n = std::min(std::max(n, kMinSamples), kMaxSamples);
  saturating_increment(work.samples, n);

  reserve_line(profile);
  profile.resize(n);
  const double count = double(n);
  const LineProjector line(transform, axis, position);
  for (uint64_t i = 0; i < n; ++i) {
    // Samples sit at the middle of equal steps: with n = 130 the step is 0.01, so t runs from
    // -0.145 to 1.145.
    const double t = ((double(i) + 0.5) * kLineSpan) / count + kLineStart;
    const Projection p = line.at(t);
    if (!usable_denominator(p.w) || !finite_point(p)) return Error::Geometry;
    profile[i] = static_cast<float>(continuity::grey_at(image, p.x, p.y));
  }
  return normalize_contrast();
}

// Bad arguments give Error::Path and an unusable projection Error::Geometry. The argument and end
// checks precede the counter and the lists, so a call refused there changes neither.
sampling::Result<bool> LineScratch::sample_segment(const sampling::ImageView& image,
                                                   const sampling::Transform& transform, uint64_t axis,
                                                   uint64_t samples, bool keep_raw, double position, double start,
                                                   double end, LineCounts& work) {
  if (!std::isfinite(start)) return Error::Path;
  if (axis > 1) return Error::Path;
  if (samples < kMinSamples || samples > kMaxSamples) return Error::Path;
  if (!std::isfinite(position)) return Error::Path;
  // Written as a negation so that a NaN end is refused as well.
  if (!(end > start)) return Error::Path;
  if (!std::isfinite(end)) return Error::Path;
  if (!(position >= 0.0 && position <= 1.0)) return Error::Path;

  const double w0 = project(transform, axis, position, start).w;
  if (!usable_denominator(w0)) return Error::Geometry;
  const double w1 = project(transform, axis, position, end).w;
  if (!std::isfinite(w1) || !(w0 * w1 > 0.0) || !(std::fabs(w1) >= kMinDenominator)) return Error::Geometry;

  saturating_increment(work.samples, samples);
  reserve_line(profile);
  profile.resize(samples);
  const bool nearest = samples >= kNearestMin && samples <= kNearestMax;
  const double count = double(samples);
  const double length = end - start;
  const LineProjector line(transform, axis, position);
  // Generic over the grey reader, so the choice between nearest and bilinear is made once per line
  // and not per sample.
  const auto fill = [&](auto grey_of) {
    for (uint64_t i = 0; i < samples; ++i) {
      const double t = ((double(i) + 0.5) * length) / count + start;
      const Projection p = line.at(t);
      if (!finite_point(p)) return false;
      profile[i] = static_cast<float>(grey_of(p.x, p.y));
    }
    return true;
  };
  const bool filled = nearest ? fill([&](double x, double y) { return nearest_grey(image, x, y); })
                              : fill([&](double x, double y) { return continuity::grey_at(image, x, y); });
  if (!filled) return Error::Geometry;
  // The copy must come before normalize_contrast, which overwrites profile. Without keep_raw,
  // raw_profile keeps whatever an earlier line left there.
  if (keep_raw) {
    reserve_line(raw_profile);
    raw_profile.assign(profile.begin(), profile.end());
  }
  return normalize_contrast();
}

// start and end must be those of the segment that filled raw_profile. A line wholly within 0 to 1
// has no margin to leave out and returns false; each false return leaves profile as it was.
bool LineScratch::normalize_interior(LineCounts& work, double start, double end) {
  if (start >= 0.0 && end <= 1.0) return false;
  const uint64_t c = raw_profile.size();
  const double count = double(c);
  const double length = end - start;
  // Must stay the same formula as in sample_segment, or indices would map to other line positions.
  const auto t_at = [&](uint64_t i) { return ((double(i) + 0.5) * length) / count + start; };
  // First index whose line parameter passes the bound (t grows with i).
  const auto first_index = [&](auto passes) {
    uint64_t lo = 0;
    uint64_t hi = c;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (passes(t_at(mid))) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  // For 130 samples from -0.15 to 1.15, i0 is 15 (t = 0.005) and i1 is 115 (t = 1.005), which
  // leaves 100 interior samples.
  const uint64_t i0 = first_index([](double t) { return t >= 0.0; });
  // The max keeps i1 from falling below i0, so the unsigned difference cannot wrap.
  const uint64_t i1 = std::max(i0, first_index([](double t) { return t > 1.0; }));
  const uint64_t m = i1 - i0;

  reserve_line(selection);
  selection.assign(raw_profile.begin() + static_cast<std::ptrdiff_t>(i0),
                   raw_profile.begin() + static_cast<std::ptrdiff_t>(i1));
  saturating_increment(work.interior_values, m);
  if (m < kMinSamples) return false;
  const auto [low, high] = sampling::contrast_bounds(selection);
  if (!std::isfinite(low) || !std::isfinite(high)) return false;
  const double spread = double(high) - double(low);
  if (spread < kMinContrast) return false;

  reserve_line(profile);
  profile.resize(c);
  // The whole line is rescaled, margins included; margin greys outside the interior bounds are
  // clamped to 0 or 1.
  for (uint64_t i = 0; i < c; ++i) {
    const double scaled = (double(high) - double(raw_profile[i])) / spread;
    profile[i] = static_cast<float>(std::min(1.0, std::max(0.0, scaled)));
  }
  saturating_increment(work.interior_paths);
  return true;
}

}  // namespace barcode_research_core::experiment
