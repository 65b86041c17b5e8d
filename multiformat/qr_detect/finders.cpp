/*
 * Finds finder patterns in a binary image whose dark pixels are 1. Sampled rows yield windows of
 * five runs; a window with the right proportions is checked down its column, then along the row
 * through the refined centre, and merged into the index. After the scan, candidates are filtered,
 * ordered by count, capped, outlined and tested against a template, in that order, because the
 * template test needs the outline and the cap bounds how many outlines are traced. The scratch
 * supplies the index and lists that this sequence reuses.
 */
#include "multiformat/qr_detect/finders.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "common/stable_sort.h"
#include "multiformat/component_geometry.h"
#include "multiformat/dm_detect.h"
#include "multiformat/qr_detect/homography.h"
#include "multiformat/row_threshold.h"

namespace barcode_multiformat::qr_detect {

namespace {

using dravik::numeric::saturate_cast;

// Run lengths within 0.85 modules of one module, the centre within 1.8 of three.
bool proportions(float d1, float l1, float c, float l2, float d2, float r) {
  // The lower bound on r refuses a total of 5 pixels (0.71) and admits 6 (0.86). For runs 2, 2, 6,
  // 2, 2 the sum is 14 and r is 2, so outer runs may span 0.3 to 3.7 pixels and the centre 2.4 to
  // 9.6. A run of length zero fails, since it misses r by a whole module.
  return r >= 0.75f && std::fabs(d1 - r) <= 0.85f * r && std::fabs(l1 - r) <= 0.85f * r &&
         std::fabs(c - 3.0f * r) <= 1.8f * r && std::fabs(l2 - r) <= 0.85f * r && std::fabs(d2 - r) <= 0.85f * r;
}

// cross() along one direction: pixel p of the line through (column, row) lies `stride`
// bytes after pixel p − 1 (width for a column, 1 for a row).
template <bool kVertical>
std::optional<CrossHit> cross_along(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t column,
                                    uint64_t row, float estimate) {
  if (column >= width || row >= height) return std::nullopt;
  const uint64_t size = kVertical ? height : width;
  const uint64_t start = kVertical ? row : column;
  const uint8_t* line = kVertical ? image.data() + column : image.data() + row * width;
  const uint64_t stride = kVertical ? width : 1;
  // The run search grows outwards from a dark pixel; a light start has no centre run to measure.
  if (line[start * stride] != 1) return std::nullopt;
  // Caps the length of a run on a uniform area. A centre run stopped by the cap is still on dark
  // pixels, so the light run after it has length zero and the proportions refuse the window.
  const uint64_t limit = dravik::numeric::to_index_saturating(std::ceil(12.0f * estimate));

  // A run stops at the line's ends and after `limit` pixels: the farthest pixel a run
  // from `from` may reach, made once per run so that each step tests one bound.
  auto lowest = [&](uint64_t from) { return from > limit ? from - limit : 0; };
  // Compares the remaining length first, so that from + limit is formed only when it stays below
  // size.
  auto highest = [&](uint64_t from) { return size - from > limit ? from + limit : size; };
  auto run_before = [&](uint64_t from, uint8_t value) {
    const uint64_t low = lowest(from);
    uint64_t p = from;
    while (p > low && line[(p - 1) * stride] == value) --p;
    return p;
  };
  auto run_after = [&](uint64_t from, uint8_t value) {
    const uint64_t high = highest(from);
    uint64_t p = from;
    while (p < high && line[p * stride] == value) ++p;
    return p;
  };
  // The centre run and, on each side, the light then the dark run beyond it.
  const uint64_t a = run_before(start, 1);
  // Runs are half-open: a is the first dark pixel and b the one after the last. The walk then
  // alternates colours outwards, each run starting where the previous one stopped.
  const uint64_t b = run_after(start, 1);
  const uint64_t a1 = run_before(a, 0);
  const uint64_t a2 = run_before(a1, 1);
  const uint64_t b1 = run_after(b, 0);
  const uint64_t b2 = run_after(b1, 1);
  const uint64_t l1 = a - a1, d1 = a1 - a2, l2 = b1 - b, d2 = b2 - b1;
  const uint64_t c = b - a;
  const float r = static_cast<float>(d1 + l1 + c + l2 + d2) / 7.0f;
  if (!proportions(static_cast<float>(d1), static_cast<float>(l1), static_cast<float>(c), static_cast<float>(l2),
                   static_cast<float>(d2), r)) {
    return std::nullopt;
  }
  const float ratio = r / estimate;
  // Written as a negated range so that a NaN ratio is refused too.
  if (!(ratio >= 0.4f && ratio <= 2.5f)) return std::nullopt;
  // The midpoint is in pixel-edge coordinates: dark pixels 10 to 15 give a = 10, b = 16 and a
  // centre of 13.0.
  return CrossHit{static_cast<float>(a + b) / 2.0f, r};
}

// Scans the runs of one row for finder windows and confirms them into the index.
template <class Offset>
void scan_row(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t row,
              std::span<const Offset> offsets, finder_index::Index& index) {
  // Five runs need six boundaries.
  if (offsets.size() < 6) return;
  const uint8_t* line = image.data() + row * width;
  // Consecutive runs differ in value, so the run after a dark one is not dark: once a
  // window starts dark, the next window that may is two runs on.
  for (size_t k = 0, next = 0; k + 5 < offsets.size(); k = next) {
    // The offsets carry no colour, so the image tells whether the window starts on a dark run.
    if (line[offsets[k]] != 1) {
      next = k + 1;
      continue;
    }
    // Set before the tests below, so that a window refused at any of them still advances by two
    // runs.
    next = k + 2;
    const uint64_t runs[5] = {offsets[k + 1] - offsets[k], offsets[k + 2] - offsets[k + 1],
                              offsets[k + 3] - offsets[k + 2], offsets[k + 4] - offsets[k + 3],
                              offsets[k + 5] - offsets[k + 4]};
    float j = 0.0f;
    // The integer test runs first and spares most of the float work; j is used only after
    // finder_runs has accepted the window.
    if (!may_be_finder_runs(runs) || !finder_runs(runs, j)) continue;
    // Offsets 10, 12, 14, 20, 22, 24 give runs 2, 2, 6, 2, 2, a module of 2 and cx = 14 + 3 = 17.
    const uint64_t cx = offsets[k + 2] + runs[2] / 2;
    const std::optional<CrossHit> v = cross_along<true>(image, width, height, cx, row, j);
    if (!v) continue;
    const int64_t fy = std::max<int64_t>(0, saturate_cast<int64_t>(std::floor(v->centre)));
    const uint64_t cy = std::min(static_cast<uint64_t>(fy), height - 1);
    // The horizontal check is repeated on the row of the vertical centre, with the vertical module
    // as its estimate, since the scanned row may cross the core far from its middle.
    const std::optional<CrossHit> h = cross_along<false>(image, width, height, cx, cy, v->module);
    if (!h) continue;
    // Each coordinate comes from the check that ran along its own axis.
    index.insert(h->centre, v->centre, (v->module + h->module) / 2.0f);
  }
}

// The core quad of a candidate: the outline of the dark component under its centre.
std::optional<Quad> core_quad(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                              const FinderCandidate& c, component_geometry::OutlineScratch& scratch) {
  const int64_t sx = saturate_cast<int64_t>(std::floor(c.x));
  const int64_t sy = saturate_cast<int64_t>(std::floor(c.y));
  if (sx < 0 || sy < 0 || static_cast<uint64_t>(sx) >= width || static_cast<uint64_t>(sy) >= height) return std::nullopt;
  // The centre is a mean of several hits and may land on a light pixel, where there is no dark
  // component to outline.
  if (image[static_cast<uint64_t>(sy) * width + static_cast<uint64_t>(sx)] != 1) return std::nullopt;
  // Signed window bounds (saturating: a huge module must not wrap the window).
  const int64_t r = saturate_cast<int64_t>(std::ceil(3.5f * c.module));
  auto low = [&](int64_t s) {
    int64_t v = 0;
    if (__builtin_sub_overflow(s, r, &v) || __builtin_sub_overflow(v, int64_t{2}, &v)) return uint64_t{0};
    return static_cast<uint64_t>(std::max<int64_t>(0, v));
  };
  auto high = [&](int64_t s, uint64_t limit) {
    int64_t v = 0;
    if (__builtin_add_overflow(s, r, &v) || __builtin_add_overflow(v, int64_t{3}, &v)) return limit;
    return v < 0 ? uint64_t{0} : std::min(limit, static_cast<uint64_t>(v));
  };
  const component_geometry::Window window{low(sx), low(sy), high(sx, width), high(sy, height)};
  // The second value is 20 square modules against 9 in an ideal core: for a module of 2, 80 pixels
  // against 36.
  const component_geometry::AreaLimits limits{4.0f, 20.0f * c.module * c.module};
  const std::vector<Point>* hull = component_geometry::outline_hull(
      image, width, static_cast<uint64_t>(sx), static_cast<uint64_t>(sy), window, limits, scratch);
  if (!hull) return std::nullopt;
  return dm_detect::quad(*hull, scratch.polygon);
}

}  // namespace

bool finder_runs(const uint64_t (&runs)[5], float& module) {
  const uint64_t sum = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
  // Written even when the runs are refused, so callers must look at the result before using it.
  module = static_cast<float>(sum) / 7.0f;
  return proportions(static_cast<float>(runs[0]), static_cast<float>(runs[1]), static_cast<float>(runs[2]),
                     static_cast<float>(runs[3]), static_cast<float>(runs[4]), module);
}

std::optional<CrossHit> cross(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t column,
                              uint64_t row, float estimate, bool vertical) {
  return vertical ? cross_along<true>(image, width, height, column, row, estimate)
                  : cross_along<false>(image, width, height, column, row, estimate);
}

bool isolated_finder_valid(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                           const FinderCandidate& candidate) {
  // Without an outline there is nothing to place the template by, so the candidate is kept; a
  // degenerate quad is treated alike below.
  if (!candidate.quad) return true;
  // The core spans 1.5 modules either side of its centre, so in these coordinates integer points
  // are module centres and (0, 0) is the finder's middle.
  const std::optional<Homography> map = homography(
      {Point{-1.5f, -1.5f}, Point{1.5f, -1.5f}, Point{1.5f, 1.5f}, Point{-1.5f, 1.5f}}, *candidate.quad);
  if (!map) return true;
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  // Scaling the sample points allows for an outline slightly too large or too small: the outermost
  // points fall at 2.55, 3 or 3.45 modules. One passing scale is enough.
  for (const float s : {0.85f, 1.0f, 1.15f}) {
    unsigned all = 0, ring = 0, core = 0;
    for (int j = -3; j <= 3; ++j) {
      for (int i = -3; i <= 3; ++i) {
        const Point p = map->map(static_cast<float>(i) * s, static_cast<float>(j) * s);
        // The level is the distance in square rings: 0 and 1 form the dark core of 9 modules, 2
        // the light ring of 16, and 3 the dark border of 24.
        const int level = std::max(std::abs(i), std::abs(j));
        const uint8_t expected = level != 2 ? 1 : 0;
        // A point beyond the frame counts as a mismatch and must not reach the pixel lookup.
        bool mismatch = p.x < 0.0f || p.y < 0.0f || p.x >= fw || p.y >= fh;
        if (!mismatch) {
          const uint64_t px = dravik::numeric::to_index_saturating(std::trunc(p.x));
          const uint64_t py = dravik::numeric::to_index_saturating(std::trunc(p.y));
          mismatch = image[py * width + px] != expected;
        }
        if (!mismatch) continue;
        ++all;
        if (level == 2) ++ring;
        if (level < 2) ++core;
      }
    }
    // Up to 14 of 49 mismatches pass wherever they lie. Beyond that the inner part decides: a
    // finder whose 24 border modules all differ still passes if its ring and core are nearly
    // intact.
    if (all < 15 || (ring <= 3 && core <= 2)) return true;
  }
  return false;
}

FinderSearch finders_with_rows(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                               const binarization::RunCache* runs) {
  FinderSearch result;
  FinderScratch scratch;
  result.cut = finders_with_rows_into(image, width, height, runs, scratch, result.candidates);
  return result;
}

bool finders_with_rows_into(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                            const binarization::RunCache* runs, FinderScratch& scratch,
                            std::vector<FinderCandidate>& found) {
  found.clear();
  // The scans below index pixels directly and rely on this size check.
  if (width == 0 || height == 0 || image.size() < width * height) return false;
  finder_index::Index& index = scratch.index;
  index.reset(width, height);
  // An image 1800 pixels high is scanned every third row; below 1200 every row is scanned.
  const uint64_t step = finder_row_step(height);
  std::vector<uint64_t>& offsets = scratch.offsets;
  for (uint64_t row = 0; row < height; row += step) {
    // Cached transitions are 32-bit and fresh ones 64-bit, which is why scan_row is a template
    // over the offset type.
    const binarization::RunCache::Entry* cached = runs ? runs->find(row) : nullptr;
    if (cached) {
      scan_row<uint32_t>(image, width, height, row, cached->offsets, index);
    } else {
      transition_offsets_into(image.subspan(row * width, width), offsets);
      scan_row<uint64_t>(image, width, height, row, offsets, index);
    }
  }

  for (const FinderCandidate& c : index.candidates()) {
    if (c.count >= 2 && binarization::has_two_directions(image, width, height, c.x, c.y, 4.0f * c.module)) {
      found.push_back(c);
    }
  }
  // Equal counts keep their creation order, so the cap below drops the same candidates on each
  // run.
  dravik::stable_sort(found, scratch.sort_buffer,
                      [](const FinderCandidate& a, const FinderCandidate& b) { return a.count > b.count; });
  bool cut = false;
  if (found.size() > kMaxFinders) {
    found.resize(kMaxFinders);
    // Reports only candidates lost to the cap, not those the template test removes later.
    cut = true;
  }
  for (FinderCandidate& c : found) c.quad = core_quad(image, width, height, c, scratch.outline);
  std::erase_if(found, [&](const FinderCandidate& c) { return !isolated_finder_valid(image, width, height, c); });
  return cut;
}

}  // namespace barcode_multiformat::qr_detect
