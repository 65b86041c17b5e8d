/*
 * Pins the shared module-grid decoder to kFixedLength values and passes the caller's statistics
 * straight through to it.
 */
#include "recovery-core/profile.h"

namespace dravik_recovery_core::profile {

ProfileDecode decode_impl(std::span<const float> values, ProfileStats& stats) {
  return barcode_research_core::profile::decode_in_window(values, barcode_research_core::profile::kFixedLength, stats);
}

}  // namespace dravik_recovery_core::profile
