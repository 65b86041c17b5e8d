// The multi-format pass of a scan: symbology groups and efforts, the grey copy, confident
// reads and covered quads; and reads through barcode_scan_formats as a host sees them.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/acceptance.h"
#include "multiformat/linear/ean_upc.h"
#include "multiformat/scan.h"
#include "scanner/formats.h"
#include "support/image.h"
#include "support/library.h"
#include "support/scan_fixtures.h"
#include "support/zint.h"

namespace bm = barcode_multiformat;
namespace formats = dravik::formats;

namespace {

// The default text has eight characters because length counts for ITF: the confidence table holds
// an ITF pair that differs only in having six or eight digits. The polygon is left for the test to
// fill in.
bm::Detection detection(const char* format, uint64_t support, float error, std::string text = "12345678") {
  bm::Detection d;
  d.format = format;
  d.support = support;
  d.error = error;
  d.text = std::move(text);
  return d;
}

// Only the pointer and byte count are handed over, not a copy of the pixels, so img has to outlive
// every use of the result. The stride goes along because the RGB frame below has padded rows.
dravik::Image image_of(const dravik_test::Image& img) {
  return {img.pixels.data(), img.pixels.size(), img.width, img.height, img.channels, img.stride};
}

// Comparing these strings compares whole serialized detections, in scan order, so two scans that
// agree on the decoded text but differ in another serialized member still count as different.
std::vector<std::string> texts(const bm::Scan& scan) {
  std::vector<std::string> out;
  for (const auto& d : scan.barcodes) {
    std::string s;
    d.serialize(s);
    out.push_back(s);
  }
  return out;
}

}  // namespace

// Checks the confidence rule read by read, then puts the same reads through append_covered to show
// that the confident ones alone leave a quad.
TEST(FormatsPass, ConfidentReads) {
  struct Case {
    bm::Detection d;
    bool confident;
  };
  // Neighbouring rows sit on either side of a limit. Support 3 with error 0.08 passes, while
  // support 2 fails even at error 0.01, and 0.081 fails even at support 3. Code 39 fails at
  // support 7 with a low error and at support 8 with error 0.036. A NaN error is never confident,
  // and DataBar and EAN-13 are refused here despite support 20 and no error.
  const Case cases[] = {
      {detection("Code128", 3, 0.08f), true},
      {detection("Code128", 2, 0.01f), false},
      {detection("EAN8", 3, 0.081f), false},
      {detection("UPCE", 5, 0.0f), true},
      {detection("ITF", 8, 0.03f, "123456"), false},
      {detection("ITF", 8, 0.03f, "12345678"), true},
      {detection("Code39", 8, 0.036f), false},
      {detection("Code39", 7, 0.01f), false},
      {detection("Code128", 9, std::nanf("")), false},
      {detection("DataBar", 20, 0.0f), false},
      {detection("EAN13", 20, 0.0f), false},
  };
  bm::Scan scan;
  for (const Case& c : cases) {
    EXPECT_EQ(formats::is_confident(c.d), c.confident) << c.d.format << " " << c.d.support << " " << c.d.error;
    scan.barcodes.push_back(c.d);
  }
  // Read 1 is not confident and read 0 is, yet both get this polygon, so its coordinates cannot
  // tell which one was taken. The count does that: reads 0, 3 and 5 are confident, which makes
  // three quads.
  scan.barcodes[1].polygon = {bm::Point{1.5f, 2.0f}, {3.0f, 2.0f}, {3.0f, 4.0f}, {1.5f, 4.0f}};
  scan.barcodes[0].polygon = scan.barcodes[1].polygon;
  std::vector<dravik::Quad> covered;
  formats::append_covered(scan, covered);
  ASSERT_EQ(covered.size(), 3u);
  // Exact comparison is sound, since 1.5 and 4.0 lose nothing when widened from float to double.
  // The first quad belongs to read 0, so scan order is kept.
  EXPECT_EQ(covered[0][0].x, 1.5);
  EXPECT_EQ(covered[0][2].y, 4.0);
}

// The match is on the exact spelling: lower case and the empty name are both refused.
TEST(FormatsPass, RetailFormatNames) {
  EXPECT_TRUE(dravik::acceptance::is_retail("UPCA"));
  EXPECT_TRUE(dravik::acceptance::is_retail("EAN8"));
  EXPECT_TRUE(dravik::acceptance::is_retail("UPCE"));
  EXPECT_TRUE(dravik::acceptance::is_retail("EAN13"));
  EXPECT_FALSE(dravik::acceptance::is_retail("Code128"));
  EXPECT_FALSE(dravik::acceptance::is_retail("ean13"));
  EXPECT_FALSE(dravik::acceptance::is_retail(""));
}

// Shows how the format mask and the policy decide which group scans run and whether quads are
// collected, then that the channel layout of the image does not alter the reads.
TEST(FormatsPass, GroupsPoliciesAndGreyCopies) {
  dravik_test::FrameStyle style;
  const auto frame = dravik_test::symbol_frame(BARCODE_CODE128, "ABC-1234", style);
  ASSERT_TRUE(frame);
  // The flat copy on the next line works only while a one-channel image has no padding between
  // rows.
  dravik_test::Image grey = dravik_test::make_image(frame->width, frame->height, 1);
  std::copy(frame->grey.begin(), frame->grey.end(), grey.pixels.begin());

  // Moves the value out of the local result, so the caller owns the scans after the lambda
  // returns. A failed scan is reported by the expectation first.
  auto scans = [&](const dravik_test::Image& img, uint32_t mask, uint8_t policy) {
    auto out = formats::scan_additional(image_of(img), mask, policy);
    EXPECT_TRUE(out.ok());
    return std::move(out.value());
  };
  EXPECT_TRUE(scans(grey, 0x3, 0).scans.empty());  // EAN-13 and UPC-A alone: the retail pass only
  EXPECT_TRUE(scans(grey, 0x1, 0).scans.empty());
  // The same mask gave no scan under policy 0, so the policy alone brings the engine in.
  EXPECT_EQ(scans(grey, 0x1, 1).scans.size(), 1u);      // add-on search needs the engine
  EXPECT_EQ(scans(grey, 0x200, 0).scans.size(), 1u);    // QR only: the matrix group
  // The matrix group reports no scan lines, which also tells its entry apart from a linear one.
  EXPECT_EQ(scans(grey, 0x200, 0).scans[0].lines, 0u);
  // 0x211 is 0x200 for QR, 0x10 for Code 128 and 0x1 for EAN-13. The last adds no scan of its own,
  // hence two and not three.
  EXPECT_EQ(scans(grey, 0x211, 0).scans.size(), 2u);    // linear first, then matrix

  const formats::Additional code128 = scans(grey, 0x11, 0);  // with EAN-13: covered quads
  ASSERT_EQ(code128.scans.size(), 1u);
  ASSERT_EQ(code128.scans[0].barcodes.size(), 1u);
  EXPECT_EQ(code128.scans[0].barcodes[0].text, "ABC-1234");
  ASSERT_EQ(code128.covered.size(), 1u);
  // The quad is the read's own polygon widened to double, so the corner must match exactly.
  EXPECT_EQ(code128.covered[0][0].x, double(code128.scans[0].barcodes[0].polygon[0].x));
  EXPECT_TRUE(scans(grey, 0x11, 1).covered.empty());  // a policy collects none

  // Colour images give the grey of (77 R + 150 G + 29 B + 128) >> 8, whatever the fourth byte.
  dravik_test::Image rgb = dravik_test::make_image(frame->width, frame->height, 3, frame->width * 3 + 5);
  dravik_test::Image rgba = dravik_test::make_image(frame->width, frame->height, 4);
  // Equal channels must give back the grey they were made from, because the weights add up to 256.
  // For v = 210 the sum is 210 * 256 + 128 = 53888, and shifting right by 8 gives 210 again. The
  // reads can therefore be compared for equality.
  for (uint32_t y = 0; y < frame->height; ++y) {
    for (uint32_t x = 0; x < frame->width; ++x) {
      const uint8_t v = grey.at(x, y);
      for (uint32_t c = 0; c < 3; ++c) rgb.at(x, y, c) = rgba.at(x, y, c) = v;
      // The fourth byte varies along the row and wraps at 256 (x = 37 gives 259, stored as 3), so
      // a conversion that mixed it in would disturb the bars.
      rgba.at(x, y, 3) = uint8_t(x * 7);
    }
  }
  const auto from_grey = texts(scans(grey, 0x10, 0).scans[0]);
  EXPECT_EQ(texts(scans(rgb, 0x10, 0).scans[0]), from_grey);
  EXPECT_EQ(texts(scans(rgba, 0x10, 0).scans[0]), from_grey);
}

TEST(FormatsPass, EffortsAndCoveredQuadsOfEachProfile) {
  // Columns: the low, medium, high and very-high profiles.
  const formats::AdditionalProfile profiles[4] = {formats::kLowAdditional, formats::kMediumAdditional,
                                                  formats::kHighAdditional, formats::kVeryHighAdditional};
  // The linear effort depends on the profile alone. The matrix effort follows the profile only
  // when the mask holds QR (0x200), alone or with Aztec. Without QR it stays 1 in every profile,
  // even when no matrix format is requested.
  const struct {
    const char* what;
    uint32_t matrix_group;
    uint64_t linear[4], matrix[4];
  } cases[] = {
      {"QR Code alone", 0x200, {0, 1, 2, 2}, {0, 1, 2, 3}},
      {"QR Code and Aztec", 0x1200, {0, 1, 2, 2}, {0, 1, 2, 3}},
      {"Data Matrix alone", 0x400, {0, 1, 2, 2}, {1, 1, 1, 1}},
      {"Aztec alone", 0x1000, {0, 1, 2, 2}, {1, 1, 1, 1}},
      {"no matrix format", 0, {0, 1, 2, 2}, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    for (size_t k = 0; k < 4; ++k) {
      const formats::GroupEfforts e = formats::group_efforts(c.matrix_group, profiles[k]);
      EXPECT_EQ(e.linear, c.linear[k]) << c.what << ", profile " << k;
      EXPECT_EQ(e.matrix, c.matrix[k]) << c.what << ", profile " << k;
    }
  }

  // The body scans with the profile's efforts: each scan equals the engine's own at that
  // effort. Covered quads come from a confident Code 128 read requested with EAN-13 in
  // every profile but the low one.
  dravik_test::FrameStyle style;
  const auto frame = dravik_test::symbol_frame(BARCODE_CODE128, "ABC-1234", style);
  ASSERT_TRUE(frame);
  dravik_test::Image grey = dravik_test::make_image(frame->width, frame->height, 1);
  std::copy(frame->grey.begin(), frame->grey.end(), grey.pixels.begin());
  // The engine calls below take a width and height but no stride, so they too need rows without
  // padding.
  const std::span<const uint8_t> pixels(grey.pixels);
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE("profile " + std::to_string(k));
    // Scratch is created afresh for each profile, so nothing left by one effort can reach the
    // next.
    bm::LineScratch lines;
    bm::MatrixScratch matrix_scratch;
    const auto out = formats::scan_additional_with(image_of(grey), 0x211, 0, lines, matrix_scratch, profiles[k]);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->scans.size(), 2u);
    // The direct calls name each group's own bit. EAN-13 is left out of the linear mask because it
    // only switches on the collecting of covered quads.
    const bm::Scan linear = bm::scan_observed(pixels, grey.width, grey.height, 0x10, profiles[k].linear_effort);
    const bm::Scan matrix = bm::scan_observed(pixels, grey.width, grey.height, 0x200, profiles[k].qr_effort);
    EXPECT_EQ(texts(out->scans[0]), texts(linear));
    EXPECT_EQ(out->scans[0].lines, linear.lines);
    EXPECT_EQ(out->scans[1].lines, matrix.lines);
    // One read is required because two empty lists would also compare equal above.
    ASSERT_EQ(texts(out->scans[0]).size(), 1u);
    // The low profile finds the same Code 128 but collects no quad from it.
    EXPECT_EQ(out->covered.size(), k == 0 ? 0u : 1u);
  }
}

namespace {

// Owns one scanner handle for the life of a test. The api member is declared first, so it is ready
// when the constructor calls create and still alive when the destructor calls destroy.
struct Host {
  const dravik_test::ScanApi api{dravik_test::very_high()};
  uint64_t scanner = 0;
  Host() { api.create(&scanner); }
  ~Host() { api.destroy(scanner); }

  // Every record with its text, the result's summary and its JSON document.
  std::vector<std::pair<barcode_record, std::string>> records(const std::vector<uint8_t>& grey, uint32_t w,
                                                               uint32_t h, uint32_t options, uint32_t mask,
                                                               std::string& json,
                                                               barcode_info* summary = nullptr) const {
    uint64_t result = 0;
    // Passes one channel with a stride of w, so grey must hold w * h bytes without padding. Status
    // 0 is success.
    EXPECT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, options, mask, &result), 0u);
    barcode_info info{};
    EXPECT_EQ(api.result_info(result, &info), 0u);
    if (summary) *summary = info;
    std::vector<std::pair<barcode_record, std::string>> out;
    for (uint64_t i = 0; i < info.barcode_count; ++i) {
      barcode_record record{};
      api.result_read(result, i, &record);
      out.emplace_back(record, api.text(result, i));
    }
    // The document and the texts are copied into strings before the result is destroyed, as the
    // handle cannot be read afterwards.
    json = api.json(result);
    api.result_destroy(result);
    return out;
  }

  // (format, text) of every record, and the result's summary.
  std::vector<std::pair<std::string, std::string>> scan(const std::vector<uint8_t>& grey, uint32_t w, uint32_t h,
                                                        uint32_t options, uint32_t mask, barcode_info& info) const {
    // The document is needed only to call records and is dropped here.
    std::string json;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [record, text] : records(grey, w, h, options, mask, json, &info)) {
      out.emplace_back(record.format, text);
    }
    return out;
  }
};

}  // namespace

// Runs the path a host takes, with the symbol turned by 15 degrees, and checks that the mask
// limits what comes back.
TEST(FormatsPass, ThroughTheScanningInterface) {
  Host host;
  dravik_test::FrameStyle style;
  style.degrees = 15;
  barcode_info info{};
  const auto code128 = dravik_test::symbol_frame(BARCODE_CODE128, "ABC-1234", style);
  ASSERT_TRUE(code128);
  EXPECT_EQ(host.scan(code128->grey, code128->width, code128->height, 0, 1u << 4, info),
            (std::vector<std::pair<std::string, std::string>>{{"Code128", "ABC-1234"}}));

  // A Code 128 request on an EAN-13 frame returns no EAN-13.
  const auto ean13 = dravik_test::symbol_frame(BARCODE_EANX, "590123412345", style);
  ASSERT_TRUE(ean13);
  EXPECT_TRUE(host.scan(ean13->grey, ean13->width, ean13->height, 0, 1u << 4, info).empty());
}

TEST(FormatsPass, ReadsEveryLinearSymbologyThroughTheInterface) {
  // The two members with defaults are encoder settings. Only the DataBar Expanded rows set them,
  // so the other rows can stop at the text.
  struct Symbol {
    int symbology;
    std::string data;
    uint32_t mask;
    uint32_t options;
    const char* format;
    std::string text;
    int input_mode = 0;
    int option_2 = 0;
  };
  // Data is what the encoder gets and text what the scanner must report, and they often differ.
  // The encoder adds the EAN-8 check digit, so 9638507 is read as 96385074. Codabar loses its
  // start and stop letters. DataBar gains the prefix 01 and a check digit: 2001234567890 becomes
  // 01 2001234567890 9. DataBar Expanded drops the brackets.
  const Symbol symbols[] = {
      {BARCODE_EANX, "9638507", 1u << 2, 0, "EAN8", "96385074"},
      {BARCODE_UPCE, "0425261", 1u << 3, 0, "UPCE", "04252614"},
      {BARCODE_EANX, "590123412345+12", 1u, 1u << 2, "EAN13", "5901234123457"},
      {BARCODE_CODE128, "ABC-1234", 1u << 4, 0, "Code128", "ABC-1234"},
      {BARCODE_CODE39, "CODE39", 1u << 5, 0, "Code39", "CODE39"},
      {BARCODE_CODE93, "TEST93", 1u << 8, 0, "Code93", "TEST93"},
      {BARCODE_CODABAR, "A123456B", 1u << 7, 0, "Codabar", "123456"},
      {BARCODE_C25INTER, "12345678", 1u << 6, 0, "ITF", "12345678"},
      {BARCODE_DBAR_OMN, "2001234567890", 1u << 13, 0, "DataBar", "0120012345678909"},
      {BARCODE_DBAR_STK, "2001234567890", 1u << 13, 0, "DataBar", "0120012345678909"},
      {BARCODE_DBAR_EXP, "[01]98898765432106[15]991231", 1u << 14, 0, "DataBarExpanded",
       "019889876543210615991231", 2},
      {BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", 1u << 14, 0, "DataBarExpanded",
       "0198898765432106320201234515991231", 2, 2},
  };
  Host host;
  for (const Symbol& s : symbols) {
    dravik_test::FrameStyle style;
    style.degrees = 45, style.px_per_module = 2.5;
    dravik_test::ZintOptions options;
    options.input_mode = s.input_mode;
    options.option_2 = s.option_2;
    const auto frame = dravik_test::symbol_frame(s.symbology, s.data, style, options);
    ASSERT_TRUE(frame);
    std::string json;
    bool read = false;
    for (const auto& [r, text] : host.records(frame->grey, frame->width, frame->height, s.options, s.mask, json)) {
      // The corners are taken in record order, 0 to 3, so that they form a closed outline for the
      // overlap with the known place of the symbol.
      const bm::Quad polygon = {bm::Point{float(r.x0), float(r.y0)}, {float(r.x1), float(r.y1)},
                                {float(r.x2), float(r.y2)}, {float(r.x3), float(r.y3)}};
      // One record has to satisfy all three conditions. A right text in the wrong place does not
      // count, nor does a right place with another format.
      read = read || (r.format == std::string(s.format) && text == s.text &&
                      bm::regions::overlap(polygon, frame->truth) >= 0.8f);
    }
    EXPECT_TRUE(read) << s.format << " " << s.data << "\n" << json;
    // Only the EAN-13 row sets options. Its add-on digits appear in the document and not in the
    // text, so they are looked for there.
    if (s.options) EXPECT_NE(json.find(R"("eanAddOn":"12")"), std::string::npos) << json;
  }
}

TEST(FormatsPass, UnfinishedWhenOnlyTheRegionListOverflows) {
  // 300 EAN-8 symbols whose check digit is wrong: each is located but not read, and the
  // region list refuses the regions past 256.
  const uint8_t digits[8] = {9, 6, 3, 8, 5, 0, 7, 5};
  // Builds one symbol as a row of modules, 1 for dark: guard 3, four digits of 7, centre 5, four
  // digits of 7, guard 3, which makes 67 modules.
  std::vector<uint8_t> modules = {1, 0, 1};
  // Turns a digit's four run widths into modules. A left digit starts light, so its odd runs are
  // dark; a right digit has the colours swapped and starts dark.
  auto digit = [&](uint8_t d, bool right) {
    const auto& w = bm::linear::kEanDigitWidths[d];
    for (size_t e = 0; e < 4; ++e) modules.insert(modules.end(), w[e], uint8_t((e % 2 == 1) != right));
  };
  for (int i = 0; i < 4; ++i) digit(digits[i], false);
  modules.insert(modules.end(), {0, 1, 0, 1, 0});
  for (int i = 4; i < 8; ++i) digit(digits[i], true);
  modules.insert(modules.end(), {1, 0, 1});
  // Rows of symbols alternate their horizontal place, so that symbols of neighbouring rows
  // do not join one group across the lines.
  constexpr uint32_t kW = 2600, kH = 1000, kPx = 2, kCellW = 200, kCellH = 40, kBarH = 28;
  std::vector<uint8_t> grey(size_t(kW) * kH, 210);
  // The grid has 1000 / 40 = 25 rows and 2600 / 200 = 13 columns, so 325 symbols, which is more
  // than the region list holds.
  for (uint32_t cy = 0; cy + kCellH <= kH; cy += kCellH) {
    // A symbol is 67 * 2 = 134 pixels wide. With the larger shift it ends at 58 + 134 = 192, still
    // inside its cell of 200, so light remains between neighbours.
    const uint32_t shift = (cy / kCellH) % 2 ? 58 : 18;
    for (uint32_t cx = 0; cx + kCellW <= kW; cx += kCellW) {
      for (uint32_t y = cy + 6; y < cy + 6 + kBarH; ++y) {
        for (size_t m = 0; m < modules.size(); ++m) {
          if (!modules[m]) continue;
          for (uint32_t k = 0; k < kPx; ++k) grey[size_t(y) * kW + cx + shift + m * kPx + k] = 30;
        }
      }
    }
  }
  const bm::Scan direct = bm::scan(grey, kW, kH, 1u << 2, 2);
  // No read at all means the unfinished flag cannot come from a full list of barcodes.
  EXPECT_TRUE(direct.barcodes.empty());
  EXPECT_EQ(direct.regions.size(), bm::regions::kMaxRegions);
  EXPECT_TRUE(direct.unfinished);
  Host host;
  barcode_info info{};
  EXPECT_TRUE(host.scan(grey, kW, kH, 0, 1u << 2, info).empty());
  // The flag has to reach the host as well, since an empty result would otherwise look like an
  // image without symbols.
  EXPECT_EQ(info.unfinished, 1u);
}

// How much light a linear symbol needs inside the image. Code 128, Code 93, Codabar, ITF,
// EAN-8 and UPC-E need a light run of at least half a module before their start (the
// image edge is not a quiet zone there); after their stop the bars may touch the edge. The
// retail engine's EAN-13 needs light beyond both ends, a pixel being enough. Code 39,
// DataBar and DataBar Expanded read with their bars touching both edges. Crisp bars, 4
// pixels a module, 40 rows, in every library.
TEST(FormatsPass, LightAtTheImageEdgeEachLinearSymbologyNeeds) {
  struct Case {
    int symbology;
    const char* data;
    uint32_t mask;
    const char* format;
    int before, after;  // light pixels before the first bar and after the last
    bool read;
  };
  // With 4 pixels a module, 2 pixels are the half module needed before the start, and 48 are 12
  // modules, ample light. Rows with 0 on one side and 48 on the other show which end caused the
  // failure; rows with 2 and 0 show that the stop needs none.
  const Case cases[] = {
      {BARCODE_CODE128, "ABC12345", DRAVIK_FORMAT_CODE128, "Code128", 0, 48, false},
      {BARCODE_CODE128, "ABC12345", DRAVIK_FORMAT_CODE128, "Code128", 2, 48, true},
      {BARCODE_CODE128, "ABC12345", DRAVIK_FORMAT_CODE128, "Code128", 48, 0, true},
      {BARCODE_CODE93, "TEST93", DRAVIK_FORMAT_CODE93, "Code93", 0, 48, false},
      {BARCODE_CODE93, "TEST93", DRAVIK_FORMAT_CODE93, "Code93", 2, 0, true},
      {BARCODE_CODABAR, "A123456B", DRAVIK_FORMAT_CODABAR, "Codabar", 0, 48, false},
      {BARCODE_CODABAR, "A123456B", DRAVIK_FORMAT_CODABAR, "Codabar", 2, 0, true},
      {BARCODE_C25INTER, "12345678", DRAVIK_FORMAT_ITF, "ITF", 0, 48, false},
      {BARCODE_C25INTER, "12345678", DRAVIK_FORMAT_ITF, "ITF", 2, 0, true},
      {BARCODE_EANX, "9638507", DRAVIK_FORMAT_EAN8, "EAN8", 0, 48, false},
      {BARCODE_EANX, "9638507", DRAVIK_FORMAT_EAN8, "EAN8", 2, 0, true},
      {BARCODE_UPCE, "0425261", DRAVIK_FORMAT_UPCE, "UPCE", 0, 48, false},
      {BARCODE_UPCE, "0425261", DRAVIK_FORMAT_UPCE, "UPCE", 2, 0, true},
      {BARCODE_EANX, "400638133393", DRAVIK_FORMAT_EAN13, "EAN13", 48, 0, false},
      {BARCODE_EANX, "400638133393", DRAVIK_FORMAT_EAN13, "EAN13", 0, 48, false},
      {BARCODE_EANX, "400638133393", DRAVIK_FORMAT_EAN13, "EAN13", 1, 1, true},
      {BARCODE_CODE39, "CODE39", DRAVIK_FORMAT_CODE39, "Code39", 0, 0, true},
      {BARCODE_DBAR_OMN, "2001234567890", DRAVIK_FORMAT_DATABAR, "DataBar", 0, 0, true},
      {BARCODE_DBAR_EXP, "[01]98898765432106[15]991231", DRAVIK_FORMAT_DATABAR_EXPANDED, "DataBarExpanded", 0, 0,
       true},
  };
  constexpr uint64_t kModule = 4, kRows = 40;
  for (const auto& lp : dravik_test::library_paths()) {
    // Declared before api, so it is destroyed after it.
    const dravik_test::Library lib(lp.path);
    const dravik_test::ScanApi api(lib);
    uint64_t scanner = 0;
    ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lp.name) + " " + c.format + " light " + std::to_string(c.before) + " / " +
                   std::to_string(c.after));
      dravik_test::ZintOptions zo;
      // The bracketed data is GS1 element strings, which the encoder parses only in this mode.
      if (c.symbology == BARCODE_DBAR_EXP) zo.input_mode = GS1_MODE;
      const auto symbol = dravik_test::zint_encode(c.symbology, c.data, zo);
      ASSERT_TRUE(symbol);
      // One row is enough, as the bars are repeated down the whole image.
      std::vector<uint8_t> modules = dravik_test::zint_row(*symbol, 0);
      while (!modules.empty() && !modules.back()) modules.pop_back();
      // Light modules at either end are stripped so that before and after are the only light
      // there. Left in, they would widen the margin: a single module is already 4 pixels.
      const auto first = std::find(modules.begin(), modules.end(), uint8_t{1});
      modules.erase(modules.begin(), first);
      // An EAN-13 has 95 modules, so the row with 1 pixel at each end is 1 + 1 + 380 = 382 pixels
      // wide.
      const uint64_t width = uint64_t(c.before + c.after) + modules.size() * kModule;
      std::vector<uint8_t> grey(width * kRows, 235);
      for (uint64_t y = 0; y < kRows; ++y) {
        for (size_t m = 0; m < modules.size(); ++m) {
          if (!modules[m]) continue;
          for (uint64_t k = 0; k < kModule; ++k) grey[y * width + uint64_t(c.before) + m * kModule + k] = 20;
        }
      }
      uint64_t result = 0;
      ASSERT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), width, kRows, 1, width, 0, c.mask, &result),
                DRAVIK_OK);
      barcode_info info{};
      api.result_info(result, &info);
      bool read = false;
      for (uint64_t k = 0; k < info.barcode_count; ++k) {
        barcode_record r{};
        api.result_read(result, k, &r);
        // Only the format is compared, since this test asks whether the symbol is found at the
        // edge and not what it says.
        read = read || std::string(r.format) == c.format;
      }
      EXPECT_EQ(read, c.read) << info.barcode_count << " reads";
      // Results are released case by case, while the scanner serves all cases of a library and
      // goes last.
      api.result_destroy(result);
    }
    api.destroy(scanner);
  }
}
