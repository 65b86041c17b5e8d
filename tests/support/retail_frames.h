// Frames for the retail read-rate tests: EAN-13 symbols drawn at a chosen scale,
// rotation and perspective tilt onto a cluttered background (grey blocks, speckle and
// groups of bars that form no symbol), then blurred and noised; with the true bar-field
// quad of each symbol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native-core/sampling.h"
#include "support/image.h"

namespace dravik_test {

struct RetailSymbol {
  std::string text;           // 13 digits, the last one the right check digit
  double cx = 0.0, cy = 0.0;  // centre of the symbol in pixels
  double module_px = 3.0;     // pixels per module of the symbol before tilt
  double degrees = 0.0;       // rotation of the bars' normal from the x axis
  // Perspective tilt of the symbol plane about its centre, seen by a pinhole camera
  // `camera_px` away: axis 0 turns about the bars' direction (modules shrink towards one
  // end), axis 1 about the bars' normal (the bars converge).
  double tilt_degrees = 0.0;
  int tilt_axis = 0;
  double camera_px = 1000.0;
  int bar_modules = 60;  // bar height in modules
};

struct RetailStyle {
  double blur_px = 0.0;   // Gaussian blur sigma in pixels
  double noise = 0.0;     // Gaussian noise sigma in grey levels
  bool clutter = true;
  uint32_t seed = 1;
};

struct RetailFrame {
  Image image;
  std::vector<barcode_research_core::Quad> fields;  // bar field of each symbol, corners in drawing order
};

// Draws the symbols (each with a 12-module quiet zone) onto a light frame of the given
// size, after the clutter and before blur and noise.
RetailFrame retail_frame(uint32_t width, uint32_t height, const std::vector<RetailSymbol>& symbols,
                         const RetailStyle& style);

// One read-rate frame: 1280x720, one symbol of random digits at a random place where
// it fits, on clutter; blur is given in modules of the symbol.
struct RateCase {
  double module_px = 3.0;
  double degrees = 0.0;
  double tilt_degrees = 0.0;
  int tilt_axis = 0;
  double blur_modules = 0.3;
  double noise = 3.0;
  uint32_t seed = 1;
  std::string text = {};  // the 13 digits drawn; empty: random EAN-13 digits of the seed
};

struct RateFrame {
  RetailFrame frame;
  std::string text;
  // The bar field enlarged by 15 % and the full frame.
  std::vector<barcode_research_core::Quad> quads;
};

RateFrame rate_frame(const RateCase& c);

// A 1280x720 clutter frame without a symbol, with three random region quads of
// symbol size and the full frame.
RateFrame clutter_frame(uint32_t seed);

// A valid EAN-13 text: twelve digits drawn from the seed and their check digit.
std::string random_ean13(uint32_t seed);

// The quad scaled about the mean of its corners by `factor` (1.15: each side 15 % longer).
barcode_research_core::Quad enlarged(const barcode_research_core::Quad& quad, double factor);

// The axis-aligned rectangle [x0, x1] x [y0, y1] as a quad.
barcode_research_core::Quad rect_quad(double x0, double y0, double x1, double y1);

}  // namespace dravik_test
