// Region sessions as a host sees them (the very-high library through dlopen), plus the
// proposal document writer and the scan options seam in C++.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "native-core/region_abi.h"
#include "support/image.h"
#include "support/library.h"
#include "support/stripes_fixtures.h"

using namespace dravik_test;
namespace ra = barcode_research_core::region_abi;

namespace {

// Built on the first call and shared by every thread after that; C++ makes the initialisation of a
// function-local static thread-safe. Only the function table is shared. Sessions belong to the
// thread that created them.
const RegionsApi& api() {
  static const RegionsApi a(very_high());
  return a;
}

// Runs `body` on a thread of its own, so that it starts with an empty region registry.
template <class F>
void on_new_thread(F&& body) {
  // The join lets `body` capture locals by reference, since the thread has ended before they go
  // out of scope. The exit test also relies on it: thread-local destructors have run by the time
  // join returns.
  std::thread t(std::forward<F>(body));
  t.join();
}

// A prepared session holding `image`.
uint32_t session_with(const Image& image) {
  // The session lives in the calling thread's registry, so use and destroy the id on that same
  // thread. The caller must destroy it: a registry holds four live sessions, and a leaked one
  // takes a slot from later tests on this thread.
  const RegionsApi& a = api();
  const uint32_t id = a.create();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(a.prepare(id, image.width, image.height, image.channels, image.stride), 0u);
  EXPECT_EQ(a.input_len(id), image.pixels.size());
  std::memcpy(a.input_ptr(id), image.pixels.data(), image.pixels.size());
  return id;
}

// A frame of the given size holding one upright EAN-13 in the middle.
StripesFrame one_symbol(uint32_t width, uint32_t height) {
  // An EAN-13 is 95 modules wide, so at 3 pixels per module the bars span 285 pixels. The frame
  // must be wider than that, plus the quiet zones.
  SymbolPlacement p;
  p.cx = width / 2.0;
  p.cy = height / 2.0;
  p.module_px = 3.0;
  return ean13_frame(width, height, {p}, 7);
}

// Ordinary scan budgets, all inside the accepted ranges, so a call that passes them can be refused
// only for its id, its state or the argument under test.
constexpr uint64_t kPaths = 512, kTotal = 8192, kChecks = 200000, kSamples = 2000000, kBarcodes = 1024;

}  // namespace

TEST(RegionRegistry, IdsPerThreadCapacityAndReuse) {
  const RegionsApi& a = api();
  EXPECT_EQ(a.version(), 1u);
  EXPECT_EQ(a.completion_supported(), 1u);
  uint32_t first_thread_id = 0;
  // The exact ids below hold only on a fresh thread. Ids are never reused, so on the main thread
  // they would depend on which tests ran earlier.
  on_new_thread([&] {
    EXPECT_EQ(a.create(), 1u);
    EXPECT_EQ(a.create(), 2u);
    EXPECT_EQ(a.create(), 3u);
    EXPECT_EQ(a.create(), 4u);
    EXPECT_EQ(a.create(), 0u);  // a fifth live session is refused without using up an id
    EXPECT_EQ(a.destroy(2), 0u);
    EXPECT_EQ(a.destroy(2), 1u);
    // Destroying 2 freed one of the four slots. The new session gets 5, neither the freed 2 nor
    // the 6 that would follow had the refused create used up a number.
    EXPECT_EQ(a.create(), 5u);  // ids are never handed out again
    // 0 is what create returns on refusal, so it never names a session, and destroying it fails
    // like any unknown id.
    EXPECT_EQ(a.destroy(0), 1u);
    // Session 3 stays alive while the nested thread runs, because this thread is waiting in join.
    // The nulls seen there therefore come from the separate registry and not from a destroyed
    // session; the check after the nested thread confirms that 3 still works here.
    first_thread_id = 3;
    EXPECT_EQ(a.prepare(3, 8, 8, 1, 8), 0u);
    // Unknown ids: every function gives its failure value.
    EXPECT_EQ(a.prepare(9, 8, 8, 1, 8), 1u);
    EXPECT_EQ(a.input_ptr(9), nullptr);
    EXPECT_EQ(a.input_len(9), 0u);
    EXPECT_EQ(a.quads_ptr(9), nullptr);
    EXPECT_EQ(a.output_ptr(9), nullptr);
    EXPECT_EQ(a.output_len(9), 0u);
    EXPECT_EQ(a.localize(9, 0), 1u);
    EXPECT_EQ(a.scan(9, 0, 0, kPaths, kTotal, kChecks, kSamples, kBarcodes), 1u);
    EXPECT_EQ(a.scan_mask(9, 0, 0, kPaths, kTotal, kChecks, kSamples, kBarcodes, 0, 0), 1u);
    // Another thread sees none of these sessions and starts at 1 itself.
    on_new_thread([&] {
      EXPECT_EQ(a.input_ptr(first_thread_id), nullptr);
      EXPECT_EQ(a.output_ptr(first_thread_id), nullptr);
      EXPECT_EQ(a.destroy(first_thread_id), 1u);
      EXPECT_EQ(a.create(), 1u);
    });
    EXPECT_NE(a.input_ptr(first_thread_id), nullptr);
  });
}

namespace {

// What region calls returned from a destructor that ran after the thread's registry was
// released at thread exit.
struct ExitCalls {
  uint32_t id = 0;
  // The starting values are ones no call is expected to return: 99 for numbers, and below a
  // non-null address for the pointers. If the destructor never ran, every comparison in the test
  // would fail instead of passing on leftover zeros.
  uint32_t created = 99, destroyed = 99, prepared = 99, localized = 99, scanned = 99;
  const void* input = &created;
  const void* output = &created;
  uint64_t input_len = 99, output_len = 99;
};

// A thread-local whose destructor calls the region functions. It is constructed before
// the library's registry, so it is destroyed after it.
struct ExitProbe {
  ExitCalls* calls = nullptr;
  ~ExitProbe() {
    // Stays null if the thread ends before the test has linked the probe to its record; there is
    // then nowhere to write results.
    if (!calls) return;
    const RegionsApi& a = api();
    calls->created = a.create();
    calls->destroyed = a.destroy(calls->id);
    calls->prepared = a.prepare(calls->id, 8, 8, 1, 8);
    calls->input = a.input_ptr(calls->id);
    calls->input_len = a.input_len(calls->id);
    calls->output = a.output_ptr(calls->id);
    calls->output_len = a.output_len(calls->id);
    calls->localized = a.localize(calls->id, 0);
    calls->scanned = a.scan(calls->id, 0, 0, kPaths, kTotal, kChecks, kSamples, kBarcodes);
  }
};

}  // namespace

TEST(RegionRegistry, CallsDuringThreadExitActAsOnAnEmptyRegistry) {
  ExitCalls calls;
  on_new_thread([&] {
    // This declaration must be reached before the first create on the thread. Thread-locals are
    // destroyed in reverse order of construction, so moving it below create would run the probe
    // while the registry still exists and the test would no longer cover the released state.
    thread_local ExitProbe probe;
    probe.calls = &calls;
    const RegionsApi& a = api();
    calls.id = a.create();
    EXPECT_EQ(a.prepare(calls.id, 8, 8, 1, 8), 0u);
  });
  EXPECT_EQ(calls.id, 1u);
  // Create gives its refusal value instead of starting a new registry during exit. The calls after
  // it get the answers for an unknown id, although session 1 was live and prepared when the
  // thread's function returned.
  EXPECT_EQ(calls.created, 0u);
  EXPECT_EQ(calls.destroyed, 1u);
  EXPECT_EQ(calls.prepared, 1u);
  EXPECT_EQ(calls.input, nullptr);
  EXPECT_EQ(calls.input_len, 0u);
  EXPECT_EQ(calls.output, nullptr);
  EXPECT_EQ(calls.output_len, 0u);
  EXPECT_EQ(calls.localized, 1u);
  EXPECT_EQ(calls.scanned, 1u);
}

TEST(RegionPrepare, GeometryChecks) {
  const RegionsApi& a = api();
  // 134,217,728 is 2^27 bytes, the largest input a session accepts. The size compared with it is
  // (height - 1) x stride + width x channels.
  constexpr uint64_t kMax = 134'217'728;
  constexpr uint64_t kU64 = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* what;
    uint64_t width, height, channels, stride;
    uint32_t expected;
  };
  // The overflow rows are chosen so that wrapped arithmetic would look harmless. For "need
  // overflows", 1 x (2^64 - 2) + 2 x 1 is exactly 2^64, which wraps to 0 and would pass a plain
  // limit check. For the height row, (2^33 - 1) x 2^32 is also past 64 bits. "Need at the limit"
  // gives 2^26 + 2^26 = 2^27 and is accepted.
  const Case cases[] = {
      {"stride one short of width x channels", 10, 4, 3, 29, 2},
      {"width 0", 0, 4, 1, 8, 2},
      {"height 0", 8, 0, 1, 8, 2},
      {"channels 2", 8, 4, 2, 16, 2},
      {"channels 0", 8, 4, 0, 16, 2},
      {"width x channels overflows", kU64 / 2, 1, 4, kU64, 2},
      {"(height - 1) x stride overflows", 1, 1ull << 33, 1, 1ull << 32, 2},
      {"need overflows", 2, 2, 1, kU64 - 1, 2},
      {"need one byte above the limit", kMax + 1, 1, 1, kMax + 1, 2},
      {"need at the limit", kMax / 2, 2, 1, kMax / 2, 0},
      {"padded stride", 10, 4, 3, 31, 0},
  };
  // One session serves all cases, so the prepare that opens each round also shows that a session
  // recovers after a refused geometry.
  const uint32_t id = a.create();
  for (const Case& c : cases) {
    // A successful localize leaves output behind, which every prepare empties.
    ASSERT_EQ(a.prepare(id, 16, 16, 1, 16), 0u);
    ASSERT_EQ(a.localize(id, 0), 0u);
    ASSERT_GT(a.output_len(id), 0u);
    EXPECT_EQ(a.prepare(id, c.width, c.height, c.channels, c.stride), c.expected) << c.what;
    EXPECT_EQ(a.output_len(id), 0u) << c.what;
    if (c.expected == 0) {
      // The last row carries no padding. For the padded case this is 3 x 31 + 10 x 3 = 123 bytes,
      // not 4 x 31 = 124.
      EXPECT_EQ(a.input_len(id), (c.height - 1) * c.stride + c.width * c.channels) << c.what;
      EXPECT_NE(a.input_ptr(id), nullptr) << c.what;
      EXPECT_NE(a.quads_ptr(id), nullptr) << c.what;
    } else {
      // A failed prepare leaves the session unprepared.
      EXPECT_EQ(a.input_len(id), 0u) << c.what;
      EXPECT_EQ(a.input_ptr(id), nullptr) << c.what;
      EXPECT_EQ(a.quads_ptr(id), nullptr) << c.what;
      EXPECT_EQ(a.localize(id, 0), 4u) << c.what;
    }
  }
  EXPECT_EQ(a.destroy(id), 0u);
}

TEST(RegionPrepare, InputKeepsItsBytesAndQuadsStartAtZero) {
  const RegionsApi& a = api();
  const uint32_t id = a.create();
  ASSERT_EQ(a.prepare(id, 10, 5, 3, 31), 0u);
  ASSERT_EQ(a.input_len(id), 4u * 31 + 30);
  const double* q = a.quads_ptr(id);
  // 512 doubles are 64 quads of 4 corners with 2 coordinates each, matching the largest quad count
  // that scan accepts.
  for (int i = 0; i < 512; ++i) ASSERT_EQ(q[i], 0.0) << i;
  std::memset(a.input_ptr(id), 7, a.input_len(id));
  a.quads_ptr(id)[5] = 3.5;

  // Shrinking truncates, growing keeps the old bytes and zero-fills the rest; the quads
  // are all zero again after each prepare.
  ASSERT_EQ(a.prepare(id, 10, 1, 1, 10), 0u);
  ASSERT_EQ(a.input_len(id), 10u);
  ASSERT_EQ(a.prepare(id, 20, 2, 1, 20), 0u);
  ASSERT_EQ(a.input_len(id), 40u);
  const uint8_t* in = a.input_ptr(id);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(in[i], i < 10 ? 7 : 0) << i;
  EXPECT_EQ(a.quads_ptr(id)[5], 0.0);
  EXPECT_EQ(a.destroy(id), 0u);
}

TEST(RegionLocalize, StatusOrderAndEmptyOutputAfterFailure) {
  const RegionsApi& a = api();
  const uint32_t id = a.create();
  // The second argument limits how many primary proposals are refined, and 8 is the largest value
  // allowed. With 9 on an unprepared session both checks would fail, so the status 5 shows which
  // runs first.
  EXPECT_EQ(a.localize(id, 9), 5u);  // the range check comes before preparedness
  EXPECT_EQ(a.localize(id, 8), 4u);
  EXPECT_EQ(a.output_len(id), 0u);
  EXPECT_NE(a.output_ptr(id), nullptr);  // not null, though there is nothing to read

  ASSERT_EQ(a.prepare(id, 64, 48, 1, 64), 0u);
  std::memset(a.input_ptr(id), 200, a.input_len(id));
  // A successful run has to come first: only with output present does the empty output after the
  // refused call show that the failure cleared it.
  ASSERT_EQ(a.localize(id, 8), 0u);
  ASSERT_GT(a.output_len(id), 0u);
  EXPECT_EQ(a.localize(id, 9), 5u);
  EXPECT_EQ(a.output_len(id), 0u);

  // The stripe pass refuses images below 3 pixels a side.
  ASSERT_EQ(a.prepare(id, 2, 48, 1, 2), 0u);
  // Prepare accepts a 2 pixel wide image because its geometry is consistent; the refusal comes
  // later, from localize, with a status of its own.
  EXPECT_EQ(a.localize(id, 0), 6u);
  EXPECT_EQ(a.output_len(id), 0u);
  EXPECT_EQ(a.destroy(id), 0u);
}

TEST(RegionScan, StatusOrderAndEmptyOutputAfterFailure) {
  const RegionsApi& a = api();
  const uint32_t id = a.create();
  // Here the order is the reverse of localize: 65 quads and flags 64 are both out of range, yet an
  // unprepared session gives 4, not 5.
  EXPECT_EQ(a.scan(id, 65, 0, kPaths, kTotal, kChecks, kSamples, kBarcodes), 4u);  // preparedness before n
  EXPECT_EQ(a.scan(id, 0, 64, kPaths, kTotal, kChecks, kSamples, kBarcodes), 4u);
  ASSERT_EQ(a.prepare(id, 64, 48, 1, 64), 0u);
  std::memset(a.input_ptr(id), 200, a.input_len(id));

  struct Case {
    const char* what;
    uint64_t n;
    uint32_t flags;
    uint64_t paths, total, checks, samples, barcodes;
    uint32_t expected;
  };
  // Each refused row breaks one limit, by one, and keeps the other arguments valid, so the 5 can
  // be traced to that argument. The last row sets every argument to its maximum and must pass,
  // which fixes the limits as inclusive. Its 64 quads are still the zeros left by prepare and
  // enclose nothing to read.
  const Case cases[] = {
      {"n 65", 65, 0, kPaths, kTotal, kChecks, kSamples, kBarcodes, 5},
      {"flags 64", 0, 64, kPaths, kTotal, kChecks, kSamples, kBarcodes, 5},
      {"max_candidate_paths 4097", 1, 15, 4097, kTotal, kChecks, kSamples, kBarcodes, 5},
      {"max_total_paths 65537", 1, 15, kPaths, 65537, kChecks, kSamples, kBarcodes, 5},
      {"association_check_budget 2000001", 1, 15, kPaths, kTotal, 2000001, kSamples, kBarcodes, 5},
      {"association_sample_budget 16000001", 1, 15, kPaths, kTotal, kChecks, 16000001, kBarcodes, 5},
      {"max_barcodes 0", 1, 15, kPaths, kTotal, kChecks, kSamples, 0, 5},
      {"max_barcodes 4097", 1, 15, kPaths, kTotal, kChecks, kSamples, 4097, 5},
      {"flags 32, no quads", 0, 32, kPaths, kTotal, kChecks, kSamples, kBarcodes, 0},
      {"flags 63, 64 zero quads", 64, 63, 4096, 65536, 2000000, 16000000, 4096, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(a.localize(id, 0), 0u);  // earlier output, which every scan empties
    EXPECT_EQ(a.scan(id, c.n, c.flags, c.paths, c.total, c.checks, c.samples, c.barcodes), c.expected) << c.what;
    if (c.expected == 0) {
      const auto doc = nlohmann::json::parse(a.output(id));
      EXPECT_TRUE(doc.contains("barcodes")) << c.what;
      EXPECT_TRUE(doc["barcodes"].empty()) << c.what;
    } else {
      EXPECT_EQ(a.output_len(id), 0u) << c.what;
    }
    // The scan above has replaced or cleared the output, so it is filled again to give scan_mask
    // the same starting point. A zero mask must lead to the same statuses as scan.
    ASSERT_EQ(a.localize(id, 0), 0u);
    EXPECT_EQ(a.scan_mask(id, c.n, c.flags, c.paths, c.total, c.checks, c.samples, c.barcodes, 0, 0), c.expected)
        << c.what;
    if (c.expected != 0) EXPECT_EQ(a.output_len(id), 0u) << c.what;
  }
  EXPECT_EQ(a.destroy(id), 0u);
}

TEST(RegionScan, OptionsFromFlagsAndMask) {
  struct Case {
    uint32_t flags;
    bool unbounded, cleanup, identity, interior, bias, anchor;
  };
  // Each single-bit row turns on one option: 1 cleanup, 2 identity, 4 interior, 8 bias, 16 anchor,
  // 32 unbounded. Note that unbounded is the first column but the highest bit. 15 is 1 + 2 + 4 +
  // 8, and 63 sets all six.
  const Case cases[] = {
      {32, true, false, false, false, false, false},  {0, false, false, false, false, false, false},
      {1, false, true, false, false, false, false},   {2, false, false, true, false, false, false},
      {4, false, false, false, true, false, false},   {8, false, false, false, false, true, false},
      {16, false, false, false, false, false, true},  {15, false, true, true, true, true, false},
      {63, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    // The budgets 1 to 5 all differ, so two swapped arguments would show. The mask arrives as two
    // 32-bit halves, low half first: 0x01234567 shifted up by 32 bits and joined with 0x89ABCDEF
    // gives 0x0123456789ABCDEF.
    const auto o = ra::scan_options(c.flags, 1, 2, 3, 4, 5, 0x89ABCDEFu, 0x01234567u);
    EXPECT_EQ(o.unbounded, c.unbounded) << c.flags;
    EXPECT_EQ(o.retry_cleanup, c.cleanup) << c.flags;
    EXPECT_EQ(o.identity_checks, c.identity) << c.flags;
    EXPECT_EQ(o.interior_normalization, c.interior) << c.flags;
    EXPECT_EQ(o.retry_bias, c.bias) << c.flags;
    EXPECT_EQ(o.strong_read_anchor, c.anchor) << c.flags;
    EXPECT_EQ(o.candidate_mask, 0x0123456789ABCDEFull);
    EXPECT_EQ(o.max_candidate_paths, 1u);
    EXPECT_EQ(o.max_total_paths, 2u);
    EXPECT_EQ(o.association_check_budget, 3u);
    EXPECT_EQ(o.association_sample_budget, 4u);
    EXPECT_EQ(o.max_barcodes, 5u);
  }
}

TEST(RegionScan, FailureInsideABodyGivesItsStatusAndAnEmptyOutput) {
  // The exported bodies run inside guarded_session; this calls it on a session of the
  // linked-in copy with a body that fails after writing part of an output.
  const uint32_t id = regions_new();
  ASSERT_NE(id, 0u);
  ra::State* s = ra::find(id);
  ASSERT_NE(s, nullptr);
  s->output = "{\"earlier\":1}";
  const uint32_t status = ra::guarded_session(id, ra::kOutOfRange, [&]() -> uint32_t {
    s->output = "{\"partial";
    dravik::internal_error("region scan state that cannot happen");
  });
  EXPECT_EQ(status, 5u);
  EXPECT_EQ(regions_output_len(id), 0u);
  // The plain guard has no session to clear; it turns the exception into the fallback value passed
  // as its first argument.
  EXPECT_EQ(ra::guarded<uint32_t>(0, []() -> uint32_t { throw std::bad_alloc(); }), 0u);
  EXPECT_EQ(regions_destroy(id), 0u);
}

TEST(ProposalDocument, BlankImageText) {
  const Image blank = make_image(640, 480, 1, 0, 255);
  const uint32_t id = session_with(blank);
  ASSERT_EQ(api().localize(id, 8), 0u);
  // Comparing the raw text also fixes member order and spacing, which a parsed comparison would
  // miss. The secondary counters are written as zeros here even though that pass does not run at
  // width 640.
  EXPECT_EQ(api().output(id),
            "{\"proposals\":[],\"omitted\":0,\"workLimited\":false,\"trace\":{\"originalComponents\":0,"
            "\"mergeEligible\":0,\"mergedHypotheses\":0,\"mergeChecks\":0,\"refinedHypotheses\":0,"
            "\"unrefinedHypotheses\":0,\"validBeforeCap\":0,\"extentUnexamined\":0,\"extentEligible\":0,"
            "\"extentExamined\":0,\"extentIneligible\":0,\"bandRefined\":0,\"bandUnexamined\":0,"
            "\"shearExamined\":0,\"shearAdded\":0,\"shearUnexamined\":0,\"secondaryProposals\":0,"
            "\"secondaryAdded\":0,\"secondaryOmitted\":0}}");
  EXPECT_EQ(api().destroy(id), 0u);
}

TEST(ProposalDocument, SecondaryPassRunsOnlyAboveSide640) {
  struct Case {
    uint32_t width;
    bool secondary;
  };
  for (const Case c : {Case{640, false}, Case{641, true}}) {
    const StripesFrame frame = one_symbol(c.width, 480);
    const uint32_t id = session_with(frame.image);
    // Without refinement every primary proposal is counted as unexamined.
    ASSERT_EQ(api().localize(id, 0), 0u) << c.width;
    const auto doc = nlohmann::json::parse(api().output(id));
    const auto& trace = doc["trace"];
    // With refinement set to 0 this equals the number of primary proposals, so the list size
    // checked below is n plus the secondary proposals added.
    const uint64_t n = trace["shearUnexamined"];
    EXPECT_GE(n, 1u) << c.width;
    EXPECT_EQ(trace["shearExamined"], 0u);
    EXPECT_EQ(trace["shearAdded"], 0u);
    EXPECT_TRUE(doc["workLimited"].get<bool>()) << c.width;
    const uint64_t secondary = trace["secondaryProposals"];
    const uint64_t added = trace["secondaryAdded"];
    if (c.secondary) {
      EXPECT_GE(secondary, 1u) << c.width;
      EXPECT_GE(added, 1u) << c.width;
    } else {
      EXPECT_EQ(secondary, 0u) << c.width;
      EXPECT_EQ(added, 0u) << c.width;
      EXPECT_EQ(trace["secondaryOmitted"], 0u) << c.width;
    }
    EXPECT_EQ(doc["proposals"].size(), n + added) << c.width;
    for (const auto& p : doc["proposals"]) {
      EXPECT_EQ(p["polygon"].size(), 4u);
      EXPECT_EQ(p["text"], "");
    }
    EXPECT_EQ(api().destroy(id), 0u);
  }
}

TEST(ProposalDocument, RefinedProposalsFollowThePrimaryOnesAndPrecedeTheSecondary) {
  const StripesFrame frame = one_symbol(1280, 720);
  const uint32_t id = session_with(frame.image);
  ASSERT_EQ(api().localize(id, 0), 0u);
  const auto plain = nlohmann::json::parse(api().output(id));
  // Localize leaves the input in place, so the session can run again without another prepare. The
  // first document was parsed beforehand because this call replaces the output.
  ASSERT_EQ(api().localize(id, 8), 0u);
  const auto refined = nlohmann::json::parse(api().output(id));
  const uint64_t n = plain["trace"]["shearUnexamined"];
  // At most 8 primary proposals are refined. With n = 11, e is 8, 3 stay unexamined and the
  // omitted count drops by 8; with n = 3, all 3 are examined.
  const uint64_t e = std::min<uint64_t>(n, 8);
  const uint64_t added = refined["trace"]["shearAdded"];
  const uint64_t secondary = refined["trace"]["secondaryAdded"];
  ASSERT_GE(n, 1u);
  EXPECT_GE(added, 1u);
  EXPECT_EQ(refined["trace"]["shearExamined"], e);
  EXPECT_EQ(refined["trace"]["shearUnexamined"], n - e);
  EXPECT_EQ(plain["trace"]["secondaryAdded"], secondary);
  EXPECT_EQ(plain["omitted"].get<uint64_t>() - refined["omitted"].get<uint64_t>(), e);
  const auto& a = plain["proposals"];
  const auto& b = refined["proposals"];
  ASSERT_EQ(a.size(), n + secondary);
  ASSERT_EQ(b.size(), n + added + secondary);
  for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(a[i], b[i]) << i;
  // The refined entries push the secondary ones back by `added`. With n = 3 and added = 2, entry 3
  // of the plain list must equal entry 5 of the refined list.
  for (uint64_t i = 0; i < secondary; ++i) EXPECT_EQ(a[n + i], b[n + added + i]) << i;
  EXPECT_EQ(api().destroy(id), 0u);
}

TEST(ProposalDocument, WriterNumberForms) {
  ra::ProposalDocument doc;
  barcode_research_core::Proposal p;
  // Covers the coordinate forms: whole numbers keep ".0", very small and large values use a short
  // exponent, and NaN and infinity become null because JSON has neither. Scores follow another
  // rule, as 1.0 is written as 1.
  p.corners = {{{120.0, 33.25}, {1e-5, 2.5e16}, {-0.5, 0.0}, {std::nan(""), INFINITY}}};
  p.score = 1.0;
  doc.proposals.push_back(p);
  p.corners = {{{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}, {7.0, 8.0}}};
  p.score = 0.875;
  doc.proposals.push_back(p);
  p.score = std::nan("");
  doc.proposals.push_back(p);
  doc.omitted = 3;
  doc.work_limited = true;
  // Numbering the counters 1 to 13 here and 14 to 19 below gives each its own value, so a counter
  // written under the wrong name changes the text.
  for (size_t i = 0; i < doc.trace.size(); ++i) doc.trace[i] = i + 1;
  doc.shear_examined = 14;
  doc.shear_added = 15;
  doc.shear_unexamined = 16;
  // Left without its closing braces so that the same head serves both endings, with and without
  // the secondary counters.
  const std::string head =
      "{\"proposals\":["
      "{\"polygon\":[[120.0, 33.25], [1e-5, 2.5e16], [-0.5, 0.0], [null, null]],\"text\":\"\",\"score\":1},"
      "{\"polygon\":[[1.0, 2.0], [3.0, 4.0], [5.0, 6.0], [7.0, 8.0]],\"text\":\"\",\"score\":0.875},"
      "{\"polygon\":[[1.0, 2.0], [3.0, 4.0], [5.0, 6.0], [7.0, 8.0]],\"text\":\"\",\"score\":null}"
      "],\"omitted\":3,\"workLimited\":true,\"trace\":{\"originalComponents\":1,\"mergeEligible\":2,"
      "\"mergedHypotheses\":3,\"mergeChecks\":4,\"refinedHypotheses\":5,\"unrefinedHypotheses\":6,"
      "\"validBeforeCap\":7,\"extentUnexamined\":8,\"extentEligible\":9,\"extentExamined\":10,"
      "\"extentIneligible\":11,\"bandRefined\":12,\"bandUnexamined\":13,\"shearExamined\":14,"
      "\"shearAdded\":15,\"shearUnexamined\":16";
  // A build without the secondary pass ends the trace after the shear counters.
  EXPECT_EQ(ra::write_document(doc), head + "}}");
  doc.secondary = ra::ProposalDocument::Secondary{17, 18, 19};
  const std::string text = ra::write_document(doc);
  EXPECT_EQ(text, head + ",\"secondaryProposals\":17,\"secondaryAdded\":18,\"secondaryOmitted\":19}}");
  EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(RegionSessions, LocalizedProposalsScanToTheRenderedDigits) {
  SymbolPlacement placement;
  placement.cx = 640;
  placement.cy = 360;
  placement.module_px = 3.0;
  placement.degrees = 8.0;
  // The thirteenth digit must be a valid check digit: 20 + 3 x 23 = 89 for the first twelve, and 1
  // brings that to 90.
  placement.text = "4006381333931";
  const StripesFrame frame = ean13_frame(1280, 720, {placement}, 11);
  const RegionsApi& a = api();
  const uint32_t id = session_with(frame.image);
  ASSERT_EQ(a.localize(id, 1), 0u);
  const auto doc = nlohmann::json::parse(a.output(id));
  const auto& proposals = doc["proposals"];
  ASSERT_FALSE(proposals.empty());
  double* quads = a.quads_ptr(id);
  // The quad buffer has room for 64, and scan refuses more, so any further proposals are dropped.
  const size_t n = std::min<size_t>(proposals.size(), 64);
  for (size_t k = 0; k < n; ++k)
    for (size_t c = 0; c < 4; ++c) {
      // Quad k starts at 8k and corner c adds 2c, x before y. Corner 2 of quad 1 therefore goes to
      // slots 12 and 13.
      quads[8 * k + 2 * c] = proposals[k]["polygon"][c][0].get<double>();
      quads[8 * k + 2 * c + 1] = proposals[k]["polygon"][c][1].get<double>();
    }
  ASSERT_EQ(a.scan(id, n, 15, kPaths, kTotal, kChecks, kSamples, kBarcodes), 0u);
  const auto report = nlohmann::json::parse(a.output(id));
  ASSERT_FALSE(report["barcodes"].empty()) << a.output(id).substr(0, 400);
  EXPECT_EQ(report["barcodes"][0]["text"], placement.text);
  EXPECT_EQ(a.destroy(id), 0u);
}
