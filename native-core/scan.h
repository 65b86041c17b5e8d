// Region geometry (the projective map that carries a region's unit square onto its
// quadrilateral in the image) and the quad scanner, the simple region reader of the
// stage interface.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native-core/contrast.h"
#include "native-core/sampling.h"

namespace barcode_research_core::scan {

// The map sending unit corners (0,0), (1,0), (1,1), (0,1) to quad corners 0 to 3 (h8 = 1).
// Either orientation is accepted; a non-finite, degenerate or non-convex quad is Geometry.
sampling::Result<sampling::Transform> transform(const Quad& quad);


// The five line positions across a region, in scanning order.
inline constexpr std::array<double, 5> kLinePositions = {0.2, 0.35, 0.5, 0.65, 0.8};
// At most this many quads per call.
inline constexpr uint64_t kMaxQuads = 64;

// The outcome of scanning one quad.
struct QuadRead {
  Quad polygon{};
  double first_position = 0.0;
  double first_start = 0.0;
  double first_end = 0.0;
  double second_position = 0.0;
  double second_start = 0.0;
  double second_end = 0.0;
  uint64_t axis = 0;
  float cost = 0.0f;
  float margin = 0.0f;
  std::array<uint8_t, 13> digits{};
  uint8_t fallback = 0;
  uint8_t status = 2;  // 0 read, 1 read on the normalised retry, 2 no read, 3 error
  sampling::Error error = sampling::Error::Geometry;  // meaningful with status 3
};

// One entry of the scanner's result list.
struct QuadScanResult {
  Quad quad{};
  uint64_t index = 0;
  uint64_t profiles = 0;  // sampled profiles with contrast, over every attempt
  uint64_t rank = 0;      // reads first (1, 2, ... in quad order), then the others
  QuadRead read{};
  uint8_t error = kNoError;  // the sampling::Error code when the quad failed

  static constexpr uint8_t kNoError = 9;
};

// The pixel point of profile sample `bin` on the line at `position`: the unit point
// (u(bin), position) on axis 0 or (position, u(bin)) on axis 1, with pixel centres at
// + 0.5; `Geometry` when the denominator is not finite or below 1e-9, or a coordinate
// is not finite.
sampling::Result<Point> project(const sampling::Transform& transform, uint64_t axis, double bin, double position);

// The simple region reader of the stage interface: five lines on each axis of each quad,
// two agreeing lines make a read.
class Scanner {
 public:
  // One result per quad (borrowed until the next call); `Parameters` for more than 64
  // quads, `Allocation` when the list cannot grow.
  sampling::Result<std::span<const QuadScanResult>> scan_regions_options(const sampling::ImageView& view,
                                                                         std::span<const Quad> quads, bool retry,
                                                                         bool dense);
  // Scans one quad with the module-grid decoder, normalising every line when asked.
  QuadRead scan_one(const sampling::ImageView& view, const Quad& quad, uint64_t& profiles, bool normalise);

  std::vector<QuadScanResult> results;
  sampling::Sampler sampler;
  contrast::Normalizer normalizer;

 private:
  // All ten lines with the run-width decoder; two lines at least 0.3 apart must agree.
  QuadRead dense_fallback(const sampling::ImageView& view, const Quad& quad, uint64_t& profiles);
};

}  // namespace barcode_research_core::scan
