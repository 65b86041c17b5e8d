/*
 * Turns numbers, strings and whole JSON values into text, compares values with their number types
 * kept apart, and chooses how a float or double is stored as a value. The number formatters first
 * deal with non-finite values and zeros, then split the rest into shortest digits and a decimal
 * point position, which one of two layouts turns into text. The recursive writer sends its floats
 * and strings, object keys included, through those same formatters and the string escaper. The
 * value builders decide the stored type, and that type decides what the writer prints.
 */
#include "common/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace dravik::json {
namespace {

// Shortest round-trip digits and decimal exponent of a finite non-zero value:
// v = 0.d1d2...dn × 10^point (digits without sign), via to_chars' scientific form.
template <class F>
void shortest_digits(F v, std::string& digits, int& point, bool& negative) {
  // The shortest scientific form of a double takes at most 24 characters, so the conversion cannot
  // run out of room and its error code is not read.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, size_t(r.ptr - buf));
  negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp10 = 0;
  // from_chars does not accept a leading plus, so the sign of an exponent such as "e+02" is
  // stepped over; a minus is left for it to parse.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The scientific form has one digit before its point and this form has none, hence the 1: 150
  // arrives as "1.5e+02" and leaves as digits "15" with point 3.
  point = exp10 + 1;
}

// Decimal layout of digits × 10^(point - n); with `min_fraction` a whole value gets ".0".
std::string decimal_layout(const std::string& digits, int point, bool negative, bool min_fraction) {
  std::string out;
  if (negative) out.push_back('-');
  int n = int(digits.size());
  // The point falls before, after or inside the digits: "123" with point -2 gives 0.00123, "15"
  // with point 3 gives 150, and "125" with point 2 gives 12.5.
  if (point <= 0) {
    out += "0.";
    out.append(size_t(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(size_t(point - n), '0');
    if (min_fraction) out += ".0";
  } else {
    out.append(digits, 0, size_t(point));
    out.push_back('.');
    out.append(digits, size_t(point), std::string::npos);
  }
  return out;
}

std::string exponent_layout(const std::string& digits, int point, bool negative) {
  std::string out;
  if (negative) out.push_back('-');
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1, std::string::npos);
  }
  out.push_back('e');
  // One digit stands before the point here, so the exponent is one less than the stored position:
  // "15" with point -6 gives 1.5e-7. A positive exponent gets no plus sign.
  out += std::to_string(point - 1);
  return out;
}

template <class F>
std::string format_float_impl(F v) {
  if (!std::isfinite(v)) return "null";
  // Both zeros compare equal to 0, so the sign bit tells them apart. They must leave here because
  // the digit splitter expects a non-zero value.
  if (v == F(0)) return std::signbit(v) ? "-0.0" : "0.0";
  std::string digits;
  int point;
  bool negative;
  shortest_digits(v, digits, point, negative);
  F mag = std::fabs(v);
  // Both limits are of type F. 1e16 itself is written "1e16", while 1e-5 still gets the decimal
  // layout, "0.00001".
  if (mag >= F(1e16) || mag < F(1e-5)) return exponent_layout(digits, point, negative);
  return decimal_layout(digits, point, negative, true);
}

}  // namespace

std::string format_float(double v) { return format_float_impl(v); }
// Digits are the shortest that identify the value as a float, so 0.1f gives "0.1" and not the
// longer digits of its double.
std::string format_float32(float v) { return format_float_impl(v); }

// Never uses an exponent and gives whole values no fraction, so 1e20 becomes a 1 and twenty zeros.
// plain_value relies on this to parse the text as an integer.
std::string format_plain(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0.0) return std::signbit(v) ? "-0" : "0";
  std::string digits;
  int point;
  bool negative;
  shortest_digits(v, digits, point, negative);
  return decimal_layout(digits, point, negative, false);
}

std::string format_debug(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  std::string digits;
  int point;
  bool negative;
  shortest_digits(v, digits, point, negative);
  double mag = std::fabs(v);
  // The lower limit is ten times that of format_float: 0.00005 is "5e-5" here and "0.00005" there.
  if (mag >= 1e16 || mag < 1e-4) return exponent_layout(digits, point, negative);
  return decimal_layout(digits, point, negative, true);
}

// Appends to what `out` already holds. Valid UTF-8 passes through unescaped and malformed bytes
// are replaced, so the text added is valid UTF-8 whatever the input.
void append_string(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(char(c));
          }
      }
      ++i;
      continue;
    }
    // Validate one UTF-8 sequence (no overlongs, no surrogates, at most U+10FFFF).
    size_t len = 0;
    // These bounds apply to the second byte alone, where overlongs, surrogates and values past
    // U+10FFFF show; later bytes take the full 80 to BF range.
    unsigned lo = 0x80, hi = 0xBF;
    // A stray continuation byte, C0, C1 or anything from F5 up matches no case and leaves len at
    // 0.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    // Counts the bytes accepted so far, lead byte included; reaching len means the sequence is
    // complete.
    size_t k = 1;
    if (len) {
      for (; k < len && i + k < n; ++k) {
        unsigned b = p[i + k];
        unsigned l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) break;
      }
    }
    if (len && k == len) {
      out.append(reinterpret_cast<const char*>(p + i), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD for the maximal invalid prefix
      // The byte that broke the sequence is not consumed: E2 82 41 gives one U+FFFD for the first
      // two bytes, then "A". At least one byte is always taken, so the loop advances.
      i += len ? k : 1;
    }
  }
  out.push_back('"');
}

void write(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    // Whole floats keep their ".0", so the text still tells them from integers; a non-finite float
    // becomes null.
    case Value::value_t::number_float: out += format_float(v.get<double>()); break;
    case Value::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        write(out, e);
      }
      out.push_back(']');
      break;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, it.key());
        out.push_back(':');
        write(out, it.value());
      }
      out.push_back('}');
      break;
    }
    case Value::value_t::binary: {
      // Not produced by the engines; written as the list of its bytes.
      out.push_back('[');
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        out += std::to_string(unsigned(b));
      }
      out.push_back(']');
      break;
    }
    case Value::value_t::discarded: out += "null"; break;
  }
}

std::string write(const Value& v) {
  std::string out;
  write(out, v);
  return out;
}

// Integers and floats never match here, so 1 differs from 1.0 at any depth, whereas signed and
// unsigned integers are compared by value.
bool typed_equal(const Value& a, const Value& b) {
  const bool a_int = a.is_number_integer(), b_int = b.is_number_integer();
  if (a_int || b_int) {
    if (!(a_int && b_int)) return false;
    if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
    // One unsigned, one signed: equal only for the same non-negative value.
    const Value& s = a.is_number_unsigned() ? b : a;
    const Value& u = a.is_number_unsigned() ? a : b;
    int64_t sv = s.get<int64_t>();
    // The sign is tested before the cast, since -1 would otherwise turn into the largest unsigned
    // value and match it.
    return sv >= 0 && uint64_t(sv) == u.get<uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!typed_equal(a[i], b[i])) return false;
      return true;
    }
    case Value::value_t::object: {
      if (a.size() != b.size()) return false;
      // Looks members up by key, so their order does not matter. With equal sizes and unique keys,
      // checking one direction is enough.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto jt = b.find(it.key());
        if (jt == b.end() || !typed_equal(it.value(), *jt)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

// Widening is exact but the digits are then those of the double: 0.1f is written as
// 0.10000000149011612.
Value widened(float v) {
  if (!std::isfinite(v)) return Value(nullptr);
  return Value(static_cast<double>(v));
}

Value float_value(double v) {
  if (!std::isfinite(v)) return Value(nullptr);
  return Value(v);
}

// Whole values are stored as integers where possible, so 3.0 is written "3"; float_value would
// keep it as "3.0".
Value plain_value(double v) {
  if (!std::isfinite(v)) return Value(nullptr);
  if (std::trunc(v) != v) return Value(v);
  // Below 2^53 in magnitude a whole value's shortest digits are all its digits.
  constexpr double kExactIntegers = 9007199254740992.0;
  if (std::fabs(v) < kExactIntegers) {
    // Below 2^53 both casts are in range and exact. Negative zero also comes this way and becomes
    // a signed 0.
    if (std::signbit(v)) return Value(static_cast<int64_t>(v));
    return Value(static_cast<uint64_t>(v));
  }
  // Beyond, the text is the shortest digits padded with zeros, an integer that need not
  // be v: that integer where it is in range (unsigned, or signed when negative), else the
  // double, which the text reads back as.
  const std::string text = format_plain(v);
  const char* end = text.data() + text.size();
  if (std::signbit(v)) {
    int64_t s = 0;
    const auto r = std::from_chars(text.data(), end, s);
    // Digits out of range fail the parse and keep the double: -2^63 has the text
    // -9223372036854776000, just below the signed minimum.
    return r.ec == std::errc() && r.ptr == end ? Value(s) : Value(v);
  }
  uint64_t u = 0;
  const auto r = std::from_chars(text.data(), end, u);
  // 2^63 becomes the unsigned 9223372036854776000, while 1e20 does not fit and stays a double.
  return r.ec == std::errc() && r.ptr == end ? Value(u) : Value(v);
}

}  // namespace dravik::json
