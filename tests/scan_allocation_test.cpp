// Allocations of the multi-format linear pass: once a scan's scratch has grown, scan lines
// and the candidates tried on them allocate nothing, so a scan allocates a small number of
// times whatever its line count. Counted by replacing the global operator new.
#include <gtest/gtest.h>
#include <zint.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include "multiformat/scan.h"
#include "support/counting_new.h"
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

}  // namespace
