#include "multiformat/linear/framework.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace barcode_multiformat::linear {
namespace {

// Minimum run counts: UPC-E, EAN-8, EAN-13/UPC-A.
constexpr size_t kMinRunsUpcE = 33;
constexpr size_t kMinRunsEan8 = 43;
constexpr size_t kMinRunsEan13 = 59;
// Code 128 may still start after a light run of 2.5 modules of its start character
// (six elements of eleven modules).
constexpr float kCode128Quiet = 2.5f;
constexpr size_t kCode128StartElements = 6;
constexpr float kCode128StartModules = 11.0f;
// Two-width classifier: accepted wide/narrow ratios and the per-element tolerance.
constexpr float kMinWideRatio = 1.45f;
constexpr float kMaxWideRatio = 3.8f;
constexpr float kWideTolerance = 0.9f;

bool has(uint32_t formats, uint32_t bit) { return (formats & bit) != 0; }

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
  decode_with_into(readers, runs, dark_first, formats, keep_located, truncated, out, nullptr);
}

void decode_with_into(const Readers& readers, std::span<const float> runs, bool dark_first, uint32_t formats,
                      bool keep_located, bool& truncated, std::vector<Read>& out, const LineGrey* grey) {
  const size_t n = runs.size();
  const size_t minimum = minimum_runs(formats);
  // The readers tried at each kind of start, in walk order; a reader without its format
  // bit, or without a function, is left out once here instead of skipped at every start.
  struct StartReaders {
    std::array<Attempt, 8> list{};
    size_t count = 0;
    void add(Attempt reader, uint32_t formats, uint32_t wanted) {
      if (reader != nullptr && has(formats, wanted)) list[count++] = reader;
    }
    std::span<const Attempt> span() const { return {list.data(), count}; }
  };
  // The line's first run (no light run before it).
  StartReaders first;
  first.add(readers.code39, formats, bits::kCode39);
  first.add(readers.expanded, formats, bits::kDataBarExpanded);
  first.add(readers.databar, formats, bits::kDataBar);
  // After a wide light run (or the line's first, cut, light run).
  StartReaders wide;
  wide.add(readers.ean_upc, formats, bits::kEanUpc);
  wide.add(readers.code128, formats, bits::kCode128);
  wide.add(readers.code39, formats, bits::kCode39);
  wide.add(readers.code93, formats, bits::kCode93);
  wide.add(readers.expanded, formats, bits::kDataBarExpanded);
  wide.add(readers.databar, formats, bits::kDataBar);
  wide.add(readers.itf, formats, bits::kItf);
  wide.add(readers.codabar, formats, bits::kCodabar);
  // After a narrow light run: Code 128 (when the light run passes its margin) first.
  const Attempt code128 = has(formats, bits::kCode128) ? readers.code128 : nullptr;
  StartReaders narrow;
  narrow.add(readers.expanded, formats, bits::kDataBarExpanded);
  narrow.add(readers.databar, formats, bits::kDataBar);

  // The start's first located-only read; kept across starts and emptied when used, so
  // that its storage is not cleared at every start.
  std::optional<Read> fallback;
  // What the readers find, before it goes to `out` or `fallback`.
  Read found;
  const AttemptLine line{runs, formats, keep_located, &truncated, &found, grey};
  size_t s = dark_first ? 0 : 1;
  // Offers one reader at start s; true when it decoded (the read is then in `out`).
  const auto attempt = [&](Attempt reader) {
    const Outcome outcome = reader(line, s);
    if (outcome == Outcome::kNone) return false;
    if (outcome == Outcome::kDecoded) {
      out.push_back(std::move(found));
      return true;
    }
    if (keep_located && !fallback) fallback = std::move(found);
    return false;
  };
  const auto attempt_all = [&](std::span<const Attempt> list) {
    for (Attempt reader : list) {
      if (attempt(reader)) return true;
    }
    return false;
  };
  while (s + minimum <= n) {
    bool decoded = false;
    if (s == 0) {
      decoded = attempt_all(first.span());
    } else if (s == 1 || runs[s - 1] >= kWideQuietRatio * runs[s]) {
      decoded = attempt_all(wide.span());
    } else {
      if (code128 != nullptr) {
        float start_sum = 0.0f;
        for (size_t i = 0; i < kCode128StartElements; ++i) start_sum += runs[s + i];
        if (runs[s - 1] >= kCode128Quiet * start_sum / kCode128StartModules) decoded = attempt(code128);
      }
      if (!decoded) decoded = attempt_all(narrow.span());
    }

    if (decoded) {
      fallback.reset();
      const size_t end = out.back().end;
      size_t next = is_dark(end, dark_first) ? end : end + 1;
      // A reader always ends after its start; never walk backwards.
      s = next > s ? next : s + 2;
    } else {
      if (fallback) {
        out.push_back(std::move(*fallback));
        fallback.reset();
      }
      s += 2;
    }
  }
}

std::optional<Read> read_one(Attempt attempt, std::span<const float> runs, size_t start, uint32_t formats,
                             bool keep_located, bool& truncated) {
  Read read;
  const AttemptLine line{runs, formats, keep_located, &truncated, &read};
  if (attempt(line, start) == Outcome::kNone) return std::nullopt;
  return read;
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
