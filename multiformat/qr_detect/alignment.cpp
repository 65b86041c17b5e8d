#include "multiformat/qr_detect/alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/numeric.h"

namespace barcode_multiformat::qr_detect {

namespace {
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

  std::vector<Candidate> candidates;
  for (int64_t dy = -radius; dy <= radius; dy += step) {
    for (int64_t dx = -radius; dx <= radius; dx += step) {
      const float x = centre.x + static_cast<float>(dx);
      const float y = centre.y + static_cast<float>(dy);
      unsigned mismatches = 0;
      for (int j = -2; j <= 2 && mismatches <= kMaxAlignmentMismatches; ++j) {
        for (int i = -2; i <= 2 && mismatches <= kMaxAlignmentMismatches; ++i) {
          const float fi = static_cast<float>(i), fj = static_cast<float>(j);
          const int64_t px = saturate_cast<int64_t>(std::floor(x + fi * step_x.x + fj * step_y.x));
          const int64_t py = saturate_cast<int64_t>(std::floor(y + fi * step_x.y + fj * step_y.y));
          const uint8_t expected = std::max(std::abs(i), std::abs(j)) != 1 ? 1 : 0;
          if (px < 0 || py < 0 || static_cast<uint64_t>(px) >= width || static_cast<uint64_t>(py) >= height ||
              image[static_cast<uint64_t>(py) * width + static_cast<uint64_t>(px)] != expected) {
            ++mismatches;
          }
        }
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
