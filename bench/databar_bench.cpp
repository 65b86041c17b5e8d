// The DataBar share of the multi-format linear pass: both stacked collectors and the line
// walk with the DataBar and DataBar Expanded readers, over the line passes of a cluttered
// 1280 × 720 frame holding a Code 128, a DataBar, a DataBar Expanded and both stacked
// forms. The passes (rows and columns, Otsu and adaptive, both directions) are prepared
// once; each iteration feeds every pass and finishes both collectors.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <cstdint>
#include <vector>

#include "multiformat/databar_stacked.h"
#include "multiformat/expanded_stacked.h"
#include "multiformat/linear/framework.h"
#include "multiformat/row_threshold.h"
#include "support/frames.h"

namespace {

namespace mf = barcode_multiformat;
namespace bits = barcode_multiformat::linear::bits;

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr uint64_t kLineStep = 4;
constexpr uint32_t kFormats = bits::kDataBar | bits::kDataBarExpanded;

// One pass over one line as the engine hands it on.
struct Pass {
  std::vector<float> widths;
  std::vector<uint64_t> offsets;
  uint64_t length = 0;
  uint64_t line = 0;
  float c = 0.0f;
  float angle = 0.0f;
  uint8_t first_dark = 0;
  bool reversed = false;
};

// Paints `symbol` with its top-left module at (x0, y0), `px` pixels a module, each row
// `row_px` pixels high where libzint gives no height, with a light quiet zone of 8 modules.
void paint(std::vector<int>& v, const bench_support::Symbol& symbol, int x0, int y0, int px, int row_px) {
  int y = y0 - 8 * px;
  auto fill = [&](int top, int height, const std::vector<uint8_t>* row) {
    for (int yy = top; yy < top + height; ++yy) {
      for (int x = -8 * px; x < (symbol.cols + 8) * px; ++x) {
        const int X = x0 + x;
        if (X < 0 || yy < 0 || X >= int(kWidth) || yy >= int(kHeight)) continue;
        const bool dark = row && x >= 0 && x < symbol.cols * px && (*row)[size_t(x / px)] != 0;
        v[size_t(yy) * kWidth + size_t(X)] = dark ? 35 : 215;
      }
    }
  };
  fill(y, 8 * px, nullptr);
  y += 8 * px;
  for (int r = 0; r < symbol.rows; ++r) {
    const float h = symbol.row_height[size_t(r)];
    const int height = h > 0.0f ? int(h * float(px)) : row_px;
    fill(y, height, &symbol.dark[size_t(r)]);
    y += height;
  }
  fill(y, 8 * px, nullptr);
}

// The passes of every kLineStep-th row and column of the frame.
std::vector<Pass> frame_passes() {
  bench_support::Lcg rng;
  std::vector<int> v = bench_support::clutter(kWidth, kHeight, rng);
  struct Placed {
    int symbology;
    const char* data;
    int x, y, px;
  };
  const Placed placed[] = {
      {BARCODE_CODE128, "DRAVIK-0123456789", 60, 60, 3},
      {BARCODE_DBAR_OMN, "2001234567890", 700, 60, 3},
      {BARCODE_DBAR_EXP, "[01]98898765432106[3202]012345[15]991231", 60, 300, 2},
      {BARCODE_DBAR_STK, "0412345678908", 800, 330, 3},
      {BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", 300, 480, 2},
  };
  for (const Placed& p : placed) {
    const auto symbol = bench_support::encode(p.symbology, p.data);
    if (symbol) paint(v, *symbol, p.x, p.y, p.px, 12);
  }
  const std::vector<uint8_t> grey = bench_support::blur_and_noise(v, kWidth, kHeight, rng);

  std::vector<Pass> passes;
  std::vector<uint8_t> line, binary;
  std::vector<uint64_t> offsets;
  std::vector<float> widths;
  uint64_t index = 0;
  for (bool columns : {false, true}) {
    const uint32_t count = columns ? kWidth : kHeight, length = columns ? kHeight : kWidth;
    for (uint32_t k = 0; k < count; k += kLineStep) {
      line.resize(length);
      for (uint32_t i = 0; i < length; ++i) line[i] = columns ? grey[size_t(i) * kWidth + k] : grey[size_t(k) * kWidth + i];
      ++index;
      for (unsigned method : {0u, 1u}) {
        mf::threshold_into(line, method, binary);
        mf::transition_offsets_into(binary, offsets);
        mf::refine_run_offsets_into(offsets, line, false, widths);
        for (bool reversed : {false, true}) {
          Pass p;
          p.length = length;
          p.line = index;
          p.c = float(k);
          p.angle = columns ? 1.5707964f : 0.0f;
          p.reversed = reversed;
          if (reversed) {
            p.widths.assign(widths.rbegin(), widths.rend());
            for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) p.offsets.push_back(length - *it);
            p.first_dark = binary.back();
          } else {
            p.widths = widths;
            p.offsets = offsets;
            p.first_dark = binary.front();
          }
          passes.push_back(std::move(p));
        }
      }
    }
  }
  return passes;
}

void BM_DataBarShareOfFrame(benchmark::State& state) {
  const std::vector<Pass> passes = frame_passes();
  mf::databar::Stacked databar;
  mf::expanded::Stacked expanded;
  std::vector<mf::linear::Read> reads;
  bool truncated = false;
  size_t found = 0;
  for (auto _ : state) {
    size_t line_reads = 0;
    for (const Pass& p : passes) {
      const mf::LineRecord record{p.widths, p.offsets, p.length, p.line, 0.0f, p.c, p.angle, float(kLineStep),
                                  p.first_dark, p.reversed};
      databar.observe(record);
      expanded.observe(record, databar.windows());
      reads.clear();
      // The walk itself runs for the other formats in the engine: only the reader attempts count here.
      const bool db = databar.line_decodable(), ex = expanded.line_decodable();
      if (db || ex) {
        const mf::linear::Readers& walk = mf::databar::line_readers(db, ex);
        mf::linear::decode_with_into(walk, p.widths, p.first_dark == 1, kFormats, true, truncated, reads);
      }
      line_reads += reads.size();
    }
    found = line_reads + databar.finish(float(kLineStep)).detections.size() +
            expanded.finish(float(kLineStep)).detections.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["passes"] = double(passes.size());
  state.counters["reads"] = double(found);
}
BENCHMARK(BM_DataBarShareOfFrame)->Unit(benchmark::kMillisecond);

}  // namespace
