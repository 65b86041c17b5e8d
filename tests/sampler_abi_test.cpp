// The exported stage session of the very-high library, through dlopen: the session's
// geometry and buffers, the layouts the stages write, and their argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "native-core/association.h"
#include "native-core/localize.h"
#include "native-core/scan.h"
#include "native-core/stripes.h"
#include "support/library.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

using namespace dravik_test;
namespace core = barcode_research_core;

namespace {

// The function-local static resolves the exports on the first call and keeps them for the whole
// run, so tests that use this share one library.
const SamplerApi& api() {
  static const SamplerApi a(very_high());
  return a;
}

// Encoded in the shared symbol frame and compared with what the stages read back from it.
const std::string kDigits = "5901234123457";

// A session released at the end of the test.
struct Session {
  // The member initializer runs before the constructor body, so the body only has to check the
  // result. A fatal assertion cannot be used in a constructor, so a test continues after a failed
  // creation.
  SamplerSession* s = api().create();
  Session() { EXPECT_NE(s, nullptr); }
  ~Session() { api().destroy(s); }
  // A copy would hold the same pointer and destroy the session twice.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Lets a Session be passed straight to the exported functions, which take the raw pointer.
  operator SamplerSession*() const { return s; }
};

// Declares the image's geometry on the session and copies its pixels in.
void load(SamplerSession* s, const Image& image) {
  // The resize has to come first because it sizes the input buffer that the copy fills. A failed
  // ASSERT returns from this helper, not from the calling test.
  ASSERT_TRUE(api().resize(s, image.width, image.height, image.channels, image.stride));
  // The last row needs no padding after its pixels. A 5 × 3 grey image with stride 7 takes 2 × 7 +
  // 5 = 19 bytes, not 21. The 64-bit casts keep the products from wrapping at 32 bits.
  const uint64_t need = uint64_t(image.height - 1) * image.stride + uint64_t(image.width) * image.channels;
  std::memcpy(api().input(s), image.pixels.data(), need);
}

// One upright symbol with its bar field, on a clean frame.
const StripesFrame& symbol_frame() {
  // Rendered once and then shared as const, so tests can keep references to its image and truth
  // corners.
  static const StripesFrame frame = ean13_frame(640, 480, {{320, 240, 0.0, 3.0, 60, kDigits}}, 11, 0.7, 2.0, false);
  return frame;
}

// Writes the corners as x, y pairs in corner order, 8 doubles in total; quad_of reads the same
// layout back.
void put_quad(double* out, const core::Quad& q) {
  for (size_t i = 0; i < 4; ++i) {
    out[2 * i] = q[i].x;
    out[2 * i + 1] = q[i].y;
  }
}

core::Quad quad_of(const double* v) {
  core::Quad q;
  for (size_t i = 0; i < 4; ++i) q[i] = {v[2 * i], v[2 * i + 1]};
  return q;
}

// The part of a quad between fractions f0 and f1 along its corner 0 → 3 side (along the bars).
core::Quad slice(const core::Quad& q, double f0, double f1) {
  // Linear interpolation: f = 0 gives a and f = 1 gives b.
  auto at = [](core::Point a, core::Point b, double f) { return core::Point{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)}; };
  // Keeps the corner order of the input, so the 0 → 1 side of the slice still runs across the
  // bars. Fractions 0.1 and 0.4 give a strip 30% as long as the bars.
  return {at(q[0], q[3], f0), at(q[1], q[2], f0), at(q[1], q[2], f1), at(q[0], q[3], f1)};
}

// Scan and row records hold digits as doubles, 13 in a row. Values must be 0 to 9 to give digit
// characters.
std::string digits_of(const double* v) {
  std::string s;
  for (size_t i = 0; i < 13; ++i) s += char('0' + int(v[i]));
  return s;
}

// The same conversion for the byte digits that the profile decoder writes.
std::string digits_of(const uint8_t* v) {
  std::string s;
  for (size_t i = 0; i < 13; ++i) s += char('0' + v[i]);
  return s;
}

// The session matrix set to the map of the unit square onto `quad`.
void set_region(SamplerSession* s, const core::Quad& quad) {
  // When the quad has no valid transform, this returns before the copy and the session keeps its
  // former matrix.
  const auto t = core::scan::transform(quad);
  ASSERT_TRUE(t.ok());
  std::copy(t->h.begin(), t->h.end(), api().matrix(s));
}

}  // namespace

// ---- Session, geometry, getters ----

TEST(SamplerSession, NewSessionFailsEveryImageStage) {
  const auto& a = api();
  Session s;
  // The failure value follows the return type: −1 for counts, −1.0 for the continuity score and
  // false for the image operations. The lambdas run in the loop below, so a failure is reported
  // under the stage's name.
  const struct {
    const char* name;
    std::function<bool()> failed;
  } stages[] = {
      {"stripes", [&] { return a.stripes(s) == -1; }},
      {"localize", [&] { return a.localize(s) == -1; }},
      {"oriented", [&] { return a.oriented(s) == -1; }},
      {"bands", [&] { return a.bands(s) == -1; }},
      {"associate", [&] { return a.associate(s, 0) == -1; }},
      {"continuity", [&] { return a.continuity(s) == -1.0; }},
      {"run_continuity", [&] { return a.run_continuity(s) == -1; }},
      {"sample", [&] { return a.sample(s, 0, 0.5, 0.0, 0.15) == -1; }},
      {"scan_mode", [&] { return a.scan_mode(s, 0, 1) == -1; }},
      {"scan", [&] { return a.scan(s, 0) == -1; }},
      {"row_scan", [&] { return a.row_scan(s) == -1; }},
      {"row_scan_grouped", [&] { return a.row_scan_grouped(s) == -1; }},
      {"row_scan_soft", [&] { return a.row_scan_soft(s) == -1; }},
      {"warp", [&] { return !a.warp(s, 4, 4); }},
      {"warp_luminance", [&] { return !a.warp_luminance(s, 4, 4); }},
      {"crop_threshold", [&] { return !a.crop_threshold(s, 3, 0.0); }},
      {"crop_up2_sharpen", [&] { return !a.crop_up2_sharpen(s); }},
      {"half", [&] { return !a.half(s); }},
      {"rgba", [&] { return !a.rgba(s); }},
      {"neural_input", [&] { return !a.neural_input(s, 64); }},
  };
  for (const auto& st : stages) EXPECT_TRUE(st.failed()) << st.name;
  // Sizes describe the last successful result, and no operation has succeeded yet.
  EXPECT_EQ(a.half_width(s), 0u);
  EXPECT_EQ(a.half_height(s), 0u);
  EXPECT_EQ(a.rgba_width(s), 0u);
  EXPECT_EQ(a.rgba_height(s), 0u);
  // Growable outputs never written still give a pointer; the fixed buffers are zero.
  for (const void* p : {(const void*)a.input(s), (const void*)a.row_output(s), (const void*)a.half_output(s),
                        (const void*)a.rgba_output(s), (const void*)a.neural_output(s), (const void*)a.crop_output(s),
                        (const void*)a.threshold_output(s), (const void*)a.enhance_output(s)})
    EXPECT_NE(p, nullptr);
  // 2048 doubles make 64 scan records of 32.
  const double* scan_output = a.scan_output(s);
  EXPECT_TRUE(std::all_of(scan_output, scan_output + 2048, [](double v) { return v == 0.0; }));
  // 1280 doubles make 128 association records of 10.
  const double* band_input = a.band_association_input(s);
  EXPECT_TRUE(std::all_of(band_input, band_input + 1280, [](double v) { return v == 0.0; }));
}

TEST(SamplerSession, ResizeChecksTheGeometry) {
  const auto& a = api();
  // 2^62 × 4 channels is 2^64, which wraps to 0 in 64 bits. An unchecked product would then look
  // smaller than the stride and pass.
  const uint64_t big = uint64_t(1) << 62;
  // The size limit applies to the bytes needed, (height − 1) × stride + width × channels, and is
  // inclusive. 8192 × 16384 at stride 8192 needs exactly 134,217,728; stride 8193 adds 16,383 and
  // is refused.
  const struct {
    uint64_t w, h, c, stride;
    bool ok;
  } rows[] = {
      {8, 4, 3, 23, false},            // stride one byte short of width × channels
      {8, 4, 3, 24, true},
      {0, 4, 1, 8, false},
      {8, 0, 1, 8, false},
      {8, 4, 2, 16, false},            // two channels
      {8, 4, 5, 40, false},
      {big, 1, 4, big, false},         // width × channels overflows
      {8, big, 1, big, false},         // (height − 1) × stride overflows
      {8192, 16384, 1, 8192, true},    // need = 134,217,728
      {8192, 16384, 1, 8193, false},   // need one row step more
      {8193, 16384, 1, 8193, false},
      {134'217'728, 1, 1, 134'217'728, true},
      {134'217'729, 1, 1, 134'217'729, false},
  };
  for (const auto& r : rows) {
    // A fresh session per row keeps an accepted geometry from carrying over into the next row's
    // check.
    Session s;
    // The starting geometry halves to 3 × 2, rounding up, and no refused row has a width that
    // would halve to 3.
    ASSERT_TRUE(a.resize(s, 5, 3, 1, 7));
    EXPECT_EQ(a.resize(s, r.w, r.h, r.c, r.stride), r.ok) << r.w << " x " << r.h << " x " << r.c << " / " << r.stride;
    // A refused geometry leaves the old one: the half image still has its size.
    if (!r.ok) {
      ASSERT_TRUE(a.half(s));
      EXPECT_EQ(a.half_width(s), 3u);
      EXPECT_EQ(a.half_height(s), 2u);
    }
  }
}

// Resizing keeps the leading bytes in buffer order and clears what it adds, so bytes dropped by a
// smaller geometry do not come back when it grows.
TEST(SamplerSession, ResizeTruncatesAndZeroFills) {
  const auto& a = api();
  Session s;
  ASSERT_TRUE(a.resize(s, 4, 4, 1, 4));
  // The pointer is fetched again after each resize, since a resize may move the buffer.
  uint8_t* in = a.input(s);
  for (int i = 0; i < 16; ++i) in[i] = uint8_t(i + 1);
  // Bytes 5 to 16 are dropped here. If the shrink merely hid them, the next resize would show them
  // again.
  ASSERT_TRUE(a.resize(s, 2, 2, 1, 2));  // 4 bytes
  in = a.input(s);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(in[i], i + 1);
  ASSERT_TRUE(a.resize(s, 4, 4, 1, 4));
  in = a.input(s);
  // Bytes are kept by offset, not by pixel position: the four survivors were two rows of two and
  // now fill the first row of four.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(in[i], i < 4 ? i + 1 : 0) << i;
}

// The crop belongs to the last successful warp. Tests the three ways of losing it: none made yet,
// a resize, and a failed warp.
TEST(SamplerSession, CropStagesNeedASuccessfulWarp) {
  const auto& a = api();
  Session s;
  load(s, make_image(16, 16, 3, 0, 128));
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(identity, identity + 9, a.matrix(s));
  // Image and matrix are already set, so the absent crop is the reason for the failure.
  EXPECT_FALSE(a.crop_threshold(s, 3, 0.0));
  EXPECT_FALSE(a.crop_up2_sharpen(s));
  ASSERT_TRUE(a.warp(s, 8, 8));
  EXPECT_TRUE(a.crop_threshold(s, 3, 0.0));
  // Thresholding does not use up the crop; sharpening can still work from it.
  EXPECT_TRUE(a.crop_up2_sharpen(s));
  EXPECT_FALSE(a.crop_threshold(s, 4, 0.0));  // even block
  // The geometry is the same as before, yet the resize still discards the crop. A caller has to
  // warp again after declaring an image.
  ASSERT_TRUE(a.resize(s, 16, 16, 3, 48));
  EXPECT_FALSE(a.crop_threshold(s, 3, 0.0));
  EXPECT_FALSE(a.crop_up2_sharpen(s));
  ASSERT_TRUE(a.warp(s, 8, 8));
  EXPECT_TRUE(a.crop_threshold(s, 3, 0.0));
  // A failed warp leaves no crop: a singular matrix, then too many output pixels.
  std::fill(a.matrix(s), a.matrix(s) + 9, 0.0);
  // This failure also drops the crop from the successful warp above, so a caller cannot go on to
  // process an old one by mistake.
  EXPECT_FALSE(a.warp(s, 8, 8));
  EXPECT_FALSE(a.crop_threshold(s, 3, 0.0));
  std::copy(identity, identity + 9, a.matrix(s));
  // 4000 × 2001 is 8,004,000 output pixels. The identity matrix worked before, so the size is what
  // fails.
  EXPECT_FALSE(a.warp(s, 4000, 2001));
  EXPECT_FALSE(a.crop_up2_sharpen(s));
}

// Runs against each library from library_paths(), because every build has to keep the same null
// contract.
TEST(SamplerSession, NullSessionGivesTheFailureValue) {
  for (const auto& lib : library_paths()) {
    const Library library(lib.path);
    const SamplerApi a(library);
    SamplerSession* n = nullptr;
    // Destroying null has to be harmless; reaching the next line is the check.
    a.destroy(nullptr);
    // Pointers fail as nullptr, sizes and counters as 0, stage results as −1 or −1.0, and
    // operations as false.
    const struct {
      const char* name;
      std::function<bool()> failed;
    } calls[] = {
        {"resize", [&] { return !a.resize(n, 4, 4, 1, 4); }},
        {"input", [&] { return a.input(n) == nullptr; }},
        {"matrix", [&] { return a.matrix(n) == nullptr; }},
        {"association_input", [&] { return a.association_input(n) == nullptr; }},
        {"band_association_input", [&] { return a.band_association_input(n) == nullptr; }},
        {"association_output", [&] { return a.association_output(n) == nullptr; }},
        {"scan_input", [&] { return a.scan_input(n) == nullptr; }},
        {"scan_output", [&] { return a.scan_output(n) == nullptr; }},
        {"proposal_output", [&] { return a.proposal_output(n) == nullptr; }},
        {"output", [&] { return a.output(n) == nullptr; }},
        {"profile_meta", [&] { return a.profile_meta(n) == nullptr; }},
        {"profile_digits", [&] { return a.profile_digits(n) == nullptr; }},
        {"row_output", [&] { return a.row_output(n) == nullptr; }},
        {"half_output", [&] { return a.half_output(n) == nullptr; }},
        {"half_width", [&] { return a.half_width(n) == 0; }},
        {"half_height", [&] { return a.half_height(n) == 0; }},
        {"rgba_output", [&] { return a.rgba_output(n) == nullptr; }},
        {"rgba_width", [&] { return a.rgba_width(n) == 0; }},
        {"rgba_height", [&] { return a.rgba_height(n) == 0; }},
        {"neural_output", [&] { return a.neural_output(n) == nullptr; }},
        {"crop_output", [&] { return a.crop_output(n) == nullptr; }},
        {"threshold_output", [&] { return a.threshold_output(n) == nullptr; }},
        {"enhance_output", [&] { return a.enhance_output(n) == nullptr; }},
        {"localize_omitted", [&] { return a.localize_omitted(n) == 0; }},
        {"localize_limited", [&] { return a.localize_limited(n) == 0; }},
        {"row_group_checks", [&] { return a.row_group_checks(n) == 0; }},
        {"row_group_merged", [&] { return a.row_group_merged(n) == 0; }},
        {"row_group_exhausted", [&] { return a.row_group_exhausted(n) == 0; }},
        {"stripes", [&] { return a.stripes(n) == -1; }},
        {"localize", [&] { return a.localize(n) == -1; }},
        {"oriented", [&] { return a.oriented(n) == -1; }},
        {"bands", [&] { return a.bands(n) == -1; }},
        {"associate", [&] { return a.associate(n, 0) == -1; }},
        {"overlap", [&] { return a.overlap(n, 4, 4) == -1.0; }},
        {"continuity", [&] { return a.continuity(n) == -1.0; }},
        {"run_continuity", [&] { return a.run_continuity(n) == -1; }},
        {"sample", [&] { return a.sample(n, 0, 0.5, 0.0, 0.15) == -1; }},
        {"profile_decode", [&] { return a.profile_decode(n) == -1; }},
        {"scan_mode", [&] { return a.scan_mode(n, 0, 0) == -1; }},
        {"scan", [&] { return a.scan(n, 0) == -1; }},
        {"row_scan", [&] { return a.row_scan(n) == -1; }},
        {"row_scan_grouped", [&] { return a.row_scan_grouped(n) == -1; }},
        {"row_scan_soft", [&] { return a.row_scan_soft(n) == -1; }},
        {"warp", [&] { return !a.warp(n, 4, 4); }},
        {"warp_luminance", [&] { return !a.warp_luminance(n, 4, 4); }},
        {"crop_threshold", [&] { return !a.crop_threshold(n, 3, 0.0); }},
        {"crop_up2_sharpen", [&] { return !a.crop_up2_sharpen(n); }},
        {"half", [&] { return !a.half(n); }},
        {"rgba", [&] { return !a.rgba(n); }},
        {"neural_input", [&] { return !a.neural_input(n, 64); }},
    };
    // Pins the number of table entries, so adding or removing one also means changing this count.
    EXPECT_EQ(std::size(calls), 50u);
    for (const auto& c : calls) EXPECT_TRUE(c.failed()) << lib.name << " " << c.name;
  }
}

// ---- Localization and association stages ----

TEST(SamplerStages, StripesWriteProposalsAndTrace) {
  // The same detector is called directly through the core as a reference, so the exported copy has
  // to match it exactly rather than within a tolerance.
  const auto& a = api();
  const Image blank = make_image(320, 240, 1, 0, 200);
  for (const Image* image : {&blank, &symbol_frame().image}) {
    Session s;
    load(s, *image);
    // Filled with a non-zero value so that the zero checks below prove the stage clears the unused
    // part.
    std::fill(a.scan_output(s), a.scan_output(s) + 2048, 7.0);
    const int32_t n = a.stripes(s);
    const auto expected = core::stripes::detect(view_of(*image));
    ASSERT_TRUE(expected.ok());
    ASSERT_EQ(n, int32_t(expected->proposals.size()));
    const double* out = a.scan_output(s);
    // The order here is the output layout: counter i goes to slot 256 + i, so reordering the list
    // changes what the test demands.
    const uint64_t trace[13] = {expected->original_components, expected->merge_eligible,
                                expected->merged_hypotheses,   expected->merge_checks,
                                expected->refined_hypotheses,  expected->unrefined_hypotheses,
                                expected->valid_before_cap,    expected->extent_unexamined,
                                expected->extent_eligible,     expected->extent_examined,
                                expected->extent_ineligible,   expected->band_refined,
                                expected->band_unexamined};
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(out[256 + i], double(trace[i])) << "counter " << i;
    // A proposal takes 9 doubles, four corners and a score, so the space before the trace holds at
    // most 28 of them (252 doubles).
    for (size_t i = 9 * size_t(n); i < 256; ++i) ASSERT_EQ(out[i], 0.0) << i;
    // 256 + 13 counters = 269, the first slot after the trace.
    for (size_t i = 269; i < 2048; ++i) ASSERT_EQ(out[i], 0.0) << i;
    EXPECT_EQ(a.localize_omitted(s), expected->omitted);
    EXPECT_EQ(a.localize_limited(s), expected->work_limited ? 1 : 0);
    if (image == &blank) {
      EXPECT_EQ(n, 0);
      // The blank image gives no proposals to compare, but its trace and cleared slots have been
      // checked by now.
      continue;
    }
    ASSERT_GE(n, 1);
    std::vector<core::Point> proposal, truth;
    for (size_t i = 0; i < 4; ++i) {
      proposal.push_back({out[2 * i], out[2 * i + 1]});
      truth.push_back(symbol_frame().truths[0][i]);
    }
    EXPECT_EQ(out[8], expected->proposals[0].score);
    // Proposal corners need not match the truth corner for corner; an overlap of at least 0.8 is
    // enough.
    const auto ratio = core::association::overlap(proposal, truth);
    ASSERT_TRUE(ratio.ok());
    EXPECT_GE(*ratio, 0.8);
  }
}

TEST(SamplerStages, LocalizeAndOrientedLayouts) {
  const auto& a = api();
  Session s;
  load(s, symbol_frame().image);
  // Runs first so that the shared output and counters hold another stage's results when the next
  // stages write theirs.
  const int32_t stripes = a.stripes(s);
  ASSERT_GE(stripes, 1);
  // 60 doubles are 12 boxes of 5; the filler shows whether unused boxes are cleared.
  std::fill(a.proposal_output(s), a.proposal_output(s) + 60, 7.0);
  const int32_t boxes = a.localize(s);
  // The localizer keeps its omitted count as a member, so it can be read only after detect has
  // run.
  core::localize::Localizer reference;
  const auto expected = reference.detect(view_of(symbol_frame().image));
  ASSERT_TRUE(expected.ok());
  ASSERT_EQ(boxes, int32_t(expected->size()));
  ASSERT_GE(boxes, 1);
  const double* box = a.proposal_output(s);
  for (int32_t k = 0; k < boxes; ++k) {
    const auto& e = (*expected)[k];
    const double want[5] = {e.x_min, e.y_min, e.x_max, e.y_max, e.density};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(box[5 * k + i], want[i]);
  }
  for (size_t i = 5 * size_t(boxes); i < 60; ++i) EXPECT_EQ(box[i], 0.0);
  // Both counters now describe localize and no longer the stripes run before it.
  EXPECT_EQ(a.localize_omitted(s), reference.omitted);
  EXPECT_EQ(a.localize_limited(s), 0);

  const int32_t rects = a.oriented(s);
  ASSERT_GE(rects, 1);
  const double* out = a.scan_output(s);
  // The best rectangle lies on the symbol; nothing past the last one is written.
  const core::Quad r = quad_of(out);
  // Corners 0 and 2 are opposite, so their midpoint is the centre, which should lie near the
  // symbol's centre at (320, 240).
  const core::Point c = {(r[0].x + r[2].x) / 2, (r[0].y + r[2].y) / 2};
  EXPECT_NEAR(c.x, 320, 40);
  EXPECT_NEAR(c.y, 240, 40);
  EXPECT_GT(out[8], 0.0);
  // Stripes wrote its proposals and trace into this same buffer, so these zeros also require that
  // the oriented stage clears them.
  for (size_t i = 9 * size_t(rects); i < 2048; ++i) ASSERT_EQ(out[i], 0.0) << i;
}

TEST(SamplerStages, BandsReadTheFirstQuadOnly) {
  const auto& a = api();
  Session s;
  load(s, symbol_frame().image);
  double* in = a.scan_input(s);
  // The input has room for 64 quads of 8 doubles. NaN in the other 63 would spoil the result if
  // the stage looked at them.
  std::fill(in, in + 512, std::numeric_limits<double>::quiet_NaN());
  put_quad(in, symbol_frame().truths[0]);
  const int32_t n = a.bands(s);
  ASSERT_GE(n, 1);
  const double* out = a.scan_output(s);
  // In a band record the digits take slots 2 to 14 and the band quad slots 15 to 22.
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(digits_of(out + 2), kDigits);
  EXPECT_TRUE(out[25] == 0.0 || out[25] == 1.0);
  EXPECT_LE(out[26], out[29]);
  EXPECT_EQ(out[256], 64.0);
  EXPECT_EQ(out[257], 0.0);
  // Band quad corners: first line's start and end, then last line's end and start.
  EXPECT_TRUE(core::scan::transform(quad_of(out + 15)).ok());
}

TEST(SamplerStages, AssociateChecksEveryRecord) {
  const auto& a = api();
  Session s;
  load(s, symbol_frame().image);
  const core::Quad& truth = symbol_frame().truths[0];
  double* records = a.band_association_input(s);
  uint32_t* groups = a.association_output(s);
  // Writes one 10-double record: the key, the final flag, then the quad's 8 coordinates.
  auto set = [&](size_t i, double key, double final, const core::Quad& q) {
    records[10 * i] = key;
    records[10 * i + 1] = final;
    put_quad(records + 10 * i + 2, q);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Keys must be whole numbers that fit 32 bits: 4294967296 is 2^32, one too many, while
  // 4294967295 is accepted below. A final flag of 0.5 or NaN is refused even when the key is good.
  const struct {
    double key, final;
  } bad[] = {{4294967296.0, 1.0}, {1.5, 1.0}, {-1.0, 1.0}, {nan, 1.0}, {INFINITY, 1.0}, {7.0, 0.5}, {7.0, nan}};
  for (const auto& b : bad) {
    set(0, 7.0, 1.0, slice(truth, 0.1, 0.4));
    set(1, b.key, b.final, slice(truth, 0.6, 0.9));
    // A marker that stays put if nothing is written. Record 0 is valid here, so the check on
    // record 1 must come before any output.
    std::fill(groups, groups + 128, 0xABCDu);
    EXPECT_EQ(a.associate(s, 2), -1) << b.key << " " << b.final;
    EXPECT_TRUE(std::all_of(groups, groups + 128, [](uint32_t g) { return g == 0xABCDu; }));
  }
  // The input holds 1280 / 10 = 128 records, so 129 is one too many.
  EXPECT_EQ(a.associate(s, 129), -1);
  // Two halves of one symbol with equal keys form one group; −0.0 is key 0.
  set(0, -0.0, 1.0, slice(truth, 0.1, 0.4));
  set(1, 0.0, 1.0, slice(truth, 0.6, 0.9));
  set(2, 4294967295.0, 1.0, slice(truth, 0.4, 0.6));
  std::fill(groups, groups + 128, 0xABCDu);
  // On success the return value counts the checks made, not the groups found.
  const int32_t checks = a.associate(s, 3);
  EXPECT_GE(checks, 1);
  EXPECT_EQ(groups[0], 0u);
  EXPECT_EQ(groups[1], 0u);
  // A group is named by a record index, not by a running number, so the third record gets 2 rather
  // than 1. It lies between the two halves but has another key and stays apart.
  EXPECT_EQ(groups[2], 2u);
  // Entries past the given count are left alone.
  EXPECT_EQ(groups[3], 0xABCDu);
  // Zero records is a valid call; it makes no checks and leaves the earlier groups in place.
  EXPECT_EQ(a.associate(s, 0), 0);
  EXPECT_EQ(groups[0], 0u);
}

TEST(SamplerStages, OverlapNeedsNoImage) {
  const auto& a = api();
  Session s;  // never resized
  // Set A starts at 0 and set B at 128, which leaves room for 64 points of two coordinates in
  // each.
  double* p = a.association_input(s);
  // The squares share 5 × 10 = 50 of their 100 each, giving 0.5. Dividing by the union of 150
  // would give a third instead.
  const double square_a[8] = {0, 0, 10, 0, 10, 10, 0, 10};
  const double square_b[8] = {5, 0, 15, 0, 15, 10, 5, 10};
  std::copy(square_a, square_a + 8, p);
  std::copy(square_b, square_b + 8, p + 128);
  const struct {
    uint64_t na, nb;
    double expected;
  } rows[] = {{4, 4, 0.5}, {1, 4, -1.0}, {4, 1, -1.0}, {65, 4, -1.0}, {4, 65, -1.0}, {0, 0, -1.0}};
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(a.overlap(s, r.na, r.nb), r.expected) << r.na << " " << r.nb;
  // Points 4.. of set A are zeros: the hull grows to include the origin only.
  EXPECT_DOUBLE_EQ(a.overlap(s, 64, 4), 0.5);
  // A single NaN coordinate makes the whole call fail.
  p[0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(a.overlap(s, 4, 4), -1.0);
}

TEST(SamplerStages, ContinuityChecksBetweenTwoQuads) {
  const auto& a = api();
  Session s;
  load(s, symbol_frame().image);
  const core::Quad& truth = symbol_frame().truths[0];
  double* p = a.association_input(s);
  // The two strips come from the same bars but leave the stretch between 0.3 and 0.7 uncovered;
  // the checks look for bars that carry on across that gap.
  put_quad(p, slice(truth, 0.1, 0.3));
  put_quad(p + 128, slice(truth, 0.7, 0.9));
  const double score = a.continuity(s);
  EXPECT_GT(score, 0.0);
  EXPECT_LE(score, 1.0);
  uint8_t* digits = a.profile_digits(s);
  float* meta = a.profile_meta(s);
  // The 9s show which entries get written: this check sets meta[0] and meta[1] and leaves slots 2
  // and 4 as they were.
  std::fill(meta, meta + 5, 9.0f);
  EXPECT_EQ(a.run_continuity(s), 1);
  EXPECT_EQ(digits_of(digits), kDigits);
  EXPECT_GE(meta[0], 1.0f);
  EXPECT_EQ(meta[1], 0.0f);
  EXPECT_EQ(meta[2], 9.0f);
  EXPECT_EQ(meta[4], 9.0f);
  // Blank regions: no symbol to read on A's line, so the digits stay as they were.
  put_quad(p, {core::Point{10, 400}, {110, 400}, {110, 440}, {10, 440}});
  put_quad(p + 128, {core::Point{10, 445}, {110, 445}, {110, 470}, {10, 470}});
  std::fill(digits, digits + 13, 4);
  // Zero means that the check ran and found no continuation, unlike −1 for quads it cannot use.
  EXPECT_EQ(a.run_continuity(s), 0);
  EXPECT_NE(meta[1], 0.0f);
  EXPECT_TRUE(std::all_of(digits, digits + 13, [](uint8_t d) { return d == 4; }));
  // Blank paper is still a valid region, so the score is low but not the error value −1.0.
  EXPECT_GE(a.continuity(s), 0.0);
  EXPECT_LT(a.continuity(s), score);
  // Quad A goes back onto the symbol so that quad B alone causes the errors below.
  put_quad(p, slice(truth, 0.1, 0.3));
  // A quad outside the image is an error for both checks, with nothing written.
  put_quad(p + 128, {core::Point{900, 0}, {950, 0}, {950, 50}, {900, 50}});
  std::fill(digits, digits + 13, 3);
  // Left by the blank check above; the failing call must not replace it.
  const float steps = meta[0];
  EXPECT_EQ(a.continuity(s), -1.0);
  EXPECT_EQ(a.run_continuity(s), -1);
  EXPECT_EQ(meta[0], steps);
  EXPECT_EQ(digits[0], 3);
}

// ---- Sampling, decoding and scanning ----

TEST(SamplerStages, SampleAndProfileDecode) {
  const auto& a = api();
  Session s;
  load(s, symbol_frame().image);
  // These pointers are fetched once and used again after the second load, so the fixed buffers
  // must keep their address through a resize.
  float* out = a.output(s);
  float* meta = a.profile_meta(s);
  uint8_t* digits = a.profile_digits(s);
  auto zeros = [&] { return std::all_of(out, out + 512, [](float v) { return v == 0.0f; }); };

  EXPECT_EQ(a.sample(s, 0, 0.5, 0.0, 0.15), -1);  // zero matrix
  set_region(s, symbol_frame().truths[0]);
  EXPECT_EQ(a.sample(s, 0, 1.5, 0.0, 0.15), -1);  // offset outside [0, 1]
  EXPECT_EQ(a.sample(s, 2, 0.5, 0.0, 0.15), -1);  // axis
  EXPECT_EQ(a.sample(s, 0, 0.5, NAN, 0.15), -1);
  // The refused calls must leave the profile at zero as well as returning −1.
  EXPECT_TRUE(zeros());

  // Axis 0 at offset 0.5 samples along the middle of the region, from the corner 0 → 3 side to the
  // corner 1 → 2 side, across the bars.
  ASSERT_EQ(a.sample(s, 0, 0.5, 0.0, 0.15), 1);
  EXPECT_TRUE(std::all_of(out, out + 512, [](float v) { return v >= 0.0f && v <= 1.0f; }));
  ASSERT_EQ(a.profile_decode(s), 1);
  EXPECT_EQ(digits_of(digits), kDigits);
  // Copied because the next decode overwrites the same five floats.
  const std::vector<float> read_meta(meta, meta + 5);
  EXPECT_LT(read_meta[0], read_meta[1]);
  EXPECT_EQ(read_meta[4], 0.0f);  // corner 0 → 1 runs left to right across the bars

  // Read backwards along the reversed region: the reversed flag and mirrored positions.
  const core::Quad& t = symbol_frame().truths[0];
  // Swapping corners 0 with 1 and 3 with 2 covers the same area but runs the line from right to
  // left.
  set_region(s, {t[1], t[0], t[3], t[2]});
  ASSERT_EQ(a.sample(s, 0, 0.5, 0.0, 0.15), 1);
  ASSERT_EQ(a.profile_decode(s), 1);
  EXPECT_EQ(digits_of(digits), kDigits);
  EXPECT_EQ(meta[4], 1.0f);
  // Mirrored positions match the forward ones only when the symbol sits centred on the sampled
  // line; an off-centre symbol would shift the start.
  EXPECT_NEAR(meta[0], read_meta[0], 2.0);

  // A failed sample leaves 512 zeros: no read, digits zeroed, meta as it was.
  const std::vector<float> before(meta, meta + 5);
  // The region is still valid, so the last argument, 1.5 in place of 0.15, causes this failure.
  EXPECT_EQ(a.sample(s, 0, 0.5, 0.0, 1.5), -1);
  EXPECT_TRUE(zeros());
  // An all-zero profile is legal input that holds no symbol, so the decoder returns 0 and not −1.
  EXPECT_EQ(a.profile_decode(s), 0);
  EXPECT_TRUE(std::all_of(digits, digits + 13, [](uint8_t d) { return d == 0; }));
  // With no read, meta still describes the previous one. Callers must check the return value
  // before using it.
  EXPECT_EQ(std::vector<float>(meta, meta + 5), before);
  // A value outside [0, 1] is a decoder error.
  out[7] = 2.0f;
  EXPECT_EQ(a.profile_decode(s), -1);

  // A uniform image has too little contrast: 0 and 512 zeros.
  load(s, make_image(640, 480, 1, 0, 128));
  // Without this fill, zeros left by earlier calls could pass for the cleared output.
  std::fill(out, out + 512, 0.5f);
  // The matrix set before the load is still in force; a zero matrix would have given −1. Low
  // contrast is a valid outcome without a profile.
  EXPECT_EQ(a.sample(s, 0, 0.5, 0.0, 0.15), 0);
  EXPECT_TRUE(zeros());
}

// Repeats the basic read with each library from library_paths(), so a build that samples or
// decodes differently is reported by name.
TEST(SamplerStages, EveryBuildReadsASampledLine) {
  for (const auto& lib : library_paths()) {
    const Library library(lib.path);
    const SamplerApi a(library);
    // The Session helper works through api(), which is tied to one library. A session has to be
    // filled, used and destroyed by the library that created it, so this is done by hand.
    SamplerSession* s = a.create();
    ASSERT_NE(s, nullptr);
    const Image& image = symbol_frame().image;
    ASSERT_TRUE(a.resize(s, image.width, image.height, 1, image.stride));
    std::memcpy(a.input(s), image.pixels.data(), image.pixels.size());
    const auto t = core::scan::transform(symbol_frame().truths[0]);
    std::copy(t->h.begin(), t->h.end(), a.matrix(s));
    EXPECT_EQ(a.sample(s, 0, 0.5, 0.0, 0.15), 1) << lib.name;
    EXPECT_EQ(a.profile_decode(s), 1) << lib.name;
    EXPECT_EQ(digits_of(a.profile_digits(s)), kDigits) << lib.name;
    a.destroy(s);
  }
}

TEST(SamplerStages, ScanRecordsPerQuad) {
  const auto& a = api();
  Session s;
  load(s, symbol_frame().image);
  double* in = a.scan_input(s);
  // Input quads take 8 doubles and output records 32, so the three results start at 0, 32 and 64.
  const double* out = a.scan_output(s);
  put_quad(in, symbol_frame().truths[0]);
  // The corners cross over, which puts −1 in the first slot of this record without stopping the
  // other quads.
  put_quad(in + 8, {core::Point{10, 10}, {100, 100}, {100, 10}, {10, 100}});  // not convex
  put_quad(in + 16, {core::Point{10, 400}, {110, 400}, {110, 470}, {10, 470}});  // blank corner
  // The return value counts quads processed, not symbols read: one of the three gives a read.
  ASSERT_EQ(a.scan(s, 3), 3);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_GE(out[1], 2.0);
  EXPECT_EQ(digits_of(out + 2), kDigits);
  EXPECT_TRUE(core::scan::transform(quad_of(out + 15)).ok());
  EXPECT_EQ(out[25], 0.0);
  EXPECT_LT(out[27], out[28]);
  EXPECT_NE(out[26], out[29]);
  EXPECT_EQ(out[32], -1.0);
  // A valid quad without a symbol gives 0, which keeps it apart from the −1 of a quad that was
  // refused.
  EXPECT_EQ(out[64], 0.0);
  // The second slot of a record (33 here, 65 in the next) is left out of the zero checks.
  for (size_t i = 34; i < 64; ++i) EXPECT_EQ(out[i], 0.0) << i;
  for (size_t i = 66; i < 2048; ++i) ASSERT_EQ(out[i], 0.0) << i;

  // Retry and dense modes keep the first pass's read.
  for (uint64_t mode : {1u, 2u}) {
    ASSERT_EQ(a.scan_mode(s, 1, mode), 1);
    EXPECT_EQ(out[0], 1.0) << mode;
  }
  // A mode beyond 2 leaves the output as it was; more than 64 quads clears it.
  const std::vector<double> previous(out, out + 2048);
  // A bad mode is refused before the output is touched, so the previous results survive.
  EXPECT_EQ(a.scan_mode(s, 1, 3), -1);
  EXPECT_EQ(std::vector<double>(out, out + 2048), previous);
  // 65 quads would need 520 of the 512 input doubles. Unlike a bad mode, this refusal does clear
  // the output.
  EXPECT_EQ(a.scan_mode(s, 65, 0), -1);
  EXPECT_TRUE(std::all_of(out, out + 2048, [](double v) { return v == 0.0; }));
  // Puts a real record back so that the clearing by an empty scan can be seen.
  ASSERT_EQ(a.scan(s, 1), 1);
  EXPECT_EQ(a.scan(s, 0), 0);
  EXPECT_TRUE(std::all_of(out, out + 2048, [](double v) { return v == 0.0; }));
}

TEST(SamplerStages, RowScans) {
  const auto& a = api();
  Session s;
  load(s, make_image(200, 100, 1, 0, 230));
  // The return value is a length in doubles: 4 is the header alone, with no reads after it.
  ASSERT_EQ(a.row_scan(s), 4);
  EXPECT_EQ(a.row_output(s)[0], 0.0);
  EXPECT_EQ(a.row_output(s)[1], 300.0);  // rows plus columns examined
  EXPECT_EQ(a.row_output(s)[3], 0.0);

  load(s, symbol_frame().image);
  for (int kind = 0; kind < 3; ++kind) {
    const int64_t length = kind == 0 ? a.row_scan(s) : kind == 1 ? a.row_scan_grouped(s) : a.row_scan_soft(s);
    // Fetched after the scan, because this output grows with the number of reads and may move.
    const double* rows = a.row_output(s);
    ASSERT_GE(length, 28) << kind;
    // Four header values, then 24 for each read, so one read gives 28.
    ASSERT_EQ(length, int64_t(4 + 24 * rows[0])) << kind;
    EXPECT_EQ(rows[1], 640.0 + 480.0);
    // Within a read, slot 0 is a status, 1 to 13 are the digits and 14 to 21 the quad, followed by
    // two more values.
    const double* e = rows + 4;  // the best read comes first
    EXPECT_EQ(e[0], 1.0) << kind;
    EXPECT_EQ(digits_of(e + 1), kDigits) << kind;
    EXPECT_GE(e[22], 10.0) << kind;
    // The last value of a read stays 0 in the plain scan and is at least 1 in the grouped and soft
    // ones.
    if (kind == 0) EXPECT_EQ(e[23], 0.0);
    else EXPECT_GE(e[23], 1.0) << kind;
    const core::Quad q = quad_of(e + 14);
    // Corner 0 must lie left of the symbol's centre at x = 320 and corner 1 right of it.
    EXPECT_LT(q[0].x, 320.0);
    EXPECT_GT(q[1].x, 320.0);
  }
  // Read after the soft scan, the last of the three; the checks stay within 512 and the limit was
  // not hit.
  EXPECT_LE(a.row_group_checks(s), 512u);
  EXPECT_EQ(a.row_group_exhausted(s), 0);
}

// ---- Image operations ----

TEST(SamplerImageOps, HalfRgbaAndTensor) {
  const auto& a = api();
  Session s;
  // 5 × 3 grey: the last column and row average with themselves.
  Image grey = make_image(5, 3, 1, 8, 0);
  // The largest value is 10 × 4 + 100 × 2 = 240, so nothing wraps in a byte.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) grey.at(x, y) = uint8_t(10 * x + 100 * y);
  load(s, grey);
  ASSERT_TRUE(a.half(s));
  ASSERT_EQ(a.half_width(s), 3u);
  ASSERT_EQ(a.half_height(s), 2u);
  // The first value averages 0, 10, 100 and 110 to 55. The third repeats column 4: (40 + 40 + 140
  // + 140) / 4 = 90. The last uses pixel (4, 2) four times, which is 240.
  const uint8_t want[6] = {55, 75, 90, 205, 225, 240};
  EXPECT_EQ(std::vector<uint8_t>(a.half_output(s), a.half_output(s) + 6), std::vector<uint8_t>(want, want + 6));
  ASSERT_TRUE(a.rgba(s));
  ASSERT_EQ(a.rgba_width(s), 5u);
  // Pixel (1, 1) is number 1 × 5 + 1 = 6, so RGBA rows are packed without padding. Its grey 10 +
  // 100 = 110 is repeated three times with full alpha.
  EXPECT_EQ(std::vector<uint8_t>(a.rgba_output(s) + 4 * 6, a.rgba_output(s) + 4 * 7),
            (std::vector<uint8_t>{110, 110, 110, 255}));  // pixel (1, 1)
  EXPECT_FALSE(a.neural_input(s, 16));  // one channel

  // RGB: each pixel becomes grey before averaging.
  Image rgb = make_image(2, 2, 3, 0, 0);
  const uint8_t px[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) rgb.at(i % 2, i / 2, c) = px[i][c];
  load(s, rgb);
  ASSERT_TRUE(a.half(s));
  // Red, green and blue turn into greys 76, 150 and 29. The sum with white is 510, and adding 2
  // before the shift rounds 127.5 up to 128.
  EXPECT_EQ(a.half_output(s)[0], (76 + 150 + 29 + 255 + 2) >> 2);

  // The tensor: a 1280 × 720 RGB frame letterboxed into 640 × 640.
  load(s, make_image(1280, 720, 3, 0, 255));
  // The accepted size comes last because the tensor checked below is the one it leaves behind.
  const struct {
    uint64_t size;
    bool ok;
  } sizes[] = {{0, false}, {2049, false}, {640, true}};
  for (const auto& z : sizes) EXPECT_EQ(a.neural_input(s, z.size), z.ok) << z.size;
  const float* t = a.neural_output(s);
  // The grey of the padding, scaled to the 0 to 1 range like the pixels.
  const float fill = 114.0f / 255.0f;
  // The scale is 640 / 1280 = 0.5, so the picture is 360 rows high with (640 − 360) / 2 = 140
  // padding rows above and below. Rows 140 to 499 hold white; the chosen rows sit on both sides of
  // each border.
  for (size_t p = 0; p < 3; ++p)
    for (size_t y : {0u, 139u, 140u, 499u, 500u, 639u}) {
      // The tensor is planar: each channel is a full 640 × 640 block, so p steps over whole
      // blocks.
      const float v = t[p * 640 * 640 + y * 640 + 320];
      EXPECT_EQ(v, y >= 140 && y < 500 ? 1.0f : fill) << p << " " << y;
    }
  // Fitting a width of 1000 into 1 scales the height of 1 down to 0.001, which leaves no row.
  load(s, make_image(1000, 1, 3, 0, 255));
  EXPECT_FALSE(a.neural_input(s, 1));  // the height scales to nothing

  // RGBA of more than 134,217,728 bytes fails, though the input is valid.
  ASSERT_TRUE(a.resize(s, 33'554'433, 1, 1, 33'554'433));
  EXPECT_FALSE(a.rgba(s));
  // The earlier conversion in this session had width 5, so that size must not outlive the resize
  // and the failure.
  EXPECT_EQ(a.rgba_width(s), 0u);
}

TEST(SamplerImageOps, WarpLuminanceOfGreyEqualsWarp) {
  const auto& a = api();
  Session s;
  load(s, symbol_frame().image);
  // The 0.0001 in the last row makes the map a true perspective one, so both warps also have to
  // agree on the division.
  const double m[9] = {1.5, 0.2, 100, -0.1, 1.2, 80, 0.0001, 0, 1};
  std::copy(m, m + 9, a.matrix(s));
  ASSERT_TRUE(a.warp(s, 120, 90));
  // Copied because the second warp writes its result into the same crop buffer.
  const std::vector<uint8_t> plain(a.crop_output(s), a.crop_output(s) + 120 * 90);
  // With one channel the luminance is the pixel itself, so the results must be identical byte for
  // byte.
  ASSERT_TRUE(a.warp_luminance(s, 120, 90));
  EXPECT_EQ(std::vector<uint8_t>(a.crop_output(s), a.crop_output(s) + 120 * 90), plain);
  ASSERT_TRUE(a.crop_threshold(s, 15, 2.0));
  const uint8_t* th = a.threshold_output(s);
  EXPECT_TRUE(std::all_of(th, th + 120 * 90, [](uint8_t v) { return v == 0 || v == 255; }));
  // An output of nothing but 255 would pass the check above, so at least one dark pixel is
  // required too.
  EXPECT_TRUE(std::any_of(th, th + 120 * 90, [](uint8_t v) { return v == 0; }));
  ASSERT_TRUE(a.crop_up2_sharpen(s));
  const uint8_t* up = a.enhance_output(s);
  // The doubled crop keeps its mean grey roughly.
  double sum_crop = 0, sum_up = 0;
  // The saved copy stands for the current crop here, since both warps gave the same bytes.
  for (uint8_t v : plain) sum_crop += v;
  for (size_t i = 0; i < 240 * 180; ++i) sum_up += up[i];
  // Sharpening pushes values apart on both sides of an edge, which largely cancels in the mean.
  // The 240 × 180 result may differ from the 120 × 90 crop by up to 6 grey levels.
  EXPECT_NEAR(sum_up / (240 * 180), sum_crop / (120 * 90), 6.0);
}
