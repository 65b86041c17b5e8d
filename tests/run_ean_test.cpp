#include "native-core/run_ean.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "native-core/ean.h"
#include "support/retail_fixtures.h"

namespace {

namespace ean = barcode_research_core::ean;
namespace run_ean = barcode_research_core::run_ean;
using dravik_test::ean13_digits;

std::vector<float> ideal_widths(const char* code) {
  return dravik_test::element_widths(dravik_test::ean13_modules(code));
}

std::vector<float> scaled(std::vector<float> w, float by) {
  for (float& v : w) v *= by;
  return w;
}

TEST(DigitFromErrors, PicksTheExactPatternWithItsMargin) {
  // Errors of normalised widths exactly equal to digit 7 of the G set (2 1 3 1).
  run_ean::ErrorTable err{};
  const auto& w = run_ean::DIGIT_WIDTHS[1][7];
  for (size_t k = 0; k < 4; ++k)
    for (size_t width = 1; width <= 4; ++width) err[k][width - 1] = float((int(width) - w[k]) * (int(width) - w[k]));
  auto g = run_ean::digit_from_errors(err, 'G');
  EXPECT_EQ(g.digit, 7);
  EXPECT_EQ(g.cost, 0.0f);
  EXPECT_EQ(g.margin, 0.5f);  // digit 2 (2 2 1 2) is two unit errors away
  auto r = run_ean::digit_from_errors(err, 'x');  // any other letter is R
  EXPECT_NE(r.cost, 0.0f);
  EXPECT_EQ(run_ean::digit_from_errors(err, 'L').cost, r.cost);
}

TEST(DigitWidths, MatchModulePatternsOfEveryCodeSet) {
  for (size_t set = 0; set < 3; ++set) {
    for (uint8_t d = 0; d < 10; ++d) {
      std::vector<uint8_t> modules;
      for (size_t k = 0; k < 7; ++k) modules.push_back(ean::code_module(ean::CodeSet(set), d, k));
      std::vector<int> runs;
      for (size_t k = 0; k < 7; ++k) {
        if (k == 0 || modules[k] != modules[k - 1]) runs.push_back(0);
        ++runs.back();
      }
      ASSERT_EQ(runs.size(), 4u);
      for (size_t k = 0; k < 4; ++k) EXPECT_EQ(runs[k], run_ean::DIGIT_WIDTHS[set][d][k]) << set << " " << int(d);
    }
  }
}

TEST(DecodeVisualEvidence, IdealWidthsDecodeEvenWithWrongCheckDigit) {
  for (const char* code : {"4006381333931", "5901234123457", "0012345678905"}) {
    auto r = run_ean::decode_visual_evidence(ideal_widths(code));
    ASSERT_EQ(r.ok, 1u) << code;
    EXPECT_EQ(r.cost, 0.0f);
    EXPECT_EQ(r.digits, ean13_digits(code));
  }
  auto wrong = ean13_digits("4006381333932");
  auto widths = dravik_test::element_widths([&] {
    auto m = ean::encode(wrong);
    return std::vector<uint8_t>(m.begin(), m.end());
  }());
  auto r = run_ean::decode_visual_evidence(widths);
  ASSERT_EQ(r.ok, 1u);
  EXPECT_EQ(r.digits, wrong);
}

TEST(DecodeVisualEvidence, RejectsBadWidthsAndSmallModules) {
  const auto good = ideal_widths("4006381333931");
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    auto w = good;
    w[20] = bad;
    EXPECT_EQ(run_ean::decode_visual_evidence(w).ok, 0u) << bad;
    EXPECT_FALSE(run_ean::guard_bias_widths(w).has_value());
  }
  EXPECT_EQ(run_ean::decode_visual_evidence(std::span(good).first(58)).ok, 0u);
  auto longer = good;
  longer.push_back(1.0f);
  EXPECT_EQ(run_ean::decode_visual_evidence(longer).ok, 0u);
  EXPECT_EQ(run_ean::decode_visual_evidence(scaled(good, 0.79f)).ok, 0u);
  EXPECT_EQ(run_ean::decode_visual_evidence(scaled(good, 0.81f)).ok, 1u);
  auto wide_guard = good;
  wide_guard[57] = 1.7f;  // |w / m - 1| > 0.65
  EXPECT_EQ(run_ean::decode_visual_evidence(wide_guard).ok, 0u);
}

// Bars widened by `bias` modules at the expense of the spaces.
std::vector<float> spread(std::vector<float> w, float bias) {
  for (size_t i = 0; i < w.size(); ++i) w[i] += i % 2 == 0 ? bias : -bias;
  return w;
}

TEST(GuardBiasWidths, GlobalModelRestoresIdealWidths) {
  const auto ideal = ideal_widths("5901234123457");
  for (float bias : {0.2f, -0.2f}) {
    auto corrected = run_ean::guard_bias_widths(spread(ideal, bias));
    ASSERT_TRUE(corrected.has_value()) << bias;
    for (size_t i = 0; i < ideal.size(); ++i) EXPECT_NEAR((*corrected)[i], ideal[i], 1e-5) << i;
  }
  EXPECT_FALSE(run_ean::guard_bias_widths(spread(ideal, 0.03f)).has_value());
  EXPECT_FALSE(run_ean::guard_bias_widths(ideal).has_value());
}

TEST(GuardBiasWidths, PerGuardModelFollowsASpreadThatChangesAlongTheSymbol) {
  // The spread ramps from -0.2 modules at the start to +0.2 at the end: the median guard
  // bias is about zero, so only the per-guard model applies.
  const auto ideal = ideal_widths("4006381333931");
  std::vector<float> w = ideal;
  float before = 0.0f;
  for (size_t i = 0; i < w.size(); ++i) {
    const float t = (before + ideal[i] / 2.0f) / 95.0f;
    const float bias = -0.2f + 0.4f * t;
    w[i] += i % 2 == 0 ? bias : -bias;
    before += ideal[i];
  }
  auto corrected = run_ean::guard_bias_widths(w);
  ASSERT_TRUE(corrected.has_value());
  float worst_before = 0.0f, worst_after = 0.0f;
  for (size_t i = 0; i < ideal.size(); ++i) {
    worst_before = std::max(worst_before, std::fabs(w[i] - ideal[i]));
    worst_after = std::max(worst_after, std::fabs((*corrected)[i] - ideal[i]));
  }
  EXPECT_GT(worst_before, 0.19f);
  EXPECT_LT(worst_after, 0.03f);
  EXPECT_EQ(run_ean::decode_visual_evidence(*corrected).digits, ean13_digits("4006381333931"));
}


// Edges on whole pixels at 1.38 px a module move element widths by most of a module:
// the widths of the row below decode as other digits of a valid check digit, which its
// similar-edge distances refuse; ideal and evenly spread widths agree with their digits.
TEST(SimilarEdges, RefuseDigitsThatOnlyElementWidthsFit) {
  const std::vector<float> row{1, 1, 2, 4, 1, 2, 2, 2, 1, 3, 4, 1, 5, 2, 2, 1, 3, 1, 4, 3, 4, 2, 1, 3, 3, 2, 2, 1, 1, 2,
                               1, 2, 4, 1, 2, 2, 4, 2, 1, 3, 4, 3, 1, 2, 4, 2, 2, 1, 4, 3, 1, 2, 3, 1, 3, 3, 1, 1, 2};
  ASSERT_EQ(row.size(), run_ean::kElements);
  const auto r = run_ean::decode_visual_evidence(row);
  ASSERT_EQ(r.ok, 1u);
  EXPECT_EQ(r.digits, ean13_digits("4903842990002"));
  EXPECT_FALSE(run_ean::similar_edges_agree(row, r.digits, 0.4f));
  EXPECT_TRUE(run_ean::similar_edges_agree(row, ean13_digits("9905841990002"), 0.4f));
  for (const char* code : {"4006381333931", "5901234123457", "0012345678905"}) {
    std::vector<float> spread = ideal_widths(code);
    for (size_t i = 0; i < spread.size(); ++i) spread[i] += i % 2 == 0 ? 0.3f : -0.3f;  // bars gain ink
    EXPECT_TRUE(run_ean::similar_edges_agree(ideal_widths(code), ean13_digits(code), 0.4f)) << code;
    EXPECT_TRUE(run_ean::similar_edges_agree(spread, ean13_digits(code), 0.4f)) << code;
  }
}

// Lines whose width decode gives a valid text with one digit whose edge distances fit
// another pattern better by more than the slack, and whether the read stands. It stands
// where the widths prefer the decoded digit by nearly as much and no other valid text
// fits the edges better: blur narrowing the 3-module bar of a G 5 towards an L 1 (a
// parity pattern no nearby text has); a UPC-A at 1.4 px a module, its edges on whole
// pixels, and an EAN-13 at 1.5 px under blur whose disputed digit is one the widths
// already prefer in the other code set (the parity pattern chose against both). It also
// stands for a blurred EAN-13 at 2.1 px a module scaled by nearest neighbour, its widths
// corrected for ink spread, whose sixth left digit, a G 2, has a bar edge moved by most of
// a module: its edges fit an L 9 by 0.63 while its widths prefer the G 2 by only 0.06, but
// every valid text with an L 9 there needs other digits the widths refuse (by 1.2 in all).
// It falls for a blurred EAN-13 at 1.5 px read with two changed digits, where the widths
// of the disputed digit fit the G 5 read and the L 5 drawn alike, the edges name the L 5,
// and the drawn text costs the widths only 0.2 more.
TEST(SimilarEdges, AWidthDecodeStandsUnlessTheEdgesOverturnIt) {
  struct Row {
    const char* decoded;
    std::vector<float> widths;
    bool agree;
  };
  const std::vector<Row> rows{
      {"5956481631224",
       {4.8275f, 3.2622f, 4.8803f, 8.8742f, 4.0698f, 3.5769f, 7.4325f, 5.1170f, 9.8286f, 6.0883f, 5.5522f, 12.4659f,
        4.8497f, 3.4462f, 3.7989f, 3.6423f, 4.2396f, 9.1407f, 7.8340f, 5.2941f, 5.5437f, 4.5046f, 8.9817f, 5.5827f,
        7.3321f, 6.7051f, 6.4054f, 4.9416f, 3.2174f, 3.3928f, 3.5040f, 4.3776f, 3.2178f, 3.2556f, 5.3107f, 12.1706f,
        5.8541f, 12.5146f, 4.7990f, 4.1877f, 6.6245f, 7.1142f, 7.0900f, 4.3491f, 5.7708f, 5.2969f, 6.4793f, 6.7031f,
        7.3573f, 5.4270f, 6.0855f, 6.5486f, 4.3227f, 4.5177f, 10.2657f, 6.3819f, 3.9551f, 3.5562f, 4.8270f},
       true},
      {"0737140991263", {2, 1, 1, 2, 5, 1, 3, 1, 6, 1, 2, 1, 4, 1, 3, 3, 4, 2, 1, 2, 1, 5, 3, 4, 2, 2, 1, 2, 1, 2,
                         1, 2, 4, 1, 1, 3, 5, 1, 2, 2, 3, 3, 3, 2, 2, 2, 2, 3, 2, 1, 2, 5, 2, 6, 1, 2, 1, 1, 2},
       true},
      {"1154401717933", {2, 1, 2, 2, 4, 3, 1, 1, 4, 4, 2, 3, 4, 1, 2, 1, 2, 5, 3, 1, 2, 3, 4, 2, 3, 3, 3, 1, 2, 2,
                         2, 1, 2, 4, 2, 3, 3, 3, 3, 1, 2, 4, 2, 3, 5, 1, 1, 3, 2, 6, 2, 1, 1, 6, 2, 1, 2, 1, 2},
       true},
      {"1360182033401",
       {1.2500f, 1.7500f, 2.2531f, 1.7435f, 9.2659f, 1.7247f, 2.2787f, 1.7179f, 2.2856f, 1.7110f, 9.2984f, 1.6922f,
        2.3112f, 3.6837f, 6.3248f, 5.6649f, 4.3436f, 3.6496f, 2.3556f, 6.6368f, 2.3709f, 3.6240f, 1.3803f, 5.6137f,
        3.3940f, 1.6018f, 5.4042f, 1.5898f, 1.4127f, 2.5838f, 2.4072f, 1.6013f, 7.3794f, 3.6442f, 2.3429f, 1.6656f,
        2.3258f, 8.6978f, 2.2786f, 1.7299f, 2.2615f, 7.7599f, 2.2186f, 1.7900f, 2.2015f, 2.8092f, 6.1715f, 3.8500f,
        6.1286f, 4.8950f, 2.0900f, 1.9186f, 4.0686f, 3.9486f, 4.0343f, 2.9807f, 2.0086f, 2.0000f, 2.0000f},
       true},
      {"4153401717933", {2, 1, 2, 3, 3, 2, 2, 1, 4, 4, 2, 2, 5, 2, 1, 1, 2, 5, 3, 1, 2, 3, 4, 2, 3, 3, 4, 1, 2, 1,
                         2, 1, 2, 4, 2, 3, 3, 3, 3, 1, 2, 4, 2, 3, 5, 1, 1, 3, 2, 6, 2, 1, 1, 6, 2, 1, 2, 1, 2},
       false},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(row.widths.size(), run_ean::kElements) << row.decoded;
    const auto r = run_ean::decode_visual_evidence(row.widths);
    ASSERT_EQ(r.ok, 1u) << row.decoded;
    ASSERT_EQ(r.digits, ean13_digits(row.decoded)) << row.decoded;
    EXPECT_EQ(run_ean::similar_edges_agree(row.widths, r.digits, 0.4f), row.agree) << row.decoded;
  }
}

}  // namespace
