// Wrong EAN/UPC texts found by mutating linear renders: an EAN-13's left half read as a
// UPC-E (turned, clean at one pixel a module, its right end covered, cut by the frame, a
// photo with UPC-E alone asked for), other symbologies read as UPC-E or EAN-13, an EAN-13
// read with other digits of a valid check digit in a strip of its own bars, UPC-E from
// print that holds no symbol, and UPC-E at little more than a pixel a module or blurred at
// two read with digits of the other number set; EAN-13 in a tight box; a clean EAN-13 at
// 1.46 px a module and a blurred UPC-A at 1.5 px read with other digits, a noisy UPC-A at
// 4 px lost to a near tie, an EAN-13 strip at a pixel a module read with another left
// half; EAN-13 under a line screen read with another left half, and a UPC-A under one
// read with another left half and right-hand digit; a UPC-E whose right half
// lies under a light band read with other digits there; bars on whole pixels at 1.21 px a
// module, two digits halfway between two codes; EAN-8 whose 1s and 7s, or 2s and 8s, turn
// into each other, and EAN-8 of ink spread or blur that those checks must leave read; and
// strips of EAN-13 and UPC-A a module or two tall that must still read.
// Every library, through its C
// interface, must give the drawn text once at its place (or nothing where the row requires
// no read), and no other text; the other symbology's own read may be there. Where a wrong read that the readers cannot tell from a right one remains
// in some libraries, the row names it with the support it may not pass.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "support/golden_corpus.h"
#include "support/library.h"
#include "support/retail_fixtures.h"

namespace {

using namespace dravik_test;

constexpr uint32_t kAll = DRAVIK_FORMAT_ALL;
constexpr uint32_t kLinear = 0x61FFu;

struct Box {
  double x0, y0, x1, y1;
};

// A read the scan must give, with the box its polygon's centre lies in and, when named,
// its add-on.
struct Required {
  const char* format;
  const char* text;
  Box centre;
  std::vector<std::string> libraries = {};  // empty: every library
  const char* add_on = nullptr;
};

// A read the libraries named may still give, with at most this support.
struct Left {
  std::vector<std::string> libraries;
  const char* format;
  const char* text;
  uint64_t max_support;
};

struct Case {
  const char* file;  // in tests/fixtures/misreads; "photo:" + a path in the photo set
  uint32_t formats;
  uint32_t options;
  std::vector<Required> required;
  std::vector<std::string> allowed;  // "format:text" that may also come back
  std::vector<Left> left;
};

struct Read {
  std::string format, text;
  double cx, cy;
  uint64_t support;
  std::string add_on;  // "" when none
};

bool same_read(const Required& r, const Read& got) {
  return got.format == r.format && got.text == r.text && (r.add_on == nullptr || got.add_on == r.add_on);
}

std::optional<std::vector<uint8_t>> load(const std::string& file, int& w, int& h) {
  std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/misreads/" + file;
  if (file.rfind("photo:", 0) == 0) {
    const auto photos = golden::photos_dir();
    if (!photos) return std::nullopt;
    path = *photos + "/" + file.substr(6);
  }
  int n = 0;
  unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
  if (!px) return std::nullopt;
  std::vector<uint8_t> grey(px, px + size_t(w) * size_t(h));
  stbi_image_free(px);
  return grey;
}

std::vector<Read> scan(const ScanApi& api, uint64_t scanner, const std::vector<uint8_t>& grey, int w, int h,
                       const Case& c) {
  std::vector<Read> out;
  uint64_t result = 0;
  EXPECT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), uint64_t(w), uint64_t(h), 1, uint64_t(w), c.options,
                             c.formats, &result),
            DRAVIK_OK);
  barcode_info info{};
  EXPECT_EQ(api.result_info(result, &info), DRAVIK_OK);
  const nlohmann::json doc = nlohmann::json::parse(api.json(result), nullptr, false);
  const nlohmann::json* barcodes = nullptr;
  if (doc.is_object() && doc.contains("scan") && doc["scan"].contains("barcodes")) barcodes = &doc["scan"]["barcodes"];
  for (uint64_t k = 0; k < info.barcode_count; ++k) {
    barcode_record rec{};
    EXPECT_EQ(api.result_read(result, k, &rec), DRAVIK_OK);
    std::string add_on;
    if (barcodes != nullptr && k < barcodes->size()) add_on = (*barcodes)[k].value("eanAddOn", std::string());
    out.push_back(Read{rec.format, api.text(result, k), (rec.x0 + rec.x1 + rec.x2 + rec.x3) / 4.0,
                       (rec.y0 + rec.y1 + rec.y2 + rec.y3) / 4.0, rec.support, add_on});
  }
  api.result_destroy(result);
  return out;
}

TEST(EanUpcMisreads, DrawnTextOrNothing) {
  const std::vector<std::string> vh_h = {"very_high", "high"};
  const std::vector<std::string> strip_texts = {"EAN13:1778455068249", "EAN13:4524793157001", "EAN13:6947427715701",
                                                "EAN13:2651868337890", "EAN13:5011259852758", "EAN13:7116843174662"};
  const Case cases[] = {
      // EAN-13 left halves: the start guard, six digits, the centre guard and the next bar
      // pass as a UPC-E and its end guard.
      {"ean13-as-upce.png", kAll, 0, {{"EAN13", "1919919309083", {480, 360, 600, 470}}}, {}, {}},
      {"ean13-clean-as-upce.png", kAll, 0, {{"EAN13", "3905745339293", {80, 30, 100, 55}}}, {}, {}},
      {"photo:ean13/005.png", DRAVIK_FORMAT_UPCE, 0, {}, {}, {}},
      // The same photo's left part mirrored onto its right, the seam in the fourth
      // right-hand digit: beyond it the right half's digits come back reversed.
      {"ean13-mirrored-in-right-half.png", kAll, 0, {}, {}, {}},
      // Its right end covered; lines at 22.5 degrees leave the bars through their lower
      // ends right after the centre guard (or the first right-hand bar), so that along
      // them the print is a UPC-E with light after it, and no read of the whole symbol
      // shows them for a fragment. Lines across its bars show the right half going on.
      {"ean13-band-as-upce.png", kLinear, 0, {}, {}, {}},
      // Cut by both side edges; oblique lines end at the frame's edge right after the
      // centre guard, as on a UPC-E cut there; across the bars the right half goes on to
      // the edge.
      {"ean13-cut-as-upce.png", kAll, 0, {}, {}, {}},
      // A clean UPC-E at 4 px a module with text 4 modules to its right: one scan line
      // through its bars and the text reads as EAN-13 "2740169388738" (support 2), whose
      // left half is the UPC-E's data digits; that strip lies inside the UPC-E's bars, not
      // the UPC-E inside the strip's, so the UPC-E is no piece of it and outweighs it.
      {"upce-4px-text-right-lost-to-ean13-strip.png", kAll, 0, {{"UPCE", "17401692", {270, 80, 310, 120}}}, {}, {}},
      // Asked for EAN-13 alone, the strip is no EAN-13 either: its left half's bars (the
      // UPC-E's) go on 1.5 modules along the bars on both sides of the pixel row it was read
      // on, its right half's (the text's glyphs) on neither.
      {"upce-4px-text-right-lost-to-ean13-strip.png", DRAVIK_FORMAT_EAN13, 0, {}, {}, {}},
      // The same at 4 px, blurred by 1 px and turned 1.5 degrees: the glyphs' half shows
      // again at 0.55 and 0.67, the bars' at 1.00 (EAN-13 "5581420783889" on two lines).
      {"upce-text-right-blur1.0-ean13-strip.png", DRAVIK_FORMAT_EAN13, 0, {}, {}, {}},
      // Strip reads whose halves agree, each half ending on both sides or going on on the
      // same side: sharp EAN-13 and UPC-A at 2 px a module printed 1.5 modules tall with
      // paper above and below; a UPC-A at 1.7 px under a line screen whose only read is a
      // strip (left half shown again on one side, right half 0.79 on the other, high); a
      // UPC-A at 3 px cut by the frame above a band (one half 0.84 on one side, the other
      // 0.76); a squashed EAN-13 at 4 px whose digits run below its short bars (its right
      // half 0.97 above, its left 0.72); one of four turned EAN-13, scaled by nearest
      // neighbour (0.65 to 0.75 on every side); an EAN-13 at 1.35 px under a line screen
      // read on a strip slanted 12 degrees across its bars, one half shown again at 0.86 on
      // both sides, the other at 0.79 and 0.75 (low).
      {"ean13-strip-1.5mod-2px-lost.png", kAll, 0, {{"EAN13", "6461241391311", {105, 0, 130, 15}}}, {}, {}},
      {"ean13-strip-1.5mod-2px-lost.png",
       DRAVIK_FORMAT_EAN13,
       0,
       {{"EAN13", "6461241391311", {105, 0, 130, 15}}},
       {},
       {}},
      {"upca-strip-1.5mod-2px-lost.png", kAll, 0, {{"UPCA", "295280672331", {105, 0, 130, 15}}}, {}, {}},
      {"upca-strip-1.5mod-2px-lost.png",
       DRAVIK_FORMAT_EAN13,
       0,
       {{"EAN13", "0295280672331", {105, 0, 130, 15}}},
       {},
       {}},
      {"upca-line-screen-1.7px-lost-high.png",
       kAll,
       0,
       {{"UPCA", "328176566213", {85, 15, 115, 40}, {"high"}}},
       {},
       {}},
      {"ean13-line-screen-slanted-strip-low.png",
       kAll,
       0,
       {{"EAN13", "2778330035778", {65, 15, 95, 45}}},
       {},
       {}},
      {"lin_2000_3700.png",
       kAll,
       0,
       {{"UPCA", "350773115945", {185, 0, 220, 15}, {"very_high", "high", "medium"}}},
       {},
       {}},
      {"lin_2000_3863.png",
       kAll,
       0,
       {{"UPCE", "02527341", {675, 50, 705, 75}},
        {"EAN13", "6246435764962", {330, 45, 365, 70}, {"very_high", "high", "medium"}}},
       {},
       {}},
      {"lin_2000_3125.png",
       kLinear,
       0,
       {{"EAN13", "4644832251146", {340, 160, 390, 210}}, {"EAN13", "2258459735549", {230, 65, 260, 95}, vh_h}},
       {},
       {}},
      // Other symbologies.
      {"itf-as-upce.png", kLinear, 0, {}, {"ITF:61684144"}, {}},
      {"codabar-as-upce.png", kAll, 0, {}, {"Codabar:8+9"}, {}},
      // Code 128 under heavy ink loss, turned 8 degrees: its spaces grown, four runs of its
      // characters pass as each UPC-E digit and light of 2 to 3 digit modules as quiet
      // zones, but the digits' spans differ by a third.
      {"code128-ink-loss-as-upce.png", kAll, 0, {}, {"Code128:?9FUPXQM"}, {}},
      // The retail module-grid reader fits EAN-13 digits of a valid check digit to a
      // stretch of these bars with other bars or a dark band going on beyond it on both
      // sides; no run decode of the lines reads it.
      {"itf-clean-as-ean13.png", kAll, 0, {}, {"ITF:20985322956337"}, {}},
      // Two clean ITF one module apart, 4 px a module: module grids on long lines fit
      // EAN-13 digits of a valid check digit to their bars, one half close and the other
      // half's digits far from every code; each half must fit on its own.
      {"itf-pair-1mod-as-ean13.png", kAll, 0, {}, {"ITF:09519678", "ITF:2397669049"}, {}},
      // Two clean ITF one module apart, 4 px a module: on lines at 22.5 degrees a wide bar,
      // a narrow space and a wide bar pass as a start guard under half a module of ink
      // spread, which the end guard (the ITF start) does not show; read at that spread the
      // elements give UPC-E "03350591".
      {"itf-pair-1mod-as-upce.png", kAll, 0, {}, {"ITF:2084722763", "ITF:6717273324810174"}, {}},
      {"code39-as-ean13.png", kLinear, 0, {}, {"Code39:FGS6$J 84KLCA7N3BW"}, {}},
      {"code39-as-ean13.png", kLinear, DRAVIK_OPT_SINGLE_RESULT, {}, {"Code39:FGS6$J 84KLCA7N3BW"}, {}},
      // A clean EAN-13 whose left part is mirrored onto its right five modules into its
      // right half: a module grid from the mirror image's start guard to a bar inside the
      // left half fits the left half closely and, across the seam and the centre guard, a
      // right half of digits that fit no code, of a valid check digit.
      {"ean13-left-half-mirrored.png", kAll, 0, {}, {}, {}},
      // EAN-13 in a tight box: a rule 1 module from the bars on both sides (turned 3
      // degrees, 1.5 px a module), and 2 modules at 3 px a module. Only the module-grid
      // reader reads most lines; beyond its margin lie one bar and then light. Lines that
      // leave the bars through their ends fit another number of a valid check digit.
      {"ean13-box-1mod-turned.png", kAll, 0, {{"EAN13", "4810997999937", {75, 30, 95, 50}}}, {}, {}},
      {"ean13-box-2mod.png", kAll, 0, {{"EAN13", "3394728361299", {250, 55, 275, 85}}}, {}, {}},
      // A rule 3 modules from the bars on each side, 3 px a module: the lines of one region
      // lay the grid two modules short of the end guard and read another number of a valid
      // check digit, at the place where the other regions read the drawn one.
      {"ean13-rule-3mod-short-grid.png", kAll, 0, {{"EAN13", "4791120625421", {250, 60, 280, 90}}}, {}, {}},
      // Digits changed with a valid check digit, in strips beside the right read.
      {"ean13-clean-second-text.png", kAll, 0, {{"EAN13", "1302380075487", {95, 35, 120, 60}}}, {}, {}},
      {"ean13-strip-above.png", kAll, 0, {{"EAN13", "4798426049531", {540, 490, 565, 512}}}, strip_texts, {}},
      // UPC-E with four or five modules of light to a rule, a box border, text or another
      // symbol: the light is no right-hand digit's space, for no digits of the UPC-E's
      // module follow it.
      {"upce-5mod-rule-3.84px.png", kAll, 0, {{"UPCE", "02530161", {140, 160, 170, 190}}}, {}, {}},
      {"upce-5mod-rule-1.25px-turned.png", kAll, 0, {{"UPCE", "05259239", {80, 25, 105, 45}}}, {}, {}},
      {"upce-5mod-rule-2px-blur.png", kAll, 0, {{"UPCE", "02582580", {130, 35, 160, 65}}}, {}, {}},
      {"upce-4mod-rule-3px-sharp.png", kAll, 0, {{"UPCE", "09171820", {200, 60, 235, 90}}}, {}, {}},
      // Four modules of light to a double rule (2 px a module, turned 3 degrees) and to a
      // triple rule (3 px, blurred), each bar and gap a module: the first bar and the
      // light pass as a right-hand 3, and then the bars stop in light.
      {"upce-4mod-double-rule-2px-turned.png", kAll, 0, {{"UPCE", "00330763", {70, 40, 100, 70}}}, {}, {}},
      {"upce-4mod-triple-rule-3px-blur.png", kAll, 0, {{"UPCE", "00286190", {110, 60, 140, 90}}}, {}, {}},
      {"upce-rules-4-5mod.png",
       DRAVIK_FORMAT_UPCE,
       0,
       {{"UPCE", "02913582", {105, 75, 135, 100}, vh_h}},
       {"UPCE:02913582"},
       {}},
      {"upce-white-box-dark-ground.png",
       kAll,
       DRAVIK_OPT_SINGLE_RESULT,
       {{"UPCE", "08405209", {100, 90, 130, 115}}},
       {},
       {}},
      {"upce-then-ean13-5mod.png",
       kAll,
       0,
       {{"UPCE", "03431722", {65, 45, 95, 75}}, {"EAN13", "9950782702610", {220, 45, 250, 75}}},
       {},
       {}},
      // A UPC-E turned 88 degrees whose start guard lies under a dark band: its end guard
      // alone is as wide as its digits' module says. The small print left of it reads as
      // no UPC-E.
      {"upce-turned-dark-bands.png",
       kLinear,
       0,
       {{"UPCE", "04531784", {320, 200, 360, 240}, {"very_high", "high", "medium"}}},
       {"UPCE:04531784"},
       {}},
      // A UPC-E stacked under an EAN-13: lines across the EAN-13 that read its left half
      // as a UPC-E go on into its right half.
      {"upce-above-ean13.png",
       kAll,
       0,
       {{"UPCE", "03462751", {160, 210, 195, 240}}, {"EAN13", "4676312395385", {195, 75, 230, 105}}},
       {},
       {}},
      // Clean at 1.38 px a module, its edges on whole pixels, an EAN-8 two modules to its
      // right below a strip of its own bars: the element widths of the strip fit three
      // other digits of a valid check digit, its edge distances the drawn ones.
      {"ean13-pixel-edges-beside-ean8.png", kAll, 0, {}, {"EAN13:9905841990002", "EAN8:04863359"}, {}},
      // Clean at 1.46 px a module, its edges on whole pixels: a grid laid between the
      // outermost edges, each up to half a pixel off, reads two modules on the wrong side
      // of their edges, another left half of a valid check digit ("5584805159200").
      {"clean-ean13-1.46px-other-left-half.png", kAll, 0, {{"EAN13", "2504905159200", {75, 55, 100, 80}}}, {}, {}},
      // Nine symbols under heavy noise, a UPC-A at 4 px a module among them: on the low
      // build's only lines that read it, the grid its edges place lies a tenth of a module
      // off and flips a near tie to another text of a valid check digit ("8244545659862"),
      // and the UPC-A went unread.
      {"lin_2000_4839.png", kAll, 0, {{"UPCA", "214515659862", {640, 440, 690, 510}, {"very_high", "low"}}}, {}, {}},
      // A strip five pixels tall at about a pixel a module, turned and blurred: on grids
      // half a sample off at each end the blurred templates read "6608663813193".
      {"strip_EAN13_3648693813193_1px.png", kAll, 0, {{"EAN13", "3648693813193", {55, 0, 80, 5}, {"very_high"}}}, {}, {}},
      {"strip_EAN13_3648693813193_1px.png",
       DRAVIK_FORMAT_EAN13,
       0,
       {{"EAN13", "3648693813193", {55, 0, 80, 5}, {"very_high"}}},
       {},
       {}},
      // EAN-13 at 3 px a module under a diagonal line screen, grey over the light modules:
      // on lines the screen crosses at one phase, single light modules read dark and their
      // digits as codes of the other set, another left half and first digit of a valid
      // check digit ("7718288202599" on lines one screen period apart; "4525011950992" in a
      // strip one pixel tall, "5525041950992" on lines across the bars at a slant).
      {"texture-ean13-line-screen.png", DRAVIK_FORMAT_EAN13, 0, {}, {"EAN13:1751908202599"}, {}},
      // A UPC-A at 2 px a module under a 30 degree line screen, sharp: on two lines one
      // screen period apart three left-hand digits read as codes of the other set and one
      // right-hand digit, two darkened modules, as another code of its set, an EAN-13 of a
      // valid check digit ("3632023149885", very-high / high, support 2).
      {"upca-line-screen30-2px-other-first-digit.png", kAll, 0, {}, {"UPCA:639413146885"}, {}},
      {"upca-line-screen30-2px-other-first-digit.png",
       DRAVIK_FORMAT_EAN13,
       0,
       {},
       {"EAN13:0639413146885", "UPCA:639413146885"},
       {}},
      {"ean13-line-screen-strip-other-left-half.png",
       DRAVIK_FORMAT_EAN13,
       0,
       {{"EAN13", "7525841950992", {150, 60, 195, 105}, {"very_high"}}},
       {"EAN13:7525841950992"},
       {}},
      // A UPC-A at 1.5 px a module under a blur of 1 px: the extrema-run widths read
      // another EAN-13 of a valid check digit ("4126711924001").
      {"upca-1.5px-blur1.0-wrong-ean13-medium-low.png",
       kAll,
       0,
       {{"UPCA", "196754984007", {80, 35, 100, 55}}},
       {},
       {}},
      // A blurred EAN-8 whose bar widths give the drawn digits at no gain and two of them
      // changed at the gain its start guard shows, both of valid check digits.
      {"ean8-blurred-two-gains.png", 0x411Cu, 0, {}, {"EAN8:98561391"}, {}},
      // EAN-8 whose 1s and 7s, or 2s and 8s, a bar gain that fits none of its digits turns
      // into each other, the changes making up for each other in the check: a clean
      // "87570458" at 2.1 px a module beside seven-segment digits, whose left half reads
      // "2151" at the one gain that reads the whole line (low: "21510458", support 37) and
      // the drawn digits at another, on lines where the other libraries' sharpened passes
      // read it right; two clean EAN-8 at 1.36 px, five modules apart, the first read as
      // "58886182" on lines between those that read "52886188" (low, support 2); seven
      // tiled, blurred EAN-8, one of them read as "89051221" on the profile pass's lines
      // (vh / h / m, support 18) and as the drawn "89051887" on the sharpened pass's.
      {"ean8-beside-segments-low.png",
       DRAVIK_FORMAT_EAN8,
       0,
       {{"EAN8", "87570458", {95, 60, 120, 85}, {"very_high", "high", "medium"}}},
       {},
       {}},
      {"side_9_321.png",
       kAll,
       0,
       {{"EAN8", "43671793", {150, 30, 175, 55}}, {"EAN8", "52886188", {55, 35, 75, 55}, {"very_high", "high", "medium"}}},
       {},
       {}},
      {"lin_2001_1895.png",
       kAll,
       0,
       {{"EAN8", "31054942", {1080, 135, 1110, 165}},
        {"EAN8", "79116558", {645, 370, 670, 400}},
        {"EAN8", "54903807", {1060, 350, 1090, 375}},
        {"EAN8", "53779427", {195, 85, 225, 110}},
        {"EAN8", "40451831", {250, 340, 275, 370}}},
       {"EAN8:89051887"},
       {}},
      // EAN-8 that the checks above must leave read. Bars widened by ink spread put a 7
      // (an 8) nearly halfway to a 1 (a 2): a half read at a gain farther from the start
      // guard's than the line's own turns them and keeps the check, and is no rival
      // ("45826788" at 1.5 px, bars 0.45 module wider, blur 0.6, Code 128 beside it;
      // "50434787" at 0.35 module under the low library's one global threshold;
      // "11518747" at 1.5 px, blur 0.6, bars beside it; "07591877", one of nine turned,
      // shrunk, blurred EAN-8, on four lines; "12824779" at 2 px, bars 0.45 module wider,
      // read at gain 0.25 where the guard shows 0.11). "22828217" at 1.2 px, bars 0.3
      // module wider, blur 0.6: the profile pass's runs read it at no gain with digits
      // that fit loosely (0.16), its greys closely (0.05).
      {"ean8-1.5px-gain0.45-blur0.6-lost.png",
       kAll,
       0,
       {{"EAN8", "45826788", {55, 20, 80, 40}, {"very_high", "high", "medium"}}},
       {"Code128:AB12"},
       {}},
      {"ean8-1.5px-gain0.35-lost-low.png", kAll, 0, {{"EAN8", "50434787", {55, 20, 80, 40}}}, {}, {}},
      {"ean8-1.5px-blur0.6-bars-lost-medium.png",
       kAll,
       0,
       {{"EAN8", "11518747", {55, 20, 80, 40}, {"very_high", "high", "medium"}}},
       {},
       {}},
      {"lin_2000_2960.png",
       DRAVIK_FORMAT_EAN8,
       0,
       {{"EAN8", "27367346", {340, 700, 380, 740}},
        {"EAN8", "81516063", {360, 1200, 400, 1240}},
        {"EAN8", "49549867", {590, 620, 630, 660}},
        {"EAN8", "94514438", {610, 230, 640, 270}},
        {"EAN8", "93846158", {110, 580, 140, 620}, {"very_high", "high", "medium"}},
        {"EAN8", "07591877", {495, 125, 525, 165}, {"very_high", "high", "medium"}},
        {"EAN8", "46277749", {100, 1110, 130, 1150}, {"very_high", "high", "medium"}},
        {"EAN8", "19772714", {620, 1060, 650, 1100}, {"very_high", "high", "medium"}}},
       {},
       {}},
      {"ean8-2px-gain0.45-segments-lost.png",
       kAll,
       0,
       {{"EAN8", "12824779", {80, 30, 100, 50}, {"very_high", "high", "medium"}}},
       {},
       {}},
      {"ean8-1.2px-gain0.3-blur0.6-loose-fit.png",
       kAll,
       0,
       {{"EAN8", "22828217", {45, 15, 65, 35}, {"very_high", "high", "medium"}}},
       {},
       {}},
      // On a blurred "93165365" at 1.2 px beside seven-segment digits, the sharpened pass
      // reads "91185365" (a 3 and a 6 changed) on 9 lines against 16, its group dropped
      // for its error; in a strip three pixels tall, the one line that reads "87913941"
      // has one line beside it that reads "10480212". Neither is a text a bar gain turns
      // the drawn one into, and neither outvotes it.
      {"ean8-1.2px-blur0.6-segments-lost.png", kAll, 0, {{"EAN8", "93165365", {45, 15, 65, 35}}}, {}, {}},
      // "03777510" at 1.2 px, bars 0.45 module wider, blur 0.6, seven-segment digits beside:
      // the nested pass reads it on 3 lines near the bars' lower end and "01177510" (a 3
      // and a 7 turned into 1s) on 2 near their upper end. Its outline follows the bars
      // to both ends, so both groups are at one place, where the standing group of
      // another text is a rival.
      {"ean8-1.2px-gain0.45-blur0.6-segments-wrong.png",
       kAll,
       0,
       {{"EAN8", "03777510", {45, 15, 65, 35}, {"very_high", "high", "medium"}}},
       {},
       {}},
      {"strip_EAN8_87913941_h3.png",
       kAll,
       0,
       {{"EAN8", "87913941", {90, 0, 110, 2}, {"very_high", "high", "medium"}}},
       {},
       {}},
      // No symbol: an Aztec photo cut through its symbol beside its mirror image, and
      // random bytes four pixels wide.
      {"photo-mirror-upce.png", kAll, 0, {}, {}, {}},
      {"noise-thin-upce.png", kAll, 0, {}, {}, {}},
      // UPC-E drawn at fractional module widths and scaled by nearest neighbour to 1.15 and
      // 1.09 px a module (the second turned half a turn, with a two-digit add-on): on
      // every line the sharpened row's edges lie a module off in four and in two digits,
      // which then read as digits of the other number set, of a valid check digit
      // (04412458, 01224184). The row's own greys on a module grid read the drawn ones.
      {"upce-1.1px-nearest-four-sets.png", kLinear, 0, {}, {"UPCE:04352372"}, {}},
      {"upce-1.1px-nearest-two-sets.png", kLinear, 0, {}, {"UPCE:17224192"}, {}},
      // The same at 1.1 px a module, bars on whole pixels, a rule four modules after it,
      // and a UPC-E at 2 px softened by one blur pass: there the plain threshold's edges
      // lie a module off (01343412, 03101538); the grid reads the drawn digits.
      {"upce-1.1px-nearest-wrong.png", kAll, 0, {}, {"UPCE:14333419"}, {}},
      {"upce-blur-2px-other-digits.png", kAll, 0, {{"UPCE", "03182539", {60, 50, 90, 80}, vh_h}}, {"UPCE:03182539"}, {}},
      // UPC-E at 3 px a module whose right half lies under a light band, which thins its
      // bars there (on the first, the end guard's bars are two pixels, its spaces four):
      // at the start guard's gain and at none its last three digits read as others of a
      // valid check digit (03171073), at the end guard's gain as the drawn ones. On the
      // second, blurred, the end guard's gain reads two digits outside the band as others
      // of a valid check digit; the digits before the band at the start guard's gain and
      // those under it at the end guard's read the drawn text.
      {"upce-band-right-half-other-digits.png", kAll, 0, {}, {"UPCE:03177422"}, {}},
      {"upce-band-right-half-read.png", kAll, 0, {{"UPCE", "08227225", {90, 20, 125, 50}, vh_h}}, {}, {}},
      // UPC-E at 3 and 2.5 px a module, blurred by 1.5 px, under a light band over the left
      // half whose edge lies inside a digit. The faint start guard's bars look wider, not
      // thinner; at no gain a digit under the band and the one that holds its edge, and at
      // the start guard's gain the last digit, read as others of a valid check digit
      // (01762008, 16764929). The line's greys on a module grid, at the light and
      // contrast of either side of the band's edge, read the drawn digits.
      {"upce-band-left-blur1.5-wrong.png", kAll, 0, {}, {"UPCE:01792009"}, {}},
      {"upce-ns1-band-left-blur1.5-wrong.png", kAll, 0, {}, {"UPCE:16764989"}, {}},
      // A clean UPC-E with a two-digit add-on: a few lines read one add-on digit as another
      // of the same parity check.
      {"upce-addon-digit-changed.png",
       DRAVIK_FORMAT_UPCE,
       DRAVIK_OPT_SINGLE_RESULT | DRAVIK_OPT_READ_ADDONS,
       {{"UPCE", "01920811", {95, 70, 120, 95}, {}, "78"}},
       {},
       {}},
  };
  for (const auto& lib : library_paths()) {
    const ScanApi api(loaded(lib));
    uint64_t scanner = 0;
    ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lib.name) + " " + c.file);
      int w = 0, h = 0;
      const auto grey = load(c.file, w, h);
      if (!grey) {
        ASSERT_EQ(std::string(c.file).rfind("photo:", 0), 0u) << "fixture missing";
        continue;  // no photo set beside the source tree
      }
      const std::vector<Read> reads = scan(api, scanner, *grey, w, h, c);
      for (const Required& r : c.required) {
        if (!r.libraries.empty() && std::find(r.libraries.begin(), r.libraries.end(), lib.name) == r.libraries.end())
          continue;
        const bool found = std::any_of(reads.begin(), reads.end(), [&](const Read& got) {
          return same_read(r, got) && got.cx >= r.centre.x0 && got.cx <= r.centre.x1 && got.cy >= r.centre.y0 &&
                 got.cy <= r.centre.y1;
        });
        EXPECT_TRUE(found) << r.format << " " << r.text << " " << (r.add_on ? r.add_on : "");
        EXPECT_LE(std::count_if(reads.begin(), reads.end(),
                                [&](const Read& got) { return got.format == r.format && got.text == r.text; }),
                  1)
            << r.format << " " << r.text << " reported twice";
      }
      for (const Read& got : reads) {
        const std::string key = got.format + ":" + got.text;
        const bool required = std::any_of(c.required.begin(), c.required.end(),
                                          [&](const Required& r) { return same_read(r, got); });
        const bool allowed = std::find(c.allowed.begin(), c.allowed.end(), key) != c.allowed.end();
        const bool left = std::any_of(c.left.begin(), c.left.end(), [&](const Left& l) {
          return got.format == l.format && got.text == l.text && got.support <= l.max_support &&
                 std::find(l.libraries.begin(), l.libraries.end(), lib.name) != l.libraries.end();
        });
        EXPECT_TRUE(required || allowed || left)
            << "unexpected " << key << " add-on '" << got.add_on << "' support " << got.support;
      }
    }
    api.destroy(scanner);
  }
}

// Bars drawn on whole pixels at about 1.2 px a module: a digit's pixel widths can lie
// halfway between two codes, and two such digits changed together keep the check digit
// ("0839721088246" for "0879741088246"). Every library gives the drawn text or nothing.
TEST(EanUpcMisreads, WholePixelBarsHalfwayBetweenCodes) {
  struct Render {
    const char* text;
    double module_px;
    double left_px;  // the symbol's left quiet zone starts here
  };
  const Render renders[] = {{"0879741088246", 1.2089151365205872, 11.734508341527512}};
  for (const auto& lib : library_paths()) {
    const ScanApi api(loaded(lib));
    uint64_t scanner = 0;
    ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
    for (const Render& r : renders) {
      SCOPED_TRACE(std::string(lib.name) + " " + r.text);
      const std::vector<uint8_t> modules = ean13_modules(r.text);
      ASSERT_EQ(modules.size(), 95u);
      constexpr int kQuiet = 10;
      constexpr int kHeight = 70;
      const int w = int(r.left_px * 2.0 + (95.0 + 2.0 * kQuiet) * r.module_px) + 2;
      std::vector<uint8_t> row(size_t(w), 235);
      for (size_t k = 0; k < modules.size(); ++k) {
        if (modules[k] == 0) continue;
        const double a = r.left_px + double(kQuiet + int(k)) * r.module_px;
        const int from = int(std::nearbyint(a));
        const int to = std::min(w, int(std::nearbyint(a + r.module_px)));
        for (int x = from; x < to; ++x) row[size_t(x)] = 25;
      }
      std::vector<uint8_t> grey;
      for (int y = 0; y < kHeight; ++y) grey.insert(grey.end(), row.begin(), row.end());
      const Case c{r.text, kAll, 0, {}, {}, {}};
      for (const Read& got : scan(api, scanner, grey, w, kHeight, c)) {
        const bool drawn = (got.format == "EAN13" && got.text == r.text) ||
                           (got.format == "UPCA" && "0" + got.text == r.text);
        EXPECT_TRUE(drawn) << "unexpected " << got.format << ":" << got.text << " support " << got.support;
      }
    }
    api.destroy(scanner);
  }
}

}  // namespace
