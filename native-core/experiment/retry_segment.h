// One further scan line of a candidate after its initial pass: counted, sampled over a
// planned Segment, decoded by the engine's line policy, rescued when sparse, and decoded
// again over its interior contrast when the line reaches beyond the region. Shared by
// every engine that samples planned lines: the experiment, the candidate record and the
// line policy are parameters.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/numeric.h"
#include "native-core/multi_scan.h"
#include "native-core/sampling.h"

namespace barcode_research_core::experiment {

// Grey levels a sparse unresolved line must span to be normalised by its extremes.
inline constexpr double kSparseContrast = 8.0;

// Stretches a raw profile between its finite extremes (not-a-number samples passed
// over), 1 dark; false (profile untouched) when no extreme is finite or they span fewer
// than 8 grey levels.
template <class Profile>
bool normalize_sparse(Profile& profile) {
  bool seen = false;
  float lo = 0.0f;
  float hi = 0.0f;
  for (const float v : profile) {
    if (std::isnan(v)) continue;
    if (!seen) {
      lo = v;
      hi = v;
      seen = true;
    } else {
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  if (!seen || !std::isfinite(lo) || !std::isfinite(hi)) return false;
  const double spread = double(hi) - double(lo);
  if (!(spread >= kSparseContrast)) return false;
  // fmax/fmin send a not-a-number sample to 0 (light), so the profile stays in [0, 1].
  for (float& v : profile) {
    const double scaled = (double(hi) - double(v)) / spread;
    v = static_cast<float>(std::fmin(std::fmax(scaled, 0.0), 1.0));
  }
  return true;
}

// Samples and decodes `segment` for the candidate. `decode(candidate)` runs the engine's
// line policy over the experiment's profile with the Segment's axis, position and ends;
// `interior` keeps the raw samples for the second, interior-normalised decode. Effects
// only: observations, counters and the error flag of the candidate.
template <class Experiment, class Candidate, class Decode>
void retry_segment_body(Experiment& experiment, const sampling::ImageView& image,
                        const sampling::Transform& transform, const multi_scan::Segment& segment,
                        Candidate& candidate, bool interior, Decode&& decode) {
  using dravik::numeric::saturating_increment;
  auto& work = candidate.work;
  saturating_increment(work.paths);
  saturating_increment(work.retry_paths);
  saturating_increment(work.capped_paths, segment.capped != 0 ? 1 : 0);
  saturating_increment(work.unresolved_probe_paths, segment.unresolved != 0 ? 1 : 0);
  candidate.ms += 0.0;

  const auto sampled = experiment.sample_segment(image, transform, segment.axis, segment.samples, interior,
                                                 segment.position, segment.start, segment.end, work);
  if (!sampled) {
    candidate.error = 1;
    return;
  }
  if (*sampled) {
    decode(candidate);
  } else if (segment.unresolved != 0 && normalize_sparse(experiment.profile)) {
    saturating_increment(work.sparse_normalizations);
    decode(candidate);
  } else {
    saturating_increment(work.low_contrast);
  }
  if (interior && candidate.error == 0 && experiment.normalize_interior(work, segment.start, segment.end)) {
    decode(candidate);
  }
}

}  // namespace barcode_research_core::experiment
