/*
 * Decodes bar and space widths with the shared decoder and replaces a result whose check digit
 * fails with an empty one.
 */
#include "recovery-core/run_ean.h"

#include "native-core/ean.h"

namespace dravik_recovery_core::run_ean {

WidthDecode decode_evidence(std::span<const float> widths) {
  const WidthDecode r = decode_visual_evidence(widths);
  // The ok test comes first, so digits are judged only after a successful decode.
  if (r.ok != 1 || !barcode_research_core::ean::check_digit_valid(r.digits)) return WidthDecode{};
  return r;
}

}  // namespace dravik_recovery_core::run_ean
