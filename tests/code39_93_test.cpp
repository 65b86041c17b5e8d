#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "multiformat/linear/code39.h"
#include "multiformat/linear/code93.h"
#include "support/linear_fixtures.h"

namespace lin = barcode_multiformat::linear;
using dravik_test::LinearLine;
using dravik_test::LinearRuns;

namespace {

constexpr uint32_t kCode39 = lin::bits::kCode39;
constexpr uint32_t kCode93 = lin::bits::kCode93;

LinearRuns zint_line(int symbology, std::string_view data, const LinearLine& line = {}) {
  auto l = dravik_test::zint_runs(symbology, data, line);
  EXPECT_TRUE(l) << data;
  return l ? *l : LinearRuns{};
}

// The reads of a libzint render in both directions.
std::vector<lin::Read> both_directions(int symbology, std::string_view data, float ppm, uint32_t formats) {
  bool truncated = false;
  return dravik_test::walk_both_directions(dravik_test::zint_module_runs(symbology, data), ppm, formats, truncated);
}

// Module runs of a Code 39 symbol of `data` (2:1 wide to narrow, 1-module gaps).
std::vector<int> code39_symbol(const std::string& data) {
  std::vector<int> runs;
  const auto add = [&](char c) {
    const uint16_t p = lin::CODE39_PATTERNS[lin::CODE39_ALPHABET.find(c)];
    if (!runs.empty()) runs.push_back(1);
    for (size_t i = 0; i < 9; ++i) runs.push_back((p >> (8 - i)) & 1 ? 2 : 1);
  };
  add('*');
  for (char c : data) add(c);
  add('*');
  return runs;
}

// Module runs of a Code 93 symbol of these values (data, C, K), with start, stop and the
// termination bar.
std::vector<int> code93_symbol(const std::vector<uint64_t>& values) {
  std::vector<int> runs;
  const auto add = [&](uint64_t v) {
    for (uint8_t k : lin::code93_widths(lin::CODE93_PATTERNS[v])) runs.push_back(k);
  };
  add(lin::kCode93StartStop);
  for (uint64_t v : values) add(v);
  add(lin::kCode93StartStop);
  runs.push_back(1);
  return runs;
}

std::vector<uint64_t> with_checks(std::vector<uint64_t> data) {
  const auto [c, k] = lin::code93_checks(data);
  data.push_back(c);
  data.push_back(k);
  return data;
}

}  // namespace

TEST(Code39Read, EveryCharacterFromLibzintInOneDirectionAtEveryScale) {
  const std::string alphabet(lin::CODE39_ALPHABET.substr(0, 43));
  for (float ppm : {1.5f, 2.0f, 3.0f}) {
    for (const std::string& data : {alphabet.substr(0, 22), alphabet.substr(22), std::string("AB")}) {
      const auto reads = both_directions(BARCODE_CODE39, data, ppm, kCode39);
      ASSERT_EQ(reads.size(), 1u) << data << " " << ppm;
      EXPECT_EQ(reads[0].text, data);
      EXPECT_EQ(reads[0].format, std::string("Code39"));
      EXPECT_TRUE(reads[0].decoded);
      EXPECT_LT(reads[0].error, 0.05f);
    }
  }
}

TEST(Code39Read, BarGainIsCorrectedFromTheStartCharacter) {
  struct Case {
    float gain;  // modules added to bars and taken from spaces
    bool plain;  // read at gain 0
    bool reads;
  };
  const std::vector<Case> cases = {{0.0f, true, true}, {0.3f, true, true}, {0.6f, false, true}, {0.8f, false, false}};
  for (const Case& c : cases) {
    LinearLine line;
    line.bar_gain = c.gain;
    const LinearRuns l = zint_line(BARCODE_CODE39, "CODE39", line);
    bool truncated = false;
    EXPECT_EQ(bool(lin::code39_with_gain(l.runs, l.start, truncated, 0.0f)), c.plain) << c.gain;
    const auto read = lin::read_code39(l.runs, l.start, truncated);
    ASSERT_EQ(bool(read), c.reads) << c.gain;
    if (read) {
      EXPECT_EQ(read->text, "CODE39");
    }
  }
}

TEST(Code39Read, MarginsGapsAndLength) {
  bool truncated = false;
  // A symbol whose first bar is the line's first run needs only its trailing quiet zone.
  const LinearRuns l = dravik_test::runs_from_module_runs(code39_symbol("AB"));
  const std::vector<float> from_first_bar(l.runs.begin() + 1, l.runs.end());
  EXPECT_EQ(lin::read_code39(from_first_bar, 0, truncated)->text, "AB");
  // One data character is too few.
  const LinearRuns one = dravik_test::runs_from_module_runs(code39_symbol("A"));
  EXPECT_FALSE(lin::read_code39(one.runs, one.start, truncated));
  // An inter-character gap wider than three narrow elements ends the symbol.
  LinearRuns gap = dravik_test::runs_from_module_runs(code39_symbol("ABC"));
  gap.runs[gap.start + 19] = 3.5f * 2.0f;
  EXPECT_FALSE(lin::read_code39(gap.runs, gap.start, truncated));
  // Five narrow elements of margin before a symbol at a later run.
  for (const auto& [quiet, reads] : std::vector<std::pair<float, bool>>{{5.5f, true}, {4.5f, false}}) {
    LinearLine line;
    line.bar_before = true;
    line.quiet_modules = quiet;
    const LinearRuns q = dravik_test::runs_from_module_runs(code39_symbol("AB"), line);
    EXPECT_EQ(bool(lin::read_code39(q.runs, q.start, truncated)), reads) << quiet;
  }
  EXPECT_FALSE(truncated);
}

// Every split of two wide bars and one wide space is a character: a bar shrunk by a spot
// and the space beside it grown past the wide space turn "2" into "B" under the sorted
// split. An element that lies far towards the other class of its colour gives no
// character; one moved less keeps the read.
TEST(Code39Read, ElementsFarOffTheirClassGiveNoCharacter) {
  struct Case {
    const char* what;
    float wide_space, bar, space;  // pixels of the "2"'s elements 3, 4 and 5 (2 px a module)
    const char* text;              // nothing when null
  };
  const std::vector<Case> cases = {
      {"clean", 4.0f, 2.0f, 2.0f, "C20"},
      {"bar shrunk by a spot", 4.0f, 1.4f, 2.6f, "C20"},
      {"narrow space beyond the wide one", 3.7f, 0.5f, 3.8f, nullptr},
  };
  for (const Case& c : cases) {
    LinearRuns l = dravik_test::runs_from_module_runs(code39_symbol("C20"));
    const size_t two = l.start + 20;  // the "2": wide elements 2, 3 and 8
    l.runs[two + 3] = c.wide_space;
    l.runs[two + 4] = c.bar;
    l.runs[two + 5] = c.space;
    bool truncated = false;
    const auto read = lin::read_code39(l.runs, l.start, truncated);
    ASSERT_EQ(bool(read), c.text != nullptr) << c.what << (read ? ": " + read->text : std::string());
    if (read) {
      EXPECT_EQ(read->text, c.text) << c.what;
    }
  }
}

TEST(Code39Read, DataCharacterCap) {
  for (const auto& [count, reads] : std::vector<std::pair<size_t, bool>>{{127, true}, {128, false}}) {
    const LinearRuns l = dravik_test::runs_from_module_runs(code39_symbol(std::string(count, 'Z')));
    bool truncated = false;
    const auto read = lin::read_code39(l.runs, l.start, truncated);
    EXPECT_EQ(bool(read), reads) << count;
    EXPECT_EQ(truncated, !reads) << count;
  }
}

TEST(Code39Tables, FullAsciiPairs) {
  struct Case {
    char shift, letter;
    std::optional<char> ascii;
  };
  const std::vector<Case> cases = {
      {'$', 'A', '\x01'}, {'$', 'M', '\r'}, {'$', 'Z', '\x1a'}, {'%', 'A', '\x1b'}, {'%', 'E', '\x1f'},
      {'%', 'F', ';'},    {'%', 'K', '['},  {'%', 'P', '{'},    {'%', 'T', '\x7f'}, {'%', 'U', '\0'},
      {'%', 'V', '@'},    {'%', 'W', '`'},  {'%', 'X', '\x7f'}, {'%', 'Z', '\x7f'}, {'/', 'A', '!'},
      {'/', 'O', '/'},    {'/', 'P', {}},   {'/', 'Y', {}},     {'/', 'Z', ':'},    {'+', 'A', 'a'},
      {'+', 'Z', 'z'},    {'$', '1', {}},   {'*', 'A', {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lin::full_ascii(c.shift, c.letter), c.ascii) << c.shift << c.letter;
}

TEST(Code93Read, FullAsciiFromLibzintInOneDirectionAtEveryScale) {
  std::string ascii;
  for (int c = 1; c < 128; ++c) ascii += char(c);
  const std::vector<std::string> data = {ascii.substr(0, 40), ascii.substr(40, 40), ascii.substr(80),
                                         std::string(lin::CODE93_ALPHABET), std::string("\0A", 2)};
  for (float ppm : {1.5f, 2.0f, 3.0f}) {
    for (const std::string& d : data) {
      const auto reads = both_directions(BARCODE_CODE93, d, ppm, kCode93);
      ASSERT_EQ(reads.size(), 1u) << d << " " << ppm;
      EXPECT_EQ(reads[0].text, d);
      EXPECT_EQ(reads[0].format, std::string("Code93"));
      EXPECT_TRUE(reads[0].decoded);
      EXPECT_LT(reads[0].error, 0.05f);
    }
  }
}

TEST(Code93Read, CheckMismatchIsLocatedOnly) {
  const std::vector<uint64_t> good = with_checks({10, 11, 12});
  std::vector<uint64_t> wrong_k = good;
  wrong_k.back() = (wrong_k.back() + 1) % 47;
  std::vector<uint64_t> wrong_c = good;
  wrong_c[3] = (wrong_c[3] + 1) % 47;
  struct Case {
    std::vector<uint64_t> values;
    bool decoded;
  };
  for (const Case& c : std::vector<Case>{{good, true}, {wrong_k, false}, {wrong_c, false}}) {
    const LinearRuns l = dravik_test::runs_from_module_runs(code93_symbol(c.values));
    bool truncated = false;
    const auto reads = dravik_test::walk(l, kCode93, true, truncated);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].decoded, c.decoded);
    EXPECT_EQ(reads[0].text, c.decoded ? "ABC" : "");
    EXPECT_EQ(reads[0].end, l.end);
    EXPECT_TRUE(dravik_test::walk(l, kCode93, false, truncated).size() == (c.decoded ? 1u : 0u));
  }
}

TEST(Code93Read, TextPairsAndCaps) {
  struct Case {
    std::vector<uint64_t> data;
    std::optional<std::string> text;
  };
  const uint64_t dollar = 43, percent = 44, slash = 45, plus = 46;
  const std::vector<Case> cases = {
      {{plus, 10}, "a"},
      {{dollar, 22}, "\r"},
      {{slash, 35}, ":"},
      {{percent, 33}, "\x7f"},
      {{percent, 30}, std::string(1, '\0')},
      {{10, plus}, std::nullopt},  // shift at the end
      {{plus, 5}, std::nullopt},   // shift before a digit
      {{slash, 25}, std::nullopt}, // (/) P
      {{10, 11}, "AB"},
  };
  for (const Case& c : cases) EXPECT_EQ(lin::code93_text(c.data), c.text);
  // A shift pair that gives no text makes the symbol give no read at all.
  const LinearRuns bad = dravik_test::runs_from_module_runs(code93_symbol(with_checks({slash, 25})));
  bool truncated = false;
  EXPECT_FALSE(lin::read_code93(bad.runs, bad.start, true, truncated));
  // At most 255 values, check characters included.
  for (const auto& [count, reads] : std::vector<std::pair<size_t, bool>>{{253, true}, {254, false}}) {
    const LinearRuns l = dravik_test::runs_from_module_runs(code93_symbol(with_checks(std::vector<uint64_t>(count, 10))));
    truncated = false;
    EXPECT_EQ(bool(lin::read_code93(l.runs, l.start, true, truncated)), reads) << count;
    EXPECT_EQ(truncated, !reads) << count;
  }
}
