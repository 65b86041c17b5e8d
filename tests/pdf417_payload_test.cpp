// PDF417 payload decoding: text, byte and numeric compaction, the byte shift, reader
// initialisation and ECIs, and the text sub-mode tables against libzint.
#include <gtest/gtest.h>
#include <zint.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "multiformat/pdf417_payload.h"
#include "support/pdf417_fixtures.h"

namespace pdf = barcode_multiformat::pdf417;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

namespace {

// Base-900 digits of a decimal number given as text, most significant first.
std::vector<uint64_t> base900(std::string decimal) {
  std::vector<uint64_t> out;
  while (decimal != "0" && !decimal.empty()) {
    std::string q;
    uint64_t rem = 0;
    for (char ch : decimal) {
      rem = rem * 10 + uint64_t(ch - '0');
      if (!q.empty() || rem / 900) q += char('0' + rem / 900);
      rem %= 900;
    }
    out.insert(out.begin(), rem);
    decimal = q.empty() ? "0" : q;
  }
  return out;
}

std::vector<uint64_t> group_of(std::string_view six) {
  uint64_t v = 0;
  for (unsigned char c : six) v = (v << 8) | c;
  std::vector<uint64_t> out(5);
  for (int k = 4; k >= 0; --k, v /= 900) out[k] = v % 900;
  return out;
}

}  // namespace

TEST(Pdf417Payload, Compactions) {
  struct Case {
    std::vector<uint64_t> cw;
    std::optional<std::string> bytes;
    std::string text = "";
    bool init = false;
  };
  std::vector<uint64_t> six = {8, 901};
  for (uint64_t v : group_of("ABCDEF")) six.push_back(v);
  six.push_back('G');
  std::vector<uint64_t> twelve = {12, 924};
  for (uint64_t v : group_of("\x01\x02\xfe\xff\x80Z")) twelve.push_back(v);
  for (uint64_t v : group_of("abcdef")) twelve.push_back(v);
  std::string digits44 = "1";
  for (int i = 0; i < 44; ++i) digits44 += char('0' + (i * 7) % 10);
  std::vector<uint64_t> numeric = {0, 902};
  for (uint64_t v : base900(digits44)) numeric.push_back(v);
  EXPECT_EQ(numeric.size(), 17u);
  numeric.push_back(123);  // the chunk "123" of the 16th codeword
  numeric[0] = numeric.size();
  const std::string numeric_text = digits44.substr(1) + "23";
  const Case cases[] = {
      {{1, 1, 1}, std::nullopt},
      {{2, 921}, std::nullopt},
      {{3, 921, 1}, "AB", "AB", true},
      {{3, 1, 921}, std::nullopt},
      {six, "ABCDEFG", "ABCDEFG"},
      {{7, 901, 'A', 'B', 'C', 'D', 'E'}, "ABCDE", "ABCDE"},
      {{9, 924, 1, 2, 3, 4, 5, 6, 7}, std::nullopt},
      {twelve, std::string("\x01\x02\xfe\xff\x80Zabcdef"), dravik_test::latin1(std::string("\x01\x02\xfe\xff\x80Zabcdef"))},
      {{7, 924, 899, 899, 899, 899, 899}, std::nullopt},  // above 2^48
      {{3, 901, 256}, std::nullopt},
      {{4, 1, 902, 1}, "AB", "AB"},  // the chunk 1 holds no digit
      {{3, 902, 2}, std::nullopt},
      {{3, 902, 0}, std::nullopt},
      {numeric, numeric_text, numeric_text},
      {{2, 1}, "AB", "AB"},
      {{2, 27 * 30 + 0}, "a", "a"},
      {{3, 29 * 30 + 1, 1}, "<AB", "<AB"},  // the punctuation shift returns to alpha
      {{3, 28 * 30 + 1, 25 * 30 + 1}, "1<", "1<"},  // mixed latch, punctuation latch
      {{3, 27 * 30 + 27, 0 * 30 + 1}, "Ab", "Ab"},  // lower latch, shift alpha, back to lower
      {{8, 901, 0xE9, 927, 26, 901, 0xC3, 0xA9}, "\xe9\xc3\xa9", "\xc3\xa9\xc3\xa9"},
      {{4, 1, 927, 899}, "AB", "AB"},
      {{5, 1, 927, 9999, 1}, std::nullopt},
      {{4, 1, 913, 200}, "AB\xc8", "AB\xc3\x88"},
      {{5, 901, 'x', 913, 300}, std::nullopt},
      {{3, 1, 928}, std::nullopt},
      {{3, 1, 903}, std::nullopt},
      {{3, 1, 913, 65}, std::nullopt},  // the byte would come from a check codeword
      {{3, 1, 927, 26}, std::nullopt},  // so would the ECI number
      {{3, 1, 913}, std::nullopt},
      {{5, 1, 1}, std::nullopt},  // length beyond the list
      {{}, std::nullopt},
      {{2, 900}, std::nullopt},  // no bytes
  };
  for (const Case& c : cases) {
    std::ostringstream name;
    for (uint64_t v : c.cw) name << v << ' ';
    const auto p = pdf::parse_payload(c.cw);
    ASSERT_EQ(p.has_value(), c.bytes.has_value()) << name.str();
    if (!p) continue;
    EXPECT_EQ(p->bytes, bytes_of(*c.bytes)) << name.str();
    EXPECT_EQ(p->text, c.text) << name.str();
    EXPECT_EQ(p->reader_initialization, c.init) << name.str();
  }
}

TEST(Pdf417Payload, TextSubModesRoundTripThroughLibzint) {
  // Every character of the mixed and punctuation sub-modes, alone between letters and
  // all in one run, encoded by libzint and decoded from its module matrix.
  std::string mixed(pdf::MIXED_CHARACTERS, 25), punct(pdf::PUNCTUATION_CHARACTERS, 29);
  std::vector<std::string> texts = {mixed, punct, mixed + punct + "xyz ABC", "lower case then UPPER 1;2<3"};
  for (char c : mixed + punct) texts.push_back(std::string("ab") + c + "CD" + c + c + "e");
  for (const std::string& text : texts) {
    const auto m = dravik_test::pdf417_matrix(BARCODE_PDF417, text, 1, 5);
    ASSERT_TRUE(m) << text;
    const auto p = pdf::parse_payload(dravik_test::pdf417_grid_codewords(*m, false));
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(p->text, text);
  }
  unsigned mode = 4;
  std::optional<unsigned> shift;
  Bytes out;
  EXPECT_FALSE(pdf::text_value(1, mode, shift, out));
  mode = pdf::kPunctuation;
  EXPECT_TRUE(pdf::text_value(29, mode, shift, out));
  EXPECT_EQ(mode, pdf::kAlpha);
}

