// The search for a QR alignment pattern (dark ring, light ring, dark centre module)
// around a predicted centre, used to refine the map of symbols of version 2 and up.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::qr_detect {

// Centres `alignment` returns at most, and mismatching modules a candidate may have.
inline constexpr size_t kMaxAlignmentCentres = 4;
inline constexpr unsigned kMaxAlignmentMismatches = 3;

// One offset of the search grid that matched: its score (lower is better) and centre.
struct AlignmentCandidate {
  float score = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
};

// Reusable lists of one search.
struct AlignmentScratch {
  std::vector<int64_t> columns;  // sample pixel columns per grid column
  std::vector<AlignmentCandidate> candidates;
};

// Up to four candidate centres, best first, more than a module size apart, of 5 × 5
// patterns within 8 modules of `centre`; step_x and step_y are one module along the
// symbol's columns and rows. Empty when nothing matches or the module size is not
// finite or at least the image's larger side. The centres replace the contents of `out`.
void alignment_into(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point centre, Point step_x,
                    Point step_y, AlignmentScratch& scratch, std::vector<Point>& out);

// The allocating form of `alignment_into`.
std::vector<Point> alignment(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point centre,
                             Point step_x, Point step_y);

}  // namespace barcode_multiformat::qr_detect
