// Payload text by ECI: the ECI table, guessing, byte-order marks, the C1 pass-through,
// and every index of the converter against the WHATWG index files (read from the
// shared data beside the repository when present).
#include "multiformat/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using barcode_multiformat::encoding::Charset;
using barcode_multiformat::encoding::convert;
using barcode_multiformat::encoding::decode;
using Bytes = std::vector<uint8_t>;

// Picks the sequence length from the range of the code point. 0x3042 takes the three-byte branch:
// E3, then 81 from the middle six bits, then 82 from the low six. Nothing here rejects surrogates
// or values above 0x10FFFF, so callers must pass real code points.
std::string utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string hex(const Bytes& bytes) {
  std::string s;
  // Two digits, a space and the closing NUL fill these four bytes exactly; snprintf would cut a
  // wider format short.
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    s += buf;
  }
  return s;
}

// Keeps an absent result apart from an empty one, which prints as nothing.
std::string show(const std::optional<std::string>& text) {
  if (!text) return "(absent)";
  std::string s;
  char buf[8];
  // The byte is read as unsigned because a plain char may be signed: 0x82 would then be promoted
  // to a negative int and print as FFFFFF8, cut at the end of the buffer.
  for (unsigned char c : *text) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  return s;
}

constexpr std::optional<uint64_t> kNoEci = std::nullopt;
// Expected when the input is refused as a whole, with no partial text and no replacement
// character. An empty string is a different, successful result.
const std::optional<std::string> kAbsent = std::nullopt;

struct Case {
  std::optional<uint64_t> eci;
  Bytes bytes;
  std::optional<std::string> text;
};

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A failing row does not stop the rows after it. The streamed message, with its second call of
    // decode, is evaluated only on failure.
    EXPECT_EQ(decode(c.bytes, c.eci), c.text)
        << "ECI " << (c.eci ? std::to_string(*c.eci) : "none") << ", bytes " << hex(c.bytes)
        << ": got " << show(decode(c.bytes, c.eci)) << ", want " << show(c.text);
  }
}

TEST(Decode, EdgeCases) {
  // The mark FF FE overrides ECI 20 and makes the rest UTF-16LE, but under ECI 11 the same two
  // bytes are letters. ECI 26 and 34 keep their mark as U+FEFF, while ECI 4 drops the one that
  // switched it to UTF-8. The surrogate pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 =
  // 0x1F600.
  check_cases({
      // Guessing.
      {kNoEci, {}, ""},
      {kNoEci, {0x82, 0xA0}, utf8(0x3042)},                  // Shift_JIS hiragana
      {kNoEci, {0xE9}, utf8(0xE9)},                          // cut-short Shift_JIS: ISO-8859-1
      {kNoEci, {0xFF, 0xFE, 0x41, 0x00}, "A"},               // UTF-16LE after the mark
      {kNoEci, {0xFE, 0xFF, 0x00, 0x41}, "A"},               // UTF-16BE after the mark
      {kNoEci, {0xEF, 0xBB, 0xBF, 0x41}, utf8(0xFEFF) + "A"},  // valid UTF-8 keeps its mark
      {kNoEci, {0xEF, 0xBB, 0xBF, 0x41, 0xFF}, utf8(0xEF) + utf8(0xBB) + utf8(0xBF) + "A" + utf8(0xFF)},
      {kNoEci, {0xFF, 0xFE, 0x41}, utf8(0xFF) + utf8(0xFE) + "A"},  // odd UTF-16: whole input as ISO-8859-1
      {kNoEci, {0xC3, 0xA9}, utf8(0xE9)},                    // valid UTF-8 as is
      // ECIs of the system's own decoders.
      {3, {0xE9}, utf8(0xE9)},
      {1, {0x80}, utf8(0x80)},
      {899, {0xFF}, utf8(0xFF)},
      {27, {0xE9}, kAbsent},
      {27, {0x61, 0x62, 0x63}, "abc"},
      {170, {0x80}, kAbsent},
      {26, {0xFF}, kAbsent},
      {26, {0xEF, 0xBB, 0xBF, 0x41}, utf8(0xFEFF) + "A"},
      {26, {0xC0, 0x80}, kAbsent},                           // overlong
      {26, {0xE0, 0x80, 0x80}, kAbsent},                     // overlong
      {26, {0xED, 0xA0, 0x80}, kAbsent},                     // surrogate
      {26, {0xF4, 0x90, 0x80, 0x80}, kAbsent},               // above U+10FFFF
      {26, {0xE3, 0x81}, kAbsent},                           // cut short
      {26, {0xF0, 0x9F, 0x98, 0x80}, utf8(0x1F600)},
      {34, {0x00, 0x00, 0x00, 0x41}, "A"},
      {35, {0x41, 0x00, 0x00, 0x00}, "A"},
      {34, {0x00, 0x00, 0x41}, kAbsent},
      {34, {0x00, 0x00, 0xD8, 0x00}, kAbsent},
      {34, {0x00, 0x11, 0x00, 0x00}, kAbsent},
      {35, {0x00, 0xF6, 0x01, 0x00}, utf8(0x1F600)},
      {34, {0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x00, 0x41}, utf8(0xFEFF) + "A"},
      // Byte-order marks override the ECI's converter.
      {20, {0xFF, 0xFE, 0x41, 0x00}, "A"},
      {4, {0xEF, 0xBB, 0xBF, 0xC3, 0xA9}, utf8(0xE9)},
      {25, {0xFF, 0xFE, 0x41, 0x00}, "A"},
      {28, {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, utf8(0x1F600)},
      {23, {0xEF, 0xBB, 0xBF, 0xFF}, kAbsent},               // the mark's set must then decode
      // The C1 pass-through of ISO-8859-9 and ISO-8859-11.
      {11, {0x85}, utf8(0x85)},
      {11, {0x80}, utf8(0x80)},
      {11, {0xFD}, utf8(0x131)},
      {11, {0xFF, 0xFE}, utf8(0xFF) + utf8(0x15F)},          // no byte-order mark
      {13, {0xA1}, utf8(0xE01)},
      {13, {0x80}, utf8(0x80)},
      {13, {0xDB}, kAbsent},
      {13, {0xFC}, kAbsent},
      // UTF-16.
      {25, {0xD8, 0x3D, 0xDE, 0x00}, utf8(0x1F600)},
      {33, {0x3D, 0xD8, 0x00, 0xDE}, utf8(0x1F600)},
      {25, {0xDE, 0x00}, kAbsent},                           // trailing surrogate alone
      {25, {0xD8, 0x3D, 0x00, 0x41}, kAbsent},               // leading surrogate alone
      {25, {0xD8, 0x3D}, kAbsent},                           // leading surrogate at the end
      {33, {0x41}, kAbsent},                                 // odd length
      // Unsupported ECIs, even with nothing to decode.
      {14, {0x41}, kAbsent},
      {19, {0x41}, kAbsent},
      {36, {}, kAbsent},
      {169, {0x41}, kAbsent},
      {171, {0x41}, kAbsent},
      {898, {0x41}, kAbsent},
      {900, {0x41}, kAbsent},
      {UINT64_MAX, {0x41}, kAbsent},
  });
}

// Inputs where other converters differ from the WHATWG decoders.
TEST(Decode, FollowsWhatwgWhereConvertersDiffer) {
  // The four-byte rows sit on pointer limits: 81 35 F4 37 is 5 * 1260 + 115 * 10 + 7 = 7457, which
  // decodes specially to U+E7C7; 84 31 A4 39 is 39419, the last pointer before a gap; E3 32 9A 35
  // is 1237575, the last of them all. One step past either limit is refused. Shift_JIS F0 40 is
  // pointer 47 * 188 = 8836, the first user-defined one.
  check_cases({
      {23, {0x81}, utf8(0x81)},                              // windows-1252
      {20, {0x5C}, "\\"},                                    // Shift_JIS: backslash, not yen
      {20, {0x7E}, "~"},
      {20, {0x80}, utf8(0x80)},
      {20, {0xA1}, utf8(0xFF61)},
      {20, {0x87, 0x40}, utf8(0x2460)},                      // NEC row 13
      {20, {0xED, 0x40}, utf8(0x7E8A)},                      // NEC-selected IBM extensions
      {20, {0xFA, 0x40}, utf8(0x2170)},                      // IBM extensions
      {20, {0xF0, 0x40}, utf8(0xE000)},                      // user-defined rows
      {20, {0xF9, 0xFC}, utf8(0xE757)},
      {20, {0x81}, kAbsent},
      {20, {0x81, 0x20}, kAbsent},
      {20, {0xA0}, kAbsent},
      {20, {0xFD}, kAbsent},
      {29, {0x81, 0x30, 0x81, 0x30}, utf8(0x80)},            // GBK four-byte sequence
      {31, {0x81, 0x30, 0x81, 0x30}, utf8(0x80)},
      {32, {0x80}, utf8(0x20AC)},
      {32, {0x81, 0x35, 0xF4, 0x37}, utf8(0xE7C7)},
      {32, {0x84, 0x31, 0xA4, 0x39}, utf8(0xFFFF)},
      {32, {0x84, 0x31, 0xA5, 0x30}, kAbsent},
      {32, {0x90, 0x30, 0x81, 0x30}, utf8(0x10000)},
      {32, {0xE3, 0x32, 0x9A, 0x35}, utf8(0x10FFFF)},
      {32, {0xE3, 0x32, 0x9A, 0x36}, kAbsent},
      {32, {0x81, 0x30, 0x81}, kAbsent},
      {32, {0x81, 0x30, 0x20, 0x30}, kAbsent},
      {32, {0x81, 0x7F}, kAbsent},
      {32, {0xFF}, kAbsent},
      {32, {0xA1, 0xA1}, utf8(0x3000)},
      {32, {0xA3, 0xA0}, utf8(0x3000)},
      {30, {0x81, 0x41}, utf8(0xAC02)},                      // EUC-KR extended (UHC) pair
      {30, {0xB0, 0xA1}, utf8(0xAC00)},
      {30, {0x80}, kAbsent},
      {30, {0xA1, 0x40}, kAbsent},
      {28, {0x88, 0x62}, utf8(0xCA) + utf8(0x304)},          // Big5 HKSCS pairs
      {28, {0x88, 0x64}, utf8(0xCA) + utf8(0x30C)},
      {28, {0x88, 0xA3}, utf8(0xEA) + utf8(0x304)},
      {28, {0x88, 0xA5}, utf8(0xEA) + utf8(0x30C)},
      {28, {0x87, 0x40}, utf8(0x43F0)},
      {28, {0xA4, 0x40}, utf8(0x4E00)},
      {28, {0x80}, kAbsent},
      {28, {0xA1, 0x80}, kAbsent},
  });
}

// Each ECI that names the converter decodes exactly as its character set.
TEST(Decode, EciNamesCharset) {
  // ECIs 11 and 13 have no row because decode passes their C1 bytes through, which convert does
  // not do for the matching Windows sets. ECIs 29 and 31 share one set.
  const std::vector<std::pair<uint64_t, Charset>> rows = {
      {4, Charset::iso_8859_2},    {5, Charset::iso_8859_3},    {6, Charset::iso_8859_4},
      {7, Charset::iso_8859_5},    {8, Charset::iso_8859_6},    {9, Charset::iso_8859_7},
      {10, Charset::iso_8859_8},   {12, Charset::iso_8859_10},  {15, Charset::iso_8859_13},
      {16, Charset::iso_8859_14},  {17, Charset::iso_8859_15},  {18, Charset::iso_8859_16},
      {20, Charset::shift_jis},    {21, Charset::windows_1250}, {22, Charset::windows_1251},
      {23, Charset::windows_1252}, {24, Charset::windows_1256}, {25, Charset::utf_16be},
      {28, Charset::big5},         {29, Charset::gbk},          {30, Charset::euc_kr},
      {31, Charset::gbk},          {32, Charset::gb18030},      {33, Charset::utf_16le},
  };
  // None of the probes begins with a byte-order mark. With one, decode would leave the ECI's
  // converter and the comparison with convert would no longer hold.
  std::vector<Bytes> probes = {{}, {0x41, 0x42}, {0x82, 0xA0}, {0xA4, 0x40}, {0xB0, 0xA1}, {0x81, 0x41}, {0x00, 0x41}};
  // Adds 128 pairs, some valid and some refused depending on the set. The counter is an int
  // because a uint8_t would wrap after 0xFF and the loop would never end.
  for (int b = 0x80; b <= 0xFF; ++b) probes.push_back({static_cast<uint8_t>(b), 0xA1});
  for (const auto& [eci, charset] : rows) {
    for (const Bytes& probe : probes) {
      // Two absent results compare equal, so refusals have to agree as well as texts.
      EXPECT_EQ(decode(probe, eci), convert(probe, charset)) << "ECI " << eci << ", bytes " << hex(probe);
    }
  }
}

// Code page 437's upper half, row by row from 0x80.
TEST(Decode, CodePage437) {
  // Sixteen characters a row, so row r starts at byte 0x80 + 16 * r: the seventh string opens with
  // byte 0xE0, the alpha. The literals must be compiled as UTF-8, since they are compared with the
  // decoded text byte for byte.
  const char* rows[8] = {
      "ÇüéâäàåçêëèïîìÄÅ", "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ", "áíóúñÑªº¿⌐¬½¼¡«»", "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
      "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀", "αßΓπΣσµτΦΘΩδ∞φε∩", "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
  };
  Bytes all(256);
  std::string expected;
  // Bytes below 0x80 are expected unchanged, control codes included. NUL is kept too, because it
  // is appended as a single char and not as a C string.
  for (int b = 0; b < 0x80; ++b) expected += static_cast<char>(b);
  for (const char* row : rows) expected += row;
  for (int b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
  // ECI 0 and ECI 2 must both select this code page.
  EXPECT_EQ(decode(all, 0), expected);
  EXPECT_EQ(decode(all, 2), expected);
}

// ---- The converter against the WHATWG index files ----

// The shared data directory beside the repository (as laid out for CI), or the one
// named by DRAVIK_SHARED_DIR.
std::optional<std::filesystem::path> index_dir() {
  std::vector<std::filesystem::path> candidates;
  // Tried first, so the variable wins over the directory beside the sources when both hold the
  // data.
  if (const char* env = std::getenv("DRAVIK_SHARED_DIR")) candidates.emplace_back(env);
  candidates.push_back(std::filesystem::path(DRAVIK_SOURCE_DIR) / ".." / "shared");
  for (const auto& base : candidates) {
    auto dir = base / "data" / "whatwg-encoding";
    // One file stands for the whole set. A candidate without it is passed over, but another index
    // missing beside it only shows up later, as a failure in load_index.
    if (std::filesystem::exists(dir / "index-jis0208.txt")) return dir;
  }
  return std::nullopt;
}

// Returns an ordered map, which the tests below need to find the highest pointer and the start of
// the next range. A file that does not open records a failure and gives an empty map, so a caller
// must check for that before using rbegin.
std::map<uint32_t, uint32_t> load_index(const std::filesystem::path& dir, const std::string& name) {
  std::ifstream in(dir / ("index-" + name + ".txt"));
  // A fatal assertion returns without a value and would not compile in a function that has a
  // result, hence EXPECT.
  EXPECT_TRUE(in) << "missing index " << name;
  std::map<uint32_t, uint32_t> index;
  std::string line;
  while (std::getline(in, line)) {
    // These lines hold no pointer and code point; parsed, they would leave cp empty and make stoul
    // throw.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    uint32_t pointer = 0;
    std::string cp;
    // The pointer is decimal and the code point hexadecimal, with or without 0x. Whatever follows
    // them on the line is ignored.
    fields >> pointer >> cp;
    index[pointer] = static_cast<uint32_t>(std::stoul(cp, nullptr, 16));
  }
  return index;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so only when expanded in
// the test body does it end the test. It also declares dir there, as an optional that is known to
// hold a path afterwards.
#define REQUIRE_INDEXES(dir)                                                      \
  auto dir = index_dir();                                                         \
  if (!dir) GTEST_SKIP() << "WHATWG index files not found beside the repository"

TEST(Convert, SingleByteSetsMatchTheirIndexes) {
  REQUIRE_INDEXES(dir);
  // The strings are also parts of file names, since load_index builds its path from them.
  const std::vector<std::pair<std::string, Charset>> sets = {
      {"iso-8859-2", Charset::iso_8859_2},     {"iso-8859-3", Charset::iso_8859_3},
      {"iso-8859-4", Charset::iso_8859_4},     {"iso-8859-5", Charset::iso_8859_5},
      {"iso-8859-6", Charset::iso_8859_6},     {"iso-8859-7", Charset::iso_8859_7},
      {"iso-8859-8", Charset::iso_8859_8},     {"iso-8859-10", Charset::iso_8859_10},
      {"iso-8859-13", Charset::iso_8859_13},   {"iso-8859-14", Charset::iso_8859_14},
      {"iso-8859-15", Charset::iso_8859_15},   {"iso-8859-16", Charset::iso_8859_16},
      {"windows-874", Charset::windows_874},   {"windows-1250", Charset::windows_1250},
      {"windows-1251", Charset::windows_1251}, {"windows-1252", Charset::windows_1252},
      {"windows-1254", Charset::windows_1254}, {"windows-1256", Charset::windows_1256},
  };
  for (const auto& [name, charset] : sets) {
    auto index = load_index(*dir, name);
    ASSERT_FALSE(index.empty()) << name;
    for (int b = 0; b < 256; ++b) {
      Bytes one = {static_cast<uint8_t>(b)};
      std::optional<std::string> want;
      // The index counts from 0x80, so byte 0xA1 is pointer 0x21 and ASCII has no entries. A byte
      // missing from the index leaves want absent: convert must refuse it and not substitute a
      // character.
      if (b < 0x80) {
        want = utf8(b);
      } else if (auto it = index.find(b - 0x80); it != index.end()) {
        want = utf8(it->second);
      }
      EXPECT_EQ(convert(one, charset), want) << name << " byte " << hex(one);
    }
  }
  // ISO-8859-9 and -11 under their ECIs: the Windows index outside the C1 controls.
  for (const auto& [eci, name] : {std::pair<uint64_t, std::string>{11, "windows-1254"}, {13, "windows-874"}}) {
    // Needs no check for an empty map, as both indexes were asserted non-empty in the loop above.
    auto index = load_index(*dir, name);
    for (int b = 0x80; b < 256; ++b) {
      Bytes one = {static_cast<uint8_t>(b)};
      std::optional<std::string> want;
      // Tested before the lookup because the Windows indexes have entries in this range. Byte 0x80
      // is the euro sign there, but under these ECIs it must give U+0080.
      if (b <= 0x9F) {
        want = utf8(b);
      } else if (auto it = index.find(b - 0x80); it != index.end()) {
        want = utf8(it->second);
      }
      EXPECT_EQ(decode(one, eci), want) << "ECI " << eci << " byte " << hex(one);
    }
  }
}

// Every pointer of a double-byte set, as its byte pair: the index entry's code point,
// or absent where the index has none.
struct DoubleByte {
  std::string name;
  // Sets that share one index and must decode its pairs alike.
  std::vector<Charset> charsets;
  // An exclusive limit: lead bytes times trail bytes. Pointers without an index entry are tried as
  // well, so a pair accepted by mistake is noticed.
  uint32_t pointers;                        // every pointer the decoder can form
  // The inverse of the decoder's pointer arithmetic, for values below the limit above.
  Bytes (*bytes_of)(uint32_t pointer);
  // Absent here means that the index decides, not that the pair must be refused.
  std::optional<std::string> (*special)(uint32_t pointer);  // pointers decoded outside the index
};

// Both bytes have a gap. Leads jump from 0x9F to 0xE0 at 31, and trails skip 0x7F: 62 gives 0x7E
// and 63 gives 0x80. Pointer 8836 is lead 47 and trail 0, so F0 40.
Bytes shift_jis_bytes(uint32_t p) {
  uint32_t lead = p / 188, trail = p % 188;
  return {static_cast<uint8_t>(lead + (lead < 0x1F ? 0x81 : 0xC1)), static_cast<uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x41))};
}
// Trails run from 0x41 to 0xFE without a gap: pointer 9026 = 47 * 190 + 96 gives B0 A1.
Bytes euc_kr_bytes(uint32_t p) { return {static_cast<uint8_t>(p / 190 + 0x81), static_cast<uint8_t>(p % 190 + 0x41)}; }
// As many trails as EUC-KR, but they start at 0x40 and skip 0x7F, so the last one, 189, is still
// 0xFE.
Bytes gb18030_bytes(uint32_t p) {
  uint32_t trail = p % 190;
  return {static_cast<uint8_t>(p / 190 + 0x81), static_cast<uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x41))};
}
// The 157 trails are 0x40 to 0x7E and then 0xA1 to 0xFE. Pointer 1133 = 7 * 157 + 34 gives 88 62,
// and 1164, with trail 65, gives 88 A3.
Bytes big5_bytes(uint32_t p) {
  uint32_t trail = p % 157;
  return {static_cast<uint8_t>(p / 157 + 0x81), static_cast<uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x62))};
}
std::optional<std::string> shift_jis_special(uint32_t p) {
  // Ten leads of 188 trails map in a straight line to U+E000 up to U+E757; the last is 0xE000 +
  // 1879.
  if (p >= 8836 && p <= 10715) return utf8(0xE000 - 8836 + p);  // user-defined rows
  return std::nullopt;
}
std::optional<std::string> big5_special(uint32_t p) {
  // These four pairs decode to a letter and a combining mark. An index line holds one code point
  // per pointer, so it cannot express them.
  switch (p) {
    case 1133: return utf8(0xCA) + utf8(0x304);
    case 1135: return utf8(0xCA) + utf8(0x30C);
    case 1164: return utf8(0xEA) + utf8(0x304);
    case 1166: return utf8(0xEA) + utf8(0x30C);
    default: return std::nullopt;
  }
}
std::optional<std::string> none_special(uint32_t) { return std::nullopt; }

TEST(Convert, DoubleByteSetsMatchTheirIndexes) {
  REQUIRE_INDEXES(dir);
  // Shift_JIS has 31 leads from 0x81 to 0x9F and 29 from 0xE0 to 0xFC, hence 60; the other sets
  // have 126, from 0x81 to 0xFE.
  const std::vector<DoubleByte> sets = {
      {"jis0208", {Charset::shift_jis}, 60 * 188, shift_jis_bytes, shift_jis_special},
      {"euc-kr", {Charset::euc_kr}, 126 * 190, euc_kr_bytes, none_special},
      {"gb18030", {Charset::gb18030, Charset::gbk}, 126 * 190, gb18030_bytes, none_special},
      {"big5", {Charset::big5}, 126 * 157, big5_bytes, big5_special},
  };
  for (const DoubleByte& set : sets) {
    auto index = load_index(*dir, set.name);
    ASSERT_FALSE(index.empty()) << set.name;
    // If the index held a higher pointer than the loop reaches, its last entries would go untested
    // without a word. rbegin needs the check for an empty map before it.
    ASSERT_LT(index.rbegin()->first, set.pointers) << set.name;
    for (uint32_t p = 0; p < set.pointers; ++p) {
      Bytes pair = set.bytes_of(p);
      // The special result comes first and the index is asked only when there is none.
      std::optional<std::string> want = set.special(p);
      if (!want) {
        if (auto it = index.find(p); it != index.end()) want = utf8(it->second);
      }
      for (Charset charset : set.charsets) {
        std::optional<std::string> got = convert(pair, charset);
        // Reports mismatches only and carries on, so one run lists all the pairs that differ.
        if (got != want) {
          ADD_FAILURE() << set.name << " pointer " << p << " bytes " << hex(pair) << ": got " << show(got)
                        << ", want " << show(want);
        }
      }
    }
  }
}

// Four-byte gb18030 sequences: the first and last pointer of every range, the
// special pointer and the limits of the two decodable spans.
TEST(Convert, Gb18030RangesMatchTheirIndex) {
  REQUIRE_INDEXES(dir);
  auto ranges = load_index(*dir, "gb18030-ranges");
  ASSERT_FALSE(ranges.empty());
  // Splits a pointer into digits of base 10, 126, 10 and the rest, the reverse of the decoder's
  // sum: 7457 gives 0, 5, 115 and 7, so 81 35 F4 37.
  auto four = [](uint32_t p) {
    return Bytes{static_cast<uint8_t>(p / 12600 + 0x81), static_cast<uint8_t>(p / 1260 % 10 + 0x30),
                 static_cast<uint8_t>(p / 10 % 126 + 0x81), static_cast<uint8_t>(p % 10 + 0x30)};
  };
  auto check = [&](uint32_t p, std::optional<std::string> want) {
    // GBK must accept the four-byte sequences just as gb18030 does.
    for (Charset charset : {Charset::gb18030, Charset::gbk}) {
      EXPECT_EQ(convert(four(p), charset), want) << "pointer " << p << " bytes " << hex(four(p));
    }
  };
  for (auto it = ranges.begin(); it != ranges.end(); ++it) {
    auto next = std::next(it);
    uint32_t limit = it->first <= 39419 ? 39419 : 1237575;  // the BMP span, the supplementary span
    // A range ends just before the next one starts, unless the next lies beyond the span or there
    // is none; then the span's limit ends it. The range from 189000 ends at 1237575, which gives
    // 0x10000 + 1048575 = U+10FFFF.
    uint32_t last = next != ranges.end() && next->first <= limit ? next->first - 1 : limit;
    // Pointer 7457 does not follow its range, so it is left out as a first or last pointer and
    // checked on its own below.
    if (it->first != 7457) check(it->first, utf8(it->second));
    if (last != 7457) check(last, utf8(it->second + last - it->first));
  }
  check(7457, utf8(0xE7C7));
  check(39419, utf8(0xFFFF));
  // Pointers 39420 to 188999 lie between the two spans and must be refused; both ends of that gap
  // are tried.
  check(39420, std::nullopt);
  check(188999, std::nullopt);
  check(189000, utf8(0x10000));
  check(1237575, utf8(0x10FFFF));
  check(1237576, std::nullopt);
}

// ---- Linking: no iconv, nothing that opens files or reads the environment ----

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // A pipe that cannot be opened gives empty output and no failure here, so callers must check
  // that they got something.
  if (!pipe) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // Closed after reading to the end, as the command's exit status is only known then. A non-zero
  // status is a failure, but the output is still returned.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

TEST(Linking, LibrariesImportNoIconv) {
  for (const char* lib : {DRAVIK_LIB_VERY_HIGH, DRAVIK_LIB_HIGH, DRAVIK_LIB_MEDIUM, DRAVIK_LIB_LOW}) {
    std::string undefined = run(std::string("nm -D --undefined-only '") + lib + "'");
    // Without this check, an empty listing would let the search for iconv pass with nothing
    // examined.
    EXPECT_FALSE(undefined.empty()) << lib << ": nm listed nothing";
    EXPECT_EQ(undefined.find("iconv"), std::string::npos) << lib << " imports iconv:\n" << undefined;
  }
}

TEST(Linking, DecodingCallsNoFileOrEnvironmentFunction) {
  // The static archive is expected in the same directory as this library.
  auto archive = std::filesystem::path(DRAVIK_LIB_VERY_HIGH).parent_path() / "libdravik_multiformat.a";
  ASSERT_TRUE(std::filesystem::exists(archive)) << archive;
  // The -A option puts the archive and member name on each line, which the filter below depends
  // on.
  std::string listing = run("nm -A --undefined-only '" + archive.string() + "'");
  std::istringstream lines(listing);
  std::string line;
  size_t encoding_lines = 0;
  const std::vector<std::string> forbidden = {"open",   "open64", "openat", "openat64", "fopen",  "fopen64",
                                              "getenv", "secure_getenv", "dlopen", "mmap", "mmap64", "read"};
  while (std::getline(lines, line)) {
    if (line.find(":encoding") == std::string::npos) continue;  // members encoding*.cpp.o
    ++encoding_lines;
    // The symbol is the last field of an nm line.
    std::string symbol = line.substr(line.find_last_of(' ') + 1);
    EXPECT_EQ(symbol.find("iconv"), std::string::npos) << line;
    // Compared as whole names: a search for "read" or "open" within the symbol would also hit
    // unrelated functions.
    EXPECT_EQ(std::find(forbidden.begin(), forbidden.end(), symbol), forbidden.end()) << line;
  }
  // Guards against a renamed member, with which the loop would skip every line and the test would
  // pass.
  EXPECT_GT(encoding_lines, 0u) << "no encoding member found in " << archive;
}

}  // namespace
