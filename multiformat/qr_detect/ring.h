// The 7 × 7-module square around one QR finder, fitted to the finder's dark outer ring:
// the second reference square of one-finder recovery.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::qr_detect {

// The local frame of one finder: pixel steps of one module along its two axes, and its
// centre in pixels.
struct FinderFrame {
  Point u{};
  Point v{};
  Point c{};
};

}  // namespace barcode_multiformat::qr_detect

namespace barcode_multiformat::qr_detect::ring {

// Ring area limits in square modules (a finder ring covers 7² − 5² = 24 modules).
inline constexpr double kMinRingModules = 12.0;
inline constexpr double kMaxRingModules = 40.0;

// The square (corners top-left, top-right, bottom-right, bottom-left before rotation)
// fitted to the dark ring found from four seeds three modules from `centre`: its centre
// the ring's centroid, its side seven modules of the ring's area, its rotation from the
// ring's four-fold moment. Nothing for bad arguments, a window leaving the image, or a
// ring of the wrong size or place for every seed.
std::optional<Quad> ring_square_quad(std::span<const uint8_t> image, uint64_t image_length, uint64_t width,
                                     uint64_t height, Point centre, const FinderFrame& frame);

// The flood fill's window marks, stack and component, reused from finder to finder.
struct Scratch {
  std::vector<uint8_t> visited;
  std::vector<std::pair<int64_t, int64_t>> stack;
  std::vector<std::pair<double, double>> component;
};
// The same in the caller's scratch.
std::optional<Quad> ring_square_quad(std::span<const uint8_t> image, uint64_t image_length, uint64_t width,
                                     uint64_t height, Point centre, const FinderFrame& frame, Scratch& scratch);

}  // namespace barcode_multiformat::qr_detect::ring
