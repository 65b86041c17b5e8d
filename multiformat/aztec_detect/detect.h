// The Aztec detector of the multi-format scan: bullseye centres in up to four binary
// images, ranked by a 9 × 9 template, a set of poses per centre (ring quads, angle
// trials and their rescalings), the 11 × 11 and 15 × 15 cores read through each pose
// for runes and mode messages, the whole symbol sampled and decoded, and the
// reference-grid refinement for large full-range symbols that did not read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/aztec_detect/centers.h"
#include "multiformat/binarization.h"
#include "multiformat/detectors.h"
#include "multiformat/qr_detect/homography.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::aztec_detect {

// One angle of the rotated-template search: its template mismatches, angle (radians)
// and module.
struct AngleTrial {
  uint64_t mismatches = 0;
  float angle = 0.0f;
  float module = 0.0f;
};

// Stage counters a test can watch; they never change a result.
struct Hooks {
  std::vector<size_t> images_searched;  // image indices, in order
  uint64_t centres_processed = 0;       // centres whose poses were collected
  uint64_t centres_skipped = 0;         // centres next to a symbol already decoded
  uint64_t poses_read = 0;
  uint64_t poses_skipped = 0;           // poses without a finite grid map
  uint64_t decodes_repeated = 0;        // whole grids equal to one that already failed
  uint64_t refinements = 0;             // reference-grid stages run on candidates
  uint64_t refined_candidates = 0;
  uint64_t refined_reads = 0;           // detections that came from the refinement
};

// Caps of the search.
inline constexpr size_t kMaxCentres = 64;
inline constexpr size_t kMaxAngleTrials = 12;
inline constexpr uint64_t kTemplateCells = 81;

// Merging work that the row scans of one frame may do (RowScan, centers.h): one unit
// per pixel of the frame, and never less than the minimum. Frames of symbols, photos and
// noise take a quarter of that at most; a frame of bullseye-like texture everywhere runs
// out and is marked limited.
inline constexpr uint64_t kMergeWorkPerPixel = 1;
inline constexpr uint64_t kMinMergeWork = 65536;
uint64_t merge_budget(uint64_t pixels);

// Degrees to radians in 32-bit floats.
inline float radians(float degrees) { return degrees * 0.017453292f; }

// The map of an n × n grid (corner at (0, 0)) from a centre-relative pose, shifted by
// s = n / 2; nothing when the shift's denominator is 0 or the map is not finite.
std::optional<qr_detect::Homography> grid_map(const qr_detect::Homography& pose, float shift);

// The affine pose of module m turned by theta (radians) around (x, y).
qr_detect::Homography rotated_pose(float x, float y, float m, float theta);

// Mismatches of the 9 × 9 bullseye template under a grid map: 81 as soon as a sample
// leaves the image, limit + 1 as soon as the count exceeds the limit.
uint64_t template_error(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                        const qr_detect::Homography& map, uint64_t limit);

// Orders centres by their best template score over six angles, then by hits, then by
// position, and keeps the first kMaxCentres (setting `limited` when more remain).
void rank_centres(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                  std::vector<BullseyeCentre>& centres, bool& limited);

// Sorts the angle trials by mismatches (stable) and keeps the first kMaxAngleTrials,
// setting `limited` when there are more.
void keep_angle_trials(std::vector<AngleTrial>& trials, bool& limited);

// The detector with its stage counters (the scan calls `detect`, Found in detectors.h).
Found detect_with_hooks(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
                        Hooks* hooks);

}  // namespace barcode_multiformat::aztec_detect
