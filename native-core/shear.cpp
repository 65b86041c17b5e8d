#include "native-core/shear.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "common/numeric.h"
#include "native-core/scan.h"

namespace barcode_research_core::shear {
namespace {

// Smallest proposal examined: length (corner 0 → 1) and height (corner 0 → 3), pixels.
constexpr double kMinAlong = 48.0;
constexpr double kMinAcross = 12.0;

// Orientation pass: a grid of rows × columns over the proposal's parallelogram.
constexpr size_t kOrientationRows = 40;
constexpr size_t kOrientationColumns = 96;
// Fewest gradients (all, and above the magnitude threshold) that give a direction.
constexpr size_t kMinGradients = 80;
constexpr double kMagnitudeQuantile = 0.72;
constexpr double kMinMagnitude = 18.0;
// Largest weight one gradient carries in the structure tensor.
constexpr double kMaxTensorWeight = 100.0;
// The bar direction must lie this close to the proposal's length (|cos| of the angle).
constexpr double kMinAlongCosine = 0.55;

// Edge pass: along positions × across positions over an enlarged band around the centre.
constexpr size_t kEdgeAlongSteps = 288;
constexpr size_t kEdgeAcrossSteps = 64;
// Along range ±0.58 × length (8 % beyond each end), across range ±1.05 × height.
constexpr double kAlongSpan = 1.16;
constexpr double kAlongHalfSpan = 0.58;
constexpr double kAcrossSpan = 2.1;
constexpr double kAcrossHalfSpan = 1.05;
// A gradient within about 31° of the bar normal is an edge sample.
constexpr double kMinEdgeAlignment = 0.86;
constexpr double kEdgeQuantile = 0.78;
constexpr double kMinEdgeStrength = 22.0;
// Consecutive along positions pooled into one bin.
constexpr size_t kBinSize = 4;
constexpr size_t kBins = kEdgeAlongSteps / kBinSize;
// A bin needs more offsets than this, and the fit more bins than kMinBins − 1.
constexpr size_t kMinBinOffsets = 5;
constexpr size_t kMinBins = 31;
// The bar field's low and high edges as quantiles of a bin's across offsets.
constexpr double kLowEdgeQuantile = 0.08;
constexpr double kHighEdgeQuantile = 0.92;
// Plausible widths of the bar field: every bin at least kMinBinWidth, the median between
// kMinMedianWidth and kMaxMedianWidthRatio × the proposal's height.
constexpr double kMinBinWidth = 5.0;
constexpr double kMinMedianWidth = 8.0;
constexpr double kMaxMedianWidthRatio = 2.4;
// Keeps the coherence finite for an all-zero tensor.
constexpr double kCoherenceEpsilon = 0.000001;

// Robust line fit.
constexpr size_t kFitPasses = 3;
constexpr double kMinDeterminant = 1e-8;
constexpr double kMadScale = 1.4826;
constexpr double kResidualCutoff = 2.5;
constexpr double kMinResidualScale = 1.0;
constexpr double kMinResidual = 0.000001;

// Grey value of pixel (c, r): its byte, or 0.299 R + 0.587 G + 0.114 B (the products
// taken from the shared luma tables).
double grey(const sampling::ImageView& image, uint64_t c, uint64_t r) {
  const uint8_t* p = image.data + r * image.stride + c * image.channels;
  if (image.channels == 1) return p[0];
  const auto& luma = sampling::LUMA_TABLES;
  return (luma.r[p[0]] + luma.g[p[1]]) + luma.b[p[2]];
}


}  // namespace

namespace {

// gradient(), kept in the refinement's sampling loops: a one-channel image's nine
// neighbours are read as bytes from three row pointers, the same values grey() gives.
[[gnu::always_inline]] inline std::optional<Gradient> gradient_at(const sampling::ImageView& image, double x,
                                                                  double y) {
  const double column = sampling::round_half_away(x);
  const double row = sampling::round_half_away(y);
  const double last_column = static_cast<double>(image.width) - 2.0;
  const double last_row = static_cast<double>(image.height) - 2.0;
  if (!(column >= 1.0 && column <= last_column && row >= 1.0 && row <= last_row)) return std::nullopt;
  const uint64_t c = static_cast<uint64_t>(column);
  const uint64_t r = static_cast<uint64_t>(row);
  if (image.channels == 1) {
    const uint8_t* above = image.data + (r - 1) * image.stride;
    const uint8_t* middle = above + image.stride;
    const uint8_t* below = middle + image.stride;
    const auto g = [](const uint8_t* line, uint64_t at) { return static_cast<double>(line[at]); };
    const double gx = (g(above, c + 1) + 2.0 * g(middle, c + 1) + g(below, c + 1)) -
                      (g(above, c - 1) + 2.0 * g(middle, c - 1) + g(below, c - 1));
    const double gy = (g(below, c - 1) + 2.0 * g(below, c) + g(below, c + 1)) -
                      (g(above, c - 1) + 2.0 * g(above, c) + g(above, c + 1));
    return Gradient{gx, gy};
  }
  const double gx = (grey(image, c + 1, r - 1) + 2.0 * grey(image, c + 1, r) + grey(image, c + 1, r + 1)) -
                    (grey(image, c - 1, r - 1) + 2.0 * grey(image, c - 1, r) + grey(image, c - 1, r + 1));
  const double gy = (grey(image, c - 1, r + 1) + 2.0 * grey(image, c, r + 1) + grey(image, c + 1, r + 1)) -
                    (grey(image, c - 1, r - 1) + 2.0 * grey(image, c, r - 1) + grey(image, c + 1, r - 1));
  return Gradient{gx, gy};
}

}  // namespace

std::optional<Gradient> gradient(const sampling::ImageView& image, double x, double y) {
  return gradient_at(image, x, y);
}

double quantile(std::span<double> values, double q) {
  if (values.empty()) dravik::internal_error("shear::quantile: no values");
  const size_t n = values.size();
  const double p = static_cast<double>(n - 1) * q;
  const double floor_p = std::floor(p);
  const size_t k = std::min<size_t>(dravik::numeric::to_index_saturating(floor_p), n - 1);
  const auto kth = values.begin() + static_cast<std::ptrdiff_t>(k);
  std::nth_element(values.begin(), kth, values.end());
  const double lower = *kth;
  // After the selection every value beyond rank k is at least `lower`; the smallest of
  // them is the value of rank k + 1.
  const double upper = k + 1 < n ? *std::min_element(kth + 1, values.end()) : lower;
  return lower + (p - floor_p) * (upper - lower);
}

std::optional<Line> line(std::span<const double> positions, std::span<const double> values,
                         std::span<const double> weights) {
  Scratch scratch;
  return line(positions, values, weights, scratch);
}

std::optional<Line> line(std::span<const double> positions, std::span<const double> values,
                         std::span<const double> weights, Scratch& scratch) {
  const size_t n = positions.size();
  if (values.size() != n || weights.size() != n) dravik::internal_error("shear::line: lists of unequal length");
  std::vector<double>& robust = scratch.robust;
  std::vector<double>& residuals = scratch.residuals;
  std::vector<double>& selection = scratch.fit_selection;
  robust.assign(n, 1.0);
  residuals.resize(n);
  selection.resize(n);
  Line fit;
  for (size_t pass = 0; pass < kFitPasses; ++pass) {
    double sw = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double w = weights[i] * robust[i];
      const double x = positions[i];
      const double y = values[i];
      sw += w;
      sx += w * x;
      sy += w * y;
      sxx += w * x * x;
      sxy += w * x * y;
    }
    const double det = sxx * sw - sx * sx;
    if (!(std::abs(det) >= kMinDeterminant)) return std::nullopt;
    fit.slope = (sxy * sw - sx * sy) / det;
    fit.intercept = (sxx * sy - sx * sxy) / det;
    if (pass + 1 == kFitPasses) break;
    for (size_t i = 0; i < n; ++i) residuals[i] = std::abs(values[i] - fit.slope * positions[i] - fit.intercept);
    std::copy(residuals.begin(), residuals.end(), selection.begin());
    const double median = quantile(selection, 0.5);
    const double cutoff = kResidualCutoff * std::max(kMadScale * median, kMinResidualScale);
    for (size_t i = 0; i < n; ++i) robust[i] = std::min(cutoff / std::max(residuals[i], kMinResidual), 1.0);
  }
  return fit;
}

std::optional<Proposal> refine(const sampling::ImageView& image, const Quad& corners) {
  Scratch scratch;
  return refine(image, corners, scratch);
}

std::optional<Proposal> refine(const sampling::ImageView& image, const Quad& corners, Scratch& scratch) {
  if (!scan::transform(corners)) return std::nullopt;
  const Point& c0 = corners[0];
  const Point& c1 = corners[1];
  const Point& c3 = corners[3];
  const double along_x = c1.x - c0.x;
  const double along_y = c1.y - c0.y;
  const double across_x = c3.x - c0.x;
  const double across_y = c3.y - c0.y;
  const double along = std::hypot(along_x, along_y);
  const double across = std::hypot(across_x, across_y);
  if (along < kMinAlong || across < kMinAcross) return std::nullopt;

  // Orientation: gradients on a grid over the parallelogram spanned from corner 0.
  std::vector<Sample>& samples = scratch.samples;
  samples.clear();
  samples.reserve(kOrientationRows * kOrientationColumns);
  for (size_t i = 0; i < kOrientationRows; ++i) {
    const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(kOrientationRows);
    for (size_t j = 0; j < kOrientationColumns; ++j) {
      const double u = (static_cast<double>(j) + 0.5) / static_cast<double>(kOrientationColumns);
      const auto g = gradient_at(image, c0.x + u * along_x + t * across_x, c0.y + u * along_y + t * across_y);
      if (!g) continue;
      samples.push_back({g->gx, g->gy, std::sqrt(g->gx * g->gx + g->gy * g->gy)});
    }
  }
  if (samples.size() < kMinGradients) return std::nullopt;

  std::vector<double>& selection = scratch.selection;
  selection.clear();
  selection.reserve(kEdgeAlongSteps * kEdgeAcrossSteps);
  for (const Sample& s : samples) selection.push_back(s.magnitude);
  const double magnitude_threshold = std::max(quantile(selection, kMagnitudeQuantile), kMinMagnitude);

  double sxx = 0.0, sxy = 0.0, syy = 0.0;
  size_t strong = 0;
  for (const Sample& s : samples) {
    if (!(s.magnitude >= magnitude_threshold)) continue;
    const double w = std::min(s.magnitude, kMaxTensorWeight);
    sxx += w * s.gx * s.gx;
    sxy += w * s.gx * s.gy;
    syy += w * s.gy * s.gy;
    ++strong;
  }
  if (strong < kMinGradients) return std::nullopt;

  // The dominant gradient direction d runs across the bars; it is turned to point from
  // the corner 0 end towards the corner 1 end.
  const double theta = std::atan2(2.0 * sxy, sxx - syy) / 2.0;
  double dx = std::cos(theta);
  double dy = std::sin(theta);
  const double alignment = (dx * along_x + dy * along_y) / along;
  if (!(std::abs(alignment) >= kMinAlongCosine)) return std::nullopt;
  if (alignment < 0.0) {
    dx = -dx;
    dy = -dy;
  }
  const double nx = -dy;
  const double ny = dx;
  const double cx = (((c0.x + c1.x) + corners[2].x) + c3.x) / 4.0;
  const double cy = (((c0.y + c1.y) + corners[2].y) + c3.y) / 4.0;

  // Edges: gradients close to d on a band twice the proposal's height, each kept sample
  // recording its along bin, across offset and strength along d.
  std::vector<EdgeSample>& edges = scratch.edges;
  edges.clear();
  edges.reserve(kEdgeAlongSteps * kEdgeAcrossSteps);
  for (size_t i = 0; i < kEdgeAlongSteps; ++i) {
    const double s =
        ((static_cast<double>(i) + 0.5) * kAlongSpan / static_cast<double>(kEdgeAlongSteps) - kAlongHalfSpan) * along;
    for (size_t j = 0; j < kEdgeAcrossSteps; ++j) {
      const double a =
          ((static_cast<double>(j) + 0.5) * kAcrossSpan / static_cast<double>(kEdgeAcrossSteps) - kAcrossHalfSpan) *
          across;
      const auto g = gradient_at(image, cx + s * dx + a * nx, cy + s * dy + a * ny);
      if (!g) continue;
      const double strength = std::abs(dx * g->gx + dy * g->gy);
      const double magnitude = std::sqrt(g->gx * g->gx + g->gy * g->gy);
      if (!(strength / std::max(magnitude, 1.0) >= kMinEdgeAlignment)) continue;
      edges.push_back({i / kBinSize, a, strength});
    }
  }
  if (edges.size() < kMinGradients) return std::nullopt;

  selection.clear();
  for (const EdgeSample& e : edges) selection.push_back(e.strength);
  const double edge_threshold = std::max(quantile(selection, kEdgeQuantile), kMinEdgeStrength);

  // Per bin, the low and high edge of the bar field among the strong samples' offsets.
  // The samples were recorded bin by bin, so each bin's strong offsets are collected in
  // one forward sweep.
  std::array<double, kBins> positions{};
  std::array<double, kBins> lows{};
  std::array<double, kBins> highs{};
  std::array<double, kBins> counts{};
  size_t used = 0;
  size_t next = 0;
  for (size_t b = 0; b < kBins; ++b) {
    selection.clear();
    for (; next < edges.size() && edges[next].bin == b; ++next) {
      if (edges[next].strength >= edge_threshold) selection.push_back(edges[next].offset);
    }
    if (selection.size() < kMinBinOffsets) continue;
    positions[used] =
        ((static_cast<double>(b) + 0.5) * kAlongSpan / static_cast<double>(kBins) - kAlongHalfSpan) * along;
    lows[used] = quantile(selection, kLowEdgeQuantile);
    highs[used] = quantile(selection, kHighEdgeQuantile);
    counts[used] = static_cast<double>(selection.size());
    ++used;
  }
  if (used < kMinBins) return std::nullopt;

  const std::span<const double> p(positions.data(), used);
  const std::span<const double> w(counts.data(), used);
  const auto low = line(p, std::span<const double>(lows.data(), used), w, scratch);
  if (!low) return std::nullopt;
  const auto high = line(p, std::span<const double>(highs.data(), used), w, scratch);
  if (!high) return std::nullopt;

  selection.clear();
  for (const double position : p) {
    const double width = high->at(position) - low->at(position);
    if (!(width >= kMinBinWidth)) return std::nullopt;
    selection.push_back(width);
  }
  const double median_width = quantile(selection, 0.5);
  if (!(median_width >= kMinMedianWidth && median_width <= kMaxMedianWidthRatio * across)) return std::nullopt;

  // Sides 0–1 and 3–2 are the fitted edge lines, sides 1–2 and 0–3 run along the bars.
  const double s_low = -kAlongHalfSpan * along;
  const double s_high = kAlongHalfSpan * along;
  const auto corner = [&](double s, double a) { return Point{cx + s * dx + a * nx, cy + s * dy + a * ny}; };
  Proposal refined;
  refined.corners = {corner(s_low, low->at(s_low)), corner(s_high, low->at(s_high)),
                     corner(s_high, high->at(s_high)), corner(s_low, high->at(s_low))};
  if (!scan::transform(refined.corners)) return std::nullopt;
  refined.score = std::hypot(sxx - syy, 2.0 * sxy) / (sxx + syy + kCoherenceEpsilon);
  return refined;
}

}  // namespace barcode_research_core::shear
