#include "multiformat/linear/codabar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/numeric.h"

namespace barcode_multiformat::linear {

namespace {

constexpr float kQuietFactor = 5.0f;
constexpr float kMinRatio = 1.4f;
constexpr float kMaxRatio = 4.1f;
constexpr float kToleranceFactor = 0.75f;
constexpr float kMinTolerance = 0.65f;
constexpr float kSymbolLimit = 0.19f;
// Runs of one character and the gap before the next.
constexpr size_t kCharacterPitch = 8;
constexpr size_t kMinData = 3;
// Characters per symbol: start, at most 127 data characters, stop.
constexpr size_t kMaxCharacters = kCodabarMaxData + 2;

std::optional<size_t> lookup(uint16_t pattern) {
  for (size_t i = 0; i < CODABAR_PATTERNS.size(); ++i) {
    if (CODABAR_PATTERNS[i] == pattern) return i;
  }
  return std::nullopt;
}

std::optional<CodabarCharacter> classify(std::span<const float> w, std::span<const float> sorted, size_t wide) {
  const auto bits = wide_bits_sorted(w, sorted, kCodabarElements, wide);
  if (!bits) return std::nullopt;
  const auto index = lookup(bits->bits);
  if (!index) return std::nullopt;
  return CodabarCharacter{*index, bits->error};
}

// Sums and counts of one class of elements.
struct ClassSum {
  float sum = 0.0f;
  uint32_t count = 0;
  float mean() const { return sum / float(count); }
};

// The seven widths sorted in the total order (an insertion sort: equal keys are equal
// bits, so any sort gives the same list).
std::array<float, kCodabarElements> sorted_widths(std::span<const float> w) {
  std::array<float, kCodabarElements> sorted{};
  for (size_t i = 0; i < kCodabarElements; ++i) {
    const float x = w[i];
    size_t j = i;
    for (; j > 0 && dravik::numeric::total_less(x, sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
    sorted[j] = x;
  }
  return sorted;
}

// The elements a guard (A-D) marks wide and narrow.
struct GuardSplit {
  std::array<uint8_t, 3> wide{};
  std::array<uint8_t, kCodabarElements - 3> narrow{};
};
constexpr size_t kGuards = CODABAR_PATTERNS.size() - kCodabarFirstGuard;
constexpr std::array<GuardSplit, kGuards> kGuardSplits = [] {
  std::array<GuardSplit, kGuards> out{};
  for (size_t g = 0; g < kGuards; ++g) {
    size_t wide = 0, narrow = 0;
    for (size_t i = 0; i < kCodabarElements; ++i) {
      if ((CODABAR_PATTERNS[kCodabarFirstGuard + g] >> (kCodabarElements - 1 - i)) & 1) {
        out[g].wide[wide++] = uint8_t(i);
      } else {
        out[g].narrow[narrow++] = uint8_t(i);
      }
    }
  }
  return out;
}();

// False only when no guard can result from a three-wide classification of `w`. That
// classification marks wide exactly the elements above its threshold, so it gives a
// guard only when each element the guard marks wide is wider than each it marks narrow.
// Widths that are not all ordered (a NaN) are left to the classification.
bool guard_possible(std::span<const float> w) {
  bool ordered = true;
  for (size_t i = 0; i < kCodabarElements; ++i) ordered = ordered && w[i] == w[i];
  if (!ordered) return true;
  bool possible = false;
  for (const GuardSplit& g : kGuardSplits) {
    float narrowest_wide = w[g.wide[0]];
    for (size_t k = 1; k < g.wide.size(); ++k) narrowest_wide = std::min(narrowest_wide, w[g.wide[k]]);
    float widest_narrow = w[g.narrow[0]];
    for (size_t k = 1; k < g.narrow.size(); ++k) widest_narrow = std::max(widest_narrow, w[g.narrow[k]]);
    possible = possible || widest_narrow < narrowest_wide;
  }
  return possible;
}

// The guard that the seven widths `w` classify as, as codabar_guard gives it. Not inlined
// there, so that the starts its cheap tests reject do not set up the sort's frame.
[[gnu::noinline]] std::optional<CodabarCharacter> classified_guard(std::span<const float> w) {
  const std::array<float, kCodabarElements> sorted = sorted_widths(w);
  const auto three = classify(w, sorted, 3);
  if (!three || three->index < kCodabarFirstGuard) return std::nullopt;
  const auto two = classify(w, sorted, 2);
  if (two && !(two->error > three->error)) return std::nullopt;
  return three;
}

// codabar_one when only a start or stop character (A-D) is of use, and nothing otherwise.
// A two-wide classification marks at most two elements wide, so it never gives one of
// these three-wide characters: the character is the three-wide one, when it is a guard
// and no two-wide fit beats it. The two-wide fit is only made when it can decide.
std::optional<CodabarCharacter> codabar_guard(std::span<const float> widths) {
  if (widths.size() < kCodabarElements) return std::nullopt;
  const std::span<const float> w = widths.first(kCodabarElements);
  // Every guard has its fourth element wide, and a wide element is wider than the four
  // narrow ones: without four elements narrower than the fourth, no guard can result.
  // Every guard also has its first element narrow, so narrower than the fourth.
  if (!(w[0] < w[3])) return std::nullopt;
  size_t narrower = 0;
  for (size_t i = 0; i < kCodabarElements; ++i) narrower += w[i] < w[3] ? 1 : 0;
  if (narrower < kCodabarElements - 3) return std::nullopt;
  if (!guard_possible(w)) return std::nullopt;
  return classified_guard(w);
}

// The symbol whose start character `first` begins at runs[s]: its data characters up to
// the stop, the whole-symbol width check and the quiet zones. Not inlined into
// attempt_codabar, for the same reason as classified_guard.
[[gnu::noinline]] std::optional<Read> codabar_symbol(std::span<const float> runs, size_t s, CodabarCharacter first,
                                                     bool& truncated) {
  const size_t n = runs.size();
  std::array<uint8_t, kMaxCharacters> characters{};
  size_t count = 0;
  characters[count++] = uint8_t(first.index);
  float error = first.error;
  std::string text;
  size_t end = 0;
  for (size_t j = 0;; ++j) {
    const size_t at = s + kCharacterPitch + kCharacterPitch * j;
    if (at + kCodabarElements > n) return std::nullopt;
    if (text.size() > kCodabarMaxData) {
      truncated = true;
      return std::nullopt;
    }
    const auto c = codabar_one(runs.subspan(at));
    if (!c) return std::nullopt;
    error += c->error;
    characters[count++] = uint8_t(c->index);
    if (c->index >= kCodabarFirstGuard) {
      end = at + kCodabarElements;
      break;
    }
    text += CODABAR_ALPHABET[c->index];
  }
  if (text.size() < kMinData) return std::nullopt;

  // Whole-symbol width check: narrow and wide bars and spaces against their class means.
  std::array<ClassSum, 4> classes{};  // narrow bar, wide bar, narrow space, wide space
  const auto class_of = [&](size_t k, size_t i) {
    const bool wide = (CODABAR_PATTERNS[characters[k]] >> (kCodabarElements - 1 - i)) & 1;
    return (i % 2 == 0 ? 0 : 2) + (wide ? 1 : 0);
  };
  float total = 0.0f;
  for (size_t k = 0; k < count; ++k) {
    for (size_t i = 0; i < kCodabarElements; ++i) {
      const float w = runs[s + kCharacterPitch * k + i];
      ClassSum& c = classes[class_of(k, i)];
      c.sum += w;
      ++c.count;
      total += w;
    }
  }
  for (const ClassSum& c : classes) {
    if (c.count == 0) return std::nullopt;
  }
  std::array<float, 4> mean{};
  for (size_t c = 0; c < 4; ++c) mean[c] = classes[c].mean();
  const float bar_ratio = mean[1] / mean[0];
  const float space_ratio = mean[3] / mean[2];
  if (!(bar_ratio >= kMinRatio && bar_ratio <= kMaxRatio && space_ratio >= kMinRatio && space_ratio <= kMaxRatio))
    return std::nullopt;
  const float bar_tolerance = std::max(kToleranceFactor * mean[0], kMinTolerance);
  const float space_tolerance = std::max(kToleranceFactor * mean[2], kMinTolerance);
  float deviation = 0.0f;
  for (size_t k = 0; k < count; ++k) {
    for (size_t i = 0; i < kCodabarElements; ++i) {
      const size_t c = class_of(k, i);
      const float d = std::fabs(runs[s + kCharacterPitch * k + i] - mean[c]);
      if (!(d <= (c < 2 ? bar_tolerance : space_tolerance))) return std::nullopt;
      deviation += d;
    }
  }
  if (!(deviation / total <= kSymbolLimit)) return std::nullopt;
  if (!quiet(runs, s, end, (mean[0] + mean[2]) / 2.0f)) return std::nullopt;

  Read read;
  read.text = std::move(text);
  read.format = "Codabar";
  read.start = s;
  read.end = end;
  read.error = error / float(count);
  read.decoded = true;
  return read;
}

}  // namespace

std::optional<CodabarCharacter> codabar_one(std::span<const float> widths) {
  if (widths.size() < kCodabarElements) return std::nullopt;
  const std::span<const float> w = widths.first(kCodabarElements);
  const std::array<float, kCodabarElements> sorted = sorted_widths(w);
  const auto two = classify(w, sorted, 2);
  const auto three = classify(w, sorted, 3);
  if (three && (!two || two->error > three->error)) return three;
  return two;
}

Outcome attempt_codabar(const AttemptLine& line, size_t start) {
  const std::span<const float> runs = line.runs;
  const size_t n = runs.size();
  const size_t s = start;
  // A symbol holds a start, kMinData data characters and a stop: a start closer to the
  // line's end cannot begin one (nor pass the character cap).
  if (s == 0 || s >= n || n - s < kCharacterPitch * (kMinData + 1) + kCodabarElements) return Outcome::kNone;
  // Every guard has its first element narrower than its fourth (codabar_guard's first
  // test, the cheapest); then the quiet zone, which rules out most other starts.
  if (!(runs[s] < runs[s + 3])) return Outcome::kNone;
  const float v = *std::min_element(runs.begin() + s, runs.begin() + s + kCodabarElements);
  if (s >= 2 && !(runs[s - 1] >= kQuietFactor * v)) return Outcome::kNone;
  const auto first = codabar_guard(runs.subspan(s));
  if (!first || first->index < kCodabarFirstGuard) return Outcome::kNone;
  return deliver(codabar_symbol(runs, s, *first, *line.truncated), line);
}

std::optional<Read> read_codabar(std::span<const float> runs, size_t start, bool& truncated) {
  return read_one(attempt_codabar, runs, start, 0, false, truncated);
}

void decode_codabar_into(std::span<const float> runs, bool dark_first, bool keep_located, bool& truncated,
                         std::vector<Read>& out) {
  // A walk of Codabar alone tries it only after wide light runs; a start whose first
  // element is not narrower than its fourth begins no guard.
  const auto may_find = [](std::span<const float> r, size_t s) { return r[s] < r[s + 3]; };
  decode_wide_only_into(attempt_codabar, may_find, runs, dark_first, bits::kCodabar, keep_located, truncated, out);
}

}  // namespace barcode_multiformat::linear
