/*
 * Draws EAN-13 module patterns into 512-sample profiles and checks what the run decoder returns
 * for them. Tag 1 is a read with digits and a span, tag 0 is valid input without a read, and tag 2
 * carries an error. The module patterns and expected digits come from the shared fixtures.
 */
#include "native-core/run_profile.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/retail_fixtures.h"

namespace {

namespace run_profile = barcode_research_core::run_profile;
namespace profile = barcode_research_core::profile;
using dravik_test::ean13_digits;

TEST(RunProfile, ReadsBothDirectionsWithMirroredSpan) {
  const auto modules = dravik_test::ean13_modules("9780201379624");
  const auto forward = dravik_test::profile_of(modules, 4.0, 66.0, 512);
  auto r = run_profile::decode(forward);
  ASSERT_EQ(r.tag, 1u);
  EXPECT_EQ(r.digits, ean13_digits("9780201379624"));
  // 95 modules of 4 samples fill samples 66 to 445, and edges lie halfway between samples, hence
  // 65.5 and 445.5.
  EXPECT_EQ(r.start, 65.5);
  EXPECT_EQ(r.end, 445.5);

  auto back = run_profile::decode(dravik_test::reversed(forward));
  ASSERT_EQ(back.tag, 1u);
  EXPECT_EQ(back.digits, r.digits);
  // Reversal moves position x to 511 − x, so start and end swap roles: 511 − 445.5 = 65.5.
  EXPECT_EQ(back.start, 511.0 - r.end);
  EXPECT_EQ(back.end, 511.0 - r.start);
}

TEST(RunProfile, NeedsQuietZonesAndAgreement) {
  const auto modules = dravik_test::ean13_modules("9780201379624");
  // 6.5 modules of quiet zone on the left.
  EXPECT_EQ(run_profile::decode(dravik_test::profile_of(modules, 4.0, 26.0, 512)).tag, 0u);
  EXPECT_EQ(run_profile::decode(dravik_test::profile_of(modules, 4.0, 28.0, 512)).tag, 1u);

  // Two different symbols on one line.
  auto two = modules;
  two.insert(two.end(), 10, 0);
  const auto other = dravik_test::ean13_modules("5901234123457");
  two.insert(two.end(), other.begin(), other.end());
  // The line fits, ending at sample 20 + 200 × 2 = 420, so truncation is not what prevents the
  // read.
  EXPECT_EQ(run_profile::decode(dravik_test::profile_of(two, 2.0, 20.0, 512)).tag, 0u);
  // Either alone at that scale reads.
  EXPECT_EQ(run_profile::decode(dravik_test::profile_of(other, 2.0, 20.0, 512)).tag, 1u);
}

TEST(RunProfile, RejectsBadInput) {
  std::vector<float> p(511, 0.0f);
  auto r = run_profile::decode(p);
  EXPECT_EQ(r.tag, 2u);
  EXPECT_EQ(r.error(), profile::Error::Length);
  p.resize(512, 0.0f);
  p[300] = 1.2f;
  r = run_profile::decode(p);
  EXPECT_EQ(r.tag, 2u);
  EXPECT_EQ(r.error(), profile::Error::Value);
  // Negative zero compares equal to 0 and so is in range.
  p[300] = -0.0f;
  EXPECT_EQ(run_profile::decode(p).tag, 0u);
}

}  // namespace
