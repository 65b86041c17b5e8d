// A thin wrapper over libzint (test-only): encodes data in any symbology and returns the
// symbol's module matrix, so that readers can be tested against independent renders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/render.h"

namespace dravik_test {

struct ZintOptions {
  int option_1 = -1;   // symbology-specific (QR: ECC level 1..4; ...)
  int option_2 = 0;    // symbology-specific (QR: version; ...)
  int option_3 = 0;
  int input_mode = 0;  // DATA_MODE 0, UNICODE_MODE 1, GS1_MODE 2, ...
  int eci = 0;
  int output_options = 0;  // READER_INIT, ...
  // Structured append: index (1-based) and count, with an optional identifier.
  int structapp_index = 0;
  int structapp_count = 0;
  std::string structapp_id;
  std::string primary;  // MaxiCode primary message / composite
};

struct ZintSymbol {
  ModuleMatrix matrix;     // rows × width modules as libzint lays them out
  std::string text;        // libzint's human-readable text
  std::vector<float> row_heights;
};

// Encodes `data` (bytes) with libzint's symbology id (BARCODE_* from zint.h). Nothing when
// libzint reports an error (warnings are accepted).
std::optional<ZintSymbol> zint_encode(int symbology, std::string_view data, const ZintOptions& options = {});

// The modules of one row of a linear symbol.
std::vector<uint8_t> zint_row(const ZintSymbol& symbol, int row = 0);

}  // namespace dravik_test
