// The Data Matrix, Aztec, MaxiCode and PDF417 detectors alone (and the oriented PDF417
// candidate search on its own) over the golden corpus, per group: each iteration runs one
// detector on every image of the group, with the binary images (and the row caches the
// detectors ask for) built beforehand and outside the timing, so that the figures are the
// detector's own work. The counters give the
// median and the 90th percentile over the images of each image's median time (thread CPU
// time), and the total over the group.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "multiformat/binarization.h"
#include "multiformat/detectors.h"
#include "multiformat/pdf_localize.h"
#include "multiformat/regions.h"
#include "support/golden_corpus.h"
#include "support/timing.h"

namespace {

namespace golden = dravik_test::golden;
namespace mf = barcode_multiformat;

using bench_support::per_image_medians;
using bench_support::percentile;
using bench_support::thread_ms;

enum class Detector { DataMatrix, Aztec, MaxiCode, Pdf417, Pdf417Proposals };

// Builds what the detector reads from the cache: the four images, and the row caches
// at the steps of the bullseye detectors (one row in height / 700, or / 600).
void warm(mf::binarization::Images& images, uint64_t height) {
  for (size_t i = 0; i < 4; ++i) images.get(i);
  for (const uint64_t rows : {uint64_t{700}, uint64_t{600}}) {
    const uint64_t step = std::max<uint64_t>(1, height / rows);
    for (size_t i = 0; i < 4; ++i) images.get_with_runs(i, step);
  }
}

void run_group(benchmark::State& state, const std::string& group, Detector detector) {
  const auto images = golden::images(group, golden::photos_dir());
  if (images.empty()) {
    state.SkipWithError("no images (photos absent?)");
    return;
  }
  std::vector<std::vector<double>> times(images.size());
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (size_t i = 0; i < images.size(); ++i) {
      const auto& image = images[i];
      mf::binarization::Images cache(image.grey, image.width, image.height);
      warm(cache, image.height);
      mf::regions::Regions regions;
      const double t0 = thread_ms();
      mf::Found f;
      switch (detector) {
        case Detector::DataMatrix: f = mf::dm_detect::detect(image.width, image.height, regions, cache); break;
        case Detector::Aztec: f = mf::aztec_detect::detect(image.width, image.height, regions, cache); break;
        case Detector::MaxiCode: f = mf::maxicode_detect::detect(image.width, image.height, regions, cache); break;
        case Detector::Pdf417: f = mf::pdf417::detect(image.grey, image.width, image.height, regions); break;
        case Detector::Pdf417Proposals:
          f.detections.resize(mf::pdf_localize::proposals(image.grey, image.width, image.height).proposals.size());
          break;
      }
      times[i].push_back(thread_ms() - t0);
      found += f.detections.size();
      benchmark::DoNotOptimize(f);
    }
  }
  const std::vector<double> per_image = per_image_medians(times);
  double total = 0.0;
  for (double t : per_image) total += t;
  state.counters["images"] = static_cast<double>(images.size());
  state.counters["found"] = static_cast<double>(found);
  state.counters["median_ms"] = percentile(per_image, 0.5);
  state.counters["p90_ms"] = percentile(per_image, 0.9);
  state.counters["total_ms"] = total;
}

void register_all() {
  for (auto [name, detector] : {std::pair{"DataMatrix", Detector::DataMatrix}, std::pair{"Aztec", Detector::Aztec},
                                std::pair{"MaxiCode", Detector::MaxiCode}, std::pair{"Pdf417", Detector::Pdf417},
                                std::pair{"Pdf417Proposals", Detector::Pdf417Proposals}}) {
    for (const std::string& group : golden::groups()) {
      const Detector d = detector;
      benchmark::RegisterBenchmark(("MatrixCorpus/" + std::string(name) + "/" + group).c_str(),
                                   [group, d](benchmark::State& st) { run_group(st, group, d); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
    }
  }
}

const int kRegistered = (register_all(), 0);

}  // namespace
