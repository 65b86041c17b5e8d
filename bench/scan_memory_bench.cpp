// Heap memory of one barcode_scan_formats call with every format (option word 0), counted
// by replacing the global operator new: on a 640 × 480 development photo, a 1280 × 720
// golden corpus frame, an 8192 × 4096 frame tiled from that frame and a tall thin frame of
// noise (3 × 11,184,810, the most pixels a frame may have), and a 4096 × 4096 frame of
// noise, the largest whose buffers a scanner keeps. For a new scanner
// (cold) and for the same scanner's second scan (warm), the counters give the most bytes
// held at once during the scan beyond those held before it (peak_MiB) and what is still
// held after it (kept_MiB: after the first scan of the process this is mostly tables
// built once for the process); created_MiB is what a new scanner holds before any scan,
// scratch_MiB what the warm scanner frees when it is destroyed, and image_MiB the image's
// own size, all in MiB; cold_allocs and warm_allocs count the operator new calls of each
// scan. Besides these, two cluttered synthetic frames (640 × 480 and 4000 × 3000) with a
// QR Code and a Data Matrix symbol, and the corpus frame tiled across 4000 × 3000. Then a
// scanner warm from the photo that meets the tall frame or the 8192 × 4096 one, and the
// photo again (scan_memory_after): what it holds after the large frame, and what the
// photo's scans after it allocate.
// Allocations through malloc itself (none in the library) are not counted.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zint.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "include/dravik.h"
#include "support/frames.h"
#include "support/golden_corpus.h"

// The replacements below pair operator new with free on purpose; g++ cannot see that
// every operator new of this program is one of them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Bytes held by live allocations, and the most held at once since the last reset.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
// Allocations made so far.
std::atomic<uint64_t> g_allocations{0};

void* counted(void* p) {
  if (!p) throw std::bad_alloc();
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const int64_t live = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                       static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void uncounted(void* p) {
  if (p) g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(size_t size, std::align_val_t align) {
  const size_t a = static_cast<size_t>(align);
  return counted(std::aligned_alloc(a, (size + a - 1) / a * a));
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

namespace golden = dravik_test::golden;

constexpr double kMiB = 1024.0 * 1024.0;

struct Frame {
  std::vector<uint8_t> grey;
  uint32_t width = 0, height = 0;
};

// The first development photo of 640 × 480 pixels, in name order.
Frame photo() {
  for (auto& image : golden::images("photos", golden::photos_dir())) {
    if (image.width == 640 && image.height == 480) return {std::move(image.grey), image.width, image.height};
  }
  return {};
}

// The first frame of the corpus's 1280 × 720 group.
Frame corpus_frame() {
  auto images = golden::images("frames", golden::photos_dir());
  if (images.empty()) return {};
  return {std::move(images.front().grey), images.front().width, images.front().height};
}

// The corpus frame repeated across a w × h frame.
Frame tiled(uint32_t w, uint32_t h) {
  const Frame tile = corpus_frame();
  Frame out{std::vector<uint8_t>(size_t{w} * h), w, h};
  if (tile.grey.empty()) return {};
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      out.grey[size_t{y} * out.width + x] = tile.grey[size_t{y % tile.height} * tile.width + x % tile.width];
    }
  }
  return out;
}

Frame large_frame() { return tiled(8192, 4096); }
Frame tiled_4000x3000() { return tiled(4000, 3000); }

// A w × h frame of clutter with a QR Code and a Data Matrix symbol side by side at the
// centre, 4 pixels a module, blurred and noised.
Frame synthetic(uint32_t w, uint32_t h) {
  namespace bs = bench_support;
  const auto qr = bs::encode(BARCODE_QRCODE, "SCAN MEMORY BENCH 0123456789");
  const auto dm = bs::encode(BARCODE_DATAMATRIX, "SCAN MEMORY BENCH");
  if (!qr || !dm) return {};
  constexpr int kPx = 4, kQuiet = 4;
  const int cols = qr->cols + dm->cols + 3 * kQuiet, rows = std::max(qr->rows, dm->rows) + 2 * kQuiet;
  bs::Lcg rng;
  std::vector<int> v = bs::clutter(w, h, rng);
  bs::paint_centred(v, w, h, cols, rows, kPx, [&](int r, int c) {
    r -= kQuiet, c -= kQuiet;
    const bench_support::Symbol& s = c < qr->cols + kQuiet ? *qr : *dm;
    if (&s == &*dm) c -= qr->cols + kQuiet;
    const bool dark = r >= 0 && c >= 0 && r < s.rows && c < s.cols && s.dark[size_t(r)][size_t(c)];
    return dark ? 25 : 230;
  });
  return {bs::blur_and_noise(v, w, h, rng), w, h};
}

Frame synthetic_vga() { return synthetic(640, 480); }
Frame synthetic_large() { return synthetic(4000, 3000); }

// A w × h frame of uniform noise (a fixed sequence).
Frame noise(uint32_t w, uint32_t h) {
  Frame out{std::vector<uint8_t>(size_t{w} * h), w, h};
  uint32_t state = 12345u;
  for (uint8_t& v : out.grey) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(state >> 24);
  }
  return out;
}

// A frame 3 pixels wide and 11,184,810 tall of noise: the shape that takes the most
// memory per pixel.
Frame tall_noise_frame() { return noise(3, 11184810); }
// The largest frame whose buffers a scanner keeps (4096 × 4096), of noise: about the most
// a scanner holds between scans.
Frame kept_noise_frame() { return noise(4096, 4096); }

struct Measure {
  double peak_mib = 0.0, kept_mib = 0.0;
  uint64_t allocations = 0;
};

// One scan; the peak and the bytes kept beyond what was held before it, in MiB, and the
// allocations it made.
Measure measure(uint64_t scanner, const Frame& frame) {
  const int64_t before = g_live.load();
  g_peak.store(before);
  const uint64_t allocations = g_allocations.load();
  uint64_t result = 0;
  barcode_scan_formats(scanner, frame.grey.data(), frame.grey.size(), frame.width, frame.height, 1, frame.width, 0,
                       golden::format_mask(), &result);
  const uint64_t made = g_allocations.load() - allocations;
  barcode_result_destroy(result);
  return {static_cast<double>(g_peak.load() - before) / kMiB, static_cast<double>(g_live.load() - before) / kMiB,
          made};
}

void scan_memory(benchmark::State& state, Frame (*make)()) {
  const Frame frame = make();
  if (frame.grey.empty()) {
    state.SkipWithError("no image (photos absent?)");
    return;
  }
  for (auto _ : state) {
    uint64_t scanner = 0;
    const int64_t without = g_live.load();
    dravik_create(&scanner);
    state.counters["created_MiB"] = static_cast<double>(g_live.load() - without) / kMiB;
    const Measure cold = measure(scanner, frame);
    const Measure warm = measure(scanner, frame);
    const int64_t with_scanner = g_live.load();
    dravik_destroy(scanner);
    state.counters["scratch_MiB"] = static_cast<double>(with_scanner - g_live.load()) / kMiB;
    state.counters["image_MiB"] = static_cast<double>(frame.grey.size()) / kMiB;
    state.counters["cold_peak_MiB"] = cold.peak_mib;
    state.counters["cold_kept_MiB"] = cold.kept_mib;
    state.counters["warm_peak_MiB"] = warm.peak_mib;
    state.counters["warm_kept_MiB"] = warm.kept_mib;
    state.counters["cold_allocs"] = static_cast<double>(cold.allocations);
    state.counters["warm_allocs"] = static_cast<double>(warm.allocations);
  }
}

// A scanner warm from a usual frame meets one large frame, then the usual frame again:
// what it holds after the large frame beyond what it held before it (held_after_MiB), the
// next usual scan's allocations and peak (next_allocs, next_peak_MiB: it takes again what
// the large frame's scan gave back) and those of the usual scan after that (warm_allocs,
// warm_peak_MiB).
void scan_memory_after(benchmark::State& state, Frame (*make_usual)(), Frame (*make_large)()) {
  const Frame usual = make_usual();
  const Frame large = make_large();
  if (usual.grey.empty() || large.grey.empty()) {
    state.SkipWithError("no image (photos absent?)");
    return;
  }
  for (auto _ : state) {
    uint64_t scanner = 0;
    dravik_create(&scanner);
    measure(scanner, usual);
    measure(scanner, usual);
    const int64_t before = g_live.load();
    const Measure big = measure(scanner, large);
    const Measure next = measure(scanner, usual);
    const Measure warm = measure(scanner, usual);
    state.counters["large_peak_MiB"] = big.peak_mib;
    state.counters["held_after_MiB"] = big.kept_mib;
    state.counters["next_allocs"] = static_cast<double>(next.allocations);
    state.counters["next_peak_MiB"] = next.peak_mib;
    state.counters["warm_allocs"] = static_cast<double>(warm.allocations);
    state.counters["warm_peak_MiB"] = warm.peak_mib;
    state.counters["held_MiB"] = static_cast<double>(g_live.load() - before) / kMiB;
    dravik_destroy(scanner);
  }
}

BENCHMARK_CAPTURE(scan_memory, Photo640x480, photo)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(scan_memory, Frame1280x720, corpus_frame)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(scan_memory, Synthetic640x480, synthetic_vga)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(scan_memory, Synthetic4000x3000, synthetic_large)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(scan_memory, Tiled4000x3000, tiled_4000x3000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(scan_memory, Frame8192x4096, large_frame)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(scan_memory, TallNoise3x11184810, tall_noise_frame)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(scan_memory, Noise4096x4096, kept_noise_frame)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(scan_memory_after, PhotoAfterTallNoise, photo, tall_noise_frame)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(scan_memory_after, PhotoAfter8192x4096, photo, large_frame)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
