/*
 * Turns detections, regions and a whole scan result into JSON in two ways: as nlohmann value
 * trees, and as compact text appended straight to a string. In the text path write_scan_document
 * passes one output string down through every serialize call, and Members places the braces, key
 * names and commas as each value lands behind its key. Both paths carry the same keys and leave
 * out the same absent optional ones, so a key added to one belongs in the other too. Their order
 * differs: the tree sorts its keys, while the text keeps the order of the calls.
 */
#include "multiformat/json_forms.h"

#include <charconv>

#include "common/json.h"

namespace barcode_multiformat {
namespace {

using dravik::json::append_string;
using dravik::json::widened;
using Value = nlohmann::json;

void append_float(std::string& out, float v) { out += dravik::json::format_float32(v); }

// The longest 64-bit value has 20 digits, so the buffer always suffices and the conversion's error
// code needs no check. to_chars writes no terminator, hence the append up to r.ptr.
void append_unsigned(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The members of one compact object: each key after the first is preceded by a comma.
class Members {
 public:
  explicit Members(std::string& out) : out_(out) { out_.push_back('{'); }
  // Returns the output string right after the colon, so the caller must append exactly one value
  // before the next key or close(). The name is copied without escaping and must need none.
  std::string& key(const char* k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_ += k;
    out_ += "\":";
    return out_;
  }
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

// "format", "text" and "polygon", shared by detections and regions.
void write_shape(Members& m, const std::string& format, const std::string& text, const Quad& polygon) {
  append_string(m.key("format"), format);
  append_string(m.key("text"), text);
  write_polygon(m.key("polygon"), polygon);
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
  Members m(out);
  append_unsigned(m.key("index"), index);
  append_unsigned(m.key("count"), count);
  if (id) append_string(m.key("id"), *id);
  if (parity) append_unsigned(m.key("parity"), *parity);
  m.close();
}

Value Detection::serialize() const {
  Value v = Value::object();
  // Tests presence, not length: an empty but present list still gives "bytes":[].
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
  Members m(out);
  if (bytes) {
    std::string& o = m.key("bytes");
    o.push_back('[');
    for (size_t i = 0; i < bytes->size(); ++i) {
      if (i) o.push_back(',');
      // The byte widens to an integer, so 0x41 is written as 65 and not as a letter.
      append_unsigned(o, (*bytes)[i]);
    }
    o.push_back(']');
  }
  // The nested object goes into the same string through its own Members, whose separate first_
  // flag keeps its commas independent of this object's.
  if (structured_append) structured_append->serialize(m.key("structuredAppend"));
  // Written only when true, unlike gs1 below, which appears with either value.
  if (reader_initialization) m.key("readerInitialization") += "true";
  if (ean_add_on) append_string(m.key("eanAddOn"), *ean_add_on);
  write_shape(m, format, text, polygon);
  append_unsigned(m.key("support"), support);
  append_float(m.key("error"), error);
  m.key("gs1") += gs1 ? "true" : "false";
  m.close();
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
  Members m(out);
  write_shape(m, format, text, polygon);
  append_float(m.key("localizationScore"), localization_score);
  append_unsigned(m.key("support"), support);
  m.close();
}

}  // namespace regions

// With no barcodes, no regions, unfinished false and 0 lines the result is
// {"barcodes":[],"regions":[],"unfinished":false,"lines":0}.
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
