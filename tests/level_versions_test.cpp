// Which version of each re-versioned function a build links. This file is compiled into
// one program per build, each linked with that build's level versions; a test finds its
// build by barcode_mode and checks that the linked version behaves as the build's profile:
// the retail pass's localization step and recovery call, the multi-format pass, the
// localization of region sessions and the stripe localizer.
#include <gtest/gtest.h>
#include <zint.h>

#include <optional>
#include <string>
#include <vector>

#include "include/dravik.h"
#include "native-core/region_abi.h"
#include "native-core/stripes_body.h"
#include "scanner/formats.h"
#include "scanner/retail_pass.h"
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
    const auto r = scanner.scan_with_coverage(image, {}, {}, false);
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
  const auto r = scanner.scan_with_coverage(image, {}, {}, false);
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
  const auto linked = dravik::formats::scan_additional(image_of(grey), 0x211, 0, lines);
  const auto expected = dravik::formats::scan_additional_with(image_of(grey), 0x211, 0, lines, profiles[level()]);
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

}  // namespace
