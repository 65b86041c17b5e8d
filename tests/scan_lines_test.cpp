// The scan-line engine through the multi-format scan entry, on rendered frames.
#include "multiformat/scan_lines.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "multiformat/scan.h"
#include "support/scan_fixtures.h"

namespace bm = barcode_multiformat;
using dravik_test::FrameStyle;

namespace {

struct Symbol {
  const char* name;
  int symbology;
  std::string data;
  uint32_t mask;
  const char* format;
  std::string text;
  std::optional<std::string> add_on;
  int input_mode = 0;
  int option_2 = 0;
};

const std::vector<Symbol>& symbols() {
  static const std::vector<Symbol> table = {
      {"EAN8", BARCODE_EANX, "9638507", 1u << 2, "EAN8", "96385074", std::nullopt},
      {"UPCE", BARCODE_UPCE, "0425261", 1u << 3, "UPCE", "04252614", std::nullopt},
      {"EAN13+2", BARCODE_EANX, "590123412345+12", 1u | (1u << 15), "EAN13", "5901234123457", "12"},
      {"Code128", BARCODE_CODE128, "ABC-1234", 1u << 4, "Code128", "ABC-1234", std::nullopt},
      {"Code39", BARCODE_CODE39, "CODE39", 1u << 5, "Code39", "CODE39", std::nullopt},
      {"Code93", BARCODE_CODE93, "TEST93", 1u << 8, "Code93", "TEST93", std::nullopt},
      {"Codabar", BARCODE_CODABAR, "A123456B", 1u << 7, "Codabar", "123456", std::nullopt},
      {"ITF", BARCODE_C25INTER, "12345678", 1u << 6, "ITF", "12345678", std::nullopt},
      {"DataBar", BARCODE_DBAR_OMN, "2001234567890", 1u << 13, "DataBar", "0120012345678909", std::nullopt},
      {"DataBarStk", BARCODE_DBAR_STK, "2001234567890", 1u << 13, "DataBar", "0120012345678909", std::nullopt},
      {"Expanded", BARCODE_DBAR_EXP, "[01]98898765432106[15]991231", 1u << 14, "DataBarExpanded",
       "01988987654321061599123" "1", std::nullopt, 2},
      {"ExpandedStk", BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", 1u << 14,
       "DataBarExpanded", "0198898765432106320201234515991231", std::nullopt, 2, 2},
  };
  return table;
}

// The read of `s` in the scan, when its polygon overlaps the symbol by at least 0.8.
const bm::Detection* found(const bm::Scan& scan, const Symbol& s, const bm::Quad& truth) {
  for (const auto& d : scan.barcodes) {
    if (d.format == s.format && d.text == s.text && bm::regions::overlap(d.polygon, truth) >= 0.8f) return &d;
  }
  return nullptr;
}

}  // namespace

TEST(ScanLines, ReadsRenderedSymbolsAtEveryRotation) {
  struct Condition {
    uint32_t w, h;
    double px, degrees, blur, noise;
  };
  const Condition conditions[] = {{640, 480, 2.0, 0, 0.5, 2},  {640, 480, 3.0, 15, 0.6, 3},
                                  {640, 480, 3.0, 45, 0.6, 3}, {1280, 720, 2.0, 90, 0.5, 2}};
  for (const Symbol& s : symbols()) {
    int read = 0;
    for (const Condition& c : conditions) {
      FrameStyle style;
      style.width = c.w, style.height = c.h, style.px_per_module = c.px, style.degrees = c.degrees;
      style.blur = c.blur, style.noise = c.noise;
      dravik_test::ZintOptions options;
      options.input_mode = s.input_mode;
      options.option_2 = s.option_2;
      const auto frame = dravik_test::symbol_frame(s.symbology, s.data, style, options);
      ASSERT_TRUE(frame) << s.name;
      const bm::Scan scan = bm::scan(frame->grey, frame->width, frame->height, s.mask, 2);
      const bm::Detection* d = found(scan, s, frame->truth);
      // Rows of stacked DataBar are 5 and 7 modules high: no line family within 7.5° of 15°
      // stays inside a row along a whole half.
      const bool stacked_oblique = s.symbology == BARCODE_DBAR_STK && c.degrees == 15;
      if (!stacked_oblique) {
        EXPECT_TRUE(d) << s.name << " at " << c.degrees << "° " << c.px << " px/module " << c.w << "x" << c.h;
      }
      if (!d) continue;
      ++read;
      EXPECT_EQ(d->ean_add_on, s.add_on) << s.name;
      EXPECT_GE(d->support, 2u);
    }
    std::printf("%-10s %d/%zu\n", s.name, read, std::size(conditions));
  }
}

TEST(ScanLines, UniformFrameCountsEveryLinePosition) {
  const std::vector<uint8_t> grey(640 * 480, 200);
  struct Case {
    uint64_t effort, lines;
  };
  for (const Case c : {Case{0, 159}, Case{1, 676}}) {
    const bm::Scan scan = bm::scan(grey, 640, 480, 0x10, c.effort);
    EXPECT_EQ(scan.lines, c.lines) << c.effort;
    EXPECT_TRUE(scan.barcodes.empty());
  }
  EXPECT_EQ(bm::scan(grey, 640, 480, 1u << 9, 1).lines, 0u);  // no linear symbology asked
}

TEST(ScanLines, EffortAboveThreeActsAsThree) {
  FrameStyle style;
  style.degrees = 15;
  const auto frame = dravik_test::symbol_frame(BARCODE_EANX, "9638507", style);
  ASSERT_TRUE(frame);
  const bm::Scan three = bm::scan(frame->grey, frame->width, frame->height, 0x4, 3);
  const bm::Scan seven = bm::scan(frame->grey, frame->width, frame->height, 0x4, 7);
  EXPECT_EQ(three.lines, seven.lines);
  ASSERT_EQ(three.barcodes.size(), seven.barcodes.size());
  ASSERT_FALSE(three.barcodes.empty());
  std::string a, b;
  three.barcodes[0].serialize(a);
  seven.barcodes[0].serialize(b);
  EXPECT_EQ(a, b);
}

namespace {

// A Code 128 symbol drawn with its bars along y (`vertical`) or x, 2 pixels a module,
// `bar_length` pixels long, into a frame of background 220.
std::vector<uint8_t> drawn_code128(uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t bar_length) {
  const auto symbol = dravik_test::zint_encode(BARCODE_CODE128, "AB12");
  std::vector<uint8_t> grey(size_t(w) * h, 220);
  const auto modules = dravik_test::zint_row(*symbol, 0);
  for (size_t m = 0; m < modules.size(); ++m) {
    if (!modules[m]) continue;
    for (uint32_t k = 0; k < 2; ++k) {
      for (uint32_t b = 0; b < bar_length; ++b) grey[size_t(y0 + b) * w + x0 + 2 * m + k] = 30;
    }
  }
  return grey;
}

}  // namespace

TEST(ScanLines, SupportNeededFromTheFrameSize) {
  struct Case {
    uint32_t bar_length;  // rows 100 .. 100 + length − 1; lines lie on rows 2, 6, 10, …
    size_t reads;
    uint64_t support;
  };
  for (const Case c : {Case{3, 0, 0}, Case{7, 1, 2}}) {
    const auto grey = drawn_code128(640, 480, 200, 100, c.bar_length);
    const bm::Scan scan = bm::scan(grey, 640, 480, 1u << 4, 1);
    ASSERT_EQ(scan.barcodes.size(), c.reads) << c.bar_length;
    if (c.reads) EXPECT_EQ(scan.barcodes[0].support, c.support);
  }
  // Frames 3 or 4 pixels thin, along x or along y: one or two lines cross the symbol (rows
  // or columns 1 and 3), and a read on one of them is enough where a row beside it shows
  // the same bars. A row of bars between rows of paper, which no row beside it repeats, is
  // no symbol: random greys that pass a reader on one line look like that.
  struct Thin {
    uint32_t side, first_row, bar_length;
    bool transposed;
    size_t reads;
    uint64_t support;
  };
  const Thin thin_cases[] = {
      {3, 0, 3, false, 1, 1}, {3, 0, 3, true, 1, 1},  {4, 0, 4, false, 1, 2}, {4, 1, 2, true, 1, 1},
      {3, 1, 1, false, 0, 0}, {4, 1, 1, true, 0, 0}, {4, 3, 1, false, 0, 0},
  };
  for (const Thin& t : thin_cases) {
    SCOPED_TRACE(std::to_string(t.side) + " px, bars on rows " + std::to_string(t.first_row) + " .. " +
                 std::to_string(t.first_row + t.bar_length - 1) + (t.transposed ? ", along y" : ""));
    std::vector<uint8_t> grey = drawn_code128(320, t.side, 60, t.first_row, t.bar_length);
    uint64_t w = 320, h = t.side;
    if (t.transposed) {
      std::vector<uint8_t> turned(grey.size());
      for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) turned[x * h + y] = grey[y * w + x];
      grey = std::move(turned);
      std::swap(w, h);
    }
    const bm::Scan scan = bm::scan(grey, w, h, 1u << 4, 1);
    ASSERT_EQ(scan.barcodes.size(), t.reads);
    if (t.reads == 0) continue;
    EXPECT_EQ(scan.barcodes[0].text, "AB12");
    EXPECT_EQ(scan.barcodes[0].support, t.support);
  }
}

TEST(ScanLines, AddOnsSeenOnTooFewLines) {
  // EAN-13 5901234123457 with add-on 12; the add-on's bars are cut to `add_on_rows` rows
  // (lines lie on rows 2, 6, 10, …), the main symbol's bars are 30 rows long.
  const auto symbol = dravik_test::zint_encode(BARCODE_EANX, "590123412345+12");
  ASSERT_TRUE(symbol);
  const auto modules = dravik_test::zint_row(*symbol, 0);
  constexpr size_t kMainModules = 95;
  auto frame = [&](uint32_t add_on_rows) {
    std::vector<uint8_t> grey(640 * 480, 220);
    for (size_t m = 0; m < modules.size(); ++m) {
      if (!modules[m]) continue;
      const uint32_t rows = m < kMainModules ? 30 : add_on_rows;
      for (uint32_t y = 100; y < 100 + rows; ++y) {
        for (uint32_t k = 0; k < 2; ++k) grey[y * 640 + 100 + 2 * m + k] = 30;
      }
    }
    return grey;
  };
  struct Case {
    uint32_t add_on_rows;
    uint32_t mask;
    bool read;
    std::optional<std::string> add_on;
  };
  const uint32_t wanted = 1u | (1u << 15), required = 1u | (1u << 16);
  const Case cases[] = {{7, wanted, true, "12"},
                        {3, wanted, true, std::nullopt},
                        {7, required, true, "12"},
                        {3, required, false, std::nullopt}};
  for (const Case& c : cases) {
    const auto grey = frame(c.add_on_rows);
    const bm::Scan scan = bm::scan(grey, 640, 480, c.mask, 1);
    const auto it = std::find_if(scan.barcodes.begin(), scan.barcodes.end(),
                                 [](const bm::Detection& d) { return d.format == "EAN13"; });
    ASSERT_EQ(it != scan.barcodes.end(), c.read) << c.add_on_rows << " " << c.mask;
    if (c.read) {
      EXPECT_EQ(it->text, "5901234123457");
      EXPECT_EQ(it->ean_add_on, c.add_on) << c.add_on_rows << " " << c.mask;
    }
  }
}

// The bisected extent of a slanted line equals the walk that tests every index, on frames
// from tiny to strips millions of pixels long, where the 32-bit coordinates are coarse.
TEST(ScanLines, LineExtentMatchesTheWalkOverEveryIndex) {
  std::mt19937 rng(11);
  const float angles[] = {45.0f, -45.0f, 22.5f, -22.5f, 67.5f, -67.5f, 1e-3f, 89.999f};
  const std::pair<uint64_t, uint64_t> sizes[] = {{1, 1}, {3, 50}, {640, 480}, {1, 33'554'432}, {11'184'810, 3}};
  for (const auto& [w, h] : sizes) {
    for (const float theta : angles) {
      const float angle = theta * 0.017453292f;
      const float cs = std::cos(angle), sn = std::sin(angle);
      const float span = static_cast<float>(std::max(w, h));
      for (int trial = 0; trial < 40; ++trial) {
        // A line through a random pixel (or, one trial in four, anywhere), and a window of
        // indices around the pixel's place on it, wide enough to hold the whole crossing of
        // small frames and its ends on large ones.
        const auto px = static_cast<float>(std::uniform_int_distribution<uint64_t>(0, w - 1)(rng));
        const auto py = static_cast<float>(std::uniform_int_distribution<uint64_t>(0, h - 1)(rng));
        const float a0 = -std::floor(span * std::uniform_real_distribution<float>(0.0f, 1.5f)(rng));
        const bool through = trial % 4 != 0;
        const float c = through ? -px * sn + py * cs + std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng)
                                : span * std::uniform_real_distribution<float>(-1.5f, 1.5f)(rng);
        const double centre = std::max(0.0, static_cast<double>(px * cs + py * sn - a0));
        const auto reach = std::uniform_int_distribution<uint64_t>(0, 1500)(rng);
        const auto at = static_cast<uint64_t>(centre);
        const uint64_t from = at > reach ? at - reach : 0;
        const uint64_t to = from + std::uniform_int_distribution<uint64_t>(0, 3000)(rng);
        std::optional<std::pair<uint64_t, uint64_t>> walked;
        for (uint64_t i = from; i <= to; ++i) {
          const float a = a0 + static_cast<float>(i);
          const int64_t x = bm::rounded_coordinate(a * cs - c * sn), y = bm::rounded_coordinate(a * sn + c * cs);
          if (x < 0 || y < 0 || static_cast<uint64_t>(x) >= w || static_cast<uint64_t>(y) >= h) continue;
          if (!walked) walked = std::make_pair(i, i);
          walked->second = i;
        }
        EXPECT_EQ(bm::line_extent(a0, cs, sn, c, w, h, from, to), walked)
            << w << "x" << h << " angle " << theta << " a0 " << a0 << " c " << c << " from " << from;
        // With a least length, shorter extents give nothing.
        for (const uint64_t least : {2u, 40u}) {
          const bool long_enough = walked && walked->second - walked->first + 1 >= least;
          EXPECT_EQ(bm::line_extent(a0, cs, sn, c, w, h, from, to, least), long_enough ? walked : std::nullopt)
              << w << "x" << h << " angle " << theta << " least " << least;
        }
      }
    }
  }
  // rounded_coordinate rounds half away from zero on both sides of 2^22.
  for (const float v : {0.5f, -0.5f, 1.49f, -2.5f, 4194303.5f, -4194304.0f, 16777216.0f, 1e30f, -1e30f}) {
    EXPECT_EQ(bm::rounded_coordinate(v), v > 1e18f ? INT64_MAX : v < -1e18f ? INT64_MIN
                                                                             : static_cast<int64_t>(std::round(v)))
        << v;
  }
}
