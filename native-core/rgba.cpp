/*
 * Expands a 1, 3 or 4 channel image into tightly packed RGBA bytes held by the object, so the
 * returned span is good until the next prepare.
 */
#include "native-core/rgba.h"

#include <algorithm>

#include "common/numeric.h"
#include "common/reserve.h"

namespace barcode_research_core::rgba {

sampling::Result<std::span<const uint8_t>> RgbaImage::prepare(const sampling::ImageView& image) {
  // Zeroed first and set again after the last byte is written, so a failed call can't leave the
  // old size beside cleared data.
  width = 0;
  height = 0;
  const uint64_t w = image.width, h = image.height;
  const auto pixels = dravik::numeric::checked_mul(w, h);
  const auto bytes = pixels ? dravik::numeric::checked_mul(*pixels, uint64_t(4)) : std::nullopt;
  if (!bytes || w == 0 || h == 0 || *bytes > sampling::kMaxImageBytes) {
    data.clear();
    return sampling::Error::OutputShape;
  }
  if (!dravik::try_resize(data, *bytes)) {
    data.clear();
    return sampling::Error::Allocation;
  }
  // Tight RGBA rows lie back to back and go in one copy; another stride needs the row loop, which
  // steps over the padding.
  if (image.channels == 4 && image.stride == 4 * w) {
    std::copy(image.data, image.data + *bytes, data.begin());
  } else {
    for (uint64_t r = 0; r < h; ++r) {
      const uint8_t* src = image.data + r * image.stride;
      uint8_t* dst = data.data() + r * 4 * w;
      if (image.channels == 4) {
        std::copy(src, src + 4 * w, dst);
      } else if (image.channels == 3) {
        for (uint64_t x = 0; x < w; ++x) {
          dst[4 * x] = src[3 * x];
          dst[4 * x + 1] = src[3 * x + 1];
          dst[4 * x + 2] = src[3 * x + 2];
          dst[4 * x + 3] = 255;
        }
      } else {
        for (uint64_t x = 0; x < w; ++x) {
          dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = src[x];
          dst[4 * x + 3] = 255;
        }
      }
    }
  }
  width = w;
  height = h;
  return std::span<const uint8_t>(data);
}

}  // namespace barcode_research_core::rgba
