#include "multiformat/qr_detect/homography.h"

#include <bit>
#include <cmath>
#include <utility>

#include "common/numeric.h"

namespace barcode_multiformat::qr_detect {

std::optional<Homography> homography(const std::array<Point, 4>& from, const std::array<Point, 4>& to) {
  std::array<std::array<float, 9>, 8> m{};
  for (size_t k = 0; k < 4; ++k) {
    const float x = from[k].x, y = from[k].y, u = to[k].x, v = to[k].y;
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
    const float p = m[pivot][i];
    if (std::fabs(p) < kMinPivot) return std::nullopt;
    std::swap(m[pivot], m[i]);
    for (size_t c = i; c < 9; ++c) m[i][c] /= p;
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
  const std::optional<uint64_t> cells = dravik::numeric::checked_mul(n, n);
  if (!cells) return false;
  out.reserve(*cells);
  const auto& h = map.h;
  for (uint64_t r = 0; r < n; ++r) {
    const float v = static_cast<float>(r) + 0.5f + offset;
    for (uint64_t c = 0; c < n; ++c) {
      const float u = static_cast<float>(c) + 0.5f + offset;
      const float w = h[6] * u + h[7] * v + 1.0f;
      const float x = (h[0] * u + h[1] * v + h[2]) / w;
      const float y = (h[3] * u + h[4] * v + h[5]) / w;
      const int64_t px = floor_to_pixel(x);
      const int64_t py = floor_to_pixel(y);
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
  if (!sample_into(image, width, height, n, offset, map, out)) return std::nullopt;
  return out;
}

}  // namespace barcode_multiformat::qr_detect
