// Projective maps from module-grid coordinates to pixels, and the grid sampler that
// reads a module matrix out of a binary image through such a map. Shared by the QR
// paths, the Aztec detector and the PDF417 rectifier.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "common/dispatch.h"
#include "common/numeric.h"
#include "multiformat/detection.h"

namespace barcode_multiformat::qr_detect {

// h0 … h7 of a 3 × 3 projective matrix in row order, the ninth entry fixed at 1:
// (u, v) ↦ ((h0 u + h1 v + h2) / w, (h3 u + h4 v + h5) / w), w = h6 u + h7 v + 1.
struct Homography {
  std::array<float, 8> h{};

  // The image of (u, v), evaluated exactly as above.
  Point map(float u, float v) const {
    const float w = h[6] * u + h[7] * v + 1.0f;
    return {(h[0] * u + h[1] * v + h[2]) / w, (h[3] * u + h[4] * v + h[5]) / w};
  }
};

// floor(v) as a signed 64-bit integer, saturating (NaN gives 0): the pixel coordinate of
// a point. Exact without a library call in the common range.
inline int64_t floor_to_pixel(float v) {
  if (v > -9.2e18f && v < 9.2e18f) {
    const int64_t i = static_cast<int64_t>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
  }
  return dravik::numeric::saturate_cast<int64_t>(v);
}

#if defined(__SSE2__)
// Images whose every pixel coordinate fits a 32-bit lane: both sides below 2^31.
inline bool fits_lanes(uint64_t width, uint64_t height) {
  return width < (uint64_t{1} << 31) && height < (uint64_t{1} << 31);
}

// floor_to_pixel of four floats in 32-bit lanes: exact where the floor fits the lane,
// 0 for NaN, and INT32_MIN (outside any image that `fits_lanes`) for any other float,
// whose floor_to_pixel is also beyond such an image.
inline __m128i floor_to_pixel_lanes(__m128 v) {
  __m128i i = _mm_cvttps_epi32(v);
  i = _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), v)));
  return _mm_andnot_si128(_mm_castps_si128(_mm_cmpunord_ps(v, v)), i);
}

// Lanes (all ones) whose coordinate q lies in 0 … limit − 1.
inline __m128i lanes_inside(__m128i q, __m128i limit) {
  return _mm_and_si128(_mm_cmpgt_epi32(q, _mm_set1_epi32(-1)), _mm_cmpgt_epi32(limit, q));
}

// The same two in eight lanes, for AVX2 bodies.
DRAVIK_AVX2 inline __m256i floor_to_pixel_lanes8(__m256 v) {
  __m256i i = _mm256_cvttps_epi32(v);
  i = _mm256_add_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(i), v, _CMP_GT_OQ)));
  return _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)), i);
}
DRAVIK_AVX2 inline __m256i lanes_inside8(__m256i q, __m256i limit) {
  return _mm256_and_si256(_mm256_cmpgt_epi32(q, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(limit, q));
}
#endif

// Smallest pivot magnitude `homography` accepts.
inline constexpr float kMinPivot = 1e-7f;

// The map sending from[k] to to[k] (k = 0 … 3), by Gauss–Jordan elimination of the
// 8 × 9 system in 32-bit floats; nothing when a pivot falls below kMinPivot.
std::optional<Homography> homography(const std::array<Point, 4>& from, const std::array<Point, 4>& to);

// The n × n module bytes (row-major) under the sample points (c + 0.5 + offset,
// r + 0.5 + offset) mapped through `map`, written to `out`; false (and `out` cleared)
// as soon as a point falls outside the image.
bool sample_into(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t n, float offset,
                 const Homography& map, std::vector<uint8_t>& out);
// The allocating form of `sample_into`.
std::optional<std::vector<uint8_t>> sample(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                           uint64_t n, float offset, const Homography& map);

}  // namespace barcode_multiformat::qr_detect
