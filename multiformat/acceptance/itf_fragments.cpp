#include "multiformat/acceptance/itf_fragments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/acceptance.h"
#include "multiformat/ordered_index.h"

namespace barcode_multiformat::acceptance {
namespace {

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

// The ITF reads by place, for the fragment test: a fragment's centroid lies inside the
// read that contains it, so only reads whose bounding box (widened by a margin far above
// the rounding of the test) holds the centroid can contain it. The boxes go into the
// cells of a grid sized after the mean box; reads whose box is not finite, spans too many
// cells or whose sides are nearly parallel (where rounding could move the test's answer
// farther) are offered for every fragment.
class FragmentIndex {
 public:
  FragmentIndex(const std::vector<Detection>& detections, const std::vector<size_t>& itf) {
    double extent = 0.0;
    size_t finite = 0;
    boxes_.reserve(itf.size());
    for (const size_t i : itf) {
      const Box box = box_of(detections[i]);
      boxes_.push_back(box);
      if (box.indexed) {
        extent += std::max(box.x1 - box.x0, box.y1 - box.y0);
        ++finite;
      }
    }
    cell_ = finite == 0 ? 1.0 : std::max(1.0, extent / static_cast<double>(finite));
    for (uint32_t k = 0; k < boxes_.size(); ++k) {
      Box& box = boxes_[k];
      if (box.indexed) {
        const double cx0 = std::floor(box.x0 / cell_), cx1 = std::floor(box.x1 / cell_);
        const double cy0 = std::floor(box.y0 / cell_), cy1 = std::floor(box.y1 / cell_);
        box.indexed = (cx1 - cx0 + 1.0) * (cy1 - cy0 + 1.0) <= kMaxCells;
        if (box.indexed) {
          for (double cy = cy0; cy <= cy1; cy += 1.0) {
            for (double cx = cx0; cx <= cx1; cx += 1.0) {
              cells_.add(cell_key(cx, cy));
              members_.push_back(k);
            }
          }
        }
      }
      if (!box.indexed) everywhere_.push_back(k);
    }
  }

  // The reads (places in the ITF list, ascending) that may contain `f`.
  void candidates(const Detection& f, std::vector<uint32_t>& out) const {
    out = everywhere_;
    float cx = 0.0f, cy = 0.0f;
    for (const Point& p : f.polygon) {
      cx += p.x;
      cy += p.y;
    }
    const double x = static_cast<double>(cx / 4.0f), y = static_cast<double>(cy / 4.0f);
    if (!std::isfinite(x) || !std::isfinite(y)) {
      // No read's test passes for such a centroid; offering every read keeps that the
      // test's own answer.
      out.clear();
      for (uint32_t k = 0; k < boxes_.size(); ++k) out.push_back(k);
      return;
    }
    const uint64_t key = cell_key(std::floor(x / cell_), std::floor(y / cell_));
    for (uint32_t m = cells_.first(key); m != OrderedIndex::kNone; m = cells_.next(m)) {
      const uint32_t k = members_[m];
      const Box& box = boxes_[k];
      if (x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1) out.push_back(k);
    }
    std::sort(out.begin(), out.end());
  }

 private:
  static constexpr double kMaxCells = 64.0;

  struct Box {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    bool indexed = false;
  };

  static Box box_of(const Detection& e) {
    Box box;
    double x0 = e.polygon[0].x, x1 = x0, y0 = e.polygon[0].y, y1 = y0, magnitude = 0.0;
    for (const Point& p : e.polygon) {
      x0 = std::min(x0, static_cast<double>(p.x)), x1 = std::max(x1, static_cast<double>(p.x));
      y0 = std::min(y0, static_cast<double>(p.y)), y1 = std::max(y1, static_cast<double>(p.y));
      magnitude = std::max({magnitude, std::fabs(static_cast<double>(p.x)), std::fabs(static_cast<double>(p.y))});
    }
    const Point e0 = e.polygon[0], e1 = e.polygon[1], e3 = e.polygon[3];
    const double ux = double(e1.x) - e0.x, uy = double(e1.y) - e0.y;
    const double vx = double(e3.x) - e0.x, vy = double(e3.y) - e0.y;
    const double det = ux * vy - uy * vx;
    const double margin = 1.0 + 1e-3 * magnitude;
    box = {x0 - margin, y0 - margin, x1 + margin, y1 + margin, false};
    const bool finite = std::isfinite(box.x0) && std::isfinite(box.x1) && std::isfinite(box.y0) &&
                        std::isfinite(box.y1) && std::isfinite(det) && magnitude < 1e15;
    box.indexed = finite && std::fabs(det) >= 0.01 * std::hypot(ux, uy) * std::hypot(vx, vy);
    return box;
  }

  static uint64_t cell_key(double cx, double cy) {
    const auto ix = static_cast<uint64_t>(static_cast<int64_t>(cx));
    const auto iy = static_cast<uint64_t>(static_cast<int64_t>(cy));
    // Cells that share a key only add candidates that the box test then drops.
    return ix * 0x9E3779B97F4A7C15ull ^ iy;
  }

  std::vector<Box> boxes_;
  double cell_ = 1.0;
  OrderedIndex cells_;             // one entry per (read, cell) pair
  std::vector<uint32_t> members_;  // the read of each entry
  std::vector<uint32_t> everywhere_;
};

}  // namespace

void drop_itf_fragments(std::vector<Detection>& detections) {
  std::vector<size_t> itf;
  for (size_t i = 0; i < detections.size(); ++i) {
    if (detections[i].format == "ITF") itf.push_back(i);
  }
  if (itf.size() < 2) return;
  const FragmentIndex index(detections, itf);
  std::vector<bool> removed(detections.size(), false);
  std::vector<uint32_t> candidates;
  for (const size_t i : itf) {
    const Detection& f = detections[i];
    index.candidates(f, candidates);
    for (const uint32_t k : candidates) {
      const Detection& e = detections[itf[k]];
      if (f.text.size() >= e.text.size()) continue;
      if (e.text.find(f.text) == std::string::npos) continue;
      if (!inside_parallel(f, e)) continue;
      removed[i] = true;
      break;
    }
  }
  dravik::acceptance::drop_flagged(detections, [&](size_t i) { return removed[i]; });
}

}  // namespace barcode_multiformat::acceptance
