#include "multiformat/qr_detect/driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/error.h"
#include "common/numeric.h"
#include "multiformat/qr_detect/finders.h"
#include "multiformat/qr_detect/partial.h"
#include "multiformat/qr_detect/single.h"

namespace barcode_multiformat::qr_detect {

namespace {

// Empties the call's lists and counters; its buffers keep their storage.
void begin_call(CallState& state) {
  state.detections.clear();
  state.used.clear();
  state.attempts = 0;
  state.bent_attempts = 0;
  state.bends = {};
  state.single_attempts = 0;
  state.single_refinements = 0;
  state.limited = false;
}

using dravik::numeric::total_cmp;

// Module size ratios of neighbours, side ratios and the largest |cos| of the corner.
constexpr float kMinNeighbourRatio = 0.35f;
constexpr float kMaxNeighbourRatio = 2.85f;
constexpr float kMinSideRatio = 0.4f;
constexpr float kMaxSideRatio = 2.5f;
constexpr float kMaxCornerCos = 0.55f;
constexpr float kMaxEstimate = 42.0f;

// Finder indices of a packed triple: 21 bits each.
constexpr unsigned kIndexBits = 21;
constexpr uint64_t kMaxPackedFinders = uint64_t{1} << kIndexBits;
constexpr uint64_t kIndexMask = kMaxPackedFinders - 1;

// Scored neighbour triples put in order before the first visits; each later block is
// twice the one before.
constexpr size_t kFirstScoredBlock = 256;

uint64_t pack(const Triple& t) {
  return uint64_t{t[0]} << (2 * kIndexBits) | uint64_t{t[1]} << kIndexBits | uint64_t{t[2]};
}

Triple unpack(uint64_t key) {
  return {static_cast<uint32_t>(key >> (2 * kIndexBits)), static_cast<uint32_t>(key >> kIndexBits & kIndexMask),
          static_cast<uint32_t>(key & kIndexMask)};
}

// An unsigned key whose order is total_cmp's order of floats.
uint32_t order_key(float v) {
  int32_t i = 0;
  std::memcpy(&i, &v, 4);
  i ^= static_cast<int32_t>(static_cast<uint32_t>(i >> 31) >> 1);
  return static_cast<uint32_t>(i) ^ 0x80000000u;
}

// The float of an order key: the key's bit mapping undone (it is its own inverse once
// the sign bit is back).
float from_order_key(uint32_t key) {
  int32_t i = static_cast<int32_t>(key ^ 0x80000000u);
  i ^= static_cast<int32_t>(static_cast<uint32_t>(i >> 31) >> 1);
  float v = 0.0f;
  std::memcpy(&v, &i, 4);
  return v;
}

float distance(const FinderCandidate& p, const FinderCandidate& q) { return std::hypot(p.x - q.x, p.y - q.y); }

// Score of a neighbour triple: low for equal module sizes, a right angle and short sides.
float triple_score(const FinderCandidate& a, const FinderCandidate& b, const FinderCandidate& c) {
  // The sides longest first in total_cmp's order, sorted as their order keys.
  const uint32_t ab = order_key(distance(a, b)), ac = order_key(distance(a, c)), bc = order_key(distance(b, c));
  const uint32_t high = std::max(ab, ac), low = std::min(ab, ac);
  const uint32_t middle = std::min(high, bc);
  const float l = from_order_key(std::max(high, bc)), m = from_order_key(std::max(middle, low));
  const float s = from_order_key(std::min(middle, low));
  const float cos = std::fabs(l * l - s * s - m * m) / std::max(2.0f * s * m, 1.0f);
  const float largest = std::max({a.module, b.module, c.module});
  const float smallest = std::min({a.module, b.module, c.module});
  const float mean = (a.module + b.module + c.module) / 3.0f;
  return 10.0f * (largest / smallest - 1.0f) + 30.0f * cos + ((s + m) / 2.0f) / mean;
}

// Sorts the packed neighbour triples ascending: a stable counting sort on each index,
// the last first, each index below n.
void sort_packed(TripleScratch& scratch, uint32_t n) {
  std::vector<uint64_t>& keys = scratch.neighbour_triples;
  std::vector<uint64_t>& buffer = scratch.sort_buffer;
  std::vector<uint32_t>& starts = scratch.sort_counts;
  buffer.resize(keys.size());
  for (const unsigned shift : {0u, kIndexBits, 2 * kIndexBits}) {
    starts.assign(size_t{n} + 1, 0);
    for (const uint64_t key : keys) ++starts[(key >> shift & kIndexMask) + 1];
    for (size_t v = 1; v <= n; ++v) starts[v] += starts[v - 1];
    for (const uint64_t key : keys) buffer[starts[key >> shift & kIndexMask]++] = key;
    keys.swap(buffer);
  }
}

// Whether the frame point p lies within 6 modules of an earlier detection's centre.
bool near_detection(Point p, float module, const std::vector<Detection>& detections) {
  const float limit = 6.0f * module;
  for (const Detection& d : detections) {
    const float cx = (d.polygon[0].x + d.polygon[1].x + d.polygon[2].x + d.polygon[3].x) / 4.0f;
    const float cy = (d.polygon[0].y + d.polygon[1].y + d.polygon[2].y + d.polygon[3].y) / 4.0f;
    const float dx = p.x - cx, dy = p.y - cy;
    if (dx * dx + dy * dy < limit * limit) return true;
  }
  return false;
}

// Two-finder recovery on every saved finder set.
bool recover_pairs(binarization::Images& images, uint64_t width, uint64_t height,
                   std::span<const std::pair<size_t, std::vector<FinderCandidate>>> saved, CallState& state,
                   regions::Regions& regions, partial::Scratch& scratch) {
  bool limited = false;
  for (const auto& [index, finders] : saved) {
    const std::span<const uint8_t> image = images.get(index);
    limited = partial::recover(image, image.size(), width, height, finders, state.detections, state.used, regions,
                               scratch) ||
              limited;
  }
  return limited;
}

}  // namespace

bool near_used(const FinderCandidate& f, const std::vector<FinderCandidate>& used) {
  for (const FinderCandidate& u : used) {
    const float module = std::isnan(f.module) ? u.module : std::min(f.module, u.module);
    if (distance(f, u) < 2.0f * module) return true;
  }
  return false;
}

bool for_each_triple(const std::vector<FinderCandidate>& finders, TripleScratch& scratch, TripleVisitor visit) {
  const uint32_t n = static_cast<uint32_t>(finders.size());
  const uint32_t m = std::min<uint32_t>(n, kFirstFinders);
  if (finders.size() >= kMaxPackedFinders) dravik::internal_error("for_each_triple: finder list too long");

  // The first stage needs no neighbour lists: they are built only when it runs out.
  for (uint32_t i = 0; i < m; ++i)
    for (uint32_t j = i + 1; j < m; ++j)
      for (uint32_t k = j + 1; k < m; ++k)
        if (!visit(Triple{i, j, k})) return false;

  // Neighbour triples, packed so that their order is the triples' lexicographic order.
  scratch.neighbour_triples.clear();
  // The finders' fields in columns, so that the ratio and distance of every pair with
  // finder i come out of one element-wise loop.
  scratch.xs.resize(n);
  scratch.ys.resize(n);
  scratch.modules.resize(n);
  scratch.distances.resize(n);
  scratch.ratios.resize(n);
  for (uint32_t j = 0; j < n; ++j) {
    scratch.xs[j] = finders[j].x;
    scratch.ys[j] = finders[j].y;
    scratch.modules[j] = finders[j].module;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const float xi = finders[i].x, yi = finders[i].y, mi = finders[i].module;
    const float* __restrict xs = scratch.xs.data();
    const float* __restrict ys = scratch.ys.data();
    const float* __restrict modules = scratch.modules.data();
    float* __restrict distances = scratch.distances.data();
    float* __restrict ratios = scratch.ratios.data();
    for (uint32_t j = 0; j < n; ++j) {
      ratios[j] = modules[j] / mi;
      const float dx = xi - xs[j], dy = yi - ys[j];
      distances[j] = dx * dx + dy * dy;
    }
    // Each neighbour as the total-order key of its distance above its index: the keys
    // are distinct and their order is (distance, index), so the nearest ones form one set.
    // Every finder's key is written and the count moves only over the neighbours.
    std::vector<uint64_t>& neighbours = scratch.neighbours;
    neighbours.resize(n);
    size_t count = 0;
    for (uint32_t j = 0; j < n; ++j) {
      neighbours[count] = uint64_t{order_key(distances[j])} << 32 | j;
      count += static_cast<size_t>((j != i) & (ratios[j] >= kMinNeighbourRatio) & (ratios[j] <= kMaxNeighbourRatio));
    }
    if (count > kMaxNeighbours) {
      std::nth_element(neighbours.begin(), neighbours.begin() + kMaxNeighbours,
                       neighbours.begin() + static_cast<ptrdiff_t>(count));
      count = kMaxNeighbours;
    }
    for (size_t p = 0; p < count; ++p) {
      for (size_t q = p + 1; q < count; ++q) {
        const uint32_t u = static_cast<uint32_t>(neighbours[p]), w = static_cast<uint32_t>(neighbours[q]);
        const uint32_t high = std::max(u, w), low = std::min(u, w);
        const Triple t = {std::min(i, low), std::max(std::min(i, high), low), std::max(i, high)};
        scratch.neighbour_triples.push_back(pack(t));
      }
    }
  }
  sort_packed(scratch, n);
  scratch.neighbour_triples.erase(std::unique(scratch.neighbour_triples.begin(), scratch.neighbour_triples.end()),
                                  scratch.neighbour_triples.end());
  // Ascending score, equal scores in triple order: the score's total-order key above the
  // triple's position.
  scratch.scored.clear();
  for (size_t k = 0; k < scratch.neighbour_triples.size(); ++k) {
    const Triple t = unpack(scratch.neighbour_triples[k]);
    const float score = triple_score(finders[t[0]], finders[t[1]], finders[t[2]]);
    scratch.scored.push_back(uint64_t{order_key(score)} << 32 | k);
  }
  // The keys are distinct, so taking the smallest ones in growing blocks gives the
  // sorted order while the cap usually stops the visits long before the end.
  std::vector<uint64_t>& scored = scratch.scored;
  for (size_t done = 0, block = kFirstScoredBlock; done < scored.size(); done += block, block *= 2) {
    const size_t end = std::min(scored.size(), done + block);
    if (end < scored.size()) {
      std::nth_element(scored.begin() + static_cast<ptrdiff_t>(done), scored.begin() + static_cast<ptrdiff_t>(end),
                       scored.end());
    }
    std::sort(scored.begin() + static_cast<ptrdiff_t>(done), scored.begin() + static_cast<ptrdiff_t>(end));
    for (size_t e = done; e < end; ++e) {
      const Triple t = unpack(scratch.neighbour_triples[scored[e] & 0xFFFFFFFFu]);
      if (t[2] >= m && !visit(t)) return false;
    }
    if (end == scored.size()) break;
  }
  if (n > kMaxExhaustiveFinders) return false;
  // Triples come in ascending packed order, so one pass along the neighbour list tells
  // which were visited already.
  const std::vector<uint64_t>& seen = scratch.neighbour_triples;
  size_t next = 0;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = i + 1; j < n; ++j)
      for (uint32_t k = std::max(j + 1, m); k < n; ++k) {
        const Triple t = {i, j, k};
        const uint64_t key = pack(t);
        while (next < seen.size() && seen[next] < key) ++next;
        if (next < seen.size() && seen[next] == key) continue;
        if (!visit(t)) return true;
      }
  return true;
}

VersionList version_candidates(float estimate) {
  VersionList list;
  const int64_t r = dravik::numeric::saturate_cast<int64_t>(std::round(estimate));
  for (const int64_t delta : {0, -1, 1, -2, 2}) {
    const int64_t v = r + delta;
    if (v >= 1 && v <= 40) list.versions[list.count++] = static_cast<unsigned>(v);
  }
  return list;
}

std::optional<TripleGeometry> triple_geometry(const FinderCandidate& a, const FinderCandidate& b,
                                              const FinderCandidate& c) {
  const float dab = distance(a, b), dac = distance(a, c), dbc = distance(b, c);
  // The corner faces the longest side; the others are taken in the cycle a → b → c.
  // The distances of the corner to the others are among the three (hypot ignores signs).
  const FinderCandidate *corner = nullptr, *before = nullptr, *after = nullptr;
  float to_before = 0.0f, to_after = 0.0f;
  auto at_least = [](float p, float q) { return total_cmp(p, q) >= 0; };
  if (at_least(dab, total_cmp(dac, dbc) >= 0 ? dac : dbc)) {
    corner = &c, after = &a, before = &b, to_after = dac, to_before = dbc;
  } else if (at_least(dac, dbc)) {
    corner = &b, after = &c, before = &a, to_after = dbc, to_before = dab;
  } else {
    corner = &a, after = &b, before = &c, to_after = dab, to_before = dac;
  }
  const Point cp{corner->x, corner->y};
  const float cross = (before->x - cp.x) * (after->y - cp.y) - (before->y - cp.y) * (after->x - cp.x);
  const FinderCandidate* right = cross > 0.0f ? before : after;
  const FinderCandidate* lower = cross > 0.0f ? after : before;

  const float rx = right->x - cp.x, ry = right->y - cp.y, lx = lower->x - cp.x, ly = lower->y - cp.y;
  const float cr = cross > 0.0f ? to_before : to_after, cl = cross > 0.0f ? to_after : to_before;
  const float ratio = cr / cl;
  if (!(ratio >= kMinSideRatio && ratio <= kMaxSideRatio)) return std::nullopt;
  const float cos = std::fabs(rx * lx + ry * ly) / (cr * cl);
  if (!(cos <= kMaxCornerCos)) return std::nullopt;
  const float u = (corner->module + right->module + lower->module) / 3.0f * 0.5f *
                  (std::max(std::fabs(rx), std::fabs(ry)) / cr + std::max(std::fabs(lx), std::fabs(ly)) / cl);
  if (!(cr >= 10.0f * u && cl >= 10.0f * u)) return std::nullopt;
  const float e = (((cr + cl) / 2.0f) / u + 7.0f - 17.0f) / 4.0f;
  if (!(e >= 0.0f && e <= kMaxEstimate)) return std::nullopt;
  return TripleGeometry{{corner, right, lower, &a, &b, &c}, u, e};
}

Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
             uint32_t level, bool additional, DriverStats* stats) {
  Scratch scratch;
  return detect(width, height, regions, images, level, additional, stats, scratch);
}

Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
             uint32_t level, bool additional, DriverStats* stats, Scratch& call_scratch) {
  CallState& state = call_scratch.state;
  begin_call(state);
  std::vector<std::pair<size_t, std::vector<FinderCandidate>>>& saved_lists = call_scratch.saved;
  size_t saved_count = 0;
  auto saved = [&] { return std::span<const std::pair<size_t, std::vector<FinderCandidate>>>(saved_lists).first(saved_count); };
  TripleScratch& scratch = call_scratch.triples;
  const bool extra = level >= 1;
  const size_t image_count = extra ? 6 : 4;
  std::optional<size_t> previous_start;  // detections at the start of the previous image
  auto finish = [&](Found found) {
    if (stats) {
      stats->attempts = std::min(state.attempts, kMaxAttempts);
      stats->bent_attempts = state.bent_attempts;
      stats->bends = state.bends;
    }
    return found;
  };
  if (width == 0 || height == 0) return finish({});

  for (size_t x = 0; x < image_count; ++x) {
    if ((x == 4 || x == 5) && !images.has_qr_contrast()) continue;
    if ((x == 1 || x == 3) && images.local_equals_global() && previous_start == state.detections.size()) continue;
    previous_start = state.detections.size();
    const uint64_t step = finder_row_step(height);
    // Named members rather than a structured binding: the lambdas below capture them.
    const auto image_and_runs = images.get_with_runs(x, step);
    const auto& image = image_and_runs.first;
    const auto& runs = image_and_runs.second;
    if (image.size() < width * height) continue;
    if (stats) {
      ++stats->images_searched;
      stats->image_indices.push_back(x);
    }
    if (saved_lists.size() == saved_count) saved_lists.emplace_back();
    std::vector<FinderCandidate>& finders = saved_lists[saved_count].second;
    if (finders_with_rows_into(image, width, height, &runs, call_scratch.finders, finders)) regions.limited = true;
    state.limited = single::recover(image, image.size(), width, height, finders, state.detections, state.used,
                                    state.single_attempts, state.single_refinements, state.ring_search,
                                    call_scratch.single) ||
                    state.limited;
    std::erase_if(finders, [&](const FinderCandidate& f) { return near_used(f, state.used); });
    if (finders.size() > kMaxExhaustiveFinders) regions.limited = true;

    bool cap = false;
    const bool exhaustive = for_each_triple(finders, scratch, [&](const Triple& t) {
      const FinderCandidate &a = finders[t[0]], &b = finders[t[1]], &c = finders[t[2]];
      if (near_used(a, state.used) || near_used(b, state.used) || near_used(c, state.used)) return true;
      const std::optional<TripleGeometry> g = triple_geometry(a, b, c);
      if (!g) return true;
      const Point mid{(g->order.right->x + g->order.lower->x) / 2.0f, (g->order.right->y + g->order.lower->y) / 2.0f};
      if (near_detection(mid, g->module, state.detections)) return true;
      for (const unsigned version : version_candidates(g->estimate)) {
        const AttemptOutcome outcome = try_version(image, width, height, g->order, version, state, regions, additional);
        if (outcome == AttemptOutcome::Decoded) return true;
        if (outcome == AttemptOutcome::CapReached) {
          cap = true;
          return false;
        }
      }
      return true;
    });
    if (cap) {
      partial::recover(image, image.size(), width, height, finders, state.detections, state.used, regions,
                       call_scratch.pairs);
      recover_pairs(images, width, height, saved(), state, regions, call_scratch.pairs);
      return finish({std::move(state.detections), true});
    }
    if (exhaustive && stats) ++stats->exhaustive_stages;
    saved_lists[saved_count].first = x;
    ++saved_count;
  }
  state.limited = recover_pairs(images, width, height, saved(), state, regions, call_scratch.pairs) || state.limited;
  return finish({std::move(state.detections), state.limited});
}

Found detect_with_recovery(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
                           uint32_t level, bool additional) {
  return detect(width, height, regions, images, level, additional, nullptr);
}

Found detect_with_recovery(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
                           uint32_t level, bool additional, Scratch& scratch) {
  return detect(width, height, regions, images, level, additional, nullptr, scratch);
}

}  // namespace barcode_multiformat::qr_detect
