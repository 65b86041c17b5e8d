// Image operations of the retail engine: perspective warp, upscale and sharpen, the
// Gaussian adaptive threshold, the half image, the RGBA copy and the model input tensor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <tuple>

#include "native-core/enhance.h"
#include "native-core/neural_input.h"
#include "native-core/preprocess.h"
#include "native-core/pyramid.h"
#include "native-core/rgba.h"
#include "native-core/warp.h"
#include "support/image.h"
#include "support/stripes_fixtures.h"

using namespace barcode_research_core;
using dravik_test::Image;
using dravik_test::make_image;
using dravik_test::view_of;

namespace {

// Row by row, mapping output positions to input positions: a 2 on the diagonal halves the image,
// and the third entry shifts x.
constexpr std::array<double, 9> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Neighbouring pixels, rows and channels get different values, so swapped axes or channels show
// up. For example x 1, y 2, channel 1 gives 37 + 182 + 53 = 272, stored as 16.
Image pattern(uint32_t w, uint32_t h, uint32_t channels = 1) {
  Image img = make_image(w, h, channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c) img.at(x, y, c) = uint8_t((x * 37 + y * 91 + c * 53) % 256);
  return img;
}

}  // namespace

TEST(Warp, IdentityScaleAndEdges) {
  warp::Warper w;
  const Image src = pattern(31, 17, 3);
  auto same = w.warp_inner(view_of(src), kIdentity, 31, 17);
  ASSERT_TRUE(same);
  for (uint32_t y = 0; y < 17; ++y)
    for (uint32_t x = 0; x < 31; ++x)
      for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ((*same)[(y * 31 + x) * 3 + c], src.at(x, y, c));

  const Image grey = pattern(8, 6);
  // Pixel centres are mapped, not corners: output centre (0.5, 0.5) goes to (1, 1), where four
  // source pixels meet with equal weight, hence the plain average below.
  auto half = w.warp_inner(view_of(grey), {2, 0, 0, 0, 2, 0, 0, 0, 1}, 4, 3);
  ASSERT_TRUE(half);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const int s = grey.at(2 * x, 2 * y) + grey.at(2 * x + 1, 2 * y) + grey.at(2 * x, 2 * y + 1) + grey.at(2 * x + 1, 2 * y + 1);
      EXPECT_EQ((*half)[y * 4 + x], (s + 2) / 4) << x << "," << y;  // halves rounded up
    }

  // Far outside the input (also at ±1e300) takes the nearest edge value.
  auto outside = w.warp_inner(view_of(grey), {1, 0, -100, 0, 1, 0, 0, 0, 1}, 2, 2);
  ASSERT_TRUE(outside);
  EXPECT_EQ((*outside)[0], grey.at(0, 0));
  auto huge = w.warp_inner(view_of(grey), {1e300, 0, 0, 0, -1e300, 0, 0, 0, 1}, 3, 3);
  ASSERT_TRUE(huge);
  // Output (2, 2) maps to a huge positive x and a huge negative y, so it takes the last column and
  // the first row. Such coordinates must be clamped before conversion to an integer, which is
  // undefined for values out of range.
  EXPECT_EQ((*huge)[2 * 3 + 2], grey.at(7, 0));

  Image red = make_image(4, 4, 3, 0, 0);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) red.at(x, y, 0) = 255;
  auto lum = w.warp_luminance(view_of(red), kIdentity, 4, 4);
  ASSERT_TRUE(lum);
  EXPECT_EQ(lum->size(), 16u);
  // Pure red gives 0.299 x 255 = 76.245, so 76.
  EXPECT_EQ((*lum)[5], 76);
}

TEST(Warp, RefusedShapesAndGeometry) {
  warp::Warper w;
  const Image src = pattern(8, 8);
  // With the changing denominator, 2 - x is 1.5 at the first output centre and -1.5 at the last,
  // so it crosses zero inside the output. In the overflow row the product is 2^80, which wraps to
  // 0 in 64 bits and would slip past a limit tested on the product alone.
  const struct {
    const char* name;
    std::array<double, 9> m;
    uint64_t w, h;
    sampling::Error error;
  } rows[] = {
      {"zero denominator", {1, 0, 0, 0, 1, 0, 0, 0, 0}, 4, 4, sampling::Error::Geometry},
      {"denominator changes sign", {1, 0, 0, 0, 1, 0, -1, 0, 2}, 4, 4, sampling::Error::Geometry},
      {"non-finite entry", {NAN, 0, 0, 0, 1, 0, 0, 0, 1}, 4, 4, sampling::Error::Geometry},
      {"width 0", kIdentity, 0, 4, sampling::Error::OutputShape},
      {"4000 x 2001", kIdentity, 4000, 2001, sampling::Error::OutputShape},
      {"overflow", kIdentity, uint64_t(1) << 40, uint64_t(1) << 40, sampling::Error::OutputShape},
  };
  for (const auto& r : rows) {
    auto res = w.warp_inner(view_of(src), r.m, r.w, r.h);
    ASSERT_FALSE(res) << r.name;
    EXPECT_EQ(res.error(), r.error) << r.name;
  }
  // Exactly 8,000,000 output pixels are still accepted; the 4000 x 2001 row above is one line
  // more.
  EXPECT_TRUE(w.warp_inner(view_of(src), kIdentity, 4000, 2000));
}

TEST(UpscaleSharpen, UniformLevelsQuarterPixelAndSizeLimit) {
  enhance::UpscaleSharpen up;
  // A flat image has no edges to sharpen, so the table pins the rounding alone: 255, 15, 30, 43
  // and 55 lose one level while the others stay. A change in how the arithmetic rounds shows up
  // here.
  const struct { uint8_t in, out; } rows[] = {{255, 254}, {0, 0},   {1, 1},   {2, 2},   {50, 50},  {100, 100}, {128, 128},
                                             {200, 200}, {254, 254}, {15, 14}, {30, 29}, {43, 42}, {55, 54}};
  for (const auto& r : rows) {
    const Image img = make_image(6, 5, 1, 0, r.in);
    auto res = up.process(view_of(img));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->size(), 12u * 10u);
    for (uint8_t v : *res) ASSERT_EQ(v, r.out) << int(r.in);
  }
  // Output (1, 0) lies a quarter of the way from source (0, 0) to (1, 0); the sharpening
  // is checked through a flat image, so look at the upscale through a two-valued row.
  Image ramp = make_image(2, 1, 1, 0, 0);
  ramp.at(1, 0) = 200;
  auto res = up.process(view_of(ramp));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->size(), 4u * 2u);
  // Before sharpening, interpolation gives 0, 50 and 150 for the first three pixels. Only their
  // order is checked, because sharpening moves the values.
  EXPECT_LT((*res)[0], (*res)[1]);
  EXPECT_LT((*res)[1], (*res)[2]);

  // The limit falls between 707 x 707 = 499,849 and 708 x 708 = 501,264 source pixels, each of
  // which becomes four output pixels.
  const Image ok = make_image(707, 707);
  EXPECT_TRUE(up.process(view_of(ok)));
  const Image big = make_image(708, 708);
  auto refused = up.process(view_of(big));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sampling::Error::OutputShape);
}

TEST(AdaptiveThreshold, ParametersUniformImagesAndColour) {
  preprocess::AdaptiveThreshold t;
  const Image flat = make_image(9, 7, 1, 0, 90);
  // A window of one pixel, even windows, which have no centre pixel, and 103 are refused; 3 and 11
  // are accepted further down.
  for (uint64_t block : {1u, 2u, 4u, 103u}) {
    auto r = t.process(view_of(flat), block, 1.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), sampling::Error::Parameters);
  }
  for (double offset : {INFINITY, -INFINITY, NAN}) EXPECT_FALSE(t.process(view_of(flat), 11, offset));
  // On a flat image the local mean is the level itself, so a positive offset puts the threshold
  // below 90 and every pixel comes out light.
  auto light = t.process(view_of(flat), 11, 1.0);
  ASSERT_TRUE(light);
  for (uint8_t v : *light) EXPECT_EQ(v, 255);
  // Grey from colour: trunc(0.299 R + 0.587 G + 0.114 B); a single dark pixel stays 0.
  Image colour = make_image(7, 1, 4, 0, 255);
  // Alpha stays at 255 for the dark pixel, so it must not enter the grey value. The white
  // neighbours lift the local mean well above the offset of 5, which leaves the pixel below its
  // threshold.
  colour.at(3, 0, 0) = colour.at(3, 0, 1) = colour.at(3, 0, 2) = 0;
  auto col = t.process(view_of(colour), 3, 5.0);
  ASSERT_TRUE(col);
  EXPECT_EQ((*col)[3], 0);
  EXPECT_EQ((*col)[0], 255);
  const Image big = make_image(4000, 2001);
  auto shape = t.process(view_of(big), 3, 0.0);
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error(), sampling::Error::OutputShape);
}

TEST(Conversions, HalfImage) {
  pyramid::HalfImage half;
  Image grey = make_image(5, 3);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) grey.at(x, y) = uint8_t(10 * x + 60 * y);
  auto res = half.reduce(view_of(grey));
  ASSERT_TRUE(res);
  // Odd sizes round up, 5 x 3 to 3 x 2, and the missing column or row is replaced by the last one.
  // Entry 2 is 282 >> 2 = 70 and entry 3 is 502 >> 2 = 125; the added 2 rounds halves up.
  EXPECT_EQ(half.width, 3u);
  EXPECT_EQ(half.height, 2u);
  EXPECT_EQ((*res)[2], (40 + 40 + 100 + 100 + 2) >> 2);  // last column with itself
  EXPECT_EQ((*res)[3], (120 + 130 + 120 + 130 + 2) >> 2);  // last row with itself

  Image rgb = make_image(2, 2, 3, 0, 0);
  rgb.at(0, 0, 0) = 255;  // pure red: 76 in grey
  rgb.at(1, 1, 1) = 255;  // pure green: 150
  auto c = half.reduce(view_of(rgb));
  ASSERT_TRUE(c);
  // Each pixel is turned into rounded grey first (green is 149.685, so 150) and then averaged: 228
  // >> 2 = 57.
  EXPECT_EQ((*c)[0], (76 + 0 + 0 + 150 + 2) >> 2);
}

TEST(Conversions, RgbaSizesAndChannels) {
  rgba::RgbaImage out;
  Image grey = make_image(3, 2, 1, 8, 77);
  auto res = out.prepare(view_of(grey));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->size(), 24u);
  // Byte 4 is the first channel of the second pixel and byte 7 its alpha, which is filled in as
  // opaque for grey input.
  EXPECT_EQ((*res)[4], 77);
  EXPECT_EQ((*res)[7], 255);
  Image rgba = pattern(3, 2, 4);
  auto same = out.prepare(view_of(rgba));
  ASSERT_TRUE(same);
  EXPECT_TRUE(std::equal(same->begin(), same->end(), rgba.pixels.begin()));

  // 33,554,432 grey pixels are the largest RGBA copy; a view of one more pixel is refused.
  std::vector<uint8_t> bytes(33'554'433, 9);
  sampling::ImageView max{bytes.data(), bytes.size(), 8192, 4096, 1, 8192};
  EXPECT_TRUE(out.prepare(max));
  sampling::ImageView over{bytes.data(), bytes.size(), 33'554'433, 1, 1, 33'554'433};
  auto refused = out.prepare(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sampling::Error::OutputShape);
  // A refusal also drops the result of the successful call before it, so no stale copy can be
  // taken for the new one.
  EXPECT_EQ(out.width, 0u);
  EXPECT_TRUE(out.data.empty());
}

TEST(Conversions, NeuralInputLetterbox) {
  neural_input::Input input;
  Image rgb = make_image(1280, 720, 3, 0, 0);
  for (uint32_t y = 0; y < 720; ++y)
    for (uint32_t x = 0; x < 1280; ++x) {
      rgb.at(x, y, 0) = 255;  // R
      rgb.at(x, y, 2) = 51;   // B
    }
  auto res = input.prepare(view_of(rgb), 640);
  ASSERT_TRUE(res);
  // The longer side sets the scale, 640 / 1280 = 0.5. The 280 rows left over are split evenly, 140
  // above and 140 below.
  EXPECT_EQ(res->scaled_width, 640u);
  EXPECT_EQ(res->scaled_height, 360u);
  EXPECT_EQ(res->pad_x, 0u);
  EXPECT_EQ(res->pad_y, 140u);
  ASSERT_EQ(input.data.size(), 3u * 640 * 640);
  const float fill = 0.44705883f;
  const size_t plane = 640 * 640;
  // The rows sit on both sides of each border, 139 and 140, 499 and 500, plus the first and last.
  // One column is enough, as the image is uniform and has no side padding.
  for (uint32_t y : {0u, 139u, 140u, 499u, 500u, 639u}) {
    const bool inside = y >= 140 && y < 500;
    EXPECT_EQ(input.data[0 * plane + y * 640 + 5], inside ? float(51.0 / 255.0) : fill) << y;  // plane 0: B
    EXPECT_EQ(input.data[1 * plane + y * 640 + 5], inside ? 0.0f : fill) << y;
    EXPECT_EQ(input.data[2 * plane + y * 640 + 5], inside ? 1.0f : fill) << y;  // plane 2: R
  }
  // Sizes 0 and 2049 are out of range, and grey input is refused whatever the size. In the last
  // row the height would scale to 0.001 pixel, so no image row would be left.
  const struct { uint32_t w, h, ch; uint64_t size; sampling::Error error; } refused[] = {
      {16, 16, 3, 0, sampling::Error::Parameters},
      {16, 16, 3, 2049, sampling::Error::Parameters},
      {16, 16, 1, 8, sampling::Error::Parameters},
      {1000, 1, 3, 1, sampling::Error::Dimensions},
  };
  for (const auto& r : refused) {
    const Image img = make_image(r.w, r.h, r.ch);
    auto bad = input.prepare(view_of(img), r.size);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), r.error);
    EXPECT_TRUE(input.data.empty());
  }
}

// The Gaussian threshold forms each pixel's sums in tap order whatever the loop layout:
// it matches the direct clamped sums exactly, also on images narrower than the window.
TEST(AdaptiveThreshold, GaussianEqualsDirectClampedSums) {
  // A fixed seed gives the same images on each run and platform, since the standard defines this
  // generator's sequence.
  std::mt19937 rng(3);
  // The window of 31 reaches 15 pixels each way on a 5 x 3 image, so clamping happens on both
  // sides at once; the last two shapes have a single row and a single column.
  for (auto [w, h, block] : {std::tuple<int64_t, int64_t, uint64_t>{37, 23, 11}, {5, 3, 31}, {64, 1, 101}, {1, 9, 3}}) {
    std::vector<uint8_t> grey(size_t(w * h));
    for (auto& g : grey) g = uint8_t(rng() % 256);
    std::vector<double> weights, rows(grey.size()), line;
    std::vector<uint8_t> out(grey.size());
    // The weights come first, because the threshold call takes its window from them. The rows and
    // output buffers are sized beforehand, and the rows buffer is read back below as the
    // horizontal pass.
    preprocess::gaussian_weights(block, weights);
    preprocess::gaussian_binarize(grey, uint64_t(w), uint64_t(h), weights, 2.5, rows, out, line);
    const int64_t r = int64_t(weights.size() / 2);
    std::vector<double> direct(grey.size());
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        double s = 0.0;
        // Taps are added from left to right. Floating-point addition depends on order, so the
        // exact comparison below holds only if the tested code adds them in the same order.
        for (int64_t k = -r; k <= r; ++k) s += double(grey[size_t(y * w + std::clamp<int64_t>(x + k, 0, w - 1))]) * weights[size_t(k + r)];
        direct[size_t(y * w + x)] = s;
      }
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        double b = 0.0;
        for (int64_t k = -r; k <= r; ++k) b += direct[size_t(std::clamp<int64_t>(y + k, 0, h - 1) * w + x)] * weights[size_t(k + r)];
        // The mean is truncated before the offset is taken off: 130.7 becomes 130 and the
        // threshold 127.5, so grey 128 turns light and 127 dark.
        const double t = std::trunc(std::clamp(b, 0.0, 255.0)) - 2.5;
        ASSERT_EQ(rows[size_t(y * w + x)], direct[size_t(y * w + x)]) << w << "x" << h;
        ASSERT_EQ(out[size_t(y * w + x)], double(grey[size_t(y * w + x)]) > t ? 255 : 0) << w << "x" << h;
      }
  }
}
