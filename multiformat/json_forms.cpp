#include "multiformat/json_forms.h"

#include <charconv>

#include "common/json.h"

namespace barcode_multiformat {
namespace {

using dravik::json::append_string;
using dravik::json::widened;
using Value = nlohmann::json;

void append_float(std::string& out, float v) { out += dravik::json::format_float32(v); }

void append_unsigned(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_key(std::string& out, const char* key) {
  out.push_back('"');
  out += key;
  out += "\":";
}

}  // namespace

Value polygon_value(const Quad& q) {
  Value poly = Value::array();
  for (const Point& p : q) poly.push_back(Value::array({widened(p.x), widened(p.y)}));
  return poly;
}

void write_polygon(std::string& out, const Quad& q) {
  out.push_back('[');
  for (size_t i = 0; i < q.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    append_float(out, q[i].x);
    out.push_back(',');
    append_float(out, q[i].y);
    out.push_back(']');
  }
  out.push_back(']');
}

Value StructuredAppend::serialize() const {
  Value v = Value::object();
  v["index"] = index;
  v["count"] = count;
  if (id) v["id"] = *id;
  if (parity) v["parity"] = uint64_t{*parity};
  return v;
}

void StructuredAppend::serialize(std::string& out) const {
  out.push_back('{');
  append_key(out, "index");
  append_unsigned(out, index);
  out.push_back(',');
  append_key(out, "count");
  append_unsigned(out, count);
  if (id) {
    out.push_back(',');
    append_key(out, "id");
    append_string(out, *id);
  }
  if (parity) {
    out.push_back(',');
    append_key(out, "parity");
    append_unsigned(out, *parity);
  }
  out.push_back('}');
}

Value Detection::serialize() const {
  Value v = Value::object();
  if (bytes) {
    Value list = Value::array();
    for (uint8_t b : *bytes) list.push_back(uint64_t{b});
    v["bytes"] = std::move(list);
  }
  if (structured_append) v["structuredAppend"] = structured_append->serialize();
  if (reader_initialization) v["readerInitialization"] = true;
  if (ean_add_on) v["eanAddOn"] = *ean_add_on;
  v["format"] = format;
  v["text"] = text;
  v["polygon"] = polygon_value(polygon);
  v["support"] = support;
  v["error"] = widened(error);
  v["gs1"] = gs1;
  return v;
}

void Detection::serialize(std::string& out) const {
  out.push_back('{');
  if (bytes) {
    append_key(out, "bytes");
    out.push_back('[');
    for (size_t i = 0; i < bytes->size(); ++i) {
      if (i) out.push_back(',');
      append_unsigned(out, (*bytes)[i]);
    }
    out += "],";
  }
  if (structured_append) {
    append_key(out, "structuredAppend");
    structured_append->serialize(out);
    out.push_back(',');
  }
  if (reader_initialization) out += "\"readerInitialization\":true,";
  if (ean_add_on) {
    append_key(out, "eanAddOn");
    append_string(out, *ean_add_on);
    out.push_back(',');
  }
  append_key(out, "format");
  append_string(out, format);
  out.push_back(',');
  append_key(out, "text");
  append_string(out, text);
  out.push_back(',');
  append_key(out, "polygon");
  write_polygon(out, polygon);
  out.push_back(',');
  append_key(out, "support");
  append_unsigned(out, support);
  out.push_back(',');
  append_key(out, "error");
  append_float(out, error);
  out.push_back(',');
  append_key(out, "gs1");
  out += gs1 ? "true" : "false";
  out.push_back('}');
}

namespace regions {

Value Region::serialize() const {
  Value v = Value::object();
  v["format"] = format;
  v["text"] = text;
  v["polygon"] = polygon_value(polygon);
  v["localizationScore"] = widened(localization_score);
  v["support"] = support;
  return v;
}

void Region::serialize(std::string& out) const {
  out.push_back('{');
  append_key(out, "format");
  append_string(out, format);
  out.push_back(',');
  append_key(out, "text");
  append_string(out, text);
  out.push_back(',');
  append_key(out, "polygon");
  write_polygon(out, polygon);
  out.push_back(',');
  append_key(out, "localizationScore");
  append_float(out, localization_score);
  out.push_back(',');
  append_key(out, "support");
  append_unsigned(out, support);
  out.push_back('}');
}

}  // namespace regions

std::string write_scan_document(std::span<const Detection> barcodes, std::span<const regions::Region> regions,
                                bool unfinished, uint64_t lines) {
  std::string out;
  out.reserve(kDocumentInitialCapacity);
  out += "{\"barcodes\":[";
  for (size_t i = 0; i < barcodes.size(); ++i) {
    if (i) out.push_back(',');
    barcodes[i].serialize(out);
  }
  out += "],\"regions\":[";
  for (size_t i = 0; i < regions.size(); ++i) {
    if (i) out.push_back(',');
    regions[i].serialize(out);
  }
  out += "],\"unfinished\":";
  out += unfinished ? "true" : "false";
  out += ",\"lines\":";
  append_unsigned(out, lines);
  out.push_back('}');
  return out;
}

}  // namespace barcode_multiformat
