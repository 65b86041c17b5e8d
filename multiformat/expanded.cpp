#include "multiformat/expanded.h"

#include <cmath>

#include "common/error.h"

namespace barcode_multiformat::expanded {

namespace {

constexpr float kMinModule = 0.65f;
constexpr float kFirstFinderLimit = 0.15f;
constexpr float kSequenceFinderLimit = 0.18f;
constexpr float kQuickRatio = 0.13334f;
constexpr size_t kCharacterRuns = 8;
constexpr size_t kFinderRuns = 5;
// Runs of one pair: left character, finder, right character.
constexpr size_t kPairRuns = 21;
// Offsets from the first bar: check character, first finder, first data character.
constexpr size_t kCheck = 1;
constexpr size_t kFirstFinder = 9;
constexpr size_t kRightData = 14;
constexpr size_t kLeftData = 22;
// Checksum exponents per weight row.
constexpr size_t kElementsPerRow = 8;

// The fit of five widths to a finder pattern in reading order, or nothing outside a module
// per element or above `limit`.
std::optional<float> finder_fit(std::span<const float> w, const databar::FinderPattern& p, float limit) {
  float total = 0.0f;
  for (size_t i = 0; i < kFinderRuns; ++i) total += w[i];
  const float h = total / float(databar::kFinderModules);
  if (!(h >= kMinModule)) return std::nullopt;
  float deviation = 0.0f;
  for (size_t i = 0; i < kFinderRuns; ++i) {
    const float d = std::fabs(w[i] - float(p[i]) * h);
    if (!(d <= h)) return std::nullopt;
    deviation += d;
  }
  const float error = deviation / total;
  if (!(error <= limit)) return std::nullopt;
  return error;
}

}  // namespace

uint64_t checksum_weight(uint8_t finder_id, bool left, size_t e) {
  // Rows 0 .. 22 (right character of F2), eight weights each.
  static constexpr size_t kRows = 2 * F2 - 1;
  static constexpr std::array<uint8_t, kRows * kElementsPerRow> powers = [] {
    std::array<uint8_t, kRows * kElementsPerRow> p{};
    uint32_t v = 1;
    for (auto& w : p) {
      w = uint8_t(v);
      v = v * 3 % kChecksumModulus;
    }
    return p;
  }();
  if (finder_id < A1 || finder_id > F2 || (left && finder_id == A1))
    dravik::internal_error("expanded checksum weight of a character beside no finder");
  const size_t row = 2 * (size_t(finder_id) - 1) - (left ? 1 : 0);
  return powers[kElementsPerRow * row + e];
}

namespace table {

namespace {

struct Indexed {
  std::vector<databar::Entry> entries;
  databar::KeyIndex index;
};

const Indexed& indexed() {
  // A function-local static is initialised exactly once, concurrent first callers waiting.
  static const Indexed built = [] {
    Indexed t;
    databar::build_entries(GROUPS, kCharacterValues, databar::ValueOrder::OddMajor, true, t.entries);
    t.index = databar::index_entries(t.entries);
    return t;
  }();
  return built;
}

}  // namespace

const std::vector<databar::Entry>& LazyTable::operator*() const { return indexed().entries; }

const databar::KeyIndex& index() { return indexed().index; }

}  // namespace table

std::optional<databar::CharacterMatch> character(std::span<const float> widths) {
  return databar::lookup_character(widths, kCharacterModules, table::index());
}

bool first_finder_fits(std::span<const float> widths) {
  return widths.size() >= kFinderRuns && finder_fit(widths, FINDERS[A1 - 1], kFirstFinderLimit).has_value();
}

std::optional<linear::Read> decode(std::span<const float> runs, uint64_t start) {
  const size_t n = runs.size();
  if (start >= n || n - start <= kFirstFinder + kFinderRuns) return std::nullopt;
  const size_t s = start;

  // The first finder's one-module elements 0, 3 and 4: a width above 0.13334 of the five
  // is no module of total / 15 within a module (the fit fails for it even after rounding),
  // so most starts are refused here before the fit's division.
  static_assert(FINDERS[A1 - 1][0] == 1 && FINDERS[A1 - 1][3] == 1 && FINDERS[A1 - 1][4] == 1);
  {
    const float* f = runs.data() + s + kFirstFinder;
    float total = 0.0f;
    for (size_t i = 0; i < kFinderRuns; ++i) total += f[i];
    const float limit = total * kQuickRatio;
    if (f[0] > limit || f[3] > limit || f[4] > limit) return std::nullopt;
  }
  const auto first_finder = finder_fit(runs.subspan(s + kFirstFinder), FINDERS[A1 - 1], kFirstFinderLimit);
  if (!first_finder) return std::nullopt;

  const auto check = character(runs.subspan(s + kCheck));
  if (!check || check->value > kMaxCheckValue) return std::nullopt;
  const uint64_t m = check->value / kChecksumModulus;
  const size_t count = size_t(m) + kMinCharacters;
  const size_t finders = (count + 1) / 2;
  const size_t end = s + kCharacterRuns * count + kFinderRuns * finders + 3 - finders % 2;
  if (end > n) return std::nullopt;
  const FinderSequence& sequence = SEQUENCES[(m + 1) / 2];

  float error = check->error;
  for (size_t j = 0; j < finders; ++j) {
    const size_t at = s + kFirstFinder + kPairRuns * j;
    if (at + kFinderRuns > n) return std::nullopt;
    const auto fit = finder_fit(runs.subspan(at), FINDERS[sequence.ids[j] - 1], kSequenceFinderLimit);
    if (!fit) return std::nullopt;
    error += *fit;
  }

  std::array<uint64_t, kMaxCharacters - 1> values{};
  uint64_t checksum = 0;
  for (size_t k = 0; k + 1 < count; ++k) {
    const bool left = k % 2 == 1;
    const size_t at = (left ? s + kLeftData : s + kRightData) + kPairRuns * (k / 2);
    if (at + kCharacterRuns > n) return std::nullopt;
    std::array<float, kCharacterRuns> w{};
    for (size_t i = 0; i < kCharacterRuns; ++i) w[i] = left ? runs[at + i] : runs[at + kCharacterRuns - 1 - i];
    const auto c = character(w);
    if (!c) return std::nullopt;
    const uint8_t id = sequence.ids[k / 2 + k % 2];
    for (size_t e = 0; e < kCharacterRuns; ++e) checksum += c->widths[e] * checksum_weight(id, left, e);
    values[k] = c->value;
    error += c->error;
  }
  if (checksum % kChecksumModulus != check->value % kChecksumModulus) return std::nullopt;

  auto text = payload(std::span<const uint64_t>(values.data(), count - 1));
  if (!text) return std::nullopt;

  linear::Read read;
  read.text = std::move(*text);
  read.format = "DataBarExpanded";
  read.start = start;
  read.end = end;
  read.error = error / float(finders + count);
  read.decoded = true;
  read.gs1 = true;
  return read;
}

}  // namespace barcode_multiformat::expanded
