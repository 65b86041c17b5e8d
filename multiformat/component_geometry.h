// The outline of a blob in a binary image and the quadrilaterals fitted to it: the
// matrix detectors seed a fill inside a finder core, a finder ring or a bullseye and
// ask for the blob's convex hull and its four-corner fits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::component_geometry {

// Columns x0 … x1 − 1 and rows y0 … y1 − 1; the window lies inside the image.
struct Window {
  uint64_t x0 = 0;
  uint64_t y0 = 0;
  uint64_t x1 = 0;
  uint64_t y1 = 0;
};

// Smallest and largest pixel count of an accepted blob.
struct AreaLimits {
  float min = 0.0f;
  float max = 0.0f;
};

// Reusable work lists of the fill (a visited mark per window pixel, each row's column
// extent, the seed stack) and of the fits; a caller that fills many windows keeps one.
struct OutlineScratch {
  std::vector<uint8_t> visited;
  std::vector<std::pair<uint64_t, uint64_t>> extent;  // smallest, largest column per row
  std::vector<std::pair<uint64_t, uint64_t>> stack;   // column, row
  std::vector<Point> corners;
  std::vector<Point> hull;     // the last outline
  std::vector<Point> polygon;  // a four-corner fit's work list
};

// Convex hull of the 4-connected blob of the seed pixel's value. Nothing when the seed
// is on or next to the window border, the blob touches the border, or its pixel count
// is outside the limits (the fill stops as soon as it exceeds the maximum).
std::optional<std::vector<Point>> outline(std::span<const uint8_t> image, uint64_t width, uint64_t seed_x,
                                          uint64_t seed_y, const Window& window, const AreaLimits& limits,
                                          OutlineScratch& scratch);
// The same outline left in `scratch.hull` (valid until its next use), or null.
const std::vector<Point>* outline_hull(std::span<const uint8_t> image, uint64_t width, uint64_t seed_x,
                                       uint64_t seed_y, const Window& window, const AreaLimits& limits,
                                       OutlineScratch& scratch);
std::optional<std::vector<Point>> outline(std::span<const uint8_t> image, uint64_t width, uint64_t seed_x,
                                          uint64_t seed_y, const Window& window, const AreaLimits& limits);

// The outline's `dm_detect::quad` (when any) then its `dm_detect::enclosing_quad` with
// margin 0 (when any); nothing exactly when there is no outline. `limited` is set when
// the hull had more edges than the enclosing fit considers.
std::optional<std::vector<Quad>> quads(std::span<const uint8_t> image, uint64_t width, uint64_t seed_x,
                                       uint64_t seed_y, const Window& window, const AreaLimits& limits,
                                       bool& limited, OutlineScratch& scratch);
std::optional<std::vector<Quad>> quads(std::span<const uint8_t> image, uint64_t width, uint64_t seed_x,
                                       uint64_t seed_y, const Window& window, const AreaLimits& limits,
                                       bool& limited);

}  // namespace barcode_multiformat::component_geometry
