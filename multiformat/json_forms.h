// The two JSON forms of the multi-format records. The value form (the records'
// `serialize()`) builds nlohmann::json objects for the scanner's result document; the
// direct form (`serialize(out)` and `write_scan_document`) writes compact text byte for
// byte, keys in declared order, floats as their shortest round-trip 32-bit decimals.
// Both write null for every non-finite number.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "multiformat/detection.h"
#include "multiformat/regions.h"

namespace barcode_multiformat {

// Initial capacity of a document buffer.
inline constexpr size_t kDocumentInitialCapacity = 128;

// Value form of a polygon: four [x, y] pairs of widened floats.
nlohmann::json polygon_value(const Quad& q);

// Direct form of a polygon appended to `out`.
void write_polygon(std::string& out, const Quad& q);

// The MultiScanDocument: {"barcodes":[…],"regions":[…],"unfinished":…,"lines":…}.
std::string write_scan_document(std::span<const Detection> barcodes, std::span<const regions::Region> regions,
                                bool unfinished, uint64_t lines);

}  // namespace barcode_multiformat
