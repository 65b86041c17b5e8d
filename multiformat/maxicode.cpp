#include "multiformat/maxicode.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "multiformat/encoding.h"
#include "multiformat/reed_binary.h"

namespace barcode_multiformat::maxicode {

namespace {

// GF(64) of the MaxiCode blocks, x^6 + x + 1, first root α^1.
constexpr unsigned kSymbolBits = 6;
constexpr uint32_t kPolynomial = 0x43;
constexpr unsigned kFirstRoot = 1;
constexpr size_t kPrimaryLength = 20;
constexpr size_t kPrimaryCheckWords = 10;
constexpr size_t kSecondaryHalf = 62;
constexpr size_t kSecondaryCheckWords = 20;
constexpr size_t kSecondaryCheckWordsMode5 = 28;

// The centre window, rows 9 … 23 and columns 6 … 21: the primary message and the band
// blocks that reach into it.
constexpr size_t kCentreTop = 9;
constexpr size_t kCentreLeft = 6;
constexpr uint16_t kCentre[15][16] = {
    {392, 391, 80, 79, 0, 0, 14, 13, 38, 37, 3, 0, 45, 44, 110, 109},
    {394, 393, 82, 81, 41, 0, 16, 15, 40, 39, 4, 0, 0, 46, 112, 111},
    {396, 395, 84, 83, 42, 0, 0, 0, 0, 0, 6, 5, 48, 47, 114, 113},
    {104, 103, 56, 55, 17, 0, 0, 0, 0, 0, 0, 0, 21, 20, 86, 85},
    {106, 105, 58, 57, 0, 0, 0, 0, 0, 0, 0, 0, 23, 22, 88, 87},
    {108, 107, 60, 59, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24, 90, 89},
    {49, 0, 31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 54, 53},
    {50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {52, 51, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 43},
    {98, 97, 62, 61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 27, 92, 91},
    {100, 99, 64, 63, 0, 0, 0, 0, 0, 0, 0, 0, 29, 28, 94, 93},
    {102, 101, 66, 65, 18, 0, 0, 0, 0, 0, 0, 0, 19, 30, 96, 95},
    {542, 541, 74, 73, 33, 0, 0, 0, 0, 0, 0, 11, 68, 67, 116, 115},
    {544, 543, 76, 75, 0, 0, 8, 7, 36, 35, 12, 0, 70, 69, 118, 117},
    {546, 545, 78, 77, 0, 34, 10, 9, 26, 25, 0, 0, 72, 71, 120, 119},
};

// One band of three rows: its first codeword and the block columns p it fills, in order.
struct Band {
  uint16_t first;
  bool increasing;  // all 14 blocks left to right (true) or right to left (false)
  std::array<int8_t, 7> blocks;  // the partial bands' blocks; unused (−1) for full bands
};

constexpr std::array<Band, 11> kBands = {{
    {20, true, {-1, -1, -1, -1, -1, -1, -1}},
    {34, false, {-1, -1, -1, -1, -1, -1, -1}},
    {48, true, {-1, -1, -1, -1, -1, -1, -1}},
    {62, false, {13, 12, 11, 3, 2, 1, 0}},
    {69, true, {0, 1, 2, 11, 12, 13, -1}},
    {75, false, {13, 12, 11, 2, 1, 0, -1}},
    {81, true, {0, 1, 2, 11, 12, 13, -1}},
    {87, false, {13, 12, 11, 3, 2, 1, 0}},
    {94, true, {-1, -1, -1, -1, -1, -1, -1}},
    {108, false, {-1, -1, -1, -1, -1, -1, -1}},
    {122, true, {-1, -1, -1, -1, -1, -1, -1}},
}};

// Puts codeword k's six bits into the 2 × 3 block whose top-left module is (row, col).
void place_block(BitMap& map, size_t row, size_t col, uint16_t k) {
  const uint16_t b = static_cast<uint16_t>(6 * k);
  for (size_t i = 0; i < 3; ++i) {
    map[(row + i) * kColumns + col] = static_cast<uint16_t>(b + 2 * i + 2);
    map[(row + i) * kColumns + col + 1] = static_cast<uint16_t>(b + 2 * i + 1);
  }
}

BitMap build_bit_map() {
  BitMap map{};
  for (size_t t = 0; t < kBands.size(); ++t) {
    const Band& band = kBands[t];
    uint16_t k = band.first;
    if (band.blocks[0] < 0) {
      for (size_t i = 0; i < 14; ++i, ++k) place_block(map, 3 * t, 2 * (band.increasing ? i : 13 - i), k);
    } else {
      for (int8_t p : band.blocks) {
        if (p < 0) break;
        place_block(map, 3 * t, 2 * static_cast<size_t>(p), k++);
      }
    }
  }
  for (uint16_t k = 0; k < 16; ++k) {
    map[(2 * k + 1) * kColumns + 28] = static_cast<uint16_t>(817 + 3 * k);
    map[(2 * k + 2) * kColumns + 29] = static_cast<uint16_t>(818 + 3 * k);
    map[(2 * k + 2) * kColumns + 28] = static_cast<uint16_t>(819 + 3 * k);
  }
  for (size_t r = 0; r < 15; ++r)
    for (size_t c = 0; c < 16; ++c) map[(kCentreTop + r) * kColumns + kCentreLeft + c] = kCentre[r][c];
  return map;
}

// Code set indices; sets C, D and E are entered by codewords 60, 61 and 62.
enum Set : uint8_t { A = 0, B = 1, C = 2, D = 3, E = 4 };

// Function codewords.
constexpr uint8_t kEci = 27;
constexpr uint8_t kNumericShift = 31;
constexpr uint8_t kPadAB = 33;
constexpr uint8_t kPadE = 28;
constexpr uint8_t kStructuredAppend = 33;
constexpr uint64_t kMaxEci = 999'999;
constexpr uint64_t kMaxNumeric = 999'999'999;

// Decoding state of one message.
struct Reader {
  std::span<const uint8_t> message;
  size_t pos = 0;
  Set latched = A;
  Set shifted = A;
  unsigned shift_count = 0;
  uint64_t eci = 3;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> segment;
  std::string text;

  // Decodes the pending segment under the current ECI onto the text.
  bool flush() {
    const auto part = encoding::decode(segment, eci);
    if (!part) return false;
    text += *part;
    segment.clear();
    return true;
  }

  void append(uint8_t byte) {
    bytes.push_back(byte);
    segment.push_back(byte);
  }

  // The ECI escape's number from the codewords after it.
  bool read_eci() {
    if (!flush()) return false;
    if (pos >= message.size()) return false;
    const uint8_t v = message[pos++];
    size_t extra = 0;
    uint64_t value = 0;
    if (v < 32) {
      value = v;
    } else if (v <= 47) {
      value = v % 16;
      extra = 1;
    } else if (v <= 55) {
      value = v % 8;
      extra = 2;
    } else if (v <= 59) {
      value = v % 4;
      extra = 3;
    } else {
      return false;
    }
    if (message.size() - pos < extra) return false;
    for (size_t i = 0; i < extra; ++i) value = value * 64 + message[pos++];
    if (value > kMaxEci) return false;
    eci = value;
    return true;
  }

  // The numeric shift: five codewords of a 30-bit number, written as nine digits.
  bool read_numeric() {
    if (message.size() - pos < 5) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < 5; ++i) value = (value << 6) | message[pos++];
    if (value > kMaxNumeric) return false;
    char digits[10];
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    for (int i = 0; i < 9; ++i) append(static_cast<uint8_t>(digits[i]));
    return true;
  }

  void shift(Set set, unsigned count) {
    shifted = set;
    shift_count = count;
  }

  // Reads the whole message; false when any part of it does not read.
  bool run() {
    while (pos < message.size()) {
      const uint8_t cw = message[pos++];
      Set set = latched;
      if (shift_count > 0) {
        set = shifted;
        --shift_count;
      }
      const int16_t entry = MAXICODE_CODE_SETS[set][cw];
      if (entry >= 0) {
        append(static_cast<uint8_t>(entry));
        continue;
      }
      if (cw == kEci) {
        if (!read_eci()) return false;
      } else if (cw == kNumericShift) {
        if (!read_numeric()) return false;
      } else if ((cw == kPadAB && (set == A || set == B)) || (cw == kPadE && set == E)) {
        for (size_t i = pos; i < message.size(); ++i)
          if (message[i] != cw) return false;
        pos = message.size();
        break;
      } else if (cw >= 60 && cw <= 62) {
        const Set target = static_cast<Set>(C + (cw - 60));
        if (pos < message.size() && message[pos] == cw) {
          ++pos;
          latched = target;
          shift_count = 0;
        } else {
          shift(target, 1);
        }
      } else if (cw == 59 && set == A) {
        shift(B, 1);
      } else if (cw == 59 && set == B) {
        shift(A, 1);
      } else if (set == B && (cw == 56 || cw == 57)) {
        shift(A, cw == 56 ? 2 : 3);
      } else if (cw == 63) {
        latched = set == B ? A : B;
        shift_count = 0;
      } else if (cw == 58 && set >= C) {
        latched = A;
        shift_count = 0;
      } else {
        return false;  // set B 55 and 58, set E 29
      }
    }
    if (shift_count > 0) return false;
    return flush();
  }
};

// The carrier text of modes 2 and 3 (postal code, country, service class, each ended by
// GS), or nothing when a field is out of range.
std::optional<std::string> carrier_text(std::span<const uint8_t> c, unsigned mode) {
  const uint64_t postal = (uint64_t{c[6] % 16u} << 32) | (uint64_t{c[5]} << 26) | (uint64_t{c[4]} << 20) |
                          (uint64_t{c[3]} << 14) | (uint64_t{c[2]} << 8) | (uint64_t{c[1]} << 2) | (c[0] / 16u);
  std::string out;
  if (mode == 2) {
    const uint64_t length = postal >> 30;
    const uint64_t value = postal & 0x3FFF'FFFFu;
    if (length < 1 || length > 9) return std::nullopt;
    std::string digits = std::to_string(value);
    if (digits.size() > length) return std::nullopt;
    out.assign(length - digits.size(), '0');
    out += digits;
  } else {
    for (int i = 5; i >= 0; --i) {
      const int16_t ch = MAXICODE_CODE_SETS[A][(postal >> (6 * i)) & 63u];
      if (ch < 32) return std::nullopt;
      out.push_back(static_cast<char>(ch));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  const unsigned country = c[6] / 16u + 4u * c[7] + 256u * (c[8] % 4u);
  const unsigned service = c[8] / 4u + 16u * c[9];
  if (country > 999 || service > 999) return std::nullopt;
  char tail[16];
  std::snprintf(tail, sizeof tail, "\x1D%03u\x1D%03u\x1D", country, service);
  out += tail;
  return out;
}

// Where the carrier text goes: after a leading "[)>" RS "01" GS and two digits, else first.
size_t carrier_position(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kHeader[7] = {91, 41, 62, 30, 48, 49, 29};
  if (bytes.size() < 9) return 0;
  for (size_t i = 0; i < 7; ++i)
    if (bytes[i] != kHeader[i]) return 0;
  const auto digit = [](uint8_t b) { return b >= '0' && b <= '9'; };
  return digit(bytes[7]) && digit(bytes[8]) ? 9 : 0;
}

}  // namespace

const BitMap& MAXICODE_BIT_MAP() {
  static std::once_flag built;
  static BitMap map;
  std::call_once(built, [] { map = build_bit_map(); });
  return map;
}

// clang-format off
constexpr CodeSets MAXICODE_CODE_SETS = [] {
  CodeSets s{};
  for (auto& set : s) set.fill(-1);
  // Shared: FS, GS, RS in sets A to D.
  for (size_t k = A; k <= D; ++k) {
    s[k][28] = 28;
    s[k][29] = 29;
    s[k][30] = 30;
  }
  // Set A.
  s[A][0] = 13;
  for (int i = 1; i <= 26; ++i) s[A][i] = static_cast<int16_t>(64 + i);
  s[A][32] = 32;
  for (int i = 34; i <= 58; ++i) s[A][i] = static_cast<int16_t>(i);
  // Set B.
  s[B][0] = 96;
  for (int i = 1; i <= 26; ++i) s[B][i] = static_cast<int16_t>(96 + i);
  const int16_t b_tail[] = {123, -1, 125, 126, 127, 59, 60, 61, 62, 63, 91, 92, 93, 94, 95, 32,
                            44, 46, 47, 58, 64, 33, 124};
  for (int i = 0; i < 23; ++i) s[B][32 + i] = b_tail[i];
  // Set C.
  s[C][0] = 192;
  for (int i = 1; i <= 26; ++i) s[C][i] = static_cast<int16_t>(192 + i);
  const int16_t c_tail[] = {219, 220, 221, 222, 223, 170, 172, 177, 178, 179, 181, 185, 186, 188, 189, 190};
  for (int i = 0; i < 16; ++i) s[C][32 + i] = c_tail[i];
  for (int i = 0; i < 10; ++i) s[C][48 + i] = static_cast<int16_t>(128 + i);
  // Set D.
  s[D][0] = 224;
  for (int i = 1; i <= 26; ++i) s[D][i] = static_cast<int16_t>(224 + i);
  const int16_t d_tail[] = {251, 252, 253, 254, 255, 161, 168, 171, 175, 176, 180, 183, 184, 187, 191, 138};
  for (int i = 0; i < 16; ++i) s[D][32 + i] = d_tail[i];
  for (int i = 0; i < 10; ++i) s[D][48 + i] = static_cast<int16_t>(139 + i);
  // Set E.
  for (int i = 0; i <= 26; ++i) s[E][i] = static_cast<int16_t>(i);
  s[E][30] = 27;
  const int16_t e_tail[] = {28, 29, 30, 31, 159, 160, 162, 163, 164, 165, 166, 167, 169, 173, 174, 182};
  for (int i = 0; i < 16; ++i) s[E][32 + i] = e_tail[i];
  for (int i = 0; i < 10; ++i) s[E][48 + i] = static_cast<int16_t>(149 + i);
  // Space in sets C, D and E.
  for (size_t k = C; k <= E; ++k) s[k][59] = 32;
  return s;
}();
// clang-format on

std::optional<qr::Payload> decode_matrix(std::span<const uint8_t> grid) {
  if (grid.size() != kModules) return std::nullopt;
  const BitMap& map = MAXICODE_BIT_MAP();
  std::array<uint8_t, kCodewords> cw{};
  std::array<bool, kCodewords> unknown{};
  for (size_t i = 0; i < kModules; ++i) {
    const uint16_t v = map[i];
    if (v == 0 || grid[i] == 0) continue;
    const size_t b = v - 1u;
    if (grid[i] == kUnknownModule) {
      unknown[b / 6] = true;
      continue;
    }
    cw[b / 6] = static_cast<uint8_t>(cw[b / 6] | (1u << (5 - b % 6)));
  }
  // A block whose unknown codewords (read light) outnumber half its check words is not
  // read: its correction could not restore them, and a block wholly unknown would read
  // as a valid block of zeros.
  auto readable = [&](size_t first, size_t step, size_t length, size_t check) {
    size_t count = 0;
    for (size_t i = 0; i < length; ++i) count += unknown[first + step * i];
    return 2 * count <= check;
  };

  // The field's tables are constant: built once and shared by every call.
  static const reed_binary::Field field(kSymbolBits, kPolynomial);
  if (!readable(0, 1, kPrimaryLength, kPrimaryCheckWords)) return std::nullopt;
  std::array<uint16_t, kSecondaryHalf> block{};
  for (size_t i = 0; i < kPrimaryLength; ++i) block[i] = cw[i];
  const auto primary = field.correct(std::span(block).first(kPrimaryLength), kPrimaryCheckWords, kFirstRoot);
  if (!primary) return std::nullopt;
  for (size_t i = 0; i < kPrimaryLength; ++i) cw[i] = static_cast<uint8_t>(block[i]);

  const unsigned mode = cw[0] % 16u;
  if (mode < 2 || mode > 6) return std::nullopt;
  if (mode >= 4 && cw[0] >= 16) return std::nullopt;

  const size_t check = mode == 5 ? kSecondaryCheckWordsMode5 : kSecondaryCheckWords;
  size_t corrected = *primary;
  for (size_t half = 0; half < 2; ++half) {
    if (!readable(kPrimaryLength + half, 2, kSecondaryHalf, check)) return std::nullopt;
    for (size_t i = 0; i < kSecondaryHalf; ++i) block[i] = cw[kPrimaryLength + half + 2 * i];
    const auto fixed = field.correct(block, check, kFirstRoot);
    if (!fixed) return std::nullopt;
    corrected += *fixed;
    for (size_t i = 0; i < kSecondaryHalf; ++i) cw[kPrimaryLength + half + 2 * i] = static_cast<uint8_t>(block[i]);
  }

  // The message: codewords 1 … 9 in modes 4 to 6, then the secondary data codewords.
  const size_t secondary_data = 2 * (kSecondaryHalf - check);
  std::vector<uint8_t> message;
  message.reserve(9 + secondary_data);
  if (mode >= 4) message.insert(message.end(), cw.begin() + 1, cw.begin() + 10);
  message.insert(message.end(), cw.begin() + kPrimaryLength,
                 cw.begin() + static_cast<std::ptrdiff_t>(kPrimaryLength + secondary_data));

  qr::Payload payload;
  size_t start = 0;
  if (!message.empty() && message[0] == kStructuredAppend) {
    if (message.size() < 2) return std::nullopt;
    const uint8_t e = message[1];
    if (e % 8 < 1 || e / 8 > e % 8) return std::nullopt;
    payload.structured_append = StructuredAppend{e / 8u + 1u, e % 8u + 1u, std::nullopt, std::nullopt};
    start = 2;
  }

  Reader reader;
  reader.message = std::span<const uint8_t>(message).subspan(start);
  if (!reader.run()) return std::nullopt;

  if (mode == 2 || mode == 3) {
    const auto carrier = carrier_text(cw, mode);
    if (!carrier) return std::nullopt;
    const size_t at = carrier_position(reader.bytes);
    reader.bytes.insert(reader.bytes.begin() + static_cast<std::ptrdiff_t>(at), carrier->begin(), carrier->end());
    // The text holds the header at its start only when those bytes read as themselves.
    const bool same_start =
        at > 0 && reader.text.size() >= at &&
        std::equal(reader.text.begin(), reader.text.begin() + static_cast<std::ptrdiff_t>(at),
                   reader.bytes.begin());
    reader.text.insert(same_start ? at : 0, *carrier);
  }

  payload.bytes = std::move(reader.bytes);
  payload.text = std::move(reader.text);
  payload.corrected = corrected;
  payload.reader_initialization = mode == 6;
  return payload;
}

}  // namespace barcode_multiformat::maxicode
