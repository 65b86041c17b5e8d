// The last stage of the Aztec detector for one bullseye centre: readings of large
// full-range symbols that sampled but did not decode are scored against the symbol's
// fixed pattern (bullseye core and reference lines), and the best are refined by
// moving the map's corners until the pattern fits. Also the oriented copy of a
// sampled grid that every reading uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/detection.h"
#include "multiformat/qr.h"
#include "multiformat/qr_detect/homography.h"

namespace barcode_multiformat::aztec_detect {

// A full-range reading worth refining: its whole-symbol map (grid 0 … n to pixels),
// size, the orientation its mode message was read in, and its misfit.
struct ReferenceCandidate {
  qr_detect::Homography map;
  uint64_t size = 0;
  uint64_t rotation = 0;
  float error = 0.0f;
  bool mirrored = false;
};

// A decoded refinement: the payload and the refined grid corners in polygon order.
struct RefinedRead {
  qr::Payload payload;
  Quad corners{};
};

// Readings below this misfit become candidates; sizes below kMinRefinedSize never do.
inline constexpr float kMaxCandidateError = 0.35f;
inline constexpr uint64_t kMinRefinedSize = 35;
// Candidates refined per centre; a move must lower the misfit by more than this.
inline constexpr size_t kMaxRefined = 6;
inline constexpr float kMinImprovement = 0.0001f;
// Corner steps in modules, and passes per step.
inline constexpr std::array<float, 4> kStepFactors = {0.8f, 0.4f, 0.2f, 0.1f};
inline constexpr unsigned kPassesPerStep = 3;

// The n × n grid turned into canonical orientation: output (row, column) takes the
// input cell reached by transposing when `mirrored`, then `rotation` quarter turns
// (c, r) ← (n − 1 − r, c). A grid whose orientation marks hold under (rotation,
// mirrored) reads canonically after this copy.
std::vector<uint8_t> oriented_grid(std::span<const uint8_t> grid, size_t n, unsigned rotation, bool mirrored);
// The same copy into a reused buffer.
void oriented_grid_into(std::span<const uint8_t> grid, size_t n, unsigned rotation, bool mirrored,
                        std::vector<uint8_t>& out);

// Mean misfit in [0, 1] of the symbol's fixed pattern under `map` (bilinear reads of
// the binary image; a point outside the image counts 1). 1 for a size that is not
// full-range.
float reference_error(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                      const qr_detect::Homography& map, uint64_t n);

// Whether a reading of this misfit becomes a candidate.
inline bool is_candidate(float error) { return error < kMaxCandidateError; }

// Whether a move to misfit `error` improves on `best` by enough to keep it.
inline bool improves(float error, float best) { return error + kMinImprovement < best; }

// Adds the reading to `candidates` when it is large enough and fits the pattern (misfit
// below kMaxCandidateError).
void offer(std::span<const uint8_t> image, uint64_t width, uint64_t height, const qr_detect::Homography& map,
           uint64_t n, uint64_t rotation, bool mirrored, std::vector<ReferenceCandidate>& candidates);

// Refines the best candidates (at most kMaxRefined, by misfit) by moving their corners
// in steps of the module and decodes the first that reads. `limited` is set when more
// candidates were collected than are refined; `refined`, when given, counts the
// candidates refined.
std::optional<RefinedRead> refine(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                  std::vector<ReferenceCandidate>& candidates, float module, bool& limited,
                                  uint64_t* refined = nullptr);

}  // namespace barcode_multiformat::aztec_detect
