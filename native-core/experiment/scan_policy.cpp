// The very-high build's scan policy: options validated before any work, the shared
// association budget, the initial pass over every region, and the candidates marked as
// past discovery.
#include <limits>

#include "native-core/experiment.h"

namespace barcode_research_core::experiment {
namespace {

constexpr size_t kMaxQuads = 64;
constexpr uint64_t kMaxCandidatePaths = 4096;
constexpr uint64_t kMaxTotalPaths = 65536;
constexpr uint64_t kMaxCheckBudget = 2000000;
constexpr uint64_t kMaxSampleBudget = 16000000;
constexpr uint64_t kMaxBarcodes = 4096;

bool options_valid(std::span<const Quad> quads, const RegionScanOptions& o) {
  return quads.size() <= kMaxQuads && o.max_candidate_paths <= kMaxCandidatePaths &&
         o.max_total_paths <= kMaxTotalPaths && o.association_check_budget <= kMaxCheckBudget &&
         o.association_sample_budget <= kMaxSampleBudget && o.max_barcodes >= 1 && o.max_barcodes <= kMaxBarcodes;
}

}  // namespace

sampling::Result<std::vector<Candidate>> Experiment::scan_policy(const sampling::ImageView& image,
                                                                 std::span<const Quad> quads,
                                                                 const RegionScanOptions& options, bool discovery) {
  (void)discovery;  // no discovery lines: the policy ends with the initial pass
  if (!options_valid(quads, options)) return sampling::Error::Parameters;
  constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
  AssociationBudget budget = options.unbounded
                                 ? AssociationBudget{kUnlimited, kUnlimited}
                                 : AssociationBudget{options.association_check_budget, options.association_sample_budget};
  std::vector<Candidate> candidates;
  candidates.reserve(quads.size());
  for (size_t i = 0; i < quads.size(); ++i) {
    candidates.push_back(initial_pass(*this, image, quads[i], i, kMultiFixed5, budget));
  }
  for (Candidate& c : candidates) c.discovery_done = 1;
  return candidates;
}

}  // namespace barcode_research_core::experiment
