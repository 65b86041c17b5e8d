// The read record where the two engines' reads meet: every read and region of one frame,
// from the retail pass's frame barcodes and the multi-format pass's detections and
// regions, typed, with what the result document prints of it. The cross-engine rules work
// on these records; the document entries are written from them once, at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/acceptance.h"
#include "common/json.h"
#include "multiformat/detection.h"
#include "multiformat/regions.h"
#include "native-core/frame.h"
#include "native-core/proposal.h"
#include "scanner/scanner.h"

namespace dravik {
struct Result;
}

namespace dravik::acceptance {

// The engine a read or region comes from.
enum class Source : uint8_t { kRetail, kMultiformat };

// What the document lists a record as: a read (with "axis" and "candidate_indices") or a
// region (a place located but not read).
enum class Entry : uint8_t { kRead, kRegion };

struct Read {
  std::string format;
  std::string text;
  std::optional<std::vector<uint8_t>> bytes;
  std::optional<std::string> ean_add_on;  // "eanAddOn"
  std::optional<barcode_multiformat::StructuredAppend> structured_append;
  bool reader_initialization = false;  // printed only when true
  std::optional<bool> gs1;             // printed by multi-format reads only
  // The outline in f64. A coordinate that is not finite where the engine drew it is
  // printed null and reads 0 here; a rule that draws a new outline prints every coordinate.
  Quad polygon{};
  uint8_t null_coordinates = 0;  // bit 2i: corner i's x printed null, bit 2i + 1: its y
  uint64_t support = 0;
  std::optional<float> error;               // multi-format reads, printed widened to f64
  std::optional<float> localization_score;  // multi-format regions, printed widened to f64
  uint64_t axis = 0;                        // reads only
  std::vector<uint64_t> candidate_indices;  // reads only: the retail proposals it was read from
  uint64_t rank = 0;                        // printed when set (from 1)
  Entry entry = Entry::kRead;
  Source source = Source::kRetail;
  size_t index = 0;  // its place in its source's list

  // Draws a new outline, every coordinate printed.
  void set_polygon(const Quad& q) {
    polygon = q;
    null_coordinates = 0;
  }
};

// A retail frame barcode, `index` in the frame's list, as an EAN-13 read.
Read retail_read(const barcode_research_core::frame::Barcode& barcode, size_t index);
// A multi-format detection and a multi-format region, `index` in their scan's lists.
Read multiformat_read(const barcode_multiformat::Detection& detection, size_t index);
Read multiformat_region(const barcode_multiformat::regions::Region& region, size_t index);
// A region of `format` without text, support 0, at an outline taken from another record.
Read region_at(std::string format, const Read& place);

// The located, unread retail regions of a diagnostics scan: the proposals of the retail
// pass and of its recovery attempts from which no read was made (`reads`: the retail reads
// kept), as regions of unknown format.
std::vector<Read> unread_regions(const Result& result, const std::vector<Read>& reads);

// A retail outline as the record keeps it (non-finite coordinates printed null, read 0).
void set_printed_polygon(Read& read, const Quad& q);

// The record's document entry.
json::Value entry_value(const Read& read);

// The records' entries, in order, as a document array.
json::Value entries_value(std::span<const Read> reads);

// Stable sort by support, highest first (equal supports keep their order).
void sort_by_support(std::vector<Read>& reads);

}  // namespace dravik::acceptance
