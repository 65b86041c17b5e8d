/*
 * Reads an eight-digit EAN-8 symbol from the gray values of one scan row, using run widths only to
 * locate each digit. Every digit span is resampled to a fixed-length vector, normalised, and
 * scored by dot product against a shared template bank. One weak or ambiguous digit, or a failed
 * checksum, rejects the whole symbol.
 */
#include "multiformat/retail_gray.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/numeric.h"
#include "multiformat/retail_gray/templates.h"

namespace barcode_multiformat::retail_gray {
namespace {

constexpr size_t kEan8Runs = 43;
constexpr size_t kDigits = 8;
constexpr size_t kGuardRuns = 3;
constexpr size_t kCentreGuardRuns = 5;
constexpr size_t kRunsPerDigit = 4;
// A digit narrower than a pixel a module is not sampled.
constexpr float kMinDigitWidth = 7.0f;
constexpr std::array<unsigned, kDigits> kCheckWeights = {3, 1, 3, 1, 3, 1, 3, 1};

}  // namespace

std::optional<Result> decode(std::span<const uint8_t> row, std::span<const float> widths, size_t first_run,
                             bool reversed) {
  const size_t n = row.size();
  // Testing the size against first_run first keeps the unsigned subtraction from wrapping, and two
  // pixels are the least that interpolation can use.
  if (n < 2 || widths.size() < first_run || widths.size() - first_run < kEan8Runs) return std::nullopt;
  const auto& bank = templates::bank();
  // Only pixels are mirrored here, so widths must already run in reading order, starting at the
  // row's end where reading begins.
  auto sample = [&](size_t j) -> float { return reversed ? row[n - 1 - j] : row[j]; };
  const float last = static_cast<float>(n - 2);

  Result result;
  std::array<uint8_t, kDigits> digits{};
  for (size_t k = 0; k < kDigits; ++k) {
    // Digit 4 starts at first_run + 3 + 16 + 5 = first_run + 24, just past the centre guard.
    const size_t run = first_run + kGuardRuns + kRunsPerDigit * k + (k >= kDigits / 2 ? kCentreGuardRuns : 0);
    float start = 0.0f;
    for (size_t i = 0; i < run; ++i) start += widths[i];
    float w = 0.0f;
    for (size_t i = run; i < run + kRunsPerDigit; ++i) w += widths[i];
    if (!(w >= kMinDigitWidth)) return std::nullopt;

    std::array<float, templates::kSamples> v{};
    for (size_t i = 0; i < templates::kSamples; ++i) {
      const float p = std::clamp(start + (static_cast<float>(i) + 0.5f) * w / static_cast<float>(templates::kSamples),
                                 0.0f, last);
      const float base = std::floor(p);
      const float f = p - base;
      const size_t i0 = std::min<size_t>(dravik::numeric::to_index_saturating(base), n - 2);
      const float value = (1.0f - f) * sample(i0) + f * sample(i0 + 1);
      // Left-half digits have the opposite bar and space polarity, so negating them lets one bank
      // serve both halves.
      v[i] = k < kDigits / 2 ? -value : value;
    }
    if (!(templates::normalise(v) >= kMinEnergy)) return std::nullopt;

    std::array<float, 10> score;
    score.fill(-1.0f);
    for (const templates::Template& t : bank) {
      float dot = 0.0f;
      for (size_t i = 0; i < templates::kSamples; ++i) dot += t.values[i] * v[i];
      if (dot > score[t.digit] || std::isnan(score[t.digit])) score[t.digit] = dot;
    }
    std::array<uint8_t, 10> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) {
      return dravik::numeric::total_less(score[b], score[a]);
    });
    const float best = score[order[0]];
    const float second = score[order[1]];
    // The negated comparisons also reject NaN.
    if (!(best >= kMinScore) || !(best - second >= kMinLead)) return std::nullopt;
    digits[k] = order[0];
    // The result carries the worst digit's error, not an average.
    result.error = std::max(result.error, 1.0f - best);
  }

  // For 96385074 the weighted sum is 27+6+9+8+15+0+21+4 = 90, which passes.
  unsigned sum = 0;
  for (size_t k = 0; k < kDigits; ++k) sum += kCheckWeights[k] * digits[k];
  if (sum % 10 != 0) return std::nullopt;
  for (uint8_t d : digits) result.text.push_back(static_cast<char>('0' + d));
  return result;
}

}  // namespace barcode_multiformat::retail_gray
