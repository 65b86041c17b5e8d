#include "multiformat/linear/code128.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/linear_fixtures.h"

namespace lin = barcode_multiformat::linear;
using dravik_test::LinearLine;
using dravik_test::LinearRuns;

namespace {

constexpr uint32_t kCode128 = lin::bits::kCode128;

// Module runs of a symbol with these values (start first, check last) and the stop.
std::vector<int> symbol_from_values(const std::vector<uint64_t>& values) {
  std::vector<int> runs;
  for (uint64_t v : values) {
    for (uint8_t k : lin::C128_PATTERNS[v]) runs.push_back(k);
  }
  for (int k : {2, 3, 3, 1, 1, 1, 2}) runs.push_back(k);
  return runs;
}

// Values (start first) with their check character appended.
std::vector<uint64_t> with_check(std::vector<uint64_t> values) {
  uint64_t sum = values[0];
  for (size_t i = 1; i < values.size(); ++i) sum += i * values[i];
  values.push_back(sum % 103);
  return values;
}

// The values of a read symbol, start character to check character, matched one by one.
std::vector<uint64_t> read_values(const LinearRuns& l) {
  std::vector<uint64_t> values;
  for (size_t p = l.start; p + 7 <= l.end; p += 6) values.push_back(lin::c128_match(std::span<const float>(l.runs).subspan(p), 0, 107)->value);
  return values;
}

LinearRuns zint_line(int symbology, std::string_view data, const LinearLine& line = {}, int input_mode = DATA_MODE) {
  dravik_test::ZintOptions options;
  options.input_mode = input_mode;
  auto l = dravik_test::zint_runs(symbology, data, line, options);
  EXPECT_TRUE(l) << data;
  return l ? *l : LinearRuns{};
}

// The reads of a libzint render in both directions.
std::vector<lin::Read> both_directions(std::string_view data, float ppm, int symbology = BARCODE_CODE128,
                                       int input_mode = DATA_MODE) {
  dravik_test::ZintOptions options;
  options.input_mode = input_mode;
  bool truncated = false;
  auto reads = dravik_test::walk_both_directions(dravik_test::zint_module_runs(symbology, data, options), ppm,
                                                 kCode128, truncated);
  EXPECT_FALSE(truncated);
  return reads;
}

}  // namespace

TEST(Code128Read, LibzintRendersReadInOneDirectionAtEveryScale) {
  for (float ppm : {1.5f, 2.0f, 3.0f}) {
    const auto reads = both_directions("ABC-123", ppm);
    ASSERT_EQ(reads.size(), 1u) << ppm;
    EXPECT_EQ(reads[0].text, "ABC-123");
    EXPECT_EQ(reads[0].format, std::string("Code128"));
    EXPECT_TRUE(reads[0].decoded);
    EXPECT_FALSE(reads[0].gs1);
    EXPECT_LT(reads[0].error, 0.05f);
  }
}

TEST(Code128Read, Gs1AndExtendedCharacters) {
  struct Case {
    int symbology;
    int input_mode;
    std::string data;
    std::string text;
    bool gs1;
  };
  const std::vector<Case> cases = {
      {BARCODE_GS1_128, GS1_MODE, "[01]09501234567891[10]AB12", "010950123456789110AB12", true},
      {BARCODE_GS1_128, GS1_MODE, "[10]AB12[01]09501234567891", "10AB12\x1d" "0109501234567891", true},
      {BARCODE_CODE128, DATA_MODE, "\xc1", "\xc3\x81", false},              // FNC4 + "A" → U+00C1
      {BARCODE_CODE128, DATA_MODE, "a\x01" "b", "a\x01" "b", false},       // a control character in set B
      {BARCODE_CODE128, DATA_MODE, "12345678", "12345678", false},          // set C
  };
  for (const Case& c : cases) {
    const auto reads = both_directions(c.data, 2.0f, c.symbology, c.input_mode);
    ASSERT_EQ(reads.size(), 1u) << c.data;
    EXPECT_EQ(reads[0].text, c.text) << c.data;
    EXPECT_EQ(reads[0].gs1, c.gs1) << c.data;
  }
}

TEST(Code128Read, EveryPatternIsReadFromLibzintRenders) {
  std::set<uint64_t> seen;
  std::string printable, controls, pairs;
  for (int c = 32; c < 128; ++c) printable += char(c);
  for (int c = 0; c < 32; ++c) controls += char(c);
  for (int d = 0; d < 100; ++d) pairs += std::to_string(d / 10) + std::to_string(d % 10);
  struct Case {
    int symbology;
    int input_mode;
    std::string data;
  };
  const std::vector<Case> cases = {
      {BARCODE_CODE128, DATA_MODE, printable.substr(0, 48)},
      {BARCODE_CODE128, DATA_MODE, printable.substr(48)},
      {BARCODE_CODE128, DATA_MODE, controls},
      {BARCODE_CODE128, DATA_MODE, pairs.substr(0, 100)},
      {BARCODE_CODE128, DATA_MODE, pairs.substr(100)},
      {BARCODE_CODE128, DATA_MODE, "abc\x01" "def"},        // SHIFT
      {BARCODE_CODE128, DATA_MODE, "\x01" "abc"},           // START A, CODE B
      {BARCODE_CODE128, DATA_MODE, "a\x01\x02\x03\x04"},    // CODE A
      {BARCODE_CODE128, DATA_MODE, "AB123456"},              // CODE C
      {BARCODE_CODE128, DATA_MODE, "\x81\xc1\xe1"},          // FNC4 in set A and B
      {BARCODE_CODE128, DATA_MODE, "A?"},                     // check character 96 (FNC3)
      {BARCODE_CODE128, DATA_MODE, "As"},                     // check character 97 (FNC2)
      {BARCODE_GS1_128, GS1_MODE, "[10]AB12[01]09501234567891"},
  };
  for (const Case& c : cases) {
    {
      const LinearRuns l = zint_line(c.symbology, c.data, {}, c.input_mode);
      bool truncated = false;
      const auto read = lin::read_code128(l.runs, l.start, false, truncated);
      ASSERT_TRUE(read) << c.data;
      EXPECT_EQ(read->end, l.end);
      if (c.symbology == BARCODE_CODE128) {
        // Bytes of 0x80 and above read back as their code points in UTF-8.
        std::string expected;
        for (unsigned char b : c.data) {
          if (b < 0x80) {
            expected += char(b);
          } else {
            expected += char(0xC0 | (b >> 6));
            expected += char(0x80 | (b & 0x3F));
          }
        }
        EXPECT_EQ(read->text, expected);
      }
      for (uint64_t v : read_values(l)) seen.insert(v);
      seen.insert(lin::c128_match(std::span<const float>(l.runs).subspan(l.end - 7), 0, 107)->value);
    }
  }
  EXPECT_EQ(seen.size(), lin::kC128Patterns);
}

TEST(Code128Read, CheckMismatchIsLocatedOnly) {
  // The libzint render of "ABC-123" with its check character replaced by the next value.
  std::vector<int> runs = dravik_test::zint_module_runs(BARCODE_CODE128, "ABC-123");
  const size_t check_at = runs.size() - 7 - 6;
  uint64_t check = 0;
  for (uint64_t v = 0; v < 103; ++v) {
    if (std::equal(lin::C128_PATTERNS[v].begin(), lin::C128_PATTERNS[v].end(), runs.begin() + long(check_at))) check = v;
  }
  const auto& wrong = lin::C128_PATTERNS[(check + 1) % 103];
  std::copy(wrong.begin(), wrong.end(), runs.begin() + long(check_at));
  for (float ppm : {1.5f, 3.0f}) {
    bool truncated = false;
    const auto reads = dravik_test::walk_both_directions(runs, ppm, kCode128, truncated);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0].decoded);
    EXPECT_TRUE(reads[0].text.empty());
    EXPECT_FALSE(reads[0].gs1);
    EXPECT_EQ(reads[0].format, std::string("Code128"));
  }
  // Without keep_located a mismatch gives nothing.
  const LinearRuns l = dravik_test::runs_from_module_runs(runs);
  bool truncated = false;
  EXPECT_TRUE(dravik_test::walk(l, kCode128, false, truncated).empty());
  EXPECT_FALSE(lin::read_code128(l.runs, l.start, false, truncated));
  const auto located = lin::read_code128(l.runs, l.start, true, truncated);
  ASSERT_TRUE(located);
  EXPECT_EQ(located->start, l.start);
  EXPECT_EQ(located->end, l.end);
}

TEST(Code128Read, ValueCapSetsTruncated) {
  struct Case {
    size_t characters;
    bool reads;
  };
  // Start value, characters and check character together may hold 255 values.
  for (const Case& c : std::vector<Case>{{252, true}, {253, true}, {254, false}}) {
    std::vector<uint64_t> values = {104};
    values.insert(values.end(), c.characters, 33);
    const LinearRuns l = dravik_test::runs_from_module_runs(symbol_from_values(with_check(values)));
    bool truncated = false;
    const auto read = lin::read_code128(l.runs, l.start, true, truncated);
    EXPECT_EQ(bool(read), c.reads) << c.characters;
    EXPECT_EQ(truncated, !c.reads) << c.characters;
    if (read) {
      EXPECT_EQ(read->text, std::string(c.characters, 'A'));
    }
  }
}

TEST(Code128Read, QuietZonesAndStop) {
  struct Case {
    float quiet;
    bool bar_before;
    bool reads;
  };
  // 2.5 start-character modules before and after the symbol.
  const std::vector<Case> cases = {{3.0f, true, true}, {2.6f, true, true}, {2.4f, true, false}, {0.5f, false, true}};
  for (const Case& c : cases) {
    LinearLine line;
    line.quiet_modules = c.quiet;
    line.bar_before = c.bar_before;
    const LinearRuns l = zint_line(BARCODE_CODE128, "ABC", line);
    bool truncated = false;
    EXPECT_EQ(bool(lin::read_code128(l.runs, l.start, true, truncated)), c.reads) << c.quiet;
  }
  // A line cut inside the stop pattern.
  const LinearRuns l = zint_line(BARCODE_CODE128, "ABC");
  const std::vector<float> cut(l.runs.begin(), l.runs.begin() + long(l.end) - 1);
  bool truncated = false;
  EXPECT_FALSE(lin::read_code128(cut, l.start, true, truncated));
}

// A line that enters a symbol at a data character one module off a start character in two
// elements (value 12, 112232, against START C, 211232) must not read the symbol's tail
// from there: the tail passes the check character about once in a hundred. The start is
// the pattern it fits clearly best; with the check computed for START C, the real start
// reads the text and the data character reads nothing, at every module size and with a
// blurred start that fits a data pattern a little better than its own.
TEST(Code128Read, DataCharacterIsNoStartCharacter) {
  struct Case {
    std::vector<int> start;
    const char* text;  // "" for no read
  };
  const std::vector<Case> cases = {
      {{2, 1, 1, 2, 3, 2}, "1234"},  // START C
      {{1, 1, 2, 2, 3, 2}, ""},      // value 12
  };
  // Values 12 and 34 and the check of START C 12 34.
  const std::vector<uint64_t> tail = with_check({105, 12, 34});
  for (const Case& c : cases) {
    std::vector<int> runs = c.start;
    const std::vector<int> rest = symbol_from_values({tail.begin() + 1, tail.end()});
    runs.insert(runs.end(), rest.begin(), rest.end());
    for (float ppm : {1.0f, 2.0f, 3.5f}) {
      LinearLine line;
      line.px_per_module = ppm;
      const LinearRuns l = dravik_test::runs_from_module_runs(runs, line);
      bool truncated = false;
      const auto read = lin::read_code128(l.runs, l.start, true, truncated);
      EXPECT_EQ(read ? read->text : std::string(), c.text) << ppm;
    }
  }
  // START C blurred towards value 12 (first bar 1.4 modules, second 1.6): value 12 fits it
  // better by 0.4 module, and it is still read as START C.
  LinearLine line;
  line.px_per_module = 3.0f;
  LinearRuns l = dravik_test::runs_from_module_runs(symbol_from_values(tail), line);
  l.runs[l.start] = 4.2f;
  l.runs[l.start + 2] = 4.8f;
  bool truncated = false;
  const auto read = lin::read_code128(l.runs, l.start, true, truncated);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "1234");
}

// Every character of a symbol spans eleven modules, whatever the bar gain: widths whose
// characters each fit a pattern at a module of their own are no symbol. One character's
// widths scaled (its pattern and the check kept) read while its span stays within two
// modules of its neighbours', at every module size; the start may measure short or long,
// as where a line enters the symbol across the end of its first bar.
TEST(Code128Read, CharactersSpanTheSymbolsModule) {
  struct Case {
    size_t character;  // 0 the start, 1 .. 2 the data, 3 the check
    float scale;
    const char* text;  // "" for no read
  };
  const Case cases[] = {
      {1, 1.0f, "1234"}, {1, 1.15f, "1234"}, {1, 0.87f, "1234"}, {1, 1.3f, ""},
      {2, 0.75f, ""},    {3, 1.3f, ""},      {0, 0.6f, "1234"},  {0, 1.4f, "1234"},
  };
  const std::vector<int> modules = symbol_from_values(with_check({105, 12, 34}));
  for (const Case& c : cases) {
    for (float ppm : {1.5f, 3.0f}) {
      LinearLine line;
      line.px_per_module = ppm;
      LinearRuns l = dravik_test::runs_from_module_runs(modules, line);
      for (size_t i = 0; i < 6; ++i) l.runs[l.start + 6 * c.character + i] *= c.scale;
      bool truncated = false;
      const auto read = lin::read_code128(l.runs, l.start, true, truncated);
      EXPECT_EQ(read && read->decoded ? read->text : std::string(), c.text)
          << "character " << c.character << " scaled " << c.scale << " at " << ppm << " px";
    }
  }
}

TEST(Code128Match, BestMatchAndMinimumModule) {
  const std::vector<float> exact = {2, 1, 1, 2, 1, 4};  // START B
  const auto m = lin::c128_match(exact, 103, 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->value, 104u);
  EXPECT_EQ(m->error, 0.0f);
  EXPECT_EQ(lin::c128_match(exact, 0, 107)->value, 104u);
  EXPECT_FALSE(lin::c128_match(exact, 0, 100));  // START B is not among 0 .. 99
  EXPECT_FALSE(lin::c128_match(std::span<const float>(exact).first(5), 0, 107));
  const std::vector<float> small = {1.2f, 0.6f, 0.6f, 1.2f, 0.6f, 2.4f};  // module 0.6
  EXPECT_FALSE(lin::c128_match(small, 0, 107));
  // Halfway between two patterns: the margin to the second best is too small.
  const std::vector<float> between = {2, 1, 1, 2, 2, 3};  // START B and START C tie
  EXPECT_FALSE(lin::c128_match(between, 103, 3));
}

// The match over any range of values is the best-match rule over every pattern of the
// range, each fitted as Σ|w − k·u| / Σw (kReject with an element off by more than u):
// widths near every pattern, with noise that moves some of them between patterns.
TEST(Code128Match, AgreesWithFittingEachPatternOfTheRange) {
  std::mt19937 rng(128);
  std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
  const std::vector<std::pair<uint64_t, uint64_t>> ranges = {{0, 107}, {103, 3}, {0, 100}, {60, 10}, {106, 1}};
  size_t accepted = 0;
  for (size_t trial = 0; trial < 3000; ++trial) {
    const auto& pattern = lin::C128_PATTERNS[trial % lin::C128_PATTERNS.size()];
    const float module = 1.0f + 0.5f * float(trial % 5);
    std::vector<float> widths;
    for (uint8_t k : pattern) widths.push_back(std::max(0.1f, float(k) * module + noise(rng) * module));
    float total = 0.0f;
    for (float w : widths) total += w;
    const float u = total / 11.0f;
    for (const auto& [first, count] : ranges) {
      lin::BestMatch best;
      for (uint64_t v = first; v < first + count; ++v) {
        float sum = 0.0f;
        bool within = true;
        for (size_t i = 0; i < 6; ++i) {
          const float d = std::fabs(widths[i] - float(lin::C128_PATTERNS[v][i]) * u);
          within = within && !(d > u);
          sum += d;
        }
        best.offer(v, within ? sum / total : lin::kReject);
      }
      const auto expected = best.accepted();
      const auto got = lin::c128_match(widths, first, count);
      ASSERT_EQ(got.has_value(), expected.has_value()) << "trial " << trial << " range " << first;
      if (!got) continue;
      ++accepted;
      EXPECT_EQ(got->value, expected->first);
      EXPECT_EQ(got->error, expected->second);
    }
  }
  EXPECT_GT(accepted, 1000u);
}

TEST(Code128Text, CodeSetsShiftsAndFunctionCharacters) {
  struct Case {
    std::vector<uint64_t> values;
    std::optional<std::string> text;
    bool gs1;
  };
  const std::vector<Case> cases = {
      {{104, 33}, "A", false},
      {{103, 65}, "\x01", false},
      {{105, 12, 34}, "1234", false},
      {{105, 102, 10, 12}, "1012", true},
      {{105, 10, 102, 12}, "10\x1d" "12", false},
      {{104, 102, 33}, "A", true},
      {{104, 100, 33}, "\xc3\x81", false},                      // FNC4 once
      {{103, 101, 33}, "\xc3\x81", false},                      // FNC4 in set A
      {{104, 100, 100, 33, 33}, "\xc3\x81\xc3\x81", false},     // latched
      {{104, 100, 100, 33, 100, 33, 33}, "\xc3\x81" "A\xc3\x81", false},  // one back to base
      {{104, 98, 65, 33}, "\x01" "A", false},                   // SHIFT to set A for one character
      {{103, 98, 65, 65}, "a\x01", false},                      // SHIFT to set B
      {{104, 98, 99, 12, 100, 65}, "12\x01", false},            // SHIFT survives set C
      {{104, 99, 12, 100, 33}, "12A", false},
      {{105, 101, 65}, "\x01", false},
      {{104, 102}, std::nullopt, false},                         // nothing but FNC1
      {{104, 33, 98}, std::nullopt, false},                      // pending SHIFT
      {{104, 33, 100}, std::nullopt, false},                     // pending FNC4
      {{104, 96, 33}, std::nullopt, false},                      // FNC3
      {{104, 97, 33}, std::nullopt, false},                      // FNC2
      {{105, 103}, std::nullopt, false},
      {{104, 105}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto t = lin::c128_text(c.values);
    ASSERT_EQ(bool(t), bool(c.text)) << c.values.size() << " " << c.values[1];
    if (t) {
      EXPECT_EQ(t->text, *c.text);
      EXPECT_EQ(t->gs1, c.gs1);
    }
  }
}

// Every reader of this family at every start of lines holding zero, negative, infinite and
// not-a-number widths among symbol-like ones: no read, no fault.
TEST(LinearReaders, DegenerateWidthsGiveNothing) {
  const uint32_t all = lin::bits::kCode128 | lin::bits::kCode39 | lin::bits::kCode93 | lin::bits::kItf |
                       lin::bits::kCodabar | lin::bits::kDataBar | lin::bits::kDataBarExpanded;
  const float specials[] = {0.0f, -2.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            1e30f, 1e-30f};
  for (float special : specials) {
    for (int symbology : {BARCODE_CODE128, BARCODE_CODE39, BARCODE_CODE93, BARCODE_CODABAR, BARCODE_DBAR_OMN}) {
      const std::string data = symbology == BARCODE_CODABAR ? "A1234B" : symbology == BARCODE_DBAR_OMN ? "2001234567890" : "ABC123";
      LinearRuns l = zint_line(symbology, data);
      for (size_t i = l.start; i < l.end; i += 7) l.runs[i] = special;
      bool truncated = false;
      for (const lin::Read& r : dravik_test::walk(l, all, true, truncated)) EXPECT_FALSE(r.decoded) << special;
      EXPECT_FALSE(truncated);
    }
  }
}
