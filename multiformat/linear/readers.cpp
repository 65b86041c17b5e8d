#include "multiformat/linear/framework.h"
#include "multiformat/linear/ean_upc.h"

namespace barcode_multiformat::linear {

const Readers& readers() {
  static const Readers table{
      .ean_upc = read_ean_upc,
  };
  return table;
}

std::vector<Read> decode_impl(std::span<const float> runs, bool dark_first, uint32_t formats, bool keep_located,
                              bool& truncated) {
  return decode_with(readers(), runs, dark_first, formats, keep_located, truncated);
}

}  // namespace barcode_multiformat::linear
