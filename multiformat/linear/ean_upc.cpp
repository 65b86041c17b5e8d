#include "multiformat/linear/ean_upc.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "common/acceptance.h"

namespace barcode_multiformat::linear {
namespace {

// Guards (start, middle, end) fit at most this after gain adjustment.
constexpr float kGuardLimit = 0.25f;
// Add-on guard and separators fit at most this.
constexpr float kAddOnFitLimit = 0.23f;
// The estimated bar gain is held to this magnitude.
constexpr float kMaxGain = 0.45f;
// Quiet zones around the symbol and after an add-on, in start-guard modules.
constexpr float kQuietModules = 4.0f;
// A UPC-E that failed its check is located only with this much light after it.
constexpr float kUpcELocatedQuiet = 7.0f;
// A right-hand EAN digit spans seven modules of the UPC-E digits' module, within this
// fraction: both ends of the span are leading bar edges, which ink spread moves alike.
constexpr float kDigitSpanTolerance = 0.1f;
// A run this many digit modules wide lies in no digit (its widest element is 4): the bars
// end there, under a band or at the end of their height.
constexpr float kBeyondDigitModules = 5.0f;
// Right-hand digits that must read before the bars' end or the line's end to tell a piece
// of a longer symbol: the one that holds the light.
constexpr size_t kPieceDigits = 1;
// So many right-hand digits in a row tell one whatever stops them (a digit under a band, a
// spot or blur): another symbol's bars or text after the light fall into groups of four
// that read as digits of this module only by chance, seldom twice in a row.
constexpr size_t kMostOfAHalf = 4;
constexpr size_t kRightDigits = 6;
// Runs on either side of a mirror's seam that are one run reflected agree within this
// many digit modules, or within a pixel at under two pixels a module: the seam doubles
// the run it cuts and leaves the others whole, and resampling moves an edge by a pixel.
constexpr float kMirrorTolerance = 0.5f;
constexpr float kMirrorPixels = 1.0f;
// The gap between symbol and add-on, in start-guard modules.
constexpr float kAddOnGapMin = 4.0f;
constexpr float kAddOnGapMax = 30.0f;
// An add-on needs its guard, two digits and one separator after the gap: 14 runs.
constexpr size_t kAddOnMinRuns = 14;
constexpr size_t kModulesPerDigit = 7;
// A UPC-E's nine guard elements (three at its start, six at its end) are one module each,
// a seventh of a digit: their mean width lies within [kGuardMeanMin, kGuardMeanMax] of
// the digits' module. Ink spread adds to the five guard bars what it takes from the four
// guard spaces and leaves a digit's width unchanged, so the two agree on real prints. A
// UPC-E carries no check character of its own, only the parity of its digits, and its
// guard and digit fits each normalise their own widths, so another symbology's bars
// (Codabar, ITF) or print without a symbol can pass them with guards of another scale
// than the digits; the mean keeps one guard element cut by the line's end, or a pixel
// more or less at one module a pixel, from refusing a real symbol.
constexpr float kGuardMeanMin = 0.75f;
constexpr float kGuardMeanMax = 1.25f;
// Each of a UPC-E's six digits spans seven modules of the digits' mean module within this
// fraction. A digit's span runs between two trailing bar edges, which ink spread moves
// alike, so gain or loss leaves it whole, and a pixel a side at one module a pixel stays
// within it. Four runs cut from the symbol characters of another symbology (Code 128's are
// eleven modules wide, its spaces grown by ink loss) can pass each digit's fit, which
// normalises its own widths, with spans that differ by a third.
constexpr float kUpcEDigitSpanTolerance = 0.2f;
// The same for each of an EAN-8's eight digits. Its check digit passes one wrong text in
// ten, and its guard and digit fits each normalise their own widths, so four runs at a
// time cut from another symbology's wide and narrow elements (Codabar), or from the bars
// of a blurred EAN-13 that merge at a little over a pixel a module, pass them with digits
// that span from five to eleven of their mean modules. A real EAN-8's digit spans, each
// between two like bar edges, stay within about a seventh of their mean under blur, ink
// spread and a pixel a module.
constexpr float kEan8DigitSpanTolerance = 0.25f;
// The six end-guard elements alone, all of one kind of print across the symbol's end,
// lie within [kEndGuardMeanMin, kEndGuardMeanMax] of the digits' module on a symbol whose
// start guard lies under a band or a stain.
constexpr float kEndGuardMeanMin = 0.9f;
constexpr float kEndGuardMeanMax = 1.1f;

constexpr std::array<uint8_t, 3> kGuard = {1, 1, 1};
constexpr std::array<uint8_t, 5> kMiddleGuard = {1, 1, 1, 1, 1};
constexpr std::array<uint8_t, 6> kUpcEEndGuard = {1, 1, 1, 1, 1, 1};
constexpr std::array<uint8_t, 3> kAddOnGuard = {1, 1, 2};
constexpr std::array<uint8_t, 2> kAddOnSeparator = {1, 1};

// Parity of the first six digits of an EAN-13 (1 = number set B, first digit most
// significant), indexed by the leading digit it encodes.
constexpr std::array<uint8_t, 10> kEan13Parity = {0b000000, 0b001011, 0b001101, 0b001110, 0b010011,
                                                  0b011001, 0b011100, 0b010101, 0b010110, 0b011010};
// Parity of the six UPC-E digits for number system 0, indexed by the check digit; number
// system 1 uses the complements.
constexpr std::array<uint8_t, 10> kUpcEParity = {0b111000, 0b110100, 0b110010, 0b110001, 0b101100,
                                                 0b100110, 0b100011, 0b101010, 0b101001, 0b100101};
constexpr uint8_t kSixBits = 0b111111;
// Parity of a five-digit add-on, indexed by its checksum.
constexpr std::array<uint8_t, 10> kAddOn5Parity = {0b11000, 0b10100, 0b10010, 0b10001, 0b01100,
                                                   0b00110, 0b00011, 0b01010, 0b01001, 0b00101};

struct Length {
  size_t digits;
  size_t runs;
  uint32_t wanted;
  const char* format;  // for EAN-13/UPC-A the format is decided by the leading digit
  std::span<const float> extra_gains;
};

constexpr std::array<float, 4> kEan8ExtraGains = {0.25f, -0.25f, 0.5f, -0.5f};

const std::array<Length, 3> kLengths = {{
    {12, 59, bits::kEan13 | bits::kUpcA, "EAN13", {}},
    {8, 43, bits::kEan8, "EAN8", kEan8ExtraGains},
    {6, 33, bits::kUpcE, "UPCE", {}},
}};

std::string digits_text(std::span<const uint8_t> d) {
  std::string t;
  t.reserve(d.size());
  for (uint8_t v : d) t.push_back(static_cast<char>('0' + v));
  return t;
}

// The normal match, or the reversed one when it is accepted and strictly better.
std::optional<std::pair<Digit, bool>> digit_either(std::span<const float> w, float signed_gain) {
  std::optional<Digit> normal = digit(w, signed_gain, false);
  std::optional<Digit> rev = digit(w, signed_gain, true);
  if (rev && (!normal || rev->error < normal->error)) return std::make_pair(*rev, true);
  if (normal) return std::make_pair(*normal, false);
  return std::nullopt;
}

std::optional<std::string> find_add_on(std::span<const float> runs, size_t end, float module, float gain) {
  const size_t n = runs.size();
  if (!(end < n && end + kAddOnMinRuns <= n)) return std::nullopt;
  const float gap = runs[end];
  if (!(gap >= kAddOnGapMin * module && gap <= kAddOnGapMax * module)) return std::nullopt;
  if (!(pattern_error(runs.subspan(end + 1, 3), kAddOnGuard) <= kAddOnFitLimit)) return std::nullopt;

  for (size_t k : {size_t{5}, size_t{2}}) {
    const size_t e = end + 2 + 6 * k;
    if (e > n || !quiet_after(runs, e, module, kQuietModules)) continue;
    std::array<uint8_t, 5> d{};
    unsigned parity = 0;
    bool ok = true;
    for (size_t i = 0; i < k && ok; ++i) {
      const size_t at = end + 4 + 6 * i;
      auto r = digit_either(runs.subspan(at, 4), -gain);
      if (!r) {
        ok = false;
        break;
      }
      d[i] = r->first.value;
      parity = (parity << 1) | (r->second ? 1u : 0u);
      if (i + 1 < k && !(pattern_error(runs.subspan(at + 4, 2), kAddOnSeparator) <= kAddOnFitLimit)) ok = false;
    }
    if (!ok) continue;
    unsigned expected;
    if (k == 2) {
      expected = (10u * d[0] + d[1]) % 4u;
    } else {
      expected = kAddOn5Parity[(3u * (d[0] + d[2] + d[4]) + 9u * (d[1] + d[3])) % 10u];
    }
    if (parity != expected) continue;
    return digits_text({d.data(), k});
  }
  return std::nullopt;
}

// The runs of a UPC-E: its start guard, six digits of four runs (42 modules) and its end
// guard.
constexpr size_t kUpcEStartGuardRuns = 3;
constexpr size_t kUpcEDigits = 6;
constexpr size_t kUpcEDigitRuns = 4 * kUpcEDigits;
constexpr size_t kUpcERuns = kUpcEStartGuardRuns + kUpcEDigitRuns + kUpcEEndGuard.size();
constexpr float kUpcEDigitModules = 42.0f;

// The digits' module of the UPC-E whose runs begin at runs[s].
float upce_digit_module(std::span<const float> runs, size_t s) {
  float digits = 0.0f;
  for (size_t i = 0; i < kUpcEDigitRuns; ++i) digits += runs[s + kUpcEStartGuardRuns + i];
  return digits / kUpcEDigitModules;
}

// The bar gain that a guard's mean bar and mean space widths show, held to kMaxGain.
float guard_gain(float bar, float space) { return std::clamp((bar - space) / (bar + space), -kMaxGain, kMaxGain); }

// The bar gain of the symbol whose start guard begins at runs[s], from that guard.
float start_guard_gain(std::span<const float> runs, size_t s) {
  return guard_gain((runs[s] + runs[s + 2]) / 2.0f, runs[s + 1]);
}

// The bar gain that the six end-guard elements of the UPC-E whose 33 runs begin at runs[s]
// show, when they are as wide as its digits' module says; else none.
std::optional<float> upce_end_guard_gain(std::span<const float> runs, size_t s) {
  const size_t end_guard = s + kUpcEStartGuardRuns + kUpcEDigitRuns;
  float end_total = 0.0f, end_bars = 0.0f, end_spaces = 0.0f;
  // The end guard begins with a space, after the last digit's bar.
  for (size_t i = 0; i < kUpcEEndGuard.size(); ++i) {
    const float r = runs[end_guard + i];
    end_total += r;
    (i % 2 == 0 ? end_spaces : end_bars) += r;
  }
  const float module = upce_digit_module(runs, s);
  const float end_mean = end_total / static_cast<float>(kUpcEEndGuard.size());
  if (end_mean >= kEndGuardMeanMin * module && end_mean <= kEndGuardMeanMax * module)
    return guard_gain(end_bars / 3.0f, end_spaces / 3.0f);
  return std::nullopt;
}

// The bar gain that the guards of the UPC-E whose 33 runs begin at runs[s] show, when they
// are as wide as its digits' module says: the start guard's, or, where a band or a stain
// over the start guard leaves only the six end-guard elements to measure, theirs (a start
// guard of other widths says nothing of the ink spread). None when neither holds.
std::optional<float> upce_guard_gain(std::span<const float> runs, size_t s) {
  constexpr float kGuardElements = 9.0f;
  const size_t end_guard = s + kUpcEStartGuardRuns + kUpcEDigitRuns;
  float guards = 0.0f;
  for (size_t i = 0; i < kUpcEStartGuardRuns; ++i) guards += runs[s + i];
  for (size_t i = 0; i < kUpcEEndGuard.size(); ++i) guards += runs[end_guard + i];
  const float module = upce_digit_module(runs, s);
  const float mean = guards / kGuardElements;
  if (mean >= kGuardMeanMin * module && mean <= kGuardMeanMax * module) return start_guard_gain(runs, s);
  return upce_end_guard_gain(runs, s);
}

// Whether each of the `count` digits of the symbol whose start guard begins at runs[s]
// spans seven modules of its digits' mean module within `tolerance`. With a centre guard
// (EAN-8), its five runs lie between the two halves' digits.
bool digits_even(std::span<const float> runs, size_t s, size_t count, bool centre_guard, float tolerance) {
  constexpr size_t kMostDigits = 8;
  std::array<float, kMostDigits> spans{};
  count = std::min(count, kMostDigits);
  float digits = 0.0f;
  for (size_t k = 0; k < count; ++k) {
    const size_t at = s + kGuard.size() + 4 * k + (centre_guard && k >= count / 2 ? kMiddleGuard.size() : 0);
    spans[k] = runs[at] + runs[at + 1] + runs[at + 2] + runs[at + 3];
    digits += spans[k];
  }
  const float mean = digits / static_cast<float>(count);
  for (size_t k = 0; k < count; ++k)
    if (std::fabs(spans[k] - mean) > tolerance * mean) return false;
  return true;
}

// Whether each digit of the UPC-E whose 33 runs begin at runs[s] spans seven modules of
// its digits' mean module.
bool upce_digits_even(std::span<const float> runs, size_t s) {
  return digits_even(runs, s, kUpcEDigits, false, kUpcEDigitSpanTolerance);
}

// Whether the line turns back at a mirror in one of the runs from runs[first] to
// runs[last - 1]: the runs after that seam repeat the runs before it backwards, back to
// and over runs[back_to], each within kMirrorTolerance digit modules.
bool turns_back_at_mirror(std::span<const float> runs, size_t back_to, size_t first, size_t last, float module) {
  const size_t n = runs.size();
  const float tolerance = std::max(kMirrorTolerance * module, kMirrorPixels);
  for (size_t seam = first; seam < last; ++seam) {
    const size_t reach = seam - back_to;
    if (seam + reach >= n) return false;
    bool mirrored = true;
    for (size_t j = 1; j <= reach && mirrored; ++j)
      mirrored = std::fabs(runs[seam + j] - runs[seam - j]) <= tolerance;
    if (mirrored) return true;
  }
  return false;
}

// Whether the UPC-E whose 33 runs begin at runs[s] is the left half and centre guard of an
// EAN-13 or UPC-A: its end guard is then the centre guard and the first bar of a right-hand
// digit, the light after it that digit's wide space, and the bars go on as right-hand
// digits of the UPC-E digits' module, to the right half's end guard, to the line's end or
// the bars' end (a run wider than any digit element), or for most of a half to whatever
// stops them. A rule, a box border, text or another symbol after the light does not read
// so, nor does a double or triple rule (bar, one module of light, bar): its first bar and
// light pass as the digit that holds the light, and then the bars stop in light.
bool upce_continues_as_right_half(std::span<const float> runs, size_t s, float gain) {
  const size_t n = runs.size();
  const float module = upce_digit_module(runs, s);
  const float span = static_cast<float>(kModulesPerDigit) * module;
  const size_t first = s + kUpcERuns - 1;
  for (size_t read = 0; read < kRightDigits; ++read) {
    const size_t at = first + 4 * read;
    const bool line_ends = at + 4 >= n;  // the line's last run may be cut
    const auto w = runs.subspan(at, std::min<size_t>(4, n - at));
    if (!line_ends) {
      const float total = w[0] + w[1] + w[2] + w[3];
      const bool in_span = std::fabs(total - span) <= kDigitSpanTolerance * span;
      if (in_span && digit(w, gain, false)) continue;
    }
    if (read >= kMostOfAHalf) return true;
    if (read < kPieceDigits) return false;
    // A mirror's seam in the right half (a kaleidoscope, a reflection) stops the digits
    // before most of a half; beyond it the right-hand digits read and the end guard come
    // back in reverse. A seam in the light after the end guard reflects a UPC-E's own
    // quiet zone just the same: only a seam past that light and the bar after it tells.
    const size_t end_guard = s + kUpcEStartGuardRuns + kUpcEDigitRuns;
    if (turns_back_at_mirror(runs, end_guard, first + 2, std::min(at + 4, n), module)) return true;
    // The bars stop at the first run wider than any digit element (a band, the end of
    // their height, a rule's end); without one, only the line's end stops them.
    size_t stop = w.size();
    for (size_t i = 0; i < w.size() && stop == w.size(); ++i)
      if (w[i] >= kBeyondDigitModules * module) stop = i;
    if (stop == w.size()) return line_ends;
    // The window begins with a bar: odd runs are light. After only the digit that holds
    // the light, bars that stop in light are a rule's.
    return read > kPieceDigits || stop % 2 == 0;
  }
  return true;
}

std::optional<uint8_t> index_of(std::span<const uint8_t> table, unsigned value) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == value) return static_cast<uint8_t>(i);
  return std::nullopt;
}

}  // namespace

bool upce_piece_at(std::span<const float> runs, size_t s, std::span<const uint8_t, 6> data) {
  if (s + kUpcERuns > runs.size()) return false;
  if (!(error_adjusted(runs.subspan(s, kUpcEStartGuardRuns), kGuard) <= kGuardLimit)) return false;
  const size_t end_guard = s + kUpcEStartGuardRuns + kUpcEDigitRuns;
  if (!(error_adjusted(runs.subspan(end_guard, kUpcEEndGuard.size()), kUpcEEndGuard) <= kGuardLimit)) return false;
  const auto estimated = upce_guard_gain(runs, s);
  if (!(estimated && upce_digits_even(runs, s))) return false;
  // The gains the line reader tries: the guards' estimate, then none.
  for (const float gain : {*estimated, 0.0f}) {
    bool same = true;
    for (size_t k = 0; k < kUpcEDigits && same; ++k) {
      const auto read = digit_either(runs.subspan(s + kUpcEStartGuardRuns + 4 * k, 4), -gain);
      same = read && read->first.value == data[k];
    }
    if (same) return upce_continues_as_right_half(runs, s, gain);
  }
  return false;
}

std::optional<Digit> digit(std::span<const float> widths, float signed_gain, bool reversed) {
  if (widths.size() < 4) return std::nullopt;
  const float m = (widths[0] + widths[1] + widths[2] + widths[3]) / static_cast<float>(kModulesPerDigit);
  const float shift = signed_gain * m;
  const std::array<float, 4> w = {widths[0] - shift, widths[1] + shift, widths[2] - shift, widths[3] + shift};
  const float total = w[0] + w[1] + w[2] + w[3];
  const float u = total / static_cast<float>(kModulesPerDigit);
  if (!(u >= kMinModule)) return std::nullopt;
  BestMatch match;
  for (size_t d = 0; d < kEanDigitWidths.size(); ++d) {
    float sum = 0.0f;
    bool rejected = false;
    for (size_t i = 0; i < 4; ++i) {
      const uint8_t t = kEanDigitWidths[d][reversed ? 3 - i : i];
      const float e = std::fabs(w[i] - static_cast<float>(t) * u);
      if (e > u) {
        rejected = true;
        break;
      }
      sum += e;
    }
    match.offer(d, rejected ? kReject : sum / total);
  }
  auto best = match.accepted();
  if (!best) return std::nullopt;
  return Digit{static_cast<uint8_t>(best->first), best->second};
}

namespace {

// The twelve UPC-A digits of eight UPC-E digits, without allocating.
std::array<uint8_t, 12> expand_upce_digits(std::span<const uint8_t, 8> d) {
  const uint8_t ns = d[0], x1 = d[1], x2 = d[2], x3 = d[3], x4 = d[4], x5 = d[5], x6 = d[6], c = d[7];
  if (x6 <= 2) return {ns, x1, x2, x6, 0, 0, 0, 0, x3, x4, x5, c};
  if (x6 == 3) return {ns, x1, x2, x3, 0, 0, 0, 0, 0, x4, x5, c};
  if (x6 == 4) return {ns, x1, x2, x3, x4, 0, 0, 0, 0, 0, x5, c};
  return {ns, x1, x2, x3, x4, x5, 0, 0, 0, 0, x6, c};
}

// The eight digits of a UPC-E whose six data digits were read from the number sets
// `parity` names, when the parity names a number system and a check digit; else none.
std::optional<std::array<uint8_t, 8>> upce_digits(std::span<const uint8_t, 6> data, unsigned parity) {
  uint8_t number_system = 0;
  auto check = index_of(kUpcEParity, parity);
  if (!check) {
    check = index_of(kUpcEParity, parity ^ kSixBits);
    number_system = 1;
  }
  if (!check) return std::nullopt;
  return std::array<uint8_t, 8>{number_system, data[0], data[1], data[2], data[3], data[4], data[5], *check};
}

// Whether the checksum of the twelve digits that eight UPC-E digits expand to holds.
bool upce_check_holds(std::span<const uint8_t, 8> digits) {
  const auto upca = expand_upce_digits(digits);
  unsigned sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (i % 2 == 0 ? 3u : 1u) * upca[i];
  return sum % 10 == 0;
}

}  // namespace

unsigned upce_parity(uint8_t number_system, uint8_t check) {
  const unsigned parity = kUpcEParity[check % kUpcEParity.size()];
  return number_system == 0 ? parity : parity ^ kSixBits;
}

std::optional<std::array<uint8_t, 8>> upce_with_parity(std::span<const uint8_t, 6> data, unsigned parity) {
  const auto digits = upce_digits(data, parity);
  if (!digits || !upce_check_holds(*digits)) return std::nullopt;
  return digits;
}

std::vector<uint8_t> expand_upce(std::span<const uint8_t> d) {
  if (d.size() != 8) return {};
  const auto upca = expand_upce_digits(d.first<8>());
  return {upca.begin(), upca.end()};
}

namespace {

constexpr size_t kEan8HalfDigits = 4;
// Runs of an EAN-8's start guard, left half and centre guard: its right half begins there.
constexpr size_t kEan8RightHalfRuns = 3 + 4 * kEan8HalfDigits + 5;

// The digits of one half of the EAN-8 whose start guard begins at runs[s], read at bar
// gain `gain`; none when a digit does not read.
std::optional<std::array<uint8_t, kEan8HalfDigits>> ean8_half(std::span<const float> runs, size_t s, float gain,
                                                              bool right) {
  std::array<uint8_t, kEan8HalfDigits> d{};
  const size_t first = s + (right ? kEan8RightHalfRuns : 3);
  for (size_t k = 0; k < kEan8HalfDigits; ++k) {
    const auto read = digit(runs.subspan(first + 4 * k, 4), right ? gain : -gain, false);
    if (!read) return std::nullopt;
    d[k] = read->value;
  }
  return d;
}

// Whether the halves of the EAN-8 whose start guard begins at runs[s], each read on its
// own at one of `gains`, give a text other than `text` whose check holds, the line having
// read `text` at `read_gain`. Digits 1 and 7, and 2 and 8, differ by a module of bar gain
// in each element, and the edges of a blurred symbol of about two pixels a module, or of
// bars rounded to whole pixels, need not lie alike in both halves: a gain that reads one
// half right can turn the other half's 1s and 2s into 7s and 8s or back, and such a text
// passes the check one time in ten or, where the changes make up for each other, always.
// Such a text is a rival only where it is as likely as the read: where each half of it
// was read at a gain no farther from the start guard's (gains[0], the ink spread the
// print shows) than `read_gain`. Bars widened by ink spread put a 7 (an 8) nearly halfway
// to a 1 (a 2), and a gain half a module or more from the guard's reads a half's 7s as
// 1s with the check holding: no rival to the read at the guard's gain. Where a half at a
// gain as near gives another text of a valid check, the widths do not tell which digits
// were printed.
bool ean8_halves_read_otherwise(std::span<const float> runs, size_t s, std::span<const float> gains,
                                float read_gain, std::string_view text) {
  constexpr size_t kMostGains = 6;
  std::array<std::array<uint8_t, kEan8HalfDigits>, kMostGains> lefts{}, rights{};
  size_t left_count = 0, right_count = 0;
  const float reach = std::fabs(read_gain - gains[0]);
  for (size_t i = 0; i < gains.size() && i < kMostGains; ++i) {
    if (std::fabs(gains[i] - gains[0]) > reach) continue;
    if (auto left = ean8_half(runs, s, gains[i], false)) lefts[left_count++] = *left;
    if (auto right = ean8_half(runs, s, gains[i], true)) rights[right_count++] = *right;
  }
  for (size_t l = 0; l < left_count; ++l) {
    for (size_t r = 0; r < right_count; ++r) {
      std::array<uint8_t, 2 * kEan8HalfDigits> d{};
      std::copy(lefts[l].begin(), lefts[l].end(), d.begin());
      std::copy(rights[r].begin(), rights[r].end(), d.begin() + kEan8HalfDigits);
      const unsigned sum = 3u * (d[0] + d[2] + d[4] + d[6]) + (d[1] + d[3] + d[5] + d[7]);
      if (sum % 10 != 0) continue;
      const bool same = std::equal(d.begin(), d.end(), text.begin(), text.end(),
                                   [](uint8_t v, char c) { return c == static_cast<char>('0' + v); });
      if (!same) return true;
    }
  }
  return false;
}

// The symbols of each wanted length whose start guard, of module `module`, begins at
// runs[s] and passed its fit. Not inlined into attempt_ean_upc, so that the starts it
// rejects early do not set up this one's frame.
[[gnu::noinline]] std::optional<Read> ean_upc_symbol(std::span<const float> runs, size_t s, float module,
                                                     uint32_t formats) {
  const size_t n = runs.size();
  const float start_gain = start_guard_gain(runs, s);

  const bool want_add_on = (formats & (bits::kAddOnWanted | bits::kAddOnRequired)) != 0;
  const bool need_add_on = (formats & bits::kAddOnRequired) != 0;
  std::optional<Read> located;
  auto locate = [&](const char* format, size_t end, float error) {
    if (located) return;
    Read r;
    r.format = format;
    r.start = s;
    r.end = end;
    r.error = error;
    located = std::move(r);
  };

  for (const Length& len : kLengths) {
    if ((formats & len.wanted) == 0) continue;
    const size_t end = s + len.runs;
    if (end > n) continue;
    const bool upce = len.digits == 6;
    if (!quiet_after(runs, end, module, kQuietModules)) continue;
    if (!upce && !(error_adjusted(runs.subspan(s + 3 + 4 * (len.digits / 2), 5), kMiddleGuard) <= kGuardLimit))
      continue;
    const float end_guard = upce ? error_adjusted(runs.subspan(end - 6, 6), kUpcEEndGuard)
                                 : error_adjusted(runs.subspan(end - 3, 3), kGuard);
    if (!(end_guard <= kGuardLimit)) continue;
    float estimated = start_gain;
    std::optional<float> end_guard_gain;
    if (upce) {
      const auto guards = upce_guard_gain(runs, s);
      if (!(guards && upce_digits_even(runs, s))) continue;
      estimated = *guards;
      end_guard_gain = upce_end_guard_gain(runs, s);
    }
    if (len.digits == 8 && !digits_even(runs, s, len.digits, true, kEan8DigitSpanTolerance)) continue;

    // The read at the first gain whose digits pass the check; the other gains are still
    // tried, and a second text that passes it leaves the line's read of this symbol open.
    std::optional<Read> decoded;
    float decoded_gain = 0.0f;
    std::array<float, 6> gains{};
    size_t gain_count = 0;
    gains[gain_count++] = estimated;
    gains[gain_count++] = 0.0f;
    for (float g : len.extra_gains) gains[gain_count++] = g;
    // A UPC-E's guards can show two gains: a band, a stain or uneven light over one end
    // thins or thickens the bars there and not at the other, and the digits under it read
    // at the start guard's gain as other digits whose parity may still name a check digit
    // that holds. The last trial reads the first digits at the start guard's gain and the
    // rest at the end guard's, switching at the first digit whose widths fit the end
    // guard's gain better (the end guard's alone reads the digits at the other end wrong,
    // and a band's edge may lie between any two digits); where that reads another text,
    // the bar widths do not tell which digits were printed. What follows the end guard
    // (light, bars of a right half, an add-on) is read at the end guard's gain.
    const bool guards_differ = end_guard_gain && *end_guard_gain != estimated;
    if (guards_differ) gains[gain_count++] = *end_guard_gain;

    for (size_t gi = 0; gi < gain_count; ++gi) {
      const float gain = gains[gi];
      const bool either_guard = guards_differ && gi + 1 == gain_count;
      const size_t half = len.digits / 2;
      std::array<uint8_t, 13> d{};
      unsigned parity = 0;
      float error_sum = 0.0f;
      bool ok = true;
      bool past_switch = false;  // a digit of the last trial took the end guard's gain
      for (size_t k = 0; k < len.digits && ok; ++k) {
        const size_t at = s + 3 + 4 * k + (!upce && k >= half ? 5 : 0);
        const float signed_gain = (upce || k < half) ? -gain : gain;
        const auto w = runs.subspan(at, 4);
        // The digit taken, in plain values rather than optionals: g++ at -O1 cannot see
        // through the optional copies here and warns of an uninitialised read.
        Digit taken{};
        bool have_taken = false;
        bool reversed_taken = false;
        if (k < 6 && len.digits != 8) {
          std::pair<Digit, bool> pick{};
          bool have = false;
          if (const auto e = digit_either(w, signed_gain)) {
            pick = *e;
            have = true;
          }
          if (either_guard) {
            // One edge of the band or the light: the digits read at the start guard's
            // gain come first, then those at the end guard's; bar widths that turn back
            // to the start guard's gain after the switch are not of such a symbol.
            std::pair<Digit, bool> start{};
            bool have_start = false;
            if (const auto e = digit_either(w, -estimated)) {
              start = *e;
              have_start = true;
            }
            const bool same = have_start && have && start.first.value == pick.first.value &&
                              start.second == pick.second;
            if (!same) {
              const bool start_fits = have_start && (!have || start.first.error < pick.first.error);
              if (start_fits) {
                have = !past_switch;
                if (have) pick = start;
              } else if (have) {
                past_switch = true;
              }
            }
          }
          if (have) {
            taken = pick.first;
            reversed_taken = pick.second;
            have_taken = true;
          }
        } else if (const auto t = digit(w, signed_gain, false)) {
          taken = *t;
          have_taken = true;
        }
        if (!have_taken) {
          ok = false;
          break;
        }
        d[k] = taken.value;
        if (k < 6) parity = (parity << 1) | (reversed_taken ? 1u : 0u);
        error_sum += taken.error;
      }
      if (!ok) continue;
      const float error = error_sum / static_cast<float>(len.digits);

      // The digits of the text (at most 13), kept on the stack: candidates allocate nothing.
      std::array<uint8_t, 13> text_buffer{};
      size_t text_count = 0;
      auto set_text_from = [&](const uint8_t* first, size_t count) {
        std::copy(first, first + count, text_buffer.begin());
        text_count = count;
      };
      const char* format = len.format;
      bool check_ok = false;
      if (len.digits == 12) {
        auto lead = index_of(kEan13Parity, parity);
        if (!lead) continue;
        std::array<uint8_t, 13> all{};
        all[0] = *lead;
        std::copy(d.begin(), d.begin() + 12, all.begin() + 1);
        unsigned sum = 0;
        for (size_t i = 0; i < 13; ++i) sum += (i % 2 == 0 ? 1u : 3u) * all[i];
        check_ok = sum % 10 == 0;
        if (*lead == 0 && (formats & bits::kUpcA) != 0) {
          format = "UPCA";
          set_text_from(all.data() + 1, 12);
        } else {
          if ((formats & bits::kEan13) == 0) continue;
          set_text_from(all.data(), 13);
        }
      } else if (len.digits == 8) {
        const unsigned sum = 3u * (d[0] + d[2] + d[4] + d[6]) + (d[1] + d[3] + d[5] + d[7]);
        check_ok = sum % 10 == 0;
        set_text_from(d.data(), 8);
      } else {
        const auto digits = upce_digits(std::span<const uint8_t, 6>(d.data(), 6), parity);
        if (!digits) continue;
        set_text_from(digits->data(), digits->size());
        check_ok = upce_check_holds(*digits);
      }

      // A failed check, or a missing required add-on, only locates the symbol.
      auto located_only = [&] {
        if (!upce || (end < n && runs[end] >= kUpcELocatedQuiet * module)) locate(format, end, error);
      };
      if (!check_ok) {
        located_only();
        continue;
      }
      if (upce && upce_continues_as_right_half(runs, s, gain)) continue;
      if (decoded) {
        // Bar widths that two gains read as two texts of valid check digits do not tell
        // which digits were printed: the symbol is only located on this line.
        const std::string_view text(decoded->text);
        const bool same = text.size() == text_count &&
                          std::equal(text.begin(), text.end(), text_buffer.begin(),
                                     [](char c, uint8_t v) { return c == static_cast<char>('0' + v); });
        if (same) continue;
        located_only();
        return located;
      }
      std::optional<std::string> add_on;
      if (want_add_on) add_on = find_add_on(runs, end, module, gain);
      if (dravik::acceptance::lacks_required_add_on(need_add_on, format, add_on.has_value())) {
        located_only();
        continue;
      }
      Read r;
      r.text = digits_text(std::span<const uint8_t>(text_buffer.data(), text_count));
      r.add_on = std::move(add_on);
      r.format = format;
      r.start = s;
      r.end = end;
      r.error = error;
      r.decoded = true;
      decoded = std::move(r);
      decoded_gain = gain;
    }
    if (decoded && len.digits == 8 &&
        ean8_halves_read_otherwise(runs, s, std::span<const float>(gains.data(), gain_count), decoded_gain,
                                   decoded->text)) {
      locate(len.format, end, decoded->error);
      return located;
    }
    if (decoded) return decoded;
  }
  return located;
}

}  // namespace

Outcome attempt_ean_upc(const AttemptLine& line, size_t s) {
  const std::span<const float> runs = line.runs;
  const size_t n = runs.size();
  if (s + 3 > n) return Outcome::kNone;
  const float module = (runs[s] + runs[s + 1] + runs[s + 2]) / 3.0f;
  if (!quiet_before(runs, s, module, kQuietModules)) return Outcome::kNone;
  if (!(error_adjusted(runs.subspan(s, 3), kGuard) <= kGuardLimit)) return Outcome::kNone;
  return deliver(ean_upc_symbol(runs, s, module, line.formats), line);
}

}  // namespace barcode_multiformat::linear
