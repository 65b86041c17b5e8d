#include "scanner/acceptance/nested_runes.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "common/acceptance.h"
#include "common/outline.h"
#include "scanner/acceptance/place.h"

namespace dravik::acceptance {
namespace {

// A rune's value words carry 0 to 255, written as three digits.
constexpr size_t kRuneDigits = 3;
constexpr int kMaxRuneValue = 255;

// Whether a read is an Aztec read of three digits 000 to 255.
bool rune_like(const Read& read) {
  if (read.format != "Aztec") return false;
  const std::string_view text = read.text;
  if (text.size() != kRuneDigits) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= kMaxRuneValue;
}

}  // namespace

void drop_nested_runes(std::vector<Read>& barcodes) {
  bool any = false;
  for (const Read& b : barcodes) any = any || rune_like(b);
  if (!any) return;
  const Places places = places_of(barcodes);
  const std::vector<Quad>& quads = places.quads;
  const std::vector<outline::Box<double>>& boxes = places.boxes;
  const std::vector<bool>& usable = places.usable;
  std::vector<bool> dropped(barcodes.size(), false);
  // The rune `r` lies in `other` when its centre does and `other` is of another format or
  // a larger Aztec.
  auto test = [&](size_t r, size_t other) {
    if (!rune_like(barcodes[r]) || !outline::contains_point(outline::centre_of(quads[r]), quads[other])) return;
    const bool aztec = barcodes[other].format == "Aztec";
    if (!aztec || std::fabs(outline::doubled_area(quads[other], 4)) > std::fabs(outline::doubled_area(quads[r], 4))) dropped[r] = true;
  };
  for_meeting_pairs(boxes, usable, [&](size_t i, size_t j) {
    test(i, j);
    test(j, i);
  });
  drop_flagged(barcodes, [&](size_t i) { return dropped[i]; });
}

}  // namespace dravik::acceptance
