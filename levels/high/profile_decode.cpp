// The high build's module-grid step: 512 values decoded with length mode off, 76 to 384
// values with the high length mode, other lengths not at all.
#include "native-core/experiment/profile_decode.h"

namespace barcode_research_core::experiment {

std::optional<LineRead> Experiment::profile_decode(WorkCounters& work) {
  return profile_decode_body(*this, work, decode_high_lengths);
}

}  // namespace barcode_research_core::experiment
