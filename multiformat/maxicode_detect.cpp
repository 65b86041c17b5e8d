#include "multiformat/maxicode_detect.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/numeric.h"
#include "common/stable_sort.h"
#include "multiformat/maxicode.h"
#include "multiformat/row_threshold.h"

namespace barcode_multiformat::maxicode_detect {

namespace {

constexpr float kRowPitch = 0.8660254f;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kPi = 3.14159265f;
// Ring proportions: every ring run is this many modules, within the tolerance.
constexpr float kRingRun = 0.78453f;
constexpr float kRingTolerance = 0.58f;
constexpr float kOuterRunSpread = 1.5f;
constexpr float kMinCentreRatio = 0.6f;
constexpr float kMaxCentreRatio = 3.0f;
// No two of the inner ring runs differ by this factor or more (see ring_runs_possible).
constexpr uint64_t kRingSpread = 7;
// Radial test: directions, mismatches allowed (of 96 samples), outer radius and the
// centre probe in modules; hits closer than 1.2 modules merge.
constexpr size_t kDirections = 16;
constexpr uint64_t kMaxRadialMismatches = 16;
constexpr float kBullseyeRadius = 4.5f;
constexpr float kCentreProbe = 0.2f;
constexpr float kMergeRadius = 1.2f;
// Rows sampled over the frame's height.
constexpr uint64_t kRowsPerFrame = 700;
// Pose search.
constexpr unsigned kAngles = 360;
constexpr std::array<float, 5> kScales = {0.94f, 0.97f, 1.0f, 1.03f, 1.06f};
constexpr uint64_t kMaxPoseMismatches = 5;
constexpr uint64_t kMaxRegionMismatches = 2;
constexpr float kTemplateRadius = 4.7f;
constexpr float kSkipRadius = 4.0f;
// The symbol's outline in module offsets from the bullseye.
constexpr std::array<Point, 4> kOutline = {
    Point{-14.5f, -14.433757f}, Point{15.5f, -14.433757f}, Point{15.5f, 14.433757f}, Point{-14.5f, 14.433757f}};

// The dark fixed modules (row, column); the other template points are light.
constexpr std::array<std::array<uint8_t, 2>, 13> kDarkPoints = {
    {{0, 28}, {0, 29}, {9, 10}, {9, 11}, {10, 11}, {15, 7}, {16, 8}, {16, 20}, {17, 20}, {22, 10}, {22, 17},
     {23, 10}, {23, 17}}};

// Module offset of grid position (row, column) from the bullseye centre.
float offset_x(size_t row, size_t column) {
  return static_cast<float>(row % 2) * 0.5f + (static_cast<float>(column) - 14.0f);
}
float offset_y(size_t row) { return (static_cast<float>(row) - 16.0f) * kRowPitch; }

// Pixel (x, y) of the image when the point lies inside it.
std::optional<uint8_t> pixel(std::span<const uint8_t> image, uint64_t width, uint64_t height, float x, float y) {
  if (!(x >= 0.0f) || !(y >= 0.0f) || x >= static_cast<float>(width) || y >= static_cast<float>(height))
    return std::nullopt;
  const uint64_t px = dravik::numeric::to_index_saturating(x);
  const uint64_t py = dravik::numeric::to_index_saturating(y);
  if (px >= width || py >= height) return std::nullopt;
  return image[py * width + px];
}

// The row's transition offsets, from the cache or computed into `scratch`.
template <class Fn>
void with_offsets(std::span<const uint8_t> image, uint64_t width, uint64_t row, const binarization::RunCache* cache,
                  std::vector<uint64_t>& scratch, Fn&& fn) {
  if (cache) {
    if (const auto* entry = cache->find(row)) {
      fn(std::span<const uint32_t>(entry->offsets));
      return;
    }
  }
  transition_offsets_into(image.subspan(row * width, width), scratch);
  fn(std::span<const uint64_t>(scratch));
}

// Crosses through long light runs, kept for the rest of one image's row scan: every
// start inside the run walks the same run and the same rings, so the walk along a long
// run (a stripe along the walked axis) is made once instead of once per sampled row.
class CrossMemo {
 public:
  using Entry = CrossMemoEntry;
  // Light runs shorter than this are walked again: cheaper than keeping them.
  static constexpr uint64_t kLongRun = 64;

  // An empty memo of a width × height image in `entries` (its contents are dropped): an
  // entry for each column, then one for each row, only along an axis long enough for a
  // long run, so that a frame thousands of pixels longer than wide keeps one entry a
  // line of its long axis instead of two for every pixel of its length.
  CrossMemo(uint64_t width, uint64_t height, std::vector<Entry>& entries)
      : columns_(height >= kLongRun ? width : 0), rows_(width >= kLongRun ? height : 0), entries_(entries) {
    entries_.assign(columns_ + rows_, Entry{});
  }

  const Entry* find(bool vertical, uint64_t line, uint64_t start) const {
    const uint64_t k = key(vertical, line);
    if (k == kNoEntry) return nullptr;
    const Entry& entry = entries_[k];
    if (start < entry.s || start >= entry.e) return nullptr;
    return &entry;
  }
  void add(bool vertical, uint64_t line, const Entry& entry) {
    const uint64_t k = key(vertical, line);
    if (k != kNoEntry) entries_[k] = entry;
  }

 private:
  static constexpr uint64_t kNoEntry = UINT64_MAX;
  // The entry of a column (vertical) or a row, or kNoEntry for a line of an axis too
  // short for a long run, which is never remembered.
  uint64_t key(bool vertical, uint64_t line) const {
    if (vertical) return line < columns_ ? line : kNoEntry;
    return line < rows_ ? columns_ + line : kNoEntry;
  }
  uint64_t columns_;
  uint64_t rows_;
  std::vector<Entry>& entries_;
};

CrossResult cross_walk(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t column, uint64_t row,
                       bool vertical, CrossMemo* memo) {
  if (column >= width || row >= height) return {};
  const auto count = dravik::numeric::checked_mul(width, height);
  if (!count || image.size() < *count) return {};
  const uint64_t length = vertical ? height : width;
  const uint64_t start = vertical ? row : column;
  const uint64_t line = vertical ? column : row;
  const uint64_t stride = vertical ? width : 1;
  const uint8_t* base = image.data() + (vertical ? column : row * width);
  const auto at = [&](uint64_t i) { return base[i * stride]; };
  if (at(start) != 0) return {};
  if (memo) {
    if (const CrossMemo::Entry* known = memo->find(vertical, line, start)) return known->result;
  }
  uint64_t s = start, e = start + 1;
  while (s > 0 && at(s - 1) == 0) --s;
  while (e < length && at(e) == 0) ++e;
  const CrossResult result = [&]() -> CrossResult {
    std::array<float, 11> runs{};
    runs[5] = static_cast<float>(e - s);
    // Outward runs: dark, light, dark, light, dark on each side, each to the first pixel of
    // the other value or the border.
    uint64_t back = s, forward = e;
    for (size_t j = 0; j < 5; ++j) {
      const uint8_t want = j % 2 == 0 ? 1 : 0;
      const uint64_t b0 = back;
      while (back > 0 && at(back - 1) == want) --back;
      runs[4 - j] = static_cast<float>(b0 - back);
      const uint64_t f0 = forward;
      while (forward < length && at(forward) == want) ++forward;
      runs[6 + j] = static_cast<float>(forward - f0);
    }
    const auto w = ring_runs(runs);
    if (!w) return {};
    return {true, static_cast<float>(s + e) / 2.0f, *w, runs[5] / *w};
  }();
  if (memo && e - s >= CrossMemo::kLongRun) memo->add(vertical, line, {s, e, result});
  return result;
}

// The hits of one row, merged into `centres`.
template <class Offset>
void scan_row(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t row,
              std::span<const Offset> o, std::vector<MaxiCodeCentre>& centres, CrossMemo& memo,
              RowScan* scan) {
  if (o.size() < 12) return;
  const size_t t = o.size() - 1;
  const uint8_t* line = image.data() + row * width;
  for (size_t k = 0; k + 11 <= t; ++k) {
    if (line[o[k]] == 0) continue;
    std::array<uint64_t, 11> lengths{};
    for (size_t j = 0; j < 11; ++j) lengths[j] = uint64_t{o[k + j + 1]} - uint64_t{o[k + j]};
    if (!ring_runs_possible(lengths)) continue;
    std::array<float, 11> runs{};
    for (size_t j = 0; j < 11; ++j) runs[j] = static_cast<float>(lengths[j]);
    if (!ring_runs(runs)) continue;
    const uint64_t cx = uint64_t{o[k + 5]} + (dravik::numeric::to_index_saturating(runs[5]) >> 1);
    const CrossResult v = cross_walk(image, width, height, cx, row, true, &memo);
    if (!v.found) continue;
    const uint64_t cy = dravik::numeric::to_index_saturating(std::floor(v.centre));
    const CrossResult h = cross_walk(image, width, height, cx, cy, false, &memo);
    if (!h.found) continue;
    const float x = h.centre, y = v.centre, mh = h.module, mv = v.module;
    const float ratio = mh / mv;
    if (!(ratio >= 0.5f && ratio <= 2.0f)) continue;
    if (scan) {
      if (scan->radial_tests_left == 0) {
        scan->exhausted = true;
        return;
      }
      --scan->radial_tests_left;
    }
    if (!radial_test(image, width, height, x, y, mh, mv, v.centre_ratio, h.centre_ratio)) continue;
    const float merge = kMergeRadius * std::min(mh, mv);
    bool merged = false;
    for (MaxiCodeCentre& c : centres) {
      if (std::hypot(x - c.x, y - c.y) < merge) {
        const float n = static_cast<float>(c.count);
        c.x = (x + n * c.x) / (n + 1.0f);
        c.y = (y + n * c.y) / (n + 1.0f);
        c.mx = (mh + n * c.mx) / (n + 1.0f);
        c.my = (mv + n * c.my) / (n + 1.0f);
        dravik::numeric::saturating_increment(c.count);
        merged = true;
        break;
      }
    }
    if (!merged) centres.push_back({1, x, y, mh, mv});
  }
}

// Pixel of the pose's image of (dx, dy).
Point map(const MaxiCodePose& p, float dx, float dy) {
  return {p.a * dx + p.b * dy + p.x0, p.c * dx + p.d * dy + p.y0};
}

}  // namespace

bool radial_test(std::span<const uint8_t> image, uint64_t width, uint64_t height, float x, float y, float mh,
                 float mv, float gv, float gh) {
  // The directions' cosines and sines, the same values each call would compute.
  static const std::array<std::array<float, 2>, kDirections> kUnit = [] {
    std::array<std::array<float, 2>, kDirections> unit{};
    for (size_t i = 0; i < kDirections; ++i) {
      const float phi = static_cast<float>(i) * (2.0f * kPi) / static_cast<float>(kDirections);
      unit[i] = {std::cos(phi), std::sin(phi)};
    }
    return unit;
  }();
  const float d = (gv + gh) / 4.0f;
  const float e = kBullseyeRadius - d;
  std::array<float, 6> radius{};
  radius[0] = kCentreProbe;
  for (size_t k = 0; k < 5; ++k) radius[k + 1] = d + e * (static_cast<float>(k) + 0.5f) / 5.0f;
  uint64_t mismatches = 0;
  for (size_t i = 0; i < kDirections; ++i) {
    const float cs = kUnit[i][0], sn = kUnit[i][1];
    for (size_t k = 0; k < radius.size(); ++k) {
      const uint8_t expected = k % 2 == 1 ? 1 : 0;  // light probe, then dark, light, … dark
      const auto v = pixel(image, width, height, x + radius[k] * cs * mh, y + radius[k] * sn * mv);
      // Past the allowance the answer is known.
      if ((!v || *v != expected) && ++mismatches > kMaxRadialMismatches) return false;
    }
  }
  return true;
}

std::array<TemplatePoint, kTemplatePoints> template_points() {
  const auto& bits = maxicode::MAXICODE_BIT_MAP();
  std::array<TemplatePoint, kTemplatePoints> out{};
  size_t n = 0;
  for (size_t r = 0; r < maxicode::kRows; ++r) {
    for (size_t c = 0; c < maxicode::kColumns; ++c) {
      if (bits[r * maxicode::kColumns + c] != 0 || (r % 2 == 1 && c == 29)) continue;
      const float dx = offset_x(r, c), dy = offset_y(r);
      if (!(std::hypot(dx, dy) > kTemplateRadius)) continue;
      if (n == out.size()) dravik::internal_error("maxicode: more fixed modules than the template holds");
      bool dark = false;
      for (const auto& p : kDarkPoints) dark = dark || (p[0] == r && p[1] == c);
      out[n++] = {dx, dy, dark};
    }
  }
  if (n != out.size()) dravik::internal_error("maxicode: fewer fixed modules than the template holds");
  return out;
}

std::optional<float> ring_runs(std::array<float, 11> runs) {
  float& o1 = runs[0];
  float& o2 = runs[10];
  const float lo = std::min(o1, o2), hi = std::max(o1, o2);
  if (hi > kOuterRunSpread * lo) o1 = o2 = lo;
  // Both outer rings joined to the dark modules beside them (blur, or hexagons that
  // touch the ring on both sides): both are taken as wide as the widest inner ring.
  float widest = 0.0f;
  for (size_t i : {1, 2, 3, 4, 6, 7, 8, 9}) widest = std::max(widest, runs[i]);
  if (std::min(o1, o2) > kOuterRunSpread * widest) o1 = o2 = widest;
  float sum = 0.0f;
  for (float r : runs) sum += r;
  const float w = sum / 9.0f;
  if (!(w >= 1.0f)) return std::nullopt;
  const float centre = runs[5] / w;
  if (!(centre >= kMinCentreRatio && centre <= kMaxCentreRatio)) return std::nullopt;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i == 5) continue;
    if (!(std::fabs(runs[i] / w - kRingRun) <= kRingTolerance)) return std::nullopt;
  }
  return w;
}

namespace {

// The bounds of ring_runs_possible in integers, for windows of runs below 2^22 pixels
// (where the float values and the outer runs' evening are exact): each bound is loosened
// by a millionth, far more than the rounding of the double products, so that a window
// refused here is refused by the double test too. Larger windows are left to it.
// `shortest` and `longest` are the extremes of the inner ring runs (1-4 and 6-9): a run's
// bounds are monotone in it, so the ring runs pass when their extremes do.
bool ring_runs_possible_in_integers(const std::array<uint64_t, 11>& lengths, uint64_t shortest, uint64_t longest) {
  constexpr uint64_t kExactRun = uint64_t{1} << 22;
  constexpr uint64_t kScale = 1'000'000;
  // 0.20443, 1.36463, 0.5999 and 3.0001 (the double bounds) moved outwards.
  constexpr uint64_t kLowRing = 204'429, kHighRing = 1'364'631, kLowCentre = 599'899, kHighCentre = 3'000'101;
  if (std::max({longest, lengths[0], lengths[5], lengths[10]}) >= kExactRun) return true;
  uint64_t o1 = lengths[0], o2 = lengths[10];
  const uint64_t lo = std::min(o1, o2), hi = std::max(o1, o2);
  if (2 * hi > 3 * lo) o1 = o2 = lo;
  if (2 * std::min(o1, o2) > 3 * longest) o1 = o2 = longest;
  uint64_t sum = o1 + o2;
  for (size_t i = 1; i < 10; ++i) sum += lengths[i];
  if (sum < 9) return false;
  const uint64_t low_ring = kLowRing * sum, high_ring = kHighRing * sum;
  if (9 * kScale * std::min({shortest, o1, o2}) < low_ring) return false;
  if (9 * kScale * std::max({longest, o1, o2}) > high_ring) return false;
  const uint64_t centre = 9 * kScale * lengths[5];
  return centre >= kLowCentre * sum && centre <= kHighCentre * sum;
}

}  // namespace

bool ring_runs_possible(const std::array<uint64_t, 11>& lengths) {
  // Runs 1-4 and 6-9 are never evened out, and ring_runs holds each of them between
  // 0.2045 and 1.3646 modules, so no two of them differ by a factor of 6.68 or more: a
  // window where they do is refused in integers before any float work.
  uint64_t shortest = lengths[1], longest = lengths[1];
  for (const size_t i : {2, 3, 4, 6, 7, 8, 9}) {
    shortest = std::min(shortest, lengths[i]);
    longest = std::max(longest, lengths[i]);
  }
  if (shortest < longest / kRingSpread) return false;
  if (!ring_runs_possible_in_integers(lengths, shortest, longest)) return false;
  // The outer runs as ring_runs evens them out.
  float o1 = static_cast<float>(lengths[0]), o2 = static_cast<float>(lengths[10]);
  const float lo = std::min(o1, o2), hi = std::max(o1, o2);
  if (hi > kOuterRunSpread * lo) o1 = o2 = lo;
  const float widest = static_cast<float>(longest);
  if (std::min(o1, o2) > kOuterRunSpread * widest) o1 = o2 = widest;
  std::array<double, 11> runs{};
  runs[0] = o1;
  runs[10] = o2;
  for (size_t i = 1; i < 10; ++i) runs[i] = static_cast<double>(static_cast<float>(lengths[i]));
  double sum = 0.0;
  for (const double r : runs) sum += r;
  // ring_runs works in floats: its sum, module and ratios differ from these by far less
  // than the margin, so a run refused here is refused there.
  constexpr double kMargin = 1e-4;
  if (!(sum >= 9.0 * (1.0 - kMargin))) return false;
  const double lo_ring = (double{kRingRun} - double{kRingTolerance} - kMargin) * sum;
  const double hi_ring = (double{kRingRun} + double{kRingTolerance} + kMargin) * sum;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i == 5) continue;
    const double nine = 9.0 * runs[i];
    if (nine < lo_ring || nine > hi_ring) return false;
  }
  const double centre = 9.0 * runs[5];
  return centre >= (double{kMinCentreRatio} - kMargin) * sum && centre <= (double{kMaxCentreRatio} + kMargin) * sum;
}

CrossResult cross(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t column, uint64_t row,
                  bool vertical) {
  return cross_walk(image, width, height, column, row, vertical, nullptr);
}

uint64_t radial_budget(uint64_t pixels) { return std::max(kMinRadialTests, pixels / kPixelsPerRadialTest); }

std::vector<MaxiCodeCentre> centers_with_rows(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                              const binarization::RunCache* cache, RowScan* scan) {
  CentreScratch scratch;
  std::vector<MaxiCodeCentre> centres;
  centers_with_rows_into(image, width, height, cache, scan, scratch, centres);
  return centres;
}

void centers_with_rows_into(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                            const binarization::RunCache* cache, RowScan* scan, CentreScratch& centre_scratch,
                            std::vector<MaxiCodeCentre>& centres) {
  centres.clear();
  const auto count = dravik::numeric::checked_mul(width, height);
  if (width == 0 || height == 0 || !count || image.size() < *count) return;
  const uint64_t step = std::max<uint64_t>(1, height / kRowsPerFrame);
  std::vector<uint64_t> own;
  std::vector<uint64_t>& scratch = scan ? scan->offsets : own;
  CrossMemo memo(width, height, centre_scratch.crosses);
  for (uint64_t row = 0; row < height && !(scan && scan->exhausted); row += step) {
    with_offsets(image, width, row, cache, scratch,
                 [&](auto offsets) { scan_row(image, width, height, row, offsets, centres, memo, scan); });
  }
  dravik::stable_sort(centres, centre_scratch.sorting,
                      [](const MaxiCodeCentre& a, const MaxiCodeCentre& b) { return a.count > b.count; });
}

uint64_t pose_mismatches(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                         std::span<const TemplatePoint> points, const MaxiCodePose& pose, uint64_t limit) {
  uint64_t mismatches = 0;
  for (const TemplatePoint& t : points) {
    const Point p = map(pose, t.dx, t.dy);
    const auto v = pixel(image, width, height, p.x, p.y);
    if (!v || (*v != 0) != t.dark) {
      if (++mismatches >= limit) break;
    }
  }
  return mismatches;
}

Point GridMap::map(float dx, float dy) const {
  const float w = g * dx + h * dy + 1.0f;
  return {(a * dx + b * dy + x0) / w, (c * dx + d * dy + y0) / w};
}

GridMap grid_map(const MaxiCodePose& pose) { return {pose.a, pose.b, pose.x0, pose.c, pose.d, pose.y0, 0.0f, 0.0f}; }

size_t sample_grid(std::span<const uint8_t> image, uint64_t width, uint64_t height, const GridMap& map,
                   std::span<uint8_t> grid) {
  if (grid.size() != maxicode::kModules) dravik::internal_error("maxicode: a grid of the wrong length");
  const auto& bits = maxicode::MAXICODE_BIT_MAP();
  size_t unknown = 0;
  for (size_t r = 0; r < maxicode::kRows; ++r) {
    for (size_t c = 0; c < maxicode::kColumns; ++c) {
      const size_t i = r * maxicode::kColumns + c;
      const Point p = map.map(offset_x(r, c), offset_y(r));
      const auto v = pixel(image, width, height, p.x, p.y);
      if (!v && bits[i] != 0) {
        grid[i] = maxicode::kUnknownModule;
        ++unknown;
        continue;
      }
      grid[i] = v.value_or(0);
    }
  }
  return unknown;
}

namespace {

// One module's offset and the centroid of the dark pixels around where the map put it.
struct Centroid {
  double dx = 0.0, dy = 0.0, x = 0.0, y = 0.0;
};

// Solves the N × N system held with its right-hand side in the last column (Gaussian
// elimination, partial pivoting); false when it is singular.
template <size_t N>
bool solve(std::array<std::array<double, N + 1>, N>& m, std::array<double, N>& out) {
  for (size_t col = 0; col < N; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < N; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (!(std::fabs(m[pivot][col]) > 1e-12)) return false;
    std::swap(m[col], m[pivot]);
    for (size_t r = 0; r < N; ++r) {
      if (r == col) continue;
      const double f = m[r][col] / m[col][col];
      for (size_t j = col; j <= N; ++j) m[r][j] -= f * m[col][j];
    }
  }
  for (size_t i = 0; i < N; ++i) out[i] = m[i][N] / m[i][i];
  return true;
}

// The least-squares map through the centroids, pixel coordinates taken about (ox, oy)
// for the conditioning of the products.
std::optional<GridMap> fit(std::span<const Centroid> pairs, bool projective, double ox, double oy) {
  GridMap out;
  if (!projective) {
    std::array<std::array<double, 4>, 3> mx{}, my{};
    for (const Centroid& q : pairs) {
      const std::array<double, 3> v = {q.dx, q.dy, 1.0};
      for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) mx[i][j] += v[i] * v[j];
        mx[i][3] += v[i] * (q.x - ox);
        my[i][3] += v[i] * (q.y - oy);
      }
    }
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 3; ++j) my[i][j] = mx[i][j];
    std::array<double, 3> ux{}, uy{};
    if (!solve<3>(mx, ux) || !solve<3>(my, uy)) return std::nullopt;
    out = {static_cast<float>(ux[0]), static_cast<float>(ux[1]), static_cast<float>(ux[2] + ox),
           static_cast<float>(uy[0]), static_cast<float>(uy[1]), static_cast<float>(uy[2] + oy), 0.0f, 0.0f};
  } else {
    // X (g dx + h dy + 1) = a dx + b dy + x0 and the same for Y, linear in the eight
    // coefficients.
    std::array<std::array<double, 9>, 8> m{};
    for (const Centroid& q : pairs) {
      const double X = q.x - ox, Y = q.y - oy;
      const std::array<double, 8> rx = {q.dx, q.dy, 1.0, 0.0, 0.0, 0.0, -q.dx * X, -q.dy * X};
      const std::array<double, 8> ry = {0.0, 0.0, 0.0, q.dx, q.dy, 1.0, -q.dx * Y, -q.dy * Y};
      for (size_t i = 0; i < 8; ++i) {
        for (size_t j = 0; j < 8; ++j) m[i][j] += rx[i] * rx[j] + ry[i] * ry[j];
        m[i][8] += rx[i] * X + ry[i] * Y;
      }
    }
    std::array<double, 8> u{};
    if (!solve<8>(m, u)) return std::nullopt;
    // Back to pixel coordinates: x = X + ox over the same denominator.
    out = {static_cast<float>(u[0] + ox * u[6]), static_cast<float>(u[1] + ox * u[7]), static_cast<float>(u[2] + ox),
           static_cast<float>(u[3] + oy * u[6]), static_cast<float>(u[4] + oy * u[7]), static_cast<float>(u[5] + oy),
           static_cast<float>(u[6]), static_cast<float>(u[7])};
  }
  return out;
}

// Module size (pixels) of the map's linear part at the bullseye.
double module_of(const GridMap& m) {
  return std::sqrt(std::fabs(static_cast<double>(m.a) * m.d - static_cast<double>(m.b) * m.c));
}

// Whether a fitted map is one the refinement may move to from `from`: finite, of a
// module size within half to twice the old one, its bullseye within two modules of the
// old one, and its denominator well above zero over the whole symbol.
bool plausible(const GridMap& next, const GridMap& from) {
  for (float v : {next.a, next.b, next.x0, next.c, next.d, next.y0, next.g, next.h})
    if (!std::isfinite(v)) return false;
  const double before = module_of(from), after = module_of(next);
  if (!(after >= 0.5 * before && after <= 2.0 * before)) return false;
  const Point p = next.map(0.0f, 0.0f), q = from.map(0.0f, 0.0f);
  if (!(std::hypot(static_cast<double>(p.x) - q.x, static_cast<double>(p.y) - q.y) < 2.0 * before)) return false;
  for (const Point& o : kOutline)
    if (!(next.g * o.x + next.h * o.y + 1.0f > 0.5f)) return false;
  return true;
}

// Refinement stages: modules up to a radius (modules) from the bullseye, fitted
// affinely near it and projectively over the whole symbol, each stage twice.
struct RefineStage {
  float radius;
  bool projective;
};
constexpr std::array<RefineStage, 5> kRefineStages = {
    {{7.0f, false}, {10.0f, false}, {13.0f, true}, {16.0f, true}, {std::numeric_limits<float>::infinity(), true}}};
constexpr unsigned kRefinePasses = 3;
// A module's centroid is taken over the dark pixels within this share of a module.
constexpr double kCentroidReach = 0.45;
// Samples per side of that window at most (larger modules are sampled at a step).
constexpr double kCentroidSamples = 9.0;
constexpr size_t kMinAffineCentroids = 24;

// The pixels from floor(v − reach) to v + reach at the step that lie in [0, extent): the
// first and last of them and the step; nothing when none does.
struct Span {
  uint64_t first = 0, last = 0, step = 1;
};
std::optional<Span> window_span(float v, double reach, double step, uint64_t extent) {
  const double lo = std::floor(static_cast<double>(v) - reach), hi = static_cast<double>(v) + reach;
  const double top = static_cast<double>(extent) - 1.0;
  if (!(hi >= 0.0 && lo <= top)) return std::nullopt;
  // The first step of the lattice at or after 0, and the last at or before hi and top.
  const double first = lo >= 0.0 ? lo : lo + std::ceil(-lo / step) * step;
  const double last = first + std::floor((std::min(hi, top) - first) / step) * step;
  if (!(first <= last)) return std::nullopt;
  return Span{static_cast<uint64_t>(first), static_cast<uint64_t>(last), static_cast<uint64_t>(step)};
}
constexpr size_t kMinProjectiveCentroids = 48;

}  // namespace

GridMap refine_map(std::span<const uint8_t> image, uint64_t width, uint64_t height, const GridMap& start) {
  const auto count = dravik::numeric::checked_mul(width, height);
  if (!count || image.size() < *count || !plausible(start, start)) return start;
  std::vector<Centroid> pairs;
  pairs.reserve(maxicode::kModules);
  GridMap m = start;
  for (const RefineStage& stage : kRefineStages) {
    for (unsigned pass = 0; pass < kRefinePasses; ++pass) {
      const double reach = kCentroidReach * module_of(m);
      if (!(reach >= 0.5)) return m;
      const double step = std::max(1.0, std::floor(2.0 * reach / kCentroidSamples));
      pairs.clear();
      for (size_t r = 0; r < maxicode::kRows; ++r) {
        for (size_t c = 0; c < maxicode::kColumns; ++c) {
          if (r % 2 == 1 && c + 1 == maxicode::kColumns) continue;  // no module there
          const float dx = offset_x(r, c), dy = offset_y(r);
          const float dist = std::hypot(dx, dy);
          if (!(dist > kTemplateRadius) || dist > stage.radius) continue;
          const Point p = m.map(dx, dy);
          const auto v = pixel(image, width, height, p.x, p.y);
          if (!v || *v == 0) continue;
          // The dark pixels' centres within the window, at the step.
          const auto xs = window_span(p.x, reach, step, width), ys = window_span(p.y, reach, step, height);
          if (!xs || !ys) continue;
          double sx = 0.0, sy = 0.0;
          uint64_t dark = 0, seen = 0;
          for (uint64_t y = ys->first; y <= ys->last; y += ys->step) {
            if (std::fabs(static_cast<double>(y) + 0.5 - p.y) > reach) continue;
            const uint8_t* row = image.data() + y * width;
            for (uint64_t x = xs->first; x <= xs->last; x += xs->step) {
              if (std::fabs(static_cast<double>(x) + 0.5 - p.x) > reach) continue;
              ++seen;
              if (row[x] == 0) continue;
              ++dark;
              sx += static_cast<double>(x) + 0.5;
              sy += static_cast<double>(y) + 0.5;
            }
          }
          // A window wholly dark says nothing of where the module lies.
          if (dark == 0 || dark == seen) continue;
          pairs.push_back({dx, dy, sx / static_cast<double>(dark), sy / static_cast<double>(dark)});
        }
      }
      if (pairs.size() < (stage.projective ? kMinProjectiveCentroids : kMinAffineCentroids)) continue;
      const Point o = m.map(0.0f, 0.0f);
      const auto next = fit(pairs, stage.projective, o.x, o.y);
      if (!next || !plausible(*next, m)) return m;
      m = *next;
    }
  }
  return m;
}

namespace {

Detection detection_of(qr::Payload&& p, const Quad& polygon, uint64_t support) {
  Detection d;
  d.format = "MaxiCode";
  d.text = std::move(p.text);
  d.bytes = std::move(p.bytes);
  d.structured_append = std::move(p.structured_append);
  d.polygon = polygon;
  d.support = support;
  d.error = static_cast<float>(p.corrected);
  d.reader_initialization = p.reader_initialization;
  d.gs1 = false;
  return d;
}

// How far beyond the frame the outline of a grid with modules outside may reach and
// still be taken onto the edge: half a module and this many pixels.
constexpr float kOutlineReach = 1.0f;

// The symbol's outline under the map. A read with every module that carries a bit
// inside the image lies in it: its outline, which follows ideal hexagons that printers
// and renderers draw smaller, is kept within the image. A symbol cut by the edge keeps
// the outline of its grid, but for corners within half a module of the frame, where a
// symbol that fills the frame may have a module centre found just outside.
Quad outline(const GridMap& map, uint64_t width, uint64_t height, bool whole) {
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  const float reach = 0.5f * static_cast<float>(module_of(map)) + kOutlineReach;
  auto take_in = [&](float v, float limit) {
    if (whole) return std::clamp(v, 0.0f, limit);
    if (v < 0.0f && v >= -reach) return 0.0f;
    if (v > limit && v <= limit + reach) return limit;
    return v;
  };
  Quad q{};
  for (size_t k = 0; k < 4; ++k) {
    const Point p = map.map(kOutline[k].x, kOutline[k].y);
    q[k] = {take_in(p.x, fw), take_in(p.y, fh)};
  }
  return q;
}

// Whether the four outline corners of two maps lie within `distance` pixels.
bool same_place(const GridMap& a, const GridMap& b, float distance) {
  for (const Point& o : kOutline) {
    const Point p = a.map(o.x, o.y), q = b.map(o.x, o.y);
    if (!(std::hypot(p.x - q.x, p.y - q.y) < distance)) return false;
  }
  return true;
}

// Row pitches, as factors of the pose's, that the fallback pose search adds: printers and
// renderers put hexagon rows at whole pixels, which stretches or squeezes the rows.
constexpr std::array<float, 6> kRowPitchFactors = {0.82f, 0.88f, 0.94f, 1.06f, 1.12f, 1.18f};
// Starting poses that the fallback refines, from each pose search; a start whose outline
// corners all lie within this share of a module of an earlier one's is passed over.
constexpr size_t kRefinedStarts = 3;
constexpr float kSameStart = 0.25f;

// Per-detector scratch.
struct Workspace {
  std::vector<MaxiCodePose> poses;
  std::vector<MaxiCodePose> pitched;
  std::vector<GridMap> starts;
  std::vector<uint8_t> grid = std::vector<uint8_t>(maxicode::kModules);
  std::vector<MaxiCodePose> sorting;
  CentreScratch centre_search;
  std::vector<MaxiCodeCentre> centres;
};

// The poses of the search over turns and scales, with the rows' pitch times `pitch`,
// that miss at most kMaxPoseMismatches template points; appended to `out`.
void search_poses(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                  std::span<const TemplatePoint> points, const MaxiCodeCentre& centre, float pitch,
                  std::vector<MaxiCodePose>& out) {
  for (unsigned deg = 0; deg < kAngles; ++deg) {
    const float theta = static_cast<float>(deg) * kDegreesToRadians;
    const float cs = std::cos(theta), sn = std::sin(theta);
    for (float s : kScales) {
      MaxiCodePose pose{0, s * centre.mx * cs, -(s * centre.mx * sn), centre.x, s * centre.my * sn,
                        s * centre.my * cs, centre.y};
      if (pitch != 1.0f) {
        pose.b *= pitch;
        pose.d *= pitch;
      }
      pose.mismatches = pose_mismatches(image, width, height, points, pose, kMaxPoseMismatches + 1);
      if (pose.mismatches <= kMaxPoseMismatches) out.push_back(pose);
    }
  }
}

void sort_poses(std::vector<MaxiCodePose>& poses, std::vector<MaxiCodePose>& buffer) {
  dravik::stable_sort(poses, buffer,
                      [](const MaxiCodePose& a, const MaxiCodePose& b) { return a.mismatches < b.mismatches; });
}

// Reads through the first kRefinedStarts poses that lie apart, each refined to the
// modules the image shows.
std::optional<Detection> read_refined(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                      const MaxiCodeCentre& centre, std::span<const MaxiCodePose> poses,
                                      Workspace& ws) {
  size_t used = 0;
  for (const MaxiCodePose& pose : poses) {
    if (used == kRefinedStarts) break;
    const GridMap start = grid_map(pose);
    if (std::any_of(ws.starts.begin(), ws.starts.end(),
                    [&](const GridMap& other) { return same_place(other, start, kSameStart * centre.mx); }))
      continue;
    ws.starts.push_back(start);
    ++used;
    const GridMap refined = refine_map(image, width, height, start);
    const bool whole = sample_grid(image, width, height, refined, ws.grid) == 0;
    auto payload = maxicode::decode_matrix(ws.grid);
    if (payload) return detection_of(std::move(*payload), outline(refined, width, height, whole), centre.count);
  }
  return std::nullopt;
}

// The outline of a read through `map`: through the refined map when that reads the same
// text (it follows the rows the image shows), else through `map` itself.
Quad read_outline(std::span<const uint8_t> image, uint64_t width, uint64_t height, const GridMap& map,
                  const std::string& text, bool whole, Workspace& ws) {
  const GridMap refined = refine_map(image, width, height, map);
  const bool refined_whole = sample_grid(image, width, height, refined, ws.grid) == 0;
  const auto again = maxicode::decode_matrix(ws.grid);
  if (again && again->text == text) return outline(refined, width, height, refined_whole);
  return outline(map, width, height, whole);
}

}  // namespace

Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images) {
  Found found;
  const auto points = template_points();
  const auto count = dravik::numeric::checked_mul(width, height);
  if (width == 0 || height == 0 || !count) return found;
  const uint64_t step = std::max<uint64_t>(1, height / kRowsPerFrame);
  Workspace ws;
  RowScan scan{radial_budget(*count), false, {}};

  for (size_t index = 0; index < 4; ++index) {
    if (index % 2 == 1 && images.local_equals_global()) continue;
    const auto [image, cache] = images.get_with_runs(index, step);
    if (image.size() < *count) continue;
    std::vector<MaxiCodeCentre>& centres = ws.centres;
    centers_with_rows_into(image, width, height, &cache, &scan, ws.centre_search, centres);
    if (scan.exhausted || centres.size() > kMaxCentres) found.limited = true;
    const size_t used = std::min(centres.size(), kMaxCentres);
    for (size_t ci = 0; ci < used; ++ci) {
      const MaxiCodeCentre& centre = centres[ci];
      bool near_found = false;
      for (const Detection& d : found.detections) {
        const float mx = (d.polygon[0].x + d.polygon[1].x + d.polygon[2].x + d.polygon[3].x) / 4.0f;
        const float my = (d.polygon[0].y + d.polygon[1].y + d.polygon[2].y + d.polygon[3].y) / 4.0f;
        near_found = near_found || std::hypot(mx - centre.x, my - centre.y) < kSkipRadius * centre.mx;
      }
      if (near_found) continue;

      std::vector<MaxiCodePose>& poses = ws.poses;
      poses.clear();
      search_poses(image, width, height, points, centre, 1.0f, poses);
      sort_poses(poses, ws.sorting);
      if (poses.size() > kMaxPoses) found.limited = true;
      const size_t tried = std::min(poses.size(), kMaxPoses);
      std::optional<Detection> read;
      for (size_t pi = 0; pi < tried && !read; ++pi) {
        const MaxiCodePose& pose = poses[pi];
        if (pose.mismatches <= kMaxRegionMismatches) {
          Quad polygon{};
          for (size_t k = 0; k < 4; ++k) polygon[k] = map(pose, kOutline[k].x, kOutline[k].y);
          regions.add("MaxiCode", polygon, centre.count,
                      1.0f - static_cast<float>(pose.mismatches) / static_cast<float>(kTemplatePoints));
        }
        const GridMap pose_map = grid_map(pose);
        const bool whole = sample_grid(image, width, height, pose_map, ws.grid) == 0;
        auto payload = maxicode::decode_matrix(ws.grid);
        if (!payload) continue;
        const Quad polygon = read_outline(image, width, height, pose_map, payload->text, whole, ws);
        read = detection_of(std::move(*payload), polygon, centre.count);
      }
      // No pose read: the best poses refined to the modules the image shows, then the
      // search again over other row pitches, refined likewise.
      if (!read) {
        ws.starts.clear();
        read = read_refined(image, width, height, centre, std::span(poses).first(tried), ws);
      }
      if (!read) {
        ws.pitched.clear();
        for (float pitch : kRowPitchFactors) search_poses(image, width, height, points, centre, pitch, ws.pitched);
        sort_poses(ws.pitched, ws.sorting);
        read = read_refined(image, width, height, centre, ws.pitched, ws);
      }
      if (read) found.detections.push_back(std::move(*read));
    }
  }
  return found;
}

}  // namespace barcode_multiformat::maxicode_detect
