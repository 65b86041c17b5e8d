// The linear readers on arbitrary run-width lines: the walk over a whole line with any
// format mask, and each reader of the table at any dark start. Seeds are libzint rows
// of every linear symbology turned into runs.
#include <zint.h>

#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz.h"
#include "multiformat/linear/framework.h"
#include "support/render.h"
#include "support/zint.h"

using namespace barcode_multiformat::linear;
using dravik_fuzz::Input;

namespace {

constexpr std::string_view kFormats[] = {"EAN13", "UPCA", "EAN8", "UPCE", "Code128", "Code39", "ITF",
                                         "Codabar", "Code93", "DataBar", "DataBarExpanded"};

bool known_format(const char* format) {
  for (std::string_view f : kFormats)
    if (format && f == format) return true;
  return false;
}

void check_read(const Read& r, std::span<const float> runs, bool dark_first, bool finite) {
  FUZZ_CHECK(known_format(r.format));
  FUZZ_CHECK(r.start < r.end && r.end <= runs.size());
  FUZZ_CHECK((r.start % 2 == 0) == dark_first);  // a symbol starts with a bar
  FUZZ_CHECK(r.decoded ? !r.text.empty() : r.text.empty());
  // Every character of every symbology takes at least one run (two digits per three runs
  // in the densest sets); a UTF-8 character at most two bytes from one byte value.
  FUZZ_CHECK(r.text.size() <= 2 * (r.end - r.start) + 2);
  if (r.add_on) {
    FUZZ_CHECK(r.add_on->size() == 2 || r.add_on->size() == 5);
    for (char c : *r.add_on) FUZZ_CHECK(c >= '0' && c <= '9');
  }
  if (finite) FUZZ_CHECK(r.error >= 0.0f && std::isfinite(r.error));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.u8();
  uint32_t formats = in.u32();
  const bool dark_first = in.flag();
  const bool keep_located = in.flag();
  // Widths: quarter pixels from one byte each; or raw float bits (zero, negative, NaN).
  const bool raw = mode >= 224;
  static std::vector<float> runs;
  runs.clear();
  bool finite = true;
  while (!in.empty() && runs.size() < 2048) {
    const float w = raw ? in.f32() : float(in.u8()) * 0.25f;
    finite = finite && std::isfinite(w) && w >= 0.0f;
    runs.push_back(w);
  }
  bool truncated = false;
  if (mode % 2 == 0) {
    const auto reads = decode_impl(runs, dark_first, formats, keep_located, truncated);
    size_t previous_end = 0;
    for (const Read& r : reads) {
      check_read(r, runs, dark_first, finite);
      FUZZ_CHECK(r.start >= previous_end);  // line order, no overlap
      previous_end = r.decoded ? r.end : r.start + 1;
    }
    return 0;
  }
  // One reader of the table at one dark start.
  const Attempt table[] = {readers().ean_upc, readers().code128, readers().code39, readers().code93,
                           readers().expanded, readers().databar, readers().itf, readers().codabar};
  const Attempt attempt = table[(mode / 2) % 8];
  if (!attempt || runs.empty()) return 0;
  const size_t first = dark_first ? 0 : 1;
  const size_t start = first + 2 * ((formats >> 20) % (runs.size() / 2 + 1));
  if (start >= runs.size()) return 0;
  formats |= bits::kEanUpc;
  Read read;
  const AttemptLine line{runs, formats, keep_located, &truncated, &read};
  const Outcome outcome = attempt(line, start);
  if (outcome != Outcome::kNone) {
    FUZZ_CHECK(read.decoded == (outcome == Outcome::kDecoded));
    check_read(read, runs, dark_first, finite);
    FUZZ_CHECK(read.start == start);
  }
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  struct Case {
    int symbology;
    std::string data;
    int mode = DATA_MODE;
  };
  const std::vector<Case> cases = {
      {BARCODE_EANX, "5901234123457"},    {BARCODE_EANX, "5901234123457+12"}, {BARCODE_EANX, "5901234123457+12345"},
      {BARCODE_EANX, "96385074"},         {BARCODE_UPCA, "01234567890"},      {BARCODE_UPCE, "0123456"},
      {BARCODE_CODE128, "Fuzz-128 \x7f"}, {BARCODE_CODE128, "123456789012"},  {BARCODE_CODE39, "CODE 39"},
      {BARCODE_EXCODE39, "mixed"},        {BARCODE_CODE93, "CODE93 x"},       {BARCODE_C25INTER, "12345678"},
      {BARCODE_CODABAR, "A123456B"},      {BARCODE_DBAR_OMN, "0123456789012"},
      {BARCODE_DBAR_EXP, "[01]98898765432106[3103]001750", GS1_MODE},
      {BARCODE_GS1_128, "[01]98898765432106", GS1_MODE},
  };
  for (const Case& c : cases) {
    dravik_test::ZintOptions options;
    options.input_mode = c.mode;
    const auto symbol = dravik_test::zint_encode(c.symbology, c.data, options);
    if (!symbol) continue;
    const auto widths = dravik_test::module_runs(dravik_test::zint_row(*symbol));
    // The line walk (all formats), then the table entry that reads the symbology.
    for (uint8_t mode : {uint8_t(0), uint8_t(1)}) {
      Seed s;
      s.u8(mode).u32(0xE1FF).u8(0).u8(1);
      s.u8(80);  // light quiet zone of 20 px
      for (int w : widths) s.u8(uint8_t(std::min(255, w * 8)));  // two pixels a module
      s.u8(80);
      out.push_back(s);
    }
  }
}
