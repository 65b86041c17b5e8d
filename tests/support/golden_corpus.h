// The fixed corpus of the golden scan check: rendered frames of every linear symbology
// (rotations, blur, noise, clutter, sizes up to 1920 × 1080) and the development photos,
// each scanned through barcode_scan_formats with every format and option words 0 and 4,
// and the wider sets (EAN-13 alone, the other option words, one mask per linear format)
// over parts of it.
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

// The result document of a scan with its timing members ("elapsedMs", "extraMs", every "ms") removed,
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

// The command that re-records the digest files.
inline constexpr const char* kRecordCommand = "cmake --build build --target golden_record";

// The wider digest sets: requests other than the full mask with option words 0 and 4, each
// over the smallest part of the corpus that runs its path. `plain` scans through
// barcode_scan (EAN-13 alone, option word 0), the others through barcode_scan_formats.
struct WideSet {
  std::string name;                 // unique; the first field of its lines
  uint32_t mask = 0;
  std::vector<uint32_t> options;
  bool plain = false;
  std::vector<std::string> groups;  // render groups, and "photos"
  uint32_t photo_step = 1;          // every photo_step-th photo, from the first
};
const std::vector<WideSet>& wide_sets();

// One line of a wide digest file: the set, then as Digest.
struct WideDigest {
  std::string set;
  Digest digest;
};

// The images of one group of one set, in corpus order; with `shards` > 1 only those whose
// place in that list is `shard` modulo `shards`.
std::vector<CorpusImage> wide_images(const WideSet& set, const std::string& group,
                                     const std::optional<std::string>& photos, uint32_t shard = 0,
                                     uint32_t shards = 1);
// How many parts the test checks one group of one set in.
uint32_t wide_shard_count(const WideSet& set, const std::string& group);
// Scans one image as the set asks and digests the result.
Digest wide_digest(uint64_t scanner, const WideSet& set, const CorpusImage& image, uint32_t options);

// The committed wide digest file of the linked build (tests/golden/wide.txt for the very-high
// versions, wide-high.txt, wide-medium.txt or wide-low.txt), read and written as
// "set name options digest barcodes".
std::string wide_digest_file();
std::vector<WideDigest> read_wide_digests(const std::string& path);
bool write_wide_digests(const std::string& path, const std::vector<WideDigest>& digests);

}  // namespace dravik_test::golden
