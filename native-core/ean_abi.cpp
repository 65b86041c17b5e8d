// The exported EAN-13 module decoder: a host fills the 95 module values of a block,
// decodes them and reads the digits back.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <span>

#include "dravik_stages.h"
#include "native-core/ean.h"

static_assert(sizeof(EanBlock) == 404);
static_assert(alignof(EanBlock) == 4);
static_assert(offsetof(EanBlock, cost) == 380);
static_assert(offsetof(EanBlock, margin) == 384);
static_assert(offsetof(EanBlock, digits) == 388);

namespace ean = barcode_research_core::ean;

extern "C" {

__attribute__((visibility("default"))) EanBlock* ean_new(void) {
  try {
    EanBlock* block = new EanBlock{};
    block->cost = 1.0f;
    return block;
  } catch (...) {
    // A block is small; running out of memory for one ends the process.
    std::abort();
  }
}

__attribute__((visibility("default"))) float* ean_input(EanBlock* block) {
  try {
    return block ? block->modules : nullptr;
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) uint8_t* ean_output(EanBlock* block) {
  try {
    return block ? block->digits : nullptr;
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) uint32_t ean_decode(EanBlock* block, float max_cost, float min_margin) {
  try {
    if (!block) return 0;
    const ean::ModuleDecode r = ean::decode(std::span<const float>(block->modules), max_cost, min_margin);
    if (!r.ok) return 0;
    block->cost = r.cost;
    block->margin = r.margin;
    for (size_t i = 0; i < ean::kDigits; ++i) block->digits[i] = r.digits[i];
    return 1;
  } catch (...) {
    return 0;
  }
}

__attribute__((visibility("default"))) void ean_destroy(EanBlock* block) {
  try {
    delete block;
  } catch (...) {
  }
}

}  // extern "C"
