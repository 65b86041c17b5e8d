// Photo read-rate tool: loads each built library with dlopen, as a host would, scans every
// image of a truth file with barcode_scan_formats and prints, per option word and library,
// one table: per symbology the images, the images read (some returned text is an accepted
// spelling), the false reads (returned texts that are no accepted spelling and not the
// read's add-on) and the median and 90th-percentile scan time; then the totals.
//
//   photo_eval [--truth FILE] [--lib NAME|PATH]... [--formats MASK] [--options W[,W...]]
//              [--json FILE] [--list] [--reads FILE]
//
// Defaults: the data set's truth.jsonl next to the source tree, the four built libraries,
// formats 0x27FFF, option words 0 and 4. `--list` prints every false read; `--reads` writes
// every read (library, option word, image, format, text, support, corners), one a line, so
// that two builds can be compared image by image.
#include <dlfcn.h>

#include <nlohmann/json.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

#include "dravik.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// One line of the truth file. With an empty accept set the image can never count as read, and each
// returned text that is not an add-on is a false read.
struct Entry {
  std::string file;
  std::string symbology;
  std::set<std::string> accept;
};

// The entry points of one loaded library. Each build exports the same names, so calls go through
// these pointers rather than through linked symbols, and several builds can run in one process.
struct Lib {
  std::string name;
  std::string path;
  uint32_t (*create)(uint64_t*) = nullptr;
  uint32_t (*destroy)(uint64_t) = nullptr;
  uint32_t (*scan)(uint64_t, const uint8_t*, uint64_t, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t, uint32_t,
                   uint64_t*) = nullptr;
  uint32_t (*info)(uint64_t, barcode_info*) = nullptr;
  uint32_t (*read)(uint64_t, uint64_t, barcode_record*) = nullptr;
  uint32_t (*text)(uint64_t, uint64_t, char*, uint64_t) = nullptr;
  uint32_t (*json)(uint64_t, char*, uint64_t) = nullptr;
  uint32_t (*result_destroy)(uint64_t) = nullptr;
};

// Figures of one symbology (or of the totals) in one run.
struct Row {
  uint64_t images = 0;
  uint64_t read = 0;
  // Counts texts, not images: an image with two unaccepted texts adds 2, and it still counts as
  // read if a third text is accepted.
  uint64_t false_reads = 0;
  // One scan time per image in milliseconds, failed scans included.
  std::vector<double> ms;
};

// One byte per pixel with no padding between rows, which is why the scan call passes the width as
// the row stride too.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> grey;
};

// The cast from dlsym's untyped pointer is unchecked, so F must match the exported function's real
// signature. A missing export ends the program, so a Lib returned by load has no null pointers.
template <class F>
F need(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  if (!p) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(p);
}

// Loads one library by path; named levels resolve to the build's own files.
Lib load(const std::string& arg) {
  static const std::map<std::string, std::string> built = {{"very_high", DRAVIK_LIB_VERY_HIGH},
                                                           {"high", DRAVIK_LIB_HIGH},
                                                           {"medium", DRAVIK_LIB_MEDIUM},
                                                           {"low", DRAVIK_LIB_LOW}};
  Lib lib;
  auto it = built.find(arg);
  lib.name = arg;
  // An argument that is no known level name is handed to dlopen as it stands, so a name without a
  // slash goes through the loader's usual search path.
  lib.path = it != built.end() ? it->second : arg;
  // RTLD_LOCAL keeps each build's symbols out of the lookup of the libraries loaded later, which
  // matters because they share export names. RTLD_NOW resolves functions at load time, so an
  // unresolved one fails here and binding does not add to a timed scan. The handle is never
  // closed: the pointers in Lib stay valid until the program exits.
  void* h = dlopen(lib.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "dlopen failed: %s\n", dlerror());
    std::exit(2);
  }
  lib.create = need<decltype(lib.create)>(h, "dravik_create");
  lib.destroy = need<decltype(lib.destroy)>(h, "dravik_destroy");
  lib.scan = need<decltype(lib.scan)>(h, "barcode_scan_formats");
  lib.info = need<decltype(lib.info)>(h, "barcode_result_info");
  lib.read = need<decltype(lib.read)>(h, "barcode_result_read");
  lib.text = need<decltype(lib.text)>(h, "barcode_result_copy_text");
  lib.json = need<decltype(lib.json)>(h, "barcode_result_copy_json");
  lib.result_destroy = need<decltype(lib.result_destroy)>(h, "barcode_result_destroy");
  return lib;
}

// Expects one JSON object per line and skips empty lines. Malformed JSON or a missing "file" or
// "symbology" throws, and nothing here catches it, so a damaged truth file stops the run instead
// of shrinking the data set.
std::vector<Entry> read_truth(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(2);
  }
  std::vector<Entry> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    Entry e;
    e.file = j.at("file").get<std::string>();
    e.symbology = j.at("symbology").get<std::string>();
    if (j.contains("accept"))
      for (const auto& a : j.at("accept")) e.accept.insert(a.get<std::string>());
    out.push_back(std::move(e));
  }
  return out;
}

// The value at fraction q of sorted figures (nearest rank).
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  // Adding just under 1 before truncating rounds up, while a product that is whole, or a rounding
  // error above it, keeps its rank. For 5 values and q 0.5, 2.5 becomes 3.499999 and rank 3, the
  // middle value. For 10 values and q 0.9, 9 becomes 9.999999 and rank 9. With an even count the
  // median is the lower middle value, not an average.
  size_t rank = static_cast<size_t>(q * static_cast<double>(v.size()) + 0.999999);
  // A q of 0 gives rank 0, which would index before the first element; the min below guards the
  // other end.
  if (rank == 0) rank = 1;
  return v[std::min(rank, v.size()) - 1];
}

// Splits at commas and reads each piece in base 0, so hexadecimal words work. For "0,4" the first
// piece ends at 1, pos moves to 2, the second ends at the text's end 3, and pos 4 stops the loop.
// An empty piece reads as 0: "4," gives 4 and 0.
std::vector<uint32_t> parse_list(const char* s) {
  std::vector<uint32_t> out;
  std::string text(s);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    out.push_back(static_cast<uint32_t>(std::strtoul(text.substr(pos, comma - pos).c_str(), nullptr, 0)));
    pos = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string truth = std::string(DRAVIK_SOURCE_DIR) + "/../shared/data/photos/truth.jsonl";
  std::vector<std::string> lib_args;
  uint32_t formats = DRAVIK_FORMAT_ALL;
  std::vector<uint32_t> option_words = {0, 4};
  std::string json_path;
  bool list = false;
  std::string reads_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Returns a pointer into argv, which lives as long as the program, and steps i past the value
    // so that the loop does not read it as an option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--truth") truth = value();
    else if (a == "--lib") lib_args.push_back(value());
    else if (a == "--formats") formats = static_cast<uint32_t>(std::strtoul(value(), nullptr, 0));
    else if (a == "--options") option_words = parse_list(value());
    else if (a == "--json") json_path = value();
    else if (a == "--list") list = true;
    else if (a == "--reads") reads_path = value();
    else {
      std::fprintf(stderr,
                   "usage: %s [--truth FILE] [--lib NAME|PATH]... [--formats MASK] [--options W[,W...]] "
                   "[--json FILE] [--list] [--reads FILE]\n",
                   argv[0]);
      return 2;
    }
  }
  // The four builds are used only when no --lib was given; the first --lib replaces them rather
  // than adding to them.
  if (lib_args.empty()) lib_args = {"very_high", "high", "medium", "low"};

  const std::vector<Entry> entries = read_truth(truth);
  // Image names are resolved against the truth file's own directory, so --truth switches the
  // photos along with the list.
  const std::filesystem::path root = std::filesystem::path(truth).parent_path();
  // All images are decoded once, before any scan, and images[i] belongs to entries[i]. Every
  // library and option word then scans the same bytes, at the price of holding the whole set in
  // memory.
  std::vector<Image> images(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    int w = 0, h = 0, c = 0;
    // The final 1 asks stb for a single grey channel whatever the file holds; c receives the
    // file's own channel count and is not used.
    unsigned char* px = stbi_load((root / entries[i].file).c_str(), &w, &h, &c, 1);
    // One unreadable image ends the run, so a finished table always covers every entry of the
    // truth file.
    if (!px) {
      std::fprintf(stderr, "cannot read %s\n", entries[i].file.c_str());
      return 2;
    }
    images[i].width = w;
    images[i].height = h;
    // The cast comes before the multiplication so that the product is formed in size_t and not in
    // int.
    images[i].grey.assign(px, px + static_cast<size_t>(w) * h);
    stbi_image_free(px);
  }

  std::vector<Lib> libs;
  for (const auto& a : lib_args) libs.push_back(load(a));

  std::FILE* reads_out = nullptr;
  // Opened before the scans start, so a bad path fails at once and not after a long run.
  if (!reads_path.empty() && !(reads_out = std::fopen(reads_path.c_str(), "w"))) {
    std::fprintf(stderr, "cannot write %s\n", reads_path.c_str());
    return 2;
  }
  nlohmann::json runs = nlohmann::json::array();
  // Option words are the outer loop, so the tables of the libraries for one option word are
  // printed next to each other.
  for (uint32_t options : option_words) {
    for (const Lib& lib : libs) {
      // Each pair of library and option word gets its own scanner and empty rows, so no figures
      // carry over between tables.
      uint64_t scanner = 0;
      if (lib.create(&scanner) != DRAVIK_OK) {
        std::fprintf(stderr, "%s: dravik_create failed\n", lib.name.c_str());
        return 2;
      }
      std::map<std::string, Row> rows;
      Row total;
      uint64_t failures = 0;
      for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const Image& img = images[i];
        uint64_t result = 0;
        // Only the scan call lies between the two clock readings; fetching the document and the
        // texts is not timed.
        auto t0 = std::chrono::steady_clock::now();
        uint32_t st = lib.scan(scanner, img.grey.data(), img.grey.size(), static_cast<uint64_t>(img.width),
                               static_cast<uint64_t>(img.height), 1, static_cast<uint64_t>(img.width), options,
                               formats, &result);
        auto t1 = std::chrono::steady_clock::now();
        double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        Row& row = rows[e.symbology];
        row.images++;
        // The time and the image are counted before the status is checked, so a failed scan stays
        // in the image count and in the quantiles.
        row.ms.push_back(ms);
        total.images++;
        total.ms.push_back(ms);
        if (st != DRAVIK_OK) {
          failures++;
          // After an internal failure the scanner is replaced before the next image; after other
          // failures the same one goes on. Either way the image counts as not read, and no result
          // is fetched or destroyed.
          if (st == DRAVIK_INTERNAL_FAILURE) {
            lib.destroy(scanner);
            lib.create(&scanner);
          }
          continue;
        }
        barcode_info info{};
        lib.info(result, &info);
        // One byte more than the reported length leaves room for a terminator, and the resize
        // after the copy cuts it off again. The texts below are fetched in the same way.
        std::string doc(info.json_length + 1, '\0');
        lib.json(result, doc.data(), doc.size());
        doc.resize(info.json_length);
        // Add-ons appear in the document, not in the text; a text equal to one is no false read.
        std::set<std::string> add_ons;
        // With exceptions turned off, a malformed document gives a discarded value that is no
        // object. Then reads stays null, no add-ons are collected, and the texts are judged by the
        // accept set alone.
        auto parsed = nlohmann::json::parse(doc, nullptr, false);
        // Points into parsed, so it must not be used after parsed is changed or goes out of scope.
        const nlohmann::json* reads = nullptr;
        if (parsed.is_object() && parsed.contains("scan") && parsed["scan"].is_object() &&
            parsed["scan"].contains("barcodes") && parsed["scan"]["barcodes"].is_array())
          reads = &parsed["scan"]["barcodes"];
        if (reads)
          for (const auto& b : *reads)
            if (b.contains("eanAddOn") && b["eanAddOn"].is_string()) add_ons.insert(b["eanAddOn"].get<std::string>());
        // Set by any accepted text, so an image with several accepted reads still adds only 1 to
        // the read count.
        bool hit = false;
        for (uint64_t k = 0; k < info.barcode_count; ++k) {
          barcode_record rec{};
          lib.read(result, k, &rec);
          std::string text(rec.text_length + 1, '\0');
          lib.text(result, k, text.data(), text.size());
          text.resize(rec.text_length);
          if (reads_out)
            std::fprintf(reads_out, "%s\t%u\t%s\t%s\t%s\t%u\t%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f\n", lib.name.c_str(),
                         options, e.file.c_str(), rec.format, text.c_str(), rec.support, rec.x0, rec.y0, rec.x1, rec.y1,
                         rec.x2, rec.y2, rec.x3, rec.y3);
          // GS1 texts separate variable-length fields with 0x1D; the truth spells them without.
          std::string bare = text;
          std::erase(bare, '\x1d');
          // Both spellings are tried, so the truth may list a text with or without the separators.
          // The read's format is not compared with the entry's symbology: the right text under
          // another format still counts. A false text returned twice counts twice.
          if (e.accept.count(text) || e.accept.count(bare)) {
            hit = true;
          } else if (!add_ons.count(text)) {
            row.false_reads++;
            total.false_reads++;
            if (list)
              std::printf("false\t%s\toptions %u\t%s\t%s\t%s\tsupport %u\t(%.1f,%.1f) (%.1f,%.1f) (%.1f,%.1f) (%.1f,%.1f)\n",
                          lib.name.c_str(), options, e.file.c_str(), rec.format, text.c_str(), rec.support, rec.x0,
                          rec.y0, rec.x1, rec.y1, rec.x2, rec.y2, rec.x3, rec.y3);
          }
        }
        if (hit) {
          row.read++;
          total.read++;
        }
        // Comes after the last use of the result and inside the image loop, so each successful
        // scan frees its result before the next one begins.
        lib.result_destroy(result);
      }
      lib.destroy(scanner);

      std::printf("\nlibrary %s, options %u, formats 0x%X\n", lib.name.c_str(), options, formats);
      std::printf("| symbology | images | read | false reads | median ms | p90 ms |\n|---|---:|---:|---:|---:|---:|\n");
      nlohmann::json jrows = nlohmann::json::object();
      // Prints a row and stores the same figures in jrows, so the table and the JSON file cannot
      // differ except by rounding. quantile takes its vector by value and sorts the copy, which
      // leaves the row's times in scan order.
      auto emit = [&](const std::string& name, const Row& r) {
        double med = quantile(r.ms, 0.5), p90 = quantile(r.ms, 0.9);
        std::printf("| %s | %llu | %llu | %llu | %.1f | %.1f |\n", name.c_str(),
                    static_cast<unsigned long long>(r.images), static_cast<unsigned long long>(r.read),
                    static_cast<unsigned long long>(r.false_reads), med, p90);
        jrows[name] = {{"images", r.images}, {"read", r.read}, {"false_reads", r.false_reads},
                       {"median_ms", med}, {"p90_ms", p90}};
      };
      // The map yields the symbologies in alphabetical order.
      for (const auto& [name, r] : rows) emit(name, r);
      // Uses its own list of all scan times, because an overall median cannot be worked out from
      // the medians of the rows.
      emit("total", total);
      if (failures) std::printf("(%llu scans failed)\n", static_cast<unsigned long long>(failures));
      // The total row is stored under "symbologies" beside the real ones, so a reader that sums
      // the entries must leave it out.
      runs.push_back({{"library", lib.name}, {"options", options}, {"formats", formats},
                      {"failed_scans", failures}, {"symbologies", jrows}});
    }
  }
  if (reads_out) std::fclose(reads_out);
  // Written once, after the last run; a run that stops early leaves no JSON file of its own. False
  // reads and failed scans do not change the exit status.
  if (!json_path.empty()) {
    std::ofstream out(json_path);
    out << runs.dump(2) << "\n";
  }
  return 0;
}
