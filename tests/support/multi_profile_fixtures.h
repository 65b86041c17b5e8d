// Profile-level fixtures of the multi-profile decoder tests: element widths and run
// lists of EAN-13 symbols, and 1-D profiles rendered with blur,
// ink spread and noise (values 1 dark, 0 light).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "native-core/multi_profile.h"

namespace dravik_test {

// The 59 element widths (modules) of an EAN-13 module row, as f64.
std::vector<double> symbol_widths(const std::vector<uint8_t>& modules);

// Run list of consecutive widths (scaled by `scale` samples per unit), the first run
// light or dark as given, colours alternating.
std::vector<barcode_research_core::multi_profile::Run> runs_of(const std::vector<double>& widths, double scale,
                                                               bool first_dark = false);
std::vector<barcode_research_core::multi_profile::EdgeRun> edge_runs_of(const std::vector<double>& widths,
                                                                        double scale, bool first_dark = false);

// Widths of a light quiet zone, a symbol and a light quiet zone (in modules).
std::vector<double> framed(const std::vector<double>& symbol, double left_quiet, double right_quiet);

struct ProfileStyle {
  size_t samples = 512;
  double px_per_module = 4.0;
  double offset_px = 0.0;      // where module 0 starts (0 centres the symbol)
  double blur_modules = 0.0;   // Gaussian sigma
  double ink_spread = 0.0;     // bars grow by this much on each side (modules)
  double noise = 0.0;          // Gaussian noise sigma on values in [0, 1]
  uint32_t seed = 1;
  float dark = 0.95f;          // profile value of a bar
  float light = 0.05f;         // profile value of a space
};

// A profile of the module row along a line (values clamped to [0, 1], 1 dark).
std::vector<float> render_profile(const std::vector<uint8_t>& modules, const ProfileStyle& style);

}  // namespace dravik_test
