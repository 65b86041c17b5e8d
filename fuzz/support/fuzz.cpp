/*
 * Packs and unpacks module cells as bits, validates UTF-8, reports broken invariants and hooks
 * into libFuzzer's start-up. The hook runs before the first input: with the seed flag it collects
 * the target's seeds, writes one file each and ends the process; otherwise it returns 0 and
 * fuzzing goes on.
 */
#include "fuzz/support/fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace dravik_fuzz {

std::vector<uint8_t> pack_bits(std::span<const uint8_t> cells) {
  // Rounds up, so 9 cells take 2 bytes and the 7 spare high bits stay 0.
  std::vector<uint8_t> out((cells.size() + 7) / 8, 0);
  for (size_t i = 0; i < cells.size(); ++i)
    if (cells[i]) out[i / 8] |= uint8_t(1u << (i % 8));
  return out;
}

void unpack_bits(std::span<const uint8_t> packed, size_t count, std::vector<uint8_t>& cells) {
  cells.assign(count, 0);
  for (size_t i = 0; i < count && i / 8 < packed.size(); ++i) cells[i] = (packed[i / 8] >> (i % 8)) & 1;
}

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = uint8_t(text[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3, cp = b & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the last continuation byte, so a sequence cut off by the end of the
    // text is refused before the loop could read past it.
    if (i + n >= text.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto c = uint8_t(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point that needs n continuation bytes: C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "invariant broken at %s:%d: %s\n", file, line, what);
  // libFuzzer handles the abort signal as a crash and saves the current input.
  std::abort();
}

}  // namespace dravik_fuzz

// `<target> --write-seeds=DIR` writes the target's seeds into DIR (one file each) and
// exits; every other run is libFuzzer's, which ignores arguments starting with "--".
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  constexpr std::string_view kFlag = "--write-seeds=";
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = (*argv)[i];
    if (arg.substr(0, kFlag.size()) != kFlag) continue;
    const std::filesystem::path dir(arg.substr(kFlag.size()));
    std::filesystem::create_directories(dir);
    std::vector<dravik_fuzz::Seed> seeds;
    dravik_fuzz::seeds(seeds);
    for (size_t k = 0; k < seeds.size(); ++k) {
      std::ofstream out(dir / ("seed-" + std::to_string(k)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seeds[k].bytes.data()), std::streamsize(seeds[k].bytes.size()));
    }
    std::printf("%zu seeds written to %s\n", seeds.size(), dir.c_str());
    std::exit(0);
  }
  return 0;
}
