// The work lists of the shear refinement, kept by its caller between proposals (the
// stripe localizer's workspace holds one for the retail pass).
#pragma once

#include <cstddef>
#include <vector>

namespace barcode_research_core::shear {

// One orientation gradient: its components and magnitude.
struct Sample {
  double gx = 0.0;
  double gy = 0.0;
  double magnitude = 0.0;
};

// One edge gradient: its along bin, across offset and strength along the bar normal.
struct EdgeSample {
  size_t bin = 0;
  double offset = 0.0;
  double strength = 0.0;
};

// Lists that carry nothing from one call to the next; they grow to the largest call.
struct Scratch {
  std::vector<Sample> samples;
  std::vector<EdgeSample> edges;
  std::vector<double> selection;
  // The robust line fit's weights, residuals and quantile selection.
  std::vector<double> robust;
  std::vector<double> residuals;
  std::vector<double> fit_selection;
};

}  // namespace barcode_research_core::shear
