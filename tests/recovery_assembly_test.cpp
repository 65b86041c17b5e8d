// The recovery engine's budgeted assembly over hand-built observations on a striped
// image: what it pays, what it chains and when a chain becomes a detection.
#include "recovery-core/experiment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/image.h"
#include "support/retail_fixtures.h"

namespace rc = dravik_recovery_core::experiment;
namespace sp = barcode_research_core::sampling;
using barcode_research_core::Quad;
using dravik_test::Image;

namespace {

// The text every expected detection carries. kB is the rival text, used only by the read that
// contradicts kA on one line.
const std::array<uint8_t, 13> kA = dravik_test::ean13_digits("4006381333931");
const std::array<uint8_t, 13> kB = dravik_test::ean13_digits("5901234123457");

// Vertical bars 4 pixels wide (dark 30, light 220) over a 400 × 100 image.
Image striped() {
  Image img = dravik_test::make_image(400, 100, 1);
  for (uint32_t y = 0; y < img.height; ++y) {
    // Integer division groups four columns into one bar: x 0 to 3 is dark, 4 to 7 light, 8 to 11
    // dark again.
    for (uint32_t x = 0; x < img.width; ++x) img.at(x, y) = (x / 4) % 2 == 0 ? 30 : 220;
  }
  return img;
}

// Leaves kind at its default, so the result counts as a read and not a block. The default cost,
// margin and full quiet zone make an ordinary read; callers change only what their case is about.
rc::Observation read(double position, double start, double end, const std::array<uint8_t, 13>& digits,
                     float cost = 0.1f, float margin = 0.1f, bool short_quiet = false, uint64_t axis = 0) {
  rc::Observation o;
  o.axis = axis;
  o.position = position;
  o.start = start;
  o.end = end;
  o.cost = cost;
  o.margin = margin;
  o.digits = digits;
  o.short_quiet = short_quiet;
  return o;
}

// Kind 1 marks an interval that bars reads near it instead of carrying a text, hence the zeroed
// digits, cost and margin.
rc::Observation block(double position, double start, double end) {
  rc::Observation o = read(position, start, end, {}, 0.0f, 0.0f);
  o.kind = 1;
  return o;
}

rc::Observation quiet(double position) { return read(position, 0.1, 0.9, kA, 0.1f, 0.1f, true); }

// Half the default cost and twice the default margin, which lets one line stand as a detection
// when the strong-read switch is on.
rc::Observation strong(double position) { return read(position, 0.1, 0.9, kA, 0.05f, 0.2f); }

}  // namespace

// Each case runs the assembly once with its own counters and budget, then compares supports,
// digits, conflicts, truncation and checks spent.
TEST(RecoveryAssembly, ChainsAndWhatTheyCost) {
  const Image image = striped();
  const sp::ImageView view =
      *sp::ImageView::create(image.pixels.data(), image.pixels.size(), image.width, image.height, 1, image.stride);
  // On axis 0 a position runs down the 100 pixel side and start and end along the 400 pixel side,
  // so 0.015 in position is 1.5 pixels and a read from 0.1 to 0.9 covers x 40 to 360.
  const sp::Transform t = *barcode_research_core::scan::transform(Quad{{{0, 0}, {400, 0}, {400, 100}, {0, 100}}});
  struct Case {
    std::string name;
    std::vector<rc::Observation> obs;
    uint64_t checks;  // the budget's checks
    bool strong_read;
    std::vector<uint64_t> supports;  // of the detections, in order
    uint64_t conflicts;
    uint64_t truncated;
  };
  // Differs from 0.5 as a double but equals it at 12 decimals, so the two reads fall on one line
  // although their positions are not equal.
  const double nudged = 0.5 + 1e-14;
  // Within 2 pixels across the lines (the region is 100 pixels tall) as given, beyond
  // them once rounded to 12 decimals.
  const double just_within = 0.5199999999996;
  // Neighbouring cases bracket a limit: three short-quiet reads fail where four pass, and a block
  // suppresses the strong read at 1.5 pixels but not at 2.5. In the conflict case five reads carry
  // kA, yet the two supports add up to only 4.
  const std::vector<Case> cases{
      {"no observations", {}, 1000, false, {}, 0, 0},
      {"none on either axis", {read(0.2, 0.1, 0.9, kA, 0.1f, 0.1f, false, 2)}, 1000, false, {}, 0, 0},
      {"no checks, two reads on one line", {read(0.5, 0.1, 0.5, kA), read(0.5, 0.6, 0.9, kA)}, 0, false, {}, 0, 1},
      {"three lines, equal digits", {read(0.2, 0.1, 0.9, kA), read(0.3, 0.1, 0.9, kA), read(0.5, 0.1, 0.9, kA)}, 1000,
       false, {3}, 0, 0},
      {"0.5 and 0.5 + 1e-14 are one line: a conflict that vetoes the later chain",
       {read(0.2, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kA), read(0.5, 0.1, 0.9, kA), read(nudged, 0.15, 0.95, kB),
        read(0.65, 0.1, 0.9, kA), read(0.8, 0.1, 0.9, kA)},
       1000, false, {2, 2}, 1, 0},
      {"three short-quiet reads are weak", {quiet(0.2), quiet(0.35), quiet(0.5)}, 1000, false, {}, 0, 0},
      {"four are not", {quiet(0.2), quiet(0.35), quiet(0.5), quiet(0.65)}, 1000, false, {4}, 0, 0},
      {"a strong read alone, switch off", {strong(0.5)}, 1000, false, {}, 0, 0},
      {"a strong read alone, switch on", {strong(0.5)}, 1000, true, {1}, 0, 0},
      {"a block 1.5 pixels across", {strong(0.5), block(0.515, 0.11, 0.9)}, 1000, true, {}, 1, 0},
      {"a block just within 2 pixels as given", {strong(0.5), block(just_within, 0.1, 0.9)}, 1000, true, {}, 1, 0},
      {"a block 2.5 pixels across", {strong(0.5), block(0.525, 0.1, 0.9)}, 1000, true, {1}, 0, 0},
  };
  for (const Case& c : cases) {
    rc::WorkCounters work;
    // Rebuilt for each case because the call draws the checks down in place.
    rc::AssociationBudget budget{c.checks, 1000000};
    const auto d = rc::assemble_many_budget_options(view, t, c.obs, work, false, budget, c.strong_read);
    std::vector<uint64_t> supports;
    for (const auto& x : d) supports.push_back(x.support);
    EXPECT_EQ(supports, c.supports) << c.name;
    // In the conflict case this also shows that the kB read never becomes a detection.
    for (const auto& x : d) EXPECT_EQ(x.digits, kA) << c.name;
    EXPECT_EQ(work.conflicts, c.conflicts) << c.name;
    EXPECT_EQ(work.association_truncated, c.truncated) << c.name;
    // What left the budget must equal what the counter reports, also when the budget starts at 0.
    EXPECT_EQ(c.checks - budget.checks, work.association_checks) << c.name;
    // Looking at the first observation is enough, since the case with an axis above 1 holds just
    // that one.
    if (c.obs.empty() || c.obs[0].axis > 1) EXPECT_EQ(work.association_checks, 0u) << c.name;
    // Tests the supports actually returned, so d[0] exists even if the expectation above has
    // failed.
    if (supports == std::vector<uint64_t>{1}) {
      // One pixel across the strong read's line.
      EXPECT_NEAR(d[0].polygon[3].y - d[0].polygon[0].y, 1.0, 1e-9) << c.name;
    }
  }
}
