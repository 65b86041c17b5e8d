// Shear refinement: re-fits one localizer proposal on the full-resolution image as a
// sheared parallelogram. It measures the dominant bar direction inside the proposal,
// fits the two long edges of the bar field as straight lines across the bars, and
// returns a proposal whose short sides follow the bars. Callers add the refined
// proposal beside the input one.
#pragma once

#include <optional>
#include <span>

#include "native-core/sampling.h"
#include "native-core/shear_scratch.h"
#include "native-core/stripes.h"

namespace barcode_research_core::shear {

// The 3 × 3 Sobel gradient of the grey image at one pixel, unnormalised (±1020 at most).
struct Gradient {
  double gx = 0.0;
  double gy = 0.0;
};

// A straight line value = slope · position + intercept.
struct Line {
  double slope = 0.0;
  double intercept = 0.0;

  double at(double position) const { return slope * position + intercept; }
};

// The proposal re-fitted as a sheared parallelogram, or nothing when the bar field
// inside `corners` cannot be measured (the caller then keeps its proposal). Corner 0 →
// corner 1 of the input is taken as the symbol's length, corner 0 → corner 3 as its
// height.
std::optional<Proposal> refine(const sampling::ImageView& image, const Quad& corners);
// The same with the caller's work lists.
std::optional<Proposal> refine(const sampling::ImageView& image, const Quad& corners, Scratch& scratch);

// The Sobel gradient at the pixel nearest to (x, y) (halves rounded away from zero);
// nothing within one pixel of the border or for coordinates that are not finite. Colour
// pixels are grey 0.299 R + 0.587 G + 0.114 B.
std::optional<Gradient> gradient(const sampling::ImageView& image, double x, double y);

// The q-quantile (0 ≤ q ≤ 1) of one or more values, interpolating linearly between the
// neighbouring order statistics. Reorders `values` by partial selection.
double quantile(std::span<double> values, double q);

// Robust weighted straight-line fit of values over positions (three weighted least
// squares passes, the last two down-weighting large residuals); nothing when the
// weighted positions do not determine a line.
std::optional<Line> line(std::span<const double> positions, std::span<const double> values,
                         std::span<const double> weights);
std::optional<Line> line(std::span<const double> positions, std::span<const double> values,
                         std::span<const double> weights, Scratch& scratch);

}  // namespace barcode_research_core::shear
