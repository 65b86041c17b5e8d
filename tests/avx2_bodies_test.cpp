// Kernels with an AVX2 body beside their baseline body give the same bits from both: each
// case runs the kernel once with the AVX2 bodies turned off and once with them on, on the
// same input, and compares the outputs byte for byte. This checks the body the machine
// does not take by default (on a machine without AVX2 the tests are skipped).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "common/dispatch.h"
#include "multiformat/binarization.h"
#include "multiformat/databar.h"
#include "multiformat/expanded.h"
#include "multiformat/qr_detect/attempts.h"
#include "multiformat/qr_detect/binarize.h"
#include "multiformat/qr_enhance.h"
#include "multiformat/row_threshold.h"
#include "multiformat/scan_lines.h"
#include "scanner/recovery.h"

namespace {

namespace mf = barcode_multiformat;
using dravik::dispatch::allow_avx2;

using Bytes = std::vector<uint8_t>;

class Avx2Bodies : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dravik::dispatch::avx2_available()) GTEST_SKIP() << "the processor has no AVX2";
  }
  void TearDown() override { allow_avx2(true); }

  // f() with the baseline bodies, then with the AVX2 bodies.
  template <class F>
  static auto both(F&& f) {
    allow_avx2(false);
    auto baseline = f();
    allow_avx2(true);
    auto avx2 = f();
    return std::pair{std::move(baseline), std::move(avx2)};
  }
};

// Byte-for-byte equality of two lists (floats compared by their bits).
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  static_assert(std::is_trivially_copyable_v<T>);
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Row lengths around every lane width and step of the kernels, and long rows.
std::vector<size_t> row_lengths() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n < 200; ++n) lengths.push_back(n);
  for (const size_t n : {255u, 256u, 257u, 1023u, 1280u, 4079u, 4080u, 4081u, 8161u, 8192u, 20000u}) lengths.push_back(n);
  return lengths;
}

// A grey row: noise, bars of blurred edges, or long flat stretches with small steps.
Bytes grey_row(size_t n, int kind, std::mt19937& rng) {
  Bytes grey(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: grey[i] = static_cast<uint8_t>(rng()); break;
      case 1: grey[i] = static_cast<uint8_t>((i / 3) % 2 ? 20 + rng() % 3 : 200 - rng() % 50); break;
      default: grey[i] = static_cast<uint8_t>(rng() % 16 == 0 ? 100 + rng() % 3 : (i / 40) % 2 ? 250 : 0); break;
    }
  }
  return grey;
}

TEST_F(Avx2Bodies, RowThresholds) {
  std::mt19937 rng(3);
  for (const size_t n : row_lengths()) {
    for (int kind = 0; kind < 3; ++kind) {
      const Bytes grey = grey_row(n, kind, rng);
      // Otsu, both adaptive radii, and radii around the widest window the lanes hold.
      for (const unsigned method : {0u, 1u, 2u}) {
        const auto [baseline, avx2] = both([&] {
          Bytes out = {7};
          mf::threshold_into(grey, method, out);
          return out;
        });
        ASSERT_TRUE(same_bits(baseline, avx2)) << "length " << n << " kind " << kind << " method " << method;
      }
      for (const size_t radius : {0u, 1u, 7u, 8u, 100u, 126u, 127u, 128u}) {
        const auto [baseline, avx2] = both([&] {
          Bytes out = {7};  // appended to
          mf::adaptive_threshold_into(grey, radius, out);
          return out;
        });
        ASSERT_TRUE(same_bits(baseline, avx2)) << "length " << n << " kind " << kind << " radius " << radius;
      }
    }
  }
}

TEST_F(Avx2Bodies, TransitionsAndRunWidths) {
  std::mt19937 rng(5);
  for (const size_t n : row_lengths()) {
    for (int kind = 0; kind < 3; ++kind) {
      const Bytes grey = grey_row(n, kind, rng);
      for (const unsigned method : {0u, 1u}) {
        Bytes binary;
        mf::threshold_into(grey, method, binary);
        const auto [offsets, avx2_offsets] = both([&] {
          std::vector<uint64_t> out(n + 5, 9);  // a longer earlier list must not leak through
          mf::transition_offsets_into(binary, out);
          return out;
        });
        ASSERT_TRUE(same_bits(offsets, avx2_offsets)) << "length " << n << " kind " << kind;
        const std::vector<uint64_t> edges = offsets;  // a lambda may not capture a binding
        for (const bool reversed : {false, true}) {
          const auto [widths, avx2_widths] = both([&] {
            std::vector<float> out(3, 9.0f);
            mf::refine_run_offsets_into(edges, grey, reversed, out);
            return out;
          });
          ASSERT_TRUE(same_bits(widths, avx2_widths)) << "length " << n << " kind " << kind << " reversed " << reversed;
        }
      }
    }
  }
}

// Lines of finder-like widths of both sets at random modules and distortions, mixed with
// random widths and special values (zeros of both signs, infinities, NaN, denormals).
TEST_F(Avx2Bodies, DataBarFinderWindows) {
  namespace db = barcode_multiformat::databar;
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> module(0.5f, 6.0f), any(0.0f, 30.0f), pick(0.0f, 1.0f);
  const std::vector<float> special = {0.0f, -0.0f, INFINITY, -INFINITY, std::nanf(""), 1e-40f, -1.0f, 3e38f};
  const std::vector<std::span<const db::FinderPattern>> sets = {db::FINDERS, barcode_multiformat::expanded::FINDERS};
  size_t flagged = 0;
  for (size_t length = 0; length < 300; ++length) {
    for (int round = 0; round < 8; ++round) {
      std::vector<float> line;
      while (line.size() < length) {
        const auto& set = sets[rng() % 2];
        const db::FinderPattern& p = set[rng() % set.size()];
        const float m = module(rng);
        const bool mirrored = rng() % 2 == 0;
        for (int i = 0; i < 5; ++i) {
          const float u = pick(rng);
          float x = float(p[mirrored ? 4 - i : i]) * m * (0.7f + 0.6f * pick(rng));
          if (u < 0.03f) x = special[rng() % special.size()];
          else if (u < 0.15f) x = any(rng);
          line.push_back(x);
        }
      }
      line.resize(length);
      const auto [baseline, avx2] = both([&] {
        std::vector<uint8_t> flags(3, 9);
        db::finder_windows(line, flags);
        return flags;
      });
      ASSERT_TRUE(same_bits(baseline, avx2)) << "length " << length;
      for (const uint8_t f : baseline) flagged += f != 0;
    }
  }
  EXPECT_GT(flagged, 1000u);
}

// Frames narrower and wider than the local window: both thresholds and the sharpened frame.
TEST_F(Avx2Bodies, FrameBinarisation) {
  std::mt19937 rng(7);
  const std::pair<uint64_t, uint64_t> sizes[] = {{1, 1},  {2, 3},  {3, 40},  {32, 32},  {33, 5},   {34, 34},
                                                 {35, 70}, {40, 33}, {97, 61},  {256, 3},  {641, 480}};
  for (const auto& size : sizes) {
    const uint64_t width = size.first, height = size.second;  // named: lambdas below capture them
    for (int kind = 0; kind < 3; ++kind) {
      const Bytes grey = grey_row(width * height, kind, rng);
      for (const bool local : {false, true}) {
        const auto [baseline, avx2] = both([&] { return barcode_multiformat::qr_detect::binarize(grey, width, height, local); });
        ASSERT_TRUE(same_bits(baseline, avx2)) << width << " x " << height << " kind " << kind << " local " << local;
      }
      const auto [sharpened, avx2_sharpened] = both([&] { return barcode_multiformat::qr_enhance::sharpen(grey, width, height); });
      ASSERT_TRUE(same_bits(sharpened, avx2_sharpened)) << width << " x " << height << " kind " << kind << " sharpened";
    }
  }
}

// The finder template's count and test at random centres and module steps on binary
// images of finder-like squares: inside, across the edges and outside the image, with
// steps of every sign and special values.
TEST_F(Avx2Bodies, QrFinderTemplate) {
  namespace qd = barcode_multiformat::qr_detect;
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> place(-20.0f, 120.0f), step(-4.0f, 4.0f), pick(0.0f, 1.0f);
  const std::vector<float> special = {0.0f, -0.0f, INFINITY, -INFINITY, std::nanf(""), 1e-40f, 3e9f, -3e9f};
  size_t passed = 0;
  for (const auto& size : {std::pair<uint64_t, uint64_t>{100, 100}, {7, 90}, {97, 33}}) {
    const uint64_t width = size.first, height = size.second;  // named: lambdas below capture them
    Bytes image(width * height);
    for (uint64_t y = 0; y < height; ++y) {
      for (uint64_t x = 0; x < width; ++x) {
        // Finders of 2-pixel modules in 14-pixel blocks, a few pixels flipped.
        const int mx = int(x % 14 / 2) - 3, my = int(y % 14 / 2) - 3;
        image[y * width + x] = (std::max(std::abs(mx), std::abs(my)) != 2) ^ (rng() % 9 == 0);
      }
    }
    for (int k = 0; k < 20000; ++k) {
      barcode_multiformat::Point p{place(rng), place(rng)}, u{step(rng), step(rng)}, v{step(rng), step(rng)};
      if (k % 4 == 0) {  // steps of one finder's modules near the grid of squares
        p = {float(14 * (rng() % 8) + 7) + pick(rng) - 0.5f, float(14 * (rng() % 8) + 7) + pick(rng) - 0.5f};
        u = {2.0f + 0.1f * pick(rng), 0.1f * pick(rng)};
        v = {-u.y, u.x};
      } else if (k % 4 == 1) {  // samples on pixel corners, where the floor's rounding shows
        p = {float(14 * (rng() % 8) + 7), float(14 * (rng() % 8) + 7)};
        u = {2.0f, 0.0f};
        v = {0.0f, k % 8 == 1 ? 2.0f : -2.0f};
      }
      if (pick(rng) < 0.02f) p.x = special[rng() % special.size()];
      if (pick(rng) < 0.02f) u.y = special[rng() % special.size()];
      const auto [count, avx2_count] = both([&] { return qd::finder_mismatches(image, width, height, p, u, v); });
      ASSERT_EQ(count, avx2_count) << k;
      const auto [test, avx2_test] = both([&] { return qd::finder_test(image, width, height, p, u, v); });
      ASSERT_EQ(test, avx2_test) << k;
      passed += test;
    }
  }
  EXPECT_GT(passed, 1000u);
}

// The two-direction gradient test on stripes at several angles, noise and flat images,
// windows inside, across the edges and beyond them, radii of one-pixel and wider steps.
TEST_F(Avx2Bodies, TwoDirectionTest) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> place(-10.0f, 90.0f), radius(0.5f, 60.0f);
  const uint64_t width = 81, height = 77;
  size_t both_answers[2] = {0, 0};
  for (int kind = 0; kind < 4; ++kind) {
    Bytes image(width * height);
    for (uint64_t y = 0; y < height; ++y) {
      for (uint64_t x = 0; x < width; ++x) {
        const uint64_t stripe = kind == 0 ? x / 3 : kind == 1 ? (x + y) / 4 : (x / 5 + y / 5);
        image[y * width + x] = kind == 3 ? static_cast<uint8_t>(rng()) : stripe % 2 ? 30 : 220;
      }
    }
    for (int k = 0; k < 3000; ++k) {
      const float cx = place(rng), cy = place(rng), r = radius(rng);
      const auto [baseline, avx2] = both([&] { return barcode_multiformat::binarization::has_two_directions(image, width, height, cx, cy, r); });
      ASSERT_EQ(baseline, avx2) << kind << " " << cx << " " << cy << " " << r;
      ++both_answers[baseline ? 1 : 0];
    }
  }
  EXPECT_GT(both_answers[0], 100u);
  EXPECT_GT(both_answers[1], 100u);
}

// Slanted scan lines across frames of several shapes at many angles and offsets, their
// extents from line_extent, content boxes holding all of the frame, part of it or none.
TEST_F(Avx2Bodies, SlantedLineSamples) {
  namespace mf = barcode_multiformat;
  std::mt19937 rng(19);
  std::uniform_real_distribution<float> angle(-3.2f, 3.2f), unit(0.0f, 1.0f);
  size_t lines = 0;
  for (const auto& size : {std::pair<uint64_t, uint64_t>{640, 480}, {97, 301}, {1280, 41}}) {
    const uint64_t width = size.first, height = size.second;  // named: lambdas below capture them
    const Bytes grey = grey_row(width * height, 0, rng);
    for (int k = 0; k < 400; ++k) {
      const float theta = angle(rng), cs = std::cos(theta), sn = std::sin(theta);
      const float reach = static_cast<float>(width + height);
      const float a0 = -reach, c = (unit(rng) * 2.0f - 1.0f) * reach;
      const auto extent = mf::line_extent(a0, cs, sn, c, width, height, 0, 4 * (width + height), 1);
      if (!extent) continue;
      const uint64_t first = extent->first, last = extent->second;
      const int64_t w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
      const mf::SampleBox boxes[] = {{-2, w + 1, -2, h + 1}, {w / 4, w / 2, h / 3, h - 1}, {w, w + 5, 0, 0}};
      for (const mf::SampleBox& box : boxes) {
        const auto [baseline, avx2] = both([&] {
          Bytes out(last - first + 1);
          mf::slanted_samples(grey, width, height, a0, cs, sn, c, first, last, box, out.data());
          return out;
        });
        ASSERT_TRUE(same_bits(baseline, avx2)) << width << " x " << height << " angle " << theta << " c " << c;
      }
      ++lines;
    }
  }
  EXPECT_GT(lines, 300u);
}

// The recovery pass's upscale of grey windows, the lanes' tails included (widths 1 to 9
// give output rows of 3 to 27 pixels) and the largest window.
TEST_F(Avx2Bodies, RecoveryUpscale) {
  namespace rs = dravik::detail::recovery_steps;
  std::mt19937 rng(23);
  for (const auto& size : {std::pair<uint64_t, uint64_t>{256, 256}, {1, 5}, {2, 3}, {5, 2}, {7, 9}, {9, 4}, {101, 37}}) {
    const uint64_t width = size.first, height = size.second;
    for (int kind = 0; kind < 3; ++kind) {
      const Bytes grey = grey_row(width * height, kind, rng);
      const auto view = barcode_research_core::sampling::ImageView::create(grey.data(), grey.size(), width, height, 1,
                                                                          width);
      ASSERT_TRUE(view.ok());
      const rs::Window window{0, 0, width, height};
      const auto [baseline, avx2] = both([&] {
        rs::UpscaleScratch scratch;
        const std::span<const uint8_t> out = rs::upscale(*view, window, scratch);
        return Bytes(out.begin(), out.end());
      });
      ASSERT_TRUE(same_bits(baseline, avx2)) << width << " x " << height << " kind " << kind;
    }
  }
}

}  // namespace
