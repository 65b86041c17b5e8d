/*
 * Checks a borrowed pixel buffer and a projective matrix once, then reads grey values through them
 * along one scan line. The two create functions refuse bad geometry up front, so the pixel reads
 * rely on clamped coordinates and do no bounds checks of their own. Sampler::sample checks its
 * path, makes sure the projective denominator keeps its sign along the line, and fills the first
 * half of its buffer with blended greys. A copy in the second half goes to contrast_bounds, which
 * reorders what it is given. The two percentiles then decide between an empty profile and one
 * stretched to 0..1.
 */
#include "native-core/sampling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/error.h"
#include "common/numeric.h"
#include "native-core/continuity.h"

namespace barcode_research_core::sampling {

namespace {

// The bound is absolute, although scaling all nine entries leaves the map itself unchanged:
// multiplying them by 0.1 makes the determinant 1000 times smaller.
constexpr double kMinDeterminant = 1e-12;
constexpr double kMinDenominator = 1e-9;
// Lines whose 5th-to-95th percentile grey spread is below this are flat.
constexpr double kMinContrast = 8.0;
// At 64 samples the two ranks are 3 and 60, so the low rank lies strictly below the high one,
// which the second selection depends on.
constexpr size_t kMinPercentileSamples = 64;
// Integer parts of the grey values the percentile selection counts.
constexpr size_t kGreyParts = 256;
// The most values of the two ranks' parts that are gathered on the stack.
constexpr size_t kMaxGathered = 1024;

constexpr LumaTables make_luma_tables() {
  LumaTables t{};
  for (int v = 0; v < 256; ++v) {
    t.r[v] = double(v) * 0.299;
    t.g[v] = double(v) * 0.587;
    t.b[v] = double(v) * 0.114;
  }
  return t;
}

double determinant(const std::array<double, 9>& h) {
  return h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
         h[2] * (h[3] * h[7] - h[4] * h[6]);
}

// The sign is not judged here; Sampler::sample compares the signs of the values that pass.
bool usable_denominator(double d) { return std::isfinite(d) && std::fabs(d) >= kMinDenominator; }

// Clamps a floored coordinate to [0, last] in floating point before converting.
inline uint64_t clamp_index(double v, uint64_t last) {
  // Written as a negated comparison so that NaN also gives 0; converting NaN or a negative value
  // to an unsigned integer would be undefined.
  if (!(v > 0.0)) return 0;
  // Compared before converting, so infinity and values beyond the integer range give the last
  // index.
  if (v >= double(last)) return last;
  return static_cast<uint64_t>(v);
}

}  // namespace

// constinit demands initialisation at compile time, so no static constructor elsewhere can run
// before the tables are filled.
constinit const LumaTables LUMA_TABLES = make_luma_tables();

double ImageView::gray(double x, double y) const {
  // The subtractions need a non-empty image, as ImageView::create guarantees; a zero width would
  // wrap round to a huge last index.
  return pixel_grey(*this, clamp_index(x, width - 1), clamp_index(y, height - 1));
}

float ImageView::bilinear(double x, double y) const {
  const double fx0 = std::floor(x);
  const double fy0 = std::floor(y);
  const uint64_t last_x = width - 1;
  const uint64_t last_y = height - 1;
  // At x = -0.25 the floor is -1, so both columns clamp to 0 and the fraction 0.75 blends a pixel
  // with itself: edge greys extend outwards.
  const NeighbourGreys g = neighbour_greys(*this, clamp_index(fx0, last_x), clamp_index(fx0 + 1.0, last_x),
                                           clamp_index(fy0, last_y), clamp_index(fy0 + 1.0, last_y));
  return static_cast<float>(continuity::detail::bilinear(x - fx0, y - fy0, g.tl, g.tr, g.bl, g.br));
}

Result<ImageView> ImageView::create(const uint8_t* data, uint64_t length, uint64_t width, uint64_t height,
                                    uint64_t channels, uint64_t stride) {
  using dravik::numeric::checked_add;
  using dravik::numeric::checked_mul;
  // Zero is refused first because height - 1 below would wrap.
  if (width == 0 || height == 0) return Error::Dimensions;
  if (channels != 1 && channels != 3 && channels != 4) return Error::Channels;
  const auto row_bytes = checked_mul<uint64_t>(width, channels);
  if (!row_bytes) return Error::Dimensions;
  if (stride < *row_bytes) return Error::Stride;
  // The last row needs only its pixels, not a whole stride: width 10, height 3, 3 channels and
  // stride 32 need 2 × 32 + 30 = 94 bytes.
  const auto leading = checked_mul<uint64_t>(height - 1, stride);
  if (!leading) return Error::Dimensions;
  const auto needed = checked_add<uint64_t>(*leading, *row_bytes);
  if (!needed || *needed > kMaxImageBytes) return Error::Dimensions;
  if (length < *needed) return Error::BufferLength;
  return ImageView{data, length, width, height, channels, stride};
}

Result<Transform> Transform::create(const std::array<double, 9>& h) {
  for (double v : h) {
    if (!std::isfinite(v)) return Error::Geometry;
  }
  const double det = std::fabs(determinant(h));
  // Finite entries can still overflow in the products, and a NaN would pass the size comparison,
  // hence the separate finiteness test.
  if (!std::isfinite(det) || det < kMinDeterminant) return Error::Geometry;
  return Transform{h};
}

// Narrows each rank to one integer part by counting, then selects only among the values of those
// parts. Input with a value outside [0, 256) takes the plain selection at the end instead.
std::pair<float, float> contrast_bounds(std::span<float> samples) {
  const size_t n = samples.size();
  if (n < kMinPercentileSamples) dravik::internal_error("assertion failed: n >= 64");
  auto less = [](float a, float b) { return dravik::numeric::total_less(a, b); };
  // Ranks are zero-based and rounded down: 512 samples give 486 and 25.
  const size_t high_rank = n * 95 / 100;
  const size_t low_rank = n * 5 / 100;

  // Grey values in [0, 256) (all of them, as a rule) are counted by their integer part
  // first: a lower part holds only smaller values under the total order (-0 and +0 share
  // part 0), so the value of a rank is found among the values of its part alone.
  std::array<uint32_t, kGreyParts> count{};
  bool grey = n <= std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < n && grey; ++i) {
    const float v = samples[i];
    // NaN fails the first comparison, so it never reaches the integer conversion and sends the
    // whole input to the plain selection.
    grey = v >= 0.0f && v < float(kGreyParts);
    if (grey) ++count[size_t(int32_t(v))];
  }
  if (grey) {
    // The part holding each rank and how many values lie in the parts below it.
    const auto part_of = [&](size_t rank, size_t& below) {
      size_t part = 0;
      below = 0;
      while (below + count[part] <= rank) below += count[part++];
      return part;
    };
    size_t low_below = 0, high_below = 0;
    const size_t low_part = part_of(low_rank, low_below);
    // The high rank's part is the highest one with at most high_rank values below it, so
    // it is found from the top, where it lies near.
    size_t high_part = kGreyParts - 1, above = 0;
    while (n - above - count[high_part] > high_rank) above += count[high_part--];
    high_below = n - above - count[high_part];
    // The values of the two parts are gathered (the rank's value is the same whatever the
    // order of the others: the order is total, so equal values are equal bits).
    const size_t gathered = low_part == high_part ? count[low_part] : size_t(count[low_part]) + count[high_part];
    if (gathered <= kMaxGathered) {
      std::array<float, kMaxGathered> parts;
      // Low values fill the array from 0 and high values from count[low_part], so the two runs
      // meet without overlapping.
      size_t lows = 0, highs = low_part == high_part ? 0 : count[low_part];
      const size_t high_first = highs;
      for (const float v : samples) {
        const size_t part = size_t(int32_t(v));
        if (part == low_part) {
          parts[lows++] = v;
        } else if (part == high_part) {
          parts[highs++] = v;
        }
      }
      const auto high_begin = parts.begin() + ptrdiff_t(high_first);
      const auto high_end = parts.begin() + ptrdiff_t(gathered);
      const auto high_at = high_begin + ptrdiff_t(high_rank - high_below);
      std::nth_element(high_begin, high_at, high_end, less);
      const float high = *high_at;
      const auto low_at = parts.begin() + ptrdiff_t(low_rank - low_below);
      // In a shared part the first selection left nothing greater than the high value before
      // high_at, so the low rank is sought only there.
      std::nth_element(parts.begin(), low_at, low_part == high_part ? high_at : parts.begin() + ptrdiff_t(high_first),
                       less);
      return {*low_at, high};
    }
    const auto in_part = [](size_t part) { return [part](float v) { return size_t(int32_t(v)) == part; }; };
    // The values of the low rank's part to the front, then those of the high rank's part.
    const auto low_end = std::partition(samples.begin(), samples.end(), in_part(low_part));
    const auto high_begin = low_part == high_part ? samples.begin() : low_end;
    const auto high_end = low_part == high_part ? low_end : std::partition(low_end, samples.end(), in_part(high_part));
    const auto high_at = high_begin + ptrdiff_t(high_rank - high_below);
    std::nth_element(high_begin, high_at, high_end, less);
    const float high = *high_at;
    // Within one shared part the low rank lies before the high one.
    const auto low_at = samples.begin() + ptrdiff_t(low_rank - low_below);
    std::nth_element(samples.begin(), low_at, low_part == high_part ? high_at : low_end, less);
    return {*low_at, high};
  }

  std::nth_element(samples.begin(), samples.begin() + high_rank, samples.end(), less);
  const float high = samples[high_rank];
  // The first selection moved the smaller values before high_rank, so the second searches that
  // stretch alone and leaves the high value in place.
  std::nth_element(samples.begin(), samples.begin() + low_rank, samples.begin() + high_rank, less);
  const float low = samples[low_rank];
  return {low, high};
}

Result<Profile> Sampler::sample(const ImageView& view, const Transform& transform, const SamplePath& path) {
  if (path.axis > 1) return Error::Path;
  if (!std::isfinite(path.offset) || !(path.offset >= 0.0 && path.offset <= 1.0)) return Error::Path;
  if (!std::isfinite(path.bow) || !(std::fabs(path.bow) <= 1.0)) return Error::Path;
  if (!std::isfinite(path.margin) || !(path.margin >= 0.0 && path.margin <= 1.0)) return Error::Path;

  const auto& h = transform.h;
  const double m = path.margin;
  const double bow = path.bow;
  const double offset = path.offset;
  // With offset 0.5 and bow 0.1 this gives 0.5 at r = 0 and r = 1 and 0.6 at r = 0.5; in the
  // margin it bends the other way, reaching -0.3 at r = -1.
  auto cross = [&](double r) { return (1.0 - (2.0 * r - 1.0) * (2.0 * r - 1.0)) * bow + offset; };
  const double w = path.axis == 0 ? h[7] : h[6];
  const double b = path.axis == 0 ? h[6] : h[7];
  auto denominator = [&](double r) { return w * cross(r) + b * r + h[8]; };

  const double d_start = denominator(-m);
  const double d_end = denominator(1.0 + m);
  if (!usable_denominator(d_start) || !usable_denominator(d_end)) return Error::Geometry;
  double d_mid = d_start;
  if (bow * w != 0.0) {
    // The bend makes the denominator quadratic in r, and this is where its slope is zero: w = 0.5,
    // bow = 0.5 and b = 0.2 give (0.2 + 1) / 2 = 0.6.
    const double r_star = (b + 4.0 * w * bow) / (8.0 * w * bow);
    if (-m < r_star && r_star < 1.0 + m) {
      d_mid = denominator(r_star);
      if (!usable_denominator(d_mid)) return Error::Geometry;
    }
  }
  const bool positive = d_start > 0.0;
  // A quadratic has its extremes over an interval at the ends or the turning point, so one shared
  // sign at these points means that no zero lies between them.
  if ((d_end > 0.0) != positive || (d_mid > 0.0) != positive) return Error::Geometry;

  const uint64_t last_x = view.width - 1;
  const uint64_t last_y = view.height - 1;
  const double inner_x = double(view.width) - 2.0;
  const double inner_y = double(view.height) - 2.0;
  float* out = buffer_.data();
  for (size_t i = 0; i < kProfileLength; ++i) {
    // Samples sit at the middles of 512 equal steps: without a margin r runs from 0.5 / 512 to
    // 511.5 / 512.
    const double r = ((double(i) + 0.5) * (1.0 + 2.0 * m)) / double(kProfileLength) - m;
    const double s = cross(r);
    const double X = path.axis == 0 ? r : s;
    const double Y = path.axis == 0 ? s : r;
    const double D = h[6] * X + h[7] * Y + h[8];
    // Subtracting 0.5 moves from coordinates where pixel 0 spans 0 to 1 to those where its centre
    // is 0, as the blend expects.
    const double px = (h[0] * X + h[1] * Y + h[2]) / D - 0.5;
    const double py = (h[3] * X + h[4] * Y + h[5]) / D - 0.5;
    if (!std::isfinite(px) || !std::isfinite(py)) return Error::Geometry;

    const double fx0 = std::floor(px);
    const double fy0 = std::floor(py);
    const double fx = px - fx0;
    const double fy = py - fy0;
    uint64_t x0, x1, y0, y1;
    // Both neighbours are inside the image here, so no clamping is needed. A width or height of 1
    // makes the bound -1 and sends all samples to the clamped branch.
    if (fx0 >= 0.0 && fx0 <= inner_x && fy0 >= 0.0 && fy0 <= inner_y) {
      x0 = static_cast<uint64_t>(fx0);
      y0 = static_cast<uint64_t>(fy0);
      x1 = x0 + 1;
      y1 = y0 + 1;
    } else {
      x0 = clamp_index(fx0, last_x);
      x1 = clamp_index(fx0 + 1.0, last_x);
      y0 = clamp_index(fy0, last_y);
      y1 = clamp_index(fy0 + 1.0, last_y);
    }
    const NeighbourGreys g = neighbour_greys(view, x0, x1, y0, y1);
    const double value = (1.0 - fy) * (fx * g.tr + (1.0 - fx) * g.tl) + fy * (fx * g.br + (1.0 - fx) * g.bl);
    out[i] = static_cast<float>(value);
  }

  // The selection works on a copy because the profile must keep its samples in line order.
  std::span<float> copy(buffer_.data() + kProfileLength, kProfileLength);
  std::copy(out, out + kProfileLength, copy.begin());
  const auto [low, high] = contrast_bounds(copy);
  const double spread = double(high) - double(low);
  // A flat line counts as success with an empty profile, and leaving here also keeps the division
  // below away from a zero spread.
  if (spread < kMinContrast) return Profile{};
  for (size_t i = 0; i < kProfileLength; ++i) {
    // Dark becomes high: with low 50 and high 200, grey 125 gives 0.5, while grey 10 gives about
    // 1.27 and is clamped to 1.
    const double v = (double(high) - double(out[i])) / spread;
    out[i] = static_cast<float>(std::min(1.0, std::max(0.0, v)));
  }
  return Profile{std::span<const float>(out, kProfileLength)};
}

const char* error_name(Error error) {
  switch (error) {
    case Error::Dimensions: return "Dimensions";
    case Error::Channels: return "Channels";
    case Error::Stride: return "Stride";
    case Error::BufferLength: return "BufferLength";
    case Error::Geometry: return "Geometry";
    case Error::Path: return "Path";
    case Error::Allocation: return "Allocation";
    case Error::OutputShape: return "OutputShape";
    case Error::Parameters: return "Parameters";
  }
  return "Unknown";
}

}  // namespace barcode_research_core::sampling
