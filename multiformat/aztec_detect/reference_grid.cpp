/*
 * Scores a grid map by how well the symbol's fixed pattern lands on the binary image, and uses
 * that score to choose, adjust and decode readings. Readings that score well enough in offer
 * gather in the caller's vector. The refine step sorts that vector, nudges the corners of the
 * leading maps while the score falls, then samples and decodes. Orientation is applied only to the
 * sampled grid, so map and corners keep the sampling orientation throughout.
 */
#include "multiformat/aztec_detect/reference_grid.h"

#include <algorithm>
#include <cmath>

#include "common/error.h"
#include "common/numeric.h"
#include "multiformat/aztec.h"
#include "multiformat/aztec_detect/reference_points.h"

namespace barcode_multiformat::aztec_detect {

std::vector<uint8_t> oriented_grid(std::span<const uint8_t> grid, size_t n, unsigned rotation, bool mirrored) {
  std::vector<uint8_t> out;
  oriented_grid_into(grid, n, rotation, mirrored, out);
  return out;
}

// With n = 3, one turn and no mirroring, output cell (0, 0) starts at r = 0, c = 0, moves to r =
// 0, c = 2 and so takes the input's top right cell. The output must not share storage with the
// grid, which is still read while it is written.
void oriented_grid_into(std::span<const uint8_t> grid, size_t n, unsigned rotation, bool mirrored,
                        std::vector<uint8_t>& out) {
  if (grid.size() != n * n) dravik::internal_error("aztec: oriented grid of the wrong length");
  out.resize(n * n);
  for (size_t row = 0; row < n; ++row) {
    for (size_t column = 0; column < n; ++column) {
      size_t c = mirrored ? row : column;
      size_t r = mirrored ? column : row;
      for (unsigned q = 0; q < rotation; ++q) {
        const size_t nc = n - 1 - r;
        r = c;
        c = nc;
      }
      out[row * n + column] = grid[r * n + c];
    }
  }
}

float reference_error(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                      const qr_detect::Homography& map, uint64_t n) {
  const std::vector<reference_points::ReferencePoint>* points = reference_points::points(n);
  if (!points || points->empty()) return 1.0f;
  const auto pixels = dravik::numeric::checked_mul(width, height);
  // When the pixel count overflows or the span is too short, no pixel is read and every point
  // counts 1.
  const bool readable = pixels && image.size() >= *pixels;
  const auto p = [&](int64_t x, int64_t y) {
    return static_cast<float>(image[static_cast<uint64_t>(y) * width + static_cast<uint64_t>(x)] != 0 ? 1 : 0);
  };
  float sum = 0.0f;
  for (const reference_points::ReferencePoint& point : *points) {
    const Point at = map.map(point.u, point.v);
    // Pixel centres lie at half coordinates, so the shift puts them on whole numbers. A dark point
    // at x = 10.75 gives X = 10.25 and weights 0.75 and 0.25 for columns 10 and 11; if only column
    // 10 is set, its misfit is 0.25.
    const float X = at.x - 0.5f, Y = at.y - 0.5f;
    const int64_t x0 = dravik::numeric::saturate_cast<int64_t>(std::floor(X));
    const int64_t y0 = dravik::numeric::saturate_cast<int64_t>(std::floor(Y));
    float misfit = 1.0f;
    // A non-finite point is outside the image, whatever its saturated coordinates say.
    if (readable && std::isfinite(X) && std::isfinite(Y) && x0 >= 0 && y0 >= 0 &&
        static_cast<uint64_t>(x0) + 1 < width && static_cast<uint64_t>(y0) + 1 < height) {
      const float fx = X - static_cast<float>(x0), fy = Y - static_cast<float>(y0);
      const float value = (1.0f - fy) * ((1.0f - fx) * p(x0, y0) + fx * p(x0 + 1, y0)) +
                          fy * ((1.0f - fx) * p(x0, y0 + 1) + fx * p(x0 + 1, y0 + 1));
      misfit = point.dark ? 1.0f - value : value;
    }
    sum += misfit;
  }
  return sum / static_cast<float>(points->size());
}

void offer(std::span<const uint8_t> image, uint64_t width, uint64_t height, const qr_detect::Homography& map,
           uint64_t n, uint64_t rotation, bool mirrored, std::vector<ReferenceCandidate>& candidates) {
  if (n < kMinRefinedSize) return;
  const float error = reference_error(image, width, height, map, n);
  if (is_candidate(error)) candidates.push_back(ReferenceCandidate{map, n, rotation, error, mirrored});
}

std::optional<RefinedRead> refine(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                  std::vector<ReferenceCandidate>& candidates, float module, bool& limited,
                                  uint64_t* refined) {
  // Equal misfits keep the order in which they were offered.
  std::stable_sort(candidates.begin(), candidates.end(), [](const ReferenceCandidate& a, const ReferenceCandidate& b) {
    return dravik::numeric::total_less(a.error, b.error);
  });
  if (candidates.size() > kMaxRefined) limited = true;
  const size_t count = std::min(candidates.size(), kMaxRefined);
  for (size_t i = 0; i < count; ++i) {
    const ReferenceCandidate& candidate = candidates[i];
    if (refined) dravik::numeric::saturating_increment(*refined);
    const uint64_t n = candidate.size;
    const float side = static_cast<float>(n);
    const std::array<Point, 4> square = {Point{0.0f, 0.0f}, Point{side, 0.0f}, Point{side, side}, Point{0.0f, side}};
    qr_detect::Homography map = candidate.map;
    float best = reference_error(image, width, height, map, n);
    // Corners and map must describe the same placement: an accepted move updates both, and a
    // rejected one puts the coordinate back.
    std::array<Point, 4> corners = {map.map(0.0f, 0.0f), map.map(side, 0.0f), map.map(side, side),
                                    map.map(0.0f, side)};
    for (float factor : kStepFactors) {
      // With a module of 4 pixels the steps are 3.2, 1.6, 0.8 and 0.4 pixels.
      const float step = factor * module;
      for (unsigned pass = 0; pass < kPassesPerStep; ++pass) {
        bool moved = false;
        for (size_t corner = 0; corner < 4; ++corner) {
          for (int axis = 0; axis < 2; ++axis) {
            for (float delta : {-step, step}) {
              float& coordinate = axis == 0 ? corners[corner].x : corners[corner].y;
              const float before = coordinate;
              coordinate += delta;
              const auto h = qr_detect::homography(square, corners);
              if (h) {
                const float e = reference_error(image, width, height, *h, n);
                if (improves(e, best)) {
                  best = e;
                  map = *h;
                  moved = true;
                  continue;
                }
              }
              coordinate = before;
            }
          }
        }
        // Another pass would only repeat the same trials, so the search goes on to the next
        // smaller step.
        if (!moved) break;
      }
    }
    const auto grid = qr_detect::sample(image, width, height, n, 0.0f, map);
    if (!grid) continue;
    // The first payload in misfit order wins. Its corners follow the sampled grid, not the turned
    // copy.
    auto payload = aztec::decode_matrix(oriented_grid(*grid, n, static_cast<unsigned>(candidate.rotation % 4),
                                                      candidate.mirrored),
                                        n);
    if (payload) return RefinedRead{std::move(*payload), Quad{corners[0], corners[1], corners[2], corners[3]}};
  }
  return std::nullopt;
}

}  // namespace barcode_multiformat::aztec_detect
