// PDF417 codeword patterns and row reading: the cluster tables and their inverse, the
// codeword reader on widths, sub-pixel edges, and the rows read on scan lines sampled
// across libzint symbols.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/error.h"
#include "multiformat/pdf417_rows.h"
#include "multiformat/row_threshold.h"
#include "support/pdf417_fixtures.h"
#include "support/render.h"

namespace bm = barcode_multiformat;
namespace pdf = barcode_multiformat::pdf417;
using dravik_test::ModuleMatrix;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Scan lines ----------------------------------------------------------------------------

// A row of modules with a light quiet zone, sampled at `ppm` pixels a module, blurred by
// σ = `blur_px` pixels, as grey bytes.
Bytes line_of(const std::vector<uint8_t>& modules, double ppm = 3.0, double blur_px = 1.0, int quiet = 10,
              bool quiet_after = true) {
  std::vector<uint8_t> padded(quiet, 0);
  padded.insert(padded.end(), modules.begin(), modules.end());
  if (quiet_after) padded.insert(padded.end(), quiet, 0);
  const size_t n = static_cast<size_t>(std::lround(padded.size() * ppm));
  const auto v = dravik_test::sample_modules(padded, ppm, 0.0, n, blur_px / ppm, 20.0f, 235.0f);
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(std::clamp(std::lround(v[i]), 0L, 255L));
  return out;
}

std::vector<uint8_t> matrix_row(const ModuleMatrix& m, int r) {
  std::vector<uint8_t> out(m.cols);
  for (int c = 0; c < m.cols; ++c) out[c] = m.at(r, c) ? 1 : 0;
  return out;
}

// Module runs of a codeword pattern (17 modules, bar first).
std::vector<uint8_t> pattern_modules(uint32_t pattern) {
  std::vector<uint8_t> out;
  for (int k = 16; k >= 0; --k) out.push_back((pattern >> k) & 1u);
  return out;
}

std::vector<uint8_t> widths_modules(std::initializer_list<int> widths) {
  std::vector<uint8_t> out;
  bool bar = true;
  for (int w : widths) {
    out.insert(out.end(), w, bar ? 1 : 0);
    bar = !bar;
  }
  return out;
}

const std::vector<uint8_t> kStart = widths_modules({8, 1, 1, 1, 1, 1, 1, 3});
const std::vector<uint8_t> kStop = widths_modules({7, 1, 1, 3, 1, 1, 1, 2, 1});

uint32_t pattern(unsigned cluster, uint64_t value) { return pdf::PDF417_CLUSTER_PATTERNS[cluster][value]; }

// The rows of a grey line read forwards, or of the line turned end for end read backwards.
std::vector<pdf::Row> read_line(const Bytes& grey, bool backwards) {
  Bytes line = grey;
  if (backwards) std::reverse(line.begin(), line.end());
  Bytes binary;
  bm::threshold_into(line, 0, binary);
  if (backwards) std::reverse(binary.begin(), binary.end());
  std::vector<pdf::Row> rows;
  std::vector<uint64_t> edges;
  std::vector<float> widths;
  pdf::read_row_reuse(rows, binary, line, backwards, 7.0f, edges, widths);
  return rows;
}

}  // namespace

// ---- The pattern table ---------------------------------------------------------------------

TEST(Pdf417Table, GeneratorReproducesTheCommittedSource) {
  std::vector<std::filesystem::path> bases;
  if (const char* env = std::getenv("DRAVIK_SHARED_DIR")) bases.emplace_back(env);
  bases.push_back(std::filesystem::path(DRAVIK_SOURCE_DIR) / ".." / "shared");
  std::optional<std::filesystem::path> tsv;
  for (const auto& b : bases)
    if (std::filesystem::exists(b / "data" / "pdf417" / "pdf417-codewords.tsv"))
      tsv = b / "data" / "pdf417" / "pdf417-codewords.tsv";
  if (!tsv) GTEST_SKIP() << "PDF417 codeword data not found beside the repository";
  const std::filesystem::path root(DRAVIK_SOURCE_DIR);
  const std::string command =
      "python3 '" + (root / "tools" / "gen_pdf417_patterns.py").string() + "' '" + tsv->string() + "' - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string generated;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) generated.append(buf, n);
  const int status = pclose(pipe);
  if (status != 0 && generated.empty()) GTEST_SKIP() << "python3 is not available";
  std::ifstream in(root / "multiformat" / "pdf417_patterns.cpp", std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(generated, committed.str());
}

TEST(Pdf417Table, PatternsAndInverseTable) {
  const auto& table = pdf::lookup::TABLE();
  EXPECT_EQ(std::count_if(table.begin(), table.end(), [](uint16_t v) { return v != 0; }), 2787);
  for (unsigned c = 0; c < pdf::kClusters; ++c) {
    for (uint64_t w = 0; w < pdf::kCodewords; ++w) {
      const uint32_t p = pattern(c, w);
      ASSERT_TRUE(p & (1u << 16)) << c << " " << w;
      ASSERT_FALSE(p & 1u) << c << " " << w;
      ASSERT_LT(p, 1u << 17);
      std::vector<int> bars;
      const auto mods = pattern_modules(p);
      for (size_t k = 0; k < mods.size();) {
        size_t e = k;
        while (e < mods.size() && mods[e] == mods[k]) ++e;
        if (mods[k]) bars.push_back(int(e - k));
        k = e;
      }
      ASSERT_EQ(bars.size(), 4u);
      EXPECT_EQ((bars[0] - bars[1] + bars[2] - bars[3] + 9) % 9, int(3 * c)) << c << " " << w;
      EXPECT_EQ(table[(p >> 1) & 0x7FFF], c * 1024 + w + 1);
    }
  }
  EXPECT_EQ(pattern(0, 0), 0b11101010111000000u);
}

TEST(Pdf417Table, MalformedInputIsAnInternalError) {
  const auto broken = [](uint32_t value, size_t at) {
    auto patterns = std::make_unique<pdf::ClusterPatterns>(pdf::PDF417_CLUSTER_PATTERNS);
    (*patterns)[1][at] = value;
    return patterns;
  };
  EXPECT_THROW(pdf::lookup::build(*broken(pattern(0, 5), 7)), dravik::InternalError);  // repeated
  EXPECT_THROW(pdf::lookup::build(*broken(pattern(1, 7) | 1u, 7)), dravik::InternalError);
  EXPECT_THROW(pdf::lookup::build(*broken(pattern(1, 7) & 0xFFFF, 7)), dravik::InternalError);
  EXPECT_THROW(pdf::lookup::build(*broken(pattern(1, 7) | (1u << 17), 7)), dravik::InternalError);
  EXPECT_EQ(pdf::lookup::build(pdf::PDF417_CLUSTER_PATTERNS), pdf::lookup::TABLE());
}

// ---- Codewords, edges and rows ------------------------------------------------------------

TEST(Pdf417Rows, CodewordFromWidths) {
  // A clean codeword reads at shift 0 with score 0.
  const std::vector<float> clean = {3, 1, 1, 1, 1, 1, 3, 6};
  const auto r = pdf::readings(clean);
  ASSERT_GE(r.count, 1u);
  EXPECT_EQ(r.found[0].shift, 0.0f);
  EXPECT_EQ(r.found[0].score, 0.0f);
  EXPECT_EQ(pdf::symbol(clean), (pdf::Codeword{0, 0}));
  // Twice the size and a sub-pixel blur change nothing.
  EXPECT_EQ(pdf::symbol(std::vector<float>{6.3f, 1.8f, 2.1f, 2, 1.9f, 2.2f, 5.8f, 11.9f}), (pdf::Codeword{0, 0}));
  // Widths that round to 20 modules are not repaired, and no shift reads them.
  const std::vector<float> twenty = {1.5f, 1.5f, 4, 1.5f, 1.5f, 1.5f, 4, 1.5f};
  const auto t = pdf::readings(twenty);
  EXPECT_TRUE(std::none_of(t.found.begin(), t.found.begin() + t.count,
                           [](const pdf::Candidate& c) { return c.shift == 0.0f; }));
  EXPECT_EQ(pdf::symbol(twenty), std::nullopt);
  EXPECT_EQ(pdf::symbol(std::vector<float>(7, 2.0f)), std::nullopt);
  // Tiny modules are no codeword.
  EXPECT_EQ(pdf::symbol(std::vector<float>{1.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.5f, 3}), std::nullopt);
}

TEST(Pdf417Rows, AmbiguousReadingsCancel) {
  const pdf::Codeword a{10, 0}, b{11, 0};
  const std::vector<pdf::Candidate> disagree = {{a, 0.0f, 0.05f}, {b, -0.3f, 0.055f}};
  EXPECT_EQ(pdf::pick(disagree), std::nullopt);
  const std::vector<pdf::Candidate> clear = {{a, 0.0f, 0.05f}, {b, -0.3f, 0.07f}};
  EXPECT_EQ(pdf::pick(clear), a);
  const std::vector<pdf::Candidate> agree = {{a, 0.0f, 0.05f}, {a, -0.3f, 0.051f}, {b, 0.3f, 0.2f}};
  EXPECT_EQ(pdf::pick(agree), a);
  const std::vector<pdf::Candidate> third = {{b, 0.3f, 0.06f}, {a, 0.0f, 0.05f}, {a, -0.3f, 0.052f}};
  EXPECT_EQ(pdf::pick(third), std::nullopt);
  const std::vector<pdf::Candidate> equal = {{b, 0.3f, 0.05f}, {a, 0.0f, 0.05f}};
  EXPECT_EQ(pdf::pick(equal), std::nullopt);
  EXPECT_EQ(pdf::pick({}), std::nullopt);
}

TEST(Pdf417Rows, RefinedEdgeMatchesTheRunWidths) {
  const Bytes grey = {200, 200, 120, 20, 20, 21, 21, 200, 200};
  for (bool reversed : {false, true}) {
    EXPECT_EQ(bm::refined_edge(0, grey, reversed), 0.0f);
    EXPECT_EQ(bm::refined_edge(grey.size(), grey, reversed), float(grey.size()));
  }
  EXPECT_EQ(bm::refined_edge(6, grey, false), 6.0f);  // 21 → 21: no step
  EXPECT_EQ(bm::refined_edge(5, grey, false), 5.0f);  // 20 → 21: a step of one level
  const std::vector<uint64_t> offsets = {0, 2, 3, 7, 9};
  for (bool reversed : {false, true}) {
    std::vector<float> widths;
    bm::refine_run_offsets_into(offsets, grey, reversed, widths);
    float at = 0.0f;
    for (size_t k = 1; k + 1 < offsets.size(); ++k) {
      at += widths[k - 1];
      EXPECT_EQ(at, bm::refined_edge(offsets[k], grey, reversed)) << k;
    }
  }
}

TEST(Pdf417Rows, RowsMatchTheRenderedCodewords) {
  for (int symbology : {BARCODE_PDF417, BARCODE_PDF417COMP}) {
    const bool truncated = symbology == BARCODE_PDF417COMP;
    const auto m = dravik_test::pdf417_matrix(symbology, "Row reading 0123456789 abc", 3, 4);
    ASSERT_TRUE(m);
    for (int r = 0; r < m->rows; ++r) {
      const auto truth = dravik_test::pdf417_row_codewords(*m, r, truncated);
      const Bytes grey = line_of(matrix_row(*m, r));
      for (bool backwards : {false, true}) {
        const auto rows = read_line(grey, backwards);
        ASSERT_FALSE(rows.empty()) << r << " " << backwards;
        // The full row (plain) or the longest one (truncated) holds every codeword.
        const pdf::Row& row = rows.back();
        EXPECT_EQ(row.cluster, unsigned(r % 3));
        ASSERT_TRUE(row.left);
        EXPECT_EQ(*row.left, truth.front().value);
        const size_t data = truth.size() - (truncated ? 1 : 2);
        ASSERT_EQ(row.cells.size(), data) << r << " " << backwards;
        for (size_t j = 0; j < data; ++j) {
          EXPECT_TRUE(row.cells[j].matched);
          EXPECT_EQ(row.cells[j].value, truth[j + 1].value);
        }
        EXPECT_NEAR(row.start, 30.0f, 1.0f);  // the quiet zone, 10 modules of 3 pixels
        EXPECT_EQ(row.line, 7.0f);
        EXPECT_NEAR(row.end, 30.0f + 3.0f * m->cols, 1.5f);
        EXPECT_EQ(row.right.has_value(), !truncated);
        if (!truncated) EXPECT_EQ(row.right, truth.back().value);
        // Shorter rows (ending at a bar that looks like a single stop bar) are prefixes.
        for (const pdf::Row& shorter : rows) {
          ASSERT_LE(shorter.cells.size(), row.cells.size());
          EXPECT_FALSE(&shorter != &row && shorter.right);
          for (size_t j = 0; j < shorter.cells.size(); ++j) EXPECT_EQ(shorter.cells[j].value, row.cells[j].value);
        }
      }
    }
  }
}

TEST(Pdf417Rows, RowsThatAreNotEmitted) {
  const auto row = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const auto cw = [](unsigned c, uint64_t v) { return pattern_modules(pattern(c, v)); };
  // A pattern of codeword shape that no cluster holds.
  uint32_t unknown = 0;
  for (uint32_t p = 1u << 16; p < (1u << 17) && !unknown; p += 2) {
    const auto mods = pattern_modules(p);
    int runs = 1, longest = 1, run = 1;
    for (size_t k = 1; k < mods.size(); ++k) {
      run = mods[k] == mods[k - 1] ? run + 1 : 1;
      runs += mods[k] != mods[k - 1];
      longest = std::max(longest, run);
    }
    if (runs == 8 && longest <= 6 && pdf::lookup::TABLE()[(p >> 1) & 0x7FFF] == 0) unknown = p;
  }
  ASSERT_NE(unknown, 0u);
  const auto base = [&](std::vector<uint8_t> right) {
    return row({kStart, cw(0, 42), cw(0, 100), cw(0, 200), right, kStop});
  };
  {  // An unreadable right indicator leaves the left one.
    const auto rows = read_line(line_of(base(pattern_modules(unknown))), false);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().left, 42u);
    EXPECT_FALSE(rows.back().right);
    EXPECT_EQ(rows.back().cells.size(), 2u);
    EXPECT_NEAR(rows.back().end, 30.0f + 3.0f * (17 * 5 + 18), 1.5f);
  }
  // A right indicator of another cluster drops the row; so do a row without data and one
  // without either indicator.
  const auto full = [](const std::vector<pdf::Row>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const pdf::Row& r) { return r.right || r.cells.size() >= 3; });
  };
  EXPECT_FALSE(full(read_line(line_of(base(cw(1, 9))), false)));
  EXPECT_TRUE(full(read_line(line_of(base(cw(0, 9))), false)));
  EXPECT_TRUE(read_line(line_of(row({kStart, cw(0, 42), cw(0, 43), kStop})), false).empty());
  EXPECT_TRUE(read_line(line_of(row({kStart, pattern_modules(unknown), cw(0, 100), pattern_modules(unknown), kStop})),
                        false)
                  .empty());
  // A data codeword of another cluster stays an unmatched cell.
  {
    const auto rows = read_line(line_of(row({kStart, cw(0, 42), cw(2, 100), cw(0, 200), cw(0, 7), kStop})), false);
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(rows.back().cells.size(), 2u);
    EXPECT_FALSE(rows.back().cells[0].matched);
    EXPECT_TRUE(rows.back().cells[1].matched);
    EXPECT_EQ(rows.back().right, 7u);
  }
  // No start pattern, or a start within the last 25 edges: nothing.
  EXPECT_TRUE(read_line(line_of(row({cw(0, 42), cw(0, 100), cw(0, 200), cw(0, 7), kStop})), false).empty());
  EXPECT_TRUE(read_line(line_of(row({cw(0, 1), cw(0, 2), cw(0, 3), kStart, cw(0, 42), cw(0, 7)})), false).empty());
  EXPECT_TRUE(read_line(Bytes(40, 200), false).empty());
}

TEST(Pdf417Rows, ReadingGoesOnAlongTheGridAfterADamagedCodeword) {
  // Two light modules across the first data codeword take a bar away or cut one in two:
  // the line has two elements fewer or more there, and the codewords after it are still
  // read where the row's pitch places them.
  const auto count_runs = [](const std::vector<uint8_t>& mods) {
    size_t runs = 1;
    for (size_t k = 1; k < mods.size(); ++k) runs += mods[k] != mods[k - 1];
    return runs;
  };
  for (const size_t runs : {size_t{6}, size_t{10}}) {
    SCOPED_TRACE(runs);
    // The first codeword from 100 on that two light modules give `runs` elements.
    std::vector<uint8_t> scratched;
    for (uint64_t v = 100; v < 200 && scratched.empty(); ++v) {
      const std::vector<uint8_t> drawn = pattern_modules(pattern(0, v));
      for (size_t a = 1; a + 2 < drawn.size() && scratched.empty(); ++a) {
        std::vector<uint8_t> mods = drawn;
        mods[a] = mods[a + 1] = 0;
        if (count_runs(mods) == runs) scratched = mods;
      }
    }
    ASSERT_FALSE(scratched.empty());
    std::vector<uint8_t> mods = kStart;
    for (const auto& part : {pattern_modules(pattern(0, 42)), scratched, pattern_modules(pattern(0, 200)),
                             pattern_modules(pattern(0, 300)), pattern_modules(pattern(0, 7)), kStop})
      mods.insert(mods.end(), part.begin(), part.end());
    for (bool backwards : {false, true}) {
      const auto rows = read_line(line_of(mods), backwards);
      const auto full = std::find_if(rows.begin(), rows.end(), [](const pdf::Row& r) { return r.right.has_value(); });
      ASSERT_NE(full, rows.end()) << backwards;
      EXPECT_EQ(full->right, 7u);
      ASSERT_EQ(full->cells.size(), 3u);
      EXPECT_FALSE(full->cells[0].matched);
      EXPECT_TRUE(full->cells[1].matched && full->cells[1].value == 200u);
      EXPECT_TRUE(full->cells[2].matched && full->cells[2].value == 300u);
      // Each cell lies where the line placed it, one codeword (51 px) long, the damaged one
      // too, from module 44 of the line on (10 of light, start and indicator).
      for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(std::fabs(full->cells[j].to - full->cells[j].from), 51.0f, 1.5f) << j;
      for (size_t j = 0; j < 2; ++j) EXPECT_EQ(full->cells[j].to, full->cells[j + 1].from) << j;
      if (!backwards) EXPECT_NEAR(full->cells[0].from, 132.0f, 1.5f);
    }
  }
}

TEST(Pdf417Rows, OneStartReadsAtMost32Codewords) {
  for (size_t data : {31u, 32u}) {
    std::vector<uint8_t> mods = kStart;
    const auto add = [&](uint64_t v) {
      const auto p = pattern_modules(pattern(0, v));
      mods.insert(mods.end(), p.begin(), p.end());
    };
    add(30);
    for (size_t j = 0; j < data; ++j) add(100 + j);
    add(31);
    mods.insert(mods.end(), kStop.begin(), kStop.end());
    const auto rows = read_line(line_of(mods, 2.0, 0.6), false);
    const bool right = std::any_of(rows.begin(), rows.end(), [](const pdf::Row& r) { return r.right; });
    EXPECT_EQ(right, data == 31);
    if (data == 31) {
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows.back().cells.size(), 31u);
      EXPECT_EQ(rows.back().right, 31u);
    }
    for (const pdf::Row& r : rows) EXPECT_LE(r.cells.size(), 32u);
  }
}

TEST(Pdf417Rows, SingleStopBarEndingTheLine) {
  const auto m = dravik_test::pdf417_matrix(BARCODE_PDF417COMP, "TRUNCATED", 1, 3);
  ASSERT_TRUE(m);
  const auto truth = dravik_test::pdf417_row_codewords(*m, 0, true);
  // The line ends right after the stop bar: that bar ends the row.
  const Bytes grey = line_of(matrix_row(*m, 0), 3.0, 0.0, 10, false);
  const auto rows = read_line(grey, false);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().end, float(grey.size()));
  EXPECT_EQ(rows.back().cells.size(), truth.size() - 1);
  for (const pdf::Row& r : rows) EXPECT_LE(r.cells.size(), truth.size() - 1);
}

TEST(Pdf417Rows, LeftIndicatorProbe) {
  std::vector<uint8_t> mods = kStart;
  for (uint64_t v : {uint64_t{65}, uint64_t{300}}) {
    const auto p = pattern_modules(pattern(1, v));
    mods.insert(mods.end(), p.begin(), p.end());
  }
  // The probe's line begins two modules before the start pattern.
  const Bytes grey = line_of(mods, 3.0, 1.0, 2);
  for (unsigned method : {0u, 1u}) {
    const auto li = pdf::left_indicator(grey, method);
    ASSERT_TRUE(li) << method;
    EXPECT_EQ(li->value, 65u);
    EXPECT_EQ(li->cluster, 1u);
    EXPECT_NEAR(li->module, 3.0f, 0.1f);
  }
  const Bytes late = line_of(mods, 3.0, 1.0, 12);
  Bytes shifted(late.begin(), late.end());
  shifted.insert(shifted.begin(), {20, 20, 20, 20, 20, 20, 235, 235, 235});  // a bar before the start
  EXPECT_FALSE(pdf::left_indicator(shifted, 0));
  EXPECT_FALSE(pdf::left_indicator({}, 0));
}

