// The recovery pass of the retail pass: re-reads, with the recovery engine on upscaled
// windows, strongly oriented texture that no read accounts for.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/json.h"
#include "native-core/frame.h"
#include "native-core/sampling.h"
#include "recovery-core/region_scan.h"

namespace dravik::detail {

// Runs the recovery pass over one image: reads it recovers are appended to `primary`;
// the result is the recovery document {"additions", "attempts", "extraMs",
// "proposals", "searchLimited"}, or Parameters / OutputShape when the recovery engine
// fails. `trial_limit` is the number of trial quads accepted per seed.
barcode_research_core::sampling::Result<json::Value> recover(
    const barcode_research_core::sampling::ImageView& image, std::vector<barcode_research_core::frame::Barcode>& primary,
    dravik_recovery_core::region_scan::RegionScanner& scanner, uint64_t trial_limit,
    std::span<const barcode_research_core::Quad> covered, bool unlimited);

}  // namespace dravik::detail
