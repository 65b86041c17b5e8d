// The recovery engine's invalid-visual veto: the research core's veto without its second
// (consensus) pass, over the recovery observations and work counters. A strong read that
// fails the check digit can cancel the valid reads of its line that it covers, leaving a
// blocking interval; it never becomes an observation of its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native-core/invalid_visual.h"
#include "recovery-core/experiment.h"

namespace dravik_recovery_core::invalid_visual {

using barcode_research_core::invalid_visual::collect;
using barcode_research_core::invalid_visual::Collection;
using barcode_research_core::invalid_visual::Counts;
using barcode_research_core::invalid_visual::reset;

// Applies the veto of the collected reads to the line's observations (those from `first`
// on) and adds what it did to `work`. line_reads are the line's module-grid reads; t0
// and t1 the line coordinates of the profile's ends and n its length.
inline void apply(Collection& collection, std::span<const experiment::LineRead> line_reads,
                  std::vector<experiment::Observation>& observations, size_t first, uint64_t axis, double position,
                  double t0, double t1, uint64_t n, experiment::WorkCounters& work) {
  Counts counts;
  barcode_research_core::invalid_visual::apply<false>(collection, line_reads, observations, first, axis, position, t0,
                                                      t1, n, counts);
  barcode_research_core::invalid_visual::add_counts<false>(work, counts);
}

}  // namespace dravik_recovery_core::invalid_visual
