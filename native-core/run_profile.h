// A complete run-width reader over one 512-value profile: the profile is cut into runs at
// 0.5 and every 59-run window between quiet zones is width-decoded in both directions.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "native-core/profile.h"

namespace barcode_research_core::run_profile {

// The result of `decode`. With tag 2 the first byte of start holds the profile::Error code
// (see error()). start and end are in the profile's own coordinates in both directions.
struct RunProfileDecode {
  uint64_t tag = 0;  // 0 no read, 1 read, 2 error
  double start = 0.0;
  double end = 0.0;
  float cost = 0.0f;
  float margin = 0.0f;
  std::array<uint8_t, 13> digits{};

  static RunProfileDecode failure(profile::Error error);
  profile::Error error() const;
};

// Reads one symbol whose 59 runs have quiet zones of at least 7 modules on both sides; all
// reads of the profile must agree.
RunProfileDecode decode(std::span<const float> profile);

}  // namespace barcode_research_core::run_profile
