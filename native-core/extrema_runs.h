// Extrema-run decoding: the raw profile is walked from peak to valley with a
// hysteresis, and each bar edge is placed where the signal crosses the midpoint of two
// neighbouring extrema; the 0.5 threshold plays no part. Suits blurred profiles whose
// bars no longer reach 0.5.
#pragma once

#include <cstdint>
#include <span>

#include "native-core/local_signal.h"
#include "native-core/multi_profile.h"

namespace barcode_research_core::multi_profile::extrema_runs {

// Decodes the edge runs of a validated raw profile. Runs only for 44..=511 transitions
// at 0.5 and within a budget of 8192 sample visits (else an empty result, truncated
// when the budget ran out). An edge sequence broken by an extremum pair with no or
// several crossings is decoded segment by segment; the segments' weak window decodes
// are dropped before they are merged. Records the walk's counts and flags in scratch.
Reads decode_extrema_validated(std::span<const float> values, uint64_t limit, bool bias,
                               local_signal::Scratch& scratch);
// The same into `out`, which must not be one of the scratch's own lists.
void decode_extrema_into(std::span<const float> values, uint64_t limit, bool bias, local_signal::Scratch& scratch,
                         Reads& out);

// Drops the window decodes with cost above 0.06 or margin below 0.1 (order kept).
void keep_strong_windows(Reads& reads);

}  // namespace barcode_research_core::multi_profile::extrema_runs
