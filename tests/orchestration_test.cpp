// The scan orchestration over injected engine results: naming of retail reads,
// joining multi-format reads, ranking, the single-result cut, the unfinished rules,
// extraction of records, and internal failures.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/dravik.h"
#include "scanner/formats.h"

using dravik::Outcome;
using dravik::formats::Additional;
using dravik::formats::EngineOverride;
using nlohmann::json;

namespace {

// A retail read at (10, 20)–(110, 60), moved down by `dy` pixels.
barcode_research_core::frame::Barcode retail_read(const char* digits, uint64_t support, double dy = 0.0) {
  // The caller must pass at least 13 characters, because the loop does not look for the
  // terminator. Each digit is stored as its value, so '4' becomes 4.
  barcode_research_core::frame::Barcode b;
  for (int i = 0; i < 13; ++i) b.digits[i] = uint8_t(digits[i] - '0');
  b.polygon = {{{10, 20 + dy}, {110, 20 + dy}, {110, 60 + dy}, {10, 60 + dy}}};
  b.support = support;
  b.candidate_indices = {0};
  return b;
}

// Builds the multi-format counterpart of retail_read. Its polygon has a fixed place, so tests that
// need the two engines' outlines to agree replace it. The corner 1.5 has an exact float value and
// can be compared exactly after widening to double.
barcode_multiformat::Detection mf_read(const char* format, const std::string& text, uint64_t support) {
  barcode_multiformat::Detection d;
  d.format = format;
  d.text = text;
  d.support = support;
  d.error = 0.1f;
  d.polygon = {{{1.5f, 2.0f}, {50, 2}, {50, 30}, {1.5f, 30}}};
  return d;
}

// Installs injected engines for one test and removes them afterwards.
struct Injected {
  // The lambdas read these fields on each call, so a test can change them between two scans
  // without installing the engines again.
  std::vector<barcode_research_core::frame::Barcode> retail;
  std::vector<barcode_multiformat::Scan> scans;
  // Goes into work_limited of the retail result, while the frame inside that result is left as it
  // was default-built.
  bool localization_limited = false;
  bool throw_in_retail = false;
  int retail_calls = 0;
  int additional_calls = 0;
  // Both lambdas capture this, so the object must stay where it was constructed until the
  // destructor clears the override.
  EngineOverride engines;

  Injected() {
    engines.retail = [this](dravik::Scanner&, const dravik::Image& image, dravik::ScanFlags flags,
                            std::span<const dravik::Quad>) -> Outcome<dravik::Result> {
      // Counted before the throw, so a failing call is counted too.
      ++retail_calls;
      if (throw_in_retail) throw std::runtime_error("engine failure");
      dravik::Result r;
      r.flags = flags;
      r.search_window = dravik::full_frame_window(image.width, image.height);
      r.scan.frame.barcodes = retail;
      r.work_limited = localization_limited;
      return r;
    };
    // Ignores the image and the other arguments and hands back a copy of the configured scans.
    engines.additional = [this](const dravik::Image&, uint32_t, uint8_t) -> Outcome<Additional> {
      ++additional_calls;
      Additional a;
      a.scans = scans;
      return a;
    };
    dravik::formats::set_engine_override(&engines);
  }
  ~Injected() { dravik::formats::set_engine_override(nullptr); }
};

// Owns one scanner and an evenly grey 64 by 48 frame. The pixels hold no symbol: what a scan
// reports comes from the injected engines, so an Injected must be alive whenever a test scans.
struct Host {
  uint64_t scanner = 0;
  std::vector<uint8_t> px = std::vector<uint8_t>(64 * 48, 200);
  Host() { EXPECT_EQ(dravik_create(&scanner), 0u); }
  ~Host() { dravik_destroy(scanner); }

  // Returns the raw status so that tests can check failures. On success the caller owns the result
  // and has to destroy it.
  uint32_t scan(uint32_t options, uint32_t formats, uint64_t& result) {
    return barcode_scan_formats(scanner, px.data(), px.size(), 64, 48, 1, 64, options, formats, &result);
  }
  // Scans, copies the JSON out and destroys the result before parsing. A failed scan is recorded
  // as a test failure and gives a null document.
  json document(uint32_t options, uint32_t formats) {
    uint64_t result = 0;
    uint32_t status = scan(options, formats, result);
    EXPECT_EQ(status, 0u);
    if (status != 0) return json();
    barcode_info info{};
    barcode_result_info(result, &info);
    // The copy needs one byte more than json_length for the closing NUL, which the resize below
    // cuts off again.
    std::string text(info.json_length + 1, '\0');
    barcode_result_copy_json(result, text.data(), text.size());
    text.resize(info.json_length);
    barcode_result_destroy(result);
    return json::parse(text);
  }
};

// Strings come back without quotes; any other value comes back as its JSON text, so the number 5
// gives "5".
std::vector<std::string> field(const json& barcodes, const char* key) {
  std::vector<std::string> out;
  for (const auto& b : barcodes) out.push_back(b[key].is_string() ? b[key].get<std::string>() : b[key].dump());
  return out;
}

}  // namespace

TEST(Orchestration, RetailReadsAreNamedByTheRequestedFormats) {
  Injected inj;
  // Two symbols one above the other (two texts at one place would be settled to one).
  inj.retail = {retail_read("0012345678905", 2), retail_read("4006381333931", 1, 100.0)};
  Host host;
  struct Case {
    uint32_t formats;
    uint32_t options;
    std::vector<std::string> formats_out, texts_out;
    bool ranked;
  };
  // The first read starts with 0, so with UPC-A requested (bit 2) it is named UPCA and loses that
  // zero: 0012345678905 becomes 012345678905. The second starts with 4 and has no UPC-A form, so
  // it stays EAN13 under formats 3 and is dropped under formats 2. The last row keeps the names of
  // the first but gains ranks, because add-ons were asked for.
  const Case cases[] = {
      {1, 0, {"EAN13", "EAN13"}, {"0012345678905", "4006381333931"}, false},
      {3, 0, {"UPCA", "EAN13"}, {"012345678905", "4006381333931"}, true},
      {2, 0, {"UPCA"}, {"012345678905"}, true},
      {1, DRAVIK_OPT_READ_ADDONS, {"EAN13", "EAN13"}, {"0012345678905", "4006381333931"}, true},
  };
  for (const auto& c : cases) {
    json doc = host.document(c.options, c.formats);
    const json& b = doc["scan"]["barcodes"];
    EXPECT_EQ(field(b, "format"), c.formats_out) << c.formats;
    EXPECT_EQ(field(b, "text"), c.texts_out) << c.formats;
    for (const auto& e : b) EXPECT_EQ(e.contains("rank"), c.ranked) << c.formats;
  }
  // Path A never calls the multi-format engine; policy 1 does.
  EXPECT_EQ(inj.additional_calls, 3);
}

// Ranking goes by support across both engines: the Code128 read with 5 comes before the retail
// read with 3, although the retail engine's reads are first in line when supports are equal.
TEST(Orchestration, RanksBySupportAndCutsToOneResult) {
  Injected inj;
  inj.retail = {retail_read("4006381333931", 3)};
  barcode_multiformat::Scan s;
  s.barcodes = {mf_read("Code128", "ABC", 5)};
  inj.scans = {s};
  Host host;
  json doc = host.document(DRAVIK_OPT_DIAGNOSTICS, 1 | 16);
  const json& b = doc["scan"]["barcodes"];
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]["support"], 5);
  EXPECT_EQ(b[0]["rank"], 1);
  EXPECT_EQ(b[0]["format"], "Code128");
  EXPECT_EQ(b[0]["axis"], 0);
  EXPECT_EQ(b[0]["candidate_indices"], json::array());
  EXPECT_TRUE(b[0]["error"].is_number_float());
  // The float 0.1f widened to double is not the double 0.1, so the expected value has to be
  // widened in the same way.
  EXPECT_EQ(b[0]["error"].get<double>(), double(0.1f));
  EXPECT_EQ(b[1]["support"], 3);
  EXPECT_EQ(b[1]["rank"], 2);

  // Assigning doc replaces the tree that b refers into, so the checks from here on index the
  // document afresh.
  doc = host.document(DRAVIK_OPT_DIAGNOSTICS | DRAVIK_OPT_SINGLE_RESULT, 1 | 16);
  ASSERT_EQ(doc["scan"]["barcodes"].size(), 1u);
  EXPECT_EQ(doc["scan"]["barcodes"][0]["rank"], 1);
  EXPECT_EQ(doc["multiple"], false);
  // The regions list still holds both ranked reads.
  ASSERT_EQ(doc["scan"]["regions"].size(), 2u);
  EXPECT_EQ(doc["scan"]["regions"][1]["rank"], 2);

  // Equal supports keep the engines' order.
  inj.retail = {retail_read("4006381333931", 5)};
  // The Code128 scan with support 5 is still installed, which makes this a tie of 5 against 5.
  doc = host.document(0, 1 | 16);
  EXPECT_EQ(field(doc["scan"]["barcodes"], "format"), (std::vector<std::string>{"EAN13", "Code128"}));
}

TEST(Orchestration, ReadsOfOneSymbolByBothEnginesBecomeOne) {
  Injected inj;
  // The retail read (10,20)-(110,60) and the multi-format engine's read of the same symbol
  // with its add-on, plus an unrelated EAN-13 read that no add-on was found for.
  inj.retail = {retail_read("4006381333931", 2)};
  inj.retail.push_back(retail_read("9780201379624", 1));
  // Moved to x 300 to 400, clear of the other symbol, so that the two cannot be taken for one.
  inj.retail[1].polygon = {{{300, 20}, {400, 20}, {400, 60}, {300, 60}}};
  barcode_multiformat::Scan s;
  s.barcodes = {mf_read("EAN13", "4006381333931", 7)};
  // Lies within the retail outline of 10 to 110 by 20 to 60 and carries the same text, which makes
  // it the same symbol.
  s.barcodes[0].polygon = {{{12, 20}, {110, 20}, {110, 58}, {12, 58}}};
  s.barcodes[0].ean_add_on = "12";
  inj.scans = {s};
  Host host;
  json doc = host.document(DRAVIK_OPT_READ_ADDONS, 1);
  const json& b = doc["scan"]["barcodes"];
  ASSERT_EQ(b.size(), 2u);
  // The joined read has the larger support, 7, and not the sum of 2 and 7.
  EXPECT_EQ(b[0]["support"], 7);
  EXPECT_EQ(b[0]["eanAddOn"], "12");
  EXPECT_EQ(b[1]["text"], "9780201379624");
  // Requiring add-ons drops the read without one; with diagnostics it becomes a region.
  doc = host.document(DRAVIK_OPT_REQUIRE_ADDONS | DRAVIK_OPT_DIAGNOSTICS, 1);
  ASSERT_EQ(doc["scan"]["barcodes"].size(), 1u);
  EXPECT_EQ(doc["scan"]["barcodes"][0]["eanAddOn"], "12");
  // The dropped read keeps its place and format as a region, but its text is blank and its support
  // 0.
  const json& regions = doc["scan"]["regions"];
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[1]["format"], "EAN13");
  EXPECT_EQ(regions[1]["text"], "");
  EXPECT_EQ(regions[1]["support"], 0);
}

TEST(Orchestration, MatrixOnlyRequestGivesSkeletonWithMultiFormatReads) {
  Injected inj;
  barcode_multiformat::Scan s;
  s.barcodes = {mf_read("QRCode", "hello", 1)};
  s.unfinished = true;
  inj.scans = {s};
  Host host;
  json doc = host.document(0, 512);
  // Format 512 asks for no retail symbology, so the retail engine is not run, yet the document
  // still has the fields checked next.
  EXPECT_EQ(inj.retail_calls, 0);
  EXPECT_EQ(doc["localizationLimited"], false);
  EXPECT_EQ(doc["mode"], "very-high");
  ASSERT_EQ(doc["scan"]["barcodes"].size(), 1u);
  EXPECT_EQ(doc["scan"]["barcodes"][0]["text"], "hello");
  EXPECT_EQ(doc["scan"]["barcodes"][0]["polygon"][0][0].get<double>(), 1.5);
  // A multi-format scan that stopped early makes the whole scan unfinished.
  EXPECT_EQ(doc["scan"]["unfinished"], true);
  uint64_t result = 0;
  ASSERT_EQ(host.scan(0, 512, result), 0u);
  barcode_info info{};
  ASSERT_EQ(barcode_result_info(result, &info), 0u);
  EXPECT_EQ(info.unfinished, 1u);
  EXPECT_EQ(info.barcode_count, 1u);
  // Left uninitialised on purpose of the check below: the reserved bytes compare equal to zero
  // only if the read writes them.
  barcode_record rec;
  ASSERT_EQ(barcode_result_read(result, 0, &rec), 0u);
  EXPECT_STREQ(rec.format, "QRCode");
  EXPECT_EQ(rec.x0, 1.5);
  EXPECT_EQ(rec.support, 1u);
  EXPECT_EQ(rec.text_length, 5u);
  const uint8_t zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(rec.reserved, zero, 4), 0);
  barcode_result_destroy(result);
}

TEST(Orchestration, LocalizationLimitMakesTheScanUnfinished) {
  Injected inj;
  inj.localization_limited = true;
  Host host;
  // EAN-13 alone (the retail pass only), with single result and with add-ons, and EAN-13
  // with UPC-A: the retail frame itself finished, the localization did not.
  for (const auto& [formats, options] : {std::pair{1u, 0u}, {1u, 1u}, {1u, 4u}, {3u, 0u}}) {
    SCOPED_TRACE("formats " + std::to_string(formats) + ", options " + std::to_string(options));
    json doc = host.document(options, formats);
    EXPECT_EQ(doc["localizationLimited"], true);
    EXPECT_EQ(doc["scan"]["unfinished"], true);
  }
}

TEST(Orchestration, ExtractionLimitsAndTextsWithNul) {
  Injected inj;
  barcode_multiformat::Scan s;
  // The explicit length 3 keeps the NUL and the b; without it the string would end after the a.
  s.barcodes = {mf_read("Code128", std::string("a\0b", 3), 1)};
  inj.scans = {s};
  Host host;
  uint64_t result = 0;
  ASSERT_EQ(host.scan(0, 16, result), 0u);
  char text[4] = {'x', 'x', 'x', 'x'};
  // Three bytes of text need a buffer of four with the closing NUL. A buffer of three gives status
  // 3 and leaves its first byte untouched.
  EXPECT_EQ(barcode_result_copy_text(result, 0, text, 3), 3u);
  EXPECT_EQ(text[0], 'x');
  ASSERT_EQ(barcode_result_copy_text(result, 0, text, 4), 0u);
  EXPECT_EQ(std::memcmp(text, "a\0b\0", 4), 0);
  barcode_result_destroy(result);

  // A support above 32 bits and a format name of 24 bytes are capacity failures.
  inj.scans[0].barcodes = {mf_read("Code128", "x", uint64_t(1) << 32)};
  // The value 1 << 32 is one more than a 32-bit support can hold. The scan fails as a whole and
  // sets the handle to 0, but the scanner stays usable, as the successful scan further down shows.
  EXPECT_EQ(host.scan(0, 16, result), 5u);
  EXPECT_EQ(result, 0u);
  inj.scans[0].barcodes = {mf_read("ABCDEFGHIJKLMNOPQRSTUVWX", "x", 1)};
  EXPECT_EQ(host.scan(0, 16, result), 5u);
  // One letter shorter, 23 in all, leaves room for the closing NUL and passes.
  inj.scans[0].barcodes = {mf_read("ABCDEFGHIJKLMNOPQRSTUVW", "x", 1)};
  ASSERT_EQ(host.scan(0, 16, result), 0u);
  barcode_record rec;
  ASSERT_EQ(barcode_result_read(result, 0, &rec), 0u);
  EXPECT_STREQ(rec.format, "ABCDEFGHIJKLMNOPQRSTUVW");
  barcode_result_destroy(result);
}

TEST(Orchestration, EngineFailurePoisonsOnlyItsScanner) {
  Injected inj;
  Host failing, healthy;
  inj.throw_in_retail = true;
  // Starts at a nonzero value so that the check for 0 proves the failing scan cleared it.
  uint64_t result = 9;
  EXPECT_EQ(failing.scan(0, 1, result), 4u);
  EXPECT_EQ(result, 0u);
  inj.throw_in_retail = false;
  EXPECT_EQ(failing.scan(0, 1, result), 4u);  // stays failed until destroyed
  // A matrix-only request would not reach the retail engine at all, so this 4 comes from the
  // scanner's own failed state.
  EXPECT_EQ(failing.scan(0, 512, result), 4u);
  ASSERT_EQ(healthy.scan(0, 1, result), 0u);
  EXPECT_EQ(barcode_result_destroy(result), 0u);
  // A scanner created after the failure works while the failed one still exists, so the failure is
  // tied to the handle and not to the process.
  uint64_t fresh = 0;
  ASSERT_EQ(dravik_create(&fresh), 0u);
  EXPECT_EQ(barcode_scan_formats(fresh, healthy.px.data(), healthy.px.size(), 64, 48, 1, 64, 0, 1, &result), 0u);
  barcode_result_destroy(result);
  dravik_destroy(fresh);
}
