#include "multiformat/aztec_detect/detect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <bit>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.h"
#include "common/stable_sort.h"
#include "multiformat/aztec.h"
#include "multiformat/aztec_detect/reference_grid.h"
#include "multiformat/component_geometry.h"
#include "multiformat/dm_detect.h"

namespace barcode_multiformat::aztec_detect {

namespace {

using qr_detect::Homography;

// Angles (degrees) of the centre ranking.
constexpr std::array<float, 6> kRankAngles = {0.0f, 15.0f, 30.0f, 45.0f, 60.0f, 75.0f};
// Ring-quad trials: angles, scales, ring distances (modules).
constexpr std::array<float, 3> kRingAngles = {0.0f, 30.0f, 60.0f};
constexpr std::array<float, 3> kRingScales = {1.0f, 0.8f, 1.2f};
constexpr std::array<int64_t, 3> kRingDistances = {3, 5, 2};
// Angle trials: 0°, 3°, … 87° at three scales, kept up to this many mismatches.
constexpr unsigned kTrialAngles = 30;
constexpr float kTrialStep = 3.0f;
constexpr std::array<float, 3> kTrialScales = {1.0f, 0.9f, 1.1f};
constexpr uint64_t kTrialLimit = 12;
// Poses from ring quads and rescalings are kept up to this many template mismatches.
constexpr uint64_t kPoseLimit = 8;
constexpr std::array<float, 6> kRescales = {0.975f, 1.025f, 0.95f, 1.05f, 0.92f, 1.08f};
// Two poses are one when the template corners lie closer than this (modules).
constexpr float kDuplicate = 0.3f;
// Shifts of the template and of the two cores.
constexpr float kTemplateShift = 4.5f;
constexpr float kRuneShift = 5.5f;
constexpr float kCoreShift = 7.5f;
constexpr uint64_t kCoreSize = 15;
// A centre this close (modules) to a decoded symbol's middle is not searched again.
constexpr float kNearDecoded = 3.0f;
// The largest magnitude of a window coordinate that the integer window arithmetic takes.
constexpr float kMaxCoordinate = 1.0e12f;

struct Frame {
  std::span<const uint8_t> image;
  uint64_t width = 0;
  uint64_t height = 0;

  // Whether the point lies in the image (false for NaN).
  bool inside(float x, float y) const {
    return x >= 0.0f && y >= 0.0f && x < static_cast<float>(width) && y < static_cast<float>(height);
  }
  bool dark(float fx, float fy) const {
    return image[static_cast<uint64_t>(fy) * width + static_cast<uint64_t>(fx)] != 0;
  }
};

float effective_module(float module, float cos_t, float sin_t) {
  return module * std::max(std::fabs(cos_t), std::fabs(sin_t));
}

bool finite(const Homography& h) {
  for (float v : h.h)
    if (!std::isfinite(v)) return false;
  return true;
}

bool finite(const Quad& q) {
  for (const Point& p : q)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

Quad corners_of(const Homography& map, float n) {
  return {map.map(0.0f, 0.0f), map.map(n, 0.0f), map.map(n, n), map.map(0.0f, n)};
}

// The window of half side k + 2 around (x, y), clamped to the image.
std::optional<component_geometry::Window> window_around(const Frame& f, float x, float y, float reach) {
  const float k_f = std::ceil(reach);
  if (!(std::fabs(x) < kMaxCoordinate && std::fabs(y) < kMaxCoordinate && k_f >= 0.0f && k_f < kMaxCoordinate))
    return std::nullopt;
  const int64_t k = static_cast<int64_t>(k_f);
  const int64_t fx = static_cast<int64_t>(std::floor(x)), fy = static_cast<int64_t>(std::floor(y));
  const int64_t cx = static_cast<int64_t>(std::ceil(x)), cy = static_cast<int64_t>(std::ceil(y));
  const int64_t w = static_cast<int64_t>(std::min<uint64_t>(f.width, uint64_t{1} << 62));
  const int64_t h = static_cast<int64_t>(std::min<uint64_t>(f.height, uint64_t{1} << 62));
  component_geometry::Window win;
  win.x0 = static_cast<uint64_t>(std::max<int64_t>(fx - k - 2, 0));
  win.y0 = static_cast<uint64_t>(std::max<int64_t>(fy - k - 2, 0));
  win.x1 = static_cast<uint64_t>(std::clamp<int64_t>(cx + k + 2, 0, w));
  win.y1 = static_cast<uint64_t>(std::clamp<int64_t>(cy + k + 2, 0, h));
  if (win.x0 >= win.x1 || win.y0 >= win.y1) return std::nullopt;
  return win;
}

// Appends to `out` the poses from the quads of the component at the seed, each the
// map of the square of half side `half` onto the quad.
void quad_poses(const Frame& f, float sx, float sy, const component_geometry::Window& win,
                const component_geometry::AreaLimits& limits, float half, bool& limited, Workspace& ws,
                std::vector<Homography>& out) {
  // component_geometry::quads without its list: the outline's four-corner fit, then its
  // enclosing quad, each mapped as it comes.
  const std::vector<Point>* hull = component_geometry::outline_hull(
      f.image, f.width, static_cast<uint64_t>(sx), static_cast<uint64_t>(sy), win, limits, ws.outline);
  if (!hull) return;
  const std::array<Point, 4> square = {Point{-half, -half}, Point{half, -half}, Point{half, half},
                                       Point{-half, half}};
  auto add = [&](const std::optional<Quad>& q) {
    if (!q) return;
    const auto h = qr_detect::homography(square, *q);
    if (h) out.push_back(*h);
  };
  add(dm_detect::quad(*hull, ws.outline.polygon));
  add(dm_detect::enclosing_quad(*hull, limited, 0.0f));
}

uint64_t pose_template_error(const Frame& f, const Homography& pose, uint64_t limit) {
  const auto map = grid_map(pose, kTemplateShift);
  if (!map) return kTemplateCells;
  return template_error(f.image, f.width, f.height, *map, limit);
}

bool duplicate(const std::vector<Homography>& poses, const Homography& pose, float m) {
  static constexpr std::array<Point, 4> kCorners = {Point{-4.0f, -4.0f}, Point{4.0f, -4.0f}, Point{4.0f, 4.0f},
                                                    Point{-4.0f, 4.0f}};
  Quad mine;
  for (size_t k = 0; k < 4; ++k) mine[k] = pose.map(kCorners[k].x, kCorners[k].y);
  for (const Homography& other : poses) {
    bool all = true;
    for (size_t k = 0; k < 4 && all; ++k) {
      const Point p = other.map(kCorners[k].x, kCorners[k].y);
      all = std::hypot(p.x - mine[k].x, p.y - mine[k].y) < kDuplicate * m;
    }
    if (all) return true;
  }
  return false;
}

// The pose list of one centre: ring quads, angle trials with their quads, rescalings.
void collect_poses(const Frame& f, const BullseyeCentre& c, bool& limited, Workspace& ws) {
  std::vector<Homography>& poses = ws.poses;
  poses.clear();
  std::vector<Homography>& found = ws.found;

  for (float degrees : kRingAngles) {
    const float t = radians(degrees);
    const float cos_t = std::cos(t), sin_t = std::sin(t);
    for (float s : kRingScales) {
      for (int64_t r : kRingDistances) {
        const float rf = static_cast<float>(r);
        const float m = effective_module(c.module, cos_t, sin_t) * s;
        const float sx = std::floor(c.x + rf * m * cos_t), sy = std::floor(c.y + rf * m * sin_t);
        if (!f.inside(sx, sy) || f.dark(sx, sy) != (r % 2 == 0)) continue;
        const auto win = window_around(f, c.x, c.y, (rf + 2.0f) * m);
        if (!win) continue;
        const float m2 = m * m;
        found.clear();
        quad_poses(f, sx, sy, *win, {0.5f * 8.0f * rf * m2, 1.75f * 8.0f * rf * m2}, rf + 0.5f, limited, ws, found);
        for (const Homography& pose : found) {
          if (pose_template_error(f, pose, kPoseLimit) <= kPoseLimit && !duplicate(poses, pose, m))
            poses.push_back(pose);
        }
      }
    }
  }

  std::vector<AngleTrial>& trials = ws.trials;
  trials.clear();
  for (unsigned a = 0; a < kTrialAngles; ++a) {
    const float t = radians(static_cast<float>(a) * kTrialStep);
    const float cos_t = std::cos(t), sin_t = std::sin(t);
    for (float scale : kTrialScales) {
      const float m = effective_module(c.module, cos_t, sin_t) * scale;
      const uint64_t e = pose_template_error(f, rotated_pose(c.x, c.y, m, t), kTrialLimit);
      if (e <= kTrialLimit) trials.push_back(AngleTrial{e, t, m});
    }
  }
  keep_angle_trials(trials, limited);
  for (const AngleTrial& trial : trials) {
    const float m = trial.module;
    poses.push_back(rotated_pose(c.x, c.y, m, trial.angle));
    const float cos_t = std::cos(trial.angle), sin_t = std::sin(trial.angle);
    const float sx = std::floor(c.x + 2.0f * m * cos_t), sy = std::floor(c.y + 2.0f * m * sin_t);
    if (!f.inside(sx, sy) || !f.dark(sx, sy)) continue;
    const auto win = window_around(f, c.x, c.y, 4.0f * m);
    if (!win) continue;
    quad_poses(f, sx, sy, *win, {8.0f * (m * m), 28.0f * (m * m)}, 2.5f, limited, ws, poses);
  }

  const size_t base = poses.size();
  for (float factor : kRescales) {
    for (size_t i = 0; i < base; ++i) {
      Homography q = poses[i];
      for (size_t k : {0, 1, 3, 4, 6, 7}) q.h[k] *= factor;
      if (pose_template_error(f, q, kPoseLimit) <= kPoseLimit) poses.push_back(q);
    }
  }
}

Detection detection_of(qr::Payload&& p, const Quad& polygon, uint64_t support) {
  Detection d;
  d.format = "Aztec";
  d.text = std::move(p.text);
  d.bytes = std::move(p.bytes);
  d.structured_append = std::move(p.structured_append);
  d.polygon = polygon;
  d.support = support;
  d.error = static_cast<float>(p.corrected);
  d.reader_initialization = p.reader_initialization;
  d.gs1 = p.gs1;
  return d;
}

// The polygon of a read, kept within the image: every module centre of a read lies in
// the image (sampling refuses a grid that leaves it), so the symbol does too, and the
// grid corners of a pose that is a little too large must not reach beyond it.
Quad within(const Quad& q, const Frame& f) {
  const float fw = static_cast<float>(f.width), fh = static_cast<float>(f.height);
  Quad out{};
  for (size_t k = 0; k < 4; ++k) out[k] = {std::clamp(q[k].x, 0.0f, fw), std::clamp(q[k].y, 0.0f, fh)};
  return out;
}

// Reads one pose as a compact or full-range symbol over the eight orientations;
// full-range readings that sample but do not decode become candidates.
std::optional<Detection> read_symbol(const Frame& f, const Homography& pose, const BullseyeCentre& c,
                                     regions::Regions& regions, Workspace& ws, Hooks* hooks) {
  const auto core_map = grid_map(pose, kCoreShift);
  if (!core_map) return std::nullopt;
  if (!qr_detect::sample_into(f.image, f.width, f.height, kCoreSize, 0.0f, *core_map, ws.core)) return std::nullopt;
  for (bool mirrored : {false, true}) {
    for (unsigned rotation = 0; rotation < 4; ++rotation) {
      if (!aztec::orientation_valid(ws.core, kCoreSize, true, rotation, mirrored) &&
          !aztec::orientation_valid(ws.core, kCoreSize, false, rotation, mirrored))
        continue;
      oriented_grid_into(ws.core, kCoreSize, rotation, mirrored, ws.oriented_core);
      const std::vector<uint8_t>& core = ws.oriented_core;
      for (bool compact : {true, false}) {
        const auto mode = aztec::read_mode(core, kCoreSize, compact);
        if (!mode) continue;
        const uint64_t layers = mode->layers;
        const uint64_t n = compact ? 11 + 4 * layers : 15 + 4 * layers + 2 * ((2 * layers + 6) / 15);
        const float side = static_cast<float>(n);
        const auto map = grid_map(pose, side / 2.0f);
        if (!map) {
          if (hooks) ++hooks->poses_skipped;
          continue;
        }
        if (!qr_detect::sample_into(f.image, f.width, f.height, n, 0.0f, *map, ws.full)) continue;
        const Quad polygon = corners_of(*map, side);
        regions.add("Aztec", polygon, c.count, 1.0f);
        oriented_grid_into(ws.full, n, rotation, mirrored, ws.oriented);
        std::optional<qr::Payload> p;
        if (ws.failed.contains(ws.oriented)) {
          if (hooks) ++hooks->decodes_repeated;
        } else {
          p = aztec::decode_matrix(ws.oriented, n);
          if (!p) ws.failed.add(ws.oriented);
        }
        if (p && finite(polygon)) return detection_of(std::move(*p), within(polygon, f), c.count);
        if (!p && !compact) offer(f.image, f.width, f.height, *map, n, rotation, mirrored, ws.candidates);
      }
    }
  }
  return std::nullopt;
}

// A rune is a whole symbol of 11 × 11 modules: the ring just outside it holds no data
// layer, where the core of a larger Aztec symbol, a MaxiCode bullseye or the modules of
// another symbol that a rune's weak check words let through are surrounded by data.
// At most this many of the ring's 48 modules may sample dark.
constexpr uint64_t kMaxRuneSurroundDark = 8;
constexpr uint64_t kRuneSurround = 48;
// A side of the ring (13 modules, its corners shared with the next sides) is clear when
// it lies in the image with at most this many dark.
constexpr uint64_t kMaxClearSideDark = 2;
constexpr uint64_t kRuneSide = aztec::kRuneSize + 2;
constexpr size_t kMinClearSides = 2;
// Rune words: seven of four bits, five of them check words.
constexpr size_t kRuneWords = 7;
constexpr size_t kRuneCheckWords = 5;
constexpr unsigned kRuneWordBits = 4;

// Whether the ring just outside a rune read is the quiet zone of a symbol of its own. A
// rune whose words took a trusted correction (aztec::trusted_correction: at most one
// word) stands alone with at most 8 dark modules in the image, or with two sides clear
// where print touches one side, two sides or a corner. A rune corrected in more words, as
// the core of another symbol sampled with errors can read, needs the part of the ring in
// the image clear in the same proportion: a ring mostly outside the image whose part
// inside carries data shows no quiet zone.
bool rune_stands_alone(const Frame& f, const Homography& rune_map, uint64_t corrected) {
  const int64_t n = static_cast<int64_t>(aztec::kRuneSize);
  uint64_t known = 0, dark = 0;
  std::array<uint64_t, 4> side_known{}, side_dark{};  // top, right, bottom, left
  for (int64_t v = -1; v <= n; ++v) {
    for (int64_t u = -1; u <= n; ++u) {
      const std::array<bool, 4> on = {v == -1, u == n, v == n, u == -1};
      if (!on[0] && !on[1] && !on[2] && !on[3]) continue;
      const Point p = rune_map.map(static_cast<float>(u) + 0.5f, static_cast<float>(v) + 0.5f);
      if (!f.inside(p.x, p.y)) continue;  // unknown
      const bool d = f.dark(std::floor(p.x), std::floor(p.y));
      ++known;
      dark += d ? 1 : 0;
      for (size_t s = 0; s < 4; ++s) {
        if (!on[s]) continue;
        ++side_known[s];
        side_dark[s] += d ? 1 : 0;
      }
    }
  }
  if (!aztec::trusted_correction(kRuneWords, kRuneCheckWords, static_cast<size_t>(corrected), kRuneWordBits))
    return dark * kRuneSurround <= kMaxRuneSurroundDark * known;
  if (dark <= kMaxRuneSurroundDark) return true;
  size_t clear = 0;
  for (size_t s = 0; s < 4; ++s)
    if (side_known[s] == kRuneSide && side_dark[s] <= kMaxClearSideDark) ++clear;
  return clear >= kMinClearSides;
}

// Reads one pose as a rune over the eight orientations.
std::optional<Detection> read_rune(const Frame& f, const Homography& pose, const BullseyeCentre& c, Workspace& ws) {
  const auto rune_map = grid_map(pose, kRuneShift);
  if (!rune_map) return std::nullopt;
  if (!qr_detect::sample_into(f.image, f.width, f.height, aztec::kRuneSize, 0.0f, *rune_map, ws.core))
    return std::nullopt;
  for (bool mirrored : {false, true}) {
    for (unsigned rotation = 0; rotation < 4; ++rotation) {
      if (!aztec::orientation_valid(ws.core, aztec::kRuneSize, true, rotation, mirrored)) continue;
      oriented_grid_into(ws.core, aztec::kRuneSize, rotation, mirrored, ws.oriented);
      auto p = aztec::decode_rune(ws.oriented, aztec::kRuneSize);
      if (!p) continue;
      const Quad polygon = corners_of(*rune_map, static_cast<float>(aztec::kRuneSize));
      if (!finite(polygon) || !rune_stands_alone(f, *rune_map, p->corrected)) return std::nullopt;
      return detection_of(std::move(*p), within(polygon, f), c.count);
    }
  }
  return std::nullopt;
}

// The template's dark cells of each row (bit j for column j): the rings at even
// Chebyshev distance from the middle cell.
constexpr std::array<uint32_t, 9> kTemplateRows = [] {
  std::array<uint32_t, 9> rows{};
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      const int di = i < 4 ? 4 - i : i - 4, dj = j < 4 ? 4 - j : j - 4;
      if ((di > dj ? di : dj) % 2 == 0) rows[static_cast<size_t>(i)] |= 1u << j;
    }
  }
  return rows;
}();
constexpr uint32_t kRowCells = 0x1FFu;

// Bit j set when sample j of the first nine lies outside [0, fw) × [0, fh) (NaN
// included); the truncated coordinates of the samples inside into cx, cy, 0 for the
// others. Below 2^24 the truncation is the floor of a point inside.
uint32_t outside_mask(const std::array<float, 12>& xs, const std::array<float, 12>& ys, float fw, float fh,
                      std::array<int32_t, 12>& cx, std::array<int32_t, 12>& cy) {
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps(), w = _mm_set1_ps(fw), h = _mm_set1_ps(fh);
  uint32_t inside = 0;
  for (size_t k = 0; k < 12; k += 4) {
    const __m128 x = _mm_loadu_ps(xs.data() + k), y = _mm_loadu_ps(ys.data() + k);
    const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmpge_ps(y, zero)),
                                 _mm_and_ps(_mm_cmplt_ps(x, w), _mm_cmplt_ps(y, h)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cx.data() + k), _mm_cvttps_epi32(_mm_and_ps(in, x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cy.data() + k), _mm_cvttps_epi32(_mm_and_ps(in, y)));
    inside |= static_cast<uint32_t>(_mm_movemask_ps(in)) << k;
  }
  return ~inside & kRowCells;
#else
  uint32_t outside = 0;
  for (size_t j = 0; j < 12; ++j) {
    const bool in = xs[j] >= 0.0f && ys[j] >= 0.0f && xs[j] < fw && ys[j] < fh;
    outside |= static_cast<uint32_t>(!in) << j;
    cx[j] = static_cast<int32_t>(in ? xs[j] : 0.0f);
    cy[j] = static_cast<int32_t>(in ? ys[j] : 0.0f);
  }
  return outside & kRowCells;
#endif
}

}  // namespace

std::optional<Homography> grid_map(const Homography& pose, float shift) {
  const auto& p = pose.h;
  const float d = 1.0f - shift * (p[6] + p[7]);
  if (d == 0.0f || !std::isfinite(d)) return std::nullopt;
  Homography g;
  g.h = {p[0] / d, p[1] / d, (p[2] - shift * (p[0] + p[1])) / d, p[3] / d, p[4] / d,
         (p[5] - shift * (p[3] + p[4])) / d, p[6] / d, p[7] / d};
  if (!finite(g)) return std::nullopt;
  return g;
}

Homography rotated_pose(float x, float y, float m, float theta) {
  const float c = m * std::cos(theta), s = m * std::sin(theta);
  Homography h;
  h.h = {c, -s, x, s, c, y, 0.0f, 0.0f};
  return h;
}

uint64_t template_error(std::span<const uint8_t> image, uint64_t width, uint64_t height, const Homography& map,
                        uint64_t limit) {
  const auto pixels = dravik::numeric::checked_mul(width, height);
  // An empty image has every sample outside, the first one included.
  if (!pixels || *pixels == 0 || image.size() < *pixels) return kTemplateCells;
  const Frame f{image, width, height};
  const auto& h = map.h;
  uint64_t count = 0;
  // A row of nine cells is mapped at once (the divisions run side by side), then read as
  // masks that put the early returns where the cell-by-cell reading has them. Below
  // 2^24 a side is an exact float and a point inside lies below it, so the truncation to
  // 32 bits is the floor the cell-by-cell reading takes.
  constexpr int kRow = 12;
  constexpr uint64_t kExactFloat = uint64_t{1} << 24;
  const bool exact_floats = width <= kExactFloat && height <= kExactFloat;
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  std::array<float, kRow> xs{}, ys{};
  std::array<int32_t, kRow> cx{}, cy{};
  // An affine map (the rotated poses) has h[6] = h[7] = 0, where the divisor is exactly
  // 1 and dividing by it changes nothing.
  [[maybe_unused]] const bool affine = h[6] == 0.0f && h[7] == 0.0f;
  for (int i = 0; i < 9; ++i) {
    const float v = static_cast<float>(i) + 0.5f;
    const float hv1 = h[1] * v, hv4 = h[4] * v, hv7 = h[7] * v;
#if defined(__SSE2__)
    // The same products and sums, four cells at a time.
    for (int j = 0; j < kRow; j += 4) {
      const float u0 = static_cast<float>(j) + 0.5f;
      const __m128 u = _mm_setr_ps(u0, u0 + 1.0f, u0 + 2.0f, u0 + 3.0f);
      __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(h[0]), u), _mm_set1_ps(hv1)), _mm_set1_ps(h[2]));
      __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(h[3]), u), _mm_set1_ps(hv4)), _mm_set1_ps(h[5]));
      if (!affine) {
        const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(h[6]), u), _mm_set1_ps(hv7)), _mm_set1_ps(1.0f));
        x = _mm_div_ps(x, w);
        y = _mm_div_ps(y, w);
      }
      _mm_storeu_ps(xs.data() + j, x);
      _mm_storeu_ps(ys.data() + j, y);
    }
#else
    for (int j = 0; j < kRow; ++j) {
      const float u = static_cast<float>(j) + 0.5f;
      const float w = h[6] * u + hv7 + 1.0f;
      xs[j] = (h[0] * u + hv1 + h[2]) / w;
      ys[j] = (h[3] * u + hv4 + h[5]) / w;
    }
#endif
    if (!exact_floats) {
      for (int j = 0; j < 9; ++j) {
        if (!f.inside(xs[j], ys[j])) return kTemplateCells;
        const bool want = std::max(std::abs(i - 4), std::abs(j - 4)) % 2 == 0;
        if (f.dark(std::floor(xs[j]), std::floor(ys[j])) != want && ++count > limit) return count;
      }
      continue;
    }
    // The row as bit masks over its nine cells: samples outside and mismatches inside.
    // The reading stops at the first outside sample or at the mismatch that passes the
    // limit, whichever comes first in the row, as the cell-by-cell reading does.
    const uint32_t outside = outside_mask(xs, ys, fw, fh, cx, cy);
    uint32_t dark = 0;
    for (int j = 0; j < 9; ++j) {
      const uint64_t at = static_cast<uint64_t>(cy[j]) * width + static_cast<uint64_t>(cx[j]);
      dark |= static_cast<uint32_t>(image[at] != 0) << j;
    }
    const uint32_t mismatch = (dark ^ kTemplateRows[static_cast<size_t>(i)]) & ~outside & kRowCells;
    const uint32_t before_outside = outside == 0 ? mismatch : mismatch & ((1u << std::countr_zero(outside)) - 1u);
    if (static_cast<uint64_t>(std::popcount(before_outside)) > limit - count) return limit + 1;
    if (outside != 0) return kTemplateCells;
    count += static_cast<uint64_t>(std::popcount(mismatch));
  }
  return count;
}

void rank_centres(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                  std::vector<BullseyeCentre>& centres, bool& limited) {
  RankScratch scratch;
  rank_centres(image, width, height, centres, limited, scratch);
}

void rank_centres(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                  std::vector<BullseyeCentre>& centres, bool& limited, RankScratch& scratch) {
  // Only the first kMaxCentres survive, so a centre needs its exact score only while it
  // can still be among them: `bound` is the kMaxCentres-th smallest exact score so far
  // (kTemplateCells before there are that many), and each template is read with its
  // limit at the bound or at the centre's best score yet. A reading stopped past its
  // limit only says "worse than the limit": a centre left with such a score is worse
  // than every centre that is kept, and every kept centre's score is exact, so the kept
  // centres and their order are those of exact scores throughout.
  std::vector<uint64_t>& score = scratch.score;
  score.assign(centres.size(), kTemplateCells);
  std::vector<uint64_t>& best = scratch.best;  // max-heap of the smallest exact scores, at most kMaxCentres
  best.clear();
  for (size_t i = 0; i < centres.size(); ++i) {
    const BullseyeCentre& c = centres[i];
    const uint64_t bound = best.size() == kMaxCentres ? best.front() : kTemplateCells;
    for (float degrees : kRankAngles) {
      const float t = radians(degrees);
      const float m = effective_module(c.module, std::cos(t), std::sin(t));
      const auto map = grid_map(rotated_pose(c.x, c.y, m, t), kTemplateShift);
      const uint64_t limit = std::min(bound, score[i]);
      const uint64_t e = map ? template_error(image, width, height, *map, limit) : kTemplateCells;
      score[i] = std::min(score[i], e);
    }
    if (score[i] > bound) continue;  // not exact, and worse than kMaxCentres others
    if (best.size() < kMaxCentres) {
      best.push_back(score[i]);
      std::push_heap(best.begin(), best.end());
    } else if (score[i] < best.front()) {
      std::pop_heap(best.begin(), best.end());
      best.back() = score[i];
      std::push_heap(best.begin(), best.end());
    }
  }
  std::vector<size_t>& order = scratch.order;
  order.resize(centres.size());
  std::iota(order.begin(), order.end(), size_t{0});
  dravik::stable_sort(order, scratch.sorting, [&](size_t a, size_t b) {
    if (score[a] != score[b]) return score[a] < score[b];
    return centres[a].count > centres[b].count;
  });
  if (order.size() > kMaxCentres) {
    limited = true;
    order.resize(kMaxCentres);
  }
  std::vector<BullseyeCentre>& ranked = scratch.ranked;
  ranked.clear();
  for (size_t i : order) ranked.push_back(centres[i]);
  centres.swap(ranked);
}

void keep_angle_trials(std::vector<AngleTrial>& trials, bool& limited) {
  std::stable_sort(trials.begin(), trials.end(),
                   [](const AngleTrial& a, const AngleTrial& b) { return a.mismatches < b.mismatches; });
  if (trials.size() > kMaxAngleTrials) {
    limited = true;
    trials.resize(kMaxAngleTrials);
  }
}

Found detect_with_hooks(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
                        Hooks* hooks) {
  Scratch scratch;
  return detect_with_hooks(width, height, regions, images, hooks, scratch);
}

Found detect_with_hooks(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
                        Hooks* hooks, Scratch& scratch) {
  Found found;
  const auto pixels = dravik::numeric::checked_mul(width, height);
  if (!pixels || *pixels == 0) return found;
  const uint64_t step = std::max<uint64_t>(1, height / kRowsPerFrame);
  Workspace& ws = scratch.ws;
  RowScan& scan = scratch.scan;
  scan.merge_work_left = merge_budget(*pixels);
  scan.exhausted = false;
  std::vector<BullseyeCentre>& centres = scratch.centres;
  for (size_t index = 0; index < 4; ++index) {
    if (index % 2 == 1 && images.local_equals_global()) continue;
    const auto [image, runs] = images.get_with_runs(index, step);
    if (hooks) hooks->images_searched.push_back(index);
    const Frame f{image, width, height};
    centers_with_rows_into(image, width, height, &runs, &scan, scratch.centre_search, centres);
    if (scan.exhausted) found.limited = true;
    if (centres.empty()) continue;
    if (centres.size() > 1) rank_centres(image, width, height, centres, found.limited, scratch.rank);

    for (const BullseyeCentre& c : centres) {
      const bool near = std::any_of(found.detections.begin(), found.detections.end(), [&](const Detection& d) {
        const Quad& q = d.polygon;
        const float mx = (q[0].x + q[1].x + q[2].x + q[3].x) / 4.0f;
        const float my = (q[0].y + q[1].y + q[2].y + q[3].y) / 4.0f;
        return std::hypot(mx - c.x, my - c.y) < kNearDecoded * c.module;
      });
      if (near) {
        if (hooks) ++hooks->centres_skipped;
        continue;
      }
      if (hooks) ++hooks->centres_processed;
      collect_poses(f, c, found.limited, ws);
      ws.candidates.clear();
      ws.failed.clear();
      // A bullseye reads as a rune only when no pose reads it as a symbol: a rune's two
      // value words and five check words are a weak test, which the core of a symbol
      // that does read can pass.
      std::optional<Detection> read, rune;
      for (const Homography& pose : ws.poses) {
        if (hooks) {
          ++hooks->poses_read;
          if (!grid_map(pose, kCoreShift) || !grid_map(pose, kRuneShift)) ++hooks->poses_skipped;
        }
        read = read_symbol(f, pose, c, regions, ws, hooks);
        if (read) break;
        if (!rune) rune = read_rune(f, pose, c, ws);
      }
      if (!read && !ws.candidates.empty()) {
        if (hooks) ++hooks->refinements;
        auto refined = refine(image, width, height, ws.candidates, c.module, found.limited,
                              hooks ? &hooks->refined_candidates : nullptr);
        if (refined && finite(refined->corners)) {
          if (hooks) ++hooks->refined_reads;
          read = detection_of(std::move(refined->payload), within(refined->corners, f), c.count);
        }
      }
      if (!read) read = std::move(rune);
      if (read) found.detections.push_back(std::move(*read));
    }
  }
  return found;
}

Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images) {
  return detect_with_hooks(width, height, regions, images, nullptr);
}

Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
             Scratch& scratch) {
  return detect_with_hooks(width, height, regions, images, nullptr, scratch);
}

uint64_t merge_budget(uint64_t pixels) {
  return std::max(kMinMergeWork, dravik::numeric::saturating_mul(pixels, kMergeWorkPerPixel));
}

}  // namespace barcode_multiformat::aztec_detect
