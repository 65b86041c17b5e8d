// The four libraries side by side through dlopen, as a host loads them: what every build
// does alike (argument statuses, capabilities, the result document's keys, the ean_*,
// kernel_* and multi_* results, the text of a clean Code 128 frame) and what differs
// (mode, the missing regions_scan_mask of the low library, the localization of region
// sessions and of the retail pass, the multi-format pass's effort, the recovery pass, the
// work counters of the frame report).
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native-core/ean.h"
#include "support/image.h"
#include "support/library.h"
#include "support/scan_fixtures.h"
#include "support/stripes_fixtures.h"

namespace {

using dravik_test::LibraryPath;
using nlohmann::json;

// The interfaces of one loaded library.
struct Build {
  const LibraryPath& path;
  dravik_test::ScanApi scan;
  dravik_test::RegionsApi regions;
  dravik_test::MultiApi multi;
  dravik_test::EanApi ean;
  dravik_test::KernelApi kernel;
  explicit Build(const LibraryPath& p)
      : path(p),
        scan(dravik_test::loaded(p)),
        regions(dravik_test::loaded(p)),
        multi(dravik_test::loaded(p)),
        ean(dravik_test::loaded(p)),
        kernel(dravik_test::loaded(p)) {}
  bool low() const { return path.mode == 0; }
};

// The four builds, very-high first.
const std::vector<Build>& builds() {
  static const std::vector<Build> all = [] {
    std::vector<Build> out;
    for (const LibraryPath& p : dravik_test::library_paths()) out.emplace_back(p);
    return out;
  }();
  return all;
}

// One scanner of a build for the length of a test.
struct Scanner {
  const Build& build;
  uint64_t handle = 0;
  explicit Scanner(const Build& b) : build(b) { EXPECT_EQ(build.scan.create(&handle), 0u); }
  ~Scanner() { build.scan.destroy(handle); }

  // The document of one grey scan, or null when the status is not 0.
  json document(const dravik_test::Image& image, uint32_t options, uint32_t formats) const {
    uint64_t result = 0;
    if (build.scan.scan_formats(handle, image.pixels.data(), image.pixels.size(), image.width, image.height,
                                image.channels, image.stride, options, formats, &result) != 0)
      return nullptr;
    json doc = json::parse(build.scan.json(result));
    build.scan.result_destroy(result);
    return doc;
  }
};

dravik_test::Image grey_image(const std::vector<uint8_t>& grey, uint32_t width, uint32_t height) {
  dravik_test::Image img = dravik_test::make_image(width, height, 1);
  std::copy(grey.begin(), grey.end(), img.pixels.begin());
  return img;
}

dravik_test::Image code128_frame(double degrees = 0.0) {
  dravik_test::FrameStyle style;
  style.degrees = degrees;
  const auto frame = dravik_test::symbol_frame(BARCODE_CODE128, "ABC-1234", style);
  EXPECT_TRUE(frame.has_value());
  return frame ? grey_image(frame->grey, frame->width, frame->height) : dravik_test::make_image(8, 8, 1);
}

// A 1280 × 720 frame with one EAN-13 turned by 8 degrees.
const dravik_test::StripesFrame& ean13_frame() {
  static const dravik_test::StripesFrame frame = [] {
    dravik_test::SymbolPlacement p;
    p.cx = 640;
    p.cy = 360;
    p.degrees = 8.0;
    p.text = "4006381333931";
    return dravik_test::ean13_frame(1280, 720, {p}, 11);
  }();
  return frame;
}

// A prepared region session of a build holding `image`.
uint32_t session_with(const Build& b, const dravik_test::Image& image) {
  const uint32_t id = b.regions.create();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(b.regions.prepare(id, image.width, image.height, image.channels, image.stride), 0u);
  std::memcpy(b.regions.input_ptr(id), image.pixels.data(), image.pixels.size());
  return id;
}

// ---- Alike in every build ----

TEST(Levels, ArgumentStatusesAndHandles) {
  std::vector<uint8_t> px(64 * 64, 255);
  const uint8_t* p = px.data();
  const struct {
    const char* what;
    const uint8_t* pixels;
    uint64_t length, width, height;
    uint32_t format;
    uint64_t stride;
    uint32_t options, formats, expected;
  } cases[] = {
      {"width 2", p, px.size(), 2, 8, 1, 8, 0, 1, 1},
      {"height 2", p, px.size(), 8, 2, 1, 8, 0, 1, 1},
      {"length over 128 MiB", p, 134'217'729, 8, 8, 1, 8, 0, 1, 1},
      {"null pixels", nullptr, px.size(), 8, 8, 1, 8, 0, 1, 1},
      {"pixel format 2", p, px.size(), 8, 8, 2, 16, 0, 1, 1},
      {"stride one short", p, px.size(), 8, 8, 3, 23, 0, 1, 1},
      {"buffer short", p, 8 * 7 + 7, 8, 8, 1, 8, 0, 1, 1},
      {"stride overflow", p, px.size(), 8, 8, 1, UINT64_MAX / 2, 0, 1, 1},
      {"row overflow", p, px.size(), UINT64_MAX / 2, 8, 4, 8, 0, 1, 1},
      {"options 12", p, px.size(), 8, 8, 1, 8, 12, 1, 1},
      {"options 32", p, px.size(), 8, 8, 1, 8, 32, 1, 1},
      {"formats 0", p, px.size(), 8, 8, 1, 8, 0, 0, 1},
      {"format bit 15", p, px.size(), 8, 8, 1, 8, 0, 1u << 15, 1},
      {"unlimited without EAN-13", p, px.size(), 8, 8, 1, 8, 16, 4, 1},
      {"unlimited with UPC-A", p, px.size(), 8, 8, 1, 8, 16, 2, 0},
      {"3x3 passes", p, px.size(), 3, 3, 1, 3, 0, 1, 0},
      {"options 23 pass", p, px.size(), 8, 8, 1, 8, 23, 1, 0},
      {"every format", p, px.size(), 8, 8, 1, 8, 0, DRAVIK_FORMAT_ALL, 0},
  };
  for (const Build& b : builds()) {
    SCOPED_TRACE(b.path.name);
    const dravik_test::ScanApi& a = b.scan;
    EXPECT_EQ(a.capabilities(), 1u);
    EXPECT_EQ(a.abi_version(), 4u);
    EXPECT_EQ(a.mode(), b.path.mode);
    uint64_t scanner = 0;
    ASSERT_EQ(a.create(&scanner), 0u);
    EXPECT_EQ(a.create(nullptr), 1u);
    for (const auto& c : cases) {
      uint64_t out = 77;
      EXPECT_EQ(a.scan_formats(scanner, c.pixels, c.length, c.width, c.height, c.format, c.stride, c.options,
                               c.formats, &out),
                c.expected)
          << c.what;
      if (c.expected == 0) {
        EXPECT_EQ(a.result_destroy(out), 0u) << c.what;
      } else {
        EXPECT_EQ(out, 0u) << c.what;
      }
    }
    uint64_t result = 0, out = 0;
    EXPECT_EQ(a.scan(0, p, px.size(), 8, 8, 1, 8, &out), 2u);
    ASSERT_EQ(a.scan(scanner, p, px.size(), 8, 8, 1, 8, &result), 0u);
    EXPECT_EQ(a.scan(result, p, px.size(), 8, 8, 1, 8, &out), 2u);
    barcode_info info;
    EXPECT_EQ(a.result_info(scanner, &info), 2u);
    EXPECT_EQ(a.result_info(result, nullptr), 1u);
    EXPECT_EQ(a.result_destroy(result), 0u);
    EXPECT_EQ(a.result_destroy(result), 2u);
    EXPECT_EQ(a.destroy(scanner), 0u);
    EXPECT_EQ(a.destroy(scanner), 2u);
  }
}

TEST(Levels, DocumentKeysButRecoveryAreTheSame) {
  const dravik_test::Image& image = ean13_frame().image;
  const char* const names[4] = {"very-high", "high", "medium", "low"};
  std::set<std::string> first_keys, first_scan_keys;
  for (const Build& b : builds()) {
    SCOPED_TRACE(b.path.name);
    for (uint32_t options : {0u, uint32_t(DRAVIK_OPT_DIAGNOSTICS)}) {
      const json doc = Scanner(b).document(image, options, DRAVIK_FORMAT_ALL);
      ASSERT_FALSE(doc.is_null());
      EXPECT_EQ(doc["mode"], names[3 - b.path.mode]);
      std::set<std::string> keys;
      for (auto it = doc.begin(); it != doc.end(); ++it) keys.insert(it.key());
      // Only the builds with a recovery pass write its document.
      EXPECT_EQ(keys.count("recovery"), options && !b.low() ? 1u : 0u);
      keys.erase("recovery");
      std::set<std::string> scan_keys;
      for (auto it = doc["scan"].begin(); it != doc["scan"].end(); ++it) scan_keys.insert(it.key());
      if (options == 0) continue;
      if (first_keys.empty()) {
        first_keys = keys;
        first_scan_keys = scan_keys;
      }
      EXPECT_EQ(keys, first_keys);
      EXPECT_EQ(scan_keys, first_scan_keys);
      // Localization is limited, and so the scan unfinished, whenever the low localizer
      // proposes a window.
      if (b.low() && !doc["localization"]["proposals"].empty()) {
        EXPECT_TRUE(doc["localizationLimited"].get<bool>());
        EXPECT_TRUE(doc["scan"]["unfinished"].get<bool>());
      }
    }
  }
}

// A frame whose localization was limited is reported unfinished, in every build and for
// every kind of request: EAN-13 alone (the retail pass only, also through barcode_scan),
// with add-ons, every format, single result. The frames: a small one holding a Code 128
// (the low localizer limits every frame it proposes a window in), and six EAN-13, more
// proposals than any build refines.
TEST(Levels, LimitedLocalizationIsUnfinishedOnEveryPath) {
  dravik_test::FrameStyle small;
  small.width = 200;
  small.height = 150;
  small.px_per_module = 1.5;
  const auto code128 = dravik_test::symbol_frame(BARCODE_CODE128, "ABC-1234", small);
  ASSERT_TRUE(code128.has_value());
  std::vector<dravik_test::SymbolPlacement> placements;
  for (int i = 0; i < 6; ++i) {
    dravik_test::SymbolPlacement p;
    p.cx = 220.0 + 420.0 * (i % 3);
    p.cy = 190.0 + 340.0 * (i / 3);
    p.degrees = 10.0 * i;
    p.module_px = 2.0;
    p.bar_modules = 40;
    placements.push_back(p);
  }
  const dravik_test::Image frames[] = {grey_image(code128->grey, code128->width, code128->height),
                                       dravik_test::ean13_frame(1280, 720, placements, 5).image};
  struct Request {
    const char* name;
    uint32_t options;
    uint32_t formats;
  };
  const Request requests[] = {
      {"EAN-13 only", 0, DRAVIK_FORMAT_EAN13},
      {"EAN-13 only, single result", DRAVIK_OPT_SINGLE_RESULT, DRAVIK_FORMAT_EAN13},
      {"EAN-13 and UPC-A", 0, DRAVIK_FORMAT_EAN13 | DRAVIK_FORMAT_UPCA},
      {"EAN-13 with add-ons", 4, DRAVIK_FORMAT_EAN13},
      {"every format", 0, DRAVIK_FORMAT_ALL},
      {"every format, single result", DRAVIK_OPT_SINGLE_RESULT, DRAVIK_FORMAT_ALL},
  };
  for (const Build& b : builds()) {
    SCOPED_TRACE(b.path.name);
    const Scanner scanner(b);
    int limited = 0;  // scans with limited localization: the table is not vacuous
    auto check = [&](uint64_t result) {
      barcode_info info{};
      ASSERT_EQ(b.scan.result_info(result, &info), 0u);
      const json doc = json::parse(b.scan.json(result));
      b.scan.result_destroy(result);
      EXPECT_EQ(info.localization_limited, doc["localizationLimited"].get<bool>() ? 1u : 0u);
      EXPECT_EQ(info.unfinished, doc["scan"]["unfinished"].get<bool>() ? 1u : 0u);
      if (!info.localization_limited) return;
      ++limited;
      EXPECT_EQ(info.unfinished, 1u);
    };
    for (size_t f = 0; f < std::size(frames); ++f) {
      const dravik_test::Image& image = frames[f];
      SCOPED_TRACE("frame " + std::to_string(f));
      for (const Request& r : requests) {
        SCOPED_TRACE(r.name);
        uint64_t result = 0;
        ASSERT_EQ(b.scan.scan_formats(scanner.handle, image.pixels.data(), image.pixels.size(), image.width,
                                      image.height, image.channels, image.stride, r.options, r.formats, &result),
                  0u);
        check(result);
      }
      SCOPED_TRACE("barcode_scan");
      uint64_t result = 0;
      ASSERT_EQ(b.scan.scan(scanner.handle, image.pixels.data(), image.pixels.size(), image.width, image.height,
                            image.channels, image.stride, &result),
                0u);
      check(result);
    }
    EXPECT_GE(limited, int(std::size(requests)) + 1);
  }
}

TEST(Levels, LowerInterfacesGiveTheSameResults) {
  // ean_*: a clean symbol, the same with two modules flipped, and a cost limit of 0.
  std::array<uint8_t, 13> digits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
  const auto modules = barcode_research_core::ean::encode(digits);
  std::vector<std::array<float, 95>> inputs(3);
  for (auto& in : inputs)
    for (size_t i = 0; i < 95; ++i) in[i] = 0.15f + 0.7f * modules[i];
  inputs[1][20] = 1.0f - inputs[1][20];
  inputs[1][60] = 1.0f - inputs[1][60];
  // kernel_*: deterministic noise with a gradient.
  std::vector<uint8_t> kernel_input(97 * 61);
  uint32_t state = 7;
  for (size_t i = 0; i < kernel_input.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    kernel_input[i] = uint8_t((i % 97) + (state >> 24) % 120);
  }
  const dravik_test::Image code128 = code128_frame();

  std::string first;
  for (const Build& b : builds()) {
    SCOPED_TRACE(b.path.name);
    std::string results;
    EanBlock* block = b.ean.create();
    ASSERT_NE(block, nullptr);
    for (size_t k = 0; k < inputs.size(); ++k) {
      std::memcpy(b.ean.input(block), inputs[k].data(), sizeof(float) * 95);
      const uint32_t ok = b.ean.decode(block, k == 2 ? 0.0f : 0.1f, 0.02f);
      results += std::to_string(ok) + ":";
      if (ok) {
        results += std::to_string(block->cost) + "," + std::to_string(block->margin) + ",";
        for (uint8_t d : std::span<const uint8_t>(b.ean.output(block), 13)) results.push_back(char('0' + d));
      }
      results += ";";
    }
    b.ean.destroy(block);
    EXPECT_EQ(results.substr(0, 2), "1:");  // the clean symbol decodes

    ThresholdKernel* kernel = b.kernel.create(97, 61);
    ASSERT_NE(kernel, nullptr);
    std::memcpy(b.kernel.input(kernel), kernel_input.data(), kernel_input.size());
    for (const bool box : {true, false}) {
      const uint8_t status = box ? b.kernel.box(kernel, 15, 2.0) : b.kernel.process(kernel, 15, 2.0);
      results += std::to_string(status) + ":";
      results.append(reinterpret_cast<const char*>(b.kernel.output(kernel)), kernel_input.size());
    }
    b.kernel.destroy(kernel);

    MultiSession* session = b.multi.create();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(b.multi.prepare(session, code128.width, code128.height), 0u);
    std::memcpy(b.multi.input(session), code128.pixels.data(), code128.pixels.size());
    for (uint64_t effort = 0; effort <= 3; ++effort) {
      ASSERT_EQ(b.multi.scan(session, DRAVIK_FORMAT_ALL & ~3u, effort), 0u);
      results += b.multi.document(session);
    }
    b.multi.free(session);

    if (first.empty()) first = results;
    EXPECT_EQ(results, first);
  }
}

TEST(Levels, CleanCode128TextIsTheSame) {
  const dravik_test::Image image = code128_frame();
  for (const Build& b : builds()) {
    SCOPED_TRACE(b.path.name);
    for (uint32_t formats : {uint32_t(DRAVIK_FORMAT_ALL), uint32_t(DRAVIK_FORMAT_CODE128)}) {
      const json doc = Scanner(b).document(image, 0, formats);
      ASSERT_FALSE(doc.is_null());
      ASSERT_EQ(doc["scan"]["barcodes"].size(), 1u) << formats;
      EXPECT_EQ(doc["scan"]["barcodes"][0]["format"], "Code128");
      EXPECT_EQ(doc["scan"]["barcodes"][0]["text"], "ABC-1234");
    }
  }
}

TEST(Levels, RegionScanStatuses) {
  constexpr uint64_t kPaths = 512, kTotal = 8192, kChecks = 200000, kSamples = 2000000, kBarcodes = 1024;
  const struct {
    const char* what;
    uint64_t n;
    uint32_t flags;
    uint64_t paths, barcodes;
    uint32_t expected;
  } cases[] = {
      {"n 65", 65, 0, kPaths, kBarcodes, 5},
      {"flags 64", 0, 64, kPaths, kBarcodes, 5},
      {"max_candidate_paths 4097", 1, 15, 4097, kBarcodes, 5},
      {"max_barcodes 0", 1, 15, kPaths, 0, 5},
      {"flags 32 (unbounded), no quads", 0, 32, kPaths, kBarcodes, 0},
      {"flags 63, 64 zero quads", 64, 63, 4096, 4096, 0},
  };
  const dravik_test::Image image = dravik_test::make_image(64, 48, 1, 0, 200);
  for (const Build& b : builds()) {
    SCOPED_TRACE(b.path.name);
    const dravik_test::RegionsApi& a = b.regions;
    // The low library does not export the masked scan.
    EXPECT_EQ(a.scan_mask == nullptr, b.low());
    EXPECT_EQ(a.scan(9, 0, 0, kPaths, kTotal, kChecks, kSamples, kBarcodes), 1u);
    const uint32_t id = a.create();
    EXPECT_EQ(a.scan(id, 0, 0, kPaths, kTotal, kChecks, kSamples, kBarcodes), 4u);
    ASSERT_EQ(a.destroy(id), 0u);
    const uint32_t prepared = session_with(b, image);
    for (const auto& c : cases) {
      ASSERT_EQ(a.localize(prepared, 0), 0u);  // an earlier output, which every scan empties
      EXPECT_EQ(a.scan(prepared, c.n, c.flags, c.paths, kTotal, kChecks, kSamples, c.barcodes), c.expected)
          << c.what;
      if (c.expected == 0) {
        EXPECT_TRUE(json::parse(a.output(prepared))["barcodes"].empty()) << c.what;
      } else {
        EXPECT_EQ(a.output_len(prepared), 0u) << c.what;
      }
    }
    EXPECT_EQ(a.destroy(prepared), 0u);
  }
}

// ---- What differs ----

TEST(Levels, RegionLocalizationWithoutSecondaryPassBelowVeryHigh) {
  const dravik_test::Image blank = dravik_test::make_image(640, 480, 1, 0, 255);
  const dravik_test::StripesFrame large = [] {
    dravik_test::SymbolPlacement p;
    p.cx = 1000;
    p.cy = 750;
    p.module_px = 4.0;
    return dravik_test::ean13_frame(2000, 1500, {p}, 5);
  }();
  for (const Build& b : builds()) {
    SCOPED_TRACE(b.path.name);
    const dravik_test::RegionsApi& a = b.regions;
    const bool secondary = b.path.mode == 3;

    // max_refine above 8: 5 and an empty output.
    const uint32_t blank_id = session_with(b, blank);
    ASSERT_EQ(a.localize(blank_id, 0), 0u);
    EXPECT_EQ(a.localize(blank_id, 9), 5u);
    EXPECT_EQ(a.output_len(blank_id), 0u);
    // No proposals: the shear counters are 0, and only the very-high build writes the
    // secondary pass's keys.
    ASSERT_EQ(a.localize(blank_id, 8), 0u);
    const std::string text = a.output(blank_id);
    EXPECT_NE(text.find("\"shearExamined\":0,\"shearAdded\":0,\"shearUnexamined\":0"), std::string::npos) << text;
    EXPECT_EQ(text.find("secondary") != std::string::npos, secondary) << text;
    EXPECT_EQ(a.destroy(blank_id), 0u);

    // 2000 × 1500: refinement of none, then of up to 8 proposals.
    const uint32_t id = session_with(b, large.image);
    ASSERT_EQ(a.localize(id, 0), 0u);
    const json plain = json::parse(a.output(id));
    ASSERT_EQ(a.localize(id, 8), 0u);
    const json refined = json::parse(a.output(id));
    EXPECT_EQ(a.destroy(id), 0u);
    for (const json* doc : {&plain, &refined})
      EXPECT_EQ((*doc)["trace"].contains("secondaryProposals"), secondary);
    if (secondary) continue;
    const uint64_t n = plain["trace"]["shearUnexamined"];
    ASSERT_GE(n, 1u);
    EXPECT_EQ(plain["trace"]["shearExamined"], 0u);
    EXPECT_EQ(plain["trace"]["shearAdded"], 0u);
    EXPECT_TRUE(plain["workLimited"].get<bool>());
    EXPECT_EQ(plain["proposals"].size(), n);
    // Refined proposals follow the localizer's, which stay as they were.
    const uint64_t e = std::min<uint64_t>(n, 8);
    const uint64_t added = refined["trace"]["shearAdded"];
    EXPECT_EQ(refined["trace"]["shearExamined"], e);
    EXPECT_EQ(refined["trace"]["shearUnexamined"], n - e);
    EXPECT_EQ(plain["omitted"].get<uint64_t>() - refined["omitted"].get<uint64_t>(), e);
    ASSERT_EQ(refined["proposals"].size(), n + added);
    for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(refined["proposals"][i], plain["proposals"][i]) << i;
  }
}

TEST(Levels, RetailLocalizationOfEachBuild) {
  // The document lists the retail pass's windows: the region session's localization with
  // the build's refinement count (very-high 1 and its secondary pass, high 4, medium 1,
  // low none), then the full-frame window at index n.
  const uint64_t refinements[4] = {0, 1, 4, 1};
  const dravik_test::Image& image = ean13_frame().image;
  for (const Build& b : builds()) {
    SCOPED_TRACE(b.path.name);
    const json doc = Scanner(b).document(image, DRAVIK_OPT_DIAGNOSTICS, DRAVIK_FORMAT_EAN13);
    ASSERT_FALSE(doc.is_null());
    const uint32_t id = session_with(b, image);
    ASSERT_EQ(b.regions.localize(id, refinements[b.path.mode]), 0u);
    const json localized = json::parse(b.regions.output(id));
    EXPECT_EQ(b.regions.destroy(id), 0u);
    const json& proposals = doc["localization"]["proposals"];
    ASSERT_EQ(proposals.size(), localized["proposals"].size());
    ASSERT_GE(proposals.size(), 1u);
    for (size_t i = 0; i < proposals.size(); ++i) {
      EXPECT_EQ(proposals[i]["polygon"], localized["proposals"][i]["polygon"]) << i;
      EXPECT_EQ(proposals[i]["score"], localized["proposals"][i]["score"]) << i;
    }
    EXPECT_EQ(doc["searchWindows"][0]["candidateIndex"], proposals.size());
    if (b.low()) {
      // The localizer's proposals as they came, every one counted as unrefined.
      EXPECT_EQ(localized["trace"]["shearExamined"], 0u);
      EXPECT_EQ(doc["localization"]["omitted"], localized["omitted"]);
      EXPECT_TRUE(doc["localizationLimited"].get<bool>());
    }
    // The symbol is read in every build.
    ASSERT_EQ(doc["scan"]["barcodes"].size(), 1u);
    EXPECT_EQ(doc["scan"]["barcodes"][0]["text"], "4006381333931");
  }
}

TEST(Levels, MultiFormatEffortOfEachBuild) {
  // Code 128 reads through the scanning interface are the multi-format engine's at the
  // build's linear effort: low 0, medium 1, high and very-high 2. On the upright frame
  // effort 0 gives less support than 1 and 2; the frame turned by 20 degrees is read at
  // effort 2 only.
  const uint64_t efforts[4] = {0, 1, 2, 2};
  auto outcome = [](const json& doc) {
    const json& reads = doc["barcodes"];
    return reads.size() == 1 ? "support " + std::to_string(reads[0]["support"].get<uint64_t>())
                             : std::to_string(reads.size()) + " reads";
  };
  const Build& any = builds().front();
  for (const double degrees : {0.0, 20.0}) {
    SCOPED_TRACE(std::to_string(degrees) + " degrees");
    const dravik_test::Image image = code128_frame(degrees);
    std::vector<std::string> by_effort;
    MultiSession* session = any.multi.create();
    ASSERT_EQ(any.multi.prepare(session, image.width, image.height), 0u);
    std::memcpy(any.multi.input(session), image.pixels.data(), image.pixels.size());
    for (uint64_t effort = 0; effort <= 2; ++effort) {
      ASSERT_EQ(any.multi.scan(session, DRAVIK_FORMAT_CODE128, effort), 0u);
      by_effort.push_back(outcome(json::parse(any.multi.document(session))));
    }
    any.multi.free(session);
    EXPECT_NE(by_effort[0], by_effort[degrees == 0.0 ? 1 : 2]);
    for (const Build& b : builds()) {
      const json doc = Scanner(b).document(image, 0, DRAVIK_FORMAT_CODE128);
      ASSERT_FALSE(doc.is_null());
      EXPECT_EQ(outcome(doc["scan"]), by_effort[efforts[b.path.mode]]) << b.path.name;
    }
  }
}

TEST(Levels, InitialLinesPerCandidateOfEachBuild) {
  // paths - retry_paths of every candidate of a diagnostics scan is the build's initial
  // pass: five lines on each axis in the very-high and high builds, three on each axis in
  // the medium build, three on axis 0 in the low build (on both axes for the full-frame
  // window, index n), every later line being a retry path.
  const dravik_test::StripesFrame& frame = ean13_frame();
  for (const Build& b : builds()) {
    SCOPED_TRACE(b.path.name);
    const json doc = Scanner(b).document(frame.image, DRAVIK_OPT_DIAGNOSTICS, DRAVIK_FORMAT_EAN13);
    ASSERT_FALSE(doc.is_null());
    const uint64_t frame_index = doc["localization"]["proposals"].size();
    const json& candidates = doc["scan"]["candidates"];
    ASSERT_GE(candidates.size(), 2u);
    for (const json& c : candidates) {
      const bool full_frame = c["candidate_index"] == frame_index;
      const uint64_t expected[4] = {full_frame ? 6u : 3u, 6, 10, 10};
      EXPECT_EQ(c["work"]["paths"].get<uint64_t>() - c["work"]["retry_paths"].get<uint64_t>(),
                expected[b.path.mode])
          << c["candidate_index"];
    }
  }
}

TEST(Levels, WorkCountersOfEachBuild) {
  // Every candidate's work object in the diagnostics document's "scan" and in a region
  // session's scan output holds the build's keys; only the very-high report ends its
  // "reconciliation" with "source_cache_hits". The region scan output keeps its key order.
  const struct {
    size_t keys;
    bool cache_hits;
    const char* after_bias_guard;  // the key after "bias_guard_pass"
    const char* last;
    std::vector<std::string> absent;
  } builds_by_mode[4] = {
      {67, false, "invalid_visual_seen", "selected_retry_limit",
       {"discovery_requests", "phase_rescue_paths", "invalid_consensus_observations", "invalid_consensus_blocks"}},
      {65, false, "invalid_visual_seen", "selected_retry_limit",
       {"discovery_requests", "phase_rescue_paths", "invalid_consensus_observations", "invalid_consensus_blocks",
        "max_run_count", "structural_retry_skipped"}},
      {66, false, "invalid_consensus_observations", "extrema_decoder_calls",
       {"discovery_requests", "phase_rescue_paths", "max_run_count", "structural_retry_skipped",
        "selected_retry_limit"}},
      {70, true, "discovery_requests", "extrema_decoder_calls", {"selected_retry_limit"}},
  };
  const dravik_test::StripesFrame& frame = ean13_frame();
  for (const Build& b : builds()) {
    SCOPED_TRACE(b.path.name);
    const auto& expected = builds_by_mode[b.path.mode];
    const auto check_frame = [&](const auto& scan, bool ordered) {
      EXPECT_EQ(scan["reconciliation"].contains("source_cache_hits"), expected.cache_hits);
      ASSERT_GE(scan["candidates"].size(), 1u);
      for (const auto& candidate : scan["candidates"]) {
        const auto& work = candidate["work"];
        EXPECT_EQ(work.size(), expected.keys);
        for (const std::string& k : expected.absent) EXPECT_FALSE(work.contains(k)) << k;
        if (!ordered) continue;
        std::vector<std::string> keys;
        for (auto it = work.begin(); it != work.end(); ++it) keys.push_back(it.key());
        ASSERT_EQ(keys.size(), expected.keys);
        EXPECT_EQ(keys.front(), "paths");
        EXPECT_EQ(keys.back(), expected.last);
        const auto bias_guard = std::find(keys.begin(), keys.end(), "bias_guard_pass");
        ASSERT_NE(bias_guard, keys.end());
        EXPECT_EQ(*(bias_guard + 1), expected.after_bias_guard);
      }
    };
    // The document's objects are re-serialised with sorted keys: counts and presence only.
    const json doc = Scanner(b).document(frame.image, DRAVIK_OPT_DIAGNOSTICS, DRAVIK_FORMAT_EAN13);
    ASSERT_FALSE(doc.is_null());
    check_frame(doc["scan"], false);

    const uint32_t id = session_with(b, frame.image);
    double* quads = b.regions.quads_ptr(id);
    for (size_t i = 0; i < 4; ++i) {
      quads[2 * i] = frame.truths[0][i].x;
      quads[2 * i + 1] = frame.truths[0][i].y;
    }
    ASSERT_EQ(b.regions.scan(id, 1, 15, 512, 8192, 200000, 2000000, 1024), 0u);
    const nlohmann::ordered_json output = nlohmann::ordered_json::parse(b.regions.output(id));
    EXPECT_EQ(b.regions.destroy(id), 0u);
    check_frame(output, true);
  }
}

TEST(Levels, MediumRecoveryKeepsOneWindowPerSeed) {
  // Stripes of a 6 px period that no decoder reads, on a flat 300 x 200 frame: the
  // recovery pass tries its seed there on every trial quad the build allows, two in the
  // very-high build, one in the medium build.
  dravik_test::Image image = dravik_test::make_image(300, 200, 1, 0, 200);
  for (uint32_t y = 0; y < 48; ++y)
    for (uint32_t x = 0; x < 120; ++x) image.at(x, y) = (x / 3) % 2 == 0 ? 40 : 210;
  for (const Build& b : builds()) {
    if (b.path.mode != 1 && b.path.mode != 3) continue;
    SCOPED_TRACE(b.path.name);
    const json doc = Scanner(b).document(image, DRAVIK_OPT_DIAGNOSTICS, DRAVIK_FORMAT_EAN13);
    ASSERT_FALSE(doc.is_null());
    EXPECT_TRUE(doc["scan"]["barcodes"].empty());
    EXPECT_EQ(doc["recovery"]["attempts"].size(), b.path.mode == 3 ? 2u : 1u);
  }
}

}  // namespace
