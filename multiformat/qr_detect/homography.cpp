/*
 * Solves for the projective map through four point pairs and reads module grids through such a
 * map. The solver reduces an 8 × 9 system completely, so its last column is the answer. The
 * sampler has a four-lane path and a scalar path that evaluate the same expressions in the same
 * order; both give up at the first point outside the image and leave the output empty, so a caller
 * never sees a partial grid.
 */
#include "multiformat/qr_detect/homography.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

#include "common/numeric.h"

namespace barcode_multiformat::qr_detect {

std::optional<Homography> homography(const std::array<Point, 4>& from, const std::array<Point, 4>& to) {
  std::array<std::array<float, 9>, 8> m{};
  for (size_t k = 0; k < 4; ++k) {
    const float x = from[k].x, y = from[k].y, u = to[k].x, v = to[k].y;
    // Multiplying u = (h0 x + h1 y + h2) / w by w and moving the h6 and h7 terms to the left makes
    // the equation linear; column 8 holds the right side.
    m[2 * k] = {x, y, 1.0f, 0.0f, 0.0f, 0.0f, -u * x, -u * y, u};
    m[2 * k + 1] = {0.0f, 0.0f, 0.0f, x, y, 1.0f, -v * x, -v * y, v};
  }
  for (size_t i = 0; i < 8; ++i) {
    // Largest magnitude by bit pattern (NaN above every number), the last row on ties.
    size_t pivot = i;
    uint32_t pivot_bits = std::bit_cast<uint32_t>(std::fabs(m[i][i]));
    for (size_t r = i + 1; r < 8; ++r) {
      const uint32_t bits = std::bit_cast<uint32_t>(std::fabs(m[r][i]));
      if (bits >= pivot_bits) {
        pivot = r;
        pivot_bits = bits;
      }
    }
    // A copy is needed, because the division below turns m[i][i] into 1 at its first step.
    const float p = m[pivot][i];
    if (std::fabs(p) < kMinPivot) return std::nullopt;
    std::swap(m[pivot], m[i]);
    for (size_t c = i; c < 9; ++c) m[i][c] /= p;
    // Clearing the column above the pivot as well as below it makes back substitution unnecessary.
    for (size_t r = 0; r < 8; ++r) {
      if (r == i) continue;
      const float f = m[r][i];
      for (size_t c = i; c < 9; ++c) m[r][c] -= f * m[i][c];
    }
  }
  Homography result;
  for (size_t k = 0; k < 8; ++k) result.h[k] = m[k][8];
  return result;
}

bool sample_into(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t n, float offset,
                 const Homography& map, std::vector<uint8_t>& out) {
  out.clear();
  // Refuses an n whose square overflows before it is used as a size.
  const std::optional<uint64_t> cells = dravik::numeric::checked_mul(n, n);
  if (!cells) return false;
  out.reserve(*cells);
  const auto& h = map.h;
#if defined(__SSE2__)
  // Four columns at a time: the same single-precision sums, products and divisions in
  // each lane, the floors in 32-bit lanes, then the pixels one by one.
  if (fits_lanes(width, height) && n < (uint64_t{1} << 24)) {
    // The entry test lets both sides fit signed lanes and keeps column indices below 2^24, where
    // floats hold integers exactly.
    const __m128i iw = _mm_set1_epi32(static_cast<int32_t>(width)), ih = _mm_set1_epi32(static_cast<int32_t>(height));
    const __m128 h0 = _mm_set1_ps(h[0]), h3 = _mm_set1_ps(h[3]), h6 = _mm_set1_ps(h[6]);
    const __m128 half = _mm_set1_ps(0.5f), shift = _mm_set1_ps(offset), one = _mm_set1_ps(1.0f);
    alignas(16) std::array<int32_t, 4> xs{}, ys{};
    for (uint64_t r = 0; r < n; ++r) {
      const float v = static_cast<float>(r) + 0.5f + offset;
      // Products that depend only on the row are formed once per row.
      const __m128 h7v = _mm_set1_ps(h[7] * v), h1v = _mm_set1_ps(h[1] * v), h4v = _mm_set1_ps(h[4] * v);
      const __m128 h2 = _mm_set1_ps(h[2]), h5 = _mm_set1_ps(h[5]);
      for (uint64_t c = 0; c < n; c += 4) {
        const __m128i columns = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(c)), _mm_setr_epi32(0, 1, 2, 3));
        const __m128 u = _mm_add_ps(_mm_add_ps(_mm_cvtepi32_ps(columns), half), shift);
        const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(h6, u), h7v), one);
        const __m128 x = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(h0, u), h1v), h2), w);
        const __m128 y = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(h3, u), h4v), h5), w);
        const __m128i px = floor_to_pixel_lanes(x), py = floor_to_pixel_lanes(y);
        const int inside = _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(lanes_inside(px, iw), lanes_inside(py, ih))));
        // The last group may be partial: for n = 21 the group at column 20 has one lane, so the
        // mask is 1 and the three surplus lanes are ignored.
        const uint64_t lanes = std::min<uint64_t>(4, n - c);
        if ((inside & ((1 << lanes) - 1)) != (1 << lanes) - 1) {
          out.clear();
          return false;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(xs.data()), px);
        _mm_store_si128(reinterpret_cast<__m128i*>(ys.data()), py);
        // Reached only when the lanes in use are inside the image, so the lookups need no further
        // test.
        for (uint64_t l = 0; l < lanes; ++l) {
          out.push_back(image[static_cast<uint64_t>(ys[l]) * width + static_cast<uint64_t>(xs[l])]);
        }
      }
    }
    return true;
  }
#endif
  for (uint64_t r = 0; r < n; ++r) {
    const float v = static_cast<float>(r) + 0.5f + offset;
    for (uint64_t c = 0; c < n; ++c) {
      const float u = static_cast<float>(c) + 0.5f + offset;
      const float w = h[6] * u + h[7] * v + 1.0f;
      const float x = (h[0] * u + h[1] * v + h[2]) / w;
      const float y = (h[3] * u + h[4] * v + h[5]) / w;
      const int64_t px = floor_to_pixel(x);
      const int64_t py = floor_to_pixel(y);
      // The sign tests come first, so the casts to unsigned see only non-negative values.
      if (py < 0 || px < 0 || static_cast<uint64_t>(py) >= height || static_cast<uint64_t>(px) >= width) {
        out.clear();
        return false;
      }
      out.push_back(image[static_cast<uint64_t>(py) * width + static_cast<uint64_t>(px)]);
    }
  }
  return true;
}

std::optional<std::vector<uint8_t>> sample(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                           uint64_t n, float offset, const Homography& map) {
  std::vector<uint8_t> out;
  // Failure is distinct from an empty grid: n = 0 succeeds with an empty vector.
  if (!sample_into(image, width, height, n, offset, map, out)) return std::nullopt;
  return out;
}

}  // namespace barcode_multiformat::qr_detect
