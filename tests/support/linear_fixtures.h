// Run lists of linear symbols for the linear readers' tests: a libzint symbol row (or any
// row of modules) turned into the sub-pixel run widths of one scan line, and the linear
// engine's walk over such lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "multiformat/databar_tables.h"
#include "multiformat/linear/framework.h"
#include "support/zint.h"

namespace dravik_test {

struct LinearLine {
  float px_per_module = 2.0f;
  // Ink spread in modules: every bar wider, every space inside the symbol narrower, by it.
  float bar_gain = 0.0f;
  // Light modules before and after the symbol.
  float quiet_modules = 12.0f;
  // When set the line begins with a light run of 3 modules and a 1-module bar before the
  // quiet zone, so that the symbol's first bar is run 3 instead of run 1.
  bool bar_before = false;
  // Runs listed from the symbol's end to its start.
  bool reversed = false;
};

// One scan line: run widths starting with a light run (dark_first false), and the run
// indices of the symbol's first bar and of the run after its last bar.
struct LinearRuns {
  std::vector<float> runs;
  bool dark_first = false;
  size_t start = 0;
  size_t end = 0;
};

// Module run lengths of a row without its leading and trailing light modules, dark first.
std::vector<int> symbol_module_runs(std::span<const uint8_t> modules);

// The line built from module run lengths, the first a bar.
LinearRuns runs_from_module_runs(std::span<const int> module_runs, const LinearLine& line = {});

// The line of a row of modules (dark = 1); leading and trailing light modules join the
// quiet zones.
LinearRuns runs_from_modules(std::span<const uint8_t> modules, const LinearLine& line = {});

// Module run lengths (dark first) of libzint's row `row` (−1: the last) of `data`; empty
// when libzint refuses.
std::vector<int> zint_module_runs(int symbology, std::string_view data, const ZintOptions& options = {},
                                  int row = 0);

// The line of libzint's row `row` (−1: the last) of `data` in `symbology`; nothing when
// libzint refuses.
std::optional<LinearRuns> zint_runs(int symbology, std::string_view data, const LinearLine& line = {},
                                    const ZintOptions& options = {}, int row = 0);

// Checks a DataBar character table: `count` entries with values 0 .. count − 1 once each,
// sorted by unique keys, `modules` modules each, and every entry's widths reading back to
// its value through the combinatorial enumeration of its group.
void expect_character_table(const std::vector<barcode_multiformat::databar::Entry>& table, uint64_t count,
                            uint32_t modules, std::span<const barcode_multiformat::databar::CharacterGroup> groups,
                            barcode_multiformat::databar::ValueOrder order, bool odd_no_narrow);

// The reads of a line walked by the linear engine over `formats`.
std::vector<barcode_multiformat::linear::Read> walk(const LinearRuns& line, uint32_t formats,
                                                    bool keep_located, bool& truncated);

// The reads (located-only ones kept) of the line of these module runs at `px_per_module`
// and of the same line reversed, as the scan-line engine reads both directions.
std::vector<barcode_multiformat::linear::Read> walk_both_directions(std::span<const int> module_runs,
                                                                    float px_per_module, uint32_t formats,
                                                                    bool& truncated);

}  // namespace dravik_test
