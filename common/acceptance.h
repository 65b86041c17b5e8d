// What the rules that accept, drop or settle reads share across the engines: the ordered
// rule table, the overlap that means "the same place", the named sets of formats and the
// field sets that make two reads the same read. Names no engine type; the outline
// primitives the rules share are in common/outline.h.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace dravik::acceptance {

// ---- Ordered rule tables ----
// One row of an ordered table of the rules that take, drop, join or settle reads over a
// state S (the multi-format engine's frame, the cross-engine reads, the retail pass's reads
// when it runs alone). The row says what the rule is for and where that is stated and
// shown; its condition (null: every time) is asked when the row's turn comes.
template <class S>
struct Rule {
  std::string_view name;      // the rule, and in parentheses first the function it calls
  std::string_view stops;     // the wrong read it stops, or the duplicate it joins
  std::string_view rule_text; // the opening words of the sentence of docs/read-rules.md
                              // that states it (a sentence that names the function)
  std::string_view test;      // the tests that show it (Suite.Name, comma-separated)
  std::string_view why;       // why it sits where it does in the order
  bool (*applies)(const S&);  // the row condition
  void (*apply)(S&);
};

// Runs the rows in order.
template <class S>
void run_rules(std::span<const Rule<S>> rules, S& state) {
  for (const Rule<S>& rule : rules)
    if (!rule.applies || rule.applies(state)) rule.apply(state);
}

// ---- Same place ----
// The share of the smaller outline (or of a region's own area) at or above which two
// shapes lie at the same place. The engines that measure overlap in f32 compare against
// the f32 constant, those in f64 against the f64 one: the two are different numbers
// (0.65f is 0.64999997615814208984375) and each stays with its own arithmetic.
inline constexpr double kSamePlace = 0.65;
inline constexpr float kSamePlaceF32 = 0.65f;
// Covered regions of the multi-format engine's own region list need more (regions.h):
// a twin of kSamePlace that is not the same rule.
inline constexpr float kCoveredRegionF32 = 0.7f;
// Twins that measure one place their own way and stay apart, each beside its data: the
// outline overlap in f32 (regions::overlap, against kSamePlaceF32) and in f64
// (acceptance::overlap of scanner/acceptance/place.h, against kSamePlace). One text a place
// is one vote with each caller's parameters (common/place_vote.h).

// ---- Named format sets (format names as the result document writes them) ----
// The retail formats: the EAN/UPC family, whose add-ons the supplement policy governs.
inline constexpr std::array<std::string_view, 4> kRetailFormats{"UPCA", "EAN8", "UPCE", "EAN13"};
// The linear formats whose duplicate reads and parallel fragments the fragment merge
// takes together.
inline constexpr std::array<std::string_view, 7> kFragmentFormats{"ITF",   "UPCA",   "EAN8",   "UPCE",
                                                                  "EAN13", "Code39", "Code128"};
// Every linear format: the reads of one symbol that the same-symbol join brings together.
inline constexpr std::array<std::string_view, 11> kLinearFormats{"ITF",     "UPCA",   "EAN8",    "UPCE",
                                                                 "EAN13",   "Code39", "Code93",  "Code128",
                                                                 "Codabar", "DataBar", "DataBarExpanded"};

// The linear formats that one scan line reads whole: every linear format but the
// DataBar pair, whose reads are assembled from pieces. The multi-format frame rules
// take these as linear reads.
inline constexpr std::array<std::string_view, 9> kLineFormats{"ITF",    "UPCA",   "EAN8",    "UPCE",   "EAN13",
                                                              "Code39", "Code93", "Code128", "Codabar"};

template <size_t N>
constexpr bool in_set(const std::array<std::string_view, N>& set, std::string_view format) {
  return std::find(set.begin(), set.end(), format) != set.end();
}

// Whether a format is one of the retail formats.
constexpr bool is_retail(std::string_view format) { return in_set(kRetailFormats, format); }

// The required add-on test: whether a read goes, or only locates its symbol, because
// add-ons are required and it is an EAN/UPC read without one. One test for every step that
// applies the option: the EAN/UPC line reader (`required` from the add-on bits of the
// format word; the line then only locates its symbol), the scan-line engine's groups and
// its add-on vote, and the scanner's supplement policy over both engines' reads.
constexpr bool lacks_required_add_on(bool required, std::string_view format, bool has_add_on) {
  return required && !has_add_on && is_retail(format);
}

// ---- Identity: which fields make two reads the same read ----
// The fields a read's identity can take in; value fields compare their values, flag
// fields compare "true" against "false or absent".
enum IdentityField : uint32_t {
  kText = 1u << 0,
  kFormat = 1u << 1,
  kAddOn = 1u << 2,
  kStructuredAppend = 1u << 3,
  kReaderInitialization = 1u << 4,
  kGs1 = 1u << 5,
};

// One definition of identity: its fields, each compared by value.
struct IdentityFields {
  uint32_t fields = 0;
};

// The three definitions in use. They differ on purpose only where their rule needs it;
// changing one changes which reads are taken together.
// Cross-engine duplicates (acceptance::distinct, scanner/acceptance/duplicates.cpp): the reads of both engines, where a
// structured-append part is a read of its own and a GS1 flag is the format's business.
inline constexpr IdentityFields kCrossEngineIdentity{
    kText | kFormat | kAddOn | kStructuredAppend | kReaderInitialization};
// Linear fragments and same-symbol joins (linear_duplicates): linear reads carry no
// structured append, and a GS1-128 read is another read than a plain Code 128 of its text.
inline constexpr IdentityFields kLinearIdentity{kText | kFormat | kAddOn | kGs1 | kReaderInitialization};
// The multi-format engine's own duplicates, on its detections (acceptance::distinct of
// multiformat/acceptance/): the fields of the cross-engine definition, a rule of its own.
inline constexpr IdentityFields kEngineIdentity{
    kText | kFormat | kAddOn | kStructuredAppend | kReaderInitialization};

// A flag field's value: "true" against "false or absent".
constexpr bool flag_set(bool flag) { return flag; }
constexpr bool flag_set(const std::optional<bool>& flag) { return flag.value_or(false); }

// Whether two read records of one type (a multi-format detection, a cross-engine read)
// are the same read under one identity definition: each field the definition takes in
// compares by value (the records' fields are typed, so typed and plain equality agree).
// A record has members text, format, ean_add_on, structured_append,
// reader_initialization and gs1.
template <class R>
bool same_identity(const R& a, const R& b, const IdentityFields& identity) {
  const uint32_t f = identity.fields;
  return (!(f & kText) || a.text == b.text) && (!(f & kFormat) || a.format == b.format) &&
         (!(f & kAddOn) || a.ean_add_on == b.ean_add_on) &&
         (!(f & kStructuredAppend) || a.structured_append == b.structured_append) &&
         (!(f & kGs1) || flag_set(a.gs1) == flag_set(b.gs1)) &&
         (!(f & kReaderInitialization) || flag_set(a.reader_initialization) == flag_set(b.reader_initialization));
}

// ---- Dropping reads ----
// The rules take reads out of their lists by one verb, drop: drop_flagged here and the
// rule functions named drop_*.
// Removes the items for which dropped(i) holds (i: the item's index in the list as it
// came), keeping the others in their order. dropped(i) may look at items[i]: it is still
// in place when asked.
template <class T, class Dropped>
void drop_flagged(std::vector<T>& items, Dropped&& dropped) {
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (dropped(i)) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.resize(kept);
}

}  // namespace dravik::acceptance
