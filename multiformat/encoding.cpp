/*
 * Turns the raw bytes of a symbol into UTF-8 text, or into nothing when the bytes do not fit the
 * character set. `decode` picks a decoder from the ECI number, or guesses when there is none; many
 * ECIs pass through `convert_honouring_bom`, where a leading byte-order mark may replace the named
 * set before `convert` runs. `convert` dispatches to decoders that append to one string and stop
 * at the first error, and it discards that string on failure, so a caller gets whole text or none.
 * The multi-byte decoders share one scheme: lead and trail bytes are checked, folded into a linear
 * pointer, and looked up in the generated-style index tables, where zero marks a gap. No state
 * survives between calls.
 */
#include "multiformat/encoding.h"

#include <algorithm>

#include "common/error.h"
#include "multiformat/encoding_tables.h"

namespace barcode_multiformat::encoding {
namespace {

constexpr uint8_t kAsciiEnd = 0x80;          // bytes below are ASCII in every set here
constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr uint32_t kSurrogateFirst = 0xD800;
// Splits the surrogate range: units from 0xD800 up to here open a pair, units from here to 0xDFFF
// close one.
constexpr uint32_t kTrailSurrogateFirst = 0xDC00;
constexpr uint32_t kSurrogateLast = 0xDFFF;
constexpr uint32_t kNoCodePoint = 0;         // the tables' mark for an unmapped pointer

// Code page 437, bytes 0x80 to 0xFF.
constexpr uint16_t kCodePage437UpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& out, uint32_t cp) {
  // The value is not checked here, so callers must already have ruled out surrogates and values
  // above U+10FFFF. Example: U+20AC takes the three-byte branch and gives 0xE2, 0x82, 0xAC.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// An empty text with room for one byte per input byte.
std::string reserved_text(std::span<const uint8_t> bytes) {
  std::string out;
  // The reservation is a starting size and not a limit: a Latin-1 byte such as 0xE9 becomes two
  // bytes of UTF-8, and the string then grows as usual.
  out.reserve(bytes.size());
  return out;
}

// ---- Decoders of the system's own ----

std::string latin1(std::span<const uint8_t> bytes) {
  std::string out = reserved_text(bytes);
  // Each byte value is its own code point, so this decoder has no failing input; `guess` relies on
  // that for its last resort. 0xE9 becomes U+00E9, written as 0xC3 0xA9.
  for (uint8_t b : bytes) append_utf8(out, b);
  return out;
}

// One byte of 0x80 or more refuses the whole input; nothing is replaced or skipped. Empty input
// gives an empty text.
std::optional<std::string> ascii(std::span<const uint8_t> bytes) {
  if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= kAsciiEnd; })) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::string code_page_437(std::span<const uint8_t> bytes) {
  std::string out = reserved_text(bytes);
  // The table starts at byte 0x80, hence the subtraction: 0x80 reads entry 0 (U+00C7) and 0xFF
  // reads entry 127 (U+00A0). It has no gaps, so no check for an unmapped byte is needed.
  for (uint8_t b : bytes) append_utf8(out, b < kAsciiEnd ? b : kCodePage437UpperHalf[b - kAsciiEnd]);
  return out;
}

// UTF-32, four bytes a code point; surrogates and values above U+10FFFF are invalid.
std::optional<std::string> utf32(std::span<const uint8_t> bytes, bool big_endian) {
  constexpr size_t kUnit = 4;
  // Whole units only, which also keeps the four reads per step below within the span.
  if (bytes.size() % kUnit != 0) return std::nullopt;
  std::string out = reserved_text(bytes);
  for (size_t i = 0; i < bytes.size(); i += kUnit) {
    uint32_t cp = 0;
    for (size_t k = 0; k < kUnit; ++k) {
      // Visits the most significant byte first in either order, so the shift below is the same for
      // both. Little-endian 0x41 0x00 0x00 0x00 is read at offsets 3, 2, 1, 0 and gives U+0041.
      uint32_t b = bytes[i + (big_endian ? k : kUnit - 1 - k)];
      cp = (cp << 8) | b;
    }
    if ((cp >= kSurrogateFirst && cp <= kSurrogateLast) || cp > kMaxCodePoint) return std::nullopt;
    append_utf8(out, cp);
  }
  return out;
}

// ---- The converter: WHATWG decoders in fatal mode ----
// Each decoder appends to `out` and returns false at the first error; in fatal mode an
// error ends the decoding, so the standard's restoring of bytes after an error never
// changes the outcome and is left out.

// The WHATWG UTF-8 decoder: accepts exactly the well-formed UTF-8 sequences (no
// overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short).
bool valid_utf8(std::span<const uint8_t> bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    uint8_t b = bytes[i++];
    if (b < kAsciiEnd) continue;
    size_t needed = 0;
    // The range allowed for the next continuation byte. Some lead bytes narrow it, and only for
    // the byte directly after them.
    uint8_t lower = 0x80;
    uint8_t upper = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They end
    // in the refusing branch, as does a continuation byte with no lead before it.
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      // After 0xE0, a byte below 0xA0 would encode a value under U+0800, which has a shorter form;
      // after 0xED, a byte above 0x9F would encode a surrogate.
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
      needed = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      // After 0xF0, a byte below 0x90 would encode a value under U+10000; after 0xF4, a byte above
      // 0x8F would pass U+10FFFF.
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
      needed = 3;
    } else {
      return false;
    }
    for (size_t seen = 0; seen < needed; ++seen) {
      if (i == n) return false;
      uint8_t c = bytes[i++];
      if (c < lower || c > upper) return false;
      // Back to the full range once the first continuation byte has passed; keeping the narrowed
      // bounds would refuse valid later bytes, such as 0x80 in 0xE0 0xA0 0x80.
      lower = 0x80;
      upper = 0xBF;
    }
  }
  return true;
}

// Well-formed UTF-8 is its own text.
std::optional<std::string> utf8(std::span<const uint8_t> bytes) {
  if (!valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

// Gives the table for bytes 0x80 and up, with entry 0 standing for byte 0x80. `convert` sends
// every set it has no case for here, so a new multi-byte set needs its own case there, and a new
// single-byte set needs one here.
const uint16_t* single_byte_index(Charset charset) {
  using namespace tables;
  switch (charset) {
    case Charset::iso_8859_2: return ISO_8859_2;
    case Charset::iso_8859_3: return ISO_8859_3;
    case Charset::iso_8859_4: return ISO_8859_4;
    case Charset::iso_8859_5: return ISO_8859_5;
    case Charset::iso_8859_6: return ISO_8859_6;
    case Charset::iso_8859_7: return ISO_8859_7;
    case Charset::iso_8859_8: return ISO_8859_8;
    case Charset::iso_8859_10: return ISO_8859_10;
    case Charset::iso_8859_13: return ISO_8859_13;
    case Charset::iso_8859_14: return ISO_8859_14;
    case Charset::iso_8859_15: return ISO_8859_15;
    case Charset::iso_8859_16: return ISO_8859_16;
    case Charset::windows_874: return WINDOWS_874;
    case Charset::windows_1250: return WINDOWS_1250;
    case Charset::windows_1251: return WINDOWS_1251;
    case Charset::windows_1252: return WINDOWS_1252;
    case Charset::windows_1254: return WINDOWS_1254;
    case Charset::windows_1256: return WINDOWS_1256;
    default: dravik::internal_error("encoding: not a single-byte character set");
  }
}

// The single-byte decoder of one byte: ASCII as itself, the upper half through the
// index (kNoCodePoint for an unmapped byte).
uint32_t single_byte_code_point(const uint16_t* index, uint8_t b) {
  return b < kAsciiEnd ? b : index[b - kAsciiEnd];
}

bool single_byte(std::span<const uint8_t> bytes, const uint16_t* index, std::string& out) {
  for (uint8_t b : bytes) {
    uint32_t cp = single_byte_code_point(index, b);
    // A zero byte legitimately decodes to U+0000, the same value as the mark for a gap, so the
    // byte itself is tested to tell the two apart.
    if (cp == kNoCodePoint && b != 0) return false;
    append_utf8(out, cp);
  }
  return true;
}

// The shared UTF-16 decoder.
bool utf16(std::span<const uint8_t> bytes, bool big_endian, std::string& out) {
  if (bytes.size() % 2 != 0) return false;  // a byte left over at the end
  // Holds a first surrogate until its partner arrives. Zero can mean "none waiting" because a
  // stored value is at least 0xD800.
  uint32_t leading_surrogate = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t first = bytes[i];
    uint32_t second = bytes[i + 1];
    uint32_t unit = big_endian ? (first << 8) | second : (second << 8) | first;
    bool trailing = unit >= kTrailSurrogateFirst && unit <= kSurrogateLast;
    if (leading_surrogate != 0) {
      if (!trailing) return false;
      // Each half carries ten bits above 0x10000. For 0xD83D 0xDE00 this is 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((leading_surrogate - kSurrogateFirst) << 10) + (unit - kTrailSurrogateFirst));
      leading_surrogate = 0;
    } else if (unit >= kSurrogateFirst && unit < kTrailSurrogateFirst) {
      leading_surrogate = unit;
    } else if (trailing) {
      return false;
    } else {
      append_utf8(out, unit);
    }
  }
  // A first surrogate still waiting when the input ends makes the text invalid.
  return leading_surrogate == 0;
}

// The Shift_JIS decoder (index jis0208, with the Windows EUDC rows as private use).
bool shift_jis(std::span<const uint8_t> bytes, std::string& out) {
  constexpr uint32_t kRowLength = 188;
  constexpr uint32_t kEudcFirst = 8836;
  constexpr uint32_t kEudcLast = 10715;
  constexpr uint32_t kEudcCodePoint = 0xE000;
  constexpr uint32_t kHalfwidthKatakana = 0xFF61;
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    uint32_t b = bytes[i++];
    // Byte 0x80 is accepted along with ASCII and comes out as U+0080.
    if (b <= 0x80) {
      append_utf8(out, b);
      continue;
    }
    if (b >= 0xA1 && b <= 0xDF) {
      // One-byte katakana map in a straight line: 0xA1 gives U+FF61 and 0xDF gives U+FF9F.
      append_utf8(out, kHalfwidthKatakana - 0xA1 + b);
      continue;
    }
    if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))) return false;
    if (i == n) return false;
    uint32_t t = bytes[i++];
    if (!((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) return false;
    // Trail bytes skip 0x7F, so those above it shift down by one more to stay contiguous: 0x7E
    // gives 62 and 0x80 gives 63, up to 187 for 0xFC.
    uint32_t offset = t < 0x7F ? 0x40 : 0x41;
    // Closes the gap between the two lead ranges: 0x9F is row 30 and 0xE0 is row 31.
    uint32_t leading_offset = b < 0xA0 ? 0x81 : 0xC1;
    // Example: 0x82 0xA0 gives 1 * 188 + 0xA0 - 0x41 = 283.
    uint32_t pointer = (b - leading_offset) * kRowLength + t - offset;
    uint32_t cp = kNoCodePoint;
    // These pointers are computed and not looked up, so the range is tested before the table. Lead
    // 0xF0 with trail 0x40 is pointer 8836 and gives U+E000; pointer 10715 gives U+E757.
    if (pointer >= kEudcFirst && pointer <= kEudcLast) {
      cp = kEudcCodePoint - kEudcFirst + pointer;
    } else if (pointer < tables::JIS0208_SIZE) {
      cp = tables::JIS0208[pointer];
    }
    if (cp == kNoCodePoint) return false;
    append_utf8(out, cp);
  }
  return true;
}

// The EUC-KR decoder (index EUC-KR, which includes the Unified Hangul Code pairs).
bool euc_kr(std::span<const uint8_t> bytes, std::string& out) {
  constexpr uint32_t kRowLength = 190;
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    uint32_t b = bytes[i++];
    if (b < kAsciiEnd) {
      append_utf8(out, b);
      continue;
    }
    // ASCII is already gone at this point, so this refuses exactly 0x80 and 0xFF.
    if (b < 0x81 || b > 0xFE) return false;
    if (i == n) return false;
    uint32_t t = bytes[i++];
    if (t < 0x41 || t > 0xFE) return false;
    // A row covers trails 0x41 to 0xFE without a gap, 190 in all. Example: 0xB0 0xA1 gives 47 *
    // 190 + 96 = 9026.
    uint32_t pointer = (b - 0x81) * kRowLength + (t - 0x41);
    // The size test must come before the read, since the byte ranges accepted above do not by
    // themselves tie the pointer to the table's length.
    uint32_t cp = pointer < tables::EUC_KR_SIZE ? tables::EUC_KR[pointer] : kNoCodePoint;
    if (cp == kNoCodePoint) return false;
    append_utf8(out, cp);
  }
  return true;
}

// Pointers of index Big5 that decode to two code points (letters with two marks).
struct Big5Pair {
  uint32_t pointer;
  uint32_t first;
  uint32_t second;
};
// These pointers come from lead 0x88 with trails 0x62, 0x64, 0xA3 and 0xA5; the first is 7 * 157 +
// 34 = 1133.
constexpr Big5Pair kBig5Pairs[] = {
    {1133, 0x00CA, 0x0304},
    {1135, 0x00CA, 0x030C},
    {1164, 0x00EA, 0x0304},
    {1166, 0x00EA, 0x030C},
};

// Looks up a pointer that yields a single code point; `big5` must deal with the pairs first. The
// table begins at `BIG5_FIRST_POINTER`, and testing against that before subtracting keeps the
// unsigned difference from wrapping round to a huge index.
uint32_t big5_code_point(uint32_t pointer) {
  constexpr uint32_t kPlane2 = 0x20000;
  if (pointer < tables::BIG5_FIRST_POINTER) return kNoCodePoint;
  uint32_t k = pointer - tables::BIG5_FIRST_POINTER;
  if (k >= tables::BIG5_SIZE) return kNoCodePoint;
  // One bit per entry tells whether the stored value is an offset into plane 2. Entry 130, for
  // example, has its flag in word 2, bit 2.
  if ((tables::BIG5_PLANE2[k / 64] >> (k % 64)) & 1) return kPlane2 + tables::BIG5[k];
  return tables::BIG5[k];
}

// The Big5 decoder (index Big5, including the Hong Kong supplementary characters).
bool big5(std::span<const uint8_t> bytes, std::string& out) {
  constexpr uint32_t kRowLength = 157;
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    uint32_t b = bytes[i++];
    if (b < kAsciiEnd) {
      append_utf8(out, b);
      continue;
    }
    if (b < 0x81 || b > 0xFE) return false;
    if (i == n) return false;
    uint32_t t = bytes[i++];
    if (!((t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE))) return false;
    // Joins the two trail ranges: 0x7E gives 62 and 0xA1 gives 63, so a row has 63 + 94 = 157
    // places.
    uint32_t offset = t < 0x7F ? 0x40 : 0x62;
    uint32_t pointer = (b - 0x81) * kRowLength + (t - offset);
    // Searched before the index because one lookup result cannot carry two code points.
    const Big5Pair* pair = std::find_if(std::begin(kBig5Pairs), std::end(kBig5Pairs),
                                        [pointer](const Big5Pair& p) { return p.pointer == pointer; });
    if (pair != std::end(kBig5Pairs)) {
      append_utf8(out, pair->first);
      append_utf8(out, pair->second);
      continue;
    }
    uint32_t cp = big5_code_point(pointer);
    if (cp == kNoCodePoint) return false;
    append_utf8(out, cp);
  }
  return true;
}

// The index gb18030 ranges code point of a four-byte pointer (kNoCodePoint for none).
uint32_t gb18030_ranges_code_point(uint32_t pointer) {
  constexpr uint32_t kBmpLast = 39419;
  constexpr uint32_t kSupplementaryFirst = 189000;
  constexpr uint32_t kSupplementaryLast = 1237575;
  constexpr uint32_t kSpecialPointer = 7457;
  constexpr uint32_t kSpecialCodePoint = 0xE7C7;
  // Four-byte pointers fall into two blocks with a gap between them. The upper block has 1237575 -
  // 189000 + 1 = 1048576 pointers, one for each code point from U+10000 to U+10FFFF.
  if ((pointer > kBmpLast && pointer < kSupplementaryFirst) || pointer > kSupplementaryLast) return kNoCodePoint;
  // A single exception that the ranges do not express, so it has to be answered before the search.
  // Its bytes are 0x81 0x35 0xF4 0x37: 5 * 1260 + 115 * 10 + 7 = 7457.
  if (pointer == kSpecialPointer) return kSpecialCodePoint;
  // The last range whose first pointer is at most `pointer` (the first range starts at 0).
  const tables::Gb18030Range* end = tables::GB18030_RANGES + tables::GB18030_RANGES_SIZE;
  // Finds the first range that starts beyond the pointer; the one before it holds the pointer.
  // This needs the ranges sorted by pointer, and the first starting at 0 so that stepping back
  // stays inside the table.
  const tables::Gb18030Range* next = std::upper_bound(
      tables::GB18030_RANGES, end, pointer,
      [](uint32_t p, const tables::Gb18030Range& r) { return p < r.pointer; });
  const tables::Gb18030Range& range = *(next - 1);
  return range.code_point + pointer - range.pointer;
}

// The gb18030 decoder, which also serves GBK.
bool gb18030(std::span<const uint8_t> bytes, std::string& out) {
  constexpr uint32_t kRowLength = 190;
  constexpr uint32_t kEuroByte = 0x80;
  constexpr uint32_t kEuro = 0x20AC;
  auto is_digit = [](uint32_t c) { return c >= 0x30 && c <= 0x39; };
  auto is_lead = [](uint32_t c) { return c >= 0x81 && c <= 0xFE; };
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    uint32_t b = bytes[i++];
    if (b < kAsciiEnd) {
      append_utf8(out, b);
      continue;
    }
    // 0x80 stands alone as the euro sign and takes no trail byte, so it must be handled before the
    // lead-byte test, which would refuse it.
    if (b == kEuroByte) {
      append_utf8(out, kEuro);
      continue;
    }
    if (!is_lead(b)) return false;
    if (i == n) return false;
    uint32_t second = bytes[i++];
    uint32_t cp = kNoCodePoint;
    // The second byte alone decides the length: digits end at 0x39 and two-byte trails start at
    // 0x40, so the forms cannot be confused.
    if (is_digit(second)) {
      // Four bytes: lead, digit, lead, digit.
      if (i == n) return false;
      uint32_t third = bytes[i++];
      if (!is_lead(third)) return false;
      if (i == n) return false;
      uint32_t fourth = bytes[i++];
      if (!is_digit(fourth)) return false;
      // A mixed-radix number whose digits have 126, 10, 126 and 10 values. Example: 0x90 0x30 0x81
      // 0x30 gives 15 * 12600 = 189000, the first supplementary pointer. The largest possible
      // result, 1587599, lies beyond the last range and is refused by the lookup.
      uint32_t pointer = (b - 0x81) * (10 * 126 * 10) + (second - 0x30) * (10 * 126) + (third - 0x81) * 10 +
                         (fourth - 0x30);
      cp = gb18030_ranges_code_point(pointer);
    } else {
      if (!((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE))) return false;
      // Steps over the missing trail 0x7F: 0x7E gives 62 and 0x80 gives 63, so a row has 63 + 127
      // = 190 places.
      uint32_t offset = second < 0x7F ? 0x40 : 0x41;
      uint32_t pointer = (b - 0x81) * kRowLength + (second - offset);
      cp = pointer < tables::GB18030_SIZE ? tables::GB18030[pointer] : kNoCodePoint;
    }
    if (cp == kNoCodePoint) return false;
    append_utf8(out, cp);
  }
  return true;
}

// ---- Byte-order marks and ECIs ----

struct BomChoice {
  Charset charset;
  size_t mark_length;
};

// The character set a leading byte-order mark names, if any.
std::optional<BomChoice> sniff_bom(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return BomChoice{Charset::utf_8, 3};
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return BomChoice{Charset::utf_16le, 2};
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return BomChoice{Charset::utf_16be, 2};
  return std::nullopt;
}

// The converter under a byte-order mark that overrides the named character set.
std::optional<std::string> convert_honouring_bom(std::span<const uint8_t> bytes, Charset charset) {
  // A mark wins over the named set, and there is no second attempt with the named set if decoding
  // then fails. With Shift_JIS named, 0xEF 0xBB 0xBF 0x41 is read as UTF-8 and gives "A", the mark
  // itself being dropped.
  BomChoice choice = sniff_bom(bytes).value_or(BomChoice{charset, 0});
  return convert(bytes.subspan(choice.mark_length), choice.charset);
}

// ISO-8859-9 and ISO-8859-11 through windows-1254 and windows-874: the C1 controls
// 0x80 to 0x9F stand for themselves, every other byte goes through the Windows index.
std::optional<std::string> c1_pass_through(std::span<const uint8_t> bytes, Charset charset) {
  constexpr uint8_t kC1First = 0x80;
  constexpr uint8_t kC1Last = 0x9F;
  const uint16_t* index = single_byte_index(charset);
  std::string out = reserved_text(bytes);
  for (uint8_t b : bytes) {
    // The control range is tested before the index, which may assign other characters to these
    // bytes. Byte 0x80 therefore gives U+0080 whatever the index holds. No byte-order mark is
    // looked for on this path.
    uint32_t cp = b >= kC1First && b <= kC1Last ? b : single_byte_code_point(index, b);
    if (cp == kNoCodePoint && b != 0) return std::nullopt;
    append_utf8(out, cp);
  }
  return out;
}

// The text guessed for a symbol that named no ECI; never absent.
std::string guess(std::span<const uint8_t> bytes) {
  // UTF-8 comes first because its strict form is seldom met by chance, while Shift_JIS accepts
  // many byte strings. Plain ASCII ends here too, and a leading UTF-8 mark stays in the text.
  if (valid_utf8(bytes)) return std::string(bytes.begin(), bytes.end());
  // A UTF-16 mark can still take effect here, since 0xFE and 0xFF never occur in valid UTF-8. A
  // lone 0xB1 becomes halfwidth katakana U+FF71; a lone 0xE9 is a lead byte without a trail,
  // fails, and is read as Latin-1 below.
  std::optional<std::string> text = convert_honouring_bom(bytes, Charset::shift_jis);
  if (text) return std::move(*text);
  return latin1(bytes);
}

}  // namespace

// Decodes strictly in the given set and does not look for a byte-order mark; callers that want one
// honoured must strip it first, as `convert_honouring_bom` does.
std::optional<std::string> convert(std::span<const uint8_t> bytes, Charset charset) {
  // Handled apart from the switch because valid UTF-8 is copied whole and not built up code point
  // by code point.
  if (charset == Charset::utf_8) return utf8(bytes);
  std::string out = reserved_text(bytes);
  bool ok = false;
  switch (charset) {
    case Charset::shift_jis: ok = shift_jis(bytes, out); break;
    case Charset::utf_16le: ok = utf16(bytes, false, out); break;
    case Charset::utf_16be: ok = utf16(bytes, true, out); break;
    case Charset::big5: ok = big5(bytes, out); break;
    case Charset::gbk:
    case Charset::gb18030: ok = gb18030(bytes, out); break;
    case Charset::euc_kr: ok = euc_kr(bytes, out); break;
    default: ok = single_byte(bytes, single_byte_index(charset), out); break;
  }
  // `out` may hold the text decoded before the error; it is dropped here so that no partial result
  // gets out.
  if (!ok) return std::nullopt;
  return out;
}

// An absent result means either an ECI not listed here or bytes that are invalid in its set; the
// two are not told apart. Without an ECI there is always a text, because `guess` cannot fail.
std::optional<std::string> decode(std::span<const uint8_t> bytes, std::optional<uint64_t> eci) {
  if (!eci) return guess(bytes);
  switch (*eci) {
    case 0:
    case 2: return code_page_437(bytes);
    case 1:
    case 3:
    case 899: return latin1(bytes);
    case 4: return convert_honouring_bom(bytes, Charset::iso_8859_2);
    case 5: return convert_honouring_bom(bytes, Charset::iso_8859_3);
    case 6: return convert_honouring_bom(bytes, Charset::iso_8859_4);
    case 7: return convert_honouring_bom(bytes, Charset::iso_8859_5);
    case 8: return convert_honouring_bom(bytes, Charset::iso_8859_6);
    case 9: return convert_honouring_bom(bytes, Charset::iso_8859_7);
    case 10: return convert_honouring_bom(bytes, Charset::iso_8859_8);
    case 11: return c1_pass_through(bytes, Charset::windows_1254);
    case 12: return convert_honouring_bom(bytes, Charset::iso_8859_10);
    case 13: return c1_pass_through(bytes, Charset::windows_874);
    case 15: return convert_honouring_bom(bytes, Charset::iso_8859_13);
    case 16: return convert_honouring_bom(bytes, Charset::iso_8859_14);
    case 17: return convert_honouring_bom(bytes, Charset::iso_8859_15);
    case 18: return convert_honouring_bom(bytes, Charset::iso_8859_16);
    case 20: return convert_honouring_bom(bytes, Charset::shift_jis);
    case 21: return convert_honouring_bom(bytes, Charset::windows_1250);
    case 22: return convert_honouring_bom(bytes, Charset::windows_1251);
    case 23: return convert_honouring_bom(bytes, Charset::windows_1252);
    case 24: return convert_honouring_bom(bytes, Charset::windows_1256);
    case 25: return convert_honouring_bom(bytes, Charset::utf_16be);
    // Goes straight to the UTF-8 decoder, so a leading mark is kept as U+FEFF, unlike in the cases
    // that use `convert_honouring_bom`.
    case 26: return utf8(bytes);
    case 27:
    case 170: return ascii(bytes);
    case 28: return convert_honouring_bom(bytes, Charset::big5);
    case 29:
    case 31: return convert_honouring_bom(bytes, Charset::gbk);
    case 30: return convert_honouring_bom(bytes, Charset::euc_kr);
    case 32: return convert_honouring_bom(bytes, Charset::gb18030);
    case 33: return convert_honouring_bom(bytes, Charset::utf_16le);
    // The ECI fixes the byte order for UTF-32; a leading mark neither changes it nor is removed.
    case 34: return utf32(bytes, true);
    case 35: return utf32(bytes, false);
    // Unlisted numbers, such as 14 and 19, give no text; they do not fall back to guessing.
    default: return std::nullopt;
  }
}

}  // namespace barcode_multiformat::encoding
