// Lines through a read's outline in the grey frame, for the frame rules that look at the
// pixels around a read (drop_continued, drop_upce_fragments): the frame read bilinearly,
// the lines' sample spacing and contrast, and the three lines' vote.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "common/numeric.h"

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

}  // namespace barcode_multiformat::acceptance
