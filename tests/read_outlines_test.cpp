// Read outlines stay near the frame: on renders of every linear and stacked symbology, in
// ordinary and thin frames at several rotations and module sizes, no read that the host
// gets (very-high library, every format, option word 0, and 4 for EAN/UPC) has a polygon corner
// farther outside the frame than the drawn symbol's height. The drawn height (the module
// area's side across the bars) is the measure, not the read's own polygon: a polygon
// stretched across offset lines would enlarge its own measure with its fault.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/library.h"
#include "support/render.h"
#include "support/sanitized.h"
#include "support/scan_fixtures.h"
#include "support/zint.h"

namespace {

using namespace dravik_test;

struct Symbol {
  const char* name;
  int zint;
  const char* data;
  const char* format;
  const char* text;
  bool retail = false;  // EAN/UPC: also scanned with option word 4 (add-ons read)
  int input_mode = 0;
  int option_2 = 0;
};

struct Condition {
  uint32_t width, height;
  double degrees, px_per_module;
  int linear_height;  // modules, for one-row symbols
};

// How far (pixels) a point lies outside the frame [0, w] × [0, h]; 0 inside.
double outside(double x, double y, double w, double h) {
  const double dx = std::max({0.0, -x, x - w}), dy = std::max({0.0, -y, y - h});
  return std::hypot(dx, dy);
}

TEST(ReadOutlines, CornersStayWithinOneSymbolHeightOfTheFrame) {
  const Symbol symbols[] = {
      {"EAN13", BARCODE_EANX, "590123412345", "EAN13", "5901234123457", true},
      {"UPCA", BARCODE_UPCA, "01234567890", "UPCA", "012345678905", true},
      {"EAN8", BARCODE_EANX, "9638507", "EAN8", "96385074", true},
      {"UPCE", BARCODE_UPCE, "0425261", "UPCE", "04252614", true},
      {"Code128", BARCODE_CODE128, "ABC-1234", "Code128", "ABC-1234"},
      {"Code39", BARCODE_CODE39, "CODE39", "Code39", "CODE39"},
      {"Code93", BARCODE_CODE93, "TEST93", "Code93", "TEST93"},
      {"Codabar", BARCODE_CODABAR, "A123456B", "Codabar", "123456"},
      {"ITF", BARCODE_C25INTER, "12345678", "ITF", "12345678"},
      {"DataBar", BARCODE_DBAR_OMN, "2001234567890", "DataBar", "0120012345678909"},
      {"DataBarStacked", BARCODE_DBAR_STK, "2001234567890", "DataBar", "0120012345678909"},
      {"DataBarOmniStacked", BARCODE_DBAR_OMNSTK, "2001234567890", "DataBar", "0120012345678909"},
      {"Expanded", BARCODE_DBAR_EXP, "[01]98898765432106[15]991231", "DataBarExpanded", "019889876543210615991231",
       false, 2},
      {"ExpandedStacked", BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", "DataBarExpanded",
       "0198898765432106320201234515991231", false, 2, 2},
      // A long one-row symbol that fills a thin crop, bars cut by its top and bottom: the
      // 22.5° lines see its pairs at offsets that the stacked assembly takes for rows.
      {"ExpandedLong", BARCODE_DBAR_EXP, "[01]98898765432106[15]991231[3103]001750[10]12A[422]123[21]123456[423]012345678901",
       "DataBarExpanded",
       "01988987654321061599123131030017501012A\x1d" "422123\x1d" "21123456\x1d" "423012345678901", false, 2},
  };
  // Ordinary frames at each rotation, each with its own module size, and thin frames like
  // the crops that first showed far-reaching outlines (the first with bars taller than it).
  const Condition conditions[] = {
      {512, 400, 0, 4.0, 30}, {512, 400, 15, 1.5, 30}, {512, 400, 45, 2.0, 30}, {400, 512, 90, 3.0, 30},
      {1082, 68, 0, 2.0, 40}, {1082, 68, 15, 1.5, 20}, {600, 40, 0, 1.5, 16},
  };
  const ScanApi api(very_high());
  uint64_t scanner = 0;
  ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
  std::map<std::string, int> read;  // symbology → scans that gave its text
  double worst = 0.0;                // largest corner distance over symbol height
  for (const Symbol& s : sanitized_subset(symbols, 3)) {
    for (const Condition& c : conditions) {
      FrameStyle style;
      style.width = c.width, style.height = c.height;
      style.degrees = c.degrees, style.px_per_module = c.px_per_module;
      style.linear_height = c.linear_height;
      style.blur = 0.5, style.noise = 2.0, style.clutter = false;
      ZintOptions options;
      options.input_mode = s.input_mode;
      options.option_2 = s.option_2;
      const auto frame = symbol_frame(s.zint, s.data, style, options);
      ASSERT_TRUE(frame) << s.name;
      const auto& t = frame->truth;
      const double height = std::hypot(double(t[3].x) - t[0].x, double(t[3].y) - t[0].y);
      for (uint32_t word : {0u, 4u}) {
        if (word != 0 && !s.retail) continue;  // the add-on bit changes only EAN/UPC reading
        SCOPED_TRACE(std::string(s.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     std::to_string(c.degrees) + "° " + std::to_string(c.px_per_module) + " px, options " +
                     std::to_string(word));
        uint64_t result = 0;
        ASSERT_EQ(api.scan_formats(scanner, frame->grey.data(), frame->grey.size(), frame->width, frame->height, 1,
                                   frame->width, word, DRAVIK_FORMAT_ALL, &result),
                  DRAVIK_OK);
        barcode_info info{};
        api.result_info(result, &info);
        for (uint64_t k = 0; k < info.barcode_count; ++k) {
          barcode_record r{};
          api.result_read(result, k, &r);
          const std::string text = api.text(result, k);
          if (text == s.text && std::string(r.format) == s.format) ++read[s.name];
          const double xs[4] = {r.x0, r.x1, r.x2, r.x3}, ys[4] = {r.y0, r.y1, r.y2, r.y3};
          for (int i = 0; i < 4; ++i) {
            const double d = outside(xs[i], ys[i], frame->width, frame->height);
            worst = std::max(worst, d / height);
            EXPECT_LE(d, height) << r.format << " \"" << text << "\" corner " << i << " (" << xs[i] << ", "
                                 << ys[i] << "), symbol height " << height;
          }
        }
        api.result_destroy(result);
      }
    }
    // Not vacuous: every symbology is read in some of the frames.
    EXPECT_GE(read[s.name], 1) << s.name;
  }
  api.destroy(scanner);
  std::printf("worst corner distance outside the frame: %.3f symbol heights\n", worst);
}

// A linear symbol wholly inside the frame whose bars touch the frame's edges: every read,
// in every library, has its outline inside the frame within half a pixel. The scan lines
// that read it lie in the frame; the outline drawn half a line step about the outermost
// ones must not reach beyond it. Bars touch the top, the bottom, or both (the frame as tall
// as the bars), some also the frame's end after the symbol, also with the frame turned by
// a quarter (the columns read it) or upside down.
TEST(ReadOutlines, LinearSymbolsTouchingTheFrameEdgesAreOutlinedInsideIt) {
  struct Linear {
    int zint;
    const char* data;
    int input_mode;
    const char* format;
    bool retail = false;  // EAN/UPC: also scanned with option word 4 (add-ons read)
  };
  const Linear symbols[] = {
      {BARCODE_EANX, "590123412345", 0, "EAN13", true}, {BARCODE_UPCA, "01234567890", 0, "UPCA", true},
      {BARCODE_EANX, "9638507", 0, "EAN8", true},       {BARCODE_UPCE, "0425261", 0, "UPCE", true},
      {BARCODE_CODE128, "ABC-1234", 0, "Code128"},    {BARCODE_CODE39, "CODE39", 0, "Code39"},
      {BARCODE_CODE93, "TEST93", 0, "Code93"},        {BARCODE_CODABAR, "A123456B", 0, "Codabar"},
      {BARCODE_C25INTER, "12345678", 0, "ITF"},       {BARCODE_DBAR_OMN, "2001234567890", 0, "DataBar"},
      {BARCODE_DBAR_EXP, "[01]98898765432106[15]991231", 2, "DataBarExpanded"},
  };
  struct Placement {
    double module;       // pixels
    int rows;            // bar height in modules
    double top, bottom;  // light pixels above and below the bars
    bool cut_after;      // the frame ends at the symbol's last bar
    int quarter;         // quarter turns of the frame
  };
  // The last three are thin frames of short bars, which the EAN/UPC pass reads obliquely
  // across their whole height.
  const Placement placements[] = {
      {3.45, 11, 0.0, 9.0, false, 0}, {1.71, 28, 9.0, 0.0, false, 0}, {1.71, 19, 0.0, 0.0, false, 0},
      {1.44, 11, 9.0, 0.0, true, 1},  {2.28, 19, 9.0, 0.0, true, 1},  {1.71, 19, 0.0, 0.0, true, 1},
      {1.60, 6, 12.3, 0.0, false, 0}, {1.60, 6, 12.3, 0.0, false, 2}, {1.79, 5, 12.3, 0.0, false, 0},
  };
  for (const LibraryPath& path : library_paths()) {
    const ScanApi api(loaded(path));
    uint64_t scanner = 0;
    ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
    std::map<std::string, int> read;  // format → scans that read it
    for (const Linear& s : sanitized_subset(symbols, 4)) {
      ZintOptions options;
      options.input_mode = s.input_mode;
      const auto symbol = zint_encode(s.zint, s.data, options);
      ASSERT_TRUE(symbol) << s.format;
      const std::vector<uint8_t> row = zint_row(*symbol);
      for (const Placement& p : placements) {
        const ModuleMatrix matrix = ModuleMatrix::from_row(row, p.rows);
        const double margin = 12 * p.module;
        const auto w = uint32_t(std::floor((p.cut_after ? 1 : 2) * margin + matrix.cols * p.module));
        const auto h = uint32_t(std::floor(p.top + p.rows * p.module + p.bottom));
        Canvas canvas(w, h, 235.0f);
        Homography map;
        map.h = {p.module, 0, margin, 0, p.module, p.top, 0, 0, 1};
        render(canvas, matrix, map);
        if (p.quarter == 1) {  // turned clockwise: the bars run across the frame
          Canvas turned(h, w);
          for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) turned.at(h - 1 - y, x) = canvas.at(x, y);
          canvas = std::move(turned);
        } else if (p.quarter == 2) {  // upside down
          Canvas turned(w, h);
          for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) turned.at(w - 1 - x, h - 1 - y) = canvas.at(x, y);
          canvas = std::move(turned);
        }
        const std::vector<uint8_t> grey = to_grey_bytes(canvas);
        for (uint32_t word : {0u, 4u}) {
          if (word != 0 && !s.retail) continue;
          SCOPED_TRACE(std::string(path.name) + " " + s.format + " " + std::to_string(canvas.width) + "x" +
                       std::to_string(canvas.height) + ", options " + std::to_string(word));
          uint64_t result = 0;
          ASSERT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), canvas.width, canvas.height, 1, canvas.width,
                                     word, DRAVIK_FORMAT_ALL, &result),
                    DRAVIK_OK);
          barcode_info info{};
          api.result_info(result, &info);
          for (uint64_t k = 0; k < info.barcode_count; ++k) {
            barcode_record r{};
            api.result_read(result, k, &r);
            if (std::string(r.format) == s.format) ++read[s.format];
            const double xs[4] = {r.x0, r.x1, r.x2, r.x3}, ys[4] = {r.y0, r.y1, r.y2, r.y3};
            for (int i = 0; i < 4; ++i)
              EXPECT_LE(outside(xs[i], ys[i], canvas.width, canvas.height), 0.5)
                  << r.format << " corner " << i << " (" << xs[i] << ", " << ys[i] << ")";
          }
          api.result_destroy(result);
        }
      }
      // Not vacuous: each format is read in some of the frames.
      EXPECT_GE(read[s.format], 1) << path.name << " " << s.format;
    }
    api.destroy(scanner);
  }
}

}  // namespace
