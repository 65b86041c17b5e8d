// The fixed corpus of the golden scan check: rendered frames of every linear symbology
// (rotations, blur, noise, clutter, sizes up to 1920 × 1080) and the development photos,
// each scanned through barcode_scan_formats with every format and option words 0 and 4.
// A scan is summarised by a digest of its result document without the timing members, so
// that any change of results shows up as a changed digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravik_test::golden {

struct CorpusImage {
  std::string name;  // "<group>/<image>", unique in the corpus
  std::vector<uint8_t> grey;
  uint32_t width = 0;
  uint32_t height = 0;
};

// One line of the digest file.
struct Digest {
  std::string name;
  uint32_t options = 0;
  std::string digest;      // 16 hex digits
  uint64_t barcodes = 0;   // reads in the document, to make a changed line readable
};

// The groups, in corpus order: "small", "frames", "large", "noise", "photos".
const std::vector<std::string>& groups();
// The option words every image is scanned with.
const std::vector<uint32_t>& option_words();
// The format mask of every scan (all formats).
uint32_t format_mask();

// The photo folder: $DRAVIK_PHOTOS, else shared/data/photos beside the source tree (or
// beside its parent, for a worktree); nothing when none holds photos.
std::optional<std::string> photos_dir();

// The images of one group (photos: empty when `photos` is empty); with `shards` > 1 only
// the images whose place in the group is `shard` modulo `shards`, so that a test can check
// a group in parts that run side by side.
std::vector<CorpusImage> images(const std::string& group, const std::optional<std::string>& photos,
                                uint32_t shard = 0, uint32_t shards = 1);
// How many parts the test checks a group in (each part a few seconds in Release).
uint32_t shard_count(const std::string& group);

// The result document of a scan with its timing members ("elapsedMs", every "ms") removed,
// as compact JSON; the read count goes to `barcodes`.
std::string stripped_document(const std::string& json, uint64_t& barcodes);

// Scans one image with a scanner handle and digests the result.
Digest scan_digest(uint64_t scanner, const CorpusImage& image, uint32_t options);

// The committed digest file of the linked build (tests/golden/digests.txt for the very-high
// versions, digests-high.txt, digests-medium.txt or digests-low.txt for the others), and
// the reading and writing of digest files ("name options digest barcodes").
std::string digest_file();
std::vector<Digest> read_digests(const std::string& path);
bool write_digests(const std::string& path, const std::vector<Digest>& digests);

// The command that re-records the digest file.
inline constexpr const char* kRecordCommand = "cmake --build build --target golden_record";

}  // namespace dravik_test::golden
