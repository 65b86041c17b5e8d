// The module-grid UPC-E reader on scan lines rendered with pixel-area sampling from a
// little more than a pixel a module to four, some under a light band over part of the
// symbol: it reads the drawn digits whether the run read it checks has them or has edges
// a module off in some digits.
#include <gtest/gtest.h>

#include <zint.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "multiformat/upce_grid.h"
#include "support/mf_linear_fixtures.h"

namespace ug = barcode_multiformat::upce_grid;

namespace {

constexpr int kQuiet = 9;

std::array<uint8_t, 8> digits_of(const std::string& text) {
  std::array<uint8_t, 8> d{};
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(text.at(i) - '0');
  return d;
}

// The modules of a UPC-E (eight digits, the check digit last) with quiet zones.
std::vector<uint8_t> upce_modules(const std::string& text) {
  return dravik_test::zint_modules(BARCODE_UPCE, text.substr(0, 7), kQuiet);
}

// The run widths the run decoder would have measured on the symbol of `text` drawn at the
// style's module and offset, the quiet zone first: the symbol's start guard is run 1.
std::vector<float> run_widths(const std::string& text, const dravik_test::LineStyle& style) {
  std::vector<float> widths =
      dravik_test::module_widths(upce_modules(text), static_cast<float>(style.px_per_module)).widths;
  widths.front() += static_cast<float>(style.offset_px);
  return widths;
}

}  // namespace

TEST(UpceGrid, ReadsTheDrawnDigits) {
  struct Case {
    const char* drawn;
    const char* run_read;  // the run decoder's text: the drawn one, or one of the other number sets
    double px_per_module, offset_px, blur_modules;
    // A light band over the symbol's modules [band_from, band_to) (0 at the start guard)
    // keeping this share of the ink.
    double band_from = 0.0, band_to = 0.0, band_ink = 1.0;
  };
  const Case cases[] = {
      // The run read right: the grid agrees, sharp or blurred, at any module.
      {"17224192", "17224192", 1.088, 0.4, 0.0},
      {"17224192", "17224192", 1.25, 0.1, 0.4},
      {"04352372", "04352372", 1.5, 0.7, 0.6},
      {"05807305", "05807305", 2.0, 0.3, 0.7},
      {"15608659", "15608659", 2.5, 0.5, 0.3},
      {"01792009", "01792009", 3.03, 0.3, 0.5},
      {"15608659", "15608659", 4.0, 0.2, 0.3},
      // Edges a module off in two digits (number system and check digit changed with them)
      // and in four: the grid fitted to the run read's modules reads the drawn digits.
      {"17224192", "01224184", 1.088, 0.4, 0.0},
      {"04352372", "04412458", 1.145, 0.2, 0.0},
      {"04352372", "04412458", 1.145, 0.6, 0.3},
      // A light band keeping 30 or 38 % of the ink over the start guard and the first
      // digits, or over the last digits and the end guard, its edge inside a digit (in a
      // space or in a bar), blurred: the run decoder's bar gains read the digits under the
      // band and the one that holds its edge as others of a valid check digit; the grid,
      // at the light and contrast of either side, reads the drawn ones (on the last, the
      // run read's digits place the band's edge a digit off, and the grid's own place it
      // again).
      {"01792009", "01762008", 3.03, 0.3, 0.5, -9.0, 28.6, 0.3},
      {"16764989", "16764929", 2.5, 0.4, 0.6, -9.0, 29.2, 0.3},
      {"00164481", "00190480", 3.02, 0.5, 0.5, -9.0, 26.5, 0.38},
      {"02636566", "02633169", 3.0, 0.2, 0.33, 30.3, 54.0, 0.3},
      {"02638294", "11638193", 3.02, 0.3, 0.5, -9.0, 29.5, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drawn) + " read " + c.run_read + " at " + std::to_string(c.px_per_module));
    dravik_test::LineStyle style;
    style.px_per_module = c.px_per_module;
    style.offset_px = c.offset_px;
    style.blur_modules = c.blur_modules;
    style.band_from = kQuiet + c.band_from;
    style.band_to = kQuiet + c.band_to;
    style.band_ink = c.band_ink;
    const std::vector<uint8_t> modules = upce_modules(c.drawn);
    ASSERT_EQ(modules.size(), 51u + 2 * kQuiet);
    const std::vector<uint8_t> grey = dravik_test::render_line(modules, style);
    const std::vector<float> widths = run_widths(c.run_read, style);
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(reversed ? "reversed" : "forward");
      // Reversed, the symbol lies mirrored on the line and the runs from the line's end
      // are the same.
      std::vector<uint8_t> row = grey;
      if (reversed) std::reverse(row.begin(), row.end());
      const auto read = ug::read(row, widths, 1, reversed, digits_of(c.run_read));
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, digits_of(c.drawn));
    }
  }
}

TEST(UpceGrid, Refusals) {
  dravik_test::LineStyle style;
  style.px_per_module = 1.25;
  const std::string text = "05807305";
  const std::vector<uint8_t> grey = dravik_test::render_line(upce_modules(text), style);
  const std::vector<float> widths = run_widths(text, style);
  ASSERT_TRUE(ug::read(grey, widths, 1, false, digits_of(text)));

  // Too few runs after the start guard, a row shorter than the runs, a flat row.
  EXPECT_FALSE(ug::read(grey, std::span(widths).first(33), 1, false, digits_of(text)));
  EXPECT_FALSE(ug::read(std::span(grey).first(40), widths, 1, false, digits_of(text)));
  EXPECT_FALSE(ug::read(std::vector<uint8_t>(grey.size(), 128), widths, 1, false, digits_of(text)));
  // Runs of no finite width.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    std::vector<float> broken = widths;
    broken[0] = bad;
    EXPECT_FALSE(ug::read(grey, broken, 1, false, digits_of(text)));
  }
  // A number system other than 0 or 1, or a digit beyond 9, is no run read.
  EXPECT_FALSE(ug::read(grey, widths, 1, false, digits_of("25807305")));
  EXPECT_FALSE(ug::read(grey, widths, 1, false, std::array<uint8_t, 8>{0, 5, 8, 0, 7, 3, 0, 10}));
}
