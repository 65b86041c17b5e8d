// The acceptance tables (the multi-format engine's frame rules, the cross-engine rules and
// the retail-only rules) and the list of the places beside their data: every row says
// what it stops and why it sits where it does, calls the function its name gives, opens
// with its pointer the sentence of docs/read-rules.md that states its rule (a sentence that
// names that function) and names tests that exist; every place of the list is defined in its file,
// and every drop_* rule is a row or a place of the list; so that a rule renamed, moved or
// added, or a sentence of the page rewritten, shows here rather than leaving the inventory
// pointing at nothing or at another rule.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/acceptance.h"
#include "common/beside_data.h"
#include "common/place_vote.h"
#include "multiformat/acceptance/frame_rules.h"
#include "scanner/acceptance/cross_engine.h"
#include "scanner/acceptance/retail_only.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text with every run of white space as one space (the page wraps its lines).
std::string squeezed(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    const bool is_space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (is_space && !space) out.push_back(' ');
    if (!is_space) out.push_back(c);
    space = is_space;
  }
  return out;
}

// Every test file's text, one after the other.
std::string all_tests() {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(DRAVIK_SOURCE_DIR) / "tests"))
    if (entry.path().extension() == ".cpp") text += read_file(entry.path());
  return text;
}

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `text` defines a function of this name: the name, its parameter list and then,
// after qualifiers (const, noexcept, override), its body.
bool defines(std::string_view text, std::string_view name) {
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    if (at > 0 && identifier_char(text[at - 1])) continue;
    size_t i = at + name.size();
    if (i >= text.size() || text[i] != '(') continue;
    int depth = 0;
    for (; i < text.size(); ++i) {
      if (text[i] == '(') ++depth;
      if (text[i] == ')' && --depth == 0) break;
    }
    for (++i; i < text.size();) {
      if (std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
        continue;
      }
      bool qualifier = false;
      for (std::string_view q : {"const", "noexcept", "override", "final"})
        if (text.substr(i, q.size()) == q && (i + q.size() >= text.size() || !identifier_char(text[i + q.size()]))) {
          i += q.size();
          qualifier = true;
        }
      if (!qualifier) break;
    }
    if (i < text.size() && text[i] == '{') return true;
  }
  return false;
}

// The names of the functions named drop_* that the source files below these folders
// define.
std::vector<std::string> drop_rules(std::initializer_list<const char*> folders) {
  std::vector<std::string> names;
  for (const char* folder : folders)
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(DRAVIK_SOURCE_DIR) / folder)) {
      const std::string text = read_file(entry.path());
      for (size_t at = text.find("drop_"); at != std::string::npos; at = text.find("drop_", at + 1)) {
        if (at > 0 && identifier_char(text[at - 1])) continue;
        size_t end = at;
        while (end < text.size() && identifier_char(text[end])) ++end;
        const std::string name = text.substr(at, end - at);
        if (name != "drop_flagged" && defines(text, name)) names.push_back(name);
      }
    }
  return names;
}

// The function a row names: the first word inside its name's parentheses.
std::string_view named_function(std::string_view name) {
  const size_t open = name.find('(');
  if (open == std::string_view::npos) return {};
  size_t end = open + 1;
  while (end < name.size() && identifier_char(name[end])) ++end;
  return name.substr(open + 1, end - open - 1);
}

// The sentence of `page` (squeezed) that `opening` begins: the opening words must start a
// sentence (at the page's start, after a full stop, a colon or a list mark, with a capital
// letter) and the sentence runs to the full stop before the next sentence or list item.
// Empty when the words are not there or start no sentence.
std::string sentence_at(const std::string& page, std::string_view opening) {
  const std::string words = squeezed(opening);
  for (size_t at = page.find(words); at != std::string::npos; at = page.find(words, at + 1)) {
    const bool starts = at == 0 || (at >= 2 && page[at - 1] == ' ' &&
                                    (page[at - 2] == '.' || page[at - 2] == ':' || page[at - 2] == '-'));
    if (!starts || !std::isupper(static_cast<unsigned char>(words[0]))) continue;
    size_t end = at + words.size();
    for (; end < page.size(); ++end) {
      if (page[end] != '.') continue;
      if (end + 1 == page.size()) break;
      const char next = end + 2 < page.size() ? page[end + 2] : '\0';
      if (page[end + 1] == ' ' && (std::isupper(static_cast<unsigned char>(next)) || next == '\0' || next == '-' || next == '`' ||
                                   next == '(' || next == '"' || next == '#'))
        break;
    }
    return page.substr(at, end + 1 - at);
  }
  return {};
}

// The body of a row's function in its table's source: from the lambda after the row's
// name to the row's end.
std::string row_body(const std::string& source, std::string_view name) {
  const size_t at = source.find("{\"" + std::string(name) + "\"");
  if (at == std::string::npos) return {};
  const size_t lambda = source.find("[](", at);
  if (lambda == std::string::npos) return {};
  const size_t end = source.find("}}", lambda);
  return source.substr(lambda, end == std::string::npos ? std::string::npos : end - lambda);
}

// Every row names what it stops, why it sits where it does and the tests that show it; its
// pointer opens the sentence of the read-rules page that states its rule, and that sentence
// names the row's function, which the row calls.
template <class S>
void expect_rows_point_at_what_exists(std::span<const dravik::acceptance::Rule<S>> rules, const char* table,
                                      const std::string& page, const std::string& tests) {
  ASSERT_FALSE(rules.empty());
  const std::string source = read_file(std::filesystem::path(DRAVIK_SOURCE_DIR) / table);
  ASSERT_FALSE(source.empty()) << table;
  for (const auto& rule : rules) {
    SCOPED_TRACE(std::string(rule.name));
    EXPECT_NE(rule.apply, nullptr);
    EXPECT_FALSE(rule.stops.empty());
    EXPECT_FALSE(rule.why.empty());
    const std::string_view function = named_function(rule.name);
    ASSERT_FALSE(function.empty());
    EXPECT_NE(row_body(source, rule.name).find(std::string(function) + "("), std::string::npos)
        << "the row does not call " << function;
    ASSERT_FALSE(rule.rule_text.empty());
    const std::string sentence = sentence_at(page, rule.rule_text);
    ASSERT_FALSE(sentence.empty()) << rule.rule_text;
    EXPECT_NE(sentence.find("`" + std::string(function) + "`"), std::string::npos) << sentence;
    std::string_view names = rule.test;
    EXPECT_FALSE(names.empty());
    while (!names.empty()) {
      const size_t comma = names.find(", ");
      const std::string_view name = names.substr(0, comma);
      names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
      const size_t dot = name.find('.');
      ASSERT_NE(dot, std::string_view::npos) << name;
      const std::string suite(name.substr(0, dot)), test(name.substr(dot + 1));
      const bool found = tests.find("TEST(" + suite + ", " + test + ")") != std::string::npos ||
                         tests.find("TEST_F(" + suite + ", " + test + ")") != std::string::npos;
      EXPECT_TRUE(found) << name;
    }
  }
}

TEST(AcceptanceTables, EveryRowCitesTheSentenceOfItsRuleAndTestsThatExist) {
  namespace mf = barcode_multiformat::acceptance;
  namespace sc = dravik::acceptance;
  const std::string page = squeezed(read_file(std::filesystem::path(DRAVIK_SOURCE_DIR) / "docs/read-rules.md"));
  const std::string tests = all_tests();
  ASSERT_FALSE(page.empty());
  expect_rows_point_at_what_exists(mf::frame_rules(), "multiformat/acceptance/frame_rules.cpp", page, tests);
  expect_rows_point_at_what_exists(std::span<const sc::CrossEngineRule>(sc::kCrossEngineRules),
                                   "scanner/acceptance/cross_engine.cpp", page, tests);
  expect_rows_point_at_what_exists(std::span<const sc::RetailOnlyRule>(sc::kRetailOnlyRules),
                                   "scanner/acceptance/retail_only.cpp", page, tests);
}

// The sentence a pointer opens: whole, from its opening words to its own full stop, and
// only where the words start a sentence.
TEST(AcceptanceTables, SentenceAtTakesTheWholeSentenceTheWordsOpen) {
  const std::string page = squeezed(
      "# Rules\n\n- One rule: two reads at 0.65 are one (`a`). Another\n  rule (`b`).\n- Last `c`.\n");
  struct Case {
    const char* opening;
    const char* sentence;
  };
  for (const Case& c : {Case{"One rule: two reads", "One rule: two reads at 0.65 are one (`a`)."},
                        Case{"Another rule", "Another rule (`b`)."}, Case{"Last", "Last `c`."},
                        Case{"two reads at", ""}, Case{"rule (`b`)", ""}, Case{"Missing words", ""}}) {
    SCOPED_TRACE(c.opening);
    EXPECT_EQ(sentence_at(page, c.opening), c.sentence);
  }
}

// Whether `function` (Class::name for a member) is defined in `file`.
void expect_defined_in(std::string_view file, std::string_view function) {
  const std::string text = read_file(std::filesystem::path(DRAVIK_SOURCE_DIR) / file);
  ASSERT_FALSE(text.empty()) << file;
  const size_t scope = function.rfind("::");
  const std::string_view name = scope == std::string_view::npos ? function : function.substr(scope + 2);
  EXPECT_TRUE(defines(text, name)) << function;
  if (scope != std::string_view::npos) {
    const std::string owner(function.substr(0, scope));
    EXPECT_TRUE(text.find("class " + owner) != std::string::npos || text.find("struct " + owner) != std::string::npos ||
                text.find(owner + "::" + std::string(name) + "(") != std::string::npos)
        << owner;
  }
}

TEST(AcceptanceTables, EveryPlaceBesideItsDataIsDefinedWhereTheListSays) {
  namespace sc = dravik::acceptance;
  for (const sc::BesideData& place : sc::kBesideData) {
    SCOPED_TRACE(std::string(place.file) + " " + std::string(place.function));
    EXPECT_FALSE(place.refuses.empty());
    EXPECT_FALSE(place.why.empty());
    expect_defined_in(place.file, place.function);
  }
}

// Every caller of the one-place vote is defined where its parameters say and is a row of
// a table or a place of the list, so that a vote is not held out of the inventory.
TEST(AcceptanceTables, EveryPlaceVoteIsHeldByARowOrAListedPlace) {
  namespace mf = barcode_multiformat::acceptance;
  namespace sc = dravik::acceptance;
  std::string named;
  for (const auto& rule : mf::frame_rules()) named += "(" + std::string(named_function(rule.name)) + ")\n";
  for (const auto& rule : sc::kCrossEngineRules) named += "(" + std::string(named_function(rule.name)) + ")\n";
  for (const sc::BesideData& place : sc::kBesideData) named += "(" + std::string(place.function) + ")\n";
  for (const sc::PlaceVote* vote : sc::kPlaceVotes) {
    SCOPED_TRACE(std::string(vote->caller));
    EXPECT_FALSE(vote->place.empty());
    EXPECT_FALSE(vote->rivals.empty());
    expect_defined_in(vote->file, vote->caller);
    EXPECT_NE(named.find("(" + std::string(vote->caller) + ")"), std::string::npos);
  }
}

// The one vote under each caller's parameters: the same tallies and shares settle
// differently only where the parameters differ (the test against the strongest rival, a
// share reached or exceeded, in the caller's own float type).
TEST(AcceptanceTables, EachVoteDecidesByItsCallersParameters) {
  namespace sc = dravik::acceptance;
  struct Case {
    const char* name;
    sc::PlaceTally tally;
    bool holds_doubling;  // under the votes that test the strongest rival (times 2)
    bool holds_summing;   // under the vote that does not (times 0)
  };
  const Case cases[] = {
      {"uncontested, no support", {0, 0, 0, false}, true, true},
      {"more than the rivals, not twice the strongest", {5, 3, 3, true}, false, true},
      {"twice the strongest, more than the rivals", {6, 3, 3, true}, true, true},
      {"as much as the rivals together", {6, 6, 3, true}, false, false},
      {"rivals of no support", {1, 0, 0, true}, true, true},
      {"the strongest's double saturates", {UINT64_MAX, 1, UINT64_MAX / 2 + 1, true}, true, true},
  };
  for (const sc::PlaceVote* vote : sc::kPlaceVotes) {
    SCOPED_TRACE(std::string(vote->caller) + " " + std::string(vote->place));
    for (const Case& c : cases)
      EXPECT_EQ(sc::holds_place(*vote, c.tally), vote->times_strongest == 0 ? c.holds_summing : c.holds_doubling)
          << c.name;
  }
  // The f32 votes reach their share at 0.65f itself (which is below 0.65), the stacked
  // DataBar Expanded one at 0.2f; the cross-engine vote must exceed one half, in f64.
  for (const sc::PlaceVote* vote : {&sc::kCode39LinesVote, &sc::kEan8LinesVote, &sc::kLinearDetectionsVote}) {
    EXPECT_TRUE(sc::at_one_place(*vote, 0.65f));
    EXPECT_FALSE(sc::at_one_place(*vote, std::nextafter(0.65f, 0.0f)));
    EXPECT_TRUE(sc::at_one_place(*vote, 0.65f * 40.0f, 40.0f));
    EXPECT_FALSE(sc::at_one_place(*vote, 25.0f, 40.0f));
  }
  EXPECT_TRUE(sc::at_one_place(sc::kStackedExpandedVote, 0.2f));
  EXPECT_FALSE(sc::at_one_place(sc::kStackedExpandedVote, std::nextafter(0.2f, 0.0f)));
  EXPECT_FALSE(sc::at_one_place(sc::kCrossEngineVote, 0.5));
  EXPECT_TRUE(sc::at_one_place(sc::kCrossEngineVote, std::nextafter(0.5, 1.0)));
  EXPECT_FALSE(sc::at_one_place(sc::kCrossEngineVote, std::nan("")));
  EXPECT_FALSE(sc::at_one_place(sc::kLinearDetectionsVote, std::nanf("")));
  // Which reads vote: every format across the engines, the linear ones in the linear
  // pass, Code 39 and EAN-8 each under its own lines' vote.
  EXPECT_TRUE(sc::votes(sc::kCrossEngineVote, "QRCode"));
  EXPECT_FALSE(sc::votes(sc::kLinearDetectionsVote, "QRCode"));
  EXPECT_TRUE(sc::votes(sc::kLinearDetectionsVote, "Code39"));
  EXPECT_TRUE(sc::votes(sc::kCode39LinesVote, "Code39"));
  EXPECT_FALSE(sc::votes(sc::kCode39LinesVote, "EAN8"));
  EXPECT_TRUE(sc::votes(sc::kEan8LinesVote, "EAN8"));
}

// Every rule that takes reads out of a list by name (drop_*) in the acceptance folders and
// the retail engine is a row of a table or a place of the list.
TEST(AcceptanceTables, EveryDropRuleIsARowOrAListedPlace) {
  namespace mf = barcode_multiformat::acceptance;
  namespace sc = dravik::acceptance;
  std::string named;
  for (const auto& rule : mf::frame_rules()) named += std::string(rule.name) + "\n";
  for (const auto& rule : sc::kCrossEngineRules) named += std::string(rule.name) + "\n";
  for (const auto& rule : sc::kRetailOnlyRules) named += std::string(rule.name) + "\n";
  for (const sc::BesideData& place : sc::kBesideData) named += "(" + std::string(place.function) + ")\n";
  const std::vector<std::string> rules = drop_rules({"multiformat/acceptance", "scanner/acceptance", "native-core"});
  EXPECT_GE(rules.size(), 10u);
  for (const std::string& rule : rules) {
    const bool listed = named.find("(" + rule + ")") != std::string::npos || named.find("(" + rule + ",") != std::string::npos ||
                        named.find("(" + rule + " ") != std::string::npos;
    EXPECT_TRUE(listed) << rule;
  }
}

}  // namespace
