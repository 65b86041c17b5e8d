// The recovery engine's result for one window: its candidates, the reconciled frame
// barcodes (the research core's records, so that the recovery pass appends them to the
// primary list), the reconciliation counters and the unfinished flag; the reconciliation
// and its identity test.
#pragma once

#include <cstdint>
#include <vector>

#include "native-core/frame.h"
#include "native-core/frame_reconcile.h"
#include "recovery-core/experiment.h"
#include "recovery-core/identity.h"

namespace dravik_recovery_core::frame {

using barcode_research_core::frame::Barcode;
using barcode_research_core::frame::DetectionRef;
using barcode_research_core::frame::Group;
using barcode_research_core::frame::intersection;
using barcode_research_core::frame::same_space;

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
};

struct Frame {
  std::vector<experiment::Candidate> candidates;
  std::vector<Barcode> barcodes;
  Reconciliation reconciliation;
  bool unfinished = false;
};

// Whether the image shows one symbol along line a, along line b and along every line
// between them (at most half a pixel apart at either end): rows sampled afresh, a
// coarse walk when the end rows correlate, else the best dense shift of b and a dense
// walk to it. All counting happens in a zeroed work record of its own; only its
// continuity_samples and continuity_capped_links reach `work`. A check the sample
// budget cut short adds 1 to counters.optional_identity_deferred and answers false.
// Work and Counters are the recovery engine's records or the research core's.
template <class Work, class Counters>
bool same_text_identity(const sampling::ImageView& image, const identity::Line& a, const identity::Line& b,
                        identity::BudgetPair& budget, Work& work, Counters& counters);

// The identity test of the reconciliations that sample their rows afresh, for any
// engine's records.
struct TextIdentity {
  template <class Work, class Counters>
  bool same(const sampling::ImageView& image, const identity::Line& a, const identity::Line& b,
            identity::BudgetPair& budget, Work& work, Counters& counters) {
    return same_text_identity(image, a, b, budget, work, counters);
  }
  template <class Counters>
  void finish(Counters&) const {}
};

// The recovery engine's reconciliation profile: its records, no conflict resolution,
// the fresh identity test, no marked reads.
struct RecoveryReconcile {
  using Candidate = experiment::Candidate;
  using Frame = frame::Frame;
  using Work = experiment::WorkCounters;
  using Options = RecoveryScanOptions;
  static constexpr bool kResolveConflicts = false;
  static constexpr bool kSkipMarked = false;
  using Identity = TextIdentity;
};

// Groups the detections of all candidates into frame barcodes: same-place and verified
// fragments join, disagreeing digits keep groups apart, groups overlapping unfinished
// regions are held back. Paid from what the region scan's budgets left. Never fails.
Frame reconcile_image(std::vector<experiment::Candidate> candidates, const sampling::ImageView& image,
                      const RecoveryScanOptions& options);

}  // namespace dravik_recovery_core::frame

// Compiled once, in recovery-core/frame.cpp.
extern template dravik_recovery_core::frame::Frame
barcode_research_core::frame::reconcile_body<dravik_recovery_core::frame::RecoveryReconcile>(
    std::vector<dravik_recovery_core::experiment::Candidate>, const barcode_research_core::sampling::ImageView&,
    const dravik_recovery_core::RecoveryScanOptions&);
