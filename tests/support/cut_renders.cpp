/*
 * Builds barcode images whose symbol is cut by one edge of the frame, scans them and judges what
 * was read. cut_cases lists the parameter sets, cut_frame draws one of them through libzint as a
 * grey image, and scan_cut runs that image through the scanner API and compares each record with
 * the case's format and text. Cut depth is counted in modules for QR Code but in whole pixels for
 * MaxiCode, so a case makes sense only with its maxicode flag. A symbol that cannot be made yields
 * an empty frame.
 */
#include "support/cut_renders.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/maxicode_fixtures.h"
#include "support/render.h"
#include "support/zint.h"

namespace dravik_test {

namespace {

constexpr CutSide kSides[] = {CutSide::kLeft, CutSide::kRight, CutSide::kTop, CutSide::kBottom};
// Quiet zone of a QR render in modules, and the light margin around a MaxiCode raster in
// pixels, on the sides that are not cut.
constexpr double kQrQuietModules = 4.0;
constexpr uint32_t kMaxiMarginPx = 20;
// libzint draws a MaxiCode 30 hexagon columns wide.
constexpr double kMaxiColumns = 30.0;
const char* const kMaxiMessages[] = {"HELLO MAXICODE 12345", "Lorem ipsum dolor sit amet, 0123456789",
                                     "CUT BY THE FRAME EDGE 0042"};

// The far edge of a symbol `extent` pixels long, cut `cut` pixels by the frame's low
// (left or top) or high edge: the frame's length along that axis and where the symbol
// starts in it.
struct Axis {
  uint32_t length = 0;
  // Negative at a low edge, where the symbol begins outside the frame.
  double start = 0.0;
};
// The margin is added only on the side opposite the cut. With extent 100, cut 7 and margin 16 the
// length is 109; the symbol starts at -7 for a low edge, or at 109 - 93 = 16 for a high one, where
// it runs 7 pixels past the end.
Axis cut_axis(double extent, double cut, double margin, bool low) {
  const double inside = extent - cut + margin;
  Axis a;
  a.length = static_cast<uint32_t>(std::ceil(inside));
  // Measured back from the rounded-up length, so that a fractional size widens the margin and
  // leaves the cut depth exact.
  a.start = low ? -cut : static_cast<double>(a.length) - (extent - cut);
  return a;
}

CutFrame qr_frame(const CutCase& c) {
  ZintOptions o;
  o.option_1 = c.level;
  o.option_2 = c.version;
  const auto symbol = zint_encode(BARCODE_QRCODE, c.text, o);
  // A QR symbol has 4 * version + 17 modules a side, 25 for version 2. Any other size means the
  // requested version was not used, and the case gets an empty frame.
  if (!symbol || symbol->matrix.cols != 4 * c.version + 17) return {};
  const ModuleMatrix& m = symbol->matrix;
  const double px = c.scale, side = m.cols * px, quiet = kQrQuietModules * px;
  const bool horizontal = c.side == CutSide::kLeft || c.side == CutSide::kRight;
  const bool low = c.side == CutSide::kLeft || c.side == CutSide::kTop;
  const Axis cut = cut_axis(side, c.depth * px, quiet, low);
  const uint32_t across = static_cast<uint32_t>(std::ceil(side + 2.0 * quiet));
  const uint32_t w = horizontal ? cut.length : across, h = horizontal ? across : cut.length;
  const double x0 = horizontal ? cut.start : quiet, y0 = horizontal ? quiet : cut.start;
  Canvas canvas(w, h, 235.0f);
  RenderStyle style;
  style.quiet_zone = static_cast<int>(kQrQuietModules);
  // Turned half a turn at the left and top edges, so that every edge cuts the symbol's
  // right side (left and right edges) or its bottom side (top and bottom edges).
  const double degrees = low ? 180.0 : 0.0;
  // Placed by its centre: a half turn about it covers the same square, so the start from cut_axis
  // holds for both angles.
  render(canvas, m, Homography::placed(m.cols, m.rows, px, degrees, x0 + side / 2.0, y0 + side / 2.0), style);
  return {to_grey_bytes(canvas), w, h};
}

CutFrame maxi_frame(const CutCase& c) {
  ZintOptions o;
  o.option_1 = c.mode;
  const auto raster = maxicode_raster(c.text, static_cast<float>(c.scale), o);
  if (!raster) return {};
  const bool horizontal = c.side == CutSide::kLeft || c.side == CutSide::kRight;
  const bool low = c.side == CutSide::kLeft || c.side == CutSide::kTop;
  // The cast drops any fraction; cut_cases supplies whole pixels here.
  const uint32_t cut = static_cast<uint32_t>(c.depth);
  const uint32_t along = static_cast<uint32_t>(horizontal ? raster->cols : raster->rows);
  const uint32_t across = static_cast<uint32_t>(horizontal ? raster->rows : raster->cols);
  // Keeps the unsigned subtraction below from wrapping around.
  if (cut >= along) return {};
  // For 300 pixels along the axis and a cut of 8 this is 312. At a low edge pixels 0 to 7 land at
  // negative positions; at a high edge the symbol starts at 20 and its last 8 pixels fall beyond
  // 311.
  const uint32_t length = along - cut + kMaxiMarginPx;
  const uint32_t w = horizontal ? length : across + 2 * kMaxiMarginPx;
  const uint32_t h = horizontal ? across + 2 * kMaxiMarginPx : length;
  // Where raster pixel (0, 0) lands in the frame (negative: cut off).
  const int64_t first = low ? -int64_t{cut} : int64_t{kMaxiMarginPx};
  const int64_t ox = horizontal ? first : int64_t{kMaxiMarginPx}, oy = horizontal ? int64_t{kMaxiMarginPx} : first;
  CutFrame f{std::vector<uint8_t>(size_t{w} * h, 255), w, h};
  for (int r = 0; r < raster->rows; ++r) {
    for (int col = 0; col < raster->cols; ++col) {
      const int64_t x = ox + col, y = oy + r;
      // This test does the cutting, and it must precede the conversion to size_t, which would turn
      // a negative position into a huge index.
      if (x < 0 || y < 0 || x >= int64_t{w} || y >= int64_t{h}) continue;
      if (raster->at(r, col)) f.grey[size_t(y) * w + size_t(x)] = 0;
    }
  }
  return f;
}

}  // namespace

// Measures a real raster, since a MaxiCode has the same size whatever its text. If encoding fails,
// 10 pixels a column at scale 1 is assumed.
double maxicode_column_px(double scale) {
  ZintOptions o;
  o.option_1 = 4;
  const auto raster = maxicode_raster("0", static_cast<float>(scale), o);
  return raster ? raster->cols / kMaxiColumns : 10.0 * scale;
}

const char* cut_side_name(CutSide side) {
  switch (side) {
    case CutSide::kLeft: return "left";
    case CutSide::kRight: return "right";
    case CutSide::kTop: return "top";
    case CutSide::kBottom: return "bottom";
  }
  return "?";
}

std::vector<CutCase> cut_cases(CutSet set) {
  std::vector<CutCase> out;
  if (set == CutSet::kQrCut || set == CutSet::kQrShallow) {
    const std::vector<double> depths =
        set == CutSet::kQrCut ? std::vector<double>{1.0, 1.75, 2.5, 3.25, 4.0} : std::vector<double>{0.0, 0.25, 0.5};
    for (const int version : {2, 4, 7})
      for (const int level : {1, 2, 3, 4})
        for (const double px : {4.0, 6.0})
          for (const CutSide side : kSides)
            for (const double depth : depths) {
              CutCase c;
              c.version = version, c.level = level, c.scale = px, c.side = side, c.depth = depth;
              // Version 2, level 1, 4 pixels, left edge gives "EDGE 2L4l". Cases that differ only
              // in depth share their text.
              c.text = "EDGE " + std::to_string(version) + "LMQH"[level - 1] + std::to_string(int(px)) +
                       cut_side_name(side)[0];
              out.push_back(c);
            }
    return out;
  }
  for (const int mode : {4, 5})
    for (const double scale : {0.6, 1.0}) {
      const double column = maxicode_column_px(scale);
      std::vector<double> depths;
      if (set == CutSet::kMaxiCut) {
        for (int px = 0; px <= 40; px += 4) depths.push_back(px);
      } else {
        // Rounded to whole pixels because maxi_frame truncates: 2.5 columns of 9 pixels are 22.5,
        // cut as 23.
        for (const double columns : {1.5, 2.0, 2.5, 3.0}) depths.push_back(std::round(columns * column));
      }
      for (const CutSide side : kSides)
        for (const char* message : kMaxiMessages)
          for (const double depth : depths) {
            CutCase c;
            c.maxicode = true, c.mode = mode, c.scale = scale, c.side = side, c.depth = depth, c.text = message;
            out.push_back(c);
          }
    }
  return out;
}

CutFrame cut_frame(const CutCase& c) { return c.maxicode ? maxi_frame(c) : qr_frame(c); }

std::string cut_case_name(const CutCase& c) {
  char buf[160];
  if (c.maxicode) {
    std::snprintf(buf, sizeof buf, "MaxiCode mode %d, scale %.1f, %s cut %.0f px, \"%s\"", c.mode, c.scale,
                  cut_side_name(c.side), c.depth, c.text.c_str());
  } else {
    // The level indexes the letters from 1, so it must lie in 1 to 4.
    std::snprintf(buf, sizeof buf, "QR Code v%d-%c, %.0f px a module, %s cut %.2f modules", c.version,
                  "LMQH"[c.level - 1], c.scale, cut_side_name(c.side), c.depth);
  }
  return buf;
}

// One scan can be both right and wrong: a matching record sets the flag, and every other record is
// counted and kept as text. If the scanner cannot be created or the scan returns a nonzero status,
// the outcome keeps its defaults.
CutOutcome scan_cut(const ScanApi& api, const CutCase& c, const CutFrame& frame, uint32_t formats,
                    uint32_t options) {
  CutOutcome out;
  uint64_t scanner = 0, result = 0;
  if (api.create(&scanner) != 0) return out;
  const uint32_t status = api.scan_formats(scanner, frame.grey.data(), frame.grey.size(), frame.width, frame.height,
                                           1, frame.width, options, formats, &result);
  if (status == 0) {
    barcode_info info{};
    api.result_info(result, &info);
    out.unfinished = info.unfinished != 0;
    const std::string format = c.maxicode ? "MaxiCode" : "QRCode";
    for (uint64_t k = 0; k < info.barcode_count; ++k) {
      barcode_record rec{};
      api.result_read(result, k, &rec);
      const std::string text = api.text(result, k);
      // Both must match; the expected text under another format counts as wrong.
      if (rec.format == format && text == c.text) {
        out.right = true;
      } else {
        ++out.wrong;
        out.wrong_texts.push_back(std::string(rec.format) + ": " + text);
      }
    }
    // Released only after a scan with status 0, and before the scanner that produced it.
    api.result_destroy(result);
  }
  api.destroy(scanner);
  return out;
}

}  // namespace dravik_test
