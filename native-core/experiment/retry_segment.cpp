// The retail engine's further scan lines: the shared body with the multi-profile line
// policy.
#include "native-core/experiment/retry_segment.h"

#include "native-core/experiment.h"

namespace barcode_research_core::experiment {

void Experiment::retry_segment(const sampling::ImageView& image, const sampling::Transform& transform,
                               const multi_scan::Segment& segment, Candidate& candidate, bool cleanup,
                               bool interior, bool bias) {
  retry_segment_body(*this, image, transform, segment, candidate, interior, [&](Candidate& c) {
    collect_policy(segment.axis, c.work, c, cleanup, bias, segment.position, segment.start, segment.end);
  });
}

}  // namespace barcode_research_core::experiment
