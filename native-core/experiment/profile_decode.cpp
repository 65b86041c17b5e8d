// The very-high build's module-grid step: 512 values decoded by the build's profile
// decoder with length mode off, 76 to 1536 values with it on, other lengths not at all.
#include "native-core/experiment/profile_decode.h"

namespace barcode_research_core::experiment {
namespace {

std::optional<profile::ProfileDecode> decode_retail(std::span<const float> values, profile::ProfileStats& stats) {
  const size_t n = values.size();
  if (n == sampling::kProfileLength) return profile::decode_impl_length(values, false, stats);
  if (n >= profile::kLengthMode.min && n <= profile::kLengthMode.max) {
    return profile::decode_impl_length(values, true, stats);
  }
  return std::nullopt;
}

}  // namespace

std::optional<LineRead> Experiment::profile_decode(WorkCounters& work) {
  return profile_decode_body(*this, work, decode_retail);
}

}  // namespace barcode_research_core::experiment
