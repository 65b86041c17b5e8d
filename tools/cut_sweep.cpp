// Read rates of QR Code and MaxiCode symbols cut by the frame edge: scans the cut renders
// of tests/support/cut_renders through a built library (dlopen), and prints per set the
// renders read right, read wrong (any other text or format) and not read, with a table
// by side and depth.
// Usage: cut_sweep [--lib PATH] [--set qr|qr-shallow|maxi|maxi-deep|all] [--formats MASK]
//                  [--options W] [--verbose]
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/cut_renders.h"
#include "support/library.h"

namespace {

using dravik_test::CutSet;

// Counts renders, not single reads. The counters are raised independently, so one render can add
// to several of them and right plus wrong need not equal renders.
struct Tally {
  size_t renders = 0, right = 0, wrong = 0, unfinished = 0;
};

struct Named {
  const char* name;
  CutSet set;
};
constexpr Named kSets[] = {{"qr", CutSet::kQrCut},
                           {"qr-shallow", CutSet::kQrShallow},
                           {"maxi", CutSet::kMaxiCut},
                           {"maxi-deep", CutSet::kMaxiDeep}};

void run(const dravik_test::ScanApi& api, const Named& set, uint32_t formats, uint32_t options, bool verbose) {
  Tally all;
  // The map sorts by depth first and then by the side's numeric value. The table loop below relies
  // on this: the cells of one depth come together, in a fixed side order.
  std::map<std::pair<double, int>, Tally> cells;  // (depth, side)
  for (const dravik_test::CutCase& c : dravik_test::cut_cases(set.set)) {
    const dravik_test::CutFrame frame = dravik_test::cut_frame(c);
    // A render that could not be drawn is named on stderr and left out of every tally, so it does
    // not lower the read rate.
    if (frame.grey.empty()) {
      std::fprintf(stderr, "not drawn: %s\n", dravik_test::cut_case_name(c).c_str());
      continue;
    }
    const dravik_test::CutOutcome o = dravik_test::scan_cut(api, c, frame, formats, options);
    // The same outcome goes into the set's total and into its own table cell. The subscript
    // creates a zeroed cell the first time a depth and side pair turns up.
    for (Tally* t : {&all, &cells[{c.depth, static_cast<int>(c.side)}]}) {
      ++t->renders;
      t->right += o.right;
      // The outcome holds a number of wrong reads; the comparison makes a render add at most 1,
      // however many wrong texts it gave.
      t->wrong += o.wrong > 0;
      t->unfinished += o.unfinished;
    }
    // Wrong reads are listed even without --verbose, which only adds the renders that had none.
    if (verbose || o.wrong > 0) {
      std::printf("%s: %s%s\n", dravik_test::cut_case_name(c).c_str(), o.right ? "right" : "no right read",
                  o.unfinished ? ", unfinished" : "");
      for (const std::string& w : o.wrong_texts) std::printf("  wrong %s\n", w.c_str());
    }
  }
  std::printf("%s: %zu renders, %zu right, %zu with a wrong read, %zu unfinished\n", set.name, all.renders, all.right,
              all.wrong, all.unfinished);
  std::printf("  depth   | left      | right     | top       | bottom    (right/wrong of renders)\n");
  // Marks that no row has begun, which works as long as real depths are not negative. For keys
  // (0.5, 0), (0.5, 1), (1.0, 0) the first opens a row without a line break, the second continues
  // it and the third breaks the line.
  double depth = -1.0;
  for (const auto& [key, t] : cells) {
    if (key.first != depth) {
      if (depth >= 0.0) std::printf("\n");
      depth = key.first;
      std::printf("  %7.2f", depth);
    }
    std::printf(" | %2zu/%zu of %2zu", t.right, t.wrong, t.renders);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string lib = DRAVIK_LIB_VERY_HIGH, which = "all";
  uint32_t formats = 0x27FFF, options = 0;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i past the value, so the option loop does not take it for an option of its own.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--lib") {
      lib = value();
    } else if (a == "--set") {
      which = value();
    } else if (a == "--formats") {
      // Base 0 lets the prefix choose the number format: 0x10 is 16, 010 is 8 and 10 is 10.
      formats = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
    } else if (a == "--options") {
      options = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--lib PATH] [--set qr|qr-shallow|maxi|maxi-deep|all] [--formats MASK] [--options W] "
                   "[--verbose]\n",
                   argv[0]);
      return 2;
    }
  }
  const dravik_test::Library library(lib);
  const dravik_test::ScanApi api(library);
  std::printf("library %s, formats 0x%X, options %u\n", lib.c_str(), formats, options);
  bool any = false;
  for (const Named& set : kSets) {
    if (which != "all" && which != set.name) continue;
    any = true;
    run(api, set, formats, options, verbose);
  }
  // An unknown set name matches nothing in the loop and shows up only here, after the library has
  // been loaded. Wrong or missing reads do not change the exit status.
  if (!any) {
    std::fprintf(stderr, "unknown set %s\n", which.c_str());
    return 2;
  }
  return 0;
}
