// ITF fragment removal over many reads: a fragment goes when a longer read contains it in
// text and place, whatever the two supports, wherever the two lie in the frame, whatever
// the angle, and however large the containing read is next to the others; everything else
// stays, in order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "multiformat/acceptance/itf_fragments.h"
#include "multiformat/scan.h"

namespace bm = barcode_multiformat;

namespace {

// A rectangle from (a0, b0) to (a1, b1) in the frame of direction `angle` about (x, y).
bm::Quad rectangle(float x, float y, float angle, float a0, float a1, float b0, float b1) {
  const float cs = std::cos(angle), sn = std::sin(angle);
  auto at = [&](float a, float b) { return bm::Point{x + a * cs - b * sn, y + a * sn + b * cs}; };
  return {at(a0, b0), at(a1, b0), at(a1, b1), at(a0, b1)};
}

bm::Detection itf(std::string text, uint64_t support, bm::Quad polygon) {
  bm::Detection d;
  d.format = "ITF";
  d.text = std::move(text);
  d.support = support;
  d.polygon = polygon;
  return d;
}

std::string digits(uint32_t k) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%06u", k);
  return buffer;
}

TEST(ItfFragments, RemovedWhereverTheContainingReadLies) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> place(0.0f, 6000.0f), turn(-3.1f, 3.1f), length(120.0f, 320.0f);
  std::vector<bm::Detection> detections;
  std::vector<std::string> kept;
  for (uint32_t k = 0; k < 400; ++k) {
    const float x = place(rng), y = place(rng), angle = turn(rng), l = length(rng);
    // The read, a fragment inside it, one of more support than the read (the lines that
    // meet only the piece), one beside it and one of a text it does not contain; the
    // fragment's text is this read's own.
    const std::string text = "E" + digits(k) + "E";
    detections.push_back(itf(text, 10, rectangle(x, y, angle, 0.0f, l, 0.0f, 40.0f)));
    kept.push_back(text);
    detections.push_back(itf(digits(k), 5, rectangle(x, y, angle, 0.3f * l, 0.6f * l, 5.0f, 35.0f)));
    detections.push_back(itf(digits(k), 53, rectangle(x, y, angle, 0.3f * l, 0.6f * l, 5.0f, 35.0f)));
    detections.push_back(itf(digits(k), 1, rectangle(x, y, angle, 1.2f * l, 1.5f * l, 5.0f, 35.0f)));
    kept.push_back(digits(k));
    detections.push_back(itf(digits(k + 1000), 1, rectangle(x, y, angle, 0.3f * l, 0.6f * l, 5.0f, 35.0f)));
    kept.push_back(digits(k + 1000));
  }
  // A read far longer than the others, with its fragment at its far end, and a read of
  // another format that contains a fragment of its own text.
  detections.push_back(itf("7777712345", 20, rectangle(10.0f, 3000.0f, 0.2f, 0.0f, 5800.0f, 0.0f, 60.0f)));
  kept.push_back("7777712345");
  detections.push_back(itf("12345", 2, rectangle(10.0f, 3000.0f, 0.2f, 5600.0f, 5750.0f, 10.0f, 50.0f)));
  bm::Detection other = itf("8888800000", 20, rectangle(50.0f, 50.0f, 0.0f, 0.0f, 300.0f, 0.0f, 40.0f));
  other.format = "Code128";
  detections.push_back(other);
  kept.push_back("8888800000");
  detections.push_back(itf("00000", 2, rectangle(50.0f, 50.0f, 0.0f, 100.0f, 200.0f, 5.0f, 35.0f)));
  kept.push_back("00000");

  bm::acceptance::drop_itf_fragments(detections);
  std::vector<std::string> texts;
  for (const bm::Detection& d : detections) texts.push_back(d.text);
  EXPECT_EQ(texts, kept);
}

TEST(ItfFragments, ReadsOfNoFiniteShapeRemoveNothingAndStay) {
  const float nan = std::nanf("");
  std::vector<bm::Detection> detections = {
      itf("1234567890", 10, rectangle(0.0f, 0.0f, 0.0f, 0.0f, 200.0f, 0.0f, 40.0f)),
      itf("34567", 1, bm::Quad{{{nan, 1.0f}, {nan, 1.0f}, {nan, 2.0f}, {nan, 2.0f}}}),
      itf("99999999999", 10, bm::Quad{{{0.0f, 0.0f}, {INFINITY, 0.0f}, {INFINITY, 40.0f}, {0.0f, 40.0f}}}),
      itf("999", 1, rectangle(0.0f, 0.0f, 0.0f, 50.0f, 100.0f, 5.0f, 35.0f)),
  };
  bm::acceptance::drop_itf_fragments(detections);
  EXPECT_EQ(detections.size(), 4u);
}

}  // namespace
