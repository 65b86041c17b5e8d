/*
 * Turns the corrected codewords of a PDF417 symbol into raw bytes and UTF-8 text. The parser walks
 * the data codewords once, keeping the current compaction mode, the text sub-mode and a pending
 * shift, and appends what each codeword yields to one byte buffer. That buffer is cut into
 * segments wherever an ECI appears, and each segment is converted to text under the ECI in force
 * while it was collected. A malformed element at any point gives up the whole payload.
 */
#include "multiformat/pdf417_payload.h"

#include <algorithm>

#include "multiformat/encoding.h"

namespace barcode_multiformat::pdf417 {
namespace {

constexpr uint64_t kTextLatch = 900;
constexpr uint64_t kByteLatch = 901;
constexpr uint64_t kNumericLatch = 902;
constexpr uint64_t kByteShift = 913;
constexpr uint64_t kReaderInit = 921;
constexpr uint64_t kByteLatchSix = 924;
constexpr uint64_t kEci = 927;
constexpr uint64_t kFunction = 900;  // codewords from here on are functions, not data
constexpr uint64_t kBase = 900;
constexpr uint64_t kDefaultEci = 3;
constexpr size_t kByteGroup = 5;
constexpr uint64_t kGroupLimit = uint64_t{1} << 48;
constexpr size_t kNumericChunk = 15;
constexpr unsigned kSpace = 26;

// The six bytes of a group of five base-900 codewords, or false when its value needs
// more than 48 bits.
bool append_group(std::span<const uint64_t> group, std::vector<uint8_t>& bytes) {
  uint64_t v = 0;
  for (uint64_t d : group) v = v * kBase + d;
  // Five base-900 digits reach 900^5 - 1, about 5.9e14, while six bytes hold only up to 2^48 - 1,
  // about 2.8e14, so some groups have no byte form.
  if (v >= kGroupLimit) return false;
  for (int shift = 40; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
  return true;
}

// Appends the decimal digits of a base-900 chunk after its leading 1; false when the
// value does not begin with the digit 1.
bool append_numeric(std::span<const uint64_t> chunk, std::vector<uint8_t>& digits, std::vector<uint8_t>& bytes) {
  // Long multiplication on a decimal digit list, since a full chunk of 15 codewords does not fit
  // in 64 bits. The chunk {1, 100} is 1 * 900 + 100 = 1000, stored as 0, 0, 0, 1; dropping the
  // leading 1 gives "000". That 1 is what preserves leading zeros.
  digits.clear();  // least significant first
  for (uint64_t d : chunk) {
    uint64_t carry = d;
    for (uint8_t& digit : digits) {
      const uint64_t x = uint64_t{digit} * kBase + carry;
      digit = static_cast<uint8_t>(x % 10);
      carry = x / 10;
    }
    while (carry > 0) {
      digits.push_back(static_cast<uint8_t>(carry % 10));
      carry /= 10;
    }
  }
  if (digits.empty() || digits.back() != 1) return false;
  for (size_t i = digits.size() - 1; i-- > 0;) bytes.push_back(static_cast<uint8_t>('0' + digits[i]));
  return true;
}

// Appends the text of bytes[from …] under `eci` to `text`.
bool close_segment(const std::vector<uint8_t>& bytes, size_t from, uint64_t eci, std::string& text) {
  const auto part = encoding::decode(std::span<const uint8_t>(bytes).subspan(from), eci);
  if (!part) return false;
  text += *part;
  return true;
}

}  // namespace

const char MIXED_CHARACTERS[25] = {'0', '1', '2', '3', '4',  '5', '6', '7', '8', '9', '&', '\r', '\t',
                                   ',', ':', '#', '-', '.', '$', '/', '+', '%', '*', '=', '^'};
const char PUNCTUATION_CHARACTERS[29] = {';', '<', '>', '@',  '[', '\\', ']', '_', '`', '~',
                                         '!', '\r', '\t', ',', ':', '\n', '-', '.', '$', '/',
                                         '"', '|', '*', '(', ')', '?', '{', '}', '\''};

bool text_value(unsigned value, unsigned& mode, std::optional<unsigned>& shift, std::vector<uint8_t>& bytes) {
  unsigned used = mode;
  // A shift governs one value only, so it is cleared before that value is decoded; `mode` stays as
  // it was unless the value itself is a latch.
  if (shift) {
    used = *shift;
    shift.reset();
  }
  if (used > kPunctuation) return false;
  // Punctuation must be handled before the common values below: there 26 is '{' rather than a
  // space, and 29 latches back to alpha rather than shifting.
  if (used == kPunctuation) {
    if (value < 29) bytes.push_back(static_cast<uint8_t>(PUNCTUATION_CHARACTERS[value]));
    else mode = kAlpha;
    return true;
  }
  if (value == kSpace) {
    bytes.push_back(' ');
    return true;
  }
  if (value == 29) {
    shift = kPunctuation;
    return true;
  }
  switch (used) {
    case kAlpha:
      if (value < 26) bytes.push_back(static_cast<uint8_t>('A' + value));
      else mode = value == 27 ? kLower : kMixed;
      break;
    case kLower:
      if (value < 26) bytes.push_back(static_cast<uint8_t>('a' + value));
      else if (value == 27) shift = kAlpha;
      else mode = kMixed;
      break;
    default:  // mixed
      if (value < 25) bytes.push_back(static_cast<uint8_t>(MIXED_CHARACTERS[value]));
      else if (value == 25) mode = kPunctuation;
      else mode = value == 27 ? kLower : kAlpha;
      break;
  }
  return true;
}

std::optional<Payload> parse_payload(std::span<const uint64_t> cw) {
  if (cw.empty()) return std::nullopt;
  const uint64_t c64 = cw[0];
  // The length descriptor counts itself, so 2 is the least that leaves any data. Codewords from
  // index `c` on are check codewords and must not be read as data.
  if (c64 < 2 || c64 > cw.size()) return std::nullopt;
  const size_t c = static_cast<size_t>(c64);
  Payload out;
  uint64_t mode = kTextLatch;
  unsigned sub = kAlpha;
  std::optional<unsigned> shift;
  uint64_t eci = kDefaultEci;
  size_t segment = 0;
  std::vector<uint8_t> digits;
  size_t e = 1;
  while (e < c) {
    const uint64_t v = cw[e];
    uint64_t item = mode;
    const size_t at = e;
    // In byte or numeric mode a data codeword is not consumed here: `item` stays the mode's latch,
    // so its case below resumes the run at `e`. This happens after a byte shift or an ECI
    // interrupts the run.
    if (mode == kTextLatch || v >= kFunction) {
      item = v;
      ++e;
    }
    // Reached in text mode only, as the other modes' latches are not below 900. A codeword packs
    // two values: 63 gives 2 and 3, "CD" in alpha. A shift left by the second value carries into
    // the next codeword.
    if (item < kFunction) {
      if (!text_value(static_cast<unsigned>(item / 30), sub, shift, out.bytes) ||
          !text_value(static_cast<unsigned>(item % 30), sub, shift, out.bytes))
        return std::nullopt;
      continue;
    }
    switch (item) {
      case kTextLatch:
        mode = kTextLatch;
        sub = kAlpha;
        shift.reset();
        break;
      case kByteLatch:
      case kByteLatchSix: {
        size_t i = e;
        while (i < c && cw[i] < kFunction) ++i;
        const size_t n = i - e;
        // Under 901 the last one to five codewords are single bytes, even when they would fill a
        // group: n = 5 gives no group, n = 6 one group and one byte, n = 10 one group and five
        // bytes. Under 924 the whole run must be groups.
        const size_t grouped = item == kByteLatchSix ? n : (n == 0 ? 0 : kByteGroup * ((n - 1) / kByteGroup));
        if (item == kByteLatchSix && n % kByteGroup != 0) return std::nullopt;
        for (size_t g = 0; g < grouped; g += kByteGroup)
          if (!append_group(cw.subspan(e + g, kByteGroup), out.bytes)) return std::nullopt;
        for (size_t k = e + grouped; k < i; ++k) {
          if (cw[k] > 255) return std::nullopt;
          out.bytes.push_back(static_cast<uint8_t>(cw[k]));
        }
        mode = item;
        e = i;
        break;
      }
      case kNumericLatch:
        mode = kNumericLatch;
        while (e < c && cw[e] < kFunction) {
          // Each chunk of up to 15 codewords is a separate number with its own leading 1, so a run
          // of 20 is converted as 15 and then 5.
          size_t end = e;
          while (end < c && cw[end] < kFunction && end - e < kNumericChunk) ++end;
          if (!append_numeric(cw.subspan(e, end - e), digits, out.bytes)) return std::nullopt;
          e = end;
        }
        break;
      case kByteShift:
        // The shifted byte is data: it may not come from the check codewords.
        shift.reset();
        if (e >= c || cw[e] > 255) return std::nullopt;
        out.bytes.push_back(static_cast<uint8_t>(cw[e]));
        ++e;
        break;
      case kReaderInit:
        // Accepted only directly after the length descriptor; `at` holds the position from before
        // `e` moved on.
        if (at != 1) return std::nullopt;
        out.reader_initialization = true;
        break;
      case kEci:
        // The ECI number is data too.
        if (e >= c) return std::nullopt;
        // The bytes gathered so far belong to the old ECI, so they are converted before `eci`
        // changes. The compaction mode is kept across the switch.
        if (!close_segment(out.bytes, segment, eci, out.text)) return std::nullopt;
        eci = cw[e];
        segment = out.bytes.size();
        ++e;
        break;
      default:
        return std::nullopt;
    }
  }
  if (out.bytes.empty()) return std::nullopt;
  if (!close_segment(out.bytes, segment, eci, out.text)) return std::nullopt;
  return out;
}

}  // namespace barcode_multiformat::pdf417
