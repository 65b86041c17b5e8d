#include "multiformat/linear/framework.h"

#include <algorithm>
#include <cmath>

namespace barcode_multiformat::linear {
namespace {

// Minimum run counts: any symbology beyond EAN/UPC, UPC-E, EAN-8, EAN-13/UPC-A.
constexpr size_t kMinRunsAny = 16;
constexpr size_t kMinRunsUpcE = 33;
constexpr size_t kMinRunsEan8 = 43;
constexpr size_t kMinRunsEan13 = 59;
// The light run before a start is a wide quiet zone when it is at least this many first bars.
constexpr float kWideQuietRatio = 2.0f;
// Code 128 may still start after a light run of 2.5 modules of its start character
// (six elements of eleven modules).
constexpr float kCode128Quiet = 2.5f;
constexpr size_t kCode128StartElements = 6;
constexpr float kCode128StartModules = 11.0f;
// Gain-adjusted fits charge the gain itself with this weight.
constexpr float kGainCharge = 0.1f;
// Two-width classifier: accepted wide/narrow ratios and the per-element tolerance.
constexpr float kMinWideRatio = 1.45f;
constexpr float kMaxWideRatio = 3.8f;
constexpr float kWideTolerance = 0.9f;

bool has(uint32_t formats, uint32_t bit) { return (formats & bit) != 0; }

bool is_dark(size_t run, bool dark_first) { return (run % 2 == 0) == dark_first; }

}  // namespace

size_t minimum_runs(uint32_t formats) {
  const uint32_t ean_only = bits::kEanUpc | bits::kAddOnWanted | bits::kAddOnRequired;
  if ((formats & ~ean_only) != 0) return kMinRunsAny;
  if (has(formats, bits::kUpcE)) return kMinRunsUpcE;
  if (has(formats, bits::kEan8)) return kMinRunsEan8;
  return kMinRunsEan13;
}

std::vector<Read> decode_with(const Readers& readers, std::span<const float> runs, bool dark_first,
                              uint32_t formats, bool keep_located, bool& truncated) {
  std::vector<Read> out;
  decode_with_into(readers, runs, dark_first, formats, keep_located, truncated, out);
  return out;
}

void decode_with_into(const Readers& readers, std::span<const float> runs, bool dark_first, uint32_t formats,
                      bool keep_located, bool& truncated, std::vector<Read>& out) {
  const size_t n = runs.size();
  const size_t minimum = minimum_runs(formats);
  // The readers this walk tries: a reader without its format bit is never tried.
  const auto enabled = [&](Attempt reader, uint32_t wanted) { return has(formats, wanted) ? reader : nullptr; };
  const Readers walk{
      .ean_upc = enabled(readers.ean_upc, bits::kEanUpc),
      .code128 = enabled(readers.code128, bits::kCode128),
      .code39 = enabled(readers.code39, bits::kCode39),
      .code93 = enabled(readers.code93, bits::kCode93),
      .expanded = enabled(readers.expanded, bits::kDataBarExpanded),
      .databar = enabled(readers.databar, bits::kDataBar),
      .itf = enabled(readers.itf, bits::kItf),
      .codabar = enabled(readers.codabar, bits::kCodabar),
  };
  size_t s = dark_first ? 0 : 1;
  // Kept across starts and emptied at each: a fresh pair per start would clear both
  // records' storage every time.
  std::optional<Read> decoded;
  std::optional<Read> fallback;
  while (s + minimum <= n) {
    decoded.reset();
    fallback.reset();
    auto attempt = [&](Attempt reader) {
      if (decoded || reader == nullptr) return;
      std::optional<Read> r = reader(runs, s, formats, keep_located, truncated);
      if (!r) return;
      if (r->decoded) {
        decoded = std::move(r);
      } else if (keep_located && !fallback) {
        fallback = std::move(r);
      }
    };

    const bool wide = s == 1 || (s >= 2 && runs[s - 1] >= kWideQuietRatio * runs[s]);
    if (s == 0) {
      attempt(walk.code39);
      attempt(walk.expanded);
      attempt(walk.databar);
    } else if (wide) {
      attempt(walk.ean_upc);
      attempt(walk.code128);
      attempt(walk.code39);
      attempt(walk.code93);
      attempt(walk.expanded);
      attempt(walk.databar);
      attempt(walk.itf);
      attempt(walk.codabar);
    } else {
      if (walk.code128 != nullptr) {
        float start_sum = 0.0f;
        for (size_t i = 0; i < kCode128StartElements; ++i) start_sum += runs[s + i];
        if (runs[s - 1] >= kCode128Quiet * start_sum / kCode128StartModules) attempt(walk.code128);
      }
      attempt(walk.expanded);
      attempt(walk.databar);
    }

    if (decoded) {
      const size_t end = decoded->end;
      out.push_back(std::move(*decoded));
      size_t next = is_dark(end, dark_first) ? end : end + 1;
      // A reader always ends after its start; never walk backwards.
      s = next > s ? next : s + 2;
    } else {
      if (fallback) out.push_back(std::move(*fallback));
      s += 2;
    }
  }
}

float pattern_error(std::span<const float> widths, std::span<const uint8_t> pattern) {
  const size_t n = pattern.size();
  if (widths.size() < n) return kReject;
  float total = 0.0f;
  unsigned modules = 0;
  for (size_t i = 0; i < n; ++i) {
    total += widths[i];
    modules += pattern[i];
  }
  const float u = total / static_cast<float>(modules);
  if (!(u >= kMinModule)) return kReject;
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float d = std::fabs(widths[i] - static_cast<float>(pattern[i]) * u);
    if (d > u) return kReject;
    sum += d;
  }
  return sum / total;
}

float error_adjusted(std::span<const float> widths, std::span<const uint8_t> pattern) {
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

bool quiet_before(std::span<const float> runs, size_t start, float module, float far) {
  if (start == 0 || start > runs.size()) return false;
  if (start == 1) return runs[0] >= kNearQuiet * module;
  return runs[start - 1] >= far * module;
}

bool quiet_after(std::span<const float> runs, size_t end, float module, float far) {
  const size_t n = runs.size();
  if (end > n) return false;
  if (end == n) return true;
  if (end + 1 == n) return runs[end] >= kNearQuiet * module;
  return runs[end] >= far * module;
}

bool quiet(std::span<const float> runs, size_t start, size_t end, float module) {
  return quiet_before(runs, start, module, kDefaultQuiet) && quiet_after(runs, end, module, kDefaultQuiet);
}

std::optional<WideBits> wide_bits_sorted(std::span<const float> widths, std::span<const float> sorted,
                                         size_t count, size_t wide_count) {
  // Both classes must be non-empty and the lists must hold `count` widths.
  if (wide_count == 0 || wide_count >= count || widths.size() < count || sorted.size() < count) return std::nullopt;
  const size_t narrow_count = count - wide_count;
  float narrow_sum = 0.0f, wide_sum = 0.0f;
  for (size_t i = 0; i < narrow_count; ++i) narrow_sum += sorted[i];
  for (size_t i = narrow_count; i < count; ++i) wide_sum += sorted[i];
  const float narrow = narrow_sum / static_cast<float>(narrow_count);
  const float wide = wide_sum / static_cast<float>(wide_count);
  if (!(narrow >= kMinModule)) return std::nullopt;
  const float ratio = wide / narrow;
  if (!(ratio >= kMinWideRatio && ratio <= kMaxWideRatio)) return std::nullopt;
  const float threshold = (sorted[narrow_count - 1] + sorted[narrow_count]) / 2.0f;
  uint16_t pattern = 0;
  float dev = 0.0f, total = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    const bool is_wide = widths[i] > threshold;
    const float d = std::fabs(widths[i] - (is_wide ? wide : narrow));
    if (d > kWideTolerance * narrow) return std::nullopt;
    pattern = static_cast<uint16_t>((pattern << 1) | (is_wide ? 1u : 0u));
    dev += d;
    total += widths[i];
  }
  return WideBits{pattern, dev / total};
}

}  // namespace barcode_multiformat::linear
