#include "multiformat/expanded_stacked.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "common/error.h"
#include "multiformat/databar.h"
#include "multiformat/expanded.h"
#include "multiformat/expanded_payload.h"

namespace barcode_multiformat::expanded {
namespace {

// A pair spans a left character (8 runs), a finder (5) and, optionally, a right character (8).
constexpr size_t kLeftRuns = 8;
constexpr size_t kPairRuns = 13;
constexpr size_t kFullPairRuns = 21;
constexpr float kFinderLimit = 0.15f;
constexpr float kSegmentEndTolerance = 0.2f;
constexpr float kLineGap = 3.0f;
constexpr float kAngleTolerance = 0.01f;
constexpr size_t kMinRuns = 12;
// Assembly: module ratios, gaps within a row and distances between rows, in modules.
constexpr float kMinModuleRatio = 0.65f;
constexpr float kMaxModuleRatio = 1.5f;
constexpr float kMaxRowGap = 6.0f;
constexpr float kMaxRowDistance = 25.0f;
constexpr float kMaxAlongShift = 55.0f;
constexpr uint64_t kMinLines = 2;
// The flag a pair's finder window needs, for eight pairs one run apart.
constexpr uint64_t kFinderWindows = 0x0101010101010101ull * databar::kExpandedForward;

uint64_t pairs_of(uint64_t characters) { return (characters + 1) / 2; }

bool same_character(const std::optional<SegmentCharacter>& a, const std::optional<SegmentCharacter>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->value == b->value;
}

// A hash of what two segments must share to merge: finder, left and right characters,
// direction.
uint64_t pair_key(const Segment& s) {
  uint64_t h = s.finder * 0x9e3779b97f4a7c15ull;
  h ^= s.left.value + 0x632be59bd9b4e019ull + (h << 6) + (h >> 2);
  h ^= (s.right ? s.right->value + 1 : 0) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h * 2 + (s.reversed ? 1 : 0);
}

// Whether eight character widths span 17 modules of `module` (the pair's finder module)
// within kCharacterModuleSpread of it.
bool of_module(std::span<const float> widths, float module) {
  float total = 0.0f;
  for (size_t e = 0; e < kLeftRuns; ++e) total += widths[e];
  const float own = total / static_cast<float>(kCharacterModules);
  return std::fabs(own - module) <= kCharacterModuleSpread * module;
}

// Every Expanded finder begins or ends with two one-module elements.
constexpr bool finders_have_one_module_pairs() {
  for (const auto& f : FINDERS) {
    if (!((f[0] == 1 && f[1] == 1) || (f[3] == 1 && f[4] == 1))) return false;
  }
  return true;
}
static_assert(finders_have_one_module_pairs());

}  // namespace

void Stacked::observe(const LineRecord& line) {
  databar::finder_windows(line.widths, windows_);
  observe(line, windows_);
}

void Stacked::observe(const LineRecord& line, std::span<const uint8_t> windows) {
  const std::span<const float> r = line.widths;
  const size_t n = r.size();
  // The single-row reader at start s needs its first finder (A1) at run s + 9, that is at
  // the finder of the pair at i = s + 1; a finder fitting A1 within its limit makes the
  // best fit below at most as far off, so only windows that pass here can hold it.
  line_decodable_ = false;
  if (n <= kMinRuns || line.offsets.size() < n + 1) {
    // Not looked at (too few runs for a symbol, or no offsets): the reader looks itself.
    line_decodable_ = line.offsets.size() < n + 1;
    return;
  }
  const databar::KeyIndex& index = table::index();
  // A finder needs both widths of its one-module pair (first two or last two) at most
  // 0.13334 of the five: above that a width is no module of total / 15 within a module,
  // even after rounding (the fit's own test). The window flags hold that test and the
  // bounds that rule out every Expanded finder.
  if (windows.size() + 4 != n) dravik::internal_error("finder windows of another line");
  for (size_t i = 0; i + 13 <= n; ++i) {
    // No finder in the windows of this pair and the next seven: skip them; otherwise go
    // to the first pair whose window may hold one.
    if (i + 20 <= n) {
      const uint64_t word = databar::window_word(windows, i + kLeftRuns) & kFinderWindows;
      if (word == 0) {
        i += 7;
        continue;
      }
      i += size_t(std::countr_zero(word) / 8);
    }
    if (!(windows[i + kLeftRuns] & databar::kExpandedForward)) continue;
    // The Expanded finders have no quick rejection in match_finder: the fit is match_finder.
    const auto finder = databar::match_finder_fit(r.subspan(i + kLeftRuns, 5), databar::FinderSet::Expanded, false);
    if (!finder || !(finder->error <= kFinderLimit)) continue;
    if (!line_decodable_ && i >= 1 && first_finder_fits(r.subspan(i + kLeftRuns, 5))) line_decodable_ = true;
    float finder_total = 0.0f;
    for (size_t k = 0; k < 5; ++k) finder_total += r[i + kLeftRuns + k];
    const float module = finder_total / static_cast<float>(databar::kFinderModules);
    const std::span<const float> left_widths = r.subspan(i, kLeftRuns);
    if (!of_module(left_widths, module)) continue;
    const auto left = databar::lookup_character(left_widths, kCharacterModules, index);
    if (!left) continue;
    Segment segment;
    segment.finder = finder->value + 1;
    segment.left = {left->value, left->widths};
    segment.left_error = left->error;
    if (i + kFullPairRuns <= n) {
      std::array<float, 8> widths{};
      for (size_t e = 0; e < 8; ++e) widths[e] = r[i + 20 - e];
      if (of_module(widths, module)) {
        if (const auto right = databar::lookup_character(widths, kCharacterModules, index)) {
          segment.right = SegmentCharacter{right->value, right->widths};
        }
      }
    }
    const size_t end = i + (segment.right ? kFullPairRuns : kPairRuns);
    const float length = static_cast<float>(line.length);
    const float first = static_cast<float>(line.offsets[i]);
    const float last = static_cast<float>(line.offsets[end]);
    segment.start = line.reversed ? (length - last) + line.t0 : first + line.t0;
    segment.end = line.reversed ? (length - first) + line.t0 : last + line.t0;
    segment.module = module;
    segment.reversed = line.reversed;
    merge(segment, line);
  }
}

void Stacked::merge(const Segment& segment, const LineRecord& line) {
  const float tol = (segment.end - segment.start) * kSegmentEndTolerance;
  // Only segments of the same pair and direction can take this one; the first of them in
  // segment order that does is the one a walk over every segment would find.
  const uint64_t key = pair_key(segment);
  for (uint32_t candidate = by_pair_.first(key); candidate != OrderedIndex::kNone;
       candidate = by_pair_.next(candidate)) {
    Segment& g = segments_[candidate];
    if (g.finder != segment.finder || g.left.value != segment.left.value) continue;
    if (!same_character(g.right, segment.right) || g.reversed != segment.reversed) continue;
    if (!(std::fabs(g.angle - line.angle) < kAngleTolerance)) continue;
    if (!(std::fabs(g.start - segment.start) < tol && std::fabs(g.end - segment.end) < tol)) continue;
    if (!(line.c - g.last_offset <= kLineGap * line.s)) continue;
    if (g.last_line == line.line) return;
    ++g.lines;
    g.last_line = line.line;
    g.last_offset = line.c;
    g.start = std::min(g.start, segment.start);
    g.end = std::max(g.end, segment.end);
    return;
  }
  if (segments_.size() >= kMaxSegments) return;
  Segment added = segment;
  added.lines = 1;
  added.last_line = line.line;
  added.first_offset = added.last_offset = line.c;
  added.angle = line.angle;
  by_pair_.add(key);
  segments_.push_back(added);
}

Found Stacked::finish(float s) {
  Found out;
  uint64_t visits = 0;
  bool stopped = false;
  std::vector<size_t> path;
  for (size_t i = 0; i < segments_.size(); ++i) {
    const Segment& g = segments_[i];
    if (g.finder != A1 || g.lines < kMinLines || !g.right || g.left.value > kMaxCheckValue) continue;
    const uint64_t m = g.left.value / kChecksumModulus;
    const FinderSequence& sequence = SEQUENCES[(m + 1) / 2];
    path.assign(1, i);
    search(std::span<const uint8_t>(sequence.ids.data(), sequence.length), m + kMinCharacters, path, visits, s,
           out.detections);
    if (visits > kMaxVisits) {
      stopped = true;
      break;
    }
  }
  out.limited = stopped || segments_.size() >= kMaxSegments;
  segments_.clear();
  by_pair_.clear();
  return out;
}

void Stacked::search(std::span<const uint8_t> sequence, uint64_t characters, std::vector<size_t>& path,
                     uint64_t& visits, float s, std::vector<Detection>& detections) const {
  if (++visits > kMaxVisits) return;
  const Segment& first = segments_[path.front()];
  const Segment& last = segments_[path.back()];
  const size_t top = path.size();
  if (top == pairs_of(characters)) {
    evaluate(path, characters, s, detections);
    return;
  }
  if (top >= sequence.size()) return;
  for (size_t xi = 0; xi < segments_.size(); ++xi) {
    const Segment& x = segments_[xi];
    if (x.finder != sequence[top] || x.lines < kMinLines) continue;
    if (std::find(path.begin(), path.end(), xi) != path.end()) continue;
    if (!(std::fabs(x.angle - first.angle) <= kAngleTolerance)) continue;
    const float ratio = x.module / first.module;
    if (!(ratio >= kMinModuleRatio && ratio <= kMaxModuleRatio)) continue;
    const bool same_row =
        std::min(last.last_offset, x.last_offset) + s >= std::max(last.first_offset, x.first_offset);
    if (same_row) {
      if (x.reversed != last.reversed) continue;
      const float gap = x.reversed ? last.start - x.end : x.start - last.end;
      if (!(std::fabs(gap) <= kMaxRowGap * x.module)) continue;
    } else {
      float d = ((x.first_offset + x.last_offset) - (last.first_offset + last.last_offset)) / 2.0f;
      if (first.reversed) d = -d;
      if (!(d > 0.0f)) continue;
      const float spread = std::max(last.last_offset - last.first_offset, x.last_offset - x.first_offset);
      if (!(d <= kMaxRowDistance * x.module + spread)) continue;
      const float shift = std::fabs((x.start + x.end) - (first.start + first.end));
      if (!(shift <= first.module * static_cast<float>(characters) * kMaxAlongShift)) continue;
    }
    path.push_back(xi);
    search(sequence, characters, path, visits, s, detections);
    path.pop_back();
    if (visits > kMaxVisits) break;
  }
}

void Stacked::evaluate(const std::vector<size_t>& path, uint64_t characters, float s,
                       std::vector<Detection>& detections) const {
  std::vector<uint64_t> values;
  uint64_t checksum = 0;
  for (size_t h = 0; h < path.size(); ++h) {
    const Segment& g = segments_[path[h]];
    for (size_t side = 0; side < 2; ++side) {
      const size_t index = 2 * h + side;
      if (index == 0 || index >= characters) continue;
      const bool left = side == 0;
      if (!left && !g.right) return;
      const SegmentCharacter& c = left ? g.left : *g.right;
      for (size_t e = 0; e < 8; ++e) {
        checksum += c.widths[e] * checksum_weight(static_cast<uint8_t>(g.finder), left, e);
      }
      values.push_back(c.value);
    }
  }
  const Segment& first = segments_[path.front()];
  const Segment& last = segments_[path.back()];
  if (checksum % kChecksumModulus != first.left.value % kChecksumModulus) return;
  const std::optional<std::string> text = payload(values);
  if (!text) return;

  float a_min = first.start, a_max = first.end, c_min = first.first_offset, c_max = first.last_offset;
  uint64_t support = 0;
  float error_sum = 0.0f;
  for (size_t index : path) {
    const Segment& g = segments_[index];
    a_min = std::min(a_min, g.start);
    a_max = std::max(a_max, g.end);
    c_min = std::min(c_min, g.first_offset);
    c_max = std::max(c_max, g.last_offset);
    support += g.lines;
    error_sum += g.left_error;
  }
  c_min -= s / 2.0f;
  c_max += s / 2.0f;
  // All in one row: the single-row reader reports it.
  if (std::min(last.last_offset, first.last_offset) + s >= std::max(last.first_offset, first.first_offset)) return;

  const float cs = std::cos(first.angle), sn = std::sin(first.angle);
  const Point centre = line_point((a_min + a_max) / 2.0f, (c_min + c_max) / 2.0f, cs, sn);
  const bool duplicate = std::any_of(detections.begin(), detections.end(), [&](const Detection& d) {
    return d.text == *text && box_contains(d.polygon, centre, 0.0f);
  });
  if (duplicate) return;
  Detection d;
  d.format = "DataBarExpanded";
  d.text = *text;
  d.polygon = {line_point(a_min, c_min, cs, sn), line_point(a_max, c_min, cs, sn), line_point(a_max, c_max, cs, sn),
               line_point(a_min, c_max, cs, sn)};
  d.support = support;
  d.error = error_sum / static_cast<float>(path.size());
  d.gs1 = true;
  detections.push_back(std::move(d));
}

}  // namespace barcode_multiformat::expanded
