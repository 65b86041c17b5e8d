// QR Code model 2 decoding from a sampled module matrix: format information, data
// layout, de-interleaving, Reed–Solomon correction per block and segment parsing.
// `Payload` is also the result of the Data Matrix, Aztec and MaxiCode decoders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "multiformat/detection.h"
#include "multiformat/qr_layout.h"
#include "multiformat/qr_segments.h"

namespace barcode_multiformat::qr {

// A decoded matrix-symbol payload.
struct Payload {
  std::vector<uint8_t> bytes;  // raw bytes of all data segments, before text decoding
  std::string text;            // UTF-8
  std::optional<StructuredAppend> structured_append;
  size_t corrected = 0;        // codewords changed by error correction, over all blocks
  bool reader_initialization = false;
  bool gs1 = false;            // FNC1 mode indicator seen
};

// Error-correction block structure (ISO/IEC 18004 Table 9), indexed [level][version]
// with version v at index v (index 0 unused): check codewords per block, and blocks.
struct EcBlocks {
  std::array<std::array<size_t, kMaxVersion + 1>, kLevelCount> check_codewords;
  std::array<std::array<size_t, kMaxVersion + 1>, kLevelCount> blocks;
};
extern const EcBlocks QR_EC_BLOCKS;

// Decodes a row-major n × n matrix (1 dark) read in the orientation given, top-left
// finder at row 0, column 0; a mirrored symbol decodes from its transpose. Nothing
// when n is not a QR size, the matrix is not n × n, the format information is
// unreadable, a block is uncorrectable or the segments do not parse.
std::optional<Payload> decode_matrix(std::span<const uint8_t> modules, size_t n);

}  // namespace barcode_multiformat::qr
