// The reference page of the result document and the frame report
// (docs/result-document.md) against real documents: every member of every object the
// scans below produce is listed in the page's table for that object.
//
// The page's tables are found by their "At:" lines, which name the places of an object
// in jq path form (`.scan.barcodes[]`; the frame report of a region session as
// `frame`, `frame.candidates[]`, ...), and their rows by the key in the first column,
// written `"key"`.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zint.h>

#include "include/dravik_stages.h"
#include "support/render.h"
#include "support/scan_fixtures.h"

using nlohmann::json;

namespace {

const std::string kPage = std::string(DRAVIK_SOURCE_DIR) + "/docs/result-document.md";

struct Grey {
  std::vector<uint8_t> px;
  uint32_t width = 0, height = 0;
};

Grey sample() {
  Grey g;
  int w = 0, h = 0, n = 0;
  unsigned char* p = stbi_load((std::string(DRAVIK_SOURCE_DIR) + "/examples/sample-ean13.png").c_str(), &w, &h, &n, 1);
  if (p) g.px.assign(p, p + size_t(w) * size_t(h)), g.width = uint32_t(w), g.height = uint32_t(h);
  stbi_image_free(p);
  return g;
}

// The result document of one scan through the scanning interface.
json document(const Grey& g, uint32_t options, uint32_t formats) {
  uint64_t scanner = 0, result = 0;
  EXPECT_EQ(dravik_create(&scanner), 0u);
  const uint32_t status =
      barcode_scan_formats(scanner, g.px.data(), g.px.size(), g.width, g.height, 1, g.width, options, formats, &result);
  EXPECT_EQ(status, 0u);
  barcode_info info{};
  barcode_result_info(result, &info);
  std::string text(info.json_length + 1, '\0');
  EXPECT_EQ(barcode_result_copy_json(result, text.data(), text.size()), 0u);
  text.resize(info.json_length);
  barcode_result_destroy(result);
  dravik_destroy(scanner);
  return json::parse(text, nullptr, false);
}

// The frame report of a region session's scan of the whole image.
json frame_report(const Grey& g) {
  const uint32_t id = regions_new();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(regions_prepare(id, g.width, g.height, 1, g.width), 0u);
  std::copy(g.px.begin(), g.px.end(), regions_input_ptr(id));
  const double w = double(g.width - 1), h = double(g.height - 1);
  const double quad[8] = {0, 0, w, 0, w, h, 0, h};
  std::copy(quad, quad + 8, regions_quads_ptr(id));
  EXPECT_EQ(regions_scan(id, 1, 0, 512, 8192, 200000, 2000000, 1024), 0u);
  const std::string text(reinterpret_cast<const char*>(regions_output_ptr(id)), regions_output_len(id));
  regions_destroy(id);
  return json::parse(text, nullptr, false);
}

// Every (object path, key) of a value, arrays written as [].
void members(const json& v, const std::string& path, std::set<std::pair<std::string, std::string>>& out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      out.insert({path.empty() ? "." : path, it.key()});
      members(it.value(), path + "." + it.key(), out);
    }
  } else if (v.is_array()) {
    for (const json& e : v) members(e, path + "[]", out);
  }
}

// The page's keys by object path: each "At:" line opens a table for its paths.
std::map<std::string, std::set<std::string>> page_keys() {
  std::ifstream in(kPage);
  std::map<std::string, std::set<std::string>> keys;
  std::vector<std::string> paths;
  const std::regex path_re("`([^`]+)`");
  const std::regex row_re("^\\| `\"([^\"]+)\"` \\|");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.rfind("At: ", 0) == 0) {
      paths.clear();
      for (auto it = std::sregex_iterator(line.begin(), line.end(), path_re); it != std::sregex_iterator(); ++it)
        paths.push_back((*it)[1]);
    } else if (line.rfind("#", 0) == 0) {
      paths.clear();
    } else if (std::regex_search(line, m, row_re)) {
      for (const std::string& p : paths) keys[p].insert(m[1]);
    }
  }
  return keys;
}

}  // namespace

TEST(ResultDocumentPage, ListsEveryMemberOfRealDocuments) {
  const Grey ean = sample();
  ASSERT_GT(ean.width, 0u);
  std::vector<std::pair<std::string, json>> documents = {
      {"EAN-13 alone", document(ean, 0, DRAVIK_FORMAT_EAN13)},
      {"all formats", document(ean, DRAVIK_OPT_READ_ADDONS, DRAVIK_FORMAT_ALL)},
      {"all formats, diagnostics", document(ean, DRAVIK_OPT_DIAGNOSTICS | DRAVIK_OPT_READ_ADDONS, DRAVIK_FORMAT_ALL)},
  };
  // Multi-format reads carrying every optional member: raw bytes, structured append with
  // a parity byte and with an identifier, reader initialisation, an EAN add-on; and a
  // located, unread symbol (a region).
  struct Symbol {
    const char* what;
    int symbology;
    std::string data;
    dravik_test::ZintOptions options;
  };
  dravik_test::ZintOptions qr_part, aztec_part, init;
  qr_part.structapp_index = 1, qr_part.structapp_count = 2, qr_part.eci = 26;
  aztec_part.structapp_index = 2, aztec_part.structapp_count = 3, aztec_part.structapp_id = "ID7";
  init.output_options = READER_INIT;
  const Symbol symbols[] = {
      {"QR Code part with ECI", BARCODE_QRCODE, "\xC3\xA9t\xC3\xA9", qr_part},
      {"Aztec part with identifier", BARCODE_AZTEC, "PART TWO", aztec_part},
      {"Data Matrix, reader initialisation", BARCODE_DATAMATRIX, "HELLO", init},
      {"EAN-13 with add-on", BARCODE_EANX, "590123412345+12", {}},
  };
  for (const Symbol& s : symbols) {
    const auto frame = dravik_test::symbol_frame(s.symbology, s.data, {}, s.options);
    ASSERT_TRUE(frame) << s.what;
    const Grey g{frame->grey, frame->width, frame->height};
    documents.push_back({s.what, document(g, DRAVIK_OPT_DIAGNOSTICS | DRAVIK_OPT_READ_ADDONS, DRAVIK_FORMAT_ALL)});
  }
  {
    // A Data Matrix with its interior scrambled: the border is found, the data is not read.
    auto m = dravik_test::zint_matrix(BARCODE_DATAMATRIX, "SCRAMBLED DATA 1234567890", {}, 30);
    ASSERT_TRUE(m);
    uint32_t state = 3;
    for (int r = 1; r < m->rows - 1; ++r)
      for (int c = 1; c < m->cols - 1; ++c) {
        state = state * 1664525u + 1013904223u;
        m->set(r, c, (state >> 31) != 0);
      }
    dravik_test::Canvas canvas(320, 240, 230.0f);
    dravik_test::RenderStyle style;
    style.quiet_zone = 4;
    dravik_test::render(canvas, *m, dravik_test::Homography::placed(m->cols, m->rows, 4.0, 0.0, 160, 120), style);
    const Grey g{dravik_test::to_grey_bytes(canvas), canvas.width, canvas.height};
    documents.push_back({"unread Data Matrix", document(g, DRAVIK_OPT_DIAGNOSTICS, DRAVIK_FORMAT_ALL)});
  }

  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& [what, doc] : documents) {
    ASSERT_TRUE(doc.is_object()) << what;
    members(doc, "", seen);
  }
  const json report = frame_report(ean);
  ASSERT_TRUE(report.is_object());
  members(report, "frame", seen);

  const auto keys = page_keys();
  ASSERT_FALSE(keys.empty()) << kPage;
  for (const auto& [path, key] : seen) {
    const auto it = keys.find(path);
    EXPECT_TRUE(it != keys.end() && it->second.count(key)) << "\"" << key << "\" of " << path << " is not on " << kPage;
  }
  // What the documents above must have shown for the check to mean something.
  for (const auto& [path, key] : std::set<std::pair<std::string, std::string>>{
           {".scan.barcodes[]", "bytes"},
           {".scan.barcodes[]", "eanAddOn"},
           {".scan.barcodes[]", "readerInitialization"},
           {".scan.barcodes[].structuredAppend", "id"},
           {".scan.barcodes[].structuredAppend", "parity"},
           {".scan.regions[]", "localizationScore"},
           {".scan.candidates[].work", "paths"},
           {"frame.candidates[].work", "extrema_decoder_calls"},
           {".recovery", "searchLimited"},
       })
    EXPECT_TRUE(seen.count({path, key})) << path << " " << key;
}
