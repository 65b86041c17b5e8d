// Binary images of a grey frame and their per-scan cache.
#include "multiformat/binarization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "multiformat/qr_detect/binarize.h"
#include "multiformat/row_threshold.h"

namespace bm = barcode_multiformat;
using bm::binarization::Images;

namespace {

// The standard fixes the output of mt19937, so a seed gives the same frame on each platform.
// Taking the raw output modulo 256 avoids the library distributions, whose results may differ
// between implementations.
std::vector<uint8_t> random_frame(uint64_t w, uint64_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> grey(w * h);
  for (auto& v : grey) v = static_cast<uint8_t>(rng() % 256);
  return grey;
}

// The local image computed window by window.
std::vector<uint8_t> local_reference(const std::vector<uint8_t>& g, int64_t w, int64_t h) {
  // The window reaches 16 pixels to each side, 33 x 33 at most, and is clipped at the frame edges.
  // The sizes are signed because y - 16 and x - 16 go below zero near the top and left edges,
  // where unsigned values would wrap.
  std::vector<uint8_t> out(g.size());
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      uint64_t sum = 0, area = 0;
      for (int64_t yy = std::max<int64_t>(0, y - 16); yy <= std::min(h - 1, y + 16); ++yy) {
        for (int64_t xx = std::max<int64_t>(0, x - 16); xx <= std::min(w - 1, x + 16); ++xx) {
          sum += g[yy * w + xx];
          // Counts just the pixels inside the frame, so a corner pixel of a large frame is
          // compared with the mean of 17 x 17 = 289 pixels and not with a sum padded by zeros.
          ++area;
        }
      }
      // Dark means more than 5 levels below the window mean. Multiplying by the area in place of
      // dividing the sum keeps the comparison exact, and a pixel exactly 5 below the mean stays
      // light.
      out[y * w + x] = (g[y * w + x] + 5) * area < sum ? 1 : 0;
    }
  }
  return out;
}

}  // namespace

TEST(Binarize, LocalMatchesWindowByWindowReference) {
  // The sizes sit around the 33-pixel window: at width 1 it is clipped on both sides, at width 32
  // no column has a whole window, and at width 34 just columns 16 and 17 do.
  const std::pair<uint64_t, uint64_t> sizes[] = {{1, 50}, {50, 1}, {31, 40}, {32, 33}, {34, 20}, {70, 45}};
  for (auto [w, h] : sizes) {
    const auto grey = random_frame(w, h, static_cast<uint32_t>(w * 1000 + h));
    EXPECT_EQ(bm::qr_detect::binarize(grey, w, h, true), local_reference(grey, w, h)) << w << "x" << h;
  }
}

TEST(Binarize, DarkPixelInLightNeighbourhood) {
  struct Case {
    uint64_t x, y;
    uint8_t value;
    uint8_t dark;
  };
  // For 194 at (20, 20) the window holds 1089 pixels with sum 1088 * 200 + 194 = 217794, and 199 *
  // 1089 = 216711 is below it: dark. For 195 the sides are 217800 and 217795: light. The corner
  // cases repeat this with a clipped window of 289 pixels.
  const Case cases[] = {{20, 20, 194, 1}, {20, 20, 195, 0}, {0, 0, 194, 1}, {0, 0, 195, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> grey(40 * 40, 200);
    grey[c.y * 40 + c.x] = c.value;
    EXPECT_EQ(bm::qr_detect::binarize(grey, 40, 40, true)[c.y * 40 + c.x], c.dark) << int(c.value);
  }
}

TEST(Binarize, UniformFrames) {
  struct Case {
    uint8_t value;
    uint8_t global;
  };
  // In a flat frame each pixel equals its window mean, so the local image is all 0 at any grey
  // value. The global image does depend on the value and changes between 128 and 129.
  for (const Case c : {Case{128, 1}, Case{129, 0}, Case{0, 1}, Case{255, 0}}) {
    const std::vector<uint8_t> grey(12 * 7, c.value);
    EXPECT_EQ(bm::qr_detect::binarize(grey, 12, 7, false), std::vector<uint8_t>(grey.size(), c.global));
    EXPECT_EQ(bm::qr_detect::binarize(grey, 12, 7, true), std::vector<uint8_t>(grey.size(), 0));
  }
  // A width of zero with a non-zero height must give an empty image.
  EXPECT_TRUE(bm::qr_detect::binarize({}, 0, 5, true).empty());
}

TEST(Images, InversesAndIdentity) {
  const auto grey = random_frame(64, 48, 7);
  Images images(grey, 64, 48);
  // The spans stay in use while later images are requested, so building one image must not move or
  // overwrite another. Images 0 and 2 form one inverse pair, 1 and 3 the other.
  const auto g0 = images.get(0);
  const auto g2 = images.get(2);
  const auto g1 = images.get(1);
  const auto g3 = images.get(3);
  ASSERT_EQ(g0.size(), grey.size());
  for (size_t i = 0; i < grey.size(); ++i) {
    ASSERT_EQ(g2[i], g0[i] ^ 1);
    ASSERT_EQ(g3[i], g1[i] ^ 1);
  }
  EXPECT_EQ(images.get(0).data(), g0.data());  // built once
  EXPECT_FALSE(images.local_equals_global());

  // The value matters: a flat 200 is light in both the global and the local image, so they are
  // equal. A flat 128 would be all 1 globally and all 0 locally.
  const std::vector<uint8_t> flat(30 * 20, 200);
  Images uniform(flat, 30, 20);
  EXPECT_TRUE(uniform.local_equals_global());
  EXPECT_FALSE(uniform.has_qr_contrast());
  EXPECT_EQ(uniform.get(3).size(), flat.size());
}

// The global image and the contrast verdict share the frame's counts: either may come
// first, and the image is the global binarisation of the frame all the same.
TEST(Images, GlobalImageAndContrastInEitherOrder) {
  const auto grey = random_frame(70, 41, 13);
  const auto global = bm::qr_detect::binarize(grey, 70, 41, false);
  // Two caches over one frame are needed, since a single one would already hold the counts when
  // asked in the second order.
  Images image_first(grey, 70, 41), contrast_first(grey, 70, 41);
  const auto a = image_first.get(0);
  const bool contrast = image_first.has_qr_contrast();
  ASSERT_EQ(contrast_first.has_qr_contrast(), contrast);
  EXPECT_EQ(contrast_first.dark_threshold(), image_first.dark_threshold());
  const auto b = contrast_first.get(0);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), global.begin(), global.end()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), global.begin(), global.end()));
}

TEST(Images, ContrastVerdictNeedsADarkClassOfSixLevels) {
  struct Case {
    uint8_t lo, hi;
    bool available;
  };
  // Both ramps start at 10. Up to 15 the ends lie 5 levels apart and the verdict is no; up to 16
  // they lie 6 apart and it is yes.
  for (const Case c : {Case{10, 15, false}, Case{10, 16, true}}) {
    std::vector<uint8_t> grey;
    for (int i = 0; i < 400; ++i) grey.push_back(200);
    for (int v = c.lo; v <= c.hi; ++v) grey.insert(grey.end(), 20, static_cast<uint8_t>(v));
    // Fills the frame to 540 pixels with background. The shorter ramp gives 400 + 6 * 20 = 520 and
    // gets 20 more; the longer one gives 400 + 7 * 20 = 540 already.
    grey.resize(27 * 20, 200);
    Images images(grey, 27, 20);
    ASSERT_EQ(images.has_qr_contrast(), c.available) << int(c.hi);
    if (!c.available) continue;
    // The threshold falls inside the ramp, so image 4 marks its lower levels dark and leaves at
    // least level 16 light together with the background.
    const uint8_t t = images.dark_threshold();
    EXPECT_GE(t, c.lo);
    EXPECT_LT(t, c.hi);
    const auto dark = images.get(4);
    const auto light = images.get(5);
    for (size_t i = 0; i < grey.size(); ++i) {
      ASSERT_EQ(dark[i], grey[i] <= t ? 1 : 0);
      ASSERT_EQ(light[i], dark[i] ^ 1);
    }
  }
}

TEST(Images, RowCachesShareAPairAndStopAtTheirLimits) {
  const auto grey = random_frame(40, 30, 3);
  Images images(grey, 40, 30);
  // A step of 0 asks for the image alone and caches no rows. The second element refers to the
  // cache itself, so this name also sees the rows added by later calls.
  auto [image0, none] = images.get_with_runs(0, 0);
  EXPECT_TRUE(none.rows.empty());
  auto [image2, cache] = images.get_with_runs(2, 4);
  ASSERT_EQ(cache.rows.size(), 8u);  // rows 0, 4, …, 28
  EXPECT_EQ(&none, &cache);
  std::vector<uint64_t> expected;
  // The expected offsets come from image 0 although the rows were cached through image 2:
  // inverting an image leaves its transitions in place, which is why a pair can share one cache.
  bm::transition_offsets_into(image0.subspan(8 * 40, 40), expected);
  const auto* row8 = cache.find(8);
  ASSERT_NE(row8, nullptr);
  EXPECT_EQ(std::vector<uint64_t>(row8->offsets.begin(), row8->offsets.end()), expected);
  images.get_with_runs(0, 4);
  EXPECT_EQ(cache.rows.size(), 8u);
  // Step 3 wants the ten rows 0, 3, ..., 27. Rows 0, 12 and 24 are there from step 4, so seven are
  // added to the eight.
  images.get_with_runs(0, 3);  // adds 3, 6, 9, 15, 18, 21, 27
  EXPECT_EQ(cache.rows.size(), 15u);
  EXPECT_FALSE(cache.full);

  // Few transitions: the row limit.
  const std::vector<uint8_t> tall(4 * 3000, 90);
  Images rows(tall, 4, 3000);
  const auto& limited = rows.get_with_runs(1, 1).second;
  EXPECT_EQ(limited.rows.size(), bm::binarization::kMaxCachedRows);
  EXPECT_TRUE(limited.full);
  // Once full, the cache takes no further rows, even when the other image of the pair asks with
  // another step.
  rows.get_with_runs(3, 7);
  EXPECT_EQ(limited.rows.size(), bm::binarization::kMaxCachedRows);

  // Many transitions: the byte budget.
  std::vector<uint8_t> stripes(40000 * 60);
  // The width is even, so each row starts with 5 and changes at every column. Such long offset
  // lists use up the byte budget before the 60 rows are stored.
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % 2) ? 250 : 5;
  Images wide(stripes, 40000, 60);
  const auto& budgeted = wide.get_with_runs(0, 1).second;
  EXPECT_TRUE(budgeted.full);
  EXPECT_GT(budgeted.rows.size(), 0u);
  EXPECT_LT(budgeted.rows.size(), 60u);
  EXPECT_LE(budgeted.bytes_used, bm::binarization::kRowCacheBudget);
}

TEST(TwoDirections, Textures) {
  auto make = [](uint64_t w, uint64_t h, auto f) {
    std::vector<uint8_t> p(w * h);
    for (uint64_t y = 0; y < h; ++y)
      for (uint64_t x = 0; x < w; ++x) p[y * w + x] = f(x, y);
    return p;
  };
  // Bands two rows high change along y only, the one texture here that must be turned down; the
  // checker of 2 x 2 squares changes along both axes.
  const auto stripes = make(40, 40, [](uint64_t, uint64_t y) { return uint8_t((y / 2) % 2); });
  const auto checker = make(40, 40, [](uint64_t x, uint64_t y) { return uint8_t((x / 2 + y / 2) % 2); });
  const auto flat = make(40, 40, [](uint64_t, uint64_t) { return uint8_t(1); });
  const auto thin = make(2, 100, [](uint64_t, uint64_t y) { return uint8_t(y % 2); });
  EXPECT_FALSE(bm::binarization::has_two_directions(stripes, 40, 40, 20.0f, 20.0f, 10.0f));
  EXPECT_TRUE(bm::binarization::has_two_directions(checker, 40, 40, 20.0f, 20.0f, 10.0f));
  // A flat patch has no edges and still gives true. So do the one-directional rows of a frame 2
  // pixels wide, and the stripes themselves when given a not-a-number or negative argument.
  EXPECT_TRUE(bm::binarization::has_two_directions(flat, 40, 40, 20.0f, 20.0f, 10.0f));
  EXPECT_TRUE(bm::binarization::has_two_directions(thin, 2, 100, 1.0f, 50.0f, 10.0f));
  EXPECT_TRUE(bm::binarization::has_two_directions(stripes, 40, 40, NAN, 20.0f, -3.0f));
}

// Planes kept from one frame to the next hold bytes of the earlier frame wherever the
// next one is smaller or differs: every image and row list built over them equals the
// one a fresh cache builds, and a frame no larger than an earlier one moves no plane.
TEST(Images, KeptPlanesGiveFreshImages) {
  struct Frame {
    uint64_t w, h;
    uint32_t seed;
  };
  // Random frames (local and global images differ) with a dark ramp so that the nested
  // dark images exist; larger first, then smaller and of another width.
  const Frame frames[] = {{96, 80, 1}, {64, 48, 2}, {50, 70, 3}, {96, 80, 4}};
  bm::binarization::Planes planes;
  std::vector<const uint8_t*> first_planes;
  for (const Frame& f : frames) {
    auto grey = random_frame(f.w, f.h, f.seed);
    // The first third of the pixels drops to 0..31, which gives the frame the dark class that
    // has_qr_contrast asks for.
    for (uint64_t i = 0; i < grey.size() / 3; ++i) grey[i] = static_cast<uint8_t>(grey[i] / 8);
    Images fresh(grey, f.w, f.h);
    Images kept(grey, f.w, f.h, planes);
    ASSERT_EQ(kept.has_qr_contrast(), fresh.has_qr_contrast());
    ASSERT_TRUE(kept.has_qr_contrast());
    for (size_t index = 0; index < bm::binarization::kImageCount; ++index) {
      const auto a = fresh.get_with_runs(index, 3);
      const auto b = kept.get_with_runs(index, 3);
      ASSERT_TRUE(std::equal(a.first.begin(), a.first.end(), b.first.begin(), b.first.end()))
          << f.w << "x" << f.h << " image " << index;
      ASSERT_EQ(a.second.rows.size(), b.second.rows.size());
      for (size_t r = 0; r < a.second.rows.size(); ++r) {
        const auto& ra = a.second.rows[r];
        const auto& rb = b.second.rows[r];
        ASSERT_EQ(ra.row, rb.row);
        ASSERT_TRUE(std::equal(ra.offsets.begin(), ra.offsets.end(), rb.offsets.begin(), rb.offsets.end()));
      }
    }
    // Taken after the loop has requested each image, so the first frame records planes already
    // built. A changed address later means that a plane was reallocated.
    std::vector<const uint8_t*> now;
    for (const auto& plane : planes.images) now.push_back(plane.data());
    if (first_planes.empty()) first_planes = now;
    EXPECT_EQ(now, first_planes) << f.w << "x" << f.h;
  }
}
