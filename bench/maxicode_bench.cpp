// MaxiCode: decoding a sampled grid (clean, with the most correctable errors in all three
// blocks, and with an unreadable primary block).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "multiformat/maxicode.h"
#include "multiformat/reed_binary.h"

namespace {

namespace mc = barcode_multiformat::maxicode;

// `data` followed by `check` check words (roots α^1 … α^check over GF(64)).
std::vector<uint16_t> with_check_words(const std::vector<uint16_t>& data, size_t check) {
  const barcode_multiformat::reed_binary::Field f(6, 0x43);
  std::vector<uint16_t> g{1};
  for (size_t i = 1; i <= check; ++i) {
    std::vector<uint16_t> next(g.size() + 1, 0);
    for (size_t j = 0; j < g.size(); ++j) {
      next[j] ^= g[j];
      next[j + 1] ^= f.mul(g[j], f.pow(i));
    }
    g = next;
  }
  std::vector<uint16_t> rem(check, 0);
  for (uint16_t d : data) {
    const uint16_t factor = d ^ rem[0];
    rem.erase(rem.begin());
    rem.push_back(0);
    for (size_t j = 0; j < check; ++j) rem[j] ^= f.mul(g[j + 1], factor);
  }
  std::vector<uint16_t> out = data;
  out.insert(out.end(), rem.begin(), rem.end());
  return out;
}

// A mode 4 grid of "HELLO WORLD" padded in set A; `errors` codewords of the primary
// block and of each secondary half are changed (at most 5 and 10 are correctable).
std::vector<uint8_t> grid(size_t primary_errors, size_t secondary_errors) {
  std::vector<uint16_t> message = {8, 5, 12, 12, 15, 32, 23, 15, 18, 12, 4};
  message.resize(93, 33);
  std::array<uint8_t, 144> cw{};
  std::vector<uint16_t> primary = {4};
  primary.insert(primary.end(), message.begin(), message.begin() + 9);
  const auto p = with_check_words(primary, 10);
  for (size_t i = 0; i < 20; ++i) cw[i] = uint8_t(p[i]);
  for (size_t half = 0; half < 2; ++half) {
    std::vector<uint16_t> data;
    for (size_t i = 0; i < 42; ++i) data.push_back(message[9 + 2 * i + half]);
    const auto block = with_check_words(data, 20);
    for (size_t i = 0; i < 62; ++i) cw[20 + half + 2 * i] = uint8_t(block[i]);
  }
  for (size_t e = 0; e < primary_errors; ++e) cw[2 * e + 1] ^= 0x2A;
  for (size_t e = 0; e < secondary_errors; ++e) cw[20 + 6 * e] ^= 0x15, cw[21 + 6 * e] ^= 0x0B;
  std::vector<uint8_t> g(mc::kModules, 0);
  const auto& map = mc::MAXICODE_BIT_MAP();
  for (size_t i = 0; i < g.size(); ++i)
    if (map[i] != 0) g[i] = uint8_t((cw[(map[i] - 1u) / 6] >> (5 - (map[i] - 1u) % 6)) & 1u);
  return g;
}

void run(benchmark::State& state, const std::vector<uint8_t>& g) {
  if (!mc::decode_matrix(g) && state.range(0) == 0) state.SkipWithError("grid does not decode");
  for (auto _ : state) benchmark::DoNotOptimize(mc::decode_matrix(g));
}

void BM_DecodeMatrixClean(benchmark::State& state) { run(state, grid(0, 0)); }
void BM_DecodeMatrixMostErrors(benchmark::State& state) { run(state, grid(5, 10)); }
void BM_DecodeMatrixUnreadable(benchmark::State& state) { run(state, grid(6, 0)); }
BENCHMARK(BM_DecodeMatrixClean)->Arg(0);
BENCHMARK(BM_DecodeMatrixMostErrors)->Arg(0);
BENCHMARK(BM_DecodeMatrixUnreadable)->Arg(1);

}  // namespace
