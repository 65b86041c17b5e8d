// All five matrix and stacked detectors in one frame, as a host sees them: one symbol of
// each format gives one read each, with its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <zint.h>

#include "support/library.h"
#include "support/maxicode_fixtures.h"
#include "support/scan_fixtures.h"

using namespace dravik_test;

// The MaxiCode frame serves as the canvas and the other four symbols are merged into it before a
// single scan. The total of five together with one read per format rules out both duplicates and
// stray reads.
TEST(MatrixFormats, OneSymbolOfEachFormatInOneFrameGivesFiveReads) {
  constexpr uint32_t kWidth = 1280, kHeight = 720;
  // MaxiCode drawn first, on the right; the others composited darkest-wins at their places.
  auto maxi = maxicode_grid("MAXICODE IN A CROWD");
  ASSERT_TRUE(maxi);
  MaxiFrameStyle ms;
  ms.width = kWidth;
  ms.height = kHeight;
  ms.cx = 1100;
  ms.cy = 360;
  ms.clutter = false;
  MaxiFrame frame = maxicode_frame(*maxi, ms);
  const struct {
    int symbology;
    const char* text;
    double dx, dy;
    const char* format;
  } symbols[] = {
      {BARCODE_QRCODE, "QR IN A CROWD", -380, -170, "QRCode"},
      {BARCODE_DATAMATRIX, "DATA MATRIX IN A CROWD", 0, -170, "DataMatrix"},
      {BARCODE_AZTEC, "AZTEC IN A CROWD", -380, 170, "Aztec"},
      {BARCODE_PDF417, "PDF417 IN A CROWD", 80, 170, "PDF417"},
  };
  for (const auto& s : symbols) {
    FrameStyle style;
    style.width = kWidth;
    style.height = kHeight;
    style.clutter = false;
    // Noise stays off because taking the minimum over several noisy frames would darken the
    // background with every merge.
    style.noise = 0.0;
    style.offset_x = s.dx;
    style.offset_y = s.dy;
    style.linear_height = 3;  // PDF417 rows three modules high
    auto f = symbol_frame(s.symbology, s.text, style);
    ASSERT_TRUE(f) << s.format;
    // The darker pixel wins, so a light background leaves earlier symbols untouched. Both frames
    // must have the same dimensions, since one index addresses both buffers.
    for (size_t i = 0; i < frame.grey.size(); ++i) frame.grey[i] = std::min(frame.grey[i], f->grey[i]);
  }

  const ScanApi api{very_high()};
  uint64_t scanner = 0;
  ASSERT_EQ(api.create(&scanner), 0u);
  uint64_t result = 0;
  // One bit per format, 0x21E00 in total; bit 12 is Aztec and bit 17 MaxiCode.
  const uint32_t matrix_mask = (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 17);
  ASSERT_EQ(api.scan_formats(scanner, frame.grey.data(), frame.grey.size(), kWidth, kHeight, 1, kWidth, 0, matrix_mask,
                             &result),
            0u);
  barcode_info info{};
  ASSERT_EQ(api.result_info(result, &info), 0u);
  std::map<std::string, std::vector<std::string>> reads;
  for (uint64_t i = 0; i < info.barcode_count; ++i) {
    barcode_record record{};
    ASSERT_EQ(api.result_read(result, i, &record), 0u);
    // The extra byte leaves room for a terminating zero, and pop_back drops it again so the
    // comparison sees only the text.
    std::string text(record.text_length + 1, '\0');
    ASSERT_EQ(api.copy_text(result, i, text.data(), text.size()), 0u);
    text.pop_back();
    reads[record.format].push_back(text);
  }
  // The info struct and the texts are local copies, so the checks below can run after the result
  // and scanner are gone.
  api.result_destroy(result);
  api.destroy(scanner);
  EXPECT_EQ(info.barcode_count, 5u);
  // A format that was not read yields an empty list here and fails the comparison; a format read
  // twice fails as well. The order of the reads does not matter.
  for (const auto& s : symbols) EXPECT_EQ(reads[s.format], std::vector<std::string>{s.text}) << s.format;
  ASSERT_EQ(reads["MaxiCode"].size(), 1u);
  EXPECT_NE(reads["MaxiCode"][0].find("MAXICODE IN A CROWD"), std::string::npos);
}
