// The retail engine's result for one image: the candidates, the reconciled frame
// barcodes, the reconciliation counters and the unfinished flag.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "native-core/experiment.h"
#include "native-core/sampling.h"

namespace barcode_research_core::frame {

// Counters of one reconciliation and its truncated flag, in the frame report's order.
struct Reconciliation {
  uint64_t comparisons = 0;
  uint64_t merged = 0;
  uint64_t ambiguous = 0;
  uint64_t conflicting = 0;
  uint64_t pending_observations = 0;
  bool truncated = false;
  uint64_t source_pairs = 0;
  uint64_t source_matches = 0;
  uint64_t source_pixels = 0;
  uint64_t source_capped = 0;
  uint64_t pending_coverage_checks = 0;
  uint64_t pending_quarantined = 0;
  uint64_t optional_identity_deferred = 0;
  uint64_t source_cache_hits = 0;
};

// One reconciled frame barcode.
struct Barcode {
  std::vector<uint64_t> candidate_indices;  // ascending, without repeats
  Quad polygon{};
  uint64_t support = 0;
  uint64_t axis = 0;
  std::array<uint8_t, 13> digits{};
};

struct Frame {
  std::vector<experiment::Candidate> candidates;
  std::vector<Barcode> barcodes;
  Reconciliation reconciliation;
  bool unfinished = false;
};

}  // namespace barcode_research_core::frame
