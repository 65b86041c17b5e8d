/*
 * Builds the quad that spans a whole image and writes a finished result into a diagnostics
 * document, moving each completed member into its parent.
 */
#include "scanner/result.h"

#include "native-core/region_value.h"

namespace dravik {

using barcode_research_core::Quad;

Quad full_frame_window(uint64_t width, uint64_t height) {
  // The far corner is the last pixel index, so 640 x 480 gives (639, 479); a side of 0 would wrap
  // around.
  const double w = double(width - 1), h = double(height - 1);
  return Quad{{{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}}};
}

void Result::write_report(json::Value& doc) const {
  using json::Value;
  namespace rj = barcode_research_core::region_json;
  Value listed = Value::array();
  for (const auto& p : proposals) {
    Value entry = Value::object();
    entry["polygon"] = rj::polygon_value(p.corners);
    entry["score"] = json::plain_value(p.score);
    entry["text"] = "";
    listed.push_back(std::move(entry));
  }
  Value localization = Value::object();
  localization["proposals"] = std::move(listed);
  localization["omitted"] = omitted;
  localization["workLimited"] = work_limited;
  doc["localization"] = std::move(localization);
  Value window = Value::object();
  window["kind"] = "full_frame_search";
  window["polygon"] = rj::polygon_value(search_window);
  // The window follows the proposals in the scanned quads, so with 7 proposals its index is 7.
  window["candidateIndex"] = uint64_t{proposals.size()};
  doc["searchWindows"] = Value::array({std::move(window)});
  if (recovery) doc["recovery"] = recovery->document;
  doc["scan"] = rj::frame_value(scan);
}

}  // namespace dravik
