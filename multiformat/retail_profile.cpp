#include "multiformat/retail_profile.h"

#include <algorithm>
#include <optional>

namespace barcode_multiformat::retail_profile {
namespace {

struct Extreme {
  int value;
  size_t position;
};

enum class Seeking { Either, Maximum, Minimum };

}  // namespace

void runs_into(std::span<const uint8_t> row, Runs& r) {
  const size_t n = row.size();
  r.binary.clear();
  r.widths.clear();
  r.offsets.clear();
  r.offsets.push_back(0);
  if (n == 0) return;

  // Each recorded extreme closes a pair with the previous one; the edge of that pair, if
  // the row crosses the pair's mid level, is placed at once.
  std::optional<Extreme> previous;
  size_t recorded = 0;
  bool starts_dark = false;
  float position = 0.0f;
  auto record = [&](Extreme e) {
    if (previous) {
      if (recorded == 1) starts_dark = previous->value < e.value;
      const float t = static_cast<float>(previous->value + e.value) * 0.5f;
      for (size_t l = previous->position + 1; l <= e.position; ++l) {
        const float before = row[l - 1];
        const float after = row[l];
        if ((before >= t) != (after >= t)) {
          const float edge = static_cast<float>(l - 1) + (t - before) / (after - before);
          r.offsets.push_back(l);
          r.widths.push_back(edge - position);
          position = edge;
          break;
        }
      }
    }
    previous = e;
    ++recorded;
  };

  Extreme hi{row[0], 0}, lo{row[0], 0};
  Seeking state = Seeking::Either;
  for (size_t c = 0; c < n; ++c) {
    const int v = row[c];
    if (state != Seeking::Minimum && v >= hi.value) hi = {v, c};
    if (state != Seeking::Maximum && v <= lo.value) lo = {v, c};
    if (state != Seeking::Minimum && v <= hi.value - kHysteresis) {
      record(hi);
      state = Seeking::Minimum;
      lo = {v, c};
    } else if (state != Seeking::Maximum && v >= lo.value + kHysteresis) {
      record(lo);
      state = Seeking::Maximum;
      hi = {v, c};
    }
  }
  record(state == Seeking::Maximum ? hi : lo);

  r.offsets.push_back(n);
  r.widths.push_back(static_cast<float>(n) - position);
  r.binary.resize(n);
  for (size_t k = 0; k + 1 < r.offsets.size(); ++k) {
    const uint8_t v = (starts_dark != (k % 2 == 1)) ? 1 : 0;
    std::fill(r.binary.begin() + static_cast<ptrdiff_t>(r.offsets[k]),
              r.binary.begin() + static_cast<ptrdiff_t>(r.offsets[k + 1]), v);
  }
}

Runs runs(std::span<const uint8_t> row) {
  Runs r;
  runs_into(row, r);
  return r;
}

void sharpen_row_into(std::span<const uint8_t> row, std::vector<uint8_t>& out) {
  const long n = static_cast<long>(row.size());
  out.resize(row.size());
  auto p = [&](long i) -> long { return row[static_cast<size_t>(std::clamp(i, 0L, n - 1))]; };
  for (long i = 0; i < n; ++i) {
    const long x = 18 * p(i) - 4 * (p(i - 1) + p(i + 1)) - (p(i - 2) + p(i + 2));
    // (x + 4) / 8 rounded down, also for negative x.
    const long q = (x + 4) >= 0 ? (x + 4) / 8 : -((-(x + 4) + 7) / 8);
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(q, 0L, 255L));
  }
}

std::vector<uint8_t> sharpen_row(std::span<const uint8_t> row) {
  std::vector<uint8_t> out;
  sharpen_row_into(row, out);
  return out;
}

}  // namespace barcode_multiformat::retail_profile
