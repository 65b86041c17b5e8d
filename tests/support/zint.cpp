/*
 * Encodes data with libzint and copies the result into plain values. The zint_symbol lives only
 * inside zint_encode, which deletes it on failure and on success after copying, so a ZintSymbol
 * holds no libzint memory.
 */
#include "support/zint.h"

#include <zint.h>

#include <cstring>

namespace dravik_test {

std::optional<ZintSymbol> zint_encode(int symbology, std::string_view data, const ZintOptions& o) {
  zint_symbol* s = ZBarcode_Create();
  if (!s) return std::nullopt;
  s->symbology = symbology;
  s->option_1 = o.option_1;
  s->option_2 = o.option_2;
  s->option_3 = o.option_3;
  s->input_mode = o.input_mode;
  s->eci = o.eci;
  // Or-ed in, so flags already set by ZBarcode_Create stay.
  s->output_options |= o.output_options;
  s->show_hrt = 1;
  if (o.structapp_count > 0) {
    s->structapp.index = o.structapp_index;
    s->structapp.count = o.structapp_count;
    // Copying one byte less than the array leaves the final zero in place; longer identifiers are
    // cut.
    std::strncpy(s->structapp.id, o.structapp_id.c_str(), sizeof(s->structapp.id) - 1);
  }
  if (!o.primary.empty()) std::strncpy(s->primary, o.primary.c_str(), sizeof(s->primary) - 1);
  int rc = ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  // Warning codes lie below ZINT_ERROR, so a symbol with a warning is kept.
  if (rc >= ZINT_ERROR) {
    ZBarcode_Delete(s);
    return std::nullopt;
  }
  ZintSymbol out;
  out.matrix.rows = s->rows;
  out.matrix.cols = s->width;
  out.matrix.dark.resize(size_t(s->rows) * s->width);
  for (int r = 0; r < s->rows; ++r) {
    // Modules are packed eight to a byte, lowest bit first: column 10 is bit 2 of byte 1.
    for (int c = 0; c < s->width; ++c) out.matrix.set(r, c, (s->encoded_data[r][c >> 3] >> (c & 7)) & 1);
    out.row_heights.push_back(s->row_height[r]);
  }
  out.text = reinterpret_cast<const char*>(s->text);
  ZBarcode_Delete(s);
  return out;
}

std::vector<uint8_t> zint_row(const ZintSymbol& symbol, int row) {
  std::vector<uint8_t> m(symbol.matrix.cols);
  for (int c = 0; c < symbol.matrix.cols; ++c) m[c] = symbol.matrix.at(row, c) ? 1 : 0;
  return m;
}

}  // namespace dravik_test
