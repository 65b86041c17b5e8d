// The example host (dravik-scan) on the inputs a user gets wrong or does not expect:
// files that are missing, empty, directories or no image, images it reads in other
// forms (16-bit, palette) and ones the library refuses, bad masks and option words, a
// library that is not there. Also its line output's escaping and add-on field, several
// images and standard input in one run, the hint for a render without its light margin,
// and the library it finds beside itself.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <zint.h>

#include "support/host_run.h"
#include "support/image.h"
#include "support/render.h"
#include "support/zint.h"

namespace fs = std::filesystem;
using dravik_test::HostRun;
using dravik_test::run_host;

namespace {

const std::string kSample = std::string(DRAVIK_SOURCE_DIR) + "/examples/sample-ean13.png";

// ---- A PNG writer of the forms the host must take (zlib stored blocks, no filtering) ----

uint32_t crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, uint32_t(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, crc32(body));
}

// A PNG of `rows` (each row's sample bytes, without the filter byte) with the given
// bit depth and colour type; `palette` holds the PLTE bytes of colour type 3.
std::string png_file(uint32_t width, const std::vector<std::string>& rows, int depth, int colour,
                     const std::string& palette = "") {
  std::string raw;
  for (const std::string& r : rows) raw += '\0' + r;
  std::string z = "\x78\x01";
  for (size_t at = 0; at == 0 || at < raw.size(); at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(char(n & 0xFF));
    z.push_back(char(n >> 8));
    z.push_back(char(~n & 0xFF));
    z.push_back(char((~n >> 8) & 0xFF));
    z += raw.substr(at, n);
  }
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, width);
  put32(header, uint32_t(rows.size()));
  header += {char(depth), char(colour), 0, 0, 0};
  chunk(png, "IHDR", header);
  if (!palette.empty()) chunk(png, "PLTE", palette);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
};

Grey sample_grey() {
  Grey g;
  int n = 0;
  unsigned char* p = stbi_load(kSample.c_str(), &g.width, &g.height, &n, 1);
  if (p) g.px.assign(p, p + size_t(g.width) * size_t(g.height));
  stbi_image_free(p);
  return g;
}

// The grey image as rows of 8-bit samples, 16-bit samples (v × 257, big-endian) or
// palette indices (the palette then maps index i to grey i).
std::vector<std::string> grey_rows(const Grey& g, int bytes_per_sample) {
  std::vector<std::string> rows;
  for (int y = 0; y < g.height; ++y) {
    std::string r;
    for (int x = 0; x < g.width; ++x) {
      const uint8_t v = g.px[size_t(y) * size_t(g.width) + size_t(x)];
      r.push_back(char(v));
      if (bytes_per_sample == 2) r.push_back(char(v));
    }
    rows.push_back(r);
  }
  return rows;
}

std::string grey_palette() {
  std::string p;
  for (int i = 0; i < 256; ++i) p += {char(i), char(i), char(i)};
  return p;
}

// A binary PGM of a canvas.
std::string pgm_file(const dravik_test::Canvas& canvas) {
  const std::vector<uint8_t> grey = dravik_test::to_grey_bytes(canvas);
  return "P5\n" + std::to_string(canvas.width) + " " + std::to_string(canvas.height) + "\n255\n" +
         std::string(grey.begin(), grey.end());
}

// A binary PGM of a linear symbol's modules, `module` pixels each and 60 pixels tall,
// with `quiet` light modules on each side.
std::string linear_pgm(const std::vector<uint8_t>& modules, int module, int quiet) {
  const int width = (int(modules.size()) + 2 * quiet) * module, height = 60;
  std::string row;
  for (int x = 0; x < width; ++x) {
    const int m = x / module - quiet;
    row.push_back(m >= 0 && m < int(modules.size()) && modules[size_t(m)] ? char(20) : char(235));
  }
  std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y) pgm += row;
  return pgm;
}

// A scratch directory of the test, removed with it.
struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() / ("dravik_host_input_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string file(const std::string& name, const std::string& contents) const {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << contents;
    return p.string();
  }
};

// The text field of each output line, with the host's escapes undone.
std::vector<std::string> unescaped_texts(const std::string& out) {
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    const size_t a = line.find('\t');
    const size_t b = line.find('\t', a + 1);
    std::string text;
    for (size_t i = a + 1; i < b; ++i) {
      if (line[i] != '\\' || i + 1 == b) {
        text.push_back(line[i]);
        continue;
      }
      const char e = line[++i];
      if (e == 'x' && i + 2 < b) {
        text.push_back(char(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
        i += 2;
        continue;
      }
      text.push_back(e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e);
    }
    texts.push_back(text);
  }
  return texts;
}

}  // namespace

TEST(ExampleHostInput, EachBadInputGivesItsMessageAndStatus) {
  Scratch s;
  const Grey g = sample_grey();
  ASSERT_GT(g.width, 0);
  const std::string png8 = png_file(uint32_t(g.width), grey_rows(g, 1), 8, 0);
  const std::string truncated = s.file("truncated.png", png8.substr(0, png8.size() / 3));
  const std::string sixteen = s.file("sixteen.png", png_file(uint32_t(g.width), grey_rows(g, 2), 16, 0));
  const std::string palette =
      s.file("palette.png", png_file(uint32_t(g.width), grey_rows(g, 1), 8, 3, grey_palette()));
  const std::string one = s.file("one.png", png_file(1, {std::string(1, '\x80')}, 8, 0));
  const std::string empty = s.file("empty.png", "");
  const std::string text = s.file("notes.png", "not an image\n");
  const std::string tiff = s.file("scan.tif", std::string("II*\0\x08\0\0\0\0\0\0\0", 12));
  const std::string missing = (s.dir / "missing.png").string();
  const std::string dir = s.dir.string();

  const std::string read = "EAN13\t4006381333931\t";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string message;  // in the one line on standard error; for a read, the start of the output
  };
  const std::vector<Case> cases = {
      {"missing file", {missing}, 2, missing + ": no such file"},
      {"empty file", {empty}, 2, empty + ": is empty (0 bytes)"},
      {"directory", {dir}, 2, dir + ": is a directory"},
      {"text file", {text}, 2, text + ": not an image of a type dravik-scan reads (PNG, JPEG, BMP"},
      {"image type not read", {tiff}, 2, tiff + ": a TIFF image, a type dravik-scan does not read (it reads PNG"},
      {"truncated PNG", {truncated}, 2, truncated + ": a damaged PNG image"},
      {"1 x 1 image", {one}, 2, one + ": the image is 1 x 1 pixels; the library reads images of at least 3 x 3"},
      {"16-bit PNG", {sixteen}, 0, read},
      {"palette PNG", {palette}, 0, read},
      {"mask outside the formats", {kSample, "0x80000"}, 2, "format mask 0x80000 refused: bits 0x80000 are outside"},
      {"mask of internal bits", {"--formats", "0x8000", kSample}, 2, "format mask 0x8000 refused"},
      {"empty mask", {kSample, "0"}, 2, "format mask 0 refused: it needs at least one format"},
      {"option word above 31", {"--options", "32", kSample}, 2, "option word 0x20 refused: it sets bits above bit 4"},
      {"both add-on bits", {kSample, "1", "12"}, 2, "option word 0xC refused: bits 2 and 3"},
      {"unlimited without EAN-13 or UPC-A",
       {"--formats", "qr", "--options", "unlimited", kSample},
       2,
       "option unlimited (bit 4) refused: it needs EAN13 or UPCA in the format mask"},
      {"library that does not exist",
       {"--library", "/nonexistent/libdravik_low.so", kSample},
       2,
       "library /nonexistent/libdravik_low.so: no such file"},
      {"unknown level", {"--level", "ultra", kSample}, 2, "unknown level: ultra (very-high, high, medium or low)"},
  };
  for (const Case& c : cases) {
    const HostRun r = run_host(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out.rfind(c.message, 0), 0u) << c.what << ": " << r.out;
      EXPECT_TRUE(r.err.empty()) << c.what << ": " << r.err;
      continue;
    }
    EXPECT_TRUE(r.out.empty()) << c.what << ": " << r.out;
    EXPECT_EQ(r.err.rfind("dravik-scan: " + c.message, 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
  }
}

TEST(ExampleHostInput, NothingFoundIsStatusOneAndStandardOutputHoldsOnlyResults) {
  Scratch s;
  const std::string blank = s.file("blank.png", png_file(64, std::vector<std::string>(48, std::string(64, '\xC8')), 8, 0));
  const HostRun lines = run_host({blank});
  EXPECT_EQ(lines.status, 1);
  EXPECT_TRUE(lines.out.empty()) << lines.out;
  EXPECT_EQ(lines.err, "dravik-scan: no barcode found in " + blank + "\n");

  // --json: the document alone, on one line, whether or not something was read.
  for (const auto& [image, status] : std::vector<std::pair<std::string, int>>{{blank, 1}, {kSample, 0}}) {
    const HostRun json = run_host({"--json", image});
    EXPECT_EQ(json.status, status) << image;
    ASSERT_FALSE(json.out.empty()) << image;
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
    const auto doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << json.out;
    EXPECT_EQ(doc["scan"]["barcodes"].size(), status == 0 ? 1u : 0u) << image;
  }
}

TEST(ExampleHostInput, ControlBytesAndBackslashesAreEscapedInTheLines) {
  Scratch s;
  // Tab, newline, carriage return and backslash, and the other control bytes a text may
  // hold (GS and RS of GS1 and ISO 15434 texts, EOT, SOH, ESC, DEL), beside UTF-8.
  const std::string text = "tab\there\nline\rreturn\\back\\t [)>\x1e" "06\x1d" "1P12\x1e\x04 \x01\x1b\x7f \xc3\xa9";
  const auto symbol = dravik_test::zint_encode(BARCODE_QRCODE, text);
  ASSERT_TRUE(symbol);
  dravik_test::Canvas canvas(320, 320);
  dravik_test::RenderStyle style;
  style.quiet_zone = 4;
  const auto& m = symbol->matrix;
  dravik_test::render(canvas, m, dravik_test::Homography::placed(m.cols, m.rows, 5.0, 0.0, 160, 160), style);
  const std::string image = s.file("escapes.pgm", pgm_file(canvas));

  const HostRun r = run_host({"--formats", "qr", image});
  ASSERT_EQ(r.status, 0) << r.err;
  // One line of four fields, no byte of it below 0x20 but its three tabs and its end, whose
  // text field gives the text back.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\t'), 3) << r.out;
  EXPECT_EQ(std::count_if(r.out.begin(), r.out.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; }), 4)
      << r.out;
  EXPECT_EQ(r.out.rfind("QRCode\ttab\\there\\nline\\rreturn\\\\back\\\\t [)>\\x1e06\\x1d1P12\\x1e\\x04 "
                        "\\x01\\x1b\\x7f \xc3\xa9\t",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(unescaped_texts(r.out), std::vector<std::string>{text});
  // --json is the document as the library wrote it: the text as it is, in JSON escapes.
  const HostRun json = run_host({"--json", "--formats", "qr", image});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << json.out;
  EXPECT_EQ(doc["scan"]["barcodes"][0]["text"], text);
}

TEST(ExampleHostInput, FindsTheLibraryOfItsLevelBesideItself) {
  // An installed tree (bin/ and lib/), as if moved after the install.
  Scratch s;
  fs::create_directories(s.dir / "bin");
  fs::create_directories(s.dir / "lib");
  const fs::path host = s.dir / "bin" / "dravik-scan";
  fs::copy_file(DRAVIK_SCAN_IMAGE, host);
  fs::copy_file(DRAVIK_LIB_VERY_HIGH, s.dir / "lib" / "libdravik_very_high.so");
  fs::copy_file(DRAVIK_LIB_LOW, s.dir / "lib" / "libdravik_low.so");

  struct Case {
    std::vector<std::string> args;
    std::string mode;
  };
  for (const Case& c : std::vector<Case>{{{"--json", kSample}, "very-high"},
                                         {{"--json", "--level", "low", kSample}, "low"},
                                         {{"--json", "--library", DRAVIK_LIB_HIGH, kSample}, "high"}}) {
    const HostRun r = dravik_test::run_program(host.string(), c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r.out;
    EXPECT_EQ(doc["mode"], c.mode);
    EXPECT_EQ(doc["scan"]["barcodes"][0]["text"], "4006381333931");
  }
  // A level whose library is not there names the places looked in.
  const HostRun absent = dravik_test::run_program(host.string(), {"--level", "medium", kSample});
  EXPECT_EQ(absent.status, 2);
  EXPECT_EQ(absent.err.rfind("dravik-scan: no medium library beside the program (looked for " + s.dir.string(), 0),
            0u)
      << absent.err;
}

TEST(ExampleHostInput, SeveralImagesStandardInputOptionValuesAddOnsAndTheMarginHint) {
  Scratch s;
  const std::string blank = s.file("blank.png", png_file(64, std::vector<std::string>(48, std::string(64, '\xC8')), 8, 0));
  const std::string missing = (s.dir / "missing.png").string();
  const std::string empty = s.file("empty", "");
  const auto code128 = dravik_test::zint_encode(BARCODE_CODE128, "hello");
  const auto ean_add_on = dravik_test::zint_encode(BARCODE_EANX, "400638133393+50");
  ASSERT_TRUE(code128 && ean_add_on);
  const std::string edge = s.file("edge.pgm", linear_pgm(dravik_test::zint_row(*code128), 3, 0));
  const std::string margin = s.file("margin.pgm", linear_pgm(dravik_test::zint_row(*code128), 3, 10));
  const std::string add_on = s.file("addon.pgm", linear_pgm(dravik_test::zint_row(*ean_add_on), 3, 11));

  // The lines of single-image runs, which the other runs must repeat byte for byte.
  const std::string sample = run_host({kSample}).out;
  const std::string low = run_host({"--level", "low", kSample}).out;
  const std::string single = run_host({"--formats", "ean13", "--options", "single", kSample}).out;
  ASSERT_EQ(sample.rfind("EAN13\t4006381333931\t", 0), 0u) << sample;
  const std::string read_margin = run_host({margin}).out;
  ASSERT_EQ(read_margin.rfind("Code128\thello\t", 0), 0u) << read_margin;
  auto named = [](const std::string& name, const std::string& lines) { return name + "\t" + lines; };
  auto none = [](const std::string& name) { return "dravik-scan: no barcode found in " + name + "\n"; };
  const std::string hint = "dravik-scan: hint: dark pixels touch the left and right edges of " + edge +
                           "; Code 128, GS1-128, Code 93, Codabar and ITF are read only with a light margin beside "
                           "their bars (zint adds one with --quietzones)\n";

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;  // the file on standard input
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"two images: each line after its image's name, the worse status", {kSample, blank}, "", 1,
       named(kSample, sample), none(blank)},
      {"a missing image among others", {blank, missing, kSample}, "", 2, named(kSample, sample),
       none(blank) + "dravik-scan: " + missing + ": no such file\n"},
      {"standard input alone, as a file", {"-"}, kSample, 0, sample, ""},
      {"standard input among files", {blank, "-"}, kSample, 1, named("-", sample), none(blank)},
      {"empty standard input", {"-"}, empty, 2, "", "dravik-scan: standard input: is empty (0 bytes)\n"},
      {"--option=value", {"--formats=ean13", "--options=single", kSample}, "", 0, single, ""},
      {"--level=low", {"--level=low", kSample}, "", 0, low, ""},
      {"after --, an argument is an image", {"--", "--json"}, "", 2, "", "dravik-scan: --json: no such file\n"},
      {"a word after the image is a second image", {kSample, "abc"}, "", 2, named(kSample, sample),
       "dravik-scan: abc: no such file\n"},
      {"a mask with trailing text", {kSample, "12x"}, "", 2, named(kSample, sample),
       "dravik-scan: 12x: no such file (FORMAT_MASK and OPTIONS numbers may follow a single IMAGE only)\n"},
      {"a mask, options and a word", {kSample, "1", "0", "extra"}, "", 2, named(kSample, sample),
       "dravik-scan: 1: no such file (FORMAT_MASK and OPTIONS numbers may follow a single IMAGE only)\n"
       "dravik-scan: 0: no such file (FORMAT_MASK and OPTIONS numbers may follow a single IMAGE only)\n"
       "dravik-scan: extra: no such file\n"},
      {"bars on the side edges: the hint", {edge}, "", 1, "", none(edge) + hint},
      {"no hint for formats that need no margin", {"--formats", "qr,ean13", edge}, "", 1, "", none(edge)},
      {"with the margin the same bars read", {margin}, "", 0, read_margin, ""},
  };
  for (const Case& c : cases) {
    const HostRun r = run_host(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    if (c.out.empty() && c.err.empty()) {
      EXPECT_TRUE(r.out.empty()) << c.what << ": " << r.out;
      continue;
    }
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }

  // The add-on is a fifth field on its read's line; a read without one keeps four.
  auto fields = [](const std::string& line) {
    std::vector<std::string> f;
    for (size_t at = 0, end;; at = end + 1) {
      end = line.find_first_of("\t\n", at);
      f.push_back(line.substr(at, end - at));
      if (end == std::string::npos || line[end] == '\n') break;
    }
    return f;
  };
  const HostRun with_add_on = run_host({"--options", "addons", add_on});
  EXPECT_EQ(with_add_on.status, 0) << with_add_on.err;
  const auto read = fields(with_add_on.out);
  ASSERT_EQ(read.size(), 5u) << with_add_on.out;
  EXPECT_EQ(read[0] + " " + read[1] + " " + read[4], "EAN13 4006381333931 50");
  EXPECT_EQ(fields(run_host({"--options", "addons", kSample}).out).size(), 4u);

  // --json with several images: each document on its own line after its image's name.
  const HostRun json = run_host({"--json", kSample, blank});
  EXPECT_EQ(json.status, 1);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = json.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(json.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 2u) << json.out;
  for (size_t k = 0; k < 2; ++k) {
    const std::string name = k == 0 ? kSample : blank;
    ASSERT_EQ(lines[k].rfind(name + "\t{", 0), 0u) << lines[k];
    const auto doc = nlohmann::json::parse(lines[k].substr(name.size() + 1), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << lines[k];
    EXPECT_EQ(doc["scan"]["barcodes"].size(), k == 0 ? 1u : 0u);
  }

  // --version: the library's level and interface version, on standard output.
  for (const auto& [args, level] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--version"}, "level very-high (barcode_mode 3)"}, {{"--level=low", "--version"}, "level low (barcode_mode 0)"}}) {
    const HostRun v = run_host(args);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out.rfind("dravik ", 0), 0u) << v.out;
    EXPECT_NE(v.out.find(level + ", interface version 4\n"), std::string::npos) << v.out;
    EXPECT_TRUE(v.err.empty()) << v.err;
  }
}

TEST(ExampleHostInput, ANumberAfterOneImageIsTheMaskEvenWhereAFileHasItsName) {
  // Frames named by numbers, as a camera or a script numbers them, in the directory the
  // host runs in: a number after one image still gives the mask (and the option word),
  // with a line for each number that names a file; after -- every argument is an image.
  Scratch s;
  const std::string blank = png_file(64, std::vector<std::string>(48, std::string(64, '\xC8')), 8, 0);
  s.file("0002", blank);
  s.file("4", blank);
  const fs::path was = fs::current_path();
  fs::current_path(s.dir);
  const std::string sample = run_host({kSample}).out;
  const std::string retail = run_host({"--formats", "0x201", "--options", "4", kSample}).out;
  auto named = [](const std::string& name, const std::string& lines) { return name + "\t" + lines; };
  auto taken = [](const std::string& number, const std::string& as) {
    return "dravik-scan: " + number + " is read as the " + as +
           ", not as an image, though a file of that name exists; to scan it, put -- before the images "
           "(dravik-scan [OPTIONS] -- IMAGE...)\n";
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"a mask that names a file", {kSample, "0x201", "4"}, 0, retail, taken("4", "option word")},
      {"both numbers name files", {kSample, "0002", "4"}, 1, "",
       taken("0002", "format mask") + taken("4", "option word") + "dravik-scan: no barcode found in " + kSample + "\n"},
      {"no file of that name", {kSample, "0x201", "0x4"}, 0, retail, ""},
      {"after --, numbers are images", {"--", kSample, "0002", "4"}, 1, named(kSample, sample),
       "dravik-scan: no barcode found in 0002\ndravik-scan: no barcode found in 4\n"},
      {"-- after the first image", {kSample, "--", "0002"}, 1, named(kSample, sample),
       "dravik-scan: no barcode found in 0002\n"},
  };
  for (const Case& c : cases) {
    const HostRun r = run_host(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  fs::current_path(was);
}
