// The multi-format frame rules' table points at README lines and tests that exist: a row
// whose README words or test name no longer match is a row that no longer says where its
// rule is stated or shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "multiformat/acceptance/frame_rules.h"

namespace acceptance = barcode_multiformat::acceptance;

namespace {

// The file's text with every run of white space as one space (README lines wrap).
std::string flattened(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream words;
  for (std::string word; in >> word;) words << word << ' ';
  return words.str();
}

std::string flattened(std::string_view text) {
  std::stringstream in{std::string(text)}, words;
  for (std::string word; in >> word;) words << word << ' ';
  std::string out = words.str();
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace

TEST(FrameRules, RowsNameTheirReadmeLineAndTest) {
  const std::filesystem::path source(DRAVIK_SOURCE_DIR);
  const std::string readme = flattened(source / "README.md");
  std::string tests;
  for (const auto& entry : std::filesystem::directory_iterator(source / "tests")) {
    if (entry.path().extension() == ".cpp") tests += flattened(entry.path());
  }
  ASSERT_FALSE(acceptance::frame_rules().empty());
  for (const acceptance::FrameRule& rule : acceptance::frame_rules()) {
    SCOPED_TRACE(std::string(rule.name));
    EXPECT_NE(rule.apply, nullptr);
    EXPECT_FALSE(rule.stops.empty());
    EXPECT_FALSE(rule.why.empty());
    EXPECT_FALSE(rule.readme.empty());
    EXPECT_NE(readme.find(flattened(rule.readme)), std::string::npos) << rule.readme;
    const std::string test(rule.test);
    const size_t dot = test.find('.');
    ASSERT_NE(dot, std::string::npos) << test;
    const std::string declared = "TEST(" + test.substr(0, dot) + ", " + test.substr(dot + 1) + ")";
    EXPECT_NE(tests.find(declared), std::string::npos) << declared;
  }
}
