// The linear decoding framework: the walk over the run widths of one scan line in one
// direction (`decode_impl`), the record every symbology reader returns (`Read`), and
// what the readers share: the element fit, the gain-adjusted fit, quiet-zone tests, the
// two-width classifier and the best-match rule. All arithmetic is in 32-bit floats.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace barcode_multiformat::linear {

// Score of a rejected candidate, and the start value of every best-of search.
inline constexpr float kReject = 10.0f;
// A module narrower than this (pixels) is always rejected.
inline constexpr float kMinModule = 0.65f;
// Near quiet-zone factor: the line's first or last run may be cut.
inline constexpr float kNearQuiet = 0.5f;
// Far quiet-zone factor of `quiet`.
inline constexpr float kDefaultQuiet = 5.0f;
// Best-match acceptance: best below this, and ahead of the second best by more than the margin.
inline constexpr float kMatchLimit = 0.23f;
inline constexpr float kMatchMargin = 0.012f;

// FormatMask bits read by the linear decoders.
namespace bits {
inline constexpr uint32_t kEan13 = 1u << 0;
inline constexpr uint32_t kUpcA = 1u << 1;
inline constexpr uint32_t kEan8 = 1u << 2;
inline constexpr uint32_t kUpcE = 1u << 3;
inline constexpr uint32_t kCode128 = 1u << 4;
inline constexpr uint32_t kCode39 = 1u << 5;
inline constexpr uint32_t kItf = 1u << 6;
inline constexpr uint32_t kCodabar = 1u << 7;
inline constexpr uint32_t kCode93 = 1u << 8;
inline constexpr uint32_t kDataBar = 1u << 13;
inline constexpr uint32_t kDataBarExpanded = 1u << 14;
inline constexpr uint32_t kAddOnWanted = 1u << 15;
inline constexpr uint32_t kAddOnRequired = 1u << 16;
inline constexpr uint32_t kEanUpc = kEan13 | kUpcA | kEan8 | kUpcE;
}  // namespace bits

// One read of one scan line. A located-only read (`decoded` false, empty text) found a
// symbol's whole bar structure but failed a check or a required add-on.
struct Read {
  std::string text;
  std::optional<std::string> add_on;
  const char* format = "";
  uint64_t start = 0;  // run index of the first bar
  uint64_t end = 0;    // run index one past the last bar
  float error = 0.0f;
  bool decoded = false;
  bool gs1 = false;
};

// What one reader's attempt at a start found.
enum class Outcome : uint8_t { kNone, kLocated, kDecoded };

// The grey samples of a line in the reading order of its runs, sample k covering
// [k, k + 1), and where each run begins among them (edges[k], sub-pixel; one more edge
// ends the last run): for a reader that measures an element from the grey line where its
// run width leaves the element's class in doubt.
struct LineGrey {
  std::span<const uint8_t> samples;
  std::span<const float> edges;
};

// One line as a walk offers it to its readers: the runs, the walk's format mask and
// located-only choice, its truncation flag, the read an attempt fills when it finds
// something (an attempt that finds nothing may leave it as it was or not), and the line's
// grey samples when the walk has them.
struct AttemptLine {
  std::span<const float> runs;
  uint32_t formats = 0;
  bool keep_located = false;
  bool* truncated = nullptr;
  Read* read = nullptr;
  const LineGrey* grey = nullptr;
};

// One symbology's attempt at start run `start` (always a dark run): a decoded or a
// located-only read, put in *line.read, or nothing. Nothing, the outcome at most starts,
// comes back in a register alone. A reader sets *line.truncated when it abandons a
// symbol whose character count passed its cap; it never clears it.
using Attempt = Outcome (*)(const AttemptLine& line, size_t start);

// Hands a reader's result to the line: its outcome, the read moved to *line.read.
inline Outcome deliver(std::optional<Read>&& found, const AttemptLine& line) {
  if (!found) return Outcome::kNone;
  const Outcome outcome = found->decoded ? Outcome::kDecoded : Outcome::kLocated;
  *line.read = std::move(*found);
  return outcome;
}

// One reader's attempt at one start as a read, for callers of a single reader.
std::optional<Read> read_one(Attempt attempt, std::span<const float> runs, size_t start, uint32_t formats,
                             bool keep_located, bool& truncated);

// The light run before a start is a wide quiet zone when it is at least this many first bars.
inline constexpr float kWideQuietRatio = 2.0f;
// Smallest run count worth walking for any symbology beyond EAN/UPC.
inline constexpr size_t kMinRunsAny = 16;

// Whether run `run` of a line is dark, given whether the line's first run is.
inline bool is_dark(size_t run, bool dark_first) { return (run % 2 == 0) == dark_first; }

// The symbology readers tried at each start, in walk order; a null entry is not tried.
struct Readers {
  Attempt ean_upc = nullptr;
  Attempt code128 = nullptr;
  Attempt code39 = nullptr;
  Attempt code93 = nullptr;
  Attempt expanded = nullptr;
  Attempt databar = nullptr;
  Attempt itf = nullptr;
  Attempt codabar = nullptr;
};

// The readers of this engine.
const Readers& readers();

// Smallest run count worth walking for a format mask.
size_t minimum_runs(uint32_t formats);

// Walks the dark runs of one line with the given readers and returns the reads in line
// order: at each start the first decoded read wins and the walk resumes after it;
// otherwise the start's first located-only read (when `keep_located`) is kept.
std::vector<Read> decode_with(const Readers& readers, std::span<const float> runs, bool dark_first,
                              uint32_t formats, bool keep_located, bool& truncated);

// The same, appending the reads to `out` (a caller's reused list).
void decode_with_into(const Readers& readers, std::span<const float> runs, bool dark_first, uint32_t formats,
                      bool keep_located, bool& truncated, std::vector<Read>& out);
// The same with the line's grey samples (`grey` may be null), offered to the readers.
void decode_with_into(const Readers& readers, std::span<const float> runs, bool dark_first, uint32_t formats,
                      bool keep_located, bool& truncated, std::vector<Read>& out, const LineGrey* grey);
// decode_with_into for a format mask of one symbology beyond EAN/UPC whose reader is tried
// only after a wide light run (or the line's first, cut, light run), as Codabar alone:
// `reader` at those starts, not called where `may_find(runs, s)` is false, which it may
// be only where the reader finds nothing.
template <typename MayFind>
void decode_wide_only_into(Attempt reader, MayFind may_find, std::span<const float> runs, bool dark_first,
                           uint32_t formats, bool keep_located, bool& truncated, std::vector<Read>& out) {
  const size_t n = runs.size();
  Read found;
  const AttemptLine line{runs, formats, keep_located, &truncated, &found};
  size_t s = dark_first ? 0 : 1;
  while (s + kMinRunsAny <= n) {
    if (s > 0 && (s == 1 || runs[s - 1] >= kWideQuietRatio * runs[s]) && may_find(runs, s)) {
      const Outcome outcome = reader(line, s);
      if (outcome == Outcome::kDecoded) {
        out.push_back(std::move(found));
        const size_t end = out.back().end;
        const size_t next = is_dark(end, dark_first) ? end : end + 1;
        // A reader always ends after its start; never walk backwards.
        s = next > s ? next : s + 2;
        continue;
      }
      if (outcome == Outcome::kLocated && keep_located) out.push_back(std::move(found));
    }
    s += 2;
  }
}

// decode_with over this engine's readers.
std::vector<Read> decode_impl(std::span<const float> runs, bool dark_first, uint32_t formats, bool keep_located,
                              bool& truncated);
// decode_with_into over this engine's readers.
void decode_impl_into(std::span<const float> runs, bool dark_first, uint32_t formats, bool keep_located,
                      bool& truncated, std::vector<Read>& out);

// Fit of the first pattern.size() widths to a pattern of module counts: Σ|w − k·u| over Σw
// with u the module width; kReject when widths are missing, u < kMinModule or an element
// is off by more than a module.
float pattern_error(std::span<const float> widths, std::span<const uint8_t> pattern);

// Gain-adjusted fits charge the gain itself with this weight.
inline constexpr float kGainCharge = 0.1f;

// The same fit after a bar gain g (even-indexed elements printed wider by g, odd ones
// narrower) for patterns of 3 to 6 elements; the gain itself is charged 0.1·|g|. Inline:
// the EAN/UPC guards are fitted at most starts of a line, and with their fixed patterns
// the loops unroll.
inline float error_adjusted(std::span<const float> widths, std::span<const uint8_t> pattern) {
  const size_t n = pattern.size();
  if (widths.size() < n) return kReject;
  float total = 0.0f;
  unsigned modules = 0;
  bool all_ones = true;
  for (size_t i = 0; i < n; ++i) {
    total += widths[i];
    modules += pattern[i];
    all_ones = all_ones && pattern[i] == 1;
  }
  float u = total / static_cast<float>(modules);
  if (!(u >= kMinModule)) return kReject;

  float g = 0.0f;
  if (n % 2 == 0) {
    float a = 0.0f;
    for (size_t i = 0; i < n; ++i) {
      const float dev = widths[i] - static_cast<float>(pattern[i]) * u;
      a += i % 2 == 0 ? dev : -dev;
    }
    g = std::clamp(a / static_cast<float>(n), -0.5f * u, 0.5f * u);
  } else if (all_ones) {
    float even = 0.0f, odd = 0.0f;
    size_t n_even = 0, n_odd = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i % 2 == 0) {
        even += widths[i];
        ++n_even;
      } else {
        odd += widths[i];
        ++n_odd;
      }
    }
    const float e = even / static_cast<float>(n_even);
    const float o = odd / static_cast<float>(n_odd);
    u = (e + o) / 2.0f;
    g = std::clamp((e - o) / 2.0f, -0.5f * u, 0.5f * u);
  }

  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float expected = static_cast<float>(pattern[i]) * u;
    const float d = i % 2 == 0 ? std::fabs(widths[i] - expected - g) : std::fabs(widths[i] - expected + g);
    if (d > u) return kReject;
    sum += d;
  }
  return (sum + kGainCharge * std::fabs(g)) / total;
}

// Quiet zone before run `start` against `far` modules (the first, possibly cut, run
// needs only kNearQuiet modules); false at start 0. Inline: every reader tests it at
// most starts of a line.
inline bool quiet_before(std::span<const float> runs, size_t start, float module, float far) {
  if (start == 0 || start > runs.size()) return false;
  if (start == 1) return runs[0] >= kNearQuiet * module;
  return runs[start - 1] >= far * module;
}
// Quiet zone at run `end` (one past the symbol): passes at the line's end; the last run
// needs only kNearQuiet modules; false beyond the run count.
inline bool quiet_after(std::span<const float> runs, size_t end, float module, float far) {
  const size_t n = runs.size();
  if (end > n) return false;
  if (end == n) return true;
  if (end + 1 == n) return runs[end] >= kNearQuiet * module;
  return runs[end] >= far * module;
}
// Both sides with the default factor 5.
bool quiet(std::span<const float> runs, size_t start, size_t end, float module);

struct WideBits {
  uint16_t bits = 0;  // wide flags, first element most significant
  float error = 0.0f;
};

// Two-width classification of `widths` (symbol order) given the same widths sorted
// ascending and the number of wide elements; nothing when the narrow/wide ratio or an
// element's fit is out of range.
std::optional<WideBits> wide_bits_sorted(std::span<const float> widths, std::span<const float> sorted,
                                         size_t count, size_t wide_count);

// The best-match rule: fits are offered in table order; accepted when the best fit is
// below kMatchLimit and ahead of the second best by more than kMatchMargin.
class BestMatch {
 public:
  void offer(size_t index, float fit) {
    if (fit < best_) {
      second_ = best_;
      best_ = fit;
      index_ = index;
    } else if (fit < second_) {
      second_ = fit;
    }
  }
  // (index of the first pattern that reached the best fit, best fit) when accepted.
  std::optional<std::pair<size_t, float>> accepted() const {
    if (best_ < kMatchLimit && second_ - best_ > kMatchMargin) return std::make_pair(index_, best_);
    return std::nullopt;
  }

 private:
  float best_ = kReject;
  float second_ = kReject;
  size_t index_ = 0;
};

}  // namespace barcode_multiformat::linear
