/*
 * Decides whether two quads belong to one printed symbol by decoding all the way from one to the
 * other. check takes the centre line of a, finds which direction across b matches it, then moves
 * the line in small steps to three places on b. decode samples each position and must return the
 * same digits with enough contrast. The first failure ends the walk with its reason. The samples
 * and profile buffers are overwritten by each decode, so one object can't serve two checks at
 * once.
 */
#include "native-core/run_continuity.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "native-core/continuity.h"
#include "native-core/run_profile.h"

namespace barcode_research_core::run_continuity {
namespace {

using continuity::geometry::distance;
using continuity::geometry::inside;
using continuity::geometry::lerp;
using continuity::geometry::midpoint;

constexpr double kMinCentreLine = 95.0;
constexpr double kMinLengthRatio = 0.75;
constexpr double kMaxLengthRatio = 1.333333;
constexpr double kMinCosine = 0.95;
constexpr double kMaxSteps = 512.0;
// The segment proper within its 512 samples, for the contrast measure.
constexpr size_t kProperFirst = 60;
constexpr size_t kProperEnd = 452;
constexpr double kMinContrast = 8.0;
constexpr double kContrastShare = 0.75;
// Sample positions of the segment's ends (t = 0 and t = 1), and the slack of a read's ends.
constexpr double kSegmentStart = 58.57692307692307;
// From t = (i + 0.5) * 1.3 / 512 - 0.15 solved for i: t = 0 gives 58.58 and t = 1 gives 452.42.
constexpr double kSegmentEnd = 452.42307692307685;
constexpr double kEndSlack = 16.0;
constexpr std::array<double, 3> kLineFractions = {0.5, 0.2, 0.8};
// The tag of a read in a run-profile decode.
constexpr uint64_t kRunProfileRead = 1;

SegmentDecode failure(uint8_t code) {
  SegmentDecode d;
  d.failed = 1;
  d.code = code;
  return d;
}

CorrespondenceVerdict outcome(uint64_t steps, uint8_t status) {
  CorrespondenceVerdict v;
  v.steps = steps;
  v.status = status;
  v.verdict = kNo;
  return v;
}

}  // namespace

SegmentDecode Correspondence::decode(const sampling::ImageView& image, double x0, double y0, double x1, double y1,
                                     double reference_contrast) {
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  // The profile reaches 15% past both ends to take in the margins, so the extended ends must lie
  // in the image, not just the segment.
  if (!inside(image, Point{x0 - 0.15 * dx, y0 - 0.15 * dy}) || !inside(image, Point{x0 + 1.15 * dx, y0 + 1.15 * dy})) {
    return failure(kOutsideImage);
  }
  double lo = 0.0;
  double hi = 0.0;
  for (size_t i = 0; i < kSegmentSamples; ++i) {
    const double t = ((static_cast<double>(i) + 0.5) * 1.3) / static_cast<double>(kSegmentSamples) - 0.15;
    const double v = continuity::grey_at(image, x0 + t * dx, y0 + t * dy);
    samples[i] = v;
    lo = i == 0 ? v : std::min(lo, v);
    hi = i == 0 ? v : std::max(hi, v);
  }

  const double proper = static_cast<double>(kProperEnd - kProperFirst);
  double sum = 0.0;
  for (size_t i = kProperFirst; i < kProperEnd; ++i) sum += samples[i];
  const double mean = sum / proper;
  double squares = 0.0;
  for (size_t i = kProperFirst; i < kProperEnd; ++i) squares += (samples[i] - mean) * (samples[i] - mean);
  const double rms = std::sqrt(squares / proper);
  // The first decode passes a reference of 0, leaving the floor of 8. If it measures 40, later
  // lines need 30. The negated comparisons also refuse NaN, and the range test keeps the division
  // below away from zero.
  if (!(rms >= std::max(kContrastShare * reference_contrast, kMinContrast)) || !(hi - lo >= kMinContrast)) {
    return failure(kNoContrast);
  }

  // Inverted and scaled, so the darkest sample becomes 1 and the lightest 0.
  for (size_t i = 0; i < kSegmentSamples; ++i) profile[i] = static_cast<float>((hi - samples[i]) / (hi - lo));
  const run_profile::RunProfileDecode read = run_profile::decode(profile);
  if (read.tag != kRunProfileRead) return failure(kNoDecode);
  // Refuses a symbol that decodes but fills just part of the segment or is shifted along it, by
  // more than 16 samples at either end.
  if (!(std::fabs(read.start - kSegmentStart) <= kEndSlack) || !(std::fabs(read.end - kSegmentEnd) <= kEndSlack)) {
    return failure(kNotSpanning);
  }
  SegmentDecode d;
  d.failed = 0;
  d.code = 0;
  d.digits = read.digits;
  d.contrast = rms;
  d.distance = std::fabs(read.start - kSegmentStart);
  return d;
}

CorrespondenceVerdict Correspondence::check(const sampling::ImageView& image, const Quad& a, const Quad& b) {
  if (const auto e = continuity::geometry::validate_pair(image, a, b)) {
    CorrespondenceVerdict v;
    // For an invalid pair, steps holds the error code instead of a count of decodes.
    v.steps = static_cast<uint64_t>(*e);
    v.verdict = kError;
    return v;
  }
  const Point p0 = midpoint(a[0], a[3]);
  const Point p1 = midpoint(a[1], a[2]);
  if (!(distance(p0, p1) >= kMinCentreLine)) return outcome(0, kShortCentreLine);

  const auto acceptable = [](const continuity::geometry::Pairing& c) {
    return c.length_ratio >= kMinLengthRatio && c.length_ratio <= kMaxLengthRatio && c.cosine >= kMinCosine;
  };
  // The corner order of b may be a quarter turn from that of a, so both of its centre lines are
  // tried. If both fit, the one with the smaller gap wins, and a tie keeps axis 0.
  const auto first = continuity::geometry::pair_with(p0, p1, midpoint(b[0], b[3]), midpoint(b[1], b[2]));
  const auto second = continuity::geometry::pair_with(p0, p1, midpoint(b[0], b[1]), midpoint(b[3], b[2]));
  uint64_t axis = 0;
  if (acceptable(first)) {
    axis = acceptable(second) && second.gap < first.gap ? 1 : 0;
  } else if (acceptable(second)) {
    axis = 1;
  } else {
    return outcome(0, kNoMatchingLine);
  }

  std::array<continuity::geometry::Pairing, 3> lines;
  std::array<uint64_t, 3> walks{};
  for (size_t l = 0; l < lines.size(); ++l) {
    const std::array<Point, 2> across = continuity::geometry::line_across(b, axis, kLineFractions[l]);
    lines[l] = continuity::geometry::pair_with(p0, p1, across[0], across[1]);
    // One step per unit of gap, rounded up: a gap of 3.2 takes 4 steps, and a gap of 0 still takes
    // one, so the line on b gets decoded.
    const double walk = std::max(std::ceil(lines[l].gap), 1.0);
    // The three walks are sized before the first decode, so a pair too far apart is refused
    // without sampling.
    if (!(walk <= kMaxSteps)) return outcome(0, kNoMatchingLine);
    walks[l] = dravik::numeric::to_index_saturating(walk);
  }

  const SegmentDecode centre = decode(image, p0.x, p0.y, p1.x, p1.y, 0.0);
  if (centre.failed) return outcome(1, centre.code);
  uint64_t decodes = 1;
  for (size_t l = 0; l < lines.size(); ++l) {
    // Starts at 1 because step 0 is the centre line decoded above; the last step has t = 1 and
    // lies on b itself.
    for (uint64_t i = 1; i <= walks[l]; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(walks[l]);
      const Point s = lerp(p0, lines[l].start, t);
      const Point e = lerp(p1, lines[l].end, t);
      const SegmentDecode d = decode(image, s.x, s.y, e.x, e.y, centre.contrast);
      // The failing decode is counted as well, hence the 1 added here.
      if (d.failed) return outcome(decodes + 1, d.code);
      if (d.digits != centre.digits) return outcome(decodes + 1, kOtherDigits);
      ++decodes;
    }
  }
  CorrespondenceVerdict v;
  // On success this is 1 plus the three walks: 4, 6 and 6 steps give 17.
  v.steps = decodes;
  v.status = kAgreed;
  v.matched = 1;
  v.digits = centre.digits;
  v.verdict = kYes;
  return v;
}

}  // namespace barcode_research_core::run_continuity
