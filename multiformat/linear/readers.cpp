/*
 * Binds the framework's walk to the concrete symbology readers. One table holds an attempt
 * function per reader, and both decode entry points pass it to the framework with their arguments
 * unchanged, so they differ only in how the reads come back: returned, or through the caller's
 * vector. The DataBar decoders take bare runs and a start, so small adapters turn their results
 * into outcomes through deliver.
 */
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

// The DataBar readers in the walk's attempt form.
Outcome attempt_databar(const AttemptLine& line, size_t start) {
  return deliver(databar::decode(line.runs, start), line);
}
Outcome attempt_expanded(const AttemptLine& line, size_t start) {
  return deliver(expanded::decode(line.runs, start), line);
}

}  // namespace

const Readers& readers() {
  // Built once on the first call and shared by every later one. Designated initialisers must keep
  // the order in which Readers declares its fields.
  static const Readers table{
      .ean_upc = attempt_ean_upc,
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
