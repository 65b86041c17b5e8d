#include "multiformat/linear/code39.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"

namespace barcode_multiformat::linear {

namespace {

constexpr float kQuietFactor = 5.0f;
constexpr float kGapLimit = 3.0f;
constexpr float kMinGain = 0.1f;
constexpr float kMaxGain = 0.75f;
// Runs of one character and its inter-character gap.
constexpr size_t kCharacterPitch = 10;
constexpr size_t kMinData = 2;
// How far towards the other class's mean an element may lie, as a share of the distance
// between the narrow and the wide mean of its colour, and still belong to its own class.
constexpr float kClassReach = 0.9f;

// The nine widths at runs[at], bars less `gain` and spaces plus it, and the same sorted.
void corrected(std::span<const float> runs, size_t at, float gain, std::array<float, kCode39Elements>& w,
               std::array<float, kCode39Elements>& sorted) {
  for (size_t i = 0; i < kCode39Elements; ++i) w[i] = i % 2 == 0 ? runs[at + i] - gain : runs[at + i] + gain;
  sorted = w;
  std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return dravik::numeric::total_less(a, b); });
}

// Whether each colour's elements keep to their classes: a bar classed narrow lies no
// nearer the mean of the wide bars than kClassReach of the way from the narrow bars' mean,
// and so on for wide bars and for spaces. Every split of two wide bars and one wide space
// is a character, so an element measured far off its class (a bar shrunk by a spot, a
// space grown into a band's edge) turns one character into another; the sorted split
// alone does not see it when the other elements stand clear.
bool classes_hold(const std::array<float, kCode39Elements>& w, uint16_t bits) {
  for (size_t colour = 0; colour < 2; ++colour) {
    float wide_sum = 0.0f, narrow_sum = 0.0f;
    int wide_count = 0, narrow_count = 0;
    for (size_t i = colour; i < kCode39Elements; i += 2) {
      if ((bits >> (kCode39Elements - 1 - i)) & 1u) {
        wide_sum += w[i];
        ++wide_count;
      } else {
        narrow_sum += w[i];
        ++narrow_count;
      }
    }
    if (wide_count == 0 || narrow_count == 0) continue;
    const float wide = wide_sum / float(wide_count), narrow = narrow_sum / float(narrow_count);
    const float reach = kClassReach * (wide - narrow);
    for (size_t i = colour; i < kCode39Elements; i += 2) {
      const bool is_wide = (bits >> (kCode39Elements - 1 - i)) & 1u;
      if (is_wide ? !(w[i] >= wide - reach) : !(w[i] <= narrow + reach)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<size_t> code39_character(uint16_t pattern) {
  for (size_t i = 0; i < CODE39_PATTERNS.size(); ++i) {
    if (CODE39_PATTERNS[i] == pattern) return i;
  }
  return std::nullopt;
}

std::optional<char> full_ascii(char shift, char letter) {
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  const int k = letter - 'A';
  switch (shift) {
    case '$': return char(0x01 + k);  // SOH .. SUB
    case '+': return char('a' + k);
    case '/':
      if (letter <= 'O') return char('!' + k);  // ! .. /
      if (letter == 'Z') return ':';
      return std::nullopt;
    case '%': {
      static constexpr std::string_view kPercent =
          "\x1b\x1c\x1d\x1e\x1f;<=>?[\\]^_{|}~\x7f";  // %A .. %T
      if (letter <= 'T') return kPercent[size_t(k)];
      if (letter == 'U') return '\0';
      if (letter == 'V') return '@';
      if (letter == 'W') return '`';
      return '\x7f';  // %X, %Y, %Z
    }
    default: return std::nullopt;
  }
}

std::optional<Read> code39_with_gain(std::span<const float> runs, size_t start, bool& truncated, float gain) {
  const size_t n = runs.size();
  const size_t s = start;
  if (s >= n || n - s < kCode39Elements) return std::nullopt;
  std::array<float, kCode39Elements> w{}, sorted{};
  corrected(runs, s, gain, w, sorted);
  const auto star = wide_bits_sorted(w, sorted, kCode39Elements, kCode39Wide);
  if (!star || star->bits != kCode39Star) return std::nullopt;
  const float v = sorted[0];
  if (s >= 2 && !(runs[s - 1] >= kQuietFactor * v)) return std::nullopt;
  float error = star->error;

  Read read;
  for (size_t j = 0;; ++j) {
    const size_t at = s + kCharacterPitch + kCharacterPitch * j;
    const size_t gap = at + kCode39Elements;
    if (gap > n) return std::nullopt;
    if (read.text.size() > kCode39MaxData) {
      truncated = true;
      return std::nullopt;
    }
    corrected(runs, at, gain, w, sorted);
    const auto bits = wide_bits_sorted(w, sorted, kCode39Elements, kCode39Wide);
    if (!bits || !classes_hold(w, bits->bits)) return std::nullopt;
    const auto index = code39_character(bits->bits);
    if (!index) return std::nullopt;
    error += bits->error;
    if (CODE39_PATTERNS[*index] == kCode39Star) {
      // A symbol at the line's first run has no leading margin to test.
      const bool before = s == 0 || quiet_before(runs, s, v, kQuietFactor);
      if (!before || !quiet_after(runs, gap, v, kQuietFactor) || read.text.size() < kMinData) return std::nullopt;
      read.end = gap;
      break;
    }
    read.text += CODE39_ALPHABET[*index];
    if (gap == n || runs[gap] > kGapLimit * v) return std::nullopt;
  }
  read.format = "Code39";
  read.start = s;
  read.error = error / float(read.text.size() + 2);
  read.decoded = true;
  return read;
}

Outcome attempt_code39(const AttemptLine& line, size_t start) {
  const std::span<const float> runs = line.runs;
  const size_t s = start;
  if (s >= runs.size() || runs.size() - s < kCode39Elements) return Outcome::kNone;
  const std::span<const float> e = runs.subspan(s, kCode39Elements);
  const float narrow_bars = std::max({e[0], e[2], e[8]});
  if (!(e[4] > narrow_bars && e[6] > narrow_bars && e[1] > std::max({e[3], e[5], e[7]}))) return Outcome::kNone;
  if (std::min({e[1], e[4], e[6]}) > std::max({e[0], e[2], e[3], e[5], e[7], e[8]})) {
    if (auto read = code39_with_gain(runs, s, *line.truncated, 0.0f)) return deliver(std::move(read), line);
  }
  const float a = (e[0] + e[2] + e[8]) / 3.0f;
  const float b = (e[3] + e[5] + e[7]) / 3.0f;
  const float g = (a - b) / 2.0f;
  const float h = (a + b) / 2.0f;
  if (kMinGain * h <= std::fabs(g) && std::fabs(g) <= kMaxGain * h)
    return deliver(code39_with_gain(runs, s, *line.truncated, g), line);
  return Outcome::kNone;
}

std::optional<Read> read_code39(std::span<const float> runs, size_t start, bool& truncated) {
  return read_one(attempt_code39, runs, start, 0, false, truncated);
}

}  // namespace barcode_multiformat::linear
