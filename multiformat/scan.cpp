#include "multiformat/scan.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "common/numeric.h"
#include "multiformat/binarization.h"
#include "multiformat/detectors.h"
#include "multiformat/linear_conflicts.h"
#include "multiformat/linear_geometry.h"
#include "multiformat/scan_lines.h"

namespace barcode_multiformat {
namespace {

// A second-pass QR read repeats a kept one: equal text and structured-append position,
// and polygons overlapping at least kSecondPassOverlap.
bool repeats(const Detection& kept, const Detection& found) {
  return kept.text == found.text && kept.structured_append == found.structured_append &&
         regions::overlap(kept.polygon, found.polygon) >= kSecondPassOverlap;
}

void append(std::vector<Detection>& to, std::vector<Detection>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// QR Code: one pass over the frame and, at effort 2 and more on small frames, a second
// pass over a sharpened copy whose repeats of kept reads are dropped.
bool scan_qr(std::span<const uint8_t> frame, uint64_t width, uint64_t height, uint64_t effort,
             regions::Regions& regions, binarization::Images& images, std::vector<Detection>& out) {
  const uint32_t level = effort >= 2 ? 1 : 0;
  const bool additional = effort >= 3;
  Found first = qr_detect::detect_with_recovery(width, height, regions, images, level, additional);
  bool limited = first.limited;
  append(out, std::move(first.detections));
  if (effort < 2 || frame.size() > kSharpenedPassMaxPixels) return limited;

  const std::vector<uint8_t> sharpened = qr_enhance::sharpen(frame, width, height);
  binarization::Images sharpened_images(sharpened, width, height);
  Found second = qr_detect::detect_with_recovery(width, height, regions, sharpened_images, level, additional);
  limited = limited || second.limited;
  for (Detection& found : second.detections) {
    const bool repeat = std::any_of(out.begin(), out.end(), [&](const Detection& kept) { return repeats(kept, found); });
    if (!repeat) out.push_back(std::move(found));
  }
  return limited;
}

// Geometry of the ITF fragment test: f runs parallel to e and lies inside it.
bool inside_parallel(const Detection& f, const Detection& e) {
  const Point e0 = e.polygon[0], e1 = e.polygon[1], e3 = e.polygon[3];
  const float ux = e1.x - e0.x, uy = e1.y - e0.y;
  const float vx = e3.x - e0.x, vy = e3.y - e0.y;
  const float det = ux * vy - uy * vx;
  if (!(std::fabs(det) >= 1.0f)) return false;
  const float wx = f.polygon[1].x - f.polygon[0].x, wy = f.polygon[1].y - f.polygon[0].y;
  const float dot = ux * wx + uy * wy;
  if (std::fabs(dot) < 0.98f * std::hypot(ux, uy) * std::hypot(wx, wy)) return false;
  auto coordinates = [&](float px, float py) {
    const float dx = px - e0.x, dy = py - e0.y;
    return std::pair<float, float>{(dx * vy - dy * vx) / det, (ux * dy - uy * dx) / det};
  };
  float cx = 0.0f, cy = 0.0f;
  for (const Point& p : f.polygon) {
    cx += p.x;
    cy += p.y;
  }
  const auto [ca, cb] = coordinates(cx / 4.0f, cy / 4.0f);
  if (!(ca >= 0.0f && ca <= 1.0f && cb >= 0.0f && cb <= 1.0f)) return false;
  for (const Point& p : f.polygon) {
    const auto [a, b] = coordinates(p.x, p.y);
    if (!(a >= -0.03f && a <= 1.03f && b >= -0.08f && b <= 1.08f)) return false;
  }
  return true;
}

// A stacked read overlapping a single-row read of its text this much repeats it.
constexpr float kRepeatOverlap = 0.65f;

// Drops every stacked DataBar Expanded detection that repeats a single-row read: the same
// text, polygons overlapping at least kRepeatOverlap. Oblique scan lines cross a one-row
// symbol in pieces at different offsets, which the stacked assembly takes for rows; its
// polygon then spans the offsets of those lines, far beyond the symbol, while the
// single-row read holds the symbol's own outline.
void drop_stacked_repeats(std::vector<Detection>& stacked, const std::vector<Detection>& single) {
  if (stacked.empty()) return;
  // The single-row reads of the stacked reads' format, by text.
  std::vector<std::pair<std::string_view, size_t>> rows;
  for (size_t i = 0; i < single.size(); ++i)
    if (single[i].format == stacked.front().format) rows.emplace_back(single[i].text, i);
  std::sort(rows.begin(), rows.end());
  std::erase_if(stacked, [&](const Detection& d) {
    auto it = std::lower_bound(rows.begin(), rows.end(), std::pair<std::string_view, size_t>{d.text, 0});
    for (; it != rows.end() && it->first == d.text; ++it) {
      const Detection& r = single[it->second];
      if (r.format == d.format && regions::overlap(r.polygon, d.polygon) >= kRepeatOverlap) return true;
    }
    return false;
  });
}

}  // namespace

void suppress_itf_fragments(std::vector<Detection>& detections) {
  std::vector<bool> removed(detections.size(), false);
  for (size_t i = 0; i < detections.size(); ++i) {
    const Detection& f = detections[i];
    if (f.format != "ITF") continue;
    for (const Detection& e : detections) {
      if (e.format != "ITF" || f.text.size() >= e.text.size()) continue;
      if (e.support < dravik::numeric::saturating_mul(2, f.support)) continue;
      if (e.text.find(f.text) == std::string::npos) continue;
      if (!inside_parallel(f, e)) continue;
      removed[i] = true;
      break;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < detections.size(); ++i) {
    if (removed[i]) continue;
    if (kept != i) detections[kept] = std::move(detections[i]);
    ++kept;
  }
  detections.resize(kept);
}

Scan scan(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats, uint64_t effort) {
  return scan_observed(grey, width, height, formats, effort);
}

Scan scan_observed(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats,
                   uint64_t effort) {
  Scan result;
  if (width == 0 || height == 0) return result;
  const auto pixels = dravik::numeric::checked_mul(width, height);
  if (!pixels || *pixels > grey.size()) return result;
  effort = std::min(effort, kMaxEffort);
  const std::span<const uint8_t> frame = grey.first(*pixels);

  binarization::Images images(frame, width, height);
  regions::Regions regions;
  bool unfinished = false;
  std::vector<Detection> matrix;

  if (formats & format_bits::kQrCode) {
    unfinished = scan_qr(frame, width, height, effort, regions, images, matrix) || unfinished;
  }
  auto take = [&](Found found) {
    unfinished = unfinished || found.limited;
    append(matrix, std::move(found.detections));
  };
  if (formats & format_bits::kDataMatrix) take(dm_detect::detect(width, height, regions, images));
  if (formats & format_bits::kAztec) take(aztec_detect::detect(width, height, regions, images));
  if (formats & format_bits::kMaxiCode) take(maxicode_detect::detect(width, height, regions, images));
  if (formats & format_bits::kPdf417) take(pdf417::detect(frame, width, height, regions));

  std::vector<Detection> barcodes;
  if (formats & format_bits::kLinear) {
    LinearScan linear = scan_lines(frame, width, height, formats, effort, regions);
    unfinished = unfinished || linear.databar_limited || linear.expanded_limited;
    result.lines = linear.lines;
    barcodes = std::move(linear.detections);
    drop_stacked_repeats(linear.expanded_stacked, barcodes);
    append(barcodes, std::move(linear.databar_stacked));
    append(barcodes, std::move(linear.expanded_stacked));
    append(barcodes, std::move(matrix));
    linear_geometry::distinct(barcodes);
    suppress_itf_fragments(barcodes);
    linear_conflicts::drop_upce_fragments(barcodes);
    linear_conflicts::settle(barcodes);
  } else {
    barcodes = std::move(matrix);
    linear_geometry::distinct(barcodes);
  }
  regions::remove_covered(regions.regions, barcodes);
  result.barcodes = std::move(barcodes);
  result.regions = std::move(regions.regions);
  result.unfinished = unfinished || regions.limited;
  return result;
}

}  // namespace barcode_multiformat
