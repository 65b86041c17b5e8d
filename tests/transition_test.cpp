/*
 * Pins down how two read sets merge, how clusters of narrow runs are repaired before decoding, and
 * how a cheaper invalid read vetoes valid ones on the same line. The helpers build reads, windows
 * and observations by hand, so each expected count follows from the numbers in the test. Digits A
 * and B stand for two different symbols: windows with the same digits can be duplicates, windows
 * with different digits can conflict.
 */
#include "native-core/transition.h"

#include <gtest/gtest.h>

#include <string>

#include "native-core/invalid_visual.h"
#include "support/multi_profile_fixtures.h"
#include "support/retail_fixtures.h"

namespace mp = barcode_research_core::multi_profile;
namespace tr = barcode_research_core::transition;
namespace iv = barcode_research_core::invalid_visual;

namespace {

const auto kDigitsA = dravik_test::ean13_digits("4006381333931");
const auto kDigitsB = dravik_test::ean13_digits("9780201379624");

// The defaults give equal digits and cost, so a case names only what it varies.
mp::WindowRead window(double start, double end, const std::array<uint8_t, 13>& d = kDigitsA, float cost = 0.01f) {
  return mp::WindowRead{start, end, cost, 0.3f, d};
}

mp::Reads with_windows(std::vector<mp::WindowRead> windows) {
  mp::Reads r;
  r.windows = std::move(windows);
  return r;
}

// The read set of a clean symbol, its counters set to distinct values.
mp::Reads sample_reads() {
  const auto widths = dravik_test::framed(dravik_test::symbol_widths(dravik_test::ean13_modules("4006381333931")), 10, 10);
  const auto runs = dravik_test::runs_of(widths, 3.0);
  mp::Reads r = mp::decode_positions_mode(std::span<const mp::Run>(runs), 64, false, false);
  r.reads.push_back(mp::ProfileRead{1.0, 50.0, 0.04f, 0.2f, kDigitsB, 0});
  // Distinct values show a merge that adds into the wrong counter: doubled, they must become 6, 8
  // and 10.
  r.bias_passes = 3;
  r.bias_guard_passes = 4;
  r.conflict_count = 5;
  return r;
}

}  // namespace

// Counters measure work and add up, even when both sides hold the same reads; the reads and
// windows themselves are stored once.
TEST(MergeReads, WithItselfDoublesCountersAndKeepsOneCopy) {
  const mp::Reads a = sample_reads();
  ASSERT_EQ(a.windows.size(), 1u);
  const mp::Reads m = tr::merge_reads(a, a, 64);
  ASSERT_EQ(m.reads.size(), a.reads.size());
  for (size_t i = 0; i < m.reads.size(); ++i) EXPECT_EQ(m.reads[i].cost, a.reads[i].cost);
  ASSERT_EQ(m.windows.size(), 1u);
  EXPECT_EQ(m.windows[0].digits, a.windows[0].digits);
  EXPECT_EQ(m.windows_examined, 2 * a.windows_examined);
  EXPECT_EQ(m.quiet_passes, 2 * a.quiet_passes);
  EXPECT_EQ(m.guard_passes, 2 * a.guard_passes);
  EXPECT_EQ(m.bias_passes, 6u);
  EXPECT_EQ(m.bias_guard_passes, 8u);
  EXPECT_EQ(m.decoder_calls, 2 * a.decoder_calls);
  EXPECT_EQ(m.conflict_count, 10u);
  EXPECT_TRUE(m.conflicts.empty());
  EXPECT_FALSE(m.invalid || m.truncated);
}

// Duplicates need the same digits and enough overlap, conflicts need different digits and a real
// overlap. Each case gives the window starts that survive, in order.
TEST(MergeReads, WindowDuplicatesAndConflicts) {
  struct Case {
    std::string name;
    std::vector<mp::WindowRead> a;
    std::vector<mp::WindowRead> b;
    std::vector<double> kept_starts;
    // Also the expected conflict_count, since the inputs bring no conflicts of their own. One
    // clash between two windows leaves two spans, one for each removed window.
    size_t conflict_spans;
  };
  // The first two cases bracket the duplicate threshold between 80 and 85 percent. The share
  // cannot be taken of the shorter window: in both cases it lies wholly inside the longer one,
  // which would make it 100 percent each time.
  const std::vector<Case> cases = {
      {"overlap 85 of 100 is a duplicate", {window(0, 100)}, {window(15, 100)}, {0}, 0},
      {"overlap 80 of 100 is not", {window(0, 100)}, {window(20, 100)}, {0, 20}, 0},
      {"the earlier duplicate stays whatever the costs", {window(15, 100, kDigitsA, 0.05f)}, {window(0, 100, kDigitsA, 0.0f)}, {15}, 0},
      {"a cross-set conflict removes both", {window(0, 100)}, {window(50, 150, kDigitsB)}, {}, 2},
      {"touching spans do not conflict", {window(0, 100)}, {window(100, 200, kDigitsB)}, {0, 100}, 0},
      {"sorted by start", {window(300, 400)}, {window(0, 100, kDigitsB)}, {0, 300}, 0},
  };
  for (const Case& c : cases) {
    const mp::Reads m = tr::merge_reads(with_windows(c.a), with_windows(c.b), 64);
    std::vector<double> starts;
    for (const auto& w : m.windows) starts.push_back(w.start);
    EXPECT_EQ(starts, c.kept_starts) << c.name;
    EXPECT_EQ(m.conflicts.size(), c.conflict_spans) << c.name;
    EXPECT_EQ(m.conflict_count, c.conflict_spans) << c.name;
  }
}

// The span 550 to 560 lies inside the window from 500 to 600. With a limit of 2, only the earliest
// windows, at 0 and 200, stay and the result is marked truncated.
TEST(MergeReads, ConflictSpansBlockLaterWindowsAndLimitCuts) {
  mp::Reads a = with_windows({window(0, 100), window(500, 600)});
  // The span is added without raising conflict_count, so the merge itself has to bring the count
  // up to 1.
  a.conflicts.push_back(mp::Span{550, 560});
  mp::Reads b = with_windows({window(200, 300), window(400, 450, kDigitsB), window(700, 800)});
  const mp::Reads m = tr::merge_reads(std::move(a), std::move(b), 2);
  ASSERT_EQ(m.windows.size(), 2u);
  EXPECT_EQ(m.windows[0].start, 0.0);
  EXPECT_EQ(m.windows[1].start, 200.0);
  EXPECT_TRUE(m.truncated);
  EXPECT_EQ(m.conflict_count, 1u) << "never below the number of conflict spans";
}

TEST(ClusteredRuns, WorkedCaseSplitsByDarkMass) {
  // Runs 20 light, 2 dark, 1 light, 30 dark, then runs of 20: the neighbourhood's lower
  // quartile is 20.
  std::vector<double> widths = {20, 2, 1, 30};
  // Brings the total to 74 runs, so 72 must remain after the repair and 70 pairs are examined.
  for (int i = 0; i < 70; ++i) widths.push_back(20);
  const auto runs = dravik_test::runs_of(widths, 1.0);
  // The last run's end is the sample count, here 53 + 1400 = 1453.
  std::vector<float> values(runs.back().end);
  for (const auto& r : runs) {
    // Ideal samples first; the cluster's soft values are written over them below.
    for (uint64_t i = r.start; i < r.end; ++i) values[i] = r.dark ? 1.0f : 0.0f;
  }
  // The cluster covers samples 20 to 22, with dark mass 0.6 + 0.6 + 0.4 = 1.6. It has light on its
  // left and dark on its right, so the ink is pushed against the right edge at 23: 23 - 1.6 =
  // 21.4, rounded to 21.
  values[20] = values[21] = 0.6f;  // the narrow dark run
  values[22] = 0.4f;               // the narrow light run: dark mass 1.6
  tr::ClusterScratch scratch;
  const tr::ClusteredReads c = tr::decode_clustered_runs(values, 64, std::nullopt, runs, scratch);
  EXPECT_EQ(c.repainted_samples, 3u);
  EXPECT_EQ(c.runs_before, runs.size());
  EXPECT_EQ(c.runs_after, runs.size() - 2);
  EXPECT_EQ(c.runs_removed, 2u);
  EXPECT_EQ(c.pairs_examined, runs.size() - 2 - 2) << "the repair skips to the run after the cluster";
  ASSERT_GE(scratch.runs.size(), 2u);
  EXPECT_EQ(scratch.runs[0].end, 21u) << "split = 23 - 1.6, rounded";
  // The dark run now reaches from 21 to the old end of the 30 wide run, 20 + 2 + 1 + 30 = 53.
  EXPECT_EQ(scratch.runs[1].end, 53u);

  // With the same colour on both sides the cluster is painted over.
  std::vector<double> same = {20, 2, 20};
  for (int i = 0; i < 70; ++i) same.push_back(20);
  const auto same_runs = dravik_test::runs_of(same, 1.0);
  std::vector<float> flat(same_runs.back().end);
  for (const auto& r : same_runs) {
    for (uint64_t i = r.start; i < r.end; ++i) flat[i] = r.dark ? 1.0f : 0.0f;
  }
  // The scratch still holds the first case's runs, so the call has to replace them.
  const tr::ClusteredReads s = tr::decode_clustered_runs(flat, 64, std::nullopt, same_runs, scratch);
  EXPECT_EQ(s.repainted_samples, 2u);
  // Light, repainted and light samples join into one run of 20 + 2 + 20 = 42.
  EXPECT_EQ(scratch.runs[0].end, 42u);
}

// Two runs leave no narrow cluster between neighbours, so nothing is repaired and the base reads
// come back as they were, even with their invalid flag set. The work counters are zero because
// this call decoded nothing.
TEST(ClusteredRuns, WithoutRepairReturnsBaseWithZeroedCounters) {
  mp::Reads base = sample_reads();
  base.invalid = true;
  const std::vector<mp::Run> two = {{0, 10, false}, {10, 64, true}};
  const std::vector<float> values(64, 0.0f);
  tr::ClusterScratch scratch;
  const tr::ClusteredReads c = tr::decode_clustered_runs(values, 64, base, two, scratch);
  EXPECT_EQ(c.pairs_examined, 0u);
  EXPECT_EQ(c.runs_before, 2u);
  EXPECT_EQ(c.runs_after, 2u);
  EXPECT_EQ(c.reads.windows_examined + c.reads.quiet_passes + c.reads.guard_passes + c.reads.bias_passes +
                c.reads.bias_guard_passes + c.reads.decoder_calls,
            0u);
  // The conflict count describes the reads and not the work done, so it keeps the base's 5.
  EXPECT_EQ(c.reads.conflict_count, base.conflict_count);
  EXPECT_EQ(c.reads.windows.size(), base.windows.size());
  EXPECT_EQ(c.reads.reads.size(), base.reads.size());
  EXPECT_TRUE(c.reads.invalid);
}

namespace {

// The observation record as the scan policy keeps it.
struct Observation {
  uint64_t axis = 0;
  double position = 0.0;
  double start = 0.0;
  double end = 0.0;
  float cost = 0.0f;
  float margin = 0.0f;
  std::array<uint8_t, 13> digits{};
  // In the observations that apply adds, 1 marks the consensus of invalid reads and 0 the veto
  // interval.
  uint8_t invalid = 0;
  uint8_t short_quiet = 0;
  // Stays 0 for the reads built here; those that apply adds carry 1.
  uint8_t kind = 0;
};

// A type local to this test, as is Observation, so apply has to be a template that reaches the
// fields by name.
struct LineRead {
  double start = 0.0;
  double end = 0.0;
};

constexpr double kT0 = -0.15;
constexpr double kT1 = 1.15;
constexpr uint64_t kLength = 512;
// Maps a sample's centre, hence the half, to a position along a line that runs 0.15 past both ends
// of the 0 to 1 range. Sample 100 gives 100.5 * 1.3 / 512 - 0.15, about 0.105, and sample 300
// about 0.613.
double line(double x) { return ((x + 0.5) * (kT1 - kT0)) / kLength + kT0; }

Observation read_observation(double start, double end) {
  Observation o;
  o.axis = 1;
  o.position = 0.5;
  o.start = line(start);
  o.end = line(end);
  o.digits = kDigitsA;
  return o;
}

}  // namespace

// The invalid read costs 0.02. It vetoes when the valid reads cost 0.03 and 0.05, but one valid
// read at the same 0.02 is enough to stop it, although the other still costs 0.05.
TEST(InvalidVisual, StrictlyCheaperInvalidReadVetoes) {
  struct Case {
    std::string name;
    float valid_cost;
    bool veto;
  };
  for (const Case& c : std::vector<Case>{{"cheaper than 0.03 and 0.05", 0.03f, true}, {"equal to 0.02", 0.02f, false}}) {
    iv::Collection collection;
    mp::Reads reads;
    reads.reads = {mp::ProfileRead{100, 300, 0.02f, 0.2f, kDigitsB, 0},
                   mp::ProfileRead{100, 300, c.valid_cost, 0.3f, kDigitsA, 1},
                   mp::ProfileRead{105, 300, 0.05f, 0.3f, kDigitsA, 1}};
    iv::collect(collection, reads);
    // The first entry equals the second, so only its index, before the line's first, can save it
    // from removal.
    std::vector<Observation> obs = {read_observation(100, 300), read_observation(100, 300), read_observation(105, 300)};
    iv::Counts counts;
    iv::apply(collection, std::span<const LineRead>(), obs, 1, 1, 0.5, kT0, kT1, kLength, counts);
    EXPECT_EQ(counts.invalid_visual_seen, 1u) << c.name;
    if (c.veto) {
      // The line's two read observations go (the one before the first index stays), a
      // veto interval and a consensus observation come.
      ASSERT_EQ(obs.size(), 3u) << c.name;
      // Two observations leave and two arrive, so the size of 3 alone proves nothing; the kinds
      // show which ones are new.
      EXPECT_EQ(obs[0].kind, 0);
      EXPECT_EQ(obs[1].kind, 1);
      EXPECT_EQ(obs[1].invalid, 0);
      // A veto interval blocks a place without naming a symbol, so its digits stay zero.
      EXPECT_EQ(obs[1].digits, (std::array<uint8_t, 13>{}));
      // The reads are in samples and the observations in line positions. The interval starts at
      // the earlier of the valid reads' starts, 100 and 105.
      EXPECT_DOUBLE_EQ(obs[1].start, line(100));
      EXPECT_DOUBLE_EQ(obs[1].end, line(300));
      EXPECT_EQ(obs[2].kind, 1);
      EXPECT_EQ(obs[2].invalid, 1);
      EXPECT_EQ(obs[2].digits, kDigitsB);
      EXPECT_EQ(counts.invalid_veto_intervals, 1u);
      EXPECT_EQ(counts.invalid_veto_reads, 2u);
      EXPECT_EQ(counts.conflicts, 1u);
      EXPECT_EQ(counts.invalid_consensus_observations, 1u);
    } else {
      // The invalid read is still counted as seen, but it adds no consensus observation either.
      EXPECT_EQ(obs.size(), 3u) << c.name;
      EXPECT_EQ(counts.invalid_veto_intervals + counts.conflicts + counts.invalid_consensus_observations, 0u);
    }
  }
}

// Covers the veto's special cases with one invalid and one dearer valid read at the same place, so
// the costs alone would allow a veto each time.
TEST(InvalidVisual, SoftVetoCappedCollectionAndQuietVeto) {
  const mp::ProfileRead invalid{100, 300, 0.02f, 0.2f, kDigitsB, 0};
  const mp::ProfileRead valid{100, 300, 0.03f, 0.3f, kDigitsA, 1};
  {
    // No observation to remove and no profile read: no veto interval, no counter.
    iv::Collection collection;
    // Filled directly, without collect, so that no cap flag comes into play.
    collection.reads = {invalid, valid};
    std::vector<Observation> obs;
    iv::Counts counts;
    iv::apply(collection, std::span<const LineRead>(), obs, 0, 0, 0.5, kT0, kT1, kLength, counts);
    EXPECT_EQ(counts.invalid_veto_intervals + counts.conflicts, 0u);
    ASSERT_EQ(obs.size(), 1u) << "only the consensus observation";
    EXPECT_EQ(obs[0].invalid, 1);
  }
  {
    // A profile read at the place makes the veto soft.
    iv::Collection collection;
    collection.reads = {invalid, valid};
    std::vector<Observation> obs;
    // Overlaps both reads from 110 to 300, though it starts 10 samples later.
    const std::vector<LineRead> line_reads = {{110, 300}};
    iv::Counts counts;
    iv::apply(collection, std::span<const LineRead>(line_reads), obs, 0, 0, 0.5, kT0, kT1, kLength, counts);
    EXPECT_EQ(counts.invalid_soft_conflicts, 1u);
    EXPECT_EQ(counts.invalid_veto_intervals, 1u);
    EXPECT_EQ(counts.invalid_veto_reads, 0u);
    // The veto interval and the consensus observation. A soft veto still adds its interval
    // although it removed no read.
    EXPECT_EQ(obs.size(), 2u);
  }
  {
    // A capped collection disables the veto and counts the line as truncated.
    iv::Collection collection;
    mp::Reads reads;
    reads.reads = {invalid, valid};
    // The flag on the reads tells collect that the set is incomplete, and apply then trusts no
    // cost comparison from it.
    reads.invalid = true;
    iv::collect(collection, reads);
    std::vector<Observation> obs = {read_observation(100, 300)};
    iv::Counts counts;
    iv::apply(collection, std::span<const LineRead>(), obs, 0, 0, 0.5, kT0, kT1, kLength, counts);
    EXPECT_EQ(counts.invalid_visual_seen, 1u);
    EXPECT_EQ(counts.invalid_veto_capped, 1u);
    EXPECT_EQ(counts.truncated_paths, 1u);
    // The read stays and no consensus observation joins it.
    EXPECT_EQ(obs.size(), 1u);
  }
}
