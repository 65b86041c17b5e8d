// Joining the read sets of several passes over one profile, and the repair of clusters
// of very narrow runs (print noise, torn bars) before a re-decode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native-core/multi_profile.h"

namespace barcode_research_core::transition {

// The result of `decode_clustered_runs`.
struct ClusteredReads {
  multi_profile::Reads reads;
  uint64_t runs_before = 0;
  uint64_t runs_after = 0;
  uint64_t pairs_examined = 0;
  uint64_t widths_examined = 0;
  uint64_t runs_removed = 0;
  uint64_t repainted_samples = 0;
  uint8_t flag = 0;
};

// One repainted stretch of the thresholded profile: samples [start, end) get colour dark.
struct Patch {
  uint64_t start = 0;
  uint64_t end = 0;
  bool dark = false;
};

// Working storage of `decode_clustered_runs`, kept by the caller and reused per line.
struct ClusterScratch {
  std::vector<Patch> patches;
  std::vector<uint8_t> mask;
  std::vector<multi_profile::Run> runs;
  multi_profile::PassScratch pass_scratch;  // of the re-decode
};

// a updated with b: reads deduplicated, counters summed, flags joined, window decodes
// that disagree across the two sets turned into conflict spans, near-duplicate window
// decodes dropped, the window limit applied again.
multi_profile::Reads merge_reads(multi_profile::Reads a, multi_profile::Reads b, uint64_t limit);
// The same in place: a (a record other than b) is updated with b, using the caller's
// working storage.
void merge_into(multi_profile::Reads& a, const multi_profile::Reads& b, uint64_t limit,
                multi_profile::PassScratch& pass_scratch);

// Repaints clusters of narrow runs beside a wide run on the thresholded profile and
// decodes the repaired runs (normal quiet zones, measured widths). base, the caller's
// normal-mode decode of the same runs, is returned with its six work counters zeroed
// when nothing is repaired.
ClusteredReads decode_clustered_runs(std::span<const float> values, uint64_t limit,
                                     std::optional<multi_profile::Reads> base,
                                     std::span<const multi_profile::Run> runs, ClusterScratch& scratch);
// The same into `out`, whose read lists keep their capacity; base may be null.
void decode_clustered_runs_into(std::span<const float> values, uint64_t limit, const multi_profile::Reads* base,
                                std::span<const multi_profile::Run> runs, ClusterScratch& scratch,
                                ClusteredReads& out);

}  // namespace barcode_research_core::transition
