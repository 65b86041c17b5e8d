// Local-signal decoding: a line profile rescaled by the darkest and lightest values of
// a neighbourhood sized from its own run lengths, so that uneven illumination, blur or
// a weak bar does not split it wrongly at 0.5; decoded together with the extrema runs
// of the raw profile.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native-core/multi_profile.h"

namespace barcode_research_core::local_signal {

// One extremum of the extrema walk.
struct Extremum {
  uint64_t index = 0;
  bool is_max = false;
};

// Reusable scratch of the local-signal and extrema decoders, one per engine; every call
// overwrites the parts it uses.
struct Scratch {
  std::vector<Extremum> extrema;
  std::vector<multi_profile::EdgeRun> edge_runs;
  uint64_t walk_steps = 0;
  uint64_t walk_decoder_calls = 0;
  bool walk_ran = false;
  bool walk_capped = false;
  bool walk_ambiguous = false;
  std::vector<float> normalized;
  // Per sample: forward running minimum and maximum, backward running minimum and
  // maximum within blocks.
  std::vector<float> forward_min;
  std::vector<float> forward_max;
  std::vector<float> backward_min;
  std::vector<float> backward_max;
  multi_profile::PreparedRuns prepared;
  // Working storage of the extrema decoder: the results of its closed segments (the
  // first segment_count entries; the rest keep their lists for reuse) and its bias pass.
  std::vector<multi_profile::Reads> segments;
  size_t segment_count = 0;
  multi_profile::Reads segment_pass;
  // The extrema decode before it is merged, and the storage of the decodes and merges.
  multi_profile::Reads extrema_reads;
  multi_profile::PassScratch pass_scratch;

  // Fills normalized with the locally normalised profile (values validated, n >= 1).
  void prepare_validated(std::span<const float> values);
};

// Normalises the profile, decodes the normalised profile's run variants and the raw
// profile's extrema runs, and merges both. Leaves the prepared runs for
// `multi_profile::decode_prepared_short` and the extrema counts in the scratch.
multi_profile::Reads decode_reusing_validated(std::span<const float> values, uint64_t limit, bool bias,
                                              Scratch& scratch);
// The same into `out`, which must not be one of the scratch's own lists.
void decode_reusing_into(std::span<const float> values, uint64_t limit, bool bias, Scratch& scratch,
                         multi_profile::Reads& out);

}  // namespace barcode_research_core::local_signal
