// Renders of QR Code and MaxiCode symbols cut by one edge of the frame: libzint's
// modules (QR Code, at whole pixels a module, upright or turned half a turn so that the
// edge cuts the side away from the top-left finder) or libzint's own MaxiCode raster,
// placed so that a given depth of the symbol lies beyond the left, right, top or bottom
// edge. The suite's cut tables and the cut sweep tool draw the same renders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/library.h"

namespace dravik_test {

enum class CutSide { kLeft, kRight, kTop, kBottom };
const char* cut_side_name(CutSide side);

// Which renders a sweep holds.
enum class CutSet {
  kQrCut,       // QR Code cut 1 to 4 modules
  kQrShallow,   // QR Code cut 0.5 module or less (the quiet zone and at most half a module)
  kMaxiCut,     // MaxiCode cut 0 to 40 raster pixels
  kMaxiDeep,    // MaxiCode cut 1.5 to 3 hexagon columns
};

// One render: what is drawn and how deep the cut is.
struct CutCase {
  bool maxicode = false;
  int version = 0;       // QR Code version
  int level = 0;         // QR Code error-correction level, 1 (L) to 4 (H)
  int mode = 0;          // MaxiCode mode, 4 or 5
  double scale = 0.0;    // QR Code: pixels a module; MaxiCode: libzint's raster scale
  CutSide side = CutSide::kRight;
  double depth = 0.0;    // QR Code: modules beyond the edge; MaxiCode: raster pixels
  std::string text;
};

struct CutFrame {
  std::vector<uint8_t> grey;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The cases of a set, in a fixed order: QR Code versions 2, 4, 7, levels L to H, 4 and 6
// pixels a module, each side, depths 1, 1.75, 2.5, 3.25 and 4 modules (480 cases) or 0,
// 0.25 and 0.5 (288); MaxiCode modes 4 and 5, scales 0.6 and 1 (6 and 10 pixels a
// column), each side, three messages, depths 0 to 40 pixels at a step of 4 (528) or 1.5,
// 2, 2.5 and 3 columns (192).
std::vector<CutCase> cut_cases(CutSet set);

// Raster pixels a hexagon column of libzint's MaxiCode at `scale`.
double maxicode_column_px(double scale);

// The frame of a case: the symbol on a light ground with a quiet zone on the three
// sides that are not cut; nothing (an empty frame) when libzint refuses the data.
CutFrame cut_frame(const CutCase& c);

// A one-line description of a case, for traces and tables.
std::string cut_case_name(const CutCase& c);

// What one scan of a cut frame returned: a read of the drawn format and text, reads of
// any other format or text, and the result's unfinished flag.
struct CutOutcome {
  bool right = false;
  size_t wrong = 0;
  bool unfinished = false;
  std::vector<std::string> wrong_texts;  // "format: text" of each wrong read
};
CutOutcome scan_cut(const ScanApi& api, const CutCase& c, const CutFrame& frame, uint32_t formats,
                    uint32_t options);

}  // namespace dravik_test
