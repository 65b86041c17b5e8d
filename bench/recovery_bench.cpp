// Time of the recovery pass: `recover` on 640x480 and 1280x720 cluttered frames with one
// small symbol (1.25 px/module) and without; one recovery-engine region scan of a
// 768x768 upscaled window through the symbol's trial quad; the upscale of that window from
// a grey and an RGB frame; and, per golden-corpus group,
// the CPU time of barcode_scan_formats with diagnostics together with the sum of the
// recovery documents' "extraMs" over the group's images.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "include/dravik.h"
#include "recovery-core/region_scan.h"
#include "scanner/recovery.h"
#include "support/golden_corpus.h"
#include "support/image.h"
#include "support/stripes_fixtures.h"
#include "support/retail_frames.h"
#include "support/timing.h"

namespace bc = barcode_research_core;
namespace rs = dravik::detail::recovery_steps;
namespace golden = dravik_test::golden;

namespace {

// A cluttered frame, with one symbol at 1.25 px/module turned by 20 degrees or none.
dravik_test::RetailFrame frame_of(uint32_t width, uint32_t height, bool symbol) {
  std::vector<dravik_test::RetailSymbol> symbols;
  if (symbol) {
    dravik_test::RetailSymbol s;
    s.text = "4006381333931";
    s.module_px = 1.25;
    s.degrees = 20.0;
    s.cx = width * 0.4;
    s.cy = height * 0.55;
    symbols.push_back(s);
  }
  return dravik_test::retail_frame(width, height, symbols, dravik_test::RetailStyle{0.25, 2.0, true, 7});
}

void recover_frame(benchmark::State& state, uint32_t width, uint32_t height, bool symbol) {
  const dravik_test::RetailFrame f = frame_of(width, height, symbol);
  const auto view = dravik_test::view_of(f.image);
  dravik_recovery_core::region_scan::RegionScanner scanner;
  rs::UpscaleScratch scratch;
  size_t attempts = 0, additions = 0;
  for (auto _ : state) {
    std::vector<bc::frame::Barcode> primary;
    auto doc = dravik::detail::recover(view, primary, scanner, scratch, 2, {}, false);
    if (!doc) {
      state.SkipWithError("recover failed");
      return;
    }
    attempts = doc->document["attempts"].size();
    additions = doc->document["additions"].size();
    benchmark::DoNotOptimize(primary.data());
  }
  state.counters["attempts"] = double(attempts);
  state.counters["additions"] = double(additions);
}

// One region scan of the 768x768 upscaled window about the symbol, through the bar field
// enlarged like a trial quad.
void window_scan(benchmark::State& state) {
  const dravik_test::RetailFrame f = frame_of(640, 480, true);
  const auto view = dravik_test::view_of(f.image);
  const bc::Quad field = dravik_test::enlarged(f.fields[0], 1.3);
  bc::Point centre{0.0, 0.0};
  for (const auto& p : field) centre = {centre.x + p.x / 4.0, centre.y + p.y / 4.0};
  const rs::Window win = rs::window_of(view, {centre.x, centre.y, 9.0});
  rs::UpscaleScratch scratch;
  const std::span<const uint8_t> buffer = rs::upscale(view, win, scratch);
  const auto window = bc::sampling::ImageView::create(buffer.data(), buffer.size(), 3 * win.w, 3 * win.h, 4, 12 * win.w);
  bc::Quad quad;
  for (size_t i = 0; i < 4; ++i) {
    quad[i] = {(field[i].x - double(win.x0)) * 3.0, (field[i].y - double(win.y0)) * 3.0};
  }
  dravik_recovery_core::region_scan::RegionScanner scanner;
  size_t barcodes = 0;
  for (auto _ : state) {
    auto r = scanner.scan(*window, std::span<const bc::Quad>(&quad, 1), dravik_recovery_core::RecoveryScanOptions{});
    if (!r) {
      state.SkipWithError("scan failed");
      return;
    }
    barcodes = r->frame.barcodes.size();
  }
  state.counters["barcodes"] = double(barcodes);
}

// The upscale of one 256x256 window (768x768 RGBA) of the cluttered frame, grey or RGB.
void window_upscale(benchmark::State& state, uint32_t channels) {
  const dravik_test::RetailFrame f = frame_of(640, 480, true);
  dravik_test::Image image = dravik_test::make_image(f.image.width, f.image.height, channels);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      for (uint32_t k = 0; k < channels; ++k) image.at(x, y, k) = uint8_t(f.image.at(x, y) + 17 * k);
  const auto view = dravik_test::view_of(image);
  const rs::Window win = rs::window_of(view, {320.0, 240.0, 9.0});
  rs::UpscaleScratch scratch;
  for (auto _ : state) benchmark::DoNotOptimize(rs::upscale(view, win, scratch).data());
}

// barcode_scan_formats with diagnostics over a golden group: median CPU time per image
// and the sum of "extraMs" of one pass over the group.
void golden_group(benchmark::State& state, const std::string& group) {
  const auto images = golden::images(group, golden::photos_dir());
  if (images.empty()) {
    state.SkipWithError("no images (photos absent?)");
    return;
  }
  uint64_t scanner = 0;
  dravik_create(&scanner);
  std::vector<std::vector<double>> times(images.size());
  double extra = 0.0;
  for (auto _ : state) {
    extra = 0.0;
    for (size_t i = 0; i < images.size(); ++i) {
      const auto& image = images[i];
      const double t0 = bench_support::thread_ms();
      uint64_t result = 0;
      barcode_scan_formats(scanner, image.grey.data(), image.grey.size(), image.width, image.height, 1, image.width, 2,
                           golden::format_mask(), &result);
      times[i].push_back(bench_support::thread_ms() - t0);
      uint64_t length = 0;
      barcode_info info{};
      if (barcode_result_info(result, &info) == 0) length = info.json_length;
      std::string text(length + 1, '\0');
      if (barcode_result_copy_json(result, text.data(), text.size()) == 0) {
        text.resize(length);
        const auto doc = nlohmann::json::parse(text, nullptr, false);
        if (!doc.is_discarded() && doc.contains("recovery")) extra += doc["recovery"].value("extraMs", 0.0);
      }
      barcode_result_destroy(result);
    }
  }
  dravik_destroy(scanner);
  const std::vector<double> per_image = bench_support::per_image_medians(times);
  state.counters["images"] = double(images.size());
  state.counters["median_ms"] = bench_support::percentile(per_image, 0.5);
  state.counters["extra_ms_sum"] = extra;
}

void register_all() {
  benchmark::RegisterBenchmark("Recover/640x480/symbol", [](benchmark::State& s) { recover_frame(s, 640, 480, true); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Recover/640x480/clutter", [](benchmark::State& s) { recover_frame(s, 640, 480, false); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Recover/1280x720/symbol", [](benchmark::State& s) { recover_frame(s, 1280, 720, true); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Recover/1280x720/clutter",
                               [](benchmark::State& s) { recover_frame(s, 1280, 720, false); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RecoveryWindowScan/768x768", window_scan)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RecoveryUpscale/768x768/grey", [](benchmark::State& s) { window_upscale(s, 1); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("RecoveryUpscale/768x768/rgb", [](benchmark::State& s) { window_upscale(s, 3); })
      ->Unit(benchmark::kMicrosecond);
  for (const std::string& group : golden::groups()) {
    benchmark::RegisterBenchmark(("RecoveryGolden/" + group).c_str(),
                                 [group](benchmark::State& st) { golden_group(st, group); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

const int kRegistered = (register_all(), 0);

}  // namespace
