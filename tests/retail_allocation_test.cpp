// Allocations of the retail line decoding: once the engine's scratch has grown, a further
// planned line allocates nothing, and a whole scan policy call allocates only for what it
// returns and a few per-call lists, whatever its line count. Counted by replacing the global
// operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "native-core/experiment.h"
#include "native-core/multi_scan.h"
#include "native-core/scan.h"
#include "support/counting_new.h"
#include "support/stripes_fixtures.h"

namespace {

namespace bc = barcode_research_core;
namespace ex = bc::experiment;
namespace ms = bc::multi_scan;

// A rendered, blurred and noisy EAN-13 frame and its bar field.
struct Frame {
  dravik_test::StripesFrame frame;
  bc::Quad field;
};

Frame frame() {
  dravik_test::SymbolPlacement p{200.0, 150.0, 8.0, 3.0, 40};
  p.text = "4006381333931";
  Frame f{dravik_test::ean13_frame(400, 300, {p}, 5, 0.7, 3.0, true), {}};
  f.field = f.frame.truths[0];
  return f;
}

TEST(RetailAllocation, WarmLinesAllocateNothing) {
  const Frame f = frame();
  const auto view = dravik_test::view_of(f.frame.image);
  const auto t = *bc::scan::transform(f.field);
  // Lines along and across the bars, sampled nearest-pixel (76 to 384 samples) and
  // bilinear, whole and cut, resolved and unresolved.
  std::vector<ms::Segment> lines;
  for (const uint64_t samples : {64u, 300u, 512u, 1300u}) {
    for (const double position : {0.3, 0.5, 0.7}) {
      lines.push_back(ms::Segment{0, position, -0.15, 1.15, samples, 0, 0});
      lines.push_back(ms::Segment{1, position, -0.15, 1.15, samples, 0, 1});
      lines.push_back(ms::Segment{0, position, 0.2, 1.1, samples, 0, 1});
    }
  }
  ex::Experiment e;
  ex::Candidate c;
  c.coverage = f.field;
  // The first round grows the scratch (and the observation list, cleared per line).
  for (const ms::Segment& s : lines) {
    c.observations.clear();
    e.retry_segment(view, t, s, c, true, true, true);
  }
  uint64_t reads = 0;
  for (const ms::Segment& s : lines) {
    c.observations.clear();
    const uint64_t before = dravik_test::allocations.load();
    e.retry_segment(view, t, s, c, true, true, true);
    const uint64_t spent = dravik_test::allocations.load() - before;
    EXPECT_EQ(spent, 0u) << "axis " << s.axis << " at " << s.position << ", " << s.samples << " samples";
    for (const ex::Observation& o : c.observations) reads += o.kind == 0 ? 1 : 0;
  }
  EXPECT_EQ(c.error, 0);
  EXPECT_GT(reads, 0u);
}

TEST(RetailAllocation, ScanPolicyAllocationsDoNotGrowWithLines) {
  const Frame f = frame();
  const auto view = dravik_test::view_of(f.frame.image);
  const std::vector<bc::Quad> quads{f.field, bc::Quad{{{0.0, 0.0}, {400.0, 0.0}, {400.0, 300.0}, {0.0, 300.0}}}};
  ex::Experiment e;
  bc::RegionScanOptions options;
  (void)e.scan_policy(view, quads, options, true);
  const uint64_t before = dravik_test::allocations.load();
  const auto r = e.scan_policy(view, quads, options, true);
  const uint64_t spent = dravik_test::allocations.load() - before;
  ASSERT_TRUE(r.ok());
  uint64_t lines = 0;
  size_t detections = 0;
  for (const ex::Candidate& c : *r) {
    lines += c.work.paths;
    detections += c.detections.size();
  }
  EXPECT_GT(detections, 0u);
  ASSERT_GT(lines, 200u);
  // What is left is per call and per candidate: the returned candidates with their
  // observation and detection lists, the plans and claims of the call.
  EXPECT_LT(spent * 3, lines) << spent << " allocations for " << lines << " lines";
}

}  // namespace
