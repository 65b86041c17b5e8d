// The very-high build's scan policy: options validated before any work, the call's
// budgets and claim state, the initial pass over every region, early claims, discovery,
// retry plans and their loop, extension lines, the final assembly and the rescue.
#include "native-core/experiment.h"
#include "native-core/experiment/policy_phases.h"

namespace barcode_research_core::experiment {
namespace {

constexpr size_t kMaxQuads = 64;
constexpr uint64_t kMaxCandidatePaths = 4096;
constexpr uint64_t kMaxTotalPaths = 65536;
constexpr uint64_t kMaxCheckBudget = 2000000;
constexpr uint64_t kMaxSampleBudget = 16000000;
constexpr uint64_t kMaxBarcodes = 4096;
// Both association option values must reach this for the early claims to run.
constexpr uint64_t kEarlyClaimBudget = 10000;
// The longest plan list kept for later calls (a retail plan holds at most 512 Segments).
constexpr size_t kMaxKeptPlanSegments = 1024;

bool options_valid(std::span<const Quad> quads, const RegionScanOptions& o) {
  return quads.size() <= kMaxQuads && o.max_candidate_paths <= kMaxCandidatePaths &&
         o.max_total_paths <= kMaxTotalPaths && o.association_check_budget <= kMaxCheckBudget &&
         o.association_sample_budget <= kMaxSampleBudget && o.max_barcodes >= 1 && o.max_barcodes <= kMaxBarcodes;
}

}  // namespace

sampling::Result<std::vector<Candidate>> Experiment::scan_policy(const sampling::ImageView& image,
                                                                 std::span<const Quad> quads,
                                                                 const RegionScanOptions& options, bool discovery) {
  if (!options_valid(quads, options)) return sampling::Error::Parameters;
  PolicyState state = policy_state(options, discovery, quads.size());
  state.pass_segments.swap(policy.pass_segments);
  state.extensions.swap(policy.extensions);
  std::vector<Candidate> candidates;
  candidates.reserve(quads.size());
  for (size_t i = 0; i < quads.size(); ++i) {
    candidates.push_back(initial_pass(*this, image, quads[i], i, kMultiFixed5, state.budget));
  }
  if (options.association_check_budget >= kEarlyClaimBudget && options.association_sample_budget >= kEarlyClaimBudget) {
    state.early_claims = claims_pass(*this, image, state, candidates);
  }
  if (discovery && !candidates.empty()) discovery_pass(*this, image, state, candidates);
  for (Candidate& c : candidates) c.discovery_done = 1;

  state.planning_claims = claims_pass(*this, image, state, candidates);
  plan_pass(*this, state, candidates);
  const auto sample = [&](const sampling::Transform& t, const multi_scan::Segment& s, Candidate& c) {
    sample_line(*this, image, state, t, s, c);
  };
  line_loop(state, candidates, false, sample);
  state.extension_claims = claims_pass(*this, image, state, candidates);
  extension_pass(*this, state, candidates);
  line_loop(state, candidates, true, sample);
  final_assembly(*this, image, state, candidates);
  rescue_pass(*this, image, state, candidates);
  // The plans' lists are kept for the next call's plans, up to a size a retail plan
  // reaches, so that what is held between scans stays small.
  for (std::optional<CandidatePlan>& plan : state.plans) {
    if (plan && plan->segments.capacity() <= kMaxKeptPlanSegments) policy.plan_lists.push_back(std::move(plan->segments));
  }
  policy.pass_segments.swap(state.pass_segments);
  policy.extensions.swap(state.extensions);
  return candidates;
}

}  // namespace barcode_research_core::experiment
