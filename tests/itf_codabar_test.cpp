#include <gtest/gtest.h>
#include <zint.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "multiformat/linear/codabar.h"
#include "multiformat/linear/itf.h"
#include "support/linear_fixtures.h"

namespace lin = barcode_multiformat::linear;
using dravik_test::LinearLine;
using dravik_test::LinearRuns;

namespace {

constexpr uint32_t kItf = lin::bits::kItf;
constexpr uint32_t kCodabar = lin::bits::kCodabar;

using dravik_test::zint_module_runs;

// The reads of a libzint render in both directions.
std::vector<lin::Read> both_directions(int symbology, std::string_view data, float ppm, uint32_t formats,
                                       bool& truncated) {
  return dravik_test::walk_both_directions(zint_module_runs(symbology, data), ppm, formats, truncated);
}

// Module runs of a Codabar symbol: each character's elements (wide = 2), 1-module gaps.
std::vector<int> codabar_symbol(const std::string& text) {
  std::vector<int> runs;
  for (char c : text) {
    const uint8_t p = lin::CODABAR_PATTERNS[lin::CODABAR_ALPHABET.find(c)];
    if (!runs.empty()) runs.push_back(1);
    for (size_t i = 0; i < 7; ++i) runs.push_back((p >> (6 - i)) & 1 ? 2 : 1);
  }
  return runs;
}

}  // namespace

TEST(ItfRead, EveryDigitFromLibzintInOneDirectionAtEveryScale) {
  for (float ppm : {1.5f, 2.0f, 3.0f}) {
    // "12345678" carries no valid check digit and is read as it is; in "12341256" the pair
    // "12" begins like a stop pattern, without the quiet zone after it.
    for (const std::string& data : {std::string("12345678"), std::string("01234567899876543210"), std::string("0000"),
                                    std::string("12341256")}) {
      bool truncated = false;
      const auto reads = both_directions(BARCODE_C25INTER, data, ppm, kItf, truncated);
      ASSERT_EQ(reads.size(), 1u) << data << " " << ppm;
      EXPECT_EQ(reads[0].text, data);
      EXPECT_EQ(reads[0].format, std::string("ITF"));
      EXPECT_TRUE(reads[0].decoded);
      EXPECT_LT(reads[0].error, 0.05f);
      EXPECT_FALSE(truncated);
    }
  }
}

TEST(ItfRead, LengthLimits) {
  struct Case {
    size_t digits;
    bool reads;
    bool truncated;
  };
  const std::vector<Case> cases = {{2, false, false}, {4, true, false}, {78, true, false}, {80, false, true}};
  for (const Case& c : cases) {
    std::string data;
    for (size_t i = 0; i < c.digits; ++i) data += char('0' + (i * 7) % 10);
    const LinearRuns l = dravik_test::runs_from_module_runs(zint_module_runs(BARCODE_C25INTER, data));
    bool truncated = false;
    const auto read = lin::read_itf(l.runs, l.start, truncated);
    EXPECT_EQ(bool(read), c.reads) << c.digits;
    EXPECT_EQ(truncated, c.truncated) << c.digits;
    if (read) {
      EXPECT_EQ(read->text, data);
      EXPECT_EQ(read->end, l.end);
    }
  }
}

TEST(ItfRead, StopRatiosAndQuietZone) {
  std::vector<int> runs = zint_module_runs(BARCODE_C25INTER, "123456");
  ASSERT_EQ(runs[runs.size() - 3], 3);  // wide bar of the stop
  bool truncated = false;
  for (int wide : {3, 2}) {
    runs[runs.size() - 3] = wide;
    const LinearRuns l = dravik_test::runs_from_module_runs(runs);
    EXPECT_EQ(lin::read_itf(l.runs, l.start, truncated)->text, "123456") << wide;
  }
  // Seven start-pattern modules of margin before a symbol at a later run.
  for (const auto& [quiet, reads] : std::vector<std::pair<float, bool>>{{7.5f, true}, {6.5f, false}}) {
    LinearLine line;
    line.bar_before = true;
    line.quiet_modules = quiet;
    const LinearRuns l = dravik_test::runs_from_module_runs(runs, line);
    EXPECT_EQ(bool(lin::read_itf(l.runs, l.start, truncated)), reads) << quiet;
  }
}

// Each digit's five bars (or spaces) are split into narrow and wide on their own, so a run
// of a matrix symbol's modules (narrow one module in one digit, two in the next) passed as
// digits. A digit's narrow elements keep, within a factor of two, the width of those of the
// same colour before it: the bars of the second pair "34" of "123456" scaled by a factor.
TEST(ItfRead, NarrowWidthsKeepFromDigitToDigit) {
  struct Case {
    float bars;   // factor on the second pair's bars
    bool reads;
  };
  const std::vector<Case> cases = {{1.0f, true}, {1.5f, true}, {0.6f, true}, {2.0f, false}, {0.5f, false}};
  const LinearRuns clean = dravik_test::runs_from_module_runs(zint_module_runs(BARCODE_C25INTER, "123456"));
  for (const Case& c : cases) {
    LinearRuns l = clean;
    const size_t pair = l.start + 4 + 10;  // start pattern, first pair
    for (size_t i = 0; i < 10; i += 2) l.runs[pair + i] *= c.bars;
    bool truncated = false;
    const auto read = lin::read_itf(l.runs, l.start, truncated);
    EXPECT_EQ(bool(read), c.reads) << c.bars;
    if (read) EXPECT_EQ(read->text, "123456");
  }
}

// A digit whose narrow/wide split by run widths is a toss-up stands only where its
// elements' widths on the grey line split them the same way. "123456" at 4 px a module,
// crisp: a light band took the right part of the first pair's first wide bar (12 px),
// leaving `remnant` px of ink beside the narrow bars' 4, and the runs put that bar's end
// and the next bar's start `swing` px early (a threshold on a blurred, sampled line does
// so), which alone reads the next bar wide. Where the grey widths split the bars
// otherwise, or leave the split a toss-up too (the band left a narrow bar's ink), nothing
// is read.
TEST(ItfRead, TossUpDigitsStandWhereTheirGreyWidthsSplitThemAlike) {
  constexpr float kPx = 4.0f;
  constexpr uint8_t kPaper = 220, kInk = 30;
  struct Case {
    float remnant;
    float swing;
    bool grey;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {5.0f, 0.0f, true, "123456"},
      {5.0f, 0.7f, false, "223456"},
      {5.0f, 0.7f, true, std::nullopt},
      {4.0f, 0.3f, true, std::nullopt},
  };
  const LinearLine drawn{.px_per_module = kPx};
  const LinearRuns clean = dravik_test::runs_from_module_runs(zint_module_runs(BARCODE_C25INTER, "123456"), drawn);
  const size_t bar = clean.start + 4;  // the first pair's first bar, wide in "1"
  ASSERT_EQ(clean.runs[bar], 3 * kPx);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.remnant << " " << c.swing << " " << c.grey);
    std::vector<uint8_t> samples;
    for (size_t r = 0; r < clean.runs.size(); ++r) {
      const bool dark = lin::is_dark(r, clean.dark_first);
      samples.insert(samples.end(), size_t(clean.runs[r]), dark ? kInk : kPaper);
    }
    float at = 0.0f;
    for (size_t r = 0; r < bar; ++r) at += clean.runs[r];
    std::fill(samples.begin() + ptrdiff_t(at + c.remnant), samples.begin() + ptrdiff_t(at + 3 * kPx), kPaper);
    std::vector<float> runs = clean.runs;
    runs[bar] = c.remnant - c.swing;
    runs[bar + 1] = 4 * kPx - c.remnant;
    runs[bar + 2] = kPx + c.swing;
    std::vector<float> edges = {0.0f};
    for (float w : runs) edges.push_back(edges.back() + w);
    const lin::LineGrey grey{samples, edges};
    bool truncated = false;
    std::vector<lin::Read> reads;
    lin::decode_with_into(lin::readers(), runs, clean.dark_first, kItf, false, truncated, reads,
                          c.grey ? &grey : nullptr);
    ASSERT_EQ(reads.size(), c.text ? 1u : 0u);
    if (c.text) EXPECT_EQ(reads[0].text, *c.text);
  }
}

// Module runs of an ITF symbol whose wide elements are `wide` modules: start, the digit
// pairs (bars from the first digit, spaces from the second), stop.
std::vector<int> itf_symbol(const std::string& digits, int wide) {
  std::vector<int> runs = {1, 1, 1, 1};
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    const uint16_t bars = lin::ITF_PATTERNS[size_t(digits[i] - '0')];
    const uint16_t spaces = lin::ITF_PATTERNS[size_t(digits[i + 1] - '0')];
    for (int j = 4; j >= 0; --j) {
      runs.push_back((bars >> j) & 1 ? wide : 1);
      runs.push_back((spaces >> j) & 1 ? wide : 1);
    }
  }
  runs.insert(runs.end(), {wide, 1, 1});
  return runs;
}

// A light band that eats into a wide bar from the side of a wide space leaves the space
// wider than any element of the symbol, and beyond the wide bar's excess over a narrow one
// it leaves the bar narrower than a narrow bar. "4312" with wide elements of 2 modules at
// 4 px a module, crisp: the band takes `eaten` px from the left of the first pair's third
// bar (wide in "4", after the wide second space of "3"). The runs put the second bar's end
// half a pixel late (a threshold on a sampled line does so), and one glint in the widened
// space lifts the pair's lightest sample above the paper, so that each grey width counts
// the paper in its window as ink and the second bar, between two wide spaces, measures
// wider than the other narrow bars: both splits read the second bar wide ("2312"). The
// band took width from the third bar, which lies beside the widened space as the second
// does, so nothing tells which of them the band ate into, and nothing is read. A band that
// leaves the bar wider than a narrow one, or none, leaves the drawn text.
TEST(ItfRead, TossUpDigitBesideABandWidenedSpaceStandsOnlyWhereTheBandTookNoNarrowWidth) {
  constexpr float kPx = 4.0f;
  constexpr uint8_t kPaper = 220, kInk = 30, kGlint = 232;
  struct Case {
    float eaten;
    float swing;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {6.0f, 0.5f, std::nullopt},
      {3.0f, 0.5f, "4312"},
      {0.0f, 0.0f, "4312"},
  };
  const LinearLine drawn{.px_per_module = kPx};
  const LinearRuns clean = dravik_test::runs_from_module_runs(itf_symbol("4312", 2), drawn);
  const size_t bar = clean.start + 4 + 4;  // the first pair's third bar, wide in "4"
  ASSERT_EQ(clean.runs[bar], 2 * kPx);
  ASSERT_EQ(clean.runs[bar - 1], 2 * kPx);  // the second space, wide in "3"
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.eaten << " " << c.swing);
    std::vector<float> runs = clean.runs;
    runs[bar - 1] += c.eaten;
    runs[bar] -= c.eaten;
    std::vector<uint8_t> samples;
    for (size_t r = 0; r < runs.size(); ++r) {
      samples.insert(samples.end(), size_t(runs[r]), lin::is_dark(r, clean.dark_first) ? kInk : kPaper);
      if (r == bar - 1) samples[samples.size() - size_t(0.5f * runs[r])] = kGlint;
    }
    runs[bar - 2] += c.swing;
    runs[bar - 1] -= c.swing;
    std::vector<float> edges = {0.0f};
    for (float w : runs) edges.push_back(edges.back() + w);
    const lin::LineGrey grey{samples, edges};
    bool truncated = false;
    std::vector<lin::Read> reads;
    lin::decode_with_into(lin::readers(), runs, clean.dark_first, kItf, false, truncated, reads, &grey);
    ASSERT_EQ(reads.size(), c.text ? 1u : 0u);
    if (c.text) EXPECT_EQ(reads[0].text, *c.text);
  }
}

// Beyond an ITF read's start (runs in reverse order, the light gap first): a neighbouring
// EAN-13 of 1.5 px modules, read backwards, decodes as digit pairs back to its guard and
// quiet zone on the ITF read's pair grid, but each pair spans ten of the read's 2.57 px
// modules, too few for a pair of the read's own symbol: the read is no piece of it.
TEST(ItfGap, FinerBarsBeforeTheStartAreNoHeadOfTheSymbol) {
  const std::vector<float> runs = {
      60.5328331f, 1.46660614f, 1.51153564f, 1.48846436f, 1.48934174f, 4.51183319f, 3.0246048f, 1.4562912f,
      3.53231812f, 2.9979248f, 1.47718048f, 3.03678894f, 1.47669983f, 4.5014267f, 3.02928925f, 1.46660614f,
      1.51153564f, 1.47632599f, 6.03785706f, 1.45632172f, 3.02928925f, 4.50095367f, 1.49940491f, 1.47637177f,
      3.03777313f, 1.45633698f, 4.54371643f, 1.45632935f, 2.05151367f, 1.46656799f, 1.51153564f, 1.48847961f,
      1.5115509f, 1.47639465f, 6.03778076f, 1.47822571f, 1.49897766f, 3.00930786f, 1.47723389f, 4.52281189f,
      1.4994812f, 1.47637939f, 4.54554749f, 1.45451355f, 3.02635193f, 2.98687744f, 3.01318359f, 2.99783325f,
      1.49949646f, 1.48846436f, 1.48930359f, 3.51184082f, 4.51013184f, 4.50090027f, 1.47724915f, 3.0368042f,
      1.48931885f, 1.48847961f, 1.5115509f, 1.46658325f};
  const float u = 2.5714066f;
  EXPECT_FALSE(lin::itf_gap_in_symbol_reversed(runs, 0, u, u, u));
}

// Beyond an ITF read's end (the light gap first): an ITF-14 "46158682828473" of 1.5 px
// modules whose fifth pair a light band covers but for its first bar, space and bar, which
// end the digits before the band like a stop pattern. Two pairs and the stop pattern follow
// the band; they are the rest of the symbol when they lie on the grid of the pairs before
// it, and no rest when the band is half a pair longer.
TEST(ItfGap, TwoPairsOnTheGridAfterTheGapAreTheRestOfTheSymbol) {
  const std::vector<int> modules = zint_module_runs(BARCODE_C25INTER, "46158682828473");
  ASSERT_EQ(modules.size(), 4u + 7u * 10u + 3u);
  const size_t cut = 4 + 4 * 10 + 3;  // after the read's stop-like first runs of pair five
  const size_t rest = 4 + 5 * 10;     // pair six
  const float u = 1.5f;
  for (const auto& [extra, resumes] : std::vector<std::pair<float, bool>>{{0.0f, true}, {9.0f, false}}) {
    float gap = extra;
    for (size_t i = cut; i < rest; ++i) gap += float(modules[i]);
    std::vector<float> runs = {gap * u};
    for (size_t i = rest; i < modules.size(); ++i) runs.push_back(float(modules[i]) * u);
    runs.push_back(12.0f * u);
    EXPECT_EQ(lin::itf_gap_in_symbol(runs, 0, u, u, u, false), resumes) << extra;
  }
}

// Beyond a piece of an ITF symbol that a light band cut (the gap first, 1.5 px modules):
// the symbol's head before a piece's start, or its rest after a piece's end, is found past
// the band on the grid of the pair the band cut; a symbol of its own there is no rest.
TEST(ItfGap, HeadsAndRestsBeyondABand) {
  const float u = 1.5f;
  struct Case {
    const char* what;
    const char* symbol;
    size_t pair;            // the pair the band cuts (0 the first)
    size_t band_from;       // its first run under the band (0 the pair's first run)
    size_t band_to;         // one past its last run under the band
    bool head;              // the piece begins after the band (else it ends before it)
    float extra;            // modules added to the gap
    float spread;           // modules added to every bar and taken from every space
    const char* neighbour;  // a symbol of its own drawn 12 modules after the piece instead
    bool breaks_first;      // that neighbour's first pair unreadable (a narrow bar widened)
    bool resumes;
  };
  const Case cases[] = {
      // The piece begins with the last four runs of "56", all narrow, as a start pattern.
      {"head of one pair back to the start", "12563478", 1, 1, 6, true, 0.0f, 0.0f, nullptr, false, true},
      {"head of one pair half a pair off the grid", "12563478", 1, 1, 6, true, 9.0f, 0.0f, nullptr, false, false},
      {"head of two pairs, ink spread", "1234563478", 2, 1, 6, true, 0.0f, 0.25f, nullptr, false, true},
      // The piece ends with the first three runs of "56" (a wide bar, a narrow space and a
      // narrow bar); after the band its last two runs and the first two of "00" look like
      // a start pattern, off the grid of the pairs that follow.
      {"rest after a start-like remnant", "1234560078", 2, 3, 8, false, 0.0f, 0.0f, nullptr, false, true},
      {"a symbol of its own after the gap", "1234", 0, 0, 0, false, 0.0f, 0.0f, "12345678", false, false},
      {"a symbol of its own, its first pair unreadable", "1234", 0, 0, 0, false, 0.0f, 0.0f, "12345678", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> modules = zint_module_runs(BARCODE_C25INTER, c.symbol);
    ASSERT_FALSE(modules.empty());
    std::vector<float> runs;
    auto push = [&](float modules_wide, bool bar) {
      runs.push_back((modules_wide + (bar ? c.spread : -c.spread)) * u);
    };
    const size_t cut = 4 + 10 * c.pair;  // the cut pair's first run
    if (c.neighbour) {
      // A whole symbol read up to its stop, 12 light modules, then the neighbour.
      std::vector<int> other = zint_module_runs(BARCODE_C25INTER, c.neighbour);
      if (c.breaks_first) other[4 + 2] = 3;
      runs.push_back(12.0f * u);
      for (size_t i = 0; i < other.size(); ++i) push(float(other[i]), i % 2 == 0);
    } else if (c.head) {
      // Read backwards from the piece's start (run 6 of the cut pair): the light gap over
      // runs band_from .. 5 and the light run before them, then the head.
      float gap = c.extra;
      for (size_t i = cut + c.band_from - (c.band_from % 2 == 0 ? 1 : 0); i < cut + 6; ++i) gap += float(modules[i]);
      runs.push_back(gap * u);
      for (size_t i = cut + c.band_from - (c.band_from % 2 == 0 ? 1 : 0); i-- > 0;) push(float(modules[i]), i % 2 == 0);
    } else {
      float gap = c.extra;
      for (size_t i = cut + c.band_from; i < cut + c.band_to; ++i) gap += float(modules[i]);
      runs.push_back(gap * u);
      for (size_t i = cut + c.band_to; i < modules.size(); ++i) push(float(modules[i]), i % 2 == 0);
    }
    runs.push_back(12.0f * u);
    const bool resumes = c.head ? lin::itf_gap_in_symbol_reversed(runs, 0, u, u, u)
                                : lin::itf_gap_in_symbol(runs, 0, u, u, u, false);
    EXPECT_EQ(resumes, c.resumes);
  }
}

// The runs of an ITF read (2 px modules) end in a stop pattern whose wide bar is a narrow
// bar of the read where a band took the wide bar of a pair that begins with a narrow bar
// and a narrow space but for a sliver: the read is the digits before the band.
TEST(ItfStop, ANarrowBarSpaceAndSliverBeginAPair) {
  const std::vector<int> modules = zint_module_runs(BARCODE_C25INTER, "123496");
  ASSERT_EQ(modules.size(), 4u + 3u * 10u + 3u);
  auto runs_of = [](std::vector<int> m) {
    std::vector<float> runs;
    for (int w : m) runs.push_back(2.0f * float(w));
    return runs;
  };
  // "96" begins with a narrow bar, a narrow space and a wide bar.
  std::vector<int> piece(modules.begin(), modules.begin() + 4 + 2 * 10 + 3);
  ASSERT_EQ(piece.back(), 3);
  piece.back() = 1;
  std::vector<int> miscounted = piece;
  miscounted.pop_back();
  miscounted.pop_back();
  EXPECT_FALSE(lin::itf_stop_begins_pair(runs_of(modules)));
  EXPECT_TRUE(lin::itf_stop_begins_pair(runs_of(piece)));
  EXPECT_FALSE(lin::itf_stop_begins_pair(runs_of(miscounted)));
}

TEST(CodabarRead, EveryCharacterFromLibzintInOneDirectionAtEveryScale) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A1234B", "1234"},
      {"A0123456789B", "0123456789"},
      {"C-$:/.+D", "-$:/.+"},
  };
  for (float ppm : {1.5f, 2.0f, 3.0f}) {
    for (const auto& [data, text] : cases) {
      bool truncated = false;
      const auto reads = both_directions(BARCODE_CODABAR, data, ppm, kCodabar, truncated);
      ASSERT_EQ(reads.size(), 1u) << data << " " << ppm;
      EXPECT_EQ(reads[0].text, text);
      EXPECT_EQ(reads[0].format, std::string("Codabar"));
      EXPECT_TRUE(reads[0].decoded);
      EXPECT_LT(reads[0].error, 0.05f);
    }
  }
  // Each start and stop letter.
  for (const std::string data : {"A12B", "A123A", "B123C", "C123D", "D123A"}) {
    const LinearRuns l = dravik_test::runs_from_module_runs(zint_module_runs(BARCODE_CODABAR, data));
    bool truncated = false;
    const auto read = lin::read_codabar(l.runs, l.start, truncated);
    EXPECT_EQ(bool(read), data != "A12B") << data;
    if (read) {
      EXPECT_EQ(read->text, "123");
    }
  }
}

TEST(CodabarRead, WholeSymbolRatiosAndLength) {
  struct Case {
    float wide_bar, wide_space;
    bool reads;
  };
  // Characters classify alone with wide spaces 1.3 narrow, but the symbol's space classes fail.
  const std::vector<Case> cases = {{2.0f, 2.0f, true}, {2.5f, 1.5f, true}, {2.5f, 1.3f, false}};
  for (const Case& c : cases) {
    const std::vector<int> modules = codabar_symbol("A1234B");
    std::vector<float> runs = {10.0f};
    for (size_t i = 0; i < modules.size(); ++i)
      runs.push_back(modules[i] == 2 ? (i % 2 == 0 ? c.wide_bar : c.wide_space) : 1.0f);
    runs.push_back(10.0f);
    for (float& w : runs) w *= 2.0f;
    bool truncated = false;
    const auto read = lin::read_codabar(runs, 1, truncated);
    EXPECT_EQ(bool(read), c.reads) << c.wide_space;
    const auto first = lin::codabar_one(std::span<const float>(runs).subspan(9));
    ASSERT_TRUE(first);
    EXPECT_EQ(lin::CODABAR_ALPHABET[first->index], '1');
  }
  for (const auto& [count, reads] : std::vector<std::pair<size_t, bool>>{{127, true}, {128, false}}) {
    std::string text(count + 2, '7');
    text.front() = 'A';
    text.back() = 'B';
    const LinearRuns l = dravik_test::runs_from_module_runs(codabar_symbol(text));
    bool truncated = false;
    const auto read = lin::read_codabar(l.runs, l.start, truncated);
    EXPECT_EQ(bool(read), reads) << count;
    EXPECT_EQ(truncated, !reads) << count;
  }
}

// The walk of Codabar alone reads what the general walk reads with the Codabar mask alone:
// symbols at several scales and gains in both directions, two symbols on one line, a
// symbol past the character cap, and integer-width lines of random runs (the engine's
// second Codabar pass), whose many wide light runs reach the reader's early tests.
TEST(CodabarWalk, AloneMatchesTheGeneralWalk) {
  std::vector<std::vector<float>> lines;
  for (const std::string data : {"A1234B", "C-$:/.+D", "D0123456789A"}) {
    for (const float ppm : {1.0f, 2.0f, 3.0f}) {
      for (const float gain : {0.0f, 0.3f}) {
        for (const bool reversed : {false, true}) {
          LinearLine line;
          line.px_per_module = ppm;
          line.bar_gain = gain;
          line.reversed = reversed;
          line.bar_before = gain > 0.0f;
          lines.push_back(dravik_test::runs_from_module_runs(codabar_symbol(data), line).runs);
        }
      }
    }
  }
  std::vector<int> two = codabar_symbol("A12B");
  two.push_back(12);
  const std::vector<int> second = codabar_symbol("C345D");
  two.insert(two.end(), second.begin(), second.end());
  lines.push_back(dravik_test::runs_from_module_runs(two).runs);
  lines.push_back(dravik_test::runs_from_module_runs(codabar_symbol("A" + std::string(128, '7') + "B")).runs);
  std::mt19937 rng(41);
  for (size_t k = 0; k < 200; ++k) {
    std::vector<float> runs(16 + rng() % 120);
    for (float& w : runs) w = static_cast<float>(1 + rng() % (k % 2 == 0 ? 4 : 12));
    lines.push_back(runs);
  }
  size_t reads = 0, truncations = 0;
  for (const std::vector<float>& runs : lines) {
    for (const bool dark_first : {false, true}) {
      bool general_truncated = false, alone_truncated = false;
      const auto general = lin::decode_impl(runs, dark_first, kCodabar, true, general_truncated);
      std::vector<lin::Read> alone = {lin::Read{}};  // appended to
      lin::decode_codabar_into(runs, dark_first, true, alone_truncated, alone);
      ASSERT_EQ(alone.size(), general.size() + 1);
      for (size_t i = 0; i < general.size(); ++i) {
        EXPECT_EQ(alone[i + 1].text, general[i].text);
        EXPECT_EQ(alone[i + 1].start, general[i].start);
        EXPECT_EQ(alone[i + 1].end, general[i].end);
        EXPECT_EQ(alone[i + 1].error, general[i].error);
        EXPECT_EQ(alone[i + 1].decoded, general[i].decoded);
      }
      EXPECT_EQ(alone_truncated, general_truncated);
      reads += general.size();
      truncations += general_truncated ? 1 : 0;
    }
  }
  // The lines do hold symbols the walks read, and one the cap cuts.
  EXPECT_GE(reads, 12u);
  EXPECT_GE(truncations, 1u);
}
