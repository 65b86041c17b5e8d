// Entries of the stripe localizer and its full-resolution helpers: extent plans and
// source extents, fragment joining and covering, the secondary working image.
#include "native-core/stripes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.h"
#include "native-core/stripes_body.h"

namespace barcode_research_core::stripes {

namespace {

using detail::axial_difference;
using detail::source_grey;

// Size window of proposals worth re-measuring at full resolution (inclusive bounds).
constexpr double kExtentAlongMin = 76.0;
constexpr double kExtentAlongMax = 400.0;
constexpr double kExtentAcrossMin = 12.0;
constexpr double kExtentAcrossMax = 200.0;
constexpr size_t kMaxExamined = 24;

// The search runs past each end by 0.35 of the length, capped at 100 pixels: a length of 200 gives
// 70, and from a length of about 286 the cap holds. Raising this cap or kExtentAlongMax also
// requires a larger kMaxExtentOffsets.
constexpr double kExtentReachFraction = 0.35;
constexpr double kExtentReachMax = 100.0;
// At most ceil(100) + ceil(100 + 400) + 1 sample offsets along a proposal.
constexpr size_t kMaxExtentOffsets = 601;
// Fractions of the short side at which the sampling lines run. Each line casts at most one vote
// per offset, so with five lines and a threshold of three, brighten and darken cannot both win the
// same offset.
constexpr std::array<double, 5> kExtentLines = {0.2, 0.35, 0.5, 0.65, 0.8};
constexpr double kExtentStep = 18.0;
constexpr int kExtentVotes = 3;
constexpr size_t kExtentClusterMin = 30;
// Serves twice in source_extent: as the margin beyond the outermost bar edges and as the growth an
// end must exceed before the proposal counts as lengthened.
constexpr double kExtentPad = 2.0;

constexpr double kJoinWidthRatioMin = 0.65;
constexpr double kJoinOverlapMin = 0.8;
// Lower bound for both a doubled area and a side length in covers_fragment.
constexpr double kDegenerate = 0.000001;

// Twice the signed area of the triangle spanned by the two vectors; swapping them flips the sign.
double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// Writes both sizes even when it returns false. Corner 2 is not read, so the proposal is taken to
// be a parallelogram. Corners that are NaN fail the comparisons and are refused.
bool in_extent_window(const Proposal& p, double& along, double& across) {
  const Point c0 = p.corners[0], c1 = p.corners[1], c3 = p.corners[3];
  along = std::hypot(c1.x - c0.x, c1.y - c0.y);
  across = std::hypot(c3.x - c0.x, c3.y - c0.y);
  return along >= kExtentAlongMin && along <= kExtentAlongMax && across >= kExtentAcrossMin &&
         across <= kExtentAcrossMax;
}

}  // namespace

sampling::Result<Result> detect(const sampling::ImageView& image) {
  // The buffers last for this one call; a caller with many frames avoids the repeated allocation
  // by passing its own workspace.
  Workspace workspace;
  return detect_grid(image, workspace);
}

sampling::Result<Result> detect(const sampling::ImageView& image, Workspace& workspace) {
  return detect_grid(image, workspace);
}

sampling::Result<Result> detect_secondary(const sampling::ImageView& image) {
  Workspace workspace;
  return detect_body<FullRateProfile>(image, kSecondaryPass, workspace);
}

sampling::Result<Result> detect_secondary(const sampling::ImageView& image, Workspace& workspace) {
  return detect_body<FullRateProfile>(image, kSecondaryPass, workspace);
}

namespace {

// secondary_gray of a one-channel image whose working image is the image itself (every
// centre falls on its pixel: the offsets are 0 and the value is the pixel) or exactly half
// of it in both directions (every centre falls in the middle of a 2 × 2 block: the
// offsets are one half and the value is the block's mean). Both values are exact in the
// bilinear formula's double steps (small integers and their halves and quarters) and in
// float, so the integer forms here give the same bits.
bool secondary_gray_exact(const sampling::ImageView& image, uint64_t working_width, uint64_t working_height,
                          std::span<float> working, std::span<uint64_t, 256> histogram) {
  if (image.channels != 1) return false;
  const bool same = working_width == image.width && working_height == image.height;
  // Doubling the working size instead of halving the image size keeps odd sizes out: 320 does not
  // match a width of 641, as it would after integer division.
  const bool half = 2 * working_width == image.width && 2 * working_height == image.height;
  if (!same && !half) return false;
  for (uint64_t j = 0; j < working_height; ++j) {
    float* out = working.data() + j * working_width;
    if (same) {
      const uint8_t* row = image.data + j * image.stride;
      for (uint64_t i = 0; i < working_width; ++i) out[i] = float(row[i]);
      for (uint64_t i = 0; i < working_width; ++i) ++histogram[row[i]];
      continue;
    }
    const uint8_t* row0 = image.data + 2 * j * image.stride;
    const uint8_t* row1 = row0 + image.stride;
    for (uint64_t i = 0; i < working_width; ++i) {
      const uint32_t sum = uint32_t{row0[2 * i]} + row0[2 * i + 1] + row1[2 * i] + row1[2 * i + 1];
      // Pixels 10, 11, 12 and 14 sum to 47 and give 11.75, which is counted in bin 11. The largest
      // sum, 1020, gives 255, so the histogram index below stays in range.
      out[i] = float(sum) * 0.25f;
    }
    for (uint64_t i = 0; i < working_width; ++i) ++histogram[size_t(out[i])];
  }
  return true;
}

}  // namespace

// Counts are added to what the histogram already holds, so the caller must clear it first. When a
// size is zero, neither output is touched.
void secondary_gray(const sampling::ImageView& image, uint64_t working_width, uint64_t working_height,
                    std::span<float> working, std::span<uint64_t, 256> histogram) {
  // Must precede the arithmetic below, where width - 1 and height - 1 would wrap around for an
  // empty image.
  if (working_width == 0 || working_height == 0 || image.width == 0 || image.height == 0) return;
  const std::optional<uint64_t> size = dravik::numeric::checked_mul(working_width, working_height);
  if (!size || working.size() < *size) dravik::internal_error("secondary working image too small");
  if (secondary_gray_exact(image, working_width, working_height, working, histogram)) return;
  const double W = double(image.width), H = double(image.height);
  const double ww = double(working_width), wh = double(working_height);
  // The horizontal positions are the same for every row, so they are worked out once. The offsets
  // count bytes, with the channel count already multiplied in.
  struct Column {
    uint64_t x0_offset;
    uint64_t x1_offset;
    double fx;
  };
  std::vector<Column> columns(working_width);
  for (uint64_t i = 0; i < working_width; ++i) {
    // Maps pixel centres to pixel centres: reducing 1000 columns to 640 puts column 0 at 0.5 ·
    // 1.5625 - 0.5 = 0.28125, between source pixels 0 and 1. The clamp matters when enlarging,
    // where the first centre would fall below 0 and the last beyond W - 1.
    const double sx = std::min(std::max((double(i) + 0.5) * W / ww - 0.5, 0.0), W - 1.0);
    const double x0 = std::floor(sx);
    const uint64_t ix0 = dravik::numeric::to_index_saturating(x0);
    // In the last column the right neighbour would lie outside the row; it falls back to the same
    // pixel, where fx is 0 anyway.
    const uint64_t ix1 = std::min(ix0 + 1, image.width - 1);
    columns[i] = {ix0 * image.channels, ix1 * image.channels, sx - x0};
  }
  auto grey = [&](const uint8_t* p) {
    if (image.channels == 1) return double(p[0]);
    // The weights sum to 256, so white stays exactly 255. This branch reads three bytes, so an
    // image that is not one-channel needs at least three channels.
    return double(77u * p[0] + 150u * p[1] + 29u * p[2]) / 256.0;
  };
  for (uint64_t j = 0; j < working_height; ++j) {
    const double sy = std::min(std::max((double(j) + 0.5) * H / wh - 0.5, 0.0), H - 1.0);
    const double y0 = std::floor(sy);
    const uint64_t iy0 = dravik::numeric::to_index_saturating(y0);
    const uint64_t iy1 = std::min(iy0 + 1, image.height - 1);
    const double fy = sy - y0;
    const uint8_t* row0 = image.data + iy0 * image.stride;
    const uint8_t* row1 = image.data + iy1 * image.stride;
    float* out = working.data() + j * working_width;
    for (uint64_t i = 0; i < working_width; ++i) {
      const Column& col = columns[i];
      const double g00 = grey(row0 + col.x0_offset), g10 = grey(row0 + col.x1_offset);
      const double g01 = grey(row1 + col.x0_offset), g11 = grey(row1 + col.x1_offset);
      const double top = g00 + col.fx * (g10 - g00);
      const double bottom = g01 + col.fx * (g11 - g01);
      const float value = float(top + fy * (bottom - top));
      out[i] = value;
      ++histogram[std::min<uint64_t>(dravik::numeric::to_index_saturating(value), 255)];
    }
  }
}

ExtentPlan extent_plan(std::span<const Proposal> proposals, bool all) {
  ExtentPlan plan;
  extent_plan(proposals, all, plan);
  return plan;
}

void extent_plan(std::span<const Proposal> proposals, bool all, ExtentPlan& plan) {
  // Clearing keeps the list's capacity, so a plan reused between frames need not allocate again.
  plan.examine.clear();
  plan.eligible = 0;
  for (size_t i = 0; i < proposals.size(); ++i) {
    double along = 0.0, across = 0.0;
    if (!in_extent_window(proposals[i], along, across)) continue;
    ++plan.eligible;
    // Eligible proposals beyond the cap are still counted. With 30 proposals of which the first 10
    // are ineligible, eligible is 20; all = true examines indices 10 to 29, all = false only 10 to
    // 23.
    if (plan.examine.size() < kMaxExamined && (all || i < kMaxExamined)) plan.examine.push_back(i);
  }
  plan.ineligible = proposals.size() - plan.eligible;
}

// Samples five lines parallel to the long side at one-pixel steps, lets them vote on where the
// brightness jumps, and groups the agreed jumps into runs. The largest run that spans the
// proposal's middle sets the new ends. The result is never shorter than the input; nothing is
// returned when no run qualifies or neither end grows enough.
std::optional<Proposal> source_extent(const sampling::ImageView& image, const Proposal& proposal) {
  double length = 0.0, across = 0.0;
  if (!in_extent_window(proposal, length, across)) return std::nullopt;
  const Point c0 = proposal.corners[0], c1 = proposal.corners[1], c3 = proposal.corners[3];
  const double dx = c1.x - c0.x, dy = c1.y - c0.y;
  const double ex = c3.x - c0.x, ey = c3.y - c0.y;
  const double reach = std::min(kExtentReachFraction * length, kExtentReachMax);
  // Offsets are whole pixels from corner 0, negative before it. A length of 200 with a reach of 70
  // gives -70 to 270, 341 offsets; the longest allowed length, 400, gives -100 to 500, which fills
  // the arrays exactly.
  const int64_t first_offset = -int64_t(std::ceil(reach));
  const int64_t last_offset = int64_t(std::ceil(reach + length));
  const size_t offsets = size_t(last_offset - first_offset + 1);
  if (offsets > kMaxExtentOffsets) dravik::internal_error("extent search longer than its window");

  std::array<uint8_t, kMaxExtentOffsets> brighten{}, darken{};
  const double x_limit = double(image.width) - 1.0, y_limit = double(image.height) - 1.0;
  for (double f : kExtentLines) {
    // Reset for each line, so that its first sample is not compared with the last one of the line
    // before.
    bool have_previous = false;
    double previous = 0.0;
    for (size_t idx = 0; idx < offsets; ++idx) {
      const double k = double(first_offset + int64_t(idx));
      const double x = c0.x + (k / length) * dx + f * ex;
      const double y = c0.y + (k / length) * dy + f * ey;
      // The strict upper limits leave room for the neighbours at ix + 1 and iy + 1. A sample
      // outside also drops the previous value, so no step is measured across the hole.
      if (!(x >= 0.0 && x < x_limit && y >= 0.0 && y < y_limit)) {
        have_previous = false;
        continue;
      }
      const double x0 = std::floor(x), y0 = std::floor(y);
      const double fx = x - x0, fy = y - y0;
      const uint64_t ix = uint64_t(x0), iy = uint64_t(y0);
      const double value =
          (source_grey(image, ix, iy) * (1.0 - fx) + source_grey(image, ix + 1, iy) * fx) * (1.0 - fy) +
          (source_grey(image, ix, iy + 1) * (1.0 - fx) + source_grey(image, ix + 1, iy + 1) * fx) * fy;
      if (have_previous) {
        const double step = value - previous;
        if (step >= kExtentStep) {
          ++brighten[idx];
        } else if (-step >= kExtentStep) {
          ++darken[idx];
        }
      }
      have_previous = true;
      previous = value;
    }
  }

  std::array<double, kMaxExtentOffsets> transitions{};
  size_t transition_count = 0;
  int previous_state = 0;
  for (size_t idx = 0; idx < offsets; ++idx) {
    // An offset counts as an edge when at least three lines agree on its direction. A run of equal
    // states is recorded once, at its start, but a neutral offset ends the run: states 1, 1, 0, 1,
    // -1 record the first, fourth and fifth offsets.
    const int state = brighten[idx] >= kExtentVotes ? 1 : (darken[idx] >= kExtentVotes ? -1 : 0);
    if (state != 0 && state != previous_state) transitions[transition_count++] = double(first_offset + int64_t(idx));
    previous_state = state;
  }

  // The widest space between neighbouring transitions that still belongs to one run: 5 % of the
  // length but at least 8 pixels, so 8 up to a length of 160 and 15 at 300.
  const double split = std::min(24.0, std::max(8.0, 0.05 * length));
  const double middle = length / 2.0;
  size_t best_begin = 0, best_size = 0;
  for (size_t begin = 0; begin < transition_count;) {
    size_t end = begin + 1;
    while (end < transition_count && !(transitions[end] - transitions[end - 1] > split)) ++end;
    const size_t size = end - begin;
    // The run must have transitions on both sides of the middle, which keeps out a neighbouring
    // symbol or text beside this one. On equal sizes the earlier run stays.
    if (size >= kExtentClusterMin && transitions[begin] < middle && transitions[end - 1] > middle && size > best_size) {
      best_begin = begin;
      best_size = size;
    }
    begin = end;
  }
  if (best_size == 0) return std::nullopt;

  // The limits 0 and length keep the original ends when the bars stop short of them.
  const double start = std::min(transitions[best_begin] - kExtentPad, 0.0);
  const double end = std::max(transitions[best_begin + best_size - 1] + kExtentPad, length);
  // With the pad included, a first transition at 0 gives a start of -2 and does not count as
  // growth, while one at -1 gives -3 and does.
  if (start >= -kExtentPad && end <= length + kExtentPad) return std::nullopt;

  const double ux = dx / length, uy = dy / length;
  Proposal out;
  out.corners[0] = {c0.x + start * ux, c0.y + start * uy};
  out.corners[1] = {c0.x + end * ux, c0.y + end * uy};
  // The short-side vector is carried over unchanged, so a sheared proposal keeps its shear and
  // only its length changes.
  out.corners[2] = {out.corners[1].x + ex, out.corners[1].y + ey};
  out.corners[3] = {out.corners[0].x + ex, out.corners[0].y + ey};
  out.score = proposal.score;
  return out;
}

// Both pieces are measured in axes turned to a's long side, so swapping a and b can change the
// rectangle when their angles differ slightly.
std::optional<Proposal> join_fragments(const Proposal& a, const Proposal& b, double gap_limit) {
  const double alpha_a = std::atan2(a.corners[1].y - a.corners[0].y, a.corners[1].x - a.corners[0].x);
  const double alpha_b = std::atan2(b.corners[1].y - b.corners[0].y, b.corners[1].x - b.corners[0].x);
  if (!(axial_difference(alpha_a, alpha_b) <= detail::kTenDegrees)) return std::nullopt;
  const double c = std::cos(alpha_a), s = std::sin(alpha_a);
  struct Range {
    double min_x = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
  };
  auto range_of = [&](const Proposal& p) {
    Range r;
    for (const Point& q : p.corners) {
      // Rotates by -alpha_a: x then runs along a's length and y across it.
      const double x = q.x * c + q.y * s, y = -q.x * s + q.y * c;
      r.min_x = std::min(r.min_x, x);
      r.max_x = std::max(r.max_x, x);
      r.min_y = std::min(r.min_y, y);
      r.max_y = std::max(r.max_y, y);
    }
    return r;
  };
  const Range ra = range_of(a), rb = range_of(b);
  // Positive only when the pieces are apart along the length: ranges 0 to 100 and 112 to 180 give
  // max(-180, 12) = 12. Pieces that touch or overlap give 0 or less and are refused.
  const double gap = std::max(ra.min_x - rb.max_x, rb.min_x - ra.max_x);
  if (!(gap > 0.0 && gap <= gap_limit)) return std::nullopt;
  const double wa = ra.max_y - ra.min_y, wb = rb.max_y - rb.min_y;
  const double narrow = std::min(wa, wb), wide = std::max(wa, wb);
  // Widths of 30 and 40 give 0.75 and pass. Two zero widths give NaN, which the negated test
  // refuses.
  if (!(narrow / wide >= kJoinWidthRatioMin)) return std::nullopt;
  // Measured against the narrower piece: with widths 30 and 40 the shared stretch must be at least
  // 24.
  const double overlap = std::min(ra.max_y, rb.max_y) - std::max(ra.min_y, rb.min_y);
  if (!(overlap >= kJoinOverlapMin * narrow)) return std::nullopt;

  const double min_x = std::min(ra.min_x, rb.min_x), max_x = std::max(ra.max_x, rb.max_x);
  const double min_y = std::min(ra.min_y, rb.min_y), max_y = std::max(ra.max_y, rb.max_y);
  const double xs[4] = {min_x, max_x, max_x, min_x};
  const double ys[4] = {min_y, min_y, max_y, max_y};
  Proposal out;
  // Rotates the enclosing rectangle back to image axes; corner 0 to corner 1 again runs along a's
  // length.
  for (int i = 0; i < 4; ++i) out.corners[i] = {xs[i] * c - ys[i] * s, xs[i] * s + ys[i] * c};
  // The joined rectangle ranks no higher than its weaker piece.
  out.score = std::min(a.score, b.score);
  return out;
}

bool covers_fragment(const Proposal& container, const Proposal& fragment, double tolerance) {
  double area2 = 0.0;
  for (int i = 0; i < 4; ++i) {
    const Point p = container.corners[i], q = container.corners[(i + 1) % 4];
    // Shoelace sum: twice the container's signed area, whose sign tells the winding of its
    // corners.
    area2 += cross(p.x, p.y, q.x, q.y);
  }
  if (!(std::abs(area2) >= kDegenerate)) return false;
  // Makes the inside positive for either winding, so the side test below needs no fixed corner
  // order.
  const double sign = area2 > 0.0 ? 1.0 : -1.0;
  for (int i = 0; i < 4; ++i) {
    const Point start = container.corners[i], next = container.corners[(i + 1) % 4];
    const double ex = next.x - start.x, ey = next.y - start.y;
    const double len = std::hypot(ex, ey);
    if (!(len >= kDegenerate)) return false;
    for (const Point& p : fragment.corners) {
      // The cross product is the side's length times the corner's signed distance from it, so the
      // tolerance is scaled by len instead of dividing. With a side of 100 and a tolerance of 3, a
      // corner 2 pixels outside gives -200, which passes against -300.
      if (!(sign * cross(ex, ey, p.x - start.x, p.y - start.y) >= -tolerance * len)) return false;
    }
  }
  return true;
}

std::optional<Proposal> refine_band_angle(std::span<const EdgePoint> points, std::span<const float> gx,
                                          std::span<const float> gy, uint64_t grid_width, double angle, double x_scale,
                                          double y_scale, Band band) {
  // Work lists for this call alone; refine_band_angle_with takes them from its caller.
  std::vector<EdgePoint> selected;
  std::vector<float> bins;
  return refine_band_angle_with<FullRateProfile>(points, gx, gy, grid_width, angle, x_scale, y_scale, band, selected,
                                                 bins);
}

// The proposals are passed on as a mutable span because some are overwritten in place, so a caller
// that still needs the old corners must copy them first.
SourceRefinements source_refinements_replacing(const sampling::ImageView& image, std::span<Proposal> proposals,
                                               size_t count) {
  return source_refinements_with<FullRateProfile>(image, proposals, count);
}

}  // namespace barcode_research_core::stripes
