// The retry coverage of the retail pass: proposals inside a confident multi-format read
// keep no retries.
#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <vector>

#include "scanner/formats.h"

using barcode_research_core::Proposal;
using barcode_research_core::Quad;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(FormatsCoverage, ProposalsInsideACoveredQuadLoseTheirRetryBit) {
  const std::vector<Quad> covered = {Quad{{{0, 0}, {100, 0}, {100, 50}, {0, 50}}},
                                     Quad{{{0, 0}, {kNaN, 0}, {500, 500}, {0, 500}}}};
  std::vector<Proposal> proposals(4);
  proposals[0].corners = Quad{{{10, 10}, {90, 10}, {90, 40}, {10, 40}}};   // inside
  proposals[1].corners = Quad{{{10, 10}, {101, 10}, {90, 40}, {10, 40}}};  // one corner outside
  proposals[2].corners = Quad{{{0, 0}, {100, 0}, {100, 50}, {0, 50}}};     // on the edges
  proposals[3].corners = Quad{{{kNaN, 10}, {90, 10}, {90, 40}, {10, 40}}};
  const uint64_t all = 0b11111;  // four proposals and the full frame
  EXPECT_EQ(dravik::formats::uncovered_mask(proposals, covered, all), 0b11010u);
  EXPECT_EQ(dravik::formats::uncovered_mask(proposals, {}, all), all);
  // A covered quad with a non-finite coordinate covers nothing, though proposal 1 lies in its finite part.
  EXPECT_EQ(dravik::formats::uncovered_mask(proposals, std::span(covered).subspan(1), all), all);
}
