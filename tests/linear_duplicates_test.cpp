// Linear fragment merge: supported reads, bar-mask profiles with their sample budget,
// duplicate removal by identity and overlap, and the join of two bands of one symbol.
#include "scanner/acceptance/linear_duplicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/outline.h"
#include "support/image.h"
#include "support/read_records.h"
#include "support/retail_fixtures.h"

namespace dt = dravik_test;
namespace ld = dravik::acceptance;
using barcode_research_core::Point;
using barcode_research_core::Quad;
using dravik::acceptance::Read;
using dravik::json::Value;
using dravik_test::entries;
using dravik_test::record;
using dravik_test::records;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

dravik::Image image_of(const dt::Image& image) {
  return dravik::Image{image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels,
                       image.stride};
}

struct Drawing {
  uint32_t height = 700;
  std::vector<std::pair<uint32_t, uint32_t>> blank_rows;  // [from, to) left light
  uint32_t channels = 1;
  double slant = 0.0;  // bars move right by this many pixels per row
  std::vector<std::pair<uint32_t, uint32_t>> glare_rows = {};  // [from, to) washed out: bars 185 on 245
  std::vector<std::pair<uint32_t, uint32_t>> dark_rows = {};   // [from, to) a band of shade, 60 to 70
  std::vector<std::pair<uint32_t, uint32_t>> light_rows = {};  // [from, to) an even band of light_grey
  uint8_t light_grey = 180;
};

// An EAN-13 symbol of bars at 2 px per module from x = 105 to 295 (at row 0), over the
// whole height, on light ground.
dt::Image symbol_image(const Drawing& d = {}) {
  static const std::vector<uint8_t> modules = dt::ean13_modules("4006381333931");
  dt::Image image = dt::make_image(400, d.height, d.channels, 0, 220);
  for (uint32_t y = 0; y < d.height; ++y) {
    bool blank = false;
    for (const auto& [from, to] : d.blank_rows) blank = blank || (y >= from && y < to);
    if (blank) continue;
    bool glare = false, dark = false;
    for (const auto& [from, to] : d.glare_rows) glare = glare || (y >= from && y < to);
    for (const auto& [from, to] : d.dark_rows) dark = dark || (y >= from && y < to);
    bool light = false;
    for (const auto& [from, to] : d.light_rows) light = light || (y >= from && y < to);
    if (light) {
      for (uint32_t x = 0; x < 400; ++x)
        for (uint32_t c = 0; c < d.channels; ++c) image.at(x, y, c) = d.light_grey;
      continue;
    }
    if (dark) {  // even but for a grain of up to 10 grey levels
      for (uint32_t x = 0; x < 400; ++x)
        for (uint32_t c = 0; c < d.channels; ++c) image.at(x, y, c) = uint8_t(60 + (x * 37 + y * 11) % 11);
      continue;
    }
    if (glare)
      for (uint32_t x = 0; x < 400; ++x)
        for (uint32_t c = 0; c < d.channels; ++c) image.at(x, y, c) = 245;
    const uint32_t x0 = 105 + uint32_t(std::lround(d.slant * y));
    for (uint32_t x = x0; x < x0 + 2 * modules.size() && x < 400; ++x)
      if (modules[(x - x0) / 2])
        for (uint32_t c = 0; c < d.channels; ++c) image.at(x, y, c) = glare ? 185 : 30;
  }
  return image;
}

Value polygon(const Quad& q) {
  Value p = Value::array();
  for (const Point& c : q) p.push_back(Value::array({c.x, c.y}));
  return p;
}

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// The quad turned by `degrees` about its centre.
Quad rotated(const Quad& q, double degrees) {
  const double cx = (q[0].x + q[2].x) / 2, cy = (q[0].y + q[2].y) / 2;
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  Quad r;
  for (int i = 0; i < 4; ++i) {
    const double dx = q[i].x - cx, dy = q[i].y - cy;
    r[i] = {cx + c * dx - s * dy, cy + s * dx + c * dy};
  }
  return r;
}

Value read(const char* format, const char* text, uint64_t support, const Quad& q) {
  return Value{{"format", format}, {"text", text}, {"support", support}, {"polygon", polygon(q)}};
}

Value ean(uint64_t support, const Quad& q) { return read("EAN13", "4006381333931", support, q); }

}  // namespace

TEST(LinearDuplicates, SupportedReads) {
  for (const char* f : {"ITF", "UPCA", "EAN8", "UPCE", "EAN13", "Code39", "Code128"})
    EXPECT_TRUE(ld::mergeable(record(Value{{"format", f}, {"text", "1"}}))) << f;
  for (const Value& v : {Value{{"format", "Code93"}, {"text", "1"}}, Value{{"format", "QRCode"}, {"text", "1"}},
                         Value{{"format", "EAN13"}, {"text", ""}}, Value{{"format", "EAN13"}}, Value{{"text", "1"}}})
    EXPECT_FALSE(ld::mergeable(record(v))) << v.dump();
}

TEST(LinearDuplicates, ProfileMasksBarsAndSpendsItsBudget) {
  const dt::Image image = symbol_image({.height = 100, .blank_rows = {}});
  for (uint32_t channels : {1u, 3u}) {
    const dt::Image im = channels == 1 ? image : symbol_image({.height = 100, .blank_rows = {}, .channels = 3});
    ld::Evidence e{im.pixels.data(), im.pixels.size(), im.width, im.height, im.channels, im.stride, 200};
    const auto mask = e.profile({105, 50}, {295, 50});
    ASSERT_TRUE(mask.has_value());
    EXPECT_EQ(e.budget, 136u);
    // Sample i is the nearest pixel to 105 + 190 (i + 0.5) / 64 on row 50.
    for (int i = 0; i < 64; ++i) {
      const int x = int(std::floor(105 + 190 * ((i + 0.5) / 64) + 0.5));
      EXPECT_EQ(((*mask >> i) & 1) != 0, im.at(x, 50) < 125) << i;
    }
  }
  ld::Evidence e{image.pixels.data(), image.pixels.size(), image.width, image.height, 1, image.stride, 200};
  EXPECT_FALSE(e.profile({0, 10}, {90, 10}));      // light only: range below 24
  EXPECT_FALSE(e.profile({105, 50}, {402, 50}));    // the last sample rounds to x = 400
  EXPECT_FALSE(e.profile({105, 50}, {1e300, 50}));  // huge coordinates fail before conversion
  EXPECT_EQ(e.budget, 8u);                          // each attempt spends 64
  EXPECT_FALSE(e.profile({105, 50}, {295, 50}));    // budget below 64
  EXPECT_EQ(e.budget, 8u);
  ld::Evidence n{image.pixels.data(), image.pixels.size(), image.width, image.height, 1, image.stride, 640};
  EXPECT_FALSE(n.profile({kNaN, 50}, {295, 50}));
  EXPECT_FALSE(n.profile({105, -0.6}, {295, -0.6}));  // rounds to row -1
  EXPECT_TRUE(n.profile({105, -0.4}, {295, -0.4}));
}

TEST(LinearDuplicates, ListsWithoutRepeatsComeBackUnchanged) {
  const dt::Image image = symbol_image();
  std::vector<Value> reads = {read("EAN13", "4006381333931", 1, rect(100, 50, 300, 70)),
                              read("EAN13", "9780201379624", 9, rect(100, 50, 300, 70)),
                              read("Code93", "ABC", 5, rect(100, 50, 300, 70)),
                              read("Code93", "ABC", 7, rect(100, 50, 300, 70)),
                              read("Code128", "4006381333931", 3, rect(100, 50, 300, 70))};
  EXPECT_EQ(entries(ld::merge_fragments(records(reads), image_of(image))), entries(records(reads)));
}

TEST(LinearDuplicates, DuplicateTable) {
  const dt::Image image = symbol_image();
  struct Row {
    const char* name;
    Value a, b;
    size_t kept;
    uint64_t first_support;
  };
  auto with = [](Value v, const char* key, Value value) {
    v[key] = std::move(value);
    return v;
  };
  const Quad here = rect(100, 50, 300, 70), near = rect(110, 52, 300, 72);
  const std::vector<Row> rows = {
      {"higher support stays", ean(3, here), ean(8, near), 1, 8},
      {"equal support: the earlier", with(ean(5, here), "tag", 1), ean(5, near), 1, 5},
      {"add-on against none", with(ean(3, here), "eanAddOn", "12"), ean(8, near), 2, 8},
      {"different add-ons", with(ean(3, here), "eanAddOn", "12"), with(ean(8, near), "eanAddOn", "13"), 2, 8},
      {"gs1 false against absent", with(ean(3, here), "gs1", false), ean(8, near), 1, 8},
      {"gs1 true against absent", with(ean(3, here), "gs1", true), ean(8, near), 2, 8},
      {"reader initialisation", with(ean(3, here), "readerInitialization", true), ean(8, near), 2, 8},
      {"Code93 untouched", read("Code93", "A", 3, here), read("Code93", "A", 8, near), 2, 3},
      {"QRCode untouched", read("QRCode", "A", 3, here), read("QRCode", "A", 8, near), 2, 3},
      {"overlap below 0.65, bars apart", ean(3, rect(100, 50, 300, 70)), ean(8, rect(100, 64, 300, 84)), 2, 8},
  };
  for (const Row& r : rows) {
    const std::vector<Value> out = entries(ld::merge_fragments(records({r.a, r.b}), image_of(dt::make_image(400, 700, 1, 0, 220))));
    ASSERT_EQ(out.size(), r.kept) << r.name;
    EXPECT_EQ(out[0]["support"], r.first_support) << r.name;
  }
  // The earlier of two equal supports keeps its own keys.
  const std::vector<Read> out = ld::merge_fragments(records({rows[1].a, rows[1].b}), image_of(image));
  EXPECT_EQ(out[0].index, 1u);
}

TEST(LinearDuplicates, TwoBandsOfOneSymbolAreJoined) {
  const dt::Image image = symbol_image();
  const Quad k = rect(95, 50, 295, 70), r = rect(95, 150, 295, 170);
  // Supports 7 and 4: the stronger band is kept and grows to span both, whichever order the
  // bands come in and whichever way the weaker one's corners run.
  for (const Quad& weak : {r, Quad{r[2], r[3], r[0], r[1]}}) {
    const std::vector<Value> out =
        entries(ld::merge_fragments(records({read("EAN13", "4006381333931", 4, weak), read("EAN13", "4006381333931", 7, k),
                   read("QRCode", "x", 9, k)}),
                  image_of(image)));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["format"], "QRCode");
    EXPECT_EQ(out[1]["support"], 7);
    EXPECT_EQ(out[1]["polygon"], polygon(rect(95, 50, 295, 170)));
  }
  // The stronger band below the weaker one: the union takes the weaker band's top corners.
  const std::vector<Value> out = entries(ld::merge_fragments(records({ean(4, k), ean(7, r)}), image_of(image)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["polygon"], polygon(rect(95, 50, 295, 170)));
}

TEST(LinearDuplicates, FragmentGeometryAndGapTable) {
  const Quad k = rect(95, 50, 295, 70);
  struct Row {
    const char* name;
    Quad kept, other;
    Drawing drawing;
    bool joined;
  };
  const std::vector<Row> rows = {
      {"length ratio 1.15", rect(100, 50, 200, 70), rect(92, 150, 207, 170), {}, false},
      {"4 degrees apart", k, rotated(rect(95, 150, 295, 170), 4.0), {}, true},
      {"5.2 degrees apart", k, rotated(rect(95, 150, 295, 170), 5.2), {}, false},
      // Slanted bars: the shifted band reads the same bars, so only the shift decides.
      {"shifted by 5 %", k, rect(105, 150, 305, 170), {.height = 200, .blank_rows = {}, .slant = 0.1}, true},
      {"shifted by 7 %", k, rect(109, 150, 309, 170), {.height = 200, .blank_rows = {}, .slant = 0.14}, false},
      {"axis of 24 px", rect(120, 50, 144, 70), rect(120, 150, 144, 170), {}, true},
      {"axis under 24 px", rect(120, 50, 143, 70), rect(120, 150, 143, 170), {}, false},
      {"380 px apart", k, rect(95, 430, 295, 450), {}, true},
      {"400 px apart", k, rect(95, 450, 295, 470), {}, false},
      {"a blank gap", k, rect(95, 150, 295, 170), {.blank_rows = {{100, 110}}}, false},
      {"a non-finite corner", k, Quad{{{95, 150}, {295, 150}, {295, kNaN}, {95, 170}}}, {}, false},
  };
  for (const Row& r : rows) {
    const std::vector<Value> out = entries(ld::merge_fragments(records({ean(7, r.kept), ean(4, r.other)}), image_of(symbol_image(r.drawing))));
    ASSERT_EQ(out.size(), r.joined ? 1u : 2u) << r.name;
    EXPECT_EQ(out[0]["support"], 7) << r.name;
    if (!r.joined) EXPECT_EQ(out[0]["polygon"], polygon(r.kept)) << r.name;
  }
}

TEST(LinearDuplicates, SpentBudgetStopsTheComparisons) {
  // Rows 300-309 and row 32 are blank. The second and third reads each spend 241 profiles
  // before the blank rows stop them; the fourth spends 29 of the 30 left. With fewer than
  // 192 samples remaining, even an exact duplicate of the first read is kept.
  const dt::Image image = symbol_image({.blank_rows = {{300, 310}, {32, 33}}});
  const std::vector<Value> reads = {ean(100, rect(95, 50, 295, 70)), ean(90, rect(95, 350, 295, 370)),
                                    ean(80, rect(95, 315, 295, 335)), ean(70, rect(95, 22, 295, 42)),
                                    ean(1, rect(95, 50, 295, 70))};
  EXPECT_EQ(entries(ld::merge_fragments(records(reads), image_of(image))).size(), 5u);
  EXPECT_EQ(entries(ld::merge_fragments(records({reads[0], reads[4]}), image_of(image))).size(), 1u);
  EXPECT_EQ(entries(ld::merge_fragments(records({reads[0], reads[3], reads[4]}), image_of(image))).size(), 2u);
}

// Reads of one identity that the fragment join leaves apart: one symbol when they overlap;
// when their bars line up (the same bars, shifted across them) and run on between them,
// also across an even band of shade or of a light grey other than the ground's; or when
// one bar field holds both, they cross the same bars and the bars run on between them.
// Otherwise (another place, a blank gap, bars that do not line up outside a field) two.
TEST(LinearDuplicates, JoinSameSymbolTable) {
  const Quad top = rect(95, 50, 295, 70), low = rect(95, 150, 295, 170);
  const Quad field = rect(90, 40, 300, 180);
  struct Row {
    const char* name;
    Quad strong, weak;
    std::vector<Quad> fields;
    Drawing drawing;
    bool joined;
  };
  const std::vector<Row> rows = {
      {"crossing at 3 degrees", rect(95, 90, 295, 110), rotated(rect(95, 95, 295, 115), 3.0), {}, {}, true},
      {"bands across glare", top, low, {field}, {.blank_rows = {}, .glare_rows = {{90, 130}}}, true},
      // Bars slanted by a quarter pixel a row: the pattern drifts by 25 px between the
      // bands, which the fragment join refuses and the step-by-step comparison follows.
      {"bands of drifting bars",
       top,
       rect(120, 150, 320, 170),
       {rect(90, 40, 330, 180)},
       {.height = 700, .blank_rows = {}, .slant = 0.25},
       true},
      {"bands across a blank gap", top, low, {field}, {.blank_rows = {{105, 115}}}, false},
      {"drifting bars, no field holds both",
       top,
       rect(120, 150, 320, 170),
       {rect(90, 40, 330, 80), rect(115, 140, 330, 180)},
       {.height = 700, .blank_rows = {}, .slant = 0.25},
       false},
      {"lined up without fields", top, low, {}, {}, true},
      {"lined up across a band of shade", top, low, {}, {.blank_rows = {}, .dark_rows = {{85, 135}}}, true},
      {"lined up across a blank gap", top, low, {}, {.blank_rows = {{105, 115}}}, false},
      // An even band lighter than the bars' middle but of another grey than the ground
      // (220) is laid across the bars; one of the ground's grey within a tenth of the
      // bars' range is a blank gap.
      {"lined up across a light grey band", top, low, {}, {.blank_rows = {}, .light_rows = {{85, 135}}}, true},
      {"lined up across a white band",
       top,
       low,
       {},
       {.blank_rows = {}, .light_rows = {{85, 135}}, .light_grey = 255},
       true},
      {"lined up across a gap a shade off the ground",
       top,
       low,
       {},
       {.blank_rows = {}, .light_rows = {{105, 115}}, .light_grey = 212},
       false},
      // A read along a line turned a little from the first one's, its ends in place.
      {"lined up, turned by 7 degrees", top, rotated(low, 7.0), {}, {}, true},
      {"turned by 12 degrees", top, rotated(low, 12.0), {}, {}, false},
      {"lined up across glare", top, low, {}, {.blank_rows = {}, .glare_rows = {{90, 130}}}, true},
      // Bars slanted by 0.1 px a row: the lower band reads them 10 px (5 %) further on.
      {"ends 5 % apart without fields",
       top,
       rect(105, 150, 305, 170),
       {},
       {.height = 700, .blank_rows = {}, .slant = 0.1},
       false},
      {"side by side in one field", rect(10, 50, 190, 70), rect(210, 50, 390, 70), {rect(0, 40, 400, 80)}, {}, false},
      // Polygons that merely touch do not overlap (on a frame without bars to follow).
      {"edges touching", rect(95, 50, 295, 70), rect(95, 70, 295, 90), {}, {.blank_rows = {{0, 700}}}, false},
  };
  for (const Row& r : rows) {
    const dt::Image image = symbol_image(r.drawing);
    for (const char* format : {"EAN13", "Codabar", "DataBar"}) {
      const std::vector<Value> out = entries(ld::join_same_symbol(records(
          {read(format, "4006381333931", 4, r.weak), read(format, "4006381333931", 7, r.strong)}), r.fields,
          image_of(image)));
      ASSERT_EQ(out.size(), r.joined ? 1u : 2u) << r.name << ", " << format;
      EXPECT_EQ(out[0]["support"], 7) << r.name;
      if (!r.joined) EXPECT_EQ(out[0]["polygon"], polygon(r.strong)) << r.name;
    }
  }
  // Reads of a format outside the linear symbologies are never joined.
  const std::vector<Value> qr =
      entries(ld::join_same_symbol(records({read("QRCode", "A", 4, rect(95, 90, 295, 110)), read("QRCode", "A", 7, top)}), {},
                           image_of(symbol_image())));
  EXPECT_EQ(qr.size(), 2u);
}

TEST(LinearDuplicates, JoinedSymbolIsItsStrongestReadWithTheGroupsOutline) {
  const dt::Image image = symbol_image();
  const Quad top = rect(95, 50, 295, 70), mid = rect(95, 100, 295, 120), low = rect(100, 150, 290, 175);
  Value strongest = ean(9, mid);
  strongest["tag"] = 1;
  const std::vector<Read> joined =
      (ld::join_same_symbol(records({read("Code128", "A", 5, top), ean(3, Quad{low[2], low[3], low[0], low[1]}), strongest,
                            ean(3, top), read("EAN13", "9780201379624", 20, low)}),
                           std::vector<Quad>{rect(90, 40, 300, 180)}, image_of(image)));
  // Ordered by support; the three bands are the strongest one, its own keys and support
  // kept, outlined by the box along its axis that holds all three.
  const std::vector<Value> out = entries(joined);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["text"], "9780201379624");
  EXPECT_EQ(joined[1].index, 1u);
  EXPECT_EQ(out[1]["support"], 9);
  EXPECT_EQ(out[1]["polygon"], polygon(rect(95, 50, 295, 175)));
  EXPECT_EQ(out[2]["format"], "Code128");
  // A read lying inside the strongest one leaves its outline as it is.
  const Quad slanted{{{95, 40}, {295, 50}, {295, 180}, {95, 170}}};
  const std::vector<Value> inside = entries(ld::join_same_symbol(records({ean(9, slanted), ean(2, mid)}), {}, image_of(image)));
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0]["polygon"], polygon(slanted));
  // A read turned far from the strongest one (an outline crossing the symbol at 45 degrees)
  // is one of its reads but does not widen its outline.
  const std::vector<Value> steep =
      entries(ld::join_same_symbol(records({ean(9, mid), ean(2, rotated(rect(145, 60, 245, 160), 45.0))}), {}, image_of(image)));
  ASSERT_EQ(steep.size(), 1u);
  EXPECT_EQ(steep[0]["polygon"], polygon(mid));
  // The union keeps the strongest read's orientation: turned by 3 degrees, so is the box.
  const Quad turned = rotated(rect(95, 90, 295, 110), 3.0);
  const std::vector<Value> crossing =
      entries(ld::join_same_symbol(records({ean(2, rect(95, 90, 295, 110)), ean(9, turned)}), {}, image_of(image)));
  ASSERT_EQ(crossing.size(), 1u);
  const Quad u = record(crossing[0]).polygon;
  const double a = std::atan2(u[1].y - u[0].y, u[1].x - u[0].x) * 180.0 / M_PI;
  EXPECT_NEAR(a, 3.0, 1e-9);
  for (const Quad& q : {turned, rect(95, 90, 295, 110)})
    for (const Point& p : q) EXPECT_TRUE(dravik::outline::contains_point(p, u)) << p.x << " " << p.y;
}
