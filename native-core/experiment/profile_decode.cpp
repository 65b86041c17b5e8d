// The very-high build's module-grid step: the current profile decoded by the build's
// profile decoder (fixed at 512 values, length mode for 76 to 1536), its work counted
// and its reversed reads mirrored onto the forward sample axis.
#include "common/numeric.h"
#include "native-core/experiment.h"

namespace barcode_research_core::experiment {

std::optional<LineRead> Experiment::profile_decode(WorkCounters& work) {
  using dravik::numeric::saturating_increment;
  conflict_spans.clear();
  const size_t n = profile.size();
  bool length_mode = false;
  if (n == 512) {
    length_mode = false;
  } else if (n >= profile::kLengthMode.min && n <= profile::kLengthMode.max) {
    length_mode = true;
  } else {
    return std::nullopt;
  }

  profile::ProfileStats& stats = profile_stats;
  stats.conflict_spans.clear();
  stats.boundary_pairs = 0;
  stats.digit_hypotheses = 0;
  stats.blur_windows = 0;
  stats.blur_model_attempts = 0;
  stats.blur_accepted_windows = 0;
  stats.blur_conflicts = 0;
  const profile::ProfileDecode d = profile::decode_impl_length(profile, length_mode, stats);

  saturating_increment(work.forward_blur_calls);
  saturating_increment(work.forward_blur_windows, stats.blur_windows);
  saturating_increment(work.forward_blur_model_attempts, stats.blur_model_attempts);
  saturating_increment(work.forward_blur_accepted_windows, stats.blur_accepted_windows);
  saturating_increment(work.forward_blur_conflicts, stats.blur_conflicts);
  saturating_increment(work.conflicts, stats.blur_conflicts);
  saturating_increment(work.profile_boundary_pairs, stats.boundary_pairs);
  saturating_increment(work.profile_digit_hypotheses, stats.digit_hypotheses);
  for (const profile::ConflictSpan& s : stats.conflict_spans) conflict_spans.emplace_back(double(s.start), double(s.end));

  if (d.tag == 0) return LineRead{double(d.start), double(d.end), d.cost, d.margin, d.digits};
  if (d.tag == 1) {
    const double last = double(n) - 1.0;
    return LineRead{last - double(d.end), last - double(d.start), d.cost, d.margin, d.digits};
  }
  return std::nullopt;
}

}  // namespace barcode_research_core::experiment
