// Linear-symbol fixtures for the multi-format tests: a libzint symbol row as modules
// with quiet zones, a grey scan line rendered from modules with pixel-area sampling and
// blur, and the run widths of a line as the scan-line engine measures them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace dravik_test {

// The modules of row 0 of a libzint symbol with `quiet` light modules on both sides
// (empty when libzint refuses the data).
std::vector<uint8_t> zint_modules(int symbology, std::string_view data, int quiet = 10);

struct LineStyle {
  double px_per_module = 2.0;
  double offset_px = 0.0;    // where module 0 starts
  double blur_modules = 0.0;  // Gaussian sigma in modules
  double ink_spread = 0.0;    // each bar grows by this many modules on both sides
  double dark = 20.0;
  double light = 235.0;
  // A light band from module band_from to band_to (before the blur) keeps this share of
  // the bars' ink.
  double band_from = 0.0, band_to = 0.0, band_ink = 1.0;
};

// Grey bytes of a scan line across the modules: each pixel is the mean of the pattern over
// its extent, then blurred, rounded and clamped.
std::vector<uint8_t> render_line(const std::vector<uint8_t>& modules, const LineStyle& style);

struct LineRuns {
  std::vector<float> widths;
  bool dark_first = false;
};

// Otsu-thresholded runs of a grey line with sub-pixel edges, forward or reversed as the
// scan-line engine hands them to the linear decoders.
LineRuns line_runs(const std::vector<uint8_t>& grey, bool reversed);

// Widths of module runs scaled by `px_per_module`, starting with the first module's colour.
LineRuns module_widths(const std::vector<uint8_t>& modules, float px_per_module);

}  // namespace dravik_test
