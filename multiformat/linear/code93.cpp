#include "multiformat/linear/code93.h"

#include <cmath>

#include "multiformat/linear/code39.h"

namespace barcode_multiformat::linear {

namespace {

constexpr float kStartLimit = 0.2f;
constexpr float kQuietFactor = 5.0f;
constexpr float kTerminationTolerance = 0.8f;
constexpr std::array<uint8_t, kCode93Elements> kStartPattern = {1, 1, 1, 1, 4, 1};
// Runs of a stop character and its termination bar.
constexpr size_t kStopRuns = 7;
constexpr size_t kMinStartRuns = 13;
constexpr uint64_t kCheckModulus = 47;
constexpr uint64_t kCWeights = 20;
constexpr uint64_t kKWeights = 15;
// Letters A .. Z are values 10 .. 35.
constexpr uint64_t kFirstLetter = 10;
constexpr uint64_t kLastLetter = 35;
// The shift values stand for the Code 39 full-ASCII shift characters.
constexpr std::string_view kShiftCharacters = "$%/+";

constexpr std::array<std::array<uint8_t, kCode93Elements>, kCode93Patterns> kWidths = [] {
  std::array<std::array<uint8_t, kCode93Elements>, kCode93Patterns> t{};
  for (size_t v = 0; v < kCode93Patterns; ++v) t[v] = code93_widths(CODE93_PATTERNS[v]);
  return t;
}();

uint64_t weighted(std::span<const uint64_t> values, uint64_t cycle, uint64_t extra_last, bool with_extra) {
  // Weights 1, 2, … cycle, 1, … from the rightmost value.
  uint64_t sum = 0;
  uint64_t weight = 1;
  if (with_extra) {
    sum += extra_last * weight;
    weight = weight % cycle + 1;
  }
  for (size_t i = values.size(); i-- > 0;) {
    sum += values[i] * weight;
    weight = weight % cycle + 1;
  }
  return sum % kCheckModulus;
}

}  // namespace

std::pair<uint64_t, uint64_t> code93_checks(std::span<const uint64_t> data) {
  const uint64_t c = weighted(data, kCWeights, 0, false);
  const uint64_t k = weighted(data, kKWeights, c, true);
  return {c, k};
}

std::optional<std::string> code93_text(std::span<const uint64_t> data) {
  std::string text;
  for (size_t i = 0; i < data.size(); ++i) {
    const uint64_t v = data[i];
    if (v < kCode93FirstShift) {
      text += CODE93_ALPHABET[v];
      continue;
    }
    if (v >= kCode93StartStop || i + 1 == data.size()) return std::nullopt;
    const uint64_t next = data[++i];
    if (next < kFirstLetter || next > kLastLetter) return std::nullopt;
    const auto c = full_ascii(kShiftCharacters[v - kCode93FirstShift], CODE93_ALPHABET[next]);
    if (!c) return std::nullopt;
    text += *c;
  }
  return text;
}

namespace {

// The symbol whose start pattern, of module u, begins at runs[s] and passed its fit: its
// characters up to the stop, the quiet zones, the termination bar and the checks. Not
// inlined into attempt_code93, so that the starts it rejects early do not set up this
// one's frame.
[[gnu::noinline]] std::optional<Read> code93_symbol(std::span<const float> runs, size_t s, float u, bool keep_located,
                                                    bool& truncated) {
  const size_t n = runs.size();
  std::array<uint64_t, kCode93MaxValues + 1> values{};
  size_t count = 0;
  float error = 0.0f;
  size_t pos = s + kCode93Elements;
  for (;;) {
    if (pos + kStopRuns > n) return std::nullopt;
    if (count > kCode93MaxValues) {
      truncated = true;
      return std::nullopt;
    }
    BestMatch best;
    const std::span<const float> w = runs.subspan(pos, kCode93Elements);
    for (size_t v = 0; v < kCode93Patterns; ++v) best.offer(v, pattern_error(w, kWidths[v]));
    const auto match = best.accepted();
    if (!match) return std::nullopt;
    error += match->second;
    if (match->first == kCode93StartStop) break;
    values[count++] = match->first;
    pos += kCode93Elements;
  }
  const size_t end = pos + kStopRuns;
  if (count < 3 || !quiet_before(runs, s, u, kQuietFactor) || !quiet_after(runs, end, u, kQuietFactor) ||
      !(std::fabs(runs[pos + kCode93Elements] - u) <= kTerminationTolerance * u))
    return std::nullopt;

  const std::span<const uint64_t> data(values.data(), count - 2);
  const auto [c, k] = code93_checks(data);
  Read read;
  read.format = "Code93";
  read.start = s;
  read.end = end;
  read.error = error / float(count + 1);
  if (c == values[count - 2] && k == values[count - 1]) {
    auto text = code93_text(data);
    if (!text) return std::nullopt;
    read.text = std::move(*text);
    read.decoded = true;
    return read;
  }
  if (!keep_located) return std::nullopt;
  return read;
}

}  // namespace

Outcome attempt_code93(const AttemptLine& line, size_t start) {
  const std::span<const float> runs = line.runs;
  const size_t n = runs.size();
  const size_t s = start;
  if (s == 0 || s >= n || n - s < kMinStartRuns) return Outcome::kNone;
  // The quiet zone first: it is cheap and rules out most starts of a line.
  float start_total = 0.0f;
  for (size_t i = 0; i < kCode93Elements; ++i) start_total += runs[s + i];
  const float u = start_total / float(kCode93Modules);
  if (s >= 2 && !(runs[s - 1] >= kQuietFactor * u)) return Outcome::kNone;
  if (!(pattern_error(runs.subspan(s), kStartPattern) <= kStartLimit)) return Outcome::kNone;
  return deliver(code93_symbol(runs, s, u, line.keep_located, *line.truncated), line);
}

std::optional<Read> read_code93(std::span<const float> runs, size_t start, bool keep_located, bool& truncated) {
  return read_one(attempt_code93, runs, start, 0, keep_located, truncated);
}

}  // namespace barcode_multiformat::linear
