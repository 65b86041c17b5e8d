#include "multiformat/databar.h"
#include "multiformat/expanded.h"
#include "multiformat/linear/codabar.h"
#include "multiformat/linear/code128.h"
#include "multiformat/linear/code39.h"
#include "multiformat/linear/code93.h"
#include "multiformat/linear/ean_upc.h"
#include "multiformat/linear/framework.h"
#include "multiformat/linear/itf.h"

namespace barcode_multiformat::linear {
namespace {

// The readers in the walk's attempt form; each takes only what it uses.
std::optional<Read> attempt_code128(std::span<const float> runs, size_t start, uint32_t, bool keep_located,
                                    bool& truncated) {
  return read_code128(runs, start, keep_located, truncated);
}
std::optional<Read> attempt_code39(std::span<const float> runs, size_t start, uint32_t, bool, bool& truncated) {
  return read_code39(runs, start, truncated);
}
std::optional<Read> attempt_code93(std::span<const float> runs, size_t start, uint32_t, bool keep_located,
                                   bool& truncated) {
  return read_code93(runs, start, keep_located, truncated);
}
std::optional<Read> attempt_itf(std::span<const float> runs, size_t start, uint32_t, bool, bool& truncated) {
  return read_itf(runs, start, truncated);
}
std::optional<Read> attempt_codabar(std::span<const float> runs, size_t start, uint32_t, bool, bool& truncated) {
  return read_codabar(runs, start, truncated);
}
std::optional<Read> attempt_databar(std::span<const float> runs, size_t start, uint32_t, bool, bool&) {
  return databar::decode(runs, start);
}
std::optional<Read> attempt_expanded(std::span<const float> runs, size_t start, uint32_t, bool, bool&) {
  return expanded::decode(runs, start);
}

}  // namespace

const Readers& readers() {
  static const Readers table{
      .ean_upc = read_ean_upc,
      .code128 = attempt_code128,
      .code39 = attempt_code39,
      .code93 = attempt_code93,
      .expanded = attempt_expanded,
      .databar = attempt_databar,
      .itf = attempt_itf,
      .codabar = attempt_codabar,
  };
  return table;
}

std::vector<Read> decode_impl(std::span<const float> runs, bool dark_first, uint32_t formats, bool keep_located,
                              bool& truncated) {
  return decode_with(readers(), runs, dark_first, formats, keep_located, truncated);
}

void decode_impl_into(std::span<const float> runs, bool dark_first, uint32_t formats, bool keep_located,
                      bool& truncated, std::vector<Read>& out) {
  decode_with_into(readers(), runs, dark_first, formats, keep_located, truncated, out);
}

}  // namespace barcode_multiformat::linear
