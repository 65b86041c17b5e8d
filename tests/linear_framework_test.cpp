// The linear decoding framework: element fits, gain-adjusted fits, quiet zones, the
// two-width classifier, the best-match rule and the walk over a line's runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "multiformat/linear/framework.h"

namespace ln = barcode_multiformat::linear;

TEST(PatternError, Cases) {
  const std::vector<uint8_t> ones = {1, 1, 1};
  EXPECT_EQ(ln::pattern_error(std::vector<float>{2, 2, 2}, ones), 0.0f);
  EXPECT_EQ(ln::pattern_error(std::vector<float>{0.5f, 0.5f, 0.5f}, ones), ln::kReject);
  EXPECT_EQ(ln::pattern_error(std::vector<float>{2, 2}, ones), ln::kReject);       // too few widths
  EXPECT_EQ(ln::pattern_error(std::vector<float>{1, 1, 7}, ones), ln::kReject);    // off by more than a module
  // (2, 2, 4) against (1, 1, 1): u = 8/3, deviations 2/3, 2/3, 4/3 over 8.
  EXPECT_FLOAT_EQ(ln::pattern_error(std::vector<float>{2, 2, 4}, ones), (2.0f / 3 + 2.0f / 3 + 4.0f / 3) / 8);
  // Only the first pattern-length widths are used.
  EXPECT_EQ(ln::pattern_error(std::vector<float>{2, 4, 2, 99}, std::vector<uint8_t>{1, 2, 1}), 0.0f);
}

TEST(ErrorAdjusted, GainCases) {
  // Odd all-ones pattern: module (3 + 1) / 2 = 2, gain 1, error 0.1·1 / 7.
  EXPECT_FLOAT_EQ(ln::error_adjusted(std::vector<float>{3, 1, 3}, std::vector<uint8_t>{1, 1, 1}), 0.1f / 7.0f);
  // Even pattern: widths of (1,1,1,1) at u = 2 with bars 1 wider and spaces 1 narrower:
  // a = 4, g = 1 (clamped to u/2 = 1), residuals 0.
  EXPECT_FLOAT_EQ(ln::error_adjusted(std::vector<float>{3, 1, 3, 1}, std::vector<uint8_t>{1, 1, 1, 1}), 0.1f / 8.0f);
  // Odd pattern with a wide element: no gain, the plain fit.
  EXPECT_EQ(ln::error_adjusted(std::vector<float>{2, 4, 2}, std::vector<uint8_t>{1, 2, 1}), 0.0f);
  EXPECT_EQ(ln::error_adjusted(std::vector<float>{0.6f, 0.6f, 0.6f}, std::vector<uint8_t>{1, 1, 1}), ln::kReject);
}

TEST(Quiet, MarginsBeforeAndAfter) {
  const std::vector<float> runs = {3, 1, 1, 1, 3, 0.4f};
  // start 1: the cut first run needs half a module; later starts the far factor.
  EXPECT_TRUE(ln::quiet_before(runs, 1, 1.0f, 5.0f));
  EXPECT_FALSE(ln::quiet_before(runs, 0, 1.0f, 5.0f));
  EXPECT_TRUE(ln::quiet_before(runs, 5, 1.0f, 2.5f));   // runs[4] = 3 ≥ 2.5
  EXPECT_FALSE(ln::quiet_before(runs, 5, 1.0f, 4.0f));  // 3 < 4
  EXPECT_TRUE(ln::quiet_after(runs, 6, 1.0f, 5.0f));    // ends at the line's end
  EXPECT_FALSE(ln::quiet_after(runs, 7, 1.0f, 5.0f));   // beyond the runs
  EXPECT_FALSE(ln::quiet_after(runs, 5, 1.0f, 5.0f));   // last run 0.4 < 0.5
  EXPECT_TRUE(ln::quiet_after(runs, 5, 0.8f, 5.0f));    // 0.4 ≥ 0.5·0.8
  EXPECT_FALSE(ln::quiet_after(runs, 4, 1.0f, 5.0f));   // 3 < 5
}

TEST(WideBitsSorted, ClassifiesAndRejects) {
  auto classify = [](std::vector<float> w, size_t wide) {
    std::vector<float> s = w;
    std::sort(s.begin(), s.end());
    return ln::wide_bits_sorted(w, s, w.size(), wide);
  };
  auto r = classify({1, 2, 1, 1, 2}, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bits, 0b01001);
  EXPECT_EQ(r->error, 0.0f);
  EXPECT_FALSE(classify({1, 1.2f, 1, 1, 1.2f}, 2));   // ratio below 1.45
  EXPECT_FALSE(classify({1, 4, 1, 1, 4}, 2));         // ratio above 3.8
  EXPECT_FALSE(classify({0.5f, 1, 0.5f, 0.5f, 1}, 2));  // narrow below 0.65
  EXPECT_FALSE(classify({1, 2, 1}, 0));               // no wide class
}

TEST(BestMatch, MarginAndFirstIndex) {
  ln::BestMatch a;
  a.offer(0, 0.5f);
  a.offer(1, 0.1f);
  a.offer(2, 0.1f);  // equal: lowers the second best to 0.1 → margin 0
  EXPECT_FALSE(a.accepted());
  ln::BestMatch b;
  b.offer(0, 0.3f);
  b.offer(1, 0.1f);
  b.offer(2, 0.2f);
  ASSERT_TRUE(b.accepted());
  EXPECT_EQ(b.accepted()->first, 1u);
  EXPECT_FLOAT_EQ(b.accepted()->second, 0.1f);
  ln::BestMatch c;
  c.offer(0, 0.1f);
  c.offer(1, 0.11f);  // margin 0.01 ≤ 0.012
  EXPECT_FALSE(c.accepted());
  ln::BestMatch d;
  d.offer(0, 0.23f);  // not below the limit
  EXPECT_FALSE(d.accepted());
}

namespace {

// Stub readers that record where they were tried and answer from a script.
struct Script {
  std::vector<std::pair<char, size_t>> tried;
  // start → (reader, decoded?, end)
  std::vector<std::tuple<char, size_t, bool, size_t>> answers;
};
Script* script = nullptr;

// A stub that finds nothing scribbles over the line's read, which the walk must then ignore.
template <char Name>
ln::Outcome stub(const ln::AttemptLine& line, size_t s) {
  script->tried.emplace_back(Name, s);
  ln::Read& r = *line.read;
  for (auto [name, start, decoded, end] : script->answers) {
    if (name == Name && start == s) {
      r = ln::Read{};
      r.format = decoded ? "ok" : "located";
      r.text = decoded ? std::string(1, Name) : "";
      r.start = s;
      r.end = end;
      r.decoded = decoded;
      return decoded ? ln::Outcome::kDecoded : ln::Outcome::kLocated;
    }
  }
  r.format = "nothing";
  r.text = "scribbled";
  r.decoded = true;
  return ln::Outcome::kNone;
}

const ln::Readers kStubs{stub<'E'>, stub<'1'>, stub<'3'>, stub<'9'>, stub<'X'>, stub<'D'>, stub<'I'>, stub<'C'>};
constexpr uint32_t kAll = 0x1FFFF;

}  // namespace

TEST(Walk, MinimumRunCounts) {
  EXPECT_EQ(ln::minimum_runs(ln::bits::kEan13 | ln::bits::kUpcA), 59u);
  EXPECT_EQ(ln::minimum_runs(ln::bits::kEan8 | ln::bits::kAddOnWanted), 43u);
  EXPECT_EQ(ln::minimum_runs(ln::bits::kEan8 | ln::bits::kUpcE), 33u);
  EXPECT_EQ(ln::minimum_runs(ln::bits::kEan13 | ln::bits::kCode128), 16u);
  EXPECT_EQ(ln::minimum_runs(1u << 9), 16u);

  Script sc;
  script = &sc;
  bool truncated = false;
  EXPECT_TRUE(ln::decode_with(kStubs, std::vector<float>(15, 1.0f), true, kAll, true, truncated).empty());
  EXPECT_TRUE(sc.tried.empty());
  EXPECT_TRUE(ln::decode_with(kStubs, std::vector<float>(58, 1.0f), true, ln::bits::kEan13 | ln::bits::kUpcA, true,
                              truncated)
                  .empty());
  EXPECT_TRUE(sc.tried.empty());
  EXPECT_FALSE(truncated);
}

TEST(Walk, AttemptOrderPerStart) {
  // Runs: start 0 dark; run 1 (light) is wide before run 2; run 3 is narrow before run 4,
  // but wide enough for the Code 128 exception; run 5 is narrow before run 6.
  std::vector<float> runs(22, 1.0f);
  runs[3] = 1.4f;  // 2.5 × 6 / 11 = 1.36 ≤ 1.4 < 2
  runs[1] = 2.0f;
  Script sc;
  script = &sc;
  bool truncated = false;
  ln::decode_with(kStubs, runs, true, kAll, true, truncated);
  auto at = [&](size_t s) {
    std::string order;
    for (auto [name, start] : sc.tried)
      if (start == s) order.push_back(name);
    return order;
  };
  EXPECT_EQ(at(0), "3XD");
  EXPECT_EQ(at(2), "E139XDIC");
  EXPECT_EQ(at(4), "1XD");
  EXPECT_EQ(at(6), "XD");
  EXPECT_EQ(at(1), "");  // light runs never start a symbol

  // Not requested: not tried.
  sc.tried.clear();
  ln::decode_with(kStubs, runs, true, ln::bits::kCode39 | ln::bits::kItf, true, truncated);
  EXPECT_EQ(at(0), "3");
  EXPECT_EQ(at(2), "3I");

  // Light first: the walk starts at run 1 with the wide condition.
  sc.tried.clear();
  ln::decode_with(kStubs, runs, false, kAll, true, truncated);
  EXPECT_EQ(at(1), "E139XDIC");
  EXPECT_EQ(at(0), "");
}

TEST(Walk, DecodedWinsAndResumesAfterIt) {
  std::vector<float> runs(40, 1.0f);
  for (size_t i = 1; i < runs.size(); i += 2) runs[i] = 4.0f;  // every dark run has a wide margin
  Script sc;
  script = &sc;
  // At start 2: EAN located, then Code 39 decoded ending at run 9 (light) → resume at 10.
  // At 10: located only (Code 128) → kept, continue at 12. At 12: Codabar decoded ending at 20.
  sc.answers = {{'E', 2, false, 30}, {'3', 2, true, 9}, {'1', 10, false, 15}, {'9', 10, false, 16},
                {'C', 12, true, 20}};
  bool truncated = false;
  auto reads = ln::decode_with(kStubs, runs, true, kAll, true, truncated);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].text, "3");
  EXPECT_EQ(reads[1].format, std::string("located"));
  EXPECT_EQ(reads[1].end, 15u);  // the first located read is the fallback
  EXPECT_EQ(reads[2].text, "C");
  // After the Code 39 read no start 4..8 was tried; after Codabar at 12 the next is 20.
  for (auto [name, s] : sc.tried) EXPECT_FALSE((s > 2 && s < 10) || (s > 12 && s < 20)) << name << s;
  // EAN at 2 gave a located read; the remaining attempts after the decoded Code 39 were skipped.
  size_t tried_at_2 = std::count_if(sc.tried.begin(), sc.tried.end(), [](auto t) { return t.second == 2; });
  EXPECT_EQ(tried_at_2, 3u);

  // Without keep_located a failed check yields nothing.
  auto strict = ln::decode_with(kStubs, runs, true, kAll, false, truncated);
  ASSERT_EQ(strict.size(), 2u);
}
