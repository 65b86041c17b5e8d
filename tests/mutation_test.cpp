// Mutated renders of the matrix and stacked symbologies: frames of one to nine libzint
// symbols (QR Code, Data Matrix, Aztec and Aztec runes, MaxiCode, PDF417) at random
// module sizes, turns and shears, some cut by the frame edge, then blurred, banded,
// lowered in contrast, noised, with pixels flipped, scaled by nearest neighbour and
// cropped. Every read the very-high library returns (formats of the five symbologies)
// must carry the text of a symbol drawn in its format, and the read of a symbol lying
// wholly inside the frame must have its polygon inside the frame, within half a pixel.
//
// The suite runs 300 seeded scans. DRAVIK_MUTATION_SCANS and DRAVIK_MUTATION_SEED set
// another count and seed (a long run: DRAVIK_MUTATION_SCANS=10000), DRAVIK_MUTATION_FIRST
// the first scan number (to replay one failing scan: its number and SCANS=1), and
// DRAVIK_MUTATION_LIBRARY another library file to scan with (to compare two builds); every
// failing read is printed with its scan number, and a table of the symbols drawn, read
// and wrongly read per symbology.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/library.h"
#include "support/maxicode_fixtures.h"
#include "support/render.h"
#include "support/sanitized.h"
#include "support/scan_fixtures.h"
#include "support/zint.h"

namespace {

using namespace dravik_test;

constexpr uint32_t kFormats = DRAVIK_FORMAT_QRCODE | DRAVIK_FORMAT_DATAMATRIX | DRAVIK_FORMAT_PDF417 |
                              DRAVIK_FORMAT_AZTEC | DRAVIK_FORMAT_MAXICODE;
constexpr uint64_t kSuiteScans = 300;
constexpr uint64_t kSuiteSeed = 1;
// How far (pixels) the polygon of a symbol wholly inside the frame may reach beyond it.
constexpr double kOutlineSlack = 0.5;
// MaxiCode: rows 0.8660254 module apart, the outline half a row beyond the outer rows'
// centres, columns from -14.5 to 15.5 modules about the bullseye.
constexpr double kMaxiRowPitch = 0.8660254;
constexpr double kMaxiHalfHeight = 16.0 * kMaxiRowPitch + 0.6;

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

using Corners = std::array<std::array<double, 2>, 4>;

struct Drawn {
  Kind kind;
  std::string text;  // what a read of it carries
  Corners outline;   // the symbol's modules (without quiet zone), in frame pixels
};

struct Frame {
  Canvas canvas;
  std::vector<Drawn> symbols;
};

std::string payload(Rng& rng, int longest) {
  static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz -.$/+%";
  std::string s;
  const int n = rng.range(1, longest);
  for (int i = 0; i < n; ++i) s.push_back(kChars[rng.next() % (sizeof(kChars) - 1)]);
  return s;
}

std::array<double, 2> box_min(const Corners& q) {
  return {std::min({q[0][0], q[1][0], q[2][0], q[3][0]}), std::min({q[0][1], q[1][1], q[2][1], q[3][1]})};
}
std::array<double, 2> box_max(const Corners& q) {
  return {std::max({q[0][0], q[1][0], q[2][0], q[3][0]}), std::max({q[0][1], q[1][1], q[2][1], q[3][1]})};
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
      for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x) {
          const uint32_t t = rows_band ? y : x;
          if (t >= from && t < to) c.at(x, y) = std::clamp(c.at(x, y) * gain + lift, 0.0f, 255.0f);
        }
    }
  }
  if (rng.chance(0.3)) {
    const auto lo = float(rng.uniform(0.0, 100.0));
    set_contrast(c, lo, float(rng.uniform(150.0, 255.0)));
  }
  if (rng.chance(0.5)) {
    const double sigma = rng.uniform(1.0, 15.0);
    add_noise(c, sigma, uint32_t(rng.next()));
  }
  if (rng.chance(0.3)) {
    const double share = rng.uniform(0.0005, 0.01);
    const auto flips = uint64_t(share * double(c.v.size()));
    for (uint64_t k = 0; k < flips; ++k) {
      float& v = c.v[rng.next() % c.v.size()];
      v = 255.0f - v;
    }
  }
  if (rng.chance(0.25)) {  // nearest-neighbour scaling
    const double s = rng.uniform(0.6, 2.4);
    const uint32_t w2 = std::max(8u, uint32_t(c.width * s)), h2 = std::max(8u, uint32_t(c.height * s));
    if (uint64_t(w2) * h2 <= 2'000'000) {
      Canvas scaled(w2, h2);
      for (uint32_t y = 0; y < h2; ++y)
        for (uint32_t x = 0; x < w2; ++x)
          scaled.at(x, y) =
              c.at(std::min(c.width - 1, uint32_t((x + 0.5) / s)), std::min(c.height - 1, uint32_t((y + 0.5) / s)));
      c = std::move(scaled);
      for (Drawn& d : f.symbols)
        for (auto& p : d.outline) p = {p[0] * s, p[1] * s};
    }
  }
  if (rng.chance(0.2)) {  // crop
    const uint32_t x0 = uint32_t(rng.range(0, int(c.width) / 4)), y0 = uint32_t(rng.range(0, int(c.height) / 4));
    const uint32_t w2 = c.width - x0 - uint32_t(rng.range(0, int(c.width) / 4));
    const uint32_t h2 = c.height - y0 - uint32_t(rng.range(0, int(c.height) / 4));
    Canvas cropped(w2, h2);
    for (uint32_t y = 0; y < h2; ++y)
      for (uint32_t x = 0; x < w2; ++x) cropped.at(x, y) = c.at(x + x0, y + y0);
    c = std::move(cropped);
    for (Drawn& d : f.symbols)
      for (auto& p : d.outline) p = {p[0] - x0, p[1] - y0};
  }
  return f;
}

struct Failure {
  std::string what;
  Kind kind;
};

// The reads of one scan checked against the drawn symbols; `read` counts the right reads
// per symbology.
std::vector<Failure> check_scan(const ScanApi& api, uint64_t scanner, const Frame& f, uint32_t options,
                                std::map<std::string, uint64_t>& read) {
  const std::vector<uint8_t> grey = to_grey_bytes(f.canvas);
  const uint32_t w = f.canvas.width, h = f.canvas.height;
  uint64_t result = 0;
  std::vector<Failure> failures;
  if (api.scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, options, kFormats, &result) != DRAVIK_OK) {
    failures.push_back({"scan failed", Kind::kQr});
    return failures;
  }
  barcode_info info{};
  api.result_info(result, &info);
  for (uint64_t k = 0; k < info.barcode_count; ++k) {
    barcode_record r{};
    api.result_read(result, k, &r);
    const std::string text = api.text(result, k);
    const Corners polygon = {{{r.x0, r.y0}, {r.x1, r.y1}, {r.x2, r.y2}, {r.x3, r.y3}}};
    const double cx = (r.x0 + r.x1 + r.x2 + r.x3) / 4, cy = (r.y0 + r.y1 + r.y2 + r.y3) / 4;
    // The drawn symbol of this format and text under the read's centre, else the nearest.
    const Drawn* match = nullptr;
    double best = 1e300;
    for (const Drawn& d : f.symbols) {
      if (d.text != text || std::string(format_of(d.kind)) != r.format) continue;
      const double dx = cx - (d.outline[0][0] + d.outline[2][0]) / 2, dy = cy - (d.outline[0][1] + d.outline[2][1]) / 2;
      const double distance = inside(d.outline, cx, cy) ? -1.0 : std::hypot(dx, dy);
      if (distance < best) best = distance, match = &d;
    }
    char buf[512];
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
      std::snprintf(buf, sizeof buf, "wrong text: %s \"%.60s\" (support %u) at (%.1f, %.1f), nearest drawn %s",
                    r.format, text.c_str(), r.support, cx, cy, kind_name(kind));
      failures.push_back({buf, kind});
      continue;
    }
    ++read[kind_name(match->kind)];
    bool whole = true;
    for (const auto& p : match->outline) whole = whole && p[0] >= 0 && p[1] >= 0 && p[0] <= w && p[1] <= h;
    if (!whole) continue;
    for (const auto& p : polygon) {
      if (p[0] >= -kOutlineSlack && p[1] >= -kOutlineSlack && p[0] <= w + kOutlineSlack && p[1] <= h + kOutlineSlack)
        continue;
      std::snprintf(buf, sizeof buf, "outline outside the %ux%u frame: %s \"%.40s\" corner (%.2f, %.2f)", w, h,
                    r.format, text.c_str(), p[0], p[1]);
      failures.push_back({buf, match->kind});
      break;
    }
  }
  api.result_destroy(result);
  return failures;
}

uint64_t env_or(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(Mutation, MutatedMatrixRendersReadRightOrNotAtAll) {
  const uint64_t scans = env_or("DRAVIK_MUTATION_SCANS", kSuiteScans);
  const uint64_t seed = env_or("DRAVIK_MUTATION_SEED", kSuiteSeed);
  const uint64_t first = env_or("DRAVIK_MUTATION_FIRST", 0);
  const char* other = std::getenv("DRAVIK_MUTATION_LIBRARY");
  const std::unique_ptr<Library> own = other && *other ? std::make_unique<Library>(other) : nullptr;
  const ScanApi api(own ? *own : very_high());
  uint64_t scanner = 0;
  ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
  std::map<std::string, uint64_t> per_kind;  // failing reads per symbology drawn there
  std::map<std::string, uint64_t> drawn, read;
  uint64_t failing_scans = 0;
  for (uint64_t i = first; i - first < scans; i += sanitized_stride(10)) {
    const uint64_t frame_seed = seed * 1'000'003ull + i;
    const Frame f = make_frame(frame_seed);
    const uint32_t options = i % 5 == 4 ? DRAVIK_OPT_SINGLE_RESULT : 0u;
    for (const Drawn& d : f.symbols) ++drawn[kind_name(d.kind)];
    const std::vector<Failure> failures = check_scan(api, scanner, f, options, read);
    if (!failures.empty()) ++failing_scans;
    for (const Failure& fl : failures) {
      ++per_kind[kind_name(fl.kind)];
      ADD_FAILURE() << "scan " << i << " (seed " << seed << ", options " << options << ", " << f.canvas.width << "x"
                    << f.canvas.height << ", " << f.symbols.size() << " symbols): " << fl.what;
    }
  }
  api.destroy(scanner);
  std::printf("%llu scans, %llu with a wrong read\n", (unsigned long long)scans, (unsigned long long)failing_scans);
  std::printf("  %-12s %8s %8s %8s\n", "symbology", "drawn", "read", "wrong");
  for (const auto& [kind, n] : drawn)
    std::printf("  %-12s %8llu %8llu %8llu\n", kind.c_str(), (unsigned long long)n, (unsigned long long)read[kind],
                (unsigned long long)per_kind[kind]);
  // Not vacuous: every symbology is read somewhere in the run.
  for (const auto& [kind, n] : drawn) EXPECT_GT(read[kind], 0u) << kind;
}

}  // namespace
