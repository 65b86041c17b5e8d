// The recovery engine's module-grid step: the shared step with the recovery profile
// decoder, which reads 512-value lines only.
#include "native-core/experiment/profile_decode.h"

#include "recovery-core/experiment.h"
#include "recovery-core/profile.h"

namespace dravik_recovery_core::experiment {
namespace {

std::optional<profile::ProfileDecode> decode_fixed(std::span<const float> values, profile::ProfileStats& stats) {
  if (values.size() != sampling::kProfileLength) return std::nullopt;
  return profile::decode_impl(values, stats);
}

}  // namespace

std::optional<LineRead> Experiment::profile_decode(WorkCounters& work) {
  return barcode_research_core::experiment::profile_decode_body(*this, work, decode_fixed);
}

}  // namespace dravik_recovery_core::experiment

template std::optional<barcode_research_core::experiment::LineRead>
barcode_research_core::experiment::profile_decode_body<dravik_recovery_core::experiment::WorkCounters>(
    barcode_research_core::experiment::LineScratch&, dravik_recovery_core::experiment::WorkCounters&,
    barcode_research_core::experiment::ModuleGridDecoder);
