/*
 * Turns the detections, regions and proposals of both engines into one record type, then writes
 * those records as document entries. Outlines drawn by an engine pass through set_printed_polygon,
 * which stores 0 for a non-finite coordinate and sets a bit for it; entry_value later reads the
 * same bits to print null, so both sides must keep one bit layout. Proposals that no retail read
 * was made from become regions of unknown format. No state is kept between calls: everything
 * travels in the records.
 */
#include "scanner/acceptance/read.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "scanner/result.h"

namespace dravik::acceptance {
namespace {

using json::Value;

// A coordinate as the record keeps it: the document prints a non-finite one null, which
// reads 0.
double printed(double v, uint8_t bit, uint8_t& nulls) {
  if (std::isfinite(v)) return v;
  // The bit is only added, so the caller must clear the mask before the first coordinate.
  nulls |= bit;
  return 0.0;
}

Value coordinate_value(double v, bool null) { return null ? Value(nullptr) : Value(v); }

Value polygon_value(const Read& read) {
  Value polygon = Value::array();
  for (size_t i = 0; i < 4; ++i) {
    // Corner i owns bits 2i and 2i + 1: corner 3 tests 64 for x and 128 for y, so four corners
    // fill the eight bits exactly.
    const uint8_t x_bit = uint8_t(1u << (2 * i)), y_bit = uint8_t(1u << (2 * i + 1));
    polygon.push_back(Value::array({coordinate_value(read.polygon[i].x, (read.null_coordinates & x_bit) != 0),
                                    coordinate_value(read.polygon[i].y, (read.null_coordinates & y_bit) != 0)}));
  }
  return polygon;
}

// A multi-format outline, each f32 coordinate widened exactly.
template <class EngineQuad>
void set_widened_polygon(Read& read, const EngineQuad& q) {
  // Widening first hides nothing from the finite test: an f32 infinity or NaN is still non-finite
  // as f64.
  Quad wide{};
  for (size_t i = 0; i < 4; ++i) wide[i] = {static_cast<double>(q[i].x), static_cast<double>(q[i].y)};
  set_printed_polygon(read, wide);
}

// An unread window: a region of unknown format at a proposal's outline.
Read unread_at(const Quad& corners, size_t index) {
  // Source keeps its default kRetail and support stays 0, so these regions sort behind every
  // supported read.
  Read region;
  region.format = "Unknown";
  set_printed_polygon(region, corners);
  region.entry = Entry::kRegion;
  region.index = index;
  return region;
}

}  // namespace

void set_printed_polygon(Read& read, const Quad& q) {
  // Cleared first because printed only sets bits; a record given a second outline would otherwise
  // keep the nulls of the first.
  read.null_coordinates = 0;
  for (size_t i = 0; i < 4; ++i) {
    read.polygon[i].x = printed(q[i].x, uint8_t(1u << (2 * i)), read.null_coordinates);
    read.polygon[i].y = printed(q[i].y, uint8_t(1u << (2 * i + 1)), read.null_coordinates);
  }
}

Read retail_read(const barcode_research_core::frame::Barcode& barcode, size_t index) {
  Read read;
  read.format = "EAN13";
  // The digits are numbers, not characters: 7 becomes '7'.
  for (uint8_t d : barcode.digits) read.text.push_back(char('0' + d));
  set_printed_polygon(read, barcode.polygon);
  read.support = barcode.support;
  read.axis = barcode.axis;
  // unread_regions looks these indices up to tell which proposals were read.
  read.candidate_indices = barcode.candidate_indices;
  read.source = Source::kRetail;
  read.index = index;
  return read;
}

Read multiformat_read(const barcode_multiformat::Detection& detection, size_t index) {
  Read read;
  read.format = detection.format;
  read.text = detection.text;
  read.bytes = detection.bytes;
  read.ean_add_on = detection.ean_add_on;
  read.structured_append = detection.structured_append;
  read.reader_initialization = detection.reader_initialization;
  read.gs1 = detection.gs1;
  set_widened_polygon(read, detection.polygon);
  read.support = detection.support;
  read.error = detection.error;
  read.source = Source::kMultiformat;
  read.index = index;
  return read;
}

Read multiformat_region(const barcode_multiformat::regions::Region& region, size_t index) {
  Read read;
  read.format = region.format;
  read.text = region.text;
  set_widened_polygon(read, region.polygon);
  read.support = region.support;
  read.localization_score = region.localization_score;
  // As a region, the entry is printed without axis and candidate_indices, which stay at their
  // defaults here.
  read.entry = Entry::kRegion;
  read.source = Source::kMultiformat;
  read.index = index;
  return read;
}

Read region_at(std::string format, const Read& place) {
  Read region;
  region.format = std::move(format);
  // The outline is copied together with its null bits. Going through set_printed_polygon again
  // would lose them: the stored 0 is finite and would be printed as 0 instead of null.
  region.polygon = place.polygon;
  region.null_coordinates = place.null_coordinates;
  region.entry = Entry::kRegion;
  region.source = place.source;
  region.index = place.index;
  return region;
}

std::vector<Read> unread_regions(const Result& result, const std::vector<Read>& reads) {
  std::vector<Read> out;
  std::vector<uint64_t> read_indices;
  for (const Read& r : reads) read_indices.insert(read_indices.end(), r.candidate_indices.begin(), r.candidate_indices.end());
  // Sorted for the binary search below; repeats do no harm. With four proposals and reads made
  // from {2, 0} and {2}, the list is 0, 2, 2 and proposals 1 and 3 come out as regions.
  std::sort(read_indices.begin(), read_indices.end());
  for (size_t k = 0; k < result.proposals.size(); ++k)
    if (!std::binary_search(read_indices.begin(), read_indices.end(), uint64_t(k)))
      out.push_back(unread_at(result.proposals[k].corners, k));
  // The recovery pass's attempts, each with its one proposal (index 0) and the reads made
  // from it.
  if (!result.recovery) return out;
  // Attempts are tested against their own read_from, not read_indices, because index 0 means a
  // different proposal in each attempt. Their regions all carry index 0, so the index alone does
  // not identify them.
  for (const RecoveryAttempt& attempt : result.recovery->attempts)
    if (std::find(attempt.read_from.begin(), attempt.read_from.end(), uint64_t{0}) == attempt.read_from.end())
      out.push_back(unread_at(attempt.proposal, 0));
  return out;
}

Value entry_value(const Read& read) {
  Value v = Value::object();
  // An empty byte list is still printed, as an empty array; the key is left out only when the
  // value is absent. The other optional fields follow the same rule.
  if (read.bytes) {
    Value list = Value::array();
    for (uint8_t b : *read.bytes) list.push_back(uint64_t{b});
    v["bytes"] = std::move(list);
  }
  if (read.structured_append) v["structuredAppend"] = read.structured_append->serialize();
  if (read.reader_initialization) v["readerInitialization"] = true;
  if (read.ean_add_on) v["eanAddOn"] = *read.ean_add_on;
  v["format"] = read.format;
  v["text"] = read.text;
  v["polygon"] = polygon_value(read);
  v["support"] = read.support;
  if (read.error) v["error"] = json::widened(*read.error);
  if (read.gs1) v["gs1"] = *read.gs1;
  if (read.localization_score) v["localizationScore"] = json::widened(*read.localization_score);
  if (read.entry == Entry::kRead) {
    v["axis"] = read.axis;
    Value indices = Value::array();
    for (uint64_t i : read.candidate_indices) indices.push_back(i);
    v["candidate_indices"] = std::move(indices);
  }
  if (read.rank != 0) v["rank"] = read.rank;
  return v;
}

Value entries_value(std::span<const Read> reads) {
  Value list = Value::array();
  for (const Read& r : reads) list.push_back(entry_value(r));
  return list;
}

void sort_by_support(std::vector<Read>& reads) {
  // The comparison must stay strict: with >= equal supports would each sort before the other,
  // which std::stable_sort does not allow.
  std::stable_sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) { return a.support > b.support; });
}

}  // namespace dravik::acceptance
