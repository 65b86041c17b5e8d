// The recovery engine's budgeted assembly: the shared assembly without the consensus
// pre-pass, compiled once over the recovery records and once over the research records.
#include "native-core/experiment/assemble_budget.h"

#include "recovery-core/experiment.h"

namespace dravik_recovery_core::experiment {

// Runs the template of the same name on scratch that lives for this one call, for callers that
// hold no Experiment. The budget and work counters go through by reference, so what the assembly
// spends and counts reaches the caller.
std::vector<CandidateDetection> assemble_many_budget_options(const sampling::ImageView& image,
                                                             const sampling::Transform& transform,
                                                             std::span<const Observation> observations,
                                                             WorkCounters& work, bool pixel_span,
                                                             AssociationBudget& budget, bool strong_read_assembly) {
  // Starts empty on each call, so no list capacity carries over; code that holds an Experiment
  // passes its assembly member to the template instead.
  AssemblyScratch scratch;
  // The eighth argument, scratch, selects the template: this overload takes seven parameters, so
  // the call cannot recurse. Work is deduced, and Detection keeps its default.
  return assemble_many_budget_options<Observation>(image, transform, observations, work, pixel_span, budget,
                                                   strong_read_assembly, scratch);
}

}  // namespace dravik_recovery_core::experiment

// Supplies the definition that the header's extern template declaration keeps other units from
// instantiating implicitly. The two signatures must change together.
template std::vector<barcode_research_core::experiment::CandidateDetection>
dravik_recovery_core::experiment::assemble_many_budget_options<dravik_recovery_core::experiment::Observation,
                                                               dravik_recovery_core::experiment::WorkCounters>(
    const barcode_research_core::sampling::ImageView&, const barcode_research_core::sampling::Transform&,
    std::span<const dravik_recovery_core::experiment::Observation>, dravik_recovery_core::experiment::WorkCounters&,
    bool, barcode_research_core::experiment::AssociationBudget&, bool,
    barcode_research_core::experiment::AssemblyScratch<dravik_recovery_core::experiment::Observation>&);
// LowPolicy and MediumPolicy assemble research observations through this instance, which is a
// separate type from the recovery one even though the template body is shared.
template std::vector<barcode_research_core::experiment::CandidateDetection>
dravik_recovery_core::experiment::assemble_many_budget_options<barcode_research_core::experiment::Observation,
                                                               barcode_research_core::experiment::WorkCounters>(
    const barcode_research_core::sampling::ImageView&, const barcode_research_core::sampling::Transform&,
    std::span<const barcode_research_core::experiment::Observation>, barcode_research_core::experiment::WorkCounters&,
    bool, barcode_research_core::experiment::AssociationBudget&, bool,
    barcode_research_core::experiment::AssemblyScratch<barcode_research_core::experiment::Observation>&);
