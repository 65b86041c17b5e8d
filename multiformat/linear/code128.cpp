#include "multiformat/linear/code128.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace barcode_multiformat::linear {

namespace {

constexpr float kC128Modules = 11.0f;
constexpr float kStopLimit = 0.23f;
constexpr float kQuietFactor = 2.5f;
constexpr size_t kStopRuns = 7;
constexpr std::array<uint8_t, kStopRuns> kStopPattern = {2, 3, 3, 1, 1, 1, 2};
constexpr uint64_t kCheckModulus = 103;
// Start, one data character and the check character.
constexpr size_t kMinCharacters = 3;
// A character spans eleven modules from its first bar to the next character's first bar,
// whatever the bar gain, and so do the stop's first six elements: the characters after the
// start of one symbol span the same but for edge noise (at most 1.3 modules apart on the
// render kit's symbols). Spans further apart than this are characters matched each at its
// own module: widths that lost a blurred thin bar, read from a window shifted into the
// next character. The start is left out, as a line that enters the symbol across the end
// of its first bar measures that bar short.
constexpr float kMaxSpanModules = 2.0f;
constexpr uint8_t kWidestElement = 4;
// The bits of one element in a pattern's module bits (one per module count).
constexpr uint32_t kElementCounts = (1u << kWidestElement) - 1;
// A start character that fits a data pattern better by this much (a module of summed
// deviation over the character's eleven) is that data character.
constexpr float kStartClearFit = 1.0f / kC128Modules;
// A match over at most this many patterns fits each directly, without the shared distances.
constexpr uint64_t kDirectPatterns = 3;

// Values with a meaning of their own in code sets A and B (and C for 100-102).
constexpr uint64_t kLastData = 95;  // 96 and 97 (FNC3, FNC2) have no text
constexpr uint64_t kShift = 98;
constexpr uint64_t kCodeC = 99;
constexpr uint64_t kCodeB = 100;  // FNC4 in set B
constexpr uint64_t kCodeA = 101;  // FNC4 in set A
constexpr uint64_t kFnc1 = 102;
constexpr uint64_t kFirstControl = 64;
constexpr uint8_t kAsciiOffset = 32;
constexpr char kGroupSeparator = '\x1d';
constexpr uint32_t kExtended = 128;

enum class CodeSet { A, B, C };

constexpr std::array<uint8_t, kC128Elements> p(const char (&s)[7]) {
  return {uint8_t(s[0] - '0'), uint8_t(s[1] - '0'), uint8_t(s[2] - '0'),
          uint8_t(s[3] - '0'), uint8_t(s[4] - '0'), uint8_t(s[5] - '0')};
}

// Appends a byte as the code point of the same value, in UTF-8.
void append_latin1(std::string& out, uint8_t byte) {
  if (byte < 0x80) {
    out += char(byte);
  } else {
    out += char(0xC0 | (byte >> 6));
    out += char(0x80 | (byte & 0x3F));
  }
}

constexpr std::array<std::array<uint8_t, kC128Elements>, kC128Patterns> kPatternTable = {{
    p("212222"), p("222122"), p("222221"), p("121223"), p("121322"), p("131222"), p("122213"), p("122312"),
    p("132212"), p("221213"), p("221312"), p("231212"), p("112232"), p("122132"), p("122231"), p("113222"),
    p("123122"), p("123221"), p("223211"), p("221132"), p("221231"), p("213212"), p("223112"), p("312131"),
    p("311222"), p("321122"), p("321221"), p("312212"), p("322112"), p("322211"), p("212123"), p("212321"),
    p("232121"), p("111323"), p("131123"), p("131321"), p("112313"), p("132113"), p("132311"), p("211313"),
    p("231113"), p("231311"), p("112133"), p("112331"), p("132131"), p("113123"), p("113321"), p("133121"),
    p("313121"), p("211331"), p("231131"), p("213113"), p("213311"), p("213131"), p("311123"), p("311321"),
    p("331121"), p("312113"), p("312311"), p("332111"), p("314111"), p("221411"), p("431111"), p("111224"),
    p("111422"), p("121124"), p("121421"), p("141122"), p("141221"), p("112214"), p("112412"), p("122114"),
    p("122411"), p("142112"), p("142211"), p("241211"), p("221114"), p("413111"), p("241112"), p("134111"),
    p("111242"), p("121142"), p("121241"), p("114212"), p("124112"), p("124211"), p("411212"), p("421112"),
    p("421211"), p("212141"), p("214121"), p("412121"), p("111143"), p("111341"), p("131141"), p("114113"),
    p("114311"), p("411113"), p("411311"), p("113141"), p("114131"), p("311141"), p("411131"), p("211412"),
    p("211214"), p("211232"), p("233111"),
}};

// A set of pattern values, one bit per value.
struct PatternSet {
  static constexpr size_t kWordBits = 64;
  static constexpr size_t kWords = (kC128Patterns + kWordBits - 1) / kWordBits;
  std::array<uint64_t, kWords> words{};
  constexpr void add(size_t v) { words[v / kWordBits] |= uint64_t{1} << (v % kWordBits); }
  // The values first .. last - 1.
  static constexpr PatternSet range(size_t first, size_t last) {
    PatternSet out;
    for (size_t k = 0; k < kWords; ++k) {
      const size_t low = k * kWordBits;
      const size_t from = std::max(first, low) - low;
      const size_t to = std::min(last, low + kWordBits) - low;
      if (from >= to) continue;
      const uint64_t below_to = to == kWordBits ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
      out.words[k] = below_to & ~((uint64_t{1} << from) - 1);
    }
    return out;
  }
};

// For element i and a set of module counts (bit k for k + 1 modules), the patterns whose
// element i has one of those counts.
constexpr size_t kCountSets = size_t{1} << kWidestElement;
constexpr std::array<std::array<PatternSet, kCountSets>, kC128Elements> patterns_with_counts() {
  std::array<std::array<PatternSet, kCountSets>, kC128Elements> out{};
  for (size_t i = 0; i < kC128Elements; ++i) {
    for (size_t counts = 0; counts < kCountSets; ++counts) {
      for (size_t v = 0; v < kC128Patterns; ++v) {
        if ((counts >> (kPatternTable[v][i] - 1u)) & 1u) out[i][counts].add(v);
      }
    }
  }
  return out;
}
constexpr std::array<std::array<PatternSet, kCountSets>, kC128Elements> kPatternsWithCounts = patterns_with_counts();

// The summed deviation of six widths from pattern `v` at module `u`; none when one element
// is off by more than a module.
std::optional<float> pattern_deviation(std::span<const float> widths, uint64_t v, float u) {
  float sum = 0.0f;
  for (size_t i = 0; i < kC128Elements; ++i) {
    const float d = std::fabs(widths[i] - float(kPatternTable[v][i]) * u);
    if (d > u) return std::nullopt;
    sum += d;
  }
  return sum;
}

}  // namespace

const std::array<std::array<uint8_t, kC128Elements>, kC128Patterns> C128_PATTERNS = kPatternTable;

std::optional<C128Match> c128_match(std::span<const float> widths, uint64_t first, uint64_t count) {
  if (widths.size() < kC128Elements || first > kC128Patterns || count > kC128Patterns - first) return std::nullopt;
  float total = 0.0f;
  for (size_t i = 0; i < kC128Elements; ++i) total += widths[i];
  const float u = total / kC128Modules;
  if (!(u >= kMinModule)) return std::nullopt;
  BestMatch best;
  if (count <= kDirectPatterns) {
    // A few patterns (the start characters) are fitted one by one.
    for (uint64_t v = first; v < first + count; ++v) {
      if (const auto sum = pattern_deviation(widths, v, u)) best.offer(v, *sum / total);
    }
    const auto accepted = best.accepted();
    if (!accepted) return std::nullopt;
    return C128Match{accepted->first, accepted->second};
  }
  // Distance of each width to 1 .. 4 modules, shared by all patterns, and the module
  // counts each element lies within a module of.
  std::array<std::array<float, kWidestElement>, kC128Elements> distance{};
  uint32_t within = 0;
  for (size_t i = 0; i < kC128Elements; ++i) {
    for (size_t k = 0; k < kWidestElement; ++k) {
      distance[i][k] = std::fabs(widths[i] - float(k + 1) * u);
      if (!(distance[i][k] > u)) within |= 1u << (kWidestElement * i + k);
    }
  }
  // A pattern with an element off by more than a module is offered kReject, which never
  // changes the best match: only patterns whose every element is within are offered (the
  // intersection of one set per element), and none is when an element is within a module
  // of no count.
  for (size_t i = 0; i < kC128Elements; ++i) {
    if (((within >> (kWidestElement * i)) & kElementCounts) == 0) return std::nullopt;
  }
  // Offered in value order, so that of equal fits the first value stays the best.
  PatternSet offered = PatternSet::range(first, first + count);
  for (size_t i = 0; i < kC128Elements; ++i) {
    const PatternSet& with = kPatternsWithCounts[i][(within >> (kWidestElement * i)) & kElementCounts];
    for (size_t k = 0; k < PatternSet::kWords; ++k) offered.words[k] &= with.words[k];
  }
  for (size_t k = 0; k < PatternSet::kWords; ++k) {
    for (uint64_t word = offered.words[k]; word != 0; word &= word - 1) {
      const size_t v = k * PatternSet::kWordBits + size_t(std::countr_zero(word));
      float sum = 0.0f;
      for (size_t i = 0; i < kC128Elements; ++i) sum += distance[i][kPatternTable[v][i] - 1];
      best.offer(v, sum / total);
    }
  }
  const auto accepted = best.accepted();
  if (!accepted) return std::nullopt;
  return C128Match{accepted->first, accepted->second};
}

std::optional<C128Text> c128_text(std::span<const uint64_t> values) {
  if (values.empty()) return std::nullopt;
  CodeSet set;
  switch (values[0]) {
    case kC128StartA: set = CodeSet::A; break;
    case kC128StartB: set = CodeSet::B; break;
    case kC128StartC: set = CodeSet::C; break;
    default: return std::nullopt;
  }
  bool shift = false;
  bool fnc4_single = false;
  bool fnc4_latch = false;
  C128Text out;
  bool any = false;
  for (size_t pos = 1; pos < values.size(); ++pos) {
    const uint64_t v = values[pos];
    if (v == kFnc1) {
      if (pos == 1) {
        out.gs1 = true;
      } else {
        out.text += kGroupSeparator;
        any = true;
      }
      continue;
    }
    if (set == CodeSet::C) {
      if (v < 100) {
        out.text += char('0' + v / 10);
        out.text += char('0' + v % 10);
        any = true;
      } else if (v == kCodeB) {
        set = CodeSet::B;
      } else if (v == kCodeA) {
        set = CodeSet::A;
      } else {
        return std::nullopt;
      }
      continue;
    }
    if (v <= kLastData) {
      CodeSet effective = set;
      if (shift) effective = set == CodeSet::A ? CodeSet::B : CodeSet::A;
      uint32_t byte = effective == CodeSet::A && v >= kFirstControl ? uint32_t(v - kFirstControl)
                                                                    : uint32_t(v + kAsciiOffset);
      if (fnc4_single != fnc4_latch) byte = (byte + kExtended) % 256;
      append_latin1(out.text, uint8_t(byte));
      any = true;
      shift = false;
      fnc4_single = false;
    } else if (v == kShift) {
      shift = true;
    } else if (v == kCodeC) {
      set = CodeSet::C;
    } else if ((v == kCodeB && set == CodeSet::B) || (v == kCodeA && set == CodeSet::A)) {
      fnc4_latch = fnc4_latch != fnc4_single;
      fnc4_single = !fnc4_single;
    } else if (v == kCodeB) {
      set = CodeSet::B;
    } else if (v == kCodeA) {
      set = CodeSet::A;
    } else {
      // FNC3, FNC2 and start characters have no text.
      return std::nullopt;
    }
  }
  if (shift || fnc4_single || !any) return std::nullopt;
  return out;
}

namespace {

// Whether no pattern but the start characters fits the six widths clearly better than
// `start` does (by kStartClearFit). The start is matched against its three patterns
// alone, where a data character one module off in two elements (112232, value 12,
// against START C 211232) still passes; a line entering a symbol there reads the
// symbol's tail from a false start, and one in about a hundred such tails passes the
// check character. A blurred start may fit a data pattern a little better and stays.
bool start_fits_best(std::span<const float> widths, const C128Match& start) {
  float total = 0.0f;
  for (size_t i = 0; i < kC128Elements; ++i) total += widths[i];
  const float u = total / kC128Modules;
  for (uint64_t v = 0; v < kC128Patterns; ++v) {
    if (v >= kC128StartA && v <= kC128StartC) continue;
    const auto sum = pattern_deviation(widths, v, u);
    if (sum && *sum / total + kStartClearFit < start.error) return false;
  }
  return true;
}

// The symbol whose start character `first` begins at runs[s], with the start's module m:
// its characters up to the stop, the stop, the quiet zones and the check. Not inlined
// into attempt_code128, so that the starts it rejects early do not set up this one's frame.
[[gnu::noinline]] std::optional<Read> code128_symbol(std::span<const float> runs, size_t s, float m, C128Match first,
                                                     bool keep_located, bool& truncated) {
  const size_t n = runs.size();
  // Only the first `count` values are ever read.
  std::array<uint64_t, kC128MaxValues + 1> values;
  size_t count = 0;
  values[count++] = first.value;
  float error = first.error;
  size_t pos = s + kC128Elements;
  float previous_span = 0.0f;
  for (;;) {
    if (pos + kStopRuns > n) return std::nullopt;
    if (count > kC128MaxValues) {
      truncated = true;
      return std::nullopt;
    }
    const auto c = c128_match(runs.subspan(pos), 0, kC128Patterns);
    if (!c) return std::nullopt;
    float span = 0.0f;
    for (size_t i = 0; i < kC128Elements; ++i) span += runs[pos + i];
    if (count > 1 && !(std::fabs(span - previous_span) <= kMaxSpanModules * (span + previous_span) / (2.0f * kC128Modules)))
      return std::nullopt;
    previous_span = span;
    error += c->error;
    if (c->value == kC128Stop) break;
    if (c->value >= kC128StartA) return std::nullopt;
    values[count++] = c->value;
    pos += kC128Elements;
  }
  if (!(pattern_error(runs.subspan(pos), kStopPattern) <= kStopLimit)) return std::nullopt;
  const size_t end = pos + kStopRuns;
  if (!quiet_before(runs, s, m, kQuietFactor) || !quiet_after(runs, end, m, kQuietFactor)) return std::nullopt;
  if (count < kMinCharacters) return std::nullopt;

  const uint64_t check = values[count - 1];
  uint64_t sum = values[0];
  for (size_t i = 1; i + 1 < count; ++i) sum += i * values[i];

  Read read;
  read.format = "Code128";
  read.start = s;
  read.end = end;
  read.error = error / float(count - 1);
  if (sum % kCheckModulus == check) {
    auto text = c128_text(std::span<const uint64_t>(values.data(), count - 1));
    if (!text) return std::nullopt;
    read.text = std::move(text->text);
    read.gs1 = text->gs1;
    read.decoded = true;
    return read;
  }
  if (!keep_located) return std::nullopt;
  return read;
}

}  // namespace

Outcome attempt_code128(const AttemptLine& line, size_t start) {
  const std::span<const float> runs = line.runs;
  const size_t n = runs.size();
  const size_t s = start;
  // A symbol holds a start, a data and a check character and the stop: a start closer to
  // the line's end cannot begin one (nor pass the character cap).
  if (s >= n || n - s < kMinCharacters * kC128Elements + kStopRuns) return Outcome::kNone;
  // The quiet zone first: it is cheap and rules out most starts of a line.
  float start_total = 0.0f;
  for (size_t i = 0; i < kC128Elements; ++i) start_total += runs[s + i];
  const float m = start_total / kC128Modules;
  if (s >= 2 && !(runs[s - 1] >= kQuietFactor * m)) return Outcome::kNone;
  // The start characters are 211412, 211214 and 211232: when an element is off by more
  // than a module from each of its counts there, c128_match (whose module is m, summed
  // the same way) rejects all three.
  const auto off = [&](size_t i, float modules) { return std::fabs(runs[s + i] - modules * m) > m; };
  if (!(m >= kMinModule) || off(0, 2.0f) || off(1, 1.0f) || off(2, 1.0f) || (off(3, 4.0f) && off(3, 2.0f)) ||
      (off(4, 1.0f) && off(4, 3.0f)) || (off(5, 2.0f) && off(5, 4.0f)))
    return Outcome::kNone;
  const auto first = c128_match(runs.subspan(s), kC128StartA, 3);
  if (!first || !start_fits_best(runs.subspan(s), *first)) return Outcome::kNone;
  return deliver(code128_symbol(runs, s, m, *first, line.keep_located, *line.truncated), line);
}

std::optional<Read> read_code128(std::span<const float> runs, size_t start, bool keep_located, bool& truncated) {
  return read_one(attempt_code128, runs, start, 0, keep_located, truncated);
}

}  // namespace barcode_multiformat::linear
