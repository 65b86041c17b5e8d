// Payload text by ECI and the converter: any bytes under any ECI (and none), and under
// every character set of the converter.
#include <vector>

#include "fuzz/support/fuzz.h"
#include "multiformat/encoding.h"

using namespace barcode_multiformat;
using dravik_fuzz::Input;

namespace {
constexpr unsigned kCharsets = unsigned(encoding::Charset::gb18030) + 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t selector = in.u8();
  const auto bytes = in.rest();
  if (selector < 128) {
    // An ECI: 0 … 1023 mostly (every assigned one and gaps), else any 32-bit number, or none.
    std::optional<uint64_t> eci;
    if (selector < 120) eci = (uint64_t(selector) << 3 | (bytes.empty() ? 0 : bytes[0] & 7));
    else if (selector < 124) eci = 800 + (bytes.empty() ? 0 : bytes[0]);
    else if (selector < 126 && bytes.size() >= 4) eci = uint64_t(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    const auto text = encoding::decode(bytes, eci);
    if (!eci) FUZZ_CHECK(text.has_value());
    if (text) {
      FUZZ_CHECK(dravik_fuzz::valid_utf8(*text));
      FUZZ_CHECK(text->size() <= 3 * bytes.size());
    }
    return 0;
  }
  const auto charset = encoding::Charset(selector % kCharsets);
  const auto text = encoding::convert(bytes, charset);
  if (!text) return 0;
  FUZZ_CHECK(dravik_fuzz::valid_utf8(*text));
  FUZZ_CHECK(text->size() <= 3 * bytes.size());
  if (charset == encoding::Charset::utf_8) {
    FUZZ_CHECK(std::string_view(*text) == std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // Text in each family of character sets, under its ECI and through the converter.
  struct Case {
    uint8_t selector;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {126, "plain ASCII"},                                // no ECI: guessed
      {126, "\xe6\xbc\xa2\xe5\xad\x97"},                   // no ECI: UTF-8
      {126, "\x8a\xbf\x8e\x9a"},                           // no ECI: Shift_JIS
      {126, "\xfe\xff\x00\x41"},                           // no ECI: byte-order mark
      {3, "\x1a\xe9\xe8"},                                 // ECI 26 (UTF-8 needs bytes[0] & 7 == 2)
      {0, "\x03\xb0\xb1"},                                 // ECI 3 (ISO-8859-1)
      {2, "\x04\xa1\xb1"},                                 // ECI 20 (Shift_JIS)
      {3, "\x00\x00\x41\xd8\x3d\xde\x00"},                 // ECI 24 / 25 region
      {3, "\x04\xa4\x40"},                                 // ECI 28 (Big5)
      {3, "\x05\xb0\xa1"},                                 // ECI 29 (GB 2312)
      {3, "\x06\xb0\xa1"},                                 // ECI 30 (EUC-KR)
      {3, "\x00\x81\x30\x81\x30"},                         // ECI 32 (GB 18030)
      {120, "\x63\x41\x42"},                               // ECI 899
      {128 + uint8_t(encoding::Charset::windows_1252), "\x80\x9f"},
      {128 + uint8_t(encoding::Charset::shift_jis), "\x81\x40\xa1\xe0\x40"},
      {128 + uint8_t(encoding::Charset::gb18030), "\x84\x31\xa4\x39\x81\x30\x81\x30"},
      {128 + uint8_t(encoding::Charset::utf_16le), "\x3d\xd8\x00\xde"},
      {128 + uint8_t(encoding::Charset::big5), "\x87\x40\xa4\x40"},
      {128 + uint8_t(encoding::Charset::euc_kr), "\x81\x41\xb0\xa1"},
  };
  for (const Case& c : cases) {
    Seed s;
    s.u8(c.selector).append(c.bytes);
    out.push_back(s);
  }
}
