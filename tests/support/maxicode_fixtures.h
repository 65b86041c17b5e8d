// MaxiCode test fixtures: libzint's 33 × 30 module grids, the codewords behind a grid,
// grids built from hand-chosen codewords (with their Reed–Solomon check words), and
// camera-like frames that draw the grid as it is printed: hexagonal modules, odd rows
// shifted by half a module, rows 0.8660254 module apart, and the bullseye.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "multiformat/detection.h"
#include "support/render.h"
#include "support/zint.h"

namespace dravik_test {

// 990 module values (row-major, 30 a row, 1 dark).
using MaxiGrid = std::vector<uint8_t>;

// libzint's grid for `data` (mode in options.option_1, primary message in options.primary).
std::optional<MaxiGrid> maxicode_grid(const std::string& data, const ZintOptions& options = {});

// libzint's own raster of the symbol (its bitmap output: hexagons and bullseye drawn at
// whole pixels, no quiet zone) at `scale`, about 10 pixels a hexagon column at 1, as a
// matrix of pixels, 1 dark; the mode and primary message as for maxicode_grid.
std::optional<ModuleMatrix> maxicode_raster(const std::string& data, float scale, const ZintOptions& options = {});

// The 144 codewords a grid carries.
std::array<uint8_t, 144> maxicode_codewords(const MaxiGrid& grid);
// Writes codewords into the grid's data modules; the other modules keep their values.
void set_maxicode_codewords(MaxiGrid& grid, const std::array<uint8_t, 144>& codewords);

// A grid whose primary data are `primary` (10 codewords) and whose secondary data are
// `secondary` (84, or 68 in mode 5: padded with `pad`), with all check words computed.
MaxiGrid maxicode_from_data(const std::array<uint8_t, 10>& primary, const std::vector<uint8_t>& secondary,
                            bool mode5 = false, uint8_t pad = 33);

// The ten primary codewords of a mode 2 or 3 symbol: mode, a 36-bit postal field,
// country and service class.
std::array<uint8_t, 10> maxicode_primary(unsigned mode, uint64_t postal, unsigned country, unsigned service);

struct MaxiFrameStyle {
  uint32_t width = 640;
  uint32_t height = 480;
  double px_per_module = 4.0;  // hexagon width
  double degrees = 0.0;
  double tilt_degrees = 0.0;   // perspective: the symbol plane turned about its vertical axis
  double view_distance = 150.0;  // from the camera to the symbol, in modules
  double blur = 0.0;           // in modules
  double noise = 0.0;          // grey levels
  double cx = -1.0;            // symbol centre in pixels; negative: the frame's centre
  double cy = -1.0;
  uint32_t seed = 1;
  bool clutter = true;
};

// One or more grids drawn into one frame.
struct MaxiPlacement {
  MaxiGrid grid;
  MaxiFrameStyle style;
};

struct MaxiFrame {
  std::vector<uint8_t> grey;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Draws the grid (its modules as hexagons, plus the bullseye) into a cluttered frame.
MaxiFrame maxicode_frame(const MaxiGrid& grid, const MaxiFrameStyle& style);
// Several symbols in one frame; the frame's size, clutter, blur and noise come from the
// first placement's style.
MaxiFrame maxicode_frame(const std::vector<MaxiPlacement>& symbols);

}  // namespace dravik_test
