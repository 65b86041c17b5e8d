// The stripe localizer body, written once over a small build profile. The profile fixes
// what the builds do differently: the full-rate profile computes the gradients at every
// interior pixel and scores 21 trial angles per hypothesis; the subsampled profile may
// compute a quarter of the gradients (weighted by 4), searches the angle coarse to fine
// over thinned edge points, and forms its coherence and full-resolution gradient tests
// without hypot. Everything else is shared.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <limits>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/numeric.h"
#include "common/stable_sort.h"
#include "native-core/sampling.h"
#include "native-core/stripes.h"

namespace barcode_research_core::stripes {

// The very-high, high and medium builds' localizer.
struct FullRateProfile {
  static constexpr bool kMaySubsample = false;
  static constexpr bool kStagedAngleSearch = false;
  // sqrt((Sxx − Syy)² + (2 Sxy)²) of a band or source tensor.
  static double coherence_numerator(double diff, double twice_sxy) { return std::hypot(diff, twice_sxy); }
  // A full-resolution central difference too weak to count.
  static bool weak_source_gradient(double gx, double gy) { return std::hypot(gx, gy) < 18.0; }
};

// The low build's localizer.
struct SubsampledProfile {
  static constexpr bool kMaySubsample = true;
  static constexpr bool kStagedAngleSearch = true;
  static double coherence_numerator(double diff, double twice_sxy) {
    return std::sqrt(diff * diff + twice_sxy * twice_sxy);
  }
  static bool weak_source_gradient(double gx, double gy) { return gx * gx + gy * gy < 324.0; }
};

// How a pass builds its working image.
enum class WorkingImage { Nearest, Bilinear };

struct Pass {
  double target = 768.0;  // longer side of the working image at most
  WorkingImage builder = WorkingImage::Nearest;
};

inline constexpr Pass kPrimaryPass{768.0, WorkingImage::Nearest};
inline constexpr Pass kSecondaryPass{640.0, WorkingImage::Bilinear};

namespace detail {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfDegree = 0.008726646259971648;
inline constexpr double kTenDegrees = 0.17453292519943295;
inline constexpr double kFifteenDegrees = 0.2617993877991494;
inline constexpr double kTwentyDegrees = 0.3490658503988659;
inline constexpr double kThirtyDegrees = 0.5235987755982988;
// 10° plus about 1e-12: the largest turn a source refinement writes back in place.
inline constexpr double kInPlaceTurnLimit = 0.17453292520043295;

inline constexpr uint64_t kCellSize = 8;
inline constexpr double kCellEnergyMin = 5120.0;
inline constexpr double kCellCoherenceMin = 0.6;
inline constexpr double kGrowthCoherenceMin = 0.4;
inline constexpr size_t kMinComponentCells = 3;
inline constexpr size_t kMaxMergeEligible = 64;
inline constexpr size_t kMaxGroupMembers = 8;
inline constexpr double kMergeLengthRatioMin = 0.65;
inline constexpr double kMergeOverlapMin = 0.8;
inline constexpr double kMergeGapMax = 16.0;
inline constexpr size_t kGrowthMinCells = 3;
inline constexpr size_t kGrowthMaxSeedCells = 24;
inline constexpr size_t kGrowthCapCells = 64;
inline constexpr int kGrowthRounds = 3;
inline constexpr double kGrowthWidening = 24.0;
inline constexpr size_t kMaxEvaluatedHypotheses = 128;
inline constexpr double kEdgeMagnitudeMin = 18.0;
inline constexpr double kEdgeAlignmentMin = 0.85;
inline constexpr double kMinEdgePoints = 80.0;
inline constexpr int kAngleSteps = 10;  // trial angles θ + kπ/360 for |k| ≤ 10
inline constexpr double kAcrossMin = 45.0;
inline constexpr double kAlongMin = 7.0;
inline constexpr double kRatioMin = 0.65;
inline constexpr double kRatioMax = 30.0;
inline constexpr double kBandAlongMin = 24.0;
inline constexpr double kBandFloor = 12.0;
inline constexpr double kBandPeakFraction = 0.55;
inline constexpr size_t kBandRunMin = 7;
inline constexpr int kMaxBandsPerHypothesis = 2;
inline constexpr uint64_t kMaxBandRefinements = 8;
inline constexpr size_t kMaxKeptPerStage = 8;
inline constexpr size_t kMaxStagedPoints = 2048;
inline constexpr size_t kMinBandPoints = 80;
inline constexpr double kScoreMax = 0.99;

struct Tensor {
  double sxx = 0.0;
  double sxy = 0.0;
  double syy = 0.0;
};

inline double tensor_angle(const Tensor& t) { return 0.5 * std::atan2(2.0 * t.sxy, t.sxx - t.syy); }
inline double tensor_energy(const Tensor& t) { return t.sxx + t.syy; }
inline double tensor_coherence(const Tensor& t) {
  const double d = t.sxx - t.syy;
  return std::sqrt(d * d + 4.0 * t.sxy * t.sxy) / (t.sxx + t.syy + 1.0);
}

// The contrast stretch applies when the spread between the 2 % and 98 % grey points is at
// least 8 and below 96.
inline bool stretch_applies(int64_t spread) {
  constexpr int64_t kStretchRangeMin = 8, kStretchRangeEnd = 96;
  return spread >= kStretchRangeMin && spread < kStretchRangeEnd;
}

// The subsampled profile works on a quarter of the pixels of a working image whose longer
// side is at least this, unless the contrast stretch was applied.
inline constexpr uint64_t kSubsampleSideMin = 513;
inline bool subsampled_mode(uint64_t working_width, uint64_t working_height, bool stretched) {
  return std::max(working_width, working_height) >= kSubsampleSideMin && !stretched;
}

// The two columns (x mod 8) that row y processes in subsampled mode: pair number
// (−(y + ⌊y / 2⌋)) mod 4, the modulo taken non-negative, so that over any 8 rows every
// column of a cell is processed on exactly two of them.
inline constexpr std::array<std::array<uint64_t, 2>, 4> kColumnPairs{{{0, 3}, {1, 6}, {4, 7}, {2, 5}}};
inline const std::array<uint64_t, 2>& row_pair(uint64_t y) { return kColumnPairs[(4 - (y + y / 2) % 4) % 4]; }

// The interior columns of row y in the cell from column `base` (a multiple of 8) that
// subsampled mode processes, ascending: those of row_pair(y) that are neither the first
// nor the last column of a working image `width` wide.
struct SubsampledColumns {
  std::array<uint64_t, 2> x{};
  size_t count = 0;
  const uint64_t* begin() const { return x.data(); }
  const uint64_t* end() const { return x.data() + count; }
};
inline SubsampledColumns subsampled_columns(uint64_t base, uint64_t y, uint64_t width) {
  SubsampledColumns out;
  for (const uint64_t offset : row_pair(y)) {
    const uint64_t x = base + offset;
    if (x >= 1 && x + 1 < width) out.x[out.count++] = x;
  }
  return out;
}

// Whether a hypothesis has edge points enough for the angle search: 80 once each point is
// weighted by the sampling weight (20 points in subsampled mode).
inline bool enough_edge_points(size_t count, double weight) { return !(double(count) * weight < kMinEdgePoints); }

// The staged search bins every step-th edge point, so that at most 2048 are binned per angle.
inline size_t staged_point_step(size_t count) {
  return std::max<size_t>(1, (count + kMaxStagedPoints - 1) / kMaxStagedPoints);
}

// The staged angle search over half-degree offsets k: −4, −2, 0, 2, 4; then −10, −8, −6
// when −4 leads or 6, 8, 10 when 4 leads; then the leader's two neighbours. `score(k)`
// scores one offset; a later offset replaces the leader only with a strictly higher
// score. At most 10 offsets are scored; the chosen one lies within −11 … 11.
template <class Score>
int staged_angle_offset(Score&& score) {
  int best_k = 0;
  double best = -std::numeric_limits<double>::infinity();
  auto trial = [&](int k) {
    const double e = score(k);
    if (e > best) {
      best = e;
      best_k = k;
    }
  };
  for (int k : {-4, -2, 0, 2, 4}) trial(k);
  if (best_k == -4) {
    for (int k : {-10, -8, -6}) trial(k);
  } else if (best_k == 4) {
    for (int k : {6, 8, 10}) trial(k);
  }
  const int centre = best_k;
  trial(centre - 1);
  trial(centre + 1);
  return best_k;
}

// The floor of a band run of the along profile: max(12 / w, 0.55 × peak) for sampling
// weight w (the subsampled profile's counts are a quarter of the full ones).
inline double band_floor(double weight, double peak) { return std::max(kBandFloor / weight, kBandPeakFraction * peak); }

// Difference of two bar directions modulo π.
inline double axial_difference(double a, double b) {
  const double r = std::fmod(std::abs(a - b), kPi);
  return std::min(r, kPi - r);
}

// Grey value of a source pixel: the byte, or (77 R + 150 G + 29 B) / 256 as a real number.
inline double source_grey(const sampling::ImageView& image, uint64_t x, uint64_t y) {
  const uint8_t* p = image.data + y * image.stride + x * image.channels;
  if (image.channels == 1) return double(p[0]);
  return double(77u * p[0] + 150u * p[1] + 29u * p[2]) / 256.0;
}

// Bins edge points (every `step`-th, from the first) at 0.5-pixel resolution along the
// direction (c, s) with linear splitting, and returns the sum of the squared bins. The
// bins are all zero on entry and are left all zero: only the touched range is summed and
// cleared (the untouched bins would add exact zeros).
inline double projection_energy(std::span<const EdgePoint> points, size_t step, double c, double s, double diagonal,
                                std::span<float> bins) {
  const double bin_count = double(bins.size());
  size_t lo = bins.size(), hi = 0;
  for (size_t i = 0; i < points.size(); i += step) {
    const EdgePoint& p = points[i];
    const double f = 2.0 * (p.x * c + p.y * s + diagonal);
    const double b = std::floor(f);
    if (b >= 0.0 && b + 1.0 < bin_count) {
      const size_t at = size_t(b);
      const double frac = f - b;
      bins[at] += float((1.0 - frac) * p.weight);
      bins[at + 1] += float(frac * p.weight);
      lo = std::min(lo, at);
      hi = std::max(hi, at + 1);
    }
  }
  double energy = 0.0;
  for (size_t b = lo; b <= hi && b < bins.size(); ++b) {
    energy += double(bins[b]) * double(bins[b]);
    bins[b] = 0.0f;
  }
  return energy;
}

// The 3-10-3 central differences of the working image at column x of the row `mid`.
inline double gradient_x(const float* up, const float* mid, const float* down, uint64_t x) {
  return (3.0 * (double(up[x + 1]) - double(up[x - 1])) + 10.0 * (double(mid[x + 1]) - double(mid[x - 1])) +
          3.0 * (double(down[x + 1]) - double(down[x - 1]))) /
         16.0;
}
inline double gradient_y(const float* up, const float* down, uint64_t x) {
  return (3.0 * (double(down[x - 1]) - double(up[x - 1])) + 10.0 * (double(down[x]) - double(up[x])) +
          3.0 * (double(down[x + 1]) - double(up[x + 1]))) /
         16.0;
}

// The gradients of one interior row (columns 1 to width − 2) as doubles and rounded to
// float. Two columns at a time in SSE2 lanes, with the operations of gradient_x and
// gradient_y per lane (the division by 16 as the exact product with 1/16); a row's
// values at columns x + 1 and x + 2 are the next pair's left neighbours, and the values
// at x and x + 1 are taken from the left and right neighbours. An odd last column
// takes the scalar form.
inline void gradient_row(const float* __restrict up, const float* __restrict mid, const float* __restrict down,
                         uint64_t width, double* __restrict gx, double* __restrict gy, float* __restrict gx_float,
                         float* __restrict gy_float) {
  const __m128d three = _mm_set1_pd(3.0), ten = _mm_set1_pd(10.0), sixteenth = _mm_set1_pd(1.0 / 16.0);
  auto pair_at = [](const float* row, uint64_t x) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x))));
  };
  uint64_t x = 1;
  if (width >= 4) {
    __m128d up_left = pair_at(up, 0), mid_left = pair_at(mid, 0), down_left = pair_at(down, 0);
    for (; x + 2 < width; x += 2) {
      const __m128d up_right = pair_at(up, x + 1), mid_right = pair_at(mid, x + 1), down_right = pair_at(down, x + 1);
      const __m128d up_centre = _mm_shuffle_pd(up_left, up_right, 1);
      const __m128d down_centre = _mm_shuffle_pd(down_left, down_right, 1);
      const __m128d dx = _mm_mul_pd(
          _mm_add_pd(_mm_add_pd(_mm_mul_pd(three, _mm_sub_pd(up_right, up_left)),
                                _mm_mul_pd(ten, _mm_sub_pd(mid_right, mid_left))),
                     _mm_mul_pd(three, _mm_sub_pd(down_right, down_left))),
          sixteenth);
      const __m128d dy = _mm_mul_pd(
          _mm_add_pd(_mm_add_pd(_mm_mul_pd(three, _mm_sub_pd(down_left, up_left)),
                                _mm_mul_pd(ten, _mm_sub_pd(down_centre, up_centre))),
                     _mm_mul_pd(three, _mm_sub_pd(down_right, up_right))),
          sixteenth);
      _mm_storeu_pd(gx + x, dx);
      _mm_storeu_pd(gy + x, dy);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(gx_float + x), _mm_castps_si128(_mm_cvtpd_ps(dx)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(gy_float + x), _mm_castps_si128(_mm_cvtpd_ps(dy)));
      up_left = up_right;
      mid_left = mid_right;
      down_left = down_right;
    }
  }
  for (; x + 1 < width; ++x) {
    const double dx = gradient_x(up, mid, down, x);
    const double dy = gradient_y(up, down, x);
    gx[x] = dx;
    gy[x] = dy;
    gx_float[x] = float(dx);
    gy_float[x] = float(dy);
  }
}

// The energies of projection_energy (every point, step 1) along the trial directions in
// one pass over the points: direction j bins into row j of `rows` (row_length bins each,
// all zero on entry and left all zero), so every row receives the same additions in the
// same order as a call of its own would make. Per point, the bin positions and split
// weights of two directions at a time come from the two lanes of an SSE2 register (the
// same arithmetic per lane as the scalar form); when every direction bins, as it does for
// any point inside the working image, the bins then receive each direction's two shares
// as one two-lane float addition at a precomputed row offset. A point with a direction
// that bins nowhere takes the per-direction test of the scalar form.
inline void projection_energies(std::span<const EdgePoint> points, const std::array<double, 2 * kAngleSteps + 1>& c,
                                const std::array<double, 2 * kAngleSteps + 1>& s, double diagonal,
                                std::span<float> rows, size_t row_length,
                                std::array<double, 2 * kAngleSteps + 1>& energies) {
  constexpr size_t kDirections = 2 * kAngleSteps + 1;
  // Lanes padded to an even count; the padding lane repeats the last direction, so that
  // it bins exactly when that one does, and is never added.
  constexpr size_t kLanes = kDirections + 1;
  constexpr size_t kPairs = kLanes / 2;
  if (row_length > size_t(std::numeric_limits<int32_t>::max()) / kDirections || rows.size() < kDirections * row_length)
    dravik::internal_error("projection_energies: bad spans");
  // A point bins into [b, b + 1] with b = ⌊f⌋ when f ≥ 0 and b + 1 < row_length, that is
  // when 0 ≤ f < row_length − 1 (an integer bound, so f < bound ⟺ ⌊f⌋ < bound); a
  // position that is not a number bins nowhere. From 0 on the floor is the truncation.
  const double limit = double(row_length) - 1.0;
  alignas(16) std::array<double, kLanes> lane_c, lane_s;
  alignas(16) std::array<int32_t, 2 * kLanes> row_start{};
  for (size_t j = 0; j < kLanes; ++j) {
    const size_t d = std::min(j, kDirections - 1);
    lane_c[j] = c[d];
    lane_s[j] = s[d];
    row_start[(j / 2) * 4 + j % 2] = int32_t(d * row_length);
  }
  // Positions below 1e300 in magnitude keep f finite (|c|, |s| ≤ 1), so the lanes' least
  // and greatest f tell whether every direction bins; any other point (or diagonal) takes
  // the per-direction test.
  constexpr double kFiniteBound = 1e300;
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
  bool bounded = std::abs(diagonal) <= kFiniteBound;
  for (const EdgePoint& p : points) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
    bounded &= std::abs(p.x) <= kFiniteBound && std::abs(p.y) <= kFiniteBound;
  }
  for (size_t j = 0; j < kLanes; ++j) bounded &= std::abs(lane_c[j]) <= 1.0 && std::abs(lane_s[j]) <= 1.0;

  // shares[4k .. 4k + 3]: lower and upper share of direction 2k, then of 2k + 1;
  // offset[j]: the first of direction j's two bins in `rows`.
  alignas(16) std::array<float, 2 * kLanes> shares;
  alignas(16) std::array<int32_t, kLanes> offset;
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
  const __m128d diagonal_lanes = _mm_set1_pd(diagonal), limit_lanes = _mm_set1_pd(limit);
  float* const base = rows.data();
  for (const EdgePoint& p : points) {
    const __m128d px = _mm_set1_pd(p.x), py = _mm_set1_pd(p.y), weight = _mm_set1_pd(p.weight);
    __m128d least = _mm_set1_pd(std::numeric_limits<double>::infinity()), greatest = _mm_sub_pd(zero, least);
    for (size_t k = 0; k < kPairs; ++k) {
      const size_t j = 2 * k;
      // f = 2 (x c + y s + diagonal), then b = ⌊f⌋ and the split (1 − frac, frac) · weight.
      const __m128d f = _mm_mul_pd(
          two, _mm_add_pd(_mm_add_pd(_mm_mul_pd(px, _mm_load_pd(&lane_c[j])), _mm_mul_pd(py, _mm_load_pd(&lane_s[j]))),
                          diagonal_lanes));
      least = _mm_min_pd(least, f);
      greatest = _mm_max_pd(greatest, f);
      const __m128i bin = _mm_cvttpd_epi32(f);
      const __m128d frac = _mm_sub_pd(f, _mm_cvtepi32_pd(bin));
      const __m128 lower = _mm_cvtpd_ps(_mm_mul_pd(_mm_sub_pd(one, frac), weight));
      const __m128 upper = _mm_cvtpd_ps(_mm_mul_pd(frac, weight));
      _mm_store_ps(&shares[2 * j], _mm_unpacklo_ps(lower, upper));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&offset[j]),
                       _mm_add_epi32(bin, _mm_load_si128(reinterpret_cast<const __m128i*>(&row_start[2 * j]))));
    }
    const bool all_bin =
        bounded && _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(least, zero), _mm_cmplt_pd(greatest, limit_lanes))) == 3;
    // bins[0] += lower and bins[1] += upper, as the two low lanes of one float addition.
    auto add_shares = [&](size_t j) {
      float* bins = base + offset[j];
      const __m128 add = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&shares[2 * j])));
      const __m128 sum = _mm_add_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bins))), add);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bins), _mm_castps_si128(sum));
    };
    if (all_bin) {
      for (size_t j = 0; j < kDirections; ++j) add_shares(j);
    } else {
      for (size_t j = 0; j < kDirections; ++j) {
        const double f = 2.0 * (p.x * c[j] + p.y * s[j] + diagonal);
        if (f >= 0.0 && f < limit) add_shares(j);
      }
    }
  }
  // The touched bins of a direction lie within the positions of the points' bounding box
  // (widened by a bin each way for rounding); summing and clearing the untouched zero bins
  // around them adds exact zeros.
  for (size_t j = 0; j < kDirections; ++j) {
    float* bins = rows.data() + j * row_length;
    double first = 0.0, last = limit;
    if (std::isfinite(min_x) && std::isfinite(max_x) && std::isfinite(min_y) && std::isfinite(max_y)) {
      const double low = 2.0 * ((c[j] >= 0.0 ? min_x : max_x) * c[j] + (s[j] >= 0.0 ? min_y : max_y) * s[j] + diagonal);
      const double high = 2.0 * ((c[j] >= 0.0 ? max_x : min_x) * c[j] + (s[j] >= 0.0 ? max_y : min_y) * s[j] + diagonal);
      first = std::max(std::floor(low) - 1.0, 0.0);
      last = std::min(std::floor(high) + 2.0, limit);
    } else if (points.empty()) {
      last = -1.0;
    }
    double energy = 0.0;
    if (first <= last) {
      for (size_t b = size_t(first); b <= size_t(last); ++b) {
        energy += double(bins[b]) * double(bins[b]);
        bins[b] = 0.0f;
      }
    }
    energies[j] = energy;
  }
}

// The projection energies of the trial angles θ + kπ/360 for |k| ≤ kAngleSteps (index
// k + kAngleSteps), all binned in one pass over the points.
inline std::array<double, 2 * kAngleSteps + 1> trial_angle_energies(std::span<const EdgePoint> points,
                                                                    double theta, double diagonal,
                                                                    std::span<float> rows, size_t row_length) {
  constexpr size_t kTrials = 2 * kAngleSteps + 1;
  std::array<double, kTrials> cs, ss, energies;
  for (int k = -kAngleSteps; k <= kAngleSteps; ++k) {
    const double psi = theta + double(k) * kPi / 360.0;
    cs[size_t(k + kAngleSteps)] = std::cos(psi);
    ss[size_t(k + kAngleSteps)] = std::sin(psi);
  }
  projection_energies(points, cs, ss, diagonal, rows, row_length, energies);
  return energies;
}

// A working-frame rectangle [uL, uH] × [vL, vH] at angle (c, s) as a proposal whose
// corners are scaled per axis by W / w′ and H / h′.
inline Proposal rectangle_proposal(double u_low, double u_high, double v_low, double v_high, double c, double s,
                                   double source_width, double working_width, double source_height,
                                   double working_height, double score) {
  const double us[4] = {u_low, u_high, u_high, u_low};
  const double vs[4] = {v_low, v_low, v_high, v_high};
  Proposal out;
  for (int i = 0; i < 4; ++i) {
    const double x = us[i] * c - vs[i] * s;
    const double y = us[i] * s + vs[i] * c;
    out.corners[i] = {x * source_width / working_width, y * source_height / working_height};
  }
  out.score = score;
  return out;
}

}  // namespace detail

template <class Profile>
std::optional<Proposal> refine_band_angle_with(std::span<const EdgePoint> points, std::span<const float> gx,
                                               std::span<const float> gy, uint64_t grid_width, double angle,
                                               double x_scale, double y_scale, Band band,
                                               std::vector<EdgePoint>& selected, std::vector<float>& bins) {
  using namespace detail;
  const double c0 = std::cos(angle), s0 = std::sin(angle);
  selected.clear();
  for (const EdgePoint& p : points) {
    const double v = p.y * c0 - p.x * s0;
    if (v >= band.lower && v <= band.upper) selected.push_back(p);
  }
  const std::span<const EdgePoint> band_points(selected);
  if (band_points.size() < kMinBandPoints) return std::nullopt;

  Tensor t;
  for (const EdgePoint& p : band_points) {
    const double fx = std::floor(p.x), fy = std::floor(p.y);
    if (!(fx >= 0.0 && fy >= 0.0 && fx < double(grid_width) && fy * double(grid_width) < double(gx.size())))
      dravik::internal_error("band point outside the gradient grid");
    const uint64_t idx = grid_width * uint64_t(fy) + uint64_t(fx);
    if (idx >= gx.size() || idx >= gy.size()) dravik::internal_error("band point outside the gradient grid");
    const double a = double(gx[idx]), b = double(gy[idx]);
    t.sxx += a * a;
    t.syy += b * b;
    t.sxy += a * b;
  }
  const double coherence = Profile::coherence_numerator(t.sxx - t.syy, 2.0 * t.sxy) / (t.sxx + t.syy + 1.0);
  if (!(coherence >= kCellCoherenceMin)) return std::nullopt;
  const double theta = std::atan2(2.0 * t.sxy, t.sxx - t.syy) / 2.0;
  if (!(axial_difference(theta, angle) <= kFifteenDegrees)) return std::nullopt;

  const double grid_height = double(gx.size() / grid_width);
  const double diagonal = std::hypot(double(grid_width), grid_height);
  constexpr size_t kTrials = 2 * kAngleSteps + 1;
  const size_t row_length = size_t(std::ceil(4.0 * diagonal)) + 8;
  bins.assign(row_length * kTrials, 0.0f);
  const auto energies = trial_angle_energies(band_points, theta, diagonal, bins, row_length);
  int best_k = -kAngleSteps;
  double best_energy = -std::numeric_limits<double>::infinity();
  for (int k = -kAngleSteps; k <= kAngleSteps; ++k) {
    const double e = energies[size_t(k + kAngleSteps)];
    if (e > best_energy) {
      best_energy = e;
      best_k = k;
    }
  }
  double omega = theta + double(best_k) * kPi / 360.0;
  double deviation = axial_difference(omega, angle);
  if ((best_k == -kAngleSteps || best_k == kAngleSteps) && deviation < kHalfDegree) {
    omega = theta;
    deviation = axial_difference(theta, angle);
  }
  if (deviation < kHalfDegree || deviation > kFifteenDegrees) return std::nullopt;

  const double c = std::cos(omega), s = std::sin(omega);
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double min_y = min_x, max_y = -min_x;
  for (const EdgePoint& p : band_points) {
    const double x = p.x * c + p.y * s;
    const double y = p.y * c - p.x * s;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  const double across = max_x - min_x, along = max_y - min_y;
  if (!(across >= kAcrossMin && along >= kAlongMin)) return std::nullopt;
  const double ratio = across / along;
  if (!(ratio >= kRatioMin && ratio <= kRatioMax)) return std::nullopt;

  const double xs[4] = {min_x - 1.0, max_x + 1.0, max_x + 1.0, min_x - 1.0};
  const double ys[4] = {min_y, min_y, max_y, max_y};
  Proposal out;
  for (int i = 0; i < 4; ++i) {
    const double x = xs[i] * c - ys[i] * s;
    const double y = xs[i] * s + ys[i] * c;
    out.corners[i] = {x * x_scale, y * y_scale};
  }
  out.score = std::min(coherence, kScoreMax);
  return out;
}

// The refinements go to `out`, whose lists are cleared first and keep their storage.
template <class Profile>
void source_refinements_with(const sampling::ImageView& image, std::span<Proposal> proposals, size_t count,
                             SourceRefinements& out) {
  using namespace detail;
  constexpr int kRows = 32, kColumns = 64;
  constexpr double kAlongMinSource = 76.0, kAcrossMinSource = 12.0;
  constexpr size_t kMinSamples = 80;
  constexpr double kSureCoherence = 0.9;
  out.extended.clear();
  out.added.clear();
  const double width = double(image.width), height = double(image.height);
  count = std::min(count, proposals.size());
  for (size_t i = 0; i < count; ++i) {
    const Proposal& p = proposals[i];
    const Point c0 = p.corners[0], c1 = p.corners[1], c3 = p.corners[3];
    const double along = std::hypot(c1.x - c0.x, c1.y - c0.y);
    const double across = std::hypot(c3.x - c0.x, c3.y - c0.y);
    if (!(along >= kAlongMinSource && across >= kAcrossMinSource)) continue;
    Tensor t;
    size_t samples = 0;
    for (int r = 0; r < kRows; ++r) {
      const double tr = (double(r) + 0.5) / double(kRows);
      for (int col = 0; col < kColumns; ++col) {
        const double vc = (double(col) + 0.5) / double(kColumns);
        const double fx = std::floor(c0.x + vc * (c1.x - c0.x) + tr * (c3.x - c0.x));
        const double fy = std::floor(c0.y + vc * (c1.y - c0.y) + tr * (c3.y - c0.y));
        if (!(fx >= 1.0 && fy >= 1.0 && fx < width - 1.0 && fy < height - 1.0)) continue;
        const uint64_t x = uint64_t(fx), y = uint64_t(fy);
        const double gx = source_grey(image, x + 1, y) - source_grey(image, x - 1, y);
        const double gy = source_grey(image, x, y + 1) - source_grey(image, x, y - 1);
        if (Profile::weak_source_gradient(gx, gy)) continue;
        t.sxx += gx * gx;
        t.syy += gy * gy;
        t.sxy += gx * gy;
        ++samples;
      }
    }
    if (samples < kMinSamples) continue;
    const double coherence = Profile::coherence_numerator(t.sxx - t.syy, 2.0 * t.sxy) / (t.sxx + t.syy + 1.0);
    if (!(coherence >= kCellCoherenceMin)) continue;
    const double theta = std::atan2(2.0 * t.sxy, t.sxx - t.syy) / 2.0;
    const double alpha = std::atan2(c1.y - c0.y, c1.x - c0.x);
    double delta = std::fmod(theta - alpha + kPi / 2.0, kPi);
    if (delta < 0.0) delta += kPi;
    delta -= kPi / 2.0;
    if (std::abs(delta) < kHalfDegree || std::abs(delta) > kThirtyDegrees) continue;

    const Point c2 = p.corners[2];
    const double cx = (c0.x + c2.x) / 2.0, cy = (c0.y + c2.y) / 2.0;
    const double cd = std::cos(delta), sd = std::sin(delta);
    Proposal turned;
    for (int k = 0; k < 4; ++k) {
      const double dx = p.corners[k].x - cx, dy = p.corners[k].y - cy;
      turned.corners[k] = {cx + dx * cd - dy * sd, cy + dx * sd + dy * cd};
    }
    turned.score = std::min(coherence, kScoreMax);

    if (std::optional<Proposal> extended = source_extent(image, turned)) {
      out.extended.push_back(*extended);
      continue;
    }
    const double turned_alpha =
        std::atan2(turned.corners[1].y - turned.corners[0].y, turned.corners[1].x - turned.corners[0].x);
    if (coherence >= kSureCoherence && axial_difference(alpha, turned_alpha) <= kInPlaceTurnLimit) {
      proposals[i] = turned;
    } else {
      out.added.push_back(turned);
    }
  }
}
template <class Profile>
SourceRefinements source_refinements_with(const sampling::ImageView& image, std::span<Proposal> proposals,
                                          size_t count) {
  SourceRefinements out;
  source_refinements_with<Profile>(image, proposals, count, out);
  return out;
}

// The localizer body: the nine steps over the working image of one pass.
template <class Profile>
sampling::Result<Result> detect_body(const sampling::ImageView& image, const Pass& pass, Workspace& workspace) {
  using namespace detail;
  using dravik::numeric::saturating_add;
  using dravik::numeric::saturating_increment;
  using dravik::numeric::saturating_sub;

  constexpr uint64_t kMinSide = 3;
  if (image.width < kMinSide || image.height < kMinSide) return sampling::Error::Dimensions;
  const uint64_t W = image.width, H = image.height;
  const double source_width = double(W), source_height = double(H);

  // Step 1: working image, contrast stretch, gradients and cells.
  const double scale = std::min(pass.target / double(std::max(W, H)), 1.0);
  const uint64_t ww =
      std::max<uint64_t>(kMinSide, dravik::numeric::to_index_saturating(std::round(scale * source_width)));
  const uint64_t wh =
      std::max<uint64_t>(kMinSide, dravik::numeric::to_index_saturating(std::round(scale * source_height)));
  const double working_width = double(ww), working_height = double(wh);
  const size_t pixels = size_t(ww * wh);

  dravik::Buffer<float>& work = workspace.working;
  work.resize(pixels);
  std::array<uint64_t, 256> histogram{};
  if (pass.builder == WorkingImage::Bilinear) {
    secondary_gray(image, ww, wh, work, histogram);
  } else {
    std::vector<uint64_t>& column_offset = workspace.column_offset;
    column_offset.resize(ww);
    for (uint64_t i = 0; i < ww; ++i) {
      const uint64_t xi = std::min(
          dravik::numeric::to_index_saturating(std::floor((double(i) + 0.5) * source_width / working_width)), W - 1);
      column_offset[i] = xi * image.channels;
    }
    for (uint64_t j = 0; j < wh; ++j) {
      const uint64_t yj = std::min(
          dravik::numeric::to_index_saturating(std::floor((double(j) + 0.5) * source_height / working_height)), H - 1);
      const uint8_t* row = image.data + yj * image.stride;
      float* out = work.data() + j * ww;
      if (image.channels == 1) {
        for (uint64_t i = 0; i < ww; ++i) {
          const uint8_t g = row[column_offset[i]];
          out[i] = float(g);
          ++histogram[g];
        }
      } else {
        for (uint64_t i = 0; i < ww; ++i) {
          const uint8_t* p = row + column_offset[i];
          const uint32_t sum = 77u * p[0] + 150u * p[1] + 29u * p[2];
          out[i] = float(sum) / 256.0f;
          ++histogram[sum >> 8];
        }
      }
    }
  }

  bool stretched = false;
  {
    const uint64_t n = ww * wh;
    const uint64_t low_rank = n / 50, high_rank = 98 * n / 100;
    uint64_t lo = 255, hi = 255, running = 0;
    bool have_lo = false, have_hi = false;
    for (uint64_t bin = 0; bin < 256; ++bin) {
      running += histogram[bin];
      if (!have_lo && running > low_rank) {
        lo = bin;
        have_lo = true;
      }
      if (!have_hi && running > high_rank) {
        hi = bin;
        have_hi = true;
      }
    }
    const int64_t range = int64_t(hi) - int64_t(lo);
    if (stretch_applies(range)) {
      stretched = true;
      const double gain = std::min(192.0 / double(range), 8.0);
      const double base = double(lo);
      for (float& v : work) v = float(std::min(std::max((double(v) - base) * gain, 0.0), 255.0));
    }
  }

  // The subsampled profile computes gradients at two columns of every eight on large,
  // unstretched images, and weights each by 4.
  const bool subsampled = Profile::kMaySubsample && subsampled_mode(ww, wh, stretched);
  const double weight = subsampled ? 4.0 : 1.0;

  const uint64_t cw = (ww + kCellSize - 1) / kCellSize, ch = (wh + kCellSize - 1) / kCellSize;
  std::vector<StripeCell>& cells = workspace.cells;
  cells.assign(size_t(cw * ch), StripeCell{});
  dravik::Buffer<float>& gxs = workspace.gx;
  dravik::Buffer<float>& gys = workspace.gy;
  gxs.resize(pixels);
  gys.resize(pixels);
  if (!subsampled) {
    // Every interior pixel: a row's gradients first (an element-wise loop), then its cell
    // sums, each cell's in column order as one running sum, as pixel by pixel. The border
    // pixels get zero gradients.
    std::fill_n(gxs.begin(), ww, 0.0f);
    std::fill_n(gys.begin(), ww, 0.0f);
    std::fill_n(gxs.end() - ptrdiff_t(ww), ww, 0.0f);
    std::fill_n(gys.end() - ptrdiff_t(ww), ww, 0.0f);
    std::vector<double>& row_gx = workspace.row_gx;
    std::vector<double>& row_gy = workspace.row_gy;
    row_gx.resize(ww);
    row_gy.resize(ww);
    double* const rx = row_gx.data();
    double* const ry = row_gy.data();
    for (uint64_t y = 1; y + 1 < wh; ++y) {
      const float* up = work.data() + (y - 1) * ww;
      const float* mid = up + ww;
      const float* down = mid + ww;
      float* const ox = gxs.data() + y * ww;
      float* const oy = gys.data() + y * ww;
      ox[0] = 0.0f;
      oy[0] = 0.0f;
      ox[ww - 1] = 0.0f;
      oy[ww - 1] = 0.0f;
      detail::gradient_row(up, mid, down, ww, rx, ry, ox, oy);
      StripeCell* const row_cells = cells.data() + (y / kCellSize) * cw;
      for (uint64_t x = 1; x + 1 < ww;) {
        StripeCell& cell = row_cells[x / kCellSize];
        const uint64_t end = std::min((x / kCellSize + 1) * kCellSize, ww - 1);
        double sxx = cell.sxx, sxy = cell.sxy, syy = cell.syy;
        for (; x < end; ++x) {
          sxx += weight * rx[x] * rx[x];
          sxy += weight * rx[x] * ry[x];
          syy += weight * ry[x] * ry[x];
        }
        cell.sxx = sxx;
        cell.sxy = sxy;
        cell.syy = syy;
      }
    }
  } else {
    // Only the pixels of subsampled_columns get a gradient; the planes' other pixels keep
    // whatever they held, and nothing reads them.
    auto gradient_at = [&](uint64_t x, uint64_t y) {
      const float* up = work.data() + (y - 1) * ww;
      const float* mid = up + ww;
      const float* down = mid + ww;
      const double gx = gradient_x(up, mid, down, x);
      const double gy = gradient_y(up, down, x);
      gxs[y * ww + x] = float(gx);
      gys[y * ww + x] = float(gy);
      StripeCell& cell = cells[(y / kCellSize) * cw + x / kCellSize];
      cell.sxx += weight * gx * gx;
      cell.sxy += weight * gx * gy;
      cell.syy += weight * gy * gy;
    };
    for (uint64_t y = 1; y + 1 < wh; ++y) {
      for (uint64_t base = 0; base + 1 < ww; base += kCellSize) {
        for (const uint64_t x : subsampled_columns(base, y, ww)) gradient_at(x, y);
      }
    }
  }
  for (StripeCell& cell : cells) {
    const Tensor t{cell.sxx, cell.sxy, cell.syy};
    cell.angle = tensor_angle(t);
    cell.stripe = tensor_energy(t) > kCellEnergyMin && tensor_coherence(t) > kCellCoherenceMin;
  }

  Result result;

  // Step 2: connected components of stripe cells with similar direction.
  std::vector<uint32_t>& component_cells = workspace.component_cells;
  std::vector<CellList>& components = workspace.components;
  component_cells.clear();
  components.clear();
  {
    std::vector<uint8_t>& visited = workspace.visited;
    visited.assign(cells.size(), 0);
    std::vector<uint32_t>& queue = workspace.queue;
    for (uint64_t seed = 0; seed < cells.size(); ++seed) {
      if (!cells[seed].stripe || visited[seed]) continue;
      visited[seed] = 1;
      queue.clear();
      queue.push_back(uint32_t(seed));
      for (size_t head = 0; head < queue.size(); ++head) {
        const uint32_t c = queue[head];
        const int64_t row = c / cw, col = c % cw;
        for (int64_t r = row - 1; r <= row + 1; ++r) {
          if (r < 0 || r >= int64_t(ch)) continue;
          for (int64_t k = col - 1; k <= col + 1; ++k) {
            if (k < 0 || k >= int64_t(cw)) continue;
            const uint64_t q = uint64_t(r) * cw + uint64_t(k);
            if (visited[q] || !cells[q].stripe) continue;
            if (!(axial_difference(cells[q].angle, cells[c].angle) < kTwentyDegrees)) continue;
            visited[q] = 1;
            queue.push_back(uint32_t(q));
          }
        }
      }
      if (queue.size() >= kMinComponentCells) {
        components.push_back({component_cells.size(), queue.size()});
        component_cells.insert(component_cells.end(), queue.begin(), queue.end());
      }
    }
  }
  dravik::stable_sort(components, workspace.sort_buffer,
                      [](const CellList& a, const CellList& b) { return a.size > b.size; });
  const auto component_list = [&](size_t k) {
    return std::span<const uint32_t>(component_cells.data() + components[k].begin, components[k].size);
  };
  const size_t n_components = components.size();
  result.original_components = n_components;
  const size_t eligible = std::min(n_components, kMaxMergeEligible);
  result.merge_eligible = eligible;

  auto cells_tensor = [&](std::span<const uint32_t> list) {
    Tensor t;
    for (uint32_t c : list) {
      t.sxx += cells[c].sxx;
      t.sxy += cells[c].sxy;
      t.syy += cells[c].syy;
    }
    return t;
  };
  using Extent = CellExtent;
  auto cells_extent = [&](std::span<const uint32_t> list, double c, double s) {
    Extent e{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (uint32_t cell : list) {
      const double x0 = double((cell % cw) * kCellSize), y0 = double((cell / cw) * kCellSize);
      for (double x : {x0, x0 + double(kCellSize)}) {
        for (double y : {y0, y0 + double(kCellSize)}) {
          const double u = x * c + y * s, v = y * c - x * s;
          e.min_u = std::min(e.min_u, u);
          e.max_u = std::max(e.max_u, u);
          e.min_v = std::min(e.min_v, v);
          e.max_v = std::max(e.max_v, v);
        }
      }
    }
    return e;
  };
  std::vector<double>& component_angle = workspace.component_angle;
  component_angle.resize(eligible);
  for (size_t k = 0; k < eligible; ++k) component_angle[k] = tensor_angle(cells_tensor(component_list(k)));

  // Step 3: merging of aligned components lying side by side across the bars.
  std::vector<uint32_t>& merged_cells = workspace.merged_cells;
  std::vector<CellList>& merged = workspace.merged;
  merged_cells.clear();
  merged.clear();
  {
    std::vector<uint8_t>& taken = workspace.taken;
    taken.assign(eligible, 0);
    std::vector<Extent>& extents = workspace.extents;
    extents.resize(eligible);
    std::vector<size_t>& group = workspace.group;
    for (size_t seed = 0; seed < eligible; ++seed) {
      if (taken[seed]) continue;
      taken[seed] = 1;
      group.assign(1, seed);
      const double c = std::cos(component_angle[seed]), s = std::sin(component_angle[seed]);
      for (size_t k = 0; k < eligible; ++k) extents[k] = cells_extent(component_list(k), c, s);
      bool added = true;
      while (added && group.size() < kMaxGroupMembers) {
        added = false;
        for (size_t cand = 0; cand < eligible && group.size() < kMaxGroupMembers; ++cand) {
          if (taken[cand]) continue;
          const Extent& ec = extents[cand];
          bool near = false, rejected = false;
          for (size_t member : group) {
            saturating_increment(result.merge_checks);
            const Extent& em = extents[member];
            if (axial_difference(component_angle[cand], component_angle[member]) > kTenDegrees) {
              rejected = true;
              break;
            }
            const double lc = ec.max_v - ec.min_v, lm = em.max_v - em.min_v;
            const double shorter = std::min(lc, lm), longer = std::max(lc, lm);
            if (shorter / longer < kMergeLengthRatioMin) {
              rejected = true;
              break;
            }
            const double overlap = std::min(ec.max_v, em.max_v) - std::max(ec.min_v, em.min_v);
            if (overlap < kMergeOverlapMin * shorter) {
              rejected = true;
              break;
            }
            const double gap = std::max({0.0, em.min_u - ec.max_u, ec.min_u - em.max_u});
            if (gap <= kMergeGapMax) near = true;
          }
          if (!rejected && near) {
            taken[cand] = 1;
            group.push_back(cand);
            added = true;
          }
        }
      }
      if (group.size() >= 2) {
        const size_t begin = merged_cells.size();
        for (size_t member : group) {
          const std::span<const uint32_t> list = component_list(member);
          merged_cells.insert(merged_cells.end(), list.begin(), list.end());
        }
        merged.push_back({begin, merged_cells.size() - begin});
      }
    }
  }
  result.merged_hypotheses = merged.size();

  // Step 4: growth of small components across the bars with weaker cells.
  std::vector<uint32_t>& grown_cells = workspace.grown_cells;
  std::vector<CellList>& grown = workspace.grown;
  grown_cells.clear();
  grown.clear();
  bool growth_capped = false;
  {
    std::vector<uint32_t>& frontier = workspace.frontier;
    std::vector<uint32_t>& next = workspace.next;
    std::vector<uint32_t>& hyp = workspace.hypothesis;
    for (size_t k = 0; k < eligible; ++k) {
      const std::span<const uint32_t> component = component_list(k);
      if (component.size() < kGrowthMinCells || component.size() > kGrowthMaxSeedCells) continue;
      const double theta = component_angle[k];
      const double c = std::cos(theta), s = std::sin(theta);
      const Extent e = cells_extent(component, c, s);
      const double u_low = e.min_u - kGrowthWidening, u_high = e.max_u + kGrowthWidening;
      hyp.assign(component.begin(), component.end());
      frontier.assign(component.begin(), component.end());
      for (int round = 0; round < kGrowthRounds; ++round) {
        next.clear();
        for (uint32_t f : frontier) {
          const int64_t row = f / cw, col = f % cw;
          for (int64_t r = row - 1; r <= row + 1; ++r) {
            if (r < 0 || r >= int64_t(ch)) continue;
            for (int64_t kk = col - 1; kk <= col + 1; ++kk) {
              if (kk < 0 || kk >= int64_t(cw)) continue;
              const uint32_t q = uint32_t(uint64_t(r) * cw + uint64_t(kk));
              if (std::find(hyp.begin(), hyp.end(), q) != hyp.end()) continue;
              if (hyp.size() >= kGrowthCapCells) continue;
              const StripeCell& cell = cells[q];
              const Tensor t{cell.sxx, cell.sxy, cell.syy};
              if (!(tensor_energy(t) > kCellEnergyMin)) continue;
              if (!(tensor_coherence(t) >= kGrowthCoherenceMin)) continue;
              if (!(axial_difference(cell.angle, theta) <= kTwentyDegrees)) continue;
              const double x = double(uint64_t(kk) * kCellSize + kCellSize / 2);
              const double y = double(uint64_t(r) * kCellSize + kCellSize / 2);
              const double u = x * c + y * s, v = y * c - x * s;
              if (!(u >= u_low && u <= u_high && v >= e.min_v && v <= e.max_v)) continue;
              hyp.push_back(q);
              next.push_back(q);
            }
          }
        }
        if (next.empty()) break;
        std::swap(frontier, next);
      }
      if (hyp.size() >= kGrowthCapCells) growth_capped = true;
      if (hyp.size() > component.size()) {
        grown.push_back({grown_cells.size(), hyp.size()});
        grown_cells.insert(grown_cells.end(), hyp.begin(), hyp.end());
      }
    }
  }

  // Step 5: hypothesis evaluation.
  const size_t first_grown = n_components + merged.size();
  const size_t total = first_grown + grown.size();
  auto hypothesis = [&](size_t i) {
    if (i < n_components) return component_list(i);
    if (i < first_grown) {
      const CellList& l = merged[i - n_components];
      return std::span<const uint32_t>(merged_cells.data() + l.begin, l.size);
    }
    const CellList& l = grown[i - first_grown];
    return std::span<const uint32_t>(grown_cells.data() + l.begin, l.size);
  };
  const size_t evaluated = std::min(total, kMaxEvaluatedHypotheses);
  result.refined_hypotheses = evaluated;
  result.unrefined_hypotheses = total - evaluated;

  std::vector<Proposal>& own_main = workspace.own_main;
  std::vector<Proposal>& own_grown = workspace.own_grown;
  std::vector<Proposal>& bands_main = workspace.bands_main;
  std::vector<Proposal>& bands_tall = workspace.bands_tall;
  std::vector<Proposal>& bands_grown = workspace.bands_grown;
  std::vector<Proposal>& refined_bands = workspace.refined_bands;
  for (std::vector<Proposal>* kept : {&own_main, &own_grown, &bands_main, &bands_tall, &bands_grown, &refined_bands})
    kept->clear();
  std::vector<EdgePoint>& points = workspace.points;
  std::vector<float>& bins = workspace.bins;
  std::vector<uint32_t>& bin_counts = workspace.bin_counts;
  std::vector<double>& profile = workspace.profile;
  const double diagonal = std::hypot(working_width, working_height);
  // One row of bins per trial angle (the staged search uses the first row alone).
  constexpr size_t kTrials = 2 * kAngleSteps + 1;
  const size_t row_length = size_t(std::ceil(4.0 * diagonal)) + 8;
  bins.assign(row_length * (Profile::kStagedAngleSearch ? 1 : kTrials), 0.0f);
  const double x_scale = source_width / working_width, y_scale = source_height / working_height;
  auto to_proposal = [&](double u_low, double u_high, double v_low, double v_high, double c, double s, double score) {
    return rectangle_proposal(u_low, u_high, v_low, v_high, c, s, source_width, working_width, source_height,
                              working_height, score);
  };

  for (size_t i = 0; i < evaluated; ++i) {
    const std::span<const uint32_t> cells_of = hypothesis(i);
    const Tensor sums = cells_tensor(cells_of);
    const double theta = tensor_angle(sums);
    const double score = std::min(kScoreMax, tensor_coherence(sums));

    const double ct = std::cos(theta), st = std::sin(theta);
    points.clear();
    const auto edge_point = [&](uint64_t x, uint64_t y) {
      const double gx = double(gxs[y * ww + x]), gy = double(gys[y * ww + x]);
      const double q = gx * gx + gy * gy;
      // sqrt is monotone and sqrt(324) is 18: a weaker pixel needs no root.
      if (!(q > kEdgeMagnitudeMin * kEdgeMagnitudeMin)) return;
      const double m = std::sqrt(q);
      if (m > kEdgeMagnitudeMin && std::abs(gx * ct + gy * st) > kEdgeAlignmentMin * m)
        points.push_back({double(x) + 0.5, double(y) + 0.5, m});
    };
    for (uint32_t cell : cells_of) {
      const uint64_t x0 = (cell % cw) * kCellSize, y0 = (cell / cw) * kCellSize;
      const uint64_t y_end = std::min(y0 + kCellSize, wh - 1), x_end = std::min(x0 + kCellSize, ww - 1);
      for (uint64_t y = std::max<uint64_t>(y0, 1); y < y_end; ++y) {
        if (subsampled) {
          for (const uint64_t x : subsampled_columns(x0, y, ww)) edge_point(x, y);
        } else {
          for (uint64_t x = std::max<uint64_t>(x0, 1); x < x_end; ++x) edge_point(x, y);
        }
      }
    }
    if (!enough_edge_points(points.size(), weight)) continue;

    // Dominant direction: the trial angle whose projection histogram is sharpest.
    int best_k = 0;
    if constexpr (Profile::kStagedAngleSearch) {
      auto angle_score = [&](int k, size_t step) {
        const double phi = theta + double(k) * kPi / 360.0;
        return projection_energy(points, step, std::cos(phi), std::sin(phi), diagonal,
                                 std::span<float>(bins.data(), row_length));
      };
      const size_t step = staged_point_step(points.size());
      best_k = staged_angle_offset([&](int k) { return angle_score(k, step); });
    } else {
      const auto energies = trial_angle_energies(points, theta, diagonal, bins, row_length);
      double best = -std::numeric_limits<double>::infinity();
      for (int k = -kAngleSteps; k <= kAngleSteps; ++k) {
        const double e = energies[size_t(k + kAngleSteps)];
        if (e > best) {
          best = e;
          best_k = k;
        }
      }
    }
    const double phi = theta + double(best_k) * kPi / 360.0;
    const double c = std::cos(phi), s = std::sin(phi);

    double min_u = std::numeric_limits<double>::infinity(), max_u = -min_u, min_v = min_u, max_v = -min_u;
    for (const EdgePoint& p : points) {
      const double u = p.x * c + p.y * s, v = p.y * c - p.x * s;
      min_u = std::min(min_u, u);
      max_u = std::max(max_u, u);
      min_v = std::min(min_v, v);
      max_v = std::max(max_v, v);
    }
    const double across = max_u - min_u, along = max_v - min_v, ratio = across / along;
    const bool main_group = i < first_grown;
    const bool valid = across >= kAcrossMin && along >= kAlongMin && ratio >= kRatioMin && ratio <= kRatioMax;
    const bool tall = main_group && along >= kBandAlongMin && across >= kAcrossMin && ratio < kRatioMin;
    if (!valid && !tall) continue;

    if (along >= kBandAlongMin) {
      const size_t bin_total = size_t(std::ceil(along)) + 1;
      bin_counts.assign(bin_total, 0);
      for (const EdgePoint& p : points) {
        const double j = std::floor((p.y * c - p.x * s) - min_v);
        if (j >= 0.0 && j < double(bin_total)) ++bin_counts[size_t(j)];
      }
      profile.assign(bin_total, 0.0);
      double peak = 0.0;
      for (size_t j = 0; j < bin_total; ++j) {
        const size_t from = j >= 2 ? j - 2 : 0, to = std::min(j + 2, bin_total - 1);
        double sum = 0.0;
        for (size_t q = from; q <= to; ++q) sum += double(bin_counts[q]);
        profile[j] = sum / double(to - from + 1);
        peak = std::max(peak, profile[j]);
      }
      const double floor_value = band_floor(weight, peak);
      int accepted = 0;
      size_t j = 0;
      while (j < bin_total && accepted < kMaxBandsPerHypothesis) {
        if (!(profile[j] >= floor_value)) {
          ++j;
          continue;
        }
        const size_t a = j;
        size_t b = a + 1;
        while (b < bin_total && profile[b] >= floor_value) ++b;
        j = b;
        const size_t run = b - a;
        if (run < kBandRunMin || !(double(run) <= kBandPeakFraction * along)) continue;
        const double v_low = min_v + double(a), v_high = min_v + double(b);
        double bu_low = std::numeric_limits<double>::infinity(), bu_high = -bu_low;
        for (const EdgePoint& p : points) {
          const double v = p.y * c - p.x * s;
          if (v >= v_low && v <= v_high) {
            const double u = p.x * c + p.y * s;
            bu_low = std::min(bu_low, u);
            bu_high = std::max(bu_high, u);
          }
        }
        const double band_across = bu_high - bu_low;
        if (!(band_across >= kAcrossMin)) continue;
        if (tall) {
          const double band_ratio = band_across / (v_high - v_low);
          if (!(band_ratio >= kRatioMin && band_ratio <= kRatioMax)) continue;
        }
        ++accepted;
        const Proposal band = to_proposal(bu_low - 1.0, bu_high + 1.0, v_low, v_high, c, s, score);
        (tall ? bands_tall : main_group ? bands_main : bands_grown).push_back(band);
        if (main_group) {
          if (result.band_refined < kMaxBandRefinements) {
            ++result.band_refined;
            if (std::optional<Proposal> refit =
                    refine_band_angle_with<Profile>(points, gxs, gys, ww, phi, x_scale, y_scale, Band{v_low, v_high},
                                                    workspace.band_points, workspace.band_bins))
              refined_bands.push_back(*refit);
          } else {
            saturating_increment(result.band_unexamined);
          }
        }
      }
    }

    if (valid) {
      const double pad = std::min(0.05 * along, 1.0);
      (main_group ? own_main : own_grown)
          .push_back(to_proposal(min_u - 1.0, max_u + 1.0, min_v + pad, max_v - pad, c, s, score));
    }
  }

  uint64_t omitted = saturating_add(result.unrefined_hypotheses, result.band_unexamined);

  // Step 6: full-resolution re-measurement of the proposals whose size qualifies.
  std::vector<Proposal>& list = workspace.list;
  list.clear();
  list.insert(list.end(), own_main.begin(), own_main.end());
  list.insert(list.end(), bands_main.begin(), bands_main.end());
  list.insert(list.end(), bands_tall.begin(), bands_tall.end());
  {
    std::vector<Proposal>& offered = workspace.offered;
    offered.assign(list.begin(), list.end());
    offered.insert(offered.end(), own_grown.begin(), own_grown.end());
    offered.insert(offered.end(), bands_grown.begin(), bands_grown.end());
    ExtentPlan& plan = workspace.plan;
    extent_plan(offered, true, plan);
    result.extent_eligible = plan.eligible;
    result.extent_ineligible = plan.ineligible;
    result.extent_examined = plan.examine.size();
    result.extent_unexamined = saturating_sub(plan.eligible, plan.examine.size());
    omitted = saturating_add(omitted, result.extent_unexamined);
    size_t kept = 0;
    std::vector<Proposal>& remeasured = workspace.remeasured;
    remeasured.clear();
    for (uint64_t index : plan.examine) {
      if (std::optional<Proposal> extended = source_extent(image, offered[size_t(index)])) {
        if (kept < kMaxKeptPerStage) {
          remeasured.push_back(*extended);
          ++kept;
        } else {
          saturating_increment(omitted);
        }
      }
    }
    list.insert(list.end(), remeasured.begin(), remeasured.end());
  }
  list.insert(list.end(), refined_bands.begin(), refined_bands.end());

  // Step 8: joining of fragments that no leading proposal already covers.
  if (list.size() >= 2) {
    const size_t m = std::min(list.size(), kMaxProposals);
    const double gap = 16.0 / scale, tolerance = 2.0 / scale;
    std::vector<Proposal>& joined = workspace.joined;
    joined.clear();
    for (size_t a = 0; a + 1 < m; ++a) {
      for (size_t b = a + 1; b < m; ++b) {
        const std::optional<Proposal> j = join_fragments(list[a], list[b], gap);
        if (!j) continue;
        bool covered = false;
        for (size_t q = 0; q < m && !covered; ++q) covered = covers_fragment(list[q], *j, tolerance);
        if (covered) continue;
        if (joined.size() < kMaxKeptPerStage) {
          joined.push_back(*j);
        } else {
          saturating_increment(omitted);
        }
      }
    }
    list.insert(list.end(), joined.begin(), joined.end());
  }

  // Step 9: full-resolution source refinements and the final cap.
  {
    SourceRefinements& refinements = workspace.refinements;
    source_refinements_with<Profile>(image, list, std::min(list.size(), kMaxProposals), refinements);
    for (const std::vector<Proposal>* part : {&refinements.extended, &refinements.added}) {
      const size_t keep = std::min(part->size(), kMaxKeptPerStage);
      list.insert(list.end(), part->begin(), part->begin() + ptrdiff_t(keep));
      omitted = saturating_add(omitted, part->size() - keep);
    }
  }
  result.valid_before_cap = list.size();
  if (list.size() > kMaxProposals) {
    omitted = saturating_add(omitted, list.size() - kMaxProposals);
    list.resize(kMaxProposals);
  }
  // A copy: the list keeps its storage for the next call.
  result.proposals.assign(list.begin(), list.end());
  result.omitted = omitted;
  result.work_limited = omitted != 0 || n_components > kMaxMergeEligible || growth_capped;
  return result;
}

extern template sampling::Result<Result> detect_body<FullRateProfile>(const sampling::ImageView&, const Pass&,
                                                                      Workspace&);
}  // namespace barcode_research_core::stripes
