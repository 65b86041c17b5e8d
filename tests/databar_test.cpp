#include "multiformat/databar.h"
#include "multiformat/expanded.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/linear_fixtures.h"

namespace db = barcode_multiformat::databar;
using dravik_test::LinearLine;
using dravik_test::LinearRuns;

namespace {

// A DataBar line of `digits` (13 digits) rendered by libzint; `linked` adds a composite
// component, whose linkage flag the linear row then carries.
LinearRuns databar_line(const std::string& digits, const LinearLine& line, bool linked = false) {
  dravik_test::ZintOptions options;
  std::optional<dravik_test::ZintSymbol> symbol;
  if (linked) {
    options.input_mode = GS1_MODE;
    options.primary = digits;
    symbol = dravik_test::zint_encode(BARCODE_DBAR_OMN_CC, "[21]A", options);
  } else {
    symbol = dravik_test::zint_encode(BARCODE_DBAR_OMN, digits, options);
  }
  EXPECT_TRUE(symbol);
  if (!symbol) return {};
  return dravik_test::runs_from_modules(dravik_test::zint_row(*symbol, symbol->matrix.rows - 1), line);
}

// GTIN bodies whose characters fall in every character group and whose finders take every
// value on both sides.
const std::vector<std::string> kCoverage = {
    "0000000000000", "2001234567890", "0000000000001", "9999999999999", "1234567890123", "0000004537076",
    "0000012345678", "0000100000000", "0000000000160", "0000000000961", "0000000002015", "0000000002800",
    "0400000000000", "5000000000000", "0000000336000", "0000001036000", "0000001516000", "3141592653589",
    "2718281828459", "1618033988749", "0577215664901", "1414213562373", "1732050807568", "2236067977499",
    "0693147180559", "9876543210987", "0101010101010", "4242424242424", "7777777777777", "0007000012394",
};

// The three character tables (outside, inside, Expanded), each with its index and the
// module count of its characters.
struct CharacterTable {
  const std::vector<db::Entry>& entries;
  const db::KeyIndex& index;
  uint32_t modules;
};
std::vector<CharacterTable> character_tables() {
  const db::tables::Tables& t = *db::tables::TABLES;
  return {{t.outside, t.outside_index, db::kOutsideModules},
          {t.inside, t.inside_index, db::kInsideModules},
          {*barcode_multiformat::expanded::table::TABLE, barcode_multiformat::expanded::table::index(),
           barcode_multiformat::expanded::kCharacterModules}};
}

}  // namespace

// First in this executable, so that the threads race to the one-time builds.
TEST(DataBarTables, FirstUseFromManyThreadsSeesOneBuild) {
  constexpr size_t kThreads = 4;
  std::array<const db::tables::Tables*, kThreads> tables{};
  std::array<const std::vector<db::Entry>*, kThreads> expanded{};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      tables[i] = &*db::tables::TABLES;
      expanded[i] = &*barcode_multiformat::expanded::table::TABLE;
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < kThreads; ++i) {
    EXPECT_EQ(tables[i], tables[0]);
    EXPECT_EQ(expanded[i], expanded[0]);
  }
  EXPECT_EQ(tables[0]->outside.size(), db::kOutsideValues);
  EXPECT_EQ(expanded[0]->size(), barcode_multiformat::expanded::kCharacterValues);
}

TEST(DataBarTables, OutsideAndInsideListsHoldEveryValueOnce) {
  const db::tables::Tables& t = *db::tables::TABLES;
  dravik_test::expect_character_table(t.outside, db::kOutsideValues, db::kOutsideModules, db::OUTSIDE_GROUPS, db::ValueOrder::OddMajor, false);
  dravik_test::expect_character_table(t.inside, db::kInsideValues, db::kInsideModules, db::INSIDE_GROUPS, db::ValueOrder::EvenMajor, true);
}

TEST(DataBarTables, CompositionsAreLexicographicAndRespectNarrowFlag) {
  const auto all = db::compositions(6, 3, false);
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all.front(), (db::WidthSet{1, 1, 1, 3}));
  EXPECT_EQ(all.back(), (db::WidthSet{3, 1, 1, 1}));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // 8 modules, widest 5: (2, 2, 2, 2) is the only set without a 1 that the flag drops... and
  // every set with all elements at least 2 is dropped.
  const auto wide = db::compositions(8, 5, false);
  const auto narrow = db::compositions(8, 5, true);
  EXPECT_EQ(wide.size() - narrow.size(), 1u);
  EXPECT_EQ(db::compositions(4, 1, true).size(), 1u);
  EXPECT_TRUE(db::compositions(3, 8, false).empty());
}

TEST(DataBarTables, ChecksumWeightsArePowersOfThree) {
  EXPECT_EQ(db::checksum_weight(0), 1u);
  EXPECT_EQ(db::checksum_weight(1), 3u);
  EXPECT_EQ(db::checksum_weight(4), 81u % 79u);
  uint64_t v = 1;
  for (size_t k = 0; k < db::kChecksumWeights; ++k, v = v * 3 % 79) EXPECT_EQ(db::checksum_weight(k), v);
  EXPECT_EQ(db::checksum_finder_value(7), 7u);
  EXPECT_EQ(db::checksum_finder_value(8), 9u);
  EXPECT_EQ(db::checksum_finder_value(70), 71u);
  EXPECT_EQ(db::checksum_finder_value(71), 73u);
  EXPECT_EQ(db::checksum_finder_value(78), 80u);
}

TEST(DataBarDecode, LibzintRendersReadAtEveryScaleAndCoverEveryFinderAndGroup) {
  std::set<uint64_t> left_finders, right_finders, outside_groups, inside_groups;
  const auto group_of = [](uint64_t value, std::span<const db::CharacterGroup> groups) {
    size_t g = groups.size() - 1;
    while (groups[g].g_sum > value) --g;
    return uint64_t(g);
  };
  for (const std::string& digits : kCoverage) {
    for (float ppm : {1.5f, 2.0f, 3.0f}) {
      LinearLine line;
      line.px_per_module = ppm;
      const LinearRuns l = databar_line(digits, line);
      const auto read = db::decode(l.runs, l.start);
      ASSERT_TRUE(read) << digits << " at " << ppm;
      EXPECT_EQ(read->text, db::gtin_text(std::stoull(digits)));
      EXPECT_EQ(read->text.substr(2, 13), digits);
      EXPECT_EQ(std::string(read->format), "DataBar");
      EXPECT_EQ(read->start, l.start);
      EXPECT_EQ(read->end, l.end);
      EXPECT_TRUE(read->decoded);
      EXPECT_TRUE(read->gs1);
      EXPECT_FALSE(read->add_on);
      EXPECT_LT(read->error, 1e-5f);
    }
    const LinearRuns l = databar_line(digits, {});
    const std::span<const float> r(l.runs.data() + l.start, db::kSymbolRuns);
    left_finders.insert(db::match_finder(r.subspan(9), db::FINDERS, false)->value);
    right_finders.insert(db::match_finder(r.subspan(30), db::FINDERS, true)->value);
    const uint64_t v = std::stoull(digits);
    const uint64_t left = v / db::kHalfValues, right = v % db::kHalfValues;
    outside_groups.insert(group_of(left / db::kInnerValues, db::OUTSIDE_GROUPS));
    outside_groups.insert(group_of(right / db::kInnerValues, db::OUTSIDE_GROUPS));
    inside_groups.insert(group_of(left % db::kInnerValues, db::INSIDE_GROUPS));
    inside_groups.insert(group_of(right % db::kInnerValues, db::INSIDE_GROUPS));
  }
  EXPECT_EQ(left_finders.size(), 9u);
  EXPECT_EQ(right_finders.size(), 9u);
  EXPECT_EQ(outside_groups.size(), 5u);
  EXPECT_EQ(inside_groups.size(), 4u);
}

TEST(DataBarDecode, KnownTextsAndLinkageFlag) {
  struct Case {
    std::string digits;
    bool linked;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"0000000000000", false, "0100000000000000"},
      {"2001234567890", false, "0120012345678909"},
      {"2001234567890", true, "0120012345678909"},
  };
  for (const Case& c : cases) {
    const LinearRuns l = databar_line(c.digits, {}, c.linked);
    const auto read = db::decode(l.runs, l.start);
    ASSERT_TRUE(read) << c.digits;
    EXPECT_EQ(read->text, c.text);
  }
}

TEST(DataBarDecode, DirectionStartAndLength) {
  const LinearRuns forward = databar_line("2001234567890", {});
  // The symbol's first bar as run 0 of the line: no quiet zone is needed.
  const std::vector<float> from_first_bar(forward.runs.begin() + 1, forward.runs.end());
  EXPECT_TRUE(db::decode(from_first_bar, 0));
  // Reversed, the first bar is followed by the guard space: no read in this direction.
  LinearLine back;
  back.reversed = true;
  const LinearRuns reversed = databar_line("2001234567890", back);
  EXPECT_FALSE(db::decode(reversed.runs, reversed.start));
  // A list ending before the last bar.
  const std::vector<float> cut(forward.runs.begin(), forward.runs.begin() + forward.start + 44);
  EXPECT_FALSE(db::decode(cut, forward.start));
  EXPECT_FALSE(db::decode(forward.runs, forward.runs.size()));
  EXPECT_FALSE(db::decode(forward.runs, forward.start + 2));
}

TEST(DataBarDecode, GuardWidthsAndFinderLimit) {
  const LinearRuns base = databar_line("2001234567890", {});
  const float p = 2.0f;
  struct Case {
    size_t run;
    float modules;
    bool reads;
  };
  // The last bar is 1 module; the guard tolerance is one finder module.
  const std::vector<Case> cases = {
      {44, 2.0f, true}, {44, 2.1f, false}, {0, 2.0f, true}, {0, 0.0f, true}, {43, 2.05f, false},
  };
  for (const Case& c : cases) {
    LinearRuns l = base;
    l.runs[l.start + c.run] = c.modules * p;
    EXPECT_EQ(bool(db::decode(l.runs, l.start)), c.reads) << c.run << " " << c.modules;
  }
}

TEST(DataBarDecode, FinderErrorMustStayBelowLimit) {
  // At 1 px/module the left finder gets four deviations of `d` pixels with its sum kept:
  // error = 4d / 15.
  LinearLine line;
  line.px_per_module = 1.0f;
  const LinearRuns base = databar_line("2001234567890", line);
  const size_t f = base.start + 9;
  for (const auto& [d, reads] : std::vector<std::pair<float, bool>>{{0.5f, true}, {0.5625f, false}}) {
    LinearRuns l = base;
    l.runs[f] += d;
    l.runs[f + 1] -= d;
    l.runs[f + 2] += d;
    l.runs[f + 3] -= d;
    EXPECT_EQ(bool(db::decode(l.runs, l.start)), reads) << d;
  }
}

TEST(DataBarFinder, ErrorAndOrientation) {
  const std::vector<float> w = {3, 8, 2, 1, 1};
  const auto fwd = db::match_finder(w, db::FINDERS, false);
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->value, 0u);
  EXPECT_EQ(fwd->error, 0.0f);
  const std::vector<float> mirrored = {1, 1, 2, 8, 3};
  EXPECT_EQ(db::match_finder(mirrored, db::FINDERS, true)->value, 0u);
  EXPECT_FALSE(db::match_finder(mirrored, db::FINDERS, false));
  EXPECT_FALSE(db::match_finder(std::span<const float>(w).first(4), db::FINDERS, false));
  EXPECT_FALSE(db::match_finder(std::vector<float>{1.5f, 4, 1, 0.5f, 0.5f}, db::FINDERS, false));  // module 0.5
}

// The window flags only ever clear a window where the finder fit finds nothing: checked on
// finder-like windows (every pattern of both sets at random module widths and distortion)
// and on random ones, against the fits themselves.
TEST(DataBarFinder, WindowFlagsClearOnlyWindowsWithoutAFinder) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> module(0.5f, 6.0f), distortion(-0.6f, 0.6f), any(0.3f, 40.0f);
  std::vector<float> line;
  std::vector<std::span<const db::FinderPattern>> sets = {db::FINDERS, barcode_multiformat::expanded::FINDERS};
  for (int k = 0; k < 20000; ++k) {
    if (k % 4 == 3) {
      for (int i = 0; i < 5; ++i) line.push_back(any(rng));
      continue;
    }
    const auto& set = sets[size_t(k) % 2];
    const db::FinderPattern& p = set[size_t(k / 2) % set.size()];
    const bool mirrored = k % 8 < 4;
    const float m = module(rng);
    for (int i = 0; i < 5; ++i) line.push_back(float(p[mirrored ? 4 - i : i]) * m * (1.0f + distortion(rng) * 0.5f));
  }
  std::vector<uint8_t> flags;
  db::finder_windows(line, flags);
  ASSERT_EQ(flags.size(), line.size() - 4);
  size_t found[3] = {0, 0, 0};
  for (size_t w = 0; w < flags.size(); ++w) {
    const std::span<const float> window(line.data() + w, 5);
    const bool forward = db::match_finder(window, db::FINDERS, false).has_value();
    const bool reversed = db::match_finder(window, db::FINDERS, true).has_value();
    float total = 0.0f;
    for (float x : window) total += x;
    const float limit = total * 0.13334f;
    const bool quick = (window[0] <= limit && window[1] <= limit) || (window[3] <= limit && window[4] <= limit);
    const bool expanded = quick && db::match_finder(window, barcode_multiformat::expanded::FINDERS, false).has_value();
    if (forward) EXPECT_TRUE(flags[w] & db::kDataBarForward) << w;
    if (reversed) EXPECT_TRUE(flags[w] & db::kDataBarReversed) << w;
    if (expanded) EXPECT_TRUE(flags[w] & db::kExpandedForward) << w;
    found[0] += forward, found[1] += reversed, found[2] += expanded;
  }
  for (size_t c : found) EXPECT_GT(c, 500u);
}

// The flags of a line are those of each of its windows taken alone, at every position of
// lines of every length, on finder-like and random widths mixed with zeros, signed zeros,
// infinities, NaN and widths at the quick rejection's limit.
TEST(DataBarFinder, WindowFlagsOfALineAreThoseOfEachWindow) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> module(0.5f, 6.0f), any(0.0f, 30.0f), pick(0.0f, 1.0f);
  const std::vector<float> special = {0.0f, -0.0f, INFINITY, -INFINITY, std::nanf(""), 1e-40f, -1.0f, 3e38f};
  std::vector<std::span<const db::FinderPattern>> sets = {db::FINDERS, barcode_multiformat::expanded::FINDERS};
  size_t flagged = 0;
  for (size_t length = 0; length < 60; ++length) {
    for (int round = 0; round < 40; ++round) {
      std::vector<float> line;
      while (line.size() < length) {
        const auto& set = sets[rng() % 2];
        const db::FinderPattern& p = set[rng() % set.size()];
        const float m = module(rng);
        const bool mirrored = rng() % 2 == 0;
        for (int i = 0; i < 5; ++i) {
          const float u = pick(rng);
          float x = float(p[mirrored ? 4 - i : i]) * m * (0.7f + 0.6f * pick(rng));
          if (u < 0.05f) x = special[rng() % special.size()];
          else if (u < 0.25f) x = any(rng);
          line.push_back(x);
        }
        // A width exactly at 0.13334 of its window.
        if (line.size() >= 5 && rng() % 4 == 0) {
          float rest = 0.0f;
          for (size_t i = line.size() - 5; i + 1 < line.size(); ++i) rest += line[i];
          line.back() = rest * 0.13334f / (1.0f - 0.13334f);
        }
      }
      line.resize(length);
      std::vector<uint8_t> flags, alone;
      db::finder_windows(line, flags);
      ASSERT_EQ(flags.size(), length >= 5 ? length - 4 : 0);
      for (size_t w = 0; w < flags.size(); ++w) {
        db::finder_windows(std::span<const float>(line.data() + w, 5), alone);
        ASSERT_EQ(alone.size(), 1u);
        ASSERT_EQ(flags[w], alone[0]) << length << " " << w;
        flagged += flags[w] != 0;
      }
    }
  }
  EXPECT_GT(flagged, 1000u);
}

// The fit of the two known finder sets (read off a fit mask), given as patterns or by
// name, finds the pattern and error that the plain fit of any other set holding the same
// patterns finds, in both directions: on finder-like windows at random modules and
// distortions (many fitting two or more patterns), windows at the edges of the module
// test, and special values.
TEST(DataBarFinder, KnownSetsFitAsAnyOtherSet) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> module(0.6f, 6.0f), pick(0.0f, 1.0f), any(0.0f, 30.0f);
  const std::vector<float> special = {0.0f, -0.0f, INFINITY, -INFINITY, std::nanf(""), 1e-40f, -1.0f, 3e38f};
  const std::vector<std::span<const db::FinderPattern>> known = {db::FINDERS, barcode_multiformat::expanded::FINDERS};
  const std::vector<db::FinderSet> names = {db::FinderSet::DataBar, db::FinderSet::Expanded};
  size_t found = 0, ties = 0;
  for (size_t s = 0; s < known.size(); ++s) {
    const std::span<const db::FinderPattern> set = known[s];
    const std::vector<db::FinderPattern> copy(set.begin(), set.end());
    for (int k = 0; k < 40000; ++k) {
      const db::FinderPattern& p = set[size_t(k) % set.size()];
      const bool mirrored = k % 3 == 0;
      const float m = module(rng);
      std::array<float, 5> w{};
      for (size_t i = 0; i < 5; ++i) {
        const float u = pick(rng);
        w[i] = float(p[mirrored ? 4 - i : i]) * m * (0.55f + 0.9f * pick(rng));
        if (u < 0.02f) w[i] = special[rng() % special.size()];
        else if (u < 0.1f) w[i] = any(rng);
        // An element at one module's distance from k modules of the window's module.
        else if (u < 0.2f) w[i] = float(p[mirrored ? 4 - i : i] + (rng() % 2 ? 1 : -1)) * m;
      }
      for (bool reversed : {false, true}) {
        const auto a = db::match_finder_fit(w, set, reversed);
        const auto b = db::match_finder_fit(w, copy, reversed);
        const auto named = db::match_finder_fit(w, names[s], reversed);
        ASSERT_EQ(a.has_value(), b.has_value()) << k;
        ASSERT_EQ(named.has_value(), b.has_value()) << k;
        if (!a) continue;
        EXPECT_EQ(a->value, b->value) << k;
        EXPECT_EQ(std::bit_cast<uint32_t>(a->error), std::bit_cast<uint32_t>(b->error)) << k;
        EXPECT_EQ(named->value, b->value) << k;
        EXPECT_EQ(std::bit_cast<uint32_t>(named->error), std::bit_cast<uint32_t>(b->error)) << k;
        ++found;
        size_t fitting = 0;
        for (size_t q = 0; q < set.size(); ++q) {
          fitting += db::match_finder_fit(w, std::span(copy).subspan(q, 1), reversed).has_value();
        }
        ties += fitting >= 2;
      }
    }
  }
  EXPECT_GT(found, 20000u);
  EXPECT_GT(ties, 500u);
}

// The rounding of a scaled width is std::round clamped to 1 .. 8 (NaN to 1): checked at and
// beside every half module, and at random.
TEST(DataBarCharacter, RoundedModulesMatchClampedRound) {
  auto reference = [](float x) -> uint8_t {
    const float q = std::round(x);
    return !(q >= 1.0f) ? 1 : (q >= 8.0f ? 8 : uint8_t(q));
  };
  std::vector<float> xs = {-3.0f, -0.5f, -0.0f, 0.0f, 1e-30f, 1e9f, 3e38f, std::nanf(""), INFINITY, -INFINITY};
  for (int h = -1; h <= 19; ++h) {
    float x = float(h) + 0.5f;
    for (int k = 0; k < 3; ++k) x = std::nextafter(x, -INFINITY);
    for (int k = 0; k < 7; ++k, x = std::nextafter(x, INFINITY)) xs.push_back(x);
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> any(-1.0f, 12.0f);
  for (int k = 0; k < 100000; ++k) xs.push_back(any(rng));
  for (float x : xs) EXPECT_EQ(db::rounded_modules(x), reference(x)) << x;
}

// Every entry of the three tables is found at its own widths through the table's index,
// and the widths of no entry (a key between two entries, another module count) find nothing.
TEST(DataBarCharacter, IndexFindsEveryEntryAndNoOther) {
  const std::vector<CharacterTable> tables = character_tables();
  for (const CharacterTable& table : tables) {
    EXPECT_EQ(table.index.first.back(), table.entries.size());
    std::set<uint32_t> keys;
    for (const db::Entry& e : table.entries) {
      keys.insert(e.key);
      const std::vector<float> w(e.widths.begin(), e.widths.end());
      const auto m = db::lookup_character(w, table.modules, table.index);
      ASSERT_TRUE(m) << table.modules << " " << e.value;
      EXPECT_EQ(m->value, e.value);
      EXPECT_EQ(m->widths, e.widths);
    }
    // Moving a module between two elements keeps the count: found exactly when listed.
    size_t absent = 0;
    for (const db::Entry& e : table.entries) {
      for (size_t from = 0; from < 8; ++from) {
        const size_t to = (from + 3) % 8;
        if (e.widths[from] < 2 || e.widths[to] > 7) continue;
        db::CharacterWidths moved = e.widths;
        --moved[from];
        ++moved[to];
        const std::vector<float> w(moved.begin(), moved.end());
        const auto m = db::lookup_character(w, table.modules, table.index);
        const bool listed = keys.count(db::pack_key(moved)) != 0;
        ASSERT_EQ(bool(m), listed) << table.modules << " " << e.value << " " << from;
        absent += !listed;
      }
    }
    EXPECT_GT(absent, 100u);
  }
}

// The lookup finds what a plain one finds (clamped std::round, the corrections, the first
// entry of the key in the whole sorted table, the fit at that entry's module) with the
// same fit bit for bit: on distorted characters of every table, windows at half-module
// boundaries and random widths.
TEST(DataBarCharacter, LookupMatchesAPlainLookup) {
  size_t corrected = 0;  // windows the plain lookup corrected
  const auto plain = [&corrected](std::span<const float> w, uint32_t modules,
                                  std::span<const db::Entry> table) -> std::optional<db::CharacterMatch> {
    float total = 0.0f;
    for (size_t i = 0; i < 8; ++i) total += w[i];
    const float b = total / float(modules);
    if (!(b >= 0.65f)) return std::nullopt;
    std::array<float, 8> scaled{};
    db::CharacterWidths d{};
    uint32_t sum = 0;
    for (size_t i = 0; i < 8; ++i) {
      scaled[i] = w[i] / b;
      const float q = std::round(scaled[i]);
      d[i] = !(q >= 1.0f) ? 1 : (q >= 8.0f ? 8 : uint8_t(q));
      sum += d[i];
    }
    if (sum + 2 < modules || sum > modules + 2) return std::nullopt;
    corrected += sum != modules;
    while (sum != modules) {
      const bool grow = sum < modules;
      std::optional<size_t> pick;
      float most = 0.0f;
      for (size_t i = 0; i < 8; ++i) {
        if (grow ? d[i] > 7 : d[i] < 2) continue;
        const float off = grow ? scaled[i] - float(d[i]) : float(d[i]) - scaled[i];
        if (!pick || off >= most) pick = i, most = off;
      }
      if (!pick) return std::nullopt;
      d[*pick] = uint8_t(grow ? d[*pick] + 1 : d[*pick] - 1);
      sum = grow ? sum + 1 : sum - 1;
    }
    const uint32_t key = db::pack_key(d);
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const db::Entry& e, uint32_t k) { return e.key < k; });
    if (it == table.end() || it->key != key) return std::nullopt;
    uint32_t entry_modules = 0;
    for (uint8_t t : it->widths) entry_modules += t;
    const float a = total / float(entry_modules);
    float deviation = 0.0f;
    for (size_t i = 0; i < 8; ++i) {
      const float dev = std::fabs(w[i] - float(it->widths[i]) * a);
      if (!(dev <= a)) return std::nullopt;
      deviation += dev;
    }
    const float error = deviation / total;
    if (!(error < 0.22f)) return std::nullopt;
    return db::CharacterMatch{it->value, it->widths, error};
  };
  const std::vector<CharacterTable> tables = character_tables();
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> module(0.6f, 5.0f), pick(0.0f, 1.0f), any(0.0f, 20.0f);
  size_t found = 0;
  for (const CharacterTable& table : tables) {
    for (int k = 0; k < 30000; ++k) {
      const db::Entry& e = table.entries[rng() % table.entries.size()];
      const float m = module(rng);
      std::array<float, 8> w{};
      for (size_t i = 0; i < 8; ++i) {
        const float u = pick(rng);
        if (u < 0.05f) w[i] = any(rng);
        else if (u < 0.15f) w[i] = (float(e.widths[i]) + (rng() % 2 ? 0.5f : -0.5f)) * m;  // half a module off
        else w[i] = float(e.widths[i]) * m * (0.6f + 0.8f * pick(rng));
      }
      const auto a = db::lookup_character(w, table.modules, table.index);
      const auto b = plain(w, table.modules, table.entries);
      ASSERT_EQ(a.has_value(), b.has_value()) << table.modules << " " << k;
      if (!a) continue;
      EXPECT_EQ(a->value, b->value);
      EXPECT_EQ(a->widths, b->widths);
      EXPECT_EQ(std::bit_cast<uint32_t>(a->error), std::bit_cast<uint32_t>(b->error));
      ++found;
    }
  }
  EXPECT_GT(found, 10000u);
  EXPECT_GT(corrected, 1000u);
}

TEST(DataBarCharacter, RoundingCorrectionsAndFitLimit) {
  const db::tables::Tables& t = *db::tables::TABLES;
  const auto it = std::find_if(t.inside.begin(), t.inside.end(),
                               [](const db::Entry& e) { return e.widths[0] >= 2 && e.widths[1] >= 2; });
  ASSERT_NE(it, t.inside.end());
  const float a = 0.5f / 7, b = 1.0f / 6, c = 0.6f / 7;
  struct Case {
    const char* name;
    std::vector<float> delta;  // modules added to the entry's widths; the sum stays 15
    bool found;
  };
  const std::vector<Case> cases = {
      {"exact", {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"one over", {0.5f, -a, -a, -a, -a, -a, -a, -a}, true},
      {"two over", {0.5f, 0.5f, -b, -b, -b, -b, -b, -b}, true},
      {"three over", {0.5f, 0.5f, 0.5f, -0.3f, -0.3f, -0.3f, -0.3f, -0.3f}, false},
      {"one under", {-0.6f, c, c, c, c, c, c, c}, true},
      {"two under", {-0.6f, -0.6f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, true},
      {"fit 0.213", {0.4f, -0.4f, 0.4f, -0.4f, 0.4f, -0.4f, 0.4f, -0.4f}, true},
      {"fit 0.24", {0.45f, -0.45f, 0.45f, -0.45f, 0.45f, -0.45f, 0.45f, -0.45f}, false},
  };
  for (const Case& k : cases) {
    std::vector<float> w(8);
    for (size_t i = 0; i < 8; ++i) w[i] = float(it->widths[i]) + k.delta[i];
    const auto m = db::character(w);
    ASSERT_EQ(bool(m), k.found) << k.name;
    if (m) {
      EXPECT_EQ(m->value, it->value) << k.name;
    }
  }
  std::vector<float> w(it->widths.begin(), it->widths.end());
  EXPECT_FALSE(db::character(std::span<const float>(w).first(7)));
  for (float& x : w) x *= 0.6f;  // module below 0.65 pixel
  EXPECT_FALSE(db::character(w));
}
