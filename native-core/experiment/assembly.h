// Assembly of line observations into detections, shared by every engine that runs it:
// the read connectivity test between neighbouring lines (with its per-call cache), the
// unbudgeted assembly and the pieces of the budgeted one. Templates over the engine's
// observation, counter, detection and budget records.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/numeric.h"
#include "native-core/sampling.h"
#include "native-core/scan.h"

namespace barcode_research_core::experiment {

// The outcome of one sampled intermediate line: ok is false when its grey range is
// below 8 or the sample budget was short.
struct DensityResult {
  bool ok = false;
  uint64_t dark = 0;
  uint64_t light = 0;
};

// Sampling requests of connectivity tests and their results, for one assembly. Keys
// compare bit for bit; at most 4096 results are stored. Fixed storage, cleared in
// constant time.
class ConnectivityCache {
 public:
  struct Key {
    uint64_t axis = 0;
    double position = 0.0;
    double start = 0.0;
    double end = 0.0;
    uint64_t samples = 0;
  };

  static constexpr size_t kMaxEntries = 4096;

  // Forgets every entry (storage kept).
  void clear();
  const DensityResult* find(const Key& key) const;
  // Stores a result unless the cache is full or the key is present.
  void insert(const Key& key, const DensityResult& result);
  size_t size() const { return size_; }

 private:
  static constexpr size_t kSlots = 2 * kMaxEntries;
  struct Slot {
    uint64_t bits[5] = {};
    DensityResult result;
    uint32_t generation = 0;
  };
  static void key_bits(const Key& key, uint64_t (&bits)[5]);
  static size_t home(const uint64_t (&bits)[5]);

  std::vector<Slot> slots_;
  uint32_t generation_ = 1;
  size_t size_ = 0;
};

// A line coordinate pair projected to pixels: the unit point is (along, across) for axis
// 0 and (across, along) for axis 1; Geometry when the denominator is not finite or
// below 1e-9 in size or the point is not finite. Integer results are pixel centres.
sampling::Result<Point> point(const sampling::Transform& transform, uint64_t axis, double along, double across);

namespace assembly_detail {

inline constexpr double kMostOverlap = 0.8;
inline constexpr size_t kDensitySamples = 32;
inline constexpr size_t kSuspectSamples = 192;
inline constexpr uint64_t kMaxSteps = 4096;
inline constexpr double kMinRange = 8.0;
inline constexpr double kDarkShare = 0.35;
inline constexpr double kLightShare = 0.65;
inline constexpr uint64_t kMinEndCount = 6;
inline constexpr uint64_t kMinSuspectCount = 35;
inline constexpr double kMinSpan = 0.149999;

// The budget type of an unbudgeted connectivity test (always passed as null).
struct NoBudget {
  uint64_t checks = 0;
  uint64_t samples = 0;
};

// The projection of a point the engine sampled through this transform: cannot fail.
inline Point sampled_point(const sampling::Transform& t, uint64_t axis, double along, double across) {
  const auto p = point(t, axis, along, across);
  if (!p) dravik::internal_error("a sampled line point does not project");
  return *p;
}

}  // namespace assembly_detail

// Overlap of two intervals along a line (negative when apart).
template <class A, class B>
double overlap(const A& a, const B& b) {
  return std::min(a.end, b.end) - std::max(a.start, b.start);
}

// The overlap exceeds 0.8 of the longer interval (strictly).
template <class A, class B>
bool overlaps_most(const A& a, const B& b) {
  return overlap(a, b) > assembly_detail::kMostOverlap * std::max(a.end - a.start, b.end - b.start);
}

// The intervals share a stretch of positive length.
template <class A, class B>
bool intersect(const A& a, const B& b) {
  return std::max(a.start, b.start) < std::min(a.end, b.end);
}

// Spends one association check: false, with the truncation marked, when none is left.
template <class Budget, class Counters>
bool spend_check(Budget& budget, Counters& work) {
  if (budget.checks == 0) {
    work.association_truncated = 1;
    return false;
  }
  budget.checks -= 1;
  dravik::numeric::saturating_increment(work.association_checks);
  return true;
}

// One intermediate line between reads a and b at fraction t, k samples read at the
// nearest pixel: the count of dark and of light samples relative to its grey range.
// Samples are paid from the budget when one is given; results are cached.
template <class Observation, class Counters, class Budget>
DensityResult connected_density(const sampling::ImageView& image, const sampling::Transform& transform,
                                const Observation& a, const Observation& b, Counters& work, Budget* budget,
                                ConnectivityCache& cache, double t, size_t k) {
  using namespace assembly_detail;
  using dravik::numeric::saturating_increment;
  const double position = a.position + t * (b.position - a.position);
  const double start = a.start + t * (b.start - a.start);
  const double end = a.end + t * (b.end - a.end);
  const ConnectivityCache::Key key{a.axis, position, start, end, k};
  if (const DensityResult* hit = cache.find(key)) {
    saturating_increment(work.continuity_cache_hits);
    return *hit;
  }
  if (budget) {
    if (budget->samples < k) {
      work.association_truncated = 1;
      return DensityResult{};
    }
    budget->samples -= k;
  }
  const auto& h = transform.h;
  const double last_x = double(image.width - 1);
  const double last_y = double(image.height - 1);
  std::array<double, kSuspectSamples> grey{};
  double lo = 255.0;
  double hi = 0.0;
  const double count = double(k);
  for (size_t i = 0; i < k; ++i) {
    const double u = ((double(i) + 0.5) * (end - start)) / count + start;
    const double X = a.axis == 0 ? u : position;
    const double Y = a.axis == 0 ? position : u;
    const double w = h[6] * X + h[7] * Y + h[8];
    const double x = (h[0] * X + h[1] * Y + h[2]) / w - 0.5;
    const double y = (h[3] * X + h[4] * Y + h[5]) / w - 0.5;
    const double cx = std::clamp(std::round(x), 0.0, last_x);
    const double cy = std::clamp(std::round(y), 0.0, last_y);
    grey[i] = sampling::pixel_grey(image, dravik::numeric::to_index_saturating(cx),
                                   dravik::numeric::to_index_saturating(cy));
    saturating_increment(work.continuity_samples);
    lo = std::min(lo, grey[i]);
    hi = std::max(hi, grey[i]);
  }
  DensityResult result;
  const double range = hi - lo;
  if (range >= kMinRange) {
    const double dark_below = lo + kDarkShare * range;
    const double light_above = lo + kLightShare * range;
    result.ok = true;
    for (size_t i = 0; i < k; ++i) {
      result.dark += grey[i] < dark_below ? 1 : 0;
      result.light += grey[i] > light_above ? 1 : 0;
    }
  } else {
    saturating_increment(work.continuity_rejects);
  }
  cache.insert(key, result);
  return result;
}

// Whether the bars read by a (earlier line) and b continue between their lines: short
// profiles on intermediate lines must keep their contrast, and their dark share must
// not collapse against the two ends. budget may be null (unbudgeted).
template <class Observation, class Counters, class Budget>
bool connected_budget(const sampling::ImageView& image, const sampling::Transform& transform, const Observation& a,
                      const Observation& b, Counters& work, Budget* budget, ConnectivityCache& cache) {
  using namespace assembly_detail;
  const double mid = (a.start + a.end + b.start + b.end) * 0.25;
  const Point pa = sampled_point(transform, a.axis, mid, a.position);
  const Point pb = sampled_point(transform, a.axis, mid, b.position);
  const uint64_t n = dravik::numeric::saturate_cast<uint64_t>(std::ceil(2.0 * std::hypot(pa.x - pb.x, pa.y - pb.y)));
  if (n > kMaxSteps) {
    dravik::numeric::saturating_increment(work.continuity_capped_links);
    work.association_truncated = 1;
    return false;
  }
  const auto density = [&](double t, size_t k) {
    return connected_density(image, transform, a, b, work, budget, cache, t, k);
  };
  const DensityResult r0 = density(0.0, kDensitySamples);
  if (!r0.ok) return false;
  if (n == 0) return true;
  const DensityResult r1 = density(1.0, kDensitySamples);
  if (!r1.ok) return false;
  if (n == 1) return true;
  const uint64_t dark_min = std::min(r0.dark, r1.dark);
  const uint64_t light_min = std::min(r0.light, r1.light);
  const double steps = double(n);
  if (dark_min < kMinEndCount || light_min < kMinEndCount) {
    for (uint64_t k = 1; k < n; ++k) {
      if (!density(double(k) / steps, kDensitySamples).ok) return false;
    }
    return true;
  }
  for (uint64_t k = 1; k < n; ++k) {
    const double t = double(k) / steps;
    const DensityResult r = density(t, kDensitySamples);
    if (!r.ok) return false;
    if (2 * r.dark < dark_min) {
      const DensityResult e0 = density(0.0, kSuspectSamples);
      const DensityResult e1 = density(1.0, kSuspectSamples);
      const DensityResult em = density(t, kSuspectSamples);
      if (!e0.ok || !e1.ok || !em.ok) return false;
      const uint64_t d192 = std::min(e0.dark, e1.dark);
      const uint64_t l192 = std::min(e0.light, e1.light);
      if (d192 > kMinSuspectCount && l192 > kMinSuspectCount && 2 * em.dark < d192) {
        dravik::numeric::saturating_increment(work.continuity_rejects);
        return false;
      }
    }
  }
  return true;
}

// The pixel polygon of a track from its first to its last read: (first.start,
// first.position), (first.end, first.position), (last.end, last.position), (last.start,
// last.position); nothing when a corner does not project or the polygon is not convex.
template <class Observation>
std::optional<Quad> track_polygon(const sampling::Transform& transform, uint64_t axis, const Observation& first,
                                  const Observation& last) {
  const std::array<std::array<double, 2>, 4> corners{{{first.start, first.position},
                                                      {first.end, first.position},
                                                      {last.end, last.position},
                                                      {last.start, last.position}}};
  Quad q;
  for (size_t i = 0; i < 4; ++i) {
    const auto p = point(transform, axis, corners[i][0], corners[i][1]);
    if (!p) return std::nullopt;
    q[i] = *p;
  }
  if (!scan::transform(q)) return std::nullopt;
  return q;
}

// The unbudgeted assembly: per axis, consecutive observations (in input order) with equal
// digits that mostly overlap and are connected form a group; a group of at least two
// reads spanning at least 0.149999 across the lines becomes a detection. Every
// observation counts as a read whatever its kind. `cache` is scratch, cleared per test.
template <class Detection, class Observation, class Counters>
std::vector<Detection> assemble(const sampling::ImageView& image, const sampling::Transform& transform,
                                std::span<const Observation> observations, Counters& work, ConnectivityCache& cache) {
  std::vector<Detection> detections;
  for (uint64_t axis = 0; axis < 2; ++axis) {
    const Observation* first = nullptr;
    const Observation* last = nullptr;
    uint64_t count = 0;
    const auto close = [&] {
      if (count < 2 || last->position - first->position < assembly_detail::kMinSpan) return;
      const Point corners[4] = {
          assembly_detail::sampled_point(transform, axis, first->start, first->position),
          assembly_detail::sampled_point(transform, axis, first->end, first->position),
          assembly_detail::sampled_point(transform, axis, last->end, last->position),
          assembly_detail::sampled_point(transform, axis, last->start, last->position)};
      const Quad q{corners[0], corners[1], corners[2], corners[3]};
      if (!scan::transform(q)) return;
      Detection d{};
      d.polygon = q;
      d.support = count;
      d.axis = axis;
      d.digits = first->digits;
      detections.push_back(d);
    };
    for (const Observation& o : observations) {
      if (o.axis != axis) continue;
      bool joined = false;
      if (count > 0 && last->digits == o.digits && overlaps_most(*last, o)) {
        cache.clear();
        joined = connected_budget(image, transform, *last, o, work,
                                  static_cast<assembly_detail::NoBudget*>(nullptr), cache);
      }
      if (joined) {
        last = &o;
        ++count;
      } else {
        close();
        first = last = &o;
        count = 1;
      }
    }
    if (count > 0) close();
  }
  return detections;
}

// A stable merge sort through a caller-owned buffer (no allocation once it is large
// enough); gives the order of any stable sort.
template <class T, class Less>
void stable_sort_with(std::vector<T>& items, std::vector<T>& buffer, Less less) {
  const size_t n = items.size();
  if (n < 2) return;
  if (n <= 20) {
    for (size_t i = 1; i < n; ++i) {
      T v = items[i];
      size_t j = i;
      for (; j > 0 && less(v, items[j - 1]); --j) items[j] = items[j - 1];
      items[j] = v;
    }
    return;
  }
  buffer.resize(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
      while (i < mid) buffer[k++] = items[i++];
      while (j < hi) buffer[k++] = items[j++];
    }
    items.swap(buffer);
  }
}

// Working lists of the budgeted assembly over one engine's observation record, kept
// between calls so that a warm assembly allocates nothing.
template <class Observation>
struct AssemblyScratch {
  // A track: its first and last read (indices into accepted), the reads behind it and
  // what group finalisation needs to know about them.
  struct Group {
    size_t first = 0;
    size_t last = 0;
    uint64_t reads = 0;
    uint64_t normal_quiet = 0;   // reads with short_quiet 0
    bool sharp = false;          // some read has cost <= 0.08 and margin >= 0.08
    bool has_strong = false;     // strong: short_quiet 0, cost <= 0.06, margin >= 0.1
    size_t strong = 0;           // the cheapest strong read, the earliest on equal cost
    bool active = true;
  };
  // One invalid read inside a consensus detection: its pixel ends and line position.
  struct Segment {
    Point p0;
    double position = 0.0;
    Point p1;
  };

  std::vector<Observation> axis;
  std::vector<Observation> sort_buffer;
  std::vector<uint8_t> keep;
  std::vector<size_t> blocked;
  std::vector<Observation> accepted;
  std::vector<Group> groups;
  std::vector<uint64_t> group_links;
  std::vector<uint64_t> read_links;
  std::vector<size_t> read_group;
  // The axis's observations as given (positions not rounded), sorted by position, for
  // the strong-read veto; built on the axis's first strong-read test.
  std::vector<Observation> given;
  std::vector<Observation> given_buffer;
  std::vector<Observation> valid;
  std::vector<Observation> invalid;
  std::vector<Segment> segments;
  std::vector<Segment> segment_buffer;
  std::vector<Segment> spaced;
  ConnectivityCache cache;
};

}  // namespace barcode_research_core::experiment
