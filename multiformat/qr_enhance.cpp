#include "multiformat/qr_enhance.h"

#include <algorithm>

namespace barcode_multiformat::qr_enhance {

std::vector<uint8_t> sharpen(std::span<const uint8_t> grey, uint64_t width, uint64_t height) {
  std::vector<uint8_t> out;
  if (width == 0 || height == 0 || grey.size() / width < height) return out;
  const uint64_t size = width * height;
  std::vector<int32_t> horizontal(size);
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* row = grey.data() + y * width;
    int32_t* h = horizontal.data() + y * width;
    auto p = [&](int64_t x) { return int32_t{row[std::clamp<int64_t>(x, 0, static_cast<int64_t>(width) - 1)]}; };
    for (uint64_t x = 0; x < width; ++x) {
      const int64_t i = static_cast<int64_t>(x);
      h[x] = p(i - 2) + 4 * p(i - 1) + 6 * p(i) + 4 * p(i + 1) + p(i + 2);
    }
  }
  out.resize(size);
  const int64_t last = static_cast<int64_t>(height) - 1;
  for (uint64_t y = 0; y < height; ++y) {
    const int64_t r = static_cast<int64_t>(y);
    auto row = [&](int64_t k) { return horizontal.data() + static_cast<uint64_t>(std::clamp<int64_t>(k, 0, last)) * width; };
    const int32_t *r0 = row(r - 2), *r1 = row(r - 1), *r2 = row(r), *r3 = row(r + 1), *r4 = row(r + 2);
    const uint8_t* src = grey.data() + y * width;
    uint8_t* dst = out.data() + y * width;
    for (uint64_t x = 0; x < width; ++x) {
      const int32_t s = r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x];
      const int32_t blur = (s + 128) >> 8;
      dst[x] = static_cast<uint8_t>(std::clamp(3 * int32_t{src[x]} - 2 * blur, 0, 255));
    }
  }
  return out;
}

}  // namespace barcode_multiformat::qr_enhance
