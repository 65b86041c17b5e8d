// Payload text by ECI: turns the payload bytes of one segment of a matrix or stacked
// symbol into text, under the ECI (Extended Channel Interpretation) number in force, or
// by guessing when the symbol named none.
//
// The legacy character sets are decoded by the project's own converter, which follows
// the decoders and indexes of the WHATWG Encoding Standard in its fatal error mode: the
// first malformed or unmapped input ends the decoding without text. It reads no file and
// no environment setting; its tables are compiled in (encoding_tables.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace barcode_multiformat::encoding {

// The character sets of the converter, by their WHATWG names. GBK shares the gb18030
// decoder.
enum class Charset : uint8_t {
  iso_8859_2,
  iso_8859_3,
  iso_8859_4,
  iso_8859_5,
  iso_8859_6,
  iso_8859_7,
  iso_8859_8,
  iso_8859_10,
  iso_8859_13,
  iso_8859_14,
  iso_8859_15,
  iso_8859_16,
  windows_874,
  windows_1250,
  windows_1251,
  windows_1252,
  windows_1254,
  windows_1256,
  shift_jis,
  utf_8,
  utf_16le,
  utf_16be,
  big5,
  gbk,
  euc_kr,
  gb18030,
};

// The text (UTF-8) of one segment's payload bytes. With an ECI the character set is
// the ECI's; absent when the bytes are not valid in it or the ECI is not supported.
// Without an ECI the text is guessed (valid UTF-8 as is, else by byte-order mark or as
// Shift_JIS, else ISO-8859-1) and is never absent.
std::optional<std::string> decode(std::span<const uint8_t> bytes, std::optional<uint64_t> eci);

// The converter: the bytes decoded in one character set, without byte-order-mark
// handling, as UTF-8; absent when any malformed or unmapped input is met.
std::optional<std::string> convert(std::span<const uint8_t> bytes, Charset charset);

}  // namespace barcode_multiformat::encoding
