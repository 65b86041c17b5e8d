// Finder pattern search in one binary image: sampled rows are scanned for the
// 1:1:3:1:1 run pattern, each hit is confirmed by a vertical and a horizontal cross
// check and merged in the finder index; the merged candidates are filtered, their dark
// cores outlined, and those that do not show a finder under a 7 × 7 template dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/binarization.h"
#include "multiformat/component_geometry.h"
#include "multiformat/qr_detect/finder_index.h"

namespace barcode_multiformat::qr_detect {

// Candidates kept from one image.
inline constexpr size_t kMaxFinders = 512;
// Rows scanned are height / kRowsScanned apart (at least 1).
inline constexpr uint64_t kRowsScanned = 600;

// The finders of one image, highest count first, and whether the list was cut.
struct FinderSearch {
  std::vector<FinderCandidate> candidates;
  bool cut = false;
};

// Centre coordinate and module size found by a cross check.
struct CrossHit {
  float centre = 0.0f;
  float module = 0.0f;
};

// The row step of the finder search for an image `height` pixels high.
inline uint64_t finder_row_step(uint64_t height) { return height / kRowsScanned > 1 ? height / kRowsScanned : 1; }

// Whether five run lengths show a finder's 1:1:3:1:1 proportions; `module` receives the
// module estimate (the sum over 7).
bool finder_runs(const uint64_t (&runs)[5], float& module);
// A necessary condition of finder_runs in integer arithmetic, true whenever finder_runs
// is: the cheap first test of every window of a row.
inline bool may_be_finder_runs(const uint64_t (&runs)[5]) {
  const uint64_t sum = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
  // It refuses only runs that miss a proportion by at least 0.01 module, far beyond the
  // rounding of the single-precision test, so that the test's answer never changes.
  if (sum <= 5 || sum > (uint64_t{1} << 40)) return sum > 5;  // 5 / 7 < 0.75; huge runs: the test decides
  // One-module runs within 0.15 … 1.85 modules (module = sum / 7), the centre within 1.2 … 4.8.
  auto one = [&](uint64_t r) { return 700 * r >= 14 * sum && 700 * r <= 186 * sum; };
  // The centre first: it refuses the most windows of a row.
  return 700 * runs[2] >= 119 * sum && 700 * runs[2] <= 481 * sum && one(runs[0]) && one(runs[1]) && one(runs[3]) &&
         one(runs[4]);
}

// Cross check through the dark pixel (column, row) along the column (vertical) or the
// row: five runs within 12 estimated modules in the finder proportions, at a module
// size within 0.4 … 2.5 of the estimate. The centre is a y (vertical) or an x.
std::optional<CrossHit> cross(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t column,
                              uint64_t row, float estimate, bool vertical);

// False only when the candidate has a core quad and the 7 × 7 finder template through
// it fails at all three scales.
bool isolated_finder_valid(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                           const FinderCandidate& candidate);

// The finder search's reusable lists: the merging index, one row's transitions, the core
// outlines' fill and the ordering's merge buffer.
struct FinderScratch {
  finder_index::Index index;
  std::vector<uint64_t> offsets;
  component_geometry::OutlineScratch outline;
  std::vector<FinderCandidate> sort_buffer;
};

// The finder candidates of `image`, from the row transitions of `runs` where cached.
FinderSearch finders_with_rows(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                               const binarization::RunCache* runs);
// The same candidates left in `found` (its storage reused), in the caller's scratch;
// returns whether the list was cut.
bool finders_with_rows_into(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                            const binarization::RunCache* runs, FinderScratch& scratch,
                            std::vector<FinderCandidate>& found);

}  // namespace barcode_multiformat::qr_detect
