#include "scanner/formats.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "common/acceptance.h"
#include "common/numeric.h"
#include "multiformat/json_forms.h"
#include "scanner/build_level.h"
#include "scanner/acceptance/cross_engine.h"
#include "scanner/acceptance/retail_only.h"

namespace dravik::formats {
namespace {

using json::Value;

constexpr uint32_t kEan13 = 1u << 0;
constexpr uint32_t kUpcA = 1u << 1;
constexpr uint32_t kAcceptedFormats = 0x27FFF;
constexpr uint64_t kMaxPixels = 33'554'432;


std::atomic<const EngineOverride*> g_override{nullptr};

Outcome<Result> run_retail(Scanner& scanner, const Image& image, ScanFlags flags, std::span<const Quad> covered) {
  if (const EngineOverride* o = g_override.load(); o && o->retail) return o->retail(scanner, image, flags, covered);
  return scanner.scan_with_coverage(image, flags, covered);
}

Outcome<Additional> run_additional(Scanner& scanner, const Image& image, uint32_t formats, uint8_t policy) {
  if (const EngineOverride* o = g_override.load(); o && o->additional) return o->additional(image, formats, policy);
  return scan_additional(image, formats, policy, scanner.lines, scanner.matrix);
}

// The retail pass's result document without its reads (the records the rules take),
// which are written in at the end. With diagnostics it holds the pass's report
// (localization, search windows, recovery, the frame report).
Value retail_document(const Result& result) {
  Value doc = Value::object();
  doc["elapsedMs"] = uint64_t{0};
  doc["localizationLimited"] = result.work_limited;
  doc["mode"] = build::mode_name();
  doc["multiple"] = result.flags.multiple;
  doc["scan"] = Value::object();
  doc["schemaVersion"] = uint64_t{2};
  if (result.flags.diagnostics) result.write_report(doc);
  return doc;
}

// The retail pass's frame barcodes as read records, in its order.
std::vector<acceptance::Read> retail_reads(const Result& result) {
  const auto& found = result.scan.frame.barcodes;
  std::vector<acceptance::Read> reads;
  reads.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) reads.push_back(acceptance::retail_read(found[i], i));
  return reads;
}

// The retail pass's bar fields: its proposals' outlines (without the full-frame window).
std::vector<Quad> bar_fields(const Result& result) {
  std::vector<Quad> fields;
  fields.reserve(result.proposals.size());
  for (const auto& proposal : result.proposals) fields.push_back(proposal.corners);
  return fields;
}

// A frame whose localization was limited may hold windows that were never scanned: the
// scan is unfinished, on every path.
void write_unfinished(Value& doc, bool unfinished, bool localization_limited) {
  doc["scan"]["unfinished"] = unfinished || localization_limited;
}

}  // namespace

void set_engine_override(const EngineOverride* engines) { g_override.store(engines); }

}  // namespace dravik::formats

namespace dravik {

using formats::Additional;
using formats::kAcceptedFormats;
using formats::kEan13;
using formats::kMaxPixels;

using formats::kUpcA;
using json::Value;

void Scanner::give_back_frame_buffers(uint64_t width, uint64_t height) {
  if (width <= kKeptFrameSide && height <= kKeptFrameSide && width * height <= kKeptFramePixels) return;
  matrix = barcode_multiformat::MatrixScratch{};
  stripes = barcode_research_core::stripes::Workspace{};
}

Outcome<Value> Scanner::scan_formats_json_with_addons(const Image& image, ScanFlags flags, uint32_t formats,
                                                      uint8_t policy) {
  Outcome<Value> outcome = scan_formats_json(image, flags, formats, policy);
  give_back_frame_buffers(image.width, image.height);
  return outcome;
}

Outcome<Value> Scanner::scan_formats_json(const Image& image, ScanFlags flags, uint32_t formats, uint8_t policy) {
  using namespace formats;
  // Checks of the request, in order.
  if (formats == 0 || (formats & ~kAcceptedFormats) != 0) return Error::Parameters;
  auto pixels = numeric::checked_mul<uint64_t>(image.width, image.height);
  if (!pixels || *pixels > kMaxPixels) return Error::Parameters;
  auto view = barcode_research_core::sampling::ImageView::create(image.pixels, image.length, image.width,
                                                                 image.height, image.channels, image.stride);
  if (!view) return view.error();
  if (image.width < 3 || image.height < 3) return Error::Parameters;
  const bool retail_requested = (formats & kRetailPassFormats) != 0;
  if (flags.unlimited && !retail_requested) return Error::Parameters;

  // EAN-13 alone without add-ons runs the retail pass only, and the retail-only table.
  if (formats == kEan13 && policy == kIgnoreAddOns) {
    auto result = run_retail(*this, image, flags, {});
    if (!result) return result.error();
    Value doc = retail_document(result.value());
    std::vector<acceptance::Read> found = retail_reads(result.value());
    const std::vector<Quad> fields = bar_fields(result.value());
    acceptance::RetailOnlyState alone{found, fields, image, flags.multiple};
    acceptance::run_retail_only_rules(alone);
    doc["scan"]["barcodes"] = acceptance::entries_value(found);
    write_unfinished(doc, result.value().scan.frame.unfinished, result.value().work_limited);
    return doc;
  }

  // Every other request: the multi-format pass first (its confident linear reads spare
  // the retail pass their windows), then the retail pass when EAN-13 or UPC-A is asked
  // for, and the cross-engine table over both passes' reads.
  const auto t0 = std::chrono::steady_clock::now();
  auto additional = run_additional(*this, image, formats, policy);
  if (!additional) return additional.error();
  const Additional& extra = additional.value();

  Value doc;
  std::optional<Result> retail;
  std::vector<Quad> fields;  // the retail pass's bar fields, where it ran
  std::vector<acceptance::Read> barcodes;
  bool unfinished = false;
  bool localization_limited = false;
  if (!retail_requested) {
    doc = Value::object();
    doc["elapsedMs"] = 0.0;
    doc["localizationLimited"] = false;
    doc["mode"] = build::mode_name();
    doc["multiple"] = true;
    doc["scan"] = Value::object();
    doc["schemaVersion"] = uint64_t{2};
  } else {
    ScanFlags retail_flags = flags;
    retail_flags.multiple = true;
    auto result = run_retail(*this, image, retail_flags, extra.covered);
    if (!result) return result.error();
    retail = std::move(result.value());
    fields = bar_fields(*retail);
    doc = retail_document(*retail);
    barcodes = retail_reads(*retail);
    unfinished = retail->scan.frame.unfinished;
    localization_limited = retail->work_limited;
  }

  // Retail reads are named by the requested low bits: a leading 0 under UPC-A becomes
  // a 12-digit UPC-A read; anything else is EAN-13, kept only when EAN-13 was asked for.
  std::erase_if(barcodes, [&](acceptance::Read& b) {
    if ((formats & kUpcA) && !b.text.empty() && b.text[0] == '0') {
      b.text.erase(0, 1);
      b.format = "UPCA";
      return false;
    }
    b.format = "EAN13";
    return (formats & kEan13) == 0;
  });

  std::vector<acceptance::Read> regions;
  if (flags.diagnostics && retail) regions = acceptance::unread_regions(*retail, barcodes);

  for (const barcode_multiformat::Scan& s : extra.scans) {
    for (size_t i = 0; i < s.barcodes.size(); ++i) barcodes.push_back(acceptance::multiformat_read(s.barcodes[i], i));
    if (flags.diagnostics)
      for (size_t i = 0; i < s.regions.size(); ++i) regions.push_back(acceptance::multiformat_region(s.regions[i], i));
    unfinished = unfinished || s.unfinished;
  }

  acceptance::CrossEngineState merging{barcodes, regions, fields, image, policy, flags.diagnostics,
                                       !extra.scans.empty()};
  acceptance::run_cross_engine_rules(merging);

  // The document, written once from the records that stay.
  for (size_t i = 0; i < barcodes.size(); ++i) barcodes[i].rank = uint64_t(i + 1);
  Value& scan = doc["scan"];
  if (flags.diagnostics) {
    Value listed = acceptance::entries_value(barcodes);
    for (const acceptance::Read& r : regions) listed.push_back(acceptance::entry_value(r));
    scan["regions"] = std::move(listed);
  }
  if (!flags.multiple && barcodes.size() > 1) barcodes.resize(1);
  scan["barcodes"] = acceptance::entries_value(barcodes);

  write_unfinished(doc, unfinished, localization_limited);
  doc["multiple"] = flags.multiple;
  doc["elapsedMs"] = elapsed_ms(std::chrono::steady_clock::now() - t0);
  return doc;
}

}  // namespace dravik
