// Cross-engine merging of both engines' read records and regions: polygon overlap, unread
// retail windows, add-on transfer and enforcement, duplicate removal, and the removal of
// regions that a read already covers.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/acceptance.h"
#include "common/hash.h"
#include "common/numeric.h"
#include "common/outline.h"
#include "multiformat/acceptance/upce_fragments.h"
#include "scanner/acceptance/formats_merge.h"
#include "scanner/formats.h"
#include "scanner/result.h"

namespace dravik::formats {
namespace {

using acceptance::Read;
using barcode_research_core::Point;
using outline::box_of;
using outline::boxes_apart;
using outline::finite_quad;
using acceptance::kSamePlace;
using Box = outline::Box<double>;

// Share of the smaller polygon above which two reads of different texts are one place.
constexpr double kOnePlace = 0.5;
// The least share of a UPC-E read's height that a whole read's outline spans along the
// bars to hold that UPC-E as its piece (see outlines_its_bars).
constexpr float kMinWholeHeight = 0.25f;
// A rune's value words carry 0 to 255, written as three digits.
constexpr size_t kRuneDigits = 3;
constexpr int kMaxRuneValue = 255;
// Areas below this are degenerate.
constexpr double kMinArea = 1e-6;
// A quad clipped by four edge lines has at most 4 · 2^4 vertices (a self-crossing quad
// can double its vertex count at each edge).
constexpr size_t kMaxClipVertices = 64;

using outline::centre_of;
using outline::contains_point;
using outline::doubled_area;

// A bucket key for reads of one text and format (a bucket may also hold reads of others).
uint64_t content_key(const Read& entry) { return hash::format_text(entry.format, entry.text); }

// The overlap of two quads (see `overlap`).
Overlap quad_overlap(const Quad& a, const Quad& b) {
  const double area_a = std::fabs(doubled_area(a, 4)) * 0.5;
  const double signed_b = doubled_area(b, 4);
  const double area_b = std::fabs(signed_b) * 0.5;
  const double m = std::fmin(area_a, area_b);
  if (!(m >= kMinArea)) return {};
  const double sign = signed_b < 0.0 ? -1.0 : 1.0;

  // Sutherland–Hodgman: clip A by the four edge lines of B.
  std::array<Point, kMaxClipVertices> buf[2];
  size_t n = 4;
  std::copy(a.begin(), a.end(), buf[0].begin());
  int cur = 0;
  for (size_t e = 0; e < 4 && n > 0; ++e) {
    const Point& s = b[e];
    const Point& t = b[(e + 1) % 4];
    const double ex = t.x - s.x, ey = t.y - s.y;
    auto dist = [&](const Point& p) { return (ex * (p.y - s.y) - ey * (p.x - s.x)) * sign; };
    const auto& in = buf[cur];
    auto& out = buf[1 - cur];
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
      const Point& p = in[i];
      const Point& q = in[(i + 1) % n];
      const double dp = dist(p), dq = dist(q);
      const bool ip = dp >= 0.0, iq = dq >= 0.0;
      if (ip && k < kMaxClipVertices) out[k++] = p;
      if (ip != iq && k < kMaxClipVertices) {
        const double r = dp / (dp - dq);
        out[k++] = Point{p.x + (q.x - p.x) * r, p.y + (q.y - p.y) * r};
      }
    }
    n = k;
    cur = 1 - cur;
  }
  double inter = n == 0 ? 0.0 : std::fabs(doubled_area(buf[cur], n)) * 0.5;
  // A non-finite corner makes the clipped area not a number: no overlap.
  if (!(inter >= 0.0)) inter = 0.0;
  const double c = std::min(inter, m);
  Overlap o{c / m, c / area_a};
  // Infinite or not-a-number areas answer "no overlap" rather than a fraction outside [0, 1].
  if (!(o.over_smaller >= 0.0 && o.over_smaller <= 1.0)) o.over_smaller = 0.0;
  if (!(o.over_first >= 0.0 && o.over_first <= 1.0)) o.over_first = 0.0;
  return o;
}

// Each read's quad, its bounding box and whether the quad is finite, for for_meeting_pairs.
struct Places {
  std::vector<Quad> quads;
  std::vector<Box> boxes;
  std::vector<bool> usable;
};

Places places_of(const std::vector<Read>& barcodes) {
  Places p;
  for (const Read& b : barcodes) {
    p.quads.push_back(b.polygon);
    p.boxes.push_back(box_of(p.quads.back()));
    p.usable.push_back(finite_quad(p.quads.back()));
  }
  return p;
}

// Calls f(i, j) for every pair i < j (in the order of their left edges) whose finite
// bounding boxes meet: shapes whose boxes are apart share no area and hold no point of
// each other.
template <class F>
void for_meeting_pairs(const std::vector<Box>& boxes, const std::vector<bool>& usable, F&& f) {
  std::vector<size_t> order;
  for (size_t i = 0; i < boxes.size(); ++i)
    if (usable[i]) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });
  for (size_t a = 0; a < order.size(); ++a)
    for (size_t b = a + 1; b < order.size() && boxes[order[b]].x0 <= boxes[order[a]].x1; ++b)
      if (!boxes_apart(boxes[order[a]], boxes[order[b]])) f(order[a], order[b]);
}

// Whether a read is an Aztec read of three digits 000 to 255.
bool rune_like(const Read& read) {
  if (read.format != "Aztec") return false;
  const std::string_view text = read.text;
  if (text.size() != kRuneDigits) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= kMaxRuneValue;
}

// Whether two reads say the same: equal texts, or an "EAN13" text and the "UPCA" text it
// holds after its leading 0.
bool same_text(const Read& a, const Read& b) {
  const std::string_view ta = a.text, tb = b.text;
  if (ta == tb) return true;
  const std::string_view fa = a.format, fb = b.format;
  auto holds = [](std::string_view ean, std::string_view upc) {
    return ean.size() == upc.size() + 1 && ean.front() == '0' && ean.substr(1) == upc;
  };
  return (fa == "EAN13" && fb == "UPCA" && holds(ta, tb)) || (fa == "UPCA" && fb == "EAN13" && holds(tb, ta));
}

// A read's outline in the multi-format engine's corners, for the place tests it shares.
barcode_multiformat::Quad engine_quad(const Quad& q) {
  barcode_multiformat::Quad out{};
  for (size_t i = 0; i < 4; ++i) out[i] = {static_cast<float>(q[i].x), static_cast<float>(q[i].y)};
  return out;
}

// Whether a read is a UPC-E and the other an EAN-13 or UPC-A read: such pairs compare
// their bar fields (barcode_multiformat::acceptance::bar_fields), not their outlines' areas.
bool upce_and_whole(const Read& upce, const Read& whole) {
  namespace lc = barcode_multiformat::acceptance;
  return !lc::upce_data_digits(upce.format, upce.text).empty() && !lc::left_half(whole.format, whole.text).empty();
}

// Whether the whole read's outline spans enough of its bars' height to hold a UPC-E read
// as a piece: the retail pass outlines about three quarters of the bars' height and the
// multi-format pass up to their ends, while a read on one or a few scan lines says nothing
// of where its bars end, and a UPC-E whose bars those lines cross lies beside it, not in it.
bool outlines_its_bars(const barcode_multiformat::acceptance::BarFields& f) {
  return f.whole_height_in_upce >= kMinWholeHeight;
}

// An unread window: a region of unknown format at a proposal's outline.
Read unread_at(const Quad& outline, size_t index) {
  Read region;
  region.format = "Unknown";
  acceptance::set_printed_polygon(region, outline);
  region.entry = acceptance::Entry::kRegion;
  region.index = index;
  return region;
}

bool in_frame(const Point& p, double w, double h) { return p.x >= 0.0 && p.x <= w && p.y >= 0.0 && p.y <= h; }

// The point where the segment from `out` (beyond the frame) to `in` (inside it) enters
// the frame: the largest step back from `out` that crosses each edge it lies beyond.
Point entry_point(const Point& out, const Point& in, double w, double h) {
  double t = 0.0;
  auto cross = [&](double from, double to, double edge) {
    if (from != to) t = std::max(t, (from - edge) / (from - to));
  };
  if (out.x < 0.0) cross(out.x, in.x, 0.0);
  if (out.x > w) cross(out.x, in.x, w);
  if (out.y < 0.0) cross(out.y, in.y, 0.0);
  if (out.y > h) cross(out.y, in.y, h);
  t = std::clamp(t, 0.0, 1.0);
  return Point{out.x + t * (in.x - out.x), out.y + t * (in.y - out.y)};
}

}  // namespace

void hold_outlines_in_frame(std::vector<Read>& barcodes, uint64_t width, uint64_t height) {
  const double w = double(width), h = double(height);
  for (Read& b : barcodes) {
    const Quad q = b.polygon;
    if (!finite_quad(q)) continue;
    bool inside = true;
    for (const Point& p : q) inside = inside && in_frame(p, w, h);
    if (inside) continue;
    // A corner beyond the frame whose one neighbour lies inside and the other beyond (a
    // side of the symbol cut by the edge) moves along the side to the inside neighbour, to
    // where it enters the frame: the outline then ends at the edge and keeps its shape
    // inside. Any other coordinate beyond the frame moves onto its edge.
    Quad held = q;
    for (size_t i = 0; i < 4; ++i) {
      if (in_frame(q[i], w, h)) continue;
      const Point& before = q[(i + 3) % 4];
      const Point& after = q[(i + 1) % 4];
      const bool in_before = in_frame(before, w, h), in_after = in_frame(after, w, h);
      if (in_before != in_after) held[i] = entry_point(q[i], in_before ? before : after, w, h);
    }
    for (Point& p : held) {
      p.x = std::clamp(p.x, 0.0, w);
      p.y = std::clamp(p.y, 0.0, h);
    }
    b.set_polygon(held);
  }
}

Overlap overlap(const Quad& a, const Quad& b) { return quad_overlap(a, b); }

std::vector<Read> unread_regions(const Result& result, const std::vector<Read>& reads) {
  std::vector<Read> out;
  std::vector<uint64_t> read_indices;
  for (const Read& r : reads) read_indices.insert(read_indices.end(), r.candidate_indices.begin(), r.candidate_indices.end());
  std::sort(read_indices.begin(), read_indices.end());
  for (size_t k = 0; k < result.proposals.size(); ++k)
    if (!std::binary_search(read_indices.begin(), read_indices.end(), uint64_t(k)))
      out.push_back(unread_at(result.proposals[k].corners, k));
  // The recovery pass's attempts, each with its one proposal (index 0) and the reads made
  // from it.
  if (!result.recovery) return out;
  for (const RecoveryAttempt& attempt : result.recovery->attempts)
    if (std::find(attempt.read_from.begin(), attempt.read_from.end(), uint64_t{0}) == attempt.read_from.end())
      out.push_back(unread_at(attempt.proposal, 0));
  return out;
}

void apply_supplement_policy(std::vector<Read>& barcodes, std::vector<Read>& regions, uint8_t policy,
                             bool diagnostics) {
  // Add-ons found by one engine are copied onto the same read of the other.
  std::vector<size_t> donors;
  for (size_t i = 0; i < barcodes.size(); ++i)
    if (barcodes[i].add_on) donors.push_back(i);
  if (!donors.empty()) {
    // Reads only gain add-ons here, so the donors stay as they were taken.
    std::unordered_map<uint64_t, std::vector<size_t>> by_content;
    for (size_t i = 0; i < barcodes.size(); ++i)
      if (!barcodes[i].add_on) by_content[content_key(barcodes[i])].push_back(i);
    for (size_t d : donors) {
      const Read& donor = barcodes[d];
      auto it = by_content.find(content_key(donor));
      if (it == by_content.end()) continue;
      for (size_t i : it->second) {
        Read& read = barcodes[i];
        if (read.add_on || read.format != donor.format || read.text != donor.text) continue;
        if (quad_overlap(read.polygon, donor.polygon).over_smaller >= kSamePlace) read.add_on = donor.add_on;
      }
    }
  }
  if (policy != kRequireAddOns) return;
  std::vector<Read> kept;
  kept.reserve(barcodes.size());
  for (Read& read : barcodes) {
    if (acceptance::is_retail(read.format) && !read.add_on) {
      if (diagnostics) regions.push_back(acceptance::region_at(read.format, read));
      continue;
    }
    kept.push_back(std::move(read));
  }
  barcodes = std::move(kept);
}

std::vector<Read> distinct(std::vector<Read> entries) {
  acceptance::sort_by_support(entries);
  // Duplicates share text and format, so each entry is compared only with the kept
  // entries of its own text and format, in the order they were kept.
  // Finite quads whose bounding boxes do not meet share no area and are not clipped.
  struct Place {
    Quad quad;
    Box box;
    bool finite;
  };
  std::vector<Read> kept;
  std::vector<Place> places;
  kept.reserve(entries.size());
  places.reserve(entries.size());
  std::unordered_map<uint64_t, std::vector<size_t>> by_content;
  for (Read& entry : entries) {
    const Quad q = entry.polygon;
    const Place place{q, box_of(q), finite_quad(q)};
    std::vector<size_t>& same = by_content[content_key(entry)];
    bool duplicate = false;
    for (size_t k : same) {
      if (place.finite && places[k].finite && boxes_apart(place.box, places[k].box)) continue;
      if (acceptance::same_identity(kept[k], entry, acceptance::kCrossEngineIdentity) && quad_overlap(places[k].quad, q).over_smaller >= kSamePlace) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    same.push_back(kept.size());
    kept.push_back(std::move(entry));
    places.push_back(place);
  }
  return kept;
}

void drop_upce_fragments(std::vector<Read>& barcodes) {
  namespace lc = barcode_multiformat::acceptance;
  // The whole EAN-13 and UPC-A reads by their left halves, so that the digit test of each
  // UPC-E read meets only those with its digits.
  std::vector<std::pair<std::string_view, size_t>> wholes;
  std::vector<bool> whole(barcodes.size(), false), upce(barcodes.size(), false);
  for (size_t i = 0; i < barcodes.size(); ++i) {
    const std::string_view format = barcodes[i].format, text = barcodes[i].text;
    const std::string_view half = lc::left_half(format, text);
    if (!half.empty()) {
      wholes.emplace_back(half, i);
      whole[i] = true;
    }
    upce[i] = !lc::upce_data_digits(format, text).empty();
  }
  if (wholes.empty()) return;
  std::sort(wholes.begin(), wholes.end());
  std::vector<bool> fragment(barcodes.size(), false);
  for (size_t i = 0; i < barcodes.size(); ++i) {
    if (!upce[i]) continue;
    const std::string_view digits = lc::upce_data_digits(barcodes[i].format, barcodes[i].text);
    auto it = std::lower_bound(wholes.begin(), wholes.end(), std::pair<std::string_view, size_t>{digits, 0});
    for (; it != wholes.end() && it->first == digits; ++it) {
      const auto f = lc::bar_fields(engine_quad(barcodes[i].polygon), engine_quad(barcodes[it->second].polygon));
      if (f.across_bars_in_smaller >= kSamePlace && f.along_bars_in_smaller >= kSamePlace && outlines_its_bars(f)) {
        fragment[i] = true;
        break;
      }
    }
  }
  // Whatever its digits, a UPC-E read lying in the bar field of a whole read is a piece of it.
  const Places places = places_of(barcodes);
  const std::vector<Quad>& quads = places.quads;
  const std::vector<Box>& boxes = places.boxes;
  const std::vector<bool>& usable = places.usable;
  auto test = [&](size_t u, size_t w) {
    if (!upce[u] || !whole[w] || fragment[u]) return;
    const auto f = lc::bar_fields(engine_quad(quads[u]), engine_quad(quads[w]));
    fragment[u] = f.across_bars_in_upce >= kSamePlace && f.along_bars_in_smaller >= kSamePlace && outlines_its_bars(f);
  };
  for_meeting_pairs(boxes, usable, [&](size_t i, size_t j) {
    test(i, j);
    test(j, i);
  });
  std::vector<Read> kept;
  kept.reserve(barcodes.size());
  for (size_t i = 0; i < barcodes.size(); ++i)
    if (!fragment[i]) kept.push_back(std::move(barcodes[i]));
  barcodes = std::move(kept);
}

void drop_covered_regions(std::vector<Read>& regions, const std::vector<Read>& barcodes) {
  std::vector<Quad> reads;
  std::vector<Box> boxes;
  reads.reserve(barcodes.size());
  boxes.reserve(barcodes.size());
  for (const Read& b : barcodes) {
    reads.push_back(b.polygon);
    boxes.push_back(box_of(reads.back()));
  }
  std::erase_if(regions, [&](const Read& region) {
    const Quad r = region.polygon;
    const bool finite = finite_quad(r);
    const Box rb = box_of(r);
    for (size_t i = 0; i < reads.size(); ++i) {
      // Finite quads whose boxes do not meet share no area; skip the clipping.
      if (finite && finite_quad(reads[i]) && boxes_apart(rb, boxes[i])) continue;
      if (quad_overlap(r, reads[i]).over_first >= kSamePlace) return true;
    }
    return false;
  });
}

void drop_nested_runes(std::vector<Read>& barcodes) {
  bool any = false;
  for (const Read& b : barcodes) any = any || rune_like(b);
  if (!any) return;
  const Places places = places_of(barcodes);
  const std::vector<Quad>& quads = places.quads;
  const std::vector<Box>& boxes = places.boxes;
  const std::vector<bool>& usable = places.usable;
  std::vector<bool> dropped(barcodes.size(), false);
  // The rune `r` lies in `other` when its centre does and `other` is of another format or
  // a larger Aztec.
  auto test = [&](size_t r, size_t other) {
    if (!rune_like(barcodes[r]) || !contains_point(centre_of(quads[r]), quads[other])) return;
    const bool aztec = barcodes[other].format == "Aztec";
    if (!aztec || std::fabs(doubled_area(quads[other], 4)) > std::fabs(doubled_area(quads[r], 4))) dropped[r] = true;
  };
  for_meeting_pairs(boxes, usable, [&](size_t i, size_t j) {
    test(i, j);
    test(j, i);
  });
  acceptance::drop_flagged(barcodes, [&](size_t i) { return dropped[i]; });
}

void settle_places(std::vector<Read>& barcodes) {
  if (barcodes.size() < 2) return;
  const Places places = places_of(barcodes);
  const std::vector<Quad>& quads = places.quads;
  const std::vector<Box>& boxes = places.boxes;
  const std::vector<bool>& usable = places.usable;
  // Per read: the summed support of its rivals.
  std::vector<uint64_t> rival_sum(barcodes.size(), 0);
  std::vector<bool> contested(barcodes.size(), false);
  for_meeting_pairs(boxes, usable, [&](size_t i, size_t j) {
    if (same_text(barcodes[i], barcodes[j])) return;
    const bool upce_i = upce_and_whole(barcodes[i], barcodes[j]), upce_j = upce_and_whole(barcodes[j], barcodes[i]);
    if (upce_i || upce_j) {
      namespace lc = barcode_multiformat::acceptance;
      const auto f = upce_i ? lc::bar_fields(engine_quad(quads[i]), engine_quad(quads[j]))
                            : lc::bar_fields(engine_quad(quads[j]), engine_quad(quads[i]));
      if (!(f.across_bars_in_smaller > kOnePlace && f.along_bars_in_smaller > kOnePlace)) return;
    } else if (!(quad_overlap(quads[i], quads[j]).over_smaller > kOnePlace)) {
      return;
    }
    contested[i] = contested[j] = true;
    rival_sum[i] = numeric::saturating_add(rival_sum[i], barcodes[j].support);
    rival_sum[j] = numeric::saturating_add(rival_sum[j], barcodes[i].support);
  });
  acceptance::drop_flagged(barcodes, [&](size_t i) { return contested[i] && !(barcodes[i].support > rival_sum[i]); });
}

}  // namespace dravik::formats
