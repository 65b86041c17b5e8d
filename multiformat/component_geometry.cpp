/*
 * Fills a blob from a seed pixel one horizontal run at a time, keeps the outermost columns of each
 * row, and turns them into a convex hull and fitted quadrilaterals. The other functions all go
 * through outline_hull, which leaves its result in the caller's scratch lists, where the next call
 * overwrites it. The overloads without a scratch argument make their own and return copies.
 */
#include "multiformat/component_geometry.h"

#include <limits>

#include "multiformat/dm_detect.h"

namespace barcode_multiformat::component_geometry {

namespace {
constexpr uint64_t kNoColumn = std::numeric_limits<uint64_t>::max();
}  // namespace

const std::vector<Point>* outline_hull(std::span<const uint8_t> image, uint64_t width, uint64_t x, uint64_t y,
                                       const Window& w, const AreaLimits& limits, OutlineScratch& scratch) {
  if (!(w.x0 < x && x + 1 < w.x1 && w.y0 < y && y + 1 < w.y1)) return nullptr;
  const uint64_t ww = w.x1 - w.x0, wh = w.y1 - w.y0;
  const uint8_t value = image[y * width + x];
  scratch.visited.assign(ww * wh, 0);
  scratch.extent.assign(wh, {kNoColumn, 0});
  scratch.stack.clear();
  scratch.stack.emplace_back(x, y);
  auto visited = [&](uint64_t px, uint64_t py) -> uint8_t& { return scratch.visited[(py - w.y0) * ww + (px - w.x0)]; };
  auto open = [&](uint64_t px, uint64_t py) { return image[py * width + px] == value && !visited(px, py); };

  uint64_t count = 0;
  while (!scratch.stack.empty()) {
    const auto [px, py] = scratch.stack.back();
    scratch.stack.pop_back();
    // Runs above and below can both seed the same stretch; counting it twice would spoil the area
    // test.
    if (visited(px, py)) continue;
    // Keeps left − 1, right + 1 and the rows above and below inside the window for the reads that
    // follow.
    if (px <= w.x0 || py <= w.y0 || px + 1 >= w.x1 || py + 1 >= w.y1) return nullptr;
    uint64_t left = px, right = px;
    while (open(left - 1, py)) {
      --left;
      if (left == w.x0) return nullptr;
    }
    while (open(right + 1, py)) {
      ++right;
      if (right == w.x1 - 1) return nullptr;
    }
    for (uint64_t c = left; c <= right; ++c) visited(c, py) = 1;
    count += right - left + 1;
    if (static_cast<float>(count) > limits.max) return nullptr;
    auto& [lo, hi] = scratch.extent[py - w.y0];
    // A row can hold several separate runs of the blob, so its extent only ever widens.
    if (lo == kNoColumn || left < lo) lo = left;
    if (right > hi) hi = right;
    // One seed per open stretch is enough, because its fill widens both ways. A run over columns 5
    // to 9 with columns 5, 6 and 8 open above seeds 5 and 8.
    for (const uint64_t ny : {py - 1, py + 1}) {
      bool in_run = false;
      for (uint64_t c = left; c <= right; ++c) {
        const bool o = open(c, ny);
        if (o && !in_run) scratch.stack.emplace_back(c, ny);
        in_run = o;
      }
    }
  }
  if (static_cast<float>(count) < limits.min) return nullptr;

  scratch.corners.clear();
  for (uint64_t r = 0; r < wh; ++r) {
    const auto [lo, hi] = scratch.extent[r];
    if (lo == kNoColumn) continue;
    // Corners lie on pixel edges: row 7 filled from column 3 to 5 gives (3, 7), (6, 7), (6, 8) and
    // (3, 8). Gaps between runs of a row do not matter to a convex hull.
    const float yf = static_cast<float>(w.y0 + r);
    const float l = static_cast<float>(lo), rr = static_cast<float>(hi + 1);
    scratch.corners.push_back({l, yf});
    scratch.corners.push_back({rr, yf});
    scratch.corners.push_back({rr, yf + 1.0f});
    scratch.corners.push_back({l, yf + 1.0f});
  }
  dm_detect::hull(scratch.corners, scratch.hull);
  return &scratch.hull;
}

std::optional<std::vector<Point>> outline(std::span<const uint8_t> image, uint64_t width, uint64_t x, uint64_t y,
                                          const Window& window, const AreaLimits& limits, OutlineScratch& scratch) {
  const std::vector<Point>* hull = outline_hull(image, width, x, y, window, limits, scratch);
  if (!hull) return std::nullopt;
  // Copies the hull, so the result outlives the scratch lists.
  return *hull;
}

std::optional<std::vector<Point>> outline(std::span<const uint8_t> image, uint64_t width, uint64_t x, uint64_t y,
                                          const Window& window, const AreaLimits& limits) {
  OutlineScratch scratch;
  return outline(image, width, x, y, window, limits, scratch);
}

std::optional<std::vector<Quad>> quads(std::span<const uint8_t> image, uint64_t width, uint64_t x, uint64_t y,
                                       const Window& window, const AreaLimits& limits, bool& limited,
                                       OutlineScratch& scratch) {
  const std::vector<Point>* hull = outline_hull(image, width, x, y, window, limits, scratch);
  if (!hull) return std::nullopt;
  std::vector<Quad> found;
  // An outline that neither fit accepts gives an empty list, not nullopt. The polygon work list is
  // separate from the hull, which the second fit still needs.
  if (std::optional<Quad> q = dm_detect::quad(*hull, scratch.polygon)) found.push_back(*q);
  if (std::optional<Quad> q = dm_detect::enclosing_quad(*hull, limited, 0.0f)) found.push_back(*q);
  return found;
}

std::optional<std::vector<Quad>> quads(std::span<const uint8_t> image, uint64_t width, uint64_t x, uint64_t y,
                                       const Window& window, const AreaLimits& limits, bool& limited) {
  OutlineScratch scratch;
  return quads(image, width, x, y, window, limits, limited, scratch);
}

}  // namespace barcode_multiformat::component_geometry
