// Hostile and random inputs through the exported C functions of the very-high library,
// loaded with dlopen as a host would: every call returns one of its documented values,
// every result is readable and every document parses. Seeded, bounded and fast; meant to
// run under the address and undefined-behaviour sanitizers as well.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/dravik_stages.h"
#include "support/image.h"
#include "support/library.h"
#include "support/render.h"
#include "support/scan_fixtures.h"
#include "support/zint.h"

using namespace dravik_test;

namespace {

// scan_and_read accepts a status up to this one, so it has to stay the highest code.
constexpr uint32_t kMaxStatus = DRAVIK_CAPACITY_EXCEEDED;
constexpr uint32_t kAllFormatBits = DRAVIK_FORMAT_ALL;
// Random cases draw rng() % 32, that is each combination of the low five option bits. 0x1F further
// down sets all five at once.
constexpr uint32_t kOptionWords = 32;  // option words 0..31
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The third argument turns exceptions off, so malformed text yields a discarded value and a plain
// false instead of ending the test with a throw.
bool parses(const std::string& text) { return !nlohmann::json::parse(text, nullptr, false).is_discarded(); }

// The library is declared before the API table because members are initialised in that order and
// the table is built from *lib.
struct Loaded {
  std::unique_ptr<Library> lib = Library::fresh(DRAVIK_LIB_VERY_HIGH);
  ScanApi api{*lib};
};

// A scanner that is replaced when a caught internal failure leaves it failed.
struct Scanner {
  // Held by reference, so the Loaded that owns the table must outlive the scanner. The tests
  // declare it first for that reason.
  const ScanApi& api;
  uint64_t handle = 0;
  explicit Scanner(const ScanApi& a) : api(a) { renew(); }
  ~Scanner() { api.destroy(handle); }
  void renew() {
    if (handle) api.destroy(handle);
    // Cleared before the create call, so that a create that fails without writing a handle does
    // not leave the destroyed one here to be destroyed again.
    handle = 0;
    EXPECT_EQ(api.create(&handle), DRAVIK_OK);
  }
};

// What the scans of a test saw, so that a test can show it reached the decoders.
struct Tally {
  // Counted only once the result's summary was read, so refused inputs leave both fields alone.
  int scanned = 0;  // status 0
  uint64_t barcodes = 0;
};

// Scans the bytes and checks that the status is documented and that a result can be read
// whole: summary, every record and text, and the JSON document.
void scan_and_read(Scanner& scanner, const std::vector<uint8_t>& bytes, uint64_t length, uint64_t width,
                   uint64_t height, uint32_t pixel_format, uint64_t stride, uint32_t options, uint32_t formats,
                   const std::string& what, Tally& tally) {
  // Names the case in each failure below, since the assertions are shared by hundreds of scans. A
  // failed ASSERT leaves only this helper; the calling test goes on with its next case.
  SCOPED_TRACE(what);
  const ScanApi& a = scanner.api;
  // Starts at zero so that the check after a refusal can show that no handle was given out.
  uint64_t result = 0;
  // The length is passed apart from the vector's own size, so a caller can claim more bytes than
  // exist. An empty vector becomes a null pointer.
  const uint32_t status = a.scan_formats(scanner.handle, bytes.empty() ? nullptr : bytes.data(), length, width,
                                         height, pixel_format, stride, options, formats, &result);
  ASSERT_LE(status, kMaxStatus);
  // An internal failure is a documented status but still fails the test. The scanner is then
  // replaced so that the remaining cases do not run on a failed one.
  EXPECT_NE(status, DRAVIK_INTERNAL_FAILURE);
  if (status == DRAVIK_INTERNAL_FAILURE) scanner.renew();
  if (status != DRAVIK_OK) {
    EXPECT_EQ(result, 0u);
    return;
  }
  barcode_info info{};
  ASSERT_EQ(a.result_info(result, &info), DRAVIK_OK);
  ++tally.scanned;
  tally.barcodes += info.barcode_count;
  for (uint64_t i = 0; i < info.barcode_count; ++i) {
    barcode_record rec{};
    ASSERT_EQ(a.result_read(result, i, &rec), DRAVIK_OK);
    // The last byte of the field must be NUL, so the format can be read as a C string whatever its
    // length.
    EXPECT_EQ(rec.format[sizeof rec.format - 1], '\0');
    // One byte more than the text, for the terminator. The 0x7f filling means that a NUL at the
    // end can only have been written by the call.
    std::string text(rec.text_length + 1, '\x7f');
    ASSERT_EQ(a.copy_text(result, i, text.data(), text.size()), DRAVIK_OK);
    EXPECT_EQ(text.back(), '\0');
  }
  // Records run from 0 to barcode_count - 1, so the count itself is the first index that must be
  // refused. With no barcodes that is index 0.
  barcode_record past{};
  EXPECT_EQ(a.result_read(result, info.barcode_count, &past), DRAVIK_INVALID_ARGUMENT);
  std::string json(info.json_length + 1, '\x7f');
  ASSERT_EQ(a.copy_json(result, json.data(), json.size()), DRAVIK_OK);
  EXPECT_EQ(json.back(), '\0');
  // The terminator was counted in the buffer but is not part of the document.
  json.pop_back();
  EXPECT_TRUE(parses(json)) << json;
  EXPECT_EQ(a.result_destroy(result), DRAVIK_OK);
}

// ---- Image contents ------------------------------------------------------------------

enum class Fill { Random, Black, White, Stripes, Checker, Symbol, FittedSymbol, RandomBars };
// Must equal the number of Fill enumerators: a random case casts rng() % kFills to Fill, so an
// enumerator past this count would never be drawn.
constexpr uint32_t kFills = 8;

// The two defaulted fields let plain rows stop after the input mode. A structapp_count of 0 leaves
// structured append unset.
struct SymbolCase {
  int symbology;
  std::string data;
  int input_mode;
  int eci = 0;
  int structapp_count = 0;
};

// Bytes no text should pass through unescaped: NUL, controls, quote, backslash, DEL, stray
// UTF-8 continuation and lead bytes.
const std::string kHostileBytes("A\0\x01\x1f\"\\\x7f\x80\xc3\xff\n\tZ", 13);

// Rows with embedded NULs are built as std::string with an explicit length, because a bare literal
// would end at its first NUL.
const std::vector<SymbolCase>& symbol_cases() {
  static const std::vector<SymbolCase> cases = {
      {BARCODE_EANX, "5901234123457", DATA_MODE},
      {BARCODE_EANX, "5901234123457+12", DATA_MODE},
      {BARCODE_EANX, "96385074", DATA_MODE},
      {BARCODE_UPCA, "01234567890", DATA_MODE},
      {BARCODE_UPCE, "0123456", DATA_MODE},
      {BARCODE_CODE128, "ROBUST-128", DATA_MODE},
      {BARCODE_CODE39, "CODE39", DATA_MODE},
      {BARCODE_CODE93, "CODE93", DATA_MODE},
      {BARCODE_C25INTER, "12345678", DATA_MODE},
      {BARCODE_CODABAR, "A123456B", DATA_MODE},
      {BARCODE_DBAR_OMN, "0123456789012", DATA_MODE},
      {BARCODE_DBAR_EXP, "[01]98898765432106[3103]001750", GS1_MODE},
      {BARCODE_QRCODE, "robustness", DATA_MODE},
      {BARCODE_DATAMATRIX, "robustness", DATA_MODE},
      {BARCODE_PDF417, "robustness", DATA_MODE},
      {BARCODE_AZTEC, "robustness", DATA_MODE},
      {BARCODE_MAXICODE, "robustness", DATA_MODE},
      {BARCODE_QRCODE, kHostileBytes, DATA_MODE},
      {BARCODE_QRCODE, "\xc3\xa9\"\\ \xe6\xbc\xa2\xe5\xad\x97", UNICODE_MODE, 26},
      {BARCODE_QRCODE, "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa", UNICODE_MODE},
      {BARCODE_QRCODE, kHostileBytes, DATA_MODE, 899},
      {BARCODE_QRCODE, "part one", DATA_MODE, 0, 2},
      {BARCODE_DATAMATRIX, kHostileBytes, DATA_MODE},
      {BARCODE_DATAMATRIX, "[01]09501101530003[17]140704[10]AB-123", GS1_MODE},
      {BARCODE_AZTEC, kHostileBytes, DATA_MODE},
      {BARCODE_PDF417, kHostileBytes, DATA_MODE},
      {BARCODE_CODE128, std::string("\0\x01\x02\t\"\\\x7f", 7), DATA_MODE},
      {BARCODE_CODE128, "caf\xe9 \xff\x80\xa0", DATA_MODE},
      {BARCODE_MAXICODE, kHostileBytes, DATA_MODE},
  };
  return cases;
}

// The module matrices of the symbol table, encoded once.
const std::vector<ModuleMatrix>& symbol_matrices() {
  // Built by a lambda on the first call and kept for the whole run, so the symbols are encoded
  // once and the returned reference stays valid. A refusal by libzint is reported in whichever
  // test calls first.
  static const std::vector<ModuleMatrix> matrices = [] {
    std::vector<ModuleMatrix> out;
    for (const SymbolCase& c : symbol_cases()) {
      ZintOptions options;
      options.input_mode = c.input_mode;
      options.eci = c.eci;
      // Marks the symbol as the first of a set, so the "part one" row becomes part 1 of 2.
      if (c.structapp_count) {
        options.structapp_index = 1;
        options.structapp_count = c.structapp_count;
      }
      auto m = zint_matrix(c.symbology, c.data, options, 12);
      EXPECT_TRUE(m) << "libzint refused symbology " << c.symbology;
      // A refused symbol is left out, so positions here need not match those in symbol_cases().
      // Callers index this list by its own size.
      if (m) out.push_back(std::move(*m));
    }
    return out;
  }();
  return matrices;
}

// In modules on each side. The frame size and the render style both use it, so changing only one
// of them would leave the symbol off its intended margin.
constexpr int kFittedQuietZone = 10;

// A symbol of the table and the scale at which a frame holds it whole.
struct Fitted {
  // A width and height of 0 mean that no symbol was chosen, and the caller then draws a frame size
  // of its own.
  size_t matrix = 0;
  double px_per_module = 2.0;
  uint32_t width = 0, height = 0;
};

// A random symbol of the table at 2 or 3 pixels a module, in a frame of at most `max_pixels`.
Fitted fitted_frame(std::mt19937& rng, uint64_t max_pixels = std::numeric_limits<uint64_t>::max()) {
  // Draws again until a symbol fits, so max_pixels has to leave room for at least one symbol of
  // the table or the loop does not end. A 21 x 21 matrix at 2 pixels a module gives (21 + 20) * 2
  // = 82 pixels a side, or 6724 in all; at 3 pixels it gives 123 a side and 15129.
  for (;;) {
    Fitted f;
    f.matrix = rng() % symbol_matrices().size();
    f.px_per_module = rng() % 2 ? 2.0 : 3.0;
    const ModuleMatrix& m = symbol_matrices()[f.matrix];
    f.width = static_cast<uint32_t>((m.cols + 2 * kFittedQuietZone) * f.px_per_module);
    f.height = static_cast<uint32_t>((m.rows + 2 * kFittedQuietZone) * f.px_per_module);
    // Widened before the multiplication, so that the product is not cut to 32 bits.
    if (uint64_t{f.width} * f.height <= max_pixels) return f;
  }
}

// A grey canvas of the given fill; symbols are drawn small (down to one pixel a module),
// rotated, and placed so that they may run over the border.
Canvas fill_canvas(Fill fill, uint32_t width, uint32_t height, std::mt19937& rng, const Fitted& fitted = {}) {
  // Starts white, which is all that Fill::White needs. Only Fill::FittedSymbol reads the fitted
  // argument, and it expects one that came from fitted_frame together with its width and height.
  Canvas canvas(width, height, 255.0f);
  // Draws int because the standard distribution is not defined for 8-bit types.
  std::uniform_int_distribution<int> byte(0, 255);
  switch (fill) {
    case Fill::Random:
      for (float& v : canvas.v) v = static_cast<float>(byte(rng));
      break;
    case Fill::Black:
      for (float& v : canvas.v) v = 0.0f;
      break;
    case Fill::White:
      break;
    case Fill::Stripes: {
      // The parity of coordinate / period picks the colour. With a period of 3, pixels 0 to 2 are
      // white, 3 to 5 black, and so on.
      const uint32_t period = std::uniform_int_distribution<uint32_t>(1, 6)(rng);
      const bool vertical = rng() & 1u;
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) canvas.at(x, y) = (((vertical ? x : y) / period) & 1u) ? 0.0f : 255.0f;
      break;
    }
    case Fill::Checker: {
      // Adding the two cell indexes flips the parity at each step to the side or down, which gives
      // the board pattern.
      const uint32_t cell = std::uniform_int_distribution<uint32_t>(1, 5)(rng);
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) canvas.at(x, y) = ((x / cell + y / cell) & 1u) ? 0.0f : 255.0f;
      break;
    }
    case Fill::Symbol: {
      const auto& matrices = symbol_matrices();
      const ModuleMatrix& m = matrices[rng() % matrices.size()];
      // 1.0 is listed twice, so two draws in five use the smallest scale.
      const double px_per_module = std::array{1.0, 1.0, 1.5, 2.0, 3.0}[rng() % 5];
      const double degrees = std::uniform_real_distribution<double>(-30.0, 30.0)(rng);
      // The centre may lie up to a quarter of the frame outside it: for a width of 200, from -50
      // to 250. Symbols are thus cut at the border or missing altogether.
      const double cx = std::uniform_real_distribution<double>(-0.25, 1.25)(rng) * width;
      const double cy = std::uniform_real_distribution<double>(-0.25, 1.25)(rng) * height;
      RenderStyle style;
      // 0, 5 or 10 modules, so some symbols come without any quiet zone.
      style.quiet_zone = static_cast<int>(rng() % 3) * 5;
      style.supersample = 2;
      render(canvas, m, Homography::placed(m.cols, m.rows, px_per_module, degrees, cx, cy), style);
      break;
    }
    case Fill::RandomBars: {
      // Bars of random widths across the frame, perhaps tilted: every line looks like a bar code.
      std::vector<float> bars;
      // The furthest lookup below is x + y = (width - 1) + (height - 1), which is less than width
      // + height, so a list of at least this length covers each slope.
      const uint32_t span = width + height;
      // Colours alternate with each bar added. The last bar may run past the span, which does no
      // harm as only the covered part is read.
      for (bool dark = true; bars.size() < span; dark = !dark)
        bars.insert(bars.end(), std::uniform_int_distribution<size_t>(1, 6)(rng), dark ? 0.0f : 255.0f);
      const uint32_t slope = rng() % 3;  // 0 upright, 1 one pixel a row, 2 one pixel every 4 rows
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) canvas.at(x, y) = bars[x + (slope == 0 ? 0 : slope == 1 ? y : y / 4)];
      break;
    }
    case Fill::FittedSymbol: {
      // A whole symbol with its quiet zone filling the frame (see fitted_frame), so that reads happen.
      ModuleMatrix m = symbol_matrices()[fitted.matrix];
      // A third of the symbols lose some modules, so that the decoders see damaged codewords.
      if (rng() % 3 == 0) {
        // Between 0.5 % and 8 % of the modules flip. At 20 per mille a 21 x 21 symbol loses about
        // 9 of its 441. The matrix is a copy, so the shared table stays intact for later cases.
        const uint32_t per_mille = std::uniform_int_distribution<uint32_t>(5, 80)(rng);
        for (uint8_t& d : m.dark)
          if (rng() % 1000 < per_mille) d ^= 1u;
      }
      RenderStyle style;
      style.quiet_zone = kFittedQuietZone;
      style.supersample = 2;
      const double degrees = std::uniform_real_distribution<double>(-5.0, 5.0)(rng);
      render(canvas, m, Homography::placed(m.cols, m.rows, fitted.px_per_module, degrees, width / 2.0, height / 2.0),
             style);
      // The blur comes first so that the noise stays sharp from pixel to pixel; the other way
      // round it would be smoothed away. The noise seed comes from the same generator, which keeps
      // the case repeatable.
      if (rng() % 3 == 0) {
        gaussian_blur(canvas, std::uniform_real_distribution<double>(0.4, 1.5)(rng));
        add_noise(canvas, 8.0, static_cast<uint32_t>(rng()));
      }
      break;
    }
  }
  return canvas;
}

// The symbology mask of a random case: mostly accepted masks (every bit, random subsets),
// sometimes one bit of any position, a random word or all ones.
uint32_t random_mask(std::mt19937& rng) {
  // Four of the eight values fall to the default and give the full mask. The random subset in case
  // 3 may also come out as 0.
  switch (rng() % 8) {
    case 0: return 1u << (rng() % 32);
    case 1: return static_cast<uint32_t>(rng());
    case 2: return 0xFFFFFFFFu;
    case 3: return static_cast<uint32_t>(rng()) & kAllFormatBits;
    default: return kAllFormatBits;
  }
}

// The canvas as pixel bytes of the given format and stride, with padding bytes random.
std::vector<uint8_t> to_bytes(const Canvas& canvas, uint32_t channels, uint64_t stride, uint64_t length,
                              std::mt19937& rng) {
  // Allocated at exactly the stated length, so that a read past it leaves the heap block and the
  // address sanitizer can report it.
  std::vector<uint8_t> bytes(length);
  // Fills the whole buffer first. The rows copied below cover their own bytes, and what stays
  // random is the padding between rows and the tail.
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  Image image = to_image(canvas, channels);
  // A third of the colour images get channels that disagree (and a random alpha).
  if (channels > 1 && rng() % 3 == 0) {
    // Each byte gets its own shift, so the channels of one pixel drift apart. The sum is an int
    // and is clamped before it is narrowed, otherwise 250 + 60 would wrap to 54.
    std::uniform_int_distribution<int> shift(-60, 60);
    for (uint8_t& v : image.pixels) v = static_cast<uint8_t>(std::clamp(v + shift(rng), 0, 255));
  }
  for (uint32_t y = 0; y < canvas.height; ++y) {
    // A short length cuts the image instead of overrunning the buffer. For 10 x 4 grey pixels at
    // stride 12, 3 * 12 + 10 = 46 bytes are needed; with 45, the last row starts at 36 and copies
    // 9 of its 10 bytes.
    const uint64_t offset = y * stride;
    if (offset >= length) break;
    const uint64_t n = std::min<uint64_t>(image.stride, length - offset);
    std::memcpy(bytes.data() + offset, image.row(y), n);
  }
  return bytes;
}

TEST(Robustness, ScanFormatsOnRandomAndHostileImages) {
  Loaded l;
  // One scanner serves all the cases, so state left by one frame would show in the next.
  Scanner scanner(l.api);
  // The whole run hangs on this one sequence. A draw added or removed anywhere in the loop or its
  // helpers changes the cases that follow.
  std::mt19937 rng(20261215);
  constexpr int kCases = 160;
  Tally tally;
  constexpr std::array kPixelFormats{1u, 3u, 4u};
  for (int i = 0; i < kCases; ++i) {
    const Fill fill = static_cast<Fill>(rng() % kFills);
    const Fitted fitted = fill == Fill::FittedSymbol ? fitted_frame(rng) : Fitted{};
    // Only a fitted symbol brings its own size; the zero width of an empty Fitted selects a random
    // one.
    const uint32_t width = fitted.width ? fitted.width : std::uniform_int_distribution<uint32_t>(3, 200)(rng);
    const uint32_t height = fitted.height ? fitted.height : std::uniform_int_distribution<uint32_t>(3, 200)(rng);
    const uint32_t channels = kPixelFormats[rng() % kPixelFormats.size()];
    const uint64_t row_bytes = uint64_t{width} * channels;
    // Tight rows, rows padded by 1 to 61 bytes, or rows seven times as wide. The padding is drawn
    // even when it is not used, so the generator advances equally for each choice.
    const uint64_t stride = std::array<uint64_t, 3>{row_bytes, row_bytes + 1 + rng() % 61, row_bytes * 7}[rng() % 3];
    const uint32_t options = rng() % kOptionWords;
    const uint32_t formats = random_mask(rng);
    // The last row needs no padding after it, so only the rows before it count with their full
    // stride.
    const uint64_t need = (height - 1) * stride + row_bytes;
    // Mostly exactly the bytes needed (so that any read past them is caught), sometimes more,
    // sometimes one short.
    const uint64_t length = std::array<uint64_t, 4>{need, need, need + 17, need - 1}[rng() % 4];
    const Canvas canvas = fill_canvas(fill, width, height, rng, fitted);
    const auto bytes = to_bytes(canvas, channels, stride, length, rng);
    scan_and_read(scanner, bytes, length, width, height, channels, stride, options, formats,
                  "case " + std::to_string(i) + ": " + std::to_string(width) + "x" + std::to_string(height) + " fmt " +
                      std::to_string(channels) + " stride " + std::to_string(stride) + " fill " +
                      std::to_string(static_cast<int>(fill)) + " options " + std::to_string(options) + " formats " +
                      std::to_string(formats),
                  tally);
  }
  // Most cases reach the readers.
  EXPECT_GT(tally.scanned, kCases / 4);
}

// Every symbol of the table, whole and clean: the reads carry the hostile texts into
// records and the JSON document.
TEST(Robustness, ScanFormatsOnEverySymbolOfTheTable) {
  Loaded l;
  Scanner scanner(l.api);
  std::mt19937 rng(3);
  Tally tally;
  constexpr double kPxPerModule = 2.0;
  for (size_t i = 0; i < symbol_matrices().size(); ++i) {
    const ModuleMatrix& m = symbol_matrices()[i];
    // Sized as in fitted_frame but at a fixed scale and without rotation. A matrix of 21 columns
    // takes 82 pixels, of which 42 are symbol and 20 on each side are quiet zone.
    const auto width = static_cast<uint32_t>((m.cols + 2 * kFittedQuietZone) * kPxPerModule);
    const auto height = static_cast<uint32_t>((m.rows + 2 * kFittedQuietZone) * kPxPerModule);
    Canvas canvas(width, height);
    RenderStyle style;
    style.quiet_zone = kFittedQuietZone;
    style.supersample = 2;
    render(canvas, m, Homography::placed(m.cols, m.rows, kPxPerModule, 0.0, width / 2.0, height / 2.0), style);
    const uint64_t length = uint64_t{width} * height;
    // With one channel and a stride equal to the width there is no padding and no channel shift,
    // so the scan sees the rendered pixels alone.
    const auto bytes = to_bytes(canvas, 1, width, length, rng);
    // Every other symbol with the diagnostics document and add-ons.
    const uint32_t options = i % 2 ? DRAVIK_OPT_DIAGNOSTICS | DRAVIK_OPT_READ_ADDONS : 0u;
    scan_and_read(scanner, bytes, length, width, height, 1, width, options, kAllFormatBits, "symbol " + std::to_string(i),
                  tally);
  }
  // Asks only that something was read over the whole table. A single symbol may go unread without
  // failing the test.
  EXPECT_GT(tally.barcodes, 0u);
}

// Many symbols in one frame, overlapping and clipped at the border: many records, regions
// and a long document.
TEST(Robustness, ScanFormatsOnAFrameOfManySymbols) {
  Loaded l;
  Scanner scanner(l.api);
  std::mt19937 rng(11);
  Tally tally;
  constexpr uint32_t kWidth = 480, kHeight = 320;
  constexpr int kSymbols = 14;
  Canvas canvas(kWidth, kHeight);
  for (int i = 0; i < kSymbols; ++i) {
    const ModuleMatrix& m = symbol_matrices()[rng() % symbol_matrices().size()];
    RenderStyle style;
    style.quiet_zone = 4;
    style.supersample = 2;
    // Centres fall anywhere in the frame, so a symbol near an edge loses the part that lies
    // outside.
    const double cx = std::uniform_real_distribution<double>(0.0, kWidth)(rng);
    const double cy = std::uniform_real_distribution<double>(0.0, kHeight)(rng);
    const double degrees = std::array{0.0, 90.0, 180.0, 12.0}[rng() % 4];
    render(canvas, m, Homography::placed(m.cols, m.rows, 2.0, degrees, cx, cy), style);
  }
  const uint64_t length = uint64_t{kWidth} * kHeight;
  const auto bytes = to_bytes(canvas, 1, kWidth, length, rng);
  // The same bytes are scanned once for each option word, so the runs differ only in their
  // options.
  for (uint32_t options : {0u, DRAVIK_OPT_DIAGNOSTICS | DRAVIK_OPT_READ_ADDONS, DRAVIK_OPT_SINGLE_RESULT | DRAVIK_OPT_REQUIRE_ADDONS}) {
    scan_and_read(scanner, bytes, length, kWidth, kHeight, 1, kWidth, options, kAllFormatBits,
                  "options " + std::to_string(options), tally);
  }
  // Each of the three scans must succeed. The barcode count below is their sum, not a figure for
  // one scan.
  EXPECT_EQ(tally.scanned, 3);
  EXPECT_GT(tally.barcodes, 2u);
}

TEST(Robustness, ScanFormatsOnExtremeShapesAndArguments) {
  Loaded l;
  Scanner scanner(l.api);
  std::mt19937 rng(7);
  Tally tally;
  struct Shape {
    uint32_t width, height;
    Fill fill;
  };
  // One-row-like frames both ways, and the smallest frames.
  const std::vector<Shape> shapes = {
      {3, 4000, Fill::Stripes}, {4000, 3, Fill::Stripes}, {3, 4000, Fill::Random}, {4000, 3, Fill::Random},
      {4000, 3, Fill::Symbol},  {3, 4000, Fill::Symbol},  {4000, 3, Fill::Checker}, {1, 1, Fill::Black},
      {1, 4000, Fill::Stripes}, {4000, 1, Fill::Stripes}, {3, 3, Fill::Checker},  {2, 2, Fill::White},
  };
  // Twelve shapes, each with two pixel formats and two option words, make 48 scans. The canvas is
  // drawn anew for each pixel format, so random fills differ between them.
  for (const Shape& s : shapes) {
    for (uint32_t channels : {1u, 4u}) {
      const uint64_t stride = uint64_t{s.width} * channels;
      // Exactly the bytes of the frame, so the last pixel is also the end of the buffer.
      const uint64_t length = stride * s.height;
      const auto bytes = to_bytes(fill_canvas(s.fill, s.width, s.height, rng), channels, stride, length, rng);
      for (uint32_t options : {0u, 0x1Fu}) {
        scan_and_read(scanner, bytes, length, s.width, s.height, channels, stride, options, kAllFormatBits,
                      std::to_string(s.width) + "x" + std::to_string(s.height) + " fill " +
                          std::to_string(static_cast<int>(s.fill)),
                      tally);
      }
    }
  }
  // Sizes and strides whose products overflow or exceed any buffer: refused, never read.
  const std::vector<uint8_t> small(64, 0x80);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Kept apart from Shape because these sizes need 64 bits and have no image behind them.
  struct Args {
    uint64_t length, width, height;
    uint32_t pixel_format;
    uint64_t stride;
  };
  // A width of 2^62 at 4 bytes a pixel makes 2^64, which wraps to 0 in 64 bits, so a check made
  // after the multiplication would see an empty row. Other entries have a stride shorter than a
  // row (7 for 8 pixels, or 16 where 16 pixels of 4 bytes need 64), a zero side or a pixel format
  // other than 1, 3 and 4.
  const std::vector<Args> hostile = {
      {64, 8, 8, 1, kMax},           {64, kMax, 1, 1, kMax},     {64, 1, kMax, 1, 1},
      {64, uint64_t{1} << 62, 1, 4, uint64_t{1} << 62},         {kMax, 8, 8, 1, 8},
      {64, 8, 1, 1, uint64_t{1} << 40},                         {64, 0, 8, 1, 8},
      {64, 8, 0, 1, 8},              {64, 8, 8, 2, 8},           {64, 8, 8, 0, 8},
      {64, 8, 8, 5, 8},              {64, 8, 8, 1, 7},           {64, 16, 4, 4, 16},
      {0, 1, 1, 1, 1},               {64, 4, 4, 1, 0},
  };
  // No pixels at all, with a length that claims some.
  scan_and_read(scanner, {}, 64, 8, 8, 1, 8, 0, kAllFormatBits, "null pixels", tally);
  // Each set of arguments also runs with no formats, all bits and the top bit alone. The helper
  // takes any documented status except an internal failure, and a refusal must leave the result at
  // 0.
  for (const Args& h : hostile) {
    for (uint32_t formats : {kAllFormatBits, 0u, 0xFFFFFFFFu, 1u << 31}) {
      scan_and_read(scanner, small, h.length, h.width, h.height, h.pixel_format, h.stride, 0x1F, formats,
                    "hostile " + std::to_string(h.width) + "x" + std::to_string(h.height) + " stride " +
                        std::to_string(h.stride) + " length " + std::to_string(h.length),
                    tally);
    }
  }
}

// ---- multi_* sessions --------------------------------------------------------------------


TEST(Robustness, MultiSessionsTakeNullSessions) {
  // Without a session, calls that return a status give 1, calls that return a pointer give null
  // and the length is 0. Freeing null must simply return.
  MultiApi m(very_high());
  EXPECT_EQ(m.prepare(nullptr, 8, 8), 1u);
  EXPECT_EQ(m.prepare_rgba(nullptr, 8, 8), 1u);
  EXPECT_EQ(m.input(nullptr), nullptr);
  EXPECT_EQ(m.input_rgba(nullptr), nullptr);
  EXPECT_EQ(m.crop_transform(nullptr), nullptr);
  EXPECT_EQ(m.capture_source(nullptr), 1u);
  EXPECT_EQ(m.crop(nullptr, 8, 8), 1u);
  EXPECT_EQ(m.scan(nullptr, kAllFormatBits, 3), 1u);
  EXPECT_EQ(m.scan_rgba(nullptr, kAllFormatBits, 3), 1u);
  EXPECT_EQ(m.output(nullptr), nullptr);
  EXPECT_EQ(m.output_len(nullptr), 0u);
  m.free(nullptr);
}

// A size for multi_prepare or multi_crop: mostly small, sometimes 0, past the limit or overflowing.
std::pair<uint64_t, uint64_t> random_size(std::mt19937& rng) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Three draws in eight are ordinary sizes of 1 to 80 a side. 2^32 x 2^32 wraps to 0 in 64 bits,
  // and the largest value times 2 wraps to 2^64 - 2, so neither product can be trusted as a size
  // check.
  switch (rng() % 8) {
    case 0: return {0, rng() % 50};
    case 1: return {rng() % 50, 0};
    case 2: return {uint64_t{1} << 32, uint64_t{1} << 32};
    case 3: return {kMax, rng() % 3 + 1};
    case 4: return {8193, 4097};  // just past the largest frame
    default: return {rng() % 80 + 1, rng() % 80 + 1};
  }
}

double random_coefficient(std::mt19937& rng) {
  constexpr std::array kHostile{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 1e300, -1e300, 0.0, -0.0, 1.0,
                                std::numeric_limits<double>::denorm_min(), 4e9};
  // About a third of the coefficients are special values; the rest lie between -3 and 3, so a set
  // of eight often mixes both kinds.
  if (rng() % 3 == 0) return kHostile[rng() % kHostile.size()];
  return std::uniform_real_distribution<double>(-3.0, 3.0)(rng);
}

TEST(Robustness, MultiSessionsSurviveRandomCallSequences) {
  MultiApi m(very_high());
  std::mt19937 rng(31);
  constexpr int kSessions = 8;
  constexpr int kSteps = 30;
  for (int s = 0; s < kSessions; ++s) {
    MultiSession* session = m.create();
    ASSERT_NE(session, nullptr);
    // The test's own record of the buffer sizes. It bounds the writes below and predicts the scan
    // status, so it must change only when a call succeeds; a refused call is expected to leave the
    // earlier size in force.
    uint64_t grey_bytes = 0;  // input bytes the last successful prepare or crop made writable
    uint64_t rgba_bytes = 0;
    for (int step = 0; step < kSteps; ++step) {
      const uint32_t op = rng() % 9;
      SCOPED_TRACE("session " + std::to_string(s) + " step " + std::to_string(step) + " op " + std::to_string(op));
      switch (op) {
        case 0:
        case 1: {
          const auto [w, h] = random_size(rng);
          const bool rgba = op == 1;
          const uint32_t status = rgba ? m.prepare_rgba(session, w, h) : m.prepare(session, w, h);
          // 0 is success and 2 a refused size. The null-session status 1 must not appear for a
          // live session.
          ASSERT_TRUE(status == 0 || status == 2) << status;
          if (status == 0) {
            grey_bytes = w * h;
            if (rgba) rgba_bytes = 4 * w * h;
            // Fetched anew after each prepare and not kept between steps, since the buffer may
            // have changed with the size.
            uint8_t* in = m.input(session);
            constexpr uint64_t kMaxDrawnPixels = 6400;  // larger inputs get random bytes
            // 6400 is 80 x 80, the largest of the ordinary sizes from random_size, so those get a
            // drawn pattern.
            if (grey_bytes <= kMaxDrawnPixels) {
              const Fill fill = std::array{Fill::Random, Fill::Stripes, Fill::Checker, Fill::RandomBars}[rng() % 4];
              const Image image = to_image(fill_canvas(fill, static_cast<uint32_t>(w), static_cast<uint32_t>(h), rng));
              std::memcpy(in, image.pixels.data(), grey_bytes);
            } else {
              for (uint64_t i = 0; i < grey_bytes; ++i) in[i] = static_cast<uint8_t>(rng());
            }
            if (rgba) {
              uint8_t* in4 = m.input_rgba(session);
              // Filled apart from the grey input, so the two hold unrelated pictures after this
              // step.
              for (uint64_t i = 0; i < rgba_bytes; ++i) in4[i] = static_cast<uint8_t>(rng());
            }
          }
          break;
        }
        case 2: {
          // Either answer is accepted, because the step may come before there is anything to
          // capture. The recorded sizes stay as they are.
          const uint32_t status = m.capture_source(session);
          ASSERT_LE(status, 1u);
          break;
        }
        case 3: {
          double* k = m.crop_transform(session);
          ASSERT_NE(k, nullptr);
          // Written straight into the session's memory, with no call that could check them. They
          // stay there until a later crop step meets them.
          for (int i = 0; i < 8; ++i) k[i] = random_coefficient(rng);
          break;
        }
        case 4: {
          const auto [w, h] = random_size(rng);
          const uint32_t status = m.crop(session, w, h);
          ASSERT_TRUE(status == 0 || status == 2) << status;
          // A crop replaces the grey input only, so rgba_bytes is left alone and may no longer
          // match.
          if (status == 0) grey_bytes = w * h;
          break;
        }
        case 5:
        case 6: {
          const uint64_t effort = std::array<uint64_t, 6>{0, 1, 2, 3, 4, std::numeric_limits<uint64_t>::max()}[rng() % 6];
          const uint32_t formats = random_mask(rng);
          // After prepare_rgba at 10 x 10 the sizes are 100 and 400, and both scans run. A crop to
          // 5 x 4 then leaves 20 and 400, and as 400 is not 4 * 20 the RGBA scan must return 3. On
          // a new session both sizes are 0, which counts as a match.
          const uint32_t status = op == 5 ? m.scan(session, formats, effort) : m.scan_rgba(session, formats, effort);
          // The grey input always scans; the RGBA one only while it is 4 × the grey size.
          ASSERT_EQ(status, op == 6 && rgba_bytes != 4 * grey_bytes ? 3u : 0u);
          if (status == 0) {
            // Built from pointer and length, so the test does not rely on a terminator after the
            // document.
            const std::string doc(reinterpret_cast<const char*>(m.output(session)), m.output_len(session));
            EXPECT_TRUE(parses(doc)) << doc;
          }
          break;
        }
        case 7: {
          // A symbol (perhaps damaged or blurred) fills the input, grey and RGBA.
          constexpr uint64_t kMaxSymbolPixels = 60'000;  // keeps a sequence of scans fast
          const Fitted fitted = fitted_frame(rng, kMaxSymbolPixels);
          const Canvas canvas = fill_canvas(Fill::FittedSymbol, fitted.width, fitted.height, rng, fitted);
          // Unlike the random sizes this one must be accepted. It sets both inputs together, so an
          // RGBA scan right after it is expected to run.
          ASSERT_EQ(m.prepare_rgba(session, fitted.width, fitted.height), 0u);
          grey_bytes = uint64_t{fitted.width} * fitted.height;
          rgba_bytes = 4 * grey_bytes;
          const Image grey = to_image(canvas, 1);
          const Image rgba = to_image(canvas, 4);
          std::memcpy(m.input(session), grey.pixels.data(), grey_bytes);
          std::memcpy(m.input_rgba(session), rgba.pixels.data(), rgba_bytes);
          break;
        }
        default: {
          // Reads the output at an arbitrary point, perhaps before any scan or after the input has
          // changed. It may be empty, but whatever is there must still be a whole document.
          const uint64_t n = m.output_len(session);
          const uint8_t* out = m.output(session);
          if (n > 0) {
            ASSERT_NE(out, nullptr);
            EXPECT_TRUE(parses(std::string(reinterpret_cast<const char*>(out), n)));
          }
          break;
        }
      }
    }
    m.free(session);
  }
}

// ---- ean_* -------------------------------------------------------------------------------


float hostile_float(std::mt19937& rng) {
  // NaN, infinities, huge and tiny values and numbers just outside 0 to 1, used both as module
  // values and as decode limits.
  constexpr std::array kHostile{kNaN, kInf, -kInf, -1.0f, 2.0f, 1e30f, -1e30f, -0.0f, 0.5f,
                                std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()};
  return kHostile[rng() % kHostile.size()];
}

TEST(Robustness, EanDecodeOnHostileModules) {
  EanApi e(very_high());
  EXPECT_EQ(e.decode(nullptr, 1.0f, 0.0f), 0u);
  EXPECT_EQ(e.input(nullptr), nullptr);
  EXPECT_EQ(e.output(nullptr), nullptr);
  e.destroy(nullptr);

  const auto symbol = zint_encode(BARCODE_EANX, "5901234123457");
  ASSERT_TRUE(symbol);
  std::vector<uint8_t> row = zint_row(*symbol);
  // An EAN-13 symbol has 3 + 42 + 5 + 42 + 3 = 95 modules. The size is checked first because
  // resize would otherwise pad a short row with zeros unnoticed.
  ASSERT_GE(row.size(), 95u);
  row.resize(95);

  std::mt19937 rng(95);
  constexpr int kBlocks = 400;
  EanBlock* block = e.create();
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < kBlocks; ++i) {
    float* modules = e.input(block);
    // Chosen once per block, so that all 95 modules of a block are spoilt in the same manner.
    const uint32_t kind = rng() % 4;
    for (size_t k = 0; k < 95; ++k) {
      const float clean = row[k] ? 1.0f : 0.0f;
      switch (kind) {
        case 0: modules[k] = hostile_float(rng); break;                                              // all hostile
        case 1: modules[k] = rng() % 8 == 0 ? hostile_float(rng) : clean; break;                   // a true symbol, spoilt
        case 2: modules[k] = std::uniform_real_distribution<float>(-2.0f, 3.0f)(rng); break;        // out of range
        // Noise of up to 0.4 keeps a dark module at 0.6 or more and a light one at 0.4 or less, so
        // the two still lie on their own sides of 0.5.
        default: modules[k] = clean + std::uniform_real_distribution<float>(-0.4f, 0.4f)(rng); break;  // noisy
      }
    }
    // Each limit is hostile about half the time. A NaN limit makes ordered comparisons with it
    // false, so both outcomes have to be handled below.
    const float max_cost = rng() % 2 ? hostile_float(rng) : std::uniform_real_distribution<float>(0.0f, 50.0f)(rng);
    const float min_margin = rng() % 2 ? hostile_float(rng) : std::uniform_real_distribution<float>(0.0f, 5.0f)(rng);
    // Copies the block after the modules are written and before the decode, up to but not
    // including its padding, whose content is not checked.
    std::array<uint8_t, offsetof(EanBlock, padding)> before;
    std::memcpy(before.data(), block, before.size());
    const uint32_t read = e.decode(block, max_cost, min_margin);
    SCOPED_TRACE("block " + std::to_string(i) + " kind " + std::to_string(kind));
    ASSERT_LE(read, 1u);
    if (read == 0) {
      // A decode that reads nothing must leave the modules and the earlier output as they were,
      // byte for byte. Comparing bytes also works for NaN modules, which never compare equal as
      // floats.
      EXPECT_EQ(std::memcmp(before.data(), block, before.size()), 0);
    } else {
      // Only the range of the digits is checked, since spoilt modules may read as another number.
      for (size_t d = 0; d < 13; ++d) EXPECT_LE(e.output(block)[d], 9u);
    }
  }
  e.destroy(block);
}

}  // namespace
