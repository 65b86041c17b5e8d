/*
 * Reads symbols straight from rows and columns. scan_mode makes a grey copy and its transpose, so
 * that scan_line can treat a column as one more contiguous line. scan_line thresholds the line
 * into runs, slides a 61-run window over them, filters by proportions and decodes what is left. A
 * window then extends a matching read of the line before or opens a new one, with previous_ and
 * current_ carrying the candidates from line to line. The grouped variants pass the finished reads
 * to the assembler.
 */
#include "native-core/row_scan.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/numeric.h"
#include "common/reserve.h"
#include "native-core/ean.h"
#include "native-core/run_ean.h"

namespace barcode_research_core::row_scan {

namespace {

constexpr uint32_t kMinContrast = 40;
constexpr uint64_t kWindowRuns = 61;
constexpr double kMinModule = 0.8;
constexpr double kGuardTolerance = 0.65;
constexpr double kMergeShare = 0.9;
constexpr float kMaxCost = 0.1f;
constexpr float kMinMargin = 0.02f;
constexpr uint64_t kBlock = 32;
// Window runs one module wide: 1 to 3 open the symbol, 28 to 32 are its middle and 57 to 59 close
// it. Runs 0 and 60 are the margins, and the rest are twelve digits of four runs.
constexpr std::array<uint64_t, 11> kGuardRuns = {1, 2, 3, 28, 29, 30, 31, 32, 57, 58, 59};
// The dark modules of those guards on the 95-module grid; digits fill modules 3 to 44 and 50 to
// 91.
constexpr std::array<size_t, 6> kGuardBars = {0, 2, 46, 48, 92, 94};

using Digits = std::array<uint8_t, 13>;

// The window's verdict: whether it counts as a valid read, and its digits.
struct WindowRead {
  bool valid = false;
  Digits digits{};
};

// Combines the forward and backward decodes: valid when either counts, unless both count
// with different digits; the forward digits win.
WindowRead combine(bool forward, const Digits& fd, bool backward, const Digits& bd) {
  WindowRead w;
  // A contradiction leaves the digits at zero. When neither direction counts, the backward digits
  // are still passed on, with valid false.
  if (forward && backward && fd != bd) return w;
  w.valid = forward || backward;
  w.digits = forward ? fd : bd;
  return w;
}

// Mode 1: the 59 widths decoded in both directions, each checked against the check digit.
WindowRead decode_widths(const Run* win) {
  std::array<float, 59> widths;
  for (size_t k = 0; k < 59; ++k) widths[k] = float(win[k + 1].end - win[k + 1].start);
  const run_ean::WidthDecode f = run_ean::decode_visual_evidence(widths);
  const bool fc = f.ok && ean::check_digit_valid(f.digits);
  // Reversing the widths reads the symbol as if turned by 180 degrees, so an upside-down print
  // decodes too.
  std::reverse(widths.begin(), widths.end());
  const run_ean::WidthDecode b = run_ean::decode_visual_evidence(widths);
  const bool bc = b.ok && ean::check_digit_valid(b.digits);
  return combine(fc, f.digits, bc, b.digits);
}

// Mode 0: the module template of the window, or nothing when a digit's runs do not fit
// whole module counts.
bool module_template(const Run* win, double J, std::array<float, 95>& modules) {
  modules.fill(0.0f);
  for (size_t g : kGuardBars) modules[g] = 1.0f;
  for (size_t i = 0; i < 12; ++i) {
    const size_t first = i < 6 ? 4 + 4 * i : 33 + 4 * (i - 6);
    // The digit's own module width, from its total of 7 modules, absorbs local stretch; J is the
    // mean over the symbol and bounds how far w may stray.
    const double w = double(win[first + 3].end - win[first].start) / 7.0;
    if (!(w >= 0.55 * J && w <= 1.8 * J)) return false;
    size_t module = i < 6 ? 3 + 7 * i : 50 + 7 * (i - 6);
    uint64_t total = 0;
    std::array<uint64_t, 4> counts{};
    for (size_t r = 0; r < 4; ++r) {
      // A digit 28 pixels wide has w = 4, so runs of 12, 8, 4 and 4 pixels become 3, 2, 1 and 1
      // modules.
      const double ratio = double(win[first + r].end - win[first + r].start) / w;
      const uint64_t n = dravik::numeric::saturate_cast<uint64_t>(std::round(ratio));
      if (n < 1 || n > 4 || !(std::fabs(ratio - double(n)) <= 0.55)) return false;
      counts[r] = n;
      total += n;
    }
    // Separate rounding can miss the sum: ratios 1.5, 1.5, 2.5 and 1.5 add up to 7 but round to 9.
    // Rejecting that also keeps the writes below inside the digit's 7 modules.
    if (total != 7) return false;
    for (size_t r = 0; r < 4; ++r) {
      const float v = win[first + r].dark ? 1.0f : 0.0f;
      for (uint64_t c = 0; c < counts[r]; ++c) modules[module++] = v;
    }
  }
  return true;
}

WindowRead decode_modules(std::array<float, 95>& modules) {
  const ean::ModuleDecode f = ean::decode(modules, kMaxCost, kMinMargin);
  // The caller's template is left reversed; module_template refills it before the next decode.
  std::reverse(modules.begin(), modules.end());
  const ean::ModuleDecode b = ean::decode(modules, kMaxCost, kMinMargin);
  return combine(f.ok != 0, f.digits, b.ok != 0, b.digits);
}

// Fills `out` (h rows of w) with the transpose of `in` (w rows of h), 32 × 32 at a time.
void transpose(const uint8_t* in, uint64_t w, uint64_t h, uint8_t* out) {
  // Working in small blocks keeps the column-wise writes within few cache lines at a time.
  for (uint64_t by = 0; by < h; by += kBlock) {
    for (uint64_t bx = 0; bx < w; bx += kBlock) {
      const uint64_t ey = std::min(h, by + kBlock), ex = std::min(w, bx + kBlock);
      for (uint64_t y = by; y < ey; ++y)
        for (uint64_t x = bx; x < ex; ++x) out[x * h + y] = in[y * w + x];
    }
  }
}

}  // namespace

void Scanner::scan_line(const uint8_t* values, uint64_t length, uint64_t axis, uint64_t line, uint32_t mode) {
  dravik::numeric::saturating_increment(lines);
  const auto [lo_it, hi_it] = std::minmax_element(values, values + length);
  const uint32_t lo = *lo_it, hi = *hi_it;
  if (hi - lo < kMinContrast) return;
  // With lo 30 and hi 210 the threshold is 120, and a sample of exactly 120 counts as dark.
  const uint32_t T = (lo + hi) / 2;
  runs.clear();
  for (uint64_t s = 0; s < length; ++s) {
    const uint8_t dark = values[s] <= T;
    if (runs.empty() || runs.back().dark != dark) runs.push_back({s, s + 1, dark});
    else runs.back().end = s + 1;
  }
  if (runs.size() < kWindowRuns) return;
  std::array<float, 95> modules;
  for (uint64_t m = 0; m + kWindowRuns <= runs.size(); ++m) {
    const Run* win = runs.data() + m;
    // Runs alternate in darkness, so this keeps every second window: those whose symbol opens with
    // a bar.
    if (!win[1].dark) continue;
    // Mean module width in pixels: a symbol 190 pixels long gives J = 2, and the margins on both
    // sides must then be at least 14 pixels.
    const double J = double(win[59].end - win[1].start) / 95.0;
    if (!(J >= kMinModule)) continue;
    const uint64_t q = dravik::numeric::saturate_cast<uint64_t>(std::floor(7.0 * J));
    if (win[0].end - win[0].start < q || win[60].end - win[60].start < q) continue;
    bool guards = true;
    // With J = 2 a guard run of 3 pixels is off by 0.5 and passes; one of 4 is off by 1.0 and
    // fails.
    for (uint64_t g : kGuardRuns) guards = guards && std::fabs(double(win[g].end - win[g].start) / J - 1.0) <= kGuardTolerance;
    if (!guards) continue;
    WindowRead read;
    if (mode == 1) {
      dravik::numeric::saturating_increment(decodes);
      read = decode_widths(win);
    } else {
      // Windows that fail the template are not counted in decodes, whereas mode 1 counts each
      // window that gets this far.
      if (!module_template(win, J, modules)) continue;
      dravik::numeric::saturating_increment(decodes);
      read = decode_modules(modules);
    }
    const uint64_t start = win[1].start, end = win[59].end;
    // The newest matching read of the previous line absorbs the window.
    bool absorbed = false;
    for (size_t k = previous_.size(); k-- > 0;) {
      RowRead& r = reads[previous_[k]];
      // A read already extended on this line has last_line equal to line and is skipped, so two
      // windows of one line can't merge into the same read.
      if (r.axis != axis || r.last_line + 1 != line) continue;
      // A valid read takes windows with its own digits; an invalid one takes invalid windows,
      // whatever their digits.
      if (r.valid ? !(read.valid && read.digits == r.digits) : read.valid) continue;
      // Signed arithmetic lets disjoint stretches go negative and clamp to 0 instead of wrapping
      // around.
      const double shared = double(std::max<int64_t>(0, int64_t(std::min(end, r.end)) - int64_t(std::max(start, r.start))));
      const double unite = double(std::max(end, r.end) - std::min(start, r.start));
      if (!(shared > kMergeShare * unite)) continue;
      r.last_line = line;
      ++r.lines;
      r.start = std::min(r.start, start);
      r.end = std::max(r.end, end);
      // Confirmation needs a second line: a read seen on one line keeps confirmed at 0 even when
      // valid.
      r.confirmed = read.valid;
      r.confirmed_digits = read.digits;
      current_.push_back(previous_[k]);
      absorbed = true;
      break;
    }
    if (absorbed) continue;
    // At the limit new reads are dropped, but existing ones can still grow. The assembler's own
    // limit is the same 4096, so a full list is still accepted.
    if (reads.size() >= kMaxReads) {
      truncated = 1;
      continue;
    }
    RowRead r;
    r.lines = 1;
    r.members = 1;
    r.axis = axis;
    r.first_line = r.last_line = line;
    r.start = start;
    r.end = end;
    r.valid = read.valid;
    r.digits = read.digits;
    current_.push_back(reads.size());
    reads.push_back(r);
  }
}

sampling::Result<std::span<const RowRead>> Scanner::scan_mode(const sampling::ImageView& view, uint32_t mode) {
  reads.clear();
  lines = decodes = 0;
  truncated = 0;
  const uint64_t W = view.width, H = view.height;
  const auto pixels = dravik::numeric::checked_mul(W, H);
  if (!pixels || std::max(W, H) > kMaxSide || *pixels > kMaxPixels) return sampling::Error::Dimensions;
  // Reserved for the worst case up front: a line has at most one run per sample, and a read enters
  // current_ at most once per line. The pushes in scan_line then need no further allocation.
  if (!dravik::try_resize(grey, *pixels) || !dravik::try_resize(transposed, *pixels) ||
      !dravik::try_reserve(runs, std::max(W, H)) || !dravik::try_reserve(reads, kMaxReads) ||
      !dravik::try_reserve(previous_, kMaxReads) || !dravik::try_reserve(current_, kMaxReads)) {
    return sampling::Error::Allocation;
  }
  for (uint64_t y = 0; y < H; ++y) {
    const uint8_t* src = view.data + y * view.stride;
    uint8_t* dst = grey.data() + y * W;
    if (view.channels == 1) {
      std::copy(src, src + W, dst);
    } else {
      for (uint64_t x = 0; x < W; ++x) {
        const uint8_t* p = src + x * view.channels;
        // The weights add up to 1024, so the shift by 10 divides by their sum and 512 rounds to
        // nearest; 255 in all three channels stays 255.
        dst[x] = uint8_t((306u * p[0] + 601u * p[1] + 117u * p[2] + 512u) >> 10);
      }
    }
  }
  transpose(grey.data(), W, H, transposed.data());
  for (uint64_t axis = 0; axis < 2; ++axis) {
    const uint8_t* base = axis == 0 ? grey.data() : transposed.data();
    const uint64_t count = axis == 0 ? H : W, length = axis == 0 ? W : H;
    // Line numbers restart with the columns, so row reads must not be offered for merging.
    previous_.clear();
    for (uint64_t line = 0; line < count; ++line) {
      current_.clear();
      scan_line(base + line * length, length, axis, line, mode);
      // Absorbed reads were pushed in window order; sorting by index makes the backward search
      // meet the newest read first.
      std::sort(current_.begin(), current_.end());
      std::swap(previous_, current_);
    }
  }
  for (RowRead& r : reads) {
    const double s = double(r.start) - 0.5, e = double(r.end) - 0.5;
    const double f = double(r.first_line) - 0.5, l = double(r.last_line) + 0.5;
    if (r.axis == 0) r.corners = {Point{s, f}, Point{e, f}, Point{e, l}, Point{s, l}};
    else r.corners = {Point{f, s}, Point{f, e}, Point{l, e}, Point{l, s}};
  }
  // Has to come after both passes, because previous_ and current_ refer to reads by index.
  std::stable_sort(reads.begin(), reads.end(), [](const RowRead& a, const RowRead& b) {
    if (a.confirmed != b.confirmed) return a.confirmed > b.confirmed;
    return a.lines > b.lines;
  });
  return std::span<const RowRead>(reads);
}

sampling::Result<std::span<const RowRead>> Scanner::grouped(const sampling::ImageView& view, uint32_t mode) {
  auto scanned = scan_mode(view, mode);
  if (!scanned) return scanned.error();
  // Grouping looks at the grey copy that was scanned, so its continuity checks see the same pixels
  // as the decodes.
  auto image = sampling::ImageView::create(grey.data(), grey.size(), view.width, view.height, 1, view.width);
  if (!image) return image.error();
  return assembler.assemble(*image, reads);
}

sampling::Result<std::span<const RowRead>> Scanner::scan_grouped(const sampling::ImageView& view) { return grouped(view, 0); }

sampling::Result<std::span<const RowRead>> Scanner::scan_soft_grouped(const sampling::ImageView& view) {
  return grouped(view, 1);
}

}  // namespace barcode_research_core::row_scan
