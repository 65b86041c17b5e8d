// QR Code decoding from a module matrix: any size (every QR size, and sizes that are
// not), any modules. Seeds are libzint symbols of several versions, levels and modes,
// so that mutations start from matrices whose format and blocks read.
#include <zint.h>

#include <algorithm>
#include <vector>

#include "fuzz/support/fuzz.h"
#include "multiformat/qr.h"
#include "support/zint.h"

using namespace barcode_multiformat;
using dravik_fuzz::Input;

namespace {

// The most codewords error correction can change in a symbol of this version.
size_t max_corrected(unsigned version) {
  size_t most = 0;
  for (unsigned level = 0; level < qr::kLevelCount; ++level)
    most = std::max(most, qr::QR_EC_BLOCKS.blocks[level][version] * (qr::QR_EC_BLOCKS.check_codewords[level][version] / 2));
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  // Selector below 200: a QR size (version 1 + selector % 40); else any size below 56.
  const uint8_t selector = in.u8();
  const size_t n = selector < 200 ? qr::size_of_version(1 + selector % 40u) : size_t(selector - 200);
  // Rarely a matrix whose cell count is not n × n.
  const size_t cells = in.u8() == 0xFF ? in.below(n * n + 2) : n * n;
  static std::vector<uint8_t> modules;
  dravik_fuzz::unpack_bits(in.rest(), cells, modules);
  const auto payload = qr::decode_matrix(modules, n);
  if (!payload) return 0;
  const auto version = qr::version_of_size(n);
  FUZZ_CHECK(version && cells == n * n);
  FUZZ_CHECK(!payload->bytes.empty());
  FUZZ_CHECK(dravik_fuzz::valid_utf8(payload->text));
  FUZZ_CHECK(payload->corrected <= max_corrected(*version));
  if (const auto& sa = payload->structured_append) {
    FUZZ_CHECK(sa->index >= 1 && sa->index <= 16 && sa->count >= 1 && sa->count <= 16);
  }
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  struct Case {
    std::string data;
    int level, version, mode, eci, structapp;
  };
  const std::vector<Case> cases = {
      {"01234567890123456789", 1, 1, DATA_MODE, 0, 0},
      {"HELLO WORLD $%*+-./:", 2, 2, DATA_MODE, 0, 0},
      {"bytes \x01\x7f\x80\xff", 3, 3, DATA_MODE, 0, 0},
      {"\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa", 4, 4, UNICODE_MODE, 0, 0},
      {"\xc3\xa9t\xc3\xa9", 1, 5, UNICODE_MODE, 26, 0},
      {"caf\xe9", 2, 7, DATA_MODE, 3, 0},
      {"[01]09501101530003[17]140704", 2, 6, GS1_MODE, 0, 0},
      {"part of a sequence", 1, 3, DATA_MODE, 0, 3},
      {std::string(120, 'x'), 1, 10, DATA_MODE, 0, 0},
  };
  for (const Case& c : cases) {
    dravik_test::ZintOptions options;
    options.option_1 = c.level;
    options.option_2 = c.version;
    options.input_mode = c.mode;
    options.eci = c.eci;
    if (c.structapp) {
      options.structapp_index = 2;
      options.structapp_count = c.structapp;
    }
    const auto symbol = dravik_test::zint_encode(BARCODE_QRCODE, c.data, options);
    if (!symbol) continue;
    const auto& m = symbol->matrix;
    const auto version = qr::version_of_size(size_t(m.rows));
    if (!version || m.rows != m.cols) continue;
    Seed s;
    s.u8(uint8_t(*version - 1)).u8(0).append(pack_bits(m.dark));
    out.push_back(s);
  }
}
