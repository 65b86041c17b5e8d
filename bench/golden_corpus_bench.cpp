// barcode_scan_formats (option word 0) over the golden corpus, per group: each iteration
// scans every image of the group once; the counters give the median and the 90th
// percentile over the images of each image's median time. Times are the scanning thread's
// CPU time, so that other work on a shared machine weighs less. Where a group holds
// images of 640 × 480 among others (the photos), vga_median_ms and vga_p90_ms are the
// same figures over those alone.
// GoldenCorpus/<group> scans with every format. On the frames and the photos, the rows
// GoldenCorpus/<group>/<formats> scan with one group of formats alone, so that each
// engine's time is seen on its own: what a host that needs only those formats pays.
// With DRAVIK_BENCH_BASELINE=1 in the environment every kernel takes its baseline body
// (no AVX2 body), to time the library as on a processor without AVX2.
// With DRAVIK_BENCH_LIBRARY=high (or very_high, medium, low, or a library's path) the scans
// go through that built library, loaded with dlopen as a host loads it, so that the table
// can be made for each library; without it they call the very-high library linked in.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/dispatch.h"
#include "include/dravik.h"
#include "support/golden_corpus.h"
#include "support/library.h"
#include "support/timing.h"

namespace {

namespace golden = dravik_test::golden;

using bench_support::per_image_medians;
using bench_support::percentile;
using bench_support::thread_ms;

struct FormatGroup {
  const char* name;
  uint32_t formats;
};

// The groups of formats timed alone; EAN-13 and UPC-A are the retail pass's.
constexpr uint32_t kRetail = DRAVIK_FORMAT_EAN13 | DRAVIK_FORMAT_UPCA;
constexpr uint32_t kLinear = DRAVIK_FORMAT_EAN8 | DRAVIK_FORMAT_UPCE | DRAVIK_FORMAT_CODE128 | DRAVIK_FORMAT_CODE39 |
                             DRAVIK_FORMAT_ITF | DRAVIK_FORMAT_CODABAR | DRAVIK_FORMAT_CODE93 |
                             DRAVIK_FORMAT_DATABAR | DRAVIK_FORMAT_DATABAR_EXPANDED;
const FormatGroup kFormatGroups[] = {
    {"retail", kRetail},
    {"linear", kLinear},
    {"qr", DRAVIK_FORMAT_QRCODE},
    {"datamatrix", DRAVIK_FORMAT_DATAMATRIX},
    {"pdf417", DRAVIK_FORMAT_PDF417},
    {"aztec", DRAVIK_FORMAT_AZTEC},
    {"maxicode", DRAVIK_FORMAT_MAXICODE},
};
// The scanning functions the rows call: the linked library's, or those of the library
// DRAVIK_BENCH_LIBRARY names.
struct Functions {
  decltype(&dravik_create) create = &dravik_create;
  decltype(&dravik_destroy) destroy = &dravik_destroy;
  decltype(&barcode_scan_formats) scan_formats = &barcode_scan_formats;
  decltype(&barcode_result_destroy) result_destroy = &barcode_result_destroy;
};

const char* library_path(const std::string& name) {
  if (name == "very_high") return DRAVIK_LIB_VERY_HIGH;
  if (name == "high") return DRAVIK_LIB_HIGH;
  if (name == "medium") return DRAVIK_LIB_MEDIUM;
  if (name == "low") return DRAVIK_LIB_LOW;
  return name.c_str();
}

// Null when DRAVIK_BENCH_LIBRARY names a library that cannot be loaded.
const Functions* functions() {
  static const Functions* chosen = [] () -> const Functions* {
    static Functions f;
    const char* name = std::getenv("DRAVIK_BENCH_LIBRARY");
    if (!name || !*name) return &f;
    static const std::string wanted = name;
    static const bench_support::Library lib(library_path(wanted));
    if (!lib.loaded()) return nullptr;
    f = Functions{lib.create, lib.destroy, lib.scan_formats, lib.result_destroy};
    return &f;
  }();
  return chosen;
}

// The image groups that get a row per format group.
const char* const kPerFormatGroups[] = {"frames", "photos"};

void scan_group(benchmark::State& state, const std::string& group, uint32_t formats) {
  const auto images = golden::images(group, golden::photos_dir());
  if (images.empty()) {
    state.SkipWithError("no images (photos absent?)");
    return;
  }
  const Functions* fn = functions();
  if (!fn) {
    state.SkipWithError("DRAVIK_BENCH_LIBRARY: the library cannot be loaded");
    return;
  }
  uint64_t scanner = 0;
  fn->create(&scanner);
  std::vector<std::vector<double>> times(images.size());
  for (auto _ : state) {
    for (size_t i = 0; i < images.size(); ++i) {
      const auto& image = images[i];
      const double t0 = thread_ms();
      uint64_t result = 0;
      fn->scan_formats(scanner, image.grey.data(), image.grey.size(), image.width, image.height, 1, image.width, 0,
                       formats, &result);
      fn->result_destroy(result);
      times[i].push_back(thread_ms() - t0);
    }
  }
  fn->destroy(scanner);
  const std::vector<double> per_image = per_image_medians(times);
  state.counters["images"] = static_cast<double>(images.size());
  state.counters["median_ms"] = percentile(per_image, 0.5);
  state.counters["p90_ms"] = percentile(per_image, 0.9);
  // The photos come in many sizes: their 640 × 480 ones also on their own.
  std::vector<double> vga;
  for (size_t i = 0; i < images.size(); ++i) {
    if (images[i].width == 640 && images[i].height == 480) vga.push_back(per_image[i]);
  }
  if (!vga.empty() && vga.size() < images.size()) {
    state.counters["vga_images"] = static_cast<double>(vga.size());
    state.counters["vga_median_ms"] = percentile(vga, 0.5);
    state.counters["vga_p90_ms"] = percentile(vga, 0.9);
  }
}

void add(const std::string& name, const std::string& group, uint32_t formats) {
  benchmark::RegisterBenchmark(name.c_str(), [group, formats](benchmark::State& st) { scan_group(st, group, formats); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
}

void register_all() {
  if (const char* baseline = std::getenv("DRAVIK_BENCH_BASELINE"); baseline && std::string(baseline) == "1") {
    dravik::dispatch::allow_avx2(false);
  }
  for (const std::string& group : golden::groups()) add("GoldenCorpus/" + group, group, golden::format_mask());
  for (const char* group : kPerFormatGroups) {
    for (const FormatGroup& f : kFormatGroups) add(std::string("GoldenCorpus/") + group + "/" + f.name, group, f.formats);
  }
}

const int kRegistered = (register_all(), 0);

}  // namespace
