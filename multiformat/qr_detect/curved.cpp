/*
 * Finds and reads symbols that a plain homography misses because the surface bends along one axis.
 * The bend is modelled as a tent-shaped shift of one module coordinate as a function of the other,
 * applied before the map. The candidate search scores such shifts on the two timing lines alone,
 * which is cheap, and ranks those that beat the straight map. Recovery then takes the best few,
 * checks the header through each, samples the full grid and decodes it. The caller's scratch
 * carries the candidate list, the per-axis timing tables and the sampled grids between these
 * steps.
 */
#include "multiformat/qr_detect/curved.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "common/stable_sort.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace barcode_multiformat::qr_detect::curved {

namespace {

// Where the tent may have its top, as a fraction of the way between the two finder centres. Timing
// tables are indexed by position in this array, while a candidate stores the value itself.
constexpr float kPeaks[3] = {0.35f, 0.5f, 0.65f};

// The pixel under the bent centre of module coordinate (u, v), or kOutsideModule for
// a point that is not finite, negative or beyond the image.
uint8_t bent_pixel(std::span<const uint8_t> image, uint64_t width, uint64_t height, const Homography& map, float u,
                   float v) {
  const Point p = map.map(u, v);
  // Tested before the conversion to pixels, since NaN and infinity have no integer value; with
  // negatives gone as well, the unsigned comparisons below need to check only the upper edges.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.x < 0.0f || p.y < 0.0f) return qr::kOutsideModule;
  const int64_t x = floor_to_pixel(p.x), y = floor_to_pixel(p.y);
  if (static_cast<uint64_t>(x) >= width || static_cast<uint64_t>(y) >= height) return qr::kOutsideModule;
  return image[static_cast<uint64_t>(y) * width + static_cast<uint64_t>(x)];
}

// The bent module coordinate of (u, v) under a bend.
Point bend_point(float u, float v, float n, const BendCandidate& b) {
  // Axis 0 shifts rows as a function of the column, which bends the horizontal timing line; axis 1
  // shifts columns as a function of the row.
  if (b.axis == 0) return {u, v + displacement(u, n, b.amplitude, b.peak)};
  return {u + displacement(v, n, b.amplitude, b.peak), v};
}

// Lanes of one SSE step, and the multiple to which the timing tables are padded.
constexpr size_t kBlock = 4;

// Precomputes what no amplitude changes, so that each trial of an axis costs a few operations a
// module. The tables hold for this map, size and axis only and must be rebuilt when one of them
// changes.
void timing_modules(const Homography& map, uint64_t n, unsigned axis, TimingModules& out) {
  const float nf = static_cast<float>(n);
  const auto& h = map.h;
  out.count = n >= 17 ? static_cast<size_t>(n - 16) : 0;
  // Rounded up so that a four-lane load at the last block stays inside the vectors: n = 21 has 5
  // timing modules, padded to 8. The padding is never counted as a match.
  const size_t padded = (out.count + kBlock - 1) / kBlock * kBlock;
  for (auto& f : out.factor) f.assign(padded, 0.0f);
  out.p0.assign(padded, 0.0f);
  out.p3.assign(padded, 0.0f);
  out.p6.assign(padded, 0.0f);
  out.expected.assign(padded, 0);
  for (size_t k = 0; k < out.count; ++k) {
    const uint64_t i = 8 + k;
    const float along = static_cast<float>(i) + 0.5f;
    for (size_t q = 0; q < 3; ++q) {
      // The same tent as in displacement(), for amplitude 1; the two must agree, or the bend
      // scored here would differ from the one sampled later.
      const float t = (along - 3.5f) / (nf - 7.0f);
      out.factor[q][k] = t < kPeaks[q] ? t / kPeaks[q] : (1.0f - t) / (1.0f - kPeaks[q]);
    }
    out.p0[k] = (axis == 0 ? h[0] : h[1]) * along;
    out.p3[k] = (axis == 0 ? h[3] : h[4]) * along;
    out.p6[k] = (axis == 0 ? h[6] : h[7]) * along;
    // Timing modules alternate, dark at even indices. The run starts at 8 and ends at n - 9,
    // between the finders and their separators.
    out.expected[k] = i % 2 == 0 ? 1 : 0;
  }
}

// Timing modules of one axis that match under amplitude a and peak kPeaks[peak]: each
// module mapped and read as `bent_pixel` does (w, x and y are the map's sums with the
// moving coordinate's terms added to the fixed ones). Once fewer than `need` can match,
// the count stops and is returned as it stands (below `need`).
uint64_t timing_matches(std::span<const uint8_t> image, uint64_t width, uint64_t height, const Homography& map,
                        const TimingModules& modules, unsigned axis, float a, size_t peak, uint64_t need = 0) {
  const auto& h = map.h;
  const size_t count = modules.count;
  // Coefficients of the coordinate that the bend moves, the counterpart of those multiplied into
  // p0, p3 and p6.
  const float hw = axis == 0 ? h[7] : h[6], hx = axis == 0 ? h[1] : h[0], hy = axis == 0 ? h[4] : h[3];
  const float* factor = modules.factor[peak].data();
  uint64_t matches = 0;
#if defined(__SSE2__)
  // Four modules at a time: the same single-precision operations in each lane, the
  // pixels read one by one. 32-bit lanes hold every pixel coordinate below 2^31.
  constexpr uint64_t kLaneLimit = uint64_t{1} << 31;
  if (width < kLaneLimit && height < kLaneLimit) {
    const __m128 va = _mm_set1_ps(a), base = _mm_set1_ps(6.5f), one = _mm_set1_ps(1.0f);
    const __m128 vw = _mm_set1_ps(hw), vx = _mm_set1_ps(hx), vy = _mm_set1_ps(hy);
    const __m128 h2 = _mm_set1_ps(h[2]), h5 = _mm_set1_ps(h[5]);
    const __m128 zero = _mm_setzero_ps(), infinite = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128i iw = _mm_set1_epi32(static_cast<int32_t>(width)), ih = _mm_set1_epi32(static_cast<int32_t>(height));
    const __m128i below = _mm_set1_epi32(-1);
    alignas(16) std::array<int32_t, kBlock> xs{}, ys{}, ok{};
    for (size_t k = 0; k < count; k += kBlock) {
      // Checked once a block here but before each module in the scalar loop, so an abandoned count
      // can differ between the two; callers may rely only on its being below `need`.
      if (matches + (count - k) < need) return matches;
      const __m128 moving = _mm_add_ps(base, _mm_mul_ps(va, _mm_loadu_ps(factor + k)));
      const __m128 w = _mm_add_ps(_mm_add_ps(_mm_loadu_ps(modules.p6.data() + k), _mm_mul_ps(vw, moving)), one);
      const __m128 x =
          _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(modules.p0.data() + k), _mm_mul_ps(vx, moving)), h2), w);
      const __m128 y =
          _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(modules.p3.data() + k), _mm_mul_ps(vy, moving)), h5), w);
      // Finite and not negative (NaN fails every comparison), then the floors (truncation
      // of a non-negative float; beyond 2^31 a negative lane) inside the image.
      const __m128 finite = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmplt_ps(x, infinite)),
                                       _mm_and_ps(_mm_cmpge_ps(y, zero), _mm_cmplt_ps(y, infinite)));
      const __m128i px = _mm_cvttps_epi32(x), py = _mm_cvttps_epi32(y);
      const __m128i in = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(px, below), _mm_cmpgt_epi32(iw, px)),
                                       _mm_and_si128(_mm_cmpgt_epi32(py, below), _mm_cmpgt_epi32(ih, py)));
      _mm_store_si128(reinterpret_cast<__m128i*>(ok.data()), _mm_and_si128(in, _mm_castps_si128(finite)));
      _mm_store_si128(reinterpret_cast<__m128i*>(xs.data()), px);
      _mm_store_si128(reinterpret_cast<__m128i*>(ys.data()), py);
      const size_t lanes = std::min(kBlock, count - k);
      for (size_t l = 0; l < lanes; ++l) {
        // A module outside the image counts as a mismatch, and its lane values must not be used as
        // an index.
        if (ok[l] == 0) continue;
        const uint64_t index = static_cast<uint64_t>(ys[l]) * width + static_cast<uint64_t>(xs[l]);
        matches += image[index] == modules.expected[k + l] ? 1 : 0;
      }
    }
    return matches;
  }
#endif
  for (size_t k = 0; k < count; ++k) {
    if (matches + (count - k) < need) return matches;
    const float moving = 6.5f + a * factor[k];
    const float w = (modules.p6[k] + hw * moving) + 1.0f;
    const float x = ((modules.p0[k] + hx * moving) + h[2]) / w;
    const float y = ((modules.p3[k] + hy * moving) + h[5]) / w;
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0.0f || y < 0.0f) continue;
    const int64_t px = floor_to_pixel(x), py = floor_to_pixel(y);
    if (static_cast<uint64_t>(px) >= width || static_cast<uint64_t>(py) >= height) continue;
    matches += image[static_cast<uint64_t>(py) * width + static_cast<uint64_t>(px)] == modules.expected[k] ? 1 : 0;
  }
  return matches;
}

}  // namespace

// Zero at both finder centres (3.5 and n - 3.5), `amplitude` at the peak, and continued linearly
// outside them with the opposite sign. For n = 25, amplitude 3 and peak 0.5, w = 12.5 gives 3, w =
// 6.5 gives 1 and w = 0.5 gives -1. n must not be 7; the callers here return earlier below 17.
float displacement(float w, float n, float amplitude, float peak) {
  const float t = (w - 3.5f) / (n - 7.0f);
  const float f = t < peak ? t / peak : (1.0f - t) / (1.0f - peak);
  return amplitude * f;
}

std::vector<BendCandidate> candidates(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                      const Homography& map, uint64_t n) {
  Scratch scratch;
  candidates_into(image, width, height, map, n, scratch);
  return std::move(scratch.bends);
}

void candidates_into(std::span<const uint8_t> image, uint64_t width, uint64_t height, const Homography& map,
                     uint64_t n, Scratch& scratch) {
  std::vector<BendCandidate>& found = scratch.bends;
  found.clear();
  if (n < 17) return;
  const uint64_t timing = n - 16;
  const int64_t reach = static_cast<int64_t>(n / 3);
  TimingModules& modules = scratch.modules;
  for (unsigned axis = 0; axis < 2; ++axis) {
    timing_modules(map, n, axis, modules);
    // With amplitude 0 the tent vanishes, so any peak index gives the same count.
    const uint64_t straight = timing_matches(image, width, height, map, modules, axis, 0.0f, 0);
    // At nine tenths or more the straight map already fits this axis, and no bend is sought on it.
    if (10 * straight >= 9 * timing) continue;
    // A bend is kept with at least `need` matches: two more than straight and 85 %.
    const uint64_t need = std::max(straight + 2, (85 * timing + 99) / 100);
    for (size_t peak = 0; peak < 3; ++peak) {
      const float p = kPeaks[peak];
      // Amplitudes run in half-module steps up to about n / 6 either way: n = 21 gives -3.5 to
      // 3.5.
      for (int64_t k = -reach; k <= reach; ++k) {
        if (k == 0) continue;
        const float a = 0.5f * static_cast<float>(k);
        const uint64_t m = timing_matches(image, width, height, map, modules, axis, a, peak, need);
        // An abandoned count fails here too. With 21 timing modules, 85 % rounds up to 18: 12
        // straight matches require 18, but 17 require 19.
        if (m >= straight + 2 && 100 * m >= 85 * timing) found.push_back({m, axis, a, p});
      }
    }
  }
  if (found.size() >= 2) {
    // Most matches first, then the gentler bend; remaining ties keep search order, which matters
    // because only the first kMaxTrials are tried.
    dravik::stable_sort(found, scratch.sorting, [](const BendCandidate& x, const BendCandidate& y) {
      if (x.matches != y.matches) return x.matches > y.matches;
      return std::fabs(x.amplitude) < std::fabs(y.amplitude);
    });
  }
}

std::optional<qr::Payload> recover(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                   const Homography& map, uint64_t n, BendStats* stats) {
  Scratch scratch;
  return recover(image, width, height, map, n, stats, scratch);
}

std::optional<qr::Payload> recover(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                   const Homography& map, uint64_t n, BendStats* stats, Scratch& scratch) {
  candidates_into(image, width, height, map, n, scratch);
  const std::vector<BendCandidate>& bends = scratch.bends;
  if (stats) stats->candidates += bends.size();
  const float nf = static_cast<float>(n);
  std::vector<uint8_t>& grid = scratch.grid;
  for (size_t k = 0; k < bends.size() && k < kMaxTrials; ++k) {
    const BendCandidate& b = bends[k];
    if (stats) ++stats->gates;
    // A cheap gate that reads modules on demand, so that an implausible bend costs no full grid.
    const bool plausible = qr::plausible_image_header(n, [&](unsigned x, unsigned y) {
      const Point q = bend_point(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, nf, b);
      return bent_pixel(image, width, height, map, q.x, q.y);
    });
    if (!plausible) continue;
    grid.resize(n * n);
    for (uint64_t r = 0; r < n; ++r) {
      for (uint64_t c = 0; c < n; ++c) {
        const Point q = bend_point(static_cast<float>(c) + 0.5f, static_cast<float>(r) + 0.5f, nf, b);
        const uint8_t value = bent_pixel(image, width, height, map, q.x, q.y);
        if (value == qr::kOutsideModule) return std::nullopt;
        grid[r * n + c] = value;
      }
    }
    std::optional<qr::Payload> payload = qr::decode_matrix(grid, n);
    if (!payload) {
      std::vector<uint8_t>& transposed = scratch.transposed;
      transposed.resize(grid.size());
      // Rows and columns swapped, for a mirrored symbol: with n = 21, entry 23 (row 1, column 2)
      // takes entry 43 (row 2, column 1).
      for (size_t i = 0; i < grid.size(); ++i) transposed[i] = grid[(i % n) * n + i / n];
      payload = qr::decode_matrix(transposed, n);
    }
    if (payload) {
      if (stats) ++stats->reads;
      return payload;
    }
  }
  return std::nullopt;
}

}  // namespace barcode_multiformat::qr_detect::curved
