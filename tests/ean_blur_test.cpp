/*
 * Checks how an EAN-13 line with one blurred sample per module is read. Digits become 95 modules,
 * a kernel smears them, and the points go to guard_fit, blurred_digit or the whole decode_blurred.
 * Points made with the reader's own kernels should cost almost nothing, so tight tolerances expose
 * a wrong template or offset. One test takes its samples from a continuous Gaussian profile
 * instead.
 */
#include "native-core/ean_blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/error.h"
#include "native-core/ean.h"
#include "support/retail_fixtures.h"

namespace {

namespace ean = barcode_research_core::ean;
namespace blurred = barcode_research_core::ean::blurred;
using dravik_test::ean13_digits;

TEST(BlurTables, KernelsAndExampleTemplatesMatchTheirValues) {
  // Equal to 7 decimals: within half a unit of the seventh decimal.
  const double kernels[3][3] = {{0.7334795, 0.1328312, 0.0004290},
                                {0.5583107, 0.2103953, 0.0104494},
                                {0.4450809, 0.2401658, 0.0372937}};
  for (size_t k = 0; k < 3; ++k) {
    float sum = blurred::BLUR_KERNELS[k][0];
    for (size_t d = 0; d < 3; ++d) EXPECT_NEAR(double(blurred::BLUR_KERNELS[k][d]), kernels[k][d], 5e-8) << k << d;
    // Entry 0 is the centre weight, while entries 1 and 2 act on both sides and so count twice:
    // 0.7334795 + 2 * (0.1328312 + 0.0004290) is about 1.
    sum += 2.0f * (blurred::BLUR_KERNELS[k][1] + blurred::BLUR_KERNELS[k][2]);
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
  }
  // The five values belong to modules 1 to 5 of a digit's seven, and neighbouring digits still
  // reach them. Left-hand 0 is 0001101: module 1 gets 0.0004290 from its own module 3 and as much
  // again from the dark last module before the digit, about 0.000858.
  const double digit0[5] = {0.0008581, 0.1332603, 0.8663107, 0.8667397, 0.2660915};
  const double digit1[5] = {0.1336893, 0.8663107, 0.8663107, 0.1336893, 0.1332603};
  for (size_t j = 0; j < 5; ++j) {
    EXPECT_NEAR(double(blurred::BLUR_TEMPLATES[0][0][0][j]), digit0[j], 5e-8) << j;
    EXPECT_NEAR(double(blurred::BLUR_TEMPLATES[0][0][1][j]), digit1[j], 5e-8) << j;
  }
}

std::vector<float> blurred_points(const std::array<float, 95>& modules, size_t blur) {
  return dravik_test::kernel_points(modules, blurred::BLUR_KERNELS[blur]);
}

// A kernel reaches two modules to each side. These seven guard modules see only digit modules that
// are the same for every digit, such as the dark end of a left-hand code. Module 2 is left out
// because module 4 varies with the digit.
std::array<float, 7> guard_points_of(const std::vector<float>& s) {
  return {s[0], s[1], s[46], s[47], s[48], s[93], s[94]};
}

TEST(GuardFit, ExactPredictionsFitAndOneLargeDeviationDoesNot) {
  const auto s = blurred_points(ean::encode(ean13_digits("4006381333931")), 0);
  auto points = guard_points_of(s);
  auto fit = blurred::guard_fit(points, 0);
  EXPECT_TRUE(fit.fits);
  EXPECT_NEAR(fit.error, 0.0f, 1e-12f);
  for (size_t k = 0; k < 7; ++k) {
    auto moved = points;
    // The step goes towards 0.5 but stays on the point's own side: a dark 0.73 becomes 0.52.
    moved[k] += moved[k] > 0.5f ? -0.21f : 0.21f;
    EXPECT_FALSE(blurred::guard_fit(moved, 0).fits) << k;
  }
  EXPECT_THROW(blurred::guard_fit(points, 3), dravik::InternalError);
}

TEST(DecodeBlurred, ReadsTheModelRenderingAtItsWidth) {
  for (size_t blur : {0u, 1u, 2u}) {
    const auto digits = ean13_digits("5901234123457");
    const auto s = blurred_points(ean::encode(digits), blur);
    auto r = blurred::decode_blurred(s);
    ASSERT_EQ(r.ok, 1u) << blur;
    EXPECT_EQ(r.digits, digits);
    EXPECT_EQ(r.sigma, blurred::BLUR_SIGMAS[blur]);
    EXPECT_NEAR(r.cost, 0.0f, 1e-10f);
    EXPECT_NEAR(r.guard_error, 0.0f, 1e-10f);
    EXPECT_GE(r.score_gap, 0.0002f);
  }
}

TEST(DecodeBlurred, ContinuousBlurAtSigma065ReadsWithThatWidth) {
  const auto modules = dravik_test::ean13_modules("4006381333931");
  // One sample per module, at the module centres, from a Gaussian blur of 0.65 modules.
  const auto line = dravik_test::profile_of(modules, 1.0, 10.0, 115, 0.65);
  auto r = blurred::decode_blurred(std::span(line).subspan(10, 95));
  ASSERT_EQ(r.ok, 1u);
  EXPECT_EQ(r.digits, ean13_digits("4006381333931"));
  EXPECT_EQ(r.sigma, 0.65f);
}

TEST(DecodeBlurred, OneFittingWidthLeavesAnInfiniteScoreGap) {
  const auto s = blurred_points(ean::encode(ean13_digits("4006381333931")), 0);
  int fitting = 0;
  for (size_t k = 0; k < 3; ++k) fitting += blurred::guard_fit(guard_points_of(s), k).fits ? 1 : 0;
  // The gap is infinite only for want of a second fitting width, so that precondition is asserted
  // first.
  ASSERT_EQ(fitting, 1);
  auto r = blurred::decode_blurred(s);
  ASSERT_EQ(r.ok, 1u);
  EXPECT_TRUE(std::isinf(r.score_gap));
}

TEST(DecodeBlurred, RejectsBadInputAndWrongCheckDigit) {
  const auto s = blurred_points(ean::encode(ean13_digits("4006381333931")), 1);
  EXPECT_EQ(blurred::decode_blurred(std::span(s).first(94)).ok, 0u);
  auto longer = s;
  longer.push_back(0.0f);
  EXPECT_EQ(blurred::decode_blurred(longer).ok, 0u);
  auto high = s;
  high[50] = 1.01f;
  EXPECT_EQ(blurred::decode_blurred(high).ok, 0u);
  // The bars match their digits exactly, so only the check digit can reject them: the weighted sum
  // is 91, not 90.
  const auto wrong = blurred_points(ean::encode(ean13_digits("4006381333932")), 1);
  EXPECT_EQ(blurred::decode_blurred(wrong).ok, 0u);
}

TEST(BlurredDigit, BestAndSecondOverTheSet) {
  const auto s = blurred_points(ean::encode(ean13_digits("0000000000000")), 0);
  // Right digit 0 starts at module 50.
  auto m = blurred::blurred_digit(std::span<const float, 7>(s.data() + 50, 7), 0, 2);
  EXPECT_EQ(m.digit, 0);
  EXPECT_NEAR(m.cost, 0.0f, 1e-12f);
  EXPECT_GT(m.margin, 0.01f);
}

}  // namespace
