// The multi_* session family through its exported functions: call sequences drawn from
// the input (prepare, fill, crop transform, capture, crop, scan, output) on small
// images; every status in its documented set, every scan's output a JSON document.
#include <zint.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "fuzz/support/fuzz.h"
#include "include/dravik_stages.h"
#include "support/scan_fixtures.h"

using dravik_fuzz::Input;

namespace {

// A small size, or now and then one the session must refuse without allocating it.
uint64_t dimension(Input& in) {
  const uint8_t v = in.u8();
  if (v == 0xFF) return in.flag() ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << 32) + in.u8();
  return v % 72;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  MultiSession* s = multi_new();
  FUZZ_CHECK(s != nullptr);
  uint64_t width = 0, height = 0;  // the grey input's size as this sequence set it
  bool rgba_sized = false;
  int scans = 0;  // scans are the slow step: two per sequence keep the run rate up
  for (int step = 0; step < 16 && !in.empty(); ++step) {
    switch (in.u8() % 9) {
      case 0:
      case 1: {
        const bool rgba = in.flag();
        const uint64_t w = dimension(in), h = dimension(in);
        const uint32_t st = rgba ? multi_prepare_rgba(s, w, h) : multi_prepare(s, w, h);
        const bool fits = w > 0 && h > 0 && w <= 8192 && h <= 8192 && w * h <= 33'554'432;
        FUZZ_CHECK(st == (fits ? 0u : 2u));
        if (st == 0) {
          width = w, height = h;
          rgba_sized = rgba;
          FUZZ_CHECK(multi_input(s) != nullptr);
        }
        break;
      }
      case 2: {  // fill the grey input from the input bytes
        const auto b = in.bytes(width * height);
        if (uint8_t* p = multi_input(s); p && b.size()) std::memcpy(p, b.data(), b.size());
        break;
      }
      case 3: {  // fill the RGBA input, when it has the grey input's size
        const auto b = in.bytes(4 * width * height);
        if (uint8_t* p = multi_input_rgba(s); p && rgba_sized && b.size()) std::memcpy(p, b.data(), b.size());
        break;
      }
      case 4: {  // crop coefficients: a mild projective map, or any doubles
        double* c = multi_crop_transform(s);
        FUZZ_CHECK(c != nullptr);
        const bool raw = in.flag();
        for (int i = 0; i < 8; ++i) {
          if (raw) {
            const uint64_t bits = in.u64();
            std::memcpy(&c[i], &bits, sizeof bits);
          } else {
            c[i] = (double(int8_t(in.u8())) / 16.0) * (i >= 6 ? 0.001 : 1.0);
          }
        }
        break;
      }
      case 5: {
        const uint32_t st = multi_capture_source(s);
        FUZZ_CHECK(st == 0 || st == 1);
        break;
      }
      case 6: {
        const uint64_t w = dimension(in), h = dimension(in);
        const uint32_t st = multi_crop(s, w, h);
        FUZZ_CHECK(st == 0 || st == 2);
        if (st == 0) width = w, height = h, rgba_sized = false;
        break;
      }
      case 7:
      case 8: {
        if (++scans > 2) break;
        const bool rgba = in.flag();
        const uint32_t formats = in.flag() ? in.u32() : DRAVIK_FORMAT_ALL;
        const uint64_t effort = in.flag() ? in.u64() : in.u8() % 4;
        const uint32_t st = rgba ? multi_scan_rgba(s, formats, effort) : multi_scan(s, formats, effort);
        FUZZ_CHECK(st == 0 || (rgba && st == 3));
        if (st != 0) break;
        const uint8_t* out = multi_output(s);
        const uint64_t len = multi_output_len(s);
        FUZZ_CHECK(len > 0 && out != nullptr);
        const auto doc = nlohmann::json::parse(out, out + len, nullptr, false);
        FUZZ_CHECK(!doc.is_discarded());
        break;
      }
    }
  }
  multi_free(s);
  // The null session answers the failure value everywhere.
  FUZZ_CHECK(multi_prepare(nullptr, 4, 4) == 1 && multi_scan(nullptr, 0, 0) == 1 && multi_crop(nullptr, 1, 1) == 1);
  FUZZ_CHECK(multi_input(nullptr) == nullptr && multi_output(nullptr) == nullptr && multi_output_len(nullptr) == 0);
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // prepare, fill with a symbol, scan; then capture, a crop of the middle, scan again.
  const std::pair<int, std::string> symbols[] = {
      {BARCODE_QRCODE, "multi"}, {BARCODE_EANX, "5901234123457"}, {BARCODE_CODE128, "M-128"},
      {BARCODE_DATAMATRIX, "multi"}};
  for (const auto& [symbology, text] : symbols) {
    dravik_test::FrameStyle style;
    style.width = 64;
    style.height = 48;
    style.px_per_module = symbology == BARCODE_EANX || symbology == BARCODE_CODE128 ? 1.0 : 2.0;
    style.linear_height = 40;
    style.clutter = false;
    style.noise = 0.0;
    style.blur = 0.0;
    const auto frame = dravik_test::symbol_frame(symbology, text, style);
    if (!frame) continue;
    Seed s;
    s.u8(0).u8(0).u8(64).u8(48);
    s.u8(2).append(frame->grey);
    s.u8(7).u8(0).u8(0).u8(0).u8(2);
    s.u8(4).u8(0);
    for (int8_t c : {16, 0, 8, 0, 16, 4, 0, 0}) s.u8(uint8_t(c));
    s.u8(5).u8(6).u8(48).u8(40).u8(7).u8(0).u8(0).u8(0).u8(3);
    out.push_back(s);
  }
}
