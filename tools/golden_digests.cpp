// Writes the golden scan digests: every corpus image scanned with every format and each
// option word, one line per scan. The photos must be present, so that a re-record never
// drops their lines. Usage: golden_digests [output file] (default: the committed file).
#include <cstdio>
#include <string>

#include "include/dravik.h"
#include "support/golden_corpus.h"

namespace golden = dravik_test::golden;

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : golden::digest_file();
  const auto photos = golden::photos_dir();
  if (!photos) {
    std::fprintf(stderr, "golden_digests: no photos found (set DRAVIK_PHOTOS to shared/data/photos)\n");
    return 1;
  }
  uint64_t scanner = 0;
  if (dravik_create(&scanner) != DRAVIK_OK) return 1;
  std::vector<golden::Digest> digests;
  for (const std::string& group : golden::groups()) {
    const auto images = golden::images(group, photos);
    for (const auto& image : images) {
      for (uint32_t options : golden::option_words()) digests.push_back(golden::scan_digest(scanner, image, options));
    }
    std::fprintf(stderr, "golden_digests: %s: %zu images\n", group.c_str(), images.size());
  }
  dravik_destroy(scanner);
  if (!golden::write_digests(path, digests)) {
    std::fprintf(stderr, "golden_digests: cannot write %s\n", path.c_str());
    return 1;
  }
  std::fprintf(stderr, "golden_digests: %zu digests written to %s\n", digests.size(), path.c_str());
  return 0;
}
