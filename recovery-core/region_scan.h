// The recovery engine's region-scan state: the second, differently tuned instance of
// the retail region scanning that the recovery pass runs on small upscaled windows.
#pragma once

namespace dravik_recovery_core::region_scan {

// Reusable scratch of the recovery engine; created empty with each scanner.
struct RegionScanner {};

}  // namespace dravik_recovery_core::region_scan
