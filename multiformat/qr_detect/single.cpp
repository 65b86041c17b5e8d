/*
 * Decodes a QR symbol from one finder by assuming it is the top-right one and reading the version
 * modules beside it, which give the symbol's size and so its whole grid. For each finder, squares
 * of growing cost are tried: the core quad, then one from the outer ring, then the core again with
 * refinement. Each square yields candidate frames, which must pass a version and a header test
 * before the costly sampling and decoding. The attempt and refinement counters belong to the
 * caller and run on across finders, which bounds the total work.
 */
#include "multiformat/qr_detect/single.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "multiformat/component_geometry.h"
#include "multiformat/dm_detect.h"
#include "multiformat/qr.h"
#include "multiformat/qr_detect/alignment.h"
#include "multiformat/qr_detect/driver.h"

namespace barcode_multiformat::qr_detect::single {

namespace {

// Shifts in modules, applied along both axes, that give a frame off by a fraction of a module
// another chance. The unshifted try comes first.
constexpr float kOffsets[3] = {0.0f, -0.2f, 0.2f};
constexpr size_t kVersionBits = 18;

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The byte under a pixel point, or qr::kOutsideModule for a non-finite point or one
// outside the image.
uint8_t pixel_at(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point p) {
  if (!finite(p) || p.x < 0.0f || p.y < 0.0f) return qr::kOutsideModule;
  const int64_t px = floor_to_pixel(p.x), py = floor_to_pixel(p.y);
  if (static_cast<uint64_t>(px) >= width || static_cast<uint64_t>(py) >= height) return qr::kOutsideModule;
  // The index is bounded by width × height only; callers must have checked that this product fits
  // the image.
  return image[static_cast<uint64_t>(py) * width + static_cast<uint64_t>(px)];
}

// The grid point (X, Y) of the one-finder affine frame.
Point frame_point(Point origin, const FinderFrame& f, float x, float y) {
  return {origin.x + x * f.u.x + y * f.v.x, origin.y + x * f.u.y + y * f.v.y};
}

// The version named by the 18 modules beside the finder under frame f at offset o.
std::optional<unsigned> read_version(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                     const FinderFrame& f, float o) {
  uint32_t word = 0;
  for (size_t i = 0; i < kVersionBits; ++i) {
    // Bit i lies in column i % 3 and row i / 3 of the block, measured from the finder's centre:
    // bit 0 at (−7, −3), bit 17 at (−5, 2).
    const float a = static_cast<float>(i % 3) - 7.0f + o;
    const float b = static_cast<float>(i / 3) - 3.0f + o;
    const uint8_t value = pixel_at(image, width, height, frame_point(f.c, f, a, b));
    if (value == qr::kOutsideModule) return std::nullopt;
    word |= static_cast<uint32_t>(value != 0) << i;
  }
  // The match is exact, so a single misread module rejects the word, and another offset or frame
  // has to supply it.
  const auto* found = std::find(qr::VERSION_WORDS.begin(), qr::VERSION_WORDS.end(), word);
  if (found == qr::VERSION_WORDS.end()) return std::nullopt;
  return static_cast<unsigned>(found - qr::VERSION_WORDS.begin()) + qr::kFirstVersionWithVersionInfo;
}

// Whether g lies within twice its module size of one of a read's finder centres.
bool near_read(const FinderCandidate& g, const SingleRead& read) {
  // The radius scales with the candidate: at a module size of 4 pixels it must be less than 8
  // pixels away.
  return std::any_of(read.finders.begin(), read.finders.end(),
                     [&](Point p) { return std::hypot(g.x - p.x, g.y - p.y) < 2.0f * g.module; });
}

}  // namespace

// Corner t serves as the frame's top-left, and h picks which neighbour lies along u, so h = 1
// gives the mirrored frame. Each axis averages two opposite sides and divides by the side's length
// in modules: sides of 12 pixels with size 3, or 28 with size 7, both give a step of 4.
FinderFrame frame_of_quad(const Quad& q, unsigned t, unsigned h, float size) {
  const Point o = q[t % 4], far = q[(t + 2) % 4];
  const Point a = h == 0 ? q[(t + 1) % 4] : q[(t + 3) % 4];
  const Point b = h == 0 ? q[(t + 3) % 4] : q[(t + 1) % 4];
  const float span = 2.0f * size;
  FinderFrame f;
  f.u = {(a.x - o.x + far.x - b.x) / span, (a.y - o.y + far.y - b.y) / span};
  f.v = {(b.x - o.x + far.x - a.x) / span, (b.y - o.y + far.y - a.y) / span};
  f.c = {(q[0].x + q[1].x + q[2].x + q[3].x) / 4.0f, (q[0].y + q[1].y + q[2].y + q[3].y) / 4.0f};
  return f;
}

// Samples the n × n grid under the map and decodes it, using one attempt however the try ends.
// Once the budget is spent it only sets limited and returns nothing.
std::optional<SingleRead> decode_transform(std::span<const uint8_t> image, uint64_t image_length, uint64_t width,
                                           uint64_t height, uint64_t support, float offset, uint64_t n,
                                           const Homography& map, uint64_t& attempts, bool& limited) {
  if (attempts >= kMaxAttempts) {
    limited = true;
    return std::nullopt;
  }
  attempts = dravik::numeric::saturating_add(attempts, 1);
  std::optional<std::vector<uint8_t>> grid = sample(image.first(image_length), width, height, n, offset, map);
  if (!grid) return std::nullopt;
  std::optional<qr::Payload> payload = qr::decode_matrix(*grid, n);
  // A frame of opposite handedness yields the grid with rows and columns swapped, so the transpose
  // is decoded too, within the same attempt.
  if (!payload) {
    std::vector<uint8_t> transposed(grid->size());
    // Cell i takes the value at row i % n, column i / n of the source: for n = 45, cell 1 comes
    // from index 45.
    for (size_t i = 0; i < grid->size(); ++i) transposed[i] = (*grid)[(i % n) * n + i / n];
    payload = qr::decode_matrix(transposed, n);
    if (!payload) return std::nullopt;
  }
  const float nf = static_cast<float>(n);
  SingleRead read;
  Detection& d = read.detection;
  d.format = "QRCode";
  d.text = std::move(payload->text);
  d.bytes = std::move(payload->bytes);
  d.structured_append = std::move(payload->structured_append);
  d.gs1 = payload->gs1;
  d.error = static_cast<float>(payload->corrected);
  d.support = support;
  d.reader_initialization = false;
  d.polygon = decoded_outline(map, nf, width, height);
  // Swapping x and y leaves this set of three centres unchanged, so it also holds for a transposed
  // read.
  read.finders = {map.map(3.5f, 3.5f), map.map(nf - 3.5f, 3.5f), map.map(3.5f, nf - 3.5f)};
  return read;
}

// Tests up to 24 hypotheses: four rotations, two orientations and three offsets. The mirrored
// orientation also covers the bottom-left finder, whose version block is the transpose of the
// top-right one; decode_transform then reads the transposed grid.
std::optional<SingleRead> recover_geometry(std::span<const uint8_t> image, uint64_t image_length, uint64_t width,
                                           uint64_t height, uint64_t support, const Quad& quad, float size,
                                           uint64_t& attempts, bool& limited, uint64_t& refinements, bool refine) {
  for (unsigned t = 0; t < 4; ++t) {
    for (unsigned h = 0; h < 2; ++h) {
      const FinderFrame f = frame_of_quad(quad, t, h, size);
      bool refined = false;
      for (const float o : kOffsets) {
        const std::optional<unsigned> version = read_version(image, width, height, f, o);
        if (!version) continue;
        const uint64_t n = qr::size_of_version(*version);
        const float nf = static_cast<float>(n);
        // The finder's centre has grid position (n − 3.5, 3.5), so stepping back from it reaches
        // the grid's corner. With n = 45, steps of 4 pixels along the image axes and the centre at
        // (300, 100), the origin is (300 − 166, 100 − 14) = (134, 86).
        const Point origin{f.c.x - (nf - 3.5f) * f.u.x - 3.5f * f.v.x, f.c.y - (nf - 3.5f) * f.u.y - 3.5f * f.v.y};
        Homography map;
        // The last two terms are zero, so the map is affine: perspective is ignored until
        // refinement.
        map.h = {f.u.x, f.v.x, origin.x, f.u.y, f.v.y, origin.y, 0.0f, 0.0f};
        // This test reads a few pixels through the frame and costs no attempt, so chance version
        // matches are dropped cheaply.
        const bool plausible = qr::plausible_image_header(n, [&](unsigned x, unsigned y) {
          const float gx = static_cast<float>(x) + 0.5f + o, gy = static_cast<float>(y) + 0.5f + o;
          return pixel_at(image, width, height, frame_point(origin, f, gx, gy));
        });
        if (!plausible) continue;
        if (auto read = decode_transform(image, image_length, width, height, support, o, n, map, attempts, limited)) {
          return read;
        }
        if (attempts >= kMaxAttempts) return std::nullopt;
        if (!refine || refined) continue;
        // Set before the budget test, so each rotation and orientation refines at most once; later
        // offsets still get their affine try.
        refined = true;
        if (refinements >= kMaxRefinements) {
          limited = true;
          continue;
        }
        refinements = dravik::numeric::saturating_add(refinements, 1);

        // Index 1 is the second alignment coordinate, which exists for all versions carrying
        // version information. Version 7 has 6, 22 and 38, so p = 22 and the three targets are
        // (22.5, 6.5), (22.5, 38.5) and (38.5, 38.5).
        const float p = static_cast<float>(qr::alignment_positions(*version)[1]);
        const Point grid[3] = {{p + 0.5f, 6.5f}, {p + 0.5f, nf - 6.5f}, {nf - 6.5f, nf - 6.5f}};
        std::array<std::vector<Point>, 3> found;
        for (size_t k = 0; k < 3; ++k) {
          found[k] = alignment(image.first(image_length), width, height, map.map(grid[k].x, grid[k].y), f.u, f.v);
          // Two hits per target limit the combinations to 2 × 2 × 2 = 8 maps, hence 24 decodes
          // over the three offsets.
          if (found[k].size() > 2) found[k].resize(2);
        }
        std::vector<Homography> maps;
        for (const Point a : found[0])
          for (const Point b : found[1])
            for (const Point d : found[2]) {
              // The finder's own centre is the fourth point pair, the number a homography needs.
              // If one target has no hit, there are no maps and refinement adds nothing.
              if (auto m = homography({Point{nf - 3.5f, 3.5f}, grid[0], grid[1], grid[2]}, {f.c, a, b, d})) {
                maps.push_back(*m);
              }
            }
        for (const float mo : kOffsets) {
          for (const Homography& m : maps) {
            if (auto read = decode_transform(image, image_length, width, height, support, mo, n, m, attempts, limited)) {
              return read;
            }
            if (attempts >= kMaxAttempts) return std::nullopt;
          }
        }
      }
    }
  }
  return std::nullopt;
}

bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, uint64_t& attempts, uint64_t& refinements) {
  ring::Scratch ring_scratch;
  return recover(image, image_length, width, height, finders, detections, used, attempts, refinements, ring_scratch);
}

bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, uint64_t& attempts, uint64_t& refinements,
             ring::Scratch& ring_scratch) {
  component_geometry::OutlineScratch outline_scratch;
  return recover(image, image_length, width, height, finders, detections, used, attempts, refinements, ring_scratch,
                 outline_scratch);
}

// Works through the finders in order, appending to detections and used as it goes; used is read
// again for each later finder, so one symbol is not decoded once per finder. The return value
// tells whether a budget refused work.
bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, uint64_t& attempts, uint64_t& refinements,
             ring::Scratch& ring_scratch, component_geometry::OutlineScratch& outline_scratch) {
  bool limited = false;
  if (finders.empty()) return false;
  const std::optional<uint64_t> pixels = dravik::numeric::checked_mul(width, height);
  // Later steps index pixels directly and take image.first(image_length), both of which depend on
  // this check.
  if (!pixels || *pixels > image_length || image_length > image.size()) return false;
  auto geometry = [&](const FinderCandidate& f, const Quad& q, float size, bool refine) {
    return recover_geometry(image, image_length, width, height, f.count, q, size, attempts, limited, refinements,
                            refine);
  };
  for (const FinderCandidate& f : finders) {
    if (!f.quad || near_used(f, used)) continue;
    // The cheap try: the core is three modules wide, and no alignment search is made.
    std::optional<SingleRead> read = geometry(f, *f.quad, 3.0f, false);
    if (!read && attempts < kMaxAttempts) {
      const FinderFrame frame = frame_of_quad(*f.quad, 0, 0, 3.0f);
      if (auto square = ring::ring_square_quad(image, image_length, width, height, frame.c, frame, ring_scratch)) {
        // The ring square measures the step over seven modules instead of three, so a corner error
        // weighs less when the grid is extrapolated across the symbol.
        read = geometry(f, *square, 7.0f, true);
        if (!read && attempts >= kMaxAttempts) break;
      }
      if (!read) {
        // The ring as an outline: the dark component under the first dark probe.
        const float m = std::max(std::hypot(frame.u.x, frame.u.y), std::hypot(frame.v.x, frame.v.y));
        const float r = std::ceil(5.0f * m + 3.0f);
        const Point c = frame.c;
        // A NaN bound becomes the image limit. The window is clamped to the image, whereas
        // ring_square_quad gives up when its window leaves it, so a finder near the edge can still
        // be tried here.
        auto upper = [](float v, uint64_t limit) { return std::isnan(v) ? limit : std::min(limit, dravik::numeric::to_index_saturating(v)); };
        const component_geometry::Window window{
            dravik::numeric::to_index_saturating(std::max(c.x - r, 0.0f)),
            dravik::numeric::to_index_saturating(std::max(c.y - r, 0.0f)), upper(c.x + r + 1.0f, width),
            upper(c.y + r + 1.0f, height)};
        // The same area range as the ring fit, 12 to 40 square modules: 192 to 640 pixels for m =
        // 4.
        const component_geometry::AreaLimits limits{12.0f * m * m, 40.0f * m * m};
        const Point probes[4] = {{c.x - 3.0f * frame.v.x, c.y - 3.0f * frame.v.y},
                                 {c.x + 3.0f * frame.u.x, c.y + 3.0f * frame.u.y},
                                 {c.x + 3.0f * frame.v.x, c.y + 3.0f * frame.v.y},
                                 {c.x - 3.0f * frame.u.x, c.y - 3.0f * frame.u.y}};
        for (const Point probe : probes) {
          const int64_t px = floor_to_pixel(probe.x), py = floor_to_pixel(probe.y);
          if (px < 0 || py < 0 || static_cast<uint64_t>(px) >= width || static_cast<uint64_t>(py) >= height) continue;
          if (image[static_cast<uint64_t>(py) * width + static_cast<uint64_t>(px)] == 0) continue;
          const std::vector<Point>* hull =
              component_geometry::outline_hull(image.first(image_length), width, static_cast<uint64_t>(px),
                                               static_cast<uint64_t>(py), window, limits, outline_scratch);
          if (!hull) continue;
          const std::optional<Quad> q = dm_detect::quad(*hull, outline_scratch.polygon);
          if (!q) continue;
          read = geometry(f, *q, 7.0f, true);
          // The first probe that yields a quad settles the matter, even if decoding failed, since
          // further probes would most likely meet the same ring.
          break;
        }
        if (!read && attempts >= kMaxAttempts) break;
      }
      // Last resort: the core quad again, now with alignment patterns to correct its coarse frame.
      if (!read) read = geometry(f, *f.quad, 3.0f, true);
    }
    if (read) {
      detections.push_back(read->detection);
      used.push_back(f);
      for (const FinderCandidate& g : finders) {
        // The symbol's other finders are marked as well, so the loop skips them later. Testing
        // against used, which already holds f, avoids duplicate entries.
        if (near_read(g, *read) && !near_used(g, used)) used.push_back(g);
      }
    }
    if (attempts >= kMaxAttempts) break;
  }
  return limited;
}

}  // namespace barcode_multiformat::qr_detect::single
