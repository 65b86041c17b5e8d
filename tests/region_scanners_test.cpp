// The stage interface's region scanners: the quad scanner, the row scanner with its
// grouping, the band scanner and band association, on drawn and rendered symbols.
#include <gtest/gtest.h>

#include <cmath>

#include "native-core/band_association.h"
#include "native-core/bands.h"
#include "native-core/row_scan.h"
#include "native-core/scan.h"
#include "support/image.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

using namespace barcode_research_core;
using dravik_test::Image;
using dravik_test::make_image;
using dravik_test::view_of;

namespace {

constexpr const char* kText = "4006381333931";
constexpr const char* kRendered = "5901234123457";  // what the frame fixture draws

// Draws the EAN-13 bars of `text` upright: module m covers columns x0 + m·px ..; rows
// [y0, y1). Background stays as it is.
void draw_modules(Image& img, const std::vector<uint8_t>& modules, double x0, double px, uint32_t y0, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      const double m = (double(x) + 0.5 - x0) / px;
      if (m >= 0 && m < 95 && modules[size_t(m)]) img.at(x, y) = 20;
    }
}

void draw_bars(Image& img, std::string_view text, double x0, double px, uint32_t y0, uint32_t y1) {
  draw_modules(img, dravik_test::ean13_modules(text), x0, px, y0, y1);
}

Quad box(double x0, double y0, double x1, double y1) { return {Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}; }

std::string text_of(const std::array<uint8_t, 13>& d) { return dravik_test::digits_text(d); }

}  // namespace

TEST(QuadScanner, CallAndQuadErrorsAndRanks) {
  scan::Scanner s;
  Image img = make_image(700, 200, 1, 0, 230);
  draw_bars(img, kText, 50, 3, 20, 90);   // quad 1
  draw_bars(img, kText, 350, 3, 20, 90);  // quad 3
  std::vector<Quad> quads(65, box(10, 10, 20, 20));
  auto over = s.scan_regions_options(view_of(img), quads, false, false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), sampling::Error::Parameters);
  EXPECT_TRUE(s.results.empty());
  auto none = s.scan_regions_options(view_of(img), std::span<const Quad>(), false, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  const Quad collinear = {Point{0, 0}, Point{10, 0}, Point{20, 0}, Point{5, 10}};
  const Quad nan_corner = {Point{0, 0}, Point{NAN, 0}, Point{10, 10}, Point{0, 10}};
  const std::vector<Quad> four = {box(300, 110, 400, 190), box(20, 10, 360, 100), collinear, box(320, 10, 680, 100)};
  auto res = s.scan_regions_options(view_of(img), four, false, false);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->size(), 4u);
  EXPECT_EQ((*res)[2].error, uint8_t(sampling::Error::Geometry));
  EXPECT_EQ((*res)[2].read.status, 2);
  EXPECT_EQ((*res)[2].profiles, 0u);
  EXPECT_EQ((*res)[0].error, 9);
  EXPECT_EQ((*res)[1].read.status, 0);
  EXPECT_EQ(text_of((*res)[1].read.digits), kText);
  EXPECT_EQ((*res)[1].read.axis, 0u);
  EXPECT_EQ((*res)[1].read.first_position, 0.2);
  EXPECT_EQ((*res)[1].read.second_position, 0.35);
  EXPECT_EQ((*res)[3].read.status, 0);
  const uint64_t ranks[] = {3, 1, 4, 2};
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ((*res)[k].rank, ranks[k]) << k;
  auto with_nan = s.scan_regions_options(view_of(img), std::vector<Quad>{nan_corner, four[1]}, false, false);
  ASSERT_TRUE(with_nan);
  EXPECT_EQ((*with_nan)[0].error, uint8_t(sampling::Error::Geometry));
  EXPECT_EQ((*with_nan)[1].read.status, 0);
}

TEST(QuadScanner, PolygonSpansTheTwoLines) {
  scan::Scanner s;
  Image img = make_image(400, 120, 1, 0, 230);
  draw_bars(img, kText, 57.5, 3, 0, 120);
  auto res = s.scan_regions_options(view_of(img), std::vector<Quad>{box(20, 10, 380, 110)}, false, false);
  ASSERT_TRUE(res);
  const scan::QuadRead& r = (*res)[0].read;
  ASSERT_EQ(r.status, 0);
  // Corners: later line's start and end, then the earlier line's end and start.
  EXPECT_NEAR(r.polygon[0].y, 10 + 0.35 * 100 - 0.5, 1e-9);
  EXPECT_NEAR(r.polygon[3].y, 10 + 0.2 * 100 - 0.5, 1e-9);
  EXPECT_NEAR(r.polygon[0].x, 57.5, 3.0);
  EXPECT_NEAR(r.polygon[1].x, 57.5 + 285, 3.0);
  auto p = scan::project(*scan::transform(box(20, 10, 380, 110)), 1, 0.0, 0.5);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->y, 10 + ((0.5 * 1.3 / 512) - 0.15) * 100 - 0.5, 1e-9);
}

TEST(QuadScanner, RetryAndDenseModes) {
  scan::Scanner s;
  // Bars read only on the two middle rows of lines: the dense fallback pairs 0.2 and 0.5
  // but not 0.2 and 0.35.
  Image img = make_image(400, 100, 1, 0, 230);
  draw_bars(img, kText, 57.5, 3, 0, 100);
  const std::vector<Quad> q = {box(20, 0, 380, 100)};
  auto dense = s.scan_regions_options(view_of(img), q, false, true);
  ASSERT_TRUE(dense);
  EXPECT_EQ((*dense)[0].read.status, 0);
  EXPECT_EQ((*dense)[0].read.fallback, 0);  // the plain scan read it first
  // A symbol under a strong illumination ramp reads only after normalisation.
  Image ramp = make_image(400, 100, 1, 0, 230);
  draw_bars(ramp, kText, 57.5, 3, 0, 100);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 400; ++x) {
      const double shade = 0.15 + 0.85 * double(x) / 400.0;
      ramp.at(x, y) = uint8_t(std::lround(ramp.at(x, y) * shade));
    }
  uint64_t plain_profiles = 0;
  const scan::QuadRead plain = s.scan_one(view_of(ramp), q[0], plain_profiles, false);
  auto retry = s.scan_regions_options(view_of(ramp), q, true, false);
  ASSERT_TRUE(retry);
  const auto& e = (*retry)[0];
  if (plain.status == 2) {
    EXPECT_EQ(e.read.status, 1);
    EXPECT_GT(e.profiles, plain_profiles);  // both attempts' lines count
  } else {
    EXPECT_EQ(e.read.status, 0);
    EXPECT_EQ(e.profiles, plain_profiles);
  }
}

TEST(RowScanner, SizesContrastAndQuietZones) {
  row_scan::Scanner s;
  const struct { uint64_t w, h; bool ok; } sizes[] = {{16384, 2048, true}, {16385, 1, false}, {8192, 4097, false}};
  for (const auto& r : sizes) {
    sampling::ImageView v{nullptr, 0, r.w, r.h, 1, r.w};
    if (r.ok) {
      std::vector<uint8_t> px(r.w * r.h, 200);
      v.data = px.data();
      v.length = px.size();
      auto res = s.scan_mode(v, 0);
      ASSERT_TRUE(res);
      EXPECT_EQ(s.lines, r.w + r.h);
    } else {
      auto res = s.scan_mode(v, 0);
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error(), sampling::Error::Dimensions);
    }
  }
  // Quiet zones of 14 px at 2 px a module pass (q = floor(7 J) = 14), 13 px fail.
  for (auto [quiet, reads] : {std::pair<uint32_t, size_t>{14, 1}, {13, 0}}) {
    Image img = make_image(190 + 2 * quiet, 3, 1, 0, 200);
    draw_bars(img, kText, quiet, 2, 0, 3);
    auto res = s.scan_mode(view_of(img), 0);
    ASSERT_TRUE(res);
    size_t along_rows = 0;
    for (const auto& r : *res) along_rows += r.axis == 0;
    EXPECT_EQ(along_rows, reads) << quiet;
  }
  // Contrast: 39 levels skipped, 40 split at floor((lo + hi) / 2).
  for (auto [dark, reads] : {std::pair<uint8_t, size_t>{161, 0}, {160, 1}}) {
    Image img = make_image(260, 2, 1, 0, 200);
    draw_bars(img, kText, 30, 2, 0, 2);
    for (auto& p : img.pixels) if (p == 20) p = dark;
    auto res = s.scan_mode(view_of(img), 0);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->size(), reads) << int(dark);
  }
}

TEST(RowScanner, MergingAcrossAdjacentLines) {
  row_scan::Scanner s;
  Image img = make_image(300, 40, 1, 0, 220);
  draw_bars(img, kText, 40, 2, 0, 10);
  auto res = s.scan_mode(view_of(img), 0);
  ASSERT_TRUE(res);
  ASSERT_GE(res->size(), 1u);
  const auto grey_reads = std::vector<row_scan::RowRead>(res->begin(), res->end());
  const auto& r = grey_reads[0];
  EXPECT_EQ(r.axis, 0u);
  EXPECT_EQ(r.lines, 10u);
  EXPECT_EQ(r.first_line, 0u);
  EXPECT_EQ(r.last_line, 9u);
  EXPECT_EQ(r.confirmed, 1);
  EXPECT_EQ(text_of(r.confirmed_digits), kText);
  EXPECT_EQ(r.corners[0].x, 39.5);
  EXPECT_EQ(r.corners[2].y, 9.5);

  Image gaps = make_image(300, 40, 1, 0, 220);
  draw_bars(gaps, kText, 40, 2, 10, 11);
  draw_bars(gaps, kText, 40, 2, 12, 13);
  auto two = s.scan_mode(view_of(gaps), 0);
  ASSERT_TRUE(two);
  size_t along_rows = 0;
  for (const auto& x : *two) along_rows += x.axis == 0;
  EXPECT_EQ(along_rows, 2u);

  // Grey and RGB with R = G = B give the same reads.
  const Image rgb = dravik_test::convert(img, 3);
  auto rgb_reads = s.scan_mode(view_of(rgb), 0);
  ASSERT_TRUE(rgb_reads);
  ASSERT_EQ(rgb_reads->size(), grey_reads.size());
  for (size_t k = 0; k < grey_reads.size(); ++k) {
    for (size_t c = 0; c < 4; ++c) {
      EXPECT_EQ((*rgb_reads)[k].corners[c].x, grey_reads[k].corners[c].x);
      EXPECT_EQ((*rgb_reads)[k].corners[c].y, grey_reads[k].corners[c].y);
    }
    EXPECT_EQ((*rgb_reads)[k].lines, grey_reads[k].lines);
  }
}

TEST(RowScanner, SoftModeKeepsCheckFailingWindows) {
  // The last digit's bars replaced by those of a 0: every width decodes, the check digit
  // fails both ways.
  auto modules = dravik_test::ean13_modules(kText);
  const uint8_t zero_r[7] = {1, 1, 1, 0, 0, 1, 0};
  for (size_t k = 0; k < 7; ++k) modules[85 + k] = zero_r[k];
  Image img = make_image(300, 4, 1, 0, 220);
  draw_modules(img, modules, 40, 2, 0, 2);
  draw_bars(img, kText, 40, 2, 2, 3);
  row_scan::Scanner s;
  auto res = s.scan_mode(view_of(img), 1);
  ASSERT_TRUE(res);
  std::vector<row_scan::RowRead> rows;
  for (const auto& r : *res) if (r.axis == 0) rows.push_back(r);
  ASSERT_EQ(rows.size(), 2u);
  // The valid read of row 2 stays apart from the two invalid rows, which merged.
  EXPECT_EQ(rows[0].lines, 2u);
  EXPECT_EQ(rows[0].valid, 0);
  EXPECT_EQ(rows[0].confirmed, 0);
  EXPECT_EQ(rows[1].valid, 1);
  EXPECT_EQ(rows[1].first_line, 2u);
}

TEST(RowScanner, FullReadListSetsTruncated) {
  // 4100 separate rows of one symbol (blank rows between them): 4096 reads, then truncated.
  Image img = make_image(260, 8200, 1, 0, 220);
  for (uint32_t k = 0; k < 4100; ++k) draw_bars(img, kText, 35, 2, 2 * k, 2 * k + 1);
  row_scan::Scanner s;
  auto res = s.scan_mode(view_of(img), 0);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->size(), 4096u);
  EXPECT_EQ(s.truncated, 1);
}

TEST(RowGrouping, InputRulesGeometryAndLinking) {
  row_group::Assembler a;
  Image img = make_image(1000, 1000, 1, 0, 220);
  auto read_at = [](double y, double x0, double x1, bool confirmed, std::string_view digits = kText, uint64_t axis = 0) {
    row_scan::RowRead r;
    r.lines = 2;
    r.axis = axis;
    r.corners = axis == 0 ? Quad{Point{x0, y - 1}, Point{x1, y - 1}, Point{x1, y + 1}, Point{x0, y + 1}}
                          : Quad{Point{y - 1, x0}, Point{y - 1, x1}, Point{y + 1, x1}, Point{y + 1, x0}};
    r.confirmed = confirmed;
    r.confirmed_digits = dravik_test::ean13_digits(digits);
    return r;
  };
  std::vector<row_scan::RowRead> many(4097, read_at(10, 100, 300, false));
  EXPECT_EQ(a.assemble(view_of(img), many).error(), sampling::Error::Parameters);
  many.pop_back();
  EXPECT_TRUE(a.assemble(view_of(img), many));
  EXPECT_EQ(a.assemble(view_of(img), std::vector{read_at(10, 100, 300, true, "4006381333932")}).error(),
            sampling::Error::Parameters);
  EXPECT_EQ(a.assemble(view_of(img), std::vector{read_at(10, 100, 1300, false)}).error(), sampling::Error::Geometry);

  const struct {
    const char* name;
    row_scan::RowRead a, b;
    uint64_t checks;
  } pairs[] = {
      {"600 px apart", read_at(100, 100, 300, true), read_at(700, 100, 300, true), 0},
      {"400 px apart, overlapping", read_at(100, 100, 300, true), read_at(500, 110, 305, true), 1},
      {"400 px apart, shifted", read_at(100, 100, 300, true), read_at(500, 130, 310, true), 0},
      {"other axis", read_at(100, 100, 300, true), read_at(100, 100, 300, true, kText, 1), 0},
      {"unconfirmed", read_at(100, 100, 300, true), read_at(140, 100, 300, false), 0},
  };
  for (const auto& p : pairs) {
    auto groups = a.assemble(view_of(img), std::vector{p.a, p.b});
    ASSERT_TRUE(groups) << p.name;
    EXPECT_EQ(a.checks, p.checks) << p.name;
    EXPECT_EQ(groups->size(), 2u) << p.name;  // a blank image is never continuous
  }
}

TEST(RowGrouping, ContinuousReadsJoinAndTheBudgetHolds) {
  // One symbol on rows 0..99, read as three stretches: A-B and B-C are checked on bars
  // that run on without a break.
  Image img = make_image(300, 100, 1, 0, 220);
  draw_bars(img, kText, 40, 2, 0, 100);
  row_group::Assembler a;
  auto read = [](uint64_t first, uint64_t last) {
    row_scan::RowRead r;
    r.lines = last - first + 1;
    r.first_line = first;
    r.last_line = last;
    r.start = 40;
    r.end = 230;
    r.corners = {Point{39.5, first - 0.5}, Point{229.5, first - 0.5}, Point{229.5, last + 0.5}, Point{39.5, last + 0.5}};
    r.confirmed = 1;
    r.confirmed_digits = dravik_test::ean13_digits(kText);
    return r;
  };
  auto groups = a.assemble(view_of(img), std::vector{read(0, 20), read(40, 60), read(80, 99)});
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].members, 3u);
  EXPECT_EQ((*groups)[0].lines, 21u + 21u + 20u);
  EXPECT_EQ((*groups)[0].first_line, 0u);
  EXPECT_EQ(a.merged, 2u);
  EXPECT_EQ((*groups)[0].corners[2].y, 99.5);

  // 300 equal reads on the same rows: every pair is a candidate; 512 checks at most.
  std::vector<row_scan::RowRead> crowd;
  for (int k = 0; k < 300; ++k) {
    auto r = read(10, 12);
    crowd.push_back(r);
  }
  Image blank = make_image(300, 100, 1, 0, 220);
  auto g = a.assemble(view_of(blank), crowd);
  ASSERT_TRUE(g);
  EXPECT_EQ(a.checks, 512u);
  EXPECT_EQ(a.exhausted, 1);
}

TEST(RowScanner, GroupsReadsAcrossACoveredQuietZone) {
  // Bar edges a quarter pixel off the pixel grid, so no edge pixel sits on the threshold.
  auto frame = dravik_test::ean13_frame(1280, 720, {{640.25, 360.25, 0.0, 3.0, 80}}, 11, 0.7, 0.0, false);
  // A dark patch over the left quiet zone on rows 40-55 of the symbol stops decoding
  // there; the bars themselves run on.
  const auto& t = frame.truths[0];
  const uint32_t top = uint32_t(t[0].y), left = uint32_t(t[0].x);
  for (uint32_t y = top + 40; y < top + 56; ++y)
    for (uint32_t x = left - 20; x < left - 1; ++x) frame.image.at(x, y) = 25;
  row_scan::Scanner s;
  auto groups = s.scan_grouped(view_of(frame.image));
  ASSERT_TRUE(groups);
  size_t confirmed_reads = 0;
  for (const auto& r : s.reads) confirmed_reads += r.confirmed && r.axis == 0;
  EXPECT_EQ(confirmed_reads, 2u);
  ASSERT_GE(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].members, 2u);
  EXPECT_EQ(text_of((*groups)[0].confirmed_digits), kRendered);
}

TEST(Scanners, ReadRenderedSymbols) {
  scan::Scanner quad;
  row_scan::Scanner rows;
  for (double px : {2.0, 3.0, 4.0}) {
    for (double degrees : {0.0, 5.0, 10.0, 90.0}) {
      auto frame = dravik_test::ean13_frame(1280, 720, {{640, 360, degrees, px, 60}}, 3, 0.7, 3.0);
      if (degrees <= 10.0) {
        auto res = quad.scan_regions_options(view_of(frame.image), std::vector<Quad>{frame.truths[0]}, false, false);
        ASSERT_TRUE(res);
        EXPECT_LE((*res)[0].read.status, 1) << px << " px at " << degrees;
        EXPECT_EQ(text_of((*res)[0].read.digits), kRendered) << px << " px at " << degrees;
      }
      if (degrees == 0.0 || degrees == 90.0) {
        auto res = rows.scan_mode(view_of(frame.image), 0);
        ASSERT_TRUE(res);
        ASSERT_FALSE(res->empty()) << px << " px at " << degrees;
        EXPECT_EQ(text_of((*res)[0].confirmed_digits), kRendered) << px << " px at " << degrees;
        EXPECT_EQ((*res)[0].axis, degrees == 0.0 ? 0u : 1u);
      }
    }
  }
}

TEST(BandScanner, BandsOnACleanSymbolAndRefusedQuads) {
  bands::BandScanner b;
  Image img = make_image(400, 200, 1, 0, 230);
  draw_bars(img, kRendered, 57.5, 3, 0, 200);
  auto res = b.scan(view_of(img), box(20, 10, 380, 190));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->size(), 1u);
  EXPECT_EQ((*res)[0].axis, 0u);
  EXPECT_EQ(text_of((*res)[0].digits), kRendered);
  EXPECT_EQ(b.lines_scanned, 64u);
  EXPECT_FALSE(b.limited);
  EXPECT_LT((*res)[0].first.position, (*res)[0].last.position);

  const Quad bent = {Point{0, 0}, Point{100, 0}, Point{20, 20}, Point{0, 100}};
  auto bad = b.scan(view_of(img), bent);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), sampling::Error::Geometry);
  EXPECT_TRUE(b.bands.empty());
  EXPECT_EQ(b.lines_scanned, 0u);

  // A blank stretch across the middle lines: the lines there give no profile, and the
  // run carries over them as one band when the bars continue.
  Image gap = make_image(400, 200, 1, 0, 230);
  draw_bars(gap, kRendered, 57.5, 3, 0, 200);
  for (uint32_t y = 95; y < 105; ++y)
    for (uint32_t x = 0; x < 400; ++x) gap.at(x, y) = 230;
  auto split = b.scan(view_of(gap), box(20, 10, 380, 190));
  ASSERT_TRUE(split);
  EXPECT_GE(split->size(), 1u);
}

TEST(BandAssociation, GroupsChecksAndLimits) {
  band_association::Associator a;
  Image img = make_image(400, 200, 1, 0, 230);
  draw_bars(img, kRendered, 57.5, 3, 0, 200);
  const Quad top = box(57.5, 20, 342.5, 60), bottom = box(57.5, 120, 342.5, 160);
  using Band = band_association::AssociationBand;
  {
    auto l = a.associate(view_of(img), std::vector<Band>{{top, 7, true}, {bottom, 7, true}});
    ASSERT_TRUE(l);
    EXPECT_EQ((*l)[1], 0u);
    EXPECT_EQ(a.checks, 1u);
  }
  {
    auto l = a.associate(view_of(img), std::vector<Band>{{top, 7, true}, {bottom, 8, true}});
    ASSERT_TRUE(l);
    EXPECT_EQ((*l)[1], 1u);
    EXPECT_EQ(a.checks, 0u);
  }
  {  // A final band matching two representatives founds a third group; a non-final
     // band matching none keeps its own index.
    Image blank = make_image(400, 200, 1, 0, 230);
    auto l = a.associate(view_of(blank), std::vector<Band>{{top, 1, true}, {bottom, 1, true}, {top, 2, false}});
    ASSERT_TRUE(l);
    EXPECT_EQ((*l)[0], 0u);
    EXPECT_EQ((*l)[1], 1u);
    EXPECT_EQ((*l)[2], 2u);
    EXPECT_EQ(a.checks, 1u);
  }
  EXPECT_TRUE(a.associate(view_of(img), std::vector<Band>{})->empty());
  EXPECT_EQ(a.associate(view_of(img), std::vector<Band>(129, Band{top, 1, true})).error(), sampling::Error::Parameters);
  // On a blank image nothing matches, so every final band founds a group: 20 bands
  // would need 190 checks, and the cap stops them at 128.
  Image blank = make_image(400, 200, 1, 0, 230);
  std::vector<Band> many(20, Band{top, 1, true});
  many.push_back(Band{top, 1, false});
  auto capped = a.associate(view_of(blank), many);
  ASSERT_TRUE(capped);
  EXPECT_EQ(a.checks, 128u);
  EXPECT_EQ(a.representatives.size(), 20u);
  for (uint64_t k = 0; k < many.size(); ++k) EXPECT_EQ((*capped)[k], k);
}
