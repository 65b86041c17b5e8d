// The example host (dravik-scan) as a user runs it: its usage text, the named and the
// positional forms of the format mask and options, and one line on standard error with
// exit status 2 for every bad argument, library or image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_run.h"

namespace {

using dravik_test::HostRun;
using dravik_test::slurp;
HostRun host(const std::vector<std::string>& args) { return dravik_test::run_host(args); }

const std::string kLibrary = DRAVIK_LIB_VERY_HIGH;
// The first test expects this image to read as 4006381333931, so another image here means changing
// that expected prefix too.
const std::string kImage = std::string(DRAVIK_SOURCE_DIR) + "/examples/sample-ean13.png";

}  // namespace

TEST(ExampleHost, HelpAndTheTwoFormsOfMaskAndOptions) {
  const HostRun help = host({"--help"});
  EXPECT_EQ(help.status, 0);
  // Searching backwards from index 0 can match at index 0 alone, so a result of 0 means the output
  // begins with the text; anything else gives npos.
  EXPECT_EQ(help.out.rfind("usage: dravik-scan", 0), 0u) << help.out;
  EXPECT_TRUE(help.err.empty());

  // 0x201 is 513, bits 0 and 9, which the named forms below write as qr plus ean13 or in decimal.
  // This run has to succeed first, since its output is the reference for the loop.
  const HostRun positional = host({kLibrary, kImage, "0x201", "4"});
  ASSERT_EQ(positional.status, 0) << positional.err;
  EXPECT_EQ(positional.out.rfind("EAN13\t4006381333931\t", 0), 0u) << positional.out;
  // The flags stand before or after the two paths and the values are names, hexadecimal or
  // decimal. Comparing whole outputs shows that neither placement nor spelling changes the result.
  for (const std::vector<std::string>& named :
       {std::vector<std::string>{"--formats", "qr,ean13", "--options", "addons", kLibrary, kImage},
        std::vector<std::string>{kLibrary, kImage, "--formats", "QRCode,EAN13", "--options", "0x4"},
        std::vector<std::string>{"--options", "4", "--formats", "513", kLibrary, kImage}}) {
    const HostRun r = host(named);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, positional.out);
  }
  // --json prints the document instead of the lines.
  const HostRun json = host({"--json", "--formats", "ean13", "--options", "addons", kLibrary, kImage});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out.rfind("{\"", 0), 0u);
  // A request the library refuses is bad input (2): unlimited work without EAN-13 or UPC-A.
  const HostRun refused = host({"--formats", "qr", "--options", "unlimited", kLibrary, kImage});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.out.empty());
}

TEST(ExampleHost, BadArgumentsLibrariesAndImagesGiveOneLineAndStatusTwo) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string truncated = (dir / "scan_image_test_truncated.png").string();
  const std::string text_file = (dir / "scan_image_test_text.png").string();
  {
    const std::string png = slurp(kImage);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a host process opens it. A third of the bytes keeps the start of the PNG but loses
    // its end.
    std::ofstream(truncated, std::ios::binary) << png.substr(0, png.size() / 3);
    // The name ends in .png, so the refusal has to come from the content.
    std::ofstream(text_file) << "not an image\n";
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}},
      {"image missing", {kLibrary}},
      {"standard input twice", {kLibrary, "-", "-"}},
      {"unknown format name", {"--formats", "qr,nosuch", kLibrary, kImage}},
      {"empty format name", {"--formats", "qr,", kLibrary, kImage}},
      {"unknown option name", {"--options", "single,loud", kLibrary, kImage}},
      {"--formats without its list", {kLibrary, kImage, "--formats"}},
      {"--options without its list", {kLibrary, kImage, "--options"}},
      {"negative mask", {kLibrary, kImage, "-1"}},
      {"mask given twice", {"--formats", "qr", kLibrary, kImage, "1"}},
      {"unknown argument", {"--verbose", kLibrary, kImage}},
      {"missing library", {"/nonexistent/libdravik.so", kImage}},
      {"not a dravik library", {"libm.so.6", kImage}},
      {"missing image", {kLibrary, "/nonexistent/image.png"}},
      {"truncated image", {kLibrary, truncated}},
      {"not an image", {kLibrary, text_file}},
  };
  for (const Case& c : cases) {
    const HostRun r = host(c.args);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_TRUE(r.out.empty()) << c.what << ": " << r.out;
    EXPECT_EQ(r.err.rfind("dravik-scan: ", 0), 0u) << c.what << ": " << r.err;
    // Exactly one newline rules out both a second message and an unterminated line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
  }
  // The loop uses EXPECT, not ASSERT, so a failing case still reaches this clean-up.
  std::filesystem::remove(truncated);
  std::filesystem::remove(text_file);
}
