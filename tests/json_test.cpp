// The canonical writer and the number forms of the result document and frame reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json.h"

using dravik::json::Value;
namespace dj = dravik::json;

TEST(JsonNumbers, CanonicalFloatForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double v; const char* canonical; const char* plain; const char* debug; };
  // In these rows the first and third forms part only at 1e-5 and 1.5e-5, where the first still
  // writes decimals and the third an exponent; both turn to an exponent at 1e16. The second never
  // uses one and drops a trailing .0, so 2.0 becomes 2.
  const Case cases[] = {
      {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
      {1e16, "1e16", "10000000000000000", "1e16"},
      {1e-5, "0.00001", "0.00001", "1e-5"},
      {1e-6, "1e-6", "0.000001", "1e-6"},
      {1e-7, "1e-7", "0.0000001", "1e-7"},
      {1.5e-5, "0.000015", "0.000015", "1.5e-5"},
      {double(0.1f), "0.10000000149011612", "0.10000000149011612", "0.10000000149011612"},
      {2.0, "2.0", "2", "2.0"},
      {0.0, "0.0", "0", "0.0"},
      {-0.0, "-0.0", "-0", "-0.0"},
      {0.5, "0.5", "0.5", "0.5"},
      {12.25, "12.25", "12.25", "12.25"},
      {123456.0, "123456.0", "123456", "123456.0"},
      {1e20, "1e20", "100000000000000000000", "1e20"},
      {-2e-7, "-2e-7", "-0.0000002", "-2e-7"},
      {1.7976931348623157e308, "1.7976931348623157e308", nullptr, "1.7976931348623157e308"},
      {nan, "null", "null", "null"},
      {inf, "null", "null", "null"},
      {-inf, "null", "null", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dj::format_float(c.v), c.canonical) << c.v;
    // The largest double has no plain text in its row, and the null pointer skips the check.
    if (c.plain) {
      EXPECT_EQ(dj::format_plain(c.v), c.plain) << c.v;
    }
    EXPECT_EQ(dj::format_debug(c.v), c.debug) << c.v;
  }
}

// A value built from a number has the type and value that the number's text form reads
// back as, so that a document built from values writes the bytes of the text it replaces:
// whole plain numbers as the integers of their digits up to the integers' range (past
// 2^53 not the value itself), -0 as a signed 0, non-finite as null.
TEST(JsonNumbers, ValuesAreWhatTheTextFormsReadBackAs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double two63 = 9223372036854775808.0, two64 = 18446744073709551616.0;
  // The values sit around the edges of the integer types: 9007199254740993.0 is 2^53 + 1 and
  // rounds to 2^53 as a double, the neighbour below 2^64 is 2^64 - 2048, and the one below -2^63
  // is -2^63 - 2048, already out of int64_t.
  const double values[] = {0.0, -0.0, 2.0, -3.0, 0.5, -0.25, 12.25, 1e-7, 1e-300, 5e-324, 9007199254740993.0,
                           two63, -two63, std::nextafter(two64, 0.0), two64, std::nextafter(-two63, -inf), 1e20,
                           -1e20, 1.7976931348623157e308, -1.7976931348623157e308, double(0.1f), nan, inf, -inf};
  for (const double v : values) {
    const Value plain = Value::parse(dj::format_plain(v));
    // The type is compared apart because typed_equal takes a signed and an unsigned integer of one
    // value as equal.
    EXPECT_EQ(dj::plain_value(v).type(), plain.type()) << v;
    EXPECT_TRUE(dj::typed_equal(dj::plain_value(v), plain)) << v;
    EXPECT_EQ(dj::write(dj::plain_value(v)), dj::write(plain)) << v;
    for (const std::string& text : {dj::format_float(v), dj::format_debug(v)}) {
      const Value read = Value::parse(text);
      EXPECT_EQ(dj::float_value(v).type(), read.type()) << text;
      EXPECT_EQ(dj::write(dj::float_value(v)), dj::write(read)) << text;
    }
  }
  // The shortest digits of 2^63 are padded with zeros to 9223372036854776000, 192 above the double
  // itself; 2^64 pads to 18446744073709552000, past uint64_t, so it stays a float.
  EXPECT_EQ(dj::plain_value(two63), Value(uint64_t{9223372036854776000u}));
  EXPECT_TRUE(dj::plain_value(two64).is_number_float());
  EXPECT_TRUE(dj::plain_value(-0.0).is_number_integer() && !dj::plain_value(-0.0).is_number_unsigned());
}

// Bytewise order puts B (0x42) before a (0x61), and z (0x7A) before é, whose first UTF-8 byte is
// 0xC3. The escaped é comes out as raw UTF-8.
TEST(JsonWriter, SortsKeysBytewiseAndKeepsIntegersApart) {
  Value v = Value::parse(R"({"b":1,"a":[1.0,0,-3,2.5e-7],"B":{"z":null,"\u00e9":true},"score":0})");
  EXPECT_EQ(dj::write(v), R"({"B":{"z":null,"é":true},"a":[1.0,0,-3,2.5e-7],"b":1,"score":0})");
  Value nonfinite = Value::object();
  nonfinite["x"] = std::numeric_limits<double>::quiet_NaN();
  nonfinite["y"] = dj::widened(std::numeric_limits<float>::infinity());
  nonfinite["z"] = dj::widened(0.1f);
  EXPECT_EQ(dj::write(nonfinite), R"({"x":null,"y":null,"z":0.10000000149011612})");
}

TEST(JsonWriter, EscapesControlsAndReplacesInvalidUtf8) {
  std::string out;
  dj::append_string(out, std::string("a\"\\\n\x01\x1f\x7f", 7));
  // Of these seven bytes 0x7F is the one control that passes through unescaped.
  EXPECT_EQ(out, "\"a\\\"\\\\\\n\\u0001\\u001f\x7f\"");
  out.clear();
  // The first two bytes are a valid é and stay. 0xFF gives one replacement character, and the
  // cut-off three-byte sequence E2 82 gives one as well, not one per byte.
  dj::append_string(out, std::string("\xC3\xA9\xFF\xE2\x82", 5));
  EXPECT_EQ(out, "\"\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\"");
  out.clear();
  dj::append_string(out, std::string("x\0y", 3));
  EXPECT_EQ(out, "\"x\\u0000y\"");
  // Whatever the bytes, the text parses back.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  out.clear();
  dj::append_string(out, all);
  EXPECT_TRUE(Value::accept(out));
}

TEST(JsonWriter, TypedEqualityTellsIntegersFromFloats) {
  EXPECT_FALSE(dj::typed_equal(Value::parse("1"), Value::parse("1.0")));
  // Signedness does not count, only integer against float; the next check shows the rule reaching
  // into nested arrays.
  EXPECT_TRUE(dj::typed_equal(Value(uint64_t(1)), Value(int64_t(1))));
  EXPECT_FALSE(dj::typed_equal(Value::parse(R"({"a":[1]})"), Value::parse(R"({"a":[1.0]})")));
  EXPECT_TRUE(dj::typed_equal(Value::parse(R"({"a":[1,{"b":2.5}]})"), Value::parse(R"({"a":[1,{"b":2.5}]})")));
  EXPECT_FALSE(dj::typed_equal(Value::parse(R"({"a":1})"), Value::parse(R"({"a":1,"b":1})")));
}
