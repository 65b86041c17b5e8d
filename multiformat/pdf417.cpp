#include "multiformat/pdf417.h"

#include <algorithm>
#include <type_traits>
#include <array>
#include <bit>
#include <cmath>

#include "common/acceptance.h"
#include "common/numeric.h"
#include "multiformat/pdf417_payload.h"
#include "multiformat/pdf_localize.h"
#include "multiformat/reed_prime.h"
#include "multiformat/row_threshold.h"

namespace barcode_multiformat::pdf417 {
namespace {

constexpr const char* kFormat = "PDF417";
constexpr unsigned kMinRows = 3;
constexpr unsigned kMaxRows = 90;
constexpr unsigned kMaxColumns = 30;
constexpr unsigned kMaxLevelValue = 26;  // 3 × level 8 + 2
constexpr uint64_t kMaxCodewords = 928;
constexpr size_t kKinds = 3;
constexpr size_t kKindValues = 31;  // indicator values 0 … 29, plus one for the column kind
// Grouping rows of one symbol: start, end and line distance against the row's length.
constexpr float kSameEdge = 0.15f;
constexpr float kSameSymbolLines = 0.2f;
// A second result of the same text whose first corner is nearer than this (of the
// symbol's extent along its rows) is the same symbol.
constexpr float kSameCorner = 0.3f;
// A changed cell shows its correction made up when this many lines cross it and its
// codeword fits none of them; kSettled marks cells left as read or fitted by a line.
constexpr uint8_t kUnfitLines = 2;
constexpr uint8_t kSettled = 255;
// How far (of the pitch) a cell's length on a line may be from its row's codeword pitch
// for the line to be judged there: 1.5 modules, as where a row is read on past a codeword.
constexpr float kCellPitch = 1.5f / 17.0f;
// The vote of a row that crosses a cell but read no codeword of its cluster there.
constexpr uint32_t kUnread = UINT32_MAX;
// Check codewords a correction leaves unused so that they still check the grid it made.
constexpr size_t kUnusedCheck = 2;
// How far (row pitches) a row's line may lie from where the fit of the group's lines to
// their row numbers places its number.
constexpr double kPlacedPitches = 3.0;
// Least row pitch (pixels) a fit of lines to row numbers may have.
constexpr double kMinRowPitch = 0.5;
// Two reads of one text are one symbol when the whole-symbol outlines that their row
// numbers place overlap by more than this (of the smaller).
constexpr float kSameSymbolOverlap = 0.5f;
// Duplicates between passes, proposals already read, and covered regions.
constexpr float kDuplicateOverlap = dravik::acceptance::kSamePlaceF32;
constexpr float kProposalRead = 0.7f;
constexpr float kCovered = 0.85f;

using Pass = AxisScratch;

// The row number a row's indicator gives (the left one, else the right one).
uint64_t row_number(const Row& row) { return ((row.left ? *row.left : *row.right) / 30) * 3 + row.cluster; }

// Whether `row` may follow the group's rows by its number: it does not turn back against
// the way the group's numbers run by more than kMaxTurnBack, nor run ahead by more rows
// than the lines since the group's last row can hold (a row is at least one module high)
// and kMaxTurnBack more. So the rows of a copy of the symbol just below, whose numbers
// start again, open a group of their own, and so does a row with a misread indicator.
constexpr double kMaxTurnBack = 2;
bool continues(const std::vector<Row>& group, const Row& row) {
  const double first = double(row_number(group.front())), last = double(row_number(group.back()));
  const double step = double(row_number(row)) - last;
  // Modules along the row: start, indicators, data and stop, or the single stop bar.
  const double modules = 17.0 * double(row.cells.size()) + (row.right ? 69.0 : 35.0);
  const double ahead = double(row.line - group.back().line) * modules / double(row.end - row.start) + kMaxTurnBack;
  if (last > first) return step >= -kMaxTurnBack && step <= ahead;
  if (last < first) return step <= kMaxTurnBack && step >= -ahead;
  return std::fabs(step) <= ahead;
}

// Gives a row to the first group it continues, or opens a group.
void join(Pass& pass, Row&& row) {
  const float w = row.end - row.start;
  for (size_t g = 0; g < pass.group_count; ++g) {
    const Row& last = pass.groups[g].back();
    if (last.cells.size() == row.cells.size() && std::fabs(last.start - row.start) < kSameEdge * w &&
        std::fabs(last.end - row.end) < kSameEdge * w && row.line - last.line < kSameSymbolLines * w &&
        continues(pass.groups[g], row)) {
      pass.groups[g].push_back(std::move(row));
      return;
    }
  }
  if (pass.group_count == pass.groups.size()) pass.groups.emplace_back();
  std::vector<Row>& group = pass.groups[pass.group_count++];
  for (Row& r : group) {
    if (r.cells.capacity() > 0) pass.spare_cells.push_back(std::move(r.cells));
  }
  group.clear();
  group.push_back(std::move(row));
}

// Whether a row agrees with the voted size: a left indicator, C cells, a row number below R.
bool consistent(const Row& row, const Metadata& md) {
  return row.left && row.cells.size() == md.columns && (*row.left / 30) * 3 + row.cluster < md.rows;
}

// The value (codeword mod 30) that an indicator of `kind` carries in a symbol of size md.
unsigned indicator_value(unsigned kind, const Metadata& md) {
  const unsigned level = static_cast<unsigned>(std::countr_zero(md.check)) - 1;
  if (kind == 0) return (md.rows - 1) / 3;
  if (kind == 1) return 3 * level + (md.rows - 1) % 3;
  return md.columns - 1;
}

// Whether a line read a row's codewords in the direction of increasing offsets (its
// cells' `from` before their `to`).
bool reads_forward(const Cell& c) { return c.to >= c.from; }
bool reads_forward(const Row& r) { return reads_forward(r.cells.front()); }

uint64_t numbering_indicator(const Row& row) { return row.left ? *row.left : *row.right; }

// Whether a row's numbering indicator carries the voted symbol's size. Rows of another
// symbol that joined the group (a symbol just above or below with rows of as many cells)
// carry their own size and are left out of the votes, the outline and the support.
bool of_symbol(const Row& row, const Metadata& md) {
  const unsigned kind = row.left ? row.cluster % 3 : (row.cluster + 2) % 3;
  return numbering_indicator(row) % 30 == indicator_value(kind, md);
}

// The extent across the rows that holds rows 0 … R − 1, from a least-squares fit of the
// rows' line positions to their row numbers; the rows' own extent when they hold fewer
// than two row numbers.
std::pair<float, float> symbol_extent(std::span<const Row> rows, const Metadata& md, float p0, float p1) {
  double n = 0, sr = 0, sl = 0, srr = 0, srl = 0;
  for (const Row& r : rows) {
    const double number = double(row_number(r));
    n += 1;
    sr += number;
    sl += r.line;
    srr += number * number;
    srl += number * r.line;
  }
  const double var = srr - sr * sr / n;
  if (!(n >= 2) || !(var > 0.25)) return {p0, p1};
  const double slope = (srl - sr * sl / n) / var;
  const double intercept = (sl - slope * sr) / n;
  const double first = intercept - 0.5 * slope, last = intercept + (double(md.rows) - 0.5) * slope;
  return {static_cast<float>(std::min(first, last)), static_cast<float>(std::max(first, last))};
}

// Where a group's rows lie across them: line = intercept + slope × row number, a robust
// fit (`fitted` is false when the rows hold too few row numbers for one).
struct Placement {
  size_t rows = 0;  // the rows that lie where the fit places them, at the front
  bool fitted = false;
  double slope = 0.0, intercept = 0.0;

  // Whether a row's line lies within kPlacedPitches row pitches of where its number goes.
  bool holds(const Row& r) const { return holds_at(row_number(r), r.line); }
  bool holds_at(uint64_t number, float line) const {
    return !fitted ||
           std::fabs(double(line) - (intercept + slope * double(number))) <= kPlacedPitches * std::fabs(slope);
  }
};

// The lower median of `values` (reordered), which must not be empty.
double lower_median(std::vector<double>& values) {
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

// The weighted lower median of (value, weight) pairs (reordered), which must not be empty:
// the least value whose weight and that of the values below it reach half the total.
double weighted_median(std::vector<std::pair<double, double>>& pairs) {
  std::sort(pairs.begin(), pairs.end());
  double total = 0;
  for (const auto& [value, weight] : pairs) total += weight;
  double sum = 0;
  for (const auto& [value, weight] : pairs) {
    sum += weight;
    if (2 * sum >= total) return value;
  }
  return pairs.back().first;
}

// Moves to the front the rows whose line lies where their row number places them. The
// fit is robust, so that the rows of another symbol cannot pull it: per row number the
// median line of its rows; the slope is the median of the slopes between every two row
// numbers, each weighted by the product of their numbers of rows, and the intercept the
// median (weighted by rows) of what each number's line leaves for it; then a
// least-squares fit of the rows within kPlacedPitches row pitches of that line refines
// it. Rows more than kPlacedPitches row pitches off the refined line are left out, unless
// they are more than half of the rows (then no fit holds). The rows of a symbol just
// above or below with as many columns carry the same column indicator, so its rows of
// that kind pass the indicator test; they lie a symbol's height away from the rows of
// their number.
Placement placed_rows(std::span<Row> rows, Pass& pass) {
  Placement none;
  none.rows = rows.size();
  auto& lines = pass.lines;
  lines.clear();
  for (const Row& r : rows) lines.emplace_back(row_number(r), r.line);
  std::sort(lines.begin(), lines.end());
  auto& numbers = pass.numbers;  // per row number its median line and its rows
  numbers.clear();
  for (size_t i = 0; i < lines.size();) {
    size_t j = i;
    pass.values.clear();
    for (; j < lines.size() && lines[j].first == lines[i].first; ++j) pass.values.push_back(lines[j].second);
    numbers.push_back({double(lines[i].first), lower_median(pass.values), double(j - i)});
    i = j;
  }
  if (numbers.size() < 2) return none;
  auto& pairs = pass.pairs;
  pairs.clear();
  for (size_t i = 0; i < numbers.size(); ++i)
    for (size_t j = i + 1; j < numbers.size(); ++j)
      pairs.emplace_back((numbers[j].line - numbers[i].line) / (numbers[j].number - numbers[i].number),
                         numbers[i].rows * numbers[j].rows);
  Placement fit;
  fit.fitted = true;
  fit.slope = weighted_median(pairs);
  if (!(std::fabs(fit.slope) >= kMinRowPitch)) return none;
  pairs.clear();
  for (const Pass::Number& n : numbers) pairs.emplace_back(n.line - fit.slope * n.number, n.rows);
  fit.intercept = weighted_median(pairs);
  double k = 0, sr = 0, sl = 0, srr = 0, srl = 0;
  for (const Row& r : rows) {
    if (!fit.holds(r)) continue;
    const double number = double(row_number(r)), line = r.line;
    k += 1;
    sr += number;
    sl += line;
    srr += number * number;
    srl += number * line;
  }
  const double var = srr - sr * sr / k;
  if (k >= 2 && var > 0.25) {
    const double slope = (srl - sr * sl / k) / var;
    if (std::fabs(slope) >= kMinRowPitch) {
      fit.slope = slope;
      fit.intercept = (sl - slope * sr) / k;
    }
  }
  const auto end = std::partition(rows.begin(), rows.end(), [&](const Row& r) { return fit.holds(r); });
  fit.rows = static_cast<size_t>(end - rows.begin());
  return 2 * fit.rows >= rows.size() ? fit : none;
}

// The extent of rows: along them from the least start to the greatest end, across them
// from the least to the greatest line.
struct Extent {
  float x0 = 0.0f, x1 = 0.0f, p0 = 0.0f, p1 = 0.0f;
};
Extent extent_of(std::span<const Row> rows) {
  Extent e{rows[0].start, rows[0].end, rows[0].line, rows[0].line};
  for (const Row& r : rows) {
    e.x0 = std::min(e.x0, r.start);
    e.x1 = std::max(e.x1, r.end);
    e.p0 = std::min(e.p0, r.line);
    e.p1 = std::max(e.p1, r.line);
  }
  return e;
}

// Whether the rows that did not vote contradict the values a correction gave the erased
// cells: more of their readings there differ from the value filled in than agree with
// it. A correction that spends every check codeword on erasures completes any grid to a
// codeword, so only other readings can tell a right fill from a wrong one. A row counts
// when it carries the symbol's size on its numbering indicator, its row number is below
// R, it lies where the voters' placement puts that number (within their extent when
// there is no fit), and it reads the columns where the voters do: it begins where they
// begin (within kSameEdge of their length), or it agrees with more of the cells read
// than it differs from. Cells beyond C of a longer row do not count. The rows are the
// pass's own and, in a crop, the frame's for the rows the crop cut off (whose middle, by
// the voters' fit, lies beyond the crop's `lines`): a crop through part of a symbol
// erases those rows, and only the frame's lines read them. A frame line is taken into
// the crop through the crop's map; it runs across the crop's rows unless the symbol lies
// along the frame's axes, so each of its cells counts only where the line crosses the
// cell's middle inside the cell's row (within half a row pitch of the row's middle). A
// frame line that read more cells than the symbol has columns misplaced its codewords
// (a scratch split one) and does not count; one that read fewer ended at a scratch.
bool fills_contradicted(Pass& pass, const std::vector<Row>& group, const Placement& placement, const Metadata& md,
                        const Extent& e, unsigned axis, uint64_t lines) {
  const size_t cells = size_t{md.rows} * md.columns;
  pass.erased.assign(cells, 0);
  for (size_t cell : pass.erasures) pass.erased[cell] = 1;
  const float length = e.x1 - e.x0;
  size_t agree = 0, differ = 0;
  // `begins`: whether the row begins where the voters do; `inside(j)`: whether the row's
  // reading of cell j lies in the cell.
  const auto count = [&](const Row& r, std::span<const Cell> row_cells, float line, bool begins, const auto& inside) {
    if (!of_symbol(r, md)) return;
    const uint64_t number = row_number(r);
    if (number >= md.rows) return;
    if (placement.fitted ? !placement.holds_at(number, line) : !(line >= e.p0 && line <= e.p1)) return;
    size_t read_agree = 0, read_differ = 0, fill_agree = 0, fill_differ = 0;
    for (size_t j = 0; j < row_cells.size() && j < md.columns; ++j) {
      if (!row_cells[j].matched || !inside(j)) continue;
      const size_t cell = static_cast<size_t>(number) * md.columns + j;
      const bool same = row_cells[j].value == pass.codewords[cell];
      if (pass.erased[cell]) ++(same ? fill_agree : fill_differ);
      else ++(same ? read_agree : read_differ);
    }
    if (!begins && read_agree <= read_differ) return;
    agree += fill_agree;
    differ += fill_differ;
  };
  const auto anywhere = [](size_t) { return true; };
  for (size_t g = 0; g < pass.group_count; ++g) {
    const std::vector<Row>& other = pass.groups[g];
    const size_t from = &other == &group ? placement.rows : 0;
    for (size_t i = from; i < other.size(); ++i)
      count(other[i], other[i].cells, other[i].line, std::fabs(other[i].start - e.x0) < kSameEdge * length, anywhere);
  }
  if (pass.frame && placement.fitted && !group.empty()) {
    // Where the voters' start patterns lie along the rows, and a frame point in the crop
    // as (along, across) the lines of this pass; line positions are pixel rows or
    // columns, their centres half a pixel on.
    const float starts = reads_forward(group.front()) ? e.x0 : e.x1;
    const auto in_crop = [&](unsigned frame_axis, float along, float line) {
      const Point p = frame_axis == 0 ? pass.to_crop.map(along, line + 0.5f) : pass.to_crop.map(line + 0.5f, along);
      return axis == 0 ? std::pair{p.x, p.y - 0.5f} : std::pair{p.y, p.x - 0.5f};
    };
    for (const FrameRows::Kept& k : pass.frame->rows) {
      const Row& r = k.row;
      const std::span<const Cell> row_cells(pass.frame->cells.data() + k.first, k.count);
      if (k.count > md.columns) continue;
      const double middle = placement.intercept + placement.slope * double(row_number(r));
      if (middle >= 0.0 && middle <= double(lines - 1)) continue;
      const auto [a0, l0] = in_crop(k.axis, reads_forward(row_cells.front()) ? r.start : r.end, r.line);
      const auto inside = [&](size_t j) {
        const float across = in_crop(k.axis, 0.5f * (row_cells[j].from + row_cells[j].to), r.line).second;
        return std::fabs(double(across) - middle) <= 0.5 * std::fabs(placement.slope);
      };
      count(r, row_cells, l0, std::fabs(a0 - starts) < kSameEdge * length, inside);
    }
  }
  return differ > agree;
}

Quad axis_polygon(unsigned axis, float x0, float x1, float p0, float p1) {
  return axis == 0 ? Quad{{{x0, p0}, {x1, p0}, {x1, p1}, {x0, p1}}} : Quad{{{p0, x0}, {p0, x1}, {p1, x1}, {p1, x0}}};
}

// The smallest quadrilateral with the sides of `a` (edges 0–1 and 0–3) that holds the
// corners of `a` and `b`; `a` itself when its sides are degenerate.
Quad union_outline(const Quad& a, const Quad& b) {
  const double ux = double(a[1].x) - a[0].x, uy = double(a[1].y) - a[0].y;
  const double vx = double(a[3].x) - a[0].x, vy = double(a[3].y) - a[0].y;
  const double det = ux * vy - uy * vx;
  if (!(std::fabs(det) > 1e-9)) return a;
  double s0 = 0, s1 = 1, t0 = 0, t1 = 1;
  for (const Quad* q : {&a, &b}) {
    for (const Point& p : *q) {
      const double dx = double(p.x) - a[0].x, dy = double(p.y) - a[0].y;
      const double s = (dx * vy - dy * vx) / det, t = (ux * dy - uy * dx) / det;
      s0 = std::min(s0, s), s1 = std::max(s1, s), t0 = std::min(t0, t), t1 = std::max(t1, t);
    }
  }
  const auto at = [&](double s, double t) {
    return Point{static_cast<float>(a[0].x + s * ux + t * vx), static_cast<float>(a[0].y + s * uy + t * vy)};
  };
  return Quad{at(s0, t0), at(s1, t0), at(s1, t1), at(s0, t1)};
}

// Whether `d` (whole-symbol outline `outline`) is a part of a symbol in `list` (with its
// `outlines`): a read of the same text whose outline overlaps it by more than half. Then
// `d` is taken into that read: of the two, the read of more rows stands for both, its
// polygon grown to hold the other's.
bool merged(Detection& d, const Quad& outline, std::vector<Detection>& list, std::vector<Quad>& outlines) {
  for (size_t i = 0; i < list.size(); ++i) {
    Detection& o = list[i];
    if (o.text != d.text || !(regions::overlap(outlines[i], outline) > kSameSymbolOverlap)) continue;
    if (d.support > o.support) {
      d.polygon = union_outline(d.polygon, o.polygon);
      o = std::move(d);
      outlines[i] = outline;
    } else {
      o.polygon = union_outline(o.polygon, d.polygon);
    }
    return true;
  }
  return false;
}

// Check codewords a correction spends: one per erasure, two per other corrected position.
size_t spent_checks(size_t erasures, size_t corrected) {
  return erasures + 2 * (corrected - std::min(corrected, erasures));
}

// Whether the codewords a correction changed (the erased cells it filled and the read
// cells it overwrote) contradict the lines that cross them: a cell that kUnfitLines or
// more lines of its row cross, none of which its corrected codeword fits (fits_line),
// shows that the correction made its grid up. A correction that leaves fewer than two
// check codewords unused cannot notice that itself; a dark stroke that every line reads
// as another codeword of the cell's cluster, with the cells it erased, spends them all.
// A line counts when it is among the group's voters and agrees with the corrected grid
// on more of the cells it read than it differs from (a line that slants into the next
// row does not); it is thresholded again as the pass did, and each cell is taken where
// the line's reading placed it. Cells that fewer lines cross are not judged.
bool fills_unfit(Pass& pass, std::span<const Row> members, const Metadata& md, std::span<const uint8_t> grey,
                 uint64_t width, uint64_t height, unsigned axis, unsigned method) {
  const size_t cells = size_t{md.rows} * md.columns;
  pass.unfit.assign(cells, kSettled);
  for (size_t cell = 0; cell < cells; ++cell)
    if (pass.codewords[cell] != pass.read[cell]) pass.unfit[cell] = 0;
  for (size_t cell : pass.erasures) pass.unfit[cell] = 0;
  const uint64_t length = axis == 0 ? width : height;
  const uint64_t lines = axis == 0 ? height : width;
  for (const Row& r : members) {
    const uint64_t number = row_number(r);
    if (number >= md.rows || r.cells.size() != md.columns) continue;
    const size_t first = static_cast<size_t>(number) * md.columns;
    bool wanted = false;
    size_t agree = 0, differ = 0;
    for (size_t j = 0; j < md.columns; ++j) {
      wanted = wanted || pass.unfit[first + j] != kSettled;
      if (r.cells[j].matched) ++(r.cells[j].value == pass.codewords[first + j] ? agree : differ);
    }
    if (!wanted || agree <= differ) continue;
    const uint64_t pos = dravik::numeric::saturate_cast<uint64_t>(r.line);
    if (pos >= lines) continue;
    pass.line.resize(length);
    for (uint64_t i = 0; i < length; ++i) pass.line[i] = axis == 0 ? grey[pos * width + i] : grey[i * width + pos];
    threshold_into(pass.line, method, pass.binary);
    for (size_t j = 0; j < md.columns; ++j) {
      uint8_t& unfit = pass.unfit[first + j];
      if (unfit == kSettled) continue;
      // Only where the line placed the cell one codeword pitch long (the row's mean pitch
      // from its start pattern on, within kCellPitch): elements a spot or stroke merged or
      // split leave it elsewhere.
      const Cell& c = r.cells[j];
      const float origin = c.to >= c.from ? r.start : r.end;
      const float pitch = std::fabs(c.from - origin) / static_cast<float>(j + 2);
      if (!(std::fabs(std::fabs(c.to - c.from) - pitch) <= kCellPitch * pitch)) continue;
      const float module = (c.to - c.from) / 17.0f;
      std::array<uint8_t, 17> seen{};
      bool inside = true;
      for (size_t k = 0; k < 17 && inside; ++k) {
        // The module's middle half, [a, b) along the line.
        const float m0 = c.from + (static_cast<float>(k) + 0.25f) * module;
        const float m1 = c.from + (static_cast<float>(k) + 0.75f) * module;
        const float a = std::min(m0, m1), b = std::max(m0, m1);
        inside = a >= 0.0f && b <= static_cast<float>(length);
        if (!inside) break;
        // Pixels whose centres lie in it, else the one holding its centre.
        size_t i0 = dravik::numeric::saturate_cast<size_t>(std::ceil(a - 0.5f));
        size_t i1 = dravik::numeric::saturate_cast<size_t>(std::floor(b - 0.5f));
        if (i0 > i1) i0 = i1 = dravik::numeric::saturate_cast<size_t>(std::floor((a + b) / 2.0f));
        for (size_t i = i0; i <= i1 && i < pass.binary.size(); ++i) seen[k] |= pass.binary[i] != 0 ? kDarkSeen : kLightSeen;
        inside = seen[k] != 0;
      }
      if (!inside) continue;
      const bool fit = fits_line(pass.codewords[first + j], static_cast<unsigned>(number % 3), seen);
      unfit = fit ? kSettled : static_cast<uint8_t>(std::min(unfit + 1, kSettled - 1));
    }
  }
  return std::any_of(pass.unfit.begin(), pass.unfit.end(), [](uint8_t u) { return u != kSettled && u >= kUnfitLines; });
}

// Decodes one group into `out` (or only registers its region).
void process_group(Pass& pass, std::vector<Row>& rows, std::span<const uint8_t> grey, uint64_t width, uint64_t height,
                   unsigned axis, unsigned method, regions::Regions& regions, Found& out) {
  const Extent all = extent_of(rows);
  const size_t n = rows.size();
  bool located = std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.right.has_value(); });
  if (!located) {
    if (const auto md = group_metadata(rows, true)) {
      const auto agree = std::count_if(rows.begin(), rows.end(), [&](const Row& r) { return consistent(r, *md); });
      located = static_cast<size_t>(agree) * 2 > n;
    }
  }
  if (located) regions.add(kFormat, axis_polygon(axis, all.x0, all.x1, all.p0, all.p1), n, 1.0f);
  const auto md = group_metadata(rows, false);
  if (!md) return;
  // The symbol is read from the rows that carry its size and lie where their numbers
  // place them, moved to the front.
  const auto end = std::partition(rows.begin(), rows.end(), [&](const Row& r) { return of_symbol(r, *md); });
  if (end == rows.begin()) return;
  const Placement placement = placed_rows(std::span<Row>(rows.begin(), end), pass);
  const std::span<const Row> members(rows.begin(), placement.rows);
  const Extent e = extent_of(members);
  const size_t cells = size_t{md->rows} * md->columns;
  const Disputes disputes = vote_cells(members, *md, pass.votes, pass.codewords, pass.erasures);
  pass.read.assign(pass.codewords.begin(), pass.codewords.end());
  const auto corrected = reed_prime::correct(pass.codewords, md->check, pass.erasures);
  if (!corrected) return;
  if (!confirmed(pass.erasures.size(), *corrected, md->check, disputes)) return;
  if (pass.erasures.size() >= md->check &&
      fills_contradicted(pass, rows, placement, *md, e, axis, axis == 0 ? height : width))
    return;
  if (spent_checks(pass.erasures.size(), *corrected) + kUnusedCheck > md->check &&
      fills_unfit(pass, members, *md, grey, width, height, axis, method))
    return;
  if (pass.codewords[0] != cells - md->check) return;
  auto payload = parse_payload(pass.codewords);
  if (!payload) return;
  const float x0 = e.x0, x1 = e.x1, p0 = e.p0, p1 = e.p1;
  const Quad polygon = axis_polygon(axis, x0, x1, p0, p1);
  for (const Detection& d : out.detections) {
    if (d.text == payload->text &&
        std::hypot(d.polygon[0].x - polygon[0].x, d.polygon[0].y - polygon[0].y) < kSameCorner * (x1 - x0))
      return;
  }
  const auto [lo, hi] = symbol_extent(members, *md, p0, p1);
  const Quad outline = axis_polygon(axis, x0, x1, lo, hi);
  Detection det;
  det.format = kFormat;
  det.text = std::move(payload->text);
  det.bytes = std::move(payload->bytes);
  det.polygon = polygon;
  det.support = members.size();
  det.error = static_cast<float>(*corrected);
  det.reader_initialization = payload->reader_initialization;
  // Parts of one symbol read apart (rows on either side of a band across it, or a group
  // of some of its rows beside one of all) are one read.
  if (merged(det, outline, out.detections, *pass.outlines)) return;
  pass.outlines->push_back(outline);
  out.detections.push_back(std::move(det));
}

// Whether `d` repeats a detection of `list`: same text and overlapping polygons.
bool duplicate(const Detection& d, const std::vector<Detection>& list) {
  return std::any_of(list.begin(), list.end(), [&](const Detection& o) {
    return o.text == d.text && regions::overlap(o.polygon, d.polygon) > kDuplicateOverlap;
  });
}

// Appends the reads of a later scan (with their whole-symbol outlines) that are neither a
// part of a symbol read already nor a duplicate. A later read of such a symbol is taken
// into the earlier one first, so that a denser scan that read it from more rows stands
// for it (and its polygon holds both) instead of being dropped beside a read of a part.
void append_new(Found&& found, std::vector<Quad>&& found_outlines, Found& result, std::vector<Quad>& outlines) {
  for (size_t i = 0; i < found.detections.size(); ++i) {
    Detection& d = found.detections[i];
    if (merged(d, found_outlines[i], result.detections, outlines) || duplicate(d, result.detections)) continue;
    result.detections.push_back(std::move(d));
    outlines.push_back(found_outlines[i]);
  }
}

bool covered(const Quad& region, const std::vector<Detection>& detections) {
  return std::any_of(detections.begin(), detections.end(),
                     [&](const Detection& d) { return regions::region_coverage(region, d.polygon) >= kCovered; });
}

// Whether two quadrilaterals have the same corners.
bool same_quad(const Quad& a, const Quad& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  return true;
}

}  // namespace

Stages& stages() {
  thread_local Stages counts;
  return counts;
}

std::optional<Metadata> group_metadata(std::span<const Row> rows, bool majority) {
  std::array<std::array<uint32_t, kKindValues>, kKinds> votes{};
  const auto vote = [&](unsigned kind, uint64_t codeword) {
    votes[kind][codeword % 30 + (kind == 2 ? 1 : 0)] += 1;
  };
  for (const Row& r : rows) {
    if (r.left) vote(r.cluster % 3, *r.left);
    if (r.right) vote((r.cluster + 2) % 3, *r.right);
  }
  std::array<unsigned, kKinds> winner{};
  for (size_t kind = 0; kind < kKinds; ++kind) {
    uint32_t best = 0, total = 0;
    for (unsigned value = 0; value < kKindValues; ++value) {
      total += votes[kind][value];
      if (votes[kind][value] > 0 && votes[kind][value] >= best) {
        best = votes[kind][value];
        winner[kind] = value;
      }
    }
    if (best == 0) return std::nullopt;
    if (majority && (best < 2 || best * 2 <= total)) return std::nullopt;
  }
  const unsigned a = winner[0], b = winner[1], c = winner[2];
  Metadata md;
  md.rows = 3 * a + b % 3 + 1;
  md.columns = c;
  md.check = 2u << (b / 3);
  const uint64_t cells = uint64_t{md.rows} * md.columns;
  if (md.rows < kMinRows || md.rows > kMaxRows || md.columns < 1 || md.columns > kMaxColumns ||
      b > kMaxLevelValue || cells > kMaxCodewords || md.check >= cells)
    return std::nullopt;
  return md;
}

bool confirmed(size_t erasures, size_t corrected, size_t check, const Disputes& disputes) {
  const size_t spent = spent_checks(erasures, corrected);
  if (spent + kUnusedCheck <= check) return true;
  return disputes.contested == 0 && (spent < check || disputes.lone == 0);
}

bool fits_line(uint64_t value, unsigned cluster, const std::array<uint8_t, 17>& seen) {
  const uint32_t pattern = PDF417_CLUSTER_PATTERNS[cluster][value];
  size_t darker = 0, lighter = 0;  // modules shown only dark where the codeword is light, and the reverse
  for (size_t k = 0; k < 17; ++k) {
    const bool dark = ((pattern >> (16 - k)) & 1u) != 0;
    if ((seen[k] & (dark ? kDarkSeen : kLightSeen)) == 0) ++(dark ? lighter : darker);
  }
  return std::min(darker, lighter) <= 1;
}

Disputes vote_cells(std::span<const Row> rows, const Metadata& md, std::vector<std::pair<uint32_t, uint32_t>>& votes,
                    std::vector<uint64_t>& codewords, std::vector<size_t>& erasures) {
  const size_t cells = size_t{md.rows} * md.columns;
  votes.clear();
  for (const Row& r : rows) {
    const uint64_t indicator = r.left ? *r.left : *r.right;
    const uint64_t number = (indicator / 30) * 3 + r.cluster;
    if (number >= md.rows || r.cells.size() != md.columns) continue;
    if (r.left && r.right && *r.left / 30 != *r.right / 30) continue;
    for (size_t j = 0; j < r.cells.size(); ++j)
      votes.emplace_back(static_cast<uint32_t>(number * md.columns + j),
                         r.cells[j].matched ? static_cast<uint32_t>(r.cells[j].value) : kUnread);
  }
  std::sort(votes.begin(), votes.end());
  codewords.assign(cells, 0);
  erasures.clear();
  size_t v = 0;
  Disputes disputes;
  for (size_t cell = 0; cell < cells; ++cell) {
    uint32_t best = 0, best_count = 0, reads = 0, unread = 0;
    size_t values = 0;
    while (v < votes.size() && votes[v].first == cell) {
      const uint32_t value = votes[v].second;
      uint32_t count = 0;
      while (v < votes.size() && votes[v].first == cell && votes[v].second == value) {
        ++count;
        ++v;
      }
      if (value == kUnread) {  // sorted after every codeword
        unread = count;
        continue;
      }
      ++values;
      reads += count;
      if (count >= best_count) {  // ascending values: ties go to the larger
        best = value;
        best_count = count;
      }
    }
    if (reads == 0) {
      erasures.push_back(cell);
      continue;
    }
    codewords[cell] = best;
    disputes.contested += values > 1 ? 1 : 0;
    disputes.lone += reads == 1 && unread > reads ? 1 : 0;
  }
  return disputes;
}

Found detect_axes(std::span<const uint8_t> grey, uint64_t width, uint64_t height, regions::Regions& regions,
                  uint64_t budget, std::vector<Quad>* outlines) {
  AxisScratch scratch;
  return detect_axes(grey, width, height, regions, budget, outlines, scratch);
}

namespace {

void release_long_lines(AxisScratch& pass) {
  auto release = [](auto& buffer) {
    if (buffer.capacity() > pdf_localize::kKeptLineSamples) std::decay_t<decltype(buffer)>().swap(buffer);
  };
  release(pass.line);
  release(pass.previous);
  release(pass.binary);
  release(pass.edges);
  release(pass.widths);
  release(pass.spare_cells);
}

Found axes_kept(std::span<const uint8_t> grey, uint64_t width, uint64_t height, regions::Regions& regions,
                uint64_t budget, std::vector<Quad>* outlines, AxisScratch& pass) {
  Found out;
  std::vector<Quad> own;
  if (!outlines) outlines = &own;
  outlines->clear();
  if (width == 0 || height == 0 || width > grey.size() / height) return out;
  budget = std::max<uint64_t>(budget, 1);
  pass.outlines = outlines;
  if (pass.keep) {
    pass.keep->rows.clear();
    pass.keep->cells.clear();
  }
  for (unsigned axis = 0; axis < 2; ++axis) {
    const uint64_t lines = axis == 0 ? height : width;
    const uint64_t length = axis == 0 ? width : height;
    const uint64_t step = std::max<uint64_t>(1, lines / budget);
    const float far_end = static_cast<float>(length);
    for (unsigned method = 0; method < 2; ++method) {
      pass.group_count = 0;
      pass.previous.clear();
      bool have_previous = false;
      for (uint64_t pos = 0; pos < lines; pos += step) {
        pass.line.resize(length);
        for (uint64_t i = 0; i < length; ++i)
          pass.line[i] = axis == 0 ? grey[pos * width + i] : grey[i * width + pos];
        const uint8_t first = pass.line[0];
        if (std::all_of(pass.line.begin(), pass.line.end(), [&](uint8_t v) { return v == first; })) continue;
        if (have_previous && pass.line == pass.previous) {
          std::reverse(pass.binary.begin(), pass.binary.end());  // left reversed by the last reading
        } else {
          threshold_into(pass.line, method, pass.binary);
        }
        const float at = static_cast<float>(pos);
        read_row_reuse(pass.rows, pass.binary, pass.line, false, at, pass.edges, pass.widths, pass.spare_cells);
        for (Row& r : pass.rows) join(pass, std::move(r));
        std::reverse(pass.binary.begin(), pass.binary.end());
        read_row_reuse(pass.rows, pass.binary, pass.line, true, at, pass.edges, pass.widths, pass.spare_cells);
        for (Row& r : pass.rows) {
          const float start = r.start;
          r.start = far_end - r.end;
          r.end = far_end - start;
          for (Cell& c : r.cells) c.from = far_end - c.from, c.to = far_end - c.to;
          join(pass, std::move(r));
        }
        pass.previous.swap(pass.line);
        have_previous = true;
      }
      if (pass.keep) {
        for (size_t g = 0; g < pass.group_count; ++g) {
          for (const Row& r : pass.groups[g]) {
            FrameRows::Kept k;
            k.row.left = r.left;
            k.row.right = r.right;
            k.row.cluster = r.cluster;
            k.row.start = r.start;
            k.row.end = r.end;
            k.row.line = r.line;
            k.axis = axis;
            k.first = pass.keep->cells.size();
            k.count = r.cells.size();
            pass.keep->cells.insert(pass.keep->cells.end(), r.cells.begin(), r.cells.end());
            pass.keep->rows.push_back(std::move(k));
          }
        }
      }
      for (size_t g = 0; g < pass.group_count; ++g)
        process_group(pass, pass.groups[g], grey, width, height, axis, method, regions, out);
    }
  }
  return out;
}

}  // namespace

Found detect_axes(std::span<const uint8_t> grey, uint64_t width, uint64_t height, regions::Regions& regions,
                  uint64_t budget, std::vector<Quad>* outlines, AxisScratch& scratch) {
  Found out = axes_kept(grey, width, height, regions, budget, outlines, scratch);
  scratch.outlines = nullptr;
  release_long_lines(scratch);
  return out;
}

}  // namespace barcode_multiformat::pdf417

namespace barcode_multiformat::pdf417 {

Found detect(std::span<const uint8_t> grey, uint64_t width, uint64_t height, regions::Regions& regions) {
  Scratch scratch;
  return detect(grey, width, height, regions, scratch);
}

Found detect(std::span<const uint8_t> grey, uint64_t width, uint64_t height, regions::Regions& regions,
             Scratch& scratch) {
  Found result;
  if (width == 0 || height == 0 || width > grey.size() / height) return result;
  Stages& counts = stages();
  dravik::numeric::saturating_increment(counts.first_passes);
  regions::Regions first;
  // Whole-symbol outlines of the reads, in frame coordinates, beside result.detections.
  std::vector<Quad> outlines, found;
  // The frame's rows are kept for judging what the crops' corrections fill in.
  scratch.axes.keep = &scratch.frame_rows;
  result = detect_axes(grey, width, height, first, kFirstPassLines, &outlines, scratch.axes);
  result.limited = first.limited;
  const bool dense = first.limited || (!first.regions.empty() && result.detections.empty()) ||
                     std::any_of(first.regions.begin(), first.regions.end(),
                                 [&](const regions::Region& r) { return !covered(r.polygon, result.detections); });
  for (const regions::Region& r : first.regions) regions.add(r.format, r.polygon, r.support, r.localization_score);
  if (dense) {
    dravik::numeric::saturating_increment(counts.dense_passes);
    Found dense_found = detect_axes(grey, width, height, regions, kDenseLines, &found, scratch.axes);
    append_new(std::move(dense_found), std::move(found), result, outlines);
  }
  scratch.axes.keep = nullptr;
  // Oriented candidates that no read explains: each is a region, and its straightened
  // crop is scanned along the axes.
  const pdf_localize::Proposals candidates = pdf_localize::proposals(grey, width, height, scratch.localize);
  result.limited = result.limited || candidates.limited;
  // Scans the straightened crop inside `polygon` and appends its new reads; whether the
  // crop gave any read.
  const auto read_crop = [&](const Quad& polygon) {
    const auto crop = pdf_localize::rectify(grey, width, height, polygon);
    if (!crop) {
      result.limited = true;
      return false;
    }
    dravik::numeric::saturating_increment(counts.crops);
    regions::Regions discarded;
    const float cw = static_cast<float>(crop->width), ch = static_cast<float>(crop->height);
    const auto to_crop =
        qr_detect::homography(polygon, {Point{0.0f, 0.0f}, Point{cw, 0.0f}, Point{cw, ch}, Point{0.0f, ch}});
    scratch.axes.frame = to_crop ? &scratch.frame_rows : nullptr;
    if (to_crop) scratch.axes.to_crop = *to_crop;
    Found inside = detect_axes(crop->grey, crop->width, crop->height, discarded, kDenseLines, &found, scratch.axes);
    scratch.axes.frame = nullptr;
    result.limited = result.limited || discarded.limited;
    for (Detection& d : inside.detections)
      for (Point& corner : d.polygon) corner = crop->map.map(corner.x, corner.y);
    for (Quad& q : found)
      for (Point& corner : q) corner = crop->map.map(corner.x, corner.y);
    // A read whose corners the map cannot place in the frame is not reported; a
    // whole-symbol outline that it cannot place is the read's own polygon.
    const auto unplaced = [](const Quad& q) {
      return std::any_of(q.begin(), q.end(), [](const Point& p) { return !std::isfinite(p.x) || !std::isfinite(p.y); });
    };
    for (size_t i = inside.detections.size(); i-- > 0;) {
      if (unplaced(found[i])) found[i] = inside.detections[i].polygon;
      if (!unplaced(inside.detections[i].polygon)) continue;
      inside.detections.erase(inside.detections.begin() + static_cast<std::ptrdiff_t>(i));
      found.erase(found.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const bool any = !inside.detections.empty();
    append_new(std::move(inside), std::move(found), result, outlines);
    return any;
  };
  for (const pdf_localize::PdfProposal& p : candidates.proposals) {
    const bool read = std::any_of(result.detections.begin(), result.detections.end(), [&](const Detection& d) {
      return regions::overlap(d.polygon, p.polygon) > kProposalRead;
    });
    if (read) continue;
    regions.add(kFormat, p.polygon, p.support, 1.0f);
    // A crop through the candidate's own outline first; when it reads nothing and the
    // outline's sides are uneven, a crop through the parallel-sided one.
    if (!read_crop(p.polygon) && !same_quad(p.even, p.polygon)) read_crop(p.even);
  }
  if (!dense) {
    const bool unexplained = std::any_of(regions.regions.begin(), regions.regions.end(), [&](const regions::Region& r) {
      return r.format == kFormat && !covered(r.polygon, result.detections);
    });
    if (unexplained) {
      dravik::numeric::saturating_increment(counts.late_dense_passes);
      Found late = detect_axes(grey, width, height, regions, kDenseLines, &found, scratch.axes);
      append_new(std::move(late), std::move(found), result, outlines);
    }
  }
  return result;
}

}  // namespace barcode_multiformat::pdf417
