// The golden scan check: every corpus image scanned with every format and each option
// word must give the result document recorded in the linked build's digest file
// (tests/golden/digests.txt for the very-high versions, digests-<level>.txt for the
// others; timing members aside). The photos are checked when present; the renders always.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>

#include "include/dravik.h"
#include "support/golden_corpus.h"
#include "support/sanitized.h"

namespace golden = dravik_test::golden;

namespace {

// One part of one group.
struct Part {
  std::string group;
  uint32_t shard = 0, shards = 1;
};

std::vector<Part> parts() {
  std::vector<Part> out;
  for (const std::string& group : golden::groups()) {
    const uint32_t n = golden::shard_count(group);
    // Sanitizer builds check the first part of each group.
    for (uint32_t k = 0; k < n; k += uint32_t(dravik_test::sanitized_stride(n))) out.push_back({group, k, n});
  }
  return out;
}

// Names the part in test listings.
void PrintTo(const Part& part, std::ostream* os) { *os << part.group << " part " << part.shard << " of " << part.shards; }

class Golden : public ::testing::TestWithParam<Part> {};

TEST_P(Golden, DigestsUnchanged) {
  const Part& part = GetParam();
  const std::string& group = part.group;
  const auto photos = golden::photos_dir();
  if (group == "photos" && !photos) GTEST_SKIP() << "no photos beside the source tree (DRAVIK_PHOTOS)";

  // The recorded lines of this part: the group's lines in file order, every shards-th image.
  std::map<std::pair<std::string, uint32_t>, golden::Digest> recorded;
  std::string last;
  size_t place = 0;
  for (golden::Digest& d : golden::read_digests(golden::digest_file())) {
    if (d.name.compare(0, group.size() + 1, group + "/") != 0) continue;
    if (d.name != last && !last.empty()) ++place;
    last = d.name;
    if (place % part.shards == part.shard) recorded[{d.name, d.options}] = std::move(d);
  }
  ASSERT_FALSE(recorded.empty()) << "no digests of " << group << " in " << golden::digest_file();

  uint64_t scanner = 0;
  ASSERT_EQ(dravik_create(&scanner), DRAVIK_OK);
  std::ostringstream changed;
  size_t changes = 0, scanned = 0;
  for (const auto& image : golden::images(group, photos, part.shard, part.shards)) {
    EXPECT_FALSE(image.grey.empty()) << image.name << " did not render";
    for (uint32_t options : golden::option_words()) {
      const golden::Digest now = golden::scan_digest(scanner, image, options);
      ++scanned;
      const auto it = recorded.find({now.name, options});
      if (it == recorded.end()) {
        ++changes;
        changed << "  new: " << now.name << " " << options << "\n";
        continue;
      }
      if (it->second.digest != now.digest) {
        ++changes;
        changed << "  changed: " << now.name << " " << options << " (reads " << it->second.barcodes << " -> "
                << now.barcodes << ")\n";
      }
      recorded.erase(it);
    }
  }
  for (const auto& [key, d] : recorded) {
    ++changes;
    changed << "  gone: " << key.first << " " << key.second << "\n";
  }
  dravik_destroy(scanner);
  EXPECT_EQ(changes, 0u) << changes << " of " << scanned << " scans differ from the recording:\n"
                         << changed.str() << "Re-record on purpose with: " << golden::kRecordCommand;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Golden, ::testing::ValuesIn(parts()), [](const auto& info) {
  return info.param.group + "_" + std::to_string(info.param.shard);
});

}  // namespace
