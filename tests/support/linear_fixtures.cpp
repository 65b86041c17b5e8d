/*
 * Turns rows of barcode modules into the run widths a scan line would measure, and feeds them to
 * the linear decoder. Modules are first trimmed and counted into integer runs, then scaled to
 * pixels with ink spread, quiet zones and direction applied, and the resulting line goes to the
 * walk functions. A separate check validates DataBar character tables by recomputing each value
 * from its widths.
 */
#include "support/linear_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>


namespace dravik_test {

namespace lin = barcode_multiformat::linear;
namespace db = barcode_multiformat::databar;

namespace {

constexpr float kLeadSpaceModules = 3.0f;
constexpr float kLeadBarModules = 1.0f;

// The position of a width set among compositions, or -1.
int64_t composition_index(const std::vector<db::WidthSet>& sets, const db::WidthSet& w) {
  const auto it = std::find(sets.begin(), sets.end(), w);
  return it == sets.end() ? -1 : int64_t(it - sets.begin());
}

// The value an entry's widths give when read back through the combinatorial enumeration
// of the group its value lies in.
uint64_t value_from_widths(const db::Entry& e, std::span<const db::CharacterGroup> groups, db::ValueOrder order,
                           bool odd_no_narrow) {
  // The search runs down from the last group, so groups must be ordered by rising g_sum and the
  // first must start at or below the value; otherwise the index would wrap below zero.
  size_t g = groups.size() - 1;
  while (groups[g].g_sum > e.value) --g;
  const db::CharacterGroup& group = groups[g];
  // Odd elements are the first, third, fifth and seventh, hence the even array indices.
  const db::WidthSet odd{e.widths[0], e.widths[2], e.widths[4], e.widths[6]};
  const db::WidthSet even{e.widths[1], e.widths[3], e.widths[5], e.widths[7]};
  // The two halves get opposite no-narrow flags, and the widest even element is what kWidestPair
  // leaves after the widest odd one.
  const int64_t i = composition_index(db::compositions(group.odd_modules, group.widest_odd, odd_no_narrow), odd);
  const int64_t j =
      composition_index(db::compositions(group.even_modules, db::kWidestPair - group.widest_odd, !odd_no_narrow), even);
  EXPECT_GE(i, 0);
  EXPECT_GE(j, 0);
  // With g_sum 100, t 10, i 2 and j 3, OddMajor gives 123 and the other order 132.
  return order == db::ValueOrder::OddMajor ? group.g_sum + uint64_t(i) * group.t + uint64_t(j)
                                           : group.g_sum + uint64_t(j) * group.t + uint64_t(i);
}

}  // namespace

void expect_character_table(const std::vector<db::Entry>& table, uint64_t count, uint32_t modules,
                            std::span<const db::CharacterGroup> groups, db::ValueOrder order, bool odd_no_narrow) {
  ASSERT_EQ(table.size(), count);
  std::vector<bool> seen(count, false);
  for (size_t k = 0; k < table.size(); ++k) {
    const db::Entry& e = table[k];
    if (k > 0) {
      EXPECT_LT(table[k - 1].key, e.key);  // sorted, hence unique keys
    }
    // This assertion leaves the function, which protects the index into seen. Together with the
    // size check, values in range and without repeats mean each one occurs exactly once.
    ASSERT_LT(e.value, count);
    EXPECT_FALSE(seen[e.value]);
    seen[e.value] = true;
    uint32_t sum = 0;
    for (uint8_t w : e.widths) sum += w;
    EXPECT_EQ(sum, modules);
    EXPECT_EQ(e.key, db::pack_key(e.widths));
    EXPECT_EQ(value_from_widths(e, groups, order, odd_no_narrow), e.value);
  }
}

std::vector<int> symbol_module_runs(std::span<const uint8_t> modules) {
  // Trimming both ends makes the list start and end with a bar, so its length is odd:
  // 0,0,1,1,0,1,0 becomes 2,1,1. A row with no dark module gives an empty list.
  size_t first = 0;
  size_t last = modules.size();
  while (first < last && modules[first] == 0) ++first;
  while (last > first && modules[last - 1] == 0) --last;
  std::vector<int> runs;
  for (size_t i = first; i < last; ++i) {
    if (i == first || modules[i] != modules[i - 1]) runs.push_back(0);
    ++runs.back();
  }
  return runs;
}

LinearRuns runs_from_module_runs(std::span<const int> module_runs, const LinearLine& line) {
  const float p = line.px_per_module;
  std::vector<float> symbol;
  for (size_t i = 0; i < module_runs.size(); ++i) {
    // Even positions are bars. With a gain of 0.25 at 2 pixels per module, a 2-module bar becomes
    // 4.5 pixels and a 2-module space 3.5.
    const float gain = (i % 2 == 0 ? line.bar_gain : -line.bar_gain);
    symbol.push_back((float(module_runs[i]) + gain) * p);
  }
  // Reversal comes after the gain, which depends on position from the first bar. A list of odd
  // length still begins with a bar afterwards.
  if (line.reversed) std::reverse(symbol.begin(), symbol.end());
  LinearRuns out;
  // Adding two runs keeps the alternation intact: light, bar, quiet zone, then the symbol's first
  // bar.
  if (line.bar_before) {
    out.runs.push_back(kLeadSpaceModules * p);
    out.runs.push_back(kLeadBarModules * p);
  }
  out.runs.push_back(line.quiet_modules * p);
  out.start = out.runs.size();
  out.runs.insert(out.runs.end(), symbol.begin(), symbol.end());
  out.end = out.runs.size();
  out.runs.push_back(line.quiet_modules * p);
  return out;
}

LinearRuns runs_from_modules(std::span<const uint8_t> modules, const LinearLine& line) {
  const std::vector<int> runs = symbol_module_runs(modules);
  return runs_from_module_runs(runs, line);
}

std::vector<int> zint_module_runs(int symbology, std::string_view data, const ZintOptions& options, int row) {
  const auto symbol = zint_encode(symbology, data, options);
  if (!symbol || symbol->matrix.rows == 0) return {};
  const std::vector<uint8_t> modules = zint_row(*symbol, row < 0 ? symbol->matrix.rows - 1 : row);
  return symbol_module_runs(modules);
}

std::optional<LinearRuns> zint_runs(int symbology, std::string_view data, const LinearLine& line,
                                    const ZintOptions& options, int row) {
  const std::vector<int> runs = zint_module_runs(symbology, data, options, row);
  // An empty list stands for a refusal by libzint and also for a row without dark modules.
  if (runs.empty()) return std::nullopt;
  return runs_from_module_runs(runs, line);
}

std::vector<lin::Read> walk(const LinearRuns& line, uint32_t formats, bool keep_located, bool& truncated) {
  return lin::decode_impl(line.runs, line.dark_first, formats, keep_located, truncated);
}

std::vector<lin::Read> walk_both_directions(std::span<const int> module_runs, float px_per_module, uint32_t formats,
                                            bool& truncated) {
  std::vector<lin::Read> reads;
  for (bool reversed : {false, true}) {
    LinearLine line;
    line.px_per_module = px_per_module;
    line.reversed = reversed;
    for (lin::Read& r : walk(runs_from_module_runs(module_runs, line), formats, true, truncated))
      reads.push_back(std::move(r));
  }
  return reads;
}

}  // namespace dravik_test
