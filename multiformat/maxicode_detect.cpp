#include "multiformat/maxicode_detect.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/error.h"
#include "common/numeric.h"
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

// The hits of one row, merged into `centres`.
template <class Offset>
void scan_row(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t row,
              std::span<const Offset> o, std::vector<MaxiCodeCentre>& centres) {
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
    const CrossResult v = cross(image, width, height, cx, row, true);
    if (!v.found) continue;
    const uint64_t cy = dravik::numeric::to_index_saturating(std::floor(v.centre));
    const CrossResult h = cross(image, width, height, cx, cy, false);
    if (!h.found) continue;
    const float x = h.centre, y = v.centre, mh = h.module, mv = v.module;
    const float ratio = mh / mv;
    if (!(ratio >= 0.5f && ratio <= 2.0f)) continue;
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
  const float d = (gv + gh) / 4.0f;
  const float e = kBullseyeRadius - d;
  std::array<float, 6> radius{};
  radius[0] = kCentreProbe;
  for (size_t k = 0; k < 5; ++k) radius[k + 1] = d + e * (static_cast<float>(k) + 0.5f) / 5.0f;
  uint64_t mismatches = 0;
  for (size_t i = 0; i < kDirections; ++i) {
    const float phi = static_cast<float>(i) * (2.0f * kPi) / static_cast<float>(kDirections);
    const float cs = std::cos(phi), sn = std::sin(phi);
    for (size_t k = 0; k < radius.size(); ++k) {
      const uint8_t expected = k % 2 == 1 ? 1 : 0;  // light probe, then dark, light, … dark
      const auto v = pixel(image, width, height, x + radius[k] * cs * mh, y + radius[k] * sn * mv);
      if (!v || *v != expected) ++mismatches;
    }
  }
  return mismatches <= kMaxRadialMismatches;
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
  if (column >= width || row >= height) return {};
  const auto count = dravik::numeric::checked_mul(width, height);
  if (!count || image.size() < *count) return {};
  const uint64_t length = vertical ? height : width;
  const uint64_t start = vertical ? row : column;
  const uint64_t stride = vertical ? width : 1;
  const uint8_t* base = image.data() + (vertical ? column : row * width);
  const auto at = [&](uint64_t i) { return base[i * stride]; };
  if (at(start) != 0) return {};
  uint64_t s = start, e = start + 1;
  while (s > 0 && at(s - 1) == 0) --s;
  while (e < length && at(e) == 0) ++e;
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
}

std::vector<MaxiCodeCentre> centers_with_rows(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                              const binarization::RunCache* cache) {
  std::vector<MaxiCodeCentre> centres;
  const auto count = dravik::numeric::checked_mul(width, height);
  if (width == 0 || height == 0 || !count || image.size() < *count) return centres;
  const uint64_t step = std::max<uint64_t>(1, height / kRowsPerFrame);
  std::vector<uint64_t> scratch;
  for (uint64_t row = 0; row < height; row += step) {
    with_offsets(image, width, row, cache, scratch,
                 [&](auto offsets) { scan_row(image, width, height, row, offsets, centres); });
  }
  std::stable_sort(centres.begin(), centres.end(),
                   [](const MaxiCodeCentre& a, const MaxiCodeCentre& b) { return a.count > b.count; });
  return centres;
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

Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images) {
  Found found;
  const auto points = template_points();
  const auto count = dravik::numeric::checked_mul(width, height);
  if (width == 0 || height == 0 || !count) return found;
  const uint64_t step = std::max<uint64_t>(1, height / kRowsPerFrame);
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);

  std::vector<MaxiCodePose> poses;
  std::vector<uint8_t> grid(maxicode::kModules);
  std::array<Point, maxicode::kModules> offsets{};
  for (size_t r = 0; r < maxicode::kRows; ++r)
    for (size_t c = 0; c < maxicode::kColumns; ++c) offsets[r * maxicode::kColumns + c] = {offset_x(r, c), offset_y(r)};

  for (size_t index = 0; index < 4; ++index) {
    if (index % 2 == 1 && images.local_equals_global()) continue;
    const auto [image, cache] = images.get_with_runs(index, step);
    if (image.size() < *count) continue;
    const auto centres = centers_with_rows(image, width, height, &cache);
    if (centres.size() > kMaxCentres) found.limited = true;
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

      poses.clear();
      for (unsigned deg = 0; deg < kAngles; ++deg) {
        const float theta = static_cast<float>(deg) * kDegreesToRadians;
        const float cs = std::cos(theta), sn = std::sin(theta);
        for (float s : kScales) {
          MaxiCodePose pose{0, s * centre.mx * cs, -(s * centre.mx * sn), centre.x, s * centre.my * sn,
                            s * centre.my * cs, centre.y};
          pose.mismatches = pose_mismatches(image, width, height, points, pose, kMaxPoseMismatches + 1);
          if (pose.mismatches <= kMaxPoseMismatches) poses.push_back(pose);
        }
      }
      std::stable_sort(poses.begin(), poses.end(),
                       [](const MaxiCodePose& a, const MaxiCodePose& b) { return a.mismatches < b.mismatches; });
      if (poses.size() > kMaxPoses) found.limited = true;
      const size_t tried = std::min(poses.size(), kMaxPoses);
      for (size_t pi = 0; pi < tried; ++pi) {
        const MaxiCodePose& pose = poses[pi];
        Quad polygon{};
        for (size_t k = 0; k < 4; ++k) polygon[k] = map(pose, kOutline[k].x, kOutline[k].y);
        if (pose.mismatches <= kMaxRegionMismatches) {
          regions.add("MaxiCode", polygon, centre.count,
                      1.0f - static_cast<float>(pose.mismatches) / static_cast<float>(kTemplatePoints));
        }
        for (size_t i = 0; i < maxicode::kModules; ++i) {
          const Point p = map(pose, offsets[i].x, offsets[i].y);
          const bool inside = p.x >= 0.0f && p.x < fw && p.y >= 0.0f && p.y < fh;
          grid[i] = inside ? pixel(image, width, height, p.x, p.y).value_or(0) : 0;
        }
        const auto payload = maxicode::decode_matrix(grid);
        if (!payload) continue;
        Detection d;
        d.format = "MaxiCode";
        d.text = payload->text;
        d.bytes = payload->bytes;
        d.structured_append = payload->structured_append;
        d.polygon = polygon;
        d.support = centre.count;
        d.error = static_cast<float>(payload->corrected);
        d.reader_initialization = payload->reader_initialization;
        d.gs1 = false;
        found.detections.push_back(std::move(d));
        break;
      }
    }
  }
  return found;
}

}  // namespace barcode_multiformat::maxicode_detect
