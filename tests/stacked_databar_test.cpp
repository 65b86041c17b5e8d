// Stacked DataBar and DataBar Expanded assembled from rows seen on different lines.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>

#include "multiformat/databar_stacked.h"
#include "multiformat/expanded.h"
#include "multiformat/expanded_stacked.h"
#include "multiformat/linear/framework.h"
#include "multiformat/scan.h"
#include "support/library.h"
#include "support/render.h"
#include "support/zint.h"

namespace bm = barcode_multiformat;

namespace {

constexpr float kStep = 2.0f;
constexpr float kPx = 3.0f;

// One symbol row as the scan-line engine hands it to the collectors.
struct RowLine {
  std::vector<float> widths;
  std::vector<uint64_t> offsets;
  uint8_t first_dark = 0;
};

RowLine row_line(const dravik_test::ZintSymbol& symbol, int row) {
  std::vector<uint8_t> modules(10, 0);
  const auto r = dravik_test::zint_row(symbol, row);
  modules.insert(modules.end(), r.begin(), r.end());
  modules.insert(modules.end(), 10, 0);
  RowLine out;
  out.first_dark = modules[0];
  out.offsets.push_back(0);
  for (int run : dravik_test::module_runs(modules)) {
    out.widths.push_back(float(run) * kPx);
    out.offsets.push_back(out.offsets.back() + uint64_t(run) * uint64_t(kPx));
  }
  return out;
}

// Feeds `row` on line `index` at across-coordinate c, forward and reversed.
template <class Collector>
void feed(Collector& collector, const RowLine& row, uint64_t index, float c) {
  const uint64_t length = row.offsets.back();
  bm::LineRecord line{row.widths, row.offsets, length, index, 0.0f, c, 0.0f, kStep, row.first_dark, false};
  collector.observe(line);
  std::vector<float> widths(row.widths.rbegin(), row.widths.rend());
  std::vector<uint64_t> offsets;
  for (auto it = row.offsets.rbegin(); it != row.offsets.rend(); ++it) offsets.push_back(length - *it);
  const uint8_t last_dark = (row.widths.size() % 2 == 1) ? row.first_dark : uint8_t(1 - row.first_dark);
  bm::LineRecord back{widths, offsets, length, index, 0.0f, c, 0.0f, kStep, last_dark, true};
  collector.observe(back);
}

}  // namespace

TEST(DataBarStacked, PairsHalvesSeenOnTwoLinesEach) {
  const auto symbol = dravik_test::zint_encode(BARCODE_DBAR_STK, "2001234567890");
  ASSERT_TRUE(symbol);
  const RowLine top = row_line(*symbol, 0);
  const RowLine bottom = row_line(*symbol, symbol->matrix.rows - 1);
  struct Case {
    std::vector<std::pair<int, float>> lines;  // (row: 0 top, 1 bottom; c)
    size_t detections;
    uint64_t support;
  };
  const Case cases[] = {
      {{{0, 10}, {0, 12}, {1, 14}, {1, 16}, {1, 18}}, 1, 5},
      {{{0, 10}, {0, 12}, {1, 14}}, 0, 0},          // the bottom half on one line only
      {{{0, 10}, {0, 12}, {0, 14}, {1, 10}, {1, 12}, {1, 14}}, 0, 0},  // the same lines: not stacked
  };
  for (const Case& c : cases) {
    bm::databar::Stacked stacked;
    uint64_t index = 0;
    for (const auto& [row, offset] : c.lines) feed(stacked, row == 0 ? top : bottom, ++index, offset);
    // The same line read again (another binarisation) counts once.
    feed(stacked, bottom, index, c.lines.back().second);
    const bm::Found found = stacked.finish(kStep);
    ASSERT_EQ(found.detections.size(), c.detections);
    EXPECT_FALSE(found.limited);
    if (!c.detections) continue;
    EXPECT_EQ(found.detections[0].format, "DataBar");
    EXPECT_EQ(found.detections[0].text, "0120012345678909");
    EXPECT_EQ(found.detections[0].support, c.support);
    EXPECT_TRUE(found.detections[0].gs1);
  }
}

TEST(ExpandedStacked, AssemblesRowsAndLeavesSingleRowsToTheLineReader) {
  dravik_test::ZintOptions options;
  options.input_mode = 2;  // GS1
  options.option_2 = 2;    // two segments a row
  const std::string data = "[01]98898765432106[3202]012345[15]991231";
  const auto symbol = dravik_test::zint_encode(BARCODE_DBAR_EXPSTK, data, options);
  ASSERT_TRUE(symbol);
  std::vector<RowLine> rows;
  for (int r = 0; r < symbol->matrix.rows; r += 2) rows.push_back(row_line(*symbol, r));  // data rows
  bm::expanded::Stacked stacked;
  uint64_t index = 0;
  float c = 10.0f;
  uint64_t lines = 0;
  for (const RowLine& row : rows) {
    for (int k = 0; k < 2; ++k, c += kStep) feed(stacked, row, ++index, c), ++lines;
    c += kStep;
  }
  const bm::Found found = stacked.finish(kStep);
  ASSERT_EQ(found.detections.size(), 1u);
  EXPECT_EQ(found.detections[0].format, "DataBarExpanded");
  EXPECT_EQ(found.detections[0].text, "0198898765432106320201234515991231");
  EXPECT_FALSE(found.limited);

  // A single-row symbol seen on two lines gives nothing here.
  const auto single = dravik_test::zint_encode(BARCODE_DBAR_EXP, data, options);
  ASSERT_TRUE(single);
  bm::expanded::Stacked one_row;
  const RowLine row = row_line(*single, 0);
  feed(one_row, row, 1, 10.0f);
  feed(one_row, row, 2, 12.0f);
  EXPECT_TRUE(one_row.finish(kStep).detections.empty());
}

// Rows of symbols whose field of letters is followed by another identifier (the FNC1
// returning to numeric mode), each row seen on two lines, give the element string: also
// with identifiers the element-string check does not know, and when the reading that stays
// in the letters' mode passes it as well ("10A" FNC1 "308").
TEST(ExpandedStacked, FieldsAfterAFieldOfLetters) {
  const std::string gs(1, '\x1d');
  const std::pair<std::string, std::string> cases[] = {
      {"[90]AB[10]CD", "90AB" + gs + "10CD"},
      {"[90]DRAVIK12[10]AB", "90DRAVIK12" + gs + "10AB"},
      {"[90]ab[91]x-y/z[10]1", "90ab" + gs + "91x-y/z" + gs + "101"},
      {"[10]A[22]00", "10A" + gs + "2200"},
      {"[01]98898765432106[240]X1[21]Y2", "0198898765432106240X1" + gs + "21Y2"},
  };
  for (const auto& [data, text] : cases) {
    for (int columns : {1, 2}) {
      SCOPED_TRACE(data + ", " + std::to_string(columns) + " pairs a row");
      dravik_test::ZintOptions options;
      options.input_mode = 2;  // GS1
      options.option_2 = columns;
      const auto symbol = dravik_test::zint_encode(BARCODE_DBAR_EXPSTK, data, options);
      ASSERT_TRUE(symbol);
      ASSERT_GE(symbol->matrix.rows, 5);  // two data rows at least
      bm::expanded::Stacked stacked;
      uint64_t index = 0;
      float c = 10.0f;
      for (int r = 0; r < symbol->matrix.rows; r += 4) {  // data rows, between the separators
        const RowLine row = row_line(*symbol, r);
        for (int k = 0; k < 2; ++k, c += kStep) feed(stacked, row, ++index, c);
        c += kStep;
      }
      const bm::Found found = stacked.finish(kStep);
      ASSERT_EQ(found.detections.size(), 1u);
      EXPECT_EQ(found.detections[0].text, text);
    }
  }
}

// A pair read in the other direction is the same bars, not the pair after it. "[10]4T2B"
// reads A1, B2, B1, and B2's characters swapped beside B1 pass its checksum: a row seen in
// both directions on two lines and again on two lines further on may give its own text,
// never that of its first pair, B2 and B2 read backwards ("104T2BH").
TEST(ExpandedStacked, NeverTakesAPairReadBackwardsForTheNextPair) {
  dravik_test::ZintOptions options;
  options.input_mode = 2;
  const auto single = dravik_test::zint_encode(BARCODE_DBAR_EXP, "[10]4T2B", options);
  ASSERT_TRUE(single);
  const RowLine row = row_line(*single, 0);
  bm::expanded::Stacked stacked;
  uint64_t index = 0;
  for (const float c : {10.0f, 12.0f, 30.0f, 32.0f}) feed(stacked, row, ++index, c);
  for (const auto& d : stacked.finish(kStep).detections) EXPECT_EQ(d.text, "104T2B");
}

// A band that fills two spaces of a character joins three of its runs into one: the
// eight runs from there on span 21 modules of the finder beside them, and scaled to 17
// they fit another character. In "[10]4T2B", B2's right character (1656) so damaged reads
// as 3079; the pair is recorded without a right character instead.
TEST(ExpandedStacked, RunsOfAnotherModuleThanTheFinderAreNoCharacter) {
  dravik_test::ZintOptions options;
  options.input_mode = 2;
  const auto single = dravik_test::zint_encode(BARCODE_DBAR_EXP, "[10]4T2B", options);
  ASSERT_TRUE(single);
  const RowLine clean = row_line(*single, 0);
  RowLine banded = clean;
  constexpr size_t kJoined = 36;  // runs 36 to 38, inside B2's right character (runs 36 to 43)
  banded.widths[kJoined] += banded.widths[kJoined + 1] + banded.widths[kJoined + 2];
  banded.widths.erase(banded.widths.begin() + kJoined + 1, banded.widths.begin() + kJoined + 3);
  banded.offsets.erase(banded.offsets.begin() + kJoined + 1, banded.offsets.begin() + kJoined + 3);
  for (const auto& [row, right] : {std::pair{&clean, uint64_t{1656}}, {&banded, uint64_t{0}}}) {
    bm::expanded::Stacked stacked;
    feed(stacked, *row, 1, 10.0f);
    const auto b2 = std::find_if(stacked.segments().begin(), stacked.segments().end(), [](const auto& g) {
      return g.finder == bm::expanded::B2 && !g.reversed;
    });
    ASSERT_NE(b2, stacked.segments().end());
    EXPECT_EQ(b2->right ? b2->right->value : 0, right);
  }
}

// A long single-row symbol turned so that no scan line crosses it whole is read from its
// pairs on lines that cross it at a slant: one read, outlined along its own bars, within
// five modules of its print and inside the image (not along the lines, which put the
// outline's corners up to 80 px outside).
TEST(ExpandedStacked, OneRowReadAtASlantIsOutlinedAlongItsBars) {
  dravik_test::ZintOptions options;
  options.input_mode = 2;
  const auto symbol = dravik_test::zint_encode(BARCODE_DBAR_EXP, "[01]98898765432106[10]ABCDEFGHIJKLMNOP", options);
  ASSERT_TRUE(symbol);
  dravik_test::ModuleMatrix m = dravik_test::ModuleMatrix::from_row(dravik_test::zint_row(*symbol), 34);
  constexpr double kModule = 2.0, kSlack = 5.0;
  for (const double degrees : {35.0, 52.0, 128.0, 235.0}) {
    SCOPED_TRACE(degrees);
    const double a = degrees * M_PI / 180.0, w = (m.cols + 8) * kModule, h = (m.rows + 8) * kModule;
    const auto width = uint32_t(std::fabs(w * std::cos(a)) + std::fabs(h * std::sin(a)) + 20);
    const auto height = uint32_t(std::fabs(w * std::sin(a)) + std::fabs(h * std::cos(a)) + 20);
    dravik_test::Canvas canvas(width, height, 220.0f);
    const auto place = dravik_test::Homography::placed(m.cols, m.rows, kModule, degrees, width / 2.0, height / 2.0);
    dravik_test::RenderStyle style;
    style.quiet_zone = 2;
    dravik_test::render(canvas, m, place, style);
    const std::vector<uint8_t> grey = dravik_test::to_grey_bytes(canvas);
    const bm::Scan scan = bm::scan(grey, width, height, bm::linear::bits::kDataBarExpanded, 2);
    ASSERT_EQ(scan.barcodes.size(), 1u);
    EXPECT_EQ(scan.barcodes[0].text, "019889876543210610ABCDEFGHIJKLMNOP");
    const auto to_modules = place.inverse();
    for (const bm::Point& p : scan.barcodes[0].polygon) {
      EXPECT_GE(p.x, -0.5f);
      EXPECT_GE(p.y, -0.5f);
      EXPECT_LE(p.x, width + 0.5f);
      EXPECT_LE(p.y, height + 0.5f);
      const auto [u, v] = to_modules.map(p.x, p.y);
      EXPECT_GE(u, -kSlack);
      EXPECT_LE(u, m.cols + kSlack);
      EXPECT_GE(v, -kSlack);
      EXPECT_LE(v, m.rows + kSlack);
    }
  }
}

// Single-row symbols tiled one under another, 3 px a module, turned 2°: on lines along
// them the first two pairs of the middle symbol and the third pair of the one below it
// pass the checksum, and that pair lies further along the lines as if the lines crossed
// one row at a slant. A row runs square to its bars, so a pair 53 modules across the lines
// from the one before, for bars that slant 0.16, lies in another row: each symbol reads
// once with its own text.
TEST(ExpandedStacked, NeverContinuesARowWithThePairOfASymbolBelow) {
  dravik_test::ZintOptions options;
  options.input_mode = 2;
  const std::vector<std::pair<std::string, std::string>> tiled = {
      {"[10]ANQ", "10ANQ"}, {"[10]X76B37", "10X76B37"}, {"[10]EXBEK8", "10EXBEK8"}};
  constexpr double kModule = 3.0, kDegrees = -2.0, kPitch = 164.6;
  dravik_test::Canvas canvas(503, 494, 225.0f);
  dravik_test::RenderStyle style;
  style.quiet_zone = 2;
  for (size_t k = 0; k < tiled.size(); ++k) {
    const auto symbol = dravik_test::zint_encode(BARCODE_DBAR_EXP, tiled[k].first, options);
    ASSERT_TRUE(symbol);
    const auto m = dravik_test::ModuleMatrix::from_row(dravik_test::zint_row(*symbol), 34);
    dravik_test::render(canvas, m,
                        dravik_test::Homography::placed(m.cols, m.rows, kModule, kDegrees, canvas.width / 2.0,
                                                        kPitch * (static_cast<double>(k) + 0.5)),
                        style);
  }
  const std::vector<uint8_t> grey = dravik_test::to_grey_bytes(canvas);
  const bm::Scan scan = bm::scan(grey, canvas.width, canvas.height, bm::linear::bits::kDataBarExpanded, 0);
  std::multiset<std::string> texts;
  for (const auto& b : scan.barcodes) texts.insert(b.text);
  EXPECT_EQ(texts, (std::multiset<std::string>{"10ANQ", "10EXBEK8", "10X76B37"}));
}

TEST(StackedCollectors, CapsSetTheLimitFlag) {
  // The same row at far-apart places along the lines makes a new record each time.
  auto fill = [](auto& collector, const RowLine& row, size_t places) {
    for (size_t k = 0; k < places; ++k) {
      bm::LineRecord line{row.widths, row.offsets, row.offsets.back(), k + 1, float(k) * 4096.0f, 10.0f, 0.0f,
                          kStep, row.first_dark, false};
      collector.observe(line);
    }
  };
  const auto stacked = dravik_test::zint_encode(BARCODE_DBAR_STK, "2001234567890");
  ASSERT_TRUE(stacked);
  const RowLine top = row_line(*stacked, 0);
  for (const auto& [places, limited] : {std::pair<size_t, bool>{4095, false}, {4097, true}}) {
    bm::databar::Stacked collector;
    fill(collector, top, places);
    EXPECT_EQ(collector.halves().size(), std::min<size_t>(places, bm::databar::kMaxHalves));
    EXPECT_EQ(collector.finish(kStep).limited, limited) << places;
  }

  dravik_test::ZintOptions options;
  options.input_mode = 2;
  const auto expanded = dravik_test::zint_encode(BARCODE_DBAR_EXP, "[01]98898765432106", options);
  ASSERT_TRUE(expanded);
  const RowLine row = row_line(*expanded, 0);
  bm::expanded::Stacked few, many;
  fill(few, row, 10);
  fill(many, row, 2048);
  EXPECT_FALSE(few.finish(kStep).limited);
  EXPECT_EQ(many.segments().size(), bm::expanded::kMaxSegments);
  EXPECT_TRUE(many.finish(kStep).limited);
}

// The walk leaves out a DataBar reader on a line where its collector saw none of the
// finders that reader needs: on symbol rows, damaged rows and random module runs, both
// directions, the reads must be the ones the full reader table gives.
TEST(StackedCollectors, LeavingOutReadersKeepsTheLineReads) {
  dravik_test::ZintOptions gs1;
  gs1.input_mode = 2;
  std::vector<RowLine> lines;
  const auto omni = dravik_test::zint_encode(BARCODE_DBAR_OMN, "2001234567890");
  const auto wide = dravik_test::zint_encode(BARCODE_DBAR_EXP, "[01]98898765432106[3202]012345[15]991231", gs1);
  ASSERT_TRUE(omni && wide);
  lines.push_back(row_line(*omni, 0));
  lines.push_back(row_line(*wide, 0));
  for (size_t k = 0; k < 2; ++k) {  // the symbol's first bar as the line's first run
    RowLine cut = lines[k];
    cut.widths.erase(cut.widths.begin());
    cut.offsets.erase(cut.offsets.begin());
    for (uint64_t& o : cut.offsets) o -= lines[k].offsets[1];
    cut.first_dark = 1;
    lines.push_back(cut);
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> jitter(-0.35f, 0.35f);
  for (size_t k = 0; k < 2; ++k) {
    for (int damaged = 0; damaged < 20; ++damaged) {
      RowLine row = lines[k];
      for (float& w : row.widths) w *= 1.0f + jitter(rng) * (damaged % 2 == 0 ? 0.3f : 1.0f);
      lines.push_back(row);
    }
  }
  std::uniform_int_distribution<int> modules(1, 9);
  for (int random = 0; random < 300; ++random) {
    RowLine row;
    row.first_dark = uint8_t(random % 2);
    row.offsets.push_back(0);
    for (int run = 0; run < 120; ++run) {
      row.widths.push_back(float(modules(rng)) * kPx * (1.0f + jitter(rng) * 0.4f));
      row.offsets.push_back(row.offsets.back() + uint64_t(row.widths.back()));
    }
    lines.push_back(row);
  }
  const uint32_t formats = bm::linear::bits::kDataBar | bm::linear::bits::kDataBarExpanded;
  size_t kept = 0, left_out = 0, reads = 0;
  for (const RowLine& row : lines) {
    for (bool reversed : {false, true}) {
      RowLine pass = row;
      if (reversed) {
        const uint64_t length = row.offsets.back();
        pass.widths.assign(row.widths.rbegin(), row.widths.rend());
        pass.offsets.clear();
        for (auto it = row.offsets.rbegin(); it != row.offsets.rend(); ++it) pass.offsets.push_back(length - *it);
        pass.first_dark = row.widths.size() % 2 == 1 ? row.first_dark : uint8_t(1 - row.first_dark);
      }
      bm::LineRecord record{pass.widths, pass.offsets, pass.offsets.back(), 1, 0.0f, 10.0f, 0.0f, kStep,
                            pass.first_dark, reversed};
      bm::databar::Stacked databar;
      bm::expanded::Stacked expanded;
      databar.observe(record);
      expanded.observe(record);
      const bool db = databar.line_decodable(), ex = expanded.line_decodable();
      kept += db + ex;
      left_out += !db + !ex;
      bool truncated = false;
      std::vector<bm::linear::Read> full, walked;
      bm::linear::decode_with_into(bm::linear::readers(), pass.widths, pass.first_dark == 1, formats, true, truncated,
                                   full);
      bm::linear::decode_with_into(bm::databar::line_readers(db, ex), pass.widths, pass.first_dark == 1, formats, true,
                                   truncated, walked);
      ASSERT_EQ(full.size(), walked.size());
      for (size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(full[i].text, walked[i].text);
        EXPECT_EQ(full[i].start, walked[i].start);
        EXPECT_EQ(full[i].end, walked[i].end);
        EXPECT_EQ(full[i].error, walked[i].error);
      }
      reads += full.size();
    }
  }
  // Both kinds of line occur, and the symbol rows are read.
  EXPECT_GT(kept, 0u);
  EXPECT_GT(left_out, 0u);
  EXPECT_GE(reads, 4u);
}

namespace {

struct FixtureRead {
  std::string format;
  std::string text;
  barcode_record record{};
};

std::vector<FixtureRead> scan_fixture(const dravik_test::Library& lib, const std::vector<uint8_t>& grey,
                                      uint32_t width, uint32_t height, uint32_t formats, uint32_t options) {
  const dravik_test::ScanApi api(lib);
  uint64_t scanner = 0;
  EXPECT_EQ(api.create(&scanner), DRAVIK_OK);
  uint64_t result = 0;
  EXPECT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), width, height, 1, width, options, formats, &result),
            DRAVIK_OK);
  barcode_info info{};
  api.result_info(result, &info);
  std::vector<FixtureRead> out(info.barcode_count);
  for (uint64_t k = 0; k < info.barcode_count; ++k) {
    api.result_read(result, k, &out[k].record);
    out[k].format = out[k].record.format;
    out[k].text = api.text(result, k);
  }
  api.result_destroy(result);
  api.destroy(scanner);
  return out;
}

}  // namespace

// Renders that the assembly of DataBar Expanded pairs, or of DataBar halves, across lines
// read wrongly: a clean Expanded symbol read a second time on lines that cross it at a
// slant, outlined 52 px outside the image; a character misread under a band or on slanted
// lines whose text passed the checksum; the first pair of one symbol joined to the pairs
// of its neighbour; a stacked DataBar under bands or noise whose halves, seen in pieces
// of lines, paired twice. Every library gives only drawn texts, each once and outlined
// inside the image, and keeps the reads it gave of these symbols.
TEST(StackedCollectors, MisreadRendersGiveOnlyTheDrawnTexts) {
  struct Case {
    const char* file;
    uint32_t formats;
    uint32_t options;
    const char* format;
    std::set<std::string> drawn;
    std::set<std::string> read;  // read before the assembly was mended, by every library
  };
  const Case cases[] = {
      {"databar-exp-twice-rotated.png", 0x61FF, 2, "DataBarExpanded", {"104T"}, {"104T"}},
      {"databar-exp-wrong.png", 0x61FF, 1, "DataBarExpanded", {"10USRL6T2"}, {}},
      {"databar-exp-wrong.png", 0x61FF, 0, "DataBarExpanded", {"10USRL6T2"}, {}},
      {"databar-exp-bands-wrong.png", 0x27FFF, 2, "DataBarExpanded", {"10FQUNFG"}, {}},
      // The third symbol, 1 px a module and blurred, is read by none.
      {"databar-exp-tiled-extra.png", 0x4000, 0, "DataBarExpanded", {"10DAXB", "1087MZL25C"}, {"10DAXB", "1087MZL25C"}},
      {"databar-stacked-twice-noise.png", 0x61FF, 0, "DataBar", {"0189942238270794"}, {"0189942238270794"}},
      {"databar-stacked-twice-bands.png", 0x61FF, 0, "DataBar", {"0102762760771375"}, {}},
      // A PDF417 with a grey stain: halves read inside its data columns on lines 8 px apart,
      // their edges 24 and 12 px apart, paired into a DataBar.
      {"pdf417-stain-as-databar.png", 0x27FFF, 0, "DataBar", {}, {}},
      // A PDF417 with a dark line 2 modules wide down its data columns: a top half read
      // against the lines' direction on its first rows, a bottom half read along it on its
      // last, paired into a DataBar.
      {"pdf417-dark-line-as-databar.png", 0x27FFF, 0, "DataBar", {}, {}},
  };
  for (const Case& c : cases) {
    const std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/misreads/" + c.file;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
    ASSERT_NE(px, nullptr) << c.file;
    const std::vector<uint8_t> grey(px, px + size_t(w) * size_t(h));
    stbi_image_free(px);
    for (const dravik_test::LibraryPath& lib : dravik_test::library_paths()) {
      SCOPED_TRACE(std::string(c.file) + " " + lib.name + ", options " + std::to_string(c.options));
      std::map<std::string, int> texts;
      for (const FixtureRead& r : scan_fixture(dravik_test::loaded(lib), grey, uint32_t(w), uint32_t(h), c.formats,
                                               c.options)) {
        if (r.format != c.format) continue;
        ++texts[r.text];
        EXPECT_TRUE(c.drawn.count(r.text)) << r.text;
        const barcode_record& b = r.record;
        for (const auto& [x, y] : {std::pair{b.x0, b.y0}, {b.x1, b.y1}, {b.x2, b.y2}, {b.x3, b.y3}}) {
          EXPECT_GE(x, -0.5) << r.text;
          EXPECT_GE(y, -0.5) << r.text;
          EXPECT_LE(x, w + 0.5) << r.text;
          EXPECT_LE(y, h + 0.5) << r.text;
        }
      }
      for (const auto& [text, count] : texts) EXPECT_EQ(count, 1) << text;
      for (const std::string& text : c.read) EXPECT_TRUE(texts.count(text)) << text;
    }
  }
}
