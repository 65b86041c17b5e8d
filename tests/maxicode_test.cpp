// MaxiCode decoding: the bit map, libzint grids of every mode, error correction limits,
// and hand-built codeword streams for the code sets, ECI, numeric shift, padding,
// structured append and the carrier message.
#include "multiformat/maxicode.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/maxicode_fixtures.h"

namespace {

namespace mc = barcode_multiformat::maxicode;
using dravik_test::MaxiGrid;
using dravik_test::ZintOptions;

// Feeds mc::decode_matrix symbol grids whose content is known and compares the resulting bytes,
// text, correction count and flags. Libzint draws ordinary messages, while decode_message and the
// maxicode_from_data fixture turn chosen codewords into grids, including malformed ones. The
// damage tests copy a clean grid and alter codewords or mark modules unknown, which pins each
// error correction block at its limit and one step past it. An empty result is the required answer
// for a symbol that must not read, and the case tables express it as false or nullopt.
const std::string GS = "\x1D", RS = "\x1E";

std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// The map has one entry per module, 33 rows of 30, and holds a bit number from 1 to 864 or 0 where
// a module carries no message bit. 864 is 144 codewords of six bits. The range check, the count of
// non-zero entries and the count of distinct values together prove that no bit is missing or
// doubled.
TEST(MaxiCodeTables, BitMapHoldsEveryBitOnce) {
  const auto& map = mc::MAXICODE_BIT_MAP();
  std::set<uint16_t> seen;
  size_t nonzero = 0;
  for (uint16_t v : map) {
    if (v == 0) continue;
    ++nonzero;
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 864);
    seen.insert(v);
  }
  EXPECT_EQ(nonzero, 864u);
  EXPECT_EQ(seen.size(), 864u);
  EXPECT_EQ(map[28], 0);
  EXPECT_EQ(map[29], 0);
  // Odd rows are one module shorter, so their thirtieth entry is only filler and must stay 0.
  for (size_t r = 1; r < 33; r += 2) EXPECT_EQ(map[r * 30 + 29], 0) << r;
}

// 989 and 991 sit on either side of the one accepted length, 33 * 30 = 990. The third grid has the
// right length, so it is rejected for its content.
TEST(MaxiCodeDecode, WrongLengthGivesNothing) {
  EXPECT_FALSE(mc::decode_matrix(std::vector<uint8_t>(989, 0)));
  EXPECT_FALSE(mc::decode_matrix(std::vector<uint8_t>(991, 0)));
  EXPECT_FALSE(mc::decode_matrix(std::vector<uint8_t>(990, 0)));  // mode 0
}

struct ZintCase {
  const char* name;
  std::string data;
  ZintOptions options;
  std::string text;  // expected text (whole)
  bool reader_init = false;
  // An sa_count of 0 means that the result must carry no structured append at all.
  int sa_index = 0, sa_count = 0;
};

// Libzint takes the MaxiCode mode in option_1; primary is the carrier data that modes 2 and 3
// need, and it stays empty for the others.
ZintOptions mode(int m, std::string primary = {}) {
  ZintOptions o;
  o.option_1 = m;
  o.primary = std::move(primary);
  return o;
}

std::vector<ZintCase> zint_cases() {
  std::vector<ZintCase> cases;
  // The primary string is postal code, three-digit country and three-digit service: 152382802, 840
  // and 001. The decoder puts them before the message, with a GS after each.
  cases.push_back({"mode2", "HELLO", mode(2, "152382802840001"), "152382802" + GS + "840" + GS + "001" + GS + "HELLO"});
  // A five-digit postal code must keep its leading zero, so the number alone is not enough to
  // rebuild it.
  cases.push_back({"mode2_short_postal", "abc", mode(2, "01234840001"), "01234" + GS + "840" + GS + "001" + GS + "abc"});
  // The space fills the postal code up to six characters and must not appear in the result.
  cases.push_back({"mode3", "xyz", mode(3, "B1050 056999"), "B1050" + GS + "056" + GS + "999" + GS + "xyz"});
  cases.push_back({"mode4", "HELLO WORLD", mode(4), "HELLO WORLD"});
  // The input holds the single Latin-1 bytes C0, E9 and FF; the expected text has each as a
  // two-byte UTF-8 sequence.
  cases.push_back({"mode4_sets", "Mixed case 123456789 text; and $%&* symbols \xC0\xE9\xFF", mode(4),
                   "Mixed case 123456789 text; and $%&* symbols \xC3\x80\xC3\xA9\xC3\xBF"});
  cases.push_back({"mode5", "MODE FIVE 0123456789", mode(5), "MODE FIVE 0123456789"});
  {
    cases.push_back({"mode6", "PROGRAM", mode(6), "PROGRAM", true});
  }
  {
    ZintOptions o = mode(4);
    o.structapp_index = 2;
    o.structapp_count = 3;
    cases.push_back({"structured_append", "PART TWO", o, "PART TWO", false, 2, 3});
  }
  {
    ZintOptions o = mode(4);
    o.eci = 26;
    o.input_mode = UNICODE_MODE;
    cases.push_back({"eci26", "caf\xC3\xA9 \xE2\x82\xAC", o, "caf\xC3\xA9 \xE2\x82\xAC"});
  }
  // A message that opens with this header keeps it in front: the carrier fields go in after the
  // two characters "96", and the rest of the message, 123456 onwards, follows them.
  cases.push_back({"header", "[)>" + RS + "01" + GS + "96123456" + GS + "XYZ", mode(2, "152382802840001"),
                   "[)>" + RS + "01" + GS + "96" + "152382802" + GS + "840" + GS + "001" + GS + "123456" + GS + "XYZ"});
  return cases;
}

TEST(MaxiCodeDecode, LibzintGrids) {
  for (const auto& c : zint_cases()) {
    SCOPED_TRACE(c.name);
    const auto grid = dravik_test::maxicode_grid(c.data, c.options);
    ASSERT_TRUE(grid);
    const auto p = mc::decode_matrix(*grid);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text, c.text);
    // An undamaged grid must need no correction, so a misplaced bit that error correction would
    // otherwise hide still fails here.
    EXPECT_EQ(p->corrected, 0u);
    EXPECT_EQ(p->reader_initialization, c.reader_init);
    EXPECT_FALSE(p->gs1);
    if (c.sa_count) {
      ASSERT_TRUE(p->structured_append);
      EXPECT_EQ(p->structured_append->index, uint64_t(c.sa_index));
      EXPECT_EQ(p->structured_append->count, uint64_t(c.sa_count));
      EXPECT_FALSE(p->structured_append->id);
    } else {
      EXPECT_FALSE(p->structured_append);
    }
  }
}

// The bytes keep E9 as it was encoded, while the text converts it to C3 A9; the carrier fields
// appear in both.
TEST(MaxiCodeDecode, BytesHoldTheCarrierAndLatinBytes) {
  const auto grid = dravik_test::maxicode_grid("A\xE9", mode(2, "152382802840001"));
  ASSERT_TRUE(grid);
  const auto p = mc::decode_matrix(*grid);
  ASSERT_TRUE(p);
  EXPECT_EQ(text_of(p->bytes), "152382802" + GS + "840" + GS + "001" + GS + "A\xE9");
  EXPECT_EQ(p->text, "152382802" + GS + "840" + GS + "001" + GS + "A\xC3\xA9");
}

// Flips the low bit of `count` codewords among `indices`.
void corrupt(MaxiGrid& grid, const std::vector<size_t>& indices, size_t count) {
  auto cw = dravik_test::maxicode_codewords(grid);
  // XOR with 0x15 flips bits 0, 2 and 4, so the codeword always changes and counts as one error:
  // 33 becomes 52. A second call on the same codewords would undo the first. The caller must keep
  // count within the size of indices.
  for (size_t i = 0; i < count; ++i) cw[indices[i]] ^= 0x15;
  dravik_test::set_maxicode_codewords(grid, cw);
}

TEST(MaxiCodeDecode, CorrectionLimits) {
  std::vector<size_t> primary, first_half, second_half;
  for (size_t i = 0; i < 20; ++i) primary.push_back(i);
  // Codewords 20 to 143 form two interleaved blocks of 62, the even positions in one and the odd
  // in the other. Each is corrected by itself, so errors must be aimed at one block to find its
  // limit.
  for (size_t i = 0; i < 62; ++i) first_half.push_back(20 + 2 * i), second_half.push_back(21 + 2 * i);
  const ZintOptions modes[] = {mode(2, "152382802840001"), mode(3, "B1050 056999"), mode(4)};
  for (const auto& o : modes) {
    SCOPED_TRACE(o.option_1);
    const auto clean = dravik_test::maxicode_grid("CORRECTION TEST", o);
    ASSERT_TRUE(clean);
    // A block corrects half as many errors as it has check words: 10 in the primary block give 5,
    // and 20 in each secondary half give 10. Each limit is paired with one error more, which must
    // give nothing instead of a wrong text.
    struct {
      const std::vector<size_t>* block;
      size_t errors;
      bool reads;
    } rows[] = {{&primary, 5, true}, {&primary, 6, false}, {&first_half, 10, true},
                {&first_half, 11, false}, {&second_half, 10, true}, {&second_half, 11, false}};
    for (const auto& r : rows) {
      // Each row damages a fresh copy; otherwise the errors of earlier rows would remain and shift
      // the limit.
      MaxiGrid g = *clean;
      corrupt(g, *r.block, r.errors);
      const auto p = mc::decode_matrix(g);
      ASSERT_EQ(bool(p), r.reads) << r.errors;
      if (p) EXPECT_EQ(p->corrected, r.errors);
    }
    // Errors in all three blocks add up.
    MaxiGrid g = *clean;
    corrupt(g, primary, 2);
    corrupt(g, first_half, 3);
    corrupt(g, second_half, 4);
    const auto p = mc::decode_matrix(g);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->corrected, 9u);
  }
}

// Mode 5 carries 68 secondary data codewords instead of 84, which leaves 62 - 34 = 28 check words
// in each half and so 14 correctable errors.
TEST(MaxiCodeDecode, Mode5CorrectsFourteenPerHalf) {
  const auto clean = dravik_test::maxicode_grid("FIVE", mode(5));
  ASSERT_TRUE(clean);
  std::vector<size_t> half;
  for (size_t i = 0; i < 62; ++i) half.push_back(20 + 2 * i);
  MaxiGrid g = *clean;
  corrupt(g, half, 14);
  const auto p = mc::decode_matrix(g);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->corrected, 14u);
  g = *clean;
  corrupt(g, half, 15);
  EXPECT_FALSE(mc::decode_matrix(g));
}

// Every module of the given codewords marked unknown.
void mark_unknown(MaxiGrid& g, const std::vector<size_t>& codewords) {
  const auto& map = mc::MAXICODE_BIT_MAP();
  for (size_t i = 0; i < map.size(); ++i) {
    if (map[i] == 0) continue;
    // Bit numbers start at 1 and run six to a codeword, so bits 1 to 6 belong to codeword 0 and
    // bit 121 to codeword 20. Entries of 0 are skipped first because subtracting 1u from them
    // would wrap.
    const size_t k = (map[i] - 1u) / 6;
    if (std::find(codewords.begin(), codewords.end(), k) != codewords.end()) g[i] = mc::kUnknownModule;
  }
}

TEST(MaxiCodeDecode, UnknownCodewordsAtMostHalfTheCheckWords) {
  // Unknown modules read light; a block reads while its codewords holding one are at
  // most half its check words (error correction then restores them), and not beyond.
  // A message of padding, whose codewords mostly read as 0 when light, shows it.
  const auto clean = dravik_test::maxicode_grid("UNKNOWN MODULES", mode(4));
  const auto five = dravik_test::maxicode_grid("UNKNOWN MODULES", mode(5));
  ASSERT_TRUE(clean && five);
  auto codewords = [](size_t first, size_t step, size_t count) {
    std::vector<size_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(first + step * i);
    return out;
  };
  struct Row {
    const char* what;
    bool mode5;
    std::vector<size_t> unknown;
    bool reads;
  };
  // What counts is the loss in each block, not the total. Codewords 122 to 141 are ten even and
  // ten odd ones, so twenty unknown codewords still read, while eleven odd ones from 121 to 141
  // exceed the limit of their half.
  const Row rows[] = {
      {"five primary", false, codewords(0, 1, 5), true},
      {"six primary", false, codewords(0, 1, 6), false},
      {"ten of the first half", false, codewords(20, 2, 10), true},
      {"eleven of the first half", false, codewords(20, 2, 11), false},
      {"ten of each half", false, codewords(122, 1, 20), true},
      {"eleven of the second half", false, codewords(121, 2, 11), false},
      {"mode 5: fourteen of the second half", true, codewords(117, 2, 14), true},
      {"mode 5: fifteen of the second half", true, codewords(115, 2, 15), false},
      {"the whole secondary message", false, codewords(20, 1, 124), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    MaxiGrid g = r.mode5 ? *five : *clean;
    mark_unknown(g, r.unknown);
    const auto p = mc::decode_matrix(g);
    ASSERT_EQ(bool(p), r.reads);
    if (p) EXPECT_EQ(p->text, "UNKNOWN MODULES");
  }
  // Read as plain light, the whole secondary message is a valid block of zeros: the
  // start of the text and carriage returns.
  MaxiGrid light = *clean;
  mark_unknown(light, codewords(20, 1, 124));
  // Replacing the unknown marks with light hides the loss from the decoder. The same damage that
  // the last row above requires to fail then reads, which shows that the limit on unknown
  // codewords is what stops it.
  for (uint8_t& m : light) m = m == mc::kUnknownModule ? 0 : m;
  const auto p = mc::decode_matrix(light);
  ASSERT_TRUE(p);
  // Codewords 1 to 9 of the intact primary block hold the first nine characters, so exactly these
  // survive.
  EXPECT_EQ(p->text.substr(0, 9), "UNKNOWN M");
  EXPECT_NE(p->text.find('\r'), std::string::npos);
}

// Hand-built messages: mode 4 (codewords 1 … 9 and the secondary data) unless a primary
// block is given.
struct CodewordCase {
  const char* name;
  std::vector<uint8_t> message;  // for mode 4/6: primary data 1 … 9 first; padded with 33
  // Holds nullopt when the message is malformed and decoding must give nothing.
  std::optional<std::string> bytes;
  unsigned mode = 4;
  uint8_t pad = 33;
};

// Codeword 0 takes the mode, the next nine come from the message and the remainder goes to the
// secondary block. A short message leaves the secondary data empty, and the pad value fills what
// is unused: {1, 2} in mode 4 gives a primary of 4, 1, 2 and seven pads.
std::optional<barcode_multiformat::qr::Payload> decode_message(unsigned m, const std::vector<uint8_t>& message,
                                                               uint8_t pad, bool mode5 = false) {
  std::array<uint8_t, 10> primary{};
  primary.fill(pad);
  primary[0] = uint8_t(m);
  size_t k = 0;
  for (; k < 9 && k < message.size(); ++k) primary[1 + k] = message[k];
  std::vector<uint8_t> secondary(message.begin() + std::ptrdiff_t(k), message.end());
  return mc::decode_matrix(dravik_test::maxicode_from_data(primary, secondary, mode5, pad));
}

// A leading 33 announces structured append, and the next codeword holds index - 1 in its upper
// three bits and count - 1 in its lower three. So 10 (001 010) is part 2 of 3, 0 is the rejected
// part 1 of 1, and 25 (011 001) is the impossible part 4 of 2. Elsewhere 33 is padding, after
// which no other codeword may follow.
TEST(MaxiCodeDecode, HandBuiltCodewords) {
  // One 60 or 62 shifts a single character into set C or E, two in a row latch the set, and 58
  // returns to set A. After 27, the pair 32, 26 spells ECI 26 in two codewords; 59, 63, 63, 63
  // gives 1048575, above the highest ECI, 999999. After 31, five codewords form a 30-bit number
  // printed as nine digits: 1 * 64 + 59 is 000000123, while five times 63 is 1073741823 and does
  // not fit.
  const std::vector<CodewordCase> cases = {
      {"set_a", {1, 2}, "AB"},
      {"part_of_three", {33, 10, 1}, "A"},
      {"sa_count_one", {33, 0, 1}, std::nullopt},
      {"sa_index_above_count", {33, 25, 1}, std::nullopt},
      {"only_pads", {}, std::nullopt},
      {"shift_b", {59, 1, 1}, "aA"},
      {"latch_b_and_back", {63, 1, 2, 63, 1}, "abA"},
      {"set_b_three_shift_a", {63, 57, 1, 2, 3, 4}, "ABCd"},
      {"set_b_three_shift_a_cut", std::vector<uint8_t>(82, 0), std::nullopt},  // replaced below
      {"set_b_rejected_55", {63, 55}, std::nullopt},
      {"set_b_rejected_58", {63, 58}, std::nullopt},
      {"latch_c", {60, 60, 1, 2, 58, 1}, "\xC1\xC2" "A"},
      {"shift_c", {60, 1, 1}, "\xC1" "A"},
      {"shift_e_and_latch_e", {62, 1, 1, 62, 62, 30, 32, 58, 1}, std::string("\x01" "A\x1B\x1C" "A")},
      {"set_e_rejected_29", {62, 62, 29}, std::nullopt},
      {"eci_two_codewords", {27, 32, 26, 60, 60, 3, 37, 58}, "\xC3\xAA"},
      {"eci_one_codeword", {27, 26, 1}, "A"},
      {"eci_bad_form", {27, 60, 1}, std::nullopt},
      {"eci_four_codewords_too_big", {27, 59, 63, 63, 63, 1}, std::nullopt},
      {"eci_missing", std::vector<uint8_t>(), std::nullopt},  // replaced below
      {"numeric_shift", {31, 0, 0, 0, 1, 59}, "000000123"},
      {"numeric_shift_too_big", {31, 63, 63, 63, 63, 63}, std::nullopt},
      {"pad_then_other", {1, 33, 33, 2}, std::nullopt},
      {"shift_pending_at_end", std::vector<uint8_t>(), std::nullopt},  // replaced below
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    std::string n = c.name;
    if (n == "set_b_three_shift_a_cut") {
      // 93 message codewords: latch B, 3 Shift A, then only two left.
      c.message.assign(93, 1);
      c.message[0] = 63;
      c.message[90] = 57;
    } else if (n == "eci_missing") {
      c.message.assign(93, 1);
      // The ECI marker is the very last codeword, leaving no room for its number.
      c.message[92] = 27;
    } else if (n == "shift_pending_at_end") {
      c.message.assign(93, 1);
      // The shift to set C is the last codeword, with no character for it to act on.
      c.message[92] = 60;
    }
    const auto p = decode_message(c.mode, c.message, c.pad);
    ASSERT_EQ(bool(p), bool(c.bytes));
    if (p) EXPECT_EQ(text_of(p->bytes), *c.bytes);
  }
}

TEST(MaxiCodeDecode, EciSelectsTheTextDecoding) {
  // ECI 26 (UTF-8) over set C bytes C3 AA ("ê"); under ECI 3 the same bytes read as Latin-1.
  const auto utf8 = decode_message(4, {27, 26, 60, 60, 3, 37, 58}, 33);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->text, "\xC3\xAA");
  // Without an ECI the same two bytes are read as Latin-1, giving two characters of two UTF-8
  // bytes each.
  const auto latin = decode_message(4, {60, 60, 3, 37, 58}, 33);
  ASSERT_TRUE(latin);
  EXPECT_EQ(latin->text, "\xC3\x83\xC2\xAA");
  // A segment that the ECI rejects (ASCII, a byte above 0x7F) gives nothing.
  EXPECT_FALSE(decode_message(4, {27, 27, 60, 1}, 33));
  // Structured append part 2 of 3.
  const auto sa = decode_message(4, {33, 10, 1}, 33);
  ASSERT_TRUE(sa && sa->structured_append);
  EXPECT_EQ(sa->structured_append->index, 2u);
  EXPECT_EQ(sa->structured_append->count, 3u);
  // Mode 6 reads like mode 4 and flags reader initialisation; mode 5 takes 68 codewords.
  const auto m6 = decode_message(6, {1, 2}, 33);
  ASSERT_TRUE(m6);
  EXPECT_TRUE(m6->reader_initialization);
  EXPECT_EQ(m6->text, "AB");
  // The mode5 flag has to agree with the mode number, since it selects the layout with fewer data
  // codewords and more check words.
  const auto m5 = decode_message(5, {1, 2}, 33, true);
  ASSERT_TRUE(m5);
  EXPECT_EQ(m5->text, "AB");
}

TEST(MaxiCodeDecode, ModeChecks) {
  // Mode 4 with a non-zero top of codeword 0, and modes 0, 1 and 7.
  for (uint8_t c0 : {uint8_t(4 + 16), uint8_t(0), uint8_t(1), uint8_t(7)}) {
    std::array<uint8_t, 10> primary{};
    primary.fill(33);
    // 4 + 16 still has 4 in its low four bits, so a decoder that ignored the upper two would
    // accept it. The rest of the message is the valid "AB", which leaves codeword 0 as the only
    // ground for rejection.
    primary[0] = c0;
    EXPECT_FALSE(mc::decode_matrix(dravik_test::maxicode_from_data(primary, {1, 2}))) << int(c0);
  }
}

struct CarrierCase {
  const char* name;
  unsigned mode;
  uint64_t postal;
  unsigned country, service;
  std::vector<uint8_t> secondary;
  std::optional<std::string> bytes;
};

TEST(MaxiCodeDecode, CarrierMessage) {
  // A numeric postal field keeps the digit count from bit 30 upwards and the number below it.
  // Length 5 with 1234 therefore reads as 01234, whereas length 3 is too short for the four digits
  // and is rejected, as are lengths 0 and 10.
  const auto field5 = (uint64_t{5} << 30) | 1234u;
  // Mode 3: "A", "B", space, "1", space, space as set A codewords 1, 2, 32, 49, 32, 32.
  uint64_t alpha = 0;
  // Packs six six-bit codes with the first one highest. Trailing spaces are dropped on reading but
  // the inner one stays, giving "AB 1"; the control case replaces the last code with 29, which is
  // GS and not allowed in a postal code.
  for (uint64_t ch : {1u, 2u, 32u, 49u, 32u, 32u}) alpha = (alpha << 6) | ch;
  const std::vector<uint8_t> header = {30, 30, 30};  // RS RS RS: no header
  // Country and service are printed with three digits, 56 as 056 and 1 as 001, so 1000 is rejected
  // in either field.
  const std::vector<CarrierCase> cases = {
      {"numeric", 2, field5, 840, 1, {1}, "01234" + GS + "840" + GS + "001" + GS + "A"},
      {"numeric_longer_than_length", 2, (uint64_t{3} << 30) | 1234u, 840, 1, {1}, std::nullopt},
      {"numeric_length_zero", 2, 1234u, 840, 1, {1}, std::nullopt},
      {"numeric_length_ten", 2, (uint64_t{10} << 30) | 1234u, 840, 1, {1}, std::nullopt},
      {"alphanumeric", 3, alpha, 56, 999, {1}, "AB 1" + GS + "056" + GS + "999" + GS + "A"},
      {"alphanumeric_control", 3, (alpha & ~uint64_t{63}) | 29u, 56, 999, {1}, std::nullopt},
      {"country_too_big", 2, field5, 1000, 1, {1}, std::nullopt},
      {"service_too_big", 2, field5, 840, 1000, {1}, std::nullopt},
      {"no_header", 2, field5, 840, 1, header, "01234" + GS + "840" + GS + "001" + GS + RS + RS + RS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grid = dravik_test::maxicode_from_data(dravik_test::maxicode_primary(c.mode, c.postal, c.country,
                                                                                   c.service),
                                                      c.secondary);
    const auto p = mc::decode_matrix(grid);
    ASSERT_EQ(bool(p), bool(c.bytes));
    if (p) {
      EXPECT_EQ(text_of(p->bytes), *c.bytes);
      EXPECT_EQ(p->text, *c.bytes);
    }
  }
}

TEST(MaxiCodeDecode, CarrierFollowsTheHeaderWhenTheTextStartsWithIt) {
  // "[)>" RS "01" GS "96" then "X", in set A: [ and ) and > through set B.
  const std::vector<uint8_t> header = {59, 42, 41, 59, 40, 30, 48, 49, 29, 57, 54, 24};
  const auto primary = dravik_test::maxicode_primary(2, (uint64_t{5} << 30) | 1234u, 840, 1);
  const auto p = mc::decode_matrix(dravik_test::maxicode_from_data(primary, header));
  ASSERT_TRUE(p);
  const std::string carrier = "01234" + GS + "840" + GS + "001" + GS;
  EXPECT_EQ(text_of(p->bytes), "[)>" + RS + "01" + GS + "96" + carrier + "X");
  EXPECT_EQ(p->text, "[)>" + RS + "01" + GS + "96" + carrier + "X");
  // Under ECI 25 (UTF-16BE) the header bytes do not read as themselves: the carrier leads
  // the text but follows the header in the bytes.
  const std::vector<uint8_t> msg = {27, 25, 59, 42, 41, 59, 40, 30, 48, 49, 29, 57, 54, 24};
  const auto q = mc::decode_matrix(dravik_test::maxicode_from_data(primary, msg));
  ASSERT_TRUE(q);
  EXPECT_EQ(text_of(q->bytes), "[)>" + RS + "01" + GS + "96" + carrier + "X");
  EXPECT_EQ(q->text.substr(0, carrier.size()), carrier);
  // The ten message bytes pair up into five UTF-16 units, the first being 5B29 from "[)". All five
  // lie above 07FF, hence three UTF-8 bytes each, 15 in total. The carrier itself is not converted
  // through the ECI.
  EXPECT_EQ(q->text.size(), carrier.size() + 5 * 3);  // five characters of three UTF-8 bytes
}

}  // namespace
