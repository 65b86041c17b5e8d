// Located but undecoded symbols and the quadrilateral measures that decide duplicates
// and coverage. Every detector adds the symbols it found but could not read through
// `Regions::add`, which keeps one region per format and place and at most 256 in all.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::regions {

// Regions held by one scan; a region refused at the cap sets `limited`.
inline constexpr size_t kMaxRegions = 256;
// Same-format regions at least this much overlapped are one place.
inline constexpr float kSamePlaceOverlap = 0.7f;
// Quads smaller than this (square pixels) are not regions.
inline constexpr float kMinRegionArea = 4.0f;

struct Region {
  std::string format;
  std::string text;  // always empty
  Quad polygon{};
  float localization_score = 0.0f;
  uint64_t support = 0;

  // JSON object value: "format", "text", "polygon", "localizationScore", "support".
  nlohmann::json serialize() const;
  // The same object as compact text appended to `out`.
  void serialize(std::string& out) const;
};

struct Regions {
  std::vector<Region> regions;
  bool limited = false;

  // Adds a region or replaces the same-format one at the same place when the new score
  // is strictly higher; refuses non-finite or tiny quads; sets `limited` at the cap.
  void add(std::string_view format, const Quad& quad, uint64_t support, float score);
};

// Absolute shoelace area of a quad (32-bit floats).
float area(const Quad& q);

// Intersection area of a and b over the smaller of their areas, in [0, 1]; 0 for
// degenerate or non-finite quads.
float overlap(const Quad& a, const Quad& b);

// Intersection area of a region and a detection over the region's area, in [0, 1].
float region_coverage(const Quad& region, const Quad& detection);

}  // namespace barcode_multiformat::regions
