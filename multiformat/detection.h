// The result records of the multi-format engine: one decoded symbol (`Detection`) and
// its structured-append position (`StructuredAppend`, shared by every decoder that
// reads one). Polygons are four corners in pixel coordinates as 32-bit floats.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace barcode_multiformat {

struct Point {
  float x = 0.0f;
  float y = 0.0f;
};

// Four corners in polygon order.
using Quad = std::array<Point, 4>;

struct StructuredAppend {
  uint64_t index = 0;  // 1-based position of this symbol in its sequence
  uint64_t count = 0;  // symbols in the sequence
  std::optional<std::string> id;
  std::optional<uint8_t> parity;

  bool operator==(const StructuredAppend&) const = default;

  // JSON object value: "index", "count", then "id" and "parity" when present.
  nlohmann::json serialize() const;
  // The same object as compact text appended to `out`.
  void serialize(std::string& out) const;
};

struct Detection {
  std::optional<std::vector<uint8_t>> bytes;
  std::optional<StructuredAppend> structured_append;
  bool reader_initialization = false;
  std::optional<std::string> ean_add_on;
  std::string format;
  std::string text;
  Quad polygon{};
  uint64_t support = 0;
  float error = 0.0f;
  bool gs1 = false;

  // JSON object value (keys in byte order, floats widened exactly, non-finite → null).
  nlohmann::json serialize() const;
  // Compact text appended to `out`, keys in declared order.
  void serialize(std::string& out) const;
};

}  // namespace barcode_multiformat
