#include "multiformat/qr_detect/attempts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "common/numeric.h"
#include "multiformat/qr.h"
#include "multiformat/qr_detect/alignment.h"
#include "multiformat/qr_detect/curved.h"

namespace barcode_multiformat::qr_detect {

namespace {

using dravik::numeric::saturate_cast;

constexpr const char* kFormat = "QRCode";
// Smallest pivot of the least-squares fit, and the largest distance of a refined
// centre from its finder centre, in module sizes.
constexpr double kMinFitPivot = 1e-9;
constexpr float kMaxCentreShift = 1.2f;
// Smallest diagonal cross product of a core quad.
constexpr float kMinDiagonalCross = 1e-6f;

Point centre_of(const FinderCandidate& f) { return {f.x, f.y}; }

// The byte under a pixel point, or kOutsideModule.
uint8_t pixel_at(std::span<const uint8_t> image, uint64_t width, uint64_t height, float x, float y) {
  const int64_t px = floor_to_pixel(x);
  const int64_t py = floor_to_pixel(y);
  if (px < 0 || py < 0 || static_cast<uint64_t>(px) >= width || static_cast<uint64_t>(py) >= height) {
    return qr::kOutsideModule;
  }
  return image[static_cast<uint64_t>(py) * width + static_cast<uint64_t>(px)];
}

// The least-squares projective map of twelve correspondences (normal equations solved
// in 64-bit floats), rounded to 32-bit floats; nothing below the pivot limit.
std::optional<Homography> least_squares(const std::array<Point, 12>& from, const std::array<Point, 12>& to) {
  std::array<std::array<double, 9>, 8> m{};
  auto accumulate = [&](const std::array<double, 8>& row, double rhs) {
    for (size_t i = 0; i < 8; ++i) {
      for (size_t j = 0; j < 8; ++j) m[i][j] += row[i] * row[j];
      m[i][8] += row[i] * rhs;
    }
  };
  for (size_t k = 0; k < 12; ++k) {
    const double x = from[k].x, y = from[k].y, u = to[k].x, v = to[k].y;
    accumulate({x, y, 1.0, 0.0, 0.0, 0.0, -u * x, -u * y}, u);
    accumulate({0.0, 0.0, 0.0, x, y, 1.0, -v * x, -v * y}, v);
  }
  for (size_t i = 0; i < 8; ++i) {
    size_t pivot = i;
    for (size_t r = i + 1; r < 8; ++r) {
      if (std::fabs(m[r][i]) > std::fabs(m[pivot][i])) pivot = r;
    }
    const double p = m[pivot][i];
    if (!(std::fabs(p) >= kMinFitPivot)) return std::nullopt;
    std::swap(m[pivot], m[i]);
    for (size_t c = i; c < 9; ++c) m[i][c] /= p;
    for (size_t r = 0; r < 8; ++r) {
      if (r == i) continue;
      const double f = m[r][i];
      for (size_t c = i; c < 9; ++c) m[r][c] -= f * m[i][c];
    }
  }
  Homography h;
  for (size_t k = 0; k < 8; ++k) h.h[k] = static_cast<float>(m[k][8]);
  return h;
}

// The intersection of a core quad's diagonals when it lies near the finder centre.
std::optional<Point> refined_centre(const FinderCandidate& f) {
  const Quad& q = *f.quad;
  auto cross = [](Point p, Point r) { return p.x * r.y - p.y * r.x; };
  const Point d02{q[2].x - q[0].x, q[2].y - q[0].y};
  const Point d13{q[3].x - q[1].x, q[3].y - q[1].y};
  const float d = cross(d02, d13);
  if (!(std::fabs(d) >= kMinDiagonalCross)) return std::nullopt;
  const float t = cross(Point{q[1].x - q[0].x, q[1].y - q[0].y}, d13) / d;
  if (!(t >= 0.0f && t <= 1.0f)) return std::nullopt;
  const Point p{q[0].x + t * d02.x, q[0].y + t * d02.y};
  if (!(std::hypot(p.x - f.x, p.y - f.y) <= kMaxCentreShift * f.module)) return std::nullopt;
  return p;
}

// How far a decoded outline may reach beyond the frame and still be taken in: half a
// module and this many pixels.
constexpr float kOutlineReach = 1.0f;

}  // namespace

Quad decoded_outline(const Homography& map, float n, uint64_t width, uint64_t height) {
  Quad q = {map.map(0.0f, 0.0f), map.map(n, 0.0f), map.map(n, n), map.map(0.0f, n)};
  float sides = 0.0f;
  for (size_t i = 0; i < 4; ++i) sides += std::hypot(q[(i + 1) % 4].x - q[i].x, q[(i + 1) % 4].y - q[i].y);
  const float reach = 0.5f * (sides / (4.0f * n)) + kOutlineReach;
  if (!(reach >= 0.0f)) return q;  // a corner that is not finite: as the map gives it
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  auto take_in = [reach](float& v, float limit) {
    if (v < 0.0f && v >= -reach) v = 0.0f;
    if (v > limit && v <= limit + reach) v = limit;
  };
  for (Point& p : q) {
    take_in(p.x, w);
    take_in(p.y, h);
  }
  return q;
}

namespace {

// Records a decoded symbol through map H of an n-module grid.
void record(const OrderedTriple& t, const Homography& h, float n, uint64_t width, uint64_t height,
            qr::Payload&& payload, CallState& state) {
  state.used.push_back(*t.a);
  state.used.push_back(*t.b);
  state.used.push_back(*t.c);
  Detection d;
  d.format = kFormat;
  d.polygon = decoded_outline(h, n, width, height);
  d.text = std::move(payload.text);
  d.bytes = std::move(payload.bytes);
  d.structured_append = std::move(payload.structured_append);
  d.support = std::min({t.corner->count, t.right->count, t.lower->count});
  d.error = static_cast<float>(payload.corrected);
  d.reader_initialization = false;
  d.gs1 = payload.gs1;
  state.detections.push_back(std::move(d));
}

}  // namespace

namespace {

// Template rows in the order they are counted: the light ring's rows first, then the
// outer ones, which mismatch most often where the test fails; the core row last. The
// capped count does not depend on the order.
constexpr std::array<int, 7> kFinderRows = {-2, 2, -3, 3, -1, 1, 0};

// The template's row dy + 3 as seven bytes, column dx + 3 in byte dx + 3.
constexpr std::array<uint64_t, 7> kFinderRowBytes = [] {
  std::array<uint64_t, 7> rows{};
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      if (std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy) != 2) {  // std::abs is not constexpr in C++20
        rows[static_cast<size_t>(dy + 3)] |= uint64_t{1} << (8 * (dx + 3));
      }
  return rows;
}();
constexpr uint64_t kSevenBytes = 0x00ff'ffff'ffff'ffffu;
constexpr uint64_t kLowSeven = 0x7f7f'7f7f'7f7f'7f7fu;
constexpr uint64_t kTopBits = 0x8080'8080'8080'8080u;
constexpr uint64_t kByteOnes = 0x0101'0101'0101'0101u;

// Sides below this let a pixel's index be formed in 16-bit multiplies.
constexpr uint64_t kShortSide = 1u << 15;

// The wrong samples of one template row: `pixels` holds the row's seven bytes, and
// `outside` 0xff in the bytes of samples outside the image.
inline unsigned row_mismatches(uint64_t pixels, uint64_t outside, int dy) {
  // A nonzero byte for every wrong sample of the seven, its top bit marking it.
  const uint64_t differ = ((pixels ^ kFinderRowBytes[static_cast<size_t>(dy + 3)]) | outside) & kSevenBytes;
  const uint64_t marks = (((differ & kLowSeven) + kLowSeven) | differ) & kTopBits;
  return static_cast<unsigned>(((marks >> 7) * kByteOnes) >> 56);
}

#if defined(__x86_64__)
// count_finder_mismatches' lane form with a row's seven samples in one eight-lane step
// (the same single-precision sums and floors per lane), for images below kShortSide a
// side held whole in `image`.
DRAVIK_AVX2 unsigned count_finder_rows_avx2(const uint8_t* image, uint64_t width, uint64_t height,
                                            const std::array<Point, 7>& column, const std::array<Point, 7>& row,
                                            bool exact) {
  alignas(32) std::array<float, 8> cx{}, cy{};
  for (size_t k = 0; k < 7; ++k) {
    cx[k] = column[k].x;
    cy[k] = column[k].y;
  }
  const __m256 xs = _mm256_load_ps(cx.data()), ys = _mm256_load_ps(cy.data());
  const __m256i w = _mm256_set1_epi32(static_cast<int32_t>(width));
  const __m256i h = _mm256_set1_epi32(static_cast<int32_t>(height));
  alignas(32) std::array<int32_t, 8> index{};
  unsigned wrong = 0, left = 49;
  for (const int dy : kFinderRows) {
    const Point b = row[static_cast<size_t>(dy + 3)];
    const __m256i px = floor_to_pixel_lanes8(_mm256_add_ps(xs, _mm256_set1_ps(b.x)));
    const __m256i py = floor_to_pixel_lanes8(_mm256_add_ps(ys, _mm256_set1_ps(b.y)));
    const __m256i inside = _mm256_and_si256(lanes_inside8(px, w), lanes_inside8(py, h));
    const __m256i at =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(py, inside), w), _mm256_and_si256(px, inside));
    _mm256_store_si256(reinterpret_cast<__m256i*>(index.data()), at);
    uint64_t pixels = 0;
    for (size_t k = 0; k < 7; ++k) pixels |= uint64_t{image[static_cast<uint32_t>(index[k])]} << (8 * k);
    // The lanes' inside marks as one byte each: each half packs to its own four bytes.
    const __m256i in16 = _mm256_packs_epi32(inside, inside);
    const __m256i in8 = _mm256_packs_epi16(in16, in16);
    const uint64_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(in8)));
    const uint64_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(in8, 1)));
    wrong += row_mismatches(pixels, ~(high << 32 | low), dy);
    if (wrong >= kFinderTestFailAt) return kFinderTestFailAt;
    left -= 7;
    if (!exact && wrong + left < kFinderTestFailAt) return wrong;
  }
  return wrong;
}
#endif

// The mismatches of the finder template counted row by row and capped at
// kFinderTestFailAt. With `exact` false the count also stops once the rows left cannot
// bring it to the cap, which keeps the answer of `count < kFinderTestFailAt`.
unsigned count_finder_mismatches(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point p, Point u,
                                 Point v, bool exact) {
  // p + dx·u, the first sum of every sample of column dx, and dy·v, made once each.
  std::array<Point, 7> column{}, row{};
  for (int k = -3; k <= 3; ++k) {
    const float f = static_cast<float>(k);
    column[static_cast<size_t>(k + 3)] = {p.x + f * u.x, p.y + f * u.y};
    row[static_cast<size_t>(k + 3)] = {f * v.x, f * v.y};
  }
  unsigned wrong = 0;
  // Samples in the rows not yet counted.
  unsigned left = 49;
#if defined(__SSE2__)
  // A row of seven samples at a time: the sums and the floors in four-float lanes (the
  // same single-precision sums), then the pixels one by one.
  if (width < kShortSide && height < kShortSide && width * height > 0 && image.size() >= width * height) {
#if defined(__x86_64__)
    if (dravik::dispatch::avx2()) return count_finder_rows_avx2(image.data(), width, height, column, row, exact);
#endif
    alignas(16) std::array<float, 8> cx{}, cy{};
    for (size_t k = 0; k < 7; ++k) {
      cx[k] = column[k].x;
      cy[k] = column[k].y;
    }
    const __m128i w = _mm_set1_epi32(static_cast<int32_t>(width));
    const __m128i h = _mm_set1_epi32(static_cast<int32_t>(height));
    // Pixel indices y · width + x of the samples, 0 outside the image.
    alignas(16) std::array<int32_t, 8> index{};
    for (const int dy : kFinderRows) {
      const Point b = row[static_cast<size_t>(dy + 3)];
      const __m128 bx = _mm_set1_ps(b.x), by = _mm_set1_ps(b.y);
      __m128i inside[2];
      for (size_t half = 0; half < 2; ++half) {
        const __m128i px = floor_to_pixel_lanes(_mm_add_ps(_mm_load_ps(cx.data() + 4 * half), bx));
        const __m128i py = floor_to_pixel_lanes(_mm_add_ps(_mm_load_ps(cy.data() + 4 * half), by));
        inside[half] = _mm_and_si128(lanes_inside(px, w), lanes_inside(py, h));
        const __m128i at =
            _mm_add_epi32(_mm_madd_epi16(_mm_and_si128(py, inside[half]), w), _mm_and_si128(px, inside[half]));
        _mm_store_si128(reinterpret_cast<__m128i*>(index.data() + 4 * half), at);
      }
      // The row's pixels one byte each, and 0xff in the bytes of samples outside.
      uint64_t pixels = 0;
      for (size_t k = 0; k < 7; ++k) pixels |= uint64_t{image[static_cast<uint32_t>(index[k])]} << (8 * k);
      const __m128i in16 = _mm_packs_epi32(inside[0], inside[1]);
      const uint64_t outside = ~static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packs_epi16(in16, in16)));
      wrong += row_mismatches(pixels, outside, dy);
      if (wrong >= kFinderTestFailAt) return kFinderTestFailAt;
      left -= 7;
      if (!exact && wrong + left < kFinderTestFailAt) return wrong;
    }
    return wrong;
  }
#endif
  for (const int dy : kFinderRows) {
    const Point b = row[static_cast<size_t>(dy + 3)];
    for (int dx = -3; dx <= 3; ++dx) {
      const Point a = column[static_cast<size_t>(dx + 3)];
      const uint8_t value = pixel_at(image, width, height, a.x + b.x, a.y + b.y);
      const uint8_t expected = std::max(std::abs(dx), std::abs(dy)) != 2 ? 1 : 0;
      if (value != expected && ++wrong == kFinderTestFailAt) return wrong;
    }
    left -= 7;
    if (!exact && wrong + left < kFinderTestFailAt) return wrong;
  }
  return wrong;
}

}  // namespace

unsigned finder_mismatches(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point p, Point u,
                           Point v) {
  return count_finder_mismatches(image, width, height, p, u, v, true);
}

bool finder_test(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point p, Point u, Point v) {
  return count_finder_mismatches(image, width, height, p, u, v, false) < kFinderTestFailAt;
}

AttemptOutcome try_version(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                           const OrderedTriple& t, unsigned version, CallState& state, regions::Regions& regions,
                           bool bent) {
  const uint64_t n = qr::size_of_version(version);
  const float nf = static_cast<float>(n);
  const float span = nf - 7.0f;
  const Point c = centre_of(*t.corner), r = centre_of(*t.right), l = centre_of(*t.lower);
  const Point ru{(r.x - c.x) / span, (r.y - c.y) / span};
  const Point lu{(l.x - c.x) / span, (l.y - c.y) / span};
  // Module centres of the corner, right and lower finders.
  const std::array<Point, 3> module_centres = {Point{3.5f, 3.5f}, Point{nf - 3.5f, 3.5f}, Point{3.5f, nf - 3.5f}};
  const std::array<const FinderCandidate*, 3> crl = {t.corner, t.right, t.lower};

  bool confirmed = finder_test(image, width, height, centre_of(*t.a), ru, lu) &&
                   finder_test(image, width, height, centre_of(*t.b), ru, lu) &&
                   finder_test(image, width, height, centre_of(*t.c), ru, lu);
  const bool quads = t.corner->quad && t.right->quad && t.lower->quad;

  // Every attempt through one map; Decoded or CapReached end the version.
  auto attempts = [&](const Homography& h, int kind) -> std::optional<AttemptOutcome> {
    const Quad polygon = {h.map(0.0f, 0.0f), h.map(nf, 0.0f), h.map(nf, nf), h.map(0.0f, nf)};
    const uint64_t region_support = std::min({t.corner->count, t.right->count, t.lower->count});
    for (const float offset : kAttemptOffsets) {
      state.attempts = dravik::numeric::saturating_add(state.attempts, 1);
      if (state.attempts > kMaxAttempts) return AttemptOutcome::CapReached;
      if (bent && kind == 0 && offset == kAttemptOffsets[0] && n >= 25) {
        if (state.bent_attempts >= curved::kMaxBentAttempts) {
          state.limited = true;
        } else {
          ++state.bent_attempts;
          if (std::optional<qr::Payload> payload = curved::recover(image, width, height, h, n, &state.bends, state.bend_search)) {
            record(t, h, nf, width, height, std::move(*payload), state);
            return AttemptOutcome::Decoded;
          }
        }
      }
      if (!qr::plausible_image_header(n, StraightReader{image, width, height, &h, offset})) continue;
      if (!sample_into(image, width, height, n, offset, h, state.modules)) continue;
      if (std::optional<qr::Payload> payload = qr::decode_matrix(state.modules, n)) {
        record(t, h, nf, width, height, std::move(*payload), state);
        return AttemptOutcome::Decoded;
      }
      if (std::optional<float> score = qr::localization_score(state.modules, state.modules.size(), n)) {
        regions.add(kFormat, polygon, region_support, *score);
      }
      state.transposed.resize(state.modules.size());
      for (size_t i = 0; i < state.modules.size(); ++i) state.transposed[i] = state.modules[(i % n) * n + i / n];
      if (std::optional<qr::Payload> payload = qr::decode_matrix(state.transposed, n)) {
        record(t, h, nf, width, height, std::move(*payload), state);
        return AttemptOutcome::Decoded;
      }
      if (std::optional<float> score = qr::localization_score(state.transposed, state.transposed.size(), n)) {
        regions.add(kFormat, polygon, region_support, *score);
      }
    }
    return std::nullopt;
  };

  // Kind 0: the centre map.
  if (confirmed) {
    const std::optional<Homography> h =
        homography({Point{3.5f, 3.5f}, Point{nf - 3.5f, 3.5f}, Point{nf - 3.5f, nf - 3.5f}, Point{3.5f, nf - 3.5f}},
                   {c, r, Point{r.x + l.x - c.x, r.y + l.y - c.y}, l});
    if (!h) return AttemptOutcome::NotDecoded;
    if (auto outcome = attempts(*h, 0)) return *outcome;
  }

  // Kind 1: least squares over the twelve core corners.
  if (quads) {
    std::array<Point, 12> from{}, to{};
    for (size_t f = 0; f < 3; ++f) {
      const Point p = centre_of(*crl[f]);
      const Quad& q = *crl[f]->quad;
      const std::array<Point, 4> expected = {
          Point{p.x - 1.5f * ru.x - 1.5f * lu.x, p.y - 1.5f * ru.y - 1.5f * lu.y},
          Point{p.x + 1.5f * ru.x - 1.5f * lu.x, p.y + 1.5f * ru.y - 1.5f * lu.y},
          Point{p.x + 1.5f * ru.x + 1.5f * lu.x, p.y + 1.5f * ru.y + 1.5f * lu.y},
          Point{p.x - 1.5f * ru.x + 1.5f * lu.x, p.y - 1.5f * ru.y + 1.5f * lu.y}};
      size_t best = 0;
      float best_sum = 0.0f;
      for (size_t rot = 0; rot < 4; ++rot) {
        float sum = 0.0f;
        for (size_t j = 0; j < 4; ++j) {
          const Point a = q[(rot + j) % 4];
          const float dx = a.x - expected[j].x, dy = a.y - expected[j].y;
          sum += dx * dx + dy * dy;
        }
        if (rot == 0 || dravik::numeric::total_less(sum, best_sum)) {
          best = rot;
          best_sum = sum;
        }
      }
      const Point mc = module_centres[f];
      const std::array<Point, 4> corners = {Point{mc.x - 1.5f, mc.y - 1.5f}, Point{mc.x + 1.5f, mc.y - 1.5f},
                                            Point{mc.x + 1.5f, mc.y + 1.5f}, Point{mc.x - 1.5f, mc.y + 1.5f}};
      for (size_t j = 0; j < 4; ++j) {
        from[4 * f + j] = corners[j];
        to[4 * f + j] = q[(best + j) % 4];
      }
    }
    if (const std::optional<Homography> h = least_squares(from, to)) {
      bool pass = true;
      for (size_t f = 0; f < 3 && pass; ++f) {
        const Point mc = module_centres[f];
        const Point p = h->map(mc.x, mc.y);
        const Point pu = h->map(mc.x + 1.0f, mc.y), pv = h->map(mc.x, mc.y + 1.0f);
        pass = finder_test(image, width, height, p, Point{pu.x - p.x, pu.y - p.y}, Point{pv.x - p.x, pv.y - p.y});
      }
      if (pass) {
        confirmed = true;
        if (auto outcome = attempts(*h, 1)) return *outcome;
      }
    }
  }

  // Kind 2: the affine frame through the refined core centres.
  if (quads) {
    const std::optional<Point> cq = refined_centre(*t.corner);
    const std::optional<Point> rq = cq ? refined_centre(*t.right) : std::nullopt;
    const std::optional<Point> lq = rq ? refined_centre(*t.lower) : std::nullopt;
    if (lq) {
      const Point u{(rq->x - cq->x) / span, (rq->y - cq->y) / span};
      const Point v{(lq->x - cq->x) / span, (lq->y - cq->y) / span};
      const Point o{cq->x - 3.5f * (u.x + v.x), cq->y - 3.5f * (u.y + v.y)};
      bool pass = true;
      for (size_t f = 0; f < 3 && pass; ++f) {
        const Point mc = module_centres[f];
        const Point p{o.x + mc.x * u.x + mc.y * v.x, o.y + mc.x * u.y + mc.y * v.y};
        pass = finder_test(image, width, height, p, u, v);
      }
      if (pass) {
        confirmed = true;
        Homography h;
        h.h = {u.x, v.x, o.x, u.y, v.y, o.y, 0.0f, 0.0f};
        if (auto outcome = attempts(h, 2)) return *outcome;
      }
    }
  }

  // Kind 3: maps through the alignment pattern.
  if (!confirmed || version < 2) return AttemptOutcome::NotDecoded;
  const Point predicted{r.x + l.x - c.x - 3.0f * (ru.x + lu.x), r.y + l.y - c.y - 3.0f * (ru.y + lu.y)};
  alignment_into(image, width, height, predicted, ru, lu, state.alignment, state.centres);
  for (const Point a : state.centres) {
    const std::optional<Homography> h =
        homography({Point{3.5f, 3.5f}, Point{nf - 3.5f, 3.5f}, Point{nf - 6.5f, nf - 6.5f}, Point{3.5f, nf - 3.5f}},
                   {c, r, a, l});
    if (!h) continue;
    if (auto outcome = attempts(*h, 3)) return *outcome;
  }
  return AttemptOutcome::NotDecoded;
}

}  // namespace barcode_multiformat::qr_detect
