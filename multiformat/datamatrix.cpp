/*
 * Turns a sampled grid of Data Matrix modules into a payload. decode_matrix finds the symbol size,
 * mapping_matrix strips the region borders, and read_codewords walks the diagonals, using the
 * marks that Placement::byte leaves to avoid reading a module twice. The codewords are then split
 * into their interleaved blocks, corrected and joined again before Decoder interprets the data
 * part. Each stage needs the previous one to have succeeded, and a failure ends the decode with
 * nullopt. The buffers live in a scratch object that a caller can reuse between symbols.
 */
#include "multiformat/datamatrix.h"

#include "common/error.h"
#include "multiformat/encoding.h"
#include "multiformat/reed_solomon.h"

namespace barcode_multiformat::datamatrix {

// clang-format off
const std::array<SymbolSize, kSymbolSizeCount> DM_SYMBOL_SIZES = {{
    // DMRE (ISO/IEC 21471)
    {8, 48, 6, 22, 18, 15, 1},      {8, 64, 6, 14, 24, 18, 1},      {8, 80, 6, 18, 32, 22, 1},
    {8, 96, 6, 22, 38, 28, 1},      {8, 120, 6, 18, 49, 32, 1},     {8, 144, 6, 22, 63, 36, 1},
    {12, 64, 10, 14, 43, 27, 1},    {12, 88, 10, 20, 64, 36, 1},    {16, 64, 14, 14, 62, 36, 1},
    {20, 36, 18, 16, 44, 28, 1},    {20, 44, 18, 20, 56, 34, 1},    {20, 64, 18, 14, 84, 42, 1},
    {22, 48, 20, 22, 72, 38, 1},    {24, 48, 22, 22, 80, 41, 1},    {24, 64, 22, 14, 108, 46, 1},
    {26, 40, 24, 18, 70, 38, 1},    {26, 48, 24, 22, 90, 42, 1},    {26, 64, 24, 14, 118, 50, 1},
    // squares (ISO/IEC 16022)
    {10, 10, 8, 8, 3, 5, 1},        {12, 12, 10, 10, 5, 7, 1},      {14, 14, 12, 12, 8, 10, 1},
    {16, 16, 14, 14, 12, 12, 1},    {18, 18, 16, 16, 18, 14, 1},    {20, 20, 18, 18, 22, 18, 1},
    {22, 22, 20, 20, 30, 20, 1},    {24, 24, 22, 22, 36, 24, 1},    {26, 26, 24, 24, 44, 28, 1},
    {32, 32, 14, 14, 62, 36, 1},    {36, 36, 16, 16, 86, 42, 1},    {40, 40, 18, 18, 114, 48, 1},
    {44, 44, 20, 20, 144, 56, 1},   {48, 48, 22, 22, 174, 68, 1},   {52, 52, 24, 24, 204, 84, 2},
    {64, 64, 14, 14, 280, 112, 2},  {72, 72, 16, 16, 368, 144, 4},  {80, 80, 18, 18, 456, 192, 4},
    {88, 88, 20, 20, 576, 224, 4},  {96, 96, 22, 22, 696, 272, 4},  {104, 104, 24, 24, 816, 336, 6},
    {120, 120, 18, 18, 1050, 408, 6}, {132, 132, 20, 20, 1304, 496, 8}, {144, 144, 22, 22, 1558, 620, 10},
    // rectangles (ISO/IEC 16022)
    {8, 18, 6, 16, 5, 7, 1},        {8, 32, 6, 14, 10, 11, 1},      {12, 26, 10, 24, 16, 14, 1},
    {12, 36, 10, 16, 22, 18, 1},    {16, 36, 14, 16, 32, 24, 1},    {16, 48, 14, 22, 49, 28, 1},
}};

// Indexed by the value that follows a shift to set 2, 0 to 26; value 21, for example, gives 0x40.
// triples handles 27 and 30 itself.
const std::array<uint8_t, 27> C40_SHIFT2_SET = {
    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
    0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
};

// Holds the capitals because the basic set of Text yields small letters; value 1 gives 0x41.
const std::array<uint8_t, 32> TEXT_SHIFT3_SET = {
    0x60,
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D,
    0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A,
    0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
};
// clang-format on

namespace {

constexpr reed_solomon::Field kField(reed_solomon::kDataMatrixPolynomial);
constexpr unsigned kFirstRoot = 1;
// The 144 × 144 symbol starts its check codewords at this block.
constexpr uint32_t kLargestSymbolCheckOffset = 8;
constexpr uint32_t kLargestSymbolRows = 144;

constexpr uint8_t kPad = 129;
constexpr uint8_t kUnlatch = 254;
constexpr uint8_t kGroupSeparator = 0x1D;

}  // namespace

// Orientation matters: 8 rows by 18 columns is found, 18 by 8 is not. The pointer refers to the
// static table, so it stays valid.
const SymbolSize* find_size(uint64_t rows, uint64_t cols) {
  for (const SymbolSize& s : DM_SYMBOL_SIZES)
    if (s.rows == rows && s.cols == cols) return &s;
  return nullptr;
}

// Expects a grid of size.rows × size.cols modules. Every region has a border one module wide on
// each side, hence the + 2: a 32 × 32 symbol has 32 / 16 = 2 regions each way and a 28 × 28
// matrix.
void mapping_matrix(std::span<const uint8_t> grid, const SymbolSize& size, Placement& p) {
  p.num_rows = int64_t(size.rows / (size.region_rows + 2)) * size.region_rows;
  p.num_cols = int64_t(size.cols / (size.region_cols + 2)) * size.region_cols;
  p.corners_read = 0;
  p.row_wraps = 0;
  // Recording is switched off on every call, so a caller that wants the order must set the flag
  // after this and before read_codewords.
  p.record_order = false;
  p.order.clear();
  const size_t rows = size_t(p.num_rows), cols = size_t(p.num_cols);
  p.matrix.resize(rows * cols);
  p.used.assign(rows * cols, 0);
  for (size_t i = 0; i < rows; ++i) {
    // Skips the borders: with 14-row regions, matrix row 14 is grid row 14 + 1 + 2 = 17, past the
    // two border rows 15 and 16.
    const size_t gr = i + 1 + 2 * (i / size.region_rows);
    for (size_t j = 0; j < cols; ++j) {
      const size_t gc = j + 1 + 2 * (j / size.region_cols);
      p.matrix[i * cols + j] = grid[gr * size.cols + gc] != 0 ? 1 : 0;
    }
  }
}

Placement mapping_matrix(std::span<const uint8_t> grid, const SymbolSize& size) {
  Placement p;
  mapping_matrix(grid, size, p);
  return p;
}

// Reads eight modules, the first position giving the most significant bit. Positions above or left
// of the matrix are folded to the opposite side, with a shift that depends on the matrix size
// modulo 8.
std::optional<uint8_t> Placement::byte(const std::array<Position, 8>& positions) {
  unsigned value = 0;
  for (auto [row, col] : positions) {
    if (row < 0) {
      row += num_rows;
      col += 4 - ((num_rows + 4) % 8);
    }
    // Comes after the row fold, whose shift can itself push the column below zero.
    if (col < 0) {
      col += num_cols;
      row += 4 - ((num_cols + 4) % 8);
    }
    // The column fold can push a row past the bottom. In a matrix of 6 rows and 28 columns, row 5,
    // column −1 becomes column 27, row 9, and then row 3.
    if (row >= num_rows) {
      row -= num_rows;
      ++row_wraps;
    }
    if (row < 0 || row >= num_rows || col < 0 || col >= num_cols) return std::nullopt;
    const size_t index = size_t(row) * size_t(num_cols) + size_t(col);
    // Lets read_codewords see that a corner pattern or an earlier codeword has taken this module.
    used[index] = 1;
    if (record_order) order.push_back(static_cast<uint32_t>(index));
    value = (value << 1) | matrix[index];
  }
  return static_cast<uint8_t>(value);
}

// Replaces the contents of `out` with the codewords in placement order. The matrix must come fresh
// from mapping_matrix, since marks left from an earlier walk would make this one skip codewords.
// Modules beyond a multiple of eight stay unread: 10 × 10 gives 12 codewords and leaves 4 modules.
bool read_codewords(Placement& p, std::vector<uint8_t>& out) {
  const int64_t nr = p.num_rows, nc = p.num_cols;
  const int64_t n = nr - 1, m = nc - 1;
  out.clear();
  out.reserve(size_t(nr * nc / 8));
  bool ok = true;
  auto take = [&](const std::array<Position, 8>& positions) {
    // After a failure the remaining calls of the round do nothing; the check at the end of the
    // round then leaves the walk.
    if (!ok) return;
    const auto b = p.byte(positions);
    if (b)
      out.push_back(*b);
    else
      ok = false;
  };
  // The usual codeword shape, named by its lower right module: two modules in the top row, three
  // in each of the rows below.
  auto standard = [&](int64_t r, int64_t c) {
    take({{{r - 2, c - 2}, {r - 2, c - 1}, {r - 1, c - 2}, {r - 1, c - 1},
           {r - 1, c}, {r, c - 2}, {r, c - 1}, {r, c}}});
  };
  // Does no range check, so the sweeps test row and column before calling it.
  auto unused = [&](int64_t r, int64_t c) { return p.used[size_t(r * nc + c)] == 0; };

  int64_t row = 4, col = 0;
  do {
    // Corner codewords are read before the sweep so that their modules are already marked when it
    // passes. Which pattern applies follows from the matrix size: with 12 rows the second round
    // starts at row 12, column 0 and takes the first pattern, while a 14 × 14 matrix reaches row
    // 12 = nr − 2 and takes the second.
    if (row == nr && col == 0) {
      take({{{n, 0}, {n, 1}, {n, 2}, {0, m - 1}, {0, m}, {1, m}, {2, m}, {3, m}}});
      p.corners_read |= 1u;
    } else if (row == nr - 2 && col == 0 && nc % 4 != 0) {
      take({{{n - 2, 0}, {n - 1, 0}, {n, 0}, {0, m - 3}, {0, m - 2}, {0, m - 1}, {0, m}, {1, m}}});
      p.corners_read |= 2u;
    } else if (row == nr - 2 && col == 0 && nc % 8 == 4) {
      take({{{n - 2, 0}, {n - 1, 0}, {n, 0}, {0, m - 1}, {0, m}, {1, m}, {2, m}, {3, m}}});
      p.corners_read |= 4u;
    } else if (row == nr + 4 && col == 2 && nc % 8 == 0) {
      take({{{n, 0}, {n, m}, {0, m - 2}, {0, m - 1}, {0, m}, {1, m - 2}, {1, m - 1}, {1, m}}});
      p.corners_read |= 8u;
    }
    // Sweeps up and to the right. The start can lie below the matrix, so positions outside it are
    // stepped over rather than ending the sweep.
    do {
      if (row < nr && col >= 0 && row >= 0 && col < nc && unused(row, col)) standard(row, col);
      row -= 2;
      col += 2;
    } while (row >= 0 && col < nc);
    // Moves to the next diagonal. In a 10 × 10 matrix the first sweep visits (4,0), (2,2), (0,4),
    // leaves at (−2,6) and shifts to (−1,9); the downward one leaves at (9,−1) and shifts to
    // (12,0).
    row += 1;
    col += 3;
    do {
      if (row >= 0 && col < nc && row < nr && col >= 0 && unused(row, col)) standard(row, col);
      row += 2;
      col -= 2;
    } while (row < nr && col >= 0);
    row += 3;
    col += 1;
    if (!ok) return false;
  } while (row < nr || col < nc);
  return true;
}

std::optional<std::vector<uint8_t>> read_codewords(Placement& p) {
  std::vector<uint8_t> out;
  if (!read_codewords(p, out)) return std::nullopt;
  return out;
}

// Reads an ECI number of one to three codewords starting at `start` and returns it with the index
// just past it. A first codeword of 0 or a truncated number gives nullopt.
std::optional<std::pair<uint64_t, size_t>> parse_eci(std::span<const uint8_t> c, size_t start) {
  size_t j = start;
  auto next = [&]() -> std::optional<int64_t> {
    if (j >= c.size()) return std::nullopt;
    return int64_t(c[j++]);
  };
  const auto c1 = next();
  if (!c1 || *c1 == 0) return std::nullopt;
  int64_t value = 0;
  if (*c1 <= 127) {
    value = *c1 - 1;
  } else if (*c1 <= 191) {
    const auto c2 = next();
    if (!c2) return std::nullopt;
    // Continues where one codeword stops at 126: codewords 128, 1 give 127.
    value = 254 * *c1 + *c2 - 32386;
  } else {
    const auto c2 = next();
    if (!c2) return std::nullopt;
    const auto c3 = next();
    if (!c3) return std::nullopt;
    // Continues after 16382, reached by 191, 254: codewords 192, 1, 1 give 16383.
    value = 64516 * *c1 + 254 * *c2 + *c3 - 12370944;
  }
  return std::pair{uint64_t(value), j};
}

namespace {

// The encodation decoder's walk over the data codewords.
class Decoder {
 public:
  explicit Decoder(std::span<const uint8_t> c) : c_(c) {}

  // ASCII is the home state: the other schemes run inside one ascii() call and return Continue to
  // come back to it. The result is moved out at the end, so a Decoder serves for one run.
  std::optional<Encodation> run() {
    while (i_ < c_.size()) {
      const Step s = ascii();
      if (s == Step::Fail) return std::nullopt;
      if (s == Step::End) break;
    }
    return finish();
  }

 private:
  enum class Step { Continue, End, Fail };

  Step ascii() {
    const uint8_t c = c_[i_];
    if (c >= 1 && c <= 128) {
      // Codeword 66 gives 65, 'A'; after an upper shift it gives 193. The shift is used up by this
      // one character.
      out_.bytes.push_back(static_cast<uint8_t>(c - 1 + (upper_shift_ ? 128 : 0)));
      upper_shift_ = false;
      ++i_;
      return Step::Continue;
    }
    if (c == kPad) return Step::End;
    if (c >= 130 && c <= 229) {
      // Two digits in one codeword: 142 gives v = 12, so '1' and '2'.
      const unsigned v = c - 130u;
      out_.bytes.push_back(static_cast<uint8_t>('0' + v / 10));
      out_.bytes.push_back(static_cast<uint8_t>('0' + v % 10));
      ++i_;
      return Step::Continue;
    }
    switch (c) {
      case 230: ++i_; return triples(Scheme::C40);
      case 239: ++i_; return triples(Scheme::Text);
      case 238: ++i_; return triples(Scheme::X12);
      // Unlike triples, edifact and base256 are entered with i_ still on the latch and step over
      // it themselves.
      case 240: return edifact();
      case 231: return base256();
      case 232:
        // Tests for output, not for position, so the flag is also set right after a structured
        // append header, which writes no bytes.
        if (out_.bytes.empty())
          out_.gs1 = true;
        else
          out_.bytes.push_back(kGroupSeparator);
        ++i_;
        return Step::Continue;
      case 233: return structured_append();
      case 234:
        if (i_ != 0) return Step::Fail;
        out_.reader_initialization = true;
        ++i_;
        return Step::Continue;
      case 235:
        upper_shift_ = true;
        ++i_;
        return Step::Continue;
      case 236:
      case 237: {
        // Writes the header now; finish() appends the matching trailer.
        macro_ = true;
        const uint8_t digit = c == 236 ? '5' : '6';
        for (uint8_t b : {uint8_t('['), uint8_t(')'), uint8_t('>'), uint8_t(0x1E), uint8_t('0'), digit,
                          kGroupSeparator})
          out_.bytes.push_back(b);
        ++i_;
        return Step::Continue;
      }
      case 241: return eci();
      case kUnlatch: return i_ + 1 == c_.size() ? Step::End : Step::Fail;
      default: return Step::Fail;  // 0, 242 … 253, 255
    }
  }

  enum class Scheme { C40, Text, X12 };

  // C40, Text and X12: pairs of codewords carrying three values each.
  Step triples(Scheme scheme) {
    // Declared outside the loop because a shift can be the last value of one codeword pair and
    // apply to the first value of the next.
    unsigned shift = 0;  // 0 basic, 1 … 3 the shift sets
    bool upper = false;
    for (;;) {
      if (i_ >= c_.size()) return Step::End;
      if (c_[i_] == kUnlatch) {
        ++i_;
        return Step::Continue;
      }
      // Returns without advancing, so ascii() gets the codeword.
      if (i_ + 1 == c_.size()) return Step::Continue;  // a lone codeword is read as ASCII
      const unsigned v = 256u * c_[i_] + c_[i_ + 1];
      if (v == 0) return Step::Fail;
      i_ += 2;
      // Undoes v = 1600a + 40b + c + 1: codewords 91, 11 make 23307, hence 14, 22, 26, which is
      // "AIM" in C40.
      const unsigned values[3] = {(v - 1) / 1600, ((v - 1) / 40) % 40, (v - 1) % 40};
      for (unsigned value : values) {
        if (scheme == Scheme::X12) {
          // Can trigger for the first value, which reaches 40 when the pair is 65535.
          if (value > 39) return Step::Fail;
          out_.bytes.push_back(x12_byte(value));
          continue;
        }
        std::optional<unsigned> byte;
        const unsigned current = shift;
        shift = 0;
        switch (current) {
          case 0:
            if (value <= 2) {
              shift = value + 1;
            } else if (value == 3) {
              byte = ' ';
            } else if (value <= 13) {
              byte = value + 44;
            } else if (value <= 39) {
              // Value 14 becomes 65, 'A', in C40 and 97, 'a', in Text.
              byte = value + (scheme == Scheme::C40 ? 51 : 83);
            } else {
              return Step::Fail;
            }
            break;
          case 1: byte = value; break;
          case 2:
            if (value <= 26) {
              byte = C40_SHIFT2_SET[value];
            } else if (value == 27) {
              out_.bytes.push_back(kGroupSeparator);
            } else if (value == 30) {
              // Adds 128 to the next byte written through `byte`; shift values in between write
              // none and leave it pending.
              upper = true;
            } else {
              return Step::Fail;
            }
            break;
          default:
            if (scheme == Scheme::C40) {
              byte = value + 96;
            } else if (value <= 31) {
              byte = TEXT_SHIFT3_SET[value];
            } else {
              return Step::Fail;
            }
            break;
        }
        if (byte) {
          out_.bytes.push_back(static_cast<uint8_t>(*byte + (upper ? 128 : 0)));
          upper = false;
        }
      }
    }
  }

  static uint8_t x12_byte(unsigned value) {
    if (value == 0) return 0x0D;
    if (value == 1) return '*';
    if (value == 2) return '>';
    if (value == 3) return ' ';
    if (value <= 13) return static_cast<uint8_t>(value + 44);
    return static_cast<uint8_t>(value + 51);
  }

  // EDIFACT: 6-bit values packed across the codewords after the latch.
  Step edifact() {
    const size_t total_bits = c_.size() * 8;
    size_t bit = (i_ + 1) * 8;
    // True when the latch is the last codeword, as whole codewords are left otherwise.
    if (total_bits - bit < 6) {
      ++i_;
      return Step::Continue;
    }
    for (;;) {
      unsigned v = 0;
      for (size_t k = 0; k < 6; ++k, ++bit) v = (v << 1) | ((c_[bit / 8] >> (7 - bit % 8)) & 1u);
      if (v == 31) {
        // Drops the unused bits of the current codeword: an unlatch in bits 8 to 13 leaves bit =
        // 14, and reading resumes at codeword 2.
        i_ = (bit + 7) / 8;
        return Step::Continue;
      }
      out_.bytes.push_back(static_cast<uint8_t>(v < 32 ? v + 64 : v));
      if (bit + 6 > total_bits) {
        i_ = (bit + 7) / 8;
        return Step::Continue;
      }
      // With one or two codewords left at a codeword boundary, the data returns to ASCII without
      // an unlatch value.
      if (bit % 8 == 0 && c_.size() - bit / 8 < 3) {
        i_ = bit / 8;
        return Step::Continue;
      }
    }
  }

  // The 255-state unrandomising of the codeword at index j (1-based position j + 1).
  uint8_t unrandomised(size_t j) const {
    // The offset depends on the position in the whole data stream, so j must be an index into c_,
    // not into the Base 256 field. At j = 1, r = 298 % 255 + 1 = 44, and codeword 44 stands for 0.
    const int64_t r = (149 * int64_t(j + 1)) % 255 + 1;
    return static_cast<uint8_t>(((int64_t(c_[j]) - r) % 256 + 256) % 256);
  }

  Step base256() {
    size_t j = i_ + 1;
    if (j >= c_.size()) return Step::Fail;
    const unsigned first = unrandomised(j++);
    size_t length = 0;
    // Length 0 means up to the end of the data. From 250 on, a second codeword takes part: 250
    // followed by 50 gives 300.
    if (first == 0) {
      length = c_.size() - j;
    } else if (first <= 249) {
      length = first;
    } else {
      if (j >= c_.size()) return Step::Fail;
      length = 250 * size_t(first - 249) + unrandomised(j++);
    }
    // Checked before any byte is read; j is at most the size here, so the subtraction cannot wrap.
    if (length > c_.size() - j) return Step::Fail;
    for (size_t k = 0; k < length; ++k) out_.bytes.push_back(unrandomised(j++));
    i_ = j;
    return Step::Continue;
  }

  Step structured_append() {
    if (i_ != 0 || c_.size() < 4) return Step::Fail;
    const unsigned s = c_[1];
    if (s % 16 == 0) return Step::Fail;
    // The low four bits hold 17 minus the count, the high four the zero-based index: 45 = 2 · 16 +
    // 13 is part 3 of 4.
    const unsigned count = 17 - s % 16;
    if (s / 16 >= count) return Step::Fail;
    if (c_[2] == 0 || c_[2] == 255 || c_[3] == 0 || c_[3] == 255) return Step::Fail;
    StructuredAppend part;
    part.index = s / 16 + 1;
    part.count = count;
    std::string id;
    // Each identifier codeword becomes three digits, so 7 and 120 give "007120".
    for (unsigned v : {unsigned(c_[2]), unsigned(c_[3])}) {
      id.push_back(char('0' + v / 100));
      id.push_back(char('0' + v / 10 % 10));
      id.push_back(char('0' + v % 10));
    }
    part.id = id;
    out_.structured_append = part;
    i_ = 4;
    return Step::Continue;
  }

  Step eci() {
    const auto parsed = parse_eci(c_, i_ + 1);
    // The bytes so far belong to the previous ECI, so they are converted before eci_ changes.
    if (!parsed || !close_segment()) return Step::Fail;
    eci_ = parsed->first;
    i_ = parsed->second;
    return Step::Continue;
  }

  // Decodes the bytes of the current ECI segment and appends their text.
  bool close_segment() {
    const auto text = encoding::decode(std::span(out_.bytes).subspan(segment_start_), eci_);
    if (!text) return false;
    out_.text += *text;
    // The bytes stay in the output; moving the mark keeps them out of the next segment's text.
    segment_start_ = out_.bytes.size();
    return true;
  }

  std::optional<Encodation> finish() {
    // Fails when nothing was written or an upper shift still waits for its character.
    if (out_.bytes.empty() || upper_shift_) return std::nullopt;
    if (macro_) {
      // Added before the last segment is closed, so that the text holds the trailer as well.
      out_.bytes.push_back(0x1E);
      out_.bytes.push_back(0x04);
    }
    if (!close_segment()) return std::nullopt;
    return std::move(out_);
  }

  std::span<const uint8_t> c_;
  size_t i_ = 0;
  Encodation out_;
  size_t segment_start_ = 0;
  // ECI 3, ISO/IEC 8859-1, holds until the data names another.
  uint64_t eci_ = 3;
  bool upper_shift_ = false;
  bool macro_ = false;
};

}  // namespace

std::optional<Encodation> decode_codewords(std::span<const uint8_t> codewords) {
  return Decoder(codewords).run();
}

// Takes columns before rows, the reverse of find_size.
std::optional<qr::Payload> decode_matrix(std::span<const uint8_t> grid, uint64_t cols, uint64_t rows) {
  DecodeScratch scratch;
  return decode_matrix(grid, cols, rows, scratch);
}

std::optional<qr::Payload> decode_matrix(std::span<const uint8_t> grid, uint64_t cols, uint64_t rows,
                                         DecodeScratch& scratch) {
  const SymbolSize* size = find_size(rows, cols);
  if (!size || grid.size() != rows * cols) return std::nullopt;
  Placement& placement = scratch.placement;
  mapping_matrix(grid, *size, placement);
  std::vector<uint8_t>& codewords = scratch.codewords;
  const size_t d = size->data_codewords, e = size->check_codewords, b = size->blocks;
  if (!read_codewords(placement, codewords) || codewords.size() != d + e) return std::nullopt;
  if (b == 0 || e % b != 0) dravik::internal_error("datamatrix: block table");

  // De-interleave: block k holds its data codewords, then its share of the checks; the
  // blocks lie one after another in the scratch.
  const size_t check_per_block = e / b;
  // When the data does not divide evenly, the first d % b blocks hold one codeword more: 1558 over
  // 10 blocks gives eight of 156 and two of 155.
  auto data_in = [&](size_t k) { return d / b + (k < d % b ? 1 : 0); };
  std::vector<size_t>& block_start = scratch.block_start;
  block_start.resize(b + 1);
  block_start[0] = 0;
  for (size_t k = 0; k < b; ++k) block_start[k + 1] = block_start[k] + data_in(k) + check_per_block;
  std::vector<uint8_t>& blocks = scratch.blocks;
  blocks.resize(block_start[b]);
  auto at = [&](size_t k, size_t i) -> uint8_t& { return blocks[block_start[k] + i]; };
  for (size_t i = 0; i < d; ++i) at(i % b, i / b) = codewords[i];
  // The data of the 144-row symbol ends at block 7 (1558 % 10 = 8), so its checks go on with
  // blocks 8, 9, 0, 1 and so forth.
  const size_t check_offset = size->rows == kLargestSymbolRows ? kLargestSymbolCheckOffset : 0;
  for (size_t i = 0; i < e; ++i) {
    const size_t k = (i % b + check_offset) % b;
    at(k, data_in(k) + i / b) = codewords[d + i];
  }

  size_t corrected = 0;
  for (size_t k = 0; k < b; ++k) {
    const std::span<uint8_t> block(blocks.data() + block_start[k], block_start[k + 1] - block_start[k]);
    const auto n = kField.correct(block, check_per_block, kFirstRoot);
    // One uncorrectable block fails the whole symbol, because its data is spread through the
    // entire message.
    if (!n) return std::nullopt;
    corrected += *n;
  }

  std::vector<uint8_t>& data = scratch.data;
  data.resize(d);
  // Interleaves the corrected data again, leaving out the checks, to restore the message order
  // that decode_codewords needs.
  for (size_t i = 0; i < d; ++i) data[i] = at(i % b, i / b);
  auto decoded = decode_codewords(data);
  if (!decoded) return std::nullopt;

  qr::Payload payload;
  payload.bytes = std::move(decoded->bytes);
  payload.text = std::move(decoded->text);
  payload.structured_append = decoded->structured_append;
  payload.corrected = corrected;
  payload.reader_initialization = decoded->reader_initialization;
  payload.gs1 = decoded->gs1;
  return payload;
}

}  // namespace barcode_multiformat::datamatrix
