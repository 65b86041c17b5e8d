#include "multiformat/retail_profile.h"

#include <algorithm>

namespace barcode_multiformat::retail_profile {
namespace {

struct Extreme {
  int value;
  size_t position;
};

enum class Seeking { Either, Maximum, Minimum };

std::vector<Extreme> extremes(std::span<const uint8_t> row) {
  std::vector<Extreme> out;
  if (row.empty()) return out;
  Extreme hi{row[0], 0}, lo{row[0], 0};
  Seeking state = Seeking::Either;
  for (size_t c = 0; c < row.size(); ++c) {
    const int v = row[c];
    if (state != Seeking::Minimum && v >= hi.value) hi = {v, c};
    if (state != Seeking::Maximum && v <= lo.value) lo = {v, c};
    if (state != Seeking::Minimum && v <= hi.value - kHysteresis) {
      out.push_back(hi);
      state = Seeking::Minimum;
      lo = {v, c};
    } else if (state != Seeking::Maximum && v >= lo.value + kHysteresis) {
      out.push_back(lo);
      state = Seeking::Maximum;
      hi = {v, c};
    }
  }
  out.push_back(state == Seeking::Maximum ? hi : lo);
  return out;
}

}  // namespace

Runs runs(std::span<const uint8_t> row) {
  Runs r;
  const size_t n = row.size();
  r.offsets.push_back(0);
  if (n == 0) return r;
  const std::vector<Extreme> ex = extremes(row);
  std::vector<float> positions = {0.0f};
  for (size_t i = 0; i + 1 < ex.size(); ++i) {
    const float t = static_cast<float>(ex[i].value + ex[i + 1].value) * 0.5f;
    for (size_t l = ex[i].position + 1; l <= ex[i + 1].position; ++l) {
      const float before = row[l - 1];
      const float after = row[l];
      if ((before >= t) != (after >= t)) {
        r.offsets.push_back(l);
        positions.push_back(static_cast<float>(l - 1) + (t - before) / (after - before));
        break;
      }
    }
  }
  r.offsets.push_back(n);
  positions.push_back(static_cast<float>(n));
  for (size_t i = 1; i < positions.size(); ++i) r.widths.push_back(positions[i] - positions[i - 1]);

  const bool starts_dark = ex.size() >= 2 && ex[0].value < ex[1].value;
  r.binary.resize(n);
  for (size_t k = 0; k + 1 < r.offsets.size(); ++k) {
    const uint8_t v = (starts_dark != (k % 2 == 1)) ? 1 : 0;
    std::fill(r.binary.begin() + static_cast<ptrdiff_t>(r.offsets[k]),
              r.binary.begin() + static_cast<ptrdiff_t>(r.offsets[k + 1]), v);
  }
  return r;
}

std::vector<uint8_t> sharpen_row(std::span<const uint8_t> row) {
  const long n = static_cast<long>(row.size());
  std::vector<uint8_t> out(row.size());
  auto p = [&](long i) -> long { return row[static_cast<size_t>(std::clamp(i, 0L, n - 1))]; };
  for (long i = 0; i < n; ++i) {
    const long x = 18 * p(i) - 4 * (p(i - 1) + p(i + 1)) - (p(i - 2) + p(i + 2));
    // (x + 4) / 8 rounded down, also for negative x.
    const long q = (x + 4) >= 0 ? (x + 4) / 8 : -((-(x + 4) + 7) / 8);
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(q, 0L, 255L));
  }
  return out;
}

}  // namespace barcode_multiformat::retail_profile
