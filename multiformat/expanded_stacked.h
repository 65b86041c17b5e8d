// Stacked GS1 DataBar Expanded: character pairs (left character, finder, right
// character) are collected line by line, and a depth-first search over them assembles
// symbols whose rows no single line crosses together, and single rows that lines cross
// at a slant, pair by pair.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "multiformat/databar_tables.h"
#include "multiformat/detectors.h"
#include "multiformat/ordered_index.h"
#include "multiformat/scan_lines.h"

namespace barcode_multiformat::expanded {

// Segment records a collector holds at most, and the search visits of one finish.
inline constexpr size_t kMaxSegments = 2048;
inline constexpr uint64_t kMaxVisits = 9999;
// A pair's characters measure the module of its finder within this share of it: eight
// runs that span more or fewer modules of the pair's bars are no character of it, however
// well they fit a character once scaled to 17 modules.
inline constexpr float kCharacterModuleSpread = 0.2f;

struct SegmentCharacter {
  uint64_t value = 0;
  databar::CharacterWidths widths{};
};

// One character pair merged across lines.
struct Segment {
  std::optional<SegmentCharacter> right;
  uint64_t finder = 0;  // finder identifier 1..12
  SegmentCharacter left;
  float left_error = 0.0f;
  uint64_t lines = 0;
  uint64_t last_line = 0;
  float module = 0.0f;  // finder module when first seen
  float start = 0.0f;
  float end = 0.0f;
  float first_offset = 0.0f;
  float last_offset = 0.0f;
  float angle = 0.0f;
  bool reversed = false;
};

// What a search path has settled so far: the along extent of the row its last segment
// lies in; the least-squares sums of the bars' slope across the lines (along per across)
// that its steps to a row's next pair on lines apart give; and the same sums over all its
// steps within rows, with which the outline follows the bars.
struct PathShape {
  float row_start = 0.0f;
  float row_end = 0.0f;
  float slope_sum = 0.0f;
  float slope_weight = 0.0f;
  float step_sum = 0.0f;
  float step_weight = 0.0f;
};

class Stacked {
 public:
  // Reads the character pairs of one pass over one line and merges them into the collector.
  void observe(const LineRecord& line);
  // The same with the line's databar::finder_windows already computed.
  void observe(const LineRecord& line, std::span<const uint8_t> windows);
  // Assembles the segments seen on at least two lines into DataBar Expanded detections;
  // the flag tells that segments were dropped at the cap or the search ran out of visits.
  // Empties the collector.
  Found finish(float s);
  // Empties the collector as a new one is; its lists keep their storage.
  void clear();
  // Releases the line buffer when it holds more than `samples` elements.
  void release_line_over(size_t samples);
  // The recursive step of `finish`: extends `path` (segment indices, of shape `shape`) by
  // every segment that can carry the next finder of `sequence`, evaluating each complete
  // path.
  void search(std::span<const uint8_t> sequence, uint64_t characters, std::vector<size_t>& path,
              const PathShape& shape, uint64_t& visits, float s, std::vector<Detection>& detections);

  const std::vector<Segment>& segments() const { return segments_; }
  // Whether the single-row reader (expanded::decode) may read a symbol on the line last
  // observed: false when its first finder fits at no start.
  bool line_decodable() const { return line_decodable_; }

 private:
  void merge(const Segment& segment, const LineRecord& line);
  // Whether the lines that read `last` (within s) also read the pair of `x`, in its
  // direction, over at least kSameBars of x's extent along them.
  bool read_beside(const Segment& last, const Segment& x, float s) const;
  void evaluate(const std::vector<size_t>& path, const PathShape& shape, uint64_t characters, float s,
                std::vector<Detection>& detections);
  // The outline and centre of a path's pairs read on lines that cross bars of `slope`
  // (along per across) at a slant: a rectangle with sides across and along the bars.
  void slanted_outline(const std::vector<size_t>& path, float slope, float s, float cs, float sn, Quad& polygon,
                       Point& centre) const;

  std::vector<Segment> segments_;
  // Segments by their character pair and direction (pair_key), in segment order.
  OrderedIndex by_pair_;
  bool line_decodable_ = true;
  std::vector<uint8_t> windows_;  // databar::finder_windows of a line, reused
  // Per detection of the running finish: its check character and the right character
  // beside it, as one number.
  std::vector<uint64_t> first_pairs_;
};

}  // namespace barcode_multiformat::expanded
