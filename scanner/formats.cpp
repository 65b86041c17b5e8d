#include "scanner/formats.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "common/acceptance.h"
#include "common/numeric.h"
#include "multiformat/json_forms.h"
#include "scanner/build_level.h"
#include "scanner/acceptance/cross_engine.h"

namespace dravik::formats {
namespace {

using json::Value;

constexpr uint32_t kEan13 = 1u << 0;
constexpr uint32_t kUpcA = 1u << 1;
constexpr uint32_t kRetailBits = kEan13 | kUpcA;
constexpr uint32_t kAcceptedFormats = 0x27FFF;
constexpr uint64_t kMaxPixels = 33'554'432;


std::atomic<const EngineOverride*> g_override{nullptr};

Outcome<Result> run_retail(Scanner& scanner, const Image& image, ScanFlags flags, std::span<const Quad> covered,
                           bool merge) {
  if (const EngineOverride* o = g_override.load(); o && o->retail) return o->retail(scanner, image, flags, covered, merge);
  return scanner.scan_with_coverage(image, flags, covered, merge);
}

Outcome<Additional> run_additional(Scanner& scanner, const Image& image, uint32_t formats, uint8_t policy) {
  if (const EngineOverride* o = g_override.load(); o && o->additional) return o->additional(image, formats, policy);
  return scan_additional(image, formats, policy, scanner.lines);
}

// The retail pass's text parsed back into a document.
Outcome<Value> retail_document(const Result& result) {
  Value doc = Value::parse(result.to_json(build::mode_name(), 0.0), nullptr, false);
  if (doc.is_discarded()) return Error::Parameters;
  return doc;
}

using acceptance::is_true;

// A frame whose localization was limited may hold windows that were never scanned: the
// scan is unfinished, on every path.
void mark_limited_unfinished(Value& doc) {
  Value& scan = doc["scan"];
  scan["unfinished"] = is_true(scan, "unfinished") || is_true(doc, "localizationLimited");
}

}  // namespace

void set_engine_override(const EngineOverride* engines) { g_override.store(engines); }

Value barcode_entry(const barcode_multiformat::Detection& detection) {
  Value entry = detection.serialize();
  entry["axis"] = uint64_t{0};
  entry["candidate_indices"] = Value::array();
  return entry;
}

Value region_entry(const barcode_multiformat::regions::Region& region) { return region.serialize(); }

}  // namespace dravik::formats

namespace dravik {

using formats::Additional;
using formats::kAcceptedFormats;
using formats::kEan13;
using formats::kMaxPixels;

using formats::kRetailBits;
using formats::kUpcA;
using json::Value;

Outcome<Value> Scanner::scan_formats_json_with_addons(const Image& image, ScanFlags flags, uint32_t formats,
                                                      uint8_t policy) {
  using namespace formats;
  // Checks of the request, in order.
  if (formats == 0 || (formats & ~kAcceptedFormats) != 0) return Error::Parameters;
  auto pixels = numeric::checked_mul<uint64_t>(image.width, image.height);
  if (!pixels || *pixels > kMaxPixels) return Error::Parameters;
  auto view = barcode_research_core::sampling::ImageView::create(image.pixels, image.length, image.width,
                                                                 image.height, image.channels, image.stride);
  if (!view) return view.error();
  if (image.width < 3 || image.height < 3) return Error::Parameters;
  const bool retail_requested = (formats & kRetailBits) != 0;
  if (flags.unlimited && !retail_requested) return Error::Parameters;

  // Path A: EAN-13 alone without add-ons runs the retail pass only.
  if (formats == kEan13 && policy == kIgnoreAddOns) {
    auto result = run_retail(*this, image, flags, {}, true);
    if (!result) return result.error();
    auto parsed = retail_document(result.value());
    if (!parsed) return parsed.error();
    Value doc = std::move(parsed.value());
    if (Value& found = doc["scan"]["barcodes"]; found.is_array()) {
      for (Value& b : found) b["format"] = "EAN13";
      hold_outlines_in_frame(found.get_ref<Value::array_t&>(), image.width, image.height);
    }
    mark_limited_unfinished(doc);
    return doc;
  }

  // Path B.
  const auto t0 = std::chrono::steady_clock::now();
  auto additional = run_additional(*this, image, formats, policy);
  if (!additional) return additional.error();
  const Additional& extra = additional.value();

  Value doc;
  std::vector<Quad> fields;  // the retail pass's bar fields, where it ran
  if (!retail_requested) {
    doc = Value::object();
    doc["elapsedMs"] = 0.0;
    doc["localizationLimited"] = false;
    doc["mode"] = build::mode_name();
    doc["multiple"] = true;
    doc["scan"] = {{"barcodes", Value::array()}, {"unfinished", false}};
    doc["schemaVersion"] = uint64_t{2};
  } else {
    ScanFlags retail_flags = flags;
    retail_flags.multiple = true;
    auto result = run_retail(*this, image, retail_flags, extra.covered, false);
    if (!result) return result.error();
    for (const auto& proposal : result.value().proposals) fields.push_back(proposal.corners);
    auto parsed = retail_document(result.value());
    if (!parsed) return parsed.error();
    doc = std::move(parsed.value());
  }
  Value& scan = doc["scan"];

  std::vector<Value> barcodes;
  if (scan.contains("barcodes") && scan["barcodes"].is_array())
    barcodes.assign(scan["barcodes"].begin(), scan["barcodes"].end());

  // Retail reads are named by the requested low bits: a leading 0 under UPC-A becomes
  // a 12-digit UPC-A read; anything else is EAN-13, kept only when EAN-13 was asked for.
  {
    std::vector<Value> named;
    named.reserve(barcodes.size());
    for (Value& b : barcodes) {
      std::string text;
      if (auto it = b.find("text"); it != b.end() && it->is_string()) text = it->get<std::string>();
      if ((formats & kUpcA) && !text.empty() && text[0] == '0') {
        b["text"] = text.substr(1);
        b["format"] = "UPCA";
        named.push_back(std::move(b));
      } else {
        b["format"] = "EAN13";
        if (formats & kEan13) named.push_back(std::move(b));
      }
    }
    barcodes = std::move(named);
  }

  std::vector<Value> regions;
  if (flags.diagnostics) regions = unread_regions(doc, barcodes);

  for (const barcode_multiformat::Scan& s : extra.scans) {
    for (const auto& d : s.barcodes) barcodes.push_back(barcode_entry(d));
    if (flags.diagnostics)
      for (const auto& r : s.regions) regions.push_back(region_entry(r));
    scan["unfinished"] = is_true(scan, "unfinished") || s.unfinished;
  }

  acceptance::CrossEngineState merging{barcodes, regions, fields, image, policy, flags.diagnostics,
                                       !extra.scans.empty()};
  acceptance::run_cross_engine_rules(merging);

  for (size_t i = 0; i < barcodes.size(); ++i) barcodes[i]["rank"] = uint64_t(i + 1);

  if (flags.diagnostics) {
    Value listed = Value::array();
    for (const Value& b : barcodes) listed.push_back(b);
    for (Value& r : regions) listed.push_back(std::move(r));
    scan["regions"] = std::move(listed);
  }
  if (!flags.multiple && barcodes.size() > 1) barcodes.resize(1);
  scan["barcodes"] = Value(std::move(barcodes));

  mark_limited_unfinished(doc);
  doc["multiple"] = flags.multiple;
  doc["elapsedMs"] = elapsed_ms(std::chrono::steady_clock::now() - t0);
  return doc;
}

}  // namespace dravik
