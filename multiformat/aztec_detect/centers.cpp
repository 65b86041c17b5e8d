#include "multiformat/aztec_detect/centers.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/numeric.h"
#include "common/stable_sort.h"
#include "multiformat/row_threshold.h"

namespace barcode_multiformat::aztec_detect {

namespace {

// Runs of a bullseye profile: mean at least this many pixels, each within this share of it.
constexpr float kMinMean = 0.8f;
constexpr float kRunTolerance = 0.7f;
// Longest run a cross walk accepts, in modules.
constexpr float kMaxRunModules = 2.9f;
// Accepted ratios of the module sizes of two confirmations.
constexpr float kMinRatio = 0.6f;
constexpr float kMaxRatio = 1.7f;
// Merge radius of a hit, in modules.
constexpr float kMergeRadius = 1.5f;
// A row-confirmed centre repeats a column-confirmed one within this distance (modules)
// and module ratio.
constexpr float kSameDistance = 0.2f;
constexpr float kSameModule = 0.05f;
// Radius of the two-direction test, in modules; ring edges each diagonal must cross.
constexpr float kStructureRadius = 5.0f;
constexpr unsigned kRingChanges = 3;
// Diagonal walk: samples and the step factors (a quarter module along the diagonal).
constexpr unsigned kDiagonalSamples = 29;
constexpr float kQuarter = 0.25f;
constexpr float kHalfSqrt2 = 0.70710677f;

// Whether seven run lengths look like one bullseye profile; their mean in `mean`.
bool even_runs(const float* r, float& mean) {
  float sum = 0.0f;
  for (int i = 0; i < 7; ++i) sum += r[i];
  mean = sum / 7.0f;
  if (mean < kMinMean) return false;
  for (int i = 0; i < 7; ++i)
    if (std::fabs(r[i] - mean) > kRunTolerance * mean) return false;
  return true;
}

// A necessary condition of even_runs on the seven runs between offsets o[0] … o[7], in
// integer arithmetic: the cheap first test of every window of a row. It refuses only
// runs that miss the tolerance by a hundredth of the mean, far beyond the rounding of
// the single-precision test, so that the answer never changes.
template <class Offset>
bool may_be_even_runs(const Offset* o) {
  const uint64_t sum = uint64_t{o[7]} - uint64_t{o[0]};
  if (sum > (uint64_t{1} << 24)) return true;  // huge runs: the test decides
  if (sum < 6) return false;                   // a mean of 5 / 7 or less is below 0.8
  const int64_t s = static_cast<int64_t>(sum);
  for (int i = 0; i < 7; ++i) {
    const int64_t off = 7 * static_cast<int64_t>(uint64_t{o[i + 1]} - uint64_t{o[i]}) - s;
    if (100 * (off < 0 ? -off : off) > 71 * s) return false;
  }
  return true;
}

// The centres listed so far, placed in a grid of 32-pixel cells, so that finding one
// that a new centre repeats looks only at the cells around it.
class Repeats {
 public:
  Repeats(uint64_t width, uint64_t height, center_index::CellLists& cells)
      : columns_(std::max<uint64_t>(1, (width + 31) / 32)), rows_(std::max<uint64_t>(1, (height + 31) / 32)),
        cells_(cells) {
    cells_.reset(columns_ * rows_);
  }

  bool repeated(const std::vector<BullseyeCentre>& kept, const BullseyeCentre& b) const {
    const float reach = kSameDistance * b.module;
    if (!(reach >= 0.0f) || !std::isfinite(reach)) return any_repeat(kept, b, kept.size());
    const size_t c0 = cell(b.x - reach, columns_), c1 = cell(b.x + reach, columns_);
    const size_t r0 = cell(b.y - reach, rows_), r1 = cell(b.y + reach, rows_);
    for (size_t r = r0; r <= r1; ++r)
      for (size_t c = c0; c <= c1; ++c)
        for (size_t i = cells_.first(r * columns_ + c); i != center_index::CellLists::kNone; i = cells_.next(i))
          if (same(kept[i], b)) return true;
    return false;
  }

  // Lists the next centre (the count listed so far).
  void add(const BullseyeCentre& b) { cells_.append(cell(b.y, rows_) * columns_ + cell(b.x, columns_)); }

 private:
  static bool same(const BullseyeCentre& a, const BullseyeCentre& b) {
    return std::hypot(a.x - b.x, a.y - b.y) < kSameDistance * b.module &&
           std::fabs(a.module / b.module - 1.0f) < kSameModule;
  }
  static bool any_repeat(const std::vector<BullseyeCentre>& kept, const BullseyeCentre& b, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (same(kept[i], b)) return true;
    return false;
  }
  static size_t cell(float v, size_t cells) {
    const uint64_t u = dravik::numeric::to_index_saturating(std::max(v, 0.0f));
    return static_cast<size_t>(std::min<uint64_t>(u / 32, cells - 1));
  }

  size_t columns_, rows_;
  center_index::CellLists& cells_;
};

}  // namespace

CrossResult cross(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t column, float module,
                  uint64_t row, bool vertical) {
  if (column >= width || row >= height || image.size() / std::max<uint64_t>(width, 1) < height) return {};
  const uint64_t n = vertical ? height : width;
  const uint64_t p = vertical ? row : column;
  const auto pix = [&](uint64_t t) {
    return image[vertical ? t * width + column : row * width + t] != 0;
  };
  if (!pix(p)) return {};
  const uint64_t limit = dravik::numeric::to_index_saturating(std::ceil(kMaxRunModules * module));

  // The centre run [s0, e0).
  uint64_t s0 = p, e0 = p + 1;
  while (s0 > 0 && pix(s0 - 1)) {
    --s0;
    if (e0 - s0 > limit) return {};
  }
  if (e0 - s0 > limit) return {};
  while (e0 < n && pix(e0)) {
    ++e0;
    if (e0 - s0 > limit) return {};
  }
  // Then the runs outwards, alternating before and after: light, dark, light.
  uint64_t before = s0, after = e0;
  uint64_t lengths[7];
  lengths[3] = e0 - s0;
  bool ok = true;
  for (int ring = 1; ring <= 3 && ok; ++ring) {
    const bool want = ring % 2 == 0;  // light, dark, light
    uint64_t b = before;
    while (b > 0 && pix(b - 1) == want) {
      --b;
      if (before - b > limit) return {};
    }
    lengths[3 - ring] = before - b;
    before = b;
    uint64_t a = after;
    while (a < n && pix(a) == want) {
      ++a;
      if (a - after > limit) return {};
    }
    lengths[3 + ring] = a - after;
    after = a;
  }
  float r[7];
  for (int i = 0; i < 7; ++i) r[i] = static_cast<float>(lengths[i]);
  float mean = 0.0f;
  if (!even_runs(r, mean)) return {};
  return CrossResult{true, static_cast<float>(s0 + e0) / 2.0f, mean};
}

std::vector<BullseyeCentre> merge_centres(std::span<const BullseyeCentre> by_column,
                                          std::span<const BullseyeCentre> by_row, uint64_t width, uint64_t height) {
  center_index::CellLists cells;
  std::vector<BullseyeCentre> merged;
  merge_centres_into(by_column, by_row, width, height, cells, merged);
  return merged;
}

void merge_centres_into(std::span<const BullseyeCentre> by_column, std::span<const BullseyeCentre> by_row,
                        uint64_t width, uint64_t height, center_index::CellLists& cells,
                        std::vector<BullseyeCentre>& merged) {
  merged.assign(by_column.begin(), by_column.end());
  Repeats repeats(width, height, cells);
  for (const BullseyeCentre& b : merged) repeats.add(b);
  for (const BullseyeCentre& b : by_row) {
    if (repeats.repeated(merged, b)) continue;
    merged.push_back(b);
    repeats.add(b);
  }
}

bool has_oblique_rings(std::span<const uint8_t> image, uint64_t width, uint64_t height, const BullseyeCentre& centre,
                       unsigned min_changes) {
  if (image.size() / std::max<uint64_t>(width, 1) < height) return false;
  static constexpr int kDirections[4][2] = {{-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  for (const auto& dir : kDirections) {
    unsigned changes = 0;
    bool previous = false;
    bool passed = min_changes == 0;
    for (unsigned i = 0; i < kDiagonalSamples && !passed; ++i) {
      const float d = static_cast<float>(i) * centre.module * kQuarter * kHalfSqrt2;
      const float fx = std::floor(dir[0] < 0 ? centre.x - d : centre.x + d);
      const float fy = std::floor(dir[1] < 0 ? centre.y - d : centre.y + d);
      if (!(fx >= 0.0f && fx < w && fy >= 0.0f && fy < h)) break;
      const bool v = image[static_cast<uint64_t>(fy) * width + static_cast<uint64_t>(fx)] != 0;
      if (i > 0 && v != previous) ++changes;
      previous = v;
      if (changes >= min_changes) passed = true;
    }
    if (!passed) return false;
  }
  return true;
}

namespace {

// Whether a row confirmation's module fits the column confirmation's.
bool mh_fits(float mh, float mv) { return mh / mv >= kMinRatio && mh / mv <= kMaxRatio; }

// The hits of one row between transition offsets `o`, into the two indexes.
template <class Offset>
void scan_row(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t h,
              std::span<const Offset> o, center_index::Index& by_column, center_index::Index& by_row,
              RowScan* scan) {
  if (o.size() < 10) return;  // fewer than nine runs
  const size_t t = o.size() - 1;
  const uint8_t* line = image.data() + h * width;
  // Run k's length as a float, as the single-precision tests take it.
  auto length = [&](size_t k) { return static_cast<float>(uint64_t{o[k + 1]} - uint64_t{o[k]}); };
  for (size_t k = 0; k + 9 <= t; ++k) {
    if (o[k] >= width || line[o[k]] == 0) continue;
    if (!may_be_even_runs(o.data() + k + 1)) continue;
    std::array<float, 7> runs;
    for (size_t i = 0; i < 7; ++i) runs[i] = length(k + 1 + i);
    float j = 0.0f;
    if (!even_runs(runs.data(), j)) continue;
    const size_t c = k + 4;
    const float x = static_cast<float>(uint64_t{o[c]}) + 0.5f * length(c);
    const uint64_t cx = uint64_t{o[c]} + ((uint64_t{o[c + 1]} - uint64_t{o[c]}) >> 1);
    const CrossResult v = cross(image, width, height, cx, j, h, true);
    if (!v.found) continue;
    const float mv = v.module;
    if (!(mv / j >= kMinRatio && mv / j <= kMaxRatio)) continue;
    const float y = v.centre;
    if (scan && scan->merge_work_left == 0) {
      scan->exhausted = true;
      return;
    }
    uint64_t work = 1 + by_column.insert(x, y, (j + mv) / 2.0f, kMergeRadius * j);
    const uint64_t row = std::min<uint64_t>(dravik::numeric::to_index_saturating(std::floor(y)), height - 1);
    const CrossResult hz = cross(image, width, height, cx, mv, row, false);
    if (hz.found && mh_fits(hz.module, mv)) {
      const float s = (mv + hz.module) / 2.0f;
      work += 1 + by_row.insert(hz.centre, y, s, kMergeRadius * s);
    }
    if (scan) scan->merge_work_left -= std::min(scan->merge_work_left, work);
  }
}

}  // namespace

std::vector<BullseyeCentre> centers_with_rows(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                              const binarization::RunCache* runs, RowScan* scan) {
  CentreScratch scratch;
  std::vector<BullseyeCentre> kept;
  centers_with_rows_into(image, width, height, runs, scan, scratch, kept);
  return kept;
}

void centers_with_rows_into(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                            const binarization::RunCache* runs, RowScan* scan, CentreScratch& scratch,
                            std::vector<BullseyeCentre>& kept) {
  kept.clear();
  const auto pixels = dravik::numeric::checked_mul(width, height);
  if (!pixels || image.size() < *pixels) return;
  center_index::Index& by_column = scratch.by_column;
  center_index::Index& by_row = scratch.by_row;
  by_column.reset(width, height);
  by_row.reset(width, height);
  const uint64_t step = std::max<uint64_t>(1, height / kRowsPerFrame);
  std::vector<uint64_t> own;
  std::vector<uint64_t>& offsets = scan ? scan->offsets : own;
  for (uint64_t h = 0; h < height && !(scan && scan->exhausted); h += step) {
    const binarization::RunCache::Entry* entry = runs ? runs->find(h) : nullptr;
    if (entry) {
      scan_row<uint32_t>(image, width, height, h, entry->offsets, by_column, by_row, scan);
    } else {
      transition_offsets_into(image.subspan(h * width, width), offsets);
      scan_row<uint64_t>(image, width, height, h, offsets, by_column, by_row, scan);
    }
  }

  merge_centres_into(by_column.centres(), by_row.centres(), width, height, scratch.repeats, scratch.merged);
  for (const BullseyeCentre& c : scratch.merged) {
    if (binarization::has_two_directions(image, width, height, c.x, c.y, kStructureRadius * c.module) &&
        has_oblique_rings(image, width, height, c, kRingChanges))
      kept.push_back(c);
  }
  dravik::stable_sort(kept, scratch.sorting,
                      [](const BullseyeCentre& a, const BullseyeCentre& b) { return a.count > b.count; });
}

}  // namespace barcode_multiformat::aztec_detect
