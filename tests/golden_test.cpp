// The golden scan check: every corpus image scanned with every format and each option
// word must give the result document recorded in the linked build's digest file
// (tests/golden/digests.txt for the very-high versions, digests-<level>.txt for the
// others; timing members aside), and each wider set's images its request's document as
// recorded in the wide file (wide.txt, wide-<level>.txt). The photos are checked when
// present; the renders always.
#include <gtest/gtest.h>

#include <algorithm>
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

// One part of one group of one wider set.
struct WidePart {
  size_t set = 0;
  std::string group;
  uint32_t shard = 0, shards = 1;
};

std::vector<WidePart> wide_parts() {
  std::vector<WidePart> out;
  const auto& sets = golden::wide_sets();
  for (size_t s = 0; s < sets.size(); ++s) {
    for (const std::string& group : sets[s].groups) {
      const uint32_t n = golden::wide_shard_count(sets[s], group);
      for (uint32_t k = 0; k < n; ++k) out.push_back({s, group, k, n});
    }
  }
  // Sanitizer builds check every fourth part.
  return dravik_test::sanitized_subset(out, 4);
}

void PrintTo(const WidePart& part, std::ostream* os) {
  *os << golden::wide_sets()[part.set].name << " " << part.group << " part " << part.shard << " of " << part.shards;
}

class GoldenWide : public ::testing::TestWithParam<WidePart> {};

TEST_P(GoldenWide, DigestsUnchanged) {
  const WidePart& part = GetParam();
  const golden::WideSet& set = golden::wide_sets()[part.set];
  const auto photos = golden::photos_dir();
  if (part.group == "photos" && !photos) GTEST_SKIP() << "no photos beside the source tree (DRAVIK_PHOTOS)";

  const auto images = golden::wide_images(set, part.group, photos, part.shard, part.shards);
  std::map<std::pair<std::string, uint32_t>, golden::Digest> recorded;
  for (golden::WideDigest& w : golden::read_wide_digests(golden::wide_digest_file())) {
    if (w.set == set.name) recorded[{w.digest.name, w.digest.options}] = std::move(w.digest);
  }
  ASSERT_FALSE(recorded.empty()) << "no digests of " << set.name << " in " << golden::wide_digest_file();

  uint64_t scanner = 0;
  ASSERT_EQ(dravik_create(&scanner), DRAVIK_OK);
  std::ostringstream changed;
  size_t changes = 0, scanned = 0;
  for (const auto& image : images) {
    EXPECT_FALSE(image.grey.empty()) << image.name << " did not render";
    for (uint32_t options : set.options) {
      const golden::Digest now = golden::wide_digest(scanner, set, image, options);
      ++scanned;
      const auto it = recorded.find({now.name, options});
      if (it == recorded.end()) {
        ++changes;
        changed << "  new: " << now.name << " " << options << "\n";
      } else if (it->second.digest != now.digest) {
        ++changes;
        changed << "  changed: " << now.name << " " << options << " (reads " << it->second.barcodes << " -> "
                << now.barcodes << ")\n";
      }
    }
  }
  dravik_destroy(scanner);
  EXPECT_GT(scanned, 0u);
  EXPECT_EQ(changes, 0u) << set.name << ": " << changes << " of " << scanned << " scans differ from the recording:\n"
                         << changed.str() << "Re-record on purpose with: " << golden::kRecordCommand;
}

INSTANTIATE_TEST_SUITE_P(Corpus, GoldenWide, ::testing::ValuesIn(wide_parts()), [](const auto& info) {
  std::string name = golden::wide_sets()[info.param.set].name + "_" + info.param.group + "_" +
                     std::to_string(info.param.shard);
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
});

// Every recorded line of a wide file is one of a set's scans: none is left unchecked.
TEST(GoldenWideFile, EveryLineBelongsToASet) {
  const auto photos = golden::photos_dir();
  std::map<std::string, const golden::WideSet*> by_name;
  for (const golden::WideSet& set : golden::wide_sets()) by_name[set.name] = &set;
  size_t lines = 0;
  for (const golden::WideDigest& w : golden::read_wide_digests(golden::wide_digest_file())) {
    ++lines;
    const auto it = by_name.find(w.set);
    ASSERT_NE(it, by_name.end()) << "unknown set " << w.set;
    const auto& options = it->second->options;
    EXPECT_NE(std::find(options.begin(), options.end(), w.digest.options), options.end())
        << w.set << " " << w.digest.name << " " << w.digest.options;
  }
  EXPECT_GT(lines, 0u);
}

}  // namespace
