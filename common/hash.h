// The 64-bit hash mixing the engines use to key what they group: the golden-ratio seed and
// the shift-add combine of one value into a hash.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace dravik::hash {

// 2^64 over the golden ratio: the seed and the usual salt of a combine.
inline constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;

// A second salt, for the second of three values mixed into one hash.
inline constexpr uint64_t kSecondSalt = 0x632be59bd9b4e019ull;

// `seed` with `value` mixed in: seed ^ (value + salt + (seed << 6) + (seed >> 2)).
constexpr uint64_t combine(uint64_t seed, uint64_t value, uint64_t salt = kGolden) {
  return seed ^ (value + salt + (seed << 6) + (seed >> 2));
}

// A format and a text as one key: equal for reads of one format and text (reads of other
// formats or texts may share it, so a bucket under it is checked for both).
inline uint64_t format_text(std::string_view format, std::string_view text) {
  return combine(std::hash<std::string_view>{}(format), std::hash<std::string_view>{}(text));
}

}  // namespace dravik::hash
