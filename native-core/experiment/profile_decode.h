// The module-grid step of the line decoding policy, written once for every engine: the
// current profile decoded by the decoder the engine chooses for its length, the
// decoder's work counted and a reversed read mirrored onto the forward sample axis.
#pragma once

#include <optional>
#include <span>

#include "common/numeric.h"
#include "native-core/experiment.h"
#include "native-core/profile.h"

namespace barcode_research_core::experiment {

// An engine's decoder choice: the decode of a profile of the length it was given, or
// nothing when that length is not decoded (then nothing is counted either).
using ModuleGridDecoder = std::optional<profile::ProfileDecode> (*)(std::span<const float> values,
                                                                   profile::ProfileStats& stats);

// The medium build's decoder choice: 512-value lines only, as the recovery engine's
// module-grid step reads them.
inline std::optional<profile::ProfileDecode> decode_fixed_only(std::span<const float> values,
                                                               profile::ProfileStats& stats) {
  if (values.size() != sampling::kProfileLength) return std::nullopt;
  return profile::decode_in_window(values, profile::kFixedLength, stats);
}

// The high build's decoder choice: 512 values with length mode off, 76 to 384 values
// with its length mode on, as its decode_impl_length reads them.
inline std::optional<profile::ProfileDecode> decode_high_lengths(std::span<const float> values,
                                                                 profile::ProfileStats& stats) {
  const size_t n = values.size();
  if (n == sampling::kProfileLength) return profile::decode_in_window(values, profile::kFixedLength, stats);
  if (n >= profile::kHighLengthMode.min && n <= profile::kHighLengthMode.max) {
    return profile::decode_in_window(values, profile::kHighLengthMode, stats);
  }
  return std::nullopt;
}

// Empties the experiment's conflict spans, decodes its profile by `decoder` with fresh
// statistics, adds them to the work counters and keeps the decoder's conflict spans. A
// forward read is (start, end) as decoded, a reversed one (n - 1 - end, n - 1 - start).
template <class Work>
std::optional<LineRead> profile_decode_body(LineScratch& e, Work& work, ModuleGridDecoder decoder) {
  using dravik::numeric::saturating_increment;
  e.conflict_spans.clear();
  profile::ProfileStats& stats = e.profile_stats;
  stats.conflict_spans.clear();
  stats.boundary_pairs = 0;
  stats.digit_hypotheses = 0;
  stats.blur_windows = 0;
  stats.blur_model_attempts = 0;
  stats.blur_accepted_windows = 0;
  stats.blur_conflicts = 0;
  const std::optional<profile::ProfileDecode> decoded = decoder(e.profile, stats);
  if (!decoded) return std::nullopt;
  const profile::ProfileDecode& d = *decoded;

  saturating_increment(work.forward_blur_calls);
  saturating_increment(work.forward_blur_windows, stats.blur_windows);
  saturating_increment(work.forward_blur_model_attempts, stats.blur_model_attempts);
  saturating_increment(work.forward_blur_accepted_windows, stats.blur_accepted_windows);
  saturating_increment(work.forward_blur_conflicts, stats.blur_conflicts);
  saturating_increment(work.conflicts, stats.blur_conflicts);
  saturating_increment(work.profile_boundary_pairs, stats.boundary_pairs);
  saturating_increment(work.profile_digit_hypotheses, stats.digit_hypotheses);
  for (const profile::ConflictSpan& s : stats.conflict_spans) {
    e.conflict_spans.emplace_back(double(s.start), double(s.end));
  }

  if (d.tag == 0) return LineRead{double(d.start), double(d.end), d.cost, d.margin, d.digits};
  if (d.tag == 1) {
    const double last = double(e.profile.size()) - 1.0;
    return LineRead{last - double(d.end), last - double(d.start), d.cost, d.margin, d.digits};
  }
  return std::nullopt;
}

}  // namespace barcode_research_core::experiment
