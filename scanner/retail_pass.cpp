// The retail EAN-13/UPC-A pass over one image.
#include "scanner/scanner.h"

namespace dravik {

Outcome<Result> Scanner::scan_with_coverage(const Image& image, ScanFlags flags, std::span<const Quad>, bool) {
  if (image.width < 3 || image.height < 3) return Error::Parameters;
  auto view = barcode_research_core::sampling::ImageView::create(image.pixels, image.length, image.width,
                                                                 image.height, image.channels, image.stride);
  if (!view) return view.error();
  // Localization, the region scan and the recovery pass plug in here; until they are
  // built the pass proposes no region and reads nothing.
  Result result;
  result.search_window = full_frame_window(image.width, image.height);
  result.flags = flags;
  return result;
}

}  // namespace dravik
