/*
 * Checks the reading of DataBar Expanded symbols at two levels. Symbol tests let libzint draw a
 * line as run widths, pass the runs and the start to decode, and compare the text with
 * element_string or a literal; some first alter single runs to probe a limit. Payload tests skip
 * the drawing: they write bit strings, cut them into 12-bit characters and call payload,
 * payload_mode or known_gs1 directly. The remaining tests check the constant tables on which both
 * rest.
 */
#include "multiformat/expanded.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "support/linear_fixtures.h"

namespace ex = barcode_multiformat::expanded;
namespace db = barcode_multiformat::databar;
using dravik_test::LinearLine;
using dravik_test::LinearRuns;

namespace {

// Takes bracketed GS1 data. When libzint refuses it, the failure is recorded and empty runs are
// returned, so the caller goes on with a line that holds no symbol.
LinearRuns expanded_line(const std::string& data, const LinearLine& line = {}) {
  dravik_test::ZintOptions options;
  options.input_mode = GS1_MODE;
  auto l = dravik_test::zint_runs(BARCODE_DBAR_EXP, data, line, options);
  EXPECT_TRUE(l) << data;
  return l ? *l : LinearRuns{};
}

// The element string libzint encodes for bracketed GS1 data: identifiers and data without
// brackets, a separator after every variable-length field that is not last.
std::string element_string(const std::string& data) {
  // Identifiers that take no separator after them here; those starting with 310 and 320 are added
  // by the test below. It covers the data of these tests, so a new fixed-length identifier in them
  // has to be added.
  static const std::set<std::string> fixed = {"01", "02", "00", "11", "12", "13", "15", "16", "17", "20", "414", "422"};
  std::string out;
  size_t pos = 0;
  // Remembers whether the field just written needs a separator. It is written only when another
  // field follows, so none ends the string: "[10]A[22]00" becomes 10A, FNC1, 2200.
  bool separator = false;
  while (pos < data.size()) {
    const size_t close = data.find(']', pos);
    const std::string ai = data.substr(pos + 1, close - pos - 1);
    const size_t next = data.find('[', close);
    const std::string value = data.substr(close + 1, next == std::string::npos ? std::string::npos : next - close - 1);
    if (separator) out += ex::kFnc1;
    out += ai + value;
    separator = !fixed.count(ai) && !(ai.size() == 4 && (ai.rfind("310", 0) == 0 || ai.rfind("320", 0) == 0));
    pos = next == std::string::npos ? data.size() : next;
  }
  return out;
}

// Data characters from a bit string (linkage flag first), padded with zeros to whole characters.
std::vector<uint64_t> characters(std::string bits) {
  while (bits.size() % 12 != 0) bits += '0';
  std::vector<uint64_t> out;
  // The first bit is the highest of its character. The 12 bits 000000001000 make one character of
  // value 8.
  for (size_t i = 0; i < bits.size(); i += 12) out.push_back(std::stoull(bits.substr(i, 12), nullptr, 2));
  return out;
}

// Writes the highest bit first and silently drops bits above the width, so the value has to fit:
// bin(12, 10) is 0000001100.
std::string bin(uint32_t v, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  return s;
}

// Bits of the GTIN 9 123 456 789 012 as the methods with an implied or a coded first digit carry it.
const std::string kGroups = bin(123, 10) + bin(456, 10) + bin(789, 10) + bin(12, 10);
// Identifier 01, the 13 digits and a check digit that the bits do not carry, so payload must
// compute it: 3 * (9+2+4+6+8+0+2) + (1+3+5+7+9+1) = 119, and 1 more makes 120.
const std::string kGtin = "0191234567890121";

}  // namespace

TEST(ExpandedTable, HoldsEveryValueOnce) {
  dravik_test::expect_character_table(*ex::table::TABLE, ex::kCharacterValues, ex::kCharacterModules, ex::GROUPS,
                                      db::ValueOrder::OddMajor, true);
}

TEST(ExpandedTable, SequencesAndFinders) {
  for (size_t k = 0; k < ex::kSequences; ++k) {
    // Sequence k has k + 2 finders, which the symbol test below uses to get from a length to its
    // sequence.
    EXPECT_EQ(ex::SEQUENCES[k].length, k + 2);
    EXPECT_EQ(ex::SEQUENCES[k].ids[0], ex::A1);
  }
  for (size_t f = 0; f < ex::FINDERS.size(); f += 2) {
    // Finders are stored in pairs, the odd entry holding the widths of the even one in reverse.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(ex::FINDERS[f][i], ex::FINDERS[f + 1][4 - i]);
  }
  EXPECT_EQ(ex::checksum_weight(ex::A1, false, 0), 1u);
  EXPECT_EQ(ex::checksum_weight(ex::A1, false, 1), 3u);
  // Weights are powers of 3 modulo 211. The product is formed before the remainder is taken: 3 to
  // the 8th is 6561, which leaves 20.
  EXPECT_EQ(ex::checksum_weight(ex::A2, true, 0), 3u * 3 * 3 * 3 * 3 * 3 * 3 * 3 % 211);
  // This position has no weight, and asking for one is an internal error instead of a zero.
  EXPECT_THROW(ex::checksum_weight(ex::A1, true, 0), dravik::InternalError);
}

TEST(ExpandedDecode, KnownSymbolAtEveryScale) {
  const std::string data = "[01]98898765432106[3202]012345[15]991231";
  for (float ppm : {1.5f, 2.0f, 3.0f}) {
    LinearLine line;
    line.px_per_module = ppm;
    const LinearRuns l = expanded_line(data, line);
    const auto read = ex::decode(l.runs, l.start);
    ASSERT_TRUE(read) << ppm;
    // Without separators, since the three fields are of fixed length.
    EXPECT_EQ(read->text, "0198898765432106320201234515991231");
    EXPECT_EQ(read->format, std::string("DataBarExpanded"));
    EXPECT_EQ(read->start, l.start);
    EXPECT_EQ(read->end, l.end);
    EXPECT_TRUE(read->decoded);
    EXPECT_TRUE(read->gs1);
    EXPECT_LT(read->error, 1e-5f);
  }
  // Read backwards the line holds no symbol.
  LinearLine back;
  // decode reads in the given direction only; a caller with a line of unknown direction has to try
  // the reversed runs itself.
  back.reversed = true;
  const LinearRuns r = expanded_line(data, back);
  EXPECT_FALSE(ex::decode(r.runs, r.start));
}

TEST(ExpandedDecode, EverySymbolLengthSequenceFinderAndGroup) {
  // Filled from the symbols that were read, and compared at the end with the full range. Removing
  // a data row below can therefore break the test even though the rest still reads.
  std::set<size_t> lengths;
  std::set<uint64_t> finders, groups;
  const std::string iso = "!\"%&'()*+,-./:;<=>?_abcdefghijklmnopqrstuvwxyz";
  std::vector<std::string> data;
  for (size_t k = 1; k <= 20; ++k) data.push_back("[10]" + std::string("A1b2C3d4E5f6G7h8I9j0").substr(0, k));
  for (size_t k = 1; k <= 20; ++k) data.push_back("[01]98898765432106[21]" + std::string("12345678901234567890").substr(0, k));
  for (size_t k = 1; k <= 7; ++k)
    data.push_back("[01]98898765432106[10]ABCDEFGHIJKLMNOPQRST[21]" + std::string("abcdefghijkl").substr(0, k));
  for (size_t k = 1; k <= 20; k += 2)
    data.push_back("[10]12345678901234567890[21]" + std::string("12345678901234567890").substr(0, k));
  for (size_t k = 1; k <= 20; k += 3)
    data.push_back("[10]12345678901234567890[21]12345678901234567890[22]" + std::string("1234567890123456789").substr(0, k));
  // Pieces of 20, the longest value that identifier 10 may have.
  for (size_t k = 0; k < iso.size(); k += 20) data.push_back("[10]" + iso.substr(k, 20) + "[21]XYZ");
  data.push_back("[01]98898765432106[10]ABCDEFGHIJKLMNOPQRST[21]abc");
  data.push_back("[01]98898765432106[3103]001750");
  data.push_back("[01]98898765432106[3922]1999");
  data.push_back("[01]98898765432106[3932]9781999[10]AB");
  data.push_back("[01]98898765432106[3102]001750[11]991231");
  data.push_back("[01]98898765432106[3202]001750[17]010203");
  data.push_back("[01]08898765432103[10]1234567890123456789[21]1234567890123456789");
  for (const std::string& d : data) {
    const LinearRuns l = expanded_line(d);
    const auto read = ex::decode(l.runs, l.start);
    ASSERT_TRUE(read) << d;
    EXPECT_EQ(read->text, element_string(d)) << d;
    EXPECT_EQ(read->end, l.end) << d;
    const std::span<const float> r = std::span<const float>(l.runs).subspan(l.start);
    // The check character starts one run after the symbol does. Its value is 211 * (n - 4) plus
    // the checksum, so dividing by 211 gives the number n of symbol characters.
    const uint64_t check = ex::character(r.subspan(1))->value;
    const size_t n = check / 211 + 4;
    lengths.insert(n);
    // Two characters share a finder, rounded up: n = 4 gives sequence 0 with 2 finders, and n = 5
    // or 6 gives sequence 1 with 3.
    const ex::FinderSequence& seq = ex::SEQUENCES[(n - 3) / 2];
    for (size_t j = 0; j < seq.length; ++j) finders.insert(seq.ids[j]);
    // Run 0 precedes the check character at 1 to 8, the first finder at 9 to 13 and characters at
    // 14 and 22. From there the pattern repeats after 21 runs, two characters and a finder, so
    // character 3 starts at 35.
    for (size_t k = 0; k < n; ++k) {
      // Character k: the check character, then right and left characters in turn.
      const size_t at = k == 0 ? 1 : ((k - 1) % 2 == 1 ? 22 : 14) + 21 * ((k - 1) / 2);
      std::array<float, 8> w{};
      // Characters to the right of a finder are mirrored. Their eight runs are taken backwards, so
      // character 1 is read from run 21 down to run 14.
      for (size_t i = 0; i < 8; ++i) w[i] = (k == 0 || (k - 1) % 2 == 1) ? r[at + i] : r[at + 7 - i];
      const uint64_t v = ex::character(w)->value;
      // Finds the last group whose first value is not above v. This needs groups in ascending
      // order, with the first one starting at 0.
      size_t g = ex::GROUPS.size() - 1;
      while (ex::GROUPS[g].g_sum > v) --g;
      groups.insert(g);
    }
  }
  for (size_t n = ex::kMinCharacters; n <= ex::kMaxCharacters; ++n) EXPECT_TRUE(lengths.count(n)) << n;
  // Both directions of the six finder patterns have to occur.
  EXPECT_EQ(finders.size(), 12u);
  EXPECT_EQ(groups.size(), ex::GROUPS.size());
}

// A variable-length field holding letters, followed by another identifier: the FNC1 after
// the letters returns to numeric mode, and read as staying in the letters' mode the rest
// gives other characters. These symbols read whether or not their identifiers are among
// those the element-string check knows, and when the other reading also passes it.
TEST(ExpandedDecode, FieldsAfterAFieldOfLetters) {
  const std::vector<std::string> data = {
      // Identifiers the check does not know, before or after the separator.
      "[90]AB[10]CD", "[91]AB[10]CD", "[90]A[10]C", "[90]ABCD[10]12", "[90]1A[10]2", "[90]DRAVIK12[10]AB",
      "[90]AB[21]CD", "[90]AB[90]CD", "[240]AB[10]CD", "[400]PO-12[21]Z9", "[8020]REF7[90]XY",
      "[7003]2512312359[90]QZ[10]1", "[90]A[91]B[92]C[93]D[94]E[95]F", "[90]ABCDEFGHIJKLMNOPQRST[91]UVWXYZ",
      // Lower case and punctuation (ISO/IEC 646 mode) before the separator.
      "[90]ab[10]cd", "[91]x-y/z[92]Q", "[90]a%b[91]c?d[10]E",
      // Known identifiers whose other reading is known as well ("10A" FNC1 "308").
      "[10]A[22]00", "[21]ZZ9[22]AB",
      // After a GTIN, and after a price.
      "[01]98898765432106[90]AB[10]CD", "[01]98898765432106[240]X1[21]Y2",
      "[01]98898765432106[3922]12[90]A!B[10]C",
  };
  for (const std::string& d : data) {
    for (float ppm : {1.5f, 3.0f}) {
      LinearLine line;
      line.px_per_module = ppm;
      const LinearRuns l = expanded_line(d, line);
      // The end is compared too, because a reading that stopped early could still hold a plausible
      // text.
      const auto read = ex::decode(l.runs, l.start);
      ASSERT_TRUE(read) << d << " at " << ppm;
      EXPECT_EQ(read->text, element_string(d)) << d;
      EXPECT_EQ(read->end, l.end) << d;
    }
  }
}

TEST(ExpandedDecode, CheckCharacterOutOfRangeOrWrong) {
  const LinearRuns base = expanded_line("[01]98898765432106[3202]012345[15]991231");
  const std::span<const float> r = std::span<const float>(base.runs).subspan(base.start);
  const uint64_t check = ex::character(r.subspan(1))->value;
  // A value of 4009 = 19 * 211 would mean 23 characters, one more than the longest symbol, and
  // 4095 is the largest 12-bit value. One above the right value asks for another checksum.
  for (const auto& [value, reads] : std::vector<std::pair<uint64_t, bool>>{{check, true}, {check + 1, false}, {4009, false}, {4095, false}}) {
    const uint64_t wanted = value;
    // The result is used without a test for the end of the table, relying on the table to hold
    // each of these values.
    const auto entry = std::find_if(ex::table::TABLE->begin(), ex::table::TABLE->end(),
                                    [&](const db::Entry& e) { return e.value == wanted; });
    LinearRuns l = base;
    // Overwrites the check character's eight runs at 2 pixels per module, which has to match the
    // scale of the base line.
    for (size_t i = 0; i < 8; ++i) l.runs[l.start + 1 + i] = 2.0f * float(entry->widths[i]);
    EXPECT_EQ(bool(ex::decode(l.runs, l.start)), reads) << value;
  }
}

TEST(ExpandedDecode, FinderLimits) {
  // At 5 px/module four deviations of d pixels in a finder give the error 4d / 75.
  LinearLine line;
  line.px_per_module = 5.0f;
  // A finder is 15 modules wide, so 75 pixels here. Of the rows below, 4 * 2.8125 / 75 is exactly
  // 0.15 and 4 * 3.375 / 75 exactly 0.18, and both bounds still accept equality.
  const LinearRuns base = expanded_line("[01]98898765432106[3202]012345[15]991231", line);
  struct Case {
    size_t finder;
    float d;
    bool reads;
  };
  const std::vector<Case> cases = {
      {0, 2.8125f, true},   // 0.15: the first-finder bound holds
      {0, 2.9f, false},
      {1, 3.375f, true},    // 0.18: the sequence bound holds
      {1, 3.5f, false},
  };
  for (const Case& c : cases) {
    LinearRuns l = base;
    // The first finder starts at run 9 and the next one 21 runs later.
    const size_t f = l.start + 9 + 21 * c.finder;
    // Adding and subtracting in turn keeps the finder's total width, so the change shows up in the
    // pattern error and not in the module size.
    l.runs[f] += c.d;
    l.runs[f + 1] -= c.d;
    l.runs[f + 2] += c.d;
    l.runs[f + 3] -= c.d;
    EXPECT_EQ(bool(ex::decode(l.runs, l.start)), c.reads) << c.finder << " " << c.d;
  }
  // The runs stop one short of the symbol's end; a symbol that is not complete must not be read.
  const std::vector<float> cut(base.runs.begin(), base.runs.begin() + long(base.end) - 1);
  EXPECT_FALSE(ex::decode(cut, base.start));
}

TEST(ExpandedPayload, EncodationMethods) {
  struct Case {
    const char* name;
    // Linkage flag, method, then for some methods two length bits: the first is set for an odd
    // number of symbol characters, the second for more than 14. Both count the check character,
    // which is not among these bits.
    std::string bits;
    std::optional<std::string> text;
  };
  // Weights: 12345 in method 0101 is 10000 + 2345, so 3203 and 002345; 212345 in method 0111 is
  // split into 2 and 012345. A date is year * 384 + (month - 1) * 32 + day, and 38400 means none.
  // A numeric pair is 11 * first + second + 8, so 18 is 0 and FNC1, and 127 is FNC1 and 9. A last
  // digit in four bits is stored plus 1: 0011 is 2, and 1100 would be 11.
  const std::vector<Case> cases = {
      // Method 1, first digit 9: 48 bits, 4 data characters, 5 symbol characters (g = 2).
      {"method 1", "0" "1" "10" "1001" + kGroups, kGtin},
      {"method 1 wrong length field", "0" "1" "00" "1001" + kGroups, std::nullopt},
      {"method 1 digit 10", "0" "1" "10" "1010" + kGroups, std::nullopt},
      {"method 1 group 1000", "0" "1" "10" "1001" + bin(1000, 10) + kGroups.substr(10), std::nullopt},
      {"method 0100", "0" "0100" + kGroups + bin(1750, 15), kGtin + "3103001750"},
      {"method 0101 light", "0" "0101" + kGroups + bin(1750, 15), kGtin + "3202001750"},
      {"method 0101 weight 12345", "0" "0101" + kGroups + bin(12345, 15), kGtin + "3203002345"},
      // 0111abc: 84 bits, 7 data characters.
      {"method 0111 no date", "0" "0111" "001" + kGroups + bin(212345, 20) + bin(38400, 16), kGtin + "3202012345"},
      {"method 0111 date 15", "0" "0111" "101" + kGroups + bin(212345, 20) + bin(99 * 384 + 11 * 32 + 31, 16),
       kGtin + "3202012345" "15991231"},
      {"method 0111 date 38401", "0" "0111" "001" + kGroups + bin(212345, 20) + bin(38401, 16), std::nullopt},
      {"method 0111 weight too large", "0" "0111" "000" + kGroups + bin(1000000, 20) + bin(38400, 16), std::nullopt},
      // 01100 (price) and 01101 (price with currency), 8 + 40 + 2 (+ 10) bits and general data.
      {"method 01100", "0" "01100" "00" + kGroups + bin(2, 2) + bin(1 * 11 + 2 + 8, 7), kGtin + "3922" "12"},
      {"method 01101", "0" "01101" "10" + kGroups + bin(1, 2) + bin(978, 10) + bin(5 * 11 + 6 + 8, 7),
       kGtin + "3931978" "56"},
      {"method 01101 currency 1000", "0" "01101" "10" + kGroups + bin(1, 2) + bin(1000, 10), std::nullopt},
      // Method 00: numeric pairs, a digit 10 being FNC1; trailing separators removed.
      {"numeric 8", "0" "00" "00" + bin(8, 7), "00"},
      {"numeric 127", "0" "00" "00" + bin(127, 7), "\x1d" "9"},
      {"numeric 18 then 8", "0" "00" "10" + bin(18, 7) + bin(8, 7), "0\x1d" "00"},
      {"numeric 18 at the end", "0" "00" "00" + bin(18, 7), "0"},
      {"numeric 4-bit digit", "0" "00" "10" + bin(19, 7) + bin(8, 7) + "0011" "0", "10002"},
      {"numeric 4-bit 12", "0" "00" "10" + bin(19, 7) + bin(8, 7) + "1100" "0", std::nullopt},
      {"method 00 empty", "0" "00" "00", std::nullopt},
      {"all zero", "0", std::nullopt},
  };
  // No characters at all gives no text.
  EXPECT_FALSE(ex::payload({}));
  for (const Case& c : cases) {
    const auto got = ex::payload(characters(c.bits));
    // Compares presence first, so that the text is dereferenced only when both sides have one.
    ASSERT_EQ(bool(got), bool(c.text)) << c.name << (got ? " got " + *got : "");
    if (got) {
      EXPECT_EQ(*got, *c.text) << c.name;
    }
  }
}

TEST(ExpandedPayload, AlphanumericModesAndFnc1Arbitration) {
  const std::string alpha = "0000";  // numeric → alphanumeric
  const std::string iso = "00100";   // alphanumeric ↔ ISO/IEC 646
  const std::string fnc1 = "01111";
  // The digits 1 and 0 as a numeric pair: 11 + 0 + 8 = 19.
  const std::string ten = bin(1 * 11 + 0 + 8, 7);
  // Capital letters take six bits counted from 32, so these are A and B.
  const std::string ab = bin(32, 6) + bin(33, 6);
  // GTIN, then in alphanumeric mode FNC1 followed by bits that read as "10AB" either in
  // numeric mode (the FNC1 returning to it) or in alphanumeric mode (staying there), and
  // by the numeric "90AB" (an identifier the check does not know) and "2200".
  const std::string head = "0" "1" "00" "1001" + kGroups;
  // Used for the row that comes to 71 bits, or 6 characters, and so 7 with the check character:
  // the odd count sets the first length bit. The other rows come to 8 characters and use the head
  // with 00.
  const std::string odd_head = "0" "1" "10" "1001" + kGroups;  // 7 symbol characters
  struct Reading {
    const char* name;
    std::string bits;
    std::optional<std::string> with_return, without_return, text;
  };
  // In the last row the bits 0100000 0001000 are 22 and 00 in numeric mode. Staying in
  // alphanumeric mode, 01000 is 3, 000 switches to numeric, and 001000 with one padding zero is
  // 16, so 08: the text is 308. Both are known fields, so the check cannot decide between them.
  const std::vector<Reading> readings = {
      {"numeric after FNC1", head + alpha + fnc1 + ten + alpha + ab, kGtin + "\x1d" "10AB", kGtin + "\x1d" "h087",
       kGtin + "\x1d" "10AB"},
      {"alphanumeric after FNC1", head + alpha + fnc1 + "00110" "00101" + ab, kGtin + "\x1d" "1573087", kGtin + "\x1d" "10AB",
       kGtin + "\x1d" "10AB"},
      // Neither reading, or both, passes the check: the returning one is the text.
      {"unknown identifier after FNC1", head + alpha + fnc1 + bin(9 * 11 + 0 + 8, 7) + alpha + ab,
       kGtin + "\x1d" "90AB", kGtin + "\x1d" "VB087", kGtin + "\x1d" "90AB"},
      {"both readings known", odd_head + alpha + fnc1 + bin(2 * 11 + 2 + 8, 7) + bin(8, 7), kGtin + "\x1d" "2200",
       kGtin + "\x1d" "308", kGtin + "\x1d" "2200"},
  };
  for (const Reading& r : readings) {
    // The flag says whether an FNC1 in alphanumeric mode returns to numeric mode. payload, called
    // last, has to choose between these two readings.
    EXPECT_EQ(ex::payload_mode(characters(r.bits), true), r.with_return) << r.name;
    EXPECT_EQ(ex::payload_mode(characters(r.bits), false), r.without_return) << r.name;
    EXPECT_EQ(ex::payload(characters(r.bits)), r.text) << r.name;
  }

  struct Case {
    const char* name;
    // The bits after the header, which the loop below builds, since the length bits depend on how
    // long this field is.
    std::string general;
    std::string text;
  };
  // Method 00 fields of 2 symbol characters or more: g follows the character count.
  const std::vector<Case> cases = {
      {"letters and punctuation", alpha + bin(32, 6) + bin(57, 6) + bin(58, 6) + bin(62, 6), "AZ*/"},
      {"digits in alphanumeric", alpha + "00101" + "01110", "09"},
      {"iso letters", alpha + iso + bin(64, 7) + bin(89, 7) + bin(90, 7) + bin(115, 7), "AZaz"},
      {"iso punctuation", alpha + iso + bin(232, 8) + bin(252, 8), "! "},
      {"back to numeric", alpha + bin(32, 6) + "000" + bin(8 + 12, 7), "A11"},
  };
  for (const Case& c : cases) {
    // The letters gg hold the place of the length bits, after one linkage bit and two method bits,
    // hence position 3 below. They must be replaced before characters parses the string.
    std::string bits = "0" "00" "gg" + c.general;
    // Rounds up to whole characters. The ISO letters row has 42 bits, so 4 characters and 5 with
    // the check character: odd and not above 14, which makes the length bits 10.
    const size_t chars = (bits.size() + 11) / 12;
    const size_t symbol = chars + 1;
    bits.replace(3, 2, bin((symbol % 2 == 1 ? 2 : 0) + (symbol > 14 ? 1 : 0), 2));
    const auto got = ex::payload(characters(bits));
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.text) << c.name;
  }
}

TEST(ExpandedPayload, KnownElementStrings) {
  const std::string gs(1, ex::kFnc1);
  struct Case {
    std::string text;
    bool known;
  };
  // A fixed-length field may be followed directly by the next one, while a variable one runs on to
  // the separator or the end. Limits are tried on both sides: 20 characters for 10, 15 digits for
  // 3921, and 18 for 3931, whose first three are the currency. An unknown identifier, an empty
  // value or a letter in a numeric field fails; an empty string or separators alone pass.
  const std::vector<Case> cases = {
      {"0195012345678903" + gs + "10ABC", true},
      {"0195012345678903" "99X", false},
      {"", true},
      {gs + gs, true},
      {"3103001234" "3922123", true},
      {"310A001234", false},
      {"3103" "00123", false},
      {"10" + std::string(20, 'A'), true},
      {"10" + std::string(21, 'A'), false},
      {"10" + gs + "21X", false},
      {"3921" + std::string(15, '1'), true},
      {"3921" + std::string(16, '1'), false},
      {"3931" + std::string(18, '1'), true},
      {"392A1", false},
      {"00" + std::string(18, '1'), true},
      {"00" + std::string(17, '1'), false},
      {"4221234", false},
      {"422123" "414" + std::string(13, '5'), true},
      {"423" "12A", false},
      {"420ABC" + gs + "22" + std::string(29, 'x'), true},
      {"30123456789", false},
      {"3712345678" + gs + "20" "12", true},
      {"1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ex::known_gs1(c.text), c.known) << c.text;
}
