// Row grouping: joins the row scanner's reads of one printed symbol (same confirmed
// digits, close across the lines, nearly the same stretch along them, and bars that run
// on without a break between them) into groups whose rectangle encloses every member.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "native-core/continuity.h"
#include "native-core/row_read.h"
#include "native-core/sampling.h"

namespace barcode_research_core::row_group {

using row_scan::RowRead;

inline constexpr uint64_t kMaxReads = 4096;
inline constexpr uint64_t kMaxChecks = 512;
inline constexpr uint64_t kMaxChecksPerRead = 4;
inline constexpr double kMaxDistance = 512.0;  // pixels across the lines

// A read's rectangle clamped into the image, and whether it gives a transform.
struct Geometry {
  bool usable = false;
  Quad quad{};
};

class Assembler {
 public:
  // The groups of `reads` over `image` (borrowed until the next call), or `Parameters`,
  // `Geometry`, `Allocation` or the code of a read rectangle that gives no transform.
  sampling::Result<std::span<const RowRead>> assemble(const sampling::ImageView& image, std::span<const RowRead> reads);

  std::vector<RowRead> groups;
  std::vector<uint64_t> parents;
  std::vector<uint64_t> order;
  std::vector<Geometry> geometry;
  continuity::Continuity continuity;
  uint64_t checks = 0;
  uint64_t merged = 0;
  uint8_t exhausted = 0;

 private:
  uint64_t root(uint64_t i) const;
  std::vector<uint64_t> slots_;                // group position of each root
  std::vector<std::array<double, 4>> bounds_;  // min x, max x, min y, max y of each group
};

}  // namespace barcode_research_core::row_group
