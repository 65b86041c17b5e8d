// The scanner's acceptance tables: every row says what it stops, why it sits where it
// does, and points at a README line and tests that exist, so that a rule renamed or a
// README line rewritten shows here rather than leaving the table pointing at nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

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

template <class Rules>
void expect_rows_point_at_what_exists(const Rules& rules, const std::string& readme, const std::string& tests) {
  constexpr std::string_view kReadme = "README: ";
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.name);
    EXPECT_NE(rule.apply, nullptr);
    EXPECT_FALSE(std::string_view(rule.stops).empty());
    EXPECT_FALSE(std::string_view(rule.why_here).empty());
    const std::string_view line = rule.readme;
    ASSERT_TRUE(line.starts_with(kReadme)) << line;
    EXPECT_NE(readme.find(squeezed(line.substr(kReadme.size()))), std::string::npos) << line;
    std::string_view names = rule.test;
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
  const std::string readme = squeezed(read_file(std::filesystem::path(DRAVIK_SOURCE_DIR) / "README.md"));
  const std::string tests = all_tests();
  ASSERT_FALSE(readme.empty());
  expect_rows_point_at_what_exists(dravik::acceptance::kCrossEngineRules, readme, tests);
  expect_rows_point_at_what_exists(dravik::acceptance::kRetailOnlyRules, readme, tests);
}

}  // namespace
