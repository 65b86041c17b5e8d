#include "multiformat/databar_stacked.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>

#include "common/hash.h"
#include "multiformat/databar.h"

namespace barcode_multiformat::databar {
namespace {

// Runs of a top half (first bar to last bar) and of a bottom half.
constexpr size_t kTopRuns = 23;
constexpr size_t kBottomRuns = 25;
// Guards may differ from the finder's module by this fraction of it.
constexpr float kGuardTolerance = 0.65f;
constexpr float kFinderLimit = 0.15f;
constexpr float kHalfEndTolerance = 0.2f;
constexpr float kLineGap = 3.0f;
constexpr float kAngleTolerance = 0.01f;
// Pairing: shared along-extent, length ratio and row distance.
constexpr float kMinSharedLength = 0.75f;
constexpr float kMaxLengthMismatch = 0.25f;
constexpr float kMaxRowDistance = 1.5f;
constexpr uint64_t kFinderPairs = 9;
// The two rows of one symbol share its left and right edges. Along lines that cross the
// rows at a slant those edges shift by the slant times the distance between the rows'
// lines; a line still reads a whole half within its row up to a slant of about the row's
// height over its length (33 over 50 modules at most). Halves whose edges shift by more
// than that, and one module, are not the rows of one symbol.
constexpr float kMaxSlant = 0.66f;
constexpr float kHalfModules = 50.0f;
constexpr float kEdgeModules = 1.0f;
// Pairings of one text whose outlines overlap this much lie on one symbol.
constexpr float kSameSymbol = 0.2f;
// The flags a start needs, for four starts two runs apart: the top half's finder window
// in line order, then the bottom half's reversed.
constexpr uint64_t kStartWindows = 0x0001000100010001ull * (kDataBarForward | uint64_t{kDataBarReversed} << 8);

struct Position {
  float a0, a1;
};

std::array<float, 8> reversed_widths(std::span<const float> r, size_t last) {
  std::array<float, 8> out{};
  for (size_t e = 0; e < 8; ++e) out[e] = r[last - e];
  return out;
}

bool guard_fits(float width, float u) { return std::fabs(width - u) <= kGuardTolerance * u; }

float module_of(std::span<const float> finder) {
  float total = 0.0f;
  for (size_t i = 0; i < 5; ++i) total += finder[i];
  return total / static_cast<float>(kFinderModules);
}

uint64_t weighted(const CharacterWidths& widths, size_t first_weight) {
  uint64_t sum = 0;
  for (size_t e = 0; e < 8; ++e) sum += widths[e] * checksum_weight(first_weight + e);
  return sum;
}

// The finder of the half of `kind` whose first bar is run b, when it fits; `flags` are the
// line's finder_windows, which hold match_finder's quick rejection and more.
std::optional<FinderMatch> half_finder(std::span<const float> r, std::span<const uint8_t> flags, size_t b,
                                       uint64_t kind) {
  if (b + (kind == 0 ? kTopRuns : kBottomRuns) > r.size()) return std::nullopt;
  std::optional<FinderMatch> finder;
  if (kind == 0) {
    if (!(flags[b + 9] & kDataBarForward)) return std::nullopt;
    finder = match_finder_fit(r.subspan(b + 9, 5), FinderSet::DataBar, false);
  } else {
    if (!(flags[b + 10] & kDataBarReversed)) return std::nullopt;
    finder = match_finder_fit(r.subspan(b + 10, 5), FinderSet::DataBar, true);
  }
  if (!finder || !(finder->error < kFinderLimit)) return std::nullopt;
  return finder;
}

// The half of `kind` whose first bar is run b and whose finder fits as `finder`, or nothing.
std::optional<Half> read_half(std::span<const float> r, size_t b, uint64_t kind, const FinderMatch& finder) {
  const tables::Tables& t = *tables::TABLES;
  std::optional<CharacterMatch> outer, inner;
  if (kind == 0) {
    const float u = module_of(r.subspan(b + 9, 5));
    if (!guard_fits(r[b], u) || !guard_fits(r[b + 22], u)) return std::nullopt;
    outer = lookup_character(r.subspan(b + 1, 8), kOutsideModules, t.outside_index);
    if (!outer) return std::nullopt;
    const auto inner_widths = reversed_widths(r, b + 21);
    inner = lookup_character(inner_widths, kInsideModules, t.inside_index);
  } else {
    const float u = module_of(r.subspan(b + 10, 5));
    if (!guard_fits(r[b], u) || !guard_fits(r[b + 1], u) || !guard_fits(r[b + 24], u)) return std::nullopt;
    inner = lookup_character(r.subspan(b + 2, 8), kInsideModules, t.inside_index);
    if (!inner) return std::nullopt;
    const auto outer_widths = reversed_widths(r, b + 22);
    outer = lookup_character(outer_widths, kOutsideModules, t.outside_index);
  }
  if (!outer || !inner) return std::nullopt;
  Half half;
  half.kind = kind;
  half.finder = finder.value;
  half.pair = outer->value * kInnerValues + inner->value;
  half.checksum = weighted(outer->widths, 16 * kind) + weighted(inner->widths, 16 * kind + 8);
  half.error = (finder.error + outer->error + inner->error) / 3.0f;
  return half;
}

Position position(const LineRecord& line, size_t b, size_t end) {
  const float length = static_cast<float>(line.length);
  const float first = static_cast<float>(line.offsets[b]);
  const float last = static_cast<float>(line.offsets[end]);
  if (line.reversed) return {(length - last) + line.t0, (length - first) + line.t0};
  return {first + line.t0, last + line.t0};
}

// A hash of what two halves must share to merge: kind, pair value and finder.
uint64_t half_key(const Half& h) {
  const uint64_t k = dravik::hash::combine(h.pair * dravik::hash::kGolden, h.finder, dravik::hash::kSecondSalt);
  return k * 2 + (h.kind & 1);
}

}  // namespace

void Stacked::observe(const LineRecord& line) {
  const std::span<const float> r = line.widths;
  const size_t n = r.size();
  finder_windows(r, windows_);
  line_decodable_ = false;
  if (line.offsets.size() < n + 1) {
    // Not looked at: the single-line reader must look itself.
    line_decodable_ = true;
    return;
  }
  // The single-line reader at start s needs the finders of a top half at s and of a
  // bottom half at s + 20 (its right finder), both fitting as here: bit k of `top_fits`
  // tells that the top-half finder fits at the start k dark runs before `top_at`.
  uint64_t top_fits = 0;
  size_t top_at = 0;
  for (size_t b = line.first_dark ? 0 : 1; b + 22 < n; b += 2) {
    // Neither finder window can hold a finder at this start nor at the next three (byte
    // 2j of the word is window b + 2j + 9, byte 2j + 1 window b + 2j + 10): nothing starts
    // there. Otherwise go to the first start whose windows may hold one.
    if (b + 28 < n) {
      const uint64_t word = window_word(windows_, b + 9) & kStartWindows;
      if (word == 0) {
        b += 6;
        continue;
      }
      b += size_t(std::countr_zero(word) / 16) * 2;
    }
    // Neither finder window can hold a finder: nothing starts here.
    if (!(windows_[b + 9] & kDataBarForward) && !(windows_[b + 10] & kDataBarReversed)) continue;
    for (uint64_t kind : {uint64_t{0}, uint64_t{1}}) {
      const std::optional<FinderMatch> finder = half_finder(r, windows_, b, kind);
      if (!finder) continue;
      const size_t steps = (b - top_at) / 2;
      if (kind == 0) {
        top_fits = (steps >= 64 ? 0 : top_fits << steps) | 1;
        top_at = b;
      } else if (steps <= 10 && ((top_fits >> (10 - steps)) & 1)) {
        line_decodable_ = true;
      }
      std::optional<Half> half = read_half(r, b, kind, *finder);
      if (!half) continue;
      const Position p = position(line, b, b + (kind == 0 ? kTopRuns : kBottomRuns));
      half->start = p.a0;
      half->end = p.a1;
      half->reversed = line.reversed;
      merge(*half, line);
    }
  }
}

void Stacked::merge(const Half& half, const LineRecord& line) {
  const float tol = (half.end - half.start) * kHalfEndTolerance;
  // Only halves of the same kind, pair and finder can take this one; the first of them in
  // half order that does is the one a walk over every half would find.
  const uint64_t key = half_key(half);
  for (uint32_t candidate = by_pair_.first(key); candidate != OrderedIndex::kNone;
       candidate = by_pair_.next(candidate)) {
    Half& h = halves_[candidate];
    if (h.kind != half.kind || h.pair != half.pair || h.finder != half.finder || h.reversed != half.reversed) continue;
    if (!(std::fabs(h.angle - line.angle) < kAngleTolerance)) continue;
    if (!(std::fabs(h.start - half.start) < tol && std::fabs(h.end - half.end) < tol)) continue;
    if (!(line.c - h.last_offset <= kLineGap * line.s)) continue;
    if (h.last_line == line.line) return;
    ++h.lines;
    h.last_line = line.line;
    h.last_offset = line.c;
    h.start = std::min(h.start, half.start);
    h.end = std::max(h.end, half.end);
    return;
  }
  if (halves_.size() >= kMaxHalves) return;
  Half added = half;
  added.lines = 1;
  added.last_line = line.line;
  added.first_offset = added.last_offset = line.c;
  added.angle = line.angle;
  by_pair_.add(key);
  halves_.push_back(added);
}

void Stacked::clear() {
  halves_.clear();
  by_pair_.clear();
  line_decodable_ = true;
  windows_.clear();
}

void Stacked::release_line_over(size_t samples) {
  if (windows_.capacity() > samples) std::vector<uint8_t>().swap(windows_);
}

Found Stacked::finish(float s) {
  Found out;
  out.limited = halves_.size() >= kMaxHalves;
  const float half_step = s / 2.0f;
  for (const Half& p : halves_) {
    if (p.kind != 0 || p.lines < 2) continue;
    for (const Half& q : halves_) {
      if (q.kind != 1 || q.lines < 2 || q.reversed != p.reversed) continue;
      const float lp = p.end - p.start, lq = q.end - q.start;
      const float shorter = std::min(lp, lq);
      const float shared = std::min(p.end, q.end) - std::max(p.start, q.start);
      if (shorter * kMinSharedLength > shared) continue;
      if (std::fabs(p.angle - q.angle) > kAngleTolerance) continue;
      const float j = std::max(p.first_offset, q.first_offset);
      const float k = std::min(p.last_offset, q.last_offset);
      if (k - s > j) continue;
      if (std::fabs(lp / lq - 1.0f) > kMaxLengthMismatch) continue;
      if (std::max(j - k, 0.0f) > kMaxRowDistance * shorter) continue;
      const float rows_apart = std::fabs((p.first_offset + p.last_offset) - (q.first_offset + q.last_offset)) / 2.0f;
      const float shift = std::fabs((p.start - q.start) + (p.end - q.end)) / 2.0f;
      if (shift > rows_apart * kMaxSlant + kEdgeModules * shorter / kHalfModules) continue;
      if (checksum_finder_value((p.checksum + q.checksum) % kChecksumModulus) != kFinderPairs * p.finder + q.finder) {
        continue;
      }
      uint64_t value = p.pair * kHalfValues + q.pair;
      if (value >= 2 * kLinkageFlag) continue;
      if (value >= kLinkageFlag) value -= kLinkageFlag;
      const std::string text = gtin_text(value);

      const float a_min = std::min(p.start, q.start), a_max = std::max(p.end, q.end);
      const float c_min = std::min(p.first_offset, q.first_offset) - half_step;
      const float c_max = std::max(p.last_offset, q.last_offset) + half_step;
      const float cs = std::cos(p.angle), sn = std::sin(p.angle);
      const Point centre = line_point((a_min + a_max) / 2.0f, (c_min + c_max) / 2.0f, cs, sn);
      Detection d;
      d.format = "DataBar";
      d.text = text;
      d.polygon = {line_point(a_min, c_min, cs, sn), line_point(a_max, c_min, cs, sn), line_point(a_max, c_max, cs, sn),
                   line_point(a_min, c_max, cs, sn)};
      d.support = p.lines + q.lines;
      d.error = (p.error + q.error) / 2.0f;
      d.gs1 = true;
      // A detection of this text around the centre, or overlapping this outline by
      // kSameSymbol, paired halves of the same symbol (seen in pieces of lines, or on lines
      // at another angle): the first pairing stands for it.
      const bool repeated = std::any_of(out.detections.begin(), out.detections.end(), [&](const Detection& e) {
        return e.text == text &&
               (box_contains(e.polygon, centre, 0.0f) || regions::overlap(e.polygon, d.polygon) >= kSameSymbol);
      });
      if (repeated) continue;
      out.detections.push_back(std::move(d));
    }
  }
  halves_.clear();
  by_pair_.clear();
  return out;
}

const linear::Readers& line_readers(bool databar, bool expanded) {
  static const std::array<linear::Readers, 4> tables = [] {
    std::array<linear::Readers, 4> t{};
    for (size_t k = 0; k < t.size(); ++k) {
      t[k] = linear::readers();
      if ((k & 1) == 0) t[k].databar = nullptr;
      if ((k & 2) == 0) t[k].expanded = nullptr;
    }
    return t;
  }();
  return tables[(databar ? 1 : 0) | (expanded ? 2 : 0)];
}

}  // namespace barcode_multiformat::databar
