// The high build's profile decoder: its length mode accepts 76 to 384 values.
#include "native-core/profile.h"

namespace barcode_research_core::profile {

ProfileDecode decode_impl_length(std::span<const float> values, bool length_mode, ProfileStats& stats) {
  return decode_in_window(values, length_mode ? kHighLengthMode : kFixedLength, stats);
}

}  // namespace barcode_research_core::profile
