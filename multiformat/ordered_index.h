// An index of items numbered in the order they were added, by a 64-bit key: the items of
// one key come back in that order, so a search through the index finds the same first
// match as a walk over every item. Flat arrays that only grow: once warm, adding and
// finding allocate nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace barcode_multiformat {

class OrderedIndex {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Forgets every item; the arrays keep their capacity.
  void clear() {
    keys_.clear();
    next_.clear();
    head_.assign(head_.size(), kNone);
    tail_.assign(tail_.size(), kNone);
  }

  // Adds the next item (number size()) under `key`.
  void add(uint64_t key) {
    if ((keys_.size() + 1) * 2 > head_.size()) grow();
    keys_.push_back(key);
    next_.push_back(kNone);
    link(static_cast<uint32_t>(keys_.size() - 1));
  }

  size_t size() const { return keys_.size(); }

  // The first item of `key`, or kNone.
  uint32_t first(uint64_t key) const {
    if (head_.empty()) return kNone;
    return skip(head_[bucket(key)], key);
  }

  // The item of the same key after `item`, or kNone.
  uint32_t next(uint32_t item) const { return skip(next_[item], keys_[item]); }

 private:
  size_t bucket(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }

  uint32_t skip(uint32_t item, uint64_t key) const {
    while (item != kNone && keys_[item] != key) item = next_[item];
    return item;
  }

  void link(uint32_t item) {
    const size_t b = bucket(keys_[item]);
    if (head_[b] == kNone) {
      head_[b] = item;
    } else {
      next_[tail_[b]] = item;
    }
    tail_[b] = item;
  }

  // Doubles the bucket count and links every item again, in item order.
  void grow() {
    const size_t buckets = head_.empty() ? 64 : head_.size() * 2;
    unsigned bits = 0;
    while ((size_t{1} << bits) < buckets) ++bits;
    shift_ = 64 - bits;
    head_.assign(buckets, kNone);
    tail_.assign(buckets, kNone);
    for (uint32_t i = 0; i < keys_.size(); ++i) {
      next_[i] = kNone;
      link(i);
    }
  }

  std::vector<uint64_t> keys_;
  std::vector<uint32_t> next_;
  std::vector<uint32_t> head_, tail_;
  unsigned shift_ = 58;
};

}  // namespace barcode_multiformat
