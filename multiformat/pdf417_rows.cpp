#include "multiformat/pdf417_rows.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/error.h"
#include "common/numeric.h"
#include "common/stable_sort.h"
#include "multiformat/linear/framework.h"
#include "multiformat/row_threshold.h"

namespace barcode_multiformat::pdf417 {
namespace {

constexpr uint32_t kFirstModule = 1u << 16;
constexpr uint32_t kPatternLimit = 1u << 17;
constexpr uint16_t kClusterStride = 1024;
constexpr float kCodewordModules = 17.0f;
constexpr float kStopModules = 18.0f;
// Smallest module (pixels) any pattern test accepts.
constexpr float kMinModule = 0.65f;
// Largest mean deviation of a start (at most) and a stop (strictly below).
constexpr float kMaxPatternError = 0.18f;
// Edges a start needs after it before a row can follow (start, indicator, codeword).
constexpr size_t kRowSpan = 25;
// Codeword reading: edge shifts in modules, the charge per module of shift, the score a
// candidate must stay below, and the lead a winner needs over a disagreeing reading.
constexpr std::array<float, 3> kShifts = {0.0f, -0.3f, 0.3f};
constexpr float kShiftCharge = 0.02f;
constexpr float kMaxScore = 0.23f;
constexpr float kAmbiguousLead = 0.012f;
constexpr float kFitError = 10.0f;
// Single stop bar ending a truncated row: its width against the module of the codeword
// before it, and the space after it.
constexpr float kBarLow = 0.5f;
constexpr float kBarHigh = 1.8f;
constexpr float kSpaceAfterBar = 1.75f;
// After an unread codeword the next one is looked for within this many modules of where
// the row's codeword pitch places it.
constexpr float kRealignModules = 1.5f;

// Fit of the N widths at p to a pattern of `modules` modules: the summed deviations over
// the summed widths, or nothing when the module is too small or any element is off by
// more than a module.
template <size_t N>
std::optional<float> pattern_fit(std::span<const float> widths, size_t p, const std::array<uint8_t, N>& pattern,
                                 float modules) {
  if (p + N > widths.size()) return std::nullopt;
  float sum = 0.0f;
  for (size_t k = 0; k < N; ++k) sum += widths[p + k];
  const float m = sum / modules;
  if (!(m >= kMinModule)) return std::nullopt;
  float dev = 0.0f;
  for (size_t k = 0; k < N; ++k) {
    const float d = std::fabs(widths[p + k] - static_cast<float>(pattern[k]) * m);
    if (d > m) return std::nullopt;
    dev += d;
  }
  return dev / sum;
}

// One edge shift's reading of eight widths.
std::optional<Candidate> read_at_shift(std::span<const float> w, float m0, float s) {
  const float d = m0 * s;
  std::array<float, 8> wp{};
  float sp = 0.0f;
  for (size_t j = 0; j < 8; ++j) {
    wp[j] = j % 2 == 0 ? w[j] - d : w[j] + d;
    sp += wp[j];
  }
  const float m = sp / kCodewordModules;
  if (!(m >= kMinModule)) return std::nullopt;
  std::array<int, 8> k{};
  int total = 0;
  for (size_t j = 0; j < 8; ++j) {
    k[j] = std::clamp(dravik::numeric::saturate_cast<int>(std::round(wp[j] / m)), 1, 6);
    total += k[j];
  }
  if (total < 15 || total > 19) return std::nullopt;
  while (total != 17) {
    size_t best = 8;
    float best_key = 0.0f;
    for (size_t j = 0; j < 8; ++j) {
      const float exact = wp[j] / m;
      const bool eligible = total < 17 ? k[j] < 6 : k[j] >= 2;
      if (!eligible) continue;
      const float key = total < 17 ? exact - static_cast<float>(k[j]) : static_cast<float>(k[j]) - exact;
      if (best == 8 || key >= best_key) {
        best = j;
        best_key = key;
      }
    }
    if (best == 8) return std::nullopt;
    const int step = total < 17 ? 1 : -1;
    k[best] += step;
    total += step;
  }
  uint32_t pattern = 0;
  for (size_t j = 0; j < 8; ++j) {
    const uint32_t ones = (1u << k[j]) - 1u;
    pattern = (pattern << k[j]) | (j % 2 == 0 ? ones : 0u);
  }
  if (pattern >= kPatternLimit || (pattern & kFirstModule) == 0 || (pattern & 1u) != 0) return std::nullopt;
  const uint16_t v = lookup::TABLE()[(pattern >> 1) & 0x7FFFu];
  if (v == 0) return std::nullopt;
  Candidate c;
  c.codeword.value = static_cast<uint64_t>((v - 1u) & 0x3FFu);
  c.codeword.cluster = static_cast<unsigned>((v - 1u) >> 10);
  const float y = sp / static_cast<float>(total);
  float error = 0.0f;
  if (!(y >= kMinModule)) {
    error = kFitError;
  } else {
    for (size_t j = 0; j < 8; ++j) {
      const float dev = std::fabs(wp[j] - static_cast<float>(k[j]) * y);
      if (dev > y) {
        error = kFitError;
        break;
      }
      error += dev;
    }
    if (error != kFitError) error /= sp;
  }
  c.shift = s;
  c.score = kShiftCharge * std::fabs(s) + error;
  if (!(c.score < kMaxScore)) return std::nullopt;
  return c;
}

// The mean codeword pitch (pixels) of a row whose start pattern begins at edge p, from
// the `before` codewords (start pattern and indicator included) that end at edge q.
float row_pitch(std::span<const uint64_t> edges, size_t p, size_t q, size_t before) {
  return static_cast<float>(edges[q] - edges[p]) / static_cast<float>(before);
}

// Where the codeword after the unread one at edge q begins: the bar edge nearest to one
// row pitch after q, within kRealignModules; q + 8 when no bar edge lies that near. A
// line across a damaged codeword (a scratch that takes a bar away or cuts one in two)
// gains or loses elements there, so the next codeword need not begin eight widths on;
// `before` counts the codewords before q as row_pitch does.
size_t after_unread(std::span<const uint64_t> edges, size_t p, size_t q, size_t before) {
  const float pitch = row_pitch(edges, p, q, before);
  const float expected = static_cast<float>(edges[q]) + pitch;
  size_t best = q + 8;
  float best_distance = kRealignModules * (pitch / kCodewordModules);
  for (size_t k = q + 2; k <= q + 16 && k < edges.size(); k += 2) {
    const float distance = std::fabs(static_cast<float>(edges[k]) - expected);
    if (distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

// Whether the eight elements from edge q span the row's pitch within kRealignModules: a
// codeword read where after_unread moved the grid must be one codeword long, not elements
// of two codewords that happen to spell one.
bool spans_pitch(std::span<const uint64_t> edges, size_t p, size_t q, size_t before) {
  const float pitch = row_pitch(edges, p, q, before);
  const float span = static_cast<float>(edges[q + 8] - edges[q]);
  return std::fabs(span - pitch) <= kRealignModules * pitch / kCodewordModules;
}

}  // namespace

namespace lookup {

Table build(const ClusterPatterns& patterns) {
  Table table{};
  for (size_t c = 0; c < kClusters; ++c) {
    for (size_t w = 0; w < kCodewords; ++w) {
      const uint32_t pattern = patterns[c][w];
      if (pattern >= kPatternLimit || (pattern & kFirstModule) == 0 || (pattern & 1u) != 0)
        dravik::internal_error("PDF417 pattern table: malformed pattern");
      uint16_t& slot = table[(pattern >> 1) & 0x7FFFu];
      if (slot != 0) dravik::internal_error("PDF417 pattern table: pattern repeated");
      slot = static_cast<uint16_t>(c * kClusterStride + w + 1);
    }
  }
  return table;
}

const Table& TABLE() {
  static const Table table = build(PDF417_CLUSTER_PATTERNS);
  return table;
}

}  // namespace lookup

bool accepted_start(std::span<const uint64_t> edges, size_t i, std::span<const uint8_t> grey, bool reversed) {
  if (i + 8 >= edges.size()) return false;
  const float total = static_cast<float>(edges[i + 8] - edges[i]);
  const float t = 2.0f + 0.000001f * total;
  const float lo = std::max(total - t, 0.0f) / kCodewordModules;
  const float hi = (total + t) / kCodewordModules;
  const auto width = [&](size_t k) { return static_cast<float>(edges[i + k + 1] - edges[i + k]); };
  const float w0 = width(0);
  if (w0 + t < 7.0f * lo || w0 - t > 9.0f * hi) return false;
  const float w7 = width(7);
  if (w7 + t < 2.0f * lo || w7 - t > 4.0f * hi) return false;
  for (size_t k = 1; k <= 6; ++k)
    if (width(k) - t > 2.0f * hi) return false;
  std::array<float, 9> r{};
  for (size_t k = 0; k < 9; ++k) r[k] = refined_edge(edges[i + k], grey, reversed);
  std::array<float, 8> w{};
  for (size_t k = 0; k < 8; ++k) w[k] = r[k + 1] - r[k];
  return linear::pattern_error(w, kStartPattern) <= kMaxPatternError;
}

bool start_at(std::span<const float> widths, size_t p) {
  const auto e = pattern_fit(widths, p, kStartPattern, kCodewordModules);
  return e && *e <= kMaxPatternError;
}

bool stop_at(std::span<const float> widths, size_t p) {
  const auto e = pattern_fit(widths, p, kStopPattern, kStopModules);
  return e && *e < kMaxPatternError;
}

std::optional<Codeword> pick(std::span<const Candidate> candidates) {
  if (candidates.empty()) return std::nullopt;
  std::array<Candidate, kShifts.size()> sorted{};
  const size_t n = std::min(candidates.size(), sorted.size());
  std::copy_n(candidates.begin(), n, sorted.begin());
  dravik::insertion_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n),
                         [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
  for (size_t i = 1; i < n; ++i)
    if (sorted[i].codeword != sorted[0].codeword && sorted[i].score - sorted[0].score < kAmbiguousLead)
      return std::nullopt;
  return sorted[0].codeword;
}

Readings readings(std::span<const float> widths) {
  Readings out;
  if (widths.size() < 8) return out;
  float sum = 0.0f;
  for (size_t j = 0; j < 8; ++j) sum += widths[j];
  const float m0 = sum / kCodewordModules;
  for (float s : kShifts)
    if (auto c = read_at_shift(widths, m0, s)) out.found[out.count++] = *c;
  return out;
}

std::optional<Codeword> symbol(std::span<const float> widths) {
  const Readings r = readings(widths);
  return pick(std::span<const Candidate>(r.found.data(), r.count));
}

void read_row_reuse(std::vector<Row>& rows, std::span<const uint8_t> binary, std::span<const uint8_t> grey,
                    bool reversed, float line, std::vector<uint64_t>& edges, std::vector<float>& widths) {
  std::vector<std::vector<Cell>> spare;
  read_row_reuse(rows, binary, grey, reversed, line, edges, widths, spare);
}

void read_row_reuse(std::vector<Row>& rows, std::span<const uint8_t> binary, std::span<const uint8_t> grey,
                    bool reversed, float line, std::vector<uint64_t>& edges, std::vector<float>& widths,
                    std::vector<std::vector<Cell>>& spare) {
  for (Row& r : rows) {
    if (r.cells.capacity() > 0) spare.push_back(std::move(r.cells));
  }
  rows.clear();
  if (binary.empty() || binary.size() != grey.size()) return;
  transition_offsets_into(binary, edges);
  const size_t f = binary[0] ? 0 : 1;
  bool gate = false;
  for (size_t i = f; i + kRowSpan < edges.size() && !gate; i += 2) gate = accepted_start(edges, i, grey, reversed);
  if (!gate) return;
  refine_run_offsets_into(edges, grey, reversed, widths);
  const size_t nw = widths.size();
  const std::span<const float> w(widths);
  std::array<std::optional<Codeword>, kMaxRowCodewords> data{};
  std::array<uint64_t, kMaxRowCodewords + 1> at{};  // edge offset where each codeword begins
  // `end`: where the last one ends.
  const auto cells_of = [&](size_t count, unsigned cluster, uint64_t end) {
    std::vector<Cell> cells;
    if (!spare.empty()) {
      cells = std::move(spare.back());
      spare.pop_back();
    }
    cells.assign(count, Cell{});
    for (size_t j = 0; j < count; ++j) {
      if (data[j] && data[j]->cluster == cluster) cells[j] = {true, data[j]->value};
      cells[j].from = static_cast<float>(at[j]);
      cells[j].to = static_cast<float>(j + 1 < count ? at[j + 1] : end);
    }
    return cells;
  };
  for (size_t p = f; p + kRowSpan <= nw; p += 2) {
    if (!start_at(w, p)) continue;
    const std::optional<Codeword> left = symbol(w.subspan(p + 8));
    size_t count = 0;
    size_t q = p + 16;
    bool moved = false;  // q is where after_unread moved the grid, not eight widths on
    while (count < kMaxRowCodewords) {
      std::optional<Codeword> sym = symbol(w.subspan(q));
      if (sym && moved && q + 8 < edges.size() && !spans_pitch(edges, p, q, count + 2)) sym.reset();
      if (q + 17 <= nw && stop_at(w, q + 8)) {
        if (!left && !sym) break;
        if (count == 0) break;
        const unsigned cluster = left ? left->cluster : sym->cluster;
        if (sym && sym->cluster != cluster) break;
        Row row;
        if (left) row.left = left->value;
        if (sym) row.right = sym->value;
        row.cells = cells_of(count, cluster, edges[q]);
        row.cluster = cluster;
        row.start = static_cast<float>(edges[p]);
        row.end = static_cast<float>(edges[q + 17]);
        row.line = line;
        rows.push_back(std::move(row));
        break;
      }
      at[count] = edges[q];
      data[count++] = sym;
      // A truncated row ends in a single bar after its last codeword, followed by a wide
      // space or the line's end.
      float sum = 0.0f;
      for (size_t k = 0; k < 8; ++k) sum += w[q + k];
      const float module = sum / kCodewordModules;
      const float bar = w[q + 8];
      if (left && bar >= kBarLow * module && bar <= kBarHigh * module &&
          (q + 9 == nw || w[q + 9] >= kSpaceAfterBar * module)) {
        Row row;
        row.left = left->value;
        row.cells = cells_of(count, left->cluster, edges[q + 8]);
        row.cluster = left->cluster;
        row.start = static_cast<float>(edges[p]);
        row.end = static_cast<float>(edges[q + 9]);
        row.line = line;
        rows.push_back(std::move(row));
      }
      const bool unread = !sym || (left && sym->cluster != left->cluster);
      const size_t next = unread ? after_unread(edges, p, q, count + 1) : q + 8;
      moved = next != q + 8;
      q = next;
      if (q + 9 > nw) break;
    }
  }
}

std::optional<LeftIndicator> left_indicator(std::span<const uint8_t> grey, unsigned method) {
  if (grey.empty()) return std::nullopt;
  std::vector<uint8_t> binary;
  threshold_into(grey, method, binary);
  std::vector<uint64_t> edges;
  transition_offsets_into(binary, edges);
  const size_t f = binary[0] ? 0 : 1;
  if (!accepted_start(edges, f, grey, false)) return std::nullopt;
  const auto [widths, offsets] = refine_run_offsets(std::move(edges), grey, false);
  if (widths.size() < f + 16 || !start_at(widths, f)) return std::nullopt;
  const auto cw = symbol(std::span<const float>(widths).subspan(f + 8));
  if (!cw) return std::nullopt;
  float sum = 0.0f;
  for (size_t k = 0; k < 16; ++k) sum += widths[f + k];
  return LeftIndicator{cw->value, cw->cluster, sum / 34.0f};
}

}  // namespace barcode_multiformat::pdf417
