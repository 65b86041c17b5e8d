/*
 * Decodes QR symbols of which only two finders are usable. Pairs of candidates, best first, are
 * tried as any two of the three corners; the third corner follows from a right angle and the
 * version from the distance between centres. Each guess gives a map through the centres and, where
 * it can be solved, a second one fitted to the two core outlines. A map whose header is plausible
 * is sampled and decoded, directly and then transposed. Successes extend the used list, which
 * excludes later pairs nearby, while failures may leave a scored region.
 */
#include "multiformat/qr_detect/partial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "common/numeric.h"
#include "common/stable_sort.h"
#include "multiformat/qr.h"
#include "multiformat/qr_detect/driver.h"
#include "multiformat/qr_detect/homography.h"

namespace barcode_multiformat::qr_detect::partial {

namespace {

// Offsets to the estimated version, nearest first: an estimate of 5 is tried as 5, 4, 6, 3, 7, 2,
// 8.
constexpr int kDeltas[7] = {0, -1, 1, -2, 2, -3, 3};
constexpr double kMinFitPivot = 1e-11;
constexpr float kMinPitchRatio = 0.6f;
constexpr float kMaxPitchRatio = 1.7f;
constexpr float kSqrt2 = 1.4142135f;

// The pixel under a point, or qr::kOutsideModule when the point has no pixel in the image.
uint8_t pixel_or_outside(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point p) {
  const int64_t x = floor_to_pixel(p.x), y = floor_to_pixel(p.y);
  // The separate marker lets the decoder tell an unknown module from a light one; light_outside
  // folds the two together for the finder test.
  if (x < 0 || y < 0 || static_cast<uint64_t>(x) >= width || static_cast<uint64_t>(y) >= height) {
    return qr::kOutsideModule;
  }
  return image[static_cast<uint64_t>(y) * width + static_cast<uint64_t>(x)];
}

// The pixel under a point, light outside the image.
uint8_t light_outside(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point p) {
  const uint8_t value = pixel_or_outside(image, width, height, p);
  return value == qr::kOutsideModule ? 0 : value;
}

// The least-squares projective map of eight correspondences, normalised by n and by
// the image's larger side, solved in 64-bit floats.
std::optional<Homography> fitted_map(const std::array<Point, 8>& grid, const std::array<Point, 8>& pixels, double n,
                                     double scale) {
  // Holds the normal equations: sixteen equations in eight unknowns are summed into an 8 × 8
  // matrix with the right side in column 8.
  std::array<std::array<double, 9>, 8> m{};
  auto accumulate = [&](const std::array<double, 8>& row, double rhs) {
    for (size_t i = 0; i < 8; ++i) {
      for (size_t j = 0; j < 8; ++j) m[i][j] += row[i] * row[j];
      m[i][8] += row[i] * rhs;
    }
  };
  for (size_t k = 0; k < 8; ++k) {
    // Dividing by the grid and image sizes brings coordinates to a similar magnitude, which
    // matters because the normal equations multiply coefficients together.
    const double gx = grid[k].x / n, gy = grid[k].y / n;
    const double x = pixels[k].x / scale, y = pixels[k].y / scale;
    accumulate({gx, gy, 1.0, 0.0, 0.0, 0.0, -x * gx, -x * gy}, x);
    accumulate({0.0, 0.0, 0.0, gx, gy, 1.0, -y * gx, -y * gy}, y);
  }
  for (size_t i = 0; i < 8; ++i) {
    size_t pivot = i;
    for (size_t r = i + 1; r < 8; ++r) {
      if (std::fabs(m[r][i]) >= std::fabs(m[pivot][i])) pivot = r;
    }
    const double p = m[pivot][i];
    // The negated comparison refuses a NaN pivot as well as a small one.
    if (!(std::fabs(p) >= kMinFitPivot)) return std::nullopt;
    std::swap(m[pivot], m[i]);
    for (size_t c = i; c < 9; ++c) m[i][c] /= p;
    for (size_t r = 0; r < 8; ++r) {
      if (r == i) continue;
      const double f = m[r][i];
      for (size_t c = i; c < 9; ++c) m[r][c] -= f * m[i][c];
    }
  }
  std::array<double, 8> h{};
  for (size_t k = 0; k < 8; ++k) h[k] = m[k][8];
  const double linear = scale / n;
  // Undoes the normalisation: for n = 25 and scale = 1000 the linear terms grow by 40, the offsets
  // by 1000, and the denominator terms shrink by 25.
  for (const size_t k : {0u, 1u, 3u, 4u}) h[k] *= linear;
  h[2] *= scale;
  h[5] *= scale;
  h[6] /= n;
  h[7] /= n;
  Homography out;
  for (size_t k = 0; k < 8; ++k) out.h[k] = static_cast<float>(h[k]);
  return out;
}

}  // namespace

float pitch(const FinderCandidate& f) {
  // Requires a quad; recover admits only candidates that have one.
  const Quad& q = *f.quad;
  // The perimeter of the 3 × 3 core is 12 modules, so sides of 6 pixels give 24 / 12 = 2 pixels
  // per module.
  return (std::hypot(q[0].x - q[1].x, q[0].y - q[1].y) + std::hypot(q[1].x - q[2].x, q[1].y - q[2].y) +
          std::hypot(q[2].x - q[3].x, q[2].y - q[3].y) + std::hypot(q[3].x - q[0].x, q[3].y - q[0].y)) /
         12.0f;
}

uint32_t finder_errors(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
                       const FinderCandidate& f) {
  const std::optional<Homography> map = homography(
      {Point{-1.5f, -1.5f}, Point{1.5f, -1.5f}, Point{1.5f, 1.5f}, Point{-1.5f, 1.5f}}, *f.quad);
  // The worst possible score, one error per template module, which sorts the candidate behind
  // those that can be measured.
  if (!map) return 49;
  uint32_t errors = 0;
  for (int j = -3; j <= 3; ++j) {
    for (int i = -3; i <= 3; ++i) {
      const uint8_t value =
          light_outside(image.first(image_length), width, height, map->map(static_cast<float>(i), static_cast<float>(j)));
      // Dark is expected everywhere except in the ring at distance 2. Beyond the frame modules
      // read as light, so there only that ring can match.
      const uint8_t expected = std::max(std::abs(i), std::abs(j)) != 2 ? 1 : 0;
      errors += value != expected;
    }
  }
  return errors;
}

bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, regions::Regions& regions) {
  Scratch scratch;
  return recover(image, image_length, width, height, finders, detections, used, regions, scratch);
}

bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, regions::Regions& regions, Scratch& scratch) {
  const std::optional<uint64_t> pixels = dravik::numeric::checked_mul(width, height);
  // Pixel lookups depend on the frame lying wholly within image_length, and that within the span.
  if (!pixels || *pixels > image_length || image_length > image.size()) return false;
  image = image.first(image_length);

  using Candidate = PairCandidate;
  std::vector<Candidate>& candidates = scratch.candidates;
  candidates.clear();
  for (const FinderCandidate& f : finders) {
    // Stores pointers into finders, so that vector must stay unchanged until the search ends.
    if (f.count >= 2 && f.quad && !near_used(f, used)) candidates.push_back({&f, 0});
  }
  if (candidates.size() < 2) return false;
  for (Candidate& c : candidates) c.errors = finder_errors(image, image_length, width, height, *c.finder);
  // Fewest template errors first, then most row hits. The order decides both which candidates
  // survive the cap and which pairs use the map budget first.
  dravik::stable_sort(candidates, scratch.sort_buffer, [](const Candidate& a, const Candidate& b) {
    return a.errors != b.errors ? a.errors < b.errors : a.finder->count > b.finder->count;
  });
  const bool cut = candidates.size() > kMaxCandidates;
  if (cut) candidates.resize(kMaxCandidates);

  const float scale = static_cast<float>(std::max(width, height));
  uint64_t maps_tried = 0;
  std::vector<uint8_t>& grid = scratch.grid;
  std::vector<uint8_t>& transposed = scratch.transposed;
  for (size_t ia = 0; ia < candidates.size(); ++ia) {
    // Visits each pair once; the placements below try it in both orders.
    for (size_t ib = ia + 1; ib < candidates.size(); ++ib) {
      const FinderCandidate& a = *candidates[ia].finder;
      const FinderCandidate& b = *candidates[ib].finder;
      // Checked again here because a decode earlier in these loops may have added to used.
      if (near_used(a, used) || near_used(b, used)) continue;
      const float pa = pitch(a), pb = pitch(b);
      const float ratio = pa / pb;
      // Both finders of one symbol should have similar module sizes: pitches of 2 and 3 give 0.67
      // or 1.5 and pass in either order.
      if (!(ratio >= kMinPitchRatio && ratio <= kMaxPitchRatio)) continue;
      const float p = (pa + pb) / 2.0f;
      const float d = std::hypot(a.x - b.x, a.y - b.y);
      // Even the smallest symbol, 21 modules wide, has its finder centres 14 modules apart, so a
      // much closer pair cannot belong together.
      if (10.0f * p > d) continue;

      bool decoded = false;
      for (const int delta : kDeltas) {
        for (unsigned placement = 0; placement < 6 && !decoded; ++placement) {
          // Six placements are three kinds times two orders: the pair as top edge, left edge or
          // diagonal.
          const unsigned kind = placement / 2;
          const FinderCandidate& f1 = placement % 2 == 0 ? a : b;
          const FinderCandidate& f2 = placement % 2 == 0 ? b : a;
          const Point p1{f1.x, f1.y}, p2{f2.x, f2.y};
          const float dx = p2.x - p1.x, dy = p2.y - p1.y;
          Point tl, tr, bl;
          if (kind == 0) {
            // With y pointing down, turning (dx, dy) to (-dy, dx) leads from the top edge to the
            // left one: centres (0, 0) and (10, 0) put the bottom left at (0, 10).
            tl = p1, tr = p2, bl = {p1.x - dy, p1.y + dx};
          } else if (kind == 1) {
            tl = p1, bl = p2, tr = {p1.x + dy, p1.y - dx};
          } else {
            // The missing corner lies half a diagonal from the midpoint: (10, 0) and (0, 10) have
            // midpoint (5, 5) and give (0, 0).
            tr = p1, bl = p2, tl = {(p1.x + p2.x) / 2.0f + -dy / 2.0f, (p1.y + p2.y) / 2.0f + dx / 2.0f};
          }
          // A diagonal pair is √2 times farther apart than a pair along one side.
          const float s = kind == 2 ? kSqrt2 : 1.0f;
          // Centres are n - 7 modules apart and n = 17 + 4 × version. A side of 36 pixels at pitch
          // 2 gives 18 + 7 = 25 modules, hence version 2.
          const float estimate = ((d / s) / p + 7.0f - 17.0f) * 0.25f;
          // Widened to 64 bits before adding delta, so a saturated estimate cannot overflow.
          const int64_t v = int64_t{dravik::numeric::saturate_cast<int32_t>(std::round(estimate))} + delta;
          if (v < 1 || v > 40) continue;
          const uint64_t n = qr::size_of_version(static_cast<unsigned>(v));
          const float nf = static_cast<float>(n);
          // Completes the parallelogram; no finder exists at this corner, so perspective is not
          // captured by the first map.
          const Point br{tr.x + bl.x - tl.x, tr.y + bl.y - tl.y};
          const std::optional<Homography> h = homography(
              {Point{3.5f, 3.5f}, Point{nf - 3.5f, 3.5f}, Point{nf - 3.5f, nf - 3.5f}, Point{3.5f, nf - 3.5f}},
              {tl, tr, br, bl});
          if (!h) continue;

          // Core corners of the two known finders, matched to the centre map's predictions.
          const Point g1 = kind == 2 ? Point{nf - 3.5f, 3.5f} : Point{3.5f, 3.5f};
          const Point g2 = kind == 0 ? Point{nf - 3.5f, 3.5f} : Point{3.5f, nf - 3.5f};
          std::array<Point, 8> grid_points{}, pixel_points{};
          for (size_t k = 0; k < 2; ++k) {
            const Point g = k == 0 ? g1 : g2;
            const Quad& q = *(k == 0 ? f1 : f2).quad;
            const std::array<Point, 4> corners = {Point{g.x - 1.5f, g.y - 1.5f}, Point{g.x + 1.5f, g.y - 1.5f},
                                                  Point{g.x + 1.5f, g.y + 1.5f}, Point{g.x - 1.5f, g.y + 1.5f}};
            std::array<Point, 4> predicted{};
            for (size_t c = 0; c < 4; ++c) predicted[c] = h->map(corners[c].x, corners[c].y);
            std::array<size_t, 4> best{};
            float best_cost = 0.0f;
            bool first = true;
            // The quad's starting corner and winding may differ from the grid's, so four rotations
            // in two directions are compared by squared distance. Starting at 1 and going
            // backwards, for instance, assigns corners 1, 0, 3, 2.
            for (size_t o = 0; o < 4; ++o) {
              for (const bool forward : {true, false}) {
                const std::array<size_t, 4> assign = {o, (o + (forward ? 1 : 3)) % 4, (o + 2) % 4,
                                                      (o + (forward ? 3 : 1)) % 4};
                float cost = 0.0f;
                for (size_t c = 0; c < 4; ++c) {
                  const float ex = q[assign[c]].x - predicted[c].x, ey = q[assign[c]].y - predicted[c].y;
                  cost += ex * ex + ey * ey;
                }
                if (first || dravik::numeric::total_less(cost, best_cost)) {
                  best = assign;
                  best_cost = cost;
                  first = false;
                }
              }
            }
            for (size_t c = 0; c < 4; ++c) {
              grid_points[4 * k + c] = corners[c];
              pixel_points[4 * k + c] = q[best[c]];
            }
          }
          // Eight corners from two separate finders can express perspective that the parallelogram
          // could not.
          const std::optional<Homography> h2 = fitted_map(grid_points, pixel_points, nf, scale);

          for (const std::optional<Homography>& candidate : {h, h2}) {
            if (!candidate) continue;
            const Homography& map = *candidate;
            // The budget spans the whole call. Exceeding it reports a cut search and leaves the
            // detections found so far in place.
            if (++maps_tried > kMaxMaps) return true;
            // A module beyond the frame edge is unknown: the gate judges the format and
            // timing modules inside, and the decoder takes the data codewords that hold
            // an unknown module as erasures, so that a symbol cut by the edge decodes
            // through error correction, or not at all.
            const bool plausible = qr::plausible_cut_header(n, [&](unsigned x, unsigned y) {
              return pixel_or_outside(image, width, height,
                                      map.map(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f));
            });
            if (!plausible) continue;
            grid.resize(n * n);
            // Overwrites the whole grid, so contents left from an earlier map do not matter.
            for (uint64_t i = 0; i < n * n; ++i) {
              const float c = static_cast<float>(i % n) + 0.5f, r = static_cast<float>(i / n) + 0.5f;
              grid[i] = pixel_or_outside(image, width, height, map.map(c, r));
            }
            const Quad polygon = {map.map(0.0f, 0.0f), map.map(nf, 0.0f), map.map(nf, nf), map.map(0.0f, nf)};
            // The pair is only as well supported as its weaker finder.
            const uint64_t support = std::min(a.count, b.count);
            std::optional<qr::Payload> payload = qr::decode_matrix(grid, n);
            if (!payload) {
              if (auto score = qr::localization_score(grid, grid.size(), n)) regions.add("QRCode", polygon, support, *score);
              transposed.resize(grid.size());
              // Swaps rows and columns to read a mirrored symbol: for n = 21, entry 1 takes
              // grid[21]. The map and polygon stay the same.
              for (size_t i = 0; i < grid.size(); ++i) transposed[i] = grid[(i % n) * n + i / n];
              payload = qr::decode_matrix(transposed, n);
              if (!payload) {
                if (auto score = qr::localization_score(transposed, transposed.size(), n)) {
                  regions.add("QRCode", polygon, support, *score);
                }
                continue;
              }
            }
            // Recording both finders keeps later pairs from decoding the same symbol again.
            used.push_back(a);
            used.push_back(b);
            Detection det;
            det.format = "QRCode";
            det.text = std::move(payload->text);
            det.bytes = std::move(payload->bytes);
            det.structured_append = std::move(payload->structured_append);
            det.gs1 = payload->gs1;
            det.error = static_cast<float>(payload->corrected);
            det.support = support;
            det.reader_initialization = false;
            det.polygon = decoded_outline(map, nf, width, height);
            detections.push_back(std::move(det));
            // Ends the placement loop through its condition; the check after that loop then ends
            // the version offsets.
            decoded = true;
            break;
          }
        }
        if (decoded) break;
      }
    }
  }
  return cut;
}

}  // namespace barcode_multiformat::qr_detect::partial
