// Band scanner: reads one region with a fixed grid of 64 scan lines, 32 across each axis,
// and groups consecutive lines that read the same digits over the same stretch, with a
// continuous image between them, into bands: the part of the region where one symbol
// was read on at least two neighbouring lines.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native-core/continuity.h"
#include "native-core/sampling.h"

namespace barcode_research_core::bands {

// One line of a band: its position across the region and its span on the forward
// profile, in samples.
struct BandLine {
  double position = 0.0;
  double start = 0.0;
  double end = 0.0;
};

struct Band {
  Quad corners{};  // first line's start, first line's end, last line's end, last line's start
  BandLine first;
  BandLine last;
  uint64_t axis = 0;
  float cost = 0.0f;
  float margin = 0.0f;
  std::array<uint8_t, 13> digits{};
};

// The lines being gathered into a band.
struct BandRun {
  BandLine first;
  BandLine last;
  uint64_t lines = 0;
  float cost = 0.0f;
  float margin = 0.0f;
  std::array<uint8_t, 13> digits{};
};

inline constexpr size_t kMaxBands = 8;
inline constexpr uint64_t kLinesPerAxis = 32;

class BandScanner {
 public:
  // The bands of the region (borrowed until the next scan), or the error that ended it.
  sampling::Result<std::span<const Band>> scan(const sampling::ImageView& image, const Quad& region);
  // Turns a finished run into a band (none for a single line, or when 8 exist); false
  // with `Geometry` when its corners do not map or do not form a convex quad.
  sampling::Result<bool> finish(const sampling::Transform& transform, uint64_t axis, const BandRun& run);

  std::vector<Band> bands;
  sampling::Sampler sampler;
  continuity::Continuity continuity;
  uint64_t lines_scanned = 0;
  bool limited = false;
};

}  // namespace barcode_research_core::bands
