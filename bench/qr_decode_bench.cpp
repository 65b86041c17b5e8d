// Decoding a sampled version-40 QR matrix: a clean symbol, one with a correctable
// error in every block, and a matrix rejected on its format information.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "multiformat/qr.h"
#include "multiformat/reed_solomon.h"

namespace {

namespace qr = barcode_multiformat::qr;
namespace rs = barcode_multiformat::reed_solomon;

// Builds QR symbols in memory and times qr::decode_matrix on them. build_symbol packs a byte
// segment, splits it into blocks, gets each block's check codewords from check_codewords,
// interleaves them all and writes the masked bits and format word into a matrix. The decode helper
// runs the timed loop for the two symbols that must decode; the rejection case calls the decoder
// directly. Matrices are built before the timed loops start.
constexpr unsigned kVersion = 40;
constexpr unsigned kMask = 3;

// Check codewords of `data` for e roots α^0 … α^(e−1).
std::vector<uint8_t> check_codewords(const rs::Field& f, const std::vector<uint8_t>& data, size_t e) {
  // Generator polynomial, highest power first, so gen[0] stays 1; each pass multiplies it by (x +
  // α^i).
  std::vector<uint8_t> gen{1};
  for (size_t i = 0; i < e; ++i) {
    std::vector<uint8_t> next(gen.size() + 1, 0);
    for (size_t j = 0; j < gen.size(); ++j) {
      next[j] ^= gen[j];
      next[j + 1] ^= f.mul(gen[j], f.pow(i));
    }
    gen = next;
  }
  // Remainder of data · x^e by the generator, kept as a shift register; e must be at least 1
  // because rem[0] is read.
  std::vector<uint8_t> rem(e, 0);
  for (uint8_t d : data) {
    const uint8_t factor = d ^ rem[0];
    rem.erase(rem.begin());
    rem.push_back(0);
    for (size_t j = 0; j < e; ++j) rem[j] ^= f.mul(factor, gen[j + 1]);
  }
  return rem;
}

// A version-40 symbol of one byte segment at the given level, as a module matrix.
std::vector<uint8_t> build_symbol(unsigned level) {
  const size_t n = qr::size_of_version(kVersion);
  const auto& cells = qr::cached_layout(kVersion);
  const size_t total = cells.size() / 8;
  const size_t e = qr::QR_EC_BLOCKS.check_codewords[level][kVersion];
  const size_t blocks = qr::QR_EC_BLOCKS.blocks[level][kVersion];
  // The total % blocks leftover codewords go one each to the last blocks. At 81 blocks of 30 check
  // codewords, 3706 codewords give 20 blocks with 15 data codewords, then 61 with 16.
  const size_t short_blocks = blocks - total % blocks, short_data = total / blocks - e;
  size_t data_total = 0;
  for (size_t i = 0; i < blocks; ++i) data_total += short_data + (i >= short_blocks);

  // Byte mode, 16-bit count, text, terminator, then the pad codewords.
  std::vector<uint8_t> stream;
  // Mode, count and terminator take 4 + 16 + 4 bits, which is 3 bytes.
  const size_t length = data_total - 3;
  std::vector<bool> bits;
  auto put = [&](uint32_t v, unsigned count) {
    for (unsigned i = count; i-- > 0;) bits.push_back((v >> i) & 1);
  };
  put(0b0100, 4);
  put(static_cast<uint32_t>(length), 16);
  for (size_t i = 0; i < length; ++i) put('a' + i % 26, 8);
  put(0, 4);
  while (bits.size() % 8) bits.push_back(false);
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t b = 0;
    for (size_t k = 0; k < 8; ++k) b = static_cast<uint8_t>((b << 1) | bits[i + k]);
    stream.push_back(b);
  }
  for (bool alt = false; stream.size() < data_total; alt = !alt) stream.push_back(alt ? 0x11 : 0xEC);

  const rs::Field f(rs::kQrPolynomial);
  std::vector<std::vector<uint8_t>> data(blocks), check(blocks);
  size_t at = 0;
  for (size_t i = 0; i < blocks; ++i) {
    const size_t d = short_data + (i >= short_blocks);
    data[i].assign(stream.begin() + at, stream.begin() + at + d);
    at += d;
    check[i] = check_codewords(f, data[i], e);
  }
  std::vector<uint8_t> codewords;
  // The bound is inclusive because long blocks hold one more codeword; the size test skips short
  // blocks in that last round.
  for (size_t p = 0; p <= short_data; ++p)
    for (size_t i = 0; i < blocks; ++i)
      if (p < data[i].size()) codewords.push_back(data[i][p]);
  for (size_t k = 0; k < e; ++k)
    for (size_t i = 0; i < blocks; ++i) codewords.push_back(check[i][k]);

  std::vector<uint8_t> m(n * n, 0);
  for (size_t i = 0; i < cells.size(); ++i) {
    // Bits go out most significant first; cells past the last codeword carry 0 but are still
    // masked.
    const unsigned bit = i / 8 < codewords.size() ? (codewords[i / 8] >> (7 - i % 8)) & 1 : 0;
    m[cells[i].position] = static_cast<uint8_t>(bit ^ ((cells[i].mask_bits >> kMask) & 1));
  }
  // Format information does not number the levels in index order: index 3 gives 2, hence word 2 ·
  // 8 + 3 = 19.
  const unsigned level_bits[] = {1, 0, 3, 2};
  const uint16_t word = qr::QR_FORMAT_WORDS[level_bits[level] * 8 + kMask];
  auto bit = [&](int k) -> uint8_t { return (word >> k) & 1; };
  // First copy, around the top left corner; it steps over row and column 6, which hold the timing
  // patterns.
  for (int k = 14; k >= 9; --k) m[8 * n + (14 - k)] = bit(k);
  m[8 * n + 7] = bit(8);
  m[8 * n + 8] = bit(7);
  m[7 * n + 8] = bit(6);
  for (int k = 5; k >= 0; --k) m[k * n + 8] = bit(k);
  // Second copy, split between the bottom of column 8 and the right end of row 8.
  for (int k = 14; k >= 8; --k) m[(n - 1 - (14 - k)) * n + 8] = bit(k);
  for (int k = 7; k >= 0; --k) m[8 * n + (n - 1 - k)] = bit(k);
  return m;
}

void decode(benchmark::State& state, const std::vector<uint8_t>& m) {
  const size_t n = qr::size_of_version(kVersion);
  int64_t ok = 0;
  for (auto _ : state) {
    auto p = qr::decode_matrix(m, n);
    ok += p.has_value();
    benchmark::DoNotOptimize(p);
  }
  // One failed decode is enough to mark the run as an error.
  if (ok != state.iterations()) state.SkipWithError("decode failed");
}

void BM_DecodeVersion40Clean(benchmark::State& state) {
  // Built once and kept across repeated calls, so a second Arg would still get the first level's
  // symbol.
  static const auto m = build_symbol(static_cast<unsigned>(state.range(0)));
  decode(state, m);
}
BENCHMARK(BM_DecodeVersion40Clean)->Arg(qr::kLevelM);

void BM_DecodeVersion40OneErrorPerBlock(benchmark::State& state) {
  static const auto m = [] {
    auto symbol = build_symbol(qr::kLevelH);
    const auto& cells = qr::cached_layout(kVersion);
    // Interleaving puts the first data codeword of each of the 81 level H blocks at the front, so
    // flipping the top bit of codewords 0 to 80 damages every block once.
    for (size_t codeword = 0; codeword < 81; ++codeword) symbol[cells[8 * codeword].position] ^= 1;
    return symbol;
  }();
  decode(state, m);
}
BENCHMARK(BM_DecodeVersion40OneErrorPerBlock);

void BM_RejectOnFormat(benchmark::State& state) {
  const std::vector<uint8_t> m(qr::size_of_version(kVersion) * qr::size_of_version(kVersion), 0);
  for (auto _ : state) benchmark::DoNotOptimize(qr::decode_matrix(m, qr::size_of_version(kVersion)));
}
BENCHMARK(BM_RejectOnFormat);

}  // namespace
