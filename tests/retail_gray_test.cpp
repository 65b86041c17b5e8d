// The grey-template EAN-8 reader on blurred scan lines located by the profile runs.
#include <gtest/gtest.h>

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "multiformat/linear/framework.h"
#include "multiformat/retail_gray.h"
#include "multiformat/retail_gray/templates.h"
#include "multiformat/retail_profile.h"
#include "support/mf_linear_fixtures.h"

namespace ln = barcode_multiformat::linear;
namespace rg = barcode_multiformat::retail_gray;
namespace rp = barcode_multiformat::retail_profile;

namespace {

struct Line {
  std::vector<uint8_t> grey;
  std::vector<float> widths;
  bool dark_first = false;
};

// A blurred EAN-8 line and its profile runs; with `reversed` the symbol lies mirrored on
// the line and the runs are those of the reversed pass, which reads it the right way.
Line blurred_ean8(bool reversed, double blur = 0.8, double ppm = 1.5, const char* data = "9638507") {
  auto modules = dravik_test::zint_modules(BARCODE_EANX, data);
  if (reversed) std::reverse(modules.begin(), modules.end());
  dravik_test::LineStyle st;
  st.px_per_module = ppm;
  st.offset_px = 0.4;
  st.blur_modules = blur;
  Line line;
  line.grey = dravik_test::render_line(modules, st);
  rp::Runs runs = rp::runs(line.grey);
  line.widths = runs.widths;
  line.dark_first = runs.binary[0] == 1;
  if (reversed) {
    std::reverse(line.widths.begin(), line.widths.end());
    line.dark_first = runs.binary.back() == 1;
  }
  return line;
}

}  // namespace

TEST(TemplateBank, NormalisedInNestingOrder) {
  const auto& bank = rg::templates::bank();
  ASSERT_EQ(bank.size(), 150u);
  for (size_t i = 0; i < bank.size(); ++i) {
    EXPECT_EQ(bank[i].digit, i % 10);
    float sum = 0, sq = 0;
    for (float v : bank[i].values) {
      sum += v;
      sq += v * v;
    }
    EXPECT_NEAR(sum, 0.0f, 1e-4f);
    EXPECT_NEAR(sq, 1.0f, 1e-4f);
  }
  EXPECT_EQ(rg::templates::normal_cdf(-6.0f), 0.0f);
  EXPECT_EQ(rg::templates::normal_cdf(6.0f), 1.0f);
  EXPECT_NEAR(rg::templates::normal_cdf(0.0f), 0.5f, 1e-7f);
  EXPECT_NEAR(rg::templates::normal_cdf(1.0f), 0.8413447f, 1e-5f);
  EXPECT_NEAR(rg::templates::normal_cdf(-1.96f), 0.0249979f, 1e-5f);
}

TEST(RetailGray, RecoversABlurredEan8BothDirections) {
  // σ 0.8 module at 1.5 px/module: the narrow spaces fade below the runs' hysteresis, so
  // the symbol's runs are placed from its geometry (as a located read on a sharper
  // neighbouring line would place them).
  for (bool reversed : {false, true}) {
  auto modules = dravik_test::zint_modules(BARCODE_EANX, "9638507");
  if (reversed) std::reverse(modules.begin(), modules.end());
  dravik_test::LineStyle st;
  st.px_per_module = 1.5;
  st.offset_px = 0.4;
  st.blur_modules = 0.8;
  const auto grey = dravik_test::render_line(modules, st);
  std::vector<float> widths;
  float prev = 0.0f;
  for (size_t i = 1; i <= modules.size(); ++i) {
    if (i < modules.size() && modules[i] == modules[i - 1]) continue;
    const float edge = i < modules.size() ? float(st.offset_px + i * st.px_per_module) : float(grey.size());
    widths.push_back(edge - prev);
    prev = edge;
  }
  ASSERT_EQ(widths.size(), 45u);  // light, 43 runs, light
  // The run decoder alone does not read this line.
  bool truncated = false;
  const rp::Runs runs = rp::runs(grey);
  std::vector<float> pass = runs.widths;
  if (reversed) std::reverse(pass.begin(), pass.end());
  auto reads = ln::decode_impl(pass, (reversed ? runs.binary.back() : runs.binary.front()) == 1, ln::bits::kEan8,
                               true, truncated);
  EXPECT_TRUE(std::none_of(reads.begin(), reads.end(), [](const ln::Read& r) { return r.decoded; }));

  if (reversed) std::reverse(widths.begin(), widths.end());
  auto result = rg::decode(grey, widths, 1, reversed);
  ASSERT_TRUE(result) << "reversed " << reversed;
  EXPECT_EQ(result->text, "96385074");
  EXPECT_GT(result->error, 0.0f);
  EXPECT_LT(result->error, 0.08f);
  }
}

TEST(RetailGray, ReadsWhatTheProfileRunsOnlyLocate) {
  // σ 0.5 module at 1.5 px/module: the profile runs find all 43 runs but the widths fail
  // the digit fits; the grey templates read the located symbol.
  Line line = blurred_ean8(false, 0.5, 1.5);
  bool truncated = false;
  auto reads = ln::decode_impl(line.widths, line.dark_first, ln::bits::kEan8, true, truncated);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].decoded);
  auto result = rg::decode(line.grey, line.widths, reads[0].start, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "96385074");
}

TEST(RetailGray, Refusals) {
  Line line = blurred_ean8(false, 0.5, 2.0);
  bool truncated = false;
  auto reads = ln::decode_impl(line.widths, line.dark_first, ln::bits::kEan8, true, truncated);
  ASSERT_FALSE(reads.empty());
  const size_t start = reads[0].start;
  ASSERT_TRUE(rg::decode(line.grey, line.widths, start, false));

  // Too few runs after the start, or a one-sample row.
  EXPECT_FALSE(rg::decode(line.grey, std::span(line.widths).first(start + 42), start, false));
  EXPECT_FALSE(rg::decode(std::vector<uint8_t>{128}, line.widths, start, false));
  // Digits narrower than 7 samples: the same runs at under one pixel a module.
  std::vector<float> narrow = line.widths;
  for (float& w : narrow) w *= 0.45f;
  EXPECT_FALSE(rg::decode(line.grey, narrow, start, false));
  // A flat row has no energy.
  EXPECT_FALSE(rg::decode(std::vector<uint8_t>(line.grey.size(), 128), line.widths, start, false));
  // A wrong check digit: every digit clear, the sum is not a multiple of ten.
  Line bad = blurred_ean8(false, 0.5, 2.0, "1234567");
  std::vector<uint8_t> mixed = line.grey;
  // Right half (5, 6, 7, 0) from the other symbol: 9638 5670 fails the check.
  const size_t half = mixed.size() / 2 + 4;
  std::copy(bad.grey.begin() + half, bad.grey.end(), mixed.begin() + half);
  EXPECT_FALSE(rg::decode(mixed, line.widths, start, false));
}

TEST(RetailGray, NonFiniteWidthsAreNotRead) {
  Line line = blurred_ean8(false, 0.5, 2.0);
  std::vector<float> widths = line.widths;
  widths[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(rg::decode(line.grey, widths, 1, false));
  widths[0] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(rg::decode(line.grey, widths, 1, false));
}
