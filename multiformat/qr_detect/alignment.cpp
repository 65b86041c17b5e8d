#include "multiformat/qr_detect/alignment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "common/numeric.h"
#include "multiformat/qr_detect/homography.h"

namespace barcode_multiformat::qr_detect {

namespace {

// The 25 pattern samples (i, j) in the order they are tested: whether a candidate
// survives (at most 3 mismatches) and its mismatch count do not depend on the order, so
// the centre and the light ring, interleaved with the outer ring, come first and most
// candidates are abandoned after a few samples.
struct Sample {
  int8_t i;
  int8_t j;
};
constexpr std::array<Sample, 25> kSampleOrder = {{
    {0, 0},  {-1, -1}, {-2, -2}, {1, 1},  {2, 2},  {1, -1}, {2, -2}, {-1, 1}, {-2, 2},
    {0, -1}, {0, -2},  {0, 1},   {0, 2},  {-1, 0}, {-2, 0}, {1, 0},  {2, 0},  {-2, -1},
    {-1, -2}, {1, -2}, {2, -1},  {2, 1},  {1, 2},  {-1, 2}, {-2, 1},
}};

struct Candidate {
  float score = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
};
}  // namespace

std::vector<Point> alignment(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point centre,
                             Point step_x, Point step_y) {
  using dravik::numeric::saturate_cast;
  std::vector<Point> kept;
  const float m = (std::hypot(step_x.x, step_x.y) + std::hypot(step_y.x, step_y.y)) / 2.0f;
  // A module this large (or not a number) puts every candidate outside the image.
  if (!std::isfinite(m) || m >= static_cast<float>(std::max(width, height))) return kept;
  const int64_t radius = saturate_cast<int64_t>(std::ceil(8.0f * m));
  const int64_t step = std::max<int64_t>(1, saturate_cast<int64_t>(std::round(0.4f * m)));

  // i·step_x and j·step_y for i, j = −2 … 2, the products of every pattern sample.
  std::array<Point, 5> along_x{}, along_y{};
  for (int k = -2; k <= 2; ++k) {
    const float f = static_cast<float>(k);
    along_x[static_cast<size_t>(k + 2)] = {f * step_x.x, f * step_x.y};
    along_y[static_cast<size_t>(k + 2)] = {f * step_y.x, f * step_y.y};
  }
  // A sample's column depends only on the candidate's x and its row only on y: both are
  // computed once per column and per row of candidates (the same sums as a sample at a
  // time), as the pixel's column, or its row's first index, or −1 outside the image.
  constexpr size_t kSamples = kSampleOrder.size();
  std::array<uint8_t, kSamples> expected{};
  for (size_t k = 0; k < kSamples; ++k) {
    expected[k] = std::max(std::abs(kSampleOrder[k].i), std::abs(kSampleOrder[k].j)) != 1 ? 1 : 0;
  }
  auto column = [&](float x, size_t k) -> int64_t {
    const int i = kSampleOrder[k].i, j = kSampleOrder[k].j;
    const int64_t px = floor_to_pixel(x + along_x[static_cast<size_t>(i + 2)].x + along_y[static_cast<size_t>(j + 2)].x);
    return px < 0 || static_cast<uint64_t>(px) >= width ? -1 : px;
  };
  auto row = [&](float y, size_t k) -> int64_t {
    const int i = kSampleOrder[k].i, j = kSampleOrder[k].j;
    const int64_t py = floor_to_pixel(y + along_x[static_cast<size_t>(i + 2)].y + along_y[static_cast<size_t>(j + 2)].y);
    return py < 0 || static_cast<uint64_t>(py) >= height ? -1 : py * static_cast<int64_t>(width);
  };
  std::vector<int64_t> columns;
  for (int64_t dx = -radius; dx <= radius; dx += step) {
    const float x = centre.x + static_cast<float>(dx);
    for (size_t k = 0; k < kSamples; ++k) columns.push_back(column(x, k));
  }
  std::array<int64_t, kSamples> rows{};
  std::vector<Candidate> candidates;
  for (int64_t dy = -radius; dy <= radius; dy += step) {
    const float y = centre.y + static_cast<float>(dy);
    for (size_t k = 0; k < kSamples; ++k) rows[k] = row(y, k);
    const int64_t* cols = columns.data();
    for (int64_t dx = -radius; dx <= radius; dx += step, cols += kSamples) {
      const float x = centre.x + static_cast<float>(dx);
      unsigned mismatches = 0;
      for (size_t k = 0; k < kSamples && mismatches <= kMaxAlignmentMismatches; ++k) {
        const int64_t px = cols[k], first = rows[k];
        if (px < 0 || first < 0 || image[static_cast<uint64_t>(first + px)] != expected[k]) ++mismatches;
      }
      if (mismatches > kMaxAlignmentMismatches) continue;
      const float d2 = static_cast<float>(dx * dx + dy * dy);
      candidates.push_back({3.0f * static_cast<float>(mismatches) + 0.04f * d2 / (m * m), x, y});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return dravik::numeric::total_less(a.score, b.score);
  });
  for (const Candidate& c : candidates) {
    const bool apart = std::all_of(kept.begin(), kept.end(), [&](Point k) { return std::hypot(c.x - k.x, c.y - k.y) > m; });
    if (!apart) continue;
    kept.push_back({c.x, c.y});
    if (kept.size() == kMaxAlignmentCentres) break;
  }
  return kept;
}

}  // namespace barcode_multiformat::qr_detect
