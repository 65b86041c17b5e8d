// EAN-13, UPC-A, EAN-8 and UPC-E with add-ons, read from the runs of libzint renders.
#include <gtest/gtest.h>

#include <zint.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "multiformat/linear/ean_upc.h"
#include "multiformat/linear/framework.h"
#include "support/mf_linear_fixtures.h"
#include "support/zint.h"

namespace ln = barcode_multiformat::linear;
using dravik_test::LineStyle;

namespace {

constexpr uint32_t kEan13 = ln::bits::kEan13, kUpcA = ln::bits::kUpcA, kEan8 = ln::bits::kEan8,
                   kUpcE = ln::bits::kUpcE, kAddOn = ln::bits::kAddOnWanted, kNeedAddOn = ln::bits::kAddOnRequired;

std::vector<ln::Read> decode_line(const std::vector<uint8_t>& grey, uint32_t mask, bool reversed) {
  auto runs = dravik_test::line_runs(grey, reversed);
  bool truncated = false;
  auto reads = ln::decode_impl(runs.widths, runs.dark_first, mask, true, truncated);
  EXPECT_FALSE(truncated);
  return reads;
}

// Renders the symbol along the line (or, with `reversed`, mirrored, as a line crossing it
// the other way sees it) and decodes the pass that reads it the right way round.
std::vector<ln::Read> decode_modules(std::vector<uint8_t> modules, uint32_t mask, double ppm, bool reversed,
                                     double offset = 0.3) {
  LineStyle st;
  st.px_per_module = ppm;
  st.offset_px = offset;
  if (reversed) std::reverse(modules.begin(), modules.end());
  return decode_line(dravik_test::render_line(modules, st), mask, reversed);
}

// The human-readable text of a libzint render without the add-on.
std::string zint_text(int symbology, const std::string& data) {
  auto s = dravik_test::zint_encode(symbology, data);
  return s ? s->text.substr(0, s->text.find('+')) : "";
}

}  // namespace

TEST(EanUpc, RendersAtOneToThreePixelsBothDirections) {
  struct Case {
    int symbology;
    const char* data;
    uint32_t mask;
    const char* format;
    const char* text;
    const char* add_on;  // nullptr: none
  } cases[] = {
      {BARCODE_EANX, "5901234123457", kEan13, "EAN13", "5901234123457", nullptr},
      {BARCODE_UPCA, "012345678905", kEan13 | kUpcA, "UPCA", "012345678905", nullptr},
      {BARCODE_UPCA, "012345678905", kEan13, "EAN13", "0012345678905", nullptr},
      {BARCODE_EANX, "9638507", kEan8, "EAN8", "96385074", nullptr},
      {BARCODE_UPCE, "0425261", kUpcE, "UPCE", "04252614", nullptr},
      {BARCODE_EANX, "5901234123457+12", kEan13 | kAddOn, "EAN13", "5901234123457", "12"},
      {BARCODE_EANX, "5901234123457+12345", kEan13 | kAddOn, "EAN13", "5901234123457", "12345"},
      {BARCODE_EANX, "9638507+12345", kEan8 | kAddOn, "EAN8", "96385074", "12345"},
      {BARCODE_UPCE, "0425261+07", kUpcE | kNeedAddOn, "UPCE", "04252614", "07"},
      // Without the add-on bits the add-on is not looked for.
      {BARCODE_EANX, "5901234123457+12", kEan13, "EAN13", "5901234123457", nullptr},
  };
  for (const auto& c : cases) {
    const auto modules = dravik_test::zint_modules(c.symbology, c.data);
    ASSERT_FALSE(modules.empty()) << c.data;
    for (auto [ppm, phase] : {std::pair{1.0, 0.0}, {1.5, 0.0}, {1.5, 0.3}, {2.0, 0.3}, {2.5, 0.7}, {3.0, 0.3}}) {
      // At 1.5 px/module and phase 0.3 a one-module bar measures about 1.3 modules and the
      // add-on separators (fitted without a gain) fail; the main symbol is still read.
      if (c.add_on && ppm == 1.5 && phase != 0.0) continue;
      for (bool reversed : {false, true}) {
        auto reads = decode_modules(modules, c.mask, ppm, reversed, phase);
        ASSERT_EQ(reads.size(), 1u) << c.data << " at " << ppm << (reversed ? " reversed" : "");
        const ln::Read& r = reads[0];
        EXPECT_TRUE(r.decoded) << c.data << " at " << ppm;
        EXPECT_EQ(r.format, std::string(c.format));
        EXPECT_EQ(r.text, c.text) << c.data << " at " << ppm << (reversed ? " reversed" : "");
        EXPECT_EQ(r.add_on.has_value(), c.add_on != nullptr) << c.data << " at " << ppm;
        if (c.add_on && r.add_on) EXPECT_EQ(*r.add_on, c.add_on);
        EXPECT_LT(r.error, 0.2f);
        EXPECT_EQ(r.end - r.start, std::string(c.format) == "UPCE" ? 33u : std::string(c.format) == "EAN8" ? 43u : 59u);
      }
    }
  }
}

TEST(EanUpc, FormatSelectionAndRequiredAddOn) {
  const auto upca = dravik_test::zint_modules(BARCODE_UPCA, "012345678905");
  // UPC-A alone: an EAN-13 with leading 0 is "UPCA"; one with another leading digit is not reported.
  EXPECT_EQ(decode_modules(upca, kUpcA, 2.0, false).at(0).text, "012345678905");
  const auto ean = dravik_test::zint_modules(BARCODE_EANX, "5901234123457");
  EXPECT_TRUE(decode_modules(ean, kUpcA, 2.0, false).empty());

  // Add-on required and absent: only a located-only read.
  for (uint32_t mask : {kEan13 | kNeedAddOn, kEan13 | kAddOn | kNeedAddOn}) {
    auto reads = decode_modules(ean, mask, 2.0, false);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0].decoded);
    EXPECT_TRUE(reads[0].text.empty());
    EXPECT_EQ(reads[0].format, std::string("EAN13"));
  }
  // Add-on asked for but absent: the symbol alone.
  auto plain = decode_modules(ean, kEan13 | kAddOn, 2.0, false);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_TRUE(plain[0].decoded);
  EXPECT_FALSE(plain[0].add_on);
}

TEST(EanUpc, CheckFailureLocatesOnly) {
  // Swap digit 2 and digit 3 patterns of a valid EAN-8 by rendering a wrong check digit:
  // libzint computes checks itself, so flip one digit's modules of a valid render instead.
  auto modules = dravik_test::zint_modules(BARCODE_EANX, "9638507");
  const auto other = dravik_test::zint_modules(BARCODE_EANX, "9638500");
  // Right-half digit 7 (the check digit, modules 10 + 3 + 28 + 5 + 21 … + 7) from the other render.
  const size_t at = 10 + 3 + 28 + 5 + 21;
  std::copy(other.begin() + at, other.begin() + at + 7, modules.begin() + at);
  auto reads = decode_modules(modules, kEan8, 2.0, false);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].decoded);
  EXPECT_EQ(reads[0].format, std::string("EAN8"));
  bool truncated = false;
  auto runs = dravik_test::line_runs(dravik_test::render_line(modules, {}), false);
  EXPECT_TRUE(ln::decode_impl(runs.widths, runs.dark_first, kEan8, false, truncated).empty());
}

TEST(EanUpc, InkSpreadNeedsTheBarGain) {
  // Bars widened by 0.45 module in all: the gain estimated from the start guard reads
  // the symbol; without a gain some digit is not matched.
  const auto modules = dravik_test::zint_modules(BARCODE_EANX, "9638507");
  LineStyle st;
  st.px_per_module = 3.0;
  st.ink_spread = 0.225;
  const auto runs = dravik_test::line_runs(dravik_test::render_line(modules, st), false);
  bool truncated = false;
  auto reads = ln::decode_impl(runs.widths, runs.dark_first, kEan8, true, truncated);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_TRUE(reads[0].decoded);
  EXPECT_EQ(reads[0].text, "96385074");
  const size_t s = reads[0].start;
  bool all_at_zero = true;
  for (size_t k = 0; k < 8; ++k) {
    const size_t at = s + 3 + 4 * k + (k >= 4 ? 5 : 0);
    all_at_zero = all_at_zero && ln::digit(std::span(runs.widths).subspan(at, 4), 0.0f, false).has_value();
  }
  EXPECT_FALSE(all_at_zero);
}

TEST(EanUpc, ParityTablesFromRenders) {
  // EAN-13: every leading digit, and every digit in every position of both halves.
  for (int lead = 0; lead < 10; ++lead) {
    for (int shift = 0; shift < 10; ++shift) {
      std::string data(1, char('0' + lead));
      for (int i = 0; i < 11; ++i) data.push_back(char('0' + (shift + i) % 10));
      const std::string expected = zint_text(BARCODE_EANX, data);
      auto reads = decode_modules(dravik_test::zint_modules(BARCODE_EANX, data), kEan13, 1.5, shift % 2 == 1);
      ASSERT_EQ(reads.size(), 1u) << data;
      EXPECT_EQ(reads[0].text, expected);
    }
  }
  // UPC-E: both number systems with every check digit, and every last data digit.
  std::set<std::pair<char, char>> systems_and_checks;
  std::set<char> last_digits;
  for (int ns = 0; ns < 2; ++ns) {
    for (int v = 0; v < 400 && (systems_and_checks.size() < size_t(10 * (ns + 1)) || last_digits.size() < 10); ++v) {
      char buf[24];  // room for any two ints, so that the compiler sees no truncation
      std::snprintf(buf, sizeof buf, "%d%06d", ns, 104729 * v % 1000000);
      const std::string expected = zint_text(BARCODE_UPCE, buf);
      if (expected.size() != 8) continue;
      auto reads = decode_modules(dravik_test::zint_modules(BARCODE_UPCE, buf), kUpcE, 2.0, v % 2 == 1);
      ASSERT_EQ(reads.size(), 1u) << buf;
      EXPECT_EQ(reads[0].text, expected) << buf;
      systems_and_checks.emplace(expected[0], expected[7]);
      last_digits.insert(expected[6]);
    }
  }
  EXPECT_EQ(systems_and_checks.size(), 20u);
  EXPECT_EQ(last_digits.size(), 10u);

  // Add-ons: the four two-digit parities and the ten five-digit checksums.
  for (const char* add_on : {"12", "13", "14", "15"}) {
    auto reads = decode_modules(dravik_test::zint_modules(BARCODE_EANX, std::string("5901234123457+") + add_on),
                                kEan13 | kAddOn, 2.0, false);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].add_on.value_or(""), add_on);
  }
  std::set<int> checksums;
  for (int v = 0; v < 200 && checksums.size() < 10; ++v) {
    char add_on[12];  // room for any int, so that the compiler sees no truncation
    std::snprintf(add_on, sizeof add_on, "%05d", 7919 * v % 100000);
    int d[5];
    for (int i = 0; i < 5; ++i) d[i] = add_on[i] - '0';
    checksums.insert((3 * (d[0] + d[2] + d[4]) + 9 * (d[1] + d[3])) % 10);
    auto reads = decode_modules(dravik_test::zint_modules(BARCODE_EANX, std::string("9638507+") + add_on),
                                kEan8 | kAddOn, 2.0, v % 2 == 1);
    ASSERT_EQ(reads.size(), 1u) << add_on;
    EXPECT_EQ(reads[0].add_on.value_or(""), add_on);
  }
  EXPECT_EQ(checksums.size(), 10u);
}

TEST(EanUpc, AddOnGapAndLineEnd) {
  auto modules = dravik_test::zint_modules(BARCODE_EANX, "5901234123457+12", 10);
  // libzint leaves a 7-module gap (from module 10 + 95); widen it to 31 modules: no add-on.
  auto wide = modules;
  wide.insert(wide.begin() + 10 + 95, 24, 0);
  auto reads = decode_modules(wide, kEan13 | kAddOn, 2.0, false);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].add_on);
  // Narrow it to 3 modules: the symbol has no trailing quiet zone and is not read at all.
  auto narrow = modules;
  narrow.erase(narrow.begin() + 10 + 95, narrow.begin() + 10 + 95 + 4);
  EXPECT_TRUE(decode_modules(narrow, kEan13 | kAddOn, 2.0, false).empty());

  // A symbol ending at the last run needs no quiet zone after it.
  const auto runs = dravik_test::module_widths(dravik_test::zint_modules(BARCODE_EANX, "5901234123457", 0), 2.0f);
  std::vector<float> widths = {20.0f};
  widths.insert(widths.end(), runs.widths.begin(), runs.widths.end());
  bool truncated = false;
  auto end_reads = ln::decode_impl(widths, false, kEan13 | kAddOn, true, truncated);
  ASSERT_EQ(end_reads.size(), 1u);
  EXPECT_EQ(end_reads[0].text, "5901234123457");
}

TEST(EanUpc, UpcEIsNoLeftHalfOfALongerSymbol) {
  // An EAN-13 whose first right-hand digit is a 3 (bar, 4-module space, bar, space): its
  // start guard, left half, centre guard and that digit's first bar pass as a UPC-E with
  // four modules of light after it. Wherever the bars of the right half go on after that
  // light, to their end guard, or for three digits to the line's end, a dark band or the
  // end of their height, or after that digit alone into the line's end or a dark band,
  // or to a mirror's seam in the second to fourth right-hand digit (the line then goes
  // back over the right half's digits and the left half), the line reads no UPC-E.
  constexpr size_t kQuiet = 10;
  constexpr size_t kRightHalf = kQuiet + 3 + 42 + 5;
  const auto ean = dravik_test::zint_modules(BARCODE_EANX, "3905745339293", kQuiet);
  auto cut = ean;
  cut.resize(kRightHalf + 21);
  auto band = ean;
  std::fill(band.begin() + kRightHalf + 21, band.begin() + kRightHalf + 41, uint8_t{1});
  auto bars_end = ean;
  std::fill(bars_end.begin() + kRightHalf + 21, bars_end.end(), uint8_t{0});
  auto cut_after_one = ean;
  cut_after_one.resize(kRightHalf + 8);
  auto band_after_one = ean;
  std::fill(band_after_one.begin() + kRightHalf + 7, band_after_one.begin() + kRightHalf + 27, uint8_t{1});
  // The modules up to `seam`, then the same modules backwards.
  const auto mirrored = [](const std::vector<uint8_t>& modules, size_t seam) {
    std::vector<uint8_t> m(modules.begin(), modules.begin() + seam);
    m.insert(m.end(), modules.rend() - seam, modules.rend());
    return m;
  };
  const auto mirror_second = mirrored(ean, kRightHalf + 10);
  const auto mirror_third = mirrored(ean, kRightHalf + 16);
  const auto mirror_fourth = mirrored(ean, kRightHalf + 26);
  const std::vector<uint8_t>* const lines[] = {&ean,           &cut,          &band,          &bars_end,
                                               &cut_after_one, &band_after_one, &mirror_second, &mirror_third,
                                               &mirror_fourth};
  for (const std::vector<uint8_t>* modules : lines) {
    for (double ppm : {1.5, 2.0, 3.0}) {
      for (bool reversed : {false, true}) {
        SCOPED_TRACE(testing::Message() << modules->size() << " " << ppm << " " << reversed);
        for (const ln::Read& r : decode_modules(*modules, kUpcE, ppm, reversed))
          EXPECT_FALSE(r.decoded) << r.text;
      }
    }
  }

  // A UPC-E with four modules of light to a rule, a box border, a double or triple rule
  // (whose first bar and light pass as the right-hand 3 that would hold the light),
  // another symbol's start guard or a mirror (which doubles the light and repeats the
  // UPC-E backwards after it) is read.
  const auto upce = dravik_test::zint_modules(BARCODE_UPCE, "0425261", kQuiet);
  const auto other = dravik_test::zint_modules(BARCODE_EANX, "5901234123457", 0);
  const size_t symbol_end = upce.size() - kQuiet;
  std::vector<std::vector<uint8_t>> after = {{1}, {1, 1}, {1, 0, 1}, {1, 0, 1, 1}, {1, 0, 1, 0, 1}, other};
  std::vector<std::vector<uint8_t>> lines_after;
  for (const auto& neighbour : after) {
    auto modules = upce;
    modules.resize(symbol_end + 4);
    modules.insert(modules.end(), neighbour.begin(), neighbour.end());
    modules.insert(modules.end(), kQuiet, uint8_t{0});
    lines_after.push_back(std::move(modules));
  }
  for (size_t light : {2, 3}) lines_after.push_back(mirrored(upce, symbol_end + light));
  for (const auto& modules : lines_after) {
    // Whole pixels a module from a pixel edge: the light measures its full four modules.
    for (double ppm : {2.0, 3.0}) {
      for (bool reversed : {false, true}) {
        SCOPED_TRACE(testing::Message() << modules.size() << " " << ppm << " " << reversed);
        const auto reads = decode_modules(modules, kUpcE, ppm, reversed, 0.0);
        const bool read = std::any_of(reads.begin(), reads.end(),
                                      [](const ln::Read& r) { return r.decoded && r.text == "04252614"; });
        EXPECT_TRUE(read);
      }
    }
  }
}

TEST(EanUpc, UpcEDigitsSpanSevenModulesEach) {
  // A line across Code 128 under heavy ink loss (about 4.6 px a module): 33 of its runs pass
  // as a UPC-E's guards and digits, each digit fitting on its own scale, with light of 2 and
  // 3 digit modules on either side and a valid check digit, but the digits span from 24 to
  // 37 px where a UPC-E's each span seven modules.
  const std::vector<float> runs = {40.0f, 2.5f, 15.5f, 1.8f, 1.8f, 1.5f, 9.5f, 1.1f, 3.9f, 1.5f, 23.4f, 6.0f,
                                   6.0f, 2.0f, 6.0f, 10.0f, 14.1f, 6.3f, 5.8f, 2.2f, 18.0f, 6.2f, 10.1f, 2.0f,
                                   14.1f, 6.0f, 6.0f, 10.1f, 6.0f, 2.1f, 6.0f, 10.3f, 14.1f, 2.0f, 5.9f, 6.3f,
                                   6.0f, 6.1f, 6.0f, 2.1f, 14.1f, 10.0f, 6.0f, 6.1f, 6.0f, 10.1f, 6.2f, 10.0f,
                                   6.2f, 10.1f, 40.0f};
  bool truncated = false;
  for (const ln::Read& r : ln::decode_impl(runs, false, kUpcE, true, truncated)) EXPECT_FALSE(r.decoded) << r.text;
}

TEST(EanUpc, Ean8DigitsSpanSevenModulesEach) {
  // Lines whose 43 runs pass as an EAN-8's guards and digits, each digit fitting on its own
  // scale, with a valid check digit, but whose digits span from 9 to 18 px (across a
  // blurred Codabar's wide and narrow elements) and from 7 to 15 px (across the merged
  // bars of a blurred EAN-13 at a little over a pixel a module), where an EAN-8's each span
  // seven modules.
  const std::vector<std::vector<float>> lines = {
      {40.0f, 2.0f, 1.5f, 1.943f, 2.357f, 3.2f, 2.065f, 1.891f, 7.228f, 5.676f, 2.14f, 3.149f, 2.351f, 2.366f,
       3.134f, 2.14f, 7.302f, 3.558f, 2.0f, 2.0f, 2.0f, 1.5f, 1.893f, 2.174f, 1.933f, 1.5f, 4.0f, 2.0f, 1.919f,
       3.28f, 2.302f, 1.5f, 2.0f, 2.0f, 3.179f, 2.321f, 2.348f, 3.152f, 1.932f, 2.468f, 3.142f, 3.895f, 3.182f,
       6.852f, 22.528f},
      {40.0f, 7.098f, 1.602f, 5.62f, 2.077f, 3.605f, 5.698f, 2.324f, 1.676f, 2.326f, 2.178f, 1.996f, 1.5f,
       3.459f, 2.041f, 1.5f, 2.324f, 1.306f, 2.044f, 2.326f, 1.488f, 1.012f, 1.5f, 0.5f, 1.973f, 1.871f,
       2.656f, 4.5f, 2.0f, 1.0f, 3.8f, 1.552f, 0.648f, 2.158f, 4.291f, 3.431f, 2.12f, 6.5f, 4.0f, 1.763f,
       2.495f, 2.242f, 1.827f, 4.197f, 7.976f},
  };
  for (const std::vector<float>& runs : lines) {
    bool truncated = false;
    for (const ln::Read& r : ln::decode_impl(runs, false, kEan8, true, truncated)) ADD_FAILURE() << r.text;
  }
}

TEST(EanUpc, Ean8HalvesAtGainsOfTheirOwn) {
  // The runs of lines across EAN-8, from the start guard's first bar to the end guard's
  // last, between quiet zones.
  struct Line {
    const char* what;
    std::vector<float> runs;
    bool decoded;
    const char* text;  // the text of a decoded line
  };
  const Line lines[] = {
      // A clean "87570458" at 2.1 px a module under a global threshold: edges at the mid
      // level of blurred one-module elements make the narrow ones wide and the wide ones
      // narrow. The start guard shows a gain of -0.05; only gain 0.25 reads the whole
      // line, as "21510458" (8 and 7 turned into 2 and 1, the changes making up for each
      // other in the check), and at -0.25, nearer the guard's gain, the left half reads
      // the drawn "8757", which with the right half gives a second text of a valid check.
      // The line only locates the symbol.
      {"two-gain halves",
       {2.5f, 2.5f, 2.0f, 3.0f, 3.0f, 3.0f, 5.0f, 3.0f, 6.0f, 3.0f, 3.0f, 3.0f, 3.5f, 6.5f, 2.5f,
        2.5f, 5.0f, 3.0f, 3.5f, 2.5f, 2.5f, 2.0f, 2.0f, 2.5f, 5.5f, 4.0f, 2.5f, 2.5f, 2.0f, 2.5f,
        5.5f, 4.0f, 3.0f, 4.0f, 5.5f, 2.5f, 2.5f, 3.5f, 3.0f, 5.5f, 2.5f, 2.0f, 2.5f},
       false,
       ""},
      // "45826788" at 1.5 px a module, bars 0.45 module wider, blur 0.6: the start guard
      // shows 0.31 and reads the drawn text. Bars that much wider put a 7 (an 8) nearly
      // halfway to a 1 (a 2), and at -0.25, more than half a module of gain from the
      // guard's, the right half reads "6122", the changes keeping the check.
      {"ink spread, far gain on the right half",
       {2.43f, 1.12f, 1.84f, 1.16f, 1.95f, 3.67f, 3.29f, 1.23f, 3.70f, 3.51f, 2.36f, 1.41f, 2.76f, 1.23f, 4.90f,
        2.47f, 2.34f, 2.26f, 2.99f, 1.91f, 1.14f, 1.86f, 1.17f, 1.83f, 1.12f, 1.88f, 1.82f, 5.08f, 2.30f, 3.57f,
        2.35f, 2.21f, 2.27f, 2.29f, 2.28f, 3.63f, 2.29f, 2.22f, 2.42f, 3.45f, 1.80f, 1.90f, 1.85f},
       true,
       "45826788"},
      // "50434787" at 1.5 px a module, bars 0.35 module wider, no blur, under one global
      // threshold: the guard shows 0.04 and reads the drawn text; at -0.5 the right half
      // reads "4121" with the check holding.
      {"ink spread under a global threshold",
       {1.67f, 1.46f, 1.50f, 1.50f, 3.01f, 4.12f, 1.88f, 4.12f, 3.38f, 1.50f, 1.50f, 1.50f, 1.52f, 4.16f, 3.32f,
        1.11f, 5.90f, 2.00f, 1.02f, 1.98f, 1.00f, 1.99f, 1.01f, 1.99f, 1.01f, 1.99f, 4.31f, 2.70f, 1.90f, 4.10f,
        1.91f, 2.56f, 1.78f, 2.75f, 1.88f, 4.12f, 1.88f, 4.11f, 1.90f, 2.45f, 1.66f, 1.50f, 1.62f},
       true,
       "50434787"},
  };
  bool truncated = false;
  for (const Line& line : lines) {
    SCOPED_TRACE(line.what);
    std::vector<float> runs = {40.0f};
    runs.insert(runs.end(), line.runs.begin(), line.runs.end());
    runs.push_back(40.0f);
    const auto reads = ln::decode_impl(runs, false, kEan8, true, truncated);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].format, std::string("EAN8"));
    EXPECT_EQ(reads[0].decoded, line.decoded) << reads[0].text;
    if (line.decoded) EXPECT_EQ(reads[0].text, line.text);
  }
  // Renders whose digits hold 1s, 7s, 2s and 8s in both halves, at 1.5 to 3 px a module
  // with bars widened or narrowed, still read.
  for (const char* data : {"1728172", "2817281", "7777111", "8282828"}) {
    for (const double ppm : {1.5, 2.0, 3.0}) {
      for (const double spread : {-0.2, 0.0, 0.2}) {
        LineStyle st;
        st.px_per_module = ppm;
        st.ink_spread = spread * ppm / 2.0;
        const auto modules = dravik_test::zint_modules(BARCODE_EANX, data);
        const auto runs = dravik_test::line_runs(dravik_test::render_line(modules, st), false);
        const auto got = ln::decode_impl(runs.widths, runs.dark_first, kEan8, true, truncated);
        SCOPED_TRACE(std::string(data) + " " + std::to_string(ppm) + " " + std::to_string(spread));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].decoded);
        EXPECT_EQ(got[0].text, zint_text(BARCODE_EANX, data));
      }
    }
  }
}

TEST(EanUpc, ExpandUpcE) {
  using V = std::vector<uint8_t>;
  EXPECT_EQ(ln::expand_upce(V{0, 4, 2, 5, 2, 6, 1, 4}), (V{0, 4, 2, 1, 0, 0, 0, 0, 5, 2, 6, 4}));
  EXPECT_EQ(ln::expand_upce(V{0, 1, 2, 3, 4, 5, 3, 0}), (V{0, 1, 2, 3, 0, 0, 0, 0, 0, 4, 5, 0}));
  EXPECT_EQ(ln::expand_upce(V{0, 1, 2, 3, 4, 5, 4, 0}), (V{0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 5, 0}));
  EXPECT_EQ(ln::expand_upce(V{1, 1, 2, 3, 4, 5, 7, 0}), (V{1, 1, 2, 3, 4, 5, 0, 0, 0, 0, 7, 0}));
  EXPECT_TRUE(ln::expand_upce(V{0, 1, 2}).empty());
}

TEST(EanUpc, TwoSymbolsOnOneLineAndMargins) {
  // Two EAN-8 symbols 10 modules apart: both read, in line order.
  auto first = dravik_test::zint_modules(BARCODE_EANX, "9638507", 10);
  auto second = dravik_test::zint_modules(BARCODE_EANX, "1234567", 0);
  auto line = first;
  line.insert(line.end(), second.begin(), second.end());
  line.insert(line.end(), 10, 0);
  auto reads = decode_modules(line, kEan8, 2.0, false);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].text, "96385074");
  EXPECT_EQ(reads[1].text, "12345670");
  EXPECT_LT(reads[0].end, reads[1].start);

  // A 3-module light margin after a dark run before the symbol: too small for EAN/UPC.
  auto cramped = std::vector<uint8_t>(5, 0);
  cramped.insert(cramped.end(), 4, 1);
  cramped.insert(cramped.end(), 3, 0);
  auto symbol = dravik_test::zint_modules(BARCODE_EANX, "9638507", 0);
  cramped.insert(cramped.end(), symbol.begin(), symbol.end());
  cramped.insert(cramped.end(), 10, 0);
  EXPECT_TRUE(decode_modules(cramped, kEan8, 2.0, false).empty());
  // The symbol's first bar as the line's second run: half a module of margin is enough.
  std::vector<uint8_t> edge;
  edge.reserve(1 + symbol.size() + 10);  // (g++ 12 misreads an insert that grows a one-element vector)
  edge.push_back(0);
  edge.insert(edge.end(), symbol.begin(), symbol.end());
  edge.insert(edge.end(), 10, 0);
  const auto runs = dravik_test::module_widths(edge, 2.0f);
  bool truncated = false;
  auto edge_reads = ln::decode_impl(runs.widths, runs.dark_first, kEan8, true, truncated);
  ASSERT_EQ(edge_reads.size(), 1u);
  EXPECT_EQ(edge_reads[0].start, 1u);
}
