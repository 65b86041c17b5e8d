#include "native-core/multi_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "native-core/ean.h"
#include "native-core/extrema_runs.h"
#include "native-core/local_signal.h"
#include "native-core/run_ean.h"
#include "support/multi_profile_fixtures.h"
#include "support/retail_fixtures.h"

namespace mp = barcode_research_core::multi_profile;
namespace ls = barcode_research_core::local_signal;
using dravik_test::symbol_widths;
using dravik_test::framed;
using dravik_test::runs_of;

namespace {

constexpr const char* kCode = "4006381333931";

std::vector<double> symbol(const char* code = kCode) { return symbol_widths(dravik_test::ean13_modules(code)); }

// Widths of a symbol whose 13th digit is replaced (the check digit then fails).
std::vector<double> wrong_check_symbol() {
  std::array<uint8_t, 13> d = dravik_test::ean13_digits(kCode);
  d[12] = static_cast<uint8_t>((d[12] + 1) % 10);
  const auto modules = barcode_research_core::ean::encode(d);
  std::vector<uint8_t> row(modules.size());
  for (size_t i = 0; i < row.size(); ++i) row[i] = modules[i] > 0.5f ? 1 : 0;
  return symbol_widths(row);
}

std::vector<double> reversed(std::vector<double> w) {
  std::reverse(w.begin(), w.end());
  return w;
}

mp::Reads decode(const std::vector<double>& widths, bool short_quiet, double scale = 3.0, bool bias = false) {
  const auto runs = runs_of(widths, scale);
  return mp::decode_positions_mode(std::span<const mp::Run>(runs), 64, bias, short_quiet);
}

}  // namespace

TEST(SampleRuns, RejectsParametersThenValues) {
  struct Case {
    std::string name;
    size_t n;
    uint64_t limit;
    float poison;  // written at index 3 unless NaN-free zero
    uint8_t expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"63 values", 63, 64, 0.0f, mp::kSampleBadParameters},
      {"4097 values", 4097, 64, 0.0f, mp::kSampleBadParameters},
      {"limit 0", 512, 0, 0.0f, mp::kSampleBadParameters},
      {"limit 65", 512, 65, 0.0f, mp::kSampleBadParameters},
      {"bad length before bad value", 63, 64, nan, mp::kSampleBadParameters},
      {"above 1", 512, 64, 1.0000001f, mp::kSampleBadValues},
      {"below 0", 512, 64, -1e-7f, mp::kSampleBadValues},
      {"NaN", 512, 64, nan, mp::kSampleBadValues},
      {"infinity", 512, 64, std::numeric_limits<float>::infinity(), mp::kSampleBadValues},
      {"negative zero", 512, 64, -0.0f, mp::kSampleOk},
      {"64 values", 64, 1, 0.0f, mp::kSampleOk},
      {"4096 values", 4096, 64, 1.0f, mp::kSampleOk},
  };
  for (const Case& c : cases) {
    std::vector<float> values(c.n, 0.0f);
    values[3] = c.poison;
    std::vector<mp::Run> runs = {mp::Run{7, 9, true}};
    EXPECT_EQ(mp::sample_runs(values, c.limit, runs), c.expected) << c.name;
    if (c.expected != mp::kSampleOk) EXPECT_EQ(runs.size(), 1u) << c.name << ": runs untouched";
    auto mode = mp::decode_mode(values, c.limit, false);
    if (c.expected == mp::kSampleOk) {
      EXPECT_TRUE(std::holds_alternative<mp::Reads>(mode)) << c.name;
    } else {
      EXPECT_EQ(std::get<uint8_t>(mode), c.expected) << c.name;
    }
  }
}

TEST(SampleRuns, HalfIsDarkAndRunsTileTheProfile) {
  std::vector<float> values(64, 0.0f);
  values[10] = 0.5f;
  values[11] = 0.4999999f;
  values[40] = 1.0f;
  values[41] = 0.7f;
  std::vector<mp::Run> runs;
  ASSERT_EQ(mp::sample_runs(values, 64, runs), mp::kSampleOk);
  const std::vector<std::tuple<uint64_t, uint64_t, bool>> expected = {
      {0, 10, false}, {10, 11, true}, {11, 40, false}, {40, 42, true}, {42, 64, false}};
  ASSERT_EQ(runs.size(), expected.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].start, std::get<0>(expected[i]));
    EXPECT_EQ(runs[i].end, std::get<1>(expected[i]));
    EXPECT_EQ(runs[i].dark, std::get<2>(expected[i]));
  }
}

TEST(DecodePositionsMode, WindowCountsAndQuietZones) {
  struct Case {
    std::string name;
    std::vector<double> widths;
    bool short_quiet;
    uint64_t windows_examined;
    size_t windows;  // accepted window decodes
  };
  const std::vector<double> s = symbol();
  std::vector<double> sixty = framed(s, 10, 10);
  sixty.pop_back();
  std::vector<double> interior_beyond = framed(s, 10, 2);
  interior_beyond.insert(interior_beyond.end(), {1, 20});
  const std::vector<Case> cases = {
      {"60 runs", sixty, false, 0, 0},
      {"61 runs from a light run, quiet 7/7", framed(s, 7, 7), false, 1, 1},
      {"quiet 7/7 in short mode", framed(s, 7, 7), true, 1, 0},
      {"quiet 6/3 in normal mode", framed(s, 6, 3), false, 1, 0},
      {"quiet 6/3 in short mode", framed(s, 6, 3), true, 1, 1},
      {"reversed, quiet 3/6 in short mode", reversed(framed(s, 6, 3)), true, 1, 1},
      {"quiet 6.9/7 in normal mode", framed(s, 6.9, 7), false, 1, 0},
      {"right quiet 2 ending the profile", framed(s, 10, 2), true, 1, 0},
      {"right quiet 2 with runs beyond it", interior_beyond, true, 2, 1},
  };
  for (const Case& c : cases) {
    const mp::Reads r = decode(c.widths, c.short_quiet, 10.0);
    EXPECT_EQ(r.windows_examined, c.windows_examined) << c.name;
    ASSERT_EQ(r.windows.size(), c.windows) << c.name;
    for (const mp::WindowRead& w : r.windows) EXPECT_EQ(w.digits, dravik_test::ean13_digits(kCode)) << c.name;
    EXPECT_EQ(r.reads.size(), c.windows) << c.name;
    EXPECT_FALSE(r.invalid || r.truncated) << c.name;
  }
}

TEST(DecodePositionsMode, SpanAndCounters) {
  const mp::Reads r = decode(framed(symbol(), 10, 10), false, 3.0, false);
  ASSERT_EQ(r.windows.size(), 1u);
  EXPECT_DOUBLE_EQ(r.windows[0].start, 30.0 - 0.5);
  EXPECT_DOUBLE_EQ(r.windows[0].end, 30.0 + 95 * 3.0 - 0.5);
  EXPECT_EQ(r.windows[0].cost, 0.0f);
  EXPECT_EQ(r.quiet_passes, 1u);
  EXPECT_EQ(r.guard_passes, 1u);
  EXPECT_EQ(r.decoder_calls, 2u);
  EXPECT_EQ(r.bias_passes, 0u);
  ASSERT_EQ(r.reads.size(), 1u);
  EXPECT_EQ(r.reads[0].check, 1);
}

TEST(DecodePositionsMode, BiasModeCorrectsInkSpread) {
  // Bars 0.2 modules too wide on each side, spaces correspondingly narrower.
  std::vector<double> s = symbol();
  for (size_t i = 0; i < s.size(); ++i) s[i] += i % 2 == 0 ? 0.4 : -0.4;
  const auto runs = dravik_test::edge_runs_of(framed(s, 10, 10), 5.0);
  const mp::Reads plain = mp::decode_positions_mode(std::span<const mp::EdgeRun>(runs), 64, false, false);
  const mp::Reads biased = mp::decode_positions_mode(std::span<const mp::EdgeRun>(runs), 64, true, false);
  EXPECT_EQ(biased.bias_passes, 1u);
  EXPECT_EQ(biased.bias_guard_passes, 1u);
  ASSERT_EQ(biased.windows.size(), 1u);
  EXPECT_EQ(biased.windows[0].digits, dravik_test::ean13_digits(kCode));
  EXPECT_LT(biased.windows[0].cost, 1e-6f);
  if (!plain.windows.empty()) EXPECT_GT(plain.windows[0].cost, biased.windows[0].cost);
}

TEST(DecodePositionsMode, WindowLimitKeepsSmallestStarts) {
  std::vector<double> widths = {10};
  const std::vector<double> s = symbol();
  for (int i = 0; i < 6; ++i) {
    widths.insert(widths.end(), s.begin(), s.end());
    widths.push_back(10);
  }
  const auto runs = runs_of(widths, 2.0);
  const mp::Reads r = mp::decode_positions_mode(std::span<const mp::Run>(runs), 4, false, false);
  EXPECT_TRUE(r.truncated);
  ASSERT_EQ(r.windows.size(), 4u);
  EXPECT_EQ(r.reads.size(), 6u);
  for (size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(r.windows[i].start, 20.0 + i * (95 + 10) * 2.0 - 0.5);
}

TEST(DecodePositionsMode, CheckDigitFailureKeptOnlyWhenStrong) {
  // A clean symbol with a wrong check digit: a strong read with check 0, no window.
  const mp::Reads clean = decode(framed(wrong_check_symbol(), 10, 10), false);
  ASSERT_EQ(clean.reads.size(), 1u);
  EXPECT_EQ(clean.reads[0].check, 0);
  EXPECT_TRUE(clean.windows.empty());

  // Distorting one digit raises its cost and lowers its margin; the read is kept
  // exactly while cost <= 0.06 and margin >= 0.1.
  int kept = 0;
  int dropped = 0;
  for (double shift = 0.0; shift <= 0.9; shift += 0.05) {
    std::vector<double> s = wrong_check_symbol();
    s[4] += shift;  // second element of the first left digit
    s[5] -= shift;
    const std::vector<double> w = framed(s, 10, 10);
    std::vector<float> symbol_widths;
    for (size_t i = 1; i + 1 < w.size(); ++i) symbol_widths.push_back(static_cast<float>(w[i] * 8.0));
    const auto evidence = barcode_research_core::run_ean::decode_visual_evidence(symbol_widths);
    const auto runs = dravik_test::edge_runs_of(w, 8.0);
    const mp::Reads r = mp::decode_positions_mode(std::span<const mp::EdgeRun>(runs), 64, false, false);
    const bool strong = evidence.ok == 1 && evidence.cost <= 0.06f && evidence.margin >= 0.1f;
    EXPECT_EQ(r.reads.size(), strong ? 1u : 0u) << "shift " << shift;
    EXPECT_TRUE(r.windows.empty());
    (strong ? kept : dropped) += 1;
  }
  EXPECT_GT(kept, 1);
  EXPECT_GT(dropped, 0);
}

TEST(AddRead, DeduplicatesAndCaps) {
  std::vector<mp::ProfileRead> reads;
  bool invalid = false;
  mp::ProfileRead r{10.0, 20.0, 0.05f, 0.3f, dravik_test::ean13_digits(kCode), 1};
  mp::add_read(reads, invalid, r);
  r.cost = 0.07f;
  mp::add_read(reads, invalid, r);
  EXPECT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].cost, 0.05f) << "a repeat with a higher cost leaves the stored read";
  r.cost = 0.01f;
  mp::add_read(reads, invalid, r);
  EXPECT_EQ(reads[0].cost, 0.01f) << "a lower cost replaces it";
  r.check = 0;
  mp::add_read(reads, invalid, r);
  EXPECT_EQ(reads.size(), 2u) << "another check flag is another read";
  EXPECT_FALSE(invalid);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [start, end] : std::vector<std::pair<double, double>>{{5, 5}, {6, 5}, {nan, 5}, {1, nan}}) {
    bool flag = false;
    mp::add_read(reads, flag, mp::ProfileRead{start, end, 0.0f, 0.0f, {}, 1});
    EXPECT_TRUE(flag);
  }
  EXPECT_EQ(reads.size(), 2u);

  for (int i = 0; reads.size() < mp::kMaxReads; ++i) mp::add_read(reads, invalid, mp::ProfileRead{100.0 + i, 10000.0, 0, 0, {}, 1});
  EXPECT_FALSE(invalid);
  mp::add_read(reads, invalid, mp::ProfileRead{0.5, 10000.0, 0, 0, {}, 1});
  EXPECT_TRUE(invalid) << "the 513th distinct read";
  EXPECT_EQ(reads.size(), mp::kMaxReads);
}
