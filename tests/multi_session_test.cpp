// The multi_* session interface, reached through the built library as a host would.
#include <gtest/gtest.h>

#include <string>

#include "dravik_stages.h"
#include "support/library.h"

namespace {

using dravik_test::MultiApi;

// A function-local static: the library's functions are looked up at the first call and shared by
// the tests after that.
const MultiApi& api() {
  static const MultiApi a(dravik_test::very_high());
  return a;
}

// Compared as exact text, so key order and spacing are part of what the tests hold fixed.
constexpr const char* kEmptyDocument = R"({"barcodes":[],"regions":[],"unfinished":false,"lines":0})";

// gtest builds a new fixture for each test, so every TEST_F starts with a session that has nothing
// prepared, and the destructor frees it even after a failed ASSERT.
struct SessionFixture : ::testing::Test {
  MultiSession* s = api().create();
  ~SessionFixture() override { api().free(s); }
};

}  // namespace

TEST(MultiSession, EveryLibraryExportsTheFamily) {
  for (const auto& path : dravik_test::library_paths()) {
    dravik_test::Library lib(path.path);
    EXPECT_EQ(MultiApi(lib).capabilities(), 31u) << path.name;
  }
}

// Status calls answer 1, pointer getters null and the length 0; freeing null must simply return.
TEST(MultiSession, NullSessionGivesFailureValues) {
  const MultiApi& m = api();
  EXPECT_EQ(m.prepare(nullptr, 4, 4), 1u);
  EXPECT_EQ(m.prepare_rgba(nullptr, 4, 4), 1u);
  EXPECT_EQ(m.capture_source(nullptr), 1u);
  EXPECT_EQ(m.crop(nullptr, 4, 4), 1u);
  EXPECT_EQ(m.scan(nullptr, 0x10, 1), 1u);
  EXPECT_EQ(m.scan_rgba(nullptr, 0x10, 1), 1u);
  EXPECT_EQ(m.input(nullptr), nullptr);
  EXPECT_EQ(m.input_rgba(nullptr), nullptr);
  EXPECT_EQ(m.crop_transform(nullptr), nullptr);
  EXPECT_EQ(m.output(nullptr), nullptr);
  EXPECT_EQ(m.output_len(nullptr), 0u);
  m.free(nullptr);
}

TEST_F(SessionFixture, PrepareSizes) {
  struct Case {
    uint64_t w, h;
    uint32_t status;
  };
  // The limit is on the product: 8192 x 4096 = 33,554,432 passes, as does 1 x 33,554,432, and one
  // more row of 8192 fails. 2^40 x 2^40 would wrap to 0 in 64 bits, so the check must not rely on
  // a plain multiplication.
  const Case cases[] = {{8192, 4096, 0}, {8192, 4097, 2}, {0, 5, 2}, {5, 0, 2},
                        {uint64_t{1} << 40, uint64_t{1} << 40, 2}, {1, 33'554'432, 0}};
  for (const Case& c : cases) EXPECT_EQ(api().prepare(s, c.w, c.h), c.status) << c.w << "x" << c.h;
  EXPECT_EQ(api().prepare_rgba(s, 8192, 4097), 2u);
}

TEST_F(SessionFixture, PrepareKeepsLeadingBytes) {
  ASSERT_EQ(api().prepare(s, 4, 4), 0u);
  for (int i = 0; i < 16; ++i) api().input(s)[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(api().prepare(s, 2, 2), 0u);
  // Growing from 4 to 6 bytes must append zeros. The old values 5 and 6 were dropped by the 2 x 2
  // step and may not reappear, and the bytes are not rearranged into the new rows.
  ASSERT_EQ(api().prepare(s, 3, 2), 0u);
  const uint8_t* grey = api().input(s);
  EXPECT_EQ(std::vector<uint8_t>(grey, grey + 6), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));
}

TEST_F(SessionFixture, ScansAndTheirDocuments) {
  EXPECT_EQ(api().scan(s, 0x10, 1), 0u);  // never prepared
  EXPECT_EQ(api().document(s), kEmptyDocument);
  ASSERT_EQ(api().prepare(s, 64, 32), 0u);
  EXPECT_EQ(api().scan_rgba(s, 0x10, 1), 3u);  // no RGBA input prepared
  std::fill(api().input(s), api().input(s) + 64 * 32, 200);
  EXPECT_EQ(api().scan(s, 1u << 15, 1), 0u);  // an add-on bit names no symbology
  EXPECT_EQ(api().document(s), kEmptyDocument);
}

TEST_F(SessionFixture, RgbaBecomesGrey) {
  ASSERT_EQ(api().prepare_rgba(s, 3, 1), 0u);
  // Alpha is ignored: white with alpha 0 still becomes 255. Pure red becomes 77, where an equal
  // average of the channels would give 85.
  const uint8_t pixels[12] = {255, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 9};
  std::copy(pixels, pixels + 12, api().input_rgba(s));
  ASSERT_EQ(api().scan_rgba(s, 1u << 15, 0), 0u);
  const uint8_t* grey = api().input(s);
  EXPECT_EQ(std::vector<uint8_t>(grey, grey + 3), (std::vector<uint8_t>{255, 0, 77}));
  EXPECT_EQ(api().document(s), kEmptyDocument);
}

TEST_F(SessionFixture, CaptureAndCrop) {
  EXPECT_EQ(api().capture_source(s), 1u);  // nothing prepared
  EXPECT_EQ(api().crop(s, 4, 4), 2u);      // no capture, coefficients all 0
  ASSERT_EQ(api().prepare(s, 5, 3), 0u);
  for (int i = 0; i < 15; ++i) api().input(s)[i] = static_cast<uint8_t>(10 * i);
  ASSERT_EQ(api().capture_source(s), 0u);
  double* k = api().crop_transform(s);
  // Output pixel centres lie at x + 0.5, so a shift of -0.5 maps each pixel onto itself and the
  // crop repeats the source.
  const double shift[8] = {1, 0, -0.5, 0, 1, -0.5, 0, 0};
  std::copy(shift, shift + 8, k);
  EXPECT_EQ(api().crop(s, 0, 3), 2u);
  ASSERT_EQ(api().crop(s, 5, 3), 0u);
  const uint8_t* grey = api().input(s);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(grey[i], 10 * i);
  // A crop of another size becomes the recorded size: a later capture takes it whole.
  k[2] = 0.5;
  ASSERT_EQ(api().crop(s, 2, 2), 0u);
  // With k[2] = 0.5 output column 0 samples column 0.5 + 0.5 = 1, whose value is 10.
  EXPECT_EQ(api().input(s)[0], 10);
  EXPECT_EQ(api().capture_source(s), 0u);
}

TEST_F(SessionFixture, ThinFrameOfMaximalLengthTerminates) {
  // Line offsets past 2^24 no longer advance in 32 bits, and the last one rounds to a row
  // beyond the frame: the scan stops there and reads nothing outside.
  constexpr uint64_t kLength = 33'554'432;
  ASSERT_EQ(api().prepare(s, 1, kLength), 0u);
  uint8_t* grey = api().input(s);
  std::fill(grey, grey + kLength, 200);
  // Alternating dark and light rows put edges in the last 64 rows, where the line offsets are
  // coarsest.
  for (uint64_t y = kLength - 64; y < kLength; y += 2) grey[y] = 20;
  ASSERT_EQ(api().scan(s, 0x10, 0), 0u);
  const std::string doc = api().document(s);
  // Searching backwards from position 0 can match only there, making this a prefix test that
  // leaves the number of lines open.
  EXPECT_EQ(doc.rfind(R"({"barcodes":[],"regions":[],"unfinished":false,"lines":)", 0), 0u) << doc;
}
