/*
 * Checks the unblurred EAN-13 codec, first through its C++ functions and then through the C
 * interface of the built libraries. encode turns 13 digits into 95 values of 0 or 1, and decode
 * turns such values back into digits under a maximum cost and a minimum margin. Bad input comes
 * back as ok 0, not as an exception. The library tests also pin the block's byte layout, since
 * they read the results at fixed offsets.
 */
#include "native-core/ean.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dravik_stages.h"
#include "support/library.h"
#include "support/retail_fixtures.h"

namespace {

namespace ean = barcode_research_core::ean;
using dravik_test::ean13_digits;

// Each code needs a valid check digit, because the decode test expects all of them to read. The
// first digit selects the left half's parity pattern, and these cover every first digit except 2.
const char* const kCodes[] = {"0000000000000", "4006381333931", "5901234123457", "9780201379624",
                              "0012345678905", "8711253001202", "3014260115531", "7622210449283",
                              "1234567890128", "6291041500213"};

TEST(EanEncode, MatchesLibzintRenders) {
  for (const char* code : kCodes) {
    auto digits = ean13_digits(code);
    auto modules = ean::encode(digits);
    auto expected = dravik_test::ean13_modules(code);
    for (size_t k = 0; k < ean::kModules; ++k) ASSERT_EQ(modules[k], float(expected[k])) << code << " module " << k;
  }
}

TEST(EanDecode, ReadsIdealPatternsBack) {
  for (const char* code : kCodes) {
    auto digits = ean13_digits(code);
    auto modules = ean::encode(digits);
    auto r = ean::decode(modules, 0.1f, 0.02f);
    ASSERT_EQ(r.ok, 1u) << code;
    EXPECT_EQ(r.cost, 0.0f);
    EXPECT_EQ(r.guard_cost, 0.0f);
    // Codes of one set differ in at least 2 of their 7 modules, so beside an exact fit of cost 0
    // the runner-up costs 2/7.
    EXPECT_EQ(r.margin, 2.0f / 7.0f);
    EXPECT_EQ(r.digits, digits);
    EXPECT_EQ(ean::decode(modules, 0.0f, 0.0f).ok, 1u) << "a maximum cost of 0 accepts an exact pattern";
  }
}

TEST(EanDecode, RejectsWrongCheckDigitAndBadInput) {
  auto zeros = ean::encode(ean13_digits("0000000000000"));
  auto swapped = zeros;
  // The third right-hand digit becomes a perfectly drawn 5. Its weight is 3, so the sum is 15 and
  // only the check digit fails.
  for (size_t k = 0; k < 7; ++k) swapped[ean::kRightStart + 7 * 2 + k] = float(ean::code_module(ean::CodeSet::R, 5, k));
  EXPECT_EQ(ean::decode(swapped, 0.1f, 0.02f).ok, 0u);

  auto blurred = zeros;
  // Module 20 is dark in a left-hand 0, so 0.9 adds 0.01 / 7 to that digit's cost: too much for a
  // maximum of 0, little for 0.1.
  blurred[20] = 0.9f;  // not exact any more
  EXPECT_EQ(ean::decode(blurred, 0.0f, 0.0f).ok, 0u);
  EXPECT_EQ(ean::decode(blurred, 0.1f, 0.02f).ok, 1u);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {1.5f, nan, -0.01f, std::numeric_limits<float>::infinity()}) {
    auto m = zeros;
    m[60] = bad;
    EXPECT_EQ(ean::decode(m, 0.1f, 0.02f).ok, 0u) << bad;
  }
  // Negative zero compares equal to zero, so the range check must let it through although it
  // rejects -0.01.
  auto negative_zero = zeros;
  negative_zero[4] = -0.0f;
  EXPECT_EQ(ean::decode(negative_zero, 0.1f, 0.02f).ok, 1u);
  EXPECT_EQ(ean::decode(zeros, -0.1f, 0.02f).ok, 0u);
  EXPECT_EQ(ean::decode(zeros, nan, 0.02f).ok, 0u);
  EXPECT_EQ(ean::decode(zeros, 0.1f, -0.01f).ok, 0u);
  EXPECT_EQ(ean::decode(std::span<const float>(zeros.data(), 94), 0.1f, 0.0f).ok, 0u);
  EXPECT_EQ(ean::decode(zeros, 0.1f, 0.3f).ok, 0u) << "the margin is 2/7";
}

TEST(EanDecode, AllHalfValuesAreRejectedByGuardOrTie) {
  std::vector<float> half(95, 0.5f);
  // Every module is 0.25 off in square, which is just over 0.2499. With a maximum of 1 the cost
  // passes, and the tie itself must reject, since a minimum margin of 0 would not.
  EXPECT_EQ(ean::decode(half, 0.2499f, 0.0f).ok, 0u);
  EXPECT_EQ(ean::decode(half, 1.0f, 0.0f).ok, 0u) << "every parity pattern ties";
}

TEST(EanDecode, GivesEachHalfsCost) {
  // Two right-hand modules a third off: the left half fits exactly, the right half's
  // cost is theirs alone, and the symbol's is the mean of both halves.
  auto modules = ean::encode(ean13_digits("5901234123457"));
  for (size_t k : {ean::kRightStart + 3, ean::kRightStart + 7 * 4 + 2}) modules[k] = modules[k] > 0.5f ? 0.7f : 0.3f;
  const auto r = ean::decode(modules, 0.1f, 0.02f);
  ASSERT_EQ(r.ok, 1u);
  EXPECT_EQ(r.left_cost, 0.0f);
  // The two modules lie in different digits, each 0.3 off: 0.09 / 7 per digit, averaged over the
  // half's six digits, is about 0.0043.
  EXPECT_NEAR(r.right_cost, 2.0f * 0.09f / 7.0f / 6.0f, 1e-6f);
  EXPECT_NEAR(r.cost, (r.left_cost + r.right_cost) / 2.0f, 1e-6f);
}

TEST(EanCheckDigit, StandardWeights) {
  // Weights alternate 1 and 3 from the left. The first twelve digits sum to 89, so the check digit
  // must be 1.
  EXPECT_TRUE(ean::check_digit_valid(ean13_digits("4006381333931")));
  EXPECT_FALSE(ean::check_digit_valid(ean13_digits("4006381333932")));
  EXPECT_TRUE(ean::check_digit_valid(ean13_digits("0000000000000")));
}

// The exported block is reached through dlopen as a host would.
using dravik_test::EanApi;

TEST(EanAbi, FreshBlockAndDecodeInEveryLibrary) {
  for (const auto& path : dravik_test::library_paths()) {
    dravik_test::Library lib(path.path);
    EanApi api(lib);
    EanBlock* block = api.create();
    ASSERT_NE(block, nullptr) << path.name;
    auto* bytes = reinterpret_cast<uint8_t*>(block);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(api.input(block)), bytes);
    // The 95 input floats fill bytes 0 to 379, then come cost at 380, margin at 384 and the 13
    // digits at 388.
    EXPECT_EQ(api.output(block), bytes + 388);

    // The guards have 3 + 5 + 3 = 11 modules, six of them dark, and on an all-light row each dark
    // one costs 1. That is far above 0.1, and the failure must leave cost 1, margin 0 and zeroed
    // digits.
    EXPECT_EQ(api.decode(block, 0.1f, 0.02f), 0u) << "all zeros: guard cost 6/11";
    float cost, margin;
    std::memcpy(&cost, bytes + 380, 4);
    std::memcpy(&margin, bytes + 384, 4);
    EXPECT_EQ(cost, 1.0f);
    EXPECT_EQ(margin, 0.0f);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(api.output(block)[i], 0);

    auto digits = ean13_digits("4006381333931");
    auto modules = ean::encode(digits);
    std::memcpy(api.input(block), modules.data(), sizeof(float) * 95);
    EXPECT_EQ(api.decode(block, 0.1f, 0.02f), 1u) << path.name;
    EXPECT_EQ(std::memcmp(bytes + 388, digits.data(), 13), 0);
    std::memcpy(&cost, bytes + 380, 4);
    std::memcpy(&margin, bytes + 384, 4);
    EXPECT_EQ(cost, 0.0f);
    EXPECT_EQ(margin, 2.0f / 7.0f);

    EXPECT_EQ(api.decode(block, -0.1f, 0.02f), 0u);
    api.destroy(block);
  }
}

TEST(EanAbi, NullBlockGivesFailureValues) {
  EanApi api(dravik_test::very_high());
  EXPECT_EQ(api.input(nullptr), nullptr);
  EXPECT_EQ(api.output(nullptr), nullptr);
  EXPECT_EQ(api.decode(nullptr, 0.1f, 0.02f), 0u);
  api.destroy(nullptr);
}

}  // namespace
