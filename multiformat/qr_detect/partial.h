// Recovery of QR symbols of which only two finder patterns were found: the pair is
// placed in the symbol in every way (neighbours or diagonal, both orders), the third
// finder follows by a right angle and the size from the pair's distance and pitch.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/detection.h"
#include "multiformat/qr_detect/finder_index.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::qr_detect::partial {

// Candidates paired per call, and maps tried per call.
inline constexpr size_t kMaxCandidates = 12;
inline constexpr uint64_t kMaxMaps = 128;

// The module pitch of a finder with a core quad: the quad's perimeter over 12.
float pitch(const FinderCandidate& finder);

// Mismatches (0 … 49) of the 7 × 7 finder template through a finder's core quad;
// outside pixels count as light, no map counts 49.
uint32_t finder_errors(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
                       const FinderCandidate& finder);

// Tries pairs of `finders`; appends decoded symbols to `detections` and their two
// finders to `used`, adds located grids to `regions`. True when more than 12 candidates
// qualified or the map cap stopped the call.
bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, regions::Regions& regions);

// A finder of the pair search and its template mismatches.
struct PairCandidate {
  const FinderCandidate* finder;
  uint32_t errors;
};
// The pair search's reusable lists: its candidates, their ordering's merge buffer and
// the sampled module grid with its transpose.
struct Scratch {
  std::vector<PairCandidate> candidates, sort_buffer;
  std::vector<uint8_t> grid, transposed;
};
// The same in the caller's scratch.
bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, regions::Regions& regions, Scratch& scratch);

}  // namespace barcode_multiformat::qr_detect::partial
