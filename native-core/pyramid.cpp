/*
 * Reduces an image to grey at half size in one pass, converting pixels as the averaging loop asks
 * for them. The returned span views data, which the next reduce overwrites.
 */
#include "native-core/pyramid.h"

#include <algorithm>

#include "common/numeric.h"
#include "common/reserve.h"

namespace barcode_research_core::pyramid {

sampling::Result<std::span<const uint8_t>> HalfImage::reduce(const sampling::ImageView& image) {
  const uint64_t w = image.width, h = image.height;
  // Rounds up without forming w + 1: a width of 5 gives 3 columns, the last built from column 4
  // alone.
  const uint64_t hw = w - w / 2, hh = h - h / 2;
  const auto count = dravik::numeric::checked_mul(hw, hh);
  if (!count) return sampling::Error::Dimensions;
  if (!dravik::try_resize(data, *count)) return sampling::Error::Allocation;
  auto g = [&](uint64_t x, uint64_t y) -> uint32_t {
    const uint8_t* p = image.data + y * image.stride + x * image.channels;
    if (image.channels == 1) return p[0];
    // The weights sum to 1024, so white stays 255 after the shift.
    return (306u * p[0] + 601u * p[1] + 117u * p[2] + 512u) >> 10;
  };
  for (uint64_t oy = 0; oy < hh; ++oy) {
    const uint64_t y0 = 2 * oy, y1 = std::min(2 * oy + 1, h - 1);
    for (uint64_t ox = 0; ox < hw; ++ox) {
      const uint64_t x0 = 2 * ox, x1 = std::min(2 * ox + 1, w - 1);
      data[oy * hw + ox] = static_cast<uint8_t>((g(x0, y0) + g(x1, y0) + g(x0, y1) + g(x1, y1) + 2) >> 2);
    }
  }
  width = hw;
  height = hh;
  return std::span<const uint8_t>(data);
}

}  // namespace barcode_research_core::pyramid
