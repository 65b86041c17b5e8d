#include "multiformat/dm_detect.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/error.h"
#include "common/numeric.h"
#include "multiformat/detectors.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::dm_detect {

namespace {

using dravik::numeric::total_cmp;

// (c − a) × (p − a), positive for a turn towards larger y on the image.
float cross(Point a, Point c, Point p) { return (c.x - a.x) * (p.y - a.y) - (c.y - a.y) * (p.x - a.x); }

// One edge line a·x + b·y = d, inside where a·x + b·y ≥ d.
struct Line {
  float a = 0.0f;
  float b = 0.0f;
  float d = 0.0f;
};

}  // namespace

namespace {

// The hull of points sorted by x, then y, into `chain`; `points` loses its repeats.
void sorted_hull(std::vector<Point>& points, std::vector<Point>& chain) {
  points.erase(std::unique(points.begin(), points.end(), [](Point p, Point q) { return p.x == q.x && p.y == q.y; }),
               points.end());
  chain.clear();
  if (points.size() <= 3) {
    chain.assign(points.begin(), points.end());
    return;
  }
  for (const Point p : points) {
    while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), p) <= 0.0f) chain.pop_back();
    chain.push_back(p);
  }
  const size_t first_chain = chain.size();
  for (size_t k = points.size() - 1; k-- > 0;) {
    const Point p = points[k];
    while (chain.size() > first_chain && cross(chain[chain.size() - 2], chain.back(), p) <= 0.0f) chain.pop_back();
    chain.push_back(p);
  }
  chain.pop_back();
}

}  // namespace

void hull(std::vector<Point>& points, std::vector<Point>& out) {
  // Points that compare equal have the same bits, so an unstable sort orders them as a
  // stable one would.
  std::sort(points.begin(), points.end(), [](Point p, Point q) {
    const int cx = total_cmp(p.x, q.x);
    return cx != 0 ? cx < 0 : total_cmp(p.y, q.y) < 0;
  });
  sorted_hull(points, out);
}

std::vector<Point> hull(std::vector<Point> points) {
  std::vector<Point> out;
  hull(points, out);
  return out;
}

namespace {

// Drops the vertex of the smallest triangle with its neighbours until four are left.
Quad reduce_to_quad(std::vector<Point>& polygon) {
  while (polygon.size() > 4) {
    const size_t n = polygon.size();
    size_t weakest = 0;
    uint32_t weakest_bits = 0;
    for (size_t i = 0; i < n; ++i) {
      const Point prev = polygon[(i + n - 1) % n], cur = polygon[i], next = polygon[(i + 1) % n];
      const uint32_t bits = std::bit_cast<uint32_t>(std::fabs(cross(prev, next, cur)));
      if (i == 0 || bits < weakest_bits) {
        weakest = i;
        weakest_bits = bits;
      }
    }
    polygon.erase(polygon.begin() + static_cast<std::ptrdiff_t>(weakest));
  }
  return Quad{polygon[0], polygon[1], polygon[2], polygon[3]};
}

}  // namespace

std::optional<Quad> quad(std::vector<Point> polygon) {
  if (polygon.size() < 4) return std::nullopt;
  return reduce_to_quad(polygon);
}

std::optional<Quad> quad(std::span<const Point> polygon, std::vector<Point>& work) {
  if (polygon.size() < 4) return std::nullopt;
  work.assign(polygon.begin(), polygon.end());
  return reduce_to_quad(work);
}

std::optional<Quad> enclosing_quad(std::span<const Point> hull, bool& limited, float margin) {
  const size_t n = hull.size();
  if (n < 4) return std::nullopt;

  // The longest edges, ties to the earlier edge, kept longest first, then put back in
  // hull order.
  std::array<size_t, kEnclosingEdges> edges{};
  std::array<float, kEnclosingEdges> kept_lengths{};
  size_t count = 0;
  for (size_t k = 0; k < n; ++k) {
    const Point p = hull[k], q = hull[(k + 1) % n];
    const float length = std::hypot(q.x - p.x, q.y - p.y);
    if (count == kEnclosingEdges && total_cmp(length, kept_lengths[count - 1]) <= 0) continue;
    size_t at = count < kEnclosingEdges ? count++ : count - 1;
    for (; at > 0 && total_cmp(length, kept_lengths[at - 1]) > 0; --at) {
      edges[at] = edges[at - 1];
      kept_lengths[at] = kept_lengths[at - 1];
    }
    edges[at] = k;
    kept_lengths[at] = length;
  }
  if (n > kEnclosingEdges) limited = true;
  std::sort(edges.begin(), edges.begin() + std::ptrdiff_t(count));

  std::array<Line, kEnclosingEdges> lines{};
  for (size_t k = 0; k < count; ++k) {
    const Point p = hull[edges[k]], q = hull[(edges[k] + 1) % n];
    Line& line = lines[k];
    line.a = p.y - q.y;
    line.b = q.x - p.x;
    line.d = line.a * p.x + line.b * p.y - (std::fabs(line.a) + std::fabs(line.b)) * margin;
  }

  // Corner of every ordered pair of lines and the lines it lies outside of.
  struct Corner {
    Point at{};
    uint16_t violations = 0;
    bool exists = false;
  };
  std::array<std::array<Corner, kEnclosingEdges>, kEnclosingEdges> corners{};
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < count; ++j) {
      if (i == j) continue;
      const Line& li = lines[i];
      const Line& lj = lines[j];
      const float det = lj.b * li.a - li.b * lj.a;
      if (std::fabs(det) < 1e-5f) continue;
      Corner& c = corners[i][j];
      c.at.x = (lj.b * li.d - lj.d * li.b) / det;
      c.at.y = (li.a * lj.d - li.d * lj.a) / det;
      c.exists = true;
      for (size_t k = 0; k < count; ++k) {
        if (lines[k].a * c.at.x + lines[k].b * c.at.y < lines[k].d - 0.02f) c.violations |= uint16_t(1u << k);
      }
    }
  }

  std::optional<Quad> best;
  float best_area = 0.0f;
  for (size_t p = 0; p < count; ++p) {
    for (size_t q = p + 1; q < count; ++q) {
      for (size_t r = q + 1; r < count; ++r) {
        for (size_t s = r + 1; s < count; ++s) {
          const uint16_t chosen = uint16_t((1u << p) | (1u << q) | (1u << r) | (1u << s));
          const Corner* cs[4] = {&corners[p][q], &corners[q][r], &corners[r][s], &corners[s][p]};
          bool ok = true;
          for (const Corner* c : cs) ok = ok && c->exists && (c->violations & chosen) == 0;
          if (!ok) continue;
          const Point c0 = cs[0]->at, c1 = cs[1]->at, c2 = cs[2]->at, c3 = cs[3]->at;
          const float area = 0.5f * ((c0.x * c1.y - c1.x * c0.y) + (c1.x * c2.y - c2.x * c1.y) +
                                     (c2.x * c3.y - c3.x * c2.y) + (c3.x * c0.y - c0.x * c3.y));
          if (area > 0.0f && (!best || area < best_area)) {
            best = Quad{c0, c1, c2, c3};
            best_area = area;
          }
        }
      }
    }
  }
  return best;
}

}  // namespace barcode_multiformat::dm_detect

// ---------------------------------------------------------------------------------------
// Candidate search

namespace barcode_multiformat::dm_detect {

namespace {

constexpr size_t kMinRunCap = 16'384;
constexpr size_t kMaxRunCap = 262'144;
constexpr size_t kMinComponentWidth = 9;
constexpr size_t kMinComponentHeight = 7;
constexpr size_t kMinComponentPixels = 30;
constexpr float kMaxFill = 0.92f;
constexpr size_t kWorkCap = 100;
constexpr size_t kMaxCandidates = 200;
constexpr size_t kNone = SIZE_MAX;

// The size filter: wide, tall and large enough, and not a solid block.
bool sized(const Component& c) {
  const size_t width = c.max_x - c.min_x + 1, height = c.max_y - c.min_y + 1;
  if (width < kMinComponentWidth || c.pixels < kMinComponentPixels || height < kMinComponentHeight) return false;
  return float(c.pixels) / float(width * height) <= kMaxFill;
}

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Minimum-area rectangle over the hull's edge directions.
std::optional<Quad> min_area_rectangle(std::span<const Point> hull) {
  const size_t n = hull.size();
  if (n < 4) return std::nullopt;
  float best = std::numeric_limits<float>::infinity();
  std::optional<Quad> out;
  for (size_t i = 0; i < n; ++i) {
    const Point p = hull[i], q = hull[(i + 1) % n];
    const float length = std::hypot(q.x - p.x, q.y - p.y);
    if (!(length >= 1e-5f)) continue;
    const float dx = (q.x - p.x) / length, dy = (q.y - p.y) / length;
    float a_min = std::numeric_limits<float>::infinity(), a_max = -a_min, b_min = a_min, b_max = -a_min;
    for (const Point v : hull) {
      const float a = dx * v.x + dy * v.y, b = dx * v.y - dy * v.x;
      a_min = std::min(a_min, a);
      a_max = std::max(a_max, a);
      b_min = std::min(b_min, b);
      b_max = std::max(b_max, b);
    }
    const float area = (a_max - a_min) * (b_max - b_min);
    if (area < best) {
      best = area;
      auto back = [&](float a, float b) { return Point{a * dx - b * dy, a * dy + b * dx}; };
      out = Quad{back(a_min, b_min), back(a_max, b_min), back(a_max, b_max), back(a_min, b_max)};
    }
  }
  return out;
}

}  // namespace

namespace {

// Rows of the flood fill's mask of pending pixels (dark and not yet filled): one bit a
// pixel, bit x % 64 of word x / 64; the bits past the row's width stay clear.
constexpr size_t kWordBits = 64;

// Bit mask of the non-zero bytes of one row of `width` bytes.
void pack_row(const uint8_t* row, size_t width, uint64_t* words) {
  size_t x = 0, k = 0;
  for (; x + kWordBits <= width; x += kWordBits, ++k) {
    uint64_t word = 0;
#if defined(__SSE2__)
    for (size_t b = 0; b < kWordBits; b += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + b));
      const uint32_t zero = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
      word |= uint64_t(~zero & 0xFFFFu) << b;
    }
#else
    for (size_t b = 0; b < kWordBits; ++b) word |= uint64_t(row[x + b] != 0) << b;
#endif
    words[k] = word;
  }
  if (x < width) {
    uint64_t word = 0;
    for (size_t b = 0; x + b < width; ++b) word |= uint64_t(row[x + b] != 0) << b;
    words[k] = word;
  }
}

// The first set bit at or after `from` and before `end`; `end` when there is none.
size_t next_set(const uint64_t* words, size_t from, size_t end) {
  if (from >= end) return end;
  size_t k = from / kWordBits;
  uint64_t word = words[k] & (~uint64_t{0} << (from % kWordBits));
  const size_t last = (end - 1) / kWordBits;
  while (word == 0) {
    if (k == last) return end;
    word = words[++k];
  }
  return std::min(end, k * kWordBits + size_t(std::countr_zero(word)));
}

// The first clear bit at or after `from` (a set bit at `from` expected), or `width`.
size_t next_clear(const uint64_t* words, size_t from, size_t width) {
  const size_t count = (width + kWordBits - 1) / kWordBits;
  size_t k = from / kWordBits;
  uint64_t word = ~words[k] & (~uint64_t{0} << (from % kWordBits));
  while (word == 0) {
    if (++k == count) return width;
    word = ~words[k];
  }
  return std::min(width, k * kWordBits + size_t(std::countr_zero(word)));
}

// The start of the run of set bits that ends just before `to` (`to` when bit to − 1 is clear).
size_t run_start(const uint64_t* words, size_t to) {
  if (to == 0) return 0;
  size_t k = to / kWordBits;
  const size_t bit = to % kWordBits;
  uint64_t word = bit == 0 ? 0 : ~words[k] & (~uint64_t{0} >> (kWordBits - bit));
  if (bit == 0) {
    if (k == 0) return 0;
    word = ~words[--k];
  }
  while (word == 0) {
    if (k == 0) return 0;
    word = ~words[--k];
  }
  return k * kWordBits + (kWordBits - size_t(std::countl_zero(word)));
}

// Clears bits [first, last].
void clear_bits(uint64_t* words, size_t first, size_t last) {
  const size_t k0 = first / kWordBits, k1 = last / kWordBits;
  const uint64_t head = ~uint64_t{0} << (first % kWordBits);
  const uint64_t tail = ~uint64_t{0} >> (kWordBits - 1 - last % kWordBits);
  if (k0 == k1) {
    words[k0] &= ~(head & tail);
    return;
  }
  words[k0] &= ~head;
  for (size_t k = k0 + 1; k < k1; ++k) words[k] = 0;
  words[k1] &= ~tail;
}

}  // namespace

size_t CandidateSearch::find(RunLabels& labels, size_t record) {
  std::vector<Component>& records = labels.records;
  size_t root = record;
  while (records[root].parent != root) root = records[root].parent;
  while (records[record].parent != root) {
    const size_t next = records[record].parent;
    records[record].parent = root;
    record = next;
  }
  return root;
}

size_t CandidateSearch::unite(RunLabels& labels, size_t a, size_t b) {
  if (a == b) return a;
  std::vector<Component>& records = labels.records;
  std::vector<size_t>& spans = labels.record_spans;
  // The root with more spans stays; on a tie the one with the smaller first pixel.
  const bool keep_a = spans[a] != spans[b] ? spans[a] > spans[b] : records[a].first_pixel < records[b].first_pixel;
  const size_t root = keep_a ? a : b, child = keep_a ? b : a;
  Component& r = records[root];
  const Component& c = records[child];
  r.first_pixel = std::min(r.first_pixel, c.first_pixel);
  r.pixels += c.pixels;
  r.min_x = std::min(r.min_x, c.min_x);
  r.max_x = std::max(r.max_x, c.max_x);
  r.min_y = std::min(r.min_y, c.min_y);
  r.max_y = std::max(r.max_y, c.max_y);
  spans[root] += spans[child];
  records[child].parent = root;
  return root;
}

void CandidateSearch::add_run(RunLabels& labels, size_t y, size_t start, size_t end, size_t width) {
  std::vector<Run>& runs = labels.runs;
  // Previous-row runs [s, e) touch [start, end) when s ≤ end and e ≥ start.
  while (labels.next_above < labels.above_end && runs[labels.next_above].end < start) ++labels.next_above;
  size_t record = kNone;
  for (size_t j = labels.next_above; j < labels.above_end && runs[j].start <= end; ++j) {
    const size_t root = find(labels, runs[j].record);
    record = record == kNone ? root : unite(labels, record, root);
  }
  if (record == kNone) {
    record = labels.records.size();
    Component c;
    c.parent = record;
    c.first_pixel = y * width + start;
    c.pixels = end - start;
    c.min_x = start;
    c.max_x = end - 1;
    c.min_y = c.max_y = y;
    c.first_span = Span{y, start, end};
    labels.records.push_back(std::move(c));
    labels.record_spans.push_back(1);
  } else {
    Component& c = labels.records[record];
    c.pixels += end - start;
    c.min_x = std::min(c.min_x, start);
    c.max_x = std::max(c.max_x, end - 1);
    c.max_y = std::max(c.max_y, y);
    ++labels.record_spans[record];
  }
  runs.push_back(Run{start, end, record});
}

void CandidateSearch::label_runs(size_t width, size_t height, bool dark, bool light) {
  const size_t words = (width + kWordBits - 1) / kWordBits;
  for (RunLabels& labels : labels_) {
    labels.runs.clear();
    labels.records.clear();
    labels.record_spans.clear();
    labels.row_first_run.assign(height + 1, 0);
    labels.next_above = labels.above_end = 0;
  }
  RunLabels& dark_labels = labels_[0];
  RunLabels& light_labels = labels_[1];
  for (size_t y = 0; y < height; ++y) {
    for (RunLabels& labels : labels_) {
      labels.row_first_run[y] = labels.runs.size();
      labels.next_above = y == 0 ? 0 : labels.row_first_run[y - 1];
      labels.above_end = labels.runs.size();
    }
    // The row's dark and light runs alternate: each is the other colour's gap.
    const uint64_t* row = pending_.data() + y * words;
    for (size_t x = 0; x < width;) {
      if (row[x / kWordBits] >> (x % kWordBits) & 1u) {
        const size_t end = next_clear(row, x, width);
        if (dark) add_run(dark_labels, y, x, end, width);
        x = end;
      } else {
        const size_t end = next_set(row, x, width);
        if (light) add_run(light_labels, y, x, end, width);
        x = end;
      }
    }
  }
  for (RunLabels& labels : labels_) labels.row_first_run[height] = labels.runs.size();
}

// Components of the run-based labelling that pass the size filter, with their per-row
// extents gathered from the runs.
void CandidateSearch::gather_run_components(RunLabels& labels) {
  const std::vector<Component>& records = labels.records;
  slot_of_record_.assign(records.size(), kNone);
  size_t rows_total = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].parent != i || !sized(records[i])) continue;
    slot_of_record_[i] = components_.size();
    Component c = records[i];
    c.spans = {};
    components_.push_back(c);
    rows_total += records[i].max_y - records[i].min_y + 1;
  }
  if (components_.empty()) return;
  // Per component, one (leftmost, rightmost end) pair per row of its bounding box.
  std::vector<size_t>& offset = component_rows_;
  offset.resize(components_.size());
  size_t at = 0;
  for (size_t s = 0; s < components_.size(); ++s) {
    offset[s] = at;
    at += components_[s].max_y - components_[s].min_y + 1;
  }
  row_extents_.assign(2 * rows_total, 0);
  for (size_t s = 0; s < components_.size(); ++s) {
    for (size_t r = 0; r <= components_[s].max_y - components_[s].min_y; ++r) {
      row_extents_[2 * (offset[s] + r)] = SIZE_MAX;
    }
  }
  const size_t rows = labels.row_first_run.size() - 1;
  for (size_t y = 0; y < rows; ++y) {
    for (size_t k = labels.row_first_run[y]; k < labels.row_first_run[y + 1]; ++k) {
      const size_t slot = slot_of_record_[find(labels, labels.runs[k].record)];
      if (slot == kNone) continue;
      size_t* e = &row_extents_[2 * (offset[slot] + y - components_[slot].min_y)];
      e[0] = std::min(e[0], labels.runs[k].start);
      e[1] = std::max(e[1], labels.runs[k].end);
    }
  }
  for (size_t s = 0; s < components_.size(); ++s) {
    const Component& c = components_[s];
    const size_t first = span_pool_.size();
    for (size_t r = 0; r <= c.max_y - c.min_y; ++r) {
      const size_t* e = &row_extents_[2 * (offset[s] + r)];
      if (e[0] != SIZE_MAX) span_pool_.push_back(Span{c.min_y + r, e[0], e[1]});
    }
    span_ranges_.emplace_back(first, span_pool_.size() - first);
  }
}

void CandidateSearch::bind_spans() {
  for (size_t s = 0; s < components_.size(); ++s) {
    const auto [first, count] = span_ranges_[s];
    components_[s].spans = std::span<const Span>(span_pool_.data() + first, count);
  }
}


// The flood fill by spans over a bit mask of the pixels still to fill: a pixel is pending
// when it is dark and unvisited, so one bit answers both questions, and the stretches of
// a row are found a word at a time.
void CandidateSearch::pack(std::span<const uint8_t> image, size_t width, size_t height) {
  const size_t words = (width + kWordBits - 1) / kWordBits;
  pending_.resize(words * height);
  for (size_t y = 0; y < height; ++y) pack_row(image.data() + y * width, width, pending_.data() + y * words);
}

// Whether the run-based labelling's work stays within its cap, for the dark pixels and
// for the light ones: at most `cap` runs in all, and after a quarter and after half of
// the rows at most 5/4 of their share of it.
std::array<bool, 2> CandidateSearch::runs_within_cap(size_t width, size_t height) const {
  const size_t words = (width + kWordBits - 1) / kWordBits;
  const size_t cap = std::clamp<size_t>(width * height / 16, kMinRunCap, kMaxRunCap);
  const uint64_t quarter = (uint64_t(height) + 3) / 4, half = (uint64_t(height) + 1) / 2;
  // The light pixels are the clear bits before the row's end.
  const uint64_t last_word = width % kWordBits == 0 ? ~uint64_t{0} : (uint64_t{1} << (width % kWordBits)) - 1;
  std::array<bool, 2> within = {true, true};
  std::array<uint64_t, 2> runs = {0, 0};
  for (size_t y = 0; y < height && (within[0] || within[1]); ++y) {
    // A run starts at every pixel of its colour whose left neighbour in the row is not.
    const uint64_t* row = pending_.data() + y * words;
    uint64_t carry = 0, light_carry = 0;
    for (size_t k = 0; k < words; ++k) {
      const uint64_t light = ~row[k] & (k + 1 == words ? last_word : ~uint64_t{0});
      runs[0] += uint64_t(std::popcount(row[k] & ~((row[k] << 1) | carry)));
      runs[1] += uint64_t(std::popcount(light & ~((light << 1) | light_carry)));
      carry = row[k] >> (kWordBits - 1);
      light_carry = light >> (kWordBits - 1);
    }
    const uint64_t rows_done = y + 1;
    for (size_t c = 0; c < 2; ++c) {
      if (runs[c] > cap) within[c] = false;
      if ((rows_done == quarter || rows_done == half) &&
          4 * uint64_t(height) * runs[c] > 5 * uint64_t(cap) * rows_done)
        within[c] = false;
    }
  }
  return within;
}

void CandidateSearch::label_flood(size_t width, size_t height, std::vector<uint64_t>& mask) {
  const size_t words = (width + kWordBits - 1) / kWordBits;
  leftmost_.assign(height, width);
  rightmost_.assign(height, 0);
  for (size_t sy = 0; sy < height; ++sy) {
    uint64_t* seed_row = mask.data() + sy * words;
    for (size_t sx = next_set(seed_row, 0, width); sx < width; sx = next_set(seed_row, sx, width)) {
      // Every row above the seed's is filled already, and so is its row left of the seed:
      // a seed run with no pending pixel on the row below (from one column left of it to
      // one right) is a component of one row, which the size filter drops.
      const size_t seed_end = next_clear(seed_row, sx, width);
      if (sy + 1 == height || next_set(seed_row + words, sx == 0 ? 0 : sx - 1, std::min(width, seed_end + 1)) ==
                                  std::min(width, seed_end + 1)) {
        clear_bits(seed_row, sx, seed_end - 1);
        sx = seed_end;
        continue;
      }
      Component c;
      c.first_pixel = sy * width + sx;
      c.min_x = c.min_y = SIZE_MAX;
      // A stretch is taken (cleared and counted) when it is found, so that each one is
      // on the stack once; the component's records do not depend on the order.
      auto take = [&](size_t y, size_t first, size_t last) {
        clear_bits(mask.data() + y * words, first, last);
        c.pixels += last - first + 1;
        c.min_x = std::min(c.min_x, first);
        c.max_x = std::max(c.max_x, last);
        c.min_y = std::min(c.min_y, y);
        c.max_y = std::max(c.max_y, y);
        leftmost_[y] = std::min(leftmost_[y], first);
        rightmost_[y] = std::max(rightmost_[y], last);
        fill_stack_.push_back(Stretch{y, first, last});
      };
      fill_stack_.clear();
      take(sy, sx, seed_end - 1);
      while (!fill_stack_.empty()) {
        const Stretch s = fill_stack_.back();
        fill_stack_.pop_back();
        // Neighbour rows from one column left of the stretch to one right of it: every
        // pending stretch that starts or reaches into that range (none above the seed's row).
        const size_t from = s.first == 0 ? 0 : s.first - 1;
        const size_t to = std::min(width, s.last + 2);
        for (int pass = 0; pass < 2; ++pass) {
          if (pass == 0 && s.row <= sy) continue;
          if (pass == 1 && s.row + 1 == height) continue;
          const size_t ny = pass == 0 ? s.row - 1 : s.row + 1;
          const uint64_t* near = mask.data() + ny * words;
          for (size_t cx = next_set(near, from, to); cx < to;) {
            const size_t first = run_start(near, cx), end = next_clear(near, cx, width);
            take(ny, first, end - 1);
            cx = next_set(near, end, to);
          }
        }
      }
      // An 8-connected component covers every row of its bounding box.
      if (sized(c)) {
        const size_t first = span_pool_.size();
        for (size_t y = c.min_y; y <= c.max_y; ++y) span_pool_.push_back(Span{y, leftmost_[y], rightmost_[y] + 1});
        span_ranges_.emplace_back(first, span_pool_.size() - first);
        c.first_span = span_pool_[first];
        c.parent = components_.size();
        components_.push_back(c);
      }
      std::fill(leftmost_.begin() + std::ptrdiff_t(c.min_y), leftmost_.begin() + std::ptrdiff_t(c.max_y) + 1, width);
      std::fill(rightmost_.begin() + std::ptrdiff_t(c.min_y), rightmost_.begin() + std::ptrdiff_t(c.max_y) + 1, 0);
    }
  }
}

CandidateList CandidateSearch::run(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                   Labelling labelling) {
  CandidateList out;
  run(image, width, height, out, labelling);
  return out;
}

bool CandidateSearch::pack_checked(std::span<const uint8_t> image, uint64_t width, uint64_t height) {
  components_.clear();
  span_pool_.clear();
  span_ranges_.clear();
  used_flood_fill_ = false;
  if (width == 0 || height == 0) return false;
  const auto pixels = dravik::numeric::checked_mul<uint64_t>(width, height);
  if (!pixels || image.size() < *pixels) return false;
  pack(image.first(size_t(*pixels)), size_t(width), size_t(height));
  return true;
}

void CandidateSearch::run(std::span<const uint8_t> image, uint64_t width, uint64_t height, CandidateList& out,
                          Labelling labelling) {
  out.quads.clear();
  out.cut = false;
  if (!pack_checked(image, width, height)) return;
  const size_t w = size_t(width), h = size_t(height);
  // Both labellings read the image as a bit mask; the automatic choice counts its runs
  // first and starts the run-based labelling only where it stays within its cap.
  const bool use_runs = labelling == Labelling::Runs || (labelling == Labelling::Automatic && runs_within_cap(w, h)[0]);
  if (use_runs) label_runs(w, h, true, false);
  deliver(w, h, use_runs ? &labels_[0] : nullptr, pending_, out);
}

void CandidateSearch::run_both(std::span<const uint8_t> image, uint64_t width, uint64_t height, CandidateList& dark,
                               CandidateList& light) {
  for (CandidateList* list : {&dark, &light}) {
    list->quads.clear();
    list->cut = false;
  }
  if (!pack_checked(image, width, height)) return;
  const size_t w = size_t(width), h = size_t(height);
  const std::array<bool, 2> use_runs = runs_within_cap(w, h);
  if (!use_runs[1]) {
    // The light pixels' own mask for their flood fill, taken before a dark one clears bits.
    const size_t words = (w + kWordBits - 1) / kWordBits;
    const uint64_t last_word = w % kWordBits == 0 ? ~uint64_t{0} : (uint64_t{1} << (w % kWordBits)) - 1;
    light_pending_.resize(pending_.size());
    for (size_t i = 0; i < pending_.size(); ++i)
      light_pending_[i] = ~pending_[i] & (i % words + 1 == words ? last_word : ~uint64_t{0});
  }
  if (use_runs[0] || use_runs[1]) label_runs(w, h, use_runs[0], use_runs[1]);
  deliver(w, h, use_runs[0] ? &labels_[0] : nullptr, pending_, dark);
  deliver(w, h, use_runs[1] ? &labels_[1] : nullptr, light_pending_, light);
}

void CandidateSearch::deliver(size_t w, size_t h, RunLabels* labels, std::vector<uint64_t>& mask,
                              CandidateList& out) {
  components_.clear();
  span_pool_.clear();
  span_ranges_.clear();
  used_flood_fill_ = labels == nullptr;
  if (labels) {
    gather_run_components(*labels);
  } else {
    if (stage_counter) dravik::numeric::saturating_increment(stage_counter->flood_fills);
    label_flood(w, h, mask);
  }
  bind_spans();

  // Survivors: the hull of the row extents' pixel centres must not be too full.
  survivors_.clear();
  hull_pool_.clear();
  for (size_t i = 0; i < components_.size(); ++i) {
    const Component& c = components_[i];
    // The ends of the row extents sorted by x, then y, as `hull` sorts them: the spans
    // run down the rows, so a stable counting sort on the column keeps the rows in order
    // within a column.
    column_starts_.assign(c.max_x - c.min_x + 2, 0);
    for (const Span& s : c.spans) {
      ++column_starts_[s.start - c.min_x + 1];
      ++column_starts_[s.end - 1 - c.min_x + 1];
    }
    for (size_t k = 1; k < column_starts_.size(); ++k) column_starts_[k] += column_starts_[k - 1];
    points_.resize(2 * c.spans.size());
    for (const Span& s : c.spans) {
      points_[column_starts_[s.start - c.min_x]++] = Point{float(s.start) + 0.5f, float(s.row) + 0.5f};
      points_[column_starts_[s.end - 1 - c.min_x]++] = Point{float(s.end - 1) + 0.5f, float(s.row) + 0.5f};
    }
    sorted_hull(points_, chain_);
    const std::vector<Point>& h_points = chain_;
    float perimeter = 0.0f, doubled = 0.0f;
    const size_t n = h_points.size();
    for (size_t k = 0; k < n; ++k) {
      const Point p = h_points[k], q = h_points[(k + 1) % n];
      perimeter += std::hypot(q.x - p.x, q.y - p.y);
      doubled += p.x * q.y - p.y * q.x;
    }
    if (float(c.pixels) > kMaxFill * std::fabs(doubled) * 0.5f + 0.5f * perimeter + 1.0f) continue;
    survivors_.push_back(Survivor{i, hull_pool_.size(), n});
    hull_pool_.insert(hull_pool_.end(), h_points.begin(), h_points.end());
  }
  // First pixels differ, so the order is total and needs no stable sort.
  std::sort(survivors_.begin(), survivors_.end(), [&](const Survivor& a, const Survivor& b) {
    const Component& ca = components_[a.component];
    const Component& cb = components_[b.component];
    return ca.pixels != cb.pixels ? ca.pixels > cb.pixels : ca.first_pixel < cb.first_pixel;
  });

  bool enclosing_limited = false;
  size_t counted = 0;
  for (const Survivor& s : survivors_) {
    const Component& c = components_[s.component];
    const std::span<const Point> hull(hull_pool_.data() + s.first_point, s.points);
    const size_t before = out.quads.size();
    if (auto r = min_area_rectangle(hull)) out.quads.push_back(*r);
    if (auto e = enclosing_quad(hull, enclosing_limited, 0.0f)) out.quads.push_back(*e);
    const auto q = quad(hull, chain_);
    if (q) out.quads.push_back(*q);
    const float x0 = float(c.min_x), y0 = float(c.min_y), x1 = float(c.max_x + 1), y1 = float(c.max_y + 1);
    out.quads.push_back(Quad{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}});
    counted += out.quads.size() - before;
    if (q) {
      const Quad& v = *q;
      auto add = [&](Point a, Point b) { return Point{a.x + b.x, a.y + b.y}; };
      auto sub = [&](Point a, Point b) { return Point{a.x - b.x, a.y - b.y}; };
      const Point c0 = sub(add(v[1], v[3]), v[2]), c1 = sub(add(v[0], v[2]), v[3]);
      const Point c2 = sub(add(v[1], v[3]), v[0]), c3 = sub(add(v[0], v[2]), v[1]);
      if (distance(c0, v[0]) >= 1.0f) out.quads.push_back(Quad{c0, v[1], v[2], v[3]});
      if (distance(c1, v[1]) >= 1.0f) out.quads.push_back(Quad{v[0], c1, v[2], v[3]});
      if (distance(c2, v[2]) >= 1.0f) out.quads.push_back(Quad{v[0], v[1], c2, v[3]});
      if (distance(c3, v[3]) >= 1.0f) out.quads.push_back(Quad{v[0], v[1], v[2], c3});
    }
    if (counted > kWorkCap) {
      out.cut = true;
      break;
    }
  }
  if (out.quads.size() > kMaxCandidates) {
    out.quads.resize(kMaxCandidates);
    out.cut = true;
  }
  if (enclosing_limited) out.cut = true;
}

CandidateList candidates(std::span<const uint8_t> image, uint64_t width, uint64_t height) {
  CandidateSearch search;
  return search.run(image, width, height);
}

}  // namespace barcode_multiformat::dm_detect

// ---------------------------------------------------------------------------------------
// Finder border, grid hypotheses and the detector

namespace barcode_multiformat::dm_detect {

namespace {

constexpr uint32_t kSolidEdge = 18;
constexpr uint32_t kFinderEdge = 15;
constexpr size_t kEdgeSamples = 24;
constexpr float kMinModulePx = 0.8f;
constexpr float kMinAspect = 0.65f;
constexpr float kMaxAspect = 1.55f;
constexpr std::array<float, 4> kExpansions = {0.0f, 0.25f, 0.5f, 1.0f};
constexpr float kMaxBorderRatio = 0.2f;
constexpr float kRegionBorderRatio = 0.08f;
constexpr size_t kTriesPerCandidate = 12;
constexpr int32_t kMaxTries = 800;
constexpr float kNearDetectionPx = 8.0f;
constexpr std::string_view kFormat = "DataMatrix";

// The index of the pixel under (x, y), or nothing outside the image (NaN included).
// Inside the image both coordinates are non-negative, so truncation is the floor.
inline std::optional<size_t> pixel_at(float x, float y, uint64_t width, uint64_t height) {
  if (!(x >= 0.0f) || !(y >= 0.0f) || !(x < float(width)) || !(y < float(height))) return std::nullopt;
  const uint64_t px = std::min<uint64_t>(dravik::numeric::to_index_saturating(x), width - 1);
  const uint64_t py = std::min<uint64_t>(dravik::numeric::to_index_saturating(y), height - 1);
  return size_t(py * width + px);
}

bool dark_at(std::span<const uint8_t> image, float x, float y, uint64_t width, uint64_t height, uint8_t dark) {
  const auto i = pixel_at(x, y, width, height);
  return i && *i < image.size() && image[*i] == dark;
}

// The closed-form map of the unit square onto (p0, p1, p2, p3); nothing when degenerate.
std::optional<SquareMap> square_map(Point p0, Point p1, Point p2, Point p3) {
  const float det = (p1.x - p2.x) * (p3.y - p2.y) - (p3.x - p2.x) * (p1.y - p2.y);
  if (!(std::fabs(det) >= 1e-7f)) return std::nullopt;
  const float sx = p0.x - p1.x + p2.x - p3.x, sy = p0.y - p1.y + p2.y - p3.y;
  const float g = (sx * (p3.y - p2.y) - (p3.x - p2.x) * sy) / det;
  const float h = ((p1.x - p2.x) * sy - sx * (p1.y - p2.y)) / det;
  SquareMap m;
  m.a = p1.x - p0.x + g * p1.x;
  m.b = p3.x - p0.x + h * p3.x;
  m.c = p0.x;
  m.d = p1.y - p0.y + g * p1.y;
  m.e = p3.y - p0.y + h * p3.y;
  m.f = p0.y;
  m.g = g;
  m.h = h;
  return m;
}

Point apply(const SquareMap& m, float s, float t) {
  const float w = m.g * s + m.h * t + 1.0f;
  return Point{(m.a * s + m.b * t + m.c) / w, (m.d * s + m.e * t + m.f) / w};
}

// Module (col, row) centre of a C × R grid under the map.
Point module_centre(const SquareMap& m, uint32_t col, uint32_t row, uint32_t cols, uint32_t rows) {
  return apply(m, (float(col) + 0.5f) / float(cols), (float(row) + 0.5f) / float(rows));
}

// The module centres (s, t) of the border of every symbol size and whether each should be
// dark, in the order the border test reads them: the clock modules that should be light
// (odd columns of the top row, even rows of the right column), the dark clock modules,
// then the finder L (bottom row, left column). The fractions are (k + 0.5) / n, the values
// that `module_centre` computes. The count and the refusal of the border test do not
// depend on the order of the samples; on the dark blobs most candidates are, the light
// clock modules fail soonest. Padded at the end so that a chunk may read past the last
// sample.
class BorderSamples {
 public:
  static constexpr uint32_t kPadding = 8;

  // The 2 · (rows + cols) samples of a symbol size, as columns.
  struct Border {
    const float* s;
    const float* t;
    const uint8_t* dark;
    uint32_t count;
  };

  static const BorderSamples& get() {
    static const BorderSamples samples;
    return samples;
  }
  // The samples of DM_SYMBOL_SIZES[i].
  Border of(size_t i) const {
    const size_t from = offsets_[i];
    return Border{s_.data() + from, t_.data() + from, dark_.data() + from, uint32_t(offsets_[i + 1] - from)};
  }

 private:
  BorderSamples() {
    for (size_t i = 0; i < datamatrix::kSymbolSizeCount; ++i) {
      offsets_[i] = s_.size();
      const uint32_t rows = datamatrix::DM_SYMBOL_SIZES[i].rows, cols = datamatrix::DM_SYMBOL_SIZES[i].cols;
      auto centre = [](uint32_t k, uint32_t n) { return (float(k) + 0.5f) / float(n); };
      auto add = [&](float s, float t, bool dark) {
        s_.push_back(s);
        t_.push_back(t);
        dark_.push_back(dark ? 1 : 0);
      };
      const float top = centre(0, rows), bottom = centre(rows - 1, rows);
      const float left = centre(0, cols), right = centre(cols - 1, cols);
      for (uint32_t k = 1; k < cols; k += 2) add(centre(k, cols), top, false);
      for (uint32_t k = 0; k < rows; k += 2) add(right, centre(k, rows), false);
      for (uint32_t k = 0; k < cols; k += 2) add(centre(k, cols), top, true);
      for (uint32_t k = 1; k < rows; k += 2) add(right, centre(k, rows), true);
      for (uint32_t k = 0; k < cols; ++k) add(centre(k, cols), bottom, true);
      for (uint32_t k = 0; k < rows; ++k) add(left, centre(k, rows), true);
    }
    offsets_[datamatrix::kSymbolSizeCount] = s_.size();
    s_.resize(s_.size() + kPadding, 0.0f);
    t_.resize(t_.size() + kPadding, 0.0f);
    dark_.resize(dark_.size() + kPadding, 0);
  }
  std::vector<float> s_, t_;
  std::vector<uint8_t> dark_;
  std::array<size_t, datamatrix::kSymbolSizeCount + 1> offsets_{};
};

// Bit j set when centre j of a chunk lies inside [0, fw) × [0, fh) (NaN outside), with
// the truncated coordinates of the centres inside in cx, cy and 0 for the others.
template <size_t kChunk>
uint32_t inside_mask(const std::array<float, kChunk>& xs, const std::array<float, kChunk>& ys, float fw, float fh,
                     std::array<int32_t, kChunk>& cx, std::array<int32_t, kChunk>& cy) {
  uint32_t inside = 0;
#if defined(__SSE2__)
  static_assert(kChunk % 4 == 0);
  const __m128 zero = _mm_setzero_ps(), w = _mm_set1_ps(fw), h = _mm_set1_ps(fh);
  for (size_t k = 0; k < kChunk; k += 4) {
    const __m128 x = _mm_loadu_ps(xs.data() + k), y = _mm_loadu_ps(ys.data() + k);
    const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmpge_ps(y, zero)),
                                 _mm_and_ps(_mm_cmplt_ps(x, w), _mm_cmplt_ps(y, h)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cx.data() + k), _mm_cvttps_epi32(_mm_and_ps(in, x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cy.data() + k), _mm_cvttps_epi32(_mm_and_ps(in, y)));
    inside |= uint32_t(_mm_movemask_ps(in)) << k;
  }
#else
  for (size_t j = 0; j < kChunk; ++j) {
    const bool in = xs[j] >= 0.0f && ys[j] >= 0.0f && xs[j] < fw && ys[j] < fh;
    inside |= uint32_t(in) << j;
    cx[j] = int32_t(in ? xs[j] : 0.0f);
    cy[j] = int32_t(in ? ys[j] : 0.0f);
  }
#endif
  return inside;
}

#if defined(__SSE2__)
// Sides below this let a pixel's index y · width + x be formed in 16-bit multiplies.
constexpr uint64_t kShortSide = uint64_t{1} << 15;

// inside_mask for an image of short sides, with the pixel indices of the centres inside
// (0 for the others) in place of their coordinates.
template <size_t kChunk>
uint32_t inside_indices(const std::array<float, kChunk>& xs, const std::array<float, kChunk>& ys, float fw, float fh,
                        uint64_t width, std::array<int32_t, kChunk>& index) {
  static_assert(kChunk % 4 == 0);
  uint32_t inside = 0;
  const __m128 zero = _mm_setzero_ps(), w = _mm_set1_ps(fw), h = _mm_set1_ps(fh);
  const __m128i stride = _mm_set1_epi32(static_cast<int32_t>(width));
  for (size_t k = 0; k < kChunk; k += 4) {
    const __m128 x = _mm_loadu_ps(xs.data() + k), y = _mm_loadu_ps(ys.data() + k);
    const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmpge_ps(y, zero)),
                                 _mm_and_ps(_mm_cmplt_ps(x, w), _mm_cmplt_ps(y, h)));
    // Both coordinates of a centre inside are below 2^15, so that each lane's high half is
    // zero and the pairwise 16-bit products sum to y · width.
    const __m128i cx = _mm_cvttps_epi32(_mm_and_ps(in, x)), cy = _mm_cvttps_epi32(_mm_and_ps(in, y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index.data() + k), _mm_add_epi32(_mm_madd_epi16(cy, stride), cx));
    inside |= uint32_t(_mm_movemask_ps(in)) << k;
  }
  return inside;
}
#endif

// Border mismatches of a grid under the map, read from `border` (the samples of its size);
// nothing when a sample leaves the image or the mismatches pass the limit. The centres are
// mapped exactly as `module_centre` maps them, a chunk at a time so that the divisions run
// side by side, and the limit is tested a chunk at a time: the count and the refusal do
// not depend on the order of the samples.
std::optional<uint32_t> border_mismatches(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                          const SquareMap& m, const BorderSamples::Border& border, uint32_t limit,
                                          uint8_t dark_byte) {
  constexpr uint32_t kChunk = BorderSamples::kPadding;
  constexpr uint64_t kExactFloat = uint64_t{1} << 24;
  const bool exact_floats = width <= kExactFloat && height <= kExactFloat;
#if defined(__SSE2__)
  const bool short_sides = width < kShortSide && height < kShortSide;
  const __m128 ma = _mm_set1_ps(m.a), mb = _mm_set1_ps(m.b), mc = _mm_set1_ps(m.c), md = _mm_set1_ps(m.d);
  const __m128 me = _mm_set1_ps(m.e), mf = _mm_set1_ps(m.f), mg = _mm_set1_ps(m.g), mh = _mm_set1_ps(m.h);
  const __m128 one = _mm_set1_ps(1.0f);
#endif
  const float fw = float(width), fh = float(height);
  const uint32_t n = border.count;
  uint32_t mismatches = 0;
  for (uint32_t at = 0; at < n; at += kChunk) {
    const float* s = border.s + at;
    const float* t = border.t + at;
    const uint8_t* dark = border.dark + at;
    std::array<float, kChunk> xs, ys;
#if defined(__SSE2__)
    // The sums and quotients of `apply`, four lanes at a time.
    for (uint32_t j = 0; j < kChunk; j += 4) {
      const __m128 vs = _mm_loadu_ps(s + j), vt = _mm_loadu_ps(t + j);
      const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(mg, vs), _mm_mul_ps(mh, vt)), one);
      const __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ma, vs), _mm_mul_ps(mb, vt)), mc);
      const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(md, vs), _mm_mul_ps(me, vt)), mf);
      _mm_storeu_ps(xs.data() + j, _mm_div_ps(x, w));
      _mm_storeu_ps(ys.data() + j, _mm_div_ps(y, w));
    }
#else
    for (uint32_t j = 0; j < kChunk; ++j) {
      const float w = m.g * s[j] + m.h * t[j] + 1.0f;
      xs[j] = (m.a * s[j] + m.b * t[j] + m.c) / w;
      ys[j] = (m.d * s[j] + m.e * t[j] + m.f) / w;
    }
#endif
    const uint32_t count = std::min(kChunk, n - at);
    const uint32_t wanted = ~((1u << count) - 1u);
#if defined(__SSE2__)
    if (short_sides) {
      std::array<int32_t, kChunk> index;
      if ((inside_indices(xs, ys, fw, fh, width, index) | wanted) != ~0u) return std::nullopt;
      uint32_t wrong = 0;
      for (uint32_t j = 0; j < count; ++j) wrong += uint32_t(uint8_t(image[size_t(index[j])] == dark_byte) != dark[j]);
      mismatches += wrong;
      if (mismatches > limit) return std::nullopt;
      continue;
    }
#endif
    if (exact_floats) {
      // Below 2^24 the sides are exact floats and a centre inside lies below them, so the
      // truncation is the pixel `pixel_at` gives.
      std::array<int32_t, kChunk> cx, cy;
      if ((inside_mask(xs, ys, fw, fh, cx, cy) | wanted) != ~0u) return std::nullopt;
      uint32_t wrong = 0;
      for (uint32_t j = 0; j < count; ++j)
        wrong += uint32_t(uint8_t(image[size_t(cy[j]) * width + size_t(cx[j])] == dark_byte) != dark[j]);
      mismatches += wrong;
      if (mismatches > limit) return std::nullopt;
      continue;
    }
    for (uint32_t j = 0; j < count; ++j) {
      const auto i = pixel_at(xs[j], ys[j], width, height);
      if (!i) return std::nullopt;
      if (uint8_t(image[*i] == dark_byte) != dark[j] && ++mismatches > limit) return std::nullopt;
    }
  }
  return mismatches;
}

// What the grid expansions of one symbol size compute from its sides alone, made once:
// for each expansion e, the offsets (1 + 2e / C) − 1 and (1 + 2e / R) − 1.
struct SizeTerms {
  std::array<float, kExpansions.size()> ex{}, ey{};
};

// The terms of DM_SYMBOL_SIZES[i] at index i.
const std::array<SizeTerms, datamatrix::kSymbolSizeCount>& size_terms() {
  static const std::array<SizeTerms, datamatrix::kSymbolSizeCount> terms = [] {
    std::array<SizeTerms, datamatrix::kSymbolSizeCount> t{};
    for (size_t i = 0; i < t.size(); ++i) {
      const uint32_t rows = datamatrix::DM_SYMBOL_SIZES[i].rows, cols = datamatrix::DM_SYMBOL_SIZES[i].cols;
      for (size_t e = 0; e < kExpansions.size(); ++e) {
        t[i].ex[e] = (1.0f + 2.0f * kExpansions[e] / float(cols)) - 1.0f;
        t[i].ey[e] = (1.0f + 2.0f * kExpansions[e] / float(rows)) - 1.0f;
      }
    }
    return t;
  }();
  return terms;
}

// Edge samples taken side by side.
constexpr size_t kEdgeChunk = 8;
static_assert(kEdgeSamples % kEdgeChunk == 0);

// Where along an edge its samples lie: sample k at (k + 0.2 + 0.6 · frac(k · 0.381966)) / 24.
const std::array<float, kEdgeSamples>& edge_fractions() {
  static const std::array<float, kEdgeSamples> fractions = [] {
    std::array<float, kEdgeSamples> p{};
    for (size_t k = 0; k < kEdgeSamples; ++k) {
      const float z = 0.381966f * float(k);
      p[k] = (float(k) + 0.2f + 0.6f * (z - std::trunc(z))) / 24.0f;
    }
    return p;
  }();
  return fractions;
}

// The grid corners held inside the image. Every module centre of a grid that is read
// lies inside the image (a grid with one outside is dropped), so the symbol does but for
// less than half a module; the corners, placed by the outward expansion that fits the
// border best, may reach a pixel or two beyond it.
Quad inside_image(Quad q, uint64_t width, uint64_t height) {
  for (Point& p : q) {
    p.x = std::clamp(p.x, 0.0f, float(width));
    p.y = std::clamp(p.y, 0.0f, float(height));
  }
  return q;
}

Point centre_of(const Quad& q) {
  return Point{(q[0].x + q[1].x + q[2].x + q[3].x) / 4.0f, (q[0].y + q[1].y + q[2].y + q[3].y) / 4.0f};
}

}  // namespace

std::array<uint32_t, 4> l_border_edges(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                       const Quad& q, uint8_t dark_byte) {
  std::array<uint32_t, 4> counts{};
  if (width == 0 || height == 0) return counts;
  const auto pixels = dravik::numeric::checked_mul<uint64_t>(width, height);
  if (!pixels || image.size() < *pixels) return counts;
  const Point c{q[0].x * 0.25f + q[1].x * 0.25f + q[2].x * 0.25f + q[3].x * 0.25f,
                q[0].y * 0.25f + q[1].y * 0.25f + q[2].y * 0.25f + q[3].y * 0.25f};
  const std::array<float, kEdgeSamples>& fractions = edge_fractions();
#if defined(__SSE2__)
  // Below 2^15 the sides are exact floats, as are the truncated coordinates of a sample
  // inside, which are the pixel `pixel_at` gives.
  const bool short_sides = width < kShortSide && height < kShortSide;
#endif
  for (size_t i = 0; i < 4; ++i) {
    const Point a = q[i], b = q[(i + 1) % 4];
    const Point t{c.x - (a.x + b.x) * 0.5f, c.y - (a.y + b.y) * 0.5f};
    const float delta = std::hypot(t.x, t.y);
    if (!(delta >= 1.0f)) return {};
    const std::array<float, 5> insets = {0.25f, 0.75f, 1.5f, delta * 0.03125f, delta / 12.0f};
    uint32_t best = 0;
    const float dx = b.x - a.x, dy = b.y - a.y;
    for (const float inset : insets) {
      const Point offset{inset * t.x / delta, inset * t.y / delta};
      // Bit j: whether sample `from` + j is dark, for a chunk of samples at a time.
      auto dark_chunk = [&](size_t from) {
        uint32_t dark = 0;
#if defined(__SSE2__)
        if (short_sides) {
          std::array<float, kEdgeChunk> xs, ys;
          const __m128 ax = _mm_set1_ps(a.x), ay = _mm_set1_ps(a.y), ux = _mm_set1_ps(dx), uy = _mm_set1_ps(dy);
          const __m128 ox = _mm_set1_ps(offset.x), oy = _mm_set1_ps(offset.y);
          for (size_t j = 0; j < kEdgeChunk; j += 4) {
            const __m128 p = _mm_loadu_ps(fractions.data() + from + j);
            _mm_storeu_ps(xs.data() + j, _mm_add_ps(_mm_add_ps(ax, _mm_mul_ps(p, ux)), ox));
            _mm_storeu_ps(ys.data() + j, _mm_add_ps(_mm_add_ps(ay, _mm_mul_ps(p, uy)), oy));
          }
          std::array<int32_t, kEdgeChunk> index;
          const uint32_t inside = inside_indices(xs, ys, float(width), float(height), width, index);
          for (size_t j = 0; j < kEdgeChunk; ++j) dark |= uint32_t(image[size_t(index[j])] == dark_byte) << j;
          return dark & inside;
        }
#endif
        for (size_t j = 0; j < kEdgeChunk; ++j) {
          const float p = fractions[from + j];
          const float x = a.x + p * dx + offset.x, y = a.y + p * dy + offset.y;
          dark |= uint32_t(dark_at(image, x, y, width, height, dark_byte)) << j;
        }
        return dark;
      };
      const uint32_t target = best < kFinderEdge ? kFinderEdge : kSolidEdge;
      uint32_t count = 0, dark = 0;
      for (size_t k = 0; k < kEdgeSamples; ++k) {
        if (count + uint32_t(kEdgeSamples - k) < target) break;
        if (k % kEdgeChunk == 0) dark = dark_chunk(k);
        count += (dark >> (k % kEdgeChunk)) & 1u;
        if (count >= kSolidEdge) break;
      }
      best = std::max(best, count);
      if (best >= kSolidEdge) break;
    }
    counts[i] = std::min(best, kSolidEdge);
  }
  return counts;
}

bool adjacent_solid_edges(const std::array<uint32_t, 4>& edges) {
  for (size_t i = 0; i < 4; ++i)
    if (edges[i] >= kSolidEdge && edges[(i + 1) % 4] >= kSolidEdge) return true;
  return false;
}

bool plausible_size(float len1, float len2, const datamatrix::SymbolSize& size) {
  const float rows = float(size.rows), cols = float(size.cols);
  if (!(len1 / cols >= kMinModulePx) || !(len2 / rows >= kMinModulePx)) return false;
  const float aspect = (len1 / len2) / (cols / rows);
  return aspect >= kMinAspect && aspect <= kMaxAspect;
}

void hypotheses(std::span<const uint8_t> image, uint64_t width, uint64_t height, const Quad& q,
                const std::array<uint32_t, 4>& edges, std::vector<Hypothesis>& out, uint8_t dark) {
  out.clear();
  const std::array<SizeTerms, datamatrix::kSymbolSizeCount>& terms = size_terms();
  const BorderSamples& samples = BorderSamples::get();
  for (uint8_t hand = 0; hand < 2; ++hand) {
    for (uint8_t r = 0; r < 4; ++r) {
      const Point m = q[r];
      const Point b = hand == 0 ? q[(r + 1) % 4] : q[(r + 3) % 4];
      const Point o = q[(r + 2) % 4];
      const Point d = hand == 0 ? q[(r + 3) % 4] : q[(r + 1) % 4];
      // The finder edges D–M and D–O.
      const uint32_t edge_dm = hand == 0 ? edges[(r + 3) % 4] : edges[r];
      const uint32_t edge_do = hand == 0 ? edges[(r + 2) % 4] : edges[(r + 1) % 4];
      if (edge_dm < kFinderEdge || edge_do < kFinderEdge) continue;
      const float len1 = std::hypot(b.x - m.x, b.y - m.y), len2 = std::hypot(d.x - m.x, d.y - m.y);
      const Point u{((b.x - m.x) + (o.x - d.x)) / 4.0f, ((b.y - m.y) + (o.y - d.y)) / 4.0f};
      const Point v{((d.x - m.x) + (o.x - b.x)) / 4.0f, ((d.y - m.y) + (o.y - b.y)) / 4.0f};
      for (size_t i = 0; i < datamatrix::DM_SYMBOL_SIZES.size(); ++i) {
        const datamatrix::SymbolSize& size = datamatrix::DM_SYMBOL_SIZES[i];
        if (!plausible_size(len1, len2, size)) continue;
        const SizeTerms& t = terms[i];
        const BorderSamples::Border border = samples.of(i);
        const uint32_t limit = 2 * (size.rows + size.cols) / 5;
        for (size_t e = 0; e < kExpansions.size(); ++e) {
          const float ex = t.ex[e], ey = t.ey[e];
          const Point m2{m.x - ex * u.x - ey * v.x, m.y - ex * u.y - ey * v.y};
          const Point b2{b.x + ex * u.x - ey * v.x, b.y + ex * u.y - ey * v.y};
          const Point o2{o.x + ex * u.x + ey * v.x, o.y + ex * u.y + ey * v.y};
          const Point d2{d.x - ex * u.x + ey * v.x, d.y - ex * u.y + ey * v.y};
          const auto map = square_map(m2, b2, o2, d2);
          if (!map) continue;
          const auto mismatches = border_mismatches(image, width, height, *map, border, limit, dark);
          if (!mismatches) continue;
          const float ratio = float(*mismatches) / float(2 * (size.rows + size.cols));
          if (!(ratio <= kMaxBorderRatio)) continue;
          out.push_back(Hypothesis{*map, &size, ratio, Quad{m2, b2, o2, d2}, hand, r, uint32_t(out.size())});
        }
      }
    }
  }
  // Stable by ratio: equal ratios keep the search order.
  std::sort(out.begin(), out.end(), [](const Hypothesis& a, const Hypothesis& b) {
    const int c = dravik::numeric::total_cmp(a.ratio, b.ratio);
    return c != 0 ? c < 0 : a.place < b.place;
  });
}

Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images) {
  CandidateSearch search;
  return detect(width, height, regions, images, search);
}

Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
             CandidateSearch& search) {
  Found found;
  if (width == 0 || height == 0) return found;
  const auto pixels = dravik::numeric::checked_mul<uint64_t>(width, height);
  if (!pixels) return found;
  const bool identical = images.local_equals_global();
  const std::array<size_t, 4> all = {0, 1, 2, 3};
  const std::array<size_t, 2> some = {0, 2};
  const std::span<const size_t> order = identical ? std::span<const size_t>(some) : std::span<const size_t>(all);

  CandidateSearch::DetectLists& lists = search.detect_lists();
  std::vector<Hypothesis>& hyps = lists.hypotheses;
  std::vector<uint8_t>& grid = lists.grid;
  std::vector<Point>& centres = lists.centres;
  centres.clear();
  int32_t tries = 0;
  for (const size_t index : order) {
    // Images 2 and 3 are the inverses of 0 and 1: their candidates come with those of
    // 0 and 1, and their pixels are read from them with the colours swapped.
    const bool inverse = index >= 2;
    const std::span<const uint8_t> image = images.get(inverse ? index - 2 : index);
    const uint8_t dark = inverse ? 0 : 1;
    if (image.size() < *pixels) continue;
    if (stage_counter) stage_counter->images.push_back(index);
    if (!inverse) search.run_both(image, width, height, lists.candidates[index], lists.candidates[index + 2]);
    const CandidateList& list = lists.candidates[index];
    if (list.cut) regions.limited = true;
    for (const Quad& q : list.quads) {
      const auto edges = l_border_edges(image, width, height, q, dark);
      if (!adjacent_solid_edges(edges)) continue;
      const Point centre = centre_of(q);
      bool near = false;
      for (const Point c : centres) near = near || std::hypot(centre.x - c.x, centre.y - c.y) < kNearDetectionPx;
      if (near) {
        if (stage_counter) dravik::numeric::saturating_increment(stage_counter->near_skips);
        continue;
      }
      hypotheses(image, width, height, q, edges, hyps, dark);
      if (hyps.size() > kTriesPerCandidate) regions.limited = true;
      const size_t count = std::min(hyps.size(), kTriesPerCandidate);
      for (size_t k = 0; k < count; ++k) {
        if (tries + 1 > kMaxTries) {
          found.limited = true;
          return found;
        }
        ++tries;
        if (stage_counter) dravik::numeric::saturating_increment(stage_counter->tries);
        const Hypothesis& hyp = hyps[k];
        const uint32_t rows = hyp.size->rows, cols = hyp.size->cols;
        grid.resize(size_t(rows) * cols);
        bool inside = true;
        for (uint32_t r = 0; r < rows && inside; ++r) {
          for (uint32_t c = 0; c < cols; ++c) {
            const Point p = module_centre(hyp.map, c, r, cols, rows);
            const auto i = pixel_at(p.x, p.y, width, height);
            if (!i) {
              inside = false;
              break;
            }
            grid[size_t(r) * cols + c] = uint8_t(image[*i] ^ dark ^ 1);
          }
        }
        if (!inside) continue;
        if (hyp.ratio <= kRegionBorderRatio) regions.add(kFormat, hyp.polygon, 1, 1.0f - hyp.ratio);
        auto payload = datamatrix::decode_matrix(grid, cols, rows, lists.decode);
        if (!payload) continue;
        Detection d;
        d.format = std::string(kFormat);
        d.text = std::move(payload->text);
        d.bytes = std::move(payload->bytes);
        d.structured_append = payload->structured_append;
        d.polygon = inside_image(hyp.polygon, width, height);
        d.support = 1;
        d.error = hyp.ratio;
        d.reader_initialization = payload->reader_initialization;
        d.gs1 = payload->gs1;
        centres.push_back(centre_of(hyp.polygon));
        found.detections.push_back(std::move(d));
        break;
      }
    }
  }
  return found;
}

}  // namespace barcode_multiformat::dm_detect
