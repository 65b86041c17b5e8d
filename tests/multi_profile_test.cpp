/*
 * Checks how a one-dimensional profile of samples from 0 (light) to 1 (dark) is turned into EAN-13
 * digits. Samples are cut into alternating runs, windows of 61 runs (59 symbol elements and a
 * quiet zone at each end) are tested and decoded, and results come back both as accepted windows
 * and as reads that may have a failed check digit. Later stages work on a locally normalised
 * profile or on edges found between extremes. They share a scratch object, and order matters:
 * prepare_validated fills the normalised samples, decode_local_variants_validated fills the
 * prepared runs from them, and decode_prepared_short then uses those runs. The chain test near the
 * end runs all stages on the same degraded profiles and checks which one reads first.
 */
#include "native-core/multi_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <limits>
#include <string>

#include "native-core/ean.h"
#include "native-core/extrema_runs.h"
#include "native-core/local_signal.h"
#include "native-core/run_ean.h"
#include "native-core/run_profile.h"
#include "native-core/transition.h"
#include "support/multi_profile_fixtures.h"
#include "support/retail_fixtures.h"

namespace mp = barcode_research_core::multi_profile;
namespace ls = barcode_research_core::local_signal;
namespace tr = barcode_research_core::transition;
using dravik_test::symbol_widths;
using dravik_test::framed;
using dravik_test::runs_of;

namespace {

// The first twelve digits have the weighted sum 89 (weights 1 and 3 in turn), so the check digit 1
// is correct.
constexpr const char* kCode = "4006381333931";

// Element widths in modules, 59 of them, starting and ending with a bar, so even indices are bars
// and odd ones are spaces. They add up to 95.
std::vector<double> symbol(const char* code = kCode) { return symbol_widths(dravik_test::ean13_modules(code)); }

// Widths of a symbol whose 13th digit is replaced (the check digit then fails).
std::vector<double> wrong_check_symbol() {
  std::array<uint8_t, 13> d = dravik_test::ean13_digits(kCode);
  // The check digit goes from 1 to 2; the modulo keeps the result a single digit for a code that
  // ends in 9.
  d[12] = static_cast<uint8_t>((d[12] + 1) % 10);
  const auto modules = barcode_research_core::ean::encode(d);
  std::vector<uint8_t> row(modules.size());
  for (size_t i = 0; i < row.size(); ++i) row[i] = modules[i] > 0.5f ? 1 : 0;
  return symbol_widths(row);
}

// Takes its argument by value, so the caller's widths stay as they were.
std::vector<double> reversed(std::vector<double> w) {
  std::reverse(w.begin(), w.end());
  return w;
}

mp::Reads decode(const std::vector<double>& widths, bool short_quiet, double scale = 3.0, bool bias = false) {
  const auto runs = runs_of(widths, scale);
  return mp::decode_positions_mode(std::span<const mp::Run>(runs), 64, bias, short_quiet);
}

}  // namespace

// Accepted are 64 to 4096 samples, a limit of 1 to 64 and values from 0 to 1. Parameters are
// judged before values: 63 samples holding a NaN report bad parameters. 1.0000001f is the next
// float above 1, and -0.0f passes because it compares equal to 0.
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
    // A marker entry: after a refusal the list must still hold it, which shows that nothing was
    // cleared or appended.
    std::vector<mp::Run> runs = {mp::Run{7, 9, true}};
    EXPECT_EQ(mp::sample_runs(values, c.limit, runs), c.expected) << c.name;
    if (c.expected != mp::kSampleOk) EXPECT_EQ(runs.size(), 1u) << c.name << ": runs untouched";
    // The combined call must report the same code as sample_runs, or hold reads when the input is
    // accepted.
    auto mode = mp::decode_mode(values, c.limit, false);
    if (c.expected == mp::kSampleOk) {
      EXPECT_TRUE(std::holds_alternative<mp::Reads>(mode)) << c.name;
    } else {
      EXPECT_EQ(std::get<uint8_t>(mode), c.expected) << c.name;
    }
  }
}

// The threshold includes 0.5 itself, while 0.4999999 is light. Neighbouring samples on the same
// side join whatever their values, so 1.0 and 0.7 form one run. Ends are exclusive and each run
// starts where the one before ended, from 0 to 64.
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
  // Framing 59 elements gives 61 runs; dropping the last leaves one too few for a single window.
  sixty.pop_back();
  std::vector<double> interior_beyond = framed(s, 10, 2);
  // Adds a bar and a light run, so the quiet zone of 2 is no longer the last run. Of the three
  // possible starts in 63 runs, two are light, hence two windows examined. The same width of 2 is
  // refused when it ends the profile.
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
  // The two modes do not overlap: quiet zones of 7/7 pass in normal mode and are refused in short
  // mode, so a caller who wants both kinds has to run both.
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
  // The quiet zone is 10 modules of 3 samples, so the first bar starts at sample 30. Positions
  // count from sample centres, which puts its edge at 29.5 and the end of the symbol at 30 + 285 -
  // 0.5 = 314.5.
  EXPECT_DOUBLE_EQ(r.windows[0].start, 30.0 - 0.5);
  EXPECT_DOUBLE_EQ(r.windows[0].end, 30.0 + 95 * 3.0 - 0.5);
  EXPECT_EQ(r.windows[0].cost, 0.0f);
  // One window was examined, so each test is passed once; the bias counter stays at 0 because the
  // correction was not asked for.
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
  // A 1-module bar becomes 1.4 and a 1-module space 0.6, a constant error that depends only on the
  // colour, which is what the bias mode can take out again.
  for (size_t i = 0; i < s.size(); ++i) s[i] += i % 2 == 0 ? 0.4 : -0.4;
  const auto runs = dravik_test::edge_runs_of(framed(s, 10, 10), 5.0);
  const mp::Reads plain = mp::decode_positions_mode(std::span<const mp::EdgeRun>(runs), 64, false, false);
  const mp::Reads biased = mp::decode_positions_mode(std::span<const mp::EdgeRun>(runs), 64, true, false);
  EXPECT_EQ(biased.bias_passes, 1u);
  EXPECT_EQ(biased.bias_guard_passes, 1u);
  ASSERT_EQ(biased.windows.size(), 1u);
  EXPECT_EQ(biased.windows[0].digits, dravik_test::ean13_digits(kCode));
  EXPECT_LT(biased.windows[0].cost, 1e-6f);
  // Without the correction the symbol may be refused or may be read at a higher cost; both
  // outcomes are accepted.
  if (!plain.windows.empty()) EXPECT_GT(plain.windows[0].cost, biased.windows[0].cost);
}

TEST(DecodePositionsMode, WindowLimitKeepsSmallestStarts) {
  // Six symbols in a row, each sharing its 10-module quiet zone with the next.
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
  // The limit of 4 applies to the windows only; all six reads are kept. The four windows left are
  // the leftmost, starting at 19.5, 229.5, 439.5 and 649.5.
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
  // Moves the edge between a 2-module bar and the 1-module space after it, so the digit keeps its
  // total of 7 modules. At the largest shift the space still has a width of about 0.1.
  for (double shift = 0.0; shift <= 0.9; shift += 0.05) {
    std::vector<double> s = wrong_check_symbol();
    s[4] += shift;  // second element of the first left digit
    s[5] -= shift;
    const std::vector<double> w = framed(s, 10, 10);
    std::vector<float> symbol_widths;
    // Leaves out the first and last run, the quiet zones, since the evidence function takes the 59
    // symbol elements alone.
    for (size_t i = 1; i + 1 < w.size(); ++i) symbol_widths.push_back(static_cast<float>(w[i] * 8.0));
    const auto evidence = barcode_research_core::run_ean::decode_visual_evidence(symbol_widths);
    const auto runs = dravik_test::edge_runs_of(w, 8.0);
    const mp::Reads r = mp::decode_positions_mode(std::span<const mp::EdgeRun>(runs), 64, false, false);
    // The expectation comes from decoding the same widths separately, so the test does not depend
    // on the exact shift at which the read stops being strong.
    const bool strong = evidence.ok == 1 && evidence.cost <= 0.06f && evidence.margin >= 0.1f;
    EXPECT_EQ(r.reads.size(), strong ? 1u : 0u) << "shift " << shift;
    EXPECT_TRUE(r.windows.empty());
    (strong ? kept : dropped) += 1;
  }
  // Makes sure that the loop reached both sides of the limit, and that at least one distorted
  // symbol was still kept.
  EXPECT_GT(kept, 1);
  EXPECT_GT(dropped, 0);
}

// A read is the same when its place, digits and check flag agree; the one with the lower cost is
// stored.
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
  // An empty span, a reversed one and a NaN at either end are refused. The flag starts at false
  // for each, so every case has to raise it by itself.
  for (const auto& [start, end] : std::vector<std::pair<double, double>>{{5, 5}, {6, 5}, {nan, 5}, {1, nan}}) {
    bool flag = false;
    mp::add_read(reads, flag, mp::ProfileRead{start, end, 0.0f, 0.0f, {}, 1});
    EXPECT_TRUE(flag);
  }
  EXPECT_EQ(reads.size(), 2u);

  // Starts one sample apart count as distinct reads, so each call adds one until the list is full.
  // The end of 10000 stays above all the starts, which keeps every span valid.
  for (int i = 0; reads.size() < mp::kMaxReads; ++i) mp::add_read(reads, invalid, mp::ProfileRead{100.0 + i, 10000.0, 0, 0, {}, 1});
  EXPECT_FALSE(invalid);
  // The smallest start of all is still refused: a full list does not drop a held read to make
  // room, and the overflow is reported through the invalid flag.
  mp::add_read(reads, invalid, mp::ProfileRead{0.5, 10000.0, 0, 0, {}, 1});
  EXPECT_TRUE(invalid) << "the 513th distinct read";
  EXPECT_EQ(reads.size(), mp::kMaxReads);
}

namespace {

// A profile of runs of the given widths, alternating light (value lo) and dark (hi).
std::vector<float> two_level(const std::vector<uint64_t>& widths, float lo, float hi) {
  std::vector<float> v;
  // The first run is light, so runs with an even index are light and odd ones dark. Tests that
  // pick a run by its index depend on this.
  bool dark = false;
  for (uint64_t w : widths) {
    v.insert(v.end(), w, dark ? hi : lo);
    dark = !dark;
  }
  return v;
}

// The local normalisation computed directly over each sample's window.
std::vector<float> brute_normalised(const std::vector<float>& v, uint64_t half) {
  std::vector<float> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // The window is cut off at both ends of the profile; testing i first keeps the unsigned
    // subtraction from wrapping.
    const size_t a = i >= half ? i - half : 0;
    const size_t b = std::min(v.size() - 1, i + half);
    const float lo = *std::min_element(v.begin() + a, v.begin() + b + 1);
    const float hi = *std::max_element(v.begin() + a, v.begin() + b + 1);
    // Below a contrast of 0.25 the sample keeps its raw value, so faint noise in a flat area is
    // not stretched to the full range.
    out[i] = hi - lo >= 0.25f ? std::clamp((v[i] - lo) / (hi - lo), 0.0f, 1.0f) : v[i];
  }
  return out;
}

}  // namespace

TEST(PrepareValidated, NormalisesFromTwentyTransitions) {
  struct Case {
    std::string name;
    size_t runs;
    float lo;
    float hi;
    bool rescaled;
  };
  const std::vector<Case> cases = {
      {"19 transitions: plain copy", 20, 0.3f, 0.7f, false},
      {"20 transitions: normalised", 21, 0.3f, 0.7f, true},
      {"range 0.24 keeps raw values", 30, 0.38f, 0.62f, false},
      {"range 0.25 is rescaled", 30, 0.375f, 0.625f, true},
  };
  for (const Case& c : cases) {
    // Runs of 10 samples, so sample 0 lies in the first light run and sample 15 in the dark run
    // after it. A count of 20 runs has 19 transitions, one short of the limit. The levels 0.375
    // and 0.625 are exact in binary, so their difference is exactly 0.25.
    const std::vector<float> v = two_level(std::vector<uint64_t>(c.runs, 10), c.lo, c.hi);
    ls::Scratch scratch;
    scratch.prepare_validated(v);
    ASSERT_EQ(scratch.normalized.size(), v.size());
    EXPECT_EQ(scratch.normalized[0], c.rescaled ? 0.0f : c.lo) << c.name;
    EXPECT_EQ(scratch.normalized[15], c.rescaled ? 1.0f : c.hi) << c.name;
  }
}

TEST(PrepareValidated, BlockWindowsMatchDirectWindows) {
  // Half-windows 6 (runs of 1..2 samples), 30 (runs of 5) and 256 (runs of 43 and more).
  struct Case {
    uint64_t run;
    uint64_t half;
    size_t n;
  };
  for (const Case& c : std::vector<Case>{{1, 6, 500}, {5, 30, 777}, {50, 256, 4096}}) {
    std::vector<float> v;
    uint32_t state = 12345;
    bool dark = false;
    while (v.size() < c.n) {
      for (uint64_t i = 0; i < c.run && v.size() < c.n; ++i) {
        state = state * 1103515245u + 12345u;
        // The jitter is below 0.25, so light samples stay under 0.35 and dark ones under 0.85 but
        // not below 0.6. No sample crosses 0.5, and the runs keep the intended length. The
        // generator has a fixed seed, so each execution sees the same profile.
        const float jitter = static_cast<float>((state >> 16) % 1000) / 4000.0f;
        v.push_back(dark ? 0.6f + jitter : 0.1f + jitter);
      }
      dark = !dark;
    }
    ls::Scratch scratch;
    scratch.prepare_validated(v);
    // Compared without a tolerance: a faster way to find the window's extremes must still pick the
    // same values and do the same arithmetic.
    EXPECT_EQ(scratch.normalized, brute_normalised(v, c.half)) << "half-window " << c.half;
  }
}

TEST(LocalVariants, CleanProfileCoincidesAndSkipsPasses) {
  const auto modules = dravik_test::ean13_modules(kCode);
  std::vector<float> clean(512, 0.0f);
  // The symbol takes 95 × 4 = 380 samples, and 66 on either side fill the 512, a quiet zone of
  // 16.5 modules.
  for (size_t i = 0; i < 95 * 4; ++i) clean[66 + i] = modules[i / 4] ? 1.0f : 0.0f;
  for (bool bias : {false, true}) {
    mp::PreparedRuns prepared;
    const mp::Reads r = mp::decode_local_variants_validated(clean, 64, bias, prepared);
    EXPECT_TRUE(prepared.coincide);
    // When the variant runs equal the plain ones, decoding them again could find nothing new, so
    // that pass is skipped: one without bias, two with it.
    EXPECT_EQ(prepared.skipped_passes, bias ? 2u : 1u);
    ASSERT_EQ(r.windows.size(), 1u);
    EXPECT_EQ(r.windows[0].digits, dravik_test::ean13_digits(kCode));
    const mp::Reads s = mp::decode_prepared_short(prepared, 64, bias);
    // The counter goes on from the first call, as the short pass works on the same prepared runs:
    // 1 becomes 2, and 2 becomes 4.
    EXPECT_EQ(prepared.skipped_passes, bias ? 4u : 2u);
    EXPECT_TRUE(s.windows.empty()) << "normal quiet zones are not short-mode windows";
  }
}

TEST(LocalVariants, WeakNarrowRunMergedByNeighbourhoodQuartile) {
  // A dark run of 2 samples at 0.55 between light runs of 6 containing 0, inside runs
  // of width 5 (quartile 5: merged) or 4 (quartile 4: kept).
  for (uint64_t width : {5u, 4u}) {
    std::vector<uint64_t> widths(40, width);
    widths[20] = 6;
    widths[21] = 2;
    widths[22] = 6;
    std::vector<float> q = two_level(widths, 0.0f, 1.0f);
    // Start of run 21, the narrow dark one: 20 × 5 + 6 = 106 for width 5. Its two samples drop to
    // 0.55, still dark by the 0.5 threshold but weak.
    const uint64_t at = std::accumulate(widths.begin(), widths.begin() + 21, uint64_t{0});
    q[at] = q[at + 1] = 0.55f;
    q.resize(std::max<size_t>(q.size(), 64), 1.0f);
    mp::PreparedRuns prepared;
    (void)mp::decode_local_variants_validated(q, 64, false, prepared);
    if (width == 5) {
      // The weak run joins the light runs on both sides, so three runs become one of 6 + 2 + 6 =
      // 14 samples.
      ASSERT_EQ(prepared.variant.size(), prepared.runs.size() - 2);
      EXPECT_EQ(prepared.variant[20].end - prepared.variant[20].start, 14u);
      EXPECT_FALSE(prepared.variant[20].dark);
    } else {
      // Nothing was merged, and the variant list is left empty instead of repeating the plain
      // runs.
      EXPECT_TRUE(prepared.variant.empty());
    }
  }
}

TEST(Extrema, RunsOnlyFor44To511Transitions) {
  struct Case {
    size_t runs;
    uint64_t width;
    bool ran;
  };
  // The last case uses runs of 7 samples because 513 runs of 8 would take 4104, above the 4096
  // that a profile may have.
  for (const Case& c : std::vector<Case>{{44, 8, false}, {45, 8, true}, {512, 8, true}, {513, 7, false}}) {
    std::vector<float> v = two_level(std::vector<uint64_t>(c.runs, c.width), 0.1f, 0.9f);
    ls::Scratch scratch;
    const mp::Reads r = mp::extrema_runs::decode_extrema_validated(v, 64, false, scratch);
    EXPECT_EQ(scratch.walk_ran, c.ran) << c.runs - 1 << " transitions";
    if (!c.ran) EXPECT_EQ(scratch.walk_steps, 0u);
    EXPECT_FALSE(r.truncated);
  }
}

TEST(Extrema, ReadsBlurredSymbolAndSplitsAtAmbiguousCrossings) {
  // A bar, the symbol, a bar whose falling edge wiggles around its midpoint level.
  const auto modules = dravik_test::ean13_modules(kCode);
  // The row is 143 modules, about 486 samples at 3.4 each, and fits in the 512 after the offset of
  // 13.
  std::vector<uint8_t> row(10, 0);
  row.insert(row.end(), 4, 1);
  row.insert(row.end(), 10, 0);
  row.insert(row.end(), modules.begin(), modules.end());
  row.insert(row.end(), 10, 0);
  row.insert(row.end(), 4, 1);
  row.insert(row.end(), 10, 0);
  dravik_test::ProfileStyle style;
  style.px_per_module = 3.4;
  style.offset_px = 13.0;
  style.blur_modules = 0.45;
  style.samples = 512;
  std::vector<float> v = dravik_test::render_profile(row, style);
  ls::Scratch scratch;
  const mp::Reads clean = mp::extrema_runs::decode_extrema_validated(v, 64, false, scratch);
  ASSERT_TRUE(scratch.walk_ran);
  EXPECT_FALSE(scratch.walk_ambiguous);
  ASSERT_EQ(clean.windows.size(), 1u);
  EXPECT_EQ(clean.windows[0].digits, dravik_test::ean13_digits(kCode));
  EXPECT_EQ(scratch.walk_decoder_calls, clean.decoder_calls);

  // Flatten the last bar's falling edge into a wiggle below the hysteresis.
  const auto tail = std::max_element(v.end() - 60, v.end());
  // The last 60 samples hold the closing bar but no part of the symbol, which ends near sample
  // 418. The level is midway between the bar's peak and the light after it, and the scan to the
  // right finds where the edge falls through it.
  const float level = (*tail + *std::min_element(tail, v.end())) / 2.0f;
  size_t at = static_cast<size_t>(tail - v.begin());
  while (v[at] > level) ++at;
  // Five samples around the crossing alternate 0.01 above and below the level, so the edge has no
  // single clear position.
  for (size_t i = at - 2; i < at + 3; ++i) v[i] = level + ((i % 2) ? 0.01f : -0.01f);
  const mp::Reads split = mp::extrema_runs::decode_extrema_validated(v, 64, false, scratch);
  EXPECT_TRUE(scratch.walk_ambiguous);
  // An unclear crossing ends the usable stretch there and not the whole profile, so the symbol
  // before it is still read.
  ASSERT_EQ(split.windows.size(), 1u);
  EXPECT_EQ(split.windows[0].digits, dravik_test::ean13_digits(kCode));
}

namespace {

// The order matters: the first four values are also the indices into the verdicts of the chain
// test, and None comes after them.
enum class Stage { Plain, Positions, LocalSignal, Extrema, None };

const char* stage_name(Stage s) {
  switch (s) {
    case Stage::Plain: return "plain run-width decoder";
    case Stage::Positions: return "decode_positions_mode";
    case Stage::LocalSignal: return "decode_local_variants_validated";
    case Stage::Extrema: return "decode_extrema_validated";
    case Stage::None: break;
  }
  return "none";
}

struct Degradation {
  std::string name;
  double blur = 0.0;   // sigma, modules
  double ink = 0.0;    // bar growth on each side, modules
  double noise = 0.0;  // sigma on [0, 1]
  double gradient = 0.0;
  int left_quiet = 16;
  int right_quiet = 16;
  bool mirrored = false;
  float dark = 0.95f;
  float light = 0.05f;
  // The first stage that should read the profile; later ones may read it too.
  Stage expected = Stage::Plain;
};

// A 512-sample profile at 4 samples per module: quiet zone, symbol, quiet zone, a
// 4-module bar and light; a short left quiet zone starts the profile.
std::vector<float> degraded_profile(const Degradation& d) {
  const auto modules = dravik_test::ean13_modules(kCode);
  std::vector<uint8_t> row(d.left_quiet, 0);
  row.insert(row.end(), modules.begin(), modules.end());
  row.insert(row.end(), d.right_quiet, 0);
  // This bar ends the right quiet zone, so its width is right_quiet and does not run on to the end
  // of the profile.
  row.insert(row.end(), 4, 1);
  row.insert(row.end(), 40, 0);
  dravik_test::ProfileStyle style;
  style.px_per_module = 4.0;
  style.blur_modules = d.blur;
  style.ink_spread = d.ink;
  style.noise = d.noise;
  style.dark = d.dark;
  style.light = d.light;
  // With 16 modules of quiet zone the offset is 66 - 64 = 2 samples, which centres the symbol. A
  // short left zone starts practically at 0 instead: with 6 modules, the first bar is at sample
  // 24.
  style.offset_px = d.left_quiet < 16 ? 1e-9 : (512.0 - 95 * 4.0) / 2.0 - d.left_quiet * 4.0;
  std::vector<float> v = dravik_test::render_profile(row, style);
  const float g = static_cast<float>(d.gradient);
  for (size_t i = 0; i < v.size(); ++i) {
    // Blends in a ramp that rises from left to right. With a gradient of 0.45, a light value of
    // 0.05 becomes about 0.03 at the left end and 0.48 at the right, close to the 0.5 threshold.
    v[i] = std::clamp(v[i] * (1.0f - g) + g * static_cast<float>(i) / 512.0f, 0.0f, 1.0f);
  }
  if (d.mirrored) std::reverse(v.begin(), v.end());
  return v;
}

// 1: the windows hold the symbol's digits and nothing else; -1: other digits.
int verdict(const mp::Reads& r) {
  bool right = false;
  bool wrong = false;
  // One window with other digits makes the verdict -1 even beside a right one; no windows at all
  // give 0.
  for (const mp::WindowRead& w : r.windows) (w.digits == dravik_test::ean13_digits(kCode) ? right : wrong) = true;
  return wrong ? -1 : (right ? 1 : 0);
}

}  // namespace

TEST(Chain, DegradedProfilesReadByTheStagesInOrder) {
  const std::vector<Degradation> table = {
      {.name = "clean"},
      {.name = "blur 0.55", .blur = 0.55},
      {.name = "blur 0.65", .blur = 0.65},
      {.name = "noise 0.12", .noise = 0.12},
      {.name = "quiet zones 6/3, blur 0.3", .blur = 0.3, .left_quiet = 6, .right_quiet = 3, .expected = Stage::Positions},
      {.name = "quiet zones 6/3, blur 0.5", .blur = 0.5, .left_quiet = 6, .right_quiet = 3, .expected = Stage::Positions},
      {.name = "quiet zones 3/6 (mirrored)", .blur = 0.3, .left_quiet = 6, .right_quiet = 3, .mirrored = true,
       .expected = Stage::Positions},
      {.name = "ink spread +0.15", .blur = 0.3, .ink = 0.15, .expected = Stage::LocalSignal},
      {.name = "ink spread -0.2", .blur = 0.3, .ink = -0.2, .expected = Stage::LocalSignal},
      {.name = "illumination gradient", .blur = 0.4, .gradient = 0.45, .expected = Stage::LocalSignal},
      {.name = "grey background, blur 0.5", .blur = 0.5, .light = 0.45f, .expected = Stage::LocalSignal},
      {.name = "quiet zones 6/3, ink spread -0.2", .blur = 0.3, .ink = -0.2, .left_quiet = 6, .right_quiet = 3,
       .expected = Stage::LocalSignal},
      {.name = "ink spread +0.2", .blur = 0.3, .ink = 0.2, .expected = Stage::Extrema},
      {.name = "blur 0.75", .blur = 0.75, .expected = Stage::None},
      {.name = "blur 1.0", .blur = 1.0, .expected = Stage::None},
  };
  ls::Scratch scratch;
  std::vector<mp::Run> runs;
  // Every stage runs on every profile, even after an earlier one has read it, so a wrong read by a
  // later stage is found as well. The scratch object and the run list are reused from row to row,
  // so each stage must replace what the last profile left in them.
  for (const Degradation& d : table) {
    const std::vector<float> v = degraded_profile(d);
    std::array<int, 4> verdicts{};
    const auto plain = barcode_research_core::run_profile::decode(v);
    verdicts[0] = plain.tag == 1 ? (plain.digits == dravik_test::ean13_digits(kCode) ? 1 : -1) : 0;

    ASSERT_EQ(mp::sample_runs(v, 64, runs), mp::kSampleOk);
    const std::span<const mp::Run> integer(runs);
    mp::Reads positions;
    for (const bool short_quiet : {false, true}) {
      for (const bool bias : {false, true}) {
        // Merges all four combinations of quiet-zone mode and bias, as the short mode refuses the
        // quiet zones that the normal one takes.
        positions = tr::merge_reads(std::move(positions), mp::decode_positions_mode(integer, 64, bias, short_quiet), 64);
      }
    }
    verdicts[1] = verdict(positions);

    scratch.prepare_validated(v);
    mp::Reads local = mp::decode_local_variants_validated(scratch.normalized, 64, true, scratch.prepared);
    local = tr::merge_reads(std::move(local), mp::decode_prepared_short(scratch.prepared, 64, true), 64);
    verdicts[2] = verdict(local);
    // Gets the raw samples, not the normalised ones used by the stage before.
    verdicts[3] = verdict(mp::extrema_runs::decode_extrema_validated(v, 64, true, scratch));

    Stage first = Stage::None;
    for (size_t s = 0; s < verdicts.size(); ++s) {
      EXPECT_GE(verdicts[s], 0) << d.name << ": " << stage_name(Stage(s)) << " read other digits";
      if (verdicts[s] == 1 && first == Stage::None) first = Stage(s);
    }
    // One side is made a std::string so that the names are compared by content and not by address.
    EXPECT_EQ(stage_name(first), std::string(stage_name(d.expected))) << d.name;
  }
}

TEST(Extrema, FirstRunStartsAtProfileStart) {
  // A quiet zone from the profile's start is the first edge run, one to its end the last;
  // a symbol beside either is read.
  for (const bool mirrored : {false, true}) {
    const std::vector<float> v = degraded_profile({.name = "clean", .blur = 0.3, .mirrored = mirrored});
    ls::Scratch scratch;
    const mp::Reads r = mp::extrema_runs::decode_extrema_validated(v, 64, false, scratch);
    ASSERT_FALSE(scratch.edge_runs.empty());
    EXPECT_EQ(scratch.edge_runs.front().start, 0.0);
    // The colour is taken from the sample and not assumed to be light: the closing bar starts at
    // sample 510, so mirroring brings it to the start of the profile.
    EXPECT_EQ(scratch.edge_runs.front().dark, v[0] >= 0.5f);
    EXPECT_EQ(scratch.edge_runs.back().end, 512.0);
    EXPECT_EQ(verdict(r), 1) << "mirrored " << mirrored;
  }
}

TEST(NeighbourhoodQuartile, AboveAgreesWithTheQuartileItself) {
  // Profiles of 1 to 60 runs with widths 1 to 9 (many ties), every index, every limit
  // around the widths: the counting test agrees with the ordered quartile.
  uint64_t state = 12345;
  const auto next_width = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Uses the high bits of the generator, whose low ones repeat with short periods. The result is
    // 1 to 9.
    return 1 + (state >> 33) % 9;
  };
  for (uint64_t count = 1; count <= 60; ++count) {
    std::vector<mp::Run> runs;
    uint64_t at = 0;
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t w = next_width();
      runs.push_back(mp::Run{at, at + w, k % 2 == 0});
      at += w;
    }
    for (uint64_t index = 0; index < count; ++index) {
      uint64_t examined = 0;
      const uint64_t quartile = mp::neighbourhood_quartile(runs, index, examined);
      // Limits 0 and 10 lie outside the possible widths, so the answer must be true for the first
      // and false for the second. A limit equal to the quartile counts as not above.
      for (uint64_t limit = 0; limit <= 10; ++limit) {
        EXPECT_EQ(mp::neighbourhood_quartile_above(runs, index, limit), limit < quartile)
            << "runs " << count << " index " << index << " limit " << limit;
      }
    }
  }
}
