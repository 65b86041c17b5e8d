// Allocations of the multi-format linear pass: once a scan's scratch has grown, scan lines
// and the candidates tried on them allocate nothing, so a scan allocates a small number of
// times whatever its line count. Counted by replacing the global operator new.
#include <gtest/gtest.h>
#include <zint.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "include/dravik.h"
#include "multiformat/scan.h"
#include "native-core/stripes.h"
#include "scanner/formats.h"
#include "support/counting_new.h"
#include "support/image.h"
#include "support/render.h"
#include "support/scan_fixtures.h"

namespace {

namespace bm = barcode_multiformat;

struct Counted {
  uint64_t allocations = 0;
  uint64_t lines = 0;
  size_t reads = 0;
};

// A second scan of the frame (the first one warms the allocator's caches), counted.
Counted counted_scan(const std::vector<uint8_t>& grey, uint32_t w, uint32_t h, uint64_t effort) {
  const uint32_t formats = bm::format_bits::kLinear | (1u << 15);  // with add-ons searched
  bm::scan(grey, w, h, formats, effort);
  const uint64_t before = dravik_test::allocations.load();
  const bm::Scan scan = bm::scan(grey, w, h, formats, effort);
  return {dravik_test::allocations.load() - before, scan.lines, scan.barcodes.size()};
}

TEST(ScanAllocation, NoAllocationPerLine) {
  struct Case {
    std::optional<int> symbology;  // nothing: clutter and noise only
    const char* data;
    double degrees;
  };
  const Case cases[] = {{std::nullopt, "clutter", 0.0},
                        {BARCODE_CODE128, "ABC-1234", 0.0},
                        {BARCODE_EANX, "590123412345", 30.0},
                        {BARCODE_DBAR_OMN, "2001234567890", 45.0}};
  for (const Case& c : cases) {
    constexpr uint32_t w = 960, h = 720;
    std::vector<uint8_t> grey;
    if (c.symbology) {
      dravik_test::FrameStyle style;
      style.width = w, style.height = h, style.degrees = c.degrees, style.noise = 8.0;
      const auto frame = dravik_test::symbol_frame(*c.symbology, c.data, style);
      ASSERT_TRUE(frame);
      grey = frame->grey;
    } else {
      dravik_test::Canvas canvas(w, h, 200.0f);
      dravik_test::add_clutter(canvas, 7, 400);
      dravik_test::add_noise(canvas, 6.0, 9);
      grey = dravik_test::to_grey_bytes(canvas);
    }
    // Effort 2 visits twice the lines of effort 1 (eight angles against four).
    const Counted fewer = counted_scan(grey, w, h, 1);
    const Counted more = counted_scan(grey, w, h, 2);
    EXPECT_EQ(more.reads, c.symbology ? 1u : 0u) << c.data;
    ASSERT_GT(more.lines, fewer.lines + 500) << c.data;
    EXPECT_LT(more.allocations * 4, more.lines) << c.data << ": " << more.allocations << " allocations";
    EXPECT_LT((more.allocations - std::min(more.allocations, fewer.allocations)) * 16, more.lines - fewer.lines)
        << c.data << ": " << fewer.allocations << " allocations for " << fewer.lines << " lines, "
        << more.allocations << " for " << more.lines;
  }
}

// Work lists kept across scans (as a session keeps them) are used and, once grown, kept:
// a second scan of the frame moves none of them and reads what a fresh scan reads.
TEST(ScanAllocation, KeptLineScratchIsReused) {
  constexpr uint32_t w = 640, h = 480;
  dravik_test::FrameStyle style;
  style.width = w, style.height = h, style.degrees = 20.0, style.noise = 6.0;
  const auto frame = dravik_test::symbol_frame(BARCODE_CODE128, "KEPT-42", style);
  ASSERT_TRUE(frame);
  const uint32_t formats = bm::format_bits::kLinear;
  bm::LineScratch scratch;
  const bm::Scan first = bm::scan_observed(frame->grey, w, h, formats, 2, scratch);
  ASSERT_GT(scratch.line.capacity(), 0u);
  ASSERT_GT(scratch.offsets.capacity(), 0u);
  ASSERT_GT(scratch.widths.capacity(), 0u);
  const auto* line = scratch.line.data();
  const auto* offsets = scratch.offsets.data();
  const auto* widths = scratch.widths.data();
  const auto* reversed = scratch.reversed_widths.data();
  const uint64_t before = dravik_test::allocations.load();
  const bm::Scan second = bm::scan_observed(frame->grey, w, h, formats, 2, scratch);
  const uint64_t warm = dravik_test::allocations.load() - before;
  EXPECT_EQ(scratch.line.data(), line);
  EXPECT_EQ(scratch.offsets.data(), offsets);
  EXPECT_EQ(scratch.widths.data(), widths);
  EXPECT_EQ(scratch.reversed_widths.data(), reversed);
  const bm::Scan fresh = bm::scan(frame->grey, w, h, formats, 2);
  ASSERT_EQ(second.barcodes.size(), 1u);
  EXPECT_EQ(second.barcodes[0].text, "KEPT-42");
  for (const bm::Scan* scan : {&first, &fresh}) {
    ASSERT_EQ(scan->barcodes.size(), second.barcodes.size());
    EXPECT_EQ(scan->barcodes[0].text, second.barcodes[0].text);
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(scan->barcodes[0].polygon[k].x, second.barcodes[0].polygon[k].x);
      EXPECT_EQ(scan->barcodes[0].polygon[k].y, second.barcodes[0].polygon[k].y);
    }
    EXPECT_EQ(scan->lines, second.lines);
  }
  EXPECT_LT(warm * 4, second.lines) << warm << " allocations";
}

}  // namespace

// The scanner's multi-format pass with kept work lists: a warm second pass over a packed
// grey frame moves none of them and gives what the pass with fresh lists gives, and an
// RGB frame of the same picture (scanned through its grey copy) reads the same text.
TEST(ScanAllocation, ScannerPassKeepsItsLineLists) {
  constexpr uint32_t w = 640, h = 480;
  dravik_test::FrameStyle style;
  style.width = w, style.height = h, style.degrees = 12.0, style.noise = 4.0;
  const auto frame = dravik_test::symbol_frame(BARCODE_CODE128, "PASS-7", style);
  ASSERT_TRUE(frame);
  dravik::Image grey{frame->grey.data(), frame->grey.size(), w, h, 1, w};
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < frame->grey.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = frame->grey[i];
  dravik::Image colour{rgb.data(), rgb.size(), w, h, 3, uint64_t(w) * 3};
  const uint32_t formats = 1u << 4;  // Code 128 alone: the multi-format pass only
  bm::LineScratch lines;
  bm::MatrixScratch matrix;
  const auto first = dravik::formats::scan_additional(grey, formats, 0, lines, matrix);
  ASSERT_TRUE(first);
  const auto* line = lines.line.data();
  const auto* widths = lines.widths.data();
  const auto second = dravik::formats::scan_additional(grey, formats, 0, lines, matrix);
  EXPECT_EQ(lines.line.data(), line);
  EXPECT_EQ(lines.widths.data(), widths);
  const auto fresh = dravik::formats::scan_additional(grey, formats, 0);
  const auto through_copy = dravik::formats::scan_additional(colour, formats, 0, lines, matrix);
  for (const auto* pass : {&first, &fresh, &through_copy}) {
    ASSERT_TRUE(*pass && second);
    ASSERT_EQ(pass->value().scans.size(), 1u);
    ASSERT_EQ(pass->value().scans[0].barcodes.size(), 1u);
    EXPECT_EQ(pass->value().scans[0].barcodes[0].text, "PASS-7");
    EXPECT_EQ(pass->value().scans[0].lines, second.value().scans[0].lines);
  }
}

// The Data Matrix detector with the scanner's buffers: a warm scan of a cluttered frame
// allocates for what it returns, not for the components, candidates and grids it tries,
// and reads what a scan with fresh buffers reads.
TEST(ScanAllocation, DataMatrixWarmScanAllocatesPerReadOnly) {
  namespace dd = bm::dm_detect;
  dravik_test::FrameStyle style;
  style.width = 960, style.height = 720, style.px_per_module = 4.0, style.degrees = 20.0, style.noise = 5.0;
  const auto frame = dravik_test::symbol_frame(BARCODE_DATAMATRIX, "WARM SCAN 0123", style);
  ASSERT_TRUE(frame);
  const uint32_t formats = bm::format_bits::kDataMatrix;
  bm::LineScratch lines;
  bm::MatrixScratch matrix;
  bm::scan_observed(frame->grey, style.width, style.height, formats, 3, lines, matrix);
  dd::Stages stages;
  dd::stage_counter = &stages;
  const uint64_t before = dravik_test::allocations.load();
  const bm::Scan warm = bm::scan_observed(frame->grey, style.width, style.height, formats, 3, lines, matrix);
  const uint64_t allocations = dravik_test::allocations.load() - before;
  dd::stage_counter = nullptr;
  const bm::Scan fresh = bm::scan(frame->grey, style.width, style.height, formats, 3);
  ASSERT_EQ(warm.barcodes.size(), 1u);
  EXPECT_EQ(warm.barcodes[0].text, "WARM SCAN 0123");
  ASSERT_EQ(fresh.barcodes.size(), 1u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(fresh.barcodes[0].polygon[k].x, warm.barcodes[0].polygon[k].x);
    EXPECT_EQ(fresh.barcodes[0].polygon[k].y, warm.barcodes[0].polygon[k].y);
  }
  EXPECT_GE(stages.tries, 4u);
  EXPECT_LE(allocations, 40u) << stages.tries << " grids tried";
}

// The stripe localizer with a kept workspace: a warm call of either pass allocates at most
// the proposals it returns (and the secondary pass its column table), however many
// components, hypotheses and proposal lists it builds, and finds what a call with a
// fresh workspace finds.
TEST(ScanAllocation, StripeLocalizerWarmCallAllocatesItsResult) {
  namespace stripes = barcode_research_core::stripes;
  dravik_test::FrameStyle style;
  style.width = 1280, style.height = 720, style.degrees = 25.0, style.noise = 6.0;
  const auto frame = dravik_test::symbol_frame(BARCODE_EANX, "590123412345", style);
  ASSERT_TRUE(frame);
  const auto view = barcode_research_core::sampling::ImageView::create(frame->grey.data(), frame->grey.size(),
                                                                       style.width, style.height, 1, style.width);
  ASSERT_TRUE(view);
  using Detect = barcode_research_core::sampling::Result<stripes::Result> (*)(
      const barcode_research_core::sampling::ImageView&, stripes::Workspace&);
  using Fresh = barcode_research_core::sampling::Result<stripes::Result> (*)(
      const barcode_research_core::sampling::ImageView&);
  struct Pass {
    const char* name;
    Detect with_workspace;
    Fresh fresh;
    uint64_t most;
  };
  const Pass passes[] = {{"primary", &stripes::detect, &stripes::detect, 1},
                         {"secondary", &stripes::detect_secondary, &stripes::detect_secondary, 2}};
  for (const Pass& pass : passes) {
    stripes::Workspace workspace;
    ASSERT_TRUE(pass.with_workspace(*view, workspace)) << pass.name;
    const uint64_t before = dravik_test::allocations.load();
    const auto warm = pass.with_workspace(*view, workspace);
    const uint64_t made = dravik_test::allocations.load() - before;
    const auto fresh = pass.fresh(*view);
    ASSERT_TRUE(warm && fresh) << pass.name;
    EXPECT_GE(warm->original_components, 3u) << pass.name;
    ASSERT_FALSE(warm->proposals.empty()) << pass.name;
    ASSERT_EQ(warm->proposals.size(), fresh->proposals.size()) << pass.name;
    for (size_t i = 0; i < warm->proposals.size(); ++i) {
      EXPECT_EQ(warm->proposals[i].score, fresh->proposals[i].score) << pass.name << " " << i;
      for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(warm->proposals[i].corners[k].x, fresh->proposals[i].corners[k].x) << pass.name << " " << i;
        EXPECT_EQ(warm->proposals[i].corners[k].y, fresh->proposals[i].corners[k].y) << pass.name << " " << i;
      }
    }
    EXPECT_LE(made, pass.most) << pass.name;
  }
}

// A warm EAN-13-only scan (the retail pass alone: localizer, region scan, recovery and
// the result document) of a cluttered frame keeps its plans, lines and lists in the
// scanner: it allocates a small number of times, not per candidate region or line
// (about 250 here, most of them the result document's; with plans, discovery lines
// and localizer lists made afresh it was about 700).
TEST(ScanAllocation, RetailWarmScanAllocatesFewTimes) {
  dravik_test::FrameStyle style;
  style.width = 960, style.height = 720, style.degrees = 15.0, style.noise = 5.0;
  const auto frame = dravik_test::symbol_frame(BARCODE_EANX, "590123412345", style);
  ASSERT_TRUE(frame);
  uint64_t scanner = 0;
  ASSERT_EQ(dravik_create(&scanner), DRAVIK_OK);
  const auto scan = [&] {
    uint64_t result = 0;
    EXPECT_EQ(barcode_scan_formats(scanner, frame->grey.data(), frame->grey.size(), style.width, style.height, 1,
                                   style.width, 0, DRAVIK_FORMAT_EAN13, &result),
              DRAVIK_OK);
    barcode_info info{};
    EXPECT_EQ(barcode_result_info(result, &info), DRAVIK_OK);
    barcode_result_destroy(result);
    return info.barcode_count;
  };
  EXPECT_EQ(scan(), 1u);
  const uint64_t before = dravik_test::allocations.load();
  EXPECT_EQ(scan(), 1u);
  const uint64_t warm = dravik_test::allocations.load() - before;
  dravik_destroy(scanner);
  EXPECT_LE(warm, 300u);
}

// The QR, PDF417 and stacked DataBar passes with the scanner's kept lists: once warm, a
// scan allocates a few times for what it returns, not for the finders, rows, strips and
// half-symbols it tries; and after frames of other sizes and contents went through the
// same lists, the frame reads exactly what a scan with fresh lists reads.
TEST(ScanAllocation, MatrixAndStackedPassesReuseTheirLists) {
  struct Case {
    int symbology;
    const char* data;
    uint32_t formats;
    const char* text;
    uint64_t most;  // allocations of the warm scan: a few per image searched and per read
    int input_mode = 0;
    int option_2 = 0;
  };
  // A fresh finder index, outline fill or set of row cells per image, line or row gives
  // hundreds to thousands.
  const Case cases[] = {
      {BARCODE_QRCODE, "KEPT FINDER LISTS 0123", bm::format_bits::kQrCode, "KEPT FINDER LISTS 0123", 40},
      {BARCODE_PDF417, "KEPT ROW LISTS", bm::format_bits::kPdf417, "KEPT ROW LISTS", 600},
      {BARCODE_DBAR_STK, "2001234567890", 1u << 13, "0120012345678909", 30},
      {BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", 1u << 14,
       "0198898765432106320201234515991231", 200, 2, 2},
  };
  // Frames of other shapes between the scans: clutter, and a tall thin strip of noise.
  dravik_test::Canvas canvas(320, 240, 200.0f);
  dravik_test::add_clutter(canvas, 3, 150);
  const std::vector<uint8_t> clutter = dravik_test::to_grey_bytes(canvas);
  std::vector<uint8_t> strip(size_t{6} * 30'000);
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = uint8_t((i * 2654435761u) >> 24);
  for (const Case& c : cases) {
    dravik_test::FrameStyle style;
    style.degrees = 45, style.px_per_module = 2.5;
    dravik_test::ZintOptions options;
    options.input_mode = c.input_mode;
    options.option_2 = c.option_2;
    const auto frame = dravik_test::symbol_frame(c.symbology, c.data, style, options);
    ASSERT_TRUE(frame);
    const uint32_t w = frame->width, h = frame->height;
    bm::LineScratch lines;
    bm::MatrixScratch matrix;
    bm::scan_observed(frame->grey, w, h, c.formats, 3, lines, matrix);
    const uint64_t before = dravik_test::allocations.load();
    const bm::Scan warm = bm::scan_observed(frame->grey, w, h, c.formats, 3, lines, matrix);
    const uint64_t allocations = dravik_test::allocations.load() - before;
    bm::scan_observed(clutter, 320, 240, c.formats, 3, lines, matrix);
    bm::scan_observed(strip, 6, 30'000, c.formats, 3, lines, matrix);
    const bm::Scan again = bm::scan_observed(frame->grey, w, h, c.formats, 3, lines, matrix);
    const bm::Scan fresh = bm::scan(frame->grey, w, h, c.formats, 3);
    ASSERT_EQ(fresh.barcodes.size(), 1u) << c.data;
    EXPECT_EQ(fresh.barcodes[0].text, c.text);
    for (const bm::Scan* scan : {&warm, &again}) {
      ASSERT_EQ(scan->barcodes.size(), 1u) << c.data;
      EXPECT_EQ(scan->barcodes[0].text, fresh.barcodes[0].text);
      for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(scan->barcodes[0].polygon[k].x, fresh.barcodes[0].polygon[k].x) << c.data;
        EXPECT_EQ(scan->barcodes[0].polygon[k].y, fresh.barcodes[0].polygon[k].y) << c.data;
      }
    }
    EXPECT_LE(allocations, c.most) << c.data << ": " << allocations << " allocations";
  }
}

// A scanner that meets a frame beyond the size whose buffers it keeps (too many pixels, or
// a side longer than the kept lines) gives the buffers that frame grew back after its
// scan: it holds no more after it than after the usual frame before it, the usual frame's
// next scan reads what it read before, and the scan after that allocates what a warm scan
// allocates. Frames within the kept size keep their buffers (the usual frame's own scans).
TEST(ScanAllocation, ScannerGivesBackWhatAFrameBeyondTheKeptSizeTook) {
  dravik_test::FrameStyle style;
  style.px_per_module = 4.0, style.degrees = 10.0;
  const auto usual = dravik_test::symbol_frame(BARCODE_DATAMATRIX, "KEPT SIZE 42", style);
  ASSERT_TRUE(usual);
  // Light with a dark band and a little noise: every binary plane and labelling is built
  // over the whole frame, and there is little to search.
  auto banded = [](uint32_t w, uint32_t h) {
    std::vector<uint8_t> grey(size_t{w} * h);
    for (size_t i = 0; i < grey.size(); ++i) {
      const uint64_t x = i % w, y = i / w;
      grey[i] = uint8_t((x * 7 < w || y * 7 < h ? 40 : 210) + (uint32_t(i * 2654435761u) >> 29));
    }
    return grey;
  };
  struct Large {
    const char* what;
    uint32_t width, height;
  };
  const Large larges[] = {{"more pixels than kept", 4100, 4100}, {"a side longer than kept", 6, 200'000}};
  for (const Large& large : larges) {
    const std::vector<uint8_t> grey = banded(large.width, large.height);
    uint64_t scanner = 0;
    ASSERT_EQ(dravik_create(&scanner), DRAVIK_OK);
    struct Scanned {
      uint64_t allocations = 0;
      std::string text;
    };
    const auto scan = [&](const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
      const uint64_t before = dravik_test::allocations.load();
      uint64_t result = 0;
      EXPECT_EQ(barcode_scan_formats(scanner, px.data(), px.size(), w, h, 1, w, 0, DRAVIK_FORMAT_ALL, &result),
                DRAVIK_OK);
      const uint64_t made = dravik_test::allocations.load() - before;
      barcode_info info{};
      EXPECT_EQ(barcode_result_info(result, &info), DRAVIK_OK);
      char text[64] = "";
      if (info.barcode_count > 0) barcode_result_copy_text(result, 0, text, sizeof text);
      barcode_result_destroy(result);
      return Scanned{made, text};
    };
    scan(usual->grey, usual->width, usual->height);
    const Scanned warm = scan(usual->grey, usual->width, usual->height);
    const int64_t held = dravik_test::live_bytes.load();
    scan(grey, large.width, large.height);
    const int64_t held_after = dravik_test::live_bytes.load();
    const Scanned next = scan(usual->grey, usual->width, usual->height);
    const Scanned again = scan(usual->grey, usual->width, usual->height);
    dravik_destroy(scanner);
    EXPECT_EQ(warm.text, "KEPT SIZE 42") << large.what;
    EXPECT_LE(held_after, held + (int64_t{1} << 20)) << large.what;
    EXPECT_EQ(next.text, warm.text) << large.what;
    EXPECT_EQ(again.text, warm.text) << large.what;
    EXPECT_GT(next.allocations, warm.allocations) << large.what;  // it takes again what was given back
    EXPECT_LE(again.allocations, warm.allocations + 8) << large.what << ": " << again.allocations << " against "
                                                       << warm.allocations;
  }
}
