/*
 * Enumerates the legal element widths of DataBar characters and turns them into sorted lookup
 * tables. For each character group, compositions lists the odd and the even width sets,
 * build_entries numbers their pairings and sorts them by packed key, and index_entries relies on
 * that order to cut the table into runs. The first dereference of LazyTables runs the whole chain;
 * later ones return the same object.
 */
#include "multiformat/databar_tables.h"

#include <algorithm>
#include <cstdint>

#include "common/error.h"

namespace barcode_multiformat::databar {

std::vector<WidthSet> compositions(uint32_t total, uint32_t widest, bool no_narrow) {
  std::vector<WidthSet> sets;
  for (uint32_t b = 1; b <= widest; ++b) {
    for (uint32_t c = 1; c <= widest; ++c) {
      for (uint32_t j = 1; j <= widest; ++j) {
        // Skipping here leaves at least one module for the fourth width and keeps the unsigned
        // subtraction below from wrapping.
        if (b + c + j >= total) continue;
        const uint32_t f = total - b - c - j;
        if (f > widest) continue;
        if (no_narrow && b != 1 && c != 1 && j != 1 && f != 1) continue;
        sets.push_back({uint8_t(b), uint8_t(c), uint8_t(j), uint8_t(f)});
      }
    }
  }
  return sets;
}

KeyIndex index_entries(std::span<const Entry> sorted) {
  if (sorted.size() > UINT16_MAX) dravik::internal_error("character table too long to index");
  KeyIndex index;
  // first[s] counts the entries below slot s; the table is sorted by key, hence by slot.
  std::array<uint16_t, kKeySlots> count{};
  for (const Entry& e : sorted) {
    for (size_t i = 0; i < 4; ++i) {
      // key_slot gives each width three bits after subtracting 1, so any other width would be
      // counted in a wrong slot or outside the array.
      if (e.widths[i] < 1 || e.widths[i] > 8) dravik::internal_error("character width outside 1 .. 8");
    }
    if (e.value > UINT16_MAX) dravik::internal_error("character value too large to index");
    ++count[key_slot(e.widths)];
  }
  // A running sum: counts 2, 0, 3 give first = 0, 2, 2, 5, so an empty slot is a run of length
  // zero.
  for (size_t s = 0; s < kKeySlots; ++s) index.first[s + 1] = uint16_t(index.first[s] + count[s]);
  index.tails.reserve(sorted.size() + kTailPadding);
  for (const Entry& e : sorted) index.tails.push_back(static_cast<uint16_t>(e.key & 0xffffu));
  index.tails.resize(sorted.size() + kTailPadding, 0);
  index.values.reserve(sorted.size());
  for (const Entry& e : sorted) index.values.push_back(static_cast<uint16_t>(e.value));
  return index;
}

void build_entries(std::span<const CharacterGroup> groups, uint64_t limit, ValueOrder order,
                   bool odd_no_narrow, std::vector<Entry>& out) {
  for (size_t g = 0; g < groups.size(); ++g) {
    const CharacterGroup& group = groups[g];
    const uint64_t next = g + 1 < groups.size() ? groups[g + 1].g_sum : limit;
    // The first outside group has 161 odd sets (12 modules, none wider than 8) and one even set, 1
    // 1 1 1, which fill values 0 to 160.
    const std::vector<WidthSet> odd = compositions(group.odd_modules, group.widest_odd, odd_no_narrow);
    const std::vector<WidthSet> even =
        compositions(group.even_modules, kWidestPair - group.widest_odd, !odd_no_narrow);
    for (size_t i = 0; i < odd.size(); ++i) {
      for (size_t j = 0; j < even.size(); ++j) {
        uint64_t value = 0;
        if (order == ValueOrder::OddMajor) {
          // Keeping the minor index below T makes values unique: in the group at 161 with T = 10,
          // i = 2 and j = 3 give 184.
          if (j >= group.t) continue;
          value = group.g_sum + i * group.t + j;
        } else {
          if (i >= group.t) continue;
          value = group.g_sum + j * group.t + i;
        }
        if (value >= next) continue;
        Entry entry;
        entry.value = value;
        for (size_t e = 0; e < 4; ++e) {
          entry.widths[2 * e] = odd[i][e];
          entry.widths[2 * e + 1] = even[j][e];
        }
        entry.key = pack_key(entry.widths);
        out.push_back(entry);
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

namespace tables {

const Tables& LazyTables::operator*() const {
  // A function-local static is initialised exactly once, concurrent first callers waiting.
  static const Tables built = [] {
    Tables t;
    build_entries(OUTSIDE_GROUPS, kOutsideValues, ValueOrder::OddMajor, false, t.outside);
    build_entries(INSIDE_GROUPS, kInsideValues, ValueOrder::EvenMajor, true, t.inside);
    // Indexing has to follow build_entries, which leaves each list sorted.
    t.outside_index = index_entries(t.outside);
    t.inside_index = index_entries(t.inside);
    return t;
  }();
  return built;
}

}  // namespace tables

}  // namespace barcode_multiformat::databar
