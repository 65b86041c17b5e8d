/*
 * Builds a repeatable set of grey images, scans them through the library's C entry points and
 * reduces each result document to one line of a digest file. Images are either zint symbols drawn
 * by symbol_frame or PNG photos, and both are picked by place modulo a shard count, so the parts
 * together make up the whole group. scan_digest and wide_digest differ in the scan call they make
 * and share result_digest, which takes the JSON, drops its timing members and hashes the rest. The
 * order of the symbol and variant tables fixes noise seeds and shards, so reordering them can
 * change recorded digests.
 */
#include "support/golden_corpus.h"

#include <zint.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include <stb/stb_image.h>

#include "include/dravik.h"
#include "support/scan_fixtures.h"

namespace dravik_test::golden {
namespace {

namespace fs = std::filesystem;

// The name becomes part of the image name, which is a field of a whitespace-separated digest line,
// so it must hold no space.
struct Symbol {
  const char* name;
  int symbology;
  const char* data;
  // Stays 0 except for rows whose data is written with bracketed GS1 identifiers, which pass
  // GS1_MODE.
  int input_mode = 0;
  int option_2 = 0;
};

// Every linear symbology the multi-format pass reads, with an EAN-13 add-on.
const Symbol kSymbols[] = {
    {"ean13", BARCODE_EANX, "590123412345"},
    {"ean13addon", BARCODE_EANX, "590123412345+12"},
    {"upca", BARCODE_UPCA, "72527273070"},
    {"ean8", BARCODE_EANX, "9638507"},
    {"upce", BARCODE_UPCE, "0425261"},
    {"code128", BARCODE_CODE128, "ABC-1234"},
    {"code39", BARCODE_CODE39, "CODE39"},
    {"code93", BARCODE_CODE93, "TEST93"},
    {"codabar", BARCODE_CODABAR, "A123456B"},
    {"itf", BARCODE_C25INTER, "12345678"},
    {"databar", BARCODE_DBAR_OMN, "2001234567890"},
    {"databarstacked", BARCODE_DBAR_STK, "2001234567890"},
    {"databarexp", BARCODE_DBAR_EXP, "[01]98898765432106[15]991231", GS1_MODE},
    {"databarexpstacked", BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", GS1_MODE, 2},
};

// variants() fills this by position, and four neighbouring fields are doubles, so a changed field
// order would still compile. The first "small" row reads as 2.5 pixels a module, 0 degrees, blur
// 0.6 and noise 3.
struct Variant {
  const char* name;
  uint32_t width, height;
  double px_per_module, degrees, blur, noise;
};

// Render variants of each group; every symbol is drawn in each variant of its group.
std::vector<Variant> variants(const std::string& group) {
  // Three variants of 14 symbols make 42 images here; the other render groups have one variant and
  // so 14 images each.
  if (group == "small") {
    return {{"upright", 640, 480, 2.5, 0.0, 0.6, 3.0},
            {"tilted", 640, 480, 3.0, 17.0, 0.8, 3.0},
            {"steep", 480, 480, 2.0, -72.0, 0.5, 2.0}};
  }
  if (group == "frames") return {{"rotated", 1280, 720, 3.0, 30.0, 0.7, 4.0}};
  if (group == "large") return {{"upright", 1920, 1080, 4.0, -8.0, 1.0, 4.0}};
  if (group == "noise") return {{"grainy", 640, 480, 3.0, 8.0, 1.2, 24.0}};
  // An unknown group has no variants, so images() returns an empty list for it and reports no
  // error.
  return {};
}

// The development photos, in name order.
std::vector<CorpusImage> photos(const std::string& dir, uint32_t shard, uint32_t shards) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".png") files.push_back(entry.path());
  }
  // Directory iteration has no specified order; without the sort a photo's place, and so its
  // shard, could differ between machines.
  std::sort(files.begin(), files.end());
  std::vector<CorpusImage> out;
  for (size_t k = 0; k < files.size(); ++k) {
    // The place is counted before decoding, so a file that fails to load moves no other photo to
    // another shard. With 4 shards, shard 1 takes files 1, 5, 9 and so on.
    if (k % shards != shard) continue;
    const fs::path& file = files[k];
    int w = 0, h = 0, channels = 0;
    // The final 1 makes stb_image deliver one grey byte a pixel whatever the file holds;
    // `channels` receives the file's own count and is not used further.
    unsigned char* pixels = stbi_load(file.c_str(), &w, &h, &channels, 1);
    if (!pixels) continue;
    CorpusImage image;
    // Relative to the folder and with forward slashes, so the name does not depend on where the
    // photos lie.
    image.name = "photos/" + fs::relative(file, dir).generic_string();
    image.width = uint32_t(w);
    image.height = uint32_t(h);
    image.grey.assign(pixels, pixels + size_t(w) * size_t(h));
    stbi_image_free(pixels);
    out.push_back(std::move(image));
  }
  return out;
}

// FNV-1a over the bytes, as 16 hex digits.
std::string fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  // The bytes must be unsigned: a negative char would be sign-extended and flip the upper bits of
  // the hash as well.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// Walks the document depth first and edits it in place. Erasing a key that is absent does nothing,
// and the erasures come before the loop over the members, so they cannot invalidate its iterators.
void strip_timing(nlohmann::json& v) {
  if (v.is_object()) {
    v.erase("elapsedMs");
    v.erase("extraMs");
    v.erase("ms");
    for (auto& member : v) strip_timing(member);
  } else if (v.is_array()) {
    for (auto& element : v) strip_timing(element);
  }
}

}  // namespace

const std::vector<std::string>& groups() {
  static const std::vector<std::string> g = {"small", "frames", "large", "noise", "photos"};
  return g;
}

const std::vector<uint32_t>& option_words() {
  static const std::vector<uint32_t> o = {0, DRAVIK_OPT_READ_ADDONS};
  return o;
}

uint32_t format_mask() { return DRAVIK_FORMAT_ALL; }

std::optional<std::string> photos_dir() {
  std::vector<fs::path> candidates;
  // A variable set to an empty string counts as unset. A folder named here that has no truth.jsonl
  // is passed over, and the folders near the source tree are tried next.
  if (const char* env = std::getenv("DRAVIK_PHOTOS"); env && *env) candidates.emplace_back(env);
  const fs::path source = DRAVIK_SOURCE_DIR;
  candidates.push_back(source / ".." / "shared" / "data" / "photos");
  candidates.push_back(source / ".." / ".." / "shared" / "data" / "photos");
  for (const fs::path& dir : candidates) {
    // With an error code, a missing or unreadable path counts as no match instead of throwing.
    std::error_code ec;
    if (fs::is_regular_file(dir / "truth.jsonl", ec)) return fs::weakly_canonical(dir, ec).string();
  }
  return std::nullopt;
}

// Changing a count only redistributes the images, as names and seeds do not depend on it. The 14
// images of "large" fall into parts of 3, 3, 3, 3 and 2.
uint32_t shard_count(const std::string& group) {
  if (group == "large") return 5;
  if (group == "photos" || group == "frames" || group == "small") return 4;
  return 2;
}

std::vector<CorpusImage> images(const std::string& group, const std::optional<std::string>& photos_folder,
                                uint32_t shard, uint32_t shards) {
  // Zero shards would mean a modulo by zero below.
  shards = std::max(shards, 1u);
  if (group == "photos") return photos_folder ? photos(*photos_folder, shard, shards) : std::vector<CorpusImage>{};
  std::vector<CorpusImage> out;
  uint32_t seed = 1;
  size_t place = 0;
  for (const Variant& v : variants(group)) {
    for (const Symbol& s : kSymbols) {
      // `place` runs on across the variants, and a skipped image still uses up its seed, so the
      // seed is its place plus 1 in every split. With 4 shards, shard 1 skips place 0 and draws
      // place 1 with seed 2, just as an unsplit run does.
      if (place++ % shards != shard) {
        ++seed;
        continue;
      }
      FrameStyle style;
      style.width = v.width;
      style.height = v.height;
      style.px_per_module = v.px_per_module;
      style.degrees = v.degrees;
      style.blur = v.blur;
      style.noise = v.noise;
      style.seed = seed++;
      ZintOptions options;
      options.input_mode = s.input_mode;
      options.option_2 = s.option_2;
      auto frame = symbol_frame(s.symbology, s.data, style, options);
      CorpusImage image;
      image.name = group + "/" + s.name + "-" + v.name;
      // A symbol that could not be drawn stays in the list under its name, with no pixels and zero
      // size.
      if (frame) {
        image.grey = std::move(frame->grey);
        image.width = frame->width;
        image.height = frame->height;
      }
      out.push_back(std::move(image));
    }
  }
  return out;
}

std::string stripped_document(const std::string& json, uint64_t& barcodes) {
  // Exceptions are turned off, so bad JSON comes back as a discarded value; its text is then
  // returned behind a prefix and gets a digest of its own.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) {
    barcodes = 0;
    return "unparsable:" + json;
  }
  strip_timing(doc);
  const auto scan = doc.find("scan");
  barcodes = 0;
  // A document without a scan object or a barcodes array counts as 0 reads.
  if (scan != doc.end() && scan->is_object()) {
    const auto list = scan->find("barcodes");
    if (list != scan->end() && list->is_array()) barcodes = list->size();
  }
  // nlohmann::json keeps object keys sorted, so the order in which the library writes its members
  // does not affect the digest.
  return doc.dump();
}

namespace {

// The digest of one finished scan call.
Digest result_digest(const CorpusImage& image, uint32_t options, uint32_t status, uint64_t result) {
  Digest d;
  d.name = image.name;
  d.options = options;
  std::string text = "status " + std::to_string(status);
  // For any other status the handle is not touched: the digest covers just "status N", with 0
  // reads. On success the document replaces that text.
  if (status == DRAVIK_OK) {
    barcode_info info{};
    barcode_result_info(result, &info);
    std::string json(info.json_length + 1, '\0');
    barcode_result_copy_json(result, json.data(), json.size());
    // The buffer had one byte more than the document; cutting it off leaves exactly the JSON to be
    // parsed.
    json.resize(info.json_length);
    text = stripped_document(json, d.barcodes);
    // The result is released here, so callers must not use the handle after result_digest.
    barcode_result_destroy(result);
  }
  d.digest = fnv1a(text);
  return d;
}

}  // namespace

Digest scan_digest(uint64_t scanner, const CorpusImage& image, uint32_t options) {
  uint64_t result = 0;
  const uint32_t status = barcode_scan_formats(scanner, image.grey.data(), image.grey.size(), image.width,
                                               image.height, 1, image.width, options, format_mask(), &result);
  return result_digest(image, options, status, result);
}

const std::vector<WideSet>& wide_sets() {
  // Built once on the first call; the returned reference stays valid for the rest of the program.
  static const std::vector<WideSet> sets = [] {
    const std::vector<std::string> renders = {"small", "frames", "large", "noise"};
    std::vector<std::string> all = renders;
    all.push_back("photos");
    std::vector<WideSet> out;
    // The EAN-13-only path: the retail pass alone, through the plain entry, on the whole
    // corpus; then EAN-13 alone with diagnostics (the recovery object), with the add-on
    // policy (the retail pass's own fragment merge) and with add-ons required.
    out.push_back({"ean13", DRAVIK_FORMAT_EAN13, {0}, true, all, 1});
    // A photo step of 3 takes the photos at places 0, 3, 6 and so on, each scanned with all three
    // option words.
    out.push_back({"ean13-options", DRAVIK_FORMAT_EAN13, {2, 4, 8}, false, {"small", "photos"}, 3});
    // The other option words under the full mask: single result, diagnostics, required
    // add-ons, and single result with required add-ons.
    out.push_back({"options", DRAVIK_FORMAT_ALL, {1, 2, 8, 9}, false, {"small", "photos"}, 5});
    // One mask per linear format, on the renders of every linear symbology.
    const std::pair<const char*, uint32_t> formats[] = {
        {"EAN13", DRAVIK_FORMAT_EAN13},     {"UPCA", DRAVIK_FORMAT_UPCA},
        {"EAN8", DRAVIK_FORMAT_EAN8},       {"UPCE", DRAVIK_FORMAT_UPCE},
        {"Code128", DRAVIK_FORMAT_CODE128}, {"Code39", DRAVIK_FORMAT_CODE39},
        {"ITF", DRAVIK_FORMAT_ITF},         {"Codabar", DRAVIK_FORMAT_CODABAR},
        {"Code93", DRAVIK_FORMAT_CODE93},   {"DataBar", DRAVIK_FORMAT_DATABAR},
        {"DataBarExpanded", DRAVIK_FORMAT_DATABAR_EXPANDED}};
    for (const auto& [name, bit] : formats) {
      // EAN-13 alone with option word 0 is the "ean13" set; the add-on policy makes it a
      // multi-format request.
      const std::vector<uint32_t> options =
          bit == DRAVIK_FORMAT_EAN13 ? std::vector<uint32_t>{DRAVIK_OPT_READ_ADDONS}
                                     : std::vector<uint32_t>{0, DRAVIK_OPT_READ_ADDONS};
      out.push_back({std::string("format-") + name, bit, options, false, {"small", "noise"}, 1});
    }
    return out;
  }();
  return sets;
}

std::vector<CorpusImage> wide_images(const WideSet& set, const std::string& group,
                                     const std::optional<std::string>& photos_folder, uint32_t shard,
                                     uint32_t shards) {
  shards = std::max(shards, 1u);
  if (group == "photos") {
    if (!photos_folder) return {};
    // Every photo_step-th photo, and of those every shards-th: photos() selects by place
    // modulo its step, so the set's photos are its shard 0 of photo_step.
    const uint32_t step = std::max(set.photo_step, 1u);
    // With photo_step 5 and 2 shards this loads places 0, 5, 10, 15 and so on; shard 1 then keeps
    // 5, 15 and every second one after.
    std::vector<CorpusImage> chosen = photos(*photos_folder, 0, step);
    std::vector<CorpusImage> out;
    for (size_t k = 0; k < chosen.size(); ++k)
      if (k % shards == shard) out.push_back(std::move(chosen[k]));
    return out;
  }
  return images(group, photos_folder, shard, shards);
}

uint32_t wide_shard_count(const WideSet& set, const std::string& group) {
  if (group == "photos") return set.photo_step == 1 ? 4 : 2;
  if (group == "large") return 2;
  return 1;
}

// A plain set passes neither its mask nor the option word to the library, yet the word is still
// recorded in the line, so such a set should list only 0.
Digest wide_digest(uint64_t scanner, const WideSet& set, const CorpusImage& image, uint32_t options) {
  uint64_t result = 0;
  const uint32_t status =
      set.plain ? barcode_scan(scanner, image.grey.data(), image.grey.size(), image.width, image.height, 1,
                               image.width, &result)
                : barcode_scan_formats(scanner, image.grey.data(), image.grey.size(), image.width, image.height, 1,
                                       image.width, options, set.mask, &result);
  return result_digest(image, options, status, result);
}

std::string wide_digest_file() {
  static const char* const kFiles[] = {"wide-low.txt", "wide-medium.txt", "wide-high.txt", "wide.txt"};
  const uint32_t mode = barcode_mode();
  // The bound keeps the index inside the table; modes past it use the same file as mode 3.
  return std::string(DRAVIK_SOURCE_DIR) + "/tests/golden/" + (mode < 4 ? kFiles[mode] : "wide.txt");
}

std::vector<WideDigest> read_wide_digests(const std::string& path) {
  std::vector<WideDigest> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    WideDigest w;
    Digest& d = w.digest;
    // `d` refers into `w`, so one extraction fills both. A line with a missing or malformed field
    // is dropped, and a file that cannot be opened gives an empty list.
    if (fields >> w.set >> d.name >> d.options >> d.digest >> d.barcodes) out.push_back(std::move(w));
  }
  return out;
}

// The field order must match read_wide_digests, which skips the # lines written first. If the file
// cannot be opened, the writes do nothing and the result is false.
bool write_wide_digests(const std::string& path, const std::vector<WideDigest>& digests) {
  std::ofstream out(path, std::ios::trunc);
  out << "# Golden scan digests of the wider sets: set, image, option word, digest of the result document\n"
      << "# without timing, reads. Re-record with: " << kRecordCommand << "\n";
  for (const WideDigest& w : digests) {
    const Digest& d = w.digest;
    out << w.set << ' ' << d.name << ' ' << d.options << ' ' << d.digest << ' ' << d.barcodes << '\n';
  }
  return bool(out);
}

std::string digest_file() {
  // barcode_mode of the linked build: 0 low, 1 medium, 2 high, 3 very-high.
  static const char* const kFiles[] = {"digests-low.txt", "digests-medium.txt", "digests-high.txt", "digests.txt"};
  const uint32_t mode = barcode_mode();
  return std::string(DRAVIK_SOURCE_DIR) + "/tests/golden/" + (mode < 4 ? kFiles[mode] : "digests.txt");
}

std::vector<Digest> read_digests(const std::string& path) {
  std::vector<Digest> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Digest d;
    // Four fields, without the leading set name of the wide files, so the two kinds of file cannot
    // be read by each other's reader.
    if (fields >> d.name >> d.options >> d.digest >> d.barcodes) out.push_back(std::move(d));
  }
  return out;
}

bool write_digests(const std::string& path, const std::vector<Digest>& digests) {
  std::ofstream out(path, std::ios::trunc);
  out << "# Golden scan digests: image, option word, digest of the result document without timing, reads.\n"
      << "# Re-record with: " << kRecordCommand << "\n";
  for (const Digest& d : digests) out << d.name << ' ' << d.options << ' ' << d.digest << ' ' << d.barcodes << '\n';
  return bool(out);
}

}  // namespace dravik_test::golden
