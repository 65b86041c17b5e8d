#include "multiformat/qr_enhance.h"

#include <algorithm>

#include "common/dispatch.h"

namespace barcode_multiformat::qr_enhance {

namespace {

// Rows of horizontal sums kept at a time: the five rows of one output row's window.
constexpr uint64_t kWindowRows = 5;

// The horizontal 1 4 6 4 1 sums of one row, edge pixels repeated.
void horizontal_sums(const uint8_t* row, uint64_t width, int32_t* h) {
  auto p = [&](int64_t x) { return int32_t{row[std::clamp<int64_t>(x, 0, static_cast<int64_t>(width) - 1)]}; };
  auto at = [&](uint64_t x) {
    const int64_t i = static_cast<int64_t>(x);
    h[x] = p(i - 2) + 4 * p(i - 1) + 6 * p(i) + 4 * p(i + 1) + p(i + 2);
  };
  // Columns 2 … width − 3 need no clamping: a plain loop there, the general form at the ends.
  const uint64_t begin = std::min<uint64_t>(width, 2);
  const uint64_t end = width > 2 ? std::max(begin, width - 2) : begin;
  for (uint64_t x = 0; x < begin; ++x) at(x);
  for (uint64_t x = begin; x < end; ++x) {
    h[x] = int32_t{row[x - 2]} + 4 * int32_t{row[x - 1]} + 6 * int32_t{row[x]} + 4 * int32_t{row[x + 1]} +
           int32_t{row[x + 2]};
  }
  for (uint64_t x = end; x < width; ++x) at(x);
}

// sharpen's body.
void sharpen_frame(std::span<const uint8_t> grey, uint64_t width, uint64_t height, Sharpened& into) {
  dravik::Buffer<uint8_t>& out = into.pixels;
  dravik::Buffer<int32_t>& window = into.window;
  out.clear();
  if (width == 0 || height == 0 || grey.size() / width < height) return;
  const uint64_t size = width * height;
  // Horizontal sums of row r live in slot r mod 5; rows are summed in order, each just
  // before the first output row whose window reaches it, when the row five above it is
  // no longer needed.
  window.resize(kWindowRows * width);
  auto slot = [&](uint64_t r) { return window.data() + (r % kWindowRows) * width; };
  out.resize(size);
  const int64_t last = static_cast<int64_t>(height) - 1;
  uint64_t summed = 0;  // rows 0 … summed − 1 have been summed
  for (uint64_t y = 0; y < height; ++y) {
    for (; summed < height && summed <= y + 2; ++summed) horizontal_sums(grey.data() + summed * width, width, slot(summed));
    const int64_t r = static_cast<int64_t>(y);
    auto row = [&](int64_t k) { return slot(static_cast<uint64_t>(std::clamp<int64_t>(k, 0, last))); };
    const int32_t *r0 = row(r - 2), *r1 = row(r - 1), *r2 = row(r), *r3 = row(r + 1), *r4 = row(r + 2);
    const uint8_t* src = grey.data() + y * width;
    uint8_t* dst = out.data() + y * width;
    for (uint64_t x = 0; x < width; ++x) {
      const int32_t s = r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x];
      const int32_t blur = (s + 128) >> 8;
      dst[x] = static_cast<uint8_t>(std::clamp(3 * int32_t{src[x]} - 2 * blur, 0, 255));
    }
  }
}

#if defined(__x86_64__)
// sharpen_frame in AVX2 lanes (integer work only: the same values).
DRAVIK_AVX2_INLINED void sharpen_frame_avx2(std::span<const uint8_t> grey, uint64_t width, uint64_t height,
                                            Sharpened& into) {
  sharpen_frame(grey, width, height, into);
}
#endif

}  // namespace

void sharpen_into(std::span<const uint8_t> grey, uint64_t width, uint64_t height, Sharpened& into) {
#if defined(__x86_64__)
  if (dravik::dispatch::avx2()) return sharpen_frame_avx2(grey, width, height, into);
#endif
  sharpen_frame(grey, width, height, into);
}

std::vector<uint8_t> sharpen(std::span<const uint8_t> grey, uint64_t width, uint64_t height) {
  Sharpened into;
  sharpen_into(grey, width, height, into);
  return std::vector<uint8_t>(into.pixels.begin(), into.pixels.end());
}

}  // namespace barcode_multiformat::qr_enhance
