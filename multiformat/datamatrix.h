// ECC 200 Data Matrix decoding from a sampled module grid: the symbol size table
// (squares, rectangles and DMRE), the mapping matrix inside the finder and alignment
// patterns, the codeword placement walk, block de-interleaving with Reed–Solomon
// correction, and the encodation schemes that turn data codewords into bytes and text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "multiformat/detection.h"
#include "multiformat/qr.h"

namespace barcode_multiformat::datamatrix {

// One symbol size: whole symbol, one data region's interior (without its two-module
// frame), data and check codewords, and the interleaved blocks.
struct SymbolSize {
  uint32_t rows = 0;
  uint32_t cols = 0;
  uint32_t region_rows = 0;
  uint32_t region_cols = 0;
  uint32_t data_codewords = 0;
  uint32_t check_codewords = 0;
  uint32_t blocks = 0;
};

inline constexpr size_t kSymbolSizeCount = 48;

// The 48 sizes: DMRE rectangles, squares, then the classic rectangles. The detector's
// tie-breaks follow this order.
extern const std::array<SymbolSize, kSymbolSizeCount> DM_SYMBOL_SIZES;

// A mapping-matrix position (row, column); may lie outside before wrapping.
using Position = std::pair<int64_t, int64_t>;

// State of the placement walk over one mapping matrix.
struct Placement {
  std::vector<uint8_t> matrix;  // num_rows × num_cols module values, 1 dark
  std::vector<uint8_t> used;    // one mark per module
  int64_t num_rows = 0;
  int64_t num_cols = 0;
  // Observation only: the corner shapes read (bit k − 1 for corner k) and the positions
  // that needed the row wrap past the bottom edge.
  unsigned corners_read = 0;
  size_t row_wraps = 0;
  // When set, `order` receives the module index of every bit read, in reading order.
  bool record_order = false;
  std::vector<uint32_t> order;

  // One codeword from eight positions, most significant bit first, after wrapping
  // positions that fall off the matrix; nothing when one stays outside.
  std::optional<uint8_t> byte(const std::array<Position, 8>& positions);
};

// What the encodation schemes yield from the data codewords.
struct Encodation {
  std::vector<uint8_t> bytes;
  std::string text;
  std::optional<StructuredAppend> structured_append;
  bool reader_initialization = false;
  bool gs1 = false;
};

// Values 0 … 26 of the C40 and Text shift 2 set, and 0 … 31 of the Text shift 3 set.
extern const std::array<uint8_t, 27> C40_SHIFT2_SET;
extern const std::array<uint8_t, 32> TEXT_SHIFT3_SET;

// The size entry with these rows and columns, if any.
const SymbolSize* find_size(uint64_t rows, uint64_t cols);

// The mapping matrix of a grid of the given size (grid holds rows × cols bytes):
// every module except the finder, clock and alignment patterns, all marks clear.
Placement mapping_matrix(std::span<const uint8_t> grid, const SymbolSize& size);
// The same into `placement`, whose lists are reused and whose marks and counters restart.
void mapping_matrix(std::span<const uint8_t> grid, const SymbolSize& size, Placement& placement);

// Reads every codeword of the mapping matrix in placement order (sweeps and the four
// corner shapes); nothing when a position stays outside the matrix.
std::optional<std::vector<uint8_t>> read_codewords(Placement& placement);
// The same into `out`; false when a position stays outside the matrix.
bool read_codewords(Placement& placement, std::vector<uint8_t>& out);

// The ECI number whose codewords start at index `start` (just after the ECI
// codeword) and the index after them; nothing when they are missing or invalid.
std::optional<std::pair<uint64_t, size_t>> parse_eci(std::span<const uint8_t> codewords, size_t start);

// Interprets corrected data codewords (pads included): nothing on any rule violation
// or when a segment's bytes are not text under its ECI.
std::optional<Encodation> decode_codewords(std::span<const uint8_t> codewords);

// Decodes a grid of rows × cols modules (row-major, 1 dark, finder L on the left and
// bottom): nothing for an unknown size, a grid of another length, a placement or
// codeword-count mismatch, an uncorrectable block or an encodation failure.
std::optional<qr::Payload> decode_matrix(std::span<const uint8_t> grid, uint64_t cols, uint64_t rows);

// The work lists of `decode_matrix`, kept by a caller that decodes many grids.
struct DecodeScratch {
  Placement placement;
  std::vector<uint8_t> codewords;
  std::vector<uint8_t> blocks;       // the interleaved blocks one after another
  std::vector<size_t> block_start;   // where each block starts in `blocks`, and the end
  std::vector<uint8_t> data;
};
// The same with the caller's work lists.
std::optional<qr::Payload> decode_matrix(std::span<const uint8_t> grid, uint64_t cols, uint64_t rows,
                                         DecodeScratch& scratch);

}  // namespace barcode_multiformat::datamatrix
