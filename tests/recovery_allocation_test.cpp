// Allocations of the recovery engine's line work: once the experiment's scratch has
// grown, a further line (sampled, decoded by the line policy with every switch, and its
// module-grid step) and a further assembly allocate nothing. Counted by replacing the
// global operator new.
#include <gtest/gtest.h>

#include <vector>

#include "recovery-core/experiment.h"
#include "support/counting_new.h"
#include "support/stripes_fixtures.h"

namespace {

namespace bc = barcode_research_core;
namespace rc = dravik_recovery_core::experiment;

TEST(RecoveryAllocation, WarmLinesAndAssemblyAllocateNothing) {
  dravik_test::SymbolPlacement p{200.0, 150.0, 8.0, 3.0, 40};
  p.text = "4006381333931";
  const dravik_test::StripesFrame frame = dravik_test::ean13_frame(400, 300, {p}, 5, 0.7, 3.0, true);
  const auto view = dravik_test::view_of(frame.image);
  const auto t = *bc::scan::transform(frame.truths[0]);
  rc::Experiment e;
  rc::Candidate c;
  c.observations.reserve(4096);
  const auto line = [&](uint64_t axis, double position, bool local) {
    const auto sampled = e.sampler.sample(view, t, bc::sampling::SamplePath{axis, position, 0.0, 0.15});
    if (!sampled || !sampled->has_value()) return;
    e.profile.assign((*sampled)->begin(), (*sampled)->end());
    e.collect_policy(axis, c.work, c, local, local, position, -0.15, 1.15);
  };
  const std::vector<double> positions{0.2, 0.35, 0.5, 0.65, 0.8};
  // The first round grows the scratch.
  for (const uint64_t axis : {0u, 1u}) {
    for (const double position : positions) line(axis, position, true);
  }
  c.observations.clear();
  for (const bool local : {false, true}) {
    for (const uint64_t axis : {0u, 1u}) {
      for (const double position : positions) {
        const uint64_t before = dravik_test::allocations.load();
        line(axis, position, local);
        EXPECT_EQ(dravik_test::allocations.load() - before, 0u) << "axis " << axis << " at " << position;
      }
    }
  }
  EXPECT_GT(c.work.accepted_paths, 0u);
  rc::AssociationBudget budget{1000000, 10000000};
  rc::WorkCounters work;
  (void)rc::assemble_many_budget_options<rc::Observation>(view, t, c.observations, work, true, budget, true,
                                                          e.assembly);
  const uint64_t before = dravik_test::allocations.load();
  const auto detections = rc::assemble_many_budget_options<rc::Observation>(view, t, c.observations, work, true,
                                                                            budget, true, e.assembly);
  // The returned list is the one allocation.
  EXPECT_LE(dravik_test::allocations.load() - before, 1u);
  EXPECT_FALSE(detections.empty());
}

}  // namespace
