/*
 * Turns the data character values of one symbol into its element string by unpacking them into a
 * bit stream and reading that stream once from front to back. The bits after the first choose a
 * method, which reads its fixed fields in order and in several cases hands the rest to the
 * general-purpose field. All readers share one cursor, so the order of reads is the format itself.
 * The whole decoding runs twice, differing in what an FNC1 does to the mode, and a check of the
 * resulting element strings settles which text is returned.
 */
#include "multiformat/expanded_payload.h"

#include <array>

namespace barcode_multiformat::expanded {

namespace {

constexpr size_t kCharacterBits = 12;
constexpr size_t kGtinGroups = 4;
constexpr uint32_t kMaxGroup = 999;
constexpr uint32_t kMaxCurrency = 999;
constexpr uint32_t kMaxWeight = 999'999;
constexpr uint32_t kWeightSplit = 100'000;
// Equals 100 · 384, one past the last encodable date, so the year of a real date stays within 0 ..
// 99.
constexpr uint32_t kNoDate = 38'400;
// Twelve months of 32 day slots each.
constexpr uint32_t kDaysPerYear = 384;
constexpr uint32_t kDaysPerMonth = 32;
constexpr uint32_t kMonths = 12;
// Pound weights from this value up are written under 3203 with the offset removed; smaller ones go
// under 3202.
constexpr uint32_t kWeight3203 = 10'000;
// Symbol characters above which the variable-length field's low bit is set.
constexpr size_t kLongSymbol = 14;
// The first digit of the GTIN of the methods that do not encode it.
constexpr uint32_t kImpliedFirstDigit = 9;

// Numeric 7-bit values start here; a decoded digit 10 stands for FNC1.
constexpr uint32_t kNumericBase = 8;
// Two symbols, each a digit or FNC1, share one 7-bit value as 11 · first + second.
constexpr uint32_t kNumericRadix = 11;
constexpr uint32_t kNumericFnc1 = 10;

// The general-purpose compaction's 5-bit values shared by the alphanumeric modes.
constexpr uint32_t kLatchIso = 4;
constexpr uint32_t kDigitFirst = 5;
constexpr uint32_t kDigitLast = 14;
constexpr uint32_t kFnc1Value = 15;
constexpr uint32_t kIso7First = 16;
constexpr uint32_t kIso7Last = 28;
// ISO/IEC 646 8-bit punctuation, values 232 .. 252.
constexpr uint32_t kIsoPunctuationFirst = 232;
// The position in the string is the value minus 232, so the order and the count of 21 must stay as
// they are.
constexpr std::string_view kIsoPunctuation = "!\"%&'()*+,-./:;<=>?_ ";
// Alphanumeric 6-bit punctuation, values 58 .. 62.
constexpr uint32_t kAlphaPunctuationFirst = 58;
constexpr std::string_view kAlphaPunctuation = "*,-./";

// Numeric leaves only to Alphanumeric; Alphanumeric and Iso646 switch to each other and both can
// return to Numeric.
enum class Mode { Numeric, Alphanumeric, Iso646 };

// Fills from the right and pads with zeros: 7 in three places gives "007". Digits beyond `count`
// are lost, so callers bound the value first.
std::string digits(uint64_t value, size_t count) {
  std::string s(count, '0');
  for (size_t i = count; i-- > 0;) {
    s[i] = char('0' + value % 10);
    value /= 10;
  }
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void numeric_digit(uint32_t d, std::string& out) { out += d == kNumericFnc1 ? kFnc1 : char('0' + d); }

// The 2-bit variable-length value a symbol of `symbol_characters` characters carries.
uint32_t variable_length(size_t symbol_characters) {
  return (symbol_characters % 2 == 1 ? 2u : 0u) + (symbol_characters > kLongSymbol ? 1u : 0u);
}

// One element string starting at text[pos] (not a separator): its length, or nothing.
std::optional<size_t> element_string(std::string_view text, size_t pos) {
  const std::string_view rest = text.substr(pos);
  const auto fixed = [&](size_t id, size_t length) -> std::optional<size_t> {
    // A fixed field ends by its length alone and needs no separator; the next identifier may
    // follow at once.
    if (rest.size() < id + length) return std::nullopt;
    for (size_t i = id; i < id + length; ++i) {
      if (!is_digit(rest[i])) return std::nullopt;
    }
    return id + length;
  };
  const auto variable = [&](size_t id, size_t max, bool digits_only) -> std::optional<size_t> {
    size_t end = id;
    // A variable field runs to the next separator or the end of the text, so whatever follows
    // without a separator counts as part of it.
    while (end < rest.size() && rest[end] != kFnc1) {
      if (digits_only && !is_digit(rest[end])) return std::nullopt;
      ++end;
    }
    // Empty data is refused as well as data above the maximum.
    if (end == id || end - id > max) return std::nullopt;
    return end;
  };
  const auto starts = [&](std::string_view p) { return rest.substr(0, p.size()) == p; };

  // The fourth digit belongs to the identifier, so "3103" is followed by six digits of weight, ten
  // characters in all.
  if (rest.size() >= 4 && is_digit(rest[0]) && is_digit(rest[1]) && is_digit(rest[2]) && is_digit(rest[3]) &&
      (starts("310") || starts("320")))
    return fixed(4, 6);
  if (rest.size() >= 4 && is_digit(rest[3])) {
    if (starts("392")) return variable(4, 15, true);
    // The 18 digits allow for a three-digit currency code before an amount of up to 15.
    if (starts("393")) return variable(4, 18, true);
  }
  if (rest.size() >= 3) {
    if (starts("422")) return fixed(3, 3);
    if (starts("423")) return variable(3, 15, true);
    if (starts("414")) return fixed(3, 13);
    if (starts("420")) return variable(3, 20, false);
  }
  if (rest.size() < 2) return std::nullopt;
  const std::string_view id = rest.substr(0, 2);
  if (id == "00") return fixed(2, 18);
  if (id == "01" || id == "02") return fixed(2, 14);
  if (id == "10" || id == "21") return variable(2, 20, false);
  if (id == "11" || id == "12" || id == "13" || id == "15" || id == "16" || id == "17") return fixed(2, 6);
  if (id == "20") return fixed(2, 2);
  if (id == "22") return variable(2, 29, false);
  if (id == "30" || id == "37") return variable(2, 8, true);
  return std::nullopt;
}

}  // namespace

Bits Bits::from_characters(std::span<const uint64_t> characters) {
  Bits b;
  b.bits.reserve(characters.size() * kCharacterBits);
  for (uint64_t v : characters) {
    // Only the low 12 bits of a value are kept, which covers the character values 0 .. 4095.
    for (size_t i = kCharacterBits; i-- > 0;) b.bits.push_back(uint8_t((v >> i) & 1));
  }
  b.length = b.bits.size();
  return b;
}

std::optional<uint32_t> Bits::peek(size_t k) const {
  // remaining() is an unsigned difference, so position must never pass length; take keeps this by
  // moving only after a successful peek.
  if (remaining() < k) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < k; ++i) v = (v << 1) | bits[position + i];
  return v;
}

std::optional<uint32_t> Bits::take(size_t k) {
  const auto v = peek(k);
  if (v) position += k;
  return v;
}

std::optional<std::string> gtin(Bits& bits, uint32_t first_digit) {
  if (first_digit > 9) return std::nullopt;
  std::string body(1, char('0' + first_digit));
  for (size_t g = 0; g < kGtinGroups; ++g) {
    const auto v = bits.take(10);
    // Ten bits reach 1023, but a group holds three digits, so 1000 .. 1023 are refused.
    if (!v || *v > kMaxGroup) return std::nullopt;
    body += digits(*v, 3);
  }
  uint32_t sum = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    // Weights alternate 3, 1, 3 from the rightmost of the 13 digits. For 9001234567890 the sum is
    // 112, so the check digit is 8; the outer remainder below turns a 10 into 0.
    const uint32_t weight = (body.size() - 1 - i) % 2 == 0 ? 3 : 1;
    sum += weight * uint32_t(body[i] - '0');
  }
  return "01" + body + char('0' + (10 - sum % 10) % 10);
}

std::optional<std::string> general(Bits& bits, bool fnc1_numeric) {
  std::string out;
  Mode mode = Mode::Numeric;
  // Each pass consumes bits or leaves the loop, so it ends. A code without a meaning fails the
  // whole field instead of returning partial text.
  while (bits.remaining() > 0) {
    if (mode == Mode::Numeric) {
      // Too few bits for a digit pair: four to six bits can still hold one last digit, stored plus
      // one. Values 0 and 11 add nothing, and fewer than four bits are ignored.
      if (bits.remaining() < 7) {
        if (bits.remaining() < 4) break;
        const uint32_t v = *bits.take(4);
        if (v >= 1 && v <= 10) out += char('0' + v - 1);
        else if (v > 11) return std::nullopt;
        break;
      }
      if (*bits.peek(4) == 0) {
        bits.take(4);
        mode = Mode::Alphanumeric;
        continue;
      }
      // The first four bits are not all zero here, so the value is at least 8 and the subtraction
      // cannot wrap. For example 35 gives 27, which is 2 · 11 + 5, the digits "25".
      const uint32_t v = *bits.take(7) - kNumericBase;
      numeric_digit(v / kNumericRadix, out);
      numeric_digit(v % kNumericRadix, out);
      continue;
    }
    // This test must precede the 5-bit one: it takes the 5-bit values 0 .. 3, which have no
    // meaning of their own below.
    if (bits.remaining() >= 3 && *bits.peek(3) == 0) {
      bits.take(3);
      mode = Mode::Numeric;
      continue;
    }
    if (bits.remaining() < 5) break;
    const uint32_t f = *bits.peek(5);
    // A repeated 00100 only flips between the two modes and adds no text.
    if (f == kLatchIso) {
      bits.take(5);
      mode = mode == Mode::Alphanumeric ? Mode::Iso646 : Mode::Alphanumeric;
      continue;
    }
    if (f == kFnc1Value) {
      bits.take(5);
      out += kFnc1;
      // The single point where the two readings part; everything before the first such FNC1
      // decodes alike.
      if (fnc1_numeric) mode = Mode::Numeric;
      continue;
    }
    if (f >= kDigitFirst && f <= kDigitLast) {
      bits.take(5);
      out += char('0' + f - kDigitFirst);
      continue;
    }
    if (mode == Mode::Alphanumeric) {
      // Five bits were enough to choose this branch but not to fill the character, so a cut-off
      // letter fails here.
      const auto v = bits.take(6);
      if (!v) return std::nullopt;
      // Values 32 .. 57 become 'A' .. 'Z': 32 + 33 is 65.
      if (*v >= 32 && *v <= 57) out += char(*v + 33);
      else if (*v >= kAlphaPunctuationFirst && *v < kAlphaPunctuationFirst + kAlphaPunctuation.size())
        out += kAlphaPunctuation[*v - kAlphaPunctuationFirst];
      else return std::nullopt;
      continue;
    }
    if (f >= kIso7First && f <= kIso7Last) {
      const auto v = bits.take(7);
      if (!v) return std::nullopt;
      // Upper-case letters come from 64 .. 89 and lower-case ones from 90 .. 115, as in 90 + 7 =
      // 97, 'a'.
      if (*v >= 64 && *v <= 89) out += char(*v + 1);
      else if (*v >= 90 && *v <= 115) out += char(*v + 7);
      else return std::nullopt;
      continue;
    }
    if (f > kIso7Last) {
      const auto v = bits.take(8);
      if (!v) return std::nullopt;
      if (*v >= kIsoPunctuationFirst && *v < kIsoPunctuationFirst + kIsoPunctuation.size())
        out += kIsoPunctuation[*v - kIsoPunctuationFirst];
      else return std::nullopt;
      continue;
    }
    return std::nullopt;
  }
  while (!out.empty() && out.back() == kFnc1) out.pop_back();
  // With trailing separators dropped the result may be empty, which is still a success;
  // payload_mode refuses it only when no other text came before.
  return out;
}

std::optional<std::string> payload_mode(std::span<const uint64_t> characters, bool fnc1_numeric) {
  Bits bits = Bits::from_characters(characters);
  if (bits.length < 2) return std::nullopt;
  // The check character is not among the values but counts in the symbol's length, hence the 1.
  // For 16 values the symbol has 17 characters, odd and above 14, giving 3.
  const uint32_t g = variable_length(characters.size() + 1);
  bits.position = 1;  // bit 0 is the linkage flag
  std::string text;

  const auto take = [&](size_t k) { return bits.take(k); };
  // Always present, since at least two bits were required above.
  const auto method_bit = take(1);
  if (*method_bit == 1) {
    const auto vl = take(2);
    const auto first = take(4);
    if (!vl || !first || *vl != g || *first > 9) return std::nullopt;
    const auto gt = gtin(bits, *first);
    if (!gt) return std::nullopt;
    const auto gp = general(bits, fnc1_numeric);
    if (!gp) return std::nullopt;
    text = *gt + *gp;
  } else {
    const auto second = take(1);
    if (!second) return std::nullopt;
    if (*second == 0) {
      const auto vl = take(2);
      if (!vl || *vl != g) return std::nullopt;
      const auto gp = general(bits, fnc1_numeric);
      if (!gp) return std::nullopt;
      text = *gp;
    } else {
      const auto kind = take(2);
      if (!kind) return std::nullopt;
      if (*kind <= 1) {
        // 0100 and 0101: weight in kilograms or pounds with the implied first digit.
        const auto gt = gtin(bits, kImpliedFirstDigit);
        // Each read depends on the one before, so testing the last result also covers a failed
        // GTIN.
        const auto w = gt ? take(15) : std::nullopt;
        if (!w) return std::nullopt;
        if (*kind == 0) text = *gt + "3103" + digits(*w, 6);
        else if (*w < kWeight3203) text = *gt + "3202" + digits(*w, 6);
        else text = *gt + "3203" + digits(*w - kWeight3203, 6);
      } else if (*kind == 2) {
        // 0110x: price (x = 0) or price with ISO currency (x = 1).
        const auto x = take(1);
        const auto vl = take(2);
        if (!x || !vl || *vl != g) return std::nullopt;
        const auto gt = gtin(bits, kImpliedFirstDigit);
        const auto k = gt ? take(2) : std::nullopt;
        if (!k) return std::nullopt;
        // The two bits give the identifier's last digit, 0 .. 3. With currency 978 and 2 in those
        // bits the text goes on as "3932978", and the general field supplies the amount.
        text = *gt + "39" + (*x == 0 ? "2" : "3") + char('0' + *k);
        if (*x == 1) {
          const auto currency = take(10);
          if (!currency || *currency > kMaxCurrency) return std::nullopt;
          text += digits(*currency, 3);
        }
        const auto gp = general(bits, fnc1_numeric);
        if (!gp) return std::nullopt;
        text += *gp;
      } else {
        // 0111abc: weight with an optional date.
        const auto a = take(1);
        const auto b = take(1);
        const auto c = take(1);
        if (!a || !b || !c) return std::nullopt;
        const auto gt = gtin(bits, kImpliedFirstDigit);
        const auto weight = gt ? take(20) : std::nullopt;
        const auto date = weight ? take(16) : std::nullopt;
        if (!date || *weight > kMaxWeight || *date > kNoDate) return std::nullopt;
        // The leading digit of the six-digit value moves into the identifier: 312345 with c = 0
        // gives "3103" and "012345". The limit of 999999 keeps it a single digit.
        text = *gt + (*c == 0 ? "310" : "320") + char('0' + *weight / kWeightSplit) +
               digits(*weight % kWeightSplit, 6);
        if (*date != kNoDate) {
          // Bits a and b select identifier 11, 13, 15 or 17. Date 9295 is 24 · 384 + 2 · 32 + 15
          // and gives "240315"; months are stored from 0, days as they are.
          text += digits(11 + 4 * *a + 2 * *b, 2) + digits(*date / kDaysPerYear, 2) +
                  digits(*date / kDaysPerMonth % kMonths + 1, 2) + digits(*date % kDaysPerMonth, 2);
        }
      }
    }
  }
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> payload(std::span<const uint64_t> characters) {
  // An FNC1 in the alphanumeric and ISO/IEC 646 modes latches to numeric mode: that reading
  // is the symbol's text. The reading that stays in the mode is there for symbols whose
  // encoder did not latch, and is taken only where it alone gives an element string of the
  // known identifiers. The two differ only after such an FNC1, and there the numeric pairs of
  // the latching reading read as letters or as other identifiers in the other: "10A" FNC1
  // "2200" (two known fields) reads there as "10A" FNC1 "308", known as well.
  auto a = payload_mode(characters, true);
  auto b = payload_mode(characters, false);
  // The second reading must pass the check even when it is the only one, whereas the first is
  // returned below without having to pass.
  if (!a) return b && known_gs1(*b) ? b : std::nullopt;
  if (b && *a != *b && known_gs1(*b) && !known_gs1(*a)) return b;
  return a;
}

bool known_gs1(std::string_view text) {
  // In "1724031510AB" the date takes eight characters and "10AB" the remaining four. Empty text,
  // or separators alone, also passes.
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == kFnc1) {
      ++pos;
      continue;
    }
    const auto length = element_string(text, pos);
    if (!length) return false;
    pos += *length;
  }
  return true;
}

}  // namespace barcode_multiformat::expanded
