/*
 * Turns a row of grey samples into alternating light and dark runs, and separately sharpens a row.
 * The run finder makes one pass over the samples: an extreme is confirmed only once the row has
 * moved away from it, and confirming it places the edge between it and the previous one. The
 * binary row is filled last, from the finished offsets, so the two agree. The functions that
 * return a value wrap the _into forms.
 */
#include "multiformat/retail_profile.h"

#include <algorithm>
#include <optional>

#include <emmintrin.h>

namespace barcode_multiformat::retail_profile {
namespace {

struct Extreme {
  int value;
  size_t position;
};

// Either holds until the first extreme is confirmed; after that the two other states alternate.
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
      // Runs once, when the second extreme arrives: the first run is dark if the row's first
      // extreme is the lower of the two.
      if (recorded == 1) starts_dark = previous->value < e.value;
      const float t = static_cast<float>(previous->value + e.value) * 0.5f;
      for (size_t l = previous->position + 1; l <= e.position; ++l) {
        const float before = row[l - 1];
        const float after = row[l];
        if ((before >= t) != (after >= t)) {
          // The samples lie on opposite sides of t, so the divisor is never 0. For the row 200,
          // 200, 100, t is 150 and the edge is 1 + (150 − 200) / (100 − 200) = 1.5, giving widths
          // 1.5 and 1.5 and offsets 0, 2, 3.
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
    // Ties move the candidate on, so a plateau is represented by its last sample.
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
  // The last candidate was never confirmed, yet it must close the final pair or the last edge
  // would be lost. A row that never leaves Either records just this one extreme, so it gets no
  // edge and becomes a single light run.
  record(state == Seeking::Maximum ? hi : lo);

  r.offsets.push_back(n);
  r.widths.push_back(static_cast<float>(n) - position);
  r.binary.resize(n);
  for (size_t k = 0; k + 1 < r.offsets.size(); ++k) {
    // Colours alternate from the first run, so parity alone decides: even runs take the starting
    // colour.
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

// The row must not view `out`: resizing may move the storage, and later columns still read left
// neighbours after those positions are written.
void sharpen_row_into(std::span<const uint8_t> row, std::vector<uint8_t>& out) {
  const long n = static_cast<long>(row.size());
  out.resize(row.size());
  auto p = [&](long i) -> long { return row[static_cast<size_t>(std::clamp(i, 0L, n - 1))]; };
  // (x + 4) / 8 rounded down (also for negative x), clamped to a byte.
  auto sharpened = [&](long i) {
    const long x = 18 * p(i) - 4 * (p(i - 1) + p(i + 1)) - (p(i - 2) + p(i + 2));
    // Division truncates towards zero, so the negative case rounds its magnitude up: −1 gives −((1
    // + 7) / 8) = −1.
    const long q = (x + 4) >= 0 ? (x + 4) / 8 : -((-(x + 4) + 7) / 8);
    return static_cast<uint8_t>(std::clamp(q, 0L, 255L));
  };
  // Columns whose four neighbours lie inside the row, eight at a time in 16-bit lanes:
  // |x + 4| stays below 2^15, the arithmetic shift by 3 rounds down, and the saturating
  // pack clamps to [0, 255].
  constexpr long kBlock = 8;
  long i = 0;
  for (; i < std::min(n, 2L); ++i) out[static_cast<size_t>(i)] = sharpened(i);
  const __m128i zero = _mm_setzero_si128(), eighteen = _mm_set1_epi16(18), four = _mm_set1_epi16(4);
  const uint8_t* data = row.data();
  auto lanes_at = [&](long at) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + at)), zero);
  };
  // The farthest load starts at i + 2 and reads eight bytes, hence the 2 in the bound; starting at
  // column 2 keeps the load at i − 2 inside the row.
  for (; i + kBlock + 2 <= n; i += kBlock) {
    const __m128i centre = lanes_at(i);
    const __m128i near = _mm_add_epi16(lanes_at(i - 1), lanes_at(i + 1));
    const __m128i far = _mm_add_epi16(lanes_at(i - 2), lanes_at(i + 2));
    const __m128i x =
        _mm_sub_epi16(_mm_sub_epi16(_mm_mullo_epi16(centre, eighteen), _mm_slli_epi16(near, 2)), far);
    const __m128i q = _mm_srai_epi16(_mm_add_epi16(x, four), 3);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.data() + i), _mm_packus_epi16(q, q));
  }
  // Finishes the columns left over, including the last two, whose right neighbours need clamping.
  for (; i < n; ++i) out[static_cast<size_t>(i)] = sharpened(i);
}

std::vector<uint8_t> sharpen_row(std::span<const uint8_t> row) {
  std::vector<uint8_t> out;
  sharpen_row_into(row, out);
  return out;
}

}  // namespace barcode_multiformat::retail_profile
