// Read records written as document entries, for the tables of the cross-engine rule tests:
// "format", "text", "support", "polygon" (missing coordinates read 0), "eanAddOn", "gs1",
// "readerInitialization", "structuredAppend" ("index", "count") and "tag" (the record's
// index), and the records' entries back.
#pragma once

#include <vector>

#include "common/json.h"
#include "scanner/acceptance/read.h"

namespace dravik_test {

inline dravik::acceptance::Read record(const dravik::json::Value& v) {
  using dravik::json::Value;
  dravik::acceptance::Read r;
  if (auto it = v.find("format"); it != v.end()) r.format = it->get<std::string>();
  if (auto it = v.find("text"); it != v.end()) r.text = it->get<std::string>();
  if (auto it = v.find("support"); it != v.end()) r.support = it->get<uint64_t>();
  if (auto it = v.find("eanAddOn"); it != v.end()) r.ean_add_on = it->get<std::string>();
  if (auto it = v.find("gs1"); it != v.end()) r.gs1 = it->get<bool>();
  if (auto it = v.find("readerInitialization"); it != v.end()) r.reader_initialization = it->get<bool>();
  if (auto it = v.find("tag"); it != v.end()) r.index = it->get<size_t>();
  if (auto it = v.find("structuredAppend"); it != v.end()) {
    barcode_multiformat::StructuredAppend sa;
    sa.index = it->value("index", uint64_t{0});
    sa.count = it->value("count", uint64_t{0});
    r.structured_append = sa;
  }
  if (auto it = v.find("polygon"); it != v.end() && it->is_array())
    for (size_t i = 0; i < 4 && i < it->size(); ++i) {
      const Value& c = (*it)[i];
      if (c.size() > 0 && c[0].is_number()) r.polygon[i].x = c[0].get<double>();
      if (c.size() > 1 && c[1].is_number()) r.polygon[i].y = c[1].get<double>();
    }
  return r;
}

inline std::vector<dravik::acceptance::Read> records(const std::vector<dravik::json::Value>& values) {
  std::vector<dravik::acceptance::Read> out;
  for (const auto& v : values) out.push_back(record(v));
  return out;
}

inline std::vector<dravik::json::Value> entries(const std::vector<dravik::acceptance::Read>& reads) {
  std::vector<dravik::json::Value> out;
  for (const auto& r : reads) out.push_back(dravik::acceptance::entry_value(r));
  return out;
}

}  // namespace dravik_test
