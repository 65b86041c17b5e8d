// The acceptance tables (the multi-format engine's frame rules, the cross-engine rules and
// the retail-only rules): every row says what it stops and why it sits where it does, and
// points at README words and tests that exist, so that a rule renamed or a README line
// rewritten shows here rather than leaving a table pointing at nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "common/acceptance.h"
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

// The text with every run of white space as one space (the README wraps its lines).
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

template <class S>
void expect_rows_point_at_what_exists(std::span<const dravik::acceptance::Rule<S>> rules, const std::string& readme,
                                      const std::string& tests) {
  ASSERT_FALSE(rules.empty());
  for (const auto& rule : rules) {
    SCOPED_TRACE(std::string(rule.name));
    EXPECT_NE(rule.apply, nullptr);
    EXPECT_FALSE(rule.stops.empty());
    EXPECT_FALSE(rule.why.empty());
    ASSERT_FALSE(rule.readme.empty());
    EXPECT_NE(readme.find(squeezed(rule.readme)), std::string::npos) << rule.readme;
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

TEST(AcceptanceTables, EveryRowNamesAReadmeLineAndTestsThatExist) {
  namespace mf = barcode_multiformat::acceptance;
  namespace sc = dravik::acceptance;
  const std::string readme = squeezed(read_file(std::filesystem::path(DRAVIK_SOURCE_DIR) / "README.md"));
  const std::string tests = all_tests();
  ASSERT_FALSE(readme.empty());
  expect_rows_point_at_what_exists(mf::frame_rules(), readme, tests);
  expect_rows_point_at_what_exists(std::span<const sc::CrossEngineRule>(sc::kCrossEngineRules), readme, tests);
  expect_rows_point_at_what_exists(std::span<const sc::RetailOnlyRule>(sc::kRetailOnlyRules), readme, tests);
}

}  // namespace
