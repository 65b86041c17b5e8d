// Recovery of QR symbols of versions 7 to 40 of which only one finder pattern was
// found: the version block beside that finder gives the symbol's size, the finder's
// module steps give the grid's map, and alignment patterns refine it when needed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/component_geometry.h"
#include "multiformat/detection.h"
#include "multiformat/qr_detect/finder_index.h"
#include "multiformat/qr_detect/homography.h"
#include "multiformat/qr_detect/ring.h"

namespace barcode_multiformat::qr_detect::single {

// Decode attempts and alignment refinements allowed to one detector call.
inline constexpr uint64_t kMaxAttempts = 64;
inline constexpr uint64_t kMaxRefinements = 8;
// Maps kept from one refinement.
inline constexpr size_t kMaxRefinedMaps = 8;

// A symbol decoded from one finder, with the pixel centres of its top-left, top-right
// and bottom-left finders under the map.
struct SingleRead {
  Detection detection;
  std::array<Point, 3> finders{};
};

// The frame of a quad spanning `size` modules a side, with origin corner t (0 … 3) and
// hand h (0 or 1): mean module steps along both axes and the quad's centre.
FinderFrame frame_of_quad(const Quad& q, unsigned t, unsigned h, float size);

// One sampling and decoding (straight, then transposed) through `map`; counts an
// attempt, or refuses (setting `limited`) once 64 attempts were made.
std::optional<SingleRead> decode_transform(std::span<const uint8_t> image, uint64_t image_length, uint64_t width,
                                           uint64_t height, uint64_t support, float offset, uint64_t n,
                                           const Homography& map, uint64_t& attempts, bool& limited);

// Reads the version block beside a quad taken as the top-right finder in all eight
// orientations and three offsets, and decodes the symbol it names; with `refine`, also
// through maps fitted to three alignment patterns.
std::optional<SingleRead> recover_geometry(std::span<const uint8_t> image, uint64_t image_length, uint64_t width,
                                           uint64_t height, uint64_t support, const Quad& quad, float size,
                                           uint64_t& attempts, bool& limited, uint64_t& refinements, bool refine);

// Tries each finder of `finders` alone; appends decoded symbols to `detections` and
// their finders to `used`, advancing the call's attempt and refinement counters.
// True when a cap refused work.
bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, uint64_t& attempts, uint64_t& refinements);
// The same with the caller's ring search scratch.
bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, uint64_t& attempts, uint64_t& refinements,
             ring::Scratch& ring_scratch);
// The same with the caller's ring search and ring outline scratch.
bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, uint64_t& attempts, uint64_t& refinements,
             ring::Scratch& ring_scratch, component_geometry::OutlineScratch& outline_scratch);

}  // namespace barcode_multiformat::qr_detect::single
