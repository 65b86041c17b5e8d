// The fallible buffer helpers: a size that can be had is applied, a size beyond what a
// vector holds or what memory gives is refused with the buffer left as it was.
#include "common/reserve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/sanitized.h"

namespace {

enum class Helper { Resize, Reserve, Assign };

bool apply(Helper helper, std::vector<uint64_t>& buffer, uint64_t count) {
  switch (helper) {
    case Helper::Resize: return dravik::try_resize(buffer, count);
    case Helper::Reserve: return dravik::try_reserve(buffer, count);
    case Helper::Assign: return dravik::try_assign(buffer, count, uint64_t{7});
  }
  return false;
}

TEST(Reserve, SizesThatCanBeHadAreApplied) {
  for (Helper helper : {Helper::Resize, Helper::Reserve, Helper::Assign}) {
    std::vector<uint64_t> buffer{1, 2, 3};
    ASSERT_TRUE(apply(helper, buffer, 1000));
    if (helper == Helper::Reserve) {
      EXPECT_EQ(buffer, (std::vector<uint64_t>{1, 2, 3}));
      EXPECT_GE(buffer.capacity(), 1000u);
    } else {
      ASSERT_EQ(buffer.size(), 1000u);
      EXPECT_EQ(buffer[0], helper == Helper::Resize ? 1u : 7u);
      EXPECT_EQ(buffer[999], helper == Helper::Resize ? 0u : 7u);
    }
  }
}

TEST(Reserve, SizesThatCannotBeHadAreRefusedAndLeaveTheBuffer) {
  std::vector<uint64_t> probe;
  std::vector<uint64_t> counts = {uint64_t(probe.max_size()) + 1, UINT64_MAX};
  // A request of the largest size a vector allows, far past any memory: the allocator's
  // failure is caught. Sanitizer allocators end the process on such a request instead.
  if (!dravik_test::sanitized()) counts.push_back(probe.max_size());
  for (Helper helper : {Helper::Resize, Helper::Reserve, Helper::Assign}) {
    for (uint64_t count : counts) {
      std::vector<uint64_t> buffer{1, 2, 3};
      EXPECT_FALSE(apply(helper, buffer, count)) << int(helper) << " " << count;
      EXPECT_EQ(buffer, (std::vector<uint64_t>{1, 2, 3}));
    }
  }
}

}  // namespace
