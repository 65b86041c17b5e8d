// Conflict resolution against the image: before grouping, detections of different
// digits at one place or facing each other across a gap are tested against the pixels.
// A strong majority read re-reads a thin stray read inside itself; otherwise the ideal
// bar patterns of both digit strings are fitted to lines across both detections, and at
// one place each text is also weighed on the lines of its own detection. The loser
// leaves the reconciliation list. A read whose decoder choice was a near tie leaves it
// too when a check-valid text of two near codes, or of left-hand codes one module away
// in the other set (with at most one right-hand near code, lighter than the read), fits
// its own lines clearly better.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.h"
#include "native-core/continuity.h"
#include "native-core/ean.h"
#include "native-core/experiment/assembly.h"
#include "native-core/frame.h"
#include "native-core/multi_profile.h"
#include "native-core/scan.h"

namespace barcode_research_core::frame {
namespace {

using dravik::numeric::saturating_increment;
using dravik::numeric::saturating_mul;
using experiment::CandidateDetection;

constexpr uint64_t kMaxAttempts = 32;
constexpr uint64_t kMaxPatternAttempts = 4;
constexpr uint64_t kPatternChecks = 2520;
constexpr uint64_t kPatternSamplesCharged = 2304;
constexpr uint64_t kRereadChecks = 3;
constexpr uint64_t kRereadSamplesCharged = 1536;
constexpr size_t kRereadSamples = 512;
constexpr uint64_t kMinChallengerSupport = 8;
constexpr uint64_t kSupportFactor = 3;
constexpr double kPatternLines[] = {0.2, 0.5, 0.8};
constexpr double kChallengerLimit = 0.45;
constexpr double kDefenderLimit = 0.8;
constexpr double kMinResidualGap = 0.04;
constexpr double kResidualRatio = 0.95;
constexpr float kMinRereadContrast = 24.0f;
constexpr uint64_t kRereadWindowLimit = 4;
constexpr float kTieMargin = 0.2f;
constexpr uint64_t kMaxTiedFits = 8;
// A near-tie read whose polygon is thinner than kStripModules along its bars, a strip of a
// few lines, has its lines laid across kBandModules centred on it.
constexpr double kStripModules = 2.0;
constexpr double kBandModules = 6.0;

constexpr double kBlurHalfWidths[] = {0.05, 0.15, 0.35, 0.6, 1.0};
constexpr double kOffsets[] = {-0.6, -0.3, -0.15, 0.0, 0.15, 0.3, 0.6};
constexpr double kWidthChanges[] = {-0.6, 0.0, 0.6};
constexpr double kMinTotalVariation = 6144.0;

Point mid(Point a, Point b) { return Point{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }
Point sub(Point a, Point b) { return Point{a.x - b.x, a.y - b.y}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double length(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The detection of a pair that a test shows to be wrong.
enum class Loser : uint8_t { kNeither, kDefender, kChallenger };

// The pass's working state: the list, its budgets and counters, and the decoder's runs.
class Resolver {
 public:
  Resolver(std::span<const experiment::Candidate> candidates, const sampling::ImageView& image,
           identity::BudgetPair& budget, Reconciliation& counters)
      : candidates_(candidates), image_(image), budget_(budget), counters_(counters) {}

  const CandidateDetection& detection(const DetectionRef& r) const {
    return candidates_[r.candidate].detections[r.detection];
  }

  // Which of Di and Dj the six lines across both polygons show to be wrong: Di when every
  // line fits Dj's digits clearly better than Di's (the lines of Dj's polygon within the
  // challenger's limit, those of Di's within the defender's), Dj when every line fits Di's
  // digits clearly better with the roles turned, neither otherwise. Each direction needs
  // its challenger of support 3 or more, its defender of 2 or more and facing edges from
  // the challenger to the defender. One test settles the pair either way, so that the few
  // tests the pass may run are not spent on a right defender while its wrong challenger
  // stays. Charged in full before sampling; skipped (neither) unless allowed.
  //
  // Two detections at one place (`same_place`) lie over the same bars, so the same lines
  // also weigh each text where its own lines read it, with the same supports and no
  // facing edges: Di is wrong when on every line of Dj's polygon Dj's digits fit clearly
  // better than Di's (within the challenger's limit) and also clearly better than Di's
  // digits fit the same line of Di's own polygon (within the defender's); Dj is wrong
  // with the roles turned. A module grid laid a module or two short of a symbol's end
  // guard reads another number of a valid check digit on its own lines; its digits then
  // fit neither polygon as the right digits fit theirs, while the lines across the short
  // polygon cut the symbol and let neither text fit well there.
  Loser pattern_test(const CandidateDetection& di, const CandidateDetection& dj, uint64_t attempts, bool same_place) {
    if (attempts > kMaxPatternAttempts) return Loser::kNeither;
    const auto supported = [](const CandidateDetection& challenger, const CandidateDetection& defender) {
      return challenger.support >= 3 && defender.support >= 2;
    };
    const auto allowed = [&](const CandidateDetection& challenger, const CandidateDetection& defender) {
      return supported(challenger, defender) && identity::gap_edges(challenger.polygon, defender.polygon).found;
    };
    bool defender_may_lose = allowed(dj, di);
    bool challenger_may_lose = allowed(di, dj);
    bool defender_misplaced = same_place && supported(dj, di);
    bool challenger_misplaced = same_place && supported(di, dj);
    const auto open = [&] {
      return defender_may_lose || challenger_may_lose || defender_misplaced || challenger_misplaced;
    };
    if (!open()) return Loser::kNeither;
    if (budget_.checks_left < kPatternChecks || budget_.samples_left < kPatternSamplesCharged) return Loser::kNeither;
    budget_.checks_left -= kPatternChecks;
    budget_.samples_left -= kPatternSamplesCharged;
    saturating_increment(counters_.comparisons, kPatternChecks);
    saturating_increment(counters_.source_pixels, kPatternSamplesCharged);

    // Whether residual `won` beats `lost` on a line of a polygon with this limit.
    auto beats = [](double won, double lost, double limit) {
      return won < kResidualRatio * lost && lost - won >= kMinResidualGap && won <= limit;
    };
    // Residuals of Dj's and Di's digits on each line of Dj's polygon, for the same-place
    // weighing on Di's polygon.
    std::array<std::pair<double, double>, std::size(kPatternLines)> on_dj{};
    const std::pair<const Quad*, bool> sides[] = {{&dj.polygon, true}, {&di.polygon, false}};
    for (const auto& [polygon, of_challenger] : sides) {
      const auto t = scan::transform(*polygon);
      if (!t) return Loser::kNeither;
      for (size_t line = 0; line < std::size(kPatternLines); ++line) {
        for (size_t k = 0; k < kPatternSamples; ++k) {
          const double x = (static_cast<double>(k) + 0.5) / static_cast<double>(kPatternSamples);
          const auto p = experiment::point(*t, 0, x, kPatternLines[line]);
          if (!p) return Loser::kNeither;
          const float grey = static_cast<float>(continuity::grey_at(image_, p->x, p->y));
          profile_[k] = 255.0 - static_cast<double>(grey);
        }
        const double rj = pattern_residual(profile_, dj.digits);
        const double ri = pattern_residual(profile_, di.digits);
        if (!std::isfinite(rj) || !std::isfinite(ri)) return Loser::kNeither;
        defender_may_lose = defender_may_lose && beats(rj, ri, of_challenger ? kChallengerLimit : kDefenderLimit);
        challenger_may_lose = challenger_may_lose && beats(ri, rj, of_challenger ? kDefenderLimit : kChallengerLimit);
        if (of_challenger) {
          on_dj[line] = {rj, ri};
          defender_misplaced = defender_misplaced && beats(rj, ri, kChallengerLimit);
        } else {
          defender_misplaced = defender_misplaced && beats(on_dj[line].first, ri, kDefenderLimit);
          challenger_misplaced = challenger_misplaced && beats(ri, rj, kChallengerLimit) &&
                                 beats(ri, on_dj[line].first, kDefenderLimit);
        }
        if (!open()) return Loser::kNeither;
      }
    }
    if (defender_may_lose || defender_misplaced) return Loser::kDefender;
    return Loser::kChallenger;
  }

  // Whether Dj, a long read, re-reads the thin read Di inside it as its own digits on
  // at least two of three lines through Di.
  bool majority_reread(const CandidateDetection& di, const CandidateDetection& dj) {
    const Quad& a = dj.polygon;
    const Quad& b = di.polygon;
    const double a1 = length(a[0], a[1]);
    const double b1 = length(b[0], b[1]);
    if (!(a1 >= 95.0) || !(std::min(a1, b1) / std::max(a1, b1) >= 0.85)) return false;
    const double b3 = length(b[0], b[3]);
    if (!(b3 <= a1 / 95.0) || !(length(a[0], a[3]) >= 4.0 * std::max(b3, 1.0))) return false;
    const Point base = mid(a[0], a[1]);
    const Point v = sub(mid(a[2], a[3]), base);
    const double v2 = dot(v, v);
    if (!(v2 >= 16.0)) return false;
    const Point centroid{(b[0].x + b[1].x + b[2].x + b[3].x) / 4.0, (b[0].y + b[1].y + b[2].y + b[3].y) / 4.0};
    const double t = dot(sub(centroid, base), v) / v2;
    const double d = 1.5 / std::sqrt(v2);
    if (!(t - d >= 0.0) || !(t + d <= 1.0)) return false;
    const auto transform = scan::transform(a);
    if (!transform) return false;
    if (budget_.checks_left < kRereadChecks || budget_.samples_left < kRereadSamplesCharged) return false;
    budget_.checks_left -= kRereadChecks;
    budget_.samples_left -= kRereadSamplesCharged;
    saturating_increment(counters_.comparisons, kRereadChecks);
    saturating_increment(counters_.source_pixels, kRereadSamplesCharged);

    uint64_t agree = 0;
    for (const double y : {t - d, t, t + d}) {
      for (size_t k = 0; k < kRereadSamples; ++k) {
        const double x = (static_cast<double>(k) + 0.5) * 1.3 / static_cast<double>(kRereadSamples) - 0.15;
        const auto p = experiment::point(*transform, 0, x, y);
        if (!p) return false;
        line_[k] = static_cast<float>(continuity::grey_at(image_, p->x, p->y));
      }
      sorted_ = line_;
      const auto [lo, hi] = sampling::contrast_bounds(sorted_);
      if (hi - lo < kMinRereadContrast) continue;
      for (float& value : line_) value = std::clamp(1.0f - (value - lo) / (hi - lo), 0.0f, 1.0f);
      const auto decoded = multi_profile::decode_mode(line_, kRereadWindowLimit, false, runs_);
      const auto* reads = std::get_if<multi_profile::Reads>(&decoded);
      if (reads == nullptr || reads->conflict_count != 0) return false;
      for (const multi_profile::WindowRead& w : reads->windows) {
        if (w.digits != dj.digits) return false;
      }
      if (!reads->windows.empty()) agree += 1;
    }
    return agree >= 2;
  }

 private:
  std::span<const experiment::Candidate> candidates_;
  const sampling::ImageView& image_;
  identity::BudgetPair& budget_;
  Reconciliation& counters_;
  std::array<double, kPatternSamples> profile_{};
  std::array<float, kRereadSamples> line_{};
  std::array<float, kRereadSamples> sorted_{};
  std::vector<multi_profile::Run> runs_;
};

// P(x) of the template's prefix sums, linear between whole modules; x is clamped to
// [0, 95] by the caller, so truncation is floor.
double prefix_at(const std::array<double, ean::kModules + 1>& prefix, double x) {
  const uint64_t k = std::min<uint64_t>(dravik::numeric::to_index_saturating(x), ean::kModules - 1);
  return prefix[k] + (prefix[k + 1] - prefix[k]) * (x - static_cast<double>(k));
}


// A profile less its mean, and its sum of squares.
struct Centred {
  std::array<double, kPatternSamples> values{};
  double total = 0.0;
};

Centred centre(std::span<const double, kPatternSamples> values) {
  Centred out;
  const double count = static_cast<double>(kPatternSamples);
  double sum = 0.0;
  for (double v : values) sum += v;
  const double mean = sum / count;
  for (size_t j = 0; j < kPatternSamples; ++j) {
    out.values[j] = values[j] - mean;
    out.total += out.values[j] * out.values[j];
  }
  return out;
}

using Prefix = std::array<double, ean::kModules + 1>;

// Prefix sums of a 95-module pattern, read forwards (direction 0) or backwards.
void fill_prefix(const std::array<float, ean::kModules>& modules, int direction, Prefix& prefix) {
  for (size_t k = 0; k < ean::kModules; ++k) {
    const size_t m = direction == 0 ? k : ean::kModules - 1 - k;
    prefix[k + 1] = prefix[k] + static_cast<double>(modules[m]);
  }
}

// Where a template lies on a profile: read direction, blur half width, offset and width
// change, in modules.
struct Placement {
  int direction = 0;
  double half_width = 0.0;
  double offset = 0.0;
  double width_change = 0.0;
};

// The residual of one template placement; +infinity when the template is flat there or
// correlates negatively.
double placement_residual(const Centred& profile, const Prefix& prefix, const Placement& at) {
  const double count = static_cast<double>(kPatternSamples);
  const double symbol = static_cast<double>(ean::kModules);
  const double h = at.half_width;
  double sc = 0.0, cov = 0.0, squares = 0.0;
  for (size_t j = 0; j < kPatternSamples; ++j) {
    const double m = (static_cast<double>(j) + 0.5) / count * (symbol + at.width_change) + at.offset;
    const double lo = std::clamp(m - h, 0.0, symbol);
    const double hi = std::clamp(m + h, 0.0, symbol);
    const double c = (prefix_at(prefix, hi) - prefix_at(prefix, lo)) / (2.0 * h);
    sc += c;
    cov += c * profile.values[j];
    squares += c * c;
  }
  const double var = squares - sc * sc / count;
  if (var > 1e-9 && cov > 0.0) return std::max(0.0, 1.0 - cov * cov / (var * profile.total));
  return std::numeric_limits<double>::infinity();
}

// The best template fit of the 13 digits on a profile and its placement.
struct PatternFit {
  double residual = std::numeric_limits<double>::infinity();
  Placement placement{};
};

PatternFit fit_pattern_centred(const Centred& profile, const std::array<uint8_t, 13>& digits) {
  PatternFit best;
  if (std::any_of(digits.begin(), digits.end(), [](uint8_t d) { return d > 9; })) return best;
  if (profile.total < kMinTotalVariation) return best;
  const std::array<float, ean::kModules> modules = ean::encode(digits);
  Prefix prefix{};
  for (int direction = 0; direction < 2; ++direction) {
    fill_prefix(modules, direction, prefix);
    for (const double h : kBlurHalfWidths) {
      for (const double o : kOffsets) {
        for (const double s : kWidthChanges) {
          const Placement at{direction, h, o, s};
          const double r = placement_residual(profile, prefix, at);
          if (r < best.residual) best = PatternFit{r, at};
        }
      }
    }
  }
  return best;
}

PatternFit fit_pattern(std::span<const double, kPatternSamples> values, const std::array<uint8_t, 13>& digits) {
  return fit_pattern_centred(centre(values), digits);
}
}  // namespace

double pattern_residual(std::span<const double, kPatternSamples> values, const std::array<uint8_t, 13>& digits) {
  return fit_pattern(values, digits).residual;
}

void resolve_conflicts(std::span<const experiment::Candidate> candidates, std::vector<DetectionRef>& list,
                       const sampling::ImageView& image, identity::BudgetPair& budget, Reconciliation& counters) {
  Resolver resolver(candidates, image, budget, counters);
  std::vector<uint8_t> rejected(list.size(), 0);
  uint64_t attempts = 0;
  bool done = false;
  for (size_t i = 0; i < list.size() && !done; ++i) {
    if (rejected[i] != 0) continue;
    const CandidateDetection& di = resolver.detection(list[i]);
    for (size_t j = 0; j < list.size(); ++j) {
      if (j == i || rejected[j] != 0) continue;
      if (budget.checks_left == 0 || attempts >= kMaxAttempts) {
        done = true;
        break;
      }
      budget.checks_left -= 1;
      saturating_increment(counters.comparisons);
      const CandidateDetection& dj = resolver.detection(list[j]);
      if (di.digits == dj.digits) continue;
      // A pattern test settles a pair either way, so the pair's second visit (j before i)
      // runs none; the majority re-read, which only the stronger read can make, runs in
      // either order.
      Loser loser = Loser::kNeither;
      if (same_space(di.polygon, dj.polygon)) {
        if (dj.support >= kMinChallengerSupport && dj.support >= saturating_mul(kSupportFactor, di.support) &&
            resolver.majority_reread(di, dj)) {
          attempts += 1;
          loser = Loser::kDefender;
        } else {
          attempts += 1;
          if (j > i) loser = resolver.pattern_test(di, dj, attempts, true);
        }
      } else if (identity::gap_edges(di.polygon, dj.polygon).found) {
        attempts += 1;
        if (j > i) loser = resolver.pattern_test(di, dj, attempts, false);
      }
      if (loser == Loser::kChallenger) rejected[j] = 1;
      if (loser == Loser::kDefender) {
        rejected[i] = 1;
        break;
      }
    }
  }
  size_t kept = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    if (rejected[k] == 0) list[kept++] = list[k];
  }
  list.resize(kept);
}

namespace {

// Digits whose codes differ in two modules, a bar or space edge pair moved by one
// module; the relation is the same in the L, G and R sets.
constexpr std::array<std::array<uint8_t, 10>, 10> kNearCodes = [] {
  std::array<std::array<uint8_t, 10>, 10> out{};
  for (size_t a = 0; a < 10; ++a) {
    for (size_t b = 0; b < 10; ++b) {
      size_t differ = 0;
      for (size_t k = 0; k < ean::kDigitModules; ++k) differ += ean::L_CODES[a][k] != ean::L_CODES[b][k] ? 1 : 0;
      out[a][b] = differ == 2 ? 1 : 0;
    }
  }
  return out;
}();

// Left-hand codes one module apart across the two sets: [g][a][b] is 1 when digit a's code
// in set L (g = 0) or G (g = 1) and digit b's code in the other set differ in one module.
// One module more or less of bar changes the number of bar modules by one, so a flipped
// module never gives a code of the same set.
constexpr std::array<std::array<std::array<uint8_t, 10>, 10>, 2> kOtherSetCodes = [] {
  std::array<std::array<std::array<uint8_t, 10>, 10>, 2> out{};
  for (size_t g = 0; g < 2; ++g) {
    const ean::CodeSet own = g == 0 ? ean::CodeSet::L : ean::CodeSet::G;
    const ean::CodeSet other = g == 0 ? ean::CodeSet::G : ean::CodeSet::L;
    for (uint8_t a = 0; a < 10; ++a) {
      for (uint8_t b = 0; b < 10; ++b) {
        size_t differ = 0;
        for (size_t k = 0; k < ean::kDigitModules; ++k) {
          differ += ean::code_module(own, a, k) != ean::code_module(other, b, k) ? 1 : 0;
        }
        out[g][a][b] = differ == 1 ? 1 : 0;
      }
    }
  }
  return out;
}();

// The first digit by the set pattern of the six left digits (bit i set: left digit i in
// G), 10 where no first digit gives that pattern.
constexpr std::array<uint8_t, 64> kFirstDigitOfSets = [] {
  std::array<uint8_t, 64> out{};
  out.fill(10);
  for (uint8_t p = 0; p < 10; ++p) {
    uint32_t pattern = 0;
    for (size_t i = 0; i < 6; ++i) pattern |= ean::uses_g(p, i) ? (1u << i) : 0u;
    out[pattern] = p;
  }
  return out;
}();

// The read's three lines (each straight from its polygon's left side to its right, or
// across the band of a strip), less their means, and the read's own best fit on each.
struct TiedLines {
  std::array<Centred, std::size(kPatternLines)> lines{};
  std::array<PatternFit, std::size(kPatternLines)> own{};
};

// How an alternative text fits the read's lines against the read's own text.
struct LineVerdict {
  size_t better = 0;  // lines where it fits clearly better
  size_t worse = 0;   // lines where the read's own text fits clearly better
};

LineVerdict weigh_alternative(const TiedLines& t, const std::array<uint8_t, 13>& other) {
  LineVerdict v;
  for (size_t line = 0; line < std::size(kPatternLines); ++line) {
    const double r = fit_pattern_centred(t.lines[line], other).residual;
    const double mine = t.own[line].residual;
    if (r < kResidualRatio * mine && mine - r >= kMinResidualGap && r <= kChallengerLimit) v.better += 1;
    if (mine < kResidualRatio * r && r - mine >= kMinResidualGap) v.worse += 1;
  }
  return v;
}

// On how many of the read's lines the alternative, laid where the read's own text fits
// best, fits closer than the read's own text there.
size_t closer_lines(const TiedLines& t, const std::array<uint8_t, 13>& other, Prefix& prefix) {
  const std::array<float, ean::kModules> modules = ean::encode(other);
  size_t closer = 0;
  for (size_t line = 0; line < std::size(kPatternLines); ++line) {
    fill_prefix(modules, t.own[line].placement.direction, prefix);
    if (placement_residual(t.lines[line], prefix, t.own[line].placement) < t.own[line].residual) closer += 1;
  }
  return closer;
}

// Whether a check-valid text made by moving the codes of two encoded digits to near codes
// fits every line clearly better than the read's own text. An alternative is first laid
// where the read's own text fits best; only one that fits closer there on every line is
// fitted in full, at most eight of them.
bool near_code_alternative_fits_better(const CandidateDetection& d, const TiedLines& t, Prefix& prefix) {
  uint64_t fits = kMaxTiedFits;
  for (size_t p = 1; p + 1 < ean::kDigits; ++p) {
    for (size_t q = p + 1; q < ean::kDigits; ++q) {
      for (uint8_t a = 0; a < 10; ++a) {
        if (kNearCodes[d.digits[p]][a] == 0) continue;
        for (uint8_t b = 0; b < 10; ++b) {
          if (kNearCodes[d.digits[q]][b] == 0) continue;
          std::array<uint8_t, 13> other = d.digits;
          other[p] = a;
          other[q] = b;
          if (!ean::check_digit_valid(other)) continue;
          if (closer_lines(t, other, prefix) < std::size(kPatternLines)) continue;
          if (fits == 0) return false;
          fits -= 1;
          if (weigh_alternative(t, other).better == std::size(kPatternLines)) return true;
        }
      }
    }
  }
  return false;
}

// Whether a check-valid text whose left-hand digits differ from the read's by codes one
// module apart in the other set (the first digit follows the new set pattern) fits two
// of the three lines clearly better than the read's own text and none clearly worse.
// Grey print over light modules, a line screen or a tint, can darken single modules
// enough that a near-tie choice takes a digit of the other set there; as the first digit
// follows the sets, a few such digits give another number of a valid check digit. Where
// the screen crosses the symbol at the spacing of the read's lines, one line can favour
// the read's own text as much as the drawn one, so one line of three may stay level.
// With `right_move` the text also has one right-hand digit moved to a near code, and is
// light in every module in which it differs from the read's text: the right half has one
// set, whose codes lie two modules apart, so darkened light modules there give another
// digit of the set, and with it the check digit that the left-hand digits of the other
// set then name (a UPC-A under a 30 degree screen at 2 px a module read as an EAN-13 of
// another first digit, three left-hand digits and one right-hand digit darker). A text
// that is darker than the read anywhere is no print under a screen; on a blurred photo
// such texts can fit the read's lines a little better than the drawn one. An alternative
// is fitted in full only where it is closer at the read's own placement on two lines, at
// most eight of them.
bool other_set_alternative_fits_better(const CandidateDetection& d, const TiedLines& t, Prefix& prefix,
                                       bool right_move) {
  constexpr size_t kLeft = 6;
  constexpr size_t kNeeded = std::size(kPatternLines) - 1;
  // Per left digit: its own digit first, then the other set's codes one module away.
  std::array<std::array<uint8_t, 11>, kLeft> choices{};
  std::array<size_t, kLeft> counts{};
  uint32_t own_sets = 0;
  for (size_t i = 0; i < kLeft; ++i) {
    const uint8_t digit = d.digits[1 + i];
    if (d.digits[0] > 9 || digit > 9) return false;
    const size_t g = ean::uses_g(d.digits[0], i) ? 1 : 0;
    own_sets |= static_cast<uint32_t>(g) << i;
    choices[i][counts[i]++] = digit;
    for (uint8_t b = 0; b < 10; ++b) {
      if (kOtherSetCodes[g][digit][b] != 0) choices[i][counts[i]++] = b;
    }
  }
  for (size_t q = 1 + kLeft; q < ean::kDigits; ++q) {
    if (d.digits[q] > 9) return false;
  }
  const std::array<float, ean::kModules> own_modules = ean::encode(d.digits);
  uint64_t fits = kMaxTiedFits;
  // 1: the text fits better; 0: it does not; -1: no fits left.
  const auto weigh = [&](const std::array<uint8_t, 13>& other) {
    if (!ean::check_digit_valid(other)) return 0;
    if (right_move) {
      const std::array<float, ean::kModules> modules = ean::encode(other);
      for (size_t k = 0; k < ean::kModules; ++k) {
        if (modules[k] > own_modules[k]) return 0;
      }
    }
    if (closer_lines(t, other, prefix) < kNeeded) return 0;
    if (fits == 0) return -1;
    fits -= 1;
    const LineVerdict v = weigh_alternative(t, other);
    return v.better >= kNeeded && v.worse == 0 ? 1 : 0;
  };
  std::array<size_t, kLeft> pick{};
  while (true) {
    // The next choice, counting with the first left digit fastest.
    size_t i = 0;
    while (i < kLeft && ++pick[i] == counts[i]) pick[i++] = 0;
    if (i == kLeft) return false;
    uint32_t sets = own_sets;
    std::array<uint8_t, 13> other = d.digits;
    for (size_t k = 0; k < kLeft; ++k) {
      if (pick[k] == 0) continue;
      sets ^= 1u << k;
      other[1 + k] = choices[k][pick[k]];
    }
    const uint8_t first = kFirstDigitOfSets[sets];
    if (first > 9) continue;
    other[0] = first;
    if (!right_move) {
      const int verdict = weigh(other);
      if (verdict != 0) return verdict > 0;
      continue;
    }
    for (size_t q = 1 + kLeft; q < ean::kDigits; ++q) {
      const uint8_t own = other[q];
      for (uint8_t b = 0; b < 10; ++b) {
        if (kNearCodes[own][b] == 0) continue;
        other[q] = b;
        const int verdict = weigh(other);
        if (verdict != 0) return verdict > 0;
      }
      other[q] = own;
    }
  }
}

// Whether the read's three lines fit a check-valid alternative of near codes or of codes
// of the other set clearly better than the read's own text.
bool tied_alternative_fits_better(const CandidateDetection& d, const sampling::ImageView& image,
                                  std::array<double, kPatternSamples>& samples) {
  const Quad& quad = d.polygon;
  // A strip of a few lines has its lines laid across a band centred on it, square to its
  // length, so that they cross the bars apart from one another as on a taller read.
  const Point left = mid(quad[0], quad[3]);
  const Point right = mid(quad[1], quad[2]);
  const double span = length(left, right);
  const double module = span / static_cast<double>(ean::kModules);
  const double band = kBandModules * module;
  const double height = (length(quad[0], quad[3]) + length(quad[1], quad[2])) / 2.0;
  const bool strip = span > 0.0 && height < kStripModules * module;
  Point across{0.0, 0.0};
  if (strip) {
    across = Point{-(right.y - left.y) / span, (right.x - left.x) / span};
    if (dot(across, sub(quad[3], quad[0])) + dot(across, sub(quad[2], quad[1])) < 0.0) {
      across = Point{-across.x, -across.y};
    }
  }
  TiedLines t;
  for (size_t line = 0; line < std::size(kPatternLines); ++line) {
    const double y = kPatternLines[line];
    Point a{quad[0].x + (quad[3].x - quad[0].x) * y, quad[0].y + (quad[3].y - quad[0].y) * y};
    Point b{quad[1].x + (quad[2].x - quad[1].x) * y, quad[1].y + (quad[2].y - quad[1].y) * y};
    if (strip) {
      const double off = (y - 0.5) * band;
      a = Point{left.x + across.x * off, left.y + across.y * off};
      b = Point{right.x + across.x * off, right.y + across.y * off};
    }
    for (size_t k = 0; k < kPatternSamples; ++k) {
      const double x = (static_cast<double>(k) + 0.5) / static_cast<double>(kPatternSamples);
      const double px = a.x + (b.x - a.x) * x;
      const double py = a.y + (b.y - a.y) * x;
      if (!std::isfinite(px) || !std::isfinite(py)) return false;
      const float grey = static_cast<float>(continuity::grey_at(image, px, py));
      samples[k] = 255.0 - static_cast<double>(grey);
    }
    t.lines[line] = centre(samples);
    t.own[line] = fit_pattern_centred(t.lines[line], d.digits);
    if (!std::isfinite(t.own[line].residual)) return false;
  }
  Prefix prefix{};
  return near_code_alternative_fits_better(d, t, prefix) || other_set_alternative_fits_better(d, t, prefix, false) ||
         other_set_alternative_fits_better(d, t, prefix, true);
}

// The halves of a strip read, each sampled kHalfStepsPerModule times a module along the
// read's middle line and again on lines kHalfDistances modules across it, each of those
// kHalfShiftModules longer at both ends for the shift search.
constexpr size_t kHalfStepsPerModule = 4;
constexpr size_t kHalfModules = 42;
constexpr size_t kHalfShiftModules = 2;
constexpr size_t kHalfTemplate = kHalfModules * kHalfStepsPerModule;
constexpr size_t kHalfWindow = kHalfTemplate + 2 * kHalfShiftModules * kHalfStepsPerModule;
constexpr double kHalfDistances[] = {1.5, -1.5};
constexpr double kHalfMinCorrelation = 0.8;
// How far below the other half's worse side a half's better side must lie for the halves
// to disagree. Both halves of a symbol share its print (blur, a line screen, a slant), so
// their correlations go down together: strips of real symbols whose one half passed on
// both sides and the other on neither were 0.03 to 0.13 apart, the glyph halves beside a
// UPC-E 0.33 to 0.48.
constexpr double kHalfMinDisagreement = 0.25;
constexpr uint64_t kHalfChecks = 2 * (1 + std::size(kHalfDistances)) * (2 * kHalfShiftModules * kHalfStepsPerModule + 1);
constexpr uint64_t kHalfSamplesCharged = 2 * (kHalfTemplate + std::size(kHalfDistances) * kHalfWindow);

// Greys along a line from `from` in steps of `step`, into out; false on a non-finite point.
template <size_t N>
bool sample_line(const sampling::ImageView& image, Point from, Point step, std::array<double, N>& out) {
  for (size_t k = 0; k < N; ++k) {
    const double px = from.x + step.x * static_cast<double>(k);
    const double py = from.y + step.y * static_cast<double>(k);
    if (!std::isfinite(px) || !std::isfinite(py)) return false;
    out[k] = continuity::grey_at(image, px, py);
  }
  return true;
}

// The best correlation of the template with a stretch of the window of the template's
// length, over every shift; -1 where every stretch or the template is flat.
double best_shifted_correlation(const std::array<double, kHalfTemplate>& t, const std::array<double, kHalfWindow>& w) {
  double t_mean = 0.0;
  for (double v : t) t_mean += v;
  t_mean /= static_cast<double>(kHalfTemplate);
  double t_energy = 0.0;
  for (double v : t) t_energy += (v - t_mean) * (v - t_mean);
  double best = -1.0;
  for (size_t shift = 0; shift + kHalfTemplate <= kHalfWindow; ++shift) {
    double w_mean = 0.0;
    for (size_t k = 0; k < kHalfTemplate; ++k) w_mean += w[shift + k];
    w_mean /= static_cast<double>(kHalfTemplate);
    double cross = 0.0;
    double w_energy = 0.0;
    for (size_t k = 0; k < kHalfTemplate; ++k) {
      const double dw = w[shift + k] - w_mean;
      cross += (t[k] - t_mean) * dw;
      w_energy += dw * dw;
    }
    if (t_energy > 0.0 && w_energy > 0.0) best = std::max(best, cross / std::sqrt(t_energy * w_energy));
  }
  return best;
}

// Whether a strip read's halves disagree along the bars: one half's profile on the read's
// middle line shows again on both sides, kHalfDistances modules away (shifted up to two
// modules for a slanted symbol), so the read's line runs through bars that go on, while
// the other half's, on its better side, correlates kHalfMinDisagreement less than the
// first half's on its worse. A real symbol's halves run the same height, so where one
// half's bars pass the read's line the other's do too; a short or thin symbol's halves
// both end, and at a symbol's edge or a cover's both show on the side that goes on. A
// short symbol whose end guard looks like a centre guard, with text beside it, gives a
// second half drawn by the glyphs on about a pixel of height, which the symbol's bars
// beside it outrun. False for taller reads.
bool strip_halves_disagree(const CandidateDetection& d, const sampling::ImageView& image) {
  const Quad& quad = d.polygon;
  const Point left = mid(quad[0], quad[3]);
  const Point right = mid(quad[1], quad[2]);
  const double span = length(left, right);
  if (!(span > 0.0)) return false;
  const double module = span / static_cast<double>(ean::kModules);
  const double height = (length(quad[0], quad[3]) + length(quad[1], quad[2])) / 2.0;
  if (!(height < kStripModules * module)) return false;
  const Point along{(right.x - left.x) / span * module, (right.y - left.y) / span * module};
  const Point across{-along.y, along.x};
  const double step = 1.0 / static_cast<double>(kHalfStepsPerModule);
  const Point step_along{along.x * step, along.y * step};
  std::array<double, kHalfTemplate> own{};
  std::array<double, kHalfWindow> other{};
  // Per half, its profile's correlation on its worse and on its better side. The halves'
  // first modules: after the start guard, after the centre guard.
  constexpr double kFirstModules[] = {3.0, 50.0};
  std::array<double, 2> worse{};
  std::array<double, 2> better{};
  for (size_t half = 0; half < std::size(kFirstModules); ++half) {
    const double s = kFirstModules[half] + 0.5 * step;
    const Point from{left.x + along.x * s, left.y + along.y * s};
    if (!sample_line(image, from, step_along, own)) return false;
    worse[half] = 1.0;
    better[half] = -1.0;
    for (const double distance : kHalfDistances) {
      const double back = static_cast<double>(kHalfShiftModules);
      const Point at{from.x + across.x * distance - along.x * back, from.y + across.y * distance - along.y * back};
      if (!sample_line(image, at, step_along, other)) return false;
      const double correlation = best_shifted_correlation(own, other);
      worse[half] = std::min(worse[half], correlation);
      better[half] = std::max(better[half], correlation);
    }
  }
  const auto goes_on_alone = [&](size_t half, size_t rest) {
    return worse[half] >= kHalfMinCorrelation && better[rest] <= worse[half] - kHalfMinDisagreement;
  };
  return goes_on_alone(0, 1) || goes_on_alone(1, 0);
}

}  // namespace

void drop_tied_reads(std::span<const experiment::Candidate> candidates, std::vector<DetectionRef>& list,
                     const sampling::ImageView& image, identity::BudgetPair& budget, Reconciliation& counters) {
  std::array<double, kPatternSamples> samples{};
  size_t kept = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    const experiment::Candidate& c = candidates[list[k].candidate];
    const CandidateDetection& d = c.detections[list[k].detection];
    // The clearest of the read's own lines by its smallest digit margin; lines that carry
    // no margin (0) tell nothing of a tie.
    float clearest = 0.0f;
    for (const experiment::Observation& o : c.observations) {
      if (o.kind == 0 && o.invalid == 0 && o.digits == d.digits) clearest = std::max(clearest, o.margin);
    }
    bool refused = false;
    if (clearest > 0.0f && clearest < kTieMargin && budget.checks_left >= kPatternChecks &&
        budget.samples_left >= kPatternSamplesCharged) {
      budget.checks_left -= kPatternChecks;
      budget.samples_left -= kPatternSamplesCharged;
      saturating_increment(counters.comparisons, kPatternChecks);
      saturating_increment(counters.source_pixels, kPatternSamplesCharged);
      refused = tied_alternative_fits_better(d, image, samples);
    }
    if (!refused) list[kept++] = list[k];
  }
  list.resize(kept);
}

void drop_strip_half_reads(std::span<const experiment::Candidate> candidates, std::vector<DetectionRef>& list,
                           const sampling::ImageView& image, identity::BudgetPair& budget, Reconciliation& counters) {
  size_t kept = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    const CandidateDetection& d = candidates[list[k].candidate].detections[list[k].detection];
    bool refused = false;
    if (budget.checks_left >= kHalfChecks && budget.samples_left >= kHalfSamplesCharged) {
      const Quad& quad = d.polygon;
      const double span = length(mid(quad[0], quad[3]), mid(quad[1], quad[2]));
      const double height = (length(quad[0], quad[3]) + length(quad[1], quad[2])) / 2.0;
      if (span > 0.0 && height < kStripModules * span / static_cast<double>(ean::kModules)) {
        budget.checks_left -= kHalfChecks;
        budget.samples_left -= kHalfSamplesCharged;
        saturating_increment(counters.comparisons, kHalfChecks);
        saturating_increment(counters.source_pixels, kHalfSamplesCharged);
        refused = strip_halves_disagree(d, image);
      }
    }
    if (!refused) list[kept++] = list[k];
  }
  list.resize(kept);
}

}  // namespace barcode_research_core::frame
