// The body of the initial region pass, shared by every engine that runs one: the
// engine's experiment, candidate and budget records, its line set, its policy, its line
// decoding policy and its assembly are parameters. A build's pass over the research
// records that differs from the very-high one is a profile beside the body.
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "common/numeric.h"
#include "native-core/experiment.h"
#include "native-core/experiment/collect_policy.h"
#include "native-core/sampling.h"
#include "native-core/scan.h"

namespace barcode_research_core::experiment {

// Line positions of a sparse, a three-line and a dense initial pass.
inline constexpr std::array<double, 5> kSparseLines{0.2, 0.35, 0.5, 0.65, 0.8};
inline constexpr std::array<double, 3> kThreeLines{0.2, 0.5, 0.8};
inline constexpr size_t kDenseLineCount = 21;
// 0.2 + 0.03 k for k = 0 to 20, in f64.
inline constexpr std::array<double, kDenseLineCount> kDenseLines = [] {
  std::array<double, kDenseLineCount> lines{};
  for (size_t k = 0; k < kDenseLineCount; ++k) lines[k] = 0.2 + 0.03 * double(k);
  return lines;
}();

// The line positions a policy record names, the same on each axis: 21 when dense;
// otherwise 3 when the record has a `three_lines` switch and it is set; otherwise 5.
template <class Policy>
std::span<const double> initial_lines(const Policy& policy) {
  if (policy.dense) return kDenseLines;
  if constexpr (requires { policy.three_lines; }) {
    if (policy.three_lines) return kThreeLines;
  }
  return kSparseLines;
}

// Samples every line of `positions` along axis 0 and then, when `axes` is 2, along axis 1
// of the region, decodes it by the policy's mode, records each read as an observation
// and finishes with `assembly(transform, candidate, budget)`, whose result replaces the
// detections. The caller chooses `axes` (1 or 2) per quad. In mode 3 `collect(axis,
// work, candidate, local, bias, position, line_start, line_end)` runs the engine's line
// decoding policy over the sampled line (both switches off, the line from -0.15 to
// 1.15). Candidate needs the fields of the retail candidate; Experiment the sampling and
// decoding operations of the retail experiment.
template <class Candidate, class Experiment, class Policy, class Budget, class Assembly, class Collect>
Candidate initial_pass_body(Experiment& experiment, const sampling::ImageView& image, const Quad& quad,
                            uint64_t candidate_index, const Policy& policy, std::span<const double> positions,
                            uint64_t axes, Budget& budget, Assembly&& assembly, Collect&& collect) {
  using dravik::numeric::saturating_increment;
  Candidate candidate{};
  candidate.candidate_index = candidate_index;
  candidate.coverage = quad;
  const auto transform = scan::transform(quad);
  if (!transform) {
    candidate.error = 1;
    return candidate;
  }
  auto& work = candidate.work;
  for (uint64_t axis = 0; axis < axes && axis < 2; ++axis) {
    for (const double p : positions) {
      saturating_increment(work.paths);
      if (policy.native) {
        const auto sampled = experiment.native_sample(image, *transform, axis, work, p);
        if (!sampled) {
          candidate.error = 1;
          continue;
        }
        if (!*sampled) {
          saturating_increment(work.low_contrast);
          continue;
        }
      } else {
        saturating_increment(work.samples, sampling::kProfileLength);
        const auto sampled = experiment.sampler.sample(image, *transform, sampling::SamplePath{axis, p, 0.0, 0.15});
        if (!sampled) {
          candidate.error = 1;
          continue;
        }
        if (!sampled->has_value()) {
          saturating_increment(work.low_contrast);
          continue;
        }
        experiment.profile.assign((*sampled)->begin(), (*sampled)->end());
      }

      using Read = decltype(experiment.profile_decode(work));
      Read read;
      switch (policy.mode) {
        case 3:
          collect(axis, work, candidate, false, false, p, -0.15, 1.15);
          continue;
        case 1:
          if (const auto r = experiment.run_decode(work)) read = typename Read::value_type{r->start, r->end, r->cost, r->margin, r->digits};
          break;
        case 0:
          read = experiment.profile_decode(work);
          break;
        default: {
          const Read from_profile = experiment.profile_decode(work);
          const auto from_runs = experiment.run_decode(work);
          if (from_profile && from_runs) {
            if (from_profile->digits == from_runs->digits) {
              read = from_profile;
            } else {
              saturating_increment(work.conflicts);
            }
          } else if (from_profile) {
            read = from_profile;
          } else if (from_runs) {
            read = typename Read::value_type{from_runs->start, from_runs->end, from_runs->cost, from_runs->margin,
                                             from_runs->digits};
          }
          break;
        }
      }
      if (!read) continue;
      saturating_increment(work.accepted_paths);
      const double n = double(experiment.profile.size());
      const auto unit = [&](double x) { return ((x + 0.5) * 1.3) / n - 0.15; };
      auto& o = candidate.observations.emplace_back();
      o.axis = axis;
      o.position = p;
      o.start = unit(read->start);
      o.end = unit(read->end);
      o.cost = read->cost;
      o.margin = read->margin;
      o.digits = read->digits;
    }
  }
  candidate.detections = assembly(*transform, candidate, budget);
  candidate.ms += 0.0;
  return candidate;
}

// The same with the experiment's own line decoding policy, its collect_policy.
template <class Candidate, class Experiment, class Policy, class Budget, class Assembly>
Candidate initial_pass_body(Experiment& experiment, const sampling::ImageView& image, const Quad& quad,
                            uint64_t candidate_index, const Policy& policy, std::span<const double> positions,
                            uint64_t axes, Budget& budget, Assembly&& assembly) {
  return initial_pass_body<Candidate>(experiment, image, quad, candidate_index, policy, positions, axes, budget,
                                      assembly, [&](auto&&... line) { experiment.collect_policy(line...); });
}

// The medium build's initial pass over the research records ("multi_fixed3"): the three
// line positions on axis 0 and then on axis 1 of every region, whatever its quad (no
// whole-image test, so six lines per region), each line decoded by the medium line
// policy; the scan policy hands in its assembly.
struct MediumInitialPass {
  static constexpr PolicyConfig kPolicy{"multi_fixed3", 3, 0, 0};
  static constexpr std::span<const double> kLines{kThreeLines};
  static constexpr uint64_t kAxes = 2;

  // The candidate of quad `candidate_index`.
  template <class Assembly>
  static Candidate scan(Experiment& experiment, const sampling::ImageView& image, const Quad& quad,
                        uint64_t candidate_index, AssociationBudget& budget, Assembly&& assembly) {
    return initial_pass_body<Candidate>(experiment, image, quad, candidate_index, kPolicy, kLines, kAxes, budget,
                                        assembly, [&](auto&&... line) {
                                          collect_policy_body<MediumLine>(experiment, line...);
                                        });
  }
};

}  // namespace barcode_research_core::experiment
