// The DataBar Expanded payload decoder over any data character values: the encodation
// methods, the general-purpose compaction and the arbitration between the two readings
// of FNC1.
#include <vector>

#include "fuzz/support/fuzz.h"
#include "multiformat/expanded_payload.h"

using namespace barcode_multiformat;
using dravik_fuzz::Input;

namespace {

bool element_text(const std::string& text) {
  for (char c : text)
    if (!(c == expanded::kFnc1 || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const bool any_value = in.flag();  // else 12-bit values, as the symbol characters give
  static std::vector<uint64_t> characters;
  characters.resize(in.length(64, 24));
  for (auto& c : characters) c = any_value ? in.u64() : in.u16() & 0xFFF;
  const auto numeric = expanded::payload_mode(characters, true);
  const auto alpha = expanded::payload_mode(characters, false);
  for (const auto* text : {&numeric, &alpha}) {
    if (!*text) continue;
    FUZZ_CHECK(element_text(**text));
    // A 12-bit character yields at most four characters of text (three 7-bit numeric
    // pairs, or a compressed field's digits), plus the fixed identifiers.
    FUZZ_CHECK((*text)->size() <= 4 * characters.size() + 32);
  }
  // The text is the reading that returns to numeric mode, unless only the other one is a
  // known element string.
  const auto chosen = expanded::payload(characters);
  const bool only_alpha_known = alpha && expanded::known_gs1(*alpha) && (!numeric || !expanded::known_gs1(*numeric));
  FUZZ_CHECK(chosen == (only_alpha_known ? alpha : numeric));
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // Method bits at the front of the first character select the encodation: one seed per
  // leading pattern (general purpose "00", GTIN "1", the weight and date methods), with
  // numeric, alphanumeric and ISO/IEC 646 bodies from 12-bit patterns.
  const std::vector<std::vector<uint16_t>> streams = {
      {0x0C00, 0x1234, 0x0567, 0x089A},          // 1-bit method 1: GTIN + general field
      {0x0000, 0x0123, 0x0456, 0x0789, 0x0ABC},  // method 00: general field from numeric
      {0x0200, 0x0FFF, 0x0800, 0x0400},          // 0100 (3103 weight)
      {0x0280, 0x0123, 0x0456, 0x0789, 0x0111},  // 0101 (3202/3203)
      {0x0380, 0x0222, 0x0333, 0x0444, 0x0555, 0x0666},  // 0111 000 family (date variants)
      {0x0300, 0x0F0F, 0x00F0, 0x0A0A, 0x0505},          // 01100 (392x price)
      {0x0340, 0x0F0F, 0x00F0, 0x0A0A, 0x0505, 0x0777},  // 01101 (393x price with currency)
      {0x0000, 0x0000, 0x07C0, 0x0F80, 0x01F0, 0x03E0},  // numeric, latch to alphanumeric, ISO 646
  };
  for (const auto& s : streams) {
    Seed seed;
    seed.u8(0).u8(0).u8(uint8_t(s.size()));
    for (uint16_t c : s) seed.u16(c);
    out.push_back(seed);
  }
}
