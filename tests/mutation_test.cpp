// Mutated renders, read through a library's C interface: every read must carry the text
// of a symbol drawn in its format; linear symbols are also read once each, with outlines
// around themselves.
//
// Matrix and stacked symbologies: frames of one to nine libzint symbols (QR Code, Data
// Matrix, Aztec and Aztec runes, MaxiCode, PDF417) at random module sizes, turns and
// shears, some cut by the frame edge; the read of a symbol lying wholly inside the frame
// must have its polygon inside the frame, within half a pixel.
//
// Linear symbologies: frames of one to nine libzint symbols (EAN-13, EAN-8, UPC-A, UPC-E
// with and without add-ons, Code 128, Code 39, Codabar, ITF, Code 93, DataBar, DataBar
// Expanded) at 1-5 px a module, turned, alone, scattered, or tiled side by side and
// stacked, with and without their quiet zones, some cut by the frame edge, and a few
// frames with no symbol (clutter, thin strips of random bytes). The request varies: all
// formats, the linear ones, or the drawn symbologies' own; option words 0, 1, 2 and 4.
// Each read must carry a drawn symbol's text, once per symbol, and its polygon must stay
// within half a pixel of the frame when the symbol lies inside it and cover at most a
// tenth of any other drawn symbol.
//
// Both kinds of frame are then blurred, banded, lowered in contrast, noised, given
// flipped pixels, scaled by nearest neighbour and cropped, all drawn from the scan's seed.
//
// Classes that were read wrong, from a seed stream of their own: linear symbols side by
// side 1-7 modules apart, an ITF crossed by light bands, a PDF417 crossed by thin
// scratches, one 2D symbol cut by the frame edge read with every format, and development
// photos (when present) with their left half mirrored onto the right or a crop tiled 2 × 2
// with its mirror images, whose reads must be texts of the photo's whole symbols.
//
// Each test runs 300 seeded scans of the very-high library. DRAVIK_MUTATION_SCANS and
// DRAVIK_MUTATION_SEED set another count and seed (a long run: DRAVIK_MUTATION_SCANS=10000,
// one test chosen with --gtest_filter), DRAVIK_MUTATION_FIRST the first scan number (to
// replay one failing scan: its number and SCANS=1), and DRAVIK_MUTATION_LIBRARY another
// library file to scan with (to compare two builds). Every failing read is printed with
// its scan number, and a table of counts per symbology ends the run. DRAVIK_MUTATION_LIST
// names a file that gets one tab-separated line per failing read (scan, category, format,
// text, support, polygon, the symbology it is counted under, seed, formats, options,
// detail); DRAVIK_MUTATION_IMAGES a folder that gets each failing scan's frame as PGM.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/golden_corpus.h"
#include "support/library.h"
#include "support/maxicode_fixtures.h"
#include "support/render.h"
#include "support/sanitized.h"
#include "support/scan_fixtures.h"
#include "support/zint.h"

namespace {

using namespace dravik_test;

constexpr uint64_t kSuiteScans = 300;
constexpr uint64_t kSuiteSeed = 1;
// How far (pixels) the polygon of a symbol wholly inside the frame may reach beyond it.
constexpr double kOutlineSlack = 0.5;

// splitmix64: the same numbers from every compiler and standard library.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform(double a, double b) { return a + (b - a) * double(next() >> 11) / double(uint64_t{1} << 53); }
  int range(int a, int b) { return a + int(next() % uint64_t(b - a + 1)); }  // a..b inclusive
  bool chance(double p) { return uniform(0.0, 1.0) < p; }
};

using Point = std::array<double, 2>;
using Corners = std::array<Point, 4>;

Point box_min(const Corners& q) {
  return {std::min({q[0][0], q[1][0], q[2][0], q[3][0]}), std::min({q[0][1], q[1][1], q[2][1], q[3][1]})};
}
Point box_max(const Corners& q) {
  return {std::max({q[0][0], q[1][0], q[2][0], q[3][0]}), std::max({q[0][1], q[1][1], q[2][1], q[3][1]})};
}
Point centre(const Corners& q) {
  return {(q[0][0] + q[1][0] + q[2][0] + q[3][0]) / 4, (q[0][1] + q[1][1] + q[2][1] + q[3][1]) / 4};
}

// Whether the point lies inside the convex quad (either winding).
bool inside(const Corners& q, double x, double y) {
  int sign = 0;
  for (int i = 0; i < 4; ++i) {
    const auto& a = q[i];
    const auto& b = q[(i + 1) % 4];
    const double c = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
    const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
    if (s != 0 && sign != 0 && s != sign) return false;
    if (s != 0) sign = s;
  }
  return true;
}

double signed_area(const std::vector<Point>& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    s += a[0] * b[1] - b[0] * a[1];
  }
  return s / 2;
}

// The share of the convex quad `drawn` that the polygon `read` covers: `read` clipped to
// each side of `drawn` in turn (Sutherland-Hodgman), its area over the quad's.
double covered_share(const Corners& read, const Corners& drawn) {
  const double whole = signed_area({drawn.begin(), drawn.end()});
  if (whole == 0) return 0;
  const double orientation = whole > 0 ? 1.0 : -1.0;
  std::vector<Point> part(read.begin(), read.end()), next;
  for (int e = 0; e < 4 && !part.empty(); ++e) {
    const Point a = drawn[e], b = drawn[(e + 1) % 4];
    const auto side = [&](const Point& p) {
      return orientation * ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]));
    };
    next.clear();
    for (size_t i = 0; i < part.size(); ++i) {
      const Point p = part[i], q = part[(i + 1) % part.size()];
      const double sp = side(p), sq = side(q);
      if (sp >= 0) next.push_back(p);
      if ((sp >= 0) != (sq >= 0)) {
        const double t = sp / (sp - sq);
        next.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
      }
    }
    part.swap(next);
  }
  return part.size() < 3 ? 0.0 : std::abs(signed_area(part)) / std::abs(whole);
}

// How far (pixels) the polygon reaches beyond a w × h frame; 0 when it lies inside.
double reach_outside(const Corners& polygon, uint32_t w, uint32_t h) {
  double reach = 0;
  for (const Point& p : polygon) reach = std::max({reach, -p[0], -p[1], p[0] - double(w), p[1] - double(h)});
  return reach;
}

// Whether the quad lies wholly inside a w × h frame.
bool within_frame(const Corners& q, uint32_t w, uint32_t h) {
  return std::all_of(q.begin(), q.end(), [&](const Point& p) { return p[0] >= 0 && p[1] >= 0 && p[0] <= w && p[1] <= h; });
}

// Frame mutations shared by both generators. Pixels whose centres' position along the
// unit direction (dx, dy) lies in [from, to) are mapped by gain and lift: a grey band.
void add_band(Canvas& c, double dx, double dy, double from, double to, float gain, float lift) {
  for (uint32_t y = 0; y < c.height; ++y)
    for (uint32_t x = 0; x < c.width; ++x) {
      const double t = dx == 0 ? y : dy == 0 ? x : (x + 0.5) * dx + (y + 0.5) * dy;
      if (t >= from && t < to) c.at(x, y) = std::clamp(c.at(x, y) * gain + lift, 0.0f, 255.0f);
    }
}

// A share of the pixels, drawn by the seed, turned to their negative.
void flip_pixels(Canvas& c, Rng& rng, double share) {
  const auto flips = uint64_t(share * double(c.v.size()));
  for (uint64_t k = 0; k < flips; ++k) {
    float& v = c.v[rng.next() % c.v.size()];
    v = 255.0f - v;
  }
}

// The canvas scaled by s with nearest-neighbour sampling; false (unchanged) when the
// result would exceed two million pixels.
bool scale_nearest(Canvas& c, double s) {
  const uint32_t w2 = std::max(8u, uint32_t(c.width * s)), h2 = std::max(8u, uint32_t(c.height * s));
  if (uint64_t(w2) * h2 > 2'000'000) return false;
  Canvas scaled(w2, h2);
  for (uint32_t y = 0; y < h2; ++y)
    for (uint32_t x = 0; x < w2; ++x)
      scaled.at(x, y) =
          c.at(std::min(c.width - 1, uint32_t((x + 0.5) / s)), std::min(c.height - 1, uint32_t((y + 0.5) / s)));
  c = std::move(scaled);
  return true;
}

// The w2 × h2 part of the canvas from (x0, y0).
void crop(Canvas& c, uint32_t x0, uint32_t y0, uint32_t w2, uint32_t h2) {
  Canvas cropped(w2, h2);
  for (uint32_t y = 0; y < h2; ++y)
    for (uint32_t x = 0; x < w2; ++x) cropped.at(x, y) = c.at(x + x0, y + y0);
  c = std::move(cropped);
}

// One read of a result.
struct Read {
  std::string format;
  std::string text;
  uint32_t support = 0;
  Corners polygon{};
};

// The reads of one scan of a grey canvas; nothing when the scan fails.
std::optional<std::vector<Read>> scan_reads(const ScanApi& api, uint64_t scanner, const Canvas& canvas,
                                            uint32_t options, uint32_t formats) {
  const std::vector<uint8_t> grey = to_grey_bytes(canvas);
  const uint32_t w = canvas.width, h = canvas.height;
  uint64_t result = 0;
  if (api.scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, options, formats, &result) != DRAVIK_OK)
    return std::nullopt;
  barcode_info info{};
  api.result_info(result, &info);
  std::vector<Read> reads;
  for (uint64_t k = 0; k < info.barcode_count; ++k) {
    barcode_record r{};
    api.result_read(result, k, &r);
    reads.push_back({r.format, api.text(result, k), r.support, {{{r.x0, r.y0}, {r.x1, r.y1}, {r.x2, r.y2}, {r.x3, r.y3}}}});
  }
  api.result_destroy(result);
  return reads;
}

// One failing read: its category, the drawn symbology it is counted under, the read, and
// what more the printed line says.
struct Failure {
  const char* category;
  std::string symbology;
  Read read;
  std::string detail;
};

// Counts per symbology, one column per category, printed as a table after a run.
struct Table {
  std::vector<std::string> columns;
  std::map<std::string, std::vector<uint64_t>> rows;

  uint64_t& at(const std::string& symbology, const std::string& column) {
    std::vector<uint64_t>& row = rows[symbology];
    row.resize(columns.size());
    const size_t k = size_t(std::find(columns.begin(), columns.end(), column) - columns.begin());
    return row.at(k);
  }
  void print(uint64_t scans, uint64_t failing_scans) const {
    std::printf("%llu scans, %llu with a failing read\n", (unsigned long long)scans, (unsigned long long)failing_scans);
    std::printf("  %-16s", "symbology");
    for (const std::string& c : columns) std::printf(" %*s", int(std::max<size_t>(8, c.size())), c.c_str());
    std::printf("\n");
    for (const auto& [name, row] : rows) {
      std::printf("  %-16s", name.c_str());
      for (size_t k = 0; k < columns.size(); ++k)
        std::printf(" %*llu", int(std::max<size_t>(8, columns[k].size())),
                    (unsigned long long)(k < row.size() ? row[k] : 0));
      std::printf("\n");
    }
  }
};

uint64_t env_or(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// A run's scans, seed, first scan and library, from the environment.
struct RunSettings {
  uint64_t scans = env_or("DRAVIK_MUTATION_SCANS", kSuiteScans);
  uint64_t seed = env_or("DRAVIK_MUTATION_SEED", kSuiteSeed);
  uint64_t first = env_or("DRAVIK_MUTATION_FIRST", 0);
  std::unique_ptr<Library> own;

  RunSettings() {
    const char* other = std::getenv("DRAVIK_MUTATION_LIBRARY");
    if (other && *other) own = std::make_unique<Library>(other);
  }
  const Library& library() const { return own ? *own : very_high(); }
};

// The file of DRAVIK_MUTATION_LIST, opened (emptied) at its first use in the process;
// null when the variable is not set.
std::FILE* failure_list() {
  static std::FILE* const list = [] {
    const char* path = std::getenv("DRAVIK_MUTATION_LIST");
    return path && *path ? std::fopen(path, "w") : nullptr;
  }();
  return list;
}

// Text with control bytes, backslash and DEL written as \xNN, for one line of output.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F || b == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// The canvas as a binary PGM file of its grey bytes, when DRAVIK_MUTATION_IMAGES names a
// folder: `<folder>/<prefix>-<scan>.pgm`.
void save_frame(const Canvas& canvas, const char* prefix, uint64_t scan) {
  const char* folder = std::getenv("DRAVIK_MUTATION_IMAGES");
  if (!folder || !*folder) return;
  const std::string path = std::string(folder) + "/" + prefix + "-" + std::to_string(scan) + ".pgm";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  const std::vector<uint8_t> grey = to_grey_bytes(canvas);
  std::fprintf(file, "P5\n%u %u\n255\n", canvas.width, canvas.height);
  std::fwrite(grey.data(), 1, grey.size(), file);
  std::fclose(file);
}

// Wrong reads the libraries are known to give, each a limit docs/read-rules.md names: the
// run lists and counts them, but they fail no test. Only the exact scan, format and text
// match, so that any other wrong read still fails.
struct KnownLimit {
  uint64_t seed;
  uint64_t scan;
  const char* format;
  const char* text;
};
constexpr KnownLimit kKnownLimits[] = {
    // A blurred UPC-A whose two misread digits keep a valid check digit (support 6, the
    // very-high and high libraries); the lower libraries do not read it.
    {1, 110, "UPCA", "455456067297"},
    // Code 39, no check character: the low library's lines read "Z" with the space
    // before it as a W (a narrow bar grown by a pixel at 1.6 px a module, beside a wide
    // bar shrunk), and no line there reads the symbol's own text to outvote it.
    {1, 571, "Code39", "WZ"},
    // Code 39 "5VH6A6" in the low library: the start character's bar gain, which the
    // last character does not share, turns its spaces wider than its bars ('$'); the
    // lines that read the symbol right lie apart from the two that misread it.
    {1, 3921, "Code39", "5VH6A$"},
    // DataBar Expanded under a dark band (very-high and high): every line misreads the
    // character beside the third finder, five of them as one value whose widths give the
    // same checksum (one chance in 211); no line reads the right one.
    {1, 8162, "DataBarExpanded", "0159298268936193778170\x1D" "0702\x1D" "7"},
};

bool known_limit(uint64_t seed, uint64_t scan, const Failure& f) {
  for (const KnownLimit& k : kKnownLimits) {
    if (k.seed == seed && k.scan == scan && f.read.format == k.format && f.read.text == k.text) return true;
  }
  return false;
}

// Prints the failing reads of one scan (a test failure each, but for the known limits),
// writes them to the failure list, and counts them per symbology and category.
void report(const std::vector<Failure>& failures, uint64_t scan, uint64_t seed, uint32_t formats, uint32_t options,
            const std::string& context, Table& table) {
  std::FILE* list = failure_list();
  for (const Failure& fl : failures) {
    ++table.at(fl.symbology, fl.category);
    const Read& r = fl.read;
    char polygon[200];
    std::snprintf(polygon, sizeof polygon, "%.2f,%.2f %.2f,%.2f %.2f,%.2f %.2f,%.2f", r.polygon[0][0], r.polygon[0][1],
                  r.polygon[1][0], r.polygon[1][1], r.polygon[2][0], r.polygon[2][1], r.polygon[3][0], r.polygon[3][1]);
    const std::string text = escaped(r.text);
    std::ostringstream message;
    message << "scan " << scan << " (seed " << seed << ", formats 0x" << std::hex << formats << std::dec
            << ", options " << options << ", " << context << "): " << fl.category << ": " << r.format << " \""
            << text.substr(0, 80) << "\" (support " << r.support << ") at " << polygon << ", " << fl.detail;
    if (known_limit(seed, scan, fl))
      std::printf("known limit: %s\n", message.str().c_str());
    else
      ADD_FAILURE() << message.str();
    if (list)
      std::fprintf(list, "%llu\t%s\t%s\t%s\t%u\t%s\t%s\t%llu\t0x%X\t%u\t%s\n", (unsigned long long)scan,
                   fl.category, r.format.c_str(), text.c_str(), r.support, polygon, fl.symbology.c_str(),
                   (unsigned long long)seed, formats, options, escaped(fl.detail).c_str());
  }
  if (list) std::fflush(list);
}

// ---- Matrix and stacked symbologies ----

constexpr uint32_t kFormats = DRAVIK_FORMAT_QRCODE | DRAVIK_FORMAT_DATAMATRIX | DRAVIK_FORMAT_PDF417 |
                              DRAVIK_FORMAT_AZTEC | DRAVIK_FORMAT_MAXICODE;
// MaxiCode: rows 0.8660254 module apart, the outline half a row beyond the outer rows'
// centres, columns from -14.5 to 15.5 modules about the bullseye.
constexpr double kMaxiRowPitch = 0.8660254;
constexpr double kMaxiHalfHeight = 16.0 * kMaxiRowPitch + 0.6;

enum class Kind { kQr, kDataMatrix, kAztec, kRune, kMaxiCode, kPdf417 };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::kQr:
      return "QRCode";
    case Kind::kDataMatrix:
      return "DataMatrix";
    case Kind::kAztec:
      return "Aztec";
    case Kind::kRune:
      return "Aztec rune";
    case Kind::kMaxiCode:
      return "MaxiCode";
    case Kind::kPdf417:
      return "PDF417";
  }
  return "";
}

const char* format_of(Kind k) {
  switch (k) {
    case Kind::kQr:
      return "QRCode";
    case Kind::kDataMatrix:
      return "DataMatrix";
    case Kind::kAztec:
    case Kind::kRune:
      return "Aztec";
    case Kind::kMaxiCode:
      return "MaxiCode";
    case Kind::kPdf417:
      return "PDF417";
  }
  return "";
}

struct Drawn {
  Kind kind;
  std::string text;  // what a read of it carries
  Corners outline;   // the symbol's modules (without quiet zone), in frame pixels
};

struct Frame {
  Canvas canvas;
  std::vector<Drawn> symbols;
};

// The mutations both kinds of frame end with, in this order (the frames of a seed depend
// on it): lowered contrast, noise, flipped pixels, nearest-neighbour scaling and a crop,
// the drawn outlines moved with the last two.
template <class Symbols>
void contrast_noise_scale_crop(Canvas& c, Rng& rng, Symbols& symbols) {
  if (rng.chance(0.3)) {
    const auto lo = float(rng.uniform(0.0, 100.0));
    set_contrast(c, lo, float(rng.uniform(150.0, 255.0)));
  }
  if (rng.chance(0.5)) {
    const double sigma = rng.uniform(1.0, 15.0);
    add_noise(c, sigma, uint32_t(rng.next()));
  }
  if (rng.chance(0.3)) flip_pixels(c, rng, rng.uniform(0.0005, 0.01));
  if (rng.chance(0.25)) {  // nearest-neighbour scaling
    const double s = rng.uniform(0.6, 2.4);
    if (scale_nearest(c, s))
      for (auto& d : symbols)
        for (auto& p : d.outline) p = {p[0] * s, p[1] * s};
  }
  if (rng.chance(0.2)) {  // crop
    const uint32_t x0 = uint32_t(rng.range(0, int(c.width) / 4)), y0 = uint32_t(rng.range(0, int(c.height) / 4));
    const uint32_t w2 = c.width - x0 - uint32_t(rng.range(0, int(c.width) / 4));
    const uint32_t h2 = c.height - y0 - uint32_t(rng.range(0, int(c.height) / 4));
    crop(c, x0, y0, w2, h2);
    for (auto& d : symbols)
      for (auto& p : d.outline) p = {p[0] - x0, p[1] - y0};
  }
}

std::string payload(Rng& rng, int longest) {
  static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz -.$/+%";
  std::string s;
  const int n = rng.range(1, longest);
  for (int i = 0; i < n; ++i) s.push_back(kChars[rng.next() % (sizeof(kChars) - 1)]);
  return s;
}

// A symbol's matrix: libzint's rows stretched to their heights.
std::optional<ModuleMatrix> matrix_of(Kind kind, const std::string& data, Rng& rng) {
  ZintOptions o;
  switch (kind) {
    case Kind::kQr:
      o.option_1 = rng.range(1, 4);  // error-correction level
      return zint_matrix(BARCODE_QRCODE, data, o, 1);
    case Kind::kDataMatrix:
      return zint_matrix(BARCODE_DATAMATRIX, data, o, 1);
    case Kind::kAztec:
      return zint_matrix(BARCODE_AZTEC, data, o, 1);
    case Kind::kRune:
      return zint_matrix(BARCODE_AZRUNE, data, o, 1);
    case Kind::kPdf417:
      return zint_matrix(BARCODE_PDF417, data, o, 3);
    case Kind::kMaxiCode:
      break;
  }
  return std::nullopt;
}

// One mutated frame, all of it drawn from the seed of its scan.
Frame make_frame(uint64_t seed) {
  Rng rng{seed};
  const uint32_t width = uint32_t(rng.range(160, 960)), height = uint32_t(rng.range(160, 800));
  const int count = rng.range(1, 9);
  Frame f;

  // The symbols first, each where it does not overlap those placed before (quiet zones
  // included); a fifth may reach over the frame edge.
  struct Planned {
    Drawn drawn;
    std::optional<ModuleMatrix> matrix;
    Homography map;
    MaxiGrid grid;
    MaxiFrameStyle maxi;
    int quiet = 2;
  };
  std::vector<Planned> planned;
  std::vector<std::pair<std::array<double, 2>, std::array<double, 2>>> taken;
  for (int i = 0; i < count; ++i) {
    Planned p;
    const Kind kind = static_cast<Kind>(rng.range(0, 5));
    p.drawn.kind = kind;
    double cols = 0, rows = 0;
    if (kind == Kind::kMaxiCode) {
      const std::string data = payload(rng, 40);
      ZintOptions o;
      o.option_1 = 4;
      const auto grid = maxicode_grid(data, o);
      if (!grid) continue;
      p.grid = *grid;
      p.drawn.text = data;
      cols = 30.0;
      rows = 2.0 * kMaxiHalfHeight;
    } else {
      std::string data;
      if (kind == Kind::kRune) {
        const int v = rng.range(0, 255);
        data = std::to_string(v);
        char text[4];
        std::snprintf(text, sizeof text, "%03d", v);
        p.drawn.text = text;
      } else {
        data = payload(rng, kind == Kind::kQr ? 60 : 40);
        p.drawn.text = data;
      }
      p.matrix = matrix_of(kind, data, rng);
      if (!p.matrix) continue;
      cols = p.matrix->cols;
      rows = p.matrix->rows;
    }
    const double module = rng.uniform(kind == Kind::kMaxiCode ? 3.0 : 2.0, 8.0);
    const double degrees = rng.chance(0.3) ? 90.0 * rng.range(0, 3) : rng.uniform(0.0, 360.0);
    const double shear = kind != Kind::kMaxiCode && rng.chance(0.3) ? rng.uniform(-0.3, 0.3) : 0.0;
    p.quiet = rng.range(1, 4);
    const bool may_cut = rng.chance(0.2);
    bool placed = false;
    for (int attempt = 0; attempt < 20 && !placed; ++attempt) {
      const double cx = rng.uniform(0.0, width), cy = rng.uniform(0.0, height);
      // The outline: corners of the module area turned, sheared along its rows, and placed.
      const double a = degrees * M_PI / 180.0;
      const double us[4] = {-cols / 2, cols / 2, cols / 2, -cols / 2},
                   vs[4] = {-rows / 2, -rows / 2, rows / 2, rows / 2};
      Corners q{};
      for (int k = 0; k < 4; ++k) {
        const double u = (us[k] + shear * vs[k]) * module, v = vs[k] * module;
        q[k] = {cx + u * std::cos(a) - v * std::sin(a), cy + u * std::sin(a) + v * std::cos(a)};
      }
      auto lo = box_min(q), hi = box_max(q);
      const double margin = (p.quiet + 1) * module;
      lo = {lo[0] - margin, lo[1] - margin};
      hi = {hi[0] + margin, hi[1] + margin};
      const bool within = lo[0] >= 0 && lo[1] >= 0 && hi[0] <= width && hi[1] <= height;
      if (!within && !may_cut) continue;
      bool free = true;
      for (const auto& [tl, br] : taken)
        free = free && (hi[0] < tl[0] || br[0] < lo[0] || hi[1] < tl[1] || br[1] < lo[1]);
      if (!free) continue;
      taken.emplace_back(lo, hi);
      p.drawn.outline = q;
      if (kind == Kind::kMaxiCode) {
        // The fixture's placement: the bullseye at (cx, cy); the outline above has the
        // module area's centre there too, one module right of the bullseye's column.
        p.maxi.width = width, p.maxi.height = height;
        p.maxi.px_per_module = module;
        p.maxi.degrees = degrees;
        p.maxi.cx = cx - 0.5 * module * std::cos(a);
        p.maxi.cy = cy - 0.5 * module * std::sin(a);
        p.maxi.clutter = false;
      } else {
        p.map = Homography::rect_to_quad(cols, rows, q);
      }
      placed = true;
    }
    if (placed) planned.push_back(std::move(p));
  }

  // Ground, MaxiCodes (drawn by their fixture into a frame of their own), the other symbols.
  std::vector<MaxiPlacement> maxis;
  for (const Planned& p : planned)
    if (p.drawn.kind == Kind::kMaxiCode) maxis.push_back({p.grid, p.maxi});
  f.canvas = Canvas(width, height, 200.0f);
  if (!maxis.empty()) {
    const MaxiFrame mf = maxicode_frame(maxis);
    for (size_t i = 0; i < mf.grey.size(); ++i) f.canvas.v[i] = mf.grey[i];
  }
  if (rng.chance(0.3)) {
    // Each draw in a statement of its own: the order of a call's arguments is the compiler's.
    const auto clutter_seed = uint32_t(rng.next());
    add_clutter(f.canvas, clutter_seed, rng.range(5, 30));
  }
  for (const Planned& p : planned) {
    if (p.drawn.kind != Kind::kMaxiCode) {
      RenderStyle style;
      style.quiet_zone = p.quiet;
      style.supersample = 2;
      render(f.canvas, *p.matrix, p.map, style);
    }
    f.symbols.push_back(p.drawn);
  }

  // Mutations of the whole frame.
  Canvas& c = f.canvas;
  if (rng.chance(0.4)) gaussian_blur(c, rng.uniform(0.3, 1.5));
  if (rng.chance(0.3)) {
    for (int b = rng.range(1, 3); b > 0; --b) {
      const bool rows_band = rng.chance(0.5);
      const uint32_t extent = rows_band ? c.height : c.width;
      const uint32_t from = uint32_t(rng.range(0, int(extent) - 1));
      const uint32_t to = std::min(extent, from + uint32_t(rng.range(3, 40)));
      const float gain = float(rng.uniform(0.4, 1.2)), lift = float(rng.uniform(-40.0, 80.0));
      add_band(c, rows_band ? 0.0 : 1.0, rows_band ? 1.0 : 0.0, from, to, gain, lift);
    }
  }
  contrast_noise_scale_crop(c, rng, f.symbols);
  return f;
}

// The reads of one scan checked against the drawn symbols; `table` counts the right reads
// per symbology.
std::vector<Failure> check_scan(const ScanApi& api, uint64_t scanner, const Frame& f, uint32_t options,
                                Table& table, uint32_t formats = kFormats) {
  const uint32_t w = f.canvas.width, h = f.canvas.height;
  std::vector<Failure> failures;
  const auto reads = scan_reads(api, scanner, f.canvas, options, formats);
  if (!reads) {
    failures.push_back({"scan failed", kind_name(Kind::kQr), {}, ""});
    return failures;
  }
  for (const Read& r : *reads) {
    const auto [cx, cy] = centre(r.polygon);
    // The drawn symbol of this format and text under the read's centre, else the nearest.
    const Drawn* match = nullptr;
    double best = 1e300;
    for (const Drawn& d : f.symbols) {
      if (d.text != r.text || std::string(format_of(d.kind)) != r.format) continue;
      const double dx = cx - (d.outline[0][0] + d.outline[2][0]) / 2, dy = cy - (d.outline[0][1] + d.outline[2][1]) / 2;
      const double distance = inside(d.outline, cx, cy) ? -1.0 : std::hypot(dx, dy);
      if (distance < best) best = distance, match = &d;
    }
    if (!match) {
      // The symbol drawn nearest the read names the symbology that was misread.
      Kind kind = Kind::kQr;
      double nearest = 1e300;
      for (const Drawn& d : f.symbols) {
        const double dx = cx - (d.outline[0][0] + d.outline[2][0]) / 2,
                     dy = cy - (d.outline[0][1] + d.outline[2][1]) / 2;
        if (inside(d.outline, cx, cy) || std::hypot(dx, dy) < nearest)
          nearest = inside(d.outline, cx, cy) ? -1.0 : std::hypot(dx, dy), kind = d.kind;
      }
      failures.push_back({"wrong text", kind_name(kind), r, std::string("nearest drawn ") + kind_name(kind)});
      continue;
    }
    ++table.at(kind_name(match->kind), "read");
    if (!within_frame(match->outline, w, h)) continue;
    if (reach_outside(r.polygon, w, h) > kOutlineSlack)
      failures.push_back({"outline outside", kind_name(match->kind), r, "the symbol lies inside the frame"});
  }
  return failures;
}

TEST(Mutation, MutatedMatrixRendersReadRightOrNotAtAll) {
  const RunSettings run;
  const ScanApi api(run.library());
  uint64_t scanner = 0;
  ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
  Table table{{"drawn", "read", "wrong text", "outline outside", "scan failed"}, {}};
  uint64_t failing_scans = 0;
  for (uint64_t i = run.first; i - run.first < run.scans; i += sanitized_stride(10)) {
    const uint64_t frame_seed = run.seed * 1'000'003ull + i;
    const Frame f = make_frame(frame_seed);
    const uint32_t options = i % 5 == 4 ? DRAVIK_OPT_SINGLE_RESULT : 0u;
    for (const Drawn& d : f.symbols) ++table.at(kind_name(d.kind), "drawn");
    const std::vector<Failure> failures = check_scan(api, scanner, f, options, table);
    if (!failures.empty()) ++failing_scans;
    const std::string context = std::to_string(f.canvas.width) + "x" + std::to_string(f.canvas.height) + ", " +
                                std::to_string(f.symbols.size()) + " symbols";
    report(failures, i, run.seed, kFormats, options, context, table);
    if (!failures.empty()) save_frame(f.canvas, "matrix", i);
  }
  api.destroy(scanner);
  table.print(run.scans, failing_scans);
  // Not vacuous: every symbology is read somewhere in the run.
  for (const auto& [kind, row] : table.rows)
    if (row[0] > 0) {
      EXPECT_GT(row[1], 0u) << kind;
    }
}

// ---- Linear symbologies ----

enum class Linear { kEan13, kEan8, kUpcA, kUpcE, kCode128, kCode39, kCodabar, kItf, kCode93, kDataBar, kDataBarExpanded };
constexpr int kLinearKinds = 11;

struct LinearTraits {
  const char* name;    // its row of the table
  const char* format;  // the format name of its reads
  uint32_t bit;        // its format bit
  int zint;            // libzint's symbology
  int quiet;           // light modules its symbology asks for before and after the bars
};

const LinearTraits kLinearTraits[kLinearKinds] = {
    {"EAN-13", "EAN13", DRAVIK_FORMAT_EAN13, BARCODE_EANX, 11},
    {"EAN-8", "EAN8", DRAVIK_FORMAT_EAN8, BARCODE_EANX, 7},
    {"UPC-A", "UPCA", DRAVIK_FORMAT_UPCA, BARCODE_UPCA, 9},
    {"UPC-E", "UPCE", DRAVIK_FORMAT_UPCE, BARCODE_UPCE, 9},
    {"Code 128", "Code128", DRAVIK_FORMAT_CODE128, BARCODE_CODE128, 10},
    {"Code 39", "Code39", DRAVIK_FORMAT_CODE39, BARCODE_CODE39, 10},
    {"Codabar", "Codabar", DRAVIK_FORMAT_CODABAR, BARCODE_CODABAR, 10},
    {"ITF", "ITF", DRAVIK_FORMAT_ITF, BARCODE_C25INTER, 10},
    {"Code 93", "Code93", DRAVIK_FORMAT_CODE93, BARCODE_CODE93, 10},
    {"DataBar", "DataBar", DRAVIK_FORMAT_DATABAR, BARCODE_DBAR_OMN, 1},
    {"DataBar Expanded", "DataBarExpanded", DRAVIK_FORMAT_DATABAR_EXPANDED, BARCODE_DBAR_EXP, 1},
};

const LinearTraits& traits(Linear k) { return kLinearTraits[int(k)]; }

// The linear formats' mask.
constexpr uint32_t kLinearGroup = 0x61FF;
// The row of the table for frames without a symbol.
constexpr const char* kNoSymbol = "(no symbol)";
// A read whose polygon covers more than this share of another drawn symbol's outline lies
// over that neighbour (right reads of clean tiled renders cover at most 5 %).
constexpr double kNeighbourShare = 0.1;
// The longest side (pixels) of a symbol with its quiet zone, and of a tiled layout.
constexpr double kLongestSymbol = 1400.0;
constexpr double kLongestLayout = 1200.0;

// The categories of failing reads, also the columns of the table.
constexpr const char* kWrongText = "wrong text";
constexpr const char* kTwice = "reported twice";
constexpr const char* kOutside = "outline outside";
constexpr const char* kOutsidePixel = "outside > 1 px";
constexpr const char* kOverNeighbour = "over a neighbour";
constexpr const char* kScanFailed = "scan failed";

// A symbol row of modules and the text its read carries.
struct LinearSymbol {
  std::vector<uint8_t> modules;
  std::string text;
};

std::string random_chars(Rng& rng, const char* set, int n) {
  std::string s;
  const size_t size = std::char_traits<char>::length(set);
  for (int i = 0; i < n; ++i) s.push_back(set[rng.next() % size]);
  return s;
}

std::string random_digits(Rng& rng, int n) { return random_chars(rng, "0123456789", n); }

// The GS1 check digit of the digits before it (weights 3, 1, 3, ... from the right).
char gs1_check(const std::string& digits) {
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
  return char('0' + (10 - sum % 10) % 10);
}

// A random symbol valid for its symbology, encoded by libzint; nothing when libzint
// refuses it. EAN/UPC symbols sometimes carry a two- or five-digit add-on, which is not
// part of the text.
std::optional<LinearSymbol> linear_symbol(Linear kind, Rng& rng) {
  static const char kCode39Chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
  static const char kCodabarChars[] = "0123456789-$:/.+";
  static const char kCodabarEnds[] = "ABCD";
  static const char kLotChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string data, text;
  ZintOptions options;
  switch (kind) {
    case Linear::kEan13:
      data = random_digits(rng, 12);
      break;
    case Linear::kEan8:
      data = random_digits(rng, 7);
      break;
    case Linear::kUpcA:
      data = random_digits(rng, 11);
      break;
    case Linear::kUpcE:
      data = random_chars(rng, "01", 1) + random_digits(rng, 6);
      break;
    case Linear::kCode128:
      for (int n = rng.range(1, 20); n > 0; --n) data.push_back(char(rng.range(32, 126)));
      text = data;
      break;
    case Linear::kCode39:
    case Linear::kCode93:
      text = data = random_chars(rng, kCode39Chars, rng.range(1, 16));
      break;
    case Linear::kCodabar: {
      text = random_chars(rng, kCodabarChars, rng.range(1, 16));
      const std::string start = random_chars(rng, kCodabarEnds, 1);
      data = start + text + random_chars(rng, kCodabarEnds, 1);
      break;
    }
    case Linear::kItf:
      text = data = random_digits(rng, 2 * rng.range(2, 12));
      break;
    case Linear::kDataBar:
      data = random_digits(rng, 13);
      break;
    case Linear::kDataBarExpanded: {
      options.input_mode = GS1_MODE;
      const int shape = rng.range(0, 2);
      if (shape >= 1) {
        const std::string gtin = random_digits(rng, 13);
        data = "[01]" + gtin + gs1_check(gtin);
      }
      if (shape != 1) data += "[10]" + random_chars(rng, kLotChars, rng.range(1, 12));
      break;
    }
  }
  const bool ean = kind == Linear::kEan13 || kind == Linear::kUpcA || kind == Linear::kUpcE;
  if (ean && rng.chance(0.15)) {
    const int addon_digits = rng.chance(0.5) ? 2 : 5;
    data += "+" + random_digits(rng, addon_digits);
  }
  const auto symbol = zint_encode(traits(kind).zint, data, options);
  if (!symbol) return std::nullopt;
  if (text.empty()) {
    // EAN/UPC: libzint's digits with their check digit, before the add-on; DataBar: the
    // element string without the parentheses round the application identifiers.
    for (const char ch : symbol->text) {
      if (ch == '+') break;
      if (ch != '(' && ch != ')') text.push_back(ch);
    }
  }
  return LinearSymbol{zint_row(*symbol), text};
}

// The format and text of a read of the symbol under the format mask: UPC-A, and an
// EAN-13 with a leading 0, are "UPCA" with 12 digits when the mask asks for UPC-A, else
// "EAN13" with 13.
std::pair<std::string, std::string> expected_read(Linear kind, const std::string& text, uint32_t formats) {
  const bool upca = kind == Linear::kUpcA || (kind == Linear::kEan13 && text[0] == '0');
  if (!upca) return {traits(kind).format, text};
  const std::string twelve = kind == Linear::kUpcA ? text : text.substr(1);
  if (formats & DRAVIK_FORMAT_UPCA) return {"UPCA", twelve};
  return {"EAN13", "0" + twelve};
}

struct LinearDrawn {
  Linear kind;
  std::string format;  // what a read of it carries under the scan's formats
  std::string text;
  Corners outline;  // the bars (without quiet zone), in frame pixels
};

struct LinearFrame {
  Canvas canvas;
  std::vector<LinearDrawn> symbols;
  uint32_t formats = 0;
  uint32_t options = 0;
  const char* layout = "";
};

// A symbol to place: its modules at a module size and bar height, with light quiet
// zones of `quiet` modules before and after the bars and `cap` pixels above and below.
struct LinearPiece {
  Linear kind;
  LinearSymbol symbol;
  double module = 1;
  double height = 1;
  int quiet = 0;
  double cap = 0;
  double angle = 0;  // radians
  Point centre{};    // of the bars, in frame pixels
  double length() const { return double(symbol.modules.size()) * module; }
  double box_length() const { return length() + 2.0 * quiet * module; }
  double box_height() const { return height + 2.0 * cap; }
  // The rectangle of half-sizes (hu, hv) about the centre, turned by the angle.
  Corners turned(double hu, double hv) const {
    const double c = std::cos(angle), s = std::sin(angle);
    const double us[4] = {-hu, hu, hu, -hu}, vs[4] = {-hv, -hv, hv, hv};
    Corners q{};
    for (int k = 0; k < 4; ++k) q[k] = {centre[0] + us[k] * c - vs[k] * s, centre[1] + us[k] * s + vs[k] * c};
    return q;
  }
  Corners bars() const { return turned(length() / 2, height / 2); }
  Corners box() const { return turned(box_length() / 2, box_height() / 2); }
};

// A turn: most often a multiple of 90 degrees, sometimes a few degrees off one, else any.
double random_turn(Rng& rng) {
  const double p = rng.uniform(0.0, 1.0);
  double degrees = 90.0 * rng.range(0, 3);
  if (p >= 0.65) degrees = rng.uniform(0.0, 360.0);
  else if (p >= 0.5) degrees += rng.uniform(-3.0, 3.0);
  return degrees * M_PI / 180.0;
}

// A random symbol of the kind, sized: 1-5 px a module (less when it would be longer than
// kLongestSymbol), a random bar height, and a quiet zone mostly as wide as its symbology
// asks, sometimes narrower.
std::optional<LinearPiece> linear_piece(Linear kind, Rng& rng, double module) {
  auto symbol = linear_symbol(kind, rng);
  if (!symbol) return std::nullopt;
  LinearPiece p{kind, std::move(*symbol)};
  p.quiet = rng.chance(0.75) ? traits(kind).quiet + rng.range(0, 4) : rng.range(0, traits(kind).quiet);
  p.module = std::max(1.0, std::min(module, kLongestSymbol / double(p.symbol.modules.size() + 2 * p.quiet)));
  p.height = rng.uniform(6.0, 20.0) + p.module * rng.uniform(3.0, 24.0);
  p.cap = rng.chance(0.8) ? p.module * rng.uniform(0.0, 4.0) : 0.0;
  return p;
}

// A margin (pixels) for one side of a frame round a layout whose first symbol has quiet
// zones of `quiet` px and bars `extent` px long: mostly beyond the quiet zone, else into
// it, else into the bars.
double random_margin(Rng& rng, bool clean, double quiet, double extent) {
  const double p = clean ? 0.0 : rng.uniform(0.0, 1.0);
  if (p < 0.5) return rng.uniform(0.0, 40.0);
  if (p < 0.75) return -rng.uniform(0.0, quiet);
  return -(quiet + rng.uniform(0.0, 0.3 * extent));
}

// A frame: its layout (one symbol; two to four scattered, each turned its own way; two to
// nine tiled side by side and stacked, turned together; or none), the request, the
// drawing and the mutations, all drawn from the seed of its scan.
LinearFrame make_linear_frame(uint64_t seed) {
  Rng rng{seed};
  LinearFrame f;
  const double mask_choice = rng.uniform(0.0, 1.0);
  const double option_choice = rng.uniform(0.0, 1.0);
  f.options = option_choice < 0.4   ? 0u
              : option_choice < 0.6 ? DRAVIK_OPT_SINGLE_RESULT
              : option_choice < 0.8 ? DRAVIK_OPT_DIAGNOSTICS
                                    : DRAVIK_OPT_READ_ADDONS;
  const auto random_kind = [&] { return static_cast<Linear>(rng.range(0, kLinearKinds - 1)); };

  std::vector<LinearPiece> pieces;
  const double layout_choice = rng.uniform(0.0, 1.0);
  uint32_t width = 0, height = 0;
  double axis = 0;  // the turn of the first symbol: bands run along or across its bars
  if (layout_choice < 0.05) {
    // No symbol: a thin strip of random bytes, or clutter.
    if (rng.chance(0.5)) {
      f.layout = "strip";
      const auto thin = uint32_t(rng.range(3, 8)), tall = uint32_t(rng.range(60, 900));
      const bool across = rng.chance(0.5);
      width = across ? tall : thin, height = across ? thin : tall;
      f.canvas = Canvas(width, height);
      for (float& v : f.canvas.v) v = float(rng.next() & 0xFF);
    } else {
      f.layout = "clutter";
      width = uint32_t(rng.range(100, 800)), height = uint32_t(rng.range(60, 600));
      f.canvas = Canvas(width, height, 200.0f);
      const auto clutter_seed = uint32_t(rng.next());
      add_clutter(f.canvas, clutter_seed, rng.range(10, 60));
    }
    f.formats = mask_choice < 0.4 ? DRAVIK_FORMAT_ALL : mask_choice < 0.75 ? kLinearGroup : traits(random_kind()).bit;
  } else if (layout_choice < 0.25) {
    // Scattered: each symbol turned its own way where it overlaps none placed before.
    f.layout = "scattered";
    width = uint32_t(rng.range(240, 960)), height = uint32_t(rng.range(120, 640));
    for (int n = rng.range(2, 4); n > 0; --n) {
      const Linear kind = random_kind();
      auto piece = linear_piece(kind, rng, rng.uniform(1.0, 5.0));
      if (!piece) continue;
      const double longest = 0.9 * std::max(width, height);
      if (piece->box_length() > longest) piece->module = std::max(1.0, piece->module * longest / piece->box_length());
      piece->angle = random_turn(rng);
      const bool may_cut = rng.chance(0.2);
      for (int attempt = 0; attempt < 30; ++attempt) {
        piece->centre = {rng.uniform(0.0, width), rng.uniform(0.0, height)};
        const Corners box = piece->box();
        const Point lo = box_min(box), hi = box_max(box);
        if (!may_cut && (lo[0] < 0 || lo[1] < 0 || hi[0] > width || hi[1] > height)) continue;
        bool free = true;
        for (const LinearPiece& other : pieces) {
          const Point olo = box_min(other.box()), ohi = box_max(other.box());
          free = free && (hi[0] < olo[0] || ohi[0] < lo[0] || hi[1] < olo[1] || ohi[1] < lo[1]);
        }
        if (!free) continue;
        pieces.push_back(*piece);
        break;
      }
    }
    if (!pieces.empty()) axis = pieces[0].angle;
  } else {
    // One symbol, or tiles in rows side by side and rows stacked, all turned together.
    const bool tiled = layout_choice >= 0.7;
    f.layout = tiled ? "tiled" : "single";
    const int rows = tiled ? rng.range(1, 3) : 1, columns = tiled ? rng.range(rows == 1 ? 2 : 1, 3) : 1;
    const bool one_kind = rng.chance(0.7), one_module = rng.chance(0.7);
    const Linear first_kind = random_kind();
    const double first_module = rng.uniform(1.0, tiled ? 3.0 : 5.0);
    // Tiles in layout coordinates (u along the bars' row, v along the bars), then turned.
    double v = 0, widest = 0;
    for (int r = 0; r < rows; ++r) {
      std::vector<LinearPiece> row;
      double u = 0, tallest = 0;
      for (int c = 0; c < columns; ++c) {
        auto piece = linear_piece(one_kind ? first_kind : random_kind(), rng,
                                  one_module ? first_module : rng.uniform(1.0, 3.0));
        if (!piece) continue;
        if (!row.empty() || !pieces.empty()) {
          if (one_module && one_kind) piece->height = pieces.empty() ? row[0].height : pieces[0].height;
          if (u + piece->box_length() > kLongestLayout) break;
        }
        piece->centre = {u + piece->box_length() / 2, 0};
        u += piece->box_length() + rng.uniform(0.0, 20.0);
        tallest = std::max(tallest, piece->box_height());
        row.push_back(std::move(*piece));
      }
      if (row.empty()) continue;
      if (!pieces.empty() && v + tallest > kLongestLayout) break;
      for (LinearPiece& p : row) {
        p.centre[1] = v + tallest / 2;
        pieces.push_back(std::move(p));
      }
      widest = std::max(widest, u);
      v += tallest + rng.uniform(0.0, 30.0);
    }
    // Turned about the layout's centre, then framed with a margin on each side.
    const double angle = random_turn(rng);
    const double c = std::cos(angle), s = std::sin(angle);
    const Point mid = {widest / 2, v / 2};
    Point lo = {1e300, 1e300}, hi = {-1e300, -1e300};
    for (LinearPiece& p : pieces) {
      const double du = p.centre[0] - mid[0], dv = p.centre[1] - mid[1];
      p.centre = {du * c - dv * s, du * s + dv * c};
      p.angle = angle;
      const Corners box = p.box();
      const Point blo = box_min(box), bhi = box_max(box);
      lo = {std::min(lo[0], blo[0]), std::min(lo[1], blo[1])};
      hi = {std::max(hi[0], bhi[0]), std::max(hi[1], bhi[1])};
    }
    if (!pieces.empty()) {
      axis = angle;
      const bool clean = rng.chance(0.6);
      const double quiet = pieces[0].quiet * pieces[0].module, extent = pieces[0].length();
      const double left = random_margin(rng, clean, quiet, extent), right = random_margin(rng, clean, quiet, extent);
      const double top = random_margin(rng, clean, quiet, extent), bottom = random_margin(rng, clean, quiet, extent);
      width = uint32_t(std::max(16.0, std::ceil(hi[0] - lo[0] + left + right)));
      height = uint32_t(std::max(16.0, std::ceil(hi[1] - lo[1] + top + bottom)));
      for (LinearPiece& p : pieces) p.centre = {p.centre[0] - lo[0] + left, p.centre[1] - lo[1] + top};
    }
  }
  if (f.layout == std::string("scattered") || f.layout == std::string("single") || f.layout == std::string("tiled")) {
    // Texts differ within a frame, so that a text names one drawn symbol.
    std::vector<LinearPiece> distinct;
    for (LinearPiece& p : pieces) {
      const auto same = [&](const LinearPiece& q) {
        return expected_read(q.kind, q.symbol.text, DRAVIK_FORMAT_ALL).second ==
               expected_read(p.kind, p.symbol.text, DRAVIK_FORMAT_ALL).second;
      };
      if (std::none_of(distinct.begin(), distinct.end(), same)) distinct.push_back(std::move(p));
    }
    pieces = std::move(distinct);
    uint32_t own = 0;
    for (const LinearPiece& p : pieces) own |= traits(p.kind).bit;
    if (own == 0) own = traits(random_kind()).bit;
    f.formats = mask_choice < 0.4 ? DRAVIK_FORMAT_ALL : mask_choice < 0.75 ? kLinearGroup : own;

    width = std::max(width, 16u), height = std::max(height, 16u);
    // The ground, clutter sometimes, the quiet zones, then the bars over them (so that a
    // tight neighbour's quiet zone does not cover bars).
    f.canvas = Canvas(width, height, float(rng.uniform(170.0, 235.0)));
    if (rng.chance(0.2)) {
      const auto clutter_seed = uint32_t(rng.next());
      add_clutter(f.canvas, clutter_seed, rng.range(5, 30));
    }
    RenderStyle style;
    style.supersample = 2;
    style.dark = float(rng.uniform(0.0, 60.0));
    style.light = float(rng.uniform(200.0, 250.0));
    const ModuleMatrix light = ModuleMatrix::from_row({0}, 1);
    for (const LinearPiece& p : pieces) render(f.canvas, light, Homography::rect_to_quad(1, 1, p.box()), style);
    for (const LinearPiece& p : pieces) {
      style.ink_spread = rng.chance(0.2) ? rng.uniform(-0.15, 0.25) : 0.0;
      const ModuleMatrix bars = ModuleMatrix::from_row(p.symbol.modules, 1);
      render(f.canvas, bars, Homography::rect_to_quad(bars.cols, 1, p.bars()), style);
      const auto [format, text] = expected_read(p.kind, p.symbol.text, f.formats);
      f.symbols.push_back({p.kind, format, text, p.bars()});
    }
  }

  // Mutations of the whole frame (a fifth of the frames with symbols keep none).
  Canvas& c = f.canvas;
  if (f.layout == std::string("strip") || (!f.symbols.empty() && rng.chance(0.2))) return f;
  if (rng.chance(0.35)) gaussian_blur(c, rng.uniform(0.3, 1.5));
  if (rng.chance(0.3)) {
    for (int b = rng.range(1, 3); b > 0; --b) {
      // Along the first symbol's bars, across them, or along a frame axis; a direction
      // along an axis is taken exactly, so that the band's edges are whole rows or columns.
      const double p = rng.uniform(0.0, 1.0);
      const double a = p < 0.35 ? axis : p < 0.7 ? axis + M_PI / 2 : (rng.chance(0.5) ? 0.0 : M_PI / 2);
      double dx = std::cos(a), dy = std::sin(a);
      if (std::abs(dx) < 1e-9) dx = 0, dy = 1;
      if (std::abs(dy) < 1e-9) dx = 1, dy = 0;
      const double t[4] = {0.0, c.width * dx, c.height * dy, c.width * dx + c.height * dy};
      const double from = rng.uniform(*std::min_element(t, t + 4), *std::max_element(t, t + 4));
      const double to = from + rng.uniform(3.0, 40.0);
      const float gain = float(rng.uniform(0.4, 1.2)), lift = float(rng.uniform(-40.0, 80.0));
      add_band(c, dx, dy, from, to, gain, lift);
    }
  }
  contrast_noise_scale_crop(c, rng, f.symbols);
  return f;
}

// The drawn symbol under the point, else the one whose centre is nearest; null in a
// frame without symbols.
const LinearDrawn* nearest_drawn(const std::vector<LinearDrawn>& symbols, const Point& at) {
  const LinearDrawn* nearest = nullptr;
  double best = 1e300;
  for (const LinearDrawn& d : symbols) {
    const Point m = centre(d.outline);
    const double distance = inside(d.outline, at[0], at[1]) ? -1.0 : std::hypot(at[0] - m[0], at[1] - m[1]);
    if (distance < best) best = distance, nearest = &d;
  }
  return nearest;
}

std::string polygon_text(const Corners& q) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "(%.1f,%.1f) (%.1f,%.1f) (%.1f,%.1f) (%.1f,%.1f)", q[0][0], q[0][1], q[1][0], q[1][1],
                q[2][0], q[2][1], q[3][0], q[3][1]);
  return buf;
}

// The reads of one scan checked against the drawn symbols: each must carry the format
// and text of a drawn symbol (texts differ within a frame, so the text names it), that
// symbol is read once, its outline stays inside the frame when the symbol does, and it
// covers no more than kNeighbourShare of another drawn symbol. `table` counts the drawn
// symbols read per symbology.
std::vector<Failure> check_linear_scan(const ScanApi& api, uint64_t scanner, const LinearFrame& f, Table& table) {
  const uint32_t w = f.canvas.width, h = f.canvas.height;
  std::vector<Failure> failures;
  const auto reads = scan_reads(api, scanner, f.canvas, f.options, f.formats);
  if (!reads) {
    failures.push_back({kScanFailed, f.symbols.empty() ? kNoSymbol : traits(f.symbols[0].kind).name, {}, ""});
    return failures;
  }
  std::vector<const Read*> first(f.symbols.size(), nullptr);
  for (const Read& r : *reads) {
    size_t m = f.symbols.size();
    for (size_t k = 0; k < f.symbols.size(); ++k)
      if (f.symbols[k].format == r.format && f.symbols[k].text == r.text) m = k;
    if (m == f.symbols.size()) {
      const LinearDrawn* near = nearest_drawn(f.symbols, centre(r.polygon));
      const std::string name = near ? traits(near->kind).name : kNoSymbol;
      failures.push_back({kWrongText, name, r,
                          near ? "nearest drawn " + name + " \"" + near->text + "\" at " + polygon_text(near->outline)
                               : std::string("in a frame without symbols (") + f.layout + ")"});
      continue;
    }
    const LinearDrawn& d = f.symbols[m];
    const std::string name = traits(d.kind).name;
    if (first[m]) {
      failures.push_back({kTwice, name, r, "first read (support " + std::to_string(first[m]->support) + ") at " +
                                               polygon_text(first[m]->polygon) + ", drawn at " +
                                               polygon_text(d.outline)});
    } else {
      first[m] = &r;
    }
    const double reach = within_frame(d.outline, w, h) ? reach_outside(r.polygon, w, h) : 0.0;
    if (reach > kOutlineSlack) {
      if (reach > 1.0) ++table.at(name, kOutsidePixel);
      char buf[120];
      std::snprintf(buf, sizeof buf, "%.2f px outside the %ux%u frame, the symbol lies inside", reach, w, h);
      failures.push_back({kOutside, name, r, buf});
    }
    double over = 0;
    const LinearDrawn* neighbour = nullptr;
    for (size_t k = 0; k < f.symbols.size(); ++k) {
      const double share = k == m ? 0.0 : covered_share(r.polygon, f.symbols[k].outline);
      if (share > over) over = share, neighbour = &f.symbols[k];
    }
    if (over > kNeighbourShare) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "covers %.0f %% of ", 100 * over);
      failures.push_back({kOverNeighbour, name, r,
                          buf + std::string(traits(neighbour->kind).name) + " \"" + neighbour->text + "\" at " +
                              polygon_text(neighbour->outline)});
    }
  }
  for (size_t k = 0; k < f.symbols.size(); ++k)
    if (first[k]) ++table.at(traits(f.symbols[k].kind).name, "read");
  return failures;
}

TEST(Mutation, MutatedLinearRendersReadRightOnceAndInPlace) {
  const RunSettings run;
  const ScanApi api(run.library());
  uint64_t scanner = 0;
  ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
  Table table{{"drawn", "read", kWrongText, kTwice, kOutside, kOutsidePixel, kOverNeighbour, kScanFailed}, {}};
  uint64_t failing_scans = 0;
  for (uint64_t i = run.first; i - run.first < run.scans; i += sanitized_stride(10)) {
    const LinearFrame f = make_linear_frame(run.seed * 2'000'003ull + i);
    if (f.symbols.empty()) ++table.at(kNoSymbol, "drawn");
    for (const LinearDrawn& d : f.symbols) ++table.at(traits(d.kind).name, "drawn");
    const std::vector<Failure> failures = check_linear_scan(api, scanner, f, table);
    if (!failures.empty()) ++failing_scans;
    const std::string context = std::to_string(f.canvas.width) + "x" + std::to_string(f.canvas.height) + ", " +
                                f.layout + ", " + std::to_string(f.symbols.size()) + " symbols";
    report(failures, i, run.seed, f.formats, f.options, context, table);
    if (!failures.empty()) save_frame(f.canvas, "linear", i);
  }
  api.destroy(scanner);
  table.print(run.scans, failing_scans);
  // Not vacuous: every symbology drawn a few times is read somewhere in the run.
  for (const LinearTraits& s : kLinearTraits)
    if (table.at(s.name, "drawn") >= 5) {
      EXPECT_GT(table.at(s.name, "read"), 0u) << s.name;
    }
}

// Frames of the long run (seed 1) where a Code 39 misread on a few neighbouring lines
// stood against the symbol's own text read on other lines there, each a group of one
// line: the misread is not reported. The low library's lines there read only the misread
// (kKnownLimits).
TEST(Mutation, Code39MisreadOnFewLinesIsOutvotedAtItsPlace) {
  constexpr uint64_t kScans[] = {571};
  for (const LibraryPath& level : library_paths()) {
    if (std::string_view(level.name) == "low") continue;
    const Library library(level.path);
    const ScanApi api(library);
    uint64_t scanner = 0;
    ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
    for (const uint64_t scan : kScans) {
      const LinearFrame f = make_linear_frame(kSuiteSeed * 2'000'003ull + scan);
      Table table{{"drawn", "read", kWrongText, kTwice, kOutside, kOutsidePixel, kOverNeighbour, kScanFailed}, {}};
      for (const Failure& failure : check_linear_scan(api, scanner, f, table))
        EXPECT_NE(std::string_view(failure.category), kWrongText)
            << level.name << " scan " << scan << ": " << failure.read.format << " \"" << failure.read.text << "\"";
    }
    api.destroy(scanner);
  }
}

// ---- Classes read wrong before: their frames come from a seed stream of their own ----

// Symbols side by side 1-7 modules apart, an ITF crossed by light bands, a PDF417 crossed
// by thin scratches, one 2D symbol cut by the frame edge (read with every format), and
// development photos whose left half is mirrored onto the right or whose crop is tiled
// 2 × 2 with its mirror images. Linear and 2D frames are checked as above; a photo frame's
// reads must each carry a text of a whole symbol of its photo: one its truth line accepts,
// or one the library reads on the photo itself with the same request. A mirrored half or
// a kaleidoscope tile shows no symbol whole that the photo does not.
enum class Hard { kSideBySide, kItfBands, kPdf417Scratches, kMatrixCut, kPhotoMirrored, kPhotoKaleidoscope };
constexpr int kHardClasses = 6;
constexpr const char* kHardNames[kHardClasses] = {"side by side",     "ITF bands",      "PDF417 scratches",
                                                  "2D cut",           "photo mirrored", "photo kaleidoscope"};

// The request of a linear frame: all formats, the linear ones, or the drawn symbologies'
// own; option words 0, 1, 2 and 4.
void linear_request(LinearFrame& f, Rng& rng) {
  const double option_choice = rng.uniform(0.0, 1.0);
  f.options = option_choice < 0.4   ? 0u
              : option_choice < 0.6 ? DRAVIK_OPT_SINGLE_RESULT
              : option_choice < 0.8 ? DRAVIK_OPT_DIAGNOSTICS
                                    : DRAVIK_OPT_READ_ADDONS;
  uint32_t own = 0;
  for (const LinearDrawn& d : f.symbols) own |= traits(d.kind).bit;
  const double mask_choice = rng.uniform(0.0, 1.0);
  f.formats = mask_choice < 0.4 ? DRAVIK_FORMAT_ALL : mask_choice < 0.75 ? kLinearGroup : own;
  // The formats decide how UPC-A is named.
  for (LinearDrawn& d : f.symbols) std::tie(d.format, d.text) = expected_read(d.kind, d.text, f.formats);
}

// Pieces laid out along one row (centres at v = 0) turned together about the row's middle
// and framed with a margin; draws them as the linear frames do (ground, quiet zones, then
// the bars) and records them with their texts as drawn.
void draw_row(LinearFrame& f, std::vector<LinearPiece>& pieces, double row_length, Rng& rng) {
  const double angle = random_turn(rng);
  const double c = std::cos(angle), s = std::sin(angle);
  Point lo = {1e300, 1e300}, hi = {-1e300, -1e300};
  for (LinearPiece& p : pieces) {
    const double du = p.centre[0] - row_length / 2;
    p.centre = {du * c, du * s};
    p.angle = angle;
    const Point blo = box_min(p.box()), bhi = box_max(p.box());
    lo = {std::min(lo[0], blo[0]), std::min(lo[1], blo[1])};
    hi = {std::max(hi[0], bhi[0]), std::max(hi[1], bhi[1])};
  }
  const double left = rng.uniform(0.0, 40.0), right = rng.uniform(0.0, 40.0);
  const double top = rng.uniform(0.0, 40.0), bottom = rng.uniform(0.0, 40.0);
  const auto width = uint32_t(std::max(16.0, std::ceil(hi[0] - lo[0] + left + right)));
  const auto height = uint32_t(std::max(16.0, std::ceil(hi[1] - lo[1] + top + bottom)));
  for (LinearPiece& p : pieces) p.centre = {p.centre[0] - lo[0] + left, p.centre[1] - lo[1] + top};
  f.canvas = Canvas(width, height, float(rng.uniform(170.0, 235.0)));
  RenderStyle style;
  style.supersample = 2;
  style.dark = float(rng.uniform(0.0, 60.0));
  style.light = float(rng.uniform(200.0, 250.0));
  const ModuleMatrix light = ModuleMatrix::from_row({0}, 1);
  for (const LinearPiece& p : pieces) render(f.canvas, light, Homography::rect_to_quad(1, 1, p.box()), style);
  for (const LinearPiece& p : pieces) {
    style.ink_spread = rng.chance(0.2) ? rng.uniform(-0.15, 0.25) : 0.0;
    const ModuleMatrix bars = ModuleMatrix::from_row(p.symbol.modules, 1);
    render(f.canvas, bars, Homography::rect_to_quad(bars.cols, 1, p.bars()), style);
    f.symbols.push_back({p.kind, traits(p.kind).format, p.symbol.text, p.bars()});
  }
}

// Two or three symbols in a row, of one module size and mostly of one bar height, their
// bars 1-7 modules apart (closer than their quiet zones); mostly EAN/UPC and ITF.
LinearFrame side_by_side_frame(Rng& rng) {
  static constexpr Linear kRetail[] = {Linear::kEan13, Linear::kEan8, Linear::kUpcA, Linear::kUpcE, Linear::kItf};
  LinearFrame f;
  f.layout = "side by side";
  const double module = rng.uniform(1.0, 3.0);
  const bool one_height = rng.chance(0.7);
  std::vector<LinearPiece> pieces;
  double u = 0;
  for (int n = rng.range(2, 3); n > 0; --n) {
    const Linear kind =
        rng.chance(0.7) ? kRetail[rng.range(0, 4)] : static_cast<Linear>(rng.range(0, kLinearKinds - 1));
    auto piece = linear_piece(kind, rng, module);
    if (!piece) continue;
    if (one_height && !pieces.empty()) piece->height = pieces[0].height;
    const double gap = pieces.empty() ? piece->quiet * piece->module : rng.range(1, 7) * module;
    if (u + gap + piece->box_length() > kLongestLayout) break;
    piece->centre = {u + gap + piece->length() / 2, 0};
    u += gap + piece->length();
    const bool same = std::any_of(pieces.begin(), pieces.end(), [&](const LinearPiece& q) {
      return expected_read(q.kind, q.symbol.text, DRAVIK_FORMAT_ALL).second ==
             expected_read(piece->kind, piece->symbol.text, DRAVIK_FORMAT_ALL).second;
    });
    if (!same) pieces.push_back(std::move(*piece));
  }
  if (pieces.empty()) return f;
  u += pieces.back().quiet * pieces.back().module;
  draw_row(f, pieces, u, rng);
  return f;
}

// One ITF crossed by one to three light bands along its bars, 1-8 modules wide: pieces of
// it stand between light gaps.
LinearFrame itf_bands_frame(Rng& rng) {
  LinearFrame f;
  f.layout = "ITF bands";
  auto piece = linear_piece(Linear::kItf, rng, rng.uniform(1.0, 3.0));
  if (!piece) return f;
  const double length = piece->box_length();
  std::vector<LinearPiece> pieces{std::move(*piece)};
  pieces[0].centre = {length / 2, 0};
  draw_row(f, pieces, length, rng);
  const LinearPiece& p = pieces[0];
  // Positions along the axis as add_band measures them; an axis direction exactly.
  double dx = std::cos(p.angle), dy = std::sin(p.angle);
  if (std::abs(dx) < 1e-9) dx = 0, dy = 1;
  if (std::abs(dy) < 1e-9) dx = 1, dy = 0;
  const Corners bars = p.bars();
  const auto along = [&](const Point& q) { return dx == 0 ? q[1] : dy == 0 ? q[0] : q[0] * dx + q[1] * dy; };
  const double t0 = std::min(along(bars[0]), along(bars[1])), t1 = std::max(along(bars[0]), along(bars[1]));
  for (int b = rng.range(1, 3); b > 0; --b) {
    const double from = rng.uniform(t0, t1), to = from + p.module * rng.uniform(1.0, 8.0);
    const float gain = float(rng.uniform(0.2, 0.7)), lift = float(rng.uniform(100.0, 200.0));
    add_band(f.canvas, dx, dy, from, to, gain, lift);
  }
  return f;
}

// The outline of a cols × rows module area about (cx, cy), turned and sheared along its rows.
Corners module_area(double cols, double rows, double module, double degrees, double shear, double cx, double cy) {
  const double a = degrees * M_PI / 180.0;
  const double us[4] = {-cols / 2, cols / 2, cols / 2, -cols / 2}, vs[4] = {-rows / 2, -rows / 2, rows / 2, rows / 2};
  Corners q{};
  for (int k = 0; k < 4; ++k) {
    const double u = (us[k] + shear * vs[k]) * module, v = vs[k] * module;
    q[k] = {cx + u * std::cos(a) - v * std::sin(a), cy + u * std::sin(a) + v * std::cos(a)};
  }
  return q;
}

// One 2D symbol of the kind in a frame of its own: a PDF417 wholly inside, any other kind
// reaching over one frame edge or two. Nothing when libzint refuses the data.
std::optional<Frame> one_matrix_frame(Kind kind, bool cut, Rng& rng) {
  Frame f;
  Drawn drawn{kind, "", {}};
  std::optional<ModuleMatrix> matrix;
  MaxiGrid grid;
  double cols = 30.0, rows = 2.0 * kMaxiHalfHeight;
  if (kind == Kind::kMaxiCode) {
    drawn.text = payload(rng, 40);
    ZintOptions o;
    o.option_1 = 4;
    const auto g = maxicode_grid(drawn.text, o);
    if (!g) return std::nullopt;
    grid = *g;
  } else {
    std::string data;
    if (kind == Kind::kRune) {
      const int v = rng.range(0, 255);
      data = std::to_string(v);
      char text[4];
      std::snprintf(text, sizeof text, "%03d", v);
      drawn.text = text;
    } else {
      drawn.text = data = payload(rng, kind == Kind::kQr ? 60 : 40);
    }
    matrix = matrix_of(kind, data, rng);
    if (!matrix) return std::nullopt;
    cols = matrix->cols, rows = matrix->rows;
  }
  const double module = rng.uniform(kind == Kind::kMaxiCode ? 3.0 : 2.0, 6.0);
  const double degrees = rng.chance(0.5) ? 90.0 * rng.range(0, 3) + rng.uniform(-3.0, 3.0) : rng.uniform(0.0, 360.0);
  const double shear = kind != Kind::kMaxiCode && rng.chance(0.2) ? rng.uniform(-0.2, 0.2) : 0.0;
  // The frame: the outline's bounding box and a margin on each side.
  const Corners at_origin = module_area(cols, rows, module, degrees, shear, 0.0, 0.0);
  const double bw = box_max(at_origin)[0] - box_min(at_origin)[0], bh = box_max(at_origin)[1] - box_min(at_origin)[1];
  const double margin = rng.uniform(4.0, 40.0) + 4.0 * module;
  const auto width = uint32_t(std::max(120.0, std::ceil(bw + 2 * margin)));
  const auto height = uint32_t(std::max(120.0, std::ceil(bh + 2 * margin)));
  double cx = width / 2.0, cy = height / 2.0;
  if (cut) {
    // The centre moved towards one edge (sometimes a corner too) until an eighth to
    // two fifths of the box lies beyond it.
    const int edge = rng.range(0, 3);
    const double share = rng.uniform(0.25, 0.8);
    if (edge == 0) cx = bw / 2 * (1 - share);
    if (edge == 1) cx = width - bw / 2 * (1 - share);
    if (edge == 2) cy = bh / 2 * (1 - share);
    if (edge == 3) cy = height - bh / 2 * (1 - share);
    if (rng.chance(0.25)) cy = rng.chance(0.5) ? bh / 2 * (1 - share) : height - bh / 2 * (1 - share);
  }
  drawn.outline = module_area(cols, rows, module, degrees, shear, cx, cy);
  if (cut && within_frame(drawn.outline, width, height)) return std::nullopt;
  f.canvas = Canvas(width, height, 200.0f);
  if (kind == Kind::kMaxiCode) {
    MaxiFrameStyle maxi;
    maxi.width = width, maxi.height = height;
    maxi.px_per_module = module;
    maxi.degrees = degrees;
    maxi.cx = cx - 0.5 * module * std::cos(degrees * M_PI / 180.0);
    maxi.cy = cy - 0.5 * module * std::sin(degrees * M_PI / 180.0);
    maxi.clutter = false;
    const MaxiFrame mf = maxicode_frame(grid, maxi);
    for (size_t i = 0; i < mf.grey.size(); ++i) f.canvas.v[i] = mf.grey[i];
  } else {
    RenderStyle style;
    style.quiet_zone = rng.range(1, 4);
    style.supersample = 2;
    render(f.canvas, *matrix, Homography::rect_to_quad(cols, rows, drawn.outline), style);
  }
  f.symbols.push_back(drawn);
  return f;
}

// A PDF417 crossed by one to three thin scratches, most of them light, at any angle
// through the symbol.
std::optional<Frame> pdf417_scratches_frame(Rng& rng) {
  auto f = one_matrix_frame(Kind::kPdf417, false, rng);
  if (!f) return std::nullopt;
  const Point mid = centre(f->symbols[0].outline);
  const Point lo = box_min(f->symbols[0].outline), hi = box_max(f->symbols[0].outline);
  const double reach = std::hypot(hi[0] - lo[0], hi[1] - lo[1]) / 2;
  for (int k = rng.range(1, 3); k > 0; --k) {
    const double a = rng.uniform(0.0, M_PI);
    const double dx = std::cos(a), dy = std::sin(a);
    const double t = mid[0] * dx + mid[1] * dy + rng.uniform(-0.7, 0.7) * reach;
    const double wide = rng.uniform(1.0, 4.0);
    const bool light = rng.chance(0.75);
    const float gain = float(rng.uniform(0.2, 0.6)), lift = light ? float(rng.uniform(100.0, 200.0)) : 0.0f;
    add_band(f->canvas, dx, dy, t, t + wide, gain, lift);
  }
  return f;
}

// A development photo, its accepted texts and the reads of it per request.
struct Photo {
  std::string file;
  Canvas canvas;
  std::set<std::string> accept;
  std::map<std::pair<uint32_t, uint32_t>, std::set<std::string>> reads;  // by (formats, options)
};

// Every development photo, in the order of its truth file; none when they are absent.
std::vector<Photo>& photos() {
  static std::vector<Photo> list = [] {
    std::vector<Photo> out;
    const auto dir = golden::photos_dir();
    if (!dir) return out;
    std::ifstream truth(*dir + "/truth.jsonl");
    for (std::string line; std::getline(truth, line);) {
      if (line.empty()) continue;
      const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.contains("file")) continue;
      Photo p;
      p.file = j["file"].get<std::string>();
      if (j.contains("accept"))
        for (const auto& a : j["accept"]) p.accept.insert(a.get<std::string>());
      int w = 0, h = 0, n = 0;
      unsigned char* px = stbi_load((*dir + "/" + p.file).c_str(), &w, &h, &n, 1);
      if (!px) continue;
      p.canvas = Canvas(uint32_t(w), uint32_t(h));
      for (size_t i = 0; i < p.canvas.v.size(); ++i) p.canvas.v[i] = px[i];
      stbi_image_free(px);
      out.push_back(std::move(p));
    }
    return out;
  }();
  return list;
}

// The photo with its left part mirrored onto its right, about a line near the middle.
Canvas mirrored_half(const Canvas& photo, Rng& rng) {
  Canvas c = photo;
  const auto m = uint32_t(photo.width * rng.uniform(0.4, 0.6));
  for (uint32_t y = 0; y < c.height; ++y)
    for (uint32_t x = m; x < c.width; ++x) c.at(x, y) = photo.at(2 * m >= x + 1 ? 2 * m - 1 - x : 0, y);
  return c;
}

// A crop of the photo tiled 2 × 2: itself, its mirror image left to right, top to bottom,
// and both.
Canvas kaleidoscope(const Canvas& photo, Rng& rng) {
  const auto cw = std::max(8u, uint32_t(photo.width * rng.uniform(0.25, 0.6)));
  const auto ch = std::max(8u, uint32_t(photo.height * rng.uniform(0.25, 0.6)));
  const auto x0 = uint32_t(rng.range(0, int(photo.width - std::min(cw, photo.width))));
  const auto y0 = uint32_t(rng.range(0, int(photo.height - std::min(ch, photo.height))));
  Canvas c(2 * cw, 2 * ch);
  for (uint32_t y = 0; y < 2 * ch; ++y)
    for (uint32_t x = 0; x < 2 * cw; ++x) {
      const uint32_t sx = x < cw ? x : 2 * cw - 1 - x, sy = y < ch ? y : 2 * ch - 1 - y;
      c.at(x, y) = photo.at(std::min(photo.width - 1, x0 + sx), std::min(photo.height - 1, y0 + sy));
    }
  return c;
}

// The reads of a photo frame checked against the texts of its photo's whole symbols; the
// photo itself is scanned (once per request) only when a read's text is not on its truth line.
std::vector<Failure> check_photo_scan(const ScanApi& api, uint64_t scanner, Photo& photo, const Canvas& canvas,
                                      uint32_t formats, uint32_t options, const char* name, Table& table) {
  std::vector<Failure> failures;
  const auto reads = scan_reads(api, scanner, canvas, options, formats);
  if (!reads) {
    failures.push_back({kScanFailed, name, {}, photo.file});
    return failures;
  }
  for (const Read& r : *reads) {
    bool whole = photo.accept.count(r.text) > 0;
    if (!whole) {
      auto [known, fresh] = photo.reads.try_emplace({formats, options});
      if (fresh) {
        if (const auto of_photo = scan_reads(api, scanner, photo.canvas, options, formats))
          for (const Read& p : *of_photo) known->second.insert(p.text);
      }
      whole = known->second.count(r.text) > 0;
    }
    if (whole) {
      ++table.at(name, "read");
      continue;
    }
    failures.push_back({kWrongText, name, r, "no whole symbol of " + photo.file + " has this text"});
  }
  return failures;
}

TEST(Mutation, CloseCutScratchedAndMirroredFramesReadRightOrNotAtAll) {
  const RunSettings run;
  const ScanApi api(run.library());
  uint64_t scanner = 0;
  ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
  Table table{{"drawn", "read", kWrongText, kTwice, kOutside, kOutsidePixel, kOverNeighbour, kScanFailed}, {}};
  uint64_t failing_scans = 0;
  for (uint64_t i = run.first; i - run.first < run.scans; i += sanitized_stride(10)) {
    Rng rng{run.seed * 3'000'017ull + i};
    const auto hard = static_cast<Hard>(rng.range(0, kHardClasses - 1));
    const char* name = kHardNames[int(hard)];
    std::vector<Failure> failures;
    std::string context;
    uint32_t formats = DRAVIK_FORMAT_ALL, options = 0;
    Canvas shown;
    if (hard == Hard::kSideBySide || hard == Hard::kItfBands) {
      LinearFrame f = hard == Hard::kSideBySide ? side_by_side_frame(rng) : itf_bands_frame(rng);
      if (f.symbols.empty()) continue;
      linear_request(f, rng);
      if (rng.chance(0.35)) gaussian_blur(f.canvas, rng.uniform(0.3, 1.2));
      contrast_noise_scale_crop(f.canvas, rng, f.symbols);
      for (const LinearDrawn& d : f.symbols) ++table.at(traits(d.kind).name, "drawn");
      failures = check_linear_scan(api, scanner, f, table);
      formats = f.formats, options = f.options;
      context = std::to_string(f.symbols.size()) + " symbols";
      shown = std::move(f.canvas);
    } else if (hard == Hard::kPdf417Scratches || hard == Hard::kMatrixCut) {
      auto f = hard == Hard::kPdf417Scratches ? pdf417_scratches_frame(rng)
                                              : one_matrix_frame(static_cast<Kind>(rng.range(0, 5)), true, rng);
      if (!f) continue;
      if (rng.chance(0.35)) gaussian_blur(f->canvas, rng.uniform(0.3, 1.2));
      contrast_noise_scale_crop(f->canvas, rng, f->symbols);
      options = i % 5 == 4 ? DRAVIK_OPT_SINGLE_RESULT : 0u;
      for (const Drawn& d : f->symbols) ++table.at(kind_name(d.kind), "drawn");
      failures = check_scan(api, scanner, *f, options, table, formats);
      context = kind_name(f->symbols[0].kind);
      shown = std::move(f->canvas);
    } else {
      std::vector<Photo>& list = photos();
      if (list.empty()) continue;
      Photo& photo = list[rng.next() % list.size()];
      shown = hard == Hard::kPhotoMirrored ? mirrored_half(photo.canvas, rng) : kaleidoscope(photo.canvas, rng);
      std::vector<Drawn> none;
      contrast_noise_scale_crop(shown, rng, none);
      formats = rng.chance(0.5) ? DRAVIK_FORMAT_ALL : kLinearGroup;
      options = rng.chance(0.7) ? 0u : DRAVIK_OPT_READ_ADDONS;
      ++table.at(name, "drawn");
      failures = check_photo_scan(api, scanner, photo, shown, formats, options, name, table);
      context = photo.file;
    }
    if (!failures.empty()) ++failing_scans;
    context = std::to_string(shown.width) + "x" + std::to_string(shown.height) + ", " + name + ", " + context;
    report(failures, i, run.seed, formats, options, context, table);
    if (!failures.empty()) save_frame(shown, "class", i);
  }
  api.destroy(scanner);
  table.print(run.scans, failing_scans);
  // Not vacuous: every symbology drawn a few times is read somewhere in the run. These
  // frames are hard (an ITF reads in about one of twenty), so the check is left to the full
  // run: a sanitizer build's tenth of it may read none.
  if (sanitized()) return;
  for (const LinearTraits& s : kLinearTraits)
    if (table.at(s.name, "drawn") >= 5) {
      EXPECT_GT(table.at(s.name, "read"), 0u) << s.name;
    }
  // (A Data Matrix here is always cut by the frame edge through its finder or timing
  // pattern and reads nothing: only the symbologies that read when cut are required.)
  for (const char* k : {"PDF417", "QRCode"})
    if (table.at(k, "drawn") >= 5) {
      EXPECT_GT(table.at(k, "read"), 0u) << k;
    }
}

}  // namespace
