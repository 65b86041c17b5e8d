// The recovery engine's module-grid profile decoder: one EAN-13 symbol read from a
// sampled scan line of exactly 512 values. It is the research core's module-grid decoder
// with its accepted length fixed at 512; the sampling and blur-test helpers it relies on
// are the research core's.
#pragma once

#include <span>

#include "native-core/ean_blur.h"
#include "native-core/profile.h"

namespace dravik_recovery_core::profile {

using barcode_research_core::profile::ConflictSpan;
using barcode_research_core::profile::Error;
using barcode_research_core::profile::module_sample;
using barcode_research_core::profile::ProfileDecode;
using barcode_research_core::profile::ProfileStats;

// Decodes exactly 512 values (any other count is a Length error, a value outside [0, 1]
// a Value error, both with the statistics untouched), adding to `stats`.
ProfileDecode decode_impl(std::span<const float> values, ProfileStats& stats);

}  // namespace dravik_recovery_core::profile

namespace dravik_recovery_core::ean::blurred {

using barcode_research_core::ean::blurred::blurred_guard_possible;

}  // namespace dravik_recovery_core::ean::blurred
