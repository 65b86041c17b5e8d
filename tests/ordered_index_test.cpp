// The ordered index: the items of a key in the order they were added, across growth of
// the bucket array and after clear, with colliding and distinct keys kept apart.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "multiformat/ordered_index.h"

namespace bm = barcode_multiformat;

namespace {

std::vector<uint32_t> items(const bm::OrderedIndex& index, uint64_t key) {
  std::vector<uint32_t> out;
  for (uint32_t i = index.first(key); i != bm::OrderedIndex::kNone; i = index.next(i)) out.push_back(i);
  return out;
}

TEST(OrderedIndex, ItemsOfAKeyInOrderAcrossGrowthAndClear) {
  bm::OrderedIndex index;
  EXPECT_TRUE(items(index, 7).empty());
  for (int round = 0; round < 2; ++round) {
    std::map<uint64_t, std::vector<uint32_t>> expected;
    // Keys 0..96 with many repeats, and keys that differ only in high bits.
    for (uint32_t i = 0; i < 5000; ++i) {
      const uint64_t key = (i * 7919u) % 97 + (i % 3 == 0 ? (uint64_t{1} << 60) : 0);
      index.add(key);
      expected[key].push_back(i);
    }
    ASSERT_EQ(index.size(), 5000u);
    for (const auto& [key, list] : expected) EXPECT_EQ(items(index, key), list) << key;
    EXPECT_TRUE(items(index, 98).empty());
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_TRUE(items(index, 0).empty());
  }
}

}  // namespace
