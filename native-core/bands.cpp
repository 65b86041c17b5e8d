/*
 * Samples and decodes the scan lines of one axis, then of the other, and gathers agreeing lines
 * into a run. A line either extends the open run or closes it and starts a new one. Closing hands
 * the run to finish, which maps its first and last lines back to image corners and stores the
 * band. Errors end the scan at once, while a full band list only sets a flag.
 */
#include "native-core/bands.h"

#include <algorithm>

#include "common/numeric.h"
#include "common/reserve.h"
#include "native-core/profile.h"
#include "native-core/scan.h"

namespace barcode_research_core::bands {

namespace {

constexpr double kMargin = 0.15;
constexpr double kStrip = 1e-5;
constexpr double kSplitShare = 0.8;

}  // namespace

sampling::Result<bool> BandScanner::finish(const sampling::Transform& transform, uint64_t axis, const BandRun& run) {
  if (run.lines < 2) return false;
  // Checked after the line count, so a run of a single line never sets the flag.
  if (bands.size() >= kMaxBands) {
    limited = true;
    return false;
  }
  // The last line is taken from end to start, so the corners go round the quad instead of crossing
  // it.
  const std::array<std::pair<double, double>, 4> points = {
      {{run.first.start, run.first.position},
       {run.first.end, run.first.position},
       {run.last.end, run.last.position},
       {run.last.start, run.last.position}}};
  Band band;
  for (size_t k = 0; k < 4; ++k) {
    auto p = scan::project(transform, axis, points[k].first, points[k].second);
    if (!p) return sampling::Error::Geometry;
    band.corners[k] = *p;
  }
  // The transform itself is discarded; only whether the corners admit one matters here.
  if (!scan::transform(band.corners)) return sampling::Error::Geometry;
  band.first = run.first;
  band.last = run.last;
  band.axis = axis;
  band.cost = run.cost;
  band.margin = run.margin;
  band.digits = run.digits;
  bands.push_back(band);
  return true;
}

sampling::Result<std::span<const Band>> BandScanner::scan(const sampling::ImageView& image, const Quad& region) {
  bands.clear();
  lines_scanned = 0;
  limited = false;
  auto t = scan::transform(region);
  if (!t) return sampling::Error::Geometry;
  if (!dravik::try_reserve(bands, kMaxBands)) return sampling::Error::Allocation;
  for (uint64_t axis = 0; axis < 2; ++axis) {
    BandRun run;
    bool open = false;
    auto close = [&]() -> std::optional<sampling::Error> {
      if (!open) return std::nullopt;
      open = false;
      auto f = finish(*t, axis, run);
      // Tests for an error, not for a false value: a run that yields no band lets the scan go on.
      if (!f) return f.error();
      return std::nullopt;
    };
    for (uint64_t i = 0; i < kLinesPerAxis; ++i) {
      // Lines lie at the centres of 32 equal strips, from 0.015625 to 0.984375.
      const double p = (double(i) + 0.5) / double(kLinesPerAxis);
      dravik::numeric::saturating_increment(lines_scanned);
      auto sampled = sampler.sample(image, *t, sampling::SamplePath{axis, p, 0.0, kMargin});
      if (!sampled) return sampled.error();
      // A line without samples or without a read leaves the run open, so the next line that reads
      // can still extend it.
      if (!sampled.value()) continue;
      profile::ProfileStats stats;
      const profile::ProfileDecode d = profile::decode_impl_length(*sampled.value(), false, stats);
      if (d.tag == 3) return sampling::Error::Parameters;
      if (d.tag == 2) continue;
      // A reversed read is mirrored onto the forward profile, so both directions compare directly:
      // 100 to 400 becomes 111 to 411.
      const BandLine line{p, d.tag == 0 ? double(d.start) : 511.0 - double(d.end),
                          d.tag == 0 ? double(d.end) : 511.0 - double(d.start)};
      bool extend = false;
      if (open && run.digits == d.digits) {
        const BandLine& prev = run.last;
        const double overlap = std::min(prev.end, line.end) - std::max(prev.start, line.start);
        // The overlap must exceed 80% of the longer span: 100 to 300 against 110 to 310 share 190,
        // more than 160, and go on to the continuity check.
        if (!(kSplitShare * std::max(prev.end - prev.start, line.end - line.start) >= overlap)) {
          std::array<Point, 4> strip{}, read{};
          const std::array<std::pair<double, double>, 4> sa = {
              {{prev.start, prev.position - kStrip}, {prev.end, prev.position - kStrip},
               {prev.end, prev.position + kStrip}, {prev.start, prev.position + kStrip}}};
          const std::array<std::pair<double, double>, 4> sb = {
              {{line.start, p}, {line.end, p}, {line.end, p}, {line.start, p}}};
          for (size_t k = 0; k < 4; ++k) {
            auto pa = scan::project(*t, axis, sa[k].first, sa[k].second);
            auto pb = scan::project(*t, axis, sb[k].first, sb[k].second);
            if (!pa || !pb) return sampling::Error::Geometry;
            strip[k] = *pa;
            read[k] = *pb;
          }
          extend = continuity.check(image, strip, read).verdict == continuity::kContinuous;
        }
      }
      if (extend) {
        // Only the last line moves on, so each line is compared with its predecessor and a slanted
        // symbol may drift across the run.
        run.last = line;
        ++run.lines;
        run.cost = d.cost;
        run.margin = d.margin;
        continue;
      }
      if (auto e = close()) return *e;
      run = BandRun{line, line, 1, d.cost, d.margin, d.digits};
      open = true;
    }
    // Closes the axis's final run before the next axis starts with an empty one.
    if (auto e = close()) return *e;
  }
  return std::span<const Band>(bands);
}

}  // namespace barcode_research_core::bands
