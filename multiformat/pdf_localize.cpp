#include "multiformat/pdf_localize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "common/numeric.h"
#include "multiformat/pdf417_rows.h"
#include "multiformat/regions.h"
#include "multiformat/row_threshold.h"

namespace barcode_multiformat::pdf_localize {
namespace {

using dravik::numeric::saturate_cast;

constexpr std::array<float, 4> kAngles = {0.0f, 90.0f, 45.0f, -45.0f};
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr uint64_t kLinesPerAngle = 400;
constexpr uint8_t kOutside = 255;
constexpr std::array<uint8_t, 8> kStart = {8, 1, 1, 1, 1, 1, 1, 3};
constexpr std::array<uint8_t, 9> kStop = {7, 1, 1, 3, 1, 1, 1, 2, 1};
constexpr float kMinModule = 0.65f;
constexpr float kMaxDeviation = 0.12f;
constexpr unsigned kWideBar = 3;  // the first bar of either pattern against its neighbours
// Strips: lines a strip may skip, module agreement, position drift per line.
constexpr uint64_t kStaleSteps = 3;
constexpr float kModuleAgreement = 0.3f;
constexpr float kDriftModules = 2.0f;
constexpr float kDriftPerLine = 1.5f;
// Line fits.
constexpr size_t kMinPoints = 4;
constexpr float kMaxSlope = 1.4f;
constexpr float kMaxResidual = 1.2f;   // modules
constexpr float kMinExtent = 2.0f;     // modules
// Pairing a start line with a stop line.
constexpr float kSlopeAgreement = 0.12f;
constexpr float kMinModuleRatio = 0.7f, kMaxModuleRatio = 1.4f;
constexpr float kMinWidth = 50.0f, kMaxWidth = 650.0f;  // modules between the lines
constexpr float kMinExtentOverlap = 0.4f;
constexpr float kOutset = 2.0f;  // modules the quadrilateral reaches beyond the lines
constexpr float kSameProposal = 0.7f;
// Start-only proposals: probe lines and their votes.
constexpr uint64_t kMinProbes = 3, kMaxProbes = 270;
constexpr float kProbeModules = 38.0f;
constexpr size_t kMinProbeSamples = 38;
constexpr unsigned kIndicatorValues = 30;
constexpr float kParallel = 0.025f;

// The run widths of a line in one reading direction: run j of the reversed line is run
// size − 1 − j of the forward one.
template <bool Reversed>
struct Runs {
  std::span<const uint32_t> widths;

  size_t size() const { return widths.size(); }
  uint32_t operator[](size_t j) const { return Reversed ? widths[widths.size() - 1 - j] : widths[j]; }
};

// Summed deviation of integer widths at j from a pattern, over their sum; nothing when
// the module is too small or an element is off by more than a module.
template <bool Reversed, size_t N>
std::optional<float> pattern_module(Runs<Reversed> w, size_t j, const std::array<uint8_t, N>& pattern) {
  if (j + N > w.size()) return std::nullopt;
  float sum = 0.0f;
  for (size_t k = 0; k < N; ++k) sum += static_cast<float>(w[j + k]);
  const float mu = sum / static_cast<float>(N == 8 ? 17 : 18);
  if (!(mu >= kMinModule)) return std::nullopt;
  float dev = 0.0f;
  for (size_t k = 0; k < N; ++k) {
    const float d = std::fabs(static_cast<float>(w[j + k]) - static_cast<float>(pattern[k]) * mu);
    if (d > mu) return std::nullopt;
    dev += d;
  }
  if (!(dev / sum <= kMaxDeviation)) return std::nullopt;
  return mu;
}

// The start and stop hits of one reading direction, in forward coordinates, from the
// forward line's widths and edges: edge j of the reversed line lies at the forward
// line's edge size − 1 − j.
template <bool Reversed>
void find_hits(std::span<const uint32_t> widths, std::span<const uint64_t> edges, size_t f, std::vector<Hit>& hits) {
  const Runs<Reversed> w{widths};
  const auto forward = [&](size_t j) { return static_cast<float>(edges[Reversed ? edges.size() - 1 - j : j]); };
  for (size_t j = f; j + 8 < w.size(); j += 2) {
    if (uint64_t{w[j]} < kWideBar * uint64_t{std::max(w[j + 1], w[j + 2])}) continue;
    if (const auto mu = pattern_module(w, j, kStart)) hits.push_back({forward(j), *mu, Kind::start, Reversed});
    if (const auto mu = pattern_module(w, j, kStop)) hits.push_back({forward(j + 9), *mu, Kind::stop, Reversed});
  }
}

// Chains a hit to the nearest matching strip that was active on a recent line, or opens one.
void assign(MethodState& ms, const Hit& hit, float offset, uint64_t step, bool& limited) {
  const float window = static_cast<float>(kStaleSteps * step);
  size_t best = ms.strips.size();
  float best_distance = 0.0f;
  for (size_t a : ms.active) {
    const Strip& s = ms.strips[a];
    if (s.kind != hit.kind || s.reversed != hit.reversed) continue;
    if (!(std::fabs(s.module / hit.module - 1.0f) < kModuleAgreement)) continue;
    const auto [x, line] = s.points.back();
    const float gap = offset - line;
    if (!(gap > 0.0f && gap <= window)) continue;
    const float distance = std::fabs(x - hit.x);
    if (!(distance <= kDriftModules * hit.module + kDriftPerLine * gap)) continue;
    if (best == ms.strips.size() || distance < best_distance) {
      best = a;
      best_distance = distance;
    }
  }
  if (best != ms.strips.size()) {
    Strip& s = ms.strips[best];
    s.points.emplace_back(hit.x, offset);
    s.module = (3.0f * s.module + hit.module) / 4.0f;
    return;
  }
  if (ms.strips.size() >= kMaxStrips) {
    limited = true;
    return;
  }
  Strip s;
  if (!ms.spare.empty()) {
    s.points = std::move(ms.spare.back());
    ms.spare.pop_back();
  }
  s.points.emplace_back(hit.x, offset);
  s.module = hit.module;
  s.kind = hit.kind;
  s.reversed = hit.reversed;
  ms.active.push_back(ms.strips.size());
  ms.strips.push_back(std::move(s));
}

// v rounded half away from zero (as std::round) as an integer; values beyond ±2^31 and
// NaN give −1, which every bounds test rejects. Below 2^31 the fraction v − trunc(v) is
// exact, so the halves are decided exactly.
inline int64_t round_half_away(float v) {
  if (!(v > -2147483520.0f && v < 2147483520.0f)) return -1;
  const int32_t t = static_cast<int32_t>(v);
  const float f = v - static_cast<float>(t);
  return int64_t{t} + (f >= 0.5f ? 1 : f <= -0.5f ? -1 : 0);
}

// The nearest frame pixel of a point, or 255 outside the frame.
uint8_t sample_at(std::span<const uint8_t> grey, uint64_t width, uint64_t height, Point p) {
  const int64_t x = round_half_away(p.x), y = round_half_away(p.y);
  if (x < 0 || y < 0 || uint64_t(x) >= width || uint64_t(y) >= height) return kOutside;
  return grey[uint64_t(y) * width + uint64_t(x)];
}

// Projection of a line's point at line offset l onto the axis along the strips.
float along(const StripLine& line, float l, float k, float r) { return ((line.slope * l + line.intercept) * k + l) / r; }

float cross_ratio(const Quad& a, const Quad& b) {
  const float ax = a[1].x - a[0].x, ay = a[1].y - a[0].y, bx = b[1].x - b[0].x, by = b[1].y - b[0].y;
  return std::fabs(ax * by - ay * bx) / (std::hypot(ax, ay) * std::hypot(bx, by));
}

// A proposal from a start line alone: probe lines across it read the left row
// indicators, whose votes give the symbol's size.
// Empties the strips of `ms`, keeping their point lists for the next strips.
void drop_strips(MethodState& ms) {
  for (Strip& strip : ms.strips) {
    strip.points.clear();
    ms.spare.push_back(std::move(strip.points));
  }
  ms.strips.clear();
}

std::optional<Quad> start_only(const StripLine& line, const Geometry& g, std::span<const uint8_t> grey,
                               uint64_t width, uint64_t height, std::vector<uint8_t>& probe,
                               std::vector<float>& modules) {
  const float k = line.slope, b = line.intercept;
  const float r = std::sqrt(k * k + 1.0f);
  const float sigma = line.reversed ? -1.0f : 1.0f;
  const float mu = line.module;
  const float o = 17.0f * mu * k * sigma;
  const float step = static_cast<float>(g.step);
  const float lo = along(line, line.first, k, r) - std::max(0.0f, -o) - step;
  const float hi = along(line, line.last, k, r) + std::max(0.0f, o) + step;
  const float span = hi - lo;
  const uint64_t probes =
      std::clamp<uint64_t>(saturate_cast<uint64_t>(std::ceil(span / std::max(mu, 1.0f))), kMinProbes, kMaxProbes);
  const uint64_t n = saturate_cast<uint64_t>(std::ceil(kProbeModules * mu));
  if (n < kMinProbeSamples) return std::nullopt;
  const float r2 = r * r;
  const auto offset_of = [&](float t) { return (t * r - b * k) / r2; };
  const auto point = [&](float l, float t) { return g.frame(k * l + b + t / r, l - k * t / r); };
  std::array<std::array<uint32_t, kIndicatorValues>, 3> votes{};
  modules.clear();
  probe.resize(n);
  for (uint64_t i = 0; i < probes; ++i) {
    const float ti = lo + (static_cast<float>(i) + 0.5f) * span / static_cast<float>(probes);
    const float li = offset_of(ti);
    for (uint64_t j = 0; j < n; ++j) {
      const float t = (static_cast<float>(j) - 2.0f * mu) * sigma;
      probe[j] = sample_at(grey, width, height, point(li, t));
    }
    auto reading = pdf417::left_indicator(probe, 0);
    if (!reading) reading = pdf417::left_indicator(probe, 1);
    if (!reading) continue;
    votes[reading->cluster][reading->value % kIndicatorValues] += 1;
    modules.push_back(reading->module);
  }
  std::array<unsigned, 3> winner{};
  for (size_t c = 0; c < 3; ++c) {
    uint32_t best = 0, total = 0;
    for (unsigned v = 0; v < kIndicatorValues; ++v) {
      total += votes[c][v];
      if (votes[c][v] > 0 && votes[c][v] >= best) {
        best = votes[c][v];
        winner[c] = v;
      }
    }
    if (best < 2 || best * 2 <= total) return std::nullopt;
  }
  const unsigned a = winner[0], lv = winner[1], cc = winner[2];
  const uint64_t rows = 3 * a + lv % 3 + 1, cols = cc + 1;
  if (rows <= 2 || lv > 26 || rows > 90 || rows * cols > 928 || (uint64_t{2} << (lv / 3)) >= rows * cols)
    return std::nullopt;
  std::sort(modules.begin(), modules.end(), [](float x, float y) { return std::isless(x, y); });
  const float m = modules[modules.size() / 2];
  const float near = -2.0f * mu * sigma;
  const float far = sigma * m * (17.0f * static_cast<float>(cols) + 38.0f);
  const float l_lo = offset_of(lo), l_hi = offset_of(hi);
  return Quad{point(l_lo, near), point(l_lo, far), point(l_hi, far), point(l_hi, near)};
}

}  // namespace

Point Geometry::frame(float x, float l) const {
  const float u = x + umin, v = l + vmin;
  return {u * c - v * s, u * s + v * c};
}

namespace {

// The nearest pixel (column, row) of the point at position i of a sampled line (u = umin
// + i along it, at v across it: vs = v · s, vc = v · c). Always inlined: in sample_run's
// index loop a call per sample would cost more than the arithmetic.
struct NearestPixel {
  float umin, c, s, vs, vc;
  [[gnu::always_inline]] std::pair<int32_t, int32_t> operator()(int32_t i) const {
    const float u = umin + static_cast<float>(i);
    const float x = u * c - vs, y = u * s + vc;
    const int32_t tx = static_cast<int32_t>(x), ty = static_cast<int32_t>(y);
    const float fx = x - static_cast<float>(tx), fy = y - static_cast<float>(ty);
    const int32_t rx = tx + static_cast<int32_t>(fx >= 0.5f) - static_cast<int32_t>(fx <= -0.5f);
    const int32_t ry = ty + static_cast<int32_t>(fy >= 0.5f) - static_cast<int32_t>(fy <= -0.5f);
    return std::pair{rx, ry};
  }
};

}  // namespace

uint64_t sample_run(std::span<const uint8_t> grey, uint64_t width, uint64_t height, const Geometry& g, uint64_t k,
                    uint64_t n, std::vector<uint8_t>& samples, std::vector<int32_t>& scratch) {
  const float v = g.vmin + static_cast<float>(k);
  // Where every line point and pixel index fits 32 bits with room to spare, the run is
  // found by bisection and its pixels read by index; elsewhere point by point.
  constexpr uint64_t kFits = uint64_t{1} << 30;
  const bool fits = width <= kFits && height <= kFits && width * height < 2 * kFits && n <= kFits &&
                    std::fabs(g.umin) + static_cast<float>(n) + std::fabs(v) < static_cast<float>(kFits);
  if (!fits) {
    samples.clear();
    uint64_t lo = n;
    for (uint64_t i = 0; i < n; ++i) {
      const float u = g.umin + static_cast<float>(i);
      const Point p{u * g.c - v * g.s, u * g.s + v * g.c};
      const int64_t x = round_half_away(p.x), y = round_half_away(p.y);
      if (x < 0 || y < 0 || uint64_t(x) >= width || uint64_t(y) >= height) continue;
      if (lo == n) lo = i;
      samples.resize(i - lo, kOutside);
      samples.push_back(grey[uint64_t(y) * width + uint64_t(x)]);
    }
    return lo == n ? 0 : lo;
  }
  // Truncation and the exact fraction decide the rounding here as `round_half_away` does.
  const int32_t count = static_cast<int32_t>(n);
  const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  const float vs = v * g.s, vc = v * g.c, umin = g.umin, c = g.c, s = g.s;
  const NearestPixel nearest{umin, c, s, vs, vc};
  // Column and row each grow or shrink with i (every operation on the way to them is
  // monotone), so each of the frame's four bounds holds over one run of positions, and
  // the positions inside the frame are the run [lo, hi) where all four hold: each bound
  // narrows it, its change found by bisection.
  int32_t lo = 0, hi = count;
  const auto narrow = [&](auto holds) {
    if (lo >= hi) return;
    const bool first = holds(lo), last = holds(hi - 1);
    if (first && last) return;
    if (!first && !last) {
      hi = lo;
      return;
    }
    int32_t a = lo, b = hi - 1;  // holds(a) == first, holds(b) != first
    while (b - a > 1) {
      const int32_t m = a + (b - a) / 2;
      (holds(m) == first ? a : b) = m;
    }
    (first ? hi : lo) = b;
  };
  narrow([&](int32_t i) { return nearest(i).first >= 0; });
  narrow([&](int32_t i) { return nearest(i).first < w; });
  narrow([&](int32_t i) { return nearest(i).second >= 0; });
  narrow([&](int32_t i) { return nearest(i).second < h; });
  if (lo >= hi) {
    samples.clear();
    return 0;
  }
  // The pixel indices of the run are worked out first (an element-wise loop), the pixels
  // read after.
  const int32_t length = hi - lo;
  scratch.resize(static_cast<size_t>(length));
  int32_t* index = scratch.data();
  for (int32_t j = 0; j < length; ++j) {
    const auto [rx, ry] = nearest(lo + j);
    index[j] = ry * w + rx;
  }
  samples.resize(static_cast<size_t>(length));
  const uint8_t* pixels = grey.data();
  uint8_t* out = samples.data();
  for (int32_t j = 0; j < length; ++j) out[j] = pixels[index[j]];
  return static_cast<uint64_t>(lo);
}

LineEnds line_edges(std::span<const uint8_t> samples, uint64_t lo, uint64_t n, unsigned method,
                    std::vector<uint8_t>& binary, std::vector<uint8_t>& padded, std::vector<uint64_t>& edges) {
  const uint64_t hi = lo + samples.size();
  std::span<const uint8_t> bits;
  if (lo == 0 && hi == n) {
    threshold_into(samples, method, binary);
    bits = binary;
  } else if (method == 0) {
    GreyHistogram histogram = grey_histogram(samples);
    histogram[kOutside] += n - samples.size();
    const unsigned level = otsu_level(histogram, n);
    binary.resize(samples.size());
    // Through plain pointers and a count fixed before the loop, so that it is vectorised;
    // the same in the loop below.
    const uint8_t* in = samples.data();
    uint8_t* out = binary.data();
    const size_t count = samples.size();
    const uint8_t at_most = static_cast<uint8_t>(std::min(level, 255u));
    for (size_t i = 0; i < count; ++i) out[i] = in[i] <= at_most ? 1 : 0;
    bits = binary;
  } else {
    const uint64_t before = std::min<uint64_t>(lo, kAdaptiveRadiusNear);
    const uint64_t after = std::min<uint64_t>(n - hi, kAdaptiveRadiusNear);
    std::span<const uint8_t> window = samples;
    if (before + after > 0) {
      padded.assign(before, kOutside);
      padded.insert(padded.end(), samples.begin(), samples.end());
      padded.insert(padded.end(), after, kOutside);
      window = padded;
    }
    binary.clear();
    adaptive_threshold_into(window, kAdaptiveRadiusNear, binary);
    bits = std::span<const uint8_t>(binary).subspan(before, samples.size());
  }
  // The run's own edges are 0, the changes within it and its length: moved by lo, with
  // an edge at each end of the run that begins or ends dark.
  transition_offsets_into(bits, edges);
  if (lo > 0 || hi < n) {
    uint64_t* e = edges.data();
    const size_t inner = edges.size() - 1;
    for (size_t k = 1; k < inner; ++k) e[k] += lo;
    edges.pop_back();
    if (hi < n && bits.back() == 1) edges.push_back(hi);
    edges.push_back(n);
    if (lo > 0 && bits.front() == 1) edges.insert(edges.begin() + 1, lo);
  }
  return LineEnds{lo == 0 && bits.front() == 1, hi == n && bits.back() == 1};
}

void sample_line(std::span<const uint8_t> grey, uint64_t width, uint64_t height, const Geometry& g, uint64_t k,
                 std::vector<uint8_t>& line, std::vector<int32_t>& scratch) {
  std::vector<uint8_t> samples;
  const uint64_t lo = sample_run(grey, width, height, g, k, line.size(), samples, scratch);
  std::fill(line.begin(), line.end(), kOutside);
  std::copy(samples.begin(), samples.end(), line.begin() + static_cast<std::ptrdiff_t>(lo));
}

Stages& stages() {
  thread_local Stages counts;
  return counts;
}

std::optional<StripLine> fit(const Strip& strip) {
  const size_t n = strip.points.size();
  if (n < kMinPoints) return std::nullopt;
  float sx = 0.0f, sl = 0.0f;
  for (const auto& [x, l] : strip.points) {
    sx += x;
    sl += l;
  }
  const float fn = static_cast<float>(n);
  const float mx = sx / fn, ml = sl / fn;
  float h = 0.0f, sxl = 0.0f;
  for (const auto& [x, l] : strip.points) {
    h += (l - ml) * (l - ml);
    sxl += (x - mx) * (l - ml);
  }
  if (!(h >= 1.0f)) return std::nullopt;
  const float slope = sxl / h;
  const float intercept = mx - slope * ml;
  if (!(std::fabs(slope) <= kMaxSlope)) return std::nullopt;
  float residual = 0.0f;
  for (const auto& [x, l] : strip.points) {
    const float e = x - intercept - slope * l;
    residual += e * e;
  }
  if (!(std::sqrt(residual / fn) <= kMaxResidual * strip.module)) return std::nullopt;
  const float first = strip.points.front().second, last = strip.points.back().second;
  if (!(last - first >= kMinExtent * strip.module)) return std::nullopt;
  StripLine line;
  line.count = n;
  line.module = strip.module / std::sqrt(slope * slope + 1.0f);
  line.slope = slope;
  line.intercept = intercept;
  line.first = first;
  line.last = last;
  line.kind = strip.kind;
  line.reversed = strip.reversed;
  return line;
}

std::optional<Quad> pair(const StripLine& start, const StripLine& stop, const Geometry& g, bool even) {
  if (!(std::fabs(start.slope - stop.slope) <= kSlopeAgreement)) return std::nullopt;
  const float ratio = start.module / stop.module;
  if (!(ratio >= kMinModuleRatio && ratio <= kMaxModuleRatio)) return std::nullopt;
  const float k = static_cast<float>((double{start.slope} + double{stop.slope}) / 2.0);
  const float mu = static_cast<float>((double{start.module} + double{stop.module}) / 2.0);
  const float r = std::sqrt(k * k + 1.0f);
  float d = stop.intercept / r - start.intercept / r;
  if (start.reversed) d = -d;
  const float width = d / mu;
  if (!(width >= kMinWidth && width < kMaxWidth)) return std::nullopt;
  const float sign = start.reversed ? -1.0f : 1.0f;
  const float a_stop = -sign * 18.0f * stop.module * k;
  const float a_start = sign * 17.0f * start.module * k;
  const float lo_start = along(start, start.first, k, r) - std::max(0.0f, -a_start);
  const float hi_start = along(start, start.last, k, r) + std::max(0.0f, a_start);
  const float lo_stop = along(stop, stop.first, k, r) - std::max(0.0f, -a_stop);
  const float hi_stop = along(stop, stop.last, k, r) + std::max(0.0f, a_stop);
  const float common = std::min(hi_start, hi_stop) - std::max(lo_start, lo_stop);
  if (!(common >= kMinExtentOverlap * std::min(hi_start - lo_start, hi_stop - lo_stop))) return std::nullopt;
  const float step = static_cast<float>(g.step);
  // The point of a line at T' along the strips, moved outwards across the symbol.
  const auto corner = [&](const StripLine& line, float t, float out) {
    const float l = (t * r - line.intercept * k) / (line.slope * k + 1.0f);
    const float x = line.slope * l + line.intercept;
    return g.frame(x + out * kOutset * mu / r, l - out * kOutset * mu * k / r);
  };
  const bool forwards = !start.reversed;
  const StripLine& left = forwards ? start : stop;
  const StripLine& right = forwards ? stop : start;
  float left_lo = forwards ? lo_start : lo_stop, left_hi = forwards ? hi_start : hi_stop;
  float right_lo = forwards ? lo_stop : lo_start, right_hi = forwards ? hi_stop : hi_start;
  if (even) {
    left_lo = right_lo = std::min(left_lo, right_lo);
    left_hi = right_hi = std::max(left_hi, right_hi);
  }
  return Quad{corner(left, left_lo - step, -1.0f), corner(right, right_lo - step, 1.0f),
              corner(right, right_hi + step, 1.0f), corner(left, left_hi + step, -1.0f)};
}

Proposals proposals(std::span<const uint8_t> grey, uint64_t width, uint64_t height) {
  ProposalScratch scratch;
  return proposals(grey, width, height, scratch);
}

namespace {

Proposals proposals_kept(std::span<const uint8_t> grey, uint64_t width, uint64_t height, ProposalScratch& scratch) {
  Proposals out;
  if (width == 0 || height == 0 || width > grey.size() / height) return out;
  std::vector<PdfProposal>& paired = scratch.paired;
  std::vector<PdfProposal>& alone = scratch.alone;
  paired.clear();
  alone.clear();
  size_t attempts = 0;
  std::vector<uint8_t>& run = scratch.run;
  std::vector<uint8_t>& previous = scratch.previous;
  std::vector<uint8_t>& probe = scratch.probe;
  std::vector<int32_t>& indices = scratch.indices;
  std::vector<Hit>& hits = scratch.hits;
  std::array<MethodState, 2>& methods = scratch.methods;
  std::vector<StripLine>& lines = scratch.lines;
  for (float degrees : kAngles) {
    Geometry g;
    const float rad = degrees * kRadiansPerDegree;
    g.c = std::cos(rad);
    g.s = std::sin(rad);
    const float w1 = static_cast<float>(width - 1), h1 = static_cast<float>(height - 1);
    const std::array<Point, 4> corners = {Point{0.0f, 0.0f}, Point{w1, 0.0f}, Point{w1, h1}, Point{0.0f, h1}};
    float umin = 0, umax = 0, vmin = 0, vmax = 0;
    for (size_t i = 0; i < 4; ++i) {
      const float u = g.c * corners[i].x + g.s * corners[i].y, v = g.c * corners[i].y - g.s * corners[i].x;
      umin = i == 0 ? u : std::min(umin, u);
      umax = i == 0 ? u : std::max(umax, u);
      vmin = i == 0 ? v : std::min(vmin, v);
      vmax = i == 0 ? v : std::max(vmax, v);
    }
    g.umin = umin;
    g.vmin = vmin;
    const uint64_t nu = saturate_cast<uint64_t>(std::ceil(umax - umin)) + 1;
    const uint64_t nv = saturate_cast<uint64_t>(std::ceil(vmax - vmin)) + 1;
    g.step = std::max<uint64_t>(1, nv / kLinesPerAngle);
    for (MethodState& ms : methods) {
      drop_strips(ms);
      ms.active.clear();
    }
    previous.clear();
    bool have_previous = false;
    uint64_t previous_lo = 0;
    for (uint64_t k = 0; k < nv; k += g.step) {
      // The line as the run of its samples between its first and its last that are not
      // 255 (outside the frame, or that bright), from position lo; the rest is 255.
      uint64_t lo = 0;
      if (degrees == 0.0f) {
        run.assign(grey.begin() + static_cast<std::ptrdiff_t>(k * width),
                   grey.begin() + static_cast<std::ptrdiff_t>(k * width + nu));
      } else {
        lo = sample_run(grey, width, height, g, k, nu, run, indices);
      }
      const auto bright = [](uint8_t x) { return x == kOutside; };
      const auto last = std::find_if_not(run.rbegin(), run.rend(), bright).base();
      run.erase(last, run.end());
      const auto first = std::find_if_not(run.begin(), run.end(), bright);
      lo += static_cast<uint64_t>(first - run.begin());
      run.erase(run.begin(), first);
      // A line whose samples all equal its first is skipped: all 255, or no 255 and one level.
      if (run.empty()) continue;
      if (run.size() == nu && std::all_of(run.begin(), run.end(), [&](uint8_t x) { return x == run[0]; })) continue;
      const bool same = have_previous && lo == previous_lo && run == previous;
      const float offset = static_cast<float>(k);
      for (unsigned m = 0; m < 2; ++m) {
        MethodState& ms = methods[m];
        std::erase_if(ms.active, [&](size_t a) {
          return offset - ms.strips[a].points.back().second > static_cast<float>(kStaleSteps * g.step);
        });
        if (!same) {
          const LineEnds ends = line_edges(run, lo, nu, m, ms.binary, ms.padded, ms.edges);
          ms.first_dark = ends.first_dark, ms.last_dark = ends.last_dark;
          const size_t runs = ms.edges.size() - 1;
          ms.widths.resize(runs);
          const uint64_t* edges = ms.edges.data();
          uint32_t* widths = ms.widths.data();
          for (size_t e = 0; e < runs; ++e) widths[e] = static_cast<uint32_t>(edges[e + 1] - edges[e]);
        }
        hits.clear();
        find_hits<false>(ms.widths, ms.edges, ms.first_dark ? 0 : 1, hits);
        find_hits<true>(ms.widths, ms.edges, ms.last_dark ? 0 : 1, hits);
        for (const Hit& hit : hits) assign(ms, hit, offset, g.step, out.limited);
      }
      previous.swap(run);
      previous_lo = lo;
      have_previous = true;
    }
    for (MethodState& ms : methods) {
      lines.clear();
      for (const Strip& s : ms.strips)
        if (auto l = fit(s)) lines.push_back(*l);
      for (const StripLine& start : lines) {
        if (start.kind != Kind::start) continue;
        bool was_paired = false;
        for (const StripLine& stop : lines) {
          if (stop.kind != Kind::stop || stop.reversed != start.reversed) continue;
          const auto quad = pair(start, stop, g);
          if (!quad) continue;
          was_paired = true;
          const bool repeated = std::any_of(paired.begin(), paired.end(), [&](const PdfProposal& p) {
            return regions::overlap(p.polygon, *quad) > kSameProposal;
          });
          if (repeated) continue;
          if (paired.size() < kMaxProposals) {
            const std::optional<Quad> even = pair(start, stop, g, true);
            paired.push_back({*quad, std::min(start.count, stop.count), even ? *even : *quad});
          } else {
            out.limited = true;
          }
        }
        if (was_paired) continue;
        if (attempts >= kMaxStartOnlyAttempts) {
          out.limited = true;
          continue;
        }
        ++attempts;
        const auto quad = start_only(start, g, grey, width, height, probe, scratch.modules);
        if (!quad) continue;
        const bool repeated = std::any_of(alone.begin(), alone.end(), [&](const PdfProposal& p) {
          return cross_ratio(p.polygon, *quad) < kParallel && regions::overlap(p.polygon, *quad) > kSameProposal;
        });
        if (repeated) continue;
        if (alone.size() < kMaxProposals) {
          alone.push_back({*quad, start.count, *quad});
        } else {
          out.limited = true;
        }
      }
    }
  }
  Stages& counts = stages();
  dravik::numeric::saturating_increment(counts.paired, paired.size());
  out.proposals.reserve(std::min(paired.size() + alone.size(), kMaxProposals));
  out.proposals.assign(paired.begin(), paired.end());
  for (const PdfProposal& p : alone) {
    if (out.proposals.size() < kMaxProposals) {
      out.proposals.push_back(p);
      dravik::numeric::saturating_increment(counts.start_only);
    } else {
      out.limited = true;
    }
  }
  return out;
}

}  // namespace

void release_long_lines(ProposalScratch& scratch) {
  auto release = [](auto& buffer) {
    if (buffer.capacity() > kKeptLineSamples) std::decay_t<decltype(buffer)>().swap(buffer);
  };
  for (MethodState& ms : scratch.methods) {
    release(ms.binary);
    release(ms.edges);
    release(ms.widths);
    release(ms.padded);
  }
  release(scratch.run);
  release(scratch.previous);
  release(scratch.probe);
  release(scratch.indices);
  release(scratch.hits);
}

Proposals proposals(std::span<const uint8_t> grey, uint64_t width, uint64_t height, ProposalScratch& scratch) {
  Proposals out = proposals_kept(grey, width, height, scratch);
  release_long_lines(scratch);
  return out;
}

std::optional<Crop> rectify(std::span<const uint8_t> grey, uint64_t width, uint64_t height, const Quad& polygon) {
  if (width == 0 || height == 0 || width > grey.size() / height) return std::nullopt;
  for (const Point& p : polygon)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  const float fw = std::ceil(std::hypot(polygon[0].x - polygon[1].x, polygon[0].y - polygon[1].y));
  const float fh = std::ceil(std::hypot(polygon[0].x - polygon[3].x, polygon[0].y - polygon[3].y));
  // Sizes are checked in floating point before they become integers: a huge edge cannot
  // wrap the product into an accepted size.
  if (!(fw >= 30.0f && fh >= 8.0f && double{fw} * double{fh} <= double(kMaxCropPixels))) return std::nullopt;
  const uint64_t w = saturate_cast<uint64_t>(fw), h = saturate_cast<uint64_t>(fh);
  const std::array<Point, 4> from = {Point{0.0f, 0.0f}, Point{fw, 0.0f}, Point{fw, fh}, Point{0.0f, fh}};
  const auto map = qr_detect::homography(from, polygon);
  if (!map) return std::nullopt;
  Crop crop;
  crop.width = w;
  crop.height = h;
  crop.map = *map;
  crop.grey.assign(w * h, kOutside);
  const float xmax = static_cast<float>(width - 1), ymax = static_cast<float>(height - 1);
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      const Point p = map->map(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
      if (!(p.x >= 0.0f && p.y >= 0.0f && p.x <= xmax && p.y <= ymax)) continue;
      const uint64_t x0 = saturate_cast<uint64_t>(std::floor(p.x)), y0 = saturate_cast<uint64_t>(std::floor(p.y));
      const uint64_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
      const float fx = p.x - static_cast<float>(x0), fy = p.y - static_cast<float>(y0);
      const auto g = [&](uint64_t px, uint64_t py) { return static_cast<float>(grey[py * width + px]); };
      const float value = (g(x1, y1) * fx + g(x0, y1) * (1.0f - fx)) * fy +
                          (g(x1, y0) * fx + g(x0, y0) * (1.0f - fx)) * (1.0f - fy);
      crop.grey[y * w + x] = static_cast<uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
    }
  }
  return crop;
}

}  // namespace barcode_multiformat::pdf_localize
