// Stacked DataBar and DataBar Expanded assembled from rows seen on different lines.
#include <gtest/gtest.h>
#include <zint.h>

#include <numeric>

#include "multiformat/databar_stacked.h"
#include "multiformat/expanded_stacked.h"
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
