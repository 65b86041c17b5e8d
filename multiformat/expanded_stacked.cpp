#include "multiformat/expanded_stacked.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "common/error.h"
#include "common/hash.h"
#include "common/place_vote.h"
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
// Pairs in one row lie a pair apart: left character, finder and right character, in
// modules; the last pair of an odd count has no right character.
constexpr float kPairModules = 49.0f;
constexpr float kLeftPairModules = 32.0f;
// A next row lies under the row before it, shifted by the bars' slant at most this many
// modules. A row's next pair seen on other lines advances along them by at least
// kMinAdvance of a pair, and its length (within kPitchTolerance modules) needs bars whose
// slope (along per across) is at most kMaxSlope and agrees with the row's other such pairs
// within kSlopeTolerance.
constexpr float kRowSlack = 25.0f;
constexpr float kMinAdvance = 0.4f;
constexpr float kPitchTolerance = 6.0f;
constexpr float kMaxSlope = 0.8f;
constexpr float kSlopeTolerance = 0.25f;
// Bars whose slope across the lines stays below this are taken as square to them; steps
// and lines this many modules apart show the slope (path_slope).
constexpr float kStraight = 0.07f;
constexpr float kMinAcross = 5.0f;
constexpr float kMinSpread = 10.0f;
// A segment read in the other direction over half another one's along extent at least,
// with its characters swapped, holds the same bars.
constexpr float kSameBars = 0.5f;
// Stacked reads whose outlines overlap this much lie on one symbol (of one text, or of one
// first pair).
constexpr float kSameSymbol = static_cast<float>(dravik::acceptance::kStackedExpandedVote.same_place);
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
  uint64_t h = s.finder * dravik::hash::kGolden;
  h = dravik::hash::combine(h, s.left.value, dravik::hash::kSecondSalt);
  h = dravik::hash::combine(h, s.right ? s.right->value + 1 : 0);
  return h * 2 + (s.reversed ? 1 : 0);
}

// Where the pair's first character begins on the middle line of its segment, along the
// reading direction.
float reading_start(const Segment& g) {
  const float centre = (g.start + g.end) / 2.0f;
  const float half = (g.right ? kPairModules : kLeftPairModules) / 2.0f * g.module;
  return (g.reversed ? -centre : centre) - half;
}

float middle_line(const Segment& g) { return (g.first_offset + g.last_offset) / 2.0f; }

// How `x` lies after `last` in one row: in the reading direction x's start on its middle
// line lies `advance` after the start of `last` and `across` from it. Along a bar the along
// coordinate falls by the bars' slope per unit across, so the pair's length (`pitch`) is
// advance + across × slope, the slope taken along the reading direction (`sign` +1 forward,
// -1 reversed).
struct RowStep {
  float pitch = 0.0f;
  float advance = 0.0f;
  float across = 0.0f;
  float sign = 1.0f;
};

RowStep row_step(const Segment& last, const Segment& x) {
  RowStep k;
  k.pitch = kPairModules * (last.module + x.module) / 2.0f;
  k.advance = reading_start(x) - reading_start(last);
  k.across = middle_line(x) - middle_line(last);
  k.sign = x.reversed ? -1.0f : 1.0f;
  return k;
}

// Whether some slope of the bars (along per across, in the reading direction) within
// kMaxSlope explains both how `step` lies: the pair's length on the lines, pitch - advance
// = across × slope within `tolerance`, and its place along the row, which runs square to
// the bars, across = advance × slope within `slack` (lines that read a pair cross its
// middle, but damage may leave only some of them).
bool row_slope_fits(const RowStep& step, float tolerance, float slack) {
  if (!(step.advance > 0.0f)) return false;
  const float lo = std::max(-kMaxSlope, (step.across - slack) / step.advance);
  const float hi = std::min(kMaxSlope, (step.across + slack) / step.advance);
  if (!(lo <= hi)) return false;
  // pitch - advance - across × slope is linear in the slope: its least size over [lo, hi].
  const float off = step.pitch - step.advance;
  const float at_lo = off - step.across * lo, at_hi = off - step.across * hi;
  const float least = (at_lo > 0.0f) == (at_hi > 0.0f) ? std::min(std::fabs(at_lo), std::fabs(at_hi)) : 0.0f;
  return least <= tolerance;
}

// The bars' slope (along per across, forward along) of a path: the least-squares fit of
// two kinds of evidence, each known within about a module. Each step within a row that
// goes across by kMinAcross modules or more gives pitch - advance = across × slope (in the
// reading direction); each segment whose lines spread over kMinSpread modules or more has
// its extent widened by |slope| times that spread (its start and end are the extremes over
// lines crossing its pair at the slope), which takes its sign from the steps. None when
// the steps do not show the sign beyond their noise, or the fit is below kStraight or
// within twice its own noise: then the bars are taken as square to the lines.
float path_slope(const std::vector<Segment>& segments, const std::vector<size_t>& path, const PathShape& shape) {
  if (!(shape.step_weight > 0.0f)) return 0.0f;
  float module = 0.0f;
  for (size_t index : path) module += segments[index].module;
  module /= static_cast<float>(path.size());
  if (!(std::fabs(shape.step_sum) >= module * std::sqrt(shape.step_weight))) return 0.0f;
  const float sign = shape.step_sum > 0.0f ? 1.0f : -1.0f;
  float sum = shape.step_sum, weight = shape.step_weight;
  for (size_t index : path) {
    const Segment& g = segments[index];
    const float spread = g.last_offset - g.first_offset;
    if (!(spread >= kMinSpread * g.module)) continue;
    const float widening = (g.end - g.start) - (g.right ? kPairModules : kLeftPairModules) * g.module;
    sum += sign * spread * widening;
    weight += spread * spread;
  }
  const float slope = std::clamp(sum / weight, -kMaxSlope, kMaxSlope);
  const float noise = module / std::sqrt(weight);
  return std::fabs(slope) >= std::max(kStraight, 2.0f * noise) ? slope : 0.0f;
}

uint64_t mirrored_finder(uint64_t id) { return ((id - 1) ^ 1) + 1; }

// Whether `x` is `y` read in the other direction: the same bars, so never two pairs of
// one symbol.
bool same_bars(const Segment& x, const Segment& y) {
  if (x.reversed == y.reversed || x.finder != mirrored_finder(y.finder)) return false;
  if (!y.right || x.left.value != y.right->value) return false;
  if (x.right && x.right->value != y.left.value) return false;
  const float overlap = std::min(x.end, y.end) - std::max(x.start, y.start);
  return overlap >= kSameBars * std::min(x.end - x.start, y.end - y.start);
}

// Whether eight character widths span 17 modules of `module` (the pair's finder module)
// within kCharacterModuleSpread of it.
bool of_module(std::span<const float> widths, float module) {
  float total = 0.0f;
  for (size_t e = 0; e < kLeftRuns; ++e) total += widths[e];
  const float own = total / static_cast<float>(kCharacterModules);
  return std::fabs(own - module) <= kCharacterModuleSpread * module;
}

// Keeps, of the detections that read one symbol with different texts (the same first pair
// `first_pairs`, outlines overlapping at least kSameSymbol), only one whose support
// outweighs all the others together and doubles the strongest of them (holds_place with
// kStackedExpandedVote, whose share is kSameSymbol): the checksum's one
// chance in 211 may pass a pair read wrongly on the lines of one angle, and where another
// angle's lines read the symbol otherwise nothing tells which text is right.
void settle_readings(std::vector<Detection>& detections, const std::vector<uint64_t>& first_pairs) {
  const dravik::acceptance::PlaceVote& vote = dravik::acceptance::kStackedExpandedVote;
  const size_t n = detections.size();
  if (n < 2) return;
  std::vector<dravik::acceptance::PlaceTally> tallies(n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (first_pairs[i] != first_pairs[j] || detections[i].text == detections[j].text) continue;
      if (!dravik::acceptance::at_one_place(vote, regions::overlap(detections[i].polygon, detections[j].polygon)))
        continue;
      tallies[i].add_rival(detections[j].support);
      tallies[j].add_rival(detections[i].support);
    }
  }
  dravik::acceptance::drop_flagged(detections, [&](size_t i) {
    tallies[i].own = detections[i].support;
    return !dravik::acceptance::holds_place(vote, tallies[i]);
  });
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

void Stacked::clear() {
  segments_.clear();
  by_pair_.clear();
  line_decodable_ = true;
  windows_.clear();
  first_pairs_.clear();
}

void Stacked::release_line_over(size_t samples) {
  if (windows_.capacity() > samples) std::vector<uint8_t>().swap(windows_);
}

Found Stacked::finish(float s) {
  Found out;
  uint64_t visits = 0;
  bool stopped = false;
  std::vector<size_t> path;
  first_pairs_.clear();
  for (size_t i = 0; i < segments_.size(); ++i) {
    const Segment& g = segments_[i];
    if (g.finder != A1 || g.lines < kMinLines || !g.right || g.left.value > kMaxCheckValue) continue;
    const uint64_t m = g.left.value / kChecksumModulus;
    const FinderSequence& sequence = SEQUENCES[(m + 1) / 2];
    path.assign(1, i);
    PathShape shape;
    shape.row_start = g.start;
    shape.row_end = g.end;
    search(std::span<const uint8_t>(sequence.ids.data(), sequence.length), m + kMinCharacters, path, shape, visits, s,
           out.detections);
    if (visits > kMaxVisits) {
      stopped = true;
      break;
    }
  }
  settle_readings(out.detections, first_pairs_);
  out.limited = stopped || segments_.size() >= kMaxSegments;
  segments_.clear();
  by_pair_.clear();
  first_pairs_.clear();
  return out;
}

void Stacked::search(std::span<const uint8_t> sequence, uint64_t characters, std::vector<size_t>& path,
                     const PathShape& shape, uint64_t& visits, float s, std::vector<Detection>& detections) {
  if (++visits > kMaxVisits) return;
  const Segment& first = segments_[path.front()];
  const Segment& last = segments_[path.back()];
  const size_t top = path.size();
  if (top == pairs_of(characters)) {
    evaluate(path, shape, characters, s, detections);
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
    PathShape next = shape;
    const RowStep step = row_step(last, x);
    bool within_row = true;
    const bool same_row =
        std::min(last.last_offset, x.last_offset) + s >= std::max(last.first_offset, x.first_offset);
    if (same_row) {
      if (x.reversed != last.reversed) continue;
      const float gap = x.reversed ? last.start - x.end : x.start - last.end;
      if (!(std::fabs(gap) <= kMaxRowGap * x.module)) continue;
    } else {
      float d = ((x.first_offset + x.last_offset) - (last.first_offset + last.last_offset)) / 2.0f;
      if (first.reversed) d = -d;
      const float spread = std::max(last.last_offset - last.first_offset, x.last_offset - x.first_offset);
      if (!(std::fabs(d) <= kMaxRowDistance * x.module + spread)) continue;
      const float shift = std::fabs((x.start + x.end) - (first.start + first.end));
      if (!(shift <= first.module * static_cast<float>(characters) * kMaxAlongShift)) continue;
      // On lines apart, x starts a next row (under the row so far) or continues this row
      // beyond the lines that read `last`, when the lines cross the bars at a slant.
      const float slack = kRowSlack * x.module;
      if (x.start >= shape.row_start - slack && x.end <= shape.row_end + slack) {
        if (!(d > 0.0f)) continue;
        next.row_start = x.start;
        next.row_end = x.end;
        within_row = false;
      } else {
        if (x.reversed != last.reversed || !(step.advance >= kMinAdvance * step.pitch)) continue;
        // Some slope within kMaxSlope gives the pair's length within kPitchTolerance and
        // its place across the lines within kRowSlack, and so does the slope the row's
        // other such pairs gave, within kSlopeTolerance. The place is free when the lines
        // that read `last` also read x's pair where x lies: both sets of lines see the
        // row, parted by a band across its bars.
        const float tolerance = kPitchTolerance * x.module;
        const float off = step.pitch - step.advance;
        const float place = read_beside(last, x, s) ? std::numeric_limits<float>::infinity() : slack;
        if (!row_slope_fits(step, tolerance, place)) continue;
        if (shape.slope_weight > 0.0f) {
          const float slope = step.sign * shape.slope_sum / shape.slope_weight;
          if (!(std::fabs(off - step.across * slope) <= tolerance + kSlopeTolerance * std::fabs(step.across)))
            continue;
        }
        next.slope_sum += step.sign * step.across * off;
        next.slope_weight += step.across * step.across;
      }
    }
    if (within_row) {
      next.row_start = std::min(next.row_start, x.start);
      next.row_end = std::max(next.row_end, x.end);
      if (std::fabs(step.across) >= kMinAcross * x.module) {
        next.step_sum += step.sign * step.across * (step.pitch - step.advance);
        next.step_weight += step.across * step.across;
      }
    }
    if (std::any_of(path.begin(), path.end(), [&](size_t k) { return same_bars(x, segments_[k]); })) continue;
    path.push_back(xi);
    search(sequence, characters, path, next, visits, s, detections);
    path.pop_back();
    if (visits > kMaxVisits) break;
  }
}

bool Stacked::read_beside(const Segment& last, const Segment& x, float s) const {
  for (uint32_t i = by_pair_.first(pair_key(x)); i != OrderedIndex::kNone; i = by_pair_.next(i)) {
    const Segment& y = segments_[i];
    if (y.finder != x.finder || y.left.value != x.left.value || !same_character(y.right, x.right)) continue;
    if (y.reversed != x.reversed || y.lines < kMinLines) continue;
    if (!(std::fabs(y.angle - x.angle) <= kAngleTolerance)) continue;
    if (!(std::min(last.last_offset, y.last_offset) + s >= std::max(last.first_offset, y.first_offset))) continue;
    const float overlap = std::min(x.end, y.end) - std::max(x.start, y.start);
    if (overlap >= kSameBars * std::min(x.end - x.start, y.end - y.start)) return true;
  }
  return false;
}

void Stacked::evaluate(const std::vector<size_t>& path, const PathShape& shape, uint64_t characters, float s,
                       std::vector<Detection>& detections) {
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
  Quad polygon{};
  Point centre{};
  const float slope = path_slope(segments_, path, shape);
  if (slope == 0.0f) {
    polygon = {line_point(a_min, c_min, cs, sn), line_point(a_max, c_min, cs, sn), line_point(a_max, c_max, cs, sn),
               line_point(a_min, c_max, cs, sn)};
    centre = line_point((a_min + a_max) / 2.0f, (c_min + c_max) / 2.0f, cs, sn);
  } else {
    slanted_outline(path, slope, s, cs, sn, polygon, centre);
  }
  Detection d;
  d.format = "DataBarExpanded";
  d.text = *text;
  d.polygon = polygon;
  d.support = support;
  d.error = error_sum / static_cast<float>(path.size());
  d.gs1 = true;
  // A detection of this text around the centre, or overlapping this outline by
  // kSameSymbol, reads the same symbol: the reading on more lines stands for it (lines at
  // a steeper slant, searched first, read fewer pairs whole).
  const auto repeated = std::find_if(detections.begin(), detections.end(), [&](const Detection& e) {
    return e.text == *text &&
           (box_contains(e.polygon, centre, 0.0f) || regions::overlap(e.polygon, d.polygon) >= kSameSymbol);
  });
  if (repeated != detections.end()) {
    if (d.support > repeated->support) *repeated = std::move(d);
    return;
  }
  detections.push_back(std::move(d));
  first_pairs_.push_back(first.left.value * kCharacterValues + first.right->value);
}

void Stacked::slanted_outline(const std::vector<size_t>& path, float slope, float s, float cs, float sn,
                              Quad& polygon, Point& centre) const {
  // In the frame of the bars (u across them, v along them) each segment's pair spans, on
  // a line c, from its start edge to its end edge; both edges fall by `slope` along per
  // unit across, and a segment's start and end are the extremes over its lines.
  const float k = 1.0f / std::sqrt(1.0f + slope * slope);
  float u_min = std::numeric_limits<float>::infinity(), u_max = -u_min, v_min = u_min, v_max = -u_min;
  for (size_t index : path) {
    const Segment& g = segments_[index];
    const float start_line = slope >= 0.0f ? g.last_offset : g.first_offset;
    const float end_line = slope >= 0.0f ? g.first_offset : g.last_offset;
    for (const float c : {g.first_offset - s / 2.0f, g.last_offset + s / 2.0f}) {
      for (const float a : {g.start + slope * (start_line - c), g.end + slope * (end_line - c)}) {
        const float u = (a + c * slope) * k, v = (c - a * slope) * k;
        u_min = std::min(u_min, u);
        u_max = std::max(u_max, u);
        v_min = std::min(v_min, v);
        v_max = std::max(v_max, v);
      }
    }
  }
  auto corner = [&](float u, float v) { return line_point((u - v * slope) * k, (u * slope + v) * k, cs, sn); };
  polygon = {corner(u_min, v_min), corner(u_max, v_min), corner(u_max, v_max), corner(u_min, v_max)};
  centre = corner((u_min + u_max) / 2.0f, (v_min + v_max) / 2.0f);
}

}  // namespace barcode_multiformat::expanded

