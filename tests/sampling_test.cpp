/*
 * Checks the path from an image buffer and a quad to a normalised scan-line profile. Image views
 * and transforms are first tested alone, including the order in which bad input is refused.
 * `scan::transform` then supplies the maps that carry the unit square onto a quad, and `Sampler`
 * reads pixels along a straight or bowed path through such a map. The later tests compare
 * single-pixel reads, contrast ranks and rounding with reference values computed here, in places
 * bit for bit. Helper functions build small images whose expected reads are easy to work out, and
 * random inputs use fixed seeds so that a failure repeats.
 */
#include "native-core/sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/error.h"
#include "native-core/scan.h"
#include "support/image.h"

namespace {

using barcode_research_core::Point;
using barcode_research_core::Quad;
using namespace barcode_research_core::sampling;
namespace scan = barcode_research_core::scan;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of arguments for `ImageView::create` with the expected outcome. `error` counts only when
// `ok` is false, so the accepted rows leave it as `{}`.
struct ViewCase {
  const char* name;
  uint64_t length, width, height, channels, stride;
  bool ok;
  Error error;
};

TEST(ImageView, ChecksRunInOrder) {
  // The bytes needed are stride * (height - 1) + width * channels, because the last row may lack
  // padding: 4 * 2 + 2 = 10 is accepted for the padded case, while 4 * 2 + 4 = 12 exceeds the 11
  // of the short buffer. The overflow rows would pass or fail wrongly with wrapping arithmetic:
  // 2^62 * 4 is 0 in 64 bits. Where a row breaks several rules, the expected error shows which
  // check comes first.
  const ViewCase cases[] = {
      {"one pixel", 1, 1, 1, 1, 1, true, {}},
      {"two channels", 2, 1, 1, 2, 2, false, Error::Channels},
      {"zero width before channels", 0, 0, 1, 2, 0, false, Error::Dimensions},
      {"zero height", 1, 1, 0, 1, 1, false, Error::Dimensions},
      {"short stride", 3, 1, 1, 3, 2, false, Error::Stride},
      {"row bytes overflow", ~0ull, 1ull << 62, 1, 4, ~0ull, false, Error::Dimensions},
      {"rows overflow", ~0ull, 1, 1ull << 40, 1, 1ull << 40, false, Error::Dimensions},
      {"exactly the byte limit", kMaxImageBytes, 1, 2, 1, kMaxImageBytes - 1, true, {}},
      {"one byte over the limit", kMaxImageBytes + 1, 1, 2, 1, kMaxImageBytes, false, Error::Dimensions},
      {"short buffer", 11, 4, 3, 1, 4, false, Error::BufferLength},
      {"padded rows, last row unpadded", 10, 2, 3, 1, 4, true, {}},
      {"four channels", 16, 2, 2, 4, 8, true, {}},
  };
  for (const auto& c : cases) {
    // A null pointer is enough because creation judges the numbers alone and no pixel is read
    // through these views. It also lets the table claim lengths that no real buffer could have.
    auto r = ImageView::create(nullptr, c.length, c.width, c.height, c.channels, c.stride);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error(), c.error) << c.name << ": " << error_name(r.error());
    }
  }
}

TEST(Transform, RejectsNonFiniteAndSingular) {
  EXPECT_TRUE(Transform::create({1, 0, 0, 0, 1, 0, 0, 0, 1}).ok());
  // The last element need not be 1; a finite matrix with a clearly non-zero determinant, here 10,
  // is accepted as it stands.
  EXPECT_TRUE(Transform::create({2, 0, 0, 0, 1, 0, 0, 0, 5}).ok());
  EXPECT_EQ(Transform::create({1, 0, kNaN, 0, 1, 0, 0, 0, 1}).error(), Error::Geometry);
  // The second row is twice the first, so the determinant 1 * 4 - 2 * 2 is exactly zero.
  EXPECT_EQ(Transform::create({1, 2, 0, 2, 4, 0, 0, 0, 1}).error(), Error::Geometry);
  // The determinant is 1e-14, not zero, and is still refused: nearly singular counts as singular.
  EXPECT_EQ(Transform::create({1e-7, 0, 0, 0, 1e-7, 0, 0, 0, 1}).error(), Error::Geometry);
}

// Maps a point through the row-major 3x3 matrix, dividing by the third row's value. A zero divisor
// is not checked, so callers pass points for which it cannot vanish.
std::array<double, 2> apply(const Transform& t, double X, double Y) {
  const auto& h = t.h;
  const double d = h[6] * X + h[7] * Y + h[8];
  return {(h[0] * X + h[1] * Y + h[2]) / d, (h[3] * X + h[4] * Y + h[5]) / d};
}

// The crossing of the diagonals 0-2 and 1-3.
std::array<double, 2> diagonal_crossing(const Quad& q) {
  const double d1x = q[2].x - q[0].x, d1y = q[2].y - q[0].y;
  const double d2x = q[3].x - q[1].x, d2y = q[3].y - q[1].y;
  // Solves q0 + t * d1 = q1 + s * d2 for t with cross products. For the rectangle 50 by 20, d1 =
  // (50, 20) and d2 = (-50, 20), so t = 1000 / 2000 = 0.5 and the crossing is (25, 10). Parallel
  // diagonals would divide by zero; a convex quad has none.
  const double t = ((q[1].x - q[0].x) * d2y - (q[1].y - q[0].y) * d2x) / (d1x * d2y - d1y * d2x);
  return {q[0].x + t * d1x, q[0].y + t * d1y};
}

TEST(ScanTransform, MapsUnitCornersAndCentreForEitherOrientation) {
  const Quad quads[] = {
      {{{10, 10}, {110, 20}, {100, 90}, {5, 70}}},        // clockwise on screen
      {{{5, 70}, {100, 90}, {110, 20}, {10, 10}}},        // the same, counter-clockwise
      {{{0, 0}, {300, -40}, {320, 160}, {-10, 150}}},     // strong perspective
      {{{0, 0}, {50, 0}, {50, 20}, {0, 20}}},             // rectangle
  };
  // Corner k of this list must land on corner k of the quad, so the order here and the corner
  // order of `Quad` belong together.
  const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const Quad& q : quads) {
    auto t = scan::transform(q);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->h[8], 1.0);
    for (int k = 0; k < 4; ++k) {
      auto p = apply(*t, unit[k][0], unit[k][1]);
      EXPECT_NEAR(p[0], q[k].x, 1e-9);
      EXPECT_NEAR(p[1], q[k].y, 1e-9);
    }
    // A projective map keeps straight lines straight, so the centre of the unit square, where its
    // diagonals cross, must land where the quad's diagonals cross. Under perspective that differs
    // from the mean of the corners, so this catches a map that fits the corners but is wrong
    // inside.
    auto c = apply(*t, 0.5, 0.5);
    auto x = diagonal_crossing(q);
    EXPECT_NEAR(c[0], x[0], 1e-9);
    EXPECT_NEAR(c[1], x[1], 1e-9);
  }
}

TEST(ScanTransform, ParallelogramIsAffine) {
  // Opposite corners have equal sums, (80, 50) for both pairs, which makes this a parallelogram.
  // The perspective terms must then be exactly zero, not merely small.
  auto t = scan::transform({{{10, 5}, {60, 15}, {70, 45}, {20, 35}}});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->h[6], 0.0);
  EXPECT_EQ(t->h[7], 0.0);
  EXPECT_EQ(t->h[8], 1.0);
}

TEST(ScanTransform, RejectsUnusableQuads) {
  const Quad bad[] = {
      {{{0, 0}, {5, 0}, {10, 0}, {0, 10}}},       // three collinear corners
      {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}},     // bow-tie
      {{{0, 0}, {10, 0}, {2, 2}, {0, 10}}},       // concave
      {{{0, 0}, {10, 0}, {10, kNaN}, {0, 10}}},   // not finite
      {{{1, 1}, {1, 1}, {1, 1}, {1, 1}}},         // a point
  };
  // All kinds of unusable quad share one error, so a caller cannot tell from it which rule was
  // broken.
  for (const Quad& q : bad) EXPECT_EQ(scan::transform(q).error(), Error::Geometry);
}

// A grey image whose columns at x >= split have `right`, the others `left`.
dravik_test::Image split_image(uint32_t w, uint32_t h, uint8_t left, uint8_t right, uint32_t channels = 1,
                               size_t stride = 0) {
  // The split is at w / 2: a width of 40 gives `left` in columns 0 to 19 and `right` in 20 to 39.
  // A fourth channel, if present, gets the same values as the others.
  dravik_test::Image img = dravik_test::make_image(w, h, channels, stride, left);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = w / 2; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c) img.at(x, y, c) = right;
  return img;
}

// The view is built on a raw pointer into `img.pixels`, so the image must outlive it. The result
// is dereferenced unchecked, which relies on the helpers here making valid images.
ImageView view_of(const dravik_test::Image& img) {
  return *ImageView::create(img.pixels.data(), img.pixels.size(), img.width, img.height, img.channels, img.stride);
}

// The corners are the outer edges of the image, 0 to width and 0 to height, not the centres of the
// edge pixels. The centre of pixel 0 is therefore at 0.5 in these coordinates.
Transform whole_image(const dravik_test::Image& img) {
  return *scan::transform({{{0, 0}, {double(img.width), 0}, {double(img.width), double(img.height)},
                            {0, double(img.height)}}});
}

TEST(Sampler, RejectsPathsOutOfRange) {
  auto img = split_image(64, 16, 0, 255);
  Sampler sampler;
  // The values are axis, offset, bow and margin. Axis must be 0 or 1, offset 0 to 1, bow -1 to 1
  // and margin 0 to 1; the NaN rows matter because a check written as "below low or above high"
  // would let NaN through.
  const SamplePath bad[] = {
      {2, 0.5, 0, 0},    {0, -0.01, 0, 0}, {0, 1.01, 0, 0}, {0, 0.5, 1.01, 0}, {0, 0.5, -1.01, 0},
      {0, 0.5, 0, 1.5},  {0, 0.5, 0, -0.1}, {0, kNaN, 0, 0}, {1, 0.5, kNaN, 0}, {0, 0.5, 0, kNaN},
  };
  for (const auto& p : bad) EXPECT_EQ(sampler.sample(view_of(img), whole_image(img), p).error(), Error::Path);
  // The ends of the ranges are allowed: margin 0 and 1, and a bow of exactly 1.
  for (double margin : {0.0, 1.0}) EXPECT_TRUE(sampler.sample(view_of(img), whole_image(img), {0, 0.5, 1.0, margin}).ok());
}

TEST(Sampler, FlatLineGivesNoProfile) {
  Sampler sampler;
  auto uniform = dravik_test::make_image(40, 10, 3, 0, 77);
  auto r = sampler.sample(view_of(uniform), whole_image(uniform), {0, 0.5, 0, 0.15});
  ASSERT_TRUE(r.ok());
  // A flat line is a normal outcome, not an error: the result is ok and holds an empty optional.
  EXPECT_FALSE(r->has_value());
  // After a flat line the buffer still holds the raw grey reads rather than normalised values.
  // `BilinearIsTheSamplersRead` depends on this.
  EXPECT_FLOAT_EQ(sampler.buffer()[100], float(77 * 0.299 + 77 * 0.587 + 77 * 0.114));

  // A spread of 107 - 100 = 7 levels is still flat; the next test shows that 8 is enough.
  auto seven = split_image(40, 10, 100, 107);
  r = sampler.sample(view_of(seven), whole_image(seven), {0, 0.5, 0, 0.15});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
}

TEST(Sampler, SpreadOfEightLevelsGivesNormalisedProfile) {
  Sampler sampler;
  auto img = split_image(40, 10, 100, 108);
  auto r = sampler.sample(view_of(img), whole_image(img), {0, 0.5, 0, 0.15});
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->has_value());
  std::span<const float> p = **r;
  ASSERT_EQ(p.size(), kProfileLength);
  // The profile is inverted: grey 100 becomes 1 and grey 108 becomes 0, so dark bars are high.
  EXPECT_EQ(p.front(), 1.0f);  // the darker side
  EXPECT_EQ(p.back(), 0.0f);
  for (float v : p) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST(Sampler, PathBeyondImageRepeatsEdgePixelsAndAxisOneRunsDown) {
  Sampler sampler;
  // Rows take 20 * 4 = 80 bytes of a stride of 90, so the reads must also step over row padding.
  auto img = split_image(20, 20, 30, 220, 4, 90);
  // The region is three times the image: most samples fall outside and repeat edges.
  auto t = *scan::transform({{{-20, -20}, {40, -20}, {40, 40}, {-20, 40}}});
  // A margin of 1 runs the path from -1 to 2 in region units, that is from x = -80 to x = 100. The
  // first sample repeats the dark left column and the last the bright right one.
  auto r = sampler.sample(view_of(img), t, {0, 0.5, 0, 1.0});
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((**r)[0], 1.0f);
  EXPECT_EQ((**r)[511], 0.0f);
  // Along Y every sample lies in one column: flat.
  r = sampler.sample(view_of(img), t, {1, 0.2, 0, 0.0});
  // Offset 0.2 puts the vertical line at x = -20 + 0.2 * 60 = -8, left of the image, so it reads
  // column 0 and finds 30 all the way down.
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
}

TEST(Sampler, DenominatorSignChangeOrZeroIsGeometry) {
  Sampler sampler;
  auto img = split_image(20, 20, 0, 255);
  // The denominator is 1 - 1.5 * X, which falls from about 1 to about -0.5 along the path and
  // changes sign at X = 2/3.
  auto crossing = *Transform::create({1, 0, 0, 0, 1, 0, -1.5, 0, 1});
  EXPECT_EQ(sampler.sample(view_of(img), crossing, {0, 0.5, 0, 0}).error(), Error::Geometry);
  // d(R) = 1 - 4R(1 - R) vanishes at the bend's stationary point R = 0.5.
  auto bend = *Transform::create({1, 0, 0, 0, 1, 0, 0, -1, 1});
  // With an even number of samples at (i + 0.5) / `kProfileLength`, none falls on R = 0.5 itself,
  // and on both sides the denominator is positive. Looking for a zero or a sign change among the
  // samples alone would miss this case.
  EXPECT_EQ(sampler.sample(view_of(img), bend, {0, 0.0, 1.0, 0}).error(), Error::Geometry);
  // Half the bow gives 1 - 2R(1 - R), whose lowest value is 0.5, so the same transform is usable.
  EXPECT_TRUE(sampler.sample(view_of(img), bend, {0, 0.0, 0.5, 0}).ok());
}

TEST(ContrastBounds, PicksRanksByTotalOrder) {
  std::vector<float> v(512);
  // 37 is odd and so shares no factor with 512: every slot is filled once, and the values 0 to 511
  // stand shuffled. Each value equals its rank, so the expected bounds can be read as ranks 25 and
  // 486, 25 places from either end.
  for (size_t i = 0; i < v.size(); ++i) v[(i * 37) % 512] = float(i);
  auto [low, high] = contrast_bounds(v);
  EXPECT_EQ(low, 25.0f);
  EXPECT_EQ(high, 486.0f);
  std::vector<float> small(64, 1.0f);
  small[0] = -0.0f;
  small[1] = 0.0f;
  small[2] = 0.0f;
  small[3] = -0.0f;
  auto [l2, h2] = contrast_bounds(small);
  EXPECT_EQ(l2, 0.0f);
  // The comparison above holds for -0 as well, so the sign needs its own check. An ordinary
  // less-than treats the two zeros as equal and would leave open which one stands at rank 3.
  EXPECT_FALSE(std::signbit(l2));  // rank 3 of {-0, -0, +0, +0, 1...}
  EXPECT_EQ(h2, 1.0f);
  // 64 values were accepted just above; 63 are too few and throw rather than return an error.
  std::vector<float> short_slice(63, 0.0f);
  EXPECT_THROW(contrast_bounds(short_slice), dravik::InternalError);
}

// An image of random bytes; `spread` limits every byte to 100 .. 100 + spread - 1.
dravik_test::Image random_image(uint32_t w, uint32_t h, uint32_t channels, uint32_t seed, int spread = 256) {
  // With the default spread the bytes cover 0 to 255 without the base of 100. The three extra
  // bytes per row are padding that the loop leaves alone, so a read that ignores the stride goes
  // astray from the second row on.
  dravik_test::Image img = dravik_test::make_image(w, h, channels, w * channels + 3);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w * channels; ++x)
      img.row(y)[x] = uint8_t(spread == 256 ? rng() % 256 : 100 + rng() % spread);
  return img;
}

// The four-channel copy of a three-channel image, random alpha bytes added.
dravik_test::Image with_alpha(const dravik_test::Image& rgb, uint32_t seed) {
  dravik_test::Image img = dravik_test::make_image(rgb.width, rgb.height, 4);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < rgb.height; ++y)
    for (uint32_t x = 0; x < rgb.width; ++x) {
      // Copied by coordinate because the two images have different strides as well as different
      // channel counts.
      for (uint32_t c = 0; c < 3; ++c) img.at(x, y, c) = rgb.at(x, y, c);
      img.at(x, y, 3) = uint8_t(rng());
    }
  return img;
}

TEST(ImageView, GrayClampsEachCoordinateThenTruncates) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const uint32_t channels : {1u, 3u}) {
    const auto img = random_image(9, 5, channels, 3);
    const ImageView view = view_of(img);
    // The image is 9 by 5, so the last valid position is (8, 4). Clamping comes before the
    // conversion to an integer, which would be undefined for infinities and huge values; NaN ends
    // at 0. The case 3.999 giving 3 rules out rounding.
    const struct {
      double x, y;
      uint64_t px, py;
    } cases[] = {
        {-3.7, 2.2, 0, 2},     {14.0, 0.0, 8, 0},     {3.999, 4.0, 3, 4},     {-0.0, 4.5, 0, 4},
        {kNaN, kNaN, 0, 0},    {1e300, -1e300, 8, 0}, {kInf, -kInf, 8, 0},    {-kInf, kInf, 0, 4},
        {kNaN, 3.0, 0, 3},     {8.0, kNaN, 8, 0},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(view.gray(c.x, c.y), pixel_grey(view, c.px, c.py)) << channels << ": " << c.x << ", " << c.y;
    }
  }
}

TEST(ImageView, BilinearAtPixelsEdgesAndNonFiniteCoordinates) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const uint32_t channels : {1u, 3u}) {
    const auto img = random_image(9, 5, channels, 4);
    const ImageView view = view_of(img);
    for (uint64_t y = 0; y < 5; ++y)
      for (uint64_t x = 0; x < 9; ++x) EXPECT_EQ(view.bilinear(double(x), double(y)), float(pixel_grey(view, x, y)));
    // Huge coordinates clamp to the edge pixel with no fraction left; a NaN or infinite one
    // leaves a NaN fraction, so the blend is NaN.
    EXPECT_EQ(view.bilinear(1e300, -1e300), float(pixel_grey(view, 8, 0))) << channels;
    EXPECT_EQ(view.bilinear(-1e300, 1e300), float(pixel_grey(view, 0, 4))) << channels;
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{
             {kNaN, 1.0}, {1.0, kNaN}, {kNaN, kNaN}, {kInf, 1.0}, {1.0, -kInf}}) {
      EXPECT_TRUE(std::isnan(view.bilinear(x, y))) << channels << ": " << x << ", " << y;
    }
  }
  // On the last column and row both neighbours of an axis are that column or row: a grey
  // image's blend there is exact in whole grey levels.
  const auto img = random_image(9, 5, 1, 5);
  const ImageView view = view_of(img);
  const auto g = [&](uint64_t x, uint64_t y) { return double(img.at(uint32_t(x), uint32_t(y))); };
  // Columns 8 and 8 are blended in x, so the fraction 0.75 has no effect; in y, 2.25 weighs rows 2
  // and 3 by 0.75 and 0.25. These weights are exact in binary, so equality can be asked for.
  EXPECT_EQ(view.bilinear(8.75, 2.25), float(0.75 * g(8, 2) + 0.25 * g(8, 3)));
  EXPECT_EQ(view.bilinear(3.25, 4.5), float(0.75 * g(3, 4) + 0.25 * g(4, 4)));
  EXPECT_EQ(view.bilinear(8.5, 4.5), float(g(8, 4)));
}

TEST(ImageView, FourthChannelIsIgnored) {
  const auto rgb = random_image(12, 7, 3, 5);
  const auto rgba = with_alpha(rgb, 6);
  const ImageView a = view_of(rgb);
  const ImageView b = view_of(rgba);
  std::mt19937_64 rng(7);
  // The range reaches past every side of the 12 by 7 image, so clamped reads are compared as well
  // as inner ones.
  std::uniform_real_distribution<double> coordinate(-2.0, 14.0);
  for (int i = 0; i < 500; ++i) {
    const double x = coordinate(rng), y = coordinate(rng);
    EXPECT_EQ(a.gray(x, y), b.gray(x, y)) << x << ", " << y;
    EXPECT_EQ(a.bilinear(x, y), b.bilinear(x, y)) << x << ", " << y;
  }
}

// The sampler stores its raw reads when a line is flat: on images of little contrast
// every stored sample equals bilinear at the sample's pixel position, inside the image
// and beyond its edges, for every channel count.
TEST(ImageView, BilinearIsTheSamplersRead) {
  // Spread 7 limits bytes to 100 to 106, a difference of 6 and below the 8 levels that start
  // normalisation. A larger spread would replace the raw reads this test needs.
  const dravik_test::Image images[] = {random_image(37, 23, 1, 8, 7), random_image(37, 23, 3, 9, 7),
                                       with_alpha(random_image(37, 23, 3, 10, 7), 11)};
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  Sampler sampler;
  size_t compared = 0;
  for (size_t line = 0; compared < 10000; ++line) {
    // Rejected quads and paths add nothing to `compared`, so this bound ends the loop if too many
    // are refused.
    ASSERT_LT(line, 1000u);
    const dravik_test::Image& img = images[line % 3];
    const ImageView view = view_of(img);
    // A jittered rectangle around a point in or beside the image.
    const double cx = between(-5, 42), cy = between(-5, 28), hw = between(5, 20), hh = between(3, 12);
    const auto jitter = [&](double size) { return between(-0.3, 0.3) * size; };
    const auto t = scan::transform({{{cx - hw + jitter(hw), cy - hh + jitter(hh)},
                                     {cx + hw + jitter(hw), cy - hh + jitter(hh)},
                                     {cx + hw + jitter(hw), cy + hh + jitter(hh)},
                                     {cx - hw + jitter(hw), cy + hh + jitter(hh)}}});
    if (!t) continue;
    // The image changes with line % 3 and the axis with line % 2, so six successive lines pair
    // every image with both axes.
    const SamplePath path{uint64_t(line % 2), unit(rng), 0.6 * unit(rng) - 0.3, 0.5 * unit(rng)};
    const auto r = sampler.sample(view, *t, path);
    if (!r) continue;
    ASSERT_FALSE(r->has_value());
    const auto& h = t->h;
    const double m = path.margin;
    for (size_t i = 0; i < kProfileLength; ++i) {
      // Samples sit at the centres of equal steps from -m to 1 + m. These expressions must keep
      // the sampler's order of operations, since another order may round differently and the
      // comparison below is bitwise.
      const double along = ((double(i) + 0.5) * (1.0 + 2.0 * m)) / double(kProfileLength) - m;
      // The bow is a parabola: nothing at the two ends of the region, the full bow in the middle,
      // and the opposite side beyond the ends. With bow 0.2 and offset 0.5, along = 0.5 gives 0.7
      // and along = 1.5 gives -0.1.
      const double across = (1.0 - (2.0 * along - 1.0) * (2.0 * along - 1.0)) * path.bow + path.offset;
      const double X = path.axis == 0 ? along : across;
      const double Y = path.axis == 0 ? across : along;
      const double D = h[6] * X + h[7] * Y + h[8];
      // The transform yields edge-based coordinates, while `bilinear` has pixel centres at whole
      // numbers; half a pixel is the difference.
      const double px = (h[0] * X + h[1] * Y + h[2]) / D - 0.5;
      const double py = (h[3] * X + h[4] * Y + h[5]) / D - 0.5;
      const float want = sampler.buffer()[i];
      const float got = view.bilinear(px, py);
      ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << line << " " << i << ": " << px << ", " << py;
      ++compared;
    }
  }
}

// The per-sample rounding against the library's, bit for bit: halves, the neighbours of
// halves, both zeros, the ends of the exact range, huge values, infinities, not-a-number.
TEST(RoundHalfAway, MatchesTheLibraryBitForBit) {
  // The largest double below 0.5. Adding 0.5 to it rounds up to 1, so rounding by floor(v + 0.5)
  // would give 1 instead of 0.
  const double half_below = std::nextafter(0.5, 0.0);
  // This is 2^52, from which doubles have no fractional part; 2^52 - 0.5 is the last half that
  // exists.
  const double two52 = 4503599627370496.0;
  std::vector<double> cases = {0.0,   -0.0,       0.5,       -0.5,        1.5,         -1.5,          2.5,
                               -2.5,  half_below, -half_below, 0.3,       -0.3,        1e-300,        -1e-300,
                               two52, -two52,     two52 - 0.5, -(two52 - 0.5), two52 * 2.0, 1e300, -1e300,
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::nextafter(2.5, 3.0), std::nextafter(2.5, 2.0), 1279.5, 1279.4999999999998};
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> grid(-3000.0, 3000.0);
  for (int i = 0; i < 2000; ++i) cases.push_back(grid(rng));
  // Random values almost never hit a half exactly, so halves are made on purpose, on both sides of
  // zero.
  for (int i = 0; i < 200; ++i) cases.push_back(std::floor(grid(rng)) + 0.5);
  for (double v : cases) {
    const double got = round_half_away(v), want = std::round(v);
    // Bytes are compared because == would accept 0 for -0, and rounding -0.3 must give -0.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << v << ": " << got << " want " << want;
  }
  // NaN is tested apart from the list: its bit pattern is not part of the promise, only that it
  // stays NaN.
  EXPECT_TRUE(std::isnan(round_half_away(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
