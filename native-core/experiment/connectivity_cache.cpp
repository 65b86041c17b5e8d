// The connectivity cache: open addressing over twice its entry limit, keys compared
// bit for bit, cleared by advancing a generation stamp.
#include <cstring>

#include "common/hash.h"
#include "native-core/experiment/assembly.h"

namespace barcode_research_core::experiment {
namespace {

// Compares doubles by representation, so 0.0 and -0.0 make different keys, while a NaN matches an
// identical NaN.
uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

}  // namespace

void ConnectivityCache::key_bits(const Key& key, uint64_t (&bits)[5]) {
  bits[0] = key.axis;
  bits[1] = bits_of(key.position);
  bits[2] = bits_of(key.start);
  bits[3] = bits_of(key.end);
  bits[4] = key.samples;
}

// Chains the words through mix, so their order matters: swapping start and end changes the hash
// input. The mask equals a modulo only while kSlots is a power of two.
size_t ConnectivityCache::home(const uint64_t (&bits)[5]) {
  uint64_t h = dravik::hash::kGolden;
  for (uint64_t b : bits) h = mix(h ^ b);
  return size_t(h & (kSlots - 1));
}

void ConnectivityCache::clear() {
  size_ = 0;
  // On wrap to 0, stamps left from earlier generations could match again, so all are zeroed and
  // counting restarts at 1.
  if (++generation_ == 0) {
    for (Slot& s : slots_) s.generation = 0;
    generation_ = 1;
  }
}

const DensityResult* ConnectivityCache::find(const Key& key) const {
  // Also guards the indexing below, since slots_ stays unallocated until the first insert.
  if (size_ == 0) return nullptr;
  uint64_t bits[5];
  key_bits(key, bits);
  for (size_t i = home(bits);; i = (i + 1) & (kSlots - 1)) {
    const Slot& s = slots_[i];
    // Entries are never removed singly, so a stale slot proves the key absent.
    if (s.generation != generation_) return nullptr;
    if (std::memcmp(s.bits, bits, sizeof bits) == 0) return &s.result;
  }
}

void ConnectivityCache::insert(const Key& key, const DensityResult& result) {
  // A full cache drops new results; the spare slots this leaves end both probe loops.
  if (size_ >= kMaxEntries) return;
  if (slots_.empty()) slots_.resize(kSlots);
  uint64_t bits[5];
  key_bits(key, bits);
  for (size_t i = home(bits);; i = (i + 1) & (kSlots - 1)) {
    Slot& s = slots_[i];
    if (s.generation != generation_) {
      std::memcpy(s.bits, bits, sizeof bits);
      s.result = result;
      s.generation = generation_;
      ++size_;
      return;
    }
    // A duplicate key keeps its first result.
    if (std::memcmp(s.bits, bits, sizeof bits) == 0) return;
  }
}

}  // namespace barcode_research_core::experiment
