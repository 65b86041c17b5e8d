// Local contrast normalisation of one 512-value scan-line profile: each value is
// stretched between the minimum and maximum of the 33 values around it wherever that
// local range is wide enough to mean something, which evens out slowly varying contrast
// before a profile is decoded a second time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "native-core/profile.h"
#include "native-core/sampling.h"

namespace barcode_research_core::contrast {

// Number of values in a profile the normaliser accepts.
inline constexpr size_t kProfileLength = 512;

// Reusable normaliser owned by its caller: two monotone index queues for the sliding
// window minimum and maximum, and the output profile.
struct Normalizer {
  std::array<uint64_t, kProfileLength> minimum_window{};
  std::array<uint64_t, kProfileLength> maximum_window{};
  std::array<float, kProfileLength> output{};

  // The normalised profile, in `output` and valid until the next call; `Length` unless
  // there are exactly 512 samples, `Value` for a sample outside [0, 1] or not finite (the
  // output is then left as it was).
  sampling::Result<std::span<const float, kProfileLength>, profile::Error> normalize(std::span<const float> samples);
};

}  // namespace barcode_research_core::contrast
