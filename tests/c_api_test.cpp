// The scanning interface as a host sees it: each built library loaded with dlopen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host_run.h"
#include "support/image.h"
#include "support/library.h"

using namespace dravik_test;

namespace {

// The order of the members matters: they are destroyed in reverse, so the api goes before the
// library it was made from. Both are held by pointer, so returning or moving the struct leaves the
// Library at the address the ScanApi was given.
struct Loaded {
  std::unique_ptr<Library> lib;
  std::unique_ptr<ScanApi> api;
};

// Gives the test a library whose handle registry starts from nothing. Tests here count on it when
// they expect the first scanner to be handle 1 or fill the registry to its limit.
Loaded load_fresh(const char* path = DRAVIK_LIB_VERY_HIGH) {
  Loaded l;
  l.lib = Library::fresh(path);
  l.api = std::make_unique<ScanApi>(*l.lib);
  return l;
}

// Returns what the command writes to standard output. A failed popen gives an empty string, just
// like a command without output, and the exit status is dropped, so the caller has to check for an
// empty result.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace

// Every exported function but the stage session family's.
const std::set<std::string> kExports = {
    "dravik_create", "dravik_destroy", "barcode_scan", "barcode_scan_formats", "barcode_scan_with_options",
    "barcode_result_info", "barcode_result_read", "barcode_result_copy_text", "barcode_result_copy_json",
    "barcode_result_destroy", "barcode_abi_version", "barcode_capabilities", "barcode_mode",
    "multi_capabilities", "multi_new", "multi_free", "multi_prepare", "multi_prepare_rgba", "multi_input",
    "multi_input_rgba", "multi_crop_transform", "multi_capture_source", "multi_crop", "multi_scan",
    "multi_scan_rgba", "multi_output", "multi_output_len",
    "kernel_new", "kernel_input", "kernel_output", "kernel_box", "kernel_process", "kernel_destroy",
    "ean_new", "ean_input", "ean_output", "ean_decode", "ean_destroy",
    "regions_version", "regions_completion_supported", "regions_new", "regions_destroy", "regions_prepare",
    "regions_input_ptr", "regions_input_len", "regions_quads_ptr", "regions_output_ptr", "regions_output_len",
    "regions_localize", "regions_scan", "regions_scan_mask",
};

// The stage session family.
const std::set<std::string> kStageExports = {
    "sampler_new", "sampler_destroy", "sampler_resize", "sampler_input", "sampler_matrix", "sampler_output",
    "sampler_scan_input", "sampler_scan_output", "sampler_proposal_output", "sampler_localize_omitted",
    "sampler_localize_limited", "sampler_association_input", "sampler_band_association_input",
    "sampler_association_output", "sampler_profile_digits", "sampler_profile_meta", "sampler_row_output",
    "sampler_row_group_checks", "sampler_row_group_merged", "sampler_row_group_exhausted", "sampler_crop_output",
    "sampler_threshold_output", "sampler_enhance_output", "sampler_half_output", "sampler_half_width",
    "sampler_half_height", "sampler_rgba_output", "sampler_rgba_width", "sampler_rgba_height",
    "sampler_neural_output", "sampler_stripes", "sampler_localize", "sampler_oriented", "sampler_bands",
    "sampler_associate", "sampler_overlap", "sampler_continuity", "sampler_run_continuity", "sampler_sample",
    "sampler_profile_decode", "sampler_scan_mode", "sampler_scan", "sampler_row_scan", "sampler_row_scan_grouped",
    "sampler_row_scan_soft", "sampler_warp", "sampler_warp_luminance", "sampler_crop_threshold",
    "sampler_crop_up2_sharpen", "sampler_half", "sampler_rgba", "sampler_neural_input",
};

TEST(CInterface, EachLibraryExportsOnlyCNamesAndReportsItsMode) {
  // Prefixes that an exported name may start with; any other name means that an internal symbol
  // has become visible.
  const std::set<std::string> families = {"dravik_", "barcode_", "multi_", "sampler_", "kernel_", "ean_", "regions_"};
  std::vector<std::unique_ptr<Library>> all;
  for (const auto& p : library_paths()) {
    std::string symbols = run(std::string("nm -D --defined-only ") + p.path);
    ASSERT_FALSE(symbols.empty()) << p.path;
    size_t count = 0;
    size_t pos = 0;
    std::set<std::string> names;
    while (pos < symbols.size()) {
      // The last line may lack its newline; it then ends at the end of the text, and pos moves
      // past it so that the loop stops.
      size_t end = symbols.find('\n', pos);
      if (end == std::string::npos) end = symbols.size();
      std::string line = symbols.substr(pos, end - pos);
      pos = end + 1;
      if (line.empty()) continue;
      // nm prints address, type and name, as in "0000000000001139 T dravik_create", so the name
      // follows the last space. Without a space rfind gives npos, npos + 1 wraps to 0 and the
      // whole line is taken.
      std::string name = line.substr(line.rfind(' ') + 1);
      // nm adds the version to a versioned symbol after an "@", which is not part of the name.
      if (name.find('@') != std::string::npos) name = name.substr(0, name.find('@'));
      // Drops a heading line such as "libname.so:", which names the file and no symbol.
      if (name.empty() || name.back() == ':') continue;
      bool family = false;
      // rfind with position 0 can match at the very start only, which makes it a prefix test.
      for (const auto& f : families) family = family || name.rfind(f, 0) == 0;
      EXPECT_TRUE(family) << p.name << " exports " << name;
      // "_Z" opens each mangled name of the Itanium C++ ABI, so this catches a function that lost
      // its C linkage.
      EXPECT_NE(name.rfind("_Z", 0), 0u) << p.name << " exports a C++ symbol " << name;
      names.insert(name);
      ++count;
    }
    // The set drops repeats and the counter does not, so the two differ when a name is listed more
    // than once.
    EXPECT_EQ(count, names.size()) << p.name << " exports a name twice";
    // The exact list of exports. The stage session family is compared once the library
    // has it (its first function present), until then every other family exactly.
    std::set<std::string> others;
    std::set<std::string> stage;
    for (const auto& name : names) (name.rfind("sampler_", 0) == 0 ? stage : others).insert(name);
    // The low library has no regions_scan_mask: 102 exports against 103.
    std::set<std::string> expected = kExports;
    if (p.mode == 0) expected.erase("regions_scan_mask");
    EXPECT_EQ(others, expected) << p.name;
    if (names.count("sampler_new")) {
      EXPECT_EQ(stage, kStageExports) << p.name;
      // kExports holds 51 names and kStageExports 52, which makes 103, or 102 without
      // regions_scan_mask. A new export has to be added to its set and counted here.
      EXPECT_EQ(names.size(), p.mode == 0 ? 102u : 103u) << p.name;
    }
    // All four load side by side, each with its own mode and registry.
    all.push_back(std::make_unique<Library>(p.path));
    ScanApi api(*all.back());
    EXPECT_EQ(api.mode(), p.mode) << p.name;
    EXPECT_EQ(api.abi_version(), 4u);
    EXPECT_EQ(api.capabilities(), 1u);
  }
}

// dravik.h declares the scanning functions and nothing else, dravik_stages.h every other
// export: together each exported function once, and no function that is not exported.
TEST(CInterface, TheTwoHeadersSplitTheExportsByFamily) {
  // Matches a return type at the start of a line, then the name and its opening parenthesis, and
  // captures the name: "uint32_t barcode_scan(" gives barcode_scan. A declaration that is
  // indented, or has its return type on a line of its own, is not found, so the headers must keep
  // to this layout.
  const std::regex declaration(R"(^[A-Za-z_][A-Za-z0-9_ ]*[ *]+([a-z]+_[a-z0-9_]+)\()", std::regex::multiline);
  auto declared = [&](const char* header) {
    // The iterators below point into this string, so it has to be a named variable that lives
    // through the loop.
    const std::string text = slurp(std::string(DRAVIK_SOURCE_DIR) + "/include/" + header);
    // A multiset keeps repeats, so a function declared twice in a header fails the comparison with
    // the expected names.
    std::multiset<std::string> names;
    for (auto m = std::sregex_iterator(text.begin(), text.end(), declaration); m != std::sregex_iterator(); ++m)
      names.insert((*m)[1]);
    return names;
  };
  std::multiset<std::string> scanning, stages;
  for (const auto& name : kExports)
    (name.rfind("dravik_", 0) == 0 || name.rfind("barcode_", 0) == 0 ? scanning : stages).insert(name);
  stages.insert(kStageExports.begin(), kStageExports.end());
  // Two dravik_ names and eleven barcode_ names.
  EXPECT_EQ(scanning.size(), 13u);
  EXPECT_EQ(declared("dravik.h"), scanning);
  EXPECT_EQ(declared("dravik_stages.h"), stages);
}

TEST(CInterface, ArgumentChecksAndHandles) {
  Loaded l = load_fresh();
  const ScanApi& a = *l.api;
  // A value the call cannot return here, so that the handle is seen to be written.
  uint64_t scanner = 99;
  ASSERT_EQ(a.create(&scanner), 0u);
  EXPECT_EQ(scanner, 1u);  // first handle of the process's registry
  // 4096 bytes, while most of the 8 x 8 cases need 64. They thus fail for the reason they name and
  // not for a short buffer.
  std::vector<uint8_t> px(64 * 64, 255);

  // A null out pointer writes nothing.
  EXPECT_EQ(a.scan_formats(scanner, px.data(), px.size(), 8, 8, 1, 8, 0, 1, nullptr), 1u);
  EXPECT_EQ(a.create(nullptr), 1u);

  struct Case {
    const char* what;
    const uint8_t* pixels;
    uint64_t length, width, height;
    uint32_t format;
    uint64_t stride;
    uint32_t options;
    uint32_t expected;
  };
  const uint8_t* p = px.data();
  // Each refused row breaks one rule. Three bytes a pixel need a stride of 24, so 23 is refused; 8
  // rows of 8 need 64 bytes, so 63 are too few. Options 12 and 31 both contain the bits 4 and 8,
  // while 23 = 16 + 4 + 2 + 1 leaves out 8 and passes. The row over 128 MiB claims more bytes than
  // px has, so it must be refused before pixels are read.
  const Case cases[] = {
      {"width 2", p, px.size(), 2, 8, 1, 8, 0, 1},
      {"height 2", p, px.size(), 8, 2, 1, 8, 0, 1},
      {"length over 128 MiB", p, 134'217'729, 8, 8, 1, 8, 0, 1},
      {"null pixels", nullptr, px.size(), 8, 8, 1, 8, 0, 1},
      {"pixel format 2", p, px.size(), 8, 8, 2, 16, 0, 1},
      {"stride one short", p, px.size(), 8, 8, 3, 23, 0, 1},
      {"buffer short", p, 8 * 7 + 7, 8, 8, 1, 8, 0, 1},
      {"stride overflow", p, px.size(), 8, 8, 1, UINT64_MAX / 2, 0, 1},
      {"row overflow", p, px.size(), UINT64_MAX / 2, 8, 4, 8, 0, 1},
      {"options 12", p, px.size(), 8, 8, 1, 8, 12, 1},
      {"options 31", p, px.size(), 8, 8, 1, 8, 31, 1},
      {"options 32", p, px.size(), 8, 8, 1, 8, 32, 1},
      {"3x3 passes", p, px.size(), 3, 3, 1, 3, 0, 0},
      {"options 23 pass", p, px.size(), 8, 8, 1, 8, 23, 0},
      {"length above need", p, px.size(), 8, 8, 1, 8, 0, 0},
  };
  for (const auto& c : cases) {
    // Starts non-zero to show that a refused call sets the handle to 0 and does not leave the old
    // value.
    uint64_t out = 77;
    EXPECT_EQ(a.scan_with_options(scanner, c.pixels, c.length, c.width, c.height, c.format, c.stride, c.options, &out),
              c.expected)
        << c.what;
    if (c.expected != 0) {
      EXPECT_EQ(out, 0u) << c.what;
    } else {
      EXPECT_NE(out, 0u) << c.what;
      // An accepted call hands over a result that stays live until it is destroyed, and the
      // registry limits how many may be live.
      EXPECT_EQ(a.result_destroy(out), 0u);
    }
  }
  // The engines' refusals arrive as 1: formats 0, a bit outside the mask, unlimited
  // without EAN-13/UPC-A, a 6000 × 6000 image.
  uint64_t out = 5;
  EXPECT_EQ(a.scan_formats(scanner, p, px.size(), 8, 8, 1, 8, 0, 0, &out), 1u);
  EXPECT_EQ(a.scan_formats(scanner, p, px.size(), 8, 8, 1, 8, 0, 1u << 15, &out), 1u);
  // This call and the next differ in the format mask alone: with options 16, mask 4 is refused and
  // mask 2 accepted.
  EXPECT_EQ(a.scan_formats(scanner, p, px.size(), 8, 8, 1, 8, 16, 4, &out), 1u);
  EXPECT_EQ(a.scan_formats(scanner, p, px.size(), 8, 8, 1, 8, 16, 2, &out), 0u);
  EXPECT_EQ(a.result_destroy(out), 0u);
  EXPECT_EQ(a.scan_formats(scanner, p, 6000ull * 5999 + 6000, 6000, 6000, 1, 1, 0, 1, &out), 1u);
  // One row past the largest frame (8192 × 4096 pixels), with a buffer that holds it.
  {
    // 8192 * 4097 = 33,562,624 bytes is well below the 128 MiB limit on the length, so the refusal
    // comes from the number of pixels.
    const std::vector<uint8_t> big(8192ull * 4097, 255);
    EXPECT_EQ(a.scan_formats(scanner, big.data(), big.size(), 8192, 4097, 1, 8192, 0, DRAVIK_FORMAT_ALL, &out), 1u);
    EXPECT_EQ(out, 0u);
  }

  // Handles: 0, and a result handle passed as a scanner, are unknown.
  EXPECT_EQ(a.scan(0, p, px.size(), 8, 8, 1, 8, &out), 2u);
  uint64_t result = 0;
  ASSERT_EQ(a.scan(scanner, p, px.size(), 8, 8, 1, 8, &result), 0u);
  // The handle is live but of the wrong kind, which gives the same code 2 as a handle that does
  // not exist.
  EXPECT_EQ(a.scan(result, p, px.size(), 8, 8, 1, 8, &out), 2u);
  EXPECT_EQ(out, 0u);
  // The scanner's destroy must leave the result alone: result_destroy further down still returns 0
  // for it.
  EXPECT_EQ(a.destroy(result), 2u);
  barcode_info info;
  EXPECT_EQ(a.result_info(scanner, &info), 2u);
  // Here the handle is valid and the pointer null, so the code is 1 and not 2.
  EXPECT_EQ(a.result_info(result, nullptr), 1u);

  // Destroy twice: 0 then 2.
  EXPECT_EQ(a.result_destroy(result), 0u);
  EXPECT_EQ(a.result_destroy(result), 2u);
  EXPECT_EQ(a.destroy(scanner), 0u);
  // A destroyed handle is unknown from then on, so a second destroy gives 2 and has no other
  // effect to undo.
  EXPECT_EQ(a.destroy(scanner), 2u);
  EXPECT_EQ(a.destroy(0), 2u);
}

TEST(CInterface, FirstResultHandleFollowsFirstScanner) {
  Loaded l = load_fresh();
  uint64_t scanner = 0, result = 0;
  std::vector<uint8_t> px(16, 0);
  ASSERT_EQ(l.api->create(&scanner), 0u);
  ASSERT_EQ(l.api->scan(scanner, px.data(), px.size(), 4, 4, 1, 4, &result), 0u);
  EXPECT_EQ(scanner, 1u);
  // Scanners and results draw their numbers from one counter, so a number is never both a scanner
  // and a result.
  EXPECT_EQ(result, 2u);
}

TEST(CInterface, CapacityOf1024LiveScanners) {
  Loaded l = load_fresh();
  std::vector<uint64_t> handles(1024);
  for (auto& h : handles) ASSERT_EQ(l.api->create(&h), 0u);
  uint64_t extra = 9;
  // Code 5 reports a full registry, and the out value is set to 0.
  EXPECT_EQ(l.api->create(&extra), 5u);
  EXPECT_EQ(extra, 0u);
  // Destroying a scanner frees its place but not its number. The handles were 1 to 1024 and the
  // refused call used up none, so the next one is 1025.
  EXPECT_EQ(l.api->destroy(handles[10]), 0u);
  EXPECT_EQ(l.api->create(&extra), 0u);
  EXPECT_EQ(extra, 1025u);  // handles are never reused
}

TEST(CInterface, CapacityOf1024LiveResults) {
  Loaded l = load_fresh();
  uint64_t scanner = 0;
  ASSERT_EQ(l.api->create(&scanner), 0u);
  // Nine white pixels make the smallest frame the interface accepts, which keeps 1024 scans cheap.
  std::vector<uint8_t> px(9, 255);
  for (int i = 0; i < 1024; ++i) {
    uint64_t r = 0;
    // The results are left alive on purpose to fill the limit. With the scanner 1025 handles are
    // live by the end, so scanners and results are limited separately.
    ASSERT_EQ(l.api->scan_formats(scanner, px.data(), px.size(), 3, 3, 1, 3, 0, 512, &r), 0u) << i;
  }
  uint64_t r = 7;
  EXPECT_EQ(l.api->scan_formats(scanner, px.data(), px.size(), 3, 3, 1, 3, 0, 512, &r), 5u);
  EXPECT_EQ(r, 0u);
}

TEST(CInterface, ReadAndCopyRules) {
  Loaded l = load_fresh();
  const ScanApi& a = *l.api;
  uint64_t scanner = 0, result = 0;
  ASSERT_EQ(a.create(&scanner), 0u);
  std::vector<uint8_t> px(32 * 32, 128);
  ASSERT_EQ(a.scan(scanner, px.data(), px.size(), 32, 32, 1, 32, &result), 0u);

  barcode_info info;
  // Filled with a pattern first, so that the values checked below must have been written by the
  // call.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(a.result_info(result, &info), 0u);
  // A uniform grey frame holds no barcode, so index 0 is already past the end in the reads below.
  EXPECT_EQ(info.barcode_count, 0u);
  EXPECT_GT(info.json_length, 0u);

  // Past the end: 1 and a zeroed record whose reserved bytes are untouched.
  barcode_record rec;
  // With 0xEE in each byte, a zero shows a field the call cleared, and a remaining 0xEE one it
  // left alone.
  std::memset(&rec, 0xEE, sizeof rec);
  EXPECT_EQ(a.result_read(result, 0, &rec), 1u);
  EXPECT_EQ(rec.x0, 0.0);
  EXPECT_EQ(rec.support, 0u);
  EXPECT_EQ(rec.text_length, 0u);
  EXPECT_EQ(rec.format[0], 0);
  EXPECT_EQ(rec.format[23], 0);
  EXPECT_EQ(rec.reserved[0], 0xEE);
  EXPECT_EQ(rec.reserved[3], 0xEE);
  EXPECT_EQ(a.result_read(result, 0, nullptr), 1u);
  char t[8];
  EXPECT_EQ(a.copy_text(result, 0, t, sizeof t), 1u);
  EXPECT_EQ(a.copy_text(result, 0, nullptr, 8), 1u);
  // In a fresh library only the handles 1 and 2 have been given out, so 999 is unknown.
  EXPECT_EQ(a.copy_text(999, 0, t, sizeof t), 2u);

  // JSON copy: capacity equal to the length is short and writes nothing.
  std::string buf(info.json_length + 1, 'x');
  // json_length does not count the terminating zero, so a text of n bytes needs a capacity of n +
  // 1. With n the call returns 3 and leaves the buffer as it was, with no partial copy.
  EXPECT_EQ(a.copy_json(result, buf.data(), info.json_length), 3u);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(a.copy_json(result, buf.data(), info.json_length + 1), 0u);
  EXPECT_EQ(buf[info.json_length], '\0');
  EXPECT_EQ(buf[0], '{');
  EXPECT_EQ(a.copy_json(result, nullptr, 100), 1u);
}

TEST(CInterface, DocumentTopLevelKeys) {
  Loaded l = load_fresh();
  const ScanApi& a = *l.api;
  uint64_t scanner = 0, result = 0;
  ASSERT_EQ(a.create(&scanner), 0u);
  // 40 x 30 pixels of three bytes, so a row takes 120 bytes.
  std::vector<uint8_t> px(40 * 30 * 3, 200);
  ASSERT_EQ(a.scan_formats(scanner, px.data(), px.size(), 40, 30, 3, 120, 0, 1, &result), 0u);
  std::string text = a.json(result);
  auto doc = nlohmann::json::parse(text);
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted, so the expected lists are alphabetical and say
  // nothing about the order in the text itself.
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"elapsedMs", "localizationLimited", "mode", "multiple", "scan",
                                            "schemaVersion"}));
  EXPECT_EQ(text.find(' '), std::string::npos);
  // The parser makes an integer of a number without fraction or exponent, so the library has to
  // write even a whole number of milliseconds as "3.0".
  EXPECT_TRUE(doc["elapsedMs"].is_number_float());
  EXPECT_EQ(doc["mode"], "very-high");
  EXPECT_EQ(doc["schemaVersion"], 2);
  std::vector<std::string> scan_keys;
  for (auto it = doc["scan"].begin(); it != doc["scan"].end(); ++it) scan_keys.push_back(it.key());
  EXPECT_EQ(scan_keys, (std::vector<std::string>{"barcodes", "unfinished"}));

  // With diagnostics and no proposals: candidateIndex 0 and a full-frame window.
  ASSERT_EQ(a.scan_formats(scanner, px.data(), px.size(), 40, 30, 3, 120, DRAVIK_OPT_DIAGNOSTICS, 1, &result), 0u);
  doc = nlohmann::json::parse(a.json(result));
  ASSERT_TRUE(doc.contains("searchWindows"));
  EXPECT_EQ(doc["localization"]["proposals"], nlohmann::json::array());
  // Refers into doc, so it must not be used after doc is assigned again.
  const auto& w = doc["searchWindows"][0];
  EXPECT_EQ(w["candidateIndex"], 0);
  EXPECT_EQ(w["kind"], "full_frame_search");
  // The corners are the coordinates of the last pixels, 40 - 1 = 39 and 30 - 1 = 29, and not the
  // frame's width and height.
  EXPECT_EQ(w["polygon"], nlohmann::json::parse("[[0.0,0.0],[39.0,0.0],[39.0,29.0],[0.0,29.0]]"));
  // Every completed recovery pass leaves its document, and the scan unfinished.
  ASSERT_TRUE(doc.contains("recovery"));
  EXPECT_EQ(doc["recovery"]["additions"], nlohmann::json::array());
  EXPECT_EQ(doc["recovery"]["attempts"], nlohmann::json::array());
  EXPECT_EQ(doc["recovery"]["proposals"], nlohmann::json::array());
  EXPECT_EQ(doc["recovery"]["searchLimited"], true);
  EXPECT_TRUE(doc["recovery"]["extraMs"].is_number());
  EXPECT_EQ(doc["scan"]["unfinished"], true);
  EXPECT_EQ(doc["scan"]["reconciliation"]["truncated"], false);

  // Each library names its own mode in the document.
  for (const auto& p : library_paths()) {
    Loaded other = load_fresh(p.path);
    uint64_t s = 0, r = 0;
    ASSERT_EQ(other.api->create(&s), 0u);
    ASSERT_EQ(other.api->scan_formats(s, px.data(), px.size(), 40, 30, 3, 120, 0, 512, &r), 0u);
    auto d = nlohmann::json::parse(other.api->json(r));
    // Indexed by the mode number, from 0 for low to 3 for very-high, so the order has to follow
    // the modes of library_paths.
    const char* names[] = {"low", "medium", "high", "very-high"};
    EXPECT_EQ(d["mode"], names[p.mode]);
  }
}
