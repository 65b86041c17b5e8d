// Which version of each re-versioned function a build links. This file is compiled into
// one program per build, each linked with that build's level versions; a test finds its
// build by barcode_mode and checks that the linked version behaves as the build's profile:
// the retail pass's localization step, retry mask and recovery call, the multi-format pass, the
// localization of region sessions, the stripe localizer, the line decoding, the frame
// reconciliation and the frame report.
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "include/dravik.h"
#include "native-core/experiment.h"
#include "native-core/frame_reconcile.h"
#include "native-core/profile.h"
#include "native-core/region_abi.h"
#include "native-core/region_json.h"
#include "native-core/stripes_body.h"
#include "recovery-core/frame.h"
#include "scanner/detail.h"
#include "scanner/formats.h"
#include "scanner/retail_pass.h"
#include "support/multi_profile_fixtures.h"
#include "support/retail_fixtures.h"
#include "support/scan_fixtures.h"
#include "support/stripes_fixtures.h"

namespace {

using barcode_research_core::Proposal;
using barcode_research_core::Quad;
using barcode_research_core::sampling::Error;
using barcode_research_core::sampling::ImageView;
namespace stripes = barcode_research_core::stripes;
namespace ra = barcode_research_core::region_abi;

// The linked build: 0 low, 1 medium, 2 high, 3 very-high.
size_t level() { return barcode_mode(); }

constexpr int kRefused = -1;

// A primary localizer returning n proposals (first corner x = i), a refinement that always
// succeeds, and the quads the region scan is given.
struct Scripted {
  stripes::Result primary;
  size_t refinements = 0;
  size_t regions = 0;
  dravik::formats::LocalizerOverride hooks;

  explicit Scripted(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const double x = double(i);
      primary.proposals.push_back(Proposal{Quad{{{x, 1}, {x + 2, 1}, {x + 2, 3}, {x, 3}}}, 0.5});
    }
    primary.omitted = 3;
    hooks.detect = [this](const ImageView&) -> dravik::Outcome<stripes::Result> { return primary; };
    hooks.detect_secondary = [](const ImageView&) -> dravik::Outcome<stripes::Result> { return stripes::Result{}; };
    hooks.refine = [this](const ImageView&, const Quad& q) -> std::optional<Proposal> {
      ++refinements;
      return Proposal{q, 0.9};
    };
    hooks.region_scan = [this](std::span<const Quad> q, const barcode_research_core::RegionScanOptions&) {
      regions = q.size();
    };
    dravik::formats::set_localizer_override(&hooks);
  }
  ~Scripted() { dravik::formats::set_localizer_override(nullptr); }
};

dravik::Image image_of(const dravik_test::Image& img) {
  return {img.pixels.data(), img.pixels.size(), img.width, img.height, img.channels, img.stride};
}

TEST(BuildVersions, LocalizationStepOfTheRetailPass) {
  // Columns: low, medium, high, very-high. An 800-pixel frame, so the very-high secondary
  // pass runs (and proposes nothing); the localizer's omitted count is 3.
  const struct {
    size_t n;
    int windows[4];
    size_t refinements[4];
    uint64_t omitted[4];
    bool limited[4];
  } cases[] = {
      {0, {0, 0, 0, 0}, {0, 0, 0, 0}, {3, 3, 3, 3}, {false, false, false, false}},
      {1, {1, 2, 2, 2}, {0, 1, 1, 1}, {4, 3, 3, 3}, {true, false, false, false}},
      // Four proposals: the high build refines them all and is not limited.
      {4, {4, 5, 8, 5}, {0, 1, 4, 1}, {7, 6, 3, 6}, {true, true, false, true}},
      {5, {5, 6, 9, 6}, {0, 1, 4, 1}, {8, 7, 4, 7}, {true, true, true, true}},
      {24, {24, 25, 28, 25}, {0, 1, 4, 1}, {27, 26, 23, 26}, {true, true, true, true}},
      {33, {kRefused, kRefused, kRefused, 34}, {0, 1, 4, 1}, {0, 0, 0, 35}, {false, false, false, true}},
  };
  const size_t k = level();
  std::vector<uint8_t> pixels(800 * 40, 200);
  const dravik::Image image{pixels.data(), pixels.size(), 800, 40, 1, 800};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " proposals");
    Scripted s(c.n);
    dravik::Scanner scanner;
    const auto r = scanner.scan_with_coverage(image, {}, {});
    EXPECT_EQ(s.refinements, c.refinements[k]);
    if (c.windows[k] == kRefused) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), Error::Parameters);
      continue;
    }
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->proposals.size(), size_t(c.windows[k]));
    EXPECT_EQ(s.regions, size_t(c.windows[k]) + 1);  // and the full-frame window
    EXPECT_EQ(r->omitted, c.omitted[k]);
    EXPECT_EQ(r->work_limited, c.limited[k]);
  }
}

TEST(BuildVersions, RetryMaskOfTheRetailPass) {
  // The region scan's candidate mask: each proposal's window evidence where the build's
  // scan policy reads the mask; the low build's never does, so it samples none and marks
  // every window. On a blank frame no proposal has the transitions to keep its retries.
  std::vector<uint8_t> pixels(800 * 40, 200);
  const dravik::Image image{pixels.data(), pixels.size(), 800, 40, 1, 800};
  Scripted s(3);
  uint64_t mask = 0;
  s.hooks.region_scan = [&](std::span<const Quad>, const barcode_research_core::RegionScanOptions& o) {
    mask = o.candidate_mask;
  };
  dravik::Scanner scanner;
  const auto r = scanner.scan_with_coverage(image, {}, {});
  ASSERT_TRUE(r.ok());
  const auto view = ImageView::create(pixels.data(), pixels.size(), 800, 40, 1, 800);
  ASSERT_TRUE(view.ok());
  const uint64_t sampled = dravik::detail::retry_mask(*view, r->proposals);
  EXPECT_NE(sampled, ~uint64_t{0});
  EXPECT_EQ(mask, level() == 0 ? ~uint64_t{0} : sampled);
}

TEST(BuildVersions, RecoveryCallOfTheRetailPass) {
  // A recovery pass marks the frame unfinished and leaves its document; the low build has
  // no recovery pass, so its frame keeps what reconciliation set.
  std::vector<uint8_t> pixels(60 * 60, 200);
  const dravik::Image image{pixels.data(), pixels.size(), 60, 60, 1, 60};
  std::vector<Quad> quads;
  barcode_research_core::RegionScanOptions options;
  dravik::formats::LocalizerOverride hooks;
  hooks.region_scan = [&](std::span<const Quad> q, const barcode_research_core::RegionScanOptions& o) {
    quads.assign(q.begin(), q.end());
    options = o;
  };
  dravik::formats::set_localizer_override(&hooks);
  dravik::Scanner scanner;
  const auto r = scanner.scan_with_coverage(image, {}, {});
  dravik::formats::set_localizer_override(nullptr);
  ASSERT_TRUE(r.ok());
  const auto view = ImageView::create(pixels.data(), pixels.size(), 60, 60, 1, 60);
  ASSERT_TRUE(view.ok());
  barcode_research_core::region_scan::RegionScanner region_scanner;
  const auto reconciled = region_scanner.scan(*view, quads, options);
  ASSERT_TRUE(reconciled.ok());
  const bool recovers = level() != 0;
  EXPECT_EQ(r->recovery.has_value(), recovers);
  EXPECT_EQ(r->scan.frame.unfinished, recovers || reconciled->frame.unfinished);
}

TEST(BuildVersions, MultiFormatPass) {
  const dravik::formats::AdditionalProfile profiles[4] = {
      dravik::formats::kLowAdditional, dravik::formats::kMediumAdditional, dravik::formats::kHighAdditional,
      dravik::formats::kVeryHighAdditional};
  dravik_test::FrameStyle style;
  const auto frame = dravik_test::symbol_frame(BARCODE_CODE128, "ABC-1234", style);
  ASSERT_TRUE(frame);
  dravik_test::Image grey = dravik_test::make_image(frame->width, frame->height, 1);
  std::copy(frame->grey.begin(), frame->grey.end(), grey.pixels.begin());
  // EAN-13, Code 128 and QR Code: both groups, and covered quads where the build collects them.
  barcode_multiformat::LineScratch lines;
  barcode_multiformat::MatrixScratch matrix;
  const auto linked = dravik::formats::scan_additional(image_of(grey), 0x211, 0, lines, matrix);
  const auto expected =
      dravik::formats::scan_additional_with(image_of(grey), 0x211, 0, lines, matrix, profiles[level()]);
  ASSERT_TRUE(linked.ok());
  ASSERT_TRUE(expected.ok());
  ASSERT_EQ(linked->scans.size(), 2u);
  ASSERT_EQ(expected->scans.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(linked->scans[i].lines, expected->scans[i].lines) << i;
    EXPECT_EQ(linked->scans[i].barcodes.size(), expected->scans[i].barcodes.size()) << i;
  }
  EXPECT_EQ(linked->covered.size(), level() == 0 ? 0u : 1u);
}

dravik_test::StripesFrame one_symbol() {
  dravik_test::SymbolPlacement p;
  p.cx = 640;
  p.cy = 360;
  p.degrees = 8.0;
  return dravik_test::ean13_frame(1280, 720, {p}, 11);
}

TEST(BuildVersions, RegionSessionLocalization) {
  // Only the very-high build runs the secondary pass on a frame wider than 640 pixels.
  const dravik_test::StripesFrame frame = one_symbol();
  const ImageView view = dravik_test::view_of(frame.image);
  stripes::Workspace workspace;
  const auto linked = ra::localize(view, workspace, 1);
  const auto expected = ra::localize_with(view, workspace, 1, level() == 3);
  ASSERT_TRUE(linked.ok());
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(linked->secondary.has_value(), level() == 3);
  EXPECT_EQ(ra::write_document(*linked), ra::write_document(*expected));
}

TEST(BuildVersions, StripeLocalizer) {
  // The low build localizes with the subsampled profile, the others at the full rate. The
  // frame is one on which the two give different proposals.
  const dravik_test::StripesFrame frame = one_symbol();
  const ImageView view = dravik_test::view_of(frame.image);
  stripes::Workspace workspace;
  const auto subsampled = stripes::detect_body<stripes::SubsampledProfile>(view, stripes::kPrimaryPass, workspace);
  const auto full = stripes::detect_body<stripes::FullRateProfile>(view, stripes::kPrimaryPass, workspace);
  const auto linked = stripes::detect_grid(view, workspace);
  ASSERT_TRUE(subsampled.ok() && full.ok() && linked.ok());
  auto corners = [](const stripes::Result& r) {
    std::vector<double> out;
    for (const Proposal& p : r.proposals)
      for (const auto& c : p.corners) out.insert(out.end(), {c.x, c.y});
    return out;
  };
  ASSERT_NE(corners(*subsampled), corners(*full));
  EXPECT_EQ(corners(*linked), corners(level() == 0 ? *subsampled : *full));
}

TEST(BuildVersions, LineDecoding) {
  // The high build decodes lines with its own policy and module-grid step: length mode
  // only up to 384 values, main's own conflict spans stored. Columns: low, medium, high,
  // very-high.
  namespace ex = barcode_research_core::experiment;
  namespace profile = barcode_research_core::profile;
  const auto line = [](const char* code, size_t samples, double ppm, double offset, double blur) {
    dravik_test::ProfileStyle style;
    style.samples = samples;
    style.px_per_module = ppm;
    style.offset_px = offset;
    style.blur_modules = blur;
    return dravik_test::render_profile(dravik_test::ean13_modules(code), style);
  };
  const bool high = level() == 2;

  // The profile decoder's accepted lengths.
  const struct {
    size_t n;
    bool length_mode;
    bool accepted[2];  // other builds, high
  } lengths[] = {{76, true, {true, true}},     {384, true, {true, true}},     {75, true, {false, false}},
                 {385, true, {true, false}},   {512, true, {true, false}},   {1536, true, {true, false}},
                 {1537, true, {false, false}}, {512, false, {true, true}},   {384, false, {false, false}}};
  for (const auto& c : lengths) {
    profile::ProfileStats stats;
    const profile::ProfileDecode d = profile::decode_impl_length(std::vector<float>(c.n, 0.05f), c.length_mode, stats);
    const bool refused = d.tag == 3 && d.error() == profile::Error::Length;
    EXPECT_EQ(!refused, c.accepted[high ? 1 : 0]) << c.n << (c.length_mode ? " values, length mode" : " values");
  }

  ex::Experiment e;
  e.profile = line("4006381333931", 1000, 8.0, 0.0, 0.0);
  ex::WorkCounters work;
  EXPECT_EQ(e.profile_decode(work).has_value(), !high);
  EXPECT_EQ(work.forward_blur_calls, high ? 0u : 1u);

  // A main conflict (two run decodes of one symbol) on a 512-value line.
  e.profile = line("4995541569191", 512, 1.28, 66.0, 0.14);
  ex::Candidate c;
  e.collect_policy(0, c.work, c, true, false, 0.5, -0.15, 1.15);
  EXPECT_EQ(c.observations.size(), high ? 2u : 0u);
  for (const ex::Observation& o : c.observations) EXPECT_EQ(o.kind, 1);
}

TEST(BuildVersions, ReconciliationAndReport) {
  // Three fixtures over one rendered symbol tell the three reconciliation profiles apart:
  // two equal-digit fragments of one candidate whose gap holds only a consensus-marked
  // read (examined and blocking in the low and medium builds, passed over in the high and
  // very-high ones); a thin strip across the symbol's middle turned by 5 degrees against
  // two reads of the unturned strip, whose second midline test reads the rows the very-high
  // build's identity cache already holds; and two detections of other digits over the
  // whole symbol, which every build settles against the image.
  namespace ex = barcode_research_core::experiment;
  namespace fr = barcode_research_core::frame;
  namespace rj = barcode_research_core::region_json;
  using TextIdentity = dravik_recovery_core::frame::TextIdentity;
  dravik_test::SymbolPlacement p{320.0, 240.0, 0.0, 3.0, 60};
  p.text = "4006381333931";
  const dravik_test::StripesFrame frame = dravik_test::ean13_frame(640, 480, {p}, 11, 0.5, 2.0, false);
  const ImageView view = dravik_test::view_of(frame.image);
  const Quad& field = frame.truths[0];
  const auto digits = dravik_test::ean13_digits(p.text);
  const auto band = [&](double v0, double v1) {
    const auto at = [](barcode_research_core::Point a, barcode_research_core::Point b, double t) {
      return barcode_research_core::Point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
    };
    return Quad{{at(field[0], field[3], v0), at(field[1], field[2], v0), at(field[1], field[2], v1),
                 at(field[0], field[3], v1)}};
  };
  ex::Candidate fragments;
  fragments.coverage = field;
  fragments.detections = {ex::CandidateDetection{band(0.0, 0.35), 3, 0, digits},
                          ex::CandidateDetection{band(0.65, 1.0), 3, 0, digits}};
  ex::Observation marked{};
  marked.position = 0.5;
  marked.start = 0.45;
  marked.end = 0.55;
  marked.kind = 1;
  marked.invalid = 1;
  fragments.observations.push_back(marked);
  const std::array<uint8_t, 13> two_texts[2] = {digits, dravik_test::ean13_digits("5901234123457")};
  std::vector<ex::Candidate> others(2);
  for (size_t i = 0; i < 2; ++i) {
    others[i].candidate_index = i;
    others[i].coverage = field;
    others[i].detections.push_back(ex::CandidateDetection{field, 3 - i, 0, two_texts[i]});
  }

  std::vector<ex::Candidate> crossing(3);
  const Quad flat = band(0.45, 0.55);
  const barcode_research_core::Point centre{(flat[0].x + flat[2].x) / 2.0, (flat[0].y + flat[2].y) / 2.0};
  Quad turned = flat;
  const double c = std::cos(5.0 * M_PI / 180.0), sn = std::sin(5.0 * M_PI / 180.0);
  for (auto& q : turned) {
    const double dx = q.x - centre.x, dy = q.y - centre.y;
    q = {centre.x + c * dx - sn * dy, centre.y + sn * dx + c * dy};
  }
  for (size_t i = 0; i < 3; ++i) {
    crossing[i].candidate_index = i;
    crossing[i].coverage = field;
    crossing[i].detections.push_back(ex::CandidateDetection{i < 2 ? flat : turned, 3, 0, digits});
  }

  // Barcodes, comparisons, identity tests, conflicts and identity cache hits of the
  // fixtures.
  const auto outcome = [&](auto&& reconcile) {
    std::vector<uint64_t> out;
    for (const std::vector<ex::Candidate>& candidates : {std::vector<ex::Candidate>{fragments}, crossing, others}) {
      const fr::Frame f = reconcile(candidates);
      const auto& r = f.reconciliation;
      out.insert(out.end(), {f.barcodes.size(), r.comparisons, r.source_pairs, r.conflicting, r.source_cache_hits});
    }
    return out;
  };
  using LowMedium = fr::LevelReconcile<TextIdentity, false>;
  using High = fr::LevelReconcile<TextIdentity, true>;
  const barcode_research_core::RegionScanOptions options;
  const std::vector<uint64_t> profiles[3] = {
      outcome([&](const auto& c) { return fr::reconcile_body<LowMedium>(c, view, options); }),
      outcome([&](const auto& c) { return fr::reconcile_body<High>(c, view, options); }),
      outcome([&](const auto& c) { return fr::reconcile_body<fr::VeryHighReconcile>(c, view, options); }),
  };
  ASSERT_NE(profiles[0], profiles[1]);
  ASSERT_NE(profiles[1], profiles[2]);
  const size_t profile_of_level[4] = {0, 0, 1, 2};
  EXPECT_EQ(outcome([&](const auto& c) { return fr::reconcile_image(c, view, options); }),
            profiles[profile_of_level[level()]]);

  // The report: the build's work keys, "source_cache_hits" in the very-high build only.
  barcode_research_core::region_scan::ScanResult result;
  result.frame.candidates.push_back(fragments);
  const std::span<const ex::WorkKey> tables[4] = {rj::LOW_WORK_KEYS, rj::MEDIUM_WORK_KEYS, rj::HIGH_WORK_KEYS,
                                                  ex::WORK_KEYS};
  const size_t key_count[4] = {67, 65, 66, 70};
  EXPECT_EQ(tables[level()].size(), key_count[level()]);
  const std::string text = rj::frame_json(result);
  EXPECT_EQ(text, level() == 3 ? rj::frame_json_body<rj::VeryHighReport>(result, tables[3])
                               : rj::frame_json_body<rj::LevelReport>(result, tables[level()]));
  EXPECT_EQ(text.find("source_cache_hits") != std::string::npos, level() == 3);
}

}  // namespace
