// The spatial index that merges repeated row hits of one finder pattern into a single
// candidate: a grid of 32-pixel cells lists the candidates whose centre lies in it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::qr_detect {

// One merged finder pattern.
struct FinderCandidate {
  uint64_t count = 1;         // confirmed row hits merged into it
  std::optional<Quad> quad;   // outline of the dark 3 × 3 core, when fitted
  float x = 0.0f;             // centre in pixels (mean of the hits)
  float y = 0.0f;
  float module = 0.0f;        // module size in pixels (mean of the hits)
};

}  // namespace barcode_multiformat::qr_detect

namespace barcode_multiformat::qr_detect::finder_index {

// Side of one index cell in pixels.
inline constexpr uint64_t kCellSize = 32;

class Index {
 public:
  // An empty index over a width × height frame.
  Index(uint64_t width, uint64_t height);
  // An empty index over a 1 × 1 frame, to be reset before use.
  Index() : Index(1, 1) {}

  // Empties the index and sets it over a width × height frame; its lists keep their
  // storage, so that a search over a frame no larger allocates nothing.
  void reset(uint64_t width, uint64_t height);

  // Merges the hit (x, y) of module size m into the earliest-created candidate within
  // 2m on both axes whose module size is within a ratio of (0.4, 2.5) of m, moving
  // its centre and module size to the running means; otherwise adds a new candidate.
  void insert(float x, float y, float m);

  const std::vector<FinderCandidate>& candidates() const { return candidates_; }
  std::vector<FinderCandidate>& candidates() { return candidates_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint64_t cell_of(float x, float y) const;
  uint64_t column_of(float x) const;
  uint64_t row_of(float y) const;
  void link(uint64_t cell, uint32_t k);
  void unlink(uint64_t cell, uint32_t k);

  std::vector<FinderCandidate> candidates_;
  // The candidates of each cell as a doubly linked list (the search takes the smallest
  // position among a cell's matches, so their order does not matter): the first of each
  // cell, and each candidate's neighbours.
  std::vector<uint32_t> heads_;
  std::vector<uint32_t> next_, previous_;
  uint64_t columns_ = 1;
  uint64_t rows_ = 1;
};

}  // namespace barcode_multiformat::qr_detect::finder_index
