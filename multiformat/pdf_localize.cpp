#include "multiformat/pdf_localize.h"

namespace barcode_multiformat::pdf_localize {

Proposals proposals(std::span<const uint8_t>, uint64_t, uint64_t) { return {}; }

}  // namespace barcode_multiformat::pdf_localize
