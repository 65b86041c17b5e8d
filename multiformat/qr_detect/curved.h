// Reading QR symbols bent along one axis (a label on a curved surface): the timing
// patterns under a map that fits the three finders show whether the symbol is bent; a
// family of tent-shaped bends is searched for one that straightens them, and the best
// are tried through the header gate and a full decode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr.h"
#include "multiformat/qr_detect/homography.h"

namespace barcode_multiformat::qr_detect::curved {

// Bent attempts allowed to one detector call, and candidates tried per attempt.
inline constexpr uint64_t kMaxBentAttempts = 24;
inline constexpr size_t kMaxTrials = 6;

// One bend that lines up a timing pattern: its matching timing modules, its axis
// (0 rows displaced by column, 1 columns displaced by row), amplitude in modules and
// peak position (0.35, 0.5 or 0.65 of the way between the finder centres).
struct BendCandidate {
  uint64_t matches = 0;
  unsigned axis = 0;
  float amplitude = 0.0f;
  float peak = 0.0f;
};

// What bent attempts did, for tests: never changes a result.
struct BendStats {
  uint64_t candidates = 0;  // bend candidates made
  uint64_t gates = 0;       // header gates asked
  uint64_t reads = 0;       // payloads decoded through a bend
};

// The timing modules 8 … n − 9 of one axis, with their terms that no bend changes, one
// list per term padded to whole blocks of four: the tent factor of each peak (a bend's
// displacement is its amplitude times the factor, as `displacement` computes it), the
// map's products of the module's fixed coordinate (h0·u, h3·u, h6·u on axis 0; h1·v,
// h4·v, h7·v on axis 1) and the expected value.
struct TimingModules {
  size_t count = 0;
  std::array<std::vector<float>, 3> factor;
  std::vector<float> p0, p3, p6;
  std::vector<uint8_t> expected;
};

// The buffers of the bend search and its trials, reused from symbol to symbol.
struct Scratch {
  TimingModules modules;
  std::vector<BendCandidate> bends;
  std::vector<BendCandidate> sorting;
  std::vector<uint8_t> grid, transposed;
};

// The bend displacement of a module coordinate w along the bent direction: the tent
// a · f(t), t = (w − 3.5) / (n − 7).
float displacement(float w, float n, float amplitude, float peak);

// The bend candidates of an n-module symbol under H, in trial order.
std::vector<BendCandidate> candidates(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                      const Homography& map, uint64_t n);
// The same into scratch.bends.
void candidates_into(std::span<const uint8_t> image, uint64_t width, uint64_t height, const Homography& map,
                     uint64_t n, Scratch& scratch);

// The payload of an n-module symbol near the unbent map H, read through a fitted bend.
std::optional<qr::Payload> recover(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                   const Homography& map, uint64_t n, BendStats* stats = nullptr);
// The same in the caller's scratch.
std::optional<qr::Payload> recover(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                   const Homography& map, uint64_t n, BendStats* stats, Scratch& scratch);

}  // namespace barcode_multiformat::qr_detect::curved
