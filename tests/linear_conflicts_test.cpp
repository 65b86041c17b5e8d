// UPC-E fragments of EAN-13 and UPC-A reads: dropped when the digits are the whole read's
// left half and the two lie at one place, or when the UPC-E lies inside the whole read.
#include "multiformat/linear_conflicts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace mf = barcode_multiformat;

mf::Detection read(std::string format, std::string text, float x0, float x1) {
  mf::Detection d;
  d.format = std::move(format);
  d.text = std::move(text);
  d.polygon = {mf::Point{x0, 0.0f}, mf::Point{x1, 0.0f}, mf::Point{x1, 30.0f}, mf::Point{x0, 30.0f}};
  d.support = 5;
  return d;
}

TEST(LinearConflicts, UpcEFragmentsOfLongerReads) {
  struct Case {
    const char* whole_format;
    const char* whole_text;
    const char* upce;
    float upce_x0;  // the UPC-E spans [upce_x0, upce_x0 + 50]; the whole read [0, 100]
    bool dropped;
  };
  const Case cases[] = {
      {"EAN13", "4007817327098", "10078174", 0.0f, true},    // the left half
      {"UPCA", "023942431015", "00239421", 0.0f, true},      // UPC-A: its first six digits
      {"EAN13", "4007817327098", "10078184", 0.0f, true},    // other digits, inside the whole read's bars
      {"EAN13", "4007817327098", "10078184", 70.0f, false},  // other digits, 60 % inside
      {"EAN13", "4007817327098", "10078174", 80.0f, false},  // another place
      {"EAN8", "40078173", "10078174", 0.0f, false},         // EAN-8 has no such half
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.whole_format) + " " + c.upce);
    std::vector<mf::Detection> list = {read("UPCE", c.upce, c.upce_x0, c.upce_x0 + 50.0f),
                                       read(c.whole_format, c.whole_text, 0.0f, 100.0f),
                                       read("Code128", "X", 0.0f, 50.0f)};
    mf::linear_conflicts::drop_upce_fragments(list);
    ASSERT_EQ(list.size(), c.dropped ? 2u : 3u);
    EXPECT_EQ(list.back().format, "Code128");  // others keep their order
    EXPECT_EQ(list[c.dropped ? 0 : 1].format, c.whole_format);
  }
}

}  // namespace
