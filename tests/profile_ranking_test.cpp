// The guard-pair ranking of the module-grid decoder against the straightforward
// computation (every pair's full guard cost from module_sample, a stable sort, the first
// four), and the value check on every position of profiles longer than one block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "native-core/ean.h"
#include "native-core/profile.h"

namespace {

namespace profile = barcode_research_core::profile;
namespace ean = barcode_research_core::ean;

std::array<profile::GuardCandidate, profile::kHypotheses> straightforward(const std::vector<float>& v, bool reversed,
                                                                         const std::vector<float>& starts,
                                                                         const std::vector<float>& ends) {
  std::vector<profile::GuardCandidate> all;
  for (float s : starts) {
    for (float e : ends) {
      float cost = 0.0f;
      for (size_t g = 0; g < ean::GUARD_MODULES.size(); ++g) {
        const float d = profile::module_sample(v, ean::GUARD_MODULES[g], reversed, s, e) - float(ean::GUARD_VALUES[g]);
        cost += d * d / 11.0f;
      }
      all.push_back({cost, s, e});
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.guard_cost < b.guard_cost; });
  std::array<profile::GuardCandidate, profile::kHypotheses> out;
  out.fill({std::numeric_limits<float>::infinity(), 0.0f, 0.0f});
  for (size_t k = 0; k < out.size() && k < all.size(); ++k) out[k] = all[k];
  return out;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Random profiles (smooth bars, noise, or few levels so that many pairs cost the same) of
// lengths on both sides of the batched path's limit, with candidate counts that leave
// every remainder of a four-pair batch; boundaries partly outside the profile.
TEST(GuardRanking, MatchesTheStraightforwardRankingBitForBit) {
  std::mt19937 rng(20261215);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const size_t lengths[] = {2, 76, 300, 512, 1536, 2048, 2049, 3000};
  for (size_t n : lengths) {
    for (int kind = 0; kind < 3; ++kind) {
      for (int trial = 0; trial < 12; ++trial) {
        std::vector<float> v(n);
        const float period = 2.0f + unit(rng) * 12.0f;
        for (size_t i = 0; i < n; ++i) {
          if (kind == 0) v[i] = 0.5f + 0.5f * std::sin(float(i) / period) * unit(rng);
          if (kind == 1) v[i] = unit(rng);
          if (kind == 2) v[i] = float(int(unit(rng) * 3.0f)) / 2.0f;
        }
        if (trial == 0) std::fill(v.begin(), v.end(), 0.0f);  // every pair costs the same
        const size_t start_count = size_t(trial) % 11, end_count = size_t(trial * 7 + kind) % 11;
        std::vector<float> starts, ends;
        for (size_t k = 0; k < start_count; ++k) starts.push_back(unit(rng) * 0.4f * float(n) - 2.0f);
        for (size_t k = 0; k < end_count; ++k) ends.push_back((0.6f + unit(rng) * 0.5f) * float(n));
        for (bool reversed : {false, true}) {
          const auto got = profile::rank_guard_pairs(v, reversed, starts, ends);
          const auto want = straightforward(v, reversed, starts, ends);
          for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_TRUE(same_bits(got[k].guard_cost, want[k].guard_cost) && same_bits(got[k].start, want[k].start) &&
                        same_bits(got[k].end, want[k].end))
                << "n " << n << " kind " << kind << " trial " << trial << " reversed " << reversed << " slot " << k;
          }
        }
      }
    }
  }
}

// The boundary candidates a decode counts (start × end pairs over both directions) are
// those of a scan index by index through the two zones, at every length near the zones'
// rounding and with bar edges right at the zone ends.
TEST(GuardRanking, BoundaryZonesCountTheCandidatesOfAnIndexScan) {
  std::mt19937 rng(1216);
  std::uniform_int_distribution<int> run(1, 6);
  const auto reference = [](const std::vector<float>& v) {
    const size_t n = v.size();
    const float start_limit = 0.35f * float(n), end_limit = 0.65f * float(n);
    uint64_t pairs = 0;
    for (bool reversed : {false, true}) {
      const auto at = [&](size_t j) { return reversed ? v[n - 1 - j] : v[j]; };
      uint64_t starts = 0, ends = 0;
      for (size_t i = 1; i < n && starts < 10; ++i) {
        if (!(float(i) < start_limit)) break;
        if (at(i - 1) < 0.5f && at(i) >= 0.5f) ++starts;
      }
      for (size_t i = n - 1; i >= 1 && ends < 10; --i) {
        if (!(float(i) > end_limit)) break;
        if (at(i - 1) >= 0.5f && at(i) < 0.5f) ++ends;
      }
      pairs += starts * ends;
    }
    return pairs;
  };
  for (size_t n = 2; n <= 120; ++n) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<float> v(n);
      float level = trial % 2 == 0 ? 0.0f : 1.0f;
      for (size_t i = 0; i < n;) {
        for (int k = run(rng); k > 0 && i < n; --k) v[i++] = level;
        level = 1.0f - level;
      }
      if (trial == 3) std::fill(v.begin(), v.end(), 0.5f);
      profile::ProfileStats stats;
      profile::decode_in_window(v, {2, 4096}, stats);
      EXPECT_EQ(stats.boundary_pairs, reference(v)) << "n " << n << " trial " << trial;
    }
  }
}

TEST(GuardRanking, ValueCheckSeesABadValueAnywhere) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 1.0000001f, -1e-30f};
  for (size_t n : {size_t{63}, size_t{64}, size_t{130}}) {
    std::vector<float> v(n, 1.0f);
    v[0] = -0.0f;
    EXPECT_TRUE(profile::values_valid(v)) << n;
    for (size_t i = 0; i < n; ++i) {
      for (float b : bad) {
        std::vector<float> w = v;
        w[i] = b;
        EXPECT_FALSE(profile::values_valid(w)) << n << " at " << i << " value " << b;
      }
    }
  }
}

}  // namespace
