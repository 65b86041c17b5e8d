// Writes the golden scan digests of the linked build's versions: every corpus image scanned
// with every format and each option word, one line per scan, and the wider sets' scans to
// the build's wide file. The photos must be present, so that a re-record never drops their
// lines. Usage: golden_digests [output file] (default: both of the build's committed files;
// with a file, the main digests alone to it; golden_digests_<level> for the other builds).
//
// golden_digests --wide FILE writes the wider sets' digests alone to FILE.
//
// golden_digests --outlines scans the same corpus and writes nothing: it reports how far
// read polygons reach outside their frame, in units of the read's height across the bars
// (the mean of its two sides from corner 0 to 3 and 1 to 2, but no more than the frame's
// own extent in that direction, so that a polygon stretched across the frame does not
// enlarge its own measure), with the ten farthest reads.
//
// golden_digests --baseline FILE writes the digests to FILE with every kernel on its
// baseline body (no AVX2 body), to be compared with the committed file: both bodies must
// give the same digests.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/dispatch.h"
#include "include/dravik.h"
#include "support/golden_corpus.h"

namespace golden = dravik_test::golden;

namespace {

struct Reach {
  double heights = 0.0;  // corner distance outside the frame over the read's height
  double pixels = 0.0;
  std::string what;
};

// The farthest corner of each read of one scan, appended to `out`.
void outlines(uint64_t scanner, const golden::CorpusImage& image, uint32_t options, std::vector<Reach>& out,
              uint64_t& reads) {
  uint64_t result = 0;
  if (barcode_scan_formats(scanner, image.grey.data(), image.grey.size(), image.width, image.height, 1, image.width,
                           options, golden::format_mask(), &result) != DRAVIK_OK) {
    return;
  }
  barcode_info info{};
  barcode_result_info(result, &info);
  const double w = image.width, h = image.height;
  for (uint64_t k = 0; k < info.barcode_count; ++k) {
    barcode_record r{};
    if (barcode_result_read(result, k, &r) != DRAVIK_OK) continue;
    ++reads;
    const double xs[4] = {r.x0, r.x1, r.x2, r.x3}, ys[4] = {r.y0, r.y1, r.y2, r.y3};
    const double across = 0.5 * (std::hypot(xs[3] - xs[0], ys[3] - ys[0]) + std::hypot(xs[2] - xs[1], ys[2] - ys[1]));
    // The frame's extent across the bars: its projection on the unit vector from corner 0 to 3.
    const double ax = xs[3] - xs[0], ay = ys[3] - ys[0], alen = std::hypot(ax, ay);
    const double frame = alen > 0.0 ? (std::fabs(ax) * w + std::fabs(ay) * h) / alen : std::max(w, h);
    const double height = std::max(1.0, std::min(across, frame));
    Reach reach;
    for (int i = 0; i < 4; ++i) {
      const double dx = std::max({0.0, -xs[i], xs[i] - w}), dy = std::max({0.0, -ys[i], ys[i] - h});
      reach.pixels = std::max(reach.pixels, std::hypot(dx, dy));
    }
    reach.heights = reach.pixels / height;
    char line[256];
    std::snprintf(line, sizeof line, "%s options %u %s support %u height %.1f corners (%.1f,%.1f) (%.1f,%.1f) "
                  "(%.1f,%.1f) (%.1f,%.1f)", image.name.c_str(), options, r.format, r.support, height, xs[0], ys[0],
                  xs[1], ys[1], xs[2], ys[2], xs[3], ys[3]);
    reach.what = line;
    out.push_back(std::move(reach));
  }
  barcode_result_destroy(result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--baseline") == 0) {
    dravik::dispatch::allow_avx2(false);
    ++argv;
    --argc;
  }
  const bool outline_mode = argc > 1 && std::strcmp(argv[1], "--outlines") == 0;
  const bool wide_only = argc > 2 && std::strcmp(argv[1], "--wide") == 0;
  const bool both = argc == 1;
  const std::string path = argc > 1 && !outline_mode && !wide_only ? argv[1] : golden::digest_file();
  const auto photos = golden::photos_dir();
  if (!photos) {
    std::fprintf(stderr, "golden_digests: no photos found (set DRAVIK_PHOTOS to shared/data/photos)\n");
    return 1;
  }
  uint64_t scanner = 0;
  if (dravik_create(&scanner) != DRAVIK_OK) return 1;
  std::vector<golden::Digest> digests;
  std::vector<Reach> reaches;
  uint64_t reads = 0;
  for (const std::string& group : golden::groups()) {
    if (wide_only) break;
    const auto images = golden::images(group, photos);
    for (const auto& image : images) {
      for (uint32_t options : golden::option_words()) {
        if (outline_mode) {
          outlines(scanner, image, options, reaches, reads);
        } else {
          digests.push_back(golden::scan_digest(scanner, image, options));
        }
      }
    }
    std::fprintf(stderr, "golden_digests: %s: %zu images\n", group.c_str(), images.size());
  }
  std::vector<golden::WideDigest> wide;
  if (both || wide_only) {
    for (const golden::WideSet& set : golden::wide_sets()) {
      size_t count = 0;
      for (const std::string& group : set.groups) {
        for (const auto& image : golden::wide_images(set, group, photos)) {
          ++count;
          for (uint32_t options : set.options) wide.push_back({set.name, golden::wide_digest(scanner, set, image, options)});
        }
      }
      std::fprintf(stderr, "golden_digests: wide set %s: %zu images\n", set.name.c_str(), count);
    }
  }
  dravik_destroy(scanner);
  if (both || wide_only) {
    const std::string wide_path = wide_only ? argv[2] : golden::wide_digest_file();
    if (!golden::write_wide_digests(wide_path, wide)) {
      std::fprintf(stderr, "golden_digests: cannot write %s\n", wide_path.c_str());
      return 1;
    }
    std::fprintf(stderr, "golden_digests: %zu wide digests written to %s\n", wide.size(), wide_path.c_str());
    if (wide_only) return 0;
  }
  if (outline_mode) {
    std::sort(reaches.begin(), reaches.end(), [](const Reach& a, const Reach& b) { return a.heights > b.heights; });
    const auto beyond = std::count_if(reaches.begin(), reaches.end(), [](const Reach& r) { return r.heights > 1.0; });
    std::printf("%llu reads; %lld with a corner more than one height outside the frame\n",
                static_cast<unsigned long long>(reads), static_cast<long long>(beyond));
    for (size_t i = 0; i < reaches.size() && i < 10; ++i)
      std::printf("%.3f heights (%.1f px): %s\n", reaches[i].heights, reaches[i].pixels, reaches[i].what.c_str());
    return 0;
  }
  if (!golden::write_digests(path, digests)) {
    std::fprintf(stderr, "golden_digests: cannot write %s\n", path.c_str());
    return 1;
  }
  std::fprintf(stderr, "golden_digests: %zu digests written to %s\n", digests.size(), path.c_str());
  return 0;
}
