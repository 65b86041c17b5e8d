// The recovery engine's scan policy in its short form: the options validated before any
// work, the scan's association budget pair, and the initial pass over every region with
// the three-line policy; no discovery, retry or rescue lines follow, so the candidates
// leave it with discovery done.
#include <limits>

#include "recovery-core/experiment.h"

namespace dravik_recovery_core::experiment {
namespace {

constexpr size_t kMaxQuads = 64;
constexpr uint64_t kMaxCandidatePaths = 4096;
constexpr uint64_t kMaxTotalPaths = 65536;
constexpr uint64_t kMaxCheckBudget = 2000000;
constexpr uint64_t kMaxSampleBudget = 16000000;
constexpr uint64_t kMaxBarcodes = 4096;

// The range tests in their order; each failure is Parameters.
bool options_valid(size_t quads, const RecoveryScanOptions& o) {
  if (quads > kMaxQuads) return false;
  if (o.max_candidate_paths > kMaxCandidatePaths) return false;
  if (o.max_total_paths > kMaxTotalPaths) return false;
  if (o.association_check_budget > kMaxCheckBudget) return false;
  if (o.association_sample_budget > kMaxSampleBudget) return false;
  return o.max_barcodes >= 1 && o.max_barcodes <= kMaxBarcodes;
}

}  // namespace

sampling::Result<std::vector<Candidate>> Experiment::scan_policy(const sampling::ImageView& image,
                                                                 std::span<const Quad> quads,
                                                                 const RecoveryScanOptions& options, bool discovery) {
  if (!options_valid(quads.size(), options)) return sampling::Error::Parameters;
  constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
  AssociationBudget budget = options.unbounded ? AssociationBudget{kUnlimited, kUnlimited}
                                               : AssociationBudget{options.association_check_budget,
                                                                   options.association_sample_budget};
  std::vector<Candidate> candidates = scan_with_budget_axes(image, quads, kMultiFixed3, budget);
  for (Candidate& c : candidates) c.discovery_done = true;
  return candidates;
}

}  // namespace dravik_recovery_core::experiment
