// barcode_scan_formats with every format (option word 0) over the golden corpus, per
// group: each iteration scans every image of the group once; the counters give the
// median and the 90th percentile over the images of each image's median time. Times are
// the scanning thread's CPU time, so that other work on a shared machine weighs less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "include/dravik.h"
#include "support/golden_corpus.h"
#include "support/timing.h"

namespace {

namespace golden = dravik_test::golden;

using bench_support::per_image_medians;
using bench_support::percentile;
using bench_support::thread_ms;

void scan_group(benchmark::State& state, const std::string& group) {
  const auto images = golden::images(group, golden::photos_dir());
  if (images.empty()) {
    state.SkipWithError("no images (photos absent?)");
    return;
  }
  uint64_t scanner = 0;
  dravik_create(&scanner);
  std::vector<std::vector<double>> times(images.size());
  for (auto _ : state) {
    for (size_t i = 0; i < images.size(); ++i) {
      const auto& image = images[i];
      const double t0 = thread_ms();
      uint64_t result = 0;
      barcode_scan_formats(scanner, image.grey.data(), image.grey.size(), image.width, image.height, 1, image.width, 0,
                           golden::format_mask(), &result);
      barcode_result_destroy(result);
      times[i].push_back(thread_ms() - t0);
    }
  }
  dravik_destroy(scanner);
  const std::vector<double> per_image = per_image_medians(times);
  state.counters["images"] = static_cast<double>(images.size());
  state.counters["median_ms"] = percentile(per_image, 0.5);
  state.counters["p90_ms"] = percentile(per_image, 0.9);
}

void register_all() {
  for (const std::string& group : golden::groups()) {
    benchmark::RegisterBenchmark(("GoldenCorpus/" + group).c_str(),
                                 [group](benchmark::State& st) { scan_group(st, group); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

const int kRegistered = (register_all(), 0);

}  // namespace
