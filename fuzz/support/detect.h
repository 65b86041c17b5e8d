// What the detector targets share: a small grey image taken from the input (its size
// from the first bytes, bounded, then raw pixels or a module grid so that symbol-like
// structure is common), seeds that draw libzint symbols into such images, and the check
// that everything a detector returns is finite and well-formed.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz.h"
#include "multiformat/detectors.h"
#include "multiformat/regions.h"
#include "support/render.h"

namespace dravik_fuzz {

// A grey image, width × height bytes.
struct Grey {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// How the pixels after the size bytes are read.
enum GreyFill : uint8_t { kRawPixels, kModuleGrid };

// Reads an image of 1 … max_width × 1 … max_height pixels: a fill selector, the size,
// then either raw pixels (missing ones light) or a grid of at most max_width × max_height
// modules (module size 1 … 4 pixels, an offset, dark and light greys and packed cells).
Grey read_grey(Input& in, uint32_t max_width, uint32_t max_height);

// A raw-pixel seed of the matrix drawn at `module_px` pixels a module, turned by
// `degrees` about the image centre, with a quiet zone of `quiet` modules and a little
// blur; the image is the symbol's size plus the quiet zone, at most max_width × max_height.
Seed raw_seed(const dravik_test::ModuleMatrix& matrix, double module_px, double degrees, int quiet,
              uint32_t max_width, uint32_t max_height);
// A raw-pixel seed of the given image (cut to max_width × max_height).
Seed raw_seed(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey, uint32_t max_width,
              uint32_t max_height);
// A module-grid seed of the matrix at `module_px` pixels a module, offset by `offset`.
Seed grid_seed(const dravik_test::ModuleMatrix& matrix, uint32_t module_px, uint32_t offset, uint32_t max_width,
               uint32_t max_height);

// Checks what a detector returned: finite polygons,
// errors and scores, named formats, at least one line of support, region texts empty.
void check_found(const barcode_multiformat::Found& found, const barcode_multiformat::regions::Regions& regions);

}  // namespace dravik_fuzz
