// Aztec decoding from module grids: libzint renders of runes, every compact and
// full-range layer count in all eight orientations, the character modes, ECI, GS1,
// structured append and reader initialisation; hand-built bit streams for unstuffing,
// byte runs and flags.
#include <zint.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "multiformat/aztec.h"
#include "multiformat/aztec_detect/reference_grid.h"
#include "support/zint.h"

namespace {

namespace az = barcode_multiformat::aztec;
using barcode_multiformat::aztec_detect::oriented_grid;

std::vector<uint8_t> grid_of(const dravik_test::ZintSymbol& s) {
  EXPECT_EQ(s.matrix.rows, s.matrix.cols);
  return s.matrix.dark;
}

std::optional<dravik_test::ZintSymbol> render(std::string_view data, int layers_code = 0,
                                              dravik_test::ZintOptions o = {}) {
  o.option_2 = layers_code;
  return dravik_test::zint_encode(BARCODE_AZTEC, data, o);
}

// The grid turned clockwise by one quarter.
std::vector<uint8_t> turned(const std::vector<uint8_t>& g, size_t n) {
  std::vector<uint8_t> out(n * n);
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < n; ++c) out[c * n + (n - 1 - r)] = g[r * n + c];
  return out;
}

std::vector<uint8_t> transposed(const std::vector<uint8_t>& g, size_t n) {
  std::vector<uint8_t> out(n * n);
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < n; ++c) out[c * n + r] = g[r * n + c];
  return out;
}

// Reads a grid in any orientation the way the detector does: the first (mirror,
// rotation) whose marks hold, compact marks tried before full-range ones.
std::optional<barcode_multiformat::qr::Payload> read_any(const std::vector<uint8_t>& g, size_t n) {
  for (bool mirrored : {false, true})
    for (unsigned rotation = 0; rotation < 4; ++rotation)
      for (bool compact : {true, false})
        if (az::orientation_valid(g, n, compact, rotation, mirrored))
          if (auto p = az::decode_matrix(oriented_grid(g, n, rotation, mirrored), n)) return p;
  return std::nullopt;
}

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(AztecDecode, RunesOfEveryValue) {
  for (int v = 0; v < 256; ++v) {
    const auto s = dravik_test::zint_encode(BARCODE_AZRUNE, std::to_string(v));
    ASSERT_TRUE(s) << v;
    ASSERT_EQ(s->matrix.rows, 11);
    char want[4];
    std::snprintf(want, sizeof want, "%03d", v);
    const auto p = az::decode_matrix(grid_of(*s), 11);
    ASSERT_TRUE(p) << v;
    EXPECT_EQ(p->text, want);
    EXPECT_EQ(text_of(p->bytes), want);
    EXPECT_EQ(p->corrected, 0u);
    EXPECT_FALSE(p->gs1);
    EXPECT_FALSE(p->structured_append);
  }
}

TEST(AztecDecode, EveryLayerCountInEveryOrientation) {
  // libzint's size codes: 1–4 compact layers, 5–36 full-range layers 1–32.
  for (int code = 1; code <= 36; ++code) {
    const bool compact = code <= 4;
    const int layers = compact ? code : code - 4;
    const size_t n = compact ? 4 * layers + 11 : 4 * layers + 15 + 2 * ((2 * layers + 6) / 15);
    const std::string data = layers <= 2 ? "Az " + std::to_string(code)
                                       : "Aztec " + std::to_string(code) + " a@b\\c^d_e`f|g~h 0123,45.6 !?[]{}";
    const auto s = render(data, code);
    ASSERT_TRUE(s) << code;
    ASSERT_EQ(size_t(s->matrix.rows), n) << code;
    const auto canonical = grid_of(*s);

    const auto mode = az::read_mode(canonical, n, compact);
    ASSERT_TRUE(mode) << code;
    EXPECT_EQ(mode->layers, uint64_t(layers));

    const auto direct = az::decode_matrix(canonical, n);
    ASSERT_TRUE(direct) << code;
    EXPECT_EQ(direct->text, data);
    EXPECT_EQ(text_of(direct->bytes), data);
    EXPECT_EQ(direct->corrected, 0u);

    std::vector<uint8_t> g = canonical;
    for (bool mirror : {false, true}) {
      g = mirror ? transposed(canonical, n) : canonical;
      for (int turn = 0; turn < 4; ++turn) {
        const auto p = read_any(g, n);
        ASSERT_TRUE(p) << code << " mirror " << mirror << " turn " << turn;
        EXPECT_EQ(p->text, data);
        g = turned(g, n);
      }
    }
  }
}

TEST(AztecDecode, SharedSizesTryCompactFirst) {
  // 19, 23 and 27 are compact sizes of 2–4 layers and full-range sizes of 1–3 layers.
  for (int layers = 1; layers <= 3; ++layers) {
    const auto compact = render("COMPACT", layers + 1);
    const auto full = render("FULL", layers + 4);
    ASSERT_TRUE(compact && full);
    const size_t n = size_t(compact->matrix.rows);
    ASSERT_EQ(n, size_t(full->matrix.rows));
    EXPECT_TRUE(az::read_mode(grid_of(*compact), n, true));
    EXPECT_FALSE(az::read_mode(grid_of(*full), n, true));
    EXPECT_EQ(az::decode_matrix(grid_of(*compact), n)->text, "COMPACT");
    EXPECT_EQ(az::decode_matrix(grid_of(*full), n)->text, "FULL");
  }
}

TEST(AztecDecode, CorrectedCodewordsAreCountedAndTooManyFail) {
  const auto s = render("CORRECTION COUNT", 6);  // full-range, 2 layers, 6-bit codewords
  ASSERT_TRUE(s);
  const size_t n = size_t(s->matrix.rows);
  auto g = grid_of(*s);
  // Flip one module in each of three codewords of the outer layer's left side.
  for (size_t r : {0, 3, 6}) g[r * n + 0] ^= 1;
  const auto p = az::decode_matrix(g, n);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "CORRECTION COUNT");
  EXPECT_EQ(p->corrected, 3u);
  // Destroying the outer two layers' worth of modules leaves too few check words.
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < 4; ++c) g[r * n + c] ^= ((r + c) % 3 == 0);
  for (size_t c = 0; c < n; ++c)
    for (size_t r = n - 4; r < n; ++r) g[r * n + c] ^= ((r * 7 + c) % 3 == 0);
  EXPECT_FALSE(az::decode_matrix(g, n));
}

TEST(AztecDecode, ModesTablesAndPayloadKinds) {
  // Every Mixed and Punctuation character, and the Punctuation pairs.
  std::string mixed;
  for (uint8_t b : az::AZTEC_MIXED_TABLE) mixed += char(b);
  std::string punct = "ab";
  for (uint8_t b : az::AZTEC_PUNCT_TABLE) punct += char(b);
  punct += "X\rY\r\nZ. A, B: C";
  for (const std::string& data : {mixed, "lower " + mixed + " UPPER", punct, "12" + punct + "34"}) {
    const auto s = render(data);
    ASSERT_TRUE(s);
    const auto p = az::decode_matrix(grid_of(*s), size_t(s->matrix.rows));
    ASSERT_TRUE(p);
    EXPECT_EQ(text_of(p->bytes), data);
    EXPECT_EQ(p->text, data);
  }

  // 40 binary bytes: ISO-8859-1 text under the default ECI.
  std::string binary;
  for (int i = 0; i < 40; ++i) binary += char(0x80 + i * 3);
  {
    const auto s = render(binary);
    ASSERT_TRUE(s);
    const auto p = az::decode_matrix(grid_of(*s), size_t(s->matrix.rows));
    ASSERT_TRUE(p);
    EXPECT_EQ(text_of(p->bytes), binary);
    EXPECT_EQ(p->text.size(), 80u);  // every byte ≥ 0x80 is two UTF-8 bytes
    EXPECT_EQ(p->text.substr(0, 2), "\xC2\x80");
  }

  // ECI 26 (UTF-8) through FLG(2).
  {
    dravik_test::ZintOptions o;
    o.eci = 26;
    o.input_mode = UNICODE_MODE;
    const auto s = render("Grüße €", 0, o);
    ASSERT_TRUE(s);
    const auto p = az::decode_matrix(grid_of(*s), size_t(s->matrix.rows));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text, "Grüße €");
  }

  // GS1: the leading FNC1 adds no byte, the separator after a variable field is 29.
  {
    dravik_test::ZintOptions o;
    o.input_mode = GS1_MODE;
    const auto s = render("[10]ABC[21]XYZ", 0, o);
    ASSERT_TRUE(s);
    const auto p = az::decode_matrix(grid_of(*s), size_t(s->matrix.rows));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->gs1);
    EXPECT_EQ(text_of(p->bytes), "10ABC\x1D" "21XYZ");
  }

  // Reader initialisation.
  {
    dravik_test::ZintOptions o;
    o.output_options = READER_INIT;
    const auto s = render("INIT", 0, o);
    ASSERT_TRUE(s);
    const size_t n = size_t(s->matrix.rows);
    const auto p = az::decode_matrix(grid_of(*s), n);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->reader_initialization);
    EXPECT_EQ(p->text, "INIT");
    const auto mode = az::read_mode(grid_of(*s), n, n <= 27);
    ASSERT_TRUE(mode);
    EXPECT_TRUE(mode->reader_initialization);
    EXPECT_LT(mode->data_codewords, 32u);
  }

  // Structured append 1 of 3, without and with identifier.
  for (const std::string id : {"", "XY"}) {
    dravik_test::ZintOptions o;
    o.structapp_index = 1;
    o.structapp_count = 3;
    o.structapp_id = id;
    const auto s = render("PART ONE", 0, o);
    ASSERT_TRUE(s);
    const auto p = az::decode_matrix(grid_of(*s), size_t(s->matrix.rows));
    ASSERT_TRUE(p) << id;
    EXPECT_EQ(p->text, "PART ONE");
    EXPECT_EQ(text_of(p->bytes), "PART ONE");
    ASSERT_TRUE(p->structured_append);
    EXPECT_EQ(p->structured_append->index, 1u);
    EXPECT_EQ(p->structured_append->count, 3u);
    EXPECT_EQ(p->structured_append->id, id.empty() ? std::nullopt : std::optional<std::string>(id));
    EXPECT_FALSE(p->structured_append->parity);
  }
}

TEST(AztecDecode, BadGridsGiveNothing) {
  const auto s = render("SIZE", 1);
  ASSERT_TRUE(s);
  auto g = grid_of(*s);
  const size_t n = 15;
  EXPECT_FALSE(az::decode_matrix(g, 14));
  EXPECT_FALSE(az::decode_matrix(std::vector<uint8_t>(g.begin(), g.end() - 1), n));
  EXPECT_FALSE(az::decode_matrix(std::vector<uint8_t>(13 * 13, 0), 13));
  EXPECT_FALSE(az::decode_matrix(std::vector<uint8_t>(153 * 153, 1), 153));
  EXPECT_FALSE(az::decode_matrix({}, 0));
  EXPECT_FALSE(az::decode_rune(g, n));
  EXPECT_FALSE(az::orientation_valid(g, 10, true, 0, false));
  EXPECT_FALSE(az::orientation_valid(std::vector<uint8_t>(100, 0), 10, true, 0, false));
  // Three broken orientation marks fail, two pass.
  const size_t d = n / 2 - 5, o = n / 2 + 5;
  g[d * n + d] ^= 1;
  g[d * n + o] ^= 1;
  EXPECT_TRUE(az::orientation_valid(g, n, true, 0, false));
  g[o * n + o] ^= 1;
  EXPECT_FALSE(az::orientation_valid(g, n, true, 0, false));
  // A bullseye with 9 of its 81 modules wrong is refused, 8 pass.
  g = grid_of(*s);
  const size_t c0 = n / 2;
  for (size_t k = 0; k < 8; ++k) g[(c0 - 2 + k % 4) * n + c0 - 1 + k / 4] ^= 1;
  EXPECT_TRUE(az::mode_words(g, n, true));
  g[(c0 + 2) * n + c0 + 2] ^= 1;
  EXPECT_FALSE(az::mode_words(g, n, true));
}

// Bits of a hand-built stream.
struct Bits {
  std::vector<uint8_t> v;
  Bits& put(uint32_t value, unsigned width) {
    for (unsigned k = width; k-- > 0;) v.push_back((value >> k) & 1);
    return *this;
  }
};

TEST(AztecStream, Unstuffing) {
  EXPECT_EQ(az::unstuff(std::vector<uint16_t>{1}, 6), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(az::unstuff(std::vector<uint16_t>{62}, 6), (std::vector<uint8_t>{1, 1, 1, 1, 1}));
  EXPECT_EQ(az::unstuff(std::vector<uint16_t>{5}, 6), (std::vector<uint8_t>{0, 0, 0, 1, 0, 1}));
  EXPECT_FALSE(az::unstuff(std::vector<uint16_t>{5, 0}, 6));
  EXPECT_FALSE(az::unstuff(std::vector<uint16_t>{63, 5}, 6));
  EXPECT_FALSE(az::unstuff(std::vector<uint16_t>{4095}, 12));
  EXPECT_EQ(az::unstuff(std::vector<uint16_t>{4094}, 12)->size(), 11u);
}

TEST(AztecStream, ByteRuns) {
  struct Case {
    uint32_t length_code, extended;
    size_t bytes_given, bytes_read;
  };
  const Case cases[] = {
      {5, 0, 5, 5},        // a short run
      {0, 0, 31, 31},      // length code 0 with 11 bits 0: 31 bytes
      {0, 2047, 2078, 2078},
      {5, 0, 2, 2},        // cut short: the bytes that remain, and a read
      {0, 100, 40, 40},
  };
  for (const Case& c : cases) {
    Bits b;
    b.put(2, 5).put(31, 5).put(c.length_code, 5);  // "A", byte run
    if (c.length_code == 0) b.put(c.extended, 11);
    for (size_t i = 0; i < c.bytes_given; ++i) b.put(uint32_t(i * 37 + 1) & 0xFF, 8);
    const auto p = az::decode_bits(b.v);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->bytes.size(), 1 + c.bytes_read);
    EXPECT_EQ(p->bytes[0], 'A');
    for (size_t i = 0; i < c.bytes_read; ++i) EXPECT_EQ(p->bytes[1 + i], uint8_t(i * 37 + 1));
  }
  // After the run the stream goes back to the mode it was read in (Lower here).
  Bits b;
  b.put(28, 5).put(31, 5).put(1, 5).put('#', 8).put(2, 5);
  EXPECT_EQ(text_of(az::decode_bits(b.v)->bytes), "#a");
  // Pad bits read as a byte run with no length: nothing more, still a read.
  Bits pad;
  pad.put(3, 5).put(31, 5).put(7, 3);
  EXPECT_EQ(text_of(az::decode_bits(pad.v)->bytes), "B");
}

TEST(AztecStream, ShiftsLatchesAndFlags) {
  struct Case {
    std::vector<std::pair<uint32_t, unsigned>> codes;
    std::optional<std::string> bytes;
    bool gs1 = false;
  };
  const Case cases[] = {
      // Upper "A", latch Lower "b", shift Upper "C", "d".
      {{{2, 5}, {28, 5}, {3, 5}, {28, 5}, {4, 5}, {5, 5}}, "AbCd"},
      // Latch Digit "1", ",", shift Upper "Z", "2", latch Upper "Q".
      {{{30, 5}, {3, 4}, {12, 4}, {15, 4}, {27, 5}, {4, 4}, {14, 4}, {18, 5}}, "1,Z2Q"},
      // Latch Mixed, "@", shift Punct "!", latch Punct "?", latch Upper "A".
      {{{29, 5}, {20, 5}, {0, 5}, {6, 5}, {30, 5}, {26, 5}, {31, 5}, {2, 5}}, "@!?A"},
      // Lower, shift Upper, shift Punct: returns to the shifted Upper mode.
      {{{28, 5}, {28, 5}, {0, 5}, {6, 5}, {2, 5}}, "!A"},
      // Punctuation pairs.
      {{{0, 5}, {1, 5}, {0, 5}, {2, 5}, {0, 5}, {3, 5}, {0, 5}, {4, 5}, {0, 5}, {5, 5}}, "\r\r\n. , : "},
      // FLG(0) first adds no byte; FLG(0) later adds 29.
      {{{0, 5}, {0, 5}, {0, 3}, {2, 5}, {0, 5}, {0, 5}, {0, 3}, {3, 5}}, "A\x1D" "B", true},
      // FLG(2) "26": ECI 26 for what follows (the bytes before it under ECI 3).
      {{{0, 5}, {0, 5}, {2, 3}, {4, 4}, {8, 4}, {31, 5}, {2, 5}, {0xC3, 8}, {0xA9, 8}}, "\xC3\xA9"},
      // FLG(7), a bad ECI digit and a truncated FLG fail.
      {{{2, 5}, {0, 5}, {0, 5}, {7, 3}, {2, 5}}, std::nullopt},
      {{{2, 5}, {0, 5}, {0, 5}, {1, 3}, {12, 4}, {2, 5}}, std::nullopt},
      {{{2, 5}, {0, 5}, {0, 5}, {3, 3}, {2, 4}}, std::nullopt},
      // An ECI the text decoding rejects fails (ECI 27 is ASCII).
      {{{0, 5}, {0, 5}, {2, 3}, {4, 4}, {9, 4}, {31, 5}, {1, 5}, {0xC3, 8}}, std::nullopt},
      // No bytes at all: no result.
      {{{28, 5}, {30, 5}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    Bits b;
    for (auto [v, w] : c.codes) b.put(v, w);
    const auto p = az::decode_bits(b.v);
    ASSERT_EQ(p.has_value(), c.bytes.has_value()) << (c.bytes ? *c.bytes : "none");
    if (!p) continue;
    EXPECT_EQ(text_of(p->bytes), *c.bytes);
    EXPECT_EQ(p->gs1, c.gs1);
  }
  // ECI 26 text: the UTF-8 bytes read as "é".
  Bits eci;
  eci.put(2, 5).put(0, 5).put(0, 5).put(2, 3).put(4, 4).put(8, 4).put(31, 5).put(2, 5).put(0xC3, 8).put(0xA9, 8);
  const auto p = az::decode_bits(eci.v);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "A\xC3\xA9");
}

TEST(AztecStream, StructuredAppendHeader) {
  // Mixed latch, Upper latch, then the header and "HI".
  const auto stream = [](std::vector<uint32_t> upper) {
    Bits b;
    b.put(29, 5).put(29, 5);
    for (uint32_t c : upper) b.put(c, 5);
    return b.v;
  };
  const uint32_t A = 2, C = 4, H = 9, I = 10, X = 25, SP = 1;
  auto p = az::decode_bits(stream({A, C, H, I}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "HI");
  EXPECT_EQ(text_of(p->bytes), "HI");
  ASSERT_TRUE(p->structured_append);
  EXPECT_EQ(p->structured_append->index, 1u);
  EXPECT_EQ(p->structured_append->count, 3u);
  EXPECT_FALSE(p->structured_append->id);

  p = az::decode_bits(stream({SP, X, SP, A, C, H, I}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "HI");
  EXPECT_EQ(p->structured_append->id, "X");

  EXPECT_FALSE(az::decode_bits(stream({SP, X, A, C})));  // no second space
  EXPECT_FALSE(az::decode_bits(stream({C, A, H})));      // index beyond count
  EXPECT_FALSE(az::decode_bits(stream({A, A, H})));      // count below 2
  EXPECT_FALSE(az::decode_bits(stream({A})));            // too short
}

TEST(AztecGrid, OrientedCopy) {
  // 3 × 3 cells numbered 0 … 8: output j takes the input cell of the rule.
  std::vector<uint8_t> g(9);
  for (uint8_t i = 0; i < 9; ++i) g[i] = i;
  EXPECT_EQ(oriented_grid(g, 3, 0, false), g);
  EXPECT_EQ(oriented_grid(g, 3, 0, true), (std::vector<uint8_t>{0, 3, 6, 1, 4, 7, 2, 5, 8}));
  // One quarter: output (0, 0) reads input (r, c) = (0, 2).
  EXPECT_EQ(oriented_grid(g, 3, 1, false), (std::vector<uint8_t>{2, 5, 8, 1, 4, 7, 0, 3, 6}));
  EXPECT_EQ(oriented_grid(g, 3, 2, false), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(oriented_grid(oriented_grid(g, 3, 1, false), 3, 3, false).size(), 9u);
}

TEST(AztecDecode, CorrectionsThatRandomWordsPassAreNotTrusted) {
  // (codewords, check words, corrected, bits): a block corrected to its capacity where a
  // random word would pass with a chance above 1/1000 (3 % for 17 codewords with 4 check
  // words corrected in 2) is not trusted; one correction fewer, or more check words, is.
  struct Case {
    size_t n, e, t;
    unsigned w;
    bool trusted;
  };
  const Case cases[] = {
      {17, 4, 2, 6, false}, {17, 4, 1, 6, true},  {17, 5, 2, 6, true},         {20, 6, 3, 6, false},
      {40, 10, 5, 6, true}, {40, 26, 13, 6, true}, {120, 40, 20, 8, true},     {17, 4, 0, 6, true},
      {1437, 400, 200, 12, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(az::trusted_correction(c.n, c.e, c.t, c.w), c.trusted) << c.n << " " << c.e << " " << c.t;
}

}  // namespace
