// PDF417 grid assembly and the detector: indicator and cell votes, and symbols read from
// whole frames directly and through barcode_scan_formats.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <set>

#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include "multiformat/pdf417.h"
#include "support/library.h"
#include "support/pdf417_fixtures.h"
#include "support/sanitized.h"

namespace bm = barcode_multiformat;
namespace pdf = barcode_multiformat::pdf417;
using dravik_test::ModuleMatrix;

// ---- Grid assembly -------------------------------------------------------------------------

namespace {

pdf::Row indicator_row(unsigned cluster, std::optional<uint64_t> left, std::optional<uint64_t> right,
                       size_t cells = 1) {
  pdf::Row r;
  r.cluster = cluster;
  r.left = left;
  r.right = right;
  r.cells.assign(cells, {true, 5});
  return r;
}

}  // namespace

TEST(Pdf417Grid, IndicatorVotes) {
  // Kind 0 (R − 1) / 3, kind 1 3 × level + (R − 1) mod 3, kind 2 C − 1, from the clusters'
  // left indicators.
  std::vector<pdf::Row> rows;
  for (int i = 0; i < 3; ++i) rows.push_back(indicator_row(0, 14 + 30 * i, std::nullopt));
  for (int i = 0; i < 3; ++i) rows.push_back(indicator_row(0, 15 + 30 * i, std::nullopt));
  rows.push_back(indicator_row(1, 30 + 2, std::nullopt));
  rows.push_back(indicator_row(1, 60 + 2, std::nullopt));
  rows.push_back(indicator_row(2, 30 + 4, std::nullopt));
  rows.push_back(indicator_row(2, 4, std::nullopt));
  EXPECT_EQ(pdf::group_metadata(rows, false), (pdf::Metadata{48, 5, 2}));
  EXPECT_EQ(pdf::group_metadata(rows, true), std::nullopt);  // 15 has exactly half of kind 0
  rows.push_back(indicator_row(0, 15, std::nullopt));
  EXPECT_EQ(pdf::group_metadata(rows, true), (pdf::Metadata{48, 5, 2}));
  // Right indicators carry the kind of the cluster before: cluster 1's right is kind 0.
  const std::vector<pdf::Row> right = {indicator_row(1, std::nullopt, 15), indicator_row(2, std::nullopt, 2),
                                       indicator_row(0, std::nullopt, 4)};
  EXPECT_EQ(pdf::group_metadata(right, false), (pdf::Metadata{48, 5, 2}));
  EXPECT_EQ(pdf::group_metadata(right, true), std::nullopt);  // one vote each
  EXPECT_EQ(pdf::group_metadata(std::vector<pdf::Row>{indicator_row(0, 1, std::nullopt)}, false), std::nullopt);

  struct Case {
    unsigned a, b, c;
    std::optional<pdf::Metadata> md;
  };
  const Case cases[] = {
      {0, 2, 2, pdf::Metadata{3, 3, 2}}, {0, 0, 2, std::nullopt},      {0, 1, 2, std::nullopt},  // R = 1, 2
      {5, 27, 2, std::nullopt},          {5, 26, 29, pdf::Metadata{18, 30, 512}},             // level 9, 8
      {29, 2, 10, std::nullopt},         {29, 2, 9, pdf::Metadata{90, 10, 2}},                // R × C > 928
      {0, 8, 1, std::nullopt},           {0, 5, 2, pdf::Metadata{3, 3, 4}},                   // E ≥ R × C
  };
  for (const Case& c : cases) {
    const std::vector<pdf::Row> r = {indicator_row(0, c.a, std::nullopt), indicator_row(1, c.b, std::nullopt),
                                     indicator_row(2, c.c, std::nullopt)};
    EXPECT_EQ(pdf::group_metadata(r, false), c.md) << c.a << " " << c.b << " " << c.c;
  }
}

TEST(Pdf417Grid, CellVotesAndErasures) {
  const pdf::Metadata md{3, 2, 2};
  auto row = [](unsigned cluster, uint64_t left, std::optional<uint64_t> right, std::vector<pdf::Cell> cells) {
    pdf::Row r;
    r.cluster = cluster;
    r.left = left;
    r.right = right;
    r.cells = std::move(cells);
    return r;
  };
  const std::vector<pdf::Row> rows = {
      row(0, 0, std::nullopt, {{true, 7}, {true, 8}}),   row(0, 0, std::nullopt, {{true, 9}, {true, 8}}),
      row(1, 1, std::nullopt, {{true, 3}, {false, 0}}),  row(1, 1, 61, {{true, 4}, {true, 4}}),  // disagrees
      row(0, 0, std::nullopt, {{true, 1}}),                                                      // wrong width
      row(2, 90, std::nullopt, {{true, 1}, {true, 1}}),                                          // row 9 ≥ R
      // Row 2: cell 4 read by one row where two read nothing, cell 5 by two where one did.
      row(2, 0, std::nullopt, {{true, 5}, {true, 6}}),   row(2, 0, std::nullopt, {{false, 0}, {false, 0}}),
      row(2, 0, std::nullopt, {{false, 0}, {true, 6}}),
  };
  std::vector<std::pair<uint32_t, uint32_t>> votes;
  std::vector<uint64_t> codewords;
  std::vector<size_t> erasures;
  const pdf::Disputes disputes = pdf::vote_cells(rows, md, votes, codewords, erasures);
  EXPECT_EQ(disputes.contested, 1u);  // cell 0: 7 and 9
  EXPECT_EQ(disputes.lone, 1u);       // cell 4
  EXPECT_EQ(codewords, (std::vector<uint64_t>{9, 8, 3, 0, 5, 6}));
  EXPECT_EQ(erasures, (std::vector<size_t>{3}));
}

TEST(Pdf417Grid, CorrectionsThatSpendTheCheckCodewords) {
  // Erasures cost one check codeword, errors two; with fewer than two left unused the
  // grid stands only on uncontested cells, and with none left unused only when no cell
  // rests on a lone row's reading either.
  struct Case {
    size_t erasures, corrected, check, contested, lone;
    bool stands;
  };
  const Case cases[] = {
      {0, 0, 2, 5, 0, true},  {0, 1, 2, 0, 0, true},  {0, 1, 2, 1, 0, false},  // level 0: one error spends both
      {2, 2, 2, 0, 0, true},  {2, 2, 2, 2, 0, false},                          // two erasures spend both
      {6, 6, 8, 3, 0, true},  {7, 7, 8, 3, 0, false}, {8, 8, 8, 4, 0, false}, {8, 8, 8, 0, 0, true},
      {4, 6, 8, 1, 0, false}, {2, 4, 8, 1, 0, true},  // errors beside erasures: 4 + 2 × 2, 2 + 2 × 2
      {0, 3, 8, 9, 0, true},  {0, 4, 8, 1, 0, false},
      // Lone readings matter only where nothing is left unused.
      {8, 8, 8, 0, 1, false}, {6, 7, 8, 0, 2, false}, {7, 7, 8, 0, 3, true},  {6, 6, 8, 0, 5, true},
      {0, 0, 2, 0, 4, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pdf::confirmed(c.erasures, c.corrected, c.check, {c.contested, c.lone}), c.stands)
        << c.erasures << " " << c.corrected << " " << c.check << " " << c.contested << " " << c.lone;
}

TEST(Pdf417Grid, CorrectedCodewordsFitTheLinesAcrossTheirCells) {
  // What a line shows across a cell against a corrected codeword: its own modules, under a
  // dark line or a light scratch, a stain, and edges moved over module centres fit; the
  // modules of another codeword of the cluster do not, nor changes of both colours.
  constexpr uint8_t L = pdf::kLightSeen, D = pdf::kDarkSeen, B = L | D;
  const auto seen_of = [](unsigned cluster, uint64_t value) {
    std::array<uint8_t, 17> seen{};
    for (size_t k = 0; k < 17; ++k) seen[k] = (bm::pdf417::PDF417_CLUSTER_PATTERNS[cluster][value] >> (16 - k)) & 1u ? D : L;
    return seen;
  };
  using Edit = std::function<void(std::array<uint8_t, 17>&)>;
  const auto paint = [](size_t from, size_t to, uint8_t colour) {
    return Edit([=](std::array<uint8_t, 17>& s) { std::fill(s.begin() + from, s.begin() + to, colour); });
  };
  const auto flip = [](std::vector<size_t> at) {
    return Edit([at](std::array<uint8_t, 17>& s) { for (size_t k : at) s[k] = s[k] == D ? L : D; });
  };
  struct Case {
    const char* what;
    unsigned cluster;
    uint64_t value, shown;  // the corrected codeword, the codeword the line crosses
    Edit edit;
    bool fits;
  };
  const Case cases[] = {
      {"its own modules", 1, 551, 551, Edit(), true},
      {"a dark line over two modules", 1, 551, 551, paint(6, 8, D), true},
      {"a light scratch over three modules", 0, 12, 12, paint(9, 12, L), true},
      {"a stain over seven modules", 2, 802, 802, paint(4, 11, D), true},
      {"one module off beside a dark line", 1, 551, 551, Edit([](auto& s) { s[1] = s[1] == D ? L : D; s[9] = s[10] = D; }), true},
      {"edges seen in both colours", 0, 12, 12, Edit([](auto& s) { s[3] = s[4] = s[8] = B; }), true},
      {"a stain darkening modules here and there", 2, 802, 802, Edit([](auto& s) { s[3] = s[10] = s[12] = D; }), true},
      {"two modules off each way", 1, 551, 551, flip({2, 6, 8, 12}), false},
      {"a dark line and a light scratch", 2, 802, 802, Edit([](auto& s) { s[3] = s[4] = D; s[14] = s[15] = L; }), false},
      {"another codeword", 1, 551, 344, Edit(), false},
      {"another codeword", 0, 12, 237, Edit(), false},
      {"another codeword", 2, 802, 437, Edit(), false},
  };
  for (const Case& c : cases) {
    auto seen = seen_of(c.cluster, c.shown);
    if (c.edit) c.edit(seen);
    EXPECT_EQ(pdf::fits_line(c.value, c.cluster, seen), c.fits) << c.what << " " << c.value << " " << c.shown;
  }
}

// ---- The detector on whole frames -------------------------------------------------------

namespace {

// One decoded symbol as a host sees it.
struct Read {
  std::string format;
  std::string text;
  std::vector<uint8_t> bytes;
  bm::Quad polygon{};
  uint64_t support = 0;
  double error = 0;
};

struct Host {
  const dravik_test::ScanApi api;
  uint64_t scanner = 0;
  explicit Host(const dravik_test::Library& lib = dravik_test::very_high()) : api(lib) { api.create(&scanner); }
  ~Host() { api.destroy(scanner); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The reads of a grey frame, with only PDF417 requested unless `formats` says otherwise.
  std::vector<Read> scan(const dravik_test::PdfFrame& f, std::string* json_out = nullptr, uint32_t formats = 1u << 11,
                         uint32_t options = 0) const {
    uint64_t result = 0;
    EXPECT_EQ(api.scan_formats(scanner, f.grey.data(), f.grey.size(), f.width, f.height, 1, f.width, options,
                               formats, &result),
              0u);
    const std::string json = api.json(result);
    api.result_destroy(result);
    if (json_out) *json_out = json;
    std::vector<Read> out;
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.contains("scan")) return out;
    for (const auto& b : doc["scan"]["barcodes"]) {
      Read r;
      r.format = b.value("format", "");
      r.text = b.value("text", "");
      if (b.contains("bytes"))
        for (const auto& v : b["bytes"]) r.bytes.push_back(v.get<uint8_t>());
      const auto& p = b["polygon"];
      for (size_t i = 0; i < 4 && i < p.size(); ++i) r.polygon[i] = {p[i][0].get<float>(), p[i][1].get<float>()};
      r.support = b.value("support", uint64_t{0});
      r.error = b.value("error", 0.0);
      out.push_back(std::move(r));
    }
    return out;
  }
};

const Host& host() {
  static const Host h;
  return h;
}

// Largest distance from a true corner to the nearest polygon corner, along the symbol's
// rows (first) and across them (second).
std::pair<float, float> corner_error(const bm::Quad& polygon, const bm::Quad& truth) {
  const float rx = truth[1].x - truth[0].x, ry = truth[1].y - truth[0].y;
  const float len = std::hypot(rx, ry);
  const float ux = rx / len, uy = ry / len;
  float along = 0, across = 0;
  for (const bm::Point& t : truth) {
    float best = 1e9f, ba = 0, bc = 0;
    for (const bm::Point& p : polygon) {
      const float dx = p.x - t.x, dy = p.y - t.y;
      if (std::hypot(dx, dy) < best) {
        best = std::hypot(dx, dy);
        ba = std::fabs(dx * ux + dy * uy);
        bc = std::fabs(-dx * uy + dy * ux);
      }
    }
    along = std::max(along, ba);
    across = std::max(across, bc);
  }
  return {along, across};
}

}  // namespace

TEST(Pdf417Detect, CleanUprightSymbolNeedsOnlyTheFirstPass) {
  const auto m = dravik_test::pdf417_matrix(BARCODE_PDF417, "Upright and clean", 2, 4);
  ASSERT_TRUE(m);
  dravik_test::PdfStyle style;
  const auto frame = dravik_test::pdf417_frame(*m, style);
  const pdf::Stages before = pdf::stages();
  bm::regions::Regions regions;
  const auto found = pdf::detect(frame.grey, frame.width, frame.height, regions);
  const pdf::Stages after = pdf::stages();
  EXPECT_EQ(after.first_passes - before.first_passes, 1u);
  EXPECT_EQ(after.dense_passes, before.dense_passes);
  EXPECT_EQ(after.late_dense_passes, before.late_dense_passes);
  EXPECT_FALSE(found.limited);
  ASSERT_EQ(found.detections.size(), 1u);
  const bm::Detection& d = found.detections[0];
  EXPECT_EQ(d.format, "PDF417");
  EXPECT_EQ(d.text, "Upright and clean");
  EXPECT_EQ(d.bytes, (std::vector<uint8_t>{'U', 'p', 'r', 'i', 'g', 'h', 't', ' ', 'a', 'n', 'd', ' ', 'c', 'l',
                                           'e', 'a', 'n'}));
  EXPECT_EQ(d.error, 0.0f);
  // Rows 9 pixels high, lines every 5 pixels in the first pass.
  EXPECT_GE(d.support, uint64_t(m->rows));
  EXPECT_LE(d.support, uint64_t(m->rows * 9 / 5 + 1));
  const auto [along, across] = corner_error(d.polygon, frame.truth);
  EXPECT_LE(along, 3.0f);
  EXPECT_LE(across, 3.0f + 5.0f);
  // Its region is the decoded symbol's.
  ASSERT_EQ(regions.regions.size(), 1u);
  EXPECT_GE(bm::regions::region_coverage(regions.regions[0].polygon, d.polygon), 0.85f);
}

TEST(Pdf417Detect, FramesWithoutSymbols) {
  bm::regions::Regions regions;
  const pdf::Stages before = pdf::stages();
  std::vector<uint8_t> grey(64 * 48, 200);
  EXPECT_TRUE(pdf::detect(grey, 64, 48, regions).detections.empty());
  EXPECT_TRUE(pdf::detect(grey, 64, 0, regions).detections.empty());
  EXPECT_TRUE(pdf::detect(grey, 65, 48, regions).detections.empty());  // too few bytes
  EXPECT_TRUE(pdf::detect({}, 0, 0, regions).detections.empty());
  std::mt19937 rng(5);
  for (auto& v : grey) v = uint8_t(rng());
  EXPECT_TRUE(pdf::detect(grey, 64, 48, regions).detections.empty());
  EXPECT_TRUE(regions.regions.empty());
  EXPECT_EQ(pdf::stages().dense_passes, before.dense_passes);
  EXPECT_EQ(pdf::stages().late_dense_passes, before.late_dense_passes);
}

TEST(Pdf417Detect, ThroughTheScanningInterface) {
  struct Case {
    int symbology;
    std::string data;
    int level, cols, rows;
    double px, degrees;
    uint32_t width = 640, height = 480;
    double blur = 0.3;
  };
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += char(i * 37 + 11);
  std::string digits;
  for (int i = 0; i < 60; ++i) digits += char('0' + (i * 7 + 3) % 10);
  const Case cases[] = {
      {BARCODE_PDF417, "Level zero, one column!", 0, 1, 0, 3, 0},
      {BARCODE_PDF417, "Mixed: a-b/c, #1 & 50% off; [ok]", 4, 6, 0, 2, 90},
      {BARCODE_PDF417, digits, 0, 4, 0, 3, 180},
      {BARCODE_PDF417, bytes, 5, 5, 0, 2, 270},
      {BARCODE_PDF417, "thirty columns", 8, 30, 0, 2, 0, 1280, 720},
      {BARCODE_PDF417, "ninety rows", 1, 1, 90, 2, 0, 1280, 720},
      {BARCODE_PDF417, "three rows", 0, 6, 3, 3, 180},
      {BARCODE_PDF417COMP, "Truncated symbol 123", 3, 4, 0, 3, 0},
      {BARCODE_PDF417COMP, bytes, 2, 6, 0, 2, 90},
      {BARCODE_PDF417COMP, digits, 4, 3, 0, 3, 270, 640, 480, 0.4},
      {BARCODE_PDF417, "four pixels a module", 1, 2, 0, 4, 0, 1280, 720},
      {BARCODE_PDF417, "blurred by 0.4 module", 3, 3, 0, 3, 90, 640, 480, 0.4},
      {BARCODE_PDF417, "level six " + digits, 6, 8, 0, 2, 180, 1280, 720},
      {BARCODE_PDF417, "level seven", 7, 10, 0, 2, 90, 1280, 720},
  };
  for (const Case& c : cases) {
    const auto m = dravik_test::pdf417_matrix(c.symbology, c.data, c.level, c.cols, c.rows);
    ASSERT_TRUE(m) << c.data;
    dravik_test::PdfStyle style;
    style.width = c.width, style.height = c.height;
    style.px_per_module = c.px, style.degrees = c.degrees, style.blur = c.blur;
    const auto frame = dravik_test::pdf417_frame(*m, style);
    std::string json;
    const auto reads = host().scan(frame, &json);
    ASSERT_EQ(reads.size(), 1u) << c.data << " " << c.degrees << "\n" << json;
    const Read& r = reads[0];
    EXPECT_EQ(r.format, "PDF417");
    EXPECT_EQ(r.text, dravik_test::latin1(c.data));
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(c.data.begin(), c.data.end()));
    EXPECT_GE(r.support, uint64_t(m->rows) / 2) << c.data;
    // Error: the corrected codewords. On a clean frame those are the cells of rows that no
    // line of the first pass crossed, read as erasures.
    const uint32_t lines = (c.degrees == 90 || c.degrees == 270) ? c.width : c.height;
    if (3 * c.px >= double(lines / 96)) EXPECT_EQ(r.error, 0.0) << c.data;
    EXPECT_LE(r.error, double(2 << c.level)) << c.data;
    // Along the rows the polygon ends at the start and stop patterns; across them at the
    // outermost scan lines, at most a line spacing inside.
    const auto [along, across] = corner_error(r.polygon, frame.truth);
    EXPECT_LE(along, 3.0f) << c.data;
    EXPECT_LE(across, 3.0f + float(lines / 96)) << c.data;
  }
}

TEST(Pdf417Detect, PaintedRowsAreErasures) {
  // 24 rows of 4 columns, 64 check codewords: five painted rows are 20 erasures.
  const auto m = dravik_test::pdf417_matrix(BARCODE_PDF417, "Painted over, read through erasures", 5, 4, 24);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->rows, 24);
  dravik_test::PdfStyle style;
  style.painted_rows = {2, 7, 12, 17, 22};
  const auto frame = dravik_test::pdf417_frame(*m, style);
  const auto reads = host().scan(frame);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "Painted over, read through erasures");
  EXPECT_GE(reads[0].error, 20.0);
  EXPECT_LE(reads[0].error, 64.0);
}

TEST(Pdf417Detect, DamageBeyondTheCheckCodewordsLeavesARegion) {
  // 8 check codewords; three painted rows of 4 columns are 12 erasures.
  const auto m = dravik_test::pdf417_matrix(BARCODE_PDF417, "Too much damage", 2, 4, 10);
  ASSERT_TRUE(m);
  dravik_test::PdfStyle style;
  style.painted_rows = {3, 4, 6};
  const auto frame = dravik_test::pdf417_frame(*m, style);
  EXPECT_TRUE(host().scan(frame).empty());
  const dravik_test::MultiApi multi(dravik_test::very_high());
  MultiSession* s = multi.create();
  ASSERT_EQ(multi.prepare(s, frame.width, frame.height), 0u);
  std::copy(frame.grey.begin(), frame.grey.end(), multi.input(s));
  ASSERT_EQ(multi.scan(s, 1u << 11, 0), 0u);
  const auto doc = nlohmann::json::parse(multi.document(s));
  multi.free(s);
  EXPECT_TRUE(doc["barcodes"].empty());
  ASSERT_EQ(doc["regions"].size(), 1u) << doc.dump();
  EXPECT_EQ(doc["regions"][0]["format"], "PDF417");
  bm::Quad region{};
  for (size_t i = 0; i < 4; ++i)
    region[i] = {doc["regions"][0]["polygon"][i][0].get<float>(), doc["regions"][0]["polygon"][i][1].get<float>()};
  EXPECT_GE(bm::regions::overlap(region, frame.truth), 0.8f);
}

TEST(Pdf417Detect, EqualTextsApartAndOneSymbolFoundTwice) {
  const auto m = dravik_test::pdf417_matrix(BARCODE_PDF417, "Twin", 2, 2);
  ASSERT_TRUE(m);
  dravik_test::PdfStyle left, right;
  left.width = right.width = 1280, left.height = right.height = 720;
  left.cx = 320, right.cx = 960, right.degrees = 180;
  const auto twins = dravik_test::pdf417_frame({{*m, left}, {*m, right}});
  const auto reads = host().scan(twins);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].text, "Twin");
  EXPECT_EQ(reads[1].text, "Twin");
  EXPECT_GT(std::fabs(reads[0].polygon[0].x - reads[1].polygon[0].x), 300.0f);

  // A damaged symbol leaves its region uncovered, so the dense pass runs and reads the
  // clean one a second time: it is reported once.
  const auto damaged = dravik_test::pdf417_matrix(BARCODE_PDF417, "Damaged", 1, 3, 8);
  ASSERT_TRUE(damaged);
  right.painted_rows = {2, 3, 5};
  const auto frame = dravik_test::pdf417_frame({{*m, left}, {*damaged, right}});
  const pdf::Stages before = pdf::stages();
  bm::regions::Regions regions;
  const auto found = pdf::detect(frame.grey, frame.width, frame.height, regions);
  EXPECT_EQ(pdf::stages().dense_passes - before.dense_passes, 1u);
  ASSERT_EQ(found.detections.size(), 1u);
  EXPECT_EQ(found.detections[0].text, "Twin");
  // The damaged symbol stays a region.
  EXPECT_TRUE(std::any_of(regions.regions.begin(), regions.regions.end(), [&](const bm::regions::Region& r) {
    return r.format == "PDF417" && bm::regions::overlap(r.polygon, frame.truth) >= 0.8f;
  }));
}

TEST(Pdf417Detect, RobustnessPayloadsKeepTheirBytes) {
  const std::string hostile("A\0\x01\x1f\"\\\x7f\x80\xc3\xff\n\tZ", 13);
  for (const std::string& data : {std::string("robustness"), hostile}) {
    const auto m = dravik_test::pdf417_matrix(BARCODE_PDF417, data);
    ASSERT_TRUE(m);
    for (double px : {2.0, 3.0}) {
      dravik_test::PdfStyle style;
      style.px_per_module = px;
      const auto reads = host().scan(dravik_test::pdf417_frame(*m, style));
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0].bytes, std::vector<uint8_t>(data.begin(), data.end()));
      EXPECT_EQ(reads[0].text, dravik_test::latin1(data));
    }
  }
}

TEST(Pdf417Detect, ReadRates) {
  // Random symbols in cluttered frames: levels 0 to 8, 1 to 30 columns, text, bytes or
  // digits, plain or truncated, 2 to 4 pixels a module, quarter turns, blur up to 0.4
  // module, noise 4; then the same with a 10° tilt about the vertical axis.
  std::mt19937 rng(20261215);
  const auto random_case = [&](double tilt) {
    for (;;) {
      const int level = int(rng() % 9);
      const int cols = 1 + int(rng() % 30);
      const double px = 2.0 + double(rng() % 3);
      const bool wide = rng() % 2;
      const uint32_t w = wide ? 1280 : 640, h = wide ? 720 : 480;
      std::string data;
      const int kind = int(rng() % 3), len = 4 + int(rng() % 40);
      for (int i = 0; i < len; ++i)
        data += kind == 0 ? char('A' + rng() % 58) : kind == 1 ? char(rng() % 256) : char('0' + rng() % 10);
      const int symbology = rng() % 4 == 0 ? BARCODE_PDF417COMP : BARCODE_PDF417;
      const auto m = dravik_test::pdf417_matrix(symbology, data, level, cols);
      if (!m) continue;
      dravik_test::PdfStyle style;
      style.width = w, style.height = h, style.px_per_module = px;
      style.degrees = 90.0 * double(rng() % 4);
      style.blur = 0.4 * double(rng() % 5) / 4.0;
      style.tilt = tilt;
      style.seed = rng();
      const bool turned = style.degrees == 90 || style.degrees == 270;
      const double along = m->cols * px + 8 * px, across = m->rows * 3 * px + 8 * px;
      if ((turned ? across : along) > w || (turned ? along : across) > h) continue;
      return std::make_pair(dravik_test::pdf417_frame(*m, style), data);
    }
  };
  for (double tilt : {0.0, 10.0}) {
    int read = 0, total = 0, repeated = 0;
    // Sanitizer builds check the first ten cases.
    for (int i = 0; i < (dravik_test::sanitized() ? 10 : 40); ++i) {
      const auto [frame, data] = random_case(tilt);
      const std::vector<uint8_t> bytes(data.begin(), data.end());
      const auto reads = host().scan(frame);
      ++total;
      read += !reads.empty();
      repeated += reads.size() > 1;
      for (const Read& r : reads) EXPECT_EQ(r.bytes, bytes);  // never a misread
    }
    std::printf("PDF417 read rate, tilt %g deg: %d / %d (%d reported more than once)\n", tilt, read, total,
                repeated);
    if (tilt == 0.0) EXPECT_GE(read, total * 8 / 10);
  }
}

TEST(Pdf417Detect, OneSymbolAcrossABandIsOneRead) {
  // 39 rows of 2 columns, 64 check codewords: a band over 10 middle rows parts the rows
  // into two groups, each of which decodes with the other half erased.
  const auto m = dravik_test::pdf417_matrix(BARCODE_PDF417, "Banded across the middle", 5, 2, 30);
  ASSERT_TRUE(m);
  for (double degrees : {0.0, 90.0, 180.0}) {
    SCOPED_TRACE(degrees);
    dravik_test::PdfStyle style;
    style.degrees = degrees;
    for (int r = m->rows / 2 - 5; r < m->rows / 2 + 5; ++r) style.painted_rows.push_back(r);
    const auto frame = dravik_test::pdf417_frame(*m, style);
    const auto reads = host().scan(frame);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].text, "Banded across the middle");
    // The outline holds both parts: the whole symbol.
    EXPECT_GE(bm::regions::region_coverage(frame.truth, reads[0].polygon), 0.9f);
  }
  // Two copies of one symbol, one above the other with a gap, are two symbols.
  const auto twin = dravik_test::pdf417_matrix(BARCODE_PDF417, "Stacked twins", 2, 2, 8);
  ASSERT_TRUE(twin);
  dravik_test::PdfStyle upper, lower;
  const double height = twin->rows * upper.row_height * upper.px_per_module;
  upper.cy = 240 - height / 2 - 8, lower.cy = 240 + height / 2 + 8;
  const auto stacked = dravik_test::pdf417_frame({{*twin, upper}, {*twin, lower}});
  const auto reads = host().scan(stacked);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_GT(std::fabs(reads[0].polygon[0].y - reads[1].polygon[0].y), float(height));
}

TEST(Pdf417Detect, OutlinesHoldOnlyTheirOwnRows) {
  // A small symbol just above a larger one of as many columns: rows of the upper symbol
  // that carry the same column indicator pass the lower one's size test, but they lie a
  // symbol's height from where the lower symbol's row numbers go. Each outline holds its
  // own symbol's rows only.
  const auto lower = dravik_test::pdf417_matrix(BARCODE_PDF417, "The lower symbol, of as many columns", 3, 4, 16);
  ASSERT_TRUE(lower);
  struct Case {
    int upper_rows, gap;  // gap in modules
  };
  for (const Case& c : {Case{3, 2}, Case{3, 16}, Case{4, 8}, Case{6, 2}}) {
    SCOPED_TRACE(std::to_string(c.upper_rows) + " rows above, gap " + std::to_string(c.gap));
    const auto upper = dravik_test::pdf417_matrix(BARCODE_PDF417, "Upper one", 0, 4, c.upper_rows);
    ASSERT_TRUE(upper);
    dravik_test::PdfStyle a, b;
    const double px = a.px_per_module, up = upper->rows * a.row_height * px, low = lower->rows * b.row_height * px;
    const double top = 240 - (up + low + c.gap * px) / 2;
    a.cy = top + up / 2, b.cy = top + up + c.gap * px + low / 2;
    const auto frame = dravik_test::pdf417_frame({{*upper, a}, {*lower, b}});
    const auto reads = host().scan(frame);
    ASSERT_EQ(reads.size(), 2u);
    // Each outline keeps to its side of the middle of the gap.
    const double middle = top + up + c.gap * px / 2;
    for (const Read& r : reads)
      for (const bm::Point& p : r.polygon) EXPECT_EQ(p.y < middle, r.text == "Upper one") << r.text << " " << p.y;
  }
}

// ---- Fixtures of wrong reads found on mutated renders -------------------------------------

namespace {

dravik_test::PdfFrame fixture(const std::string& name) {
  const std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/misreads/" + name;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
  EXPECT_NE(px, nullptr) << path;
  dravik_test::PdfFrame f;
  if (!px) return f;
  f.grey.assign(px, px + size_t(w) * size_t(h));
  f.width = uint32_t(w), f.height = uint32_t(h);
  stbi_image_free(px);
  return f;
}

}  // namespace

TEST(Pdf417Detect, MisreadFixtures) {
  // Scanned as found, in every library. Each drawn PDF417 text is read at most once, at its
  // own place (x and y extent of the symbol), and no other PDF417 text is read.
  struct Drawn {
    std::string text;  // empty: any text of `digits` digits
    float x0, x1, y0, y1;
    size_t digits = 0;
  };
  struct Case {
    const char* file;
    uint32_t formats, options;
    std::vector<Drawn> drawn;
    size_t at_least;  // drawn symbols that must be read
  };
  const Case cases[] = {
      // A level-0 symbol read once with its two check codewords spent on erasures: any grid
      // passes that check, and this one had four characters wrong.
      {"pdf417-two-texts.png", 0x21E00, 0,
       {{"27TSQQU6A7UA168Y9XUSNVYCUJP68KO0EUEIZDRIB3MOR11RYM4EC05QGYMY", 1320, 1745, 50, 160}}, 1},
      // Eight erasures on eight check codewords gave a wholly wrong text.
      {"pdf417-wrong-text.png", 0x21E00, 1, {{"1B643L2WZMI8WF", 20, 1250, 0, 129}}, 0},
      // Rows of the upper symbol joined the lower one's group and stretched its outline.
      {"pdf417-outline.png", 0x21E00, 0,
       {{"930793128918876225449972378327009227822581735198788913673", 0, 540, 635, 728},
        {"45JR8PDDAYGXVRI72CXCESHXZHO9V6EE1UHJO0PT3Q4ELZ5B9YBVLYNK9CR", 0, 615, 770, 832}},
       2},
      // 105 digits upside down, noise: two rows unread spent all eight check codewords, and a
      // misread numeric latch made the rest text; other lines read those rows otherwise.
      {"pdf417-numeric-as-text.png", 0x27FFF, 2, {{"", 20, 340, 20, 115, 105}}, 0},
      // Nine tiled symbols: a straightened crop of the lower middle one filled 32 erased
      // cells against what other lines read there. Its own text has every data codeword read.
      // The upper left one, turned, is read from the crop with parallel sides (its stop
      // strip was found over less of it than its start strip).
      {"pdf417-tiled-wrong.png", 0x21E00, 0,
       {{"Tv:JQw6H&N=H,vR#!v9X", 15, 715, 15, 180},
        {"WKN4DZ1XD9WSFXQNMO", 330, 700, 275, 365},
        {"868228434833292919", 835, 1465, 135, 200},
        {"PN0JD8", 1495, 2480, 235, 318},
        {"I+6jNfZf4", 340, 705, 190, 255},
        {"%bZ.=Kfe<jP4n/", 700, 1470, 280, 380}},
       6},
      // The lower symbol is cut by the frame after three rows; a row of the symbol above
      // with its numbers joined them and made up the erased cells: one character was added.
      {"pdf417-added-char.png", 0x27FFF, 0,
       {{"EFOK795Z98LOSQFNBDJGJ3QQTDH44O9NWV9Y", 0, 620, 20, 300}, {"075813221754062", 0, 480, 300, 346}}, 1},
      // The left part of five tiled symbols: rows of the upper symbol, of as many columns,
      // lay in the lower one's group and its outline covered 29 % of the upper one.
      // 25 digits under a grey stain band: no other text of it.
      {"pdf417-stain-as-databar.png", 0x27FFF, 0, {{"", 20, 350, 20, 130, 25}}, 0},
      // A light scratch across the data columns, turned: the drawn text or nothing.
      {"pdf417-scratch-lost.png", 0x27FFF, 0, {{"Hello world 12345", 20, 355, 20, 140}}, 0},
      // A light scratch two modules wide across the first data column: rows whose lines
      // lost a bar there were dropped, the eight erasures left spent all eight check
      // codewords, and two cells that a few lines misread gave a wrong text.
      {"pdf417-scratch-wrong-text.png", 0x27FFF, 0, {{"Hello world 12345", 20, 350, 20, 130}}, 0},
      // Undamaged, level 4, 3 px, blur 0.8 px, turned 3°: the stop strip was found over less
      // of the symbol than the start strip, and the crop through that uneven outline slanted
      // the rows across its lines; the crop with parallel sides reads it.
      {"pdf417-clean-turned-blur-lost.png", 0x27FFF, 0,
       {{"PDF417 label sample line with more text 0123456789", 20, 460, 20, 195}}, 1},
      // Level 2, a dark line two modules wide down the second data column: the lines of one
      // row read it there as another codeword of the row's cluster, the other rows read
      // nothing there, and the correction spent all eight check codewords on those cells.
      // The codewords it filled in fit none of the lines across them.
      {"pdf417-dark-line-wrong-text.png", 0x27FFF, 0, {{"Hello world 12345", 20, 350, 20, 130}}, 0},
      // Level 3, 2 px, a light scratch two modules wide down the third data column, turned
      // 3°: a crop through the upper eight of its twelve rows read one cell under the
      // scratch as another codeword on all three lines of its row and spent all sixteen
      // check codewords on the cells of the rows it cut off and two under the scratch; the
      // frame's lines read those rows otherwise.
      {"pdf417-scratch-crop-wrong-text.png", 0x27FFF, 0, {{"Label sample 5 with more text here", 10, 280, 10, 117}}, 0},
      // Level 1, 2 px, a light scratch, turned 3°, read from a crop whose fills the frame's
      // lines must not refuse: one frame line that drifts to the edge of a row the crop
      // itself crossed misreads the cell under the scratch, and in the other a frame line
      // split a codeword at the scratch and read three cells of the two columns.
      {"pdf417-scratch-crop-row-inside.png", 0x27FFF, 0, {{"Hello world 12345", 15, 235, 15, 85}}, 1},
      {"pdf417-scratch-crop-split-cell.png", 0x27FFF, 0, {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 15, 235, 25, 95}}, 1},
      {"pdf417-outline-neighbour-left.png", 0x21E00, 0,
       {{"JVNHvRJF,MbT5eZ.btVP8 no/H$?*MdHRR:/Vf<aGv1iTx?xs-!x", 30, 950, 130, 445},
        {"073542341915157", 30, 950, 25, 110}},
       2},
  };
  // Sanitizer builds scan with the very-high library only.
  for (const dravik_test::LibraryPath& path : dravik_test::sanitized_subset(dravik_test::library_paths(), 4)) {
    const Host h(dravik_test::loaded(path));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path.name) + " " + c.file);
      const auto frame = fixture(c.file);
      size_t read = 0;
      std::set<std::string> seen;
      for (const Read& r : h.scan(frame, nullptr, c.formats, c.options)) {
        if (r.format != "PDF417") continue;
        const auto d = std::find_if(c.drawn.begin(), c.drawn.end(), [&](const Drawn& x) {
          return x.text.empty() ? r.text.size() == x.digits && std::all_of(r.text.begin(), r.text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })
                                : x.text == r.text;
        });
        if (d == c.drawn.end()) {
          ADD_FAILURE() << "wrong text " << r.text;
          continue;
        }
        EXPECT_TRUE(seen.insert(r.text).second) << "read twice";
        for (const bm::Point& p : r.polygon) {
          EXPECT_GE(p.x, d->x0);
          EXPECT_LE(p.x, d->x1);
          EXPECT_GE(p.y, d->y0);
          EXPECT_LE(p.y, d->y1);
        }
        ++read;
      }
      EXPECT_GE(read, c.at_least);
    }
  }
}
