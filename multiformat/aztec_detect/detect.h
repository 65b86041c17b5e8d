// The Aztec detector of the multi-format scan: bullseye centres in up to four binary
// images, ranked by a 9 × 9 template, a set of poses per centre (ring quads, angle
// trials and their rescalings), the 11 × 11 and 15 × 15 cores read through each pose
// for runes and mode messages, the whole symbol sampled and decoded, and the
// reference-grid refinement for large full-range symbols that did not read.
#pragma once

#include <cstdint>
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/aztec_detect/centers.h"
#include "multiformat/aztec_detect/reference_grid.h"
#include "multiformat/binarization.h"
#include "multiformat/component_geometry.h"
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

// The whole-symbol grids of one centre that did not decode, so that a pose sampling the
// same modules again skips the decoding (it would fail the same way).
class FailedGrids {
 public:
  void clear() {
    arena_.clear();
    entries_.clear();
  }
  bool contains(std::span<const uint8_t> grid) const {
    const uint64_t h = hash(grid);
    for (const Entry& e : entries_) {
      if (e.hash == h && e.size == grid.size() &&
          std::equal(grid.begin(), grid.end(), arena_.begin() + static_cast<std::ptrdiff_t>(e.offset)))
        return true;
    }
    return false;
  }
  void add(std::span<const uint8_t> grid) {
    entries_.push_back({hash(grid), arena_.size(), grid.size()});
    arena_.insert(arena_.end(), grid.begin(), grid.end());
  }

 private:
  struct Entry {
    uint64_t hash;
    size_t offset;
    size_t size;
  };
  // FNV-1a over the module bytes.
  static uint64_t hash(std::span<const uint8_t> grid) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : grid) h = (h ^ b) * 1099511628211ull;
    return h;
  }
  std::vector<uint8_t> arena_;
  std::vector<Entry> entries_;
};

// The per-centre buffers of the detector, reused from centre to centre and scan to scan.
struct Workspace {
  std::vector<uint8_t> core;
  std::vector<uint8_t> full;
  std::vector<uint8_t> oriented;
  std::vector<uint8_t> oriented_core;
  std::vector<qr_detect::Homography> found;
  component_geometry::OutlineScratch outline;
  std::vector<qr_detect::Homography> poses;
  std::vector<AngleTrial> trials;
  std::vector<ReferenceCandidate> candidates;
  FailedGrids failed;
};

// The ranking's scores, heap and order, and the centres in their new order.
struct RankScratch {
  std::vector<uint64_t> score, best;
  std::vector<size_t> order, sorting;
  std::vector<BullseyeCentre> ranked;
};

// Everything the detector keeps from one scan to the next, so that a later scan of a
// frame no larger allocates nothing (it carries no state from one scan to the next).
struct Scratch {
  RowScan scan;
  CentreScratch centre_search;
  std::vector<BullseyeCentre> centres;
  RankScratch rank;
  Workspace ws;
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
// The same in the caller's storage.
void rank_centres(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                  std::vector<BullseyeCentre>& centres, bool& limited, RankScratch& scratch);

// Sorts the angle trials by mismatches (stable) and keeps the first kMaxAngleTrials,
// setting `limited` when there are more.
void keep_angle_trials(std::vector<AngleTrial>& trials, bool& limited);

// The detector with its stage counters (the scan calls `detect`, Found in detectors.h).
Found detect_with_hooks(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
                        Hooks* hooks);
// The same in the caller's scratch.
Found detect_with_hooks(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
                        Hooks* hooks, Scratch& scratch);

}  // namespace barcode_multiformat::aztec_detect
