/*
 * Finds striped regions by flood filling cells whose gradients share one direction. detect reduces
 * the image to grey, measures a structure tensor per cell, closes single-cell gaps, grows regions
 * over agreeing neighbours, and fits each region a rectangle turned to its summed tensor's angle.
 * `flags_` carries the state between the steps: it marks striped cells, is replaced by the closed
 * set, and is then used up by the fill. Thresholds apply in reduced pixels, and the corners are
 * scaled back to the image at the end.
 */
#include "native-core/oriented.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "common/reserve.h"
#include "native-core/cell_grid.h"

namespace barcode_research_core::oriented {

namespace {

// This is 24 squared, so a strong pixel changes by at least 24 grey levels per pixel.
constexpr double kStrongGradient = 576.0;     // squared gradient of a strong pixel
constexpr double kMinEnergy = 144.0;          // mean squared gradient of a striped cell
constexpr double kMinCoherence = 0.65;
constexpr double kAgreement = 0.9;            // |cos Δθ| of agreeing angles
constexpr double kFollows = 0.85;             // how closely a gap pair lies across the stripes
// The length of the diagonal (1, 1), which brings the diagonal projections into 0..1.
constexpr double kInvSqrt2Denominator = 1.4142135623730951;
constexpr uint64_t kMinCells = 6;
constexpr double kMinDensity = 0.3;
constexpr double kMinAcross = 48.0;
constexpr double kMinAlong = 16.0;
constexpr double kPadding = 8.0;

// Direction of the dominant gradient, which runs across the stripes. The tensor encodes twice the
// angle, hence the halving: upright stripes have only sxx and give 0, level ones have only syy and
// give π/2.
double angle_of(const Tensor& t) { return std::atan2(2.0 * t.sxy, t.sxx - t.syy) / 2.0; }

// The absolute value makes angles half a turn apart equal, as a stripe direction has no sign. The
// limit of 0.9 allows about 25.8 degrees.
bool agree(double a, double b) { return std::fabs(std::cos(a - b)) >= kAgreement; }

// Averages tensors instead of angles because angles wrap: equally strong cells at 89 and −89
// degrees average to about 90, not 0.
Tensor mean_of(const Tensor& a, const Tensor& b) {
  return {(a.sxx + b.sxx) / 2.0, (a.syy + b.syy) / 2.0, (a.sxy + b.sxy) / 2.0};
}

// Tensor of cell (i, j), and whether the cell is striped.
bool measure_cell(const std::vector<uint8_t>& grey, const cell_grid::Grid& g, uint64_t i, uint64_t j,
                  Tensor& out) {
  // The outermost image pixels are left out, since the central differences below read one
  // neighbour on every side.
  const uint64_t x0 = std::max<uint64_t>(8 * i, 1), y0 = std::max<uint64_t>(8 * j, 1);
  const uint64_t x1 = std::min<uint64_t>(8 * i + 8, g.width - 1);
  const uint64_t y1 = std::min<uint64_t>(8 * j + 8, g.height - 1);
  Tensor t;
  uint64_t n = 0, strong = 0;
  for (uint64_t y = y0; y < y1; ++y) {
    const uint8_t* row = grey.data() + y * g.width;
    const uint8_t* above = grey.data() + (y - 1) * g.width;
    const uint8_t* below = grey.data() + (y + 1) * g.width;
    for (uint64_t x = x0; x < x1; ++x) {
      const double gx = double(int(row[x + 1]) - int(row[x - 1])) / 2.0;
      const double gy = double(int(below[x]) - int(above[x])) / 2.0;
      t.sxx += gx * gx;
      t.syy += gy * gy;
      t.sxy += gx * gy;
      if (gx * gx + gy * gy >= kStrongGradient) ++strong;
      ++n;
    }
  }
  out = t;
  if (n == 0) return false;
  const double energy = t.sxx + t.syy;
  const double d = t.sxx - t.syy;
  // Coherence is 1 for a single gradient direction and 0 for none preferred: sxx 900, syy 100 and
  // sxy 0 give 800 / 1000 = 0.8. The floor of 1 avoids dividing by zero in a flat cell.
  const double coherence = std::sqrt(d * d + 4.0 * (t.sxy * t.sxy)) / std::max(energy, 1.0);
  // At least a sixth of the pixels must be strong, so a full cell of 64 needs 11.
  return energy > kMinEnergy * double(n) && coherence >= kMinCoherence && 6 * strong >= n;
}

}  // namespace

sampling::Result<std::span<const Proposal>> Localizer::detect(const sampling::ImageView& image) {
  results_.clear();
  const cell_grid::Grid g = cell_grid::grid_of(image);
  const auto cell_count = dravik::numeric::checked_mul(g.columns, g.rows);
  if (!cell_count || !cell_grid::reduce(image, g, grey_) || !dravik::try_resize(cells_, *cell_count) ||
      !dravik::try_resize(flags_, *cell_count) || !dravik::try_resize(closed_, *cell_count)) {
    return sampling::Error::Allocation;
  }
  const uint64_t c = g.columns, r = g.rows;
  for (uint64_t j = 0; j < r; ++j)
    for (uint64_t i = 0; i < c; ++i) flags_[j * c + i] = measure_cell(grey_, g, i, j, cells_[j * c + i]) ? 1 : 0;

  // One gap-closing pass over the interior cells, reading the flags before the pass.
  std::copy(flags_.begin(), flags_.end(), closed_.begin());
  // The bounds add to the index instead of subtracting from the unsigned count, so a grid with
  // fewer than three rows or columns skips the pass.
  for (uint64_t j = 1; j + 1 < r; ++j) {
    for (uint64_t i = 1; i + 1 < c; ++i) {
      const uint64_t k = j * c + i;
      if (flags_[k]) continue;
      // (first, second) neighbour pairs, in the order they are tried.
      const uint64_t pairs[4][2] = {{k - 1, k + 1}, {k - c, k + c}, {k - c - 1, k + c + 1}, {k + c - 1, k - c + 1}};
      for (int p = 0; p < 4; ++p) {
        const uint64_t a = pairs[p][0], b = pairs[p][1];
        if (!flags_[a] || !flags_[b]) continue;
        const double ta = angle_of(cells_[a]);
        if (!agree(ta, angle_of(cells_[b]))) continue;
        const double co = std::cos(ta), si = std::sin(ta);
        double follows = 0.0;
        // `follows` is the |cosine| between the pair's direction and the gradient at its first
        // cell. At 45 degrees the pair in case 2 scores 1 and the one in the default case 0, so
        // gaps are bridged across the stripes only.
        switch (p) {
          case 0: follows = std::fabs(co); break;
          case 1: follows = std::fabs(si); break;
          case 2: follows = std::fabs(co + si) / kInvSqrt2Denominator; break;
          default: follows = std::fabs(co - si) / kInvSqrt2Denominator; break;
        }
        if (follows < kFollows) continue;
        closed_[k] = 1;
        // Writing in place is harmless to later cells: only unflagged cells are overwritten, and
        // pairs are read only where both old flags are set.
        cells_[k] = mean_of(cells_[a], cells_[b]);
        break;
      }
    }
  }
  std::swap(flags_, closed_);

  for (uint64_t seed = 0; seed < *cell_count; ++seed) {
    if (!flags_[seed]) continue;
    queue_.clear();
    queue_.push_back(seed);
    // Clearing the flag on entry to the queue, not on leaving it, keeps a cell from being queued
    // twice.
    flags_[seed] = 0;
    Tensor sum;
    // The queue grows inside the loop, hence the index; afterwards it still lists the whole
    // region.
    for (size_t q = 0; q < queue_.size(); ++q) {
      const uint64_t k = queue_[q];
      const Tensor& t = cells_[k];
      sum.sxx += t.sxx;
      sum.syy += t.syy;
      sum.sxy += t.sxy;
      const double theta = angle_of(t);
      const uint64_t i = k % c, j = k / c;
      const bool has[4] = {i > 0, i + 1 < c, j > 0, j + 1 < r};
      // These unsigned indices may wrap at the grid's edge; `has` is tested before any of them is
      // used.
      const uint64_t next[4] = {k - 1, k + 1, k - c, k + c};
      for (int n = 0; n < 4; ++n) {
        if (!has[n] || !flags_[next[n]] || !agree(theta, angle_of(cells_[next[n]]))) continue;
        flags_[next[n]] = 0;
        queue_.push_back(next[n]);
      }
    }
    const uint64_t cells = queue_.size();
    if (cells < kMinCells) continue;
    // The summed tensor weights each cell by its gradient energy, so strongly striped cells set
    // the angle.
    const double theta = angle_of(sum);
    const double co = std::cos(theta), si = std::sin(theta);
    double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (uint64_t k : queue_) {
      const double cx = double(8 * (k % c)), cy = double(8 * (k / c));
      const double xs[2] = {cx, cx + 8.0}, ys[2] = {cy, cy + 8.0};
      for (double y : ys) {
        for (double x : xs) {
          // Turns the cell corners into the region's frame, X across the stripes and Y along them.
          const double X = x * co + y * si, Y = y * co - x * si;
          min_x = std::min(min_x, X);
          max_x = std::max(max_x, X);
          min_y = std::min(min_y, Y);
          max_y = std::max(max_y, Y);
        }
      }
    }
    const double lx = max_x - min_x, ly = max_y - min_y;
    // Share of the rectangle covered by cells. An upright block of 6 × 2 cells measures 48 × 16
    // and gives 1; a square block at 45 degrees gives 0.5.
    const double density = (64.0 * double(cells)) / (lx * ly);
    if (!(density >= kMinDensity && lx >= kMinAcross && ly >= kMinAlong && lx <= 25.0 * ly && lx >= 0.4 * ly))
      continue;
    const double s = double(g.scale);
    const double corners[4][2] = {{min_x - kPadding, min_y - kPadding},
                                  {max_x + kPadding, min_y - kPadding},
                                  {max_x + kPadding, max_y + kPadding},
                                  {min_x - kPadding, max_y + kPadding}};
    Proposal p;
    for (int q = 0; q < 4; ++q) {
      const double X = corners[q][0], Y = corners[q][1];
      // Turns back by the same angle, then scales, so the padding of 8 becomes 16 image pixels at
      // scale 2.
      p.corners[q] = {(X * co - Y * si) * s, (X * si + Y * co) * s};
    }
    p.score = density;
    results_.push_back(p);
  }

  // Densest first, ties by the first corner's y and then x; sorting must come before the cut to
  // keep the best.
  std::stable_sort(results_.begin(), results_.end(), [](const Proposal& a, const Proposal& b) {
    using dravik::numeric::total_cmp;
    if (int o = total_cmp(b.score, a.score)) return o < 0;
    if (int o = total_cmp(a.corners[0].y, b.corners[0].y)) return o < 0;
    return total_cmp(a.corners[0].x, b.corners[0].x) < 0;
  });
  if (results_.size() > kMaxResults) results_.resize(kMaxResults);
  return std::span<const Proposal>(results_);
}

}  // namespace barcode_research_core::oriented
