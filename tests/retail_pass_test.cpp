// The retail pass driver: window building, localization counts, retry mask, region-scan
// options, recovery and single-result selection over a scripted localizer; and whole
// rendered frames read through the C interface with option word 0.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/dravik.h"
#include "scanner/formats.h"
#include "scanner/retail_pass.h"
#include "support/image.h"
#include "support/library.h"
#include "support/render.h"
#include "support/scan_fixtures.h"

namespace {

using barcode_research_core::Proposal;
using barcode_research_core::Quad;
using barcode_research_core::RegionScanOptions;
using barcode_research_core::sampling::Error;
using barcode_research_core::sampling::ImageView;
namespace stripes = barcode_research_core::stripes;
using nlohmann::json;

// Corners go (x0,y0), (x1,y0), (x1,y1), (x0,y1). Corner 0 carries x0, which the scripted
// refinement uses to tell its inputs apart.
Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// Exact comparison, corner by corner in order: the same outline starting at another corner counts
// as different. No tolerance is needed because the tests expect the windows to be handed on
// unchanged.
bool same(const Quad& a, const Quad& b) {
  for (size_t i = 0; i < 4; ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  return true;
}

Proposal proposal(double x0, double y0, double x1, double y1, double score) { return {rect(x0, y0, x1, y1), score}; }

// A localizer scripted by the test: the proposals of both passes, a marker score that
// refinement adds, and what the region scan was given.
struct Scripted {
  // Both results are read when a hook runs, not when it is installed, so a test fills them in
  // after constructing this object and before it scans.
  stripes::Result primary;
  stripes::Result secondary;
  bool secondary_fails = false;
  bool refine_returns = true;
  int secondary_calls = 0;
  // What is stored is the first corner's x, not the score field. The two agree for proposals(n,
  // 0.0), but with base 100 the proposal of score 2 is recorded as 102.
  std::vector<double> refined_scores;  // scores of the proposals given to refinement
  // These two hold what the latest region scan received; each scan overwrites them.
  std::vector<Quad> quads;
  RegionScanOptions options;
  // The hooks capture this and are registered by address, so a Scripted object must stay where it
  // was built and must not be copied or moved.
  dravik::formats::LocalizerOverride hooks;

  Scripted() {
    hooks.detect = [this](const ImageView&) -> dravik::Outcome<stripes::Result> { return primary; };
    hooks.detect_secondary = [this](const ImageView&) -> dravik::Outcome<stripes::Result> {
      // Counted before the failure branch, so a failing secondary pass still shows up as a call.
      ++secondary_calls;
      if (secondary_fails) return Error::Geometry;
      return secondary;
    };
    hooks.refine = [this](const ImageView&, const Quad& q) -> std::optional<Proposal> {
      // The score of the proposal refined is found by its first corner's x.
      refined_scores.push_back(q[0].x);
      // The input has been recorded by this point, so refined_scores also lists refinements that
      // return nothing.
      if (!refine_returns) return std::nullopt;
      // Adding 1000 keeps refined windows apart from the localizer's own: the secondary proposal
      // at x = 103 comes back with score 1103.
      return Proposal{q, 1000.0 + q[0].x};
    };
    hooks.region_scan = [this](std::span<const Quad> q, const RegionScanOptions& o) {
      quads.assign(q.begin(), q.end());
      options = o;
    };
    dravik::formats::set_localizer_override(&hooks);
  }
  // Clears the override instead of restoring an earlier one. When two objects overlap, the later
  // one serves the scans, and once it is gone no override is left for the earlier one.
  ~Scripted() { dravik::formats::set_localizer_override(nullptr); }
};

// n proposals whose first corner's x is base + i (so a refinement names its input).
std::vector<Proposal> proposals(size_t n, double base) {
  std::vector<Proposal> out;
  // The score is i whatever the base, so primary and secondary lists both score from 0 upwards and
  // only the corner x separates them.
  for (size_t i = 0; i < n; ++i) out.push_back(proposal(base + double(i), 1, base + double(i) + 2, 3, double(i)));
  return out;
}

// The image points into the pixel vector's heap buffer. Moving a Frame keeps that pointer valid; a
// copy would still point at the source's pixels.
struct Frame {
  std::vector<uint8_t> pixels;
  dravik::Image image;
};

Frame blank(uint64_t w, uint64_t h, uint8_t value = 200) {
  Frame f;
  f.pixels.assign(w * h, value);
  // One channel with a stride equal to the width, so the rows have no padding and the length is
  // exactly w * h.
  f.image = {f.pixels.data(), f.pixels.size(), w, h, 1, w};
  return f;
}

TEST(RetailDriver, SecondaryPassRunsOnlyWhenTheLargerSideExceeds640) {
  // The limit is strict and looks at the larger side: 640 by 640 stays without the second pass,
  // while 641 by 10 and 10 by 641 both get it.
  const struct {
    uint64_t w, h;
    int calls;
  } cases[] = {{640, 480, 0}, {641, 10, 1}, {10, 641, 1}, {640, 640, 0}};
  for (const auto& c : cases) {
    // A fresh object per case starts the call counter at zero. Its proposal lists are empty, so
    // the full-frame window is all that is left to scan.
    Scripted s;
    dravik::Scanner scanner;
    Frame f = blank(c.w, c.h);
    ASSERT_TRUE(scanner.scan_with_coverage(f.image, {}, {})) << c.w << "x" << c.h;
    EXPECT_EQ(s.secondary_calls, c.calls) << c.w << "x" << c.h;
  }
}

TEST(RetailDriver, WindowListAndLocalizationCounts) {
  const struct {
    const char* name;
    size_t primary, secondary;
    uint64_t p_omitted, s_omitted;
    bool p_limited, s_limited;
    // Chooses whether the secondary pass runs: 640 leaves it out, 800 brings it in. The height is
    // 40 throughout.
    uint64_t w;
    // The localizer's own counts plus the proposals that got no refinement. For "three" that is 4
    // + (3 - 1) = 6; for "ten secondary" it is 1 + 3 + (10 - 4) = 10.
    uint64_t omitted;
    // Set by a pass that reports itself limited or by proposals left unrefined. An own omitted
    // count matters for the secondary pass alone: 2 there gives true in "three secondary, own
    // count", while 2 from the primary in "one" gives false.
    bool work_limited;
    // Windows without the full frame: primary, refined primary, secondary, refined secondary. "ten
    // secondary" gives 1 + 1 + 8 + 4 = 14.
    size_t windows;
  } cases[] = {
      // No proposal: the full-frame window alone, counts as the localizer gave them.
      {"none", 0, 0, 5, 0, false, false, 640, 5, false, 0},
      {"none, limited", 0, 0, 0, 0, true, false, 640, 0, true, 0},
      // One primary proposal and its refinement.
      {"one", 1, 0, 2, 0, false, false, 640, 2, false, 2},
      // Three primary proposals: two left unrefined.
      {"three", 3, 0, 4, 0, false, false, 640, 6, true, 4},
      // Ten secondary proposals: eight taken, four refined, six counted as omitted.
      {"ten secondary", 1, 10, 1, 3, false, false, 800, 1 + 3 + 6, true, 2 + 8 + 4},
      // Three secondary proposals, all refined: only the secondary pass's own count.
      {"three secondary", 1, 3, 0, 0, false, false, 800, 0, false, 2 + 3 + 3},
      {"three secondary, own count", 1, 3, 0, 2, false, false, 800, 2, true, 2 + 3 + 3},
      {"secondary limited", 1, 2, 0, 0, false, true, 800, 0, true, 2 + 2 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.primary.proposals = proposals(c.primary, 0.0);
    s.primary.omitted = c.p_omitted;
    s.primary.work_limited = c.p_limited;
    s.secondary.proposals = proposals(c.secondary, 100.0);
    s.secondary.omitted = c.s_omitted;
    s.secondary.work_limited = c.s_limited;
    dravik::Scanner scanner;
    Frame f = blank(c.w, 40);
    auto r = scanner.scan_with_coverage(f.image, {}, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->omitted, c.omitted);
    EXPECT_EQ(r->work_limited, c.work_limited);
    // The full-frame window is not among the reported proposals; it comes back separately as
    // search_window, hence the one extra quad below.
    ASSERT_EQ(r->proposals.size(), c.windows);
    // The region scan gets every window in list order, then the full frame.
    ASSERT_EQ(s.quads.size(), c.windows + 1);
    for (size_t i = 0; i < c.windows; ++i) EXPECT_TRUE(same(s.quads[i], r->proposals[i].corners));
    EXPECT_TRUE(same(s.quads.back(), dravik::full_frame_window(c.w, 40)));
    EXPECT_TRUE(same(r->search_window, dravik::full_frame_window(c.w, 40)));
  }
}

TEST(RetailDriver, LocalizationProfilesOfTheFourBuilds) {
  // Columns: the low, medium, high and very-high profiles. Primary proposals n on an
  // 800-pixel frame (the very-high secondary pass runs and proposes nothing), the
  // localizer's own omitted count 3; every refinement returns a proposal.
  const dravik::retail::LocalizationProfile profiles[4] = {
      dravik::retail::kLowLocalization, dravik::retail::kMediumLocalization, dravik::retail::kHighLocalization,
      dravik::retail::kVeryHighLocalization};
  constexpr int kRefused = -1;
  // The rows follow from 0, 1, 4 and 1 primary refinements in the four profiles. Windows are n
  // plus the refined ones, omitted is 3 plus the unrefined ones, and limited is true if the
  // localizer said so or something stayed unrefined. For n = 5 in the high profile: 5 + 4 = 9
  // windows, 3 + 1 = 4 omitted, limited.
  const struct {
    size_t n;
    bool p_limited;
    // In the first three profiles 32 windows pass and 33 are refused. With four refinements the
    // high profile therefore accepts 28 proposals and refuses 29, whereas the very-high profile
    // still accepts 34 windows here.
    int windows[4];  // kRefused: Parameters
    // Entries beside a refused window count are placeholders; the loop moves on before it compares
    // them.
    uint64_t omitted[4];
    bool limited[4];
  } cases[] = {
      {0, false, {0, 0, 0, 0}, {3, 3, 3, 3}, {false, false, false, false}},
      {0, true, {0, 0, 0, 0}, {3, 3, 3, 3}, {true, true, true, true}},
      {1, false, {1, 2, 2, 2}, {4, 3, 3, 3}, {true, false, false, false}},
      {1, true, {1, 2, 2, 2}, {4, 3, 3, 3}, {true, true, true, true}},
      {2, false, {2, 3, 4, 3}, {5, 4, 3, 4}, {true, true, false, true}},
      {4, false, {4, 5, 8, 5}, {7, 6, 3, 6}, {true, true, false, true}},
      {5, false, {5, 6, 9, 6}, {8, 7, 4, 7}, {true, true, true, true}},
      {24, false, {24, 25, 28, 25}, {27, 26, 23, 26}, {true, true, true, true}},
      {28, false, {28, 29, 32, 29}, {31, 30, 27, 30}, {true, true, true, true}},
      {29, false, {29, 30, kRefused, 30}, {32, 31, 0, 31}, {true, true, false, true}},
      {32, false, {32, kRefused, kRefused, 33}, {35, 0, 0, 34}, {true, false, false, true}},
      {33, false, {kRefused, kRefused, kRefused, 34}, {0, 0, 0, 35}, {false, false, false, true}},
  };
  Frame f = blank(800, 40);
  const auto view = ImageView::create(f.image.pixels, f.image.length, 800, 40, 1, 800);
  ASSERT_TRUE(view.ok());
  // One workspace serves all cases and profiles, so a result must not depend on what an earlier
  // run left in it.
  stripes::Workspace workspace;
  for (const auto& c : cases) {
    for (size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(std::to_string(c.n) + " proposals, profile " + std::to_string(k));
      Scripted s;
      s.primary.proposals = proposals(c.n, 0.0);
      s.primary.omitted = 3;
      s.primary.work_limited = c.p_limited;
      const auto out = dravik::retail::localize_with(*view, workspace, profiles[k]);
      // Refinement of the leading proposals, in order, the secondary pass only in the
      // very-high profile.
      std::vector<double> refined;
      // With base 0 the corner x equals the index, so the expected record is simply 0, 1, 2 and so
      // on, up to the profile's refinement count or n.
      for (size_t i = 0; i < std::min<size_t>(c.n, profiles[k].primary_refinements); ++i) refined.push_back(double(i));
      // Checked ahead of the refusal branch, so these counts hold for refused cases too: 29
      // proposals in the high profile are refined four times and then rejected for making 33
      // windows.
      EXPECT_EQ(s.refined_scores, refined);
      EXPECT_EQ(s.secondary_calls, k == 3 ? 1 : 0);
      if (c.windows[k] == kRefused) {
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error(), Error::Parameters);
        continue;
      }
      ASSERT_TRUE(out.ok());
      // Refinements always succeed in this test, so the size is exactly n plus the number refined.
      EXPECT_EQ(out->proposals.size(), size_t(c.windows[k]));
      EXPECT_EQ(out->omitted, c.omitted[k]);
      EXPECT_EQ(out->work_limited, c.limited[k]);
      // The localizer's proposals come first and unchanged.
      for (size_t i = 0; i < c.n && i < out->proposals.size(); ++i)
        EXPECT_EQ(out->proposals[i].score, double(i));
    }
  }
}

TEST(RetailDriver, OrderOfPrimarySecondaryAndRefinedWindows) {
  Scripted s;
  s.primary.proposals = proposals(2, 0.0);
  s.secondary.proposals = proposals(10, 100.0);
  dravik::Scanner scanner;
  Frame f = blank(800, 40);
  auto r = scanner.scan_with_coverage(f.image, {}, {});
  ASSERT_TRUE(r);
  // Only the first primary proposal and the first four secondary ones are refined.
  EXPECT_EQ(s.refined_scores, (std::vector<double>{0, 100, 101, 102, 103}));
  std::vector<double> scores;
  for (const Proposal& p : r->proposals) scores.push_back(p.score);
  // Each pass puts its own proposals first and its refinements right after them: primary 0 and 1,
  // refined 1000, then eight secondary ones, then 1100 to 1103. Scores 8 and 9 are missing because
  // eight secondary proposals are taken at most.
  EXPECT_EQ(scores, (std::vector<double>{0, 1, 1000, 0, 1, 2, 3, 4, 5, 6, 7, 1100, 1101, 1102, 1103}));

  // Refinements that come back empty add nothing; a failed secondary pass adds nothing
  // and only marks localization as limited.
  Scripted t;
  t.primary.proposals = proposals(1, 0.0);
  t.secondary.proposals = proposals(5, 100.0);
  t.refine_returns = false;
  t.secondary_fails = true;
  auto q = scanner.scan_with_coverage(f.image, {}, {});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->proposals.size(), 1u);
  // A refinement that was tried and returned nothing does not count as omitted, and the five
  // secondary proposals never arrive because that pass fails. The limited flag below comes from
  // the failure.
  EXPECT_EQ(q->omitted, 0u);
  EXPECT_TRUE(q->work_limited);
}

TEST(RetailDriver, SixtyFourWindowsAreRefused) {
  // Refinement adds one window here, so 62 refined and 63 unrefined proposals both give 63 windows
  // and pass. 63 refined and 64 unrefined give 64 and are refused, as the full frame would be a
  // 65th quad.
  for (const auto& [primary, refine, expect_ok] :
       std::vector<std::tuple<size_t, bool, bool>>{{63, false, true}, {62, true, true}, {63, true, false}, {64, false, false}}) {
    Scripted s;
    s.primary.proposals = proposals(primary, 0.0);
    s.refine_returns = refine;
    dravik::Scanner scanner;
    // Both sides are below the secondary pass's limit, so the primary list and its refinement
    // alone decide the count.
    Frame f = blank(64, 32);
    auto r = scanner.scan_with_coverage(f.image, {}, {});
    EXPECT_EQ(bool(r), expect_ok) << primary << " " << refine;
    if (r) {
      // 63 windows: the full-frame window is index 63 and keeps its retry bit.
      EXPECT_EQ(s.quads.size(), 64u);
      // Bit i of the mask belongs to quads[i], so index 63 is the last one a 64-bit mask can hold.
      EXPECT_EQ(s.options.candidate_mask >> 63, 1u);
    } else {
      EXPECT_EQ(r.error(), Error::Parameters);
    }
  }
}

TEST(RetailDriver, ErrorsOfThePrimaryLocalizerAndOfTheImageArePassedOn) {
  Scripted s;
  // Replaced after registration; this takes effect because the override refers to this hooks
  // object.
  s.hooks.detect = [](const ImageView&) -> dravik::Outcome<stripes::Result> { return Error::Allocation; };
  dravik::Scanner scanner;
  Frame f = blank(50, 50);
  auto r = scanner.scan_with_coverage(f.image, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::Allocation);
  // The detect hook still fails with Allocation, so getting Parameters here and BufferLength below
  // shows that the image is checked before the localizer is called.
  Frame small = blank(2, 50);
  EXPECT_EQ(scanner.scan_with_coverage(small.image, {}, {}).error(), Error::Parameters);
  Frame bad = blank(50, 50);
  // The buffer claims 10 bytes where 50 by 50 pixels need 2500.
  bad.image.length = 10;
  EXPECT_EQ(scanner.scan_with_coverage(bad.image, {}, {}).error(), Error::BufferLength);
}

// A frame of vertical bars: every window across it has transitions enough for retries.
Frame striped(uint64_t w, uint64_t h) {
  Frame f = blank(w, h);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) f.pixels[y * w + x] = (x / 3) % 2 ? 230 : 20;
  return f;
}

TEST(RetailDriver, CoveredWindowsLoseTheirRetryBitAndTheOptionsAreFixed) {
  Scripted s;
  // Without refinements the list is exactly the three proposals at indices 0 to 2, with the full
  // frame at index 3.
  s.refine_returns = false;
  s.primary.proposals = {proposal(20, 20, 200, 60, 1), proposal(20, 80, 200, 120, 1), proposal(20, 140, 200, 180, 1)};
  dravik::Scanner scanner;
  Frame f = striped(300, 200);
  // The first window lies inside the covered quad; the second has one corner outside it.
  const std::vector<Quad> covered = {rect(10, 10, 250, 70), Quad{{{10, 75}, {250, 75}, {250, 125}, {10, 119}}}};
  for (bool unlimited : {false, true}) {
    dravik::ScanFlags flags;
    flags.unlimited = unlimited;
    ASSERT_TRUE(scanner.scan_with_coverage(f.image, flags, covered));
    // Bit 0 is cleared for the covered first window. The second keeps its bit because the slanted
    // lower edge is at y = 119.25 where x = 20, just above the corner (20, 120). A window loses
    // its bit only when it lies wholly inside a covered quad.
    EXPECT_EQ(s.options.candidate_mask, 0b1110u);
    const RegionScanOptions& o = s.options;
    EXPECT_EQ(o.max_candidate_paths, 512u);
    EXPECT_EQ(o.max_total_paths, 8192u);
    EXPECT_EQ(o.association_check_budget, 200'000u);
    EXPECT_EQ(o.association_sample_budget, 2'000'000u);
    EXPECT_EQ(o.max_barcodes, 1024u);
    // The unlimited flag changes this field alone; the numeric limits above stay the same in both
    // rounds.
    EXPECT_EQ(o.unbounded, unlimited);
    EXPECT_EQ(std::vector<bool>({o.retry_cleanup, o.identity_checks, o.interior_normalization, o.retry_bias,
                                 o.strong_read_anchor}),
              std::vector<bool>({true, true, true, true, false}));
  }
  // Without covered quads every striped window keeps its bit.
  ASSERT_TRUE(scanner.scan_with_coverage(f.image, {}, {}));
  EXPECT_EQ(s.options.candidate_mask, 0b1111u);
}

TEST(RetailDriver, RecoveryMarksTheFrameUnfinishedWithAnEmptyDocument) {
  Scripted s;
  dravik::Scanner scanner;
  Frame f = blank(60, 60);
  // Without diagnostics the document, which nothing writes, is not built.
  auto plain = scanner.scan_with_coverage(f.image, {}, {});
  ASSERT_TRUE(plain);
  // The frame is marked unfinished although nothing was cut short in this scan, and the recovery
  // value is present even without diagnostics.
  EXPECT_TRUE(plain->scan.frame.unfinished);
  ASSERT_TRUE(plain->recovery.has_value());
  EXPECT_EQ(plain->recovery->document, json::object());
  EXPECT_TRUE(plain->recovery->attempts.empty());
  dravik::ScanFlags diagnostics;
  diagnostics.diagnostics = true;
  auto r = scanner.scan_with_coverage(f.image, diagnostics, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->scan.frame.unfinished);
  ASSERT_TRUE(r->recovery.has_value());
  const json& doc = r->recovery->document;
  EXPECT_TRUE(r->recovery->attempts.empty());
  EXPECT_EQ(doc["additions"], json::array());
  EXPECT_EQ(doc["attempts"], json::array());
  EXPECT_EQ(doc["proposals"], json::array());
  EXPECT_EQ(doc["searchLimited"], true);
  EXPECT_TRUE(doc["extraMs"].is_number_float());
  EXPECT_GE(doc["extraMs"].get<double>(), 0.0);
  // Pins the key set: the five keys checked above and nothing else.
  EXPECT_EQ(doc.size(), 5u);
}

// ---- Whole frames through the C interface ----

// A 1280 × 720 frame on a textured background with EAN/UPC symbols, each drawn at its
// own place, scale and rotation; blur is in modules.
struct Placed {
  int symbology;
  // Digits without the check digit, which zint appends: "400638133393" is read back as
  // 4006381333931.
  const char* data;
  double px_per_module, degrees, cx, cy;
};

struct RenderedFrame {
  dravik_test::Image image;
  // In the order of the symbols passed in, so fields[0] belongs to the first one.
  std::vector<std::array<std::array<double, 2>, 4>> fields;  // each symbol's bar field
};

// The order of the steps matters: clutter lies under the symbols, blur then softens both, and
// noise comes last so that it stays sharp from pixel to pixel.
RenderedFrame render_frame(const std::vector<Placed>& symbols, double blur_modules, double noise, uint32_t channels,
                           uint32_t seed) {
  dravik_test::Canvas canvas(1280, 720, 190.0f);
  dravik_test::add_clutter(canvas, seed, 60);
  RenderedFrame out;
  double ppm = 0.0;
  for (const Placed& p : symbols) {
    auto matrix = dravik_test::zint_matrix(p.symbology, p.data, {}, 60);
    EXPECT_TRUE(matrix.has_value());
    // The expectation above does not stop the function, so this guard keeps the empty matrix from
    // being dereferenced.
    if (!matrix) continue;
    const auto h = dravik_test::Homography::placed(matrix->cols, matrix->rows, p.px_per_module, p.degrees, p.cx, p.cy);
    dravik_test::RenderStyle style;
    style.quiet_zone = 10;
    style.supersample = 2;
    dravik_test::render(canvas, *matrix, h, style);
    out.fields.push_back(dravik_test::rendered_corners(*matrix, h));
    ppm = p.px_per_module;
  }
  // One blur covers the whole canvas, scaled by the last symbol drawn: 0.4 modules at 4 pixels per
  // module is 1.6 pixels. Symbols of different scales would get different blur in modules.
  if (blur_modules > 0.0) dravik_test::gaussian_blur(canvas, blur_modules * ppm);
  // An offset seed keeps the noise from starting on the same seed as the clutter.
  if (noise > 0.0) dravik_test::add_noise(canvas, noise, seed + 7);
  out.image = dravik_test::to_image(canvas, channels);
  return out;
}

// The share of a read polygon's area inside a convex field, by a grid of points.
double share_inside(const json& polygon, const std::array<std::array<double, 2>, 4>& field) {
  auto corner = [&](int i, int k) { return polygon[i][k].get<double>(); };
  auto inside = [&](double x, double y) {
    int pos = 0, neg = 0;
    for (int i = 0; i < 4; ++i) {
      const auto& a = field[i];
      const auto& b = field[(i + 1) % 4];
      // Cross product of the edge with the vector to the point; its sign tells on which side of
      // the edge the point lies.
      const double e = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
      pos += e > 0;
      neg += e < 0;
    }
    // Inside means that no two edges disagree on the side, so either winding of the field works
    // and a point on an edge counts as inside. This holds for convex fields only.
    return pos == 0 || neg == 0;
  };
  int in = 0, all = 0;
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      // Cell centres from 0.025 to 0.975, so no sample falls on the polygon's own outline.
      const double u = (i + 0.5) / 20, v = (j + 0.5) / 20;
      double p[2];
      for (int k = 0; k < 2; ++k) {
        // Bilinear blend of the four corners, taken in order around the polygon; a corner list
        // that crossed itself would fold the grid.
        p[k] = (1 - u) * (1 - v) * corner(0, k) + u * (1 - v) * corner(1, k) + u * v * corner(2, k) +
               (1 - u) * v * corner(3, k);
      }
      in += inside(p[0], p[1]);
      ++all;
    }
  }
  // The share of the 400 samples, so a threshold of 0.9 needs 360 of them inside. It equals the
  // area share, up to the grid's step, when the polygon is a parallelogram.
  return double(in) / all;
}

struct Host {
  dravik_test::ScanApi api{dravik_test::very_high()};
  uint64_t scanner = 0;
  Host() { EXPECT_EQ(api.create(&scanner), 0u); }
  ~Host() { api.destroy(scanner); }

  // The document of one scan (status checked), or null.
  json scan(const dravik_test::Image& image, uint32_t options, uint32_t formats) {
    uint64_t result = 0;
    // The status is checked with EXPECT because ASSERT needs a function returning void. On failure
    // the caller gets a null document, which it has to test before indexing.
    const uint32_t status = api.scan_formats(scanner, image.pixels.data(), image.pixels.size(), image.width,
                                             image.height, image.channels, image.stride, options, formats, &result);
    EXPECT_EQ(status, 0u);
    if (status != 0) return nullptr;
    // Parsed into an independent document first, because the result handle is destroyed on the
    // next line.
    json doc = json::parse(api.json(result));
    api.result_destroy(result);
    return doc;
  }
};

constexpr uint32_t kAllFormats = 0x27FFF;

TEST(RetailFrames, OneEan13UnderDegradations) {
  const struct {
    double ppm, degrees, blur, noise;
    uint32_t channels, formats;
  } cases[] = {
      {3.0, 0.0, 0.0, 0.0, 1, 1},   {2.0, 0.0, 0.2, 2.0, 3, 1},  {4.0, 90.0, 0.3, 3.0, 4, 1},
      {3.0, 15.0, 0.4, 4.0, 1, 3},  {3.0, 45.0, 0.2, 2.0, 3, 3},  {4.0, 15.0, 0.4, 4.0, 1, kAllFormats},
  };
  Host host;
  // Rises with each case, so every degradation is drawn on its own clutter and noise.
  uint32_t seed = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ppm << " px/module, " << c.degrees << " deg, blur " << c.blur
                                    << ", noise " << c.noise << ", " << c.channels << " ch, formats " << c.formats);
    const RenderedFrame f = render_frame({{BARCODE_EANX, "400638133393", c.ppm, c.degrees, 600, 380}}, c.blur,
                                         c.noise, c.channels, seed++);
    const json doc = host.scan(f.image, 0, c.formats);
    ASSERT_FALSE(doc.is_null());
    const json& reads = doc["scan"]["barcodes"];
    // Exactly one read: neither the background nor a second reading of the same bars may add
    // another.
    ASSERT_EQ(reads.size(), 1u) << reads.dump();
    EXPECT_EQ(reads[0]["format"], "EAN13");
    EXPECT_EQ(reads[0]["text"], "4006381333931");
    EXPECT_GE(share_inside(reads[0]["polygon"], f.fields[0]), 0.9) << reads[0]["polygon"].dump();
    EXPECT_EQ(doc["scan"]["unfinished"], true);
  }
}

TEST(RetailFrames, UpcAIsNamedByTheRequestedFormats) {
  Host host;
  // One image serves both requests. A UPC-A symbol has the same bars as an EAN-13 with a leading
  // zero, so the format word alone decides the name and whether the text has 12 or 13 digits.
  const RenderedFrame f = render_frame({{BARCODE_UPCA, "01234567890", 3.0, 10.0, 640, 360}}, 0.2, 2.0, 3, 5);
  for (const auto& [formats, name, text] :
       std::vector<std::tuple<uint32_t, std::string, std::string>>{{3, "UPCA", "012345678905"},
                                                                   {1, "EAN13", "0012345678905"}}) {
    const json doc = host.scan(f.image, 0, formats);
    ASSERT_FALSE(doc.is_null());
    const json& reads = doc["scan"]["barcodes"];
    ASSERT_EQ(reads.size(), 1u) << reads.dump();
    EXPECT_EQ(reads[0]["format"], name);
    EXPECT_EQ(reads[0]["text"], text);
  }
}

TEST(RetailFrames, TwoSymbolsAreRankedBySupportAndABlankFrameHasNone) {
  Host host;
  const RenderedFrame two = render_frame({{BARCODE_EANX, "400638133393", 3.0, 0.0, 340, 360},
                                          {BARCODE_EANX, "590123412345", 4.0, 0.0, 920, 360}},
                                         0.0, 2.0, 1, 3);
  const json doc = host.scan(two.image, 0, 3);
  ASSERT_FALSE(doc.is_null());
  const json& reads = doc["scan"]["barcodes"];
  ASSERT_EQ(reads.size(), 2u) << reads.dump();
  // Sorted because the test does not fix which symbol gets more support; the rank and support
  // checks below cover the order.
  std::vector<std::string> texts = {reads[0]["text"], reads[1]["text"]};
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"4006381333931", "5901234123457"}));
  EXPECT_EQ(reads[0]["rank"], 1);
  EXPECT_EQ(reads[1]["rank"], 2);
  EXPECT_GE(reads[0]["support"].get<uint64_t>(), reads[1]["support"].get<uint64_t>());

  // Clutter and noise without a symbol, so any text returned here would be a false read.
  const RenderedFrame none = render_frame({}, 0.0, 3.0, 3, 9);
  for (uint32_t formats : {1u, 3u}) {
    const json empty = host.scan(none.image, 0, formats);
    ASSERT_FALSE(empty.is_null());
    EXPECT_EQ(empty["scan"]["barcodes"], json::array());
    EXPECT_EQ(empty["scan"]["unfinished"], true);
  }
}

TEST(RetailFrames, DiagnosticsCarryLocalizationSearchWindowRecoveryAndFrameReport) {
  Host host;
  const RenderedFrame f = render_frame({{BARCODE_EANX, "400638133393", 3.0, 0.0, 640, 360}}, 0.0, 2.0, 1, 21);
  for (uint32_t formats : {1u, 3u}) {
    const json doc = host.scan(f.image, DRAVIK_OPT_DIAGNOSTICS, formats);
    ASSERT_FALSE(doc.is_null());
    ASSERT_TRUE(doc.contains("localization"));
    const size_t proposals = doc["localization"]["proposals"].size();
    EXPECT_GE(proposals, 1u);
    ASSERT_EQ(doc["searchWindows"].size(), 1u);
    // The full frame is scanned after all the proposals, so its candidate index equals their
    // number.
    EXPECT_EQ(doc["searchWindows"][0]["candidateIndex"], proposals);
    EXPECT_EQ(doc["searchWindows"][0]["kind"], "full_frame_search");
    ASSERT_TRUE(doc.contains("recovery"));
    EXPECT_EQ(doc["recovery"]["attempts"], json::array());
    EXPECT_EQ(doc["recovery"]["searchLimited"], true);
    // The frame report: every window scanned as a candidate.
    EXPECT_EQ(doc["scan"]["candidates"].size(), proposals + 1);
    EXPECT_TRUE(doc["scan"].contains("reconciliation"));
    EXPECT_EQ(doc["scan"]["unfinished"], true);
    ASSERT_EQ(doc["scan"]["barcodes"].size(), 1u);
    EXPECT_EQ(doc["scan"]["barcodes"][0]["text"], "4006381333931");
  }
}

}  // namespace
