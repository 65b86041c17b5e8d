#include "native-core/profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "native-core/ean.h"
#include "native-core/ean_blur.h"
#include "native-core/sampling.h"
#include "native-core/scan.h"
#include "support/image.h"
#include "support/render.h"
#include "support/retail_fixtures.h"

namespace {

namespace profile = barcode_research_core::profile;
namespace ean = barcode_research_core::ean;
namespace sampling = barcode_research_core::sampling;
namespace scan = barcode_research_core::scan;
using dravik_test::ean13_digits;

profile::ProfileDecode decode(const std::vector<float>& v, bool length_mode = false) {
  profile::ProfileStats stats;
  return profile::decode_impl_length(v, length_mode, stats);
}

TEST(ProfileDecode, LengthAndValueChecks) {
  struct Case {
    size_t n;
    bool length_mode;
    bool length_error;
  };
  const Case cases[] = {{511, false, true}, {513, false, true},  {512, false, false}, {76, false, true},
                        {75, true, true},   {76, true, false},   {1536, true, false}, {1537, true, true},
                        {512, true, false}, {0, true, true}};
  for (const auto& c : cases) {
    std::vector<float> v(c.n, 0.0f);
    if (c.n > 0) v[c.n / 2] = std::numeric_limits<float>::quiet_NaN();  // the length is tested first
    profile::ProfileStats stats;
    auto r = profile::decode_impl_length(v, c.length_mode, stats);
    EXPECT_EQ(r.tag, 3) << c.n << " " << c.length_mode;
    EXPECT_EQ(r.error(), c.length_error ? profile::Error::Length : profile::Error::Value) << c.n;
  }
  for (float bad : {1.0000001f, -0.5f, std::numeric_limits<float>::infinity()}) {
    std::vector<float> v(512, 0.0f);
    v[7] = bad;
    auto r = decode(v);
    EXPECT_EQ(r.tag, 3);
    EXPECT_EQ(r.error(), profile::Error::Value);
  }
  std::vector<float> v(512, 0.0f);
  v[7] = -0.0f;
  v[8] = 1.0f;
  EXPECT_EQ(decode(v).tag, 2);
}

TEST(ProfileDecode, AllLightGivesNoReadAndNoPairs) {
  profile::ProfileStats stats;
  auto r = profile::decode_impl_length(std::vector<float>(512, 0.49f), false, stats);
  EXPECT_EQ(r.tag, 2);
  EXPECT_EQ(stats.boundary_pairs, 0u);
  EXPECT_EQ(stats.digit_hypotheses, 0u);
}

TEST(ProfileDecode, ReadsForwardAndBackward) {
  const auto modules = dravik_test::ean13_modules("4006381333931");
  const auto forward = dravik_test::profile_of(modules, 4.0, 66.0, 512);
  profile::ProfileStats stats;
  auto r = profile::decode_impl_length(forward, false, stats);
  ASSERT_EQ(r.tag, 0);
  EXPECT_EQ(r.digits, ean13_digits("4006381333931"));
  EXPECT_EQ(r.start, 65.5f);
  EXPECT_EQ(r.end, 445.5f);
  EXPECT_LT(r.cost, 0.01f);
  EXPECT_GT(stats.boundary_pairs, 0u);
  EXPECT_EQ(stats.digit_hypotheses, 8u);  // four per direction

  auto back = decode(dravik_test::reversed(forward));
  ASSERT_EQ(back.tag, 1);
  EXPECT_EQ(back.digits, r.digits);
  // Positions on the reversed profile: the symbol starts where it ended.
  EXPECT_EQ(back.start, 511.0f - r.end);
  EXPECT_EQ(back.end, 511.0f - r.start);
}

TEST(ProfileDecode, LengthModeReadsShortAndLongProfiles) {
  const auto modules = dravik_test::ean13_modules("5901234123457");
  for (auto [n, ppm] : {std::pair{160, 1.3}, std::pair{1536, 12.0}}) {
    const double offset = (n - 95 * ppm) / 2.0;
    auto r = decode(dravik_test::profile_of(modules, ppm, offset, n), true);
    ASSERT_EQ(r.tag, 0) << n;
    EXPECT_EQ(r.digits, ean13_digits("5901234123457"));
  }
}

TEST(ProfileDecode, OnlyTheFirstTenStartsAndLastTenEndsCount) {
  // Twelve narrow bars in the first 35 % and twelve in the last: 10 x 10 pairs per
  // direction, though 13 x 13 crossings qualify.
  std::vector<float> v(512, 0.0f);
  for (int k = 0; k < 12; ++k) v[10 + 4 * k] = 1.0f;
  for (int k = 0; k < 12; ++k) v[400 + 4 * k] = 1.0f;
  profile::ProfileStats stats;
  profile::decode_impl_length(v, false, stats);
  EXPECT_EQ(stats.boundary_pairs, 200u);
  EXPECT_EQ(stats.digit_hypotheses, 8u);
}

TEST(ProfileDecode, CountsPairsAndCappedHypothesesPerDirection) {
  // Narrow bars near the start give forward starts (and backward ends), bars near the end
  // forward ends (and backward starts).
  struct Case {
    int near_start, near_end;
    uint64_t pairs, hypotheses;
  };
  for (const Case& c : {Case{3, 1, 6, 6}, Case{5, 3, 30, 8}, Case{1, 1, 2, 2}, Case{2, 0, 0, 0}}) {
    std::vector<float> v(512, 0.0f);
    for (int k = 0; k < c.near_start; ++k) v[20 + 6 * k] = 1.0f;
    for (int k = 0; k < c.near_end; ++k) v[420 + 6 * k] = 1.0f;
    profile::ProfileStats stats;
    EXPECT_EQ(profile::decode_impl_length(v, false, stats).tag, 2);
    EXPECT_EQ(stats.boundary_pairs, c.pairs) << c.near_start << " " << c.near_end;
    EXPECT_EQ(stats.digit_hypotheses, c.hypotheses) << c.near_start << " " << c.near_end;
  }
}

TEST(ProfileDecode, SharpAndBlurredDisagreementEndsWithOneConflictSpan) {
  // Twelve samples per module: the sharp decoder's middle-third positions (centre +- 2)
  // and the blurred decoder's centre point read disjoint samples. The off-centre samples
  // draw one code sharply; the two centre samples carry another code's blurred pattern.
  const auto sharp = ean::encode(ean13_digits("4006381333931"));
  const auto blur = dravik_test::kernel_points(ean::encode(ean13_digits("4006381343831")), ean::blurred::BLUR_KERNELS[0]);
  std::vector<float> v(1536, 0.0f);
  const size_t first = 198;
  for (size_t k = 0; k < 95; ++k) {
    for (size_t j = 0; j < 12; ++j) v[first + 12 * k + j] = sharp[k];
    v[first + 12 * k + 5] = blur[k];
    v[first + 12 * k + 6] = blur[k];
  }
  profile::ProfileStats stats;
  auto r = profile::decode_impl_length(v, true, stats);
  EXPECT_EQ(r.tag, 2);
  EXPECT_EQ(stats.blur_conflicts, 1u);
  ASSERT_EQ(stats.conflict_spans.size(), 1u);
  EXPECT_EQ(stats.conflict_spans[0].start, 197.5f);
  EXPECT_EQ(stats.conflict_spans[0].end, 197.5f + 1140.0f);
  EXPECT_GE(stats.blur_windows, 1u);
  EXPECT_EQ(stats.blur_model_attempts, 3 * stats.blur_windows);
}

TEST(ProfileDecode, BlurredSymbolReadsThroughTheBlurredDecoder) {
  const auto modules = dravik_test::ean13_modules("9780201379624");
  const auto v = dravik_test::profile_of(modules, 4.0, 66.0, 512, 0.65);
  profile::ProfileStats stats;
  auto r = profile::decode_impl_length(v, false, stats);
  ASSERT_LE(r.tag, 1);
  EXPECT_EQ(r.digits, ean13_digits("9780201379624"));
  EXPECT_GT(stats.blur_accepted_windows, 0u);
}

// Profiles sampled from images where a grid step once chose the text: each decodes to the
// drawn text. A UPC-A at 4 px a module under heavy noise, where the grid its own edges
// place lies a tenth of a module off the first and flips a near tie between the drawn
// text and another of a valid check digit ("8244545659862", three modules apart, one of
// them read on the drawn text's side on both grids). An EAN-13 strip at about a sample a
// module, blurred, whose boundary candidates place the grid half a sample off at each
// end, where the blurred templates read another left half ("6608663813193").
TEST(ProfileDecode, RecordedProfilesReadTheirDrawnText) {
  struct Recorded {
    const char* file;  // in tests/fixtures/profiles, whitespace-separated values
    const char* digits;
  };
  const Recorded recorded[] = {
      {"upca-4px-noise-near-tie.txt", "0214515659862"},
      {"ean13-1px-strip-blurred.txt", "3648693813193"},
  };
  for (const Recorded& c : recorded) {
    SCOPED_TRACE(c.file);
    std::ifstream in(std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/profiles/" + c.file);
    ASSERT_TRUE(in.good());
    std::vector<float> v;
    for (float x = 0.0f; in >> x;) v.push_back(x);
    ASSERT_GE(v.size(), 76u);
    const auto r = decode(v, v.size() != 512);
    ASSERT_LE(r.tag, 1);
    EXPECT_EQ(r.digits, ean13_digits(c.digits));
  }
}

TEST(ModuleSample, AveragesTheMiddleThirdAndClampsToTheProfile) {
  std::vector<float> v(20);
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(i) / 19.0f;
  // Module 0 of a grid from 0 to 95: centre 0.5, samples at 1/3, 1/2, 2/3.
  EXPECT_FLOAT_EQ(profile::module_sample(v, 0, false, 0.0f, 95.0f), 0.5f / 19.0f);
  EXPECT_FLOAT_EQ(profile::module_sample(v, 0, true, 0.0f, 95.0f), 1.0f - 0.5f / 19.0f);
  EXPECT_EQ(profile::module_sample(v, 94, false, 0.0f, 95.0f), 1.0f);  // clamped to the last sample
  std::array<float, 2> out{};
  const std::array<uint8_t, 2> which{0, 3};
  profile::point_samples(v, false, 0.0f, 95.0f, which, out);
  EXPECT_FLOAT_EQ(out[0], 0.5f / 19.0f);
  EXPECT_FLOAT_EQ(out[1], 3.5f / 19.0f);
}

// An EAN-13 symbol rendered at 3 px per module, sampled across its middle and decoded.
TEST(ProfileDecode, ReadsLinesSampledFromRenderedImages) {
  const auto modules = dravik_test::ean13_modules("4006381333931");
  const auto matrix = dravik_test::ModuleMatrix::from_row(modules, 30);
  const double ppm = 3.0;
  const auto place = dravik_test::Homography::placed(95, 30, ppm, 0.0, 200.0, 60.0);
  dravik_test::Canvas canvas(400, 120);
  dravik_test::RenderStyle style;
  style.quiet_zone = 12;
  dravik_test::render(canvas, matrix, place, style);
  const auto corners = dravik_test::rendered_corners(matrix, place);
  barcode_research_core::Quad quad;
  for (int k = 0; k < 4; ++k) quad[k] = {corners[k][0], corners[k][1]};
  const auto transform = scan::transform(quad);
  ASSERT_TRUE(transform.ok());

  struct Layout {
    uint32_t channels;
    size_t stride;
  };
  for (const Layout& layout : {Layout{1, 0}, Layout{3, 0}, Layout{4, 0}, Layout{3, 1300}}) {
    const auto image = dravik_test::to_image(canvas, layout.channels, layout.stride);
    auto view = sampling::ImageView::create(image.pixels.data(), image.pixels.size(), image.width, image.height,
                                            image.channels, image.stride);
    ASSERT_TRUE(view.ok());
    sampling::Sampler sampler;
    for (double offset : {0.3, 0.5, 0.7}) {
      auto sampled = sampler.sample(*view, *transform, {0, offset, 0.0, 0.15});
      ASSERT_TRUE(sampled.ok() && sampled->has_value());
      profile::ProfileStats stats;
      auto r = profile::decode_impl_length(**sampled, false, stats);
      ASSERT_EQ(r.tag, 0) << layout.channels << " " << layout.stride << " " << offset;
      EXPECT_EQ(r.digits, ean13_digits("4006381333931"));
    }
  }
}

}  // namespace
