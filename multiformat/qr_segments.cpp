/*
 * Walks a bit stream of segments, each opened by a 4-bit mode, and builds up the payload's bytes
 * and text. Control segments only change state (FNC1 flag, current ECI, structured append data)
 * and go straight on to the next mode. Data segments read a count whose width depends on mode and
 * version, then a reader for that mode fills a buffer that is decoded to text and appended. All
 * readers share one BitReader, so fields must be read in exactly stream order, and a failure
 * anywhere discards the whole result.
 */
#include "multiformat/qr_segments.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "multiformat/encoding.h"

namespace barcode_multiformat::qr {
namespace {

constexpr unsigned kModeBits = 4;

enum Mode : unsigned {
  kTerminator = 0b0000,
  kNumeric = 0b0001,
  kAlphanumeric = 0b0010,
  kStructuredAppend = 0b0011,
  kByte = 0b0100,
  kFnc1First = 0b0101,
  kEci = 0b0111,
  kKanji = 0b1000,
  kFnc1Second = 0b1001,
  kHanzi = 0b1101,
};

constexpr uint64_t kEciLatin1 = 3;
constexpr uint64_t kEciShiftJis = 20;
constexpr uint64_t kEciGbk = 29;
constexpr unsigned kHanziGb2312Subset = 0b0001;
constexpr uint8_t kGroupSeparator = 0x1D;
constexpr std::string_view kAlphanumericSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
// The largest valid pair value is 2024, while 11 bits reach 2047; the values between have no
// characters and are refused.
constexpr unsigned kMaxAlphanumericPair = 45 * 45 - 1;

// Character-count field widths by version class (1–9, 10–26, 27–40).
constexpr std::array<unsigned, 3> kNumericCountBits = {10, 12, 14};
constexpr std::array<unsigned, 3> kAlphanumericCountBits = {9, 11, 13};
constexpr std::array<unsigned, 3> kByteCountBits = {8, 16, 16};
constexpr std::array<unsigned, 3> kKanjiCountBits = {8, 10, 12};

unsigned version_class(unsigned version) { return version <= 9 ? 0 : (version <= 26 ? 1 : 2); }

// Reads fields most significant bit first straight from the codewords.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data), total_(data.size() * 8) {}
  size_t remaining() const { return total_ - position_; }
  bool fits(size_t bits) const { return bits <= remaining(); }
  // The next `bits` (at most 32) bits, or nothing when they do not fit.
  std::optional<uint32_t> read(unsigned bits) {
    // A read that does not fit consumes nothing.
    if (!fits(bits)) return std::nullopt;
    uint32_t v = 0;
    for (unsigned i = 0; i < bits; ++i, ++position_)
      v = (v << 1) | ((data_[position_ / 8] >> (7 - position_ % 8)) & 1u);
    return v;
  }

 private:
  std::span<const uint8_t> data_;
  size_t total_;
  size_t position_ = 0;
};

bool read_numeric(BitReader& in, uint32_t count, std::vector<uint8_t>& out) {
  constexpr unsigned kGroupBits[] = {0, 4, 7, 10};
  constexpr uint32_t kGroupLimit[] = {1, 10, 100, 1000};
  while (count > 0) {
    const unsigned g = count < 3 ? count : 3;
    const auto v = in.read(kGroupBits[g]);
    // Ten bits can hold up to 1023, so a three-digit group of 1000 or more is malformed; the
    // shorter groups have the same kind of gap.
    if (!v || *v >= kGroupLimit[g]) return false;
    // Starting from the group's highest place keeps leading zeros: 7 in a three-digit group gives
    // "007".
    for (uint32_t div = kGroupLimit[g] / 10; div > 0; div /= 10) out.push_back(static_cast<uint8_t>('0' + (*v / div) % 10));
    count -= g;
  }
  return true;
}

bool read_alphanumeric(BitReader& in, uint32_t count, bool fnc1, std::vector<uint8_t>& out) {
  std::vector<uint8_t> chars;
  // The count comes from the stream and may exceed what is there, so the reservation is capped by
  // the bits left; a character takes at least 5.5 bits, so dividing by 5 does not undershoot.
  chars.reserve(std::min<size_t>(count, in.remaining() / 5));
  for (; count >= 2; count -= 2) {
    const auto v = in.read(11);
    if (!v || *v > kMaxAlphanumericPair) return false;
    // 462 = 10 × 45 + 12 gives 'A' and 'C'.
    chars.push_back(static_cast<uint8_t>(kAlphanumericSet[*v / 45]));
    chars.push_back(static_cast<uint8_t>(kAlphanumericSet[*v % 45]));
  }
  if (count == 1) {
    const auto v = in.read(6);
    if (!v || *v >= kAlphanumericSet.size()) return false;
    chars.push_back(static_cast<uint8_t>(kAlphanumericSet[*v]));
  }
  if (!fnc1) {
    out = std::move(chars);
    return true;
  }
  // Under FNC1 "%%" stands for one '%' and any other '%' for the group separator.
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != '%') {
      out.push_back(chars[i]);
    } else if (i + 1 < chars.size() && chars[i + 1] == '%') {
      out.push_back('%');
      ++i;
    } else {
      out.push_back(kGroupSeparator);
    }
  }
  return true;
}

bool read_bytes(BitReader& in, uint32_t count, std::vector<uint8_t>& out) {
  out.reserve(std::min<size_t>(count, in.remaining() / 8));
  for (uint32_t i = 0; i < count; ++i) {
    const auto v = in.read(8);
    if (!v) return false;
    out.push_back(static_cast<uint8_t>(*v));
  }
  return true;
}

// Kanji and Hanzi: 13-bit values, each mapped to a two-byte code (high byte first).
template <class ToCode>
bool read_double_byte(BitReader& in, uint32_t count, ToCode to_code, std::vector<uint8_t>& out) {
  for (uint32_t i = 0; i < count; ++i) {
    const auto v = in.read(13);
    if (!v) return false;
    const uint32_t code = to_code(*v);
    out.push_back(static_cast<uint8_t>(code >> 8));
    out.push_back(static_cast<uint8_t>(code & 0xFF));
  }
  return true;
}

// Kanji: the Shift_JIS code of a 13-bit value.
uint32_t kanji_code(uint32_t v) {
  constexpr uint32_t kSplit = 0x1740;
  // 0x0D9F is 18 × 0xC0 + 0x1F, which packs to 0x121F and becomes 0x935F. The split equals 31 ×
  // 0xC0, so high bytes run from 0x81 to 0x9F and then continue at 0xE0.
  return (v / 0xC0) * 256 + v % 0xC0 + (v < kSplit ? 0x8140 : 0xC140);
}

// Hanzi: the GB 2312 code of a 13-bit value (rows A1–AA, then B0–FA).
uint32_t hanzi_code(uint32_t v) {
  constexpr uint32_t kSplit = 0x0A00;
  const uint32_t a = (v / 0x60) * 256 + v % 0x60;
  // The split is compared with the packed value, not with v: v = 0x3C0 packs to 0x0A00, the first
  // beyond the ten lower rows, and becomes 0xB0A1.
  return a + (a < kSplit ? 0xA1A1 : 0xA6A1);
}

// The ECI designator of 8, 16 or 24 bits.
std::optional<uint64_t> read_eci(BitReader& in) {
  const auto b = in.read(8);
  if (!b) return std::nullopt;
  // The leading bits give the length: 0 for one byte, 10 for two, 110 for three, and 111 is
  // refused. Bytes 0x81 0x00 give 1 × 256 + 0 = 256.
  if ((*b & 0x80) == 0) return *b;
  if ((*b & 0xC0) == 0x80) {
    const auto next = in.read(8);
    if (!next) return std::nullopt;
    return uint64_t{*b & 0x3Fu} * 256 + *next;
  }
  if ((*b & 0xE0) == 0xC0) {
    const auto next = in.read(16);
    if (!next) return std::nullopt;
    return uint64_t{*b & 0x1Fu} * 65536 + *next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ParseResult> parse(std::span<const uint8_t> codewords, unsigned version) {
  if (codewords.empty()) return std::nullopt;
  const unsigned cls = version_class(version);
  BitReader in(codewords);
  ParseResult result;
  std::optional<uint64_t> eci;

  // Fewer than 4 bits left ends the stream as a terminator would, since a full symbol may have no
  // room for one.
  while (in.fits(kModeBits)) {
    const unsigned mode = *in.read(kModeBits);
    if (mode == kTerminator) break;
    switch (mode) {
      case kFnc1First:
        result.fnc1 = true;
        continue;
      case kFnc1Second:
        if (!in.read(8)) return std::nullopt;  // application indicator, not kept
        result.fnc1 = true;
        continue;
      case kEci:
        // The designator stays in force until the next ECI segment, but only byte segments use it;
        // the other modes have fixed encodings.
        eci = read_eci(in);
        if (!eci) return std::nullopt;
        continue;
      case kStructuredAppend: {
        // The header may occur once and must come before any payload byte.
        if (result.structured_append || !result.bytes.empty()) return std::nullopt;
        const auto position = in.read(4), last = in.read(4), parity = in.read(8);
        if (!position || !last || !parity || *position > *last) return std::nullopt;
        // The stream counts from zero: position 1 with last 3 is stored as 2 and 4.
        result.structured_append = StructuredAppend{*position + 1u, *last + 1u, std::nullopt, static_cast<uint8_t>(*parity)};
        continue;
      }
      case kHanzi: {
        const auto subset = in.read(4);
        if (!subset || *subset != kHanziGb2312Subset) return std::nullopt;
        // Only the subset field is extra; Hanzi then reads a count of the same width as Kanji and
        // falls to the default branch below.
        break;
      }
      case kNumeric:
      case kAlphanumeric:
      case kByte:
      case kKanji:
        break;
      default:
        return std::nullopt;
    }

    const unsigned count_bits = mode == kNumeric        ? kNumericCountBits[cls]
                                : mode == kAlphanumeric ? kAlphanumericCountBits[cls]
                                : mode == kByte         ? kByteCountBits[cls]
                                                        : kKanjiCountBits[cls];
    const auto count = in.read(count_bits);
    if (!count) return std::nullopt;
    std::vector<uint8_t> segment;
    std::optional<uint64_t> segment_eci;
    bool ok = false;
    switch (mode) {
      case kNumeric:
        ok = read_numeric(in, *count, segment);
        segment_eci = kEciLatin1;
        break;
      case kAlphanumeric:
        // Only an FNC1 seen earlier in the stream changes how '%' is read here.
        ok = read_alphanumeric(in, *count, result.fnc1, segment);
        segment_eci = kEciLatin1;
        break;
      case kByte:
        ok = read_bytes(in, *count, segment);
        segment_eci = eci;
        break;
      case kKanji:
        ok = read_double_byte(in, *count, kanji_code, segment);
        segment_eci = kEciShiftJis;
        break;
      default:
        ok = read_double_byte(in, *count, hanzi_code, segment);
        segment_eci = kEciGbk;
        break;
    }
    if (!ok) return std::nullopt;
    // Each segment is decoded on its own because neighbours may use different encodings.
    const auto text = encoding::decode(segment, segment_eci);
    if (!text) return std::nullopt;
    result.text += *text;
    result.bytes.insert(result.bytes.end(), segment.begin(), segment.end());
  }

  if (result.bytes.empty()) return std::nullopt;
  return result;
}

}  // namespace barcode_multiformat::qr
