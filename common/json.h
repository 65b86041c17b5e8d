// The project's JSON writing: the canonical writer of result documents (keys in byte
// order, compact, integers as integers, floats in shortest round-trip form) and the
// number forms that the fixed-fragment writers (frame reports, multi-format records)
// use. Values and parsing are nlohmann::json's.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace dravik::json {

using Value = nlohmann::json;

// Shortest round-trip digits of a double, laid out as a JSON float: whole values keep
// ".0" (2.0), exponent form outside [1e-5, 1e16) in magnitude (1e16, 1e-6, 1.5e-7),
// plain decimals inside (0.00001, 1000000000000000.0). Non-finite → "null".
std::string format_float(double v);

// Shortest round-trip digits without exponent, without a fraction when the value is
// whole (0.5, 0, 12.25, 1e20 as 100000000000000000000, -0.0 as -0). Non-finite → "null".
std::string format_plain(double v);

// Debug form: shortest round-trip digits; exponent form when the magnitude is at least
// 1e16 or non-zero and below 1e-4 (1e16, 1.5e-5), otherwise decimal with at least one
// fractional digit (1.0, -0.0). Non-finite → "null" so that the text stays JSON.
std::string format_debug(double v);

// Shortest round-trip digits of a float (f32), laid out as format_float does.
std::string format_float32(float v);

// Appends `s` as a JSON string literal (quotes, escapes; invalid UTF-8 sequences are
// replaced by U+FFFD so the output is always valid JSON text).
void append_string(std::string& out, std::string_view s);

// Canonical compact text of a value: object keys in byte order (nlohmann's default
// object map), no white space, unsigned and signed integers in decimal, floats by
// format_float, non-finite floats as null.
std::string write(const Value& v);
void write(std::string& out, const Value& v);

// Structural equality that keeps integers and floats apart (1 differs from 1.0);
// unsigned and signed integers of the same value are equal.
bool typed_equal(const Value& a, const Value& b);

// A float widened exactly to a double, or null when it is not finite.
Value widened(float v);

// The values that the number forms' texts read back as, for documents built as values
// that must write the bytes of the text they replace. format_float and format_debug
// always print a fraction or an exponent: the double itself, null when not finite.
Value float_value(double v);
// format_plain prints a whole value as an integer (its shortest digits padded with zeros,
// so 2^63 prints 9223372036854776000): that integer, unsigned when not negative, signed
// when negative (-0.0 included, as 0), where it is in the integers' range, else the
// double; other finite values as the double itself; null when not finite.
Value plain_value(double v);

}  // namespace dravik::json
