/*
 * Unites reads of one symbol with a union-find over read indices. assemble checks the reads,
 * clamps their rectangles into the image, then walks the confirmed ones in order of axis and
 * centre, asking the continuity check about near neighbours with equal digits and similar extent.
 * Agreeing pairs share a root, and a last pass folds members into their root's group. Unconfirmed
 * reads come out as groups of one. The vectors are reused, so a new call overwrites the span
 * returned before.
 */
#include "native-core/row_group.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.h"
#include "common/reserve.h"
#include "native-core/ean.h"
#include "native-core/scan.h"

namespace barcode_research_core::row_group {

namespace {

constexpr double kMinOverlapShare = 0.9;

// Corners 0 and 2 are diagonal opposites, so their mean is the middle across the lines.
double centre(const RowRead& r) {
  return r.axis == 0 ? (r.corners[0].y + r.corners[2].y) / 2.0 : (r.corners[0].x + r.corners[2].x) / 2.0;
}

// The side from corner 0 to corner 1 runs along the lines for both axes, which is why the corner
// order depends on the axis.
std::pair<double, double> extent(const RowRead& r) {
  return r.axis == 0 ? std::pair{r.corners[0].x, r.corners[1].x} : std::pair{r.corners[0].y, r.corners[1].y};
}

}  // namespace

// Ends because a parent's index is never above its child's; the root is the lowest index of its
// group.
uint64_t Assembler::root(uint64_t i) const {
  while (parents[i] != i) i = parents[i];
  return i;
}

sampling::Result<std::span<const RowRead>> Assembler::assemble(const sampling::ImageView& image,
                                                               std::span<const RowRead> reads) {
  groups.clear();
  parents.clear();
  order.clear();
  geometry.clear();
  checks = merged = 0;
  exhausted = 0;
  const uint64_t n = reads.size();
  if (n > kMaxReads) return sampling::Error::Parameters;
  const uint64_t W = image.width, H = image.height, longest = std::max(W, H);
  for (const RowRead& r : reads) {
    auto t = scan::transform(r.corners);
    if (!t) return t.error();
    if (r.lines < 1 || r.lines > longest || r.axis > 1) return sampling::Error::Parameters;
    if (r.confirmed) {
      for (uint8_t d : r.confirmed_digits)
        if (d > 9) return sampling::Error::Parameters;
      if (!ean::check_digit_valid(r.confirmed_digits)) return sampling::Error::Parameters;
    }
  }
  if (!dravik::try_reserve(groups, n) || !dravik::try_reserve(parents, n) || !dravik::try_reserve(order, n) ||
      !dravik::try_reserve(geometry, n)) {
    return sampling::Error::Allocation;
  }
  // Pixel centres sit on whole numbers, so a read over the full width of a 100 pixel image spans
  // -0.5 to 99.5; it is clamped to 0 to 99 below.
  const double max_x = double(W) - 0.5, max_y = double(H) - 0.5;
  for (const RowRead& r : reads) {
    Geometry g;
    for (size_t k = 0; k < 4; ++k) {
      const Point& p = r.corners[k];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !(p.x >= -0.5) || !(p.y >= -0.5) || !(p.x <= max_x) ||
          !(p.y <= max_y)) {
        groups.clear();
        return sampling::Error::Geometry;
      }
      g.quad[k] = {std::clamp(p.x, 0.0, double(W - 1)), std::clamp(p.y, 0.0, double(H - 1))};
    }
    // A read whose clamped quad gives no transform still forms a group, but is not paired.
    g.usable = scan::transform(g.quad).ok();
    geometry.push_back(g);
  }
  for (uint64_t i = 0; i < n; ++i) {
    parents.push_back(i);
    if (reads[i].confirmed) order.push_back(i);
  }
  // Sorted this way, the backward walk can stop at the first read of another axis or beyond
  // kMaxDistance, since earlier ones are no nearer.
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
    if (reads[a].axis != reads[b].axis) return reads[a].axis < reads[b].axis;
    if (int o = dravik::numeric::total_cmp(centre(reads[a]), centre(reads[b]))) return o < 0;
    return a < b;
  });

  for (size_t p = 0; p < order.size(); ++p) {
    const uint64_t i = order[p];
    const RowRead& ri = reads[i];
    uint64_t tried = 0;
    for (size_t q = p; q-- > 0;) {
      const uint64_t k = order[q];
      const RowRead& rk = reads[k];
      if (rk.axis != ri.axis || centre(ri) - centre(rk) > kMaxDistance) break;
      const auto [ilo, ihi] = extent(ri);
      const auto [klo, khi] = extent(rk);
      // Extents 100 to 300 and 110 to 300 overlap by 190 of a united 200, a share of 0.95, and
      // pass.
      const double overlap = std::min(ihi, khi) - std::max(ilo, klo);
      const double unite = std::max(ihi, khi) - std::min(ilo, klo);
      if (rk.confirmed_digits != ri.confirmed_digits || root(i) == root(k) || !(overlap >= kMinOverlapShare * unite) ||
          !geometry[i].usable || !geometry[k].usable) {
        continue;
      }
      // Ends this read's walk but not the call: unions made so far stand, and exhausted tells the
      // caller that some pairs went unchecked.
      if (checks >= kMaxChecks) {
        exhausted = 1;
        break;
      }
      ++checks;
      const auto verdict = continuity.check(image, geometry[k].quad, geometry[i].quad);
      if (verdict.verdict == continuity::kContinuous) {
        const uint64_t a = root(i), b = root(k);
        // Hanging the higher root under the lower keeps the root first in index order, which the
        // grouping pass below relies on.
        parents[std::max(a, b)] = std::min(a, b);
      }
      if (++tried >= kMaxChecksPerRead) break;
    }
  }

  // One pass in index order: a root opens its group, every other read joins the group
  // of its root, which has a lower index and so already exists.
  slots_.resize(n);
  bounds_.clear();
  for (uint64_t m = 0; m < n; ++m) {
    const uint64_t r = root(m);
    if (r == m) {
      slots_[m] = groups.size();
      // The group starts as a copy of its root, so first_line, last_line, start, end and digits
      // stay the root's; lines, members and corners are updated for the whole group.
      RowRead g = reads[m];
      g.members = 1;
      if (!g.confirmed) g.confirmed_digits = {};
      groups.push_back(g);
      bounds_.push_back({INFINITY, -INFINITY, INFINITY, -INFINITY});
    } else {
      RowRead& g = groups[slots_[r]];
      const auto lines = dravik::numeric::checked_add(g.lines, reads[m].lines);
      if (!lines) {
        groups.clear();
        return sampling::Error::Parameters;
      }
      g.lines = *lines;
      ++g.members;
      ++merged;
    }
    auto& b = bounds_[slots_[r]];
    for (const Point& c : reads[m].corners) {
      b[0] = std::min(b[0], c.x);
      b[1] = std::max(b[1], c.x);
      b[2] = std::min(b[2], c.y);
      b[3] = std::max(b[3], c.y);
    }
  }
  for (size_t k = 0; k < groups.size(); ++k) {
    const auto& b = bounds_[k];
    // The corners are laid out so that 0 to 1 again runs along the lines, as in the reads.
    if (groups[k].axis == 0) {
      groups[k].corners = {Point{b[0], b[2]}, Point{b[1], b[2]}, Point{b[1], b[3]}, Point{b[0], b[3]}};
    } else {
      groups[k].corners = {Point{b[0], b[2]}, Point{b[0], b[3]}, Point{b[1], b[3]}, Point{b[1], b[2]}};
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [](const RowRead& a, const RowRead& b) {
    if (a.confirmed != b.confirmed) return a.confirmed > b.confirmed;
    return a.lines > b.lines;
  });
  return std::span<const RowRead>(groups);
}

}  // namespace barcode_research_core::row_group
