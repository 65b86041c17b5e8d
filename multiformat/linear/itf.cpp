#include "multiformat/linear/itf.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/numeric.h"

namespace barcode_multiformat::linear {

namespace {

constexpr float kStartLimit = 0.18f;
constexpr float kStopLimit = 0.18f;
constexpr float kQuietFactor = 7.0f;
constexpr std::array<uint8_t, 4> kStartPattern = {1, 1, 1, 1};
constexpr std::array<uint8_t, 3> kStopWide = {3, 1, 1};
constexpr std::array<uint8_t, 3> kStopNarrow = {2, 1, 1};
constexpr size_t kStartRuns = 4;
constexpr size_t kStopRuns = 3;
constexpr size_t kPairRuns = 10;
constexpr size_t kDigitElements = 5;
constexpr size_t kDigitWide = 2;
constexpr size_t kMinStopDigits = 4;
// Largest change of the narrow width from one digit to the next (perspective and blur
// change it far less between neighbours; ink spread is the same for every bar).
constexpr float kNarrowDrift = 2.0f;
// Widest light run (modules) taken for a gap inside one symbol when the symbol's bars go
// on after it, the modules of a digit pair at a ratio of 3, and the narrowest light run
// (modules) that is no space of a symbol.
constexpr float kGapModules = 40.0f;
constexpr float kPairModules = 18.0f;
constexpr float kWidestSpace = 5.0f;
// Digits the rest of a symbol beyond such a gap holds at least (three pairs: two were
// seen in a small symbol of another kind beside an ITF one), and the widest run
// (modules) of a start pattern there.
constexpr size_t kMinRestDigits = 6;
// Digits that rest holds at least when its pairs keep one length and lie on the grid of
// the pairs before the gap (two pairs).
constexpr size_t kMinGridRestDigits = 4;
// Digits the head of a symbol before such a gap holds at least, on the grid of the read's
// pairs (one pair: the start pattern with its quiet zone at the head's far end is four runs
// of the symbol's module, more than the three of a stop pattern).
constexpr size_t kMinHeadDigits = 2;
// Every digit pair of a symbol has the same length (three narrow and two wide bars and
// spaces); the largest change from one pair to the next (print, perspective and sampling),
// and the largest offset (in pair lengths) of the pairs after a gap from the grid of the
// pairs before it.
constexpr float kPitchDrift = 0.1f;
constexpr float kPairAlignment = 0.1f;
// The fewest modules (of the read's module) a digit pair of the read's own symbol spans:
// three narrow and two wide bars and spaces at a ratio of 2. Finer bars beyond a gap, such
// as a neighbouring EAN symbol's, decode as digit pairs too, but of a shorter pair.
constexpr float kMinPairModules = 14.0f;
constexpr float kStartLike = 1.75f;
// A digit's split into narrow and wide elements is a toss-up when its narrowest wide and
// its widest narrow element lie closer than this share of the distance between the mean
// narrow and the mean wide width: a band or blur that moves an edge between a bar and a
// space by a module's share swaps them, and the other split may still be a digit's.
constexpr float kTossUpShare = 0.3f;
// The share by which the grey widths of a toss-up's elements must split: those of equal
// elements differ by up to about 0.03 of it (sampling noise, the blur of unlike
// neighbours), and a band's remnant of a wide bar one tenth of a module wider than a
// narrow bar splits by more than 0.05.
constexpr float kGreyShare = 0.045f;
// A run of the other colour beside a digit's element is one a band across the bars widened
// when it is wider than the digit's widest element by more than the distance from the mean
// narrow to that widest width (no element of a symbol of two widths is), and an element
// beside such a run lost width to the band when it is narrower than the mean of the narrow
// elements beside none by more than this share of it (sampling moves a narrow run by less).
constexpr float kEatenShare = 0.25f;

// One digit of a pair: its value, its fit and the mean widths of its narrow and of its
// wide elements.
struct Digit {
  uint8_t value = 0;
  float error = 0.0f;
  float narrow = 0.0f;
  float wide = 0.0f;
};

// The mean of the narrow and of the wide widths of a digit's sorted widths.
std::pair<float, float> class_means(const std::array<float, kDigitElements>& sorted) {
  float narrow = 0.0f, wide = 0.0f;
  for (size_t i = 0; i < kDigitElements - kDigitWide; ++i) narrow += sorted[i];
  for (size_t i = kDigitElements - kDigitWide; i < kDigitElements; ++i) wide += sorted[i];
  return {narrow / float(kDigitElements - kDigitWide), wide / float(kDigitWide)};
}

// The gap between a digit's narrowest wide and widest narrow element, as a share of the
// distance between the mean narrow and the mean wide width.
float split_share(const std::array<float, kDigitElements>& sorted) {
  const auto [narrow, wide] = class_means(sorted);
  return (sorted[kDigitElements - kDigitWide] - sorted[kDigitElements - kDigitWide - 1]) / (wide - narrow);
}

// The width of element r of a line (a bar when `bar`) as its grey samples give it: the
// share of the full contrast from `paper` to `ink` that its colour takes, summed over the
// samples from the middle of the run before it to the middle of the run after it. Blur
// moves an element's colour into its neighbours but keeps its sum, and what it moves past
// the middle of a neighbour comes back from the element beyond; a run width, cut where the
// grey crosses a threshold, swings with the sampling phase by much more.
float grey_width(const LineGrey& grey, std::span<const float> runs, size_t r, float paper, float ink, bool bar) {
  const std::span<const uint8_t> samples = grey.samples;
  const float from = std::max(0.0f, grey.edges[r] - 0.5f * runs[r - 1]);
  const float to = std::min(float(samples.size()), grey.edges[r + 1] + 0.5f * runs[r + 1]);
  const float range = paper - ink;
  float sum = 0.0f;
  for (size_t k = dravik::numeric::to_index_saturating(std::floor(from)); float(k) < to && k < samples.size(); ++k) {
    const float cover = std::min(to, float(k + 1)) - std::max(from, float(k));
    const float g = float(samples[k]);
    sum += cover * (bar ? paper - g : g - ink) / range;
  }
  return sum;
}

// Whether a toss-up digit's split by its runs (`bits`, element 0 the highest of five bits)
// agrees with where a band across the bars took ink. A light band that eats into a wide bar
// from the side of a wide space widens that space beyond any width of the symbol once it
// takes more than the wide width's excess over the narrow one, and then leaves the bar
// narrower than a narrow bar (a dark band does the same to a wide space from a bar). The
// split stands only where every element beside such a widened run, other than one the split
// takes as wide, keeps the width of the narrow elements beside none: a narrower one lost
// width to the band and may be what is left of the wide element, while the split took the
// element on the run's other side wide. The grey widths cannot tell them apart: each of the
// two takes half of the widened run's paper into its window, and the noise on that paper
// counts as ink in both.
bool band_agrees(std::span<const float> runs, size_t at, const std::array<float, kDigitElements>& w,
                 const std::array<float, kDigitElements>& sorted, uint16_t bits) {
  const float widest = sorted[kDigitElements - 1];
  const float step = widest - class_means(sorted).first;
  size_t widest_at = 0;
  for (size_t i = 1; i < kDigitElements; ++i) {
    if (w[i] > w[widest_at]) widest_at = i;
  }
  const auto wide = [&](size_t i) { return ((bits >> (kDigitElements - 1 - i)) & 1u) != 0; };
  std::array<bool, kDigitElements> beside{};
  bool any = false;
  float reference = 0.0f;
  uint32_t references = 0;
  for (size_t i = 0; i < kDigitElements; ++i) {
    if (i == widest_at) continue;
    beside[i] = runs[at + 2 * i - 1] > widest + step || runs[at + 2 * i + 1] > widest + step;
    any = any || beside[i];
    if (!beside[i] && !wide(i)) {
      reference += w[i];
      ++references;
    }
  }
  if (!any || references == 0) return true;
  const float least = (1.0f - kEatenShare) * reference / float(references);
  for (size_t i = 0; i < kDigitElements; ++i) {
    if (beside[i] && !wide(i) && w[i] < least) return false;
  }
  return true;
}

// Whether a toss-up's split by grey widths `gw` (sorted: `gsorted`) is not decided by
// grey that lies between paper and ink. An element whose run `w` is wider than its grey
// width holds such a stretch: a dark band over the paper beside a bar, or a band that
// lightened part of a bar. How much of that stretch is the element's own its grey cannot
// tell (a grey band of 0.7 of the ink over two modules of paper beside a narrow bar gives
// it a wide bar's grey width), so the split stands only where no element's excess of its
// run over its grey width, taken from a wide element or added to a narrow one, carries it
// to the other side of the split: to the widest narrow or the narrowest wide element.
bool grey_split_holds(const std::array<float, kDigitElements>& w, const std::array<float, kDigitElements>& gw,
                      const std::array<float, kDigitElements>& gsorted) {
  const float narrow = gsorted[kDigitElements - kDigitWide - 1];
  const float wide = gsorted[kDigitElements - kDigitWide];
  for (size_t i = 0; i < kDigitElements; ++i) {
    const float excess = w[i] - gw[i];
    if (!(excess > 0.0f)) continue;
    if (gw[i] >= wide ? gw[i] - excess <= narrow : gw[i] + excess >= wide) return false;
  }
  return true;
}

// The digit of every other run from runs[at]. Where the runs' split into narrow and wide
// elements is a toss-up (a share below kTossUpShare) and the line's grey samples are at
// hand, the digit stands only when the elements' grey widths split them the same way by a
// share of at least kGreyShare. A light band that took most of a wide bar leaves it with
// a narrow bar's ink, and neither split is then likelier; where the grey widths split
// otherwise the runs' split was a guess, and so it is on elements of more than two
// widths (another symbology's, matrix modules), which either measure splits its own way.
// Nor does it stand where band_agrees finds that a band took width from an element the
// split leaves narrow. `bar` tells whether runs[at] is a bar.
std::optional<Digit> digit(std::span<const float> runs, size_t at, const LineGrey* grey = nullptr, bool bar = true) {
  std::array<float, kDigitElements> w{}, sorted{};
  for (size_t i = 0; i < kDigitElements; ++i) w[i] = runs[at + 2 * i];
  sorted = w;
  const auto ascending = [](float a, float b) { return dravik::numeric::total_less(a, b); };
  std::sort(sorted.begin(), sorted.end(), ascending);
  const auto bits = wide_bits_sorted(w, sorted, kDigitElements, kDigitWide);
  if (!bits) return std::nullopt;
  const auto [narrow, wide] = class_means(sorted);
  if (grey != nullptr && split_share(sorted) < kTossUpShare && at >= 1 && at + kPairRuns + 1 < grey->edges.size()) {
    // The contrast of the digit's pair: its darkest and its lightest sample (each digit
    // has two wide elements of its colour, wide enough for the full contrast).
    const std::span<const uint8_t> samples = grey->samples;
    const size_t first = dravik::numeric::to_index_saturating(std::floor(grey->edges[at - 1]));
    const size_t last =
        std::min(samples.size(), dravik::numeric::to_index_saturating(std::ceil(grey->edges[at + kPairRuns])));
    if (first >= last) return std::nullopt;
    const auto [ink, paper] = std::minmax_element(samples.begin() + first, samples.begin() + last);
    if (*paper <= *ink) return std::nullopt;
    std::array<float, kDigitElements> gw{}, gsorted{};
    for (size_t i = 0; i < kDigitElements; ++i) {
      gw[i] = grey_width(*grey, runs, at + 2 * i, float(*paper), float(*ink), bar);
    }
    gsorted = gw;
    std::sort(gsorted.begin(), gsorted.end(), ascending);
    if (!(split_share(gsorted) >= kGreyShare)) return std::nullopt;
    const float threshold = 0.5f * (gsorted[kDigitElements - kDigitWide - 1] + gsorted[kDigitElements - kDigitWide]);
    uint16_t pattern = 0;
    for (size_t i = 0; i < kDigitElements; ++i) pattern = uint16_t((pattern << 1) | (gw[i] > threshold ? 1u : 0u));
    if (pattern != bits->bits) return std::nullopt;
    if (!grey_split_holds(w, gw, gsorted)) return std::nullopt;
    if (!band_agrees(runs, at, w, sorted, bits->bits)) return std::nullopt;
  }
  const auto d = itf_digit(bits->bits);
  if (!d) return std::nullopt;
  return Digit{*d, bits->error, narrow, wide};
}

// Whether the narrow elements of a digit keep the width of those of the same colour
// before them (the start pattern's, for the first pair): less than kNarrowDrift times
// wider or narrower. Each digit's five elements are split into narrow and wide on their
// own, so without this a run of a matrix symbol's modules, whose narrow elements are one
// module in one digit and two in the next, reads as digits.
bool keeps_width(float narrow, float before) {
  return narrow < kNarrowDrift * before && before < kNarrowDrift * narrow;
}

}  // namespace

std::optional<uint8_t> itf_digit(uint16_t pattern) {
  for (size_t d = 0; d < ITF_PATTERNS.size(); ++d) {
    if (ITF_PATTERNS[d] == pattern) return uint8_t(d);
  }
  return std::nullopt;
}

namespace {

// Whether the stop pattern fits the three runs from runs[p] (3:1:1 or 2:1:1).
bool stop_fits(std::span<const float> runs, size_t p) {
  const std::span<const float> stop = runs.subspan(p);
  return pattern_error(stop, kStopWide) < kStopLimit || pattern_error(stop, kStopNarrow) < kStopLimit;
}

// The widths of Count runs from runs[r] (a bar first when `bar`) with the edges between
// them moved as if the narrow bars and narrow spaces were equally wide: ink spread, and an
// edge cut at a grey level off the middle of a blurred profile, widen every bar and narrow
// every space by the same amount, which a start or stop pattern's fit counts as error.
template <size_t Count>
std::array<float, Count> unbiased(std::span<const float> runs, size_t r, bool bar, float bars, float spaces) {
  const float shift = 0.5f * (bars - spaces);
  std::array<float, Count> w{};
  for (size_t i = 0; i < Count; ++i) w[i] = runs[r + i] + (((i % 2 == 0) == bar) ? -shift : shift);
  return w;
}

// Whether the four runs from runs[r] could be a start pattern of module u: each narrower
// than kStartLike modules (a loose test: the runs here come from a sampled profile).
bool starts_like(std::span<const float> runs, size_t r, float u) {
  for (size_t i = 0; i < kStartRuns; ++i) {
    if (!(runs[r + i] < kStartLike * u)) return false;
  }
  return true;
}

// The first digit pair of the rest of a symbol beyond a gap: its length along the line and
// the length of a stop pattern of its widths (a wide bar, a narrow space and a narrow bar),
// which is how far the pair cut by the gap began before the gap.
struct RestPair {
  float pitch = 0.0f;
  float stop = 0.0f;
};

// Whether digit pairs from runs[p] on, each keeping the narrow widths of the pairs before
// it (`bars`, `spaces` before the first), reach a stop pattern with its quiet zone (module
// u) after at least `least` digits, or, when the frame edge ends the runs (`cut`), reach
// that end. With `first` given, each pair also keeps the length of the one before, and
// `first` is set to the first pair's measures.
bool pairs_to_stop(std::span<const float> runs, size_t p, float u, float bars, float spaces, bool cut,
                   size_t least = kMinRestDigits, RestPair* first = nullptr) {
  const size_t n = runs.size();
  float pitch = 0.0f;
  for (size_t digits = 0; digits <= kItfMaxDigits; digits += 2) {
    if (digits >= least && p + kStopRuns <= n &&
        stop_fits(unbiased<kStopRuns>(runs, p, true, bars, spaces), 0) &&
        quiet_after(runs, p + kStopRuns, u, kQuietFactor))
      return true;
    if (p + kPairRuns > n) return cut && digits >= least;
    const auto bar = digit(runs, p);
    const auto space = bar ? digit(runs, p + 1) : std::nullopt;
    if (!space || !keeps_width(bar->narrow, bars) || !keeps_width(space->narrow, spaces)) return false;
    if (first != nullptr) {
      float length = 0.0f, bar_length = 0.0f;
      for (size_t i = 0; i < kPairRuns; ++i) length += runs[p + i];
      for (size_t i = 0; i < kPairRuns; i += 2) bar_length += runs[p + i];
      if (digits > 0 && !(std::fabs(length - pitch) <= kPitchDrift * pitch)) return false;
      if (digits == 0) {
        // Three narrow and two wide bars in the bar digit.
        const float wide = 0.5f * (bar_length - float(kDigitElements - kDigitWide) * bar->narrow);
        *first = RestPair{length, wide + space->narrow + bar->narrow};
      }
      pitch = length;
    }
    bars = bar->narrow;
    spaces = space->narrow;
    p += kPairRuns;
  }
  return false;
}

// Whether the three runs from runs[r] (a bar first) could be a stop pattern read backwards
// at module u: a narrow bar and a narrow space, each narrower than kStartLike modules, and
// a bar that is not.
bool ends_like(std::span<const float> runs, size_t r, float u) {
  return runs[r] < kStartLike * u && runs[r + 1] < kStartLike * u && !(runs[r + 2] < kStartLike * u);
}

// The pair of a symbol's head nearest a gap: its length along the line and the mean widths
// of its narrow bars and narrow spaces.
struct HeadPair {
  float pitch = 0.0f;
  float bars = 0.0f;
  float spaces = 0.0f;
};

// Whether the runs from runs[p] on (in reverse order) are a start pattern, its widths
// unbiased by the narrow bar and space widths, with its quiet zone (module u) after it.
bool start_fits_unbiased(std::span<const float> runs, size_t p, float u, float bars, float spaces) {
  return pattern_error(unbiased<kStartRuns>(runs, p, false, bars, spaces), kStartPattern) <= kStartLimit &&
         quiet_after(runs, p + kStartRuns, u, kQuietFactor);
}

// The digit pairs read backwards from runs[p] on (the runs in reverse order, so that each
// pair begins with its last space), each keeping the narrow widths and the length of the
// pair before it, when they reach a start pattern with its quiet zone (module u) after at
// least kMinHeadDigits digits: the first of them.
std::optional<HeadPair> pairs_to_start(std::span<const float> runs, size_t p, float u, float bars, float spaces) {
  const size_t n = runs.size();
  HeadPair first;
  float pitch = 0.0f;
  for (size_t digits = 0; digits <= kItfMaxDigits; digits += 2) {
    if (digits >= kMinHeadDigits && p + kStartRuns <= n && start_fits_unbiased(runs, p, u, bars, spaces))
      return first;
    if (p + kPairRuns > n) return std::nullopt;
    const auto space = digit(runs, p);
    const auto bar = space ? digit(runs, p + 1) : std::nullopt;
    if (!bar || !keeps_width(bar->narrow, bars) || !keeps_width(space->narrow, spaces)) return std::nullopt;
    float length = 0.0f;
    for (size_t i = 0; i < kPairRuns; ++i) length += runs[p + i];
    if (digits > 0 && !(std::fabs(length - pitch) <= kPitchDrift * pitch)) return std::nullopt;
    if (digits == 0) first = HeadPair{length, bar->narrow, space->narrow};
    pitch = length;
    bars = bar->narrow;
    spaces = space->narrow;
    p += kPairRuns;
  }
  return std::nullopt;
}

// The symbol whose start pattern, of module u, begins at runs[s] and passed its fit: its
// digit pairs up to a stop pattern with quiet zones. Not inlined into attempt_itf, so
// that the starts it rejects early do not set up this one's frame.
[[gnu::noinline]] std::optional<Read> itf_symbol(std::span<const float> runs, size_t s, float u, bool& truncated,
                                                 const LineGrey* grey) {
  const size_t n = runs.size();
  std::string digits;
  float error = 0.0f;
  size_t p = s + kStartRuns;
  // The narrow bar and narrow space widths so far, from the start pattern on.
  float bar_narrow = 0.5f * (runs[s] + runs[s + 2]);
  float space_narrow = 0.5f * (runs[s + 1] + runs[s + 3]);
  for (;;) {
    if (digits.size() > kItfMaxDigits) {
      truncated = true;
      return std::nullopt;
    }
    if (digits.size() >= kMinStopDigits && stop_fits(runs, p) && quiet_before(runs, s, u, kQuietFactor) &&
        quiet_after(runs, p + kStopRuns, u, kQuietFactor))
      break;
    if (p + kPairRuns > n) return std::nullopt;
    const auto bar = digit(runs, p, grey, true);
    if (!bar) return std::nullopt;
    const auto space = digit(runs, p + 1, grey, false);
    if (!space) return std::nullopt;
    if (!keeps_width(bar->narrow, bar_narrow) || !keeps_width(space->narrow, space_narrow)) return std::nullopt;
    bar_narrow = bar->narrow;
    space_narrow = space->narrow;
    error += bar->error + space->error;
    digits += char('0' + bar->value);
    digits += char('0' + space->value);
    p += kPairRuns;
    if (p + kStopRuns > n) return std::nullopt;
  }
  Read read;
  read.text = std::move(digits);
  read.format = "ITF";
  read.start = s;
  read.end = p + kStopRuns;
  read.error = error / float(read.text.size());
  read.decoded = true;
  return read;
}

// The runs beyond a gap where a symbol of its own may hold its first digit pair: after a
// light run wider than any space, four runs like a start pattern (or, read backwards, a
// stop pattern). Digit pairs that go on from such a place to a stop (a start) are that
// symbol's; the end of a pair a band cut may look like a start or stop pattern too, and
// the symbol's own pairs beyond it then begin elsewhere, off the ten-run grid of the place.
class OwnSymbols {
 public:
  // Adds a place; false when there is no room for it.
  bool add(size_t first_pair) {
    if (count_ == places_.size()) return false;
    places_[count_++] = first_pair;
    return true;
  }
  // Whether digit pairs from runs[p] on would be those of a symbol of its own.
  bool holds(size_t p) const {
    for (size_t i = 0; i < count_; ++i) {
      if (p >= places_[i] && (p - places_[i]) % kPairRuns == 0) return true;
    }
    return false;
  }

 private:
  std::array<size_t, 16> places_{};
  size_t count_ = 0;
};

}  // namespace

Outcome attempt_itf(const AttemptLine& line, size_t start) {
  const std::span<const float> runs = line.runs;
  const size_t n = runs.size();
  const size_t s = start;
  if (s == 0 || s >= n || n - s < kStartRuns) return Outcome::kNone;
  // The quiet zone first: it is cheap and rules out most starts of a line.
  float start_total = 0.0f;
  for (size_t i = 0; i < kStartRuns; ++i) start_total += runs[s + i];
  const float u = start_total / float(kStartRuns);
  if (s >= 2 && !(runs[s - 1] >= kQuietFactor * u)) return Outcome::kNone;
  if (!(pattern_error(runs.subspan(s), kStartPattern) <= kStartLimit)) return Outcome::kNone;
  if (s + kStartRuns + kStopRuns > n) return Outcome::kNone;
  return deliver(itf_symbol(runs, s, u, *line.truncated, line.grey), line);
}

bool itf_gap_in_symbol(std::span<const float> runs, size_t gap, float u, float bars, float spaces, bool cut) {
  const size_t n = runs.size();
  if (gap >= n || !(runs[gap] <= kGapModules * u)) return false;
  float distance = runs[gap];
  OwnSymbols own;
  for (size_t r = gap + 1; r + kStartRuns <= n && distance <= (kGapModules + kPairModules) * u; r += 2) {
    if (runs[r - 1] >= kWidestSpace * u && starts_like(runs, r, u) && !own.add(r + kStartRuns)) return false;
    bool rest = pairs_to_stop(runs, r, u, bars, spaces, cut);
    RestPair first;
    if (!rest && pairs_to_stop(runs, r, u, bars, spaces, false, kMinGridRestDigits, &first) &&
        first.pitch >= (1.0f - kPitchDrift) * kMinPairModules * u) {
      // The read's stop pattern began the pair the gap cut; in one symbol the rest's first
      // pair is a whole number of pair lengths after that pair's start.
      const float pairs = (distance + first.stop) / first.pitch;
      const float whole = std::round(pairs);
      rest = whole >= 1.0f && std::fabs(pairs - whole) <= kPairAlignment;
    }
    if (rest) return !own.holds(r);
    distance += runs[r] + (r + 1 < n ? runs[r + 1] : 0.0f);
  }
  return false;
}

namespace {

// Whether the runs between a gap (runs[gap], the runs in reverse order) and runs[r] are
// what a band left of a symbol's first digit pair: fewer runs than a pair, each of a
// digit element's width, after a start pattern (read backwards from runs[r]) and its quiet
// zone, that start pattern a whole number of pair lengths from the read's first pair
// (`distance`: the runs from the gap to runs[r]). The pair length is that of the read's
// module u at a ratio of 3: u comes from the read's length over the modules of its text
// at that ratio, and a pair's share of a symbol's length changes by less than 3% from a
// ratio of 2 to one of 3 (at four digits; less with more). The read's own start pattern
// is then the last four narrow elements of the pair the band cut, and as wide as the
// head's start pattern.
bool cut_pair_head(std::span<const float> runs, size_t gap, size_t r, float u, float bars, float spaces,
                   float distance) {
  const size_t n = runs.size();
  if (r + kStartRuns > n) return false;
  if (!start_fits_unbiased(runs, r, u, bars, spaces)) return false;
  float start = 0.0f;
  for (size_t i = 0; i < kStartRuns; ++i) start += runs[r + i];
  for (size_t i = gap + 1; i < r; ++i) {
    if (!(runs[i] < kWidestSpace * u)) return false;
  }
  const float pairs = (distance + start) / (kPairModules * u);
  const float whole = std::round(pairs);
  return whole >= 1.0f && std::fabs(pairs - whole) <= kPairAlignment;
}

}  // namespace

bool itf_gap_in_symbol_reversed(std::span<const float> runs, size_t gap, float u, float bars, float spaces) {
  const size_t n = runs.size();
  if (gap >= n || !(runs[gap] <= kGapModules * u)) return false;
  float distance = 0.0f;
  OwnSymbols own;
  // Read backwards, a digit pair begins with its last space, a light run; and a symbol's
  // own end with its stop pattern's narrow bar and narrow space after a light run.
  for (size_t r = gap; r + kStartRuns <= n && distance <= (kGapModules + kPairModules) * u; r += 2) {
    if (runs[r] >= kWidestSpace * u && r + 1 + kStopRuns <= n && ends_like(runs, r + 1, u) &&
        !own.add(r + 1 + kStopRuns))
      return false;
    if (r > gap && r - gap - 1 < kPairRuns && cut_pair_head(runs, gap, r, u, bars, spaces, distance)) {
      return !own.holds(r);
    }
    if (r > gap) {
      const auto head = pairs_to_start(runs, r, u, bars, spaces);
      if (head && head->pitch >= (1.0f - kPitchDrift) * kMinPairModules * u) {
        // The read's first pair begins a start pattern (two narrow bars and spaces) after
        // the read's start; in one symbol that is a whole number of pair lengths from the
        // head's pair.
        const float pairs = (distance + 2.0f * (head->bars + head->spaces)) / head->pitch;
        const float whole = std::round(pairs);
        if (whole >= 1.0f && std::fabs(pairs - whole) <= kPairAlignment) return !own.holds(r);
      }
    }
    distance += runs[r] + runs[r + 1];
  }
  return false;
}

bool itf_stop_begins_pair(std::span<const float> runs) {
  const size_t n = runs.size();
  if (n < kStartRuns + 2 * kPairRuns + kStopRuns || (n - kStartRuns - kStopRuns) % kPairRuns != 0) return false;
  float narrow = 0.0f, wide = 0.0f;
  size_t pairs = 0;
  for (size_t p = kStartRuns; p + kStopRuns < n; p += kPairRuns, ++pairs) {
    const auto bar = digit(runs, p);
    const auto space = bar ? digit(runs, p + 1) : std::nullopt;
    if (!space) return false;
    narrow += bar->narrow;
    wide += bar->wide;
  }
  return runs[n - kStopRuns] < 0.5f * (narrow + wide) / float(pairs);
}

std::optional<Read> read_itf(std::span<const float> runs, size_t start, bool& truncated) {
  return read_one(attempt_itf, runs, start, 0, false, truncated);
}

}  // namespace barcode_multiformat::linear
