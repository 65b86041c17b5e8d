// QR Code decoding from module matrices (libzint renders of every version and level,
// damaged codewords, bad sizes) and segment parsing from hand-built bit streams.
#include <gtest/gtest.h>
#include <zint.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "multiformat/qr.h"
#include "support/zint.h"

namespace {

namespace qr = barcode_multiformat::qr;
using Bytes = std::vector<uint8_t>;

// The level counts from 1 (L) to 4 (H) as libzint does, one more than the index into QR_EC_BLOCKS.
// Version 0 leaves the choice of size to libzint. The result is empty when the data cannot be
// encoded as asked.
std::optional<dravik_test::ZintSymbol> render(std::string_view data, int version, int zint_level, int input_mode = 0) {
  dravik_test::ZintOptions o;
  o.option_1 = zint_level;
  o.option_2 = version;
  o.input_mode = input_mode;
  return dravik_test::zint_encode(BARCODE_QRCODE, data, o);
}

std::optional<qr::Payload> decode(const dravik_test::ModuleMatrix& m) {
  return qr::decode_matrix(m.dark, size_t(m.rows));
}

// Codewords left for data once the check codewords of each block are taken off; level is 0 (L) to
// 3 (H). The division by 8 drops trailing cells that fill no codeword. Version 2-H: 44 - 1 × 28 =
// 16.
size_t data_codewords(unsigned version, unsigned level) {
  const size_t total = qr::cached_layout(version).size() / 8;
  return total - qr::QR_EC_BLOCKS.blocks[level][version] * qr::QR_EC_BLOCKS.check_codewords[level][version];
}

// Every (version, level) pair filled close to capacity with a byte segment decodes
// without a single correction: the block table, the layouts and the de-interleaving
// agree with an independent encoder.
TEST(QrDecode, AllVersionsAndLevelsOfLibzint) {
  for (unsigned version = 1; version <= 40; ++version) {
    for (unsigned level = 0; level < 4; ++level) {
      std::string text;
      // Three codewords are kept back for the segment header: 4 mode bits plus a count of 8 bits
      // up to version 9 or 16 bits from version 10, so at most 20 bits. The smallest case, version
      // 1-H with 9 data codewords, still gets 6 characters.
      const size_t length = data_codewords(version, level) - 3;
      // Lower-case letters are outside the alphanumeric set, which keeps libzint in byte mode, the
      // mode the length was computed for.
      for (size_t i = 0; i < length; ++i) text.push_back(char('a' + (i * 7 + version + level) % 26));
      const auto s = render(text, int(version), int(level) + 1);
      ASSERT_TRUE(s) << "v" << version << " level " << level;
      ASSERT_EQ(size_t(s->matrix.rows), qr::size_of_version(version));
      const auto p = decode(s->matrix);
      ASSERT_TRUE(p) << "v" << version << " level " << level;
      // Zero matters as much as the text: error correction could hide a few misplaced modules or a
      // wrong table entry, and the text would still match.
      EXPECT_EQ(p->corrected, 0u);
      EXPECT_EQ(p->text, text);
      EXPECT_EQ(p->bytes, Bytes(text.begin(), text.end()));
      EXPECT_FALSE(p->gs1);
      EXPECT_FALSE(p->structured_append);
      EXPECT_FALSE(p->reader_initialization);
    }
  }
}

// Flips one module of each of the first `count` codewords (spread over the symbol).
dravik_test::ModuleMatrix damage(dravik_test::ModuleMatrix m, unsigned version, size_t count) {
  const auto& cells = qr::cached_layout(version);
  for (size_t i = 0; i < count; ++i) {
    // Steps of three give codewords 1, 4, 7 and so on, with a different bit in each of eight
    // neighbours. No codeword is hit twice, so count is also the number of wrong codewords.
    // Nothing checks the range: version 1 has 26 codewords, so count may be at most 9 there.
    const size_t codeword = i * 3 + 1;
    const size_t p = cells[8 * codeword + i % 8].position;
    m.dark[p] ^= 1;
  }
  return m;
}

TEST(QrDecode, CorrectedCodewordsAreCounted) {
  const auto s = render("HELLO 1-M", 1, 2);
  ASSERT_TRUE(s);
  // Version 1-M has 10 check codewords in its single block, enough to correct 10 / 2 = 5 wrong
  // ones. Five is therefore the last count that reads, and six is refused below.
  for (size_t wrong : {3, 5}) {
    const auto p = decode(damage(s->matrix, 1, wrong));
    ASSERT_TRUE(p) << wrong;
    EXPECT_EQ(p->corrected, wrong);
    EXPECT_EQ(p->text, "HELLO 1-M");
  }
  EXPECT_FALSE(decode(damage(s->matrix, 1, 6)));
  // Version 40-H: damage spread over many of its 81 blocks is summed.
  std::string long_text(1200, 'x');
  const auto big = render(long_text, 40, 4);
  ASSERT_TRUE(big);
  // The layout follows placement order, where data codewords of the 81 blocks alternate. A step of
  // 3 lands in 27 of these blocks, so 200 wrong codewords mean at most 8 in one block, within the
  // 15 that its 30 check codewords can correct.
  const auto p = decode(damage(big->matrix, 40, 200));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->corrected, 200u);
  EXPECT_EQ(p->text, long_text);
}

TEST(QrDecode, SizesAndOrientation) {
  const auto s = render("SIZE", 1, 1);
  ASSERT_TRUE(s);
  ASSERT_TRUE(decode(s->matrix));
  // One module short of the 21 × 21 = 441 that the size promises.
  EXPECT_FALSE(qr::decode_matrix(Bytes(s->matrix.dark.begin(), s->matrix.dark.end() - 1), 21));
  // Sizes run 21, 25, 29 and so on (4 × version + 17), so 23 falls between versions 1 and 2.
  EXPECT_FALSE(qr::decode_matrix(Bytes(23 * 23, 0), 23));
  // 181 would be version 41, one step past the largest size, 177.
  EXPECT_FALSE(qr::decode_matrix(Bytes(181 * 181, 0), 181));
  EXPECT_FALSE(qr::decode_matrix(Bytes(3, 0), 0));
  // A mirror-image print is the transpose of the matrix: the caller transposes back.
  const auto mirrored = s->matrix.transposed();
  EXPECT_FALSE(decode(mirrored));
  const auto p = decode(mirrored.transposed());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "SIZE");
}

TEST(QrDecode, UnknownModulesAreErasures) {
  // Version 2 (one block of 44 codewords; 10, 16, 22, 28 check codewords for L to H)
  // with its rightmost columns or lowest rows unknown, as beyond a frame edge: the
  // codewords holding an unknown module are erased, and the symbol reads while they are
  // at most the check codewords less two, from the format copy around the top-left
  // finder. The same modules wrong instead of unknown cost twice as much.
  const std::string text = "ERASED";
  for (int level = 1; level <= 4; ++level) {
    const auto s = render(text, 2, level);
    ASSERT_TRUE(s);
    const size_t n = 25, e = qr::QR_EC_BLOCKS.check_codewords[size_t(level - 1)][2];
    for (const bool rows : {false, true}) {
      for (size_t cut = 1; cut <= 8; ++cut) {
        SCOPED_TRACE("level " + std::to_string(level) + (rows ? ", rows " : ", columns ") + std::to_string(cut));
        // Modules are stored row by row, so i / n is the row and i % n the column.
        auto beyond = [&](size_t i) { return (rows ? i / n : i % n) >= n - cut; };
        Bytes unknown = s->matrix.dark, flipped = s->matrix.dark;
        for (size_t i = 0; i < n * n; ++i) {
          if (!beyond(i)) continue;
          unknown[i] = qr::kOutsideModule;
          // The same cells are made wrong here instead of unknown, so both matrices differ from
          // the symbol in the same codewords.
          flipped[i] ^= 1;
        }
        // A set, because a codeword with several unknown modules is still one erasure. The loop
        // bound leaves out trailing cells that belong to no whole codeword.
        std::set<size_t> erased;
        const auto& cells = qr::cached_layout(2);
        for (size_t c = 0; c < cells.size() / 8 * 8; ++c)
          if (beyond(cells[c].position)) erased.insert(c / 8);
        const auto p = qr::decode_matrix(unknown, n);
        // At level L, e is 10, so 8 erased codewords still read and 9 do not; at H, e is 28 and
        // the limit is 26.
        ASSERT_EQ(bool(p), erased.size() + 2 <= e) << erased.size() << " erased";
        if (p) EXPECT_EQ(p->text, text);
        // Correcting an error at an unknown place takes two check codewords. At level L, 6 to 8
        // affected codewords therefore read when marked unknown but exceed the 10 / 2 = 5
        // correctable when flipped.
        if (erased.size() > e / 2 && p) EXPECT_FALSE(qr::decode_matrix(flipped, n));
      }
    }
  }
  // With a module of both format copies unknown there is no format to read.
  const auto s = render(text, 2, 4);
  ASSERT_TRUE(s);
  Bytes both = s->matrix.dark;
  both[8 * 25 + 0] = qr::kOutsideModule;   // copy 1, bit 14
  both[8 * 25 + 24] = qr::kOutsideModule;  // copy 2, bit 0
  EXPECT_FALSE(qr::decode_matrix(both, 25));
  // With copy 1 whole again its format is enough, although copy 2 still has an unknown module.
  // Both cells hold format bits rather than data, so no codeword is erased.
  both[8 * 25 + 0] = s->matrix.dark[8 * 25 + 0];
  const auto p = qr::decode_matrix(both, 25);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, text);
}

TEST(QrDecode, LibzintModesEciGs1AndStructuredAppend) {
  const auto kanji = render("漢字テスト", 0, 2, UNICODE_MODE);
  ASSERT_TRUE(kanji);
  auto p = decode(kanji->matrix);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "漢字テスト");

  dravik_test::ZintOptions eci;
  eci.input_mode = UNICODE_MODE;
  // ECI 26 declares UTF-8, so the decoder need not guess the character set of the bytes.
  eci.eci = 26;
  const auto utf8 = dravik_test::zint_encode(BARCODE_QRCODE, "Grüße €", eci);
  ASSERT_TRUE(utf8);
  p = decode(utf8->matrix);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "Grüße €");

  const auto gs1 = render("[01]09501101530003[10]AB-12", 0, 2, GS1_MODE);
  ASSERT_TRUE(gs1);
  p = decode(gs1->matrix);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->gs1);
  // The brackets only mark the application identifiers in libzint's input and are not encoded. No
  // separator appears because 01 has a fixed length and 10 comes last.
  EXPECT_EQ(p->text, "0109501101530003" "10AB-12");

  dravik_test::ZintOptions sa;
  sa.structapp_index = 2;
  sa.structapp_count = 3;
  const auto part = dravik_test::zint_encode(BARCODE_QRCODE, "PART TWO", sa);
  ASSERT_TRUE(part);
  p = decode(part->matrix);
  ASSERT_TRUE(p);
  // Must stop the test on failure, since the optional is dereferenced in the lines below.
  ASSERT_TRUE(p->structured_append);
  EXPECT_EQ(p->structured_append->index, 2u);
  EXPECT_EQ(p->structured_append->count, 3u);
  EXPECT_TRUE(p->structured_append->parity);
  EXPECT_FALSE(p->structured_append->id);
  EXPECT_EQ(p->text, "PART TWO");
}

// Builds a bit stream most significant bit first, padded with zeros to whole bytes.
struct Bits {
  std::vector<bool> bits;
  // Appends the low count bits of value, highest first, and returns the stream so that fields can
  // be chained. put(4, 10) adds 0000000100. Counting down with i-- > 0 ends correctly for an
  // unsigned i, and a count of 0 adds nothing.
  Bits& put(uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) bits.push_back((value >> i) & 1);
    return *this;
  }
  Bytes bytes() const {
    // Rounds up to whole bytes: 18 bits take 3 bytes, the last 6 bits staying zero.
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
  }
};

// The version matters because it sets the width of the count fields. When bytes is empty the
// stream must be rejected and the remaining expectations are not looked at; gs1 is compared with
// the parser's fnc1.
struct SegmentCase {
  const char* name;
  Bits stream;
  unsigned version;
  std::optional<Bytes> bytes;  // nothing: rejected
  std::string text = {};
  bool gs1 = false;
};

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Three digits take 10 bits, two take 7 and one takes 4, so 1000 and a lone 10 are out of range.
// An alphanumeric pair is first × 45 + second, at most 44 × 45 + 44 = 2024. With A = 10 and % =
// 38, "A%" is 488. Under FNC1 a doubled % stands for one %, and a single % becomes the separator
// 0x1D.
TEST(QrSegments, HandBuiltStreams) {
  // Kanji values split by 0xC0: 0x1740 is 31 × 192 + 0, and 0x1F00 + 0xC140 gives 0xE040. Hanzi
  // values split by 96: 957 is 9 × 96 + 93, giving 0xA1 + 9 = 0xAA and 0xA1 + 93 = 0xFE. From 960
  // on the first byte starts from 0xA6 instead, so 10 gives 0xB0.
  const SegmentCase cases[] = {
      {"numeric 4 digits", Bits().put(1, 4).put(4, 10).put(123, 10).put(4, 4), 1, b("1234"), "1234"},
      {"numeric leading zeros", Bits().put(1, 4).put(3, 10).put(7, 10), 1, b("007"), "007"},
      {"numeric 999", Bits().put(1, 4).put(3, 10).put(999, 10), 1, b("999"), "999"},
      {"numeric 1000", Bits().put(1, 4).put(3, 10).put(1000, 10), 1, std::nullopt},
      {"numeric one digit 10", Bits().put(1, 4).put(1, 10).put(10, 4), 1, std::nullopt},
      {"alphanumeric plain", Bits().put(2, 4).put(6, 9).put(10 * 45 + 38, 11).put(38 * 45 + 11, 11).put(38 * 45 + 12, 11), 1,
       b("A%%B%C"), "A%%B%C"},
      {"alphanumeric under FNC1", Bits().put(5, 4).put(2, 4).put(6, 9).put(10 * 45 + 38, 11).put(38 * 45 + 11, 11).put(38 * 45 + 12, 11),
       1, Bytes{'A', '%', 'B', 0x1D, 'C'}, "A%B\x1D" "C", true},
      {"alphanumeric pair 2025", Bits().put(2, 4).put(2, 9).put(2025, 11), 1, std::nullopt},
      {"alphanumeric single 45", Bits().put(2, 4).put(1, 9).put(45, 6), 1, std::nullopt},
      {"FNC1 second position", Bits().put(9, 4).put(37, 8).put(4, 4).put(1, 8).put('x', 8), 1, b("x"), "x", true},
      {"byte count 8 bits at v9", Bits().put(4, 4).put(1, 8).put('q', 8), 9, b("q"), "q"},
      {"byte count 16 bits at v10", Bits().put(4, 4).put(1, 16).put('q', 8), 10, b("q"), "q"},
      {"alphanumeric 11 bits at v26", Bits().put(2, 4).put(1, 11).put(10, 6), 26, b("A"), "A"},
      {"alphanumeric 13 bits at v27", Bits().put(2, 4).put(1, 13).put(10, 6), 27, b("A"), "A"},
      {"Kanji 0", Bits().put(8, 4).put(1, 8).put(0, 13), 1, Bytes{0x81, 0x40}, "\u3000"},
      {"Kanji 0x1740", Bits().put(8, 4).put(1, 8).put(0x1740, 13), 1, Bytes{0xE0, 0x40}, "\u6F3E"},
      {"Hanzi 0", Bits().put(13, 4).put(1, 4).put(1, 8).put(0, 13), 1, Bytes{0xA1, 0xA1}, "\u3000"},
      {"Hanzi 384", Bits().put(13, 4).put(1, 4).put(1, 8).put(384, 13), 1, Bytes{0xA5, 0xA1}, "\u30A1"},
      {"Hanzi 957", Bits().put(13, 4).put(1, 4).put(1, 8).put(957, 13), 1, Bytes{0xAA, 0xFE}, "\uE05D"},
      {"Hanzi 960", Bits().put(13, 4).put(1, 4).put(1, 8).put(960, 13), 1, Bytes{0xB0, 0xA1}, "\u554A"},
      {"Hanzi other subset", Bits().put(13, 4).put(2, 4).put(1, 8).put(0, 13), 1, std::nullopt},
      {"ECI 26 valid UTF-8", Bits().put(7, 4).put(26, 8).put(4, 4).put(2, 8).put(0xC3, 8).put(0xA9, 8), 1, Bytes{0xC3, 0xA9}, "é"},
      {"ECI 26 invalid UTF-8", Bits().put(7, 4).put(26, 8).put(4, 4).put(1, 8).put(0xFF, 8), 1, std::nullopt},
      {"ECI 3 two-byte form", Bits().put(7, 4).put(0x80, 8).put(3, 8).put(4, 4).put(1, 8).put(0xE9, 8), 1, Bytes{0xE9}, "é"},
      {"ECI 999999", Bits().put(7, 4).put(0xC0 | (999999 >> 16), 8).put(999999 & 0xFFFF, 16).put(4, 4).put(1, 8).put('a', 8), 1,
       std::nullopt},
      {"ECI 111 prefix", Bits().put(7, 4).put(0xE0, 8).put(4, 4).put(1, 8).put('a', 8), 1, std::nullopt},
      {"byte without ECI guesses", Bits().put(4, 4).put(2, 8).put(0x82, 8).put(0xA0, 8), 1, Bytes{0x82, 0xA0}, "\u3042"},
      {"terminator only", Bits().put(0, 4), 1, std::nullopt},
      {"ECI only", Bits().put(7, 4).put(26, 8).put(0, 4), 1, std::nullopt},
      {"unsupported mode 0110", Bits().put(6, 4).put(0, 12), 1, std::nullopt},
      {"bits after terminator ignored", Bits().put(4, 4).put(1, 8).put('z', 8).put(0, 4).put(6, 4), 1, b("z"), "z"},
      {"trailing bits ignored", Bits().put(1, 4).put(2, 10).put(42, 7).put(5, 3), 1, b("42"), "42"},
      {"count beyond the data", Bits().put(4, 4).put(3, 8).put('z', 8), 1, std::nullopt},
      {"structured append after bytes", Bits().put(4, 4).put(1, 8).put('z', 8).put(3, 4).put(0x23, 8).put(0x5A, 8), 1, std::nullopt},
      {"structured append position beyond count", Bits().put(3, 4).put(4, 4).put(3, 4).put(0, 8).put(4, 4).put(1, 8).put('z', 8), 1,
       std::nullopt},
      {"two structured append headers", Bits().put(3, 4).put(0x12, 8).put(0, 8).put(3, 4).put(0x12, 8).put(0, 8).put(4, 4).put(1, 8).put('z', 8),
       1, std::nullopt},
  };
  for (const SegmentCase& c : cases) {
    const auto r = qr::parse(c.stream.bytes(), c.version);
    // Compares acceptance first, so the dereference of c.bytes below is reached just for streams
    // that are expected to parse.
    ASSERT_EQ(r.has_value(), c.bytes.has_value()) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->bytes, *c.bytes) << c.name;
    EXPECT_EQ(r->text, c.text) << c.name;
    EXPECT_EQ(r->fnc1, c.gs1) << c.name;
  }
  // No bytes at all are rejected too, like a stream with nothing but a terminator.
  EXPECT_FALSE(qr::parse({}, 1));
}

TEST(QrSegments, StructuredAppendHeader) {
  // Position and count are stored less one: 2 and 3 in the stream mean symbol 3 of 4. The next 8
  // bits are the parity, and a data segment must follow for the stream to be accepted.
  const auto r = qr::parse(Bits().put(3, 4).put(2, 4).put(3, 4).put(0x5A, 8).put(4, 4).put(1, 8).put('z', 8).bytes(), 1);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->structured_append);
  EXPECT_EQ(*r->structured_append, (barcode_multiformat::StructuredAppend{3, 4, std::nullopt, uint8_t{0x5A}}));
}

}  // namespace
