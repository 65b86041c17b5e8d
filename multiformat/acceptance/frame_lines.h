// Lines through a read's outline in the grey frame, for the frame test that looks at the
// pixels around a read (drop_continued): the frame read bilinearly, the lines' sample
// spacing and contrast, the three lines through a read, and their vote.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "common/numeric.h"
#include "multiformat/detection.h"

namespace barcode_multiformat::acceptance {

// Along-line sample spacing in pixels (bilinear samples).
inline constexpr float kSampleStep = 0.5f;
// Lines whose samples inside the read span fewer grey levels show no bars to compare with.
inline constexpr float kMinContrast = 16.0f;
// Across positions of the three test lines (fractions of the read's height) and the votes
// a test needs.
inline constexpr std::array<float, 3> kLineFractions = {0.25f, 0.5f, 0.75f};
inline constexpr int kVotes = 2;

// The frame read bilinearly at (x, y), with pixel (i, j) at coordinates (i, j); nothing
// outside the area the four-pixel interpolation covers.
class BilinearFrame {
 public:
  BilinearFrame(std::span<const uint8_t> grey, uint64_t width, uint64_t height)
      : grey_(grey), width_(width), height_(height) {}

  bool usable() const {
    const auto pixels = dravik::numeric::checked_mul(width_, height_);
    return width_ >= 2 && height_ >= 2 && pixels && *pixels <= grey_.size();
  }

  std::optional<float> at(float x, float y) const {
    if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(width_ - 1) && y < static_cast<float>(height_ - 1))) {
      return std::nullopt;
    }
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const uint64_t x0 = dravik::numeric::to_index_saturating(fx0), y0 = dravik::numeric::to_index_saturating(fy0);
    const float fx = x - fx0, fy = y - fy0;
    const uint8_t* row = grey_.data() + y0 * width_ + x0;
    const float top = static_cast<float>(row[0]) * (1.0f - fx) + static_cast<float>(row[1]) * fx;
    const float bottom = static_cast<float>(row[width_]) * (1.0f - fx) + static_cast<float>(row[width_ + 1]) * fx;
    return top * (1.0f - fy) + bottom * fy;
  }

 private:
  std::span<const uint8_t> grey_;
  uint64_t width_, height_;
};

// One of the lines through a read's outline, from its start side (corner 0 to 3) to its
// end side (corner 1 to 2): its ends, its direction and length, and the darkest and
// lightest of its samples inside the read (the read's own bar and space levels there).
struct ReadLine {
  float sx, sy, ex, ey;
  float ux, uy, length;
  float lo, hi;
};

// Calls `test(line)` for each of the lines through outline `q` at kLineFractions of its
// height that is at least a pixel long, no longer than the frame's perimeter (no read of the
// frame is longer), and whose samples inside the read span kMinContrast grey levels.
template <typename Test>
void for_each_read_line(const BilinearFrame& frame, const Quad& q, uint64_t width, uint64_t height, Test&& test) {
  const float longest = 2.0f * (static_cast<float>(width) + static_cast<float>(height));
  for (const float f : kLineFractions) {
    ReadLine l{};
    l.sx = q[0].x + f * (q[3].x - q[0].x);
    l.sy = q[0].y + f * (q[3].y - q[0].y);
    l.ex = q[1].x + f * (q[2].x - q[1].x);
    l.ey = q[1].y + f * (q[2].y - q[1].y);
    l.length = std::hypot(l.ex - l.sx, l.ey - l.sy);
    if (!(l.length >= 1.0f && l.length <= longest)) continue;
    l.ux = (l.ex - l.sx) / l.length;
    l.uy = (l.ey - l.sy) / l.length;
    l.lo = 255.0f;
    l.hi = 0.0f;
    const uint64_t steps = dravik::numeric::to_index_saturating(l.length / kSampleStep);
    for (uint64_t k = 0; k <= steps; ++k) {
      const float t = static_cast<float>(k) * kSampleStep;
      if (const auto v = frame.at(l.sx + t * l.ux, l.sy + t * l.uy)) {
        l.lo = std::min(l.lo, *v);
        l.hi = std::max(l.hi, *v);
      }
    }
    if (!(l.hi - l.lo >= kMinContrast)) continue;
    test(static_cast<const ReadLine&>(l));
  }
}

}  // namespace barcode_multiformat::acceptance
