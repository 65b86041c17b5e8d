// PDF417 test fixtures: libzint symbols as module matrices, the codewords a matrix holds
// (read back through the cluster tables), and cluttered frames holding such symbols at a
// scale, a quarter turn or a tilt, with the symbol's true corners.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "multiformat/detection.h"
#include "multiformat/pdf417_rows.h"
#include "support/render.h"

namespace dravik_test {

// A PDF417 (or truncated PDF417) symbol, one matrix row per symbol row. level −1 and
// cols or rows 0 leave the choice to libzint.
std::optional<ModuleMatrix> pdf417_matrix(int symbology, std::string_view data, int level = -1, int cols = 0,
                                          int rows = 0);

// The codewords of symbol row r between the start and the stop pattern: left indicator,
// data, and the right indicator last unless `truncated`.
std::vector<barcode_multiformat::pdf417::Codeword> pdf417_row_codewords(const ModuleMatrix& m, int r,
                                                                        bool truncated);

// The data and check codewords of a symbol, row by row, without the indicators.
std::vector<uint64_t> pdf417_grid_codewords(const ModuleMatrix& m, bool truncated);

// ISO-8859-1 bytes as UTF-8 text (a payload's text under the default ECI).
std::string latin1(std::string_view bytes);

struct PdfStyle {
  uint32_t width = 640;
  uint32_t height = 480;
  double px_per_module = 3.0;
  int row_height = 3;      // modules
  double degrees = 0.0;    // quarter turns
  double tilt = 0.0;       // degrees about the vertical axis (perspective)
  double blur = 0.3;       // σ in modules
  double noise = 4.0;      // grey levels
  double cx = -1, cy = -1; // the symbol's centre (frame centre when negative)
  uint32_t seed = 1;
  // Symbol rows painted over with mid grey.
  std::vector<int> painted_rows;
};

struct PdfFrame {
  std::vector<uint8_t> grey;
  uint32_t width = 0;
  uint32_t height = 0;
  barcode_multiformat::Quad truth{};  // the module area's corners
};

// Draws symbols (each with its style's scale, turn, centre and painted rows) on one
// cluttered canvas of the first style's size, blur and noise.
PdfFrame pdf417_frame(const std::vector<std::pair<ModuleMatrix, PdfStyle>>& symbols);
inline PdfFrame pdf417_frame(const ModuleMatrix& m, const PdfStyle& style) { return pdf417_frame({{m, style}}); }

}  // namespace dravik_test
