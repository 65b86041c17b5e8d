// Payload text by ECI: decoding speed on 1 KiB segments (a large QR byte segment is
// about 3 KiB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "multiformat/encoding.h"

namespace {

using barcode_multiformat::encoding::decode;

constexpr size_t kSegment = 1024;

// Appends whole copies only, so no multi-byte character is cut at the end: a 6-byte unit gives 170
// copies, 1020 bytes. The unit must not be empty, or the loop would never end.
std::vector<uint8_t> repeat(std::vector<uint8_t> unit) {
  std::vector<uint8_t> out;
  while (out.size() + unit.size() <= kSegment) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

void run(benchmark::State& state, const std::vector<uint8_t>& bytes, std::optional<uint64_t> eci) {
  for (auto _ : state) benchmark::DoNotOptimize(decode(bytes, eci));
  // Counts the real input size, 1020 or 1024 bytes here, rather than kSegment.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void GuessAscii(benchmark::State& s) { run(s, repeat({'H', 'e', 'l', 'l', 'o', ' '}), std::nullopt); }
void GuessUtf8(benchmark::State& s) { run(s, repeat({0xE3, 0x81, 0x82, 'a'}), std::nullopt); }
void GuessShiftJis(benchmark::State& s) { run(s, repeat({0x82, 0xA0, 0x88, 0x9F}), std::nullopt); }
void GuessFallsBackToLatin1(benchmark::State& s) {
  std::vector<uint8_t> bytes = repeat({0x82, 0xA0});
  // The last of 512 pairs becomes 82 FD; Shift_JIS trail bytes stop at FC, so the 511 pairs before
  // it are valid.
  bytes.back() = 0xFD;  // fails as UTF-8 and as Shift_JIS only at the end
  run(s, bytes, std::nullopt);
}
void Eci2CodePage437(benchmark::State& s) { run(s, repeat({0x80, 0xB0, 'a', 0xE0}), 2); }
void Eci4Iso8859_2(benchmark::State& s) { run(s, repeat({0xA1, 0xB1, 'a', 0xE9}), 4); }
void Eci20ShiftJis(benchmark::State& s) { run(s, repeat({0x82, 0xA0, 0x88, 0x9F}), 20); }
void Eci28Big5(benchmark::State& s) { run(s, repeat({0xA4, 0x40, 0x87, 0x40}), 28); }
// B0 A1 is a plain EUC-KR pair; 81 41 lies outside its A1 to FE range.
void Eci30EucKr(benchmark::State& s) { run(s, repeat({0xB0, 0xA1, 0x81, 0x41}), 30); }
// One two-byte character, then two four-byte ones, the second being U+10000, just past the 16-bit
// range.
void Eci32Gb18030(benchmark::State& s) { run(s, repeat({0xB0, 0xA1, 0x81, 0x30, 0x81, 0x30, 0x90, 0x30, 0x81, 0x30}), 32); }
// U+3042, then D83D DE00, the surrogate pair for U+1F600.
void Eci33Utf16Le(benchmark::State& s) { run(s, repeat({0x42, 0x30, 0x3D, 0xD8, 0x00, 0xDE}), 33); }

}  // namespace

BENCHMARK(GuessAscii);
BENCHMARK(GuessUtf8);
BENCHMARK(GuessShiftJis);
BENCHMARK(GuessFallsBackToLatin1);
BENCHMARK(Eci2CodePage437);
BENCHMARK(Eci4Iso8859_2);
BENCHMARK(Eci20ShiftJis);
BENCHMARK(Eci28Big5);
BENCHMARK(Eci30EucKr);
BENCHMARK(Eci32Gb18030);
BENCHMARK(Eci33Utf16Le);
