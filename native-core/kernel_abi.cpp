// The exported binarisation kernel: a host creates a kernel of a size, writes grey values
// into its input, thresholds them with a box or Gaussian local mean and reads the output.
#include <new>

#include "dravik_stages.h"
#include "native-core/kernel.h"

using barcode_research_core::Kernel;

namespace {
Kernel* kernel_of(ThresholdKernel* k) { return reinterpret_cast<Kernel*>(k); }
}  // namespace

extern "C" {

__attribute__((visibility("default"))) ThresholdKernel* kernel_new(uint64_t width, uint64_t height) {
  try {
    auto k = Kernel::create(width, height);
    if (!k) return nullptr;
    return reinterpret_cast<ThresholdKernel*>(new Kernel(std::move(*k)));
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) uint8_t* kernel_input(ThresholdKernel* kernel) {
  try {
    return kernel ? kernel_of(kernel)->input.data() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) uint8_t* kernel_output(ThresholdKernel* kernel) {
  try {
    return kernel ? kernel_of(kernel)->output.data() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) uint8_t kernel_box(ThresholdKernel* kernel, uint64_t block, double offset) {
  try {
    return kernel && kernel_of(kernel)->box_threshold(block, offset) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

__attribute__((visibility("default"))) uint8_t kernel_process(ThresholdKernel* kernel, uint64_t block, double offset) {
  try {
    return kernel && kernel_of(kernel)->process(block, offset) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

__attribute__((visibility("default"))) void kernel_destroy(ThresholdKernel* kernel) {
  try {
    delete kernel_of(kernel);
  } catch (...) {
  }
}

}  // extern "C"
