// Data Matrix decoding: libzint renders of every size, the placement walk's corner
// shapes and wraps, block de-interleaving and correction limits, and the encodation
// schemes from hand-built codeword streams.
#include <gtest/gtest.h>
#include <zint.h>

#include <optional>
#include <string>
#include <vector>

#include "multiformat/datamatrix.h"
#include "support/zint.h"

namespace {

namespace dm = barcode_multiformat::datamatrix;
using Bytes = std::vector<uint8_t>;

std::optional<dravik_test::ZintSymbol> render(std::string_view data, dravik_test::ZintOptions o = {}) {
  return dravik_test::zint_encode(BARCODE_DATAMATRIX, data, o);
}

std::optional<barcode_multiformat::qr::Payload> decode(const dravik_test::ModuleMatrix& m) {
  return dm::decode_matrix(m.dark, uint64_t(m.cols), uint64_t(m.rows));
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Every size, filled with digit pairs to one codeword short of capacity, decodes
// with no correction: the size table, the mapping matrix, the placement walk and the
// block interleaving agree with an independent encoder.
TEST(DataMatrixDecode, AllSizesOfLibzint) {
  size_t seen = 0;
  for (int option = 1; option <= 48; ++option) {
    dravik_test::ZintOptions o;
    o.option_2 = option;
    const auto probe = render("1", o);
    ASSERT_TRUE(probe) << option;
    const dm::SymbolSize* size = dm::find_size(uint64_t(probe->matrix.rows), uint64_t(probe->matrix.cols));
    ASSERT_NE(size, nullptr) << probe->matrix.rows << "x" << probe->matrix.cols;
    std::string digits;
    for (size_t i = 0; i < 2 * (size->data_codewords - 1); ++i) digits.push_back(char('0' + (i * 7 + option) % 10));
    const auto s = render(digits, o);
    ASSERT_TRUE(s) << option;
    ASSERT_EQ(s->matrix.rows, probe->matrix.rows);
    ASSERT_EQ(s->matrix.cols, probe->matrix.cols);
    const auto p = decode(s->matrix);
    ASSERT_TRUE(p) << size->rows << "x" << size->cols;
    EXPECT_EQ(p->corrected, 0u) << size->rows << "x" << size->cols;
    EXPECT_EQ(p->text, digits);
    EXPECT_EQ(p->bytes, bytes_of(digits));
    EXPECT_FALSE(p->gs1);
    EXPECT_FALSE(p->reader_initialization);
    EXPECT_FALSE(p->structured_append);
    ++seen;
  }
  EXPECT_EQ(seen, dm::kSymbolSizeCount);
}

// The table order: DMRE, squares, rectangles; the 144 × 144 blocks.
TEST(DataMatrixDecode, TableOrderAndLargestSymbol) {
  EXPECT_EQ(dm::DM_SYMBOL_SIZES[0].rows, 8u);
  EXPECT_EQ(dm::DM_SYMBOL_SIZES[0].cols, 48u);
  EXPECT_EQ(dm::DM_SYMBOL_SIZES[18].rows, 10u);
  EXPECT_EQ(dm::DM_SYMBOL_SIZES[41].cols, 144u);
  EXPECT_EQ(dm::DM_SYMBOL_SIZES[42].cols, 18u);
  EXPECT_EQ(dm::DM_SYMBOL_SIZES[47].cols, 48u);
  const dm::SymbolSize* big = dm::find_size(144, 144);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->blocks, 10u);
  EXPECT_EQ(big->data_codewords, 8u * 156 + 2 * 155);
  EXPECT_EQ(big->check_codewords, 10u * 62);
}

// What the placement walk does per size: corner shapes, unused modules, row wraps.
TEST(DataMatrixPlacement, CornersUnusedModulesAndRowWraps) {
  struct Case {
    uint32_t rows, cols;
    unsigned corners;
    size_t unused;
  };
  const Case cases[] = {
      {10, 10, 0, 0}, {14, 14, 1, 0}, {16, 16, 2, 4}, {8, 32, 4, 0}, {8, 18, 8, 0}, {12, 12, 0, 4},
  };
  for (const Case& c : cases) {
    const dm::SymbolSize* size = dm::find_size(c.rows, c.cols);
    ASSERT_NE(size, nullptr);
    Bytes grid(size_t(c.rows) * c.cols, 0);
    dm::Placement p = dm::mapping_matrix(grid, *size);
    const auto codewords = dm::read_codewords(p);
    ASSERT_TRUE(codewords) << c.rows << "x" << c.cols;
    EXPECT_EQ(codewords->size(), size->data_codewords + size->check_codewords) << c.rows << "x" << c.cols;
    EXPECT_EQ(p.corners_read, c.corners) << c.rows << "x" << c.cols;
    size_t unused = 0;
    for (uint8_t u : p.used) unused += u == 0;
    EXPECT_EQ(unused, c.unused) << c.rows << "x" << c.cols;
  }
  // Only two DMRE sizes need the wrap past the bottom edge, at five positions each.
  for (const dm::SymbolSize& size : dm::DM_SYMBOL_SIZES) {
    Bytes grid(size_t(size.rows) * size.cols, 0);
    dm::Placement p = dm::mapping_matrix(grid, size);
    ASSERT_TRUE(dm::read_codewords(p)) << size.rows << "x" << size.cols;
    const bool wraps = size.rows == 26 && (size.cols == 40 || size.cols == 48);
    EXPECT_EQ(p.row_wraps, wraps ? 5u : 0u) << size.rows << "x" << size.cols;
  }
}

// Wrapping of positions that fall off the matrix: above the top, left of the left edge,
// below the bottom; a position still outside is refused.
TEST(DataMatrixPlacement, ByteWrapsPositions) {
  dm::Placement p;
  p.num_rows = 8;
  p.num_cols = 8;
  p.matrix.assign(64, 0);
  p.used.assign(64, 0);
  p.matrix[7 * 8 + 0] = 1;  // (−1, 0) → (7, 0 + 4 − 12 mod 8)
  p.matrix[0 * 8 + 7] = 1;  // (0, −1) → (0 + 4 − 12 mod 8, 7)
  const auto b = p.byte({{{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}}});
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, 0xC0);
  EXPECT_EQ(p.used[7 * 8 + 0], 1);
  EXPECT_FALSE(p.byte({{{0, 8}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}));
  EXPECT_FALSE(p.byte({{{-20, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}));
  const auto wrapped = p.byte({{{8, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}});
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(p.row_wraps, 1u);
}

// The grid modules that hold each codeword's bits, from the placement walk.
std::vector<std::array<size_t, 8>> codeword_modules(const dm::SymbolSize& size) {
  Bytes grid(size_t(size.rows) * size.cols, 0);
  dm::Placement p = dm::mapping_matrix(grid, size);
  p.record_order = true;
  const auto codewords = dm::read_codewords(p);
  std::vector<std::array<size_t, 8>> out;
  if (!codewords) return out;
  for (size_t k = 0; k < codewords->size(); ++k) {
    std::array<size_t, 8> modules{};
    for (size_t b = 0; b < 8; ++b) {
      const size_t index = p.order[8 * k + b];
      const size_t i = index / size_t(p.num_cols), j = index % size_t(p.num_cols);
      const size_t gr = i + 1 + 2 * (i / size.region_rows), gc = j + 1 + 2 * (j / size.region_cols);
      modules[b] = gr * size.cols + gc;
    }
    out.push_back(modules);
  }
  return out;
}

// In the 144 × 144 symbol each block corrects up to half its 62 check codewords,
// the check codewords start at block 8, and one error more in any block loses the
// whole symbol.
TEST(DataMatrixDecode, LargestSymbolCorrectionLimits) {
  const dm::SymbolSize& size = *dm::find_size(144, 144);
  dravik_test::ZintOptions o;
  o.option_2 = 24;
  std::string data(1000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('0' + (i * 13) % 10);
  const auto s = render(data, o);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->matrix.rows, 144);
  const auto modules = codeword_modules(size);
  ASSERT_EQ(modules.size(), size.data_codewords + size.check_codewords);
  const size_t d = size.data_codewords;
  // Data codeword i lies in block i mod 10; check codeword i in block (i + 8) mod 10.
  auto damaged = [&](std::vector<size_t> codewords) {
    dravik_test::ModuleMatrix m = s->matrix;
    for (size_t k : codewords)
      for (size_t module : modules[k]) m.dark[module] ^= 1;
    return decode(m);
  };
  auto data_of_block = [&](size_t block, size_t count) {
    std::vector<size_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(block + 10 * i);
    return out;
  };
  std::vector<size_t> both = data_of_block(8, 31);
  for (size_t k : data_of_block(0, 31)) both.push_back(k);
  const auto p = damaged(both);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->corrected, 62u);
  EXPECT_EQ(p->text, data);

  EXPECT_FALSE(damaged(data_of_block(3, 32)));
  // Check codeword 0 belongs to block 8, check codeword 2 to block 0.
  std::vector<size_t> block8 = data_of_block(8, 31);
  block8.push_back(d + 0);
  EXPECT_FALSE(damaged(block8));
  std::vector<size_t> block0 = data_of_block(0, 31);
  block0.push_back(d + 0);
  const auto split = damaged(block0);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->corrected, 32u);
  block0.back() = d + 2;
  EXPECT_FALSE(damaged(block0));
}

// A grid whose size is not in the table, or whose length is not rows × columns.
TEST(DataMatrixDecode, WrongSizeOrLength) {
  const auto s = render("HELLO", [] {
    dravik_test::ZintOptions o;
    o.option_2 = 5;
    return o;
  }());
  ASSERT_TRUE(s);
  ASSERT_EQ(s->matrix.rows, 18);
  EXPECT_TRUE(dm::decode_matrix(s->matrix.dark, 18, 18));
  Bytes longer = s->matrix.dark;
  longer.resize(18 * 20, 0);
  EXPECT_FALSE(dm::decode_matrix(longer, 20, 18));
  EXPECT_FALSE(dm::decode_matrix(std::span(s->matrix.dark).first(18 * 18 - 1), 18, 18));
  EXPECT_FALSE(dm::decode_matrix(longer, 18, 18));
  EXPECT_FALSE(dm::decode_matrix({}, 0, 0));
}

// Base 256 codeword for a value at 0-based index j.
uint8_t randomised(uint8_t value, size_t j) { return uint8_t((value + (149 * (j + 1)) % 255 + 1) % 256); }

// Encodation schemes and function codewords from hand-built codeword streams.
TEST(DataMatrixEncodation, CodewordStreams) {
  struct Case {
    const char* name;
    Bytes codewords;
    std::optional<Bytes> bytes;
    std::string text = {};
  };
  const Bytes macro05 = {'[', ')', '>', 0x1E, '0', '5', 0x1D, 'A', 0x1E, 0x04};
  const Case cases[] = {
      {"ascii then pad", {66, 67, 129, 0, 255}, bytes_of("AB"), "AB"},
      {"digit pairs", {130, 229, 142}, bytes_of("009912"), "009912"},
      {"upper shift", {235, 66}, Bytes{0xC1}, "\xC3\x81"},
      {"upper shift alone", {235}, std::nullopt},
      {"upper shift before digits only", {235, 130}, std::nullopt},
      {"fnc1 after data", {66, 232, 67}, Bytes{'A', 0x1D, 'B'}, "A\x1D" "B"},
      {"macro 05", {236, 66}, macro05, std::string(macro05.begin(), macro05.end())},
      {"macro 06 later, once", {66, 237, 237}, Bytes{'A', '[', ')', '>', 0x1E, '0', '6', 0x1D, '[', ')', '>', 0x1E,
                                                     '0', '6', 0x1D, 0x1E, 0x04}},
      {"structured append not first", {66, 233, 0x12, 1, 2}, std::nullopt},
      {"structured append count 17", {233, 0x10, 1, 2, 66}, std::nullopt},
      {"structured append index past count", {233, 0x2F, 1, 2, 66}, std::nullopt},
      {"structured append id 0", {233, 0x12, 0, 2, 66}, std::nullopt},
      {"structured append too short", {233, 0x12, 1}, std::nullopt},
      {"reader programming not first", {66, 234}, std::nullopt},
      {"final unlatch", {66, 254}, bytes_of("A"), "A"},
      {"unlatch in ascii", {66, 254, 66}, std::nullopt},
      {"bad codewords", {66, 0}, std::nullopt},
      {"reserved codeword", {66, 242}, std::nullopt},
      {"only pads", {129, 129, 129}, std::nullopt},
      // C40 (1, 30, 14): shift 2, upper shift, "A".
      {"c40 upper shift", {230, 10, 255}, Bytes{0xC1}},
      {"c40 unlatch", {230, 254, 66}, bytes_of("A"), "A"},
      {"c40 lone codeword is ascii", {230, 66}, bytes_of("A"), "A"},
      {"c40 zero pair", {230, 0, 0}, std::nullopt},
      // (2, 35, 3): shift 3 value 35, then a space; (2, 32, 3) in Text.
      {"c40 shift 3", {230, 17, 252}, Bytes{0x83, ' '}},
      {"text shift 3 past set", {239, 17, 132}, std::nullopt},
      // (14, 15, 16)
      {"text lowercase", {239, 89, 233}, bytes_of("abc"), "abc"},
      {"c40 uppercase", {230, 89, 233}, bytes_of("ABC"), "ABC"},
      // (1, 40 … ) is impossible; first value 40: v − 1 = 64000 → (40, 0, 0).
      {"c40 first value 40", {230, 250, 1}, std::nullopt},
      // (0, 32, 3): shift 1 value 32 is the byte 32.
      {"c40 shift 1 byte", {230, 5, 4}, Bytes{' ', ' '}},
      // (1, 27, 4): shift 2 value 27 is FNC1.
      {"c40 fnc1", {230, 10, 125}, Bytes{0x1D, '0'}},
      // (1, 28, 4): shift 2 value 28 is not defined.
      {"c40 shift 2 undefined", {230, 10, 165}, std::nullopt},
      // (14, 0, 3): "A", CR, space.
      {"x12", {238, 87, 132}, Bytes{'A', 0x0D, ' '}},
      {"x12 first value 40", {238, 250, 1}, std::nullopt},
      // Four EDIFACT values "ABCD" in codewords 1 … 3, then codeword 4 in ASCII.
      {"edifact five codewords", {240, 0x04, 0x20, 0xC4, 66}, bytes_of("ABCDA"), "ABCDA"},
      // "A" then the unlatch value 31: back to ASCII at codeword 3.
      {"edifact unlatch", {240, 0x05, 0xF0, 67}, bytes_of("AB"), "AB"},
      {"edifact at the end", {66, 240}, bytes_of("A"), "A"},
      {"base 256 length 0 takes the rest",
       {231, randomised(0, 1), randomised('h', 2), randomised(129, 3)},
       Bytes{'h', 129}},
      {"base 256 length 1", {231, randomised(1, 1), randomised('h', 2), 67}, bytes_of("hB"), "hB"},
      {"base 256 too long", {231, randomised(3, 1), randomised('h', 2)}, std::nullopt},
      {"base 256 without length", {66, 231}, std::nullopt},
      {"eci 26 segments", {235, 106, 241, 27, 235, 68, 235, 42}, Bytes{0xE9, 0xC3, 0xA9}, "\xC3\xA9\xC3\xA9"},
      {"eci 26 invalid utf-8", {235, 106, 241, 27, 235, 68}, std::nullopt},
      {"eci missing", {66, 241}, std::nullopt},
      {"eci zero", {66, 241, 0, 67}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = dm::decode_codewords(c.codewords);
    ASSERT_EQ(r.has_value(), c.bytes.has_value()) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->bytes, *c.bytes) << c.name;
    if (!c.text.empty()) EXPECT_EQ(r->text, c.text) << c.name;
  }
}

TEST(DataMatrixEncodation, FlagsAndStructuredAppend) {
  const auto gs1 = dm::decode_codewords(Bytes{232, 66});
  ASSERT_TRUE(gs1);
  EXPECT_TRUE(gs1->gs1);
  EXPECT_EQ(gs1->bytes, bytes_of("A"));

  const auto init = dm::decode_codewords(Bytes{234, 66});
  ASSERT_TRUE(init);
  EXPECT_TRUE(init->reader_initialization);

  const auto sa = dm::decode_codewords(Bytes{233, 0x12, 1, 2, 66});
  ASSERT_TRUE(sa);
  ASSERT_TRUE(sa->structured_append);
  EXPECT_EQ(sa->structured_append->id, "001002");
  EXPECT_EQ(sa->structured_append->index, 2u);
  EXPECT_EQ(sa->structured_append->count, 15u);
  EXPECT_FALSE(sa->structured_append->parity);
  EXPECT_EQ(sa->bytes, bytes_of("A"));
}

TEST(DataMatrixEncodation, EciNumbers) {
  struct Case {
    Bytes codewords;
    std::optional<uint64_t> eci;
    size_t next = 0;
  };
  const Case cases[] = {
      {{27}, 26, 1},         {{1}, 0, 1},           {{127}, 126, 1},      {{128, 1}, 127, 2},
      {{191, 254}, 16382, 2}, {{192, 1, 1}, 16383, 3}, {{0}, std::nullopt}, {{191}, std::nullopt},
      {{192, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = dm::parse_eci(c.codewords, 0);
    ASSERT_EQ(r.has_value(), c.eci.has_value()) << int(c.codewords[0]);
    if (!r) continue;
    EXPECT_EQ(r->first, *c.eci);
    EXPECT_EQ(r->second, c.next);
  }
}

// Single-block symbol: its data codewords in order, for checking the encoder's choice.
Bytes data_codewords(const dravik_test::ModuleMatrix& m) {
  const dm::SymbolSize* size = dm::find_size(uint64_t(m.rows), uint64_t(m.cols));
  if (!size || size->blocks != 1) return {};
  dm::Placement p = dm::mapping_matrix(m.dark, *size);
  const auto codewords = dm::read_codewords(p);
  if (!codewords) return {};
  return Bytes(codewords->begin(), codewords->begin() + size->data_codewords);
}

// libzint symbols whose encoder picks each scheme or function codeword.
TEST(DataMatrixDecode, LibzintSchemesAndFunctions) {
  struct Case {
    const char* name;
    std::string data;
    dravik_test::ZintOptions options;
    uint8_t latch;  // a codeword the symbol must contain (0: none)
    std::string bytes = {};  // expected bytes, when not the data itself
    std::string text = {};   // expected text, when not the bytes
  };
  dravik_test::ZintOptions gs1;
  gs1.input_mode = GS1_MODE;
  dravik_test::ZintOptions init;
  init.output_options = READER_INIT;
  dravik_test::ZintOptions eci;
  eci.eci = 26;
  const Case cases[] = {
      {"c40", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", {}, 230},
      {"text", "abcdefghijklmnopqrstuvwxyz abcdefghij", {}, 239},
      {"x12", "ABC*DEF>GHI\rJKL*MNO>PQR\rSTU*VWX", {}, 238},
      {"edifact", "A.B/C:D;E<F=G?H@I.J/K:L;M<N=O?", {}, 240},
      {"base 256", std::string("\x80\x81\xfe\xff\x90\xa0\xb0\xc0\xd0\xe0\xf0\x01\x02\x03", 14), {}, 231, {},
       "\xC2\x80\xC2\x81\xC3\xBE\xC3\xBF\xC2\x90\xC2\xA0\xC2\xB0\xC3\x80\xC3\x90\xC3\xA0\xC3\xB0\x01\x02\x03"},
      {"gs1", "[01]09501101530003[10]AB12", gs1, 232, "010950110153000310AB12"},
      {"reader initialisation", "HELLO", init, 234},
      {"eci 26", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", eci, 241},
  };
  for (const Case& c : cases) {
    const auto s = render(c.data, c.options);
    ASSERT_TRUE(s) << c.name;
    const Bytes codewords = data_codewords(s->matrix);
    if (c.latch != 0)
      EXPECT_NE(std::find(codewords.begin(), codewords.end(), c.latch), codewords.end()) << c.name;
    const auto p = decode(s->matrix);
    ASSERT_TRUE(p) << c.name;
    const std::string bytes = c.bytes.empty() ? c.data : c.bytes;
    EXPECT_EQ(p->bytes, bytes_of(bytes)) << c.name;
    EXPECT_EQ(p->text, c.text.empty() ? bytes : c.text) << c.name;
    EXPECT_EQ(p->gs1, c.options.input_mode == GS1_MODE) << c.name;
    EXPECT_EQ(p->reader_initialization, c.options.output_options == READER_INIT) << c.name;
    EXPECT_EQ(p->corrected, 0u) << c.name;
  }

  dravik_test::ZintOptions sa;
  sa.structapp_index = 2;
  sa.structapp_count = 5;
  sa.structapp_id = "1002";
  const auto s = render("PART TWO", sa);
  ASSERT_TRUE(s);
  const auto p = decode(s->matrix);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->structured_append);
  EXPECT_EQ(p->structured_append->index, 2u);
  EXPECT_EQ(p->structured_append->count, 5u);
  EXPECT_EQ(p->text, "PART TWO");
  ASSERT_TRUE(p->structured_append->id);
  EXPECT_EQ(*p->structured_append->id, "001002");
}

}  // namespace
