// Reed–Solomon correction of PDF417 codeword blocks over the integers modulo 929,
// with errors at unknown positions and erasures at known ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace barcode_multiformat::reed_prime {

inline constexpr uint64_t kModulus = 929;
inline constexpr uint64_t kGenerator = 3;  // primitive: its powers run through all 928 non-zero residues
inline constexpr size_t kMaxBlock = 928;

// Corrects `block` (every value at most 928, `check_count` check codewords at its end,
// generator roots 3^1 … 3^k) in place. `erasures` lists indices known to be unreliable,
// in any order. The result is the number of distinct corrected positions (errors found
// plus erasures), 0 for a block that already is a codeword, or nothing. A block
// rejected while values are being applied or by the final syndrome check keeps the
// values already applied; every earlier rejection leaves it unchanged.
std::optional<size_t> correct(std::span<uint64_t> block, size_t check_count, std::span<const size_t> erasures);

}  // namespace barcode_multiformat::reed_prime
