/*
 * Flood-fills the dark component around a finder centre from up to four seeds and turns the first
 * one of plausible area and centroid into a rotated square. Image size, frame and window are
 * checked before a pixel is read, so the fill indexes the image without bounds tests of its own.
 * Marks, stack and component live in a Scratch whose contents are reset for each seed tried, so
 * one Scratch can serve many calls in sequence. A rejected seed leads on to the next, while bad
 * arguments end the call at once.
 */
#include "multiformat/qr_detect/ring.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "common/numeric.h"
#include "multiformat/qr_detect/homography.h"

namespace barcode_multiformat::qr_detect::ring {

namespace {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The square of the ring's pixel centres (64-bit).
Quad fit_square(const std::vector<std::pair<double, double>>& pixels) {
  const double n = static_cast<double>(pixels.size());
  double sx = 0.0, sy = 0.0;
  for (const auto& [x, y] : pixels) sx += x, sy += y;
  const double mx = sx / n, my = sy / n;
  double re = 0.0, im = 0.0;
  for (const auto& [x, y] : pixels) {
    const double dx = x - mx, dy = y - my;
    // These sums are the real and imaginary parts of (dx + i·dy)⁴. The fourth power makes quarter
    // turns indistinguishable, so the four sides of the ring reinforce one angle instead of
    // cancelling.
    re += dx * dx * dx * dx - 6.0 * dx * dx * dy * dy + dy * dy * dy * dy;
    im += 4.0 * dx * dy * (dx * dx - dy * dy);
  }
  // For an upright square the corner pixels at 45° dominate and the moment points to 180°, hence
  // the added π. Both signs of atan2's result then agree: (−π + π) / 4 is 0, and (π + π) / 4 = π/2
  // is reduced to 0 by fmod.
  const double theta = std::fmod((std::atan2(im, re) + std::numbers::pi) * 0.25, std::numbers::pi / 2.0);
  // Pixels per module: 600 ring pixels give √25 = 5, so the square's side becomes 35. The caller
  // passes a non-empty list, which keeps the centroid's division defined.
  const double s = std::sqrt(n / 24.0);
  const double c = std::cos(theta), si = std::sin(theta);
  Quad quad{};
  const double corners[4][2] = {{-3.5, -3.5}, {3.5, -3.5}, {3.5, 3.5}, {-3.5, 3.5}};
  for (size_t k = 0; k < 4; ++k) {
    const double a = corners[k][0], b = corners[k][1];
    quad[k] = {static_cast<float>(mx + s * (a * c - b * si)), static_cast<float>(my + s * (b * c + a * si))};
  }
  return quad;
}

}  // namespace

std::optional<Quad> ring_square_quad(std::span<const uint8_t> image, uint64_t image_length, uint64_t width,
                                     uint64_t height, Point centre, const FinderFrame& frame) {
  Scratch scratch;
  return ring_square_quad(image, image_length, width, height, centre, frame, scratch);
}

std::optional<Quad> ring_square_quad(std::span<const uint8_t> image, uint64_t image_length, uint64_t width,
                                     uint64_t height, Point centre, const FinderFrame& frame, Scratch& scratch) {
  using dravik::numeric::checked_add;
  using dravik::numeric::checked_mul;
  if (width == 0 || height == 0) return std::nullopt;
  const std::optional<uint64_t> pixels = checked_mul(width, height);
  if (!pixels || *pixels > image_length || image_length > image.size()) return std::nullopt;
  if (!finite(centre) || !finite(frame.u) || !finite(frame.v) || !finite(frame.c)) return std::nullopt;
  const float m = std::max(std::hypot(frame.u.x, frame.u.y), std::hypot(frame.v.x, frame.v.y));
  if (!std::isfinite(m) || !(m > 0.0f)) return std::nullopt;

  // Window of radius D around the centre pixel, inside the image.
  const float r = std::ceil(5.0f * m) + 3.0f;
  // Bounding the radius by the image also bounds the window's memory. For m = 4 the radius is 23
  // and the window 47 × 47 pixels.
  if (std::isinf(r) || r > static_cast<float>(std::min(width, height))) return std::nullopt;
  const int64_t d = static_cast<int64_t>(dravik::numeric::to_index_saturating(r));
  const int64_t fx = floor_to_pixel(centre.x), fy = floor_to_pixel(centre.y);
  const std::optional<int64_t> x0 = checked_add(fx, -d), x1 = checked_add(fx, d);
  const std::optional<int64_t> y0 = checked_add(fy, -d), y1 = checked_add(fy, d);
  if (!x0 || !x1 || !y0 || !y1) return std::nullopt;
  if (*x0 < 0 || *y0 < 0 || static_cast<uint64_t>(*x1) >= width || static_cast<uint64_t>(*y1) >= height) {
    return std::nullopt;
  }
  const uint64_t side = static_cast<uint64_t>(2 * d + 1);
  const std::optional<uint64_t> cells = checked_mul(side, side);
  if (!cells) return std::nullopt;

  const double md = m;
  // For m = 4 an ideal ring has 384 pixels, and 192 to 640 are accepted.
  const double area_min = kMinRingModules * md * md, area_max = kMaxRingModules * md * md;
  const uint64_t pixel_cap = dravik::numeric::to_index_saturating(std::ceil(40.0f * m * m));

  // The ring spans 2.5 to 3.5 modules from the centre, so three modules along an axis lands in its
  // middle.
  const float seeds[4][2] = {{0.0f, -3.0f}, {3.0f, 0.0f}, {0.0f, 3.0f}, {-3.0f, 0.0f}};
  std::vector<uint8_t>& visited = scratch.visited;
  std::vector<std::pair<int64_t, int64_t>>& stack = scratch.stack;
  std::vector<std::pair<double, double>>& component = scratch.component;
  component.reserve(std::min<uint64_t>(pixel_cap, 4096));
  for (const auto& [a, b] : seeds) {
    const int64_t sx = floor_to_pixel(centre.x + a * frame.u.x + b * frame.v.x);
    const int64_t sy = floor_to_pixel(centre.y + a * frame.u.y + b * frame.v.y);
    if (sx < *x0 || sx > *x1 || sy < *y0 || sy > *y1) continue;
    visited.assign(*cells, 0);
    component.clear();
    stack.assign(1, {sx, sy});
    bool failed = false;
    while (!stack.empty() && !failed) {
      const auto [x, y] = stack.back();
      stack.pop_back();
      uint8_t& seen = visited[static_cast<uint64_t>(y - *y0) * side + static_cast<uint64_t>(x - *x0)];
      // Several neighbours can push the same pixel before it is popped; without this test it would
      // be counted twice.
      if (seen) continue;
      seen = 1;
      if (image[static_cast<uint64_t>(y) * width + static_cast<uint64_t>(x)] == 0) continue;
      // A dark pixel on the border means the component may go on outside the window, so its area
      // would be unknown.
      if (x == *x0 || x == *x1 || y == *y0 || y == *y1) {
        failed = true;
        break;
      }
      component.emplace_back(static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5);
      if (component.size() > pixel_cap) {
        failed = true;
        break;
      }
      // Every neighbour lies inside the window: the pixel is not on its border.
      stack.emplace_back(x - 1, y);
      stack.emplace_back(x + 1, y);
      stack.emplace_back(x, y - 1);
      stack.emplace_back(x, y + 1);
    }
    if (failed || component.empty()) continue;
    const double n = static_cast<double>(component.size());
    if (n < area_min || n > area_max) continue;
    double sum_x = 0.0, sum_y = 0.0;
    for (const auto& [x, y] : component) sum_x += x, sum_y += y;
    const double cx = sum_x / n - static_cast<double>(centre.x), cy = sum_y / n - static_cast<double>(centre.y);
    // A centroid over one module away shows that the fill caught something that does not surround
    // this centre.
    if (!(std::hypot(cx, cy) <= md)) continue;
    return fit_square(component);
  }
  return std::nullopt;
}

}  // namespace barcode_multiformat::qr_detect::ring
