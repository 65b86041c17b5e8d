#include "multiformat/qr_detect/binarize.h"

#include <algorithm>

#include "common/dispatch.h"
#include "common/error.h"
#include "common/numeric.h"
#include "multiformat/row_threshold.h"

namespace barcode_multiformat::qr_detect {
namespace {

// Local mean threshold with running column sums over the rows of the vertical window and
// one prefix-sum pass per row. Prefix sums may wrap in 32 bits on very wide frames; their
// differences, the window sums (at most 33 × 33 × 255), are still exact.
void binarize_local(std::span<const uint8_t> grey, uint64_t width, uint64_t height, std::span<uint8_t> out,
                    LocalSums& local_sums) {
  const auto count = dravik::numeric::checked_mul(width, height);
  if (!count || *count > grey.size()) dravik::internal_error("binarize: frame larger than its buffer");
  if (out.size() < *count) dravik::internal_error("binarize: image shorter than its frame");
  local_sums.columns.assign(width, 0);
  local_sums.prefix.assign(width + 1, 0);
  // Through plain pointers: a byte store to the image could otherwise change the caller's
  // lists themselves, which keeps the compiler from vectorising the loops.
  uint32_t* const columns = local_sums.columns.data();
  uint32_t* const prefix = local_sums.prefix.data();

  auto add_row = [&](uint64_t y) {
    const uint8_t* row = grey.data() + y * width;
    for (uint64_t x = 0; x < width; ++x) columns[x] += row[x];
  };
  auto subtract_row = [&](uint64_t y) {
    const uint8_t* row = grey.data() + y * width;
    for (uint64_t x = 0; x < width; ++x) columns[x] -= row[x];
  };

  for (uint64_t y = 0; y <= std::min(height - 1, kLocalRadius); ++y) add_row(y);
  for (uint64_t y = 0; y < height; ++y) {
    if (y > 0) {
      if (y + kLocalRadius < height) add_row(y + kLocalRadius);
      if (y > kLocalRadius) subtract_row(y - kLocalRadius - 1);
    }
    const uint64_t top = y > kLocalRadius ? y - kLocalRadius : 0;
    const uint64_t bottom = std::min(height - 1, y + kLocalRadius);
    const uint32_t rows = static_cast<uint32_t>(bottom - top + 1);
    for (uint64_t x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + columns[x];

    const uint8_t* row = grey.data() + y * width;
    uint8_t* dst = out.data() + y * width;
    auto at = [&](uint64_t x) {
      const uint64_t lo = x > kLocalRadius ? x - kLocalRadius : 0;
      const uint64_t hi = std::min(width, x + kLocalRadius + 1);
      const uint32_t sum = prefix[hi] - prefix[lo];
      const uint32_t area = rows * static_cast<uint32_t>(hi - lo);
      dst[x] = (static_cast<uint32_t>(row[x]) + kLocalOffset) * area < sum ? 1 : 0;
    };
    // Columns whose window lies wholly inside the row share one area: a plain loop there
    // (the compiler vectorises it), the general form at both ends.
    const uint64_t inner_begin = std::min(width, kLocalRadius + 1);
    const uint64_t inner_end = width > kLocalRadius ? std::max(inner_begin, width - kLocalRadius) : inner_begin;
    for (uint64_t x = 0; x < inner_begin; ++x) at(x);
    const uint32_t inner_area = rows * static_cast<uint32_t>(2 * kLocalRadius + 1);
    const uint32_t* sums = prefix;
    for (uint64_t x = inner_begin; x < inner_end; ++x) {
      const uint32_t sum = sums[x + kLocalRadius + 1] - sums[x - kLocalRadius];
      dst[x] = (static_cast<uint32_t>(row[x]) + kLocalOffset) * inner_area < sum ? 1 : 0;
    }
    for (uint64_t x = inner_end; x < width; ++x) at(x);
  }
}

#if defined(__x86_64__)
// binarize_local in AVX2 lanes (integer work only: the same values).
DRAVIK_AVX2_INLINED void binarize_local_avx2(std::span<const uint8_t> grey, uint64_t width, uint64_t height,
                                             std::span<uint8_t> out, LocalSums& sums) {
  binarize_local(grey, width, height, out, sums);
}
#endif

}  // namespace

void binarize_local_into(std::span<const uint8_t> grey, uint64_t width, uint64_t height, std::span<uint8_t> out,
                         LocalSums& sums) {
  if (width == 0 || height == 0) return;
#if defined(__x86_64__)
  if (dravik::dispatch::avx2()) return binarize_local_avx2(grey, width, height, out, sums);
#endif
  binarize_local(grey, width, height, out, sums);
}

std::vector<uint8_t> binarize(std::span<const uint8_t> grey, uint64_t width, uint64_t height, bool local) {
  if (width == 0 || height == 0) return {};
  if (local) {
    const auto count = dravik::numeric::checked_mul(width, height);
    if (!count || *count > grey.size()) dravik::internal_error("binarize: frame larger than its buffer");
    std::vector<uint8_t> out(*count);
    LocalSums sums;
    binarize_local_into(grey, width, height, out, sums);
    return out;
  }
  std::vector<uint8_t> out;
  threshold_into(grey, 0, out);
  return out;
}

}  // namespace barcode_multiformat::qr_detect
