/*
 * Turns one grey frame into up to six binary images on demand, records where sampled rows change
 * value, and tests whether gradients run in more than one direction. Images::get builds a plane
 * from the frame or from the plane it inverts, and later calls return that plane. The global
 * threshold and the contrast decision share one histogram, and has_qr_contrast must have returned
 * true before image 4 or 5 is requested. get_with_runs adds row offsets to a cache shared by an
 * image and its inverse. has_two_directions stands apart and keeps no state.
 */
#include "multiformat/binarization.h"

#include <algorithm>
#include <cmath>

#include "common/dispatch.h"
#include "common/error.h"
#include "common/numeric.h"
#include "multiformat/qr_detect/binarize.h"
#include "multiformat/row_threshold.h"

namespace barcode_multiformat::binarization {
namespace {

constexpr size_t kLevels = 256;
// Largest frame width whose offsets fit the caches' 32 bits.
constexpr uint64_t kMaxCachedWidth = uint64_t{1} << 32;
// Below this gradient energy the two-direction test cannot judge.
constexpr int32_t kMinGradientEnergy = 12;
// Coherence is the spread divided by the energy in has_two_directions: 1 when all gradients are
// parallel, 0 when they balance out.
constexpr float kCoherenceLimit = 0.9f;
// Sampling step of the two-direction test: one sample per this many pixels of radius.
constexpr uint64_t kRadiusPerStep = 12;

// Otsu split over levels 0..last of a histogram: the level with the strictly greatest
// between-class value (the last occupied level never splits); nothing without a split.
std::optional<unsigned> otsu_split(const std::array<uint64_t, kLevels>& h, unsigned last) {
  uint64_t total = 0;
  double sum_all = 0.0;
  for (unsigned v = 0; v <= last; ++v) {
    total += h[v];
    sum_all += static_cast<double>(v) * static_cast<double>(h[v]);
  }
  uint64_t w0 = 0;
  double s0 = 0.0;
  double best = 0.0;
  std::optional<unsigned> split;
  for (unsigned v = 0; v <= last; ++v) {
    // An empty level moves no pixels between the classes, and before the first occupied level w0
    // is 0, so m0 would divide by zero.
    if (h[v] == 0) continue;
    w0 += h[v];
    s0 += static_cast<double>(v) * static_cast<double>(h[v]);
    const uint64_t w1 = total - w0;
    if (w1 == 0) break;
    const double m0 = s0 / static_cast<double>(w0);
    const double m1 = (sum_all - s0) / static_cast<double>(w1);
    const double value = static_cast<double>(w0) * static_cast<double>(w1) * (m0 - m1) * (m0 - m1);
    // On a tie the lower level stays. With 3 pixels at level 10 and 1 at level 20, level 10 scores
    // 3 × 1 × 10² = 300 and is the split; level 20 then leaves w1 at 0 and ends the loop.
    if (value > best) {
      best = value;
      split = v;
    }
  }
  return split;
}

void invert_into(std::span<const uint8_t> image, std::span<uint8_t> out) {
  const uint8_t* in = image.data();
  uint8_t* to = out.data();
  for (size_t i = 0; i < image.size(); ++i) to[i] = in[i] ^ 1;
}

// Debug builds fill a plane with a byte no binary image holds before it is built, and
// check afterwards that every byte was written: a byte left from an earlier frame would
// otherwise go unseen wherever it happens to be 0 or 1.
void poison(std::span<uint8_t> plane) {
#ifndef NDEBUG
  std::fill(plane.begin(), plane.end(), uint8_t{0xA5});
#else
  (void)plane;
#endif
}

void check_written(std::span<const uint8_t> plane) {
#ifndef NDEBUG
  if (std::any_of(plane.begin(), plane.end(), [](uint8_t v) { return v > 1; }))
    dravik::internal_error("binarization: image not written in full");
#else
  (void)plane;
#endif
}

// Empties `cache` for a new frame, its lists kept for reuse.
void recycle(RunCache& cache) {
  cache.rows.clear();
  cache.pool.clear();
  cache.bytes_used = 0;
  cache.byte_budget = kRowCacheBudget;
  cache.full = false;
}

}  // namespace

// Binary search, so it depends on add_rows inserting each row at its sorted place. The pointer is
// invalid after the next insertion.
const RunCache::Entry* RunCache::find(uint64_t row) const {
  auto it = std::lower_bound(rows.begin(), rows.end(), row, [](const Entry& e, uint64_t r) { return e.row < r; });
  return it != rows.end() && it->row == row ? &*it : nullptr;
}

Images::Images(std::span<const uint8_t> grey, uint64_t width, uint64_t height)
    : grey_(grey), width_(width), height_(height), planes_(owned_) {}

Images::Images(std::span<const uint8_t> grey, uint64_t width, uint64_t height, Planes& planes)
    : grey_(grey), width_(width), height_(height), planes_(planes) {
  // Only the row caches need emptying: built_ starts out false, so get rewrites each old image
  // before returning it.
  for (RunCache& cache : planes_.row_caches) recycle(cache);
}

std::span<const uint8_t> Images::get(size_t index) {
  if (index >= kImageCount) dravik::internal_error("binarization: image index out of range");
  dravik::Buffer<uint8_t>& plane = planes_.images[index];
  if (built_[index]) return plane;
  const auto count = dravik::numeric::checked_mul(width_, height_);
  if (!count || *count > grey_.size()) dravik::internal_error("binarization: frame larger than its buffer");
  const auto frame = grey_.first(*count);
  // An inverse's source first: building it may not move this plane.
  const std::span<const uint8_t> source = index == 2 || index == 3 ? get(index - 2) : index == 5 ? get(4) : frame;
  // Image 5 passes here too, through get(4). Undecided fails as well as None, because
  // dark_threshold_ is set only once the contrast is found.
  if (index == 4 && contrast_ != Contrast::Available) dravik::internal_error("binarization: dark image without contrast");
  plane.resize(frame.size());
  poison(plane);
  switch (index) {
    case 0:
      // qr_detect::binarize's global image, from the counts the contrast decision shares.
      threshold_from_histogram_into(frame, frame_counts(), plane);
      break;
    case 1:
      qr_detect::binarize_local_into(frame, width_, height_, plane, planes_.local_sums);
      break;
    case 4: {
      const uint8_t* g = frame.data();
      uint8_t* out = plane.data();
      const uint8_t level = dark_threshold_;
      for (size_t i = 0; i < frame.size(); ++i) out[i] = level >= g[i] ? 1 : 0;
      break;
    }
    default:
      invert_into(source, plane);
      break;
  }
  check_written(plane);
  built_[index] = true;
  return plane;
}

// Rows scanned for one image of a pair serve the other. The returned cache is the live one: a
// later call for the same pair can grow it and leave copied offset views dangling.
std::pair<std::span<const uint8_t>, const RunCache&> Images::get_with_runs(size_t index, uint64_t row_step) {
  const auto image = get(index);
  // Pairs are (0, 2), (1, 3), (4, 5).
  const size_t pair = index == 0 || index == 2 ? 0 : (index == 1 || index == 3 ? 1 : 2);
  RunCache& cache = planes_.row_caches[pair];
  fill_rows(cache, image, row_step);
  return {image, cache};
}

// Growing the pool can move the offsets of older rows as well, so every view is rebuilt from
// `first` and `count`, also when add_rows stopped early at a limit.
void Images::fill_rows(RunCache& cache, std::span<const uint8_t> image, uint64_t row_step) {
  add_rows(cache, image, row_step);
  for (RunCache::Entry& entry : cache.rows) {
    entry.offsets = std::span<const uint32_t>(cache.pool).subspan(entry.first, entry.count);
  }
}

void Images::add_rows(RunCache& cache, std::span<const uint8_t> image, uint64_t row_step) {
  if (row_step == 0 || width_ >= kMaxCachedWidth || cache.full) return;
  // Both costs assume the worst row, with width + 1 offsets: 8 bytes each in the scratch list, 4
  // bytes each in the pool. An empty cache that could not hold one such row is closed before any
  // scanning; with the default budget that happens from width 677,202.
  const uint64_t scratch_cost = dravik::numeric::saturating_mul(8, width_ + 1);
  const uint64_t row_cost = dravik::numeric::saturating_add(kRowEntryCost, 4 * (width_ + 1));
  if (dravik::numeric::saturating_add(scratch_cost, row_cost) > cache.byte_budget && cache.rows.empty()) {
    cache.full = true;
    return;
  }
  // Compares the step with the rows left before adding, so a huge step cannot overflow. Height 10
  // and step 4 visit rows 0, 4 and 8; then 4 < 2 fails and r becomes 10.
  for (uint64_t r = 0; r < height_; r = row_step < height_ - r ? r + row_step : height_) {
    if (cache.find(r)) continue;
    if (cache.rows.size() >= kMaxCachedRows) {
      cache.full = true;
      return;
    }
    transition_offsets_into(image.subspan(r * width_, width_), cache.scratch);
    const uint64_t stored = 4 * cache.scratch.size();
    // The scratch list is charged once at its worst size, this row at its real offset count, known
    // only after the scan. A row that does not fit is dropped whole.
    const uint64_t memory = scratch_cost + (cache.rows.size() + 1) * kRowEntryCost + cache.bytes_used + stored;
    if (memory > cache.byte_budget) {
      cache.full = true;
      return;
    }
    // The offsets go to the pool; the entry's view is set once the pool stops growing.
    RunCache::Entry entry;
    entry.row = r;
    entry.first = cache.pool.size();
    entry.count = cache.scratch.size();
    cache.pool.insert(cache.pool.end(), cache.scratch.begin(), cache.scratch.end());
    auto at = std::lower_bound(cache.rows.begin(), cache.rows.end(), r,
                               [](const RunCache::Entry& e, uint64_t v) { return e.row < v; });
    cache.rows.insert(at, entry);
    cache.bytes_used += stored;
  }
}

bool Images::has_qr_contrast() {
  if (contrast_ == Contrast::Undecided) {
    contrast_ = Contrast::None;
    const std::array<uint64_t, kLevels>& h = frame_counts();
    if (const auto t1 = otsu_split(h, kLevels - 1)) {
      unsigned lo = 0;
      while (h[lo] == 0) ++lo;
      if (*t1 - lo >= kMinDarkSpan) {
        // Splits the dark class once more. With equal counts at levels 10, 20 and 200 the first
        // split is 20, the span of 10 is enough, and the second split is 10. It lies below *t1
        // because the last occupied level never splits.
        if (const auto t2 = otsu_split(h, *t1)) {
          contrast_ = Contrast::Available;
          dark_threshold_ = static_cast<uint8_t>(*t2);
        }
      }
    }
  }
  return contrast_ == Contrast::Available;
}

const std::array<uint64_t, 256>& Images::frame_counts() {
  if (!frame_counts_) {
    const auto count = dravik::numeric::checked_mul(width_, height_);
    frame_counts_ = grey_histogram(grey_.first(count && *count <= grey_.size() ? *count : 0));
  }
  return *frame_counts_;
}

bool Images::local_equals_global() {
  if (local_equals_global_ == Identity::Undecided) {
    const auto global = get(0);
    const auto local = get(1);
    const bool same = global.size() == local.size() && std::equal(global.begin(), global.end(), local.begin());
    local_equals_global_ = same ? Identity::Identical : Identity::Different;
  }
  return local_equals_global_ == Identity::Identical;
}

namespace {

// The gradient sums of has_two_directions over the window rows y0, y0 + step, … < y1 and
// columns x0, x0 + step, … < x1. The sums wrap as 32-bit unsigned integers, so any order
// of the additions gives the same bits: with step 1 each row is a plain loop the
// compiler vectorises.
struct GradientSums {
  uint32_t sxx = 0, syy = 0, sxy = 0;
};

// Each sample reads its four direct neighbours, so the caller must keep x0 and y0 at 1 or more, x1
// at most width − 1 and y1 at most height − 1. An empty range leaves the sums at zero.
GradientSums gradient_sums(const uint8_t* pixels, uint64_t width, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
                           int64_t step) {
  GradientSums s;
  for (int64_t y = y0; y < y1; y += step) {
    const uint8_t* up = pixels + static_cast<uint64_t>(y - 1) * width;
    const uint8_t* mid = up + width;
    const uint8_t* down = mid + width;
    if (step == 1) {
      uint32_t sxx = 0, syy = 0, sxy = 0;
      for (int64_t x = x0; x < x1; ++x) {
        const int32_t gx = static_cast<int32_t>(mid[x + 1]) - static_cast<int32_t>(mid[x - 1]);
        const int32_t gy = static_cast<int32_t>(down[x]) - static_cast<int32_t>(up[x]);
        sxx += static_cast<uint32_t>(gx * gx);
        syy += static_cast<uint32_t>(gy * gy);
        // A negative product is stored modulo 2³²: −100 followed by 100 comes back to 0. Reading
        // the sum as signed later restores its sign.
        sxy += static_cast<uint32_t>(gx * gy);
      }
      s.sxx += sxx, s.syy += syy, s.sxy += sxy;
      continue;
    }
    for (int64_t x = x0; x < x1; x += step) {
      const int32_t gx = static_cast<int32_t>(mid[x + 1]) - static_cast<int32_t>(mid[x - 1]);
      const int32_t gy = static_cast<int32_t>(down[x]) - static_cast<int32_t>(up[x]);
      s.sxx += static_cast<uint32_t>(gx * gx);
      s.syy += static_cast<uint32_t>(gy * gy);
      s.sxy += static_cast<uint32_t>(gx * gy);
    }
  }
  return s;
}

#if defined(__x86_64__)
DRAVIK_AVX2_INLINED GradientSums gradient_sums_avx2(const uint8_t* pixels, uint64_t width, int64_t x0, int64_t x1,
                                                    int64_t y0, int64_t y1, int64_t step) {
  return gradient_sums(pixels, width, x0, x1, y0, y1, step);
}
#endif

}  // namespace

bool has_two_directions(std::span<const uint8_t> pixels, uint64_t width, uint64_t height, float cx, float cy,
                        float r) {
  if (width < 3 || height < 3) return true;
  using dravik::numeric::saturate_cast;
  const int64_t w1 = static_cast<int64_t>(std::min<uint64_t>(width - 1, INT64_MAX));
  const int64_t h1 = static_cast<int64_t>(std::min<uint64_t>(height - 1, INT64_MAX));
  // The window is cut to interior pixels. With cx 10, r 4 and width 12, x0 is 6 and x1 is 11, so
  // the last sample, column 10, reads column 11 at most. A window wholly outside is empty, which
  // gives zero energy and the answer true.
  const int64_t x0 = std::max<int64_t>(1, saturate_cast<int64_t>(std::floor(cx - r)));
  const int64_t x1 = std::clamp<int64_t>(saturate_cast<int64_t>(std::ceil(cx + r)), 1, w1);
  const int64_t y0 = std::max<int64_t>(1, saturate_cast<int64_t>(std::floor(cy - r)));
  const int64_t y1 = std::clamp<int64_t>(saturate_cast<int64_t>(std::ceil(cy + r)), 1, h1);
  // Radius 23 gives step 1 and radius 30 gives 30 / 12 = 2, which keeps the sample count from
  // growing with the window's area.
  const int64_t step = static_cast<int64_t>(std::max<uint64_t>(1, saturate_cast<uint64_t>(std::trunc(r)) / kRadiusPerStep));
  // 32-bit sums that wrap as two's complement, never undefined.
#if defined(__x86_64__)
  const GradientSums sums = dravik::dispatch::avx2() ? gradient_sums_avx2(pixels.data(), width, x0, x1, y0, y1, step)
                                                     : gradient_sums(pixels.data(), width, x0, x1, y0, y1, step);
#else
  const GradientSums sums = gradient_sums(pixels.data(), width, x0, x1, y0, y1, step);
#endif
  const uint32_t sxx = sums.sxx, syy = sums.syy, sxy = sums.sxy;
  const int32_t energy = static_cast<int32_t>(sxx + syy);
  if (energy < kMinGradientEnergy) return true;
  // Measures how far the gradients favour one axis. Sums sxx 100, syy 0, sxy 0 give spread 100
  // against a limit of 90, so false; 50, 50, 0 give 0, so true. The sxy term catches slanted
  // edges: 50, 50, 50 give 100 again.
  const float spread = std::hypot(static_cast<float>(static_cast<int32_t>(sxx - syy)),
                                  static_cast<float>(static_cast<int32_t>(2u * sxy)));
  return kCoherenceLimit * static_cast<float>(energy) > spread;
}

}  // namespace barcode_multiformat::binarization
