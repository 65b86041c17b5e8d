// UPC-E fragments of EAN-13 and UPC-A reads: dropped when the digits are the whole read's
// left half and the two lie at one place, when the UPC-E lies in the whole read's bar
// field, or (`continued`) when a line across its bars shows a right half going on after its end guard.
#include "multiformat/acceptance/continued.h"
#include "multiformat/acceptance/upce_fragments.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/mf_linear_fixtures.h"

namespace {

namespace mf = barcode_multiformat;

mf::Detection read(std::string format, std::string text, float x0, float x1, float y0 = 0.0f, float y1 = 30.0f) {
  mf::Detection d;
  d.format = std::move(format);
  d.text = std::move(text);
  d.polygon = {mf::Point{x0, y0}, mf::Point{x1, y0}, mf::Point{x1, y1}, mf::Point{x0, y1}};
  d.support = 5;
  return d;
}

TEST(UpcEFragments, PiecesOfLongerReads) {
  struct Case {
    const char* whole_format;
    const char* whole_text;
    const char* upce;
    float upce_x0;  // the UPC-E spans [upce_x0, upce_x0 + 50]; the whole read [0, 100] × [0, 30]
    float upce_y0, upce_y1;
    bool dropped;
  };
  const Case cases[] = {
      {"EAN13", "4007817327098", "10078174", 0.0f, 0.0f, 30.0f, true},    // the left half
      {"UPCA", "023942431015", "00239421", 0.0f, 0.0f, 30.0f, true},      // UPC-A: its first six digits
      {"EAN13", "4007817327098", "10078184", 0.0f, 0.0f, 30.0f, true},    // other digits, in the whole read's bars
      {"EAN13", "4007817327098", "10078184", 70.0f, 0.0f, 30.0f, false},  // other digits, 60 % along them
      {"EAN13", "4007817327098", "10078174", 80.0f, 0.0f, 30.0f, false},  // another place
      {"EAN8", "40078173", "10078174", 0.0f, 0.0f, 30.0f, false},         // EAN-8 has no such half
      // The whole read outlined over the middle of its bars, the UPC-E over their full
      // height: 0.6 of its outline's area lies in the whole read's, all of its bar field.
      {"EAN13", "4007817327098", "10078184", 0.0f, -10.0f, 40.0f, true},
      // A UPC-E stacked under the whole read, and one whose outline meets its edge.
      {"EAN13", "4007817327098", "10078184", 20.0f, 35.0f, 65.0f, false},
      {"EAN13", "4007817327098", "10078174", 0.0f, 25.0f, 65.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.whole_format) + " " + c.upce + " " + std::to_string(c.upce_y0));
    std::vector<mf::Detection> list = {read("UPCE", c.upce, c.upce_x0, c.upce_x0 + 50.0f, c.upce_y0, c.upce_y1),
                                       read(c.whole_format, c.whole_text, 0.0f, 100.0f),
                                       read("Code128", "X", 0.0f, 50.0f)};
    mf::acceptance::drop_upce_fragments(list);
    ASSERT_EQ(list.size(), c.dropped ? 2u : 3u);
    EXPECT_EQ(list.back().format, "Code128");  // others keep their order
    EXPECT_EQ(list[c.dropped ? 0 : 1].format, c.whole_format);
  }
}

TEST(UpcEFragments, BarFieldPlacesOfEachStep) {
  // One placement test for every step that takes a UPC-E at a whole read's place: the
  // within-engine and cross-engine pieces reach 0.65, the cross-engine ones only where the
  // whole read spans a quarter of the UPC-E's height; one place, one text must pass a half.
  namespace acc = mf::acceptance;
  struct Case {
    const char* what;
    acc::BarFields f;
    bool frame_half, frame_field, cross_half, cross_field, one_place;
  };
  const Case cases[] = {
      {"all of both", {1.0f, 1.0f, 1.0f, 1.0f}, true, true, true, true, true},
      // 0.65f lies just under the f64 0.65 the cross-engine steps compare against.
      {"0.65f of each", {0.65f, 0.65f, 0.65f, 1.0f}, true, true, false, false, true},
      {"0.6501 of each", {0.6501f, 0.6501f, 0.6501f, 1.0f}, true, true, true, true, true},
      {"just under 0.65 across the smaller", {1.0f, 0.649f, 1.0f, 1.0f}, false, true, false, true, true},
      {"just under 0.65 of its own extent across", {0.649f, 1.0f, 1.0f, 1.0f}, true, false, true, false, true},
      {"a whole read on a few scan lines", {1.0f, 1.0f, 1.0f, 0.2f}, true, true, false, false, true},
      {"half of each: one place needs more", {0.5f, 0.5f, 0.5f, 1.0f}, false, false, false, false, false},
      {"just over half", {0.51f, 0.51f, 0.51f, 1.0f}, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(acc::in_bar_field(c.f, acc::kFrameHalfAtPlace), c.frame_half);
    EXPECT_EQ(acc::in_bar_field(c.f, acc::kFrameInField), c.frame_field);
    EXPECT_EQ(acc::in_bar_field(c.f, acc::kCrossHalfAtPlace), c.cross_half);
    EXPECT_EQ(acc::in_bar_field(c.f, acc::kCrossInField), c.cross_field);
    EXPECT_EQ(acc::in_bar_field(c.f, acc::kOnePlaceInField), c.one_place);
  }
}

// A frame of vertical bars drawn from modules (`px` pixels a module, blurred a little),
// as tall as `height`, and a UPC-E detection outlined over modules [first, first + 51).
struct BarFrame {
  std::vector<uint8_t> grey;
  uint64_t width = 0, height = 0;
};

BarFrame bars(const std::vector<uint8_t>& modules, double px, uint64_t height) {
  dravik_test::LineStyle style;
  style.px_per_module = px;
  style.blur_modules = 0.3;
  const std::vector<uint8_t> row = dravik_test::render_line(modules, style);
  BarFrame f;
  f.width = row.size();
  f.height = height;
  for (uint64_t y = 0; y < height; ++y) f.grey.insert(f.grey.end(), row.begin(), row.end());
  return f;
}

TEST(UpcEFragments, UpcEWhoseRightHalfGoesOnAcrossItsBars) {
  // Lines at a slant that leave an EAN-13's bars right after its centre guard (through the
  // bars' ends or the frame's edge) read its start guard, left half and centre guard as a
  // UPC-E with light after it; across the bars the right half goes on there, whole, up to
  // the frame's edge or under a band, whatever its first digit (a 3 or a 6 here).
  constexpr int kQuiet = 10;
  constexpr size_t kRightHalf = kQuiet + 3 + 42 + 5;
  struct Case {
    const char* name;
    std::vector<uint8_t> modules;
    const char* upce;  // the UPC-E read over modules [kQuiet, kQuiet + 51)
    bool piece;
  };
  const auto ean = dravik_test::zint_modules(BARCODE_EANX, "3905745339293", kQuiet);
  const auto six = dravik_test::zint_modules(BARCODE_EANX, "7640356676554", kQuiet);
  auto cut = six;
  cut.resize(kRightHalf + 15);
  auto band = ean;
  std::fill(band.begin() + kRightHalf + 14, band.begin() + kRightHalf + 40, uint8_t{1});
  // A UPC-E with four modules of light to a rule, a double rule or another symbol.
  const auto upce = dravik_test::zint_modules(BARCODE_UPCE, "0425261", kQuiet);
  const auto other = dravik_test::zint_modules(BARCODE_EANX, "5901234123457", 0);
  auto beside = [&](std::vector<uint8_t> neighbour) {
    auto m = upce;
    m.resize(kQuiet + 51 + 4);
    m.insert(m.end(), neighbour.begin(), neighbour.end());
    m.insert(m.end(), kQuiet, uint8_t{0});
    return m;
  };
  const Case cases[] = {
      {"EAN-13", ean, "19057453", true},
      {"EAN-13 cut after two right-hand digits", cut, "16403567", true},
      {"EAN-13 under a band after two right-hand digits", band, "19057453", true},
      {"other digits over the EAN-13's left half", ean, "19057463", false},
      {"UPC-E, then a rule", beside({1}), "04252614", false},
      {"UPC-E, then a double rule", beside({1, 0, 1}), "04252614", false},
      {"UPC-E, then another symbol", beside(other), "04252614", false},
  };
  for (const Case& c : cases) {
    for (double px : {1.5, 2.0, 3.0}) {
      for (bool mirrored : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << " " << px << (mirrored ? " mirrored" : ""));
        auto modules = c.modules;
        float first = static_cast<float>(kQuiet);
        if (mirrored) {
          std::reverse(modules.begin(), modules.end());
          first = static_cast<float>(modules.size()) - first - 51.0f;
        }
        const BarFrame f = bars(modules, px, 60);
        const float x0 = first * static_cast<float>(px), x1 = (first + 51.0f) * static_cast<float>(px);
        const mf::Detection d = read("UPCE", c.upce, x0, x1, 0.0f, 60.0f);
        EXPECT_EQ(mf::acceptance::continued(d, f.grey, f.width, f.height), c.piece);
        std::vector<mf::Detection> list = {d};
        mf::acceptance::drop_continued(list, f.grey, f.width, f.height);
        EXPECT_EQ(list.empty(), c.piece);
      }
    }
  }
}

}  // namespace
