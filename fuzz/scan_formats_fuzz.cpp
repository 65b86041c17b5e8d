// barcode_scan_formats on small images (at most 64 × 64): every pixel format, stride,
// length, option word and format mask from the input, and pixels that are raw bytes,
// bars (one row of widths repeated) or a module grid, so that the decoders are reached.
// Every status must be documented and never an internal failure; every result must read
// whole, with finite polygons, texts of their stated length and a JSON document.
#include <zint.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/support/fuzz.h"
#include "include/dravik.h"
#include "support/render.h"
#include "support/zint.h"

using dravik_fuzz::Input;

namespace {

constexpr uint32_t kMaxSide = 64;

// One scanner is created on the first run and reused by the later ones, so a run does not pay for
// creating it.
uint64_t scanner() {
  static const uint64_t handle = [] {
    uint64_t h = 0;
    FUZZ_CHECK(dravik_create(&h) == DRAVIK_OK);
    return h;
  }();
  return handle;
}

// The harness takes a byte modulo 3 as this value and the seeds write the enumerators, so the
// values must stay 0 to 2.
enum Fill : uint8_t { kRaw, kBars, kGrid };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t fill = in.u8() % 3;
  const uint32_t width = 1 + in.u8() % kMaxSide, height = 1 + in.u8() % kMaxSide;
  const uint8_t pf_selector = in.u8();
  // Selectors below 240 give 1, 3 or 4; the rest give 0 to 5, so that values outside that list
  // reach the call too.
  const uint32_t pixel_format = pf_selector < 240 ? (uint32_t[]){1, 3, 4}[pf_selector % 3] : pf_selector % 6;
  // Format 0 still gets one byte a pixel, so that the stride and the buffer are not empty.
  const uint32_t bpp = pixel_format ? pixel_format : 1;
  // The padding byte is read only when the first byte is a multiple of 4, so a seed that wants no
  // padding writes a single byte here.
  const uint64_t stride = uint64_t{width} * bpp + (in.u8() % 4 == 0 ? in.u8() % 9 : 0);
  const uint8_t length_selector = in.u8();
  const uint32_t options = in.u8() < 192 ? in.u8() % 32 : in.u32();
  const uint32_t formats = in.u8() < 192 ? DRAVIK_FORMAT_ALL : in.u32();
  // Dark stays below 128 and light at or above it, so the two cannot meet or swap.
  const uint8_t dark = in.u8() % 128, light = uint8_t(128 + in.u8() % 128);

  // Grey pixels, then copied into every channel (the fourth channel from the input).
  std::vector<uint8_t> grey(size_t(width) * height, light);
  if (fill == kRaw) {
    // The input may end early; pixels it does not reach keep the light value.
    const auto b = in.bytes(grey.size());
    std::copy(b.begin(), b.end(), grey.begin());
  } else if (fill == kBars) {
    const uint32_t x0 = in.u8() % 16;
    uint32_t x = x0;
    bool bar = true;
    // Bars and spaces alternate, beginning with a bar. When the input runs out, the rest of the
    // row stays light, and a bar that crosses the right edge is cut.
    while (x < width && !in.empty()) {
      const uint32_t w = 1 + in.u8() % 8;
      for (uint32_t i = x; i < std::min(width, x + w); ++i)
        for (uint32_t y = 0; y < height; ++y) grey[size_t(y) * width + i] = bar ? dark : light;
      x += w;
      bar = !bar;
    }
  } else {
    const uint32_t module = 1 + in.u8() % 4, x0 = in.u8() % 8, y0 = in.u8() % 8;
    const uint32_t cols = 1 + in.u8() % 64, rows = 1 + in.u8() % 64;
    std::vector<uint8_t> cells;
    dravik_fuzz::unpack_bits(in.bytes((size_t(cols) * rows + 7) / 8), size_t(cols) * rows, cells);
    for (uint32_t y = y0; y < height; ++y)
      for (uint32_t x = x0; x < width; ++x) {
        // The loops start at x0 and y0, so these unsigned differences cannot wrap. With module 2
        // and x0 = 4, columns 4 and 5 fall in cell 0 and column 6 in cell 1.
        const uint32_t r = (y - y0) / module, c = (x - x0) / module;
        if (r < rows && c < cols && cells[size_t(r) * cols + c]) grey[size_t(y) * width + x] = dark;
      }
  }
  // The last row needs no padding: width 10, 3 bytes a pixel, stride 32 and height 4 need 32 · 3 +
  // 30 = 126 bytes, not 128.
  const uint64_t full = stride * (height - 1) + uint64_t{width} * bpp;
  // The 16 spare bytes keep a length stated up to 8 past the full one inside the buffer.
  std::vector<uint8_t> pixels(stride * height + 16, 0xA5);
  const uint8_t alpha = in.u8();
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < bpp; ++c) pixels[y * stride + x * bpp + c] = c == 3 ? alpha : grey[size_t(y) * width + x];
  // Length: exact most of the time, else short or long by a little.
  const uint64_t length = length_selector < 224 ? full : full + (length_selector % 17) - 8;

  uint64_t result = 0;
  const uint32_t st = barcode_scan_formats(scanner(), pixels.data(), length, width, height, pixel_format, stride,
                                           options, formats, &result);
  // The handle comes from scanner() and is live, so a status that denies it is a failure as well.
  FUZZ_CHECK(st <= DRAVIK_CAPACITY_EXCEEDED && st != DRAVIK_INTERNAL_FAILURE && st != DRAVIK_NO_SUCH_HANDLE);
  if (st != DRAVIK_OK) {
    // A failed scan must leave the result at zero, so there is nothing to destroy on this path.
    FUZZ_CHECK(result == 0);
    return 0;
  }
  barcode_info info{};
  FUZZ_CHECK(barcode_result_info(result, &info) == DRAVIK_OK);
  if (options & DRAVIK_OPT_SINGLE_RESULT) FUZZ_CHECK(info.barcode_count <= 1);
  FUZZ_CHECK(info.unfinished <= 1 && info.localization_limited <= 1);
  for (uint64_t i = 0; i < info.barcode_count; ++i) {
    barcode_record rec{};
    FUZZ_CHECK(barcode_result_read(result, i, &rec) == DRAVIK_OK);
    FUZZ_CHECK(rec.format[0] != '\0' && rec.format[sizeof rec.format - 1] == '\0');
    for (double v : {rec.x0, rec.y0, rec.x1, rec.y1, rec.x2, rec.y2, rec.x3, rec.y3}) FUZZ_CHECK(std::isfinite(v));
    FUZZ_CHECK(rec.support >= 1);
    FUZZ_CHECK(rec.text_length < 1u << 20);
    // text_length leaves out the terminator, hence the extra byte. The filler is not zero, so the
    // NUL checked below must have been written by the call.
    std::vector<char> text(rec.text_length + 1, '\x7f');
    FUZZ_CHECK(barcode_result_copy_text(result, i, text.data(), text.size()) == DRAVIK_OK);
    FUZZ_CHECK(text.back() == '\0');
    // A buffer with room for the text but not for its terminator must be refused.
    if (rec.text_length > 0)
      FUZZ_CHECK(barcode_result_copy_text(result, i, text.data(), rec.text_length) == DRAVIK_BUFFER_TOO_SMALL);
  }
  // The index equal to the count is the first one past the end.
  barcode_record past{};
  FUZZ_CHECK(barcode_result_read(result, info.barcode_count, &past) == DRAVIK_INVALID_ARGUMENT);
  std::string json(info.json_length + 1, '\x7f');
  FUZZ_CHECK(barcode_result_copy_json(result, json.data(), json.size()) == DRAVIK_OK);
  FUZZ_CHECK(json.back() == '\0');
  // The terminator is not part of the document and is removed before parsing. The parser is told
  // not to throw, so bad JSON shows up as a discarded value.
  json.pop_back();
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  FUZZ_CHECK(!doc.is_discarded() && doc.is_object());
  FUZZ_CHECK(barcode_result_destroy(result) == DRAVIK_OK);
  // The first call frees the result; the second proves that its handle is no longer accepted.
  FUZZ_CHECK(barcode_result_destroy(result) == DRAVIK_NO_SUCH_HANDLE);
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // Writes the bytes in the order the harness reads them: fill, sizes less one, pixel format, no
  // stride padding, exact length, option word 4, all formats, dark 20 and light 228. A change to
  // those reads must be made here too.
  auto header = [](Seed& s, uint8_t fill, uint8_t w, uint8_t h, uint8_t pf) {
    s.u8(fill).u8(uint8_t(w - 1)).u8(uint8_t(h - 1)).u8(pf).u8(1).u8(0).u8(0).u8(4).u8(0).u8(20).u8(100);
  };
  // Linear symbols as bars: widths of one pixel a module (one byte each, minus one).
  const std::pair<int, std::string> linear[] = {{BARCODE_EANX, "5901234"},   {BARCODE_CODE128, "F1"},
                                                {BARCODE_CODE39, "A1"},       {BARCODE_C25INTER, "1234"},
                                                {BARCODE_CODABAR, "A12B"},    {BARCODE_CODE93, "F1"},
                                                {BARCODE_DBAR_OMN, "0123456789012"}};
  for (const auto& [symbology, text] : linear) {
    const auto symbol = dravik_test::zint_encode(symbology, text);
    if (!symbol) continue;
    for (uint8_t pf : {0, 1, 2}) {
      Seed s;
      header(s, kBars, 64, 24, pf);
      // The left margin, x0, of six light pixels; the widths after it start with a bar.
      s.u8(6);
      for (int w : dravik_test::module_runs(dravik_test::zint_row(*symbol))) s.u8(uint8_t(w - 1));
      s.u8(7);
      out.push_back(s);
    }
  }
  // Matrix symbols as module grids at two pixels a module.
  const std::pair<int, std::string> matrix[] = {{BARCODE_QRCODE, "fuzz"}, {BARCODE_DATAMATRIX, "fuzz"},
                                                {BARCODE_AZTEC, "fuzz"},  {BARCODE_MICROQR, "12"}};
  for (const auto& [symbology, text] : matrix) {
    const auto symbol = dravik_test::zint_encode(symbology, text);
    if (!symbol) continue;
    const auto& m = symbol->matrix;
    Seed s;
    header(s, kGrid, 64, 64, 0);
    // Module size 2, offsets of 4, then the grid size less one and its cells. The 60 pixels after
    // the offset hold up to 30 modules each way.
    s.u8(1).u8(4).u8(4).u8(uint8_t(m.cols - 1)).u8(uint8_t(m.rows - 1)).append(dravik_fuzz::pack_bits(m.dark));
    // The harness reads the alpha byte after the cells, even when the format has no fourth
    // channel.
    s.u8(255);
    out.push_back(s);
  }
  Seed raw;
  header(raw, kRaw, 8, 8, 2);
  for (int i = 0; i < 8 * 8; ++i) raw.u8(uint8_t(i * 29));
  out.push_back(raw);
}
