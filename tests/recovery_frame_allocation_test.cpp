// Allocations of the recovery engine's frame level: its region scanner is created
// without allocating, and identity checks (rows in fixed arrays, no cache) allocate
// nothing, on the coarse and on the dense path. Counted by replacing the global operator
// new.
#include <gtest/gtest.h>

#include <limits>

#include "recovery-core/frame.h"
#include "recovery-core/region_scan.h"
#include "support/counting_new.h"
#include "support/image.h"
#include "support/stripes_fixtures.h"

namespace {

namespace bid = barcode_research_core::identity;
namespace rf = dravik_recovery_core::frame;

TEST(RecoveryFrameAllocation, ScannerAndIdentityChecksAllocateNothing) {
  {
    const uint64_t before = dravik_test::allocations.load();
    dravik_recovery_core::region_scan::RegionScanner scanner;
    EXPECT_EQ(dravik_test::allocations.load() - before, 0u);
  }
  // Vertical stripes; a line across them and one 20 px lower (coarse walk), and the same
  // line against one 1.4 px to the side (end rows apart, best dense shift, dense walk).
  dravik_test::Image img = dravik_test::make_image(300, 200, 1, 0, 230);
  for (uint32_t y = 0; y < 200; ++y) {
    for (uint32_t x = 0; x < 300; ++x) img.at(x, y) = (x / 3) % 2 ? 230 : ((x / 7) % 3 ? 25 : 230);
  }
  const auto view = dravik_test::view_of(img);
  const bid::Line a{{10, 50}, {290, 50}};
  struct Case {
    bid::Line b;
    uint64_t samples;
  };
  // Coarse: 41 rows of 96; dense: the two end rows, a's dense row, seven shifts and two
  // dense walk rows of 1920.
  for (const Case& c : {Case{{{10, 70}, {290, 70}}, 41 * 96}, Case{{{11.4, 51}, {291.4, 51}}, 2 * 96 + 10 * 1920}}) {
    bid::BudgetPair budget{0, std::numeric_limits<uint64_t>::max()};
    dravik_recovery_core::experiment::WorkCounters work;
    rf::Reconciliation counters;
    const uint64_t before = dravik_test::allocations.load();
    EXPECT_TRUE(rf::same_text_identity(view, a, c.b, budget, work, counters));
    EXPECT_EQ(dravik_test::allocations.load() - before, 0u);
    EXPECT_EQ(work.continuity_samples, c.samples);
  }
}

}  // namespace
