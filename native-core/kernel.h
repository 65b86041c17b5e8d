// A stand-alone binarisation kernel for hosts: the host writes grey values into the
// kernel's input and reads the binary output of a box or Gaussian local-mean threshold.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace barcode_research_core {

class Kernel {
 public:
  // A kernel of width × height zeros; none when the product overflows, is 0 or exceeds
  // 8,000,000.
  static std::optional<Kernel> create(uint64_t width, uint64_t height);

  // Box-mean binarisation of input into output; false (output untouched) when the
  // block is not odd in 3..101 or the offset is not finite.
  bool box_threshold(uint64_t block, double offset);
  // Gaussian-mean binarisation of input into output, under the same rule.
  bool process(uint64_t block, double offset);

  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  std::vector<double> scratch;
  uint64_t width = 0;
  uint64_t height = 0;

 private:
  std::vector<double> column_sums_;  // one row of vertical sums (both passes)
  std::vector<double> weights_;
};

}  // namespace barcode_research_core
