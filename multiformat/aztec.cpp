/*
 * Turns a sampled grid of modules into a payload, or nothing when a stage fails. decode_matrix
 * takes the rune path by size, or tries the compact and then the full-range layout. In those two,
 * the mode message tells how many layers and data codewords to expect; the layers' bits are then
 * corrected, unstuffed and run through the mode machine of decode_bits. The grid must already be
 * in canonical orientation, because mode_words tests only the unturned, unmirrored position.
 */
#include "multiformat/aztec.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "common/error.h"
#include "multiformat/encoding.h"
#include "multiformat/reed_binary.h"

namespace barcode_multiformat::aztec {

const std::array<uint8_t, 27> AZTEC_MIXED_TABLE = {32, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                   27, 28, 29, 30, 31, 64, 92, 94, 95, 96, 124, 126, 127};
const std::array<uint8_t, 25> AZTEC_PUNCT_TABLE = {33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45,
                                                   46, 47, 58, 59, 60, 61, 62, 63, 91, 93, 123, 125};

namespace {

// GF(16) of the mode message and its check words.
constexpr unsigned kModeBits = 4;
constexpr uint32_t kModePolynomial = 0x13;
constexpr unsigned kFirstRoot = 1;
// Runes carry their mode words XORed with this pattern.
constexpr uint16_t kRuneMask = 0xA;
// The ECI in force at the start of a message and for the structured-append header.
constexpr uint64_t kDefaultEci = 3;

// Chance above which a data block's correction is not trusted (trusted_correction).
constexpr double kMaxMiscorrection = 1e-3;

// Ring distance of the mode message from the centre.
size_t ring_distance(bool compact) { return compact ? 5 : 7; }

// Codeword size in bits for a layer count.
unsigned codeword_bits(uint64_t layers) {
  // The sizes keep the codeword count within the 2^w − 1 that a Reed–Solomon block can span: 2
  // full-range layers hold 48 codewords (limit 63), 8 hold 240 (255), 22 hold 1020 (1023).
  if (layers <= 2) return 6;
  if (layers <= 8) return 8;
  if (layers <= 22) return 10;
  return 12;
}

// The primitive polynomial of GF(2^w).
uint32_t codeword_polynomial(unsigned w) {
  switch (w) {
    case 6: return 0x43;
    case 8: return 0x12D;
    case 10: return 0x409;
    case 12: return 0x1069;
    default: dravik::internal_error("aztec: codeword size " + std::to_string(w));
  }
}

// Symbol size of a layer count.
size_t symbol_size(uint64_t layers, bool compact) {
  if (compact) return static_cast<size_t>(4 * layers + 11);
  // The last term adds the reference lines beyond the central one, in pairs: 5 layers give 20 + 15
  // + 2 * (16 / 15) = 37.
  return static_cast<size_t>(4 * layers + 15 + 2 * ((2 * layers + 6) / 15));
}

bool dark(std::span<const uint8_t> grid, size_t size, size_t r, size_t c) { return grid[r * size + c] != 0; }

// Mode-words without the orientation and bullseye checks: the ring bits, four to a word.
std::vector<uint16_t> ring_words(std::span<const uint8_t> grid, size_t size, bool compact) {
  const size_t c0 = size / 2;
  const size_t e = ring_distance(compact);
  std::vector<int64_t> offsets;
  // The reach stops short of the orientation marks at the ring's corners. Seven offsets on four
  // sides make 28 bits, or 7 words; ten make 40 bits, or 10 words, as the full-range middle lies
  // on a reference line.
  const int64_t reach = compact ? 3 : 5;
  for (int64_t t = -reach; t <= reach; ++t)
    if (compact || t != 0) offsets.push_back(t);
  std::vector<uint8_t> bits;
  const auto at = [&](int64_t r, int64_t c) { bits.push_back(dark(grid, size, size_t(r), size_t(c)) ? 1 : 0); };
  const int64_t m = static_cast<int64_t>(c0), d = static_cast<int64_t>(e);
  for (int64_t t : offsets) at(m - d, m + t);
  for (int64_t t : offsets) at(m + t, m + d);
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) at(m + d, m + *it);
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) at(m + *it, m - d);
  std::vector<uint16_t> words(bits.size() / 4, 0);
  for (size_t i = 0; i < bits.size(); ++i) words[i / 4] = static_cast<uint16_t>((words[i / 4] << 1) | bits[i]);
  return words;
}

// Reads `count` bits (most significant first) at `pos`; the caller has checked they exist.
uint32_t read_bits(std::span<const uint8_t> bits, size_t& pos, size_t count) {
  uint32_t v = 0;
  for (size_t i = 0; i < count; ++i) v = (v << 1) | bits[pos++];
  return v;
}

enum class Mode : uint8_t { Upper, Lower, Mixed, Punct, Digit };

// Appends the text of `bytes[start …]` under `eci`; false when the text decoding rejects it.
bool flush_segment(const std::vector<uint8_t>& bytes, size_t start, uint64_t eci, std::string& text) {
  const auto part = encoding::decode(std::span<const uint8_t>(bytes).subspan(start), eci);
  if (!part) return false;
  text += *part;
  return true;
}

// Parses and strips the structured-append header at the front of the payload.
bool strip_structured_append(qr::Payload& p) {
  const std::vector<uint8_t>& b = p.bytes;
  size_t pos = 0;
  std::optional<std::string> id;
  // An optional id stands between two spaces ahead of the two sequence letters: " JOB BD" gives id
  // JOB, index 2 and count 4. An unclosed id fails the read.
  if (!b.empty() && b[0] == ' ') {
    size_t end = 1;
    while (end < b.size() && b[end] != ' ') ++end;
    if (end == b.size()) return false;
    const auto text = encoding::decode(std::span<const uint8_t>(b).subspan(1, end - 1), kDefaultEci);
    if (!text) return false;
    id = *text;
    pos = end + 1;
  }
  if (pos + 2 > b.size()) return false;
  const uint8_t index = b[pos], count = b[pos + 1];
  if (index < 'A' || index > 'Z' || count < 'B' || count > 'Z' || index > count) return false;
  const size_t header = pos + 2;
  // Decoding the header bytes again tells how many characters they take in the text, which can
  // differ from their byte count, so text and bytes are cut separately.
  const auto prefix = encoding::decode(std::span<const uint8_t>(b).first(header), kDefaultEci);
  if (!prefix || p.text.compare(0, prefix->size(), *prefix) != 0) return false;
  p.text.erase(0, prefix->size());
  p.bytes.erase(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(header));
  p.structured_append = StructuredAppend{static_cast<uint64_t>(index - 64), static_cast<uint64_t>(count - 64),
                                         std::move(id), std::nullopt};
  return true;
}

// One reading of the whole symbol as compact or full-range.
std::optional<qr::Payload> decode_as(std::span<const uint8_t> grid, size_t size, bool compact) {
  const auto mode = read_mode(grid, size, compact);
  // Past this check the coordinate map stays inside the grid; a layer count that belongs to
  // another size ends this reading.
  if (!mode || symbol_size(mode->layers, compact) != size) return std::nullopt;
  const uint64_t layers = mode->layers;

  // Layer coordinate map: full-range symbols step over the reference lines.
  const size_t c0 = size / 2;
  const size_t base = compact ? size : static_cast<size_t>(4 * layers + 14);
  std::vector<size_t> map(base);
  if (compact) {
    for (size_t i = 0; i < base; ++i) map[i] = i;
  } else {
    // Coordinates run outwards both ways from the centre line, which is itself skipped, as is
    // every 16th line from it: l = 14 lands 15 modules out and l = 15 lands 17 out.
    const size_t h = base / 2;
    for (size_t l = 0; l < h; ++l) {
      map[h + l] = c0 + 1 + l + l / 15;
      map[h - 1 - l] = c0 - 1 - l - l / 15;
    }
  }

  // The layers' bits, outermost first.
  std::vector<uint8_t> bits;
  for (size_t i = 0; i < layers; ++i) {
    // Layer i is a ring two modules thick. Its sides are read left, bottom, right, top, and each
    // leaves its last two positions to the next, so no corner is read twice: one compact layer has
    // 15 positions a side, n = 13 and 8 * 13 = 104 bits.
    const size_t low = 2 * i, high = base - 1 - 2 * i;
    const size_t n = static_cast<size_t>(4 * (layers - i)) + (compact ? 9 : 12);
    const size_t start = bits.size();
    bits.resize(start + 8 * n);
    for (size_t j = 0; j < n; ++j) {
      for (size_t k = 0; k < 2; ++k) {
        bits[start + 2 * j + k] = dark(grid, size, map[low + j], map[low + k]);
        bits[start + 2 * n + 2 * j + k] = dark(grid, size, map[high - k], map[low + j]);
        bits[start + 4 * n + 2 * j + k] = dark(grid, size, map[high - j], map[high - k]);
        bits[start + 6 * n + 2 * j + k] = dark(grid, size, map[low + k], map[high - j]);
      }
    }
  }

  // Codewords after the leading (total mod w) bits.
  const unsigned w = codeword_bits(layers);
  const size_t count = bits.size() / w;
  // For 104 bits and w = 6 there are 17 codewords, and reading starts at bit 2.
  size_t pos = bits.size() % w;
  std::vector<uint16_t> codewords(count);
  for (size_t i = 0; i < count; ++i) codewords[i] = static_cast<uint16_t>(read_bits(bits, pos, w));
  // At least one check codeword must remain, and count - data below must not wrap.
  if (mode->data_codewords >= count) return std::nullopt;
  const size_t data = static_cast<size_t>(mode->data_codewords);
  const reed_binary::Field field(w, codeword_polynomial(w));
  const auto corrected = field.correct(codewords, count - data, kFirstRoot);
  if (!corrected || !trusted_correction(count, count - data, *corrected, w)) return std::nullopt;

  const auto stream = unstuff(std::span<const uint16_t>(codewords).first(data), w);
  if (!stream) return std::nullopt;
  auto payload = decode_bits(*stream);
  if (!payload) return std::nullopt;
  payload->corrected = *corrected;
  payload->reader_initialization = mode->reader_initialization;
  return payload;
}

}  // namespace

bool orientation_valid(std::span<const uint8_t> grid, size_t size, bool compact, unsigned rotation, bool mirror) {
  const size_t e = ring_distance(compact);
  // These tests come first: they keep c0 - e from wrapping and the marks inside the grid, and
  // mode_words and decode_as read the grid relying on them.
  if (grid.size() != size * size || size <= 2 * e) return false;
  const size_t c0 = size / 2;
  const size_t d = c0 - e, o = c0 + e;
  struct Mark {
    size_t r, c;
    bool dark;
  };
  // Clockwise from the top left, the corners carry three, two, one and no dark marks, which tells
  // the four turns apart.
  const Mark marks[12] = {
      {d, d, true},      {d, d + 1, true},  {d + 1, d, true},  {d, o, true},      {d, o - 1, false}, {d + 1, o, true},
      {o, o, false},     {o, o - 1, false}, {o - 1, o, true},  {o, d, false},     {o, d + 1, false}, {o - 1, d, false},
  };
  unsigned mismatches = 0;
  for (const Mark& m : marks) {
    size_t r = m.r, c = m.c;
    // The transpose comes before the turns, as swapping the order gives another position. Each
    // turn then takes (r, c) to (c, size - 1 - r).
    if (mirror) std::swap(r, c);
    for (unsigned q = 0; q < rotation; ++q) {
      const size_t nr = c, nc = size - 1 - r;
      r = nr;
      c = nc;
    }
    if (dark(grid, size, r, c) != m.dark && ++mismatches >= 3) return false;
  }
  return true;
}

std::optional<std::vector<uint16_t>> mode_words(std::span<const uint8_t> grid, size_t size, bool compact) {
  if (!orientation_valid(grid, size, compact, 0, false)) return std::nullopt;
  const int64_t reach = compact ? 4 : 6;
  const int64_t area = (2 * reach + 1) * (2 * reach + 1);
  const int64_t c0 = static_cast<int64_t>(size / 2);
  int64_t mismatches = 0;
  for (int64_t i = -reach; i <= reach; ++i) {
    for (int64_t j = -reach; j <= reach; ++j) {
      const int64_t ring = std::max(i < 0 ? -i : i, j < 0 ? -j : j);
      if (dark(grid, size, size_t(c0 + i), size_t(c0 + j)) != (ring % 2 == 0)) ++mismatches;
    }
  }
  // Up to a tenth of the bullseye may differ: 8 of 81 modules when compact, 16 of 169 when
  // full-range.
  if (10 * mismatches > area) return std::nullopt;
  return ring_words(grid, size, compact);
}

std::optional<ModeMessage> read_mode(std::span<const uint8_t> grid, size_t size, bool compact) {
  auto words = mode_words(grid, size, compact);
  if (!words) return std::nullopt;
  const reed_binary::Field field(kModeBits, kModePolynomial);
  if (!field.correct(*words, compact ? 5 : 6, kFirstRoot)) return std::nullopt;
  const std::vector<uint16_t>& w = *words;
  uint64_t layers = 0, field_value = 0;
  if (compact) {
    // The 8 bits hold layers - 1 in the top 2 and data codewords - 1 in the rest: words 5 and 11
    // make 0x5B, so 2 layers and 28 data codewords.
    const uint64_t v = (uint64_t{w[0]} << 4) | w[1];
    layers = (v >> 6) + 1;
    field_value = v & 0x3F;
  } else {
    const uint64_t v = (uint64_t{w[0]} << 12) | (uint64_t{w[1]} << 8) | (uint64_t{w[2]} << 4) | w[3];
    layers = (v >> 11) + 1;
    field_value = v & 0x7FF;
  }
  const unsigned bits = codeword_bits(layers);
  const uint64_t total = ((16 * layers + (compact ? 88 : 112)) * layers) / bits;
  const uint64_t top = compact ? 32 : 1024;
  ModeMessage m;
  m.layers = layers;
  // The top bit is a flag only where no valid count needs it, because the whole symbol holds at
  // most `top` codewords. One compact layer holds 17, so there the bit is the flag; two hold 40,
  // so there it belongs to the count.
  if ((field_value & top) != 0 && total <= top) {
    m.reader_initialization = true;
    field_value &= ~top;
  }
  m.data_codewords = field_value + 1;
  return m;
}

std::optional<qr::Payload> decode_rune(std::span<const uint8_t> grid, size_t size) {
  if (size != kRuneSize) return std::nullopt;
  auto words = mode_words(grid, size, true);
  if (!words) return std::nullopt;
  // The pattern covers the check words too, so it comes off all seven before the correction.
  for (uint16_t& w : *words) w ^= kRuneMask;
  const reed_binary::Field field(kModeBits, kModePolynomial);
  const auto corrected = field.correct(*words, 5, kFirstRoot);
  if (!corrected) return std::nullopt;
  // The two data words give 0 to 255, padded with zeros: words 1 and 9 make 25, written 025.
  const unsigned value = (*words)[0] * 16u + (*words)[1];
  qr::Payload p;
  p.text = {char('0' + value / 100), char('0' + value / 10 % 10), char('0' + value % 10)};
  p.bytes.assign(p.text.begin(), p.text.end());
  p.corrected = *corrected;
  return p;
}

bool trusted_correction(size_t n, size_t e, size_t t, unsigned w) {
  // An unrepaired block passes whatever its length; the sum below would refuse one with e = 1 and
  // w = 6, whose chance is 1 / 64.
  if (t == 0) return true;
  // log of V(n, t) = Σ_{i ≤ t} C(n, i) (2^w − 1)^i, summed as a log of sums.
  const double q1 = std::log(std::ldexp(1.0, static_cast<int>(w)) - 1.0);
  double log_v = 0.0;  // i = 0: one word
  double log_c = 0.0;  // log C(n, i)
  for (size_t i = 1; i <= t && i <= n; ++i) {
    // C(n, i) follows from C(n, i - 1) by the factor (n - i + 1) / i. Logs are needed because the
    // terms outgrow a double: 4095^86 is already past its range.
    log_c += std::log(static_cast<double>(n - i + 1)) - std::log(static_cast<double>(i));
    const double term = log_c + static_cast<double>(i) * q1;
    log_v = std::max(log_v, term) + std::log1p(std::exp(-std::fabs(log_v - term)));
  }
  // With 17 codewords of 6 bits, 4 of them check words, one repair gives 1072 / 2^24, about
  // 0.00006, and passes; two give about 0.03 and fail.
  return log_v - static_cast<double>(e) * static_cast<double>(w) * std::log(2.0) <= std::log(kMaxMiscorrection);
}

std::optional<qr::Payload> decode_matrix(std::span<const uint8_t> grid, size_t size) {
  if (size == kRuneSize) return decode_rune(grid, size);
  if (size % 2 == 0 || size < kMinSymbolSize || size > kMaxSymbolSize || grid.size() != size * size)
    return std::nullopt;
  // Sizes 19, 23 and 27 exist in both families, so a compact reading that fails at a later stage
  // must still fall through.
  if (auto p = decode_as(grid, size, true)) return p;
  return decode_as(grid, size, false);
}

std::optional<std::vector<uint8_t>> unstuff(std::span<const uint16_t> data_codewords, unsigned w) {
  const uint32_t ones = (uint32_t{1} << w) - 1;
  std::vector<uint8_t> bits;
  bits.reserve(data_codewords.size() * w);
  for (uint16_t c : data_codewords) {
    if (c == 0 || c == ones) return std::nullopt;
    // For w = 6, codeword 1 (000001) gives five zeros and 62 (111110) gives five ones; the last
    // bit is stuffing and is dropped.
    if (c == 1 || c == ones - 1) {
      bits.insert(bits.end(), w - 1, c == 1 ? 0 : 1);
      continue;
    }
    for (unsigned k = w; k-- > 0;) bits.push_back((c >> k) & 1);
  }
  return bits;
}

std::optional<qr::Payload> decode_bits(std::span<const uint8_t> bits) {
  const auto value5 = [&](size_t at) {
    size_t p = at;
    return read_bits(bits, p, 5);
  };
  // Code 29 twice latches from Upper to Mixed and back, so the loop below reads the pair without
  // output; the header itself is stripped once the payload is complete.
  const bool structured = bits.size() >= 10 && value5(0) == 29 && value5(5) == 29;

  qr::Payload p;
  std::vector<uint8_t>& bytes = p.bytes;
  uint64_t eci = kDefaultEci;
  size_t segment = 0;
  Mode mode = Mode::Upper, back = Mode::Upper;
  size_t pos = 0;
  const auto remaining = [&] { return bits.size() - pos; };
  // A latch sets `back` as well, so emit leaves the mode alone; a shift saves the old mode in
  // `back`, and emit returns to it after one character.
  const auto latch = [&](Mode m) { mode = back = m; };
  const auto shift = [&](Mode m) {
    back = mode;
    mode = m;
  };
  const auto emit = [&](uint8_t b) {
    bytes.push_back(b);
    mode = back;
  };

  for (;;) {
    const size_t width = mode == Mode::Digit ? 4 : 5;
    if (remaining() < width) break;
    const uint32_t code = read_bits(bits, pos, width);
    if (code == 31 && (mode == Mode::Upper || mode == Mode::Lower || mode == Mode::Mixed)) {
      // Byte run: it returns to the mode it was read in.
      back = mode;
      size_t length = 0;
      // A length cut off by the end stops the reading but keeps the earlier bytes. Five bits give
      // 1 to 31; a 0 calls for 11 more, so 69 there means 100 bytes.
      bool cut = remaining() < 5;
      if (!cut) {
        length = read_bits(bits, pos, 5);
        if (length == 0) {
          cut = remaining() < 11;
          if (!cut) length = read_bits(bits, pos, 11) + 31;
        }
      }
      if (cut) break;
      const size_t whole = remaining() / 8;
      const size_t take = length < whole ? length : whole;
      for (size_t i = 0; i < take; ++i) bytes.push_back(static_cast<uint8_t>(read_bits(bits, pos, 8)));
      if (take < length) break;
      mode = back;
      continue;
    }
    switch (mode) {
      case Mode::Upper:
      case Mode::Lower:
        if (code == 0) shift(Mode::Punct);
        else if (code == 1) emit(' ');
        else if (code <= 27) emit(static_cast<uint8_t>((mode == Mode::Upper ? 'A' : 'a') + code - 2));
        else if (code == 28) mode == Mode::Upper ? latch(Mode::Lower) : shift(Mode::Upper);
        else if (code == 29) latch(Mode::Mixed);
        else latch(Mode::Digit);
        break;
      case Mode::Mixed:
        if (code == 0) shift(Mode::Punct);
        else if (code <= 27) emit(AZTEC_MIXED_TABLE[code - 1]);
        else if (code == 28) latch(Mode::Lower);
        else if (code == 29) latch(Mode::Upper);
        else latch(Mode::Punct);
        break;
      case Mode::Digit:
        if (code == 0) shift(Mode::Punct);
        else if (code == 1) emit(' ');
        else if (code <= 11) emit(static_cast<uint8_t>('0' + code - 2));
        else if (code == 12) emit(',');
        else if (code == 13) emit('.');
        else if (code == 14) latch(Mode::Upper);
        else shift(Mode::Upper);
        break;
      case Mode::Punct:
        if (code == 31) {
          latch(Mode::Upper);
        } else if (code >= 6) {
          emit(AZTEC_PUNCT_TABLE[code - 6]);
        } else if (code >= 1) {
          static constexpr uint8_t kPairs[5][2] = {{13, 0}, {13, 10}, {'.', ' '}, {',', ' '}, {':', ' '}};
          bytes.push_back(kPairs[code - 1][0]);
          if (kPairs[code - 1][1] != 0) bytes.push_back(kPairs[code - 1][1]);
          mode = back;
        } else {
          // FLG(n): FNC1 for n = 0, an ECI of n digits for n = 1 … 6.
          if (remaining() < 3) return std::nullopt;
          const uint32_t n = read_bits(bits, pos, 3);
          if (n == 0) {
            p.gs1 = true;
            // An FNC1 ahead of all data only sets the flag; a later one also leaves byte 29.
            if (!bytes.empty()) bytes.push_back(29);
          } else {
            if (n == 7 || remaining() < 4 * size_t{n}) return std::nullopt;
            uint64_t value = 0;
            for (uint32_t i = 0; i < n; ++i) {
              const uint32_t digit = read_bits(bits, pos, 4);
              // The digits use the Digit-mode codes, 2 for 0 up to 11 for 9: codes 4 and 8 give
              // ECI 26.
              if (digit < 2 || digit > 11) return std::nullopt;
              value = value * 10 + (digit - 2);
            }
            // The bytes so far belong to the old ECI, so they become text before `segment` and
            // `eci` change.
            if (!flush_segment(bytes, segment, eci, p.text)) return std::nullopt;
            segment = bytes.size();
            eci = value;
          }
          mode = back;
        }
        break;
    }
  }

  if (bytes.empty()) return std::nullopt;
  if (!flush_segment(bytes, segment, eci, p.text)) return std::nullopt;
  // This must follow the last flush, since it compares the header with the front of the finished
  // text.
  if (structured && !strip_structured_append(p)) return std::nullopt;
  return p;
}

}  // namespace barcode_multiformat::aztec
