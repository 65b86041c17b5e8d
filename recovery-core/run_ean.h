// The recovery engine's width-evidence decoder: the research core's decode of 59 bar
// and space widths, accepted only when the read's check digit holds.
#pragma once

#include <span>

#include "native-core/run_ean.h"

namespace dravik_recovery_core::run_ean {

using barcode_research_core::run_ean::decode_visual_evidence;
using barcode_research_core::run_ean::WidthDecode;

// decode_visual_evidence(widths) when it reads and the check digit of its 13 digits
// holds (cost, margin and digits unchanged); otherwise ok 0.
WidthDecode decode_evidence(std::span<const float> widths);

}  // namespace dravik_recovery_core::run_ean
