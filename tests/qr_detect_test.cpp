// QR detection through finder triples: finder search, header gate, attempts, driver,
// and the sharpening of the second pass.
#include <gtest/gtest.h>

#include <zint.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "common/numeric.h"
#include "multiformat/binarization.h"
#include "multiformat/qr.h"
#include "multiformat/qr_detect/attempts.h"
#include "multiformat/qr_detect/driver.h"
#include "multiformat/qr_detect/finders.h"
#include "multiformat/qr_enhance.h"
#include "multiformat/regions.h"
#include "support/scan_fixtures.h"

namespace bm = barcode_multiformat;
namespace qd = barcode_multiformat::qr_detect;
using bm::Point;

namespace {

struct DetectRun {
  bm::Found found;
  bm::regions::Regions regions;
  qd::DriverStats stats;
};

DetectRun detect(const std::vector<uint8_t>& grey, uint64_t w, uint64_t h, uint32_t level = 0, bool additional = false) {
  DetectRun run;
  bm::binarization::Images images(grey, w, h);
  run.found = qd::detect(w, h, run.regions, images, level, additional, &run.stats);
  return run;
}

dravik_test::ZintOptions qr_options(int version, int level) {
  dravik_test::ZintOptions o;
  o.option_1 = level;
  o.option_2 = version;
  return o;
}

// A binary image (1 dark) with finder patterns of `m`-pixel modules whose top-left
// corners are at the given points.
struct Binary {
  uint64_t width, height;
  std::vector<uint8_t> pixels;
  Binary(uint64_t w, uint64_t h) : width(w), height(h), pixels(w * h, 0) {}
  void finder(int x0, int y0, int m) {
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 7; ++i) {
        const int ring = std::max(std::abs(i - 3), std::abs(j - 3));
        module(x0, y0, m, i, j, ring != 2);
      }
  }
  void module(int x0, int y0, int m, int i, int j, bool dark) {
    for (int y = 0; y < m; ++y)
      for (int x = 0; x < m; ++x) pixels[size_t(y0 + j * m + y) * width + size_t(x0 + i * m + x)] = dark ? 1 : 0;
  }
};

// The module matrix of a libzint QR symbol (1 dark).
std::vector<uint8_t> qr_matrix(const std::string& data, int version, int level, size_t& n) {
  const auto symbol = dravik_test::zint_encode(BARCODE_QRCODE, data, qr_options(version, level));
  EXPECT_TRUE(symbol);
  n = size_t(symbol->matrix.cols);
  return symbol->matrix.dark;
}

}  // namespace

// ---- Finder search ----

TEST(QrFinders, RunProportions) {
  struct Case {
    uint64_t runs[5];
    bool pass;
  };
  const Case cases[] = {{{3, 3, 9, 3, 3}, true}, {{1, 1, 3, 1, 1}, true}, {{1, 1, 1, 1, 1}, false},
                        {{4, 2, 6, 3, 5}, true}, {{3, 3, 3, 3, 3}, true}, {{1, 4, 4, 1, 1}, false}};
  for (const Case& c : cases) {
    float module = 0.0f;
    EXPECT_EQ(qd::finder_runs(c.runs, module), c.pass) << c.runs[0] << c.runs[1] << c.runs[2];
  }
  // The integer first test passes every run set the proportions pass: all runs of 1 … 16
  // pixels, and random ones up to 2^24 (scaled near the proportions' limits).
  uint64_t passing = 0;
  for (uint64_t a = 1; a <= 16; ++a)
    for (uint64_t b = 1; b <= 16; ++b)
      for (uint64_t c = 1; c <= 16; ++c)
        for (uint64_t d = 1; d <= 16; ++d)
          for (uint64_t e = 1; e <= 16; ++e) {
            const uint64_t runs[5] = {a, b, c, d, e};
            float module = 0.0f;
            if (!qd::finder_runs(runs, module)) continue;
            ++passing;
            ASSERT_TRUE(qd::may_be_finder_runs(runs)) << a << " " << b << " " << c << " " << d << " " << e;
          }
  EXPECT_GT(passing, 1000u);
  std::mt19937_64 rng(9);
  for (int k = 0; k < 200000; ++k) {
    const uint64_t scale = 1 + rng() % (uint64_t{1} << 22);
    uint64_t runs[5];
    for (uint64_t& r : runs) r = scale * (1 + rng() % 4) + rng() % (scale + 1);
    float module = 0.0f;
    if (qd::finder_runs(runs, module)) ASSERT_TRUE(qd::may_be_finder_runs(runs)) << k;
  }
}

TEST(QrFinders, GridOfFindersIsCutAt512) {
  for (const auto& [columns, rows, cut] : {std::tuple{32, 16, false}, std::tuple{30, 20, true}}) {
    Binary image(uint64_t(columns) * 12 + 10, uint64_t(rows) * 12 + 10);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) image.finder(5 + c * 12, 5 + r * 12, 1);
    const qd::FinderSearch found = qd::finders_with_rows(image.pixels, image.width, image.height, nullptr);
    EXPECT_EQ(found.candidates.size(), std::min<size_t>(512, size_t(columns * rows)));
    EXPECT_EQ(found.cut, cut);
    ASSERT_FALSE(found.candidates.empty());
    EXPECT_TRUE(found.candidates[0].quad);
  }
}

TEST(QrFinders, OneFinderWithItsCoreQuad) {
  Binary image(100, 100);
  image.finder(30, 40, 4);
  const qd::FinderSearch found = qd::finders_with_rows(image.pixels, 100, 100, nullptr);
  ASSERT_EQ(found.candidates.size(), 1u);
  const qd::FinderCandidate& f = found.candidates[0];
  EXPECT_FLOAT_EQ(f.x, 44.0f);
  EXPECT_FLOAT_EQ(f.y, 54.0f);
  EXPECT_FLOAT_EQ(f.module, 4.0f);
  EXPECT_EQ(f.count, 12u);  // every row through the 12-px core
  ASSERT_TRUE(f.quad);
  for (const Point p : *f.quad) {
    EXPECT_TRUE(p.x == 38.0f || p.x == 50.0f);
    EXPECT_TRUE(p.y == 48.0f || p.y == 60.0f);
  }
  // A pattern crossed by one scanned row only keeps count 1 and is dropped.
  Binary thin(100, 100);
  for (int i = 0; i < 7; ++i) thin.module(10, 50, 1, i, 0, i != 1 && i != 5);
  EXPECT_TRUE(qd::finders_with_rows(thin.pixels, 100, 100, nullptr).candidates.empty());
}

TEST(QrFinders, TemplateRejectsACoreOnADarkBlob) {
  Binary blob(60, 60);
  for (auto& p : blob.pixels) p = 1;
  qd::FinderCandidate c;
  c.x = 30, c.y = 30, c.module = 4;
  c.quad = bm::Quad{Point{24, 24}, Point{36, 24}, Point{36, 36}, Point{24, 36}};
  EXPECT_FALSE(qd::isolated_finder_valid(blob.pixels, 60, 60, c));
  Binary finder(60, 60);
  finder.finder(16, 16, 4);
  EXPECT_TRUE(qd::isolated_finder_valid(finder.pixels, 60, 60, c));
  c.quad.reset();
  EXPECT_TRUE(qd::isolated_finder_valid(blob.pixels, 60, 60, c));
}

TEST(QrFinders, IndexMergesIntoTheEarliestMatch) {
  qd::finder_index::Index index(200, 200);
  index.insert(50, 50, 4);
  index.insert(60, 50, 4);   // 10 > 2m apart from the first: a new candidate
  index.insert(55, 50, 4);   // within 2m of both: merges into the first
  index.insert(55, 50, 10);  // ratio 0.4 to the first (strict): new
  const auto& c = index.candidates();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].count, 2u);
  EXPECT_FLOAT_EQ(c[0].x, 52.5f);
  EXPECT_EQ(c[1].count, 1u);
  EXPECT_EQ(c[2].module, 10.0f);
}

TEST(QrFinders, CrossCheckCentreAndModule) {
  Binary image(40, 40);
  image.finder(5, 5, 3);  // rows 5 … 25, core rows 11 … 19
  const auto v = qd::cross(image.pixels, 40, 40, 15, 14, 3.0f, true);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->centre, 15.5f);
  EXPECT_EQ(v->module, 3.0f);
  EXPECT_FALSE(qd::cross(image.pixels, 40, 40, 15, 14, 1.1f, true));  // module 3 is beyond 2.5 × 1.1
  EXPECT_FALSE(qd::cross(image.pixels, 40, 40, 8, 8, 3.0f, true));    // light start
  EXPECT_FALSE(qd::cross(image.pixels, 40, 40, 40, 8, 3.0f, true));    // outside
}

// ---- Header gate and localization score ----

TEST(QrHeader, NearFormatWordIsWithinThreeBitsOfSomeWord) {
  for (uint32_t r = 0; r < (1u << 15); ++r) {
    bool near = false;
    for (const uint16_t word : bm::qr::QR_FORMAT_WORDS) near = near || std::popcount(word ^ r) <= 3;
    ASSERT_EQ(bm::qr::near_format_word(uint16_t(r)), near) << r;
  }
}

TEST(QrHeader, GateTimingAndFormat) {
  size_t n = 0;
  std::vector<uint8_t> m = qr_matrix("GATE", 1, 2, n);
  ASSERT_EQ(n, 21u);
  auto reader = [&](const std::vector<uint8_t>& grid) {
    return [&grid, n](unsigned x, unsigned y) -> uint8_t { return grid[size_t(y) * n + x]; };
  };
  EXPECT_TRUE(bm::qr::plausible_image_header(n, reader(m)));
  // Timing modules flipped, J = 4 passes, J = 5 fails.
  for (const auto& [flips, pass] : {std::pair{4, true}, std::pair{5, false}}) {
    std::vector<uint8_t> g = m;
    for (int k = 0; k < flips; ++k) {
      const size_t l = 8 + size_t(k % 5);
      if (k < 5) g[l * n + 6] ^= 1;  // vertical line (6, l)
    }
    EXPECT_EQ(bm::qr::plausible_image_header(n, reader(g)), pass) << flips;
  }
  // The mirror image passes through the transposed readings.
  std::vector<uint8_t> t(n * n);
  for (size_t i = 0; i < n * n; ++i) t[i] = m[(i % n) * n + i / n];
  EXPECT_TRUE(bm::qr::plausible_image_header(n, reader(t)));
  // Format modules four bits from every word in both copies fail even with good timing.
  std::vector<uint8_t> bad = m;
  for (size_t k = 0; k < 15; ++k) {
    const auto p = bm::qr::FORMAT_COPY_1[k];
    const auto q = bm::qr::format_copy_2(n, k);
    bad[size_t(p.y) * n + p.x] = 0;
    bad[size_t(q.y) * n + q.x] = 0;
  }
  EXPECT_FALSE(bm::qr::plausible_image_header(n, reader(bad)));
  // One format sample outside fails.
  EXPECT_FALSE(bm::qr::plausible_image_header(n, [&](unsigned x, unsigned y) -> uint8_t {
    return x == 8 && y == 20 ? bm::qr::kOutsideModule : m[size_t(y) * n + x];
  }));
}

TEST(QrHeader, CutGateJudgesTheModulesInside) {
  // The gate of a symbol cut by the frame edge: an unknown module is neither right nor
  // wrong. It passes on one format copy that lies wholly inside and reads within 3 bits
  // of a word, and when at most 40 % of the timing modules inside are wrong.
  size_t n = 0;
  const std::vector<uint8_t> m = qr_matrix("CUT GATE", 2, 3, n);
  ASSERT_EQ(n, 25u);
  std::vector<uint8_t> bad_copy_2 = m;  // four bits from every word
  for (size_t k = 0; k < 15; ++k) {
    const auto q = bm::qr::format_copy_2(n, k);
    bad_copy_2[size_t(q.y) * n + q.x] = 0;
  }
  std::vector<uint8_t> timing_5 = m, timing_6 = m;  // vertical timing modules (6, 8 …) wrong
  for (size_t l = 8; l < 13; ++l) timing_5[l * n + 6] ^= 1, timing_6[l * n + 6] ^= 1;
  timing_6[13 * n + 6] ^= 1;
  struct Row {
    const char* what;
    const std::vector<uint8_t>* grid;
    size_t left, right;  // columns beyond the left and right edges
    bool cut_gate, whole_gate;
  };
  const Row rows[] = {
      {"all inside", &m, 0, 0, true, true},
      {"copy 2 cut on the right", &m, 0, 2, true, false},
      {"copy 1 cut on the left", &m, 2, 0, true, false},
      {"both copies cut", &m, 2, 2, false, false},
      {"copy 1 cut, copy 2 invalid", &bad_copy_2, 2, 0, false, false},
      // Columns 12 … 24 beyond: 13 of the 18 timing modules inside, 5 of them may be wrong.
      {"five of 13 timing modules inside wrong", &timing_5, 0, 13, true, false},
      {"six of 13 timing modules inside wrong", &timing_6, 0, 13, false, false},
      {"six of 18 timing modules wrong", &timing_6, 0, 0, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto read = [&](unsigned x, unsigned y) -> uint8_t {
      if (x < r.left || x >= n - r.right) return bm::qr::kOutsideModule;
      return (*r.grid)[size_t(y) * n + x];
    };
    EXPECT_EQ(bm::qr::plausible_cut_header(n, read), r.cut_gate);
    EXPECT_EQ(bm::qr::plausible_image_header(n, read), r.whole_gate);
    // The localization score of the same matrix compares only what is known.
    std::vector<uint8_t> g = *r.grid;
    for (size_t i = 0; i < n * n; ++i)
      if (read(unsigned(i % n), unsigned(i / n)) == bm::qr::kOutsideModule) g[i] = bm::qr::kOutsideModule;
    if (r.grid == &m) EXPECT_EQ(bm::qr::localization_score(g, g.size(), n).has_value(), r.left == 0 || r.right == 0);
  }
}

TEST(QrHeader, SizesThatAreNotQrSizesReadNothing) {
  for (size_t n : {0, 7, 20, 23, 181}) {
    int reads = 0;
    EXPECT_FALSE(bm::qr::plausible_image_header(n, [&](unsigned, unsigned) -> uint8_t { return ++reads, 0; })) << n;
    EXPECT_EQ(reads, 0) << n;
  }
}

TEST(QrHeader, LocalizationScore) {
  size_t n = 0;
  const std::vector<uint8_t> m = qr_matrix("SCORE", 1, 2, n);
  EXPECT_EQ(bm::qr::localization_score(m, m.size(), n), 1.0f);
  for (const auto& [flips, score] : {std::pair{2, std::optional<float>(0.8f)}, std::pair{3, std::optional<float>()}}) {
    std::vector<uint8_t> g = m;
    for (int k = 0; k < flips; ++k) g[6 * n + 8 + size_t(k)] ^= 1;
    EXPECT_EQ(bm::qr::localization_score(g, g.size(), n), score) << flips;
  }
  // A second copy three bits from the first one's word.
  std::vector<uint8_t> g = m;
  for (size_t k = 0; k < 3; ++k) {
    const auto q = bm::qr::format_copy_2(n, k);
    g[size_t(q.y) * n + q.x] ^= 1;
  }
  EXPECT_FALSE(bm::qr::localization_score(g, g.size(), n));
  EXPECT_FALSE(bm::qr::localization_score(std::vector<uint8_t>(400), 400, 20));
  EXPECT_FALSE(bm::qr::localization_score(m, m.size() - 1, n));
}

// ---- Attempts and driver ----

TEST(QrAttempts, FinderTestAllowsTwentyWrongModules) {
  for (const auto& [wrong, pass] : {std::pair{20, true}, std::pair{21, false}}) {
    Binary image(60, 60);
    image.finder(16, 16, 4);
    int flipped = 0;
    for (int j = 0; j < 7 && flipped < wrong; ++j)
      for (int i = 0; i < 7 && flipped < wrong; ++i, ++flipped) {
        const int ring = std::max(std::abs(i - 3), std::abs(j - 3));
        image.module(16, 16, 4, i, j, ring == 2);
      }
    EXPECT_EQ(qd::finder_test(image.pixels, 60, 60, Point{30, 30}, Point{4, 0}, Point{0, 4}), pass) << wrong;
  }
  // Past the image border every outside module mismatches: 28 of 49.
  Binary edge(60, 60);
  edge.finder(0, 0, 4);
  EXPECT_FALSE(qd::finder_test(edge.pixels, 60, 60, Point{2, 2}, Point{4, 0}, Point{0, 4}));
  EXPECT_TRUE(qd::finder_test(edge.pixels, 60, 60, Point{14, 14}, Point{4, 0}, Point{0, 4}));
}

TEST(QrAttempts, FinderMismatchesCountEachModuleAsThePixelUnderIt) {
  // Against the plain count, stopped at 21: the pixel under p + dx·u + dy·v, a point
  // outside the image mismatching (a NaN coordinate reads as 0); random images, points
  // in, near and beyond the image, small, huge and non-finite steps.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3e9f, -3e9f, 1e20f, -0.25f};
  for (int frame = 0; frame < 8; ++frame) {
    const uint64_t w = 20 + rng() % 90, h = 20 + rng() % 90;
    std::vector<uint8_t> image(w * h);
    for (uint8_t& b : image) b = rng() % 3 == 0 ? 1 : 0;
    for (int trial = 0; trial < 400; ++trial) {
      Point p{-20.0f + (float(w) + 40.0f) * unit(rng), -20.0f + (float(h) + 40.0f) * unit(rng)};
      const float m = 0.3f + 8.0f * unit(rng), a = 6.2831853f * unit(rng);
      Point u{m * std::cos(a), m * std::sin(a)}, v{-m * std::sin(a), m * std::cos(a)};
      if (trial % 10 == 0) {
        float* slots[] = {&p.x, &p.y, &u.x, &u.y, &v.x, &v.y};
        *slots[rng() % 6] = specials[rng() % std::size(specials)];
      }
      unsigned plain = 0;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          const float fx = float(dx), fy = float(dy);
          const int64_t px = qd::floor_to_pixel((p.x + fx * u.x) + fy * v.x);
          const int64_t py = qd::floor_to_pixel((p.y + fx * u.y) + fy * v.y);
          const uint8_t expected = std::max(std::abs(dx), std::abs(dy)) != 2 ? 1 : 0;
          const bool outside = px < 0 || py < 0 || uint64_t(px) >= w || uint64_t(py) >= h;
          plain += outside || image[uint64_t(py) * w + uint64_t(px)] != expected ? 1 : 0;
        }
      EXPECT_EQ(qd::finder_mismatches(image, w, h, p, u, v), std::min(plain, qd::kFinderTestFailAt))
          << frame << " " << trial;
      EXPECT_EQ(qd::finder_test(image, w, h, p, u, v), plain < qd::kFinderTestFailAt) << frame << " " << trial;
    }
  }
}

TEST(QrDriver, TripleGeometryTests) {
  auto finder = [](float x, float y) {
    qd::FinderCandidate f;
    f.x = x, f.y = y, f.module = 1.0f;
    return f;
  };
  struct Case {
    Point r, l;
    bool pass;
  };
  const float s = std::sqrt(1.0f - 0.55f * 0.55f);
  const Case cases[] = {
      {{250, 0}, {0, 100}, true},                  // side ratio 2.5
      {{251, 0}, {0, 100}, false},                 // 2.51
      {{100, 0}, {-55, 100 * s}, true},            // |cos| 0.55
      {{100, 0}, {-56, 100 * std::sqrt(1.0f - 0.56f * 0.56f)}, false},
      {{9, 0}, {0, 9}, false},                     // sides below 10 modules
      {{std::nanf(""), 0}, {0, 100}, false},
  };
  for (const Case& c : cases) {
    const qd::FinderCandidate a = finder(0, 0), b = finder(c.r.x, c.r.y), l = finder(c.l.x, c.l.y);
    EXPECT_EQ(qd::triple_geometry(a, b, l).has_value(), c.pass) << c.r.x << " " << c.l.x;
  }
  // Order: the corner faces the longest side; R is top-right, L bottom-left on the image.
  const qd::FinderCandidate a = finder(100, 0), b = finder(0, 100), c = finder(0, 0);
  const auto g = qd::triple_geometry(a, b, c);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->order.corner->x, 0.0f);
  EXPECT_EQ(g->order.corner->y, 0.0f);
  EXPECT_EQ(g->order.right->x, 100.0f);
  EXPECT_EQ(g->order.lower->y, 100.0f);
  EXPECT_FLOAT_EQ(g->estimate, (100.0f - 10.0f) / 4.0f);
}

TEST(QrDriver, VersionCandidates) {
  auto versions = [](float estimate) {
    const qd::VersionList list = qd::version_candidates(estimate);
    return std::vector<unsigned>(list.begin(), list.end());
  };
  EXPECT_EQ(versions(0.4f), (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(versions(42.0f), (std::vector<unsigned>{40}));
  EXPECT_EQ(versions(2.5f), (std::vector<unsigned>{3, 2, 4, 1, 5}));
  EXPECT_EQ(versions(std::nanf("")), (std::vector<unsigned>{1, 2}));
}

TEST(QrDriver, ExhaustiveStageUpTo80Finders) {
  for (const auto& [count, exhaustive] : {std::pair{80u, true}, std::pair{81u, false}}) {
    std::vector<qd::FinderCandidate> finders(count);
    for (uint32_t k = 0; k < count; ++k) finders[k].x = float(k % 9) * 30, finders[k].y = float(k / 9) * 30, finders[k].module = 3;
    qd::TripleScratch scratch;
    std::set<qd::Triple> seen;
    uint64_t visits = 0;
    const bool ran = qd::for_each_triple(finders, scratch, [&](const qd::Triple& t) {
      ++visits;
      EXPECT_TRUE(seen.insert(t).second);
      return true;
    });
    EXPECT_EQ(ran, exhaustive);
    if (exhaustive) EXPECT_EQ(visits, uint64_t(count) * (count - 1) * (count - 2) / 6);
    if (!exhaustive) EXPECT_LT(visits, 81u * 66u);
  }
}

namespace {

// The driver's triple order computed the plain way: first twelve, the neighbour triples
// (twelve nearest of a fitting module size per finder) in a stable order of their score,
// then every other triple for at most 80 finders; stops when `visit` says so.
bool plain_triples(const std::vector<qd::FinderCandidate>& f, const std::function<bool(const qd::Triple&)>& visit) {
  using dravik::numeric::total_cmp;
  const uint32_t n = uint32_t(f.size()), m = std::min<uint32_t>(n, 12);
  std::vector<qd::Triple> neighbour;
  for (uint32_t i = 0; i < n; ++i) {
    std::vector<std::pair<float, uint32_t>> near;
    for (uint32_t j = 0; j < n; ++j) {
      const float ratio = f[j].module / f[i].module;
      if (j == i || !(ratio >= 0.35f && ratio <= 2.85f)) continue;
      const float dx = f[i].x - f[j].x, dy = f[i].y - f[j].y;
      near.emplace_back(dx * dx + dy * dy, j);
    }
    std::sort(near.begin(), near.end(), [](const auto& p, const auto& q) {
      const int c = total_cmp(p.first, q.first);
      return c != 0 ? c < 0 : p.second < q.second;
    });
    if (near.size() > 12) near.resize(12);
    for (size_t p = 0; p < near.size(); ++p)
      for (size_t q = p + 1; q < near.size(); ++q) {
        qd::Triple t = {i, near[p].second, near[q].second};
        std::sort(t.begin(), t.end());
        neighbour.push_back(t);
      }
  }
  std::sort(neighbour.begin(), neighbour.end());
  neighbour.erase(std::unique(neighbour.begin(), neighbour.end()), neighbour.end());
  auto d = [&](uint32_t p, uint32_t q) { return std::hypot(f[p].x - f[q].x, f[p].y - f[q].y); };
  std::vector<std::pair<float, qd::Triple>> scored;
  for (const qd::Triple& t : neighbour) {
    std::array<float, 3> s = {d(t[0], t[1]), d(t[0], t[2]), d(t[1], t[2])};
    std::sort(s.begin(), s.end(), [](float p, float q) { return total_cmp(p, q) > 0; });
    const float cos = std::fabs(s[0] * s[0] - s[2] * s[2] - s[1] * s[1]) / std::max(2.0f * s[2] * s[1], 1.0f);
    const float a = f[t[0]].module, b = f[t[1]].module, c = f[t[2]].module;
    const float score = 10.0f * (std::max({a, b, c}) / std::min({a, b, c}) - 1.0f) + 30.0f * cos +
                        ((s[2] + s[1]) / 2.0f) / ((a + b + c) / 3.0f);
    scored.emplace_back(score, t);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& p, const auto& q) { return total_cmp(p.first, q.first) < 0; });
  for (uint32_t i = 0; i < m; ++i)
    for (uint32_t j = i + 1; j < m; ++j)
      for (uint32_t k = j + 1; k < m; ++k)
        if (!visit(qd::Triple{i, j, k})) return false;
  for (const auto& [score, t] : scored)
    if (t[2] >= m && !visit(t)) return false;
  if (n > 80) return false;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = i + 1; j < n; ++j)
      for (uint32_t k = std::max(j + 1, m); k < n; ++k) {
        const qd::Triple t = {i, j, k};
        if (std::binary_search(neighbour.begin(), neighbour.end(), t)) continue;
        if (!visit(t)) return true;
      }
  return true;
}

}  // namespace

TEST(QrDriver, TripleOrderAsThePlainOrder) {
  // Random finder lists (2 … 150 finders; some on a lattice, so that distances and scores
  // tie; a spread of module sizes), visited in full or stopped part way.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  qd::TripleScratch scratch;
  for (int trial = 0; trial < 40; ++trial) {
    const uint32_t n = 2 + uint32_t(rng() % 150);
    std::vector<qd::FinderCandidate> finders(n);
    for (uint32_t k = 0; k < n; ++k) {
      const bool lattice = trial % 3 == 0;
      finders[k].x = lattice ? float(rng() % 8) * 25.0f : 640.0f * unit(rng);
      finders[k].y = lattice ? float(rng() % 8) * 25.0f : 480.0f * unit(rng);
      finders[k].module = lattice ? 3.0f : 1.0f + 6.0f * unit(rng);
    }
    const uint64_t stop = trial % 4 == 1 ? rng() % 3000 : ~uint64_t{0};
    std::vector<qd::Triple> expected, got;
    auto recorder = [&](std::vector<qd::Triple>& out) {
      return [&out, stop](const qd::Triple& t) {
        out.push_back(t);
        return out.size() < stop;
      };
    };
    const bool plain = plain_triples(finders, recorder(expected));
    const bool fast = qd::for_each_triple(finders, scratch, recorder(got));
    EXPECT_EQ(fast, plain) << trial;
    ASSERT_EQ(got, expected) << trial;
  }
}

TEST(QrDriver, ReadsOneSymbolOnceAndDropsUsedFinders) {
  dravik_test::FrameStyle style;
  style.px_per_module = 4.0;
  const auto frame = dravik_test::symbol_frame(BARCODE_QRCODE, "ONCE", style, qr_options(2, 2));
  ASSERT_TRUE(frame);
  const DetectRun run = detect(frame->grey, frame->width, frame->height, 1, false);
  ASSERT_EQ(run.found.detections.size(), 1u);
  EXPECT_EQ(run.found.detections[0].text, "ONCE");
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(run.found.detections[0].polygon[i].x, frame->truth[i].x, 2.0f) << i;
    EXPECT_NEAR(run.found.detections[0].polygon[i].y, frame->truth[i].y, 2.0f) << i;
  }
}

TEST(QrDriver, ExtraImagesOnlyWithTheFlagAndTheContrast) {
  const std::vector<uint8_t> flat(64 * 48, 200);
  EXPECT_EQ(detect(flat, 64, 48, 0).stats.image_indices, (std::vector<size_t>{0, 2}));  // 1, 3 equal 0, 2
  EXPECT_EQ(detect(flat, 64, 48, 1).stats.image_indices, (std::vector<size_t>{0, 2}));
}

TEST(QrDriver, AttemptCapKeepsEarlierDetections) {
  // A symbol at the top (its finders first in the list), then a grid of smaller finder
  // patterns whose triples pass the geometric tests but never decode.
  dravik_test::FrameStyle style;
  style.width = 640, style.height = 480, style.px_per_module = 3.0, style.blur = 0, style.noise = 0;
  style.clutter = false, style.offset_y = -150;
  const auto frame = dravik_test::symbol_frame(BARCODE_QRCODE, "FIRST", style, qr_options(1, 2));
  ASSERT_TRUE(frame);
  std::vector<uint8_t> grey = frame->grey;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 16; ++c) {
      for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 7; ++i) {
          const bool dark = std::max(std::abs(i - 3), std::abs(j - 3)) != 2;
          for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) grey[size_t(200 + r * 40 + j * 2 + y) * 640 + size_t(20 + c * 38 + i * 2 + x)] = dark ? 20 : 235;
        }
    }
  const DetectRun run = detect(grey, 640, 480);
  ASSERT_GE(run.found.detections.size(), 1u);
  EXPECT_EQ(run.found.detections[0].text, "FIRST");
  EXPECT_TRUE(run.found.limited);
  EXPECT_EQ(run.stats.attempts, qd::kMaxAttempts);
}

TEST(QrDriver, HostileFramesFindNothing) {
  std::vector<uint8_t> random(97 * 61);
  uint32_t state = 1;
  for (auto& p : random) p = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
  struct Case {
    std::vector<uint8_t> grey;
    uint64_t w, h;
  };
  const Case cases[] = {{{}, 0, 0}, {{0}, 1, 1}, {std::vector<uint8_t>(300, 0), 1, 300},
                        {std::vector<uint8_t>(300, 0), 300, 1}, {std::vector<uint8_t>(200 * 100, 255), 200, 100},
                        {random, 97, 61}};
  for (const Case& c : cases) {
    const DetectRun run = detect(c.grey, c.w, c.h, 1, true);
    EXPECT_TRUE(run.found.detections.empty());
    EXPECT_FALSE(run.found.limited);
  }
}

// ---- Sharpening ----

TEST(QrSharpen, Cases) {
  EXPECT_EQ(bm::qr_enhance::sharpen(std::vector<uint8_t>(12, 77), 4, 3), std::vector<uint8_t>(12, 77));
  EXPECT_TRUE(bm::qr_enhance::sharpen({}, 0, 5).empty());
  EXPECT_TRUE(bm::qr_enhance::sharpen({}, 5, 0).empty());

  // A black pixel in white: B = (255 × 220 + 128) / 256 = 219 there, output 0; its white
  // neighbours are clamped to 255.
  std::vector<uint8_t> dot(11 * 11, 255);
  dot[5 * 11 + 5] = 0;
  const auto out = bm::qr_enhance::sharpen(dot, 11, 11);
  EXPECT_EQ(out[5 * 11 + 5], 0);
  EXPECT_EQ(out[5 * 11 + 6], 255);
  // One pixel wide: H = 16 p, so a column of grey steps sharpens along its length only.
  std::vector<uint8_t> column = {10, 10, 10, 200, 200, 200};
  const auto sharpened = bm::qr_enhance::sharpen(column, 1, 6);
  std::vector<uint8_t> row(6);
  // The same column as a row of a 6 × 1 frame sharpens identically.
  EXPECT_EQ(bm::qr_enhance::sharpen(column, 6, 1), sharpened);
  EXPECT_EQ(sharpened[0], 10);
  EXPECT_LT(sharpened[2], 10);
  EXPECT_GT(sharpened[3], 200);
}

TEST(QrSharpen, MatchesThePixelByPixelMask) {
  // Random frames, from a single pixel to wider than the window: each output pixel from
  // its own 5 × 5 binomial window, edge pixels repeated. The same through buffers kept
  // from frame to frame and filled with garbage before each: every byte read is written.
  std::mt19937 rng(17);
  bm::qr_enhance::Sharpened kept;
  auto dirty = [&] {
    kept.pixels.resize(std::max<size_t>(kept.pixels.capacity(), 2000));
    kept.window.resize(std::max<size_t>(kept.window.capacity(), 500));
    std::fill(kept.pixels.begin(), kept.pixels.end(), uint8_t{0xA5});
    std::fill(kept.window.begin(), kept.window.end(), int32_t{-123456789});
  };
  const int weight[5] = {1, 4, 6, 4, 1};
  for (const auto& [w, h] : {std::pair{1, 1}, {2, 7}, {3, 3}, {5, 9}, {6, 2}, {17, 13}, {40, 33}}) {
    std::vector<uint8_t> grey(size_t(w) * h);
    for (uint8_t& g : grey) g = uint8_t(rng());
    std::vector<uint8_t> expected(grey.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int32_t sum = 0;
        for (int j = -2; j <= 2; ++j)
          for (int i = -2; i <= 2; ++i)
            sum += weight[j + 2] * weight[i + 2] * grey[size_t(std::clamp(y + j, 0, h - 1)) * w + std::clamp(x + i, 0, w - 1)];
        const int32_t blur = (sum + 128) >> 8;
        expected[size_t(y) * w + x] = uint8_t(std::clamp(3 * int32_t{grey[size_t(y) * w + x]} - 2 * blur, 0, 255));
      }
    EXPECT_EQ(bm::qr_enhance::sharpen(grey, w, h), expected) << w << "x" << h;
    dirty();
    bm::qr_enhance::sharpen_into(grey, w, h, kept);
    EXPECT_TRUE(std::equal(kept.pixels.begin(), kept.pixels.end(), expected.begin(), expected.end())) << w << "x" << h;
  }
}
