// The per-scan cache of binary images of one grey frame, shared by the matrix detectors:
// each image is built the first time a detector asks for it, the transition offsets of
// sampled rows are kept per image pair, and the frame's contrast for a nested dark
// threshold is decided once. Also the two-direction gradient test of candidate centres.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/buffer.h"
#include "multiformat/qr_detect/binarize.h"

namespace barcode_multiformat::binarization {

// Binary images of the cache.
inline constexpr size_t kImageCount = 6;
// Memory allowed to one row cache, and its row limit.
inline constexpr uint64_t kRowCacheBudget = 8'126'464;
inline constexpr size_t kMaxCachedRows = 1'400;
// Charged for each row entry on top of its offsets (its bookkeeping).
inline constexpr uint64_t kRowEntryCost = 32;
// The dark class must span at least this many grey levels for the nested threshold.
inline constexpr unsigned kMinDarkSpan = 6;

// The transition offsets of sampled rows of one image pair (an image and its inverse
// change value at the same places).
struct RunCache {
  struct Entry {
    std::span<const uint32_t> offsets;  // in `pool`, valid until the cache next grows
    uint64_t row = 0;
    size_t first = 0;  // where the offsets start in `pool`, and how many
    size_t count = 0;
  };
  std::vector<Entry> rows;        // ascending by row, no repeats
  std::vector<uint32_t> pool;     // every row's offsets, in the order the rows were added
  std::vector<uint64_t> scratch;  // work list for one row
  uint64_t bytes_used = 0;        // 4 × offsets stored
  uint64_t byte_budget = kRowCacheBudget;
  bool full = false;

  // The offsets of `row`, when cached.
  const Entry* find(uint64_t row) const;
};

// The memory of a cache's images and row caches, which a caller keeps from one frame to
// the next: the images are sized by the largest frame seen and written in full when
// built, and the row caches keep their lists, so a frame no larger than an earlier one
// allocates none of it.
struct Planes {
  std::array<dravik::Buffer<uint8_t>, kImageCount> images;
  std::array<RunCache, 3> row_caches;
  qr_detect::LocalSums local_sums;
};

enum class Contrast : uint8_t { Undecided, None, Available };
enum class Identity : uint8_t { Undecided, Different, Identical };

// Images: 0 global Otsu, 1 local mean, 2 and 3 their inverses, 4 dark at or below the
// nested threshold, 5 its inverse. Row caches: A for 0/2, B for 1/3, C for 4/5.
class Images {
 public:
  // Borrows the frame (row-major, at least width × height bytes); builds nothing.
  Images(std::span<const uint8_t> grey, uint64_t width, uint64_t height);
  // The same, its images and row caches in the caller's memory (whose earlier contents
  // are dropped); the images are valid while both live.
  Images(std::span<const uint8_t> grey, uint64_t width, uint64_t height, Planes& planes);
  Images(const Images&) = delete;
  Images& operator=(const Images&) = delete;

  // Binary image `index` (0..5), built on first use; valid while this cache lives.
  std::span<const uint8_t> get(size_t index);
  // Image `index` and its pair's row cache, after adding rows 0, step, 2 step, … that the
  // cache lacks, as far as its limits allow (nothing for step 0).
  std::pair<std::span<const uint8_t>, const RunCache&> get_with_runs(size_t index, uint64_t row_step);
  // Whether images 4 and 5 exist for this frame (decided once).
  bool has_qr_contrast();
  // Whether images 0 and 1 are byte-for-byte equal (decided once).
  bool local_equals_global();

  std::span<const uint8_t> grey() const { return grey_; }
  uint64_t width() const { return width_; }
  uint64_t height() const { return height_; }
  uint8_t dark_threshold() const { return dark_threshold_; }

 private:
  void fill_rows(RunCache& cache, std::span<const uint8_t> image, uint64_t row_step);
  void add_rows(RunCache& cache, std::span<const uint8_t> image, uint64_t row_step);
  // The frame's grey-level counts, counted on first use (the global threshold and the
  // contrast decision both start from them).
  const std::array<uint64_t, 256>& frame_counts();

  std::span<const uint8_t> grey_;
  uint64_t width_ = 0;
  uint64_t height_ = 0;
  Planes owned_;  // the memory of a cache without a caller's
  Planes& planes_;
  std::array<bool, kImageCount> built_{};
  std::optional<std::array<uint64_t, 256>> frame_counts_;
  Contrast contrast_ = Contrast::Undecided;
  uint8_t dark_threshold_ = 0;
  Identity local_equals_global_ = Identity::Undecided;
};

// False when the gradients of the window of radius r around (cx, cy) point one way
// (coherence at least 0.9), true otherwise and when there is too little gradient.
bool has_two_directions(std::span<const uint8_t> pixels, uint64_t width, uint64_t height, float cx, float cy,
                        float r);

}  // namespace barcode_multiformat::binarization
