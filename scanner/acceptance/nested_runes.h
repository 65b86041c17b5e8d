// Aztec runes read inside another symbol.
#pragma once

#include <vector>

#include "scanner/acceptance/read.h"

namespace dravik::acceptance {

// Drops every Aztec read of three digits 000 to 255 (what a rune carries) whose centre lies
// inside another read of another format or inside a larger Aztec read: the bullseye of a
// MaxiCode or an Aztec symbol, or a finder-like spot of a QR Code, can pass the rune's
// weak test, and a rune is never printed inside another symbol.
void drop_nested_runes(std::vector<Read>& barcodes);

}  // namespace dravik::acceptance
