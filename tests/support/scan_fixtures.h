// Whole camera-like frames holding one libzint symbol for the multi-format scan tests:
// the symbol's rows stretched to their heights, placed at a scale and rotation into a
// cluttered frame, blurred and noised, with the symbol's true corners.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "multiformat/detection.h"
#include "support/zint.h"

namespace dravik_test {

struct FrameStyle {
  uint32_t width = 640;
  uint32_t height = 480;
  double px_per_module = 3.0;
  double degrees = 0.0;
  double blur = 0.6;   // pixels
  double noise = 3.0;  // grey levels
  int linear_height = 30;  // modules, for single-row symbols
  uint32_t seed = 1;
  bool clutter = true;
  double tilt = 0.0;      // degrees of perspective tilt about the symbol's vertical axis
  bool inverted = false;  // light modules on a dark ground (the whole frame inverted)
  bool mirrored = false;  // the symbol drawn as its mirror image (matrix transposed)
  double offset_x = 0.0;  // the symbol centre's offset from the frame centre, pixels
  double offset_y = 0.0;
};

struct SymbolFrame {
  std::vector<uint8_t> grey;  // width × height bytes
  uint32_t width = 0;
  uint32_t height = 0;
  barcode_multiformat::Quad truth{};  // the symbol's module area
};

// A libzint symbol as a module matrix: each symbol row repeated for its height (single
// rows and rows of free height get `linear_height`).
std::optional<ModuleMatrix> zint_matrix(int symbology, const std::string& data, const ZintOptions& options,
                                        int linear_height);

// The symbol rendered at the frame's centre.
std::optional<SymbolFrame> symbol_frame(int symbology, const std::string& data, const FrameStyle& style,
                                        const ZintOptions& options = {});

}  // namespace dravik_test
