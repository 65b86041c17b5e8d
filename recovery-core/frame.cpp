// The recovery engine's reconciliation (the shared body over its records) and its
// identity test, the latter also over the research core's records.
#include "recovery-core/frame.h"

namespace dravik_recovery_core::frame {

// Both rows a check compares come from the same image and the same budget, which is passed by
// reference, so samples spent here are gone for every later check.
template <class Work, class Counters>
bool same_text_identity(const sampling::ImageView& image, const identity::Line& a, const identity::Line& b,
                        identity::BudgetPair& budget, Work& work, Counters& counters) {
  // The lambda works on own rather than work because row and dense_row set association_truncated
  // on the record they are given. Handing them work instead would let one check that ran out of
  // budget mark the caller's whole record.
  return barcode_research_core::identity::counted_check(work, counters.optional_identity_deferred, [&](Work& own) {
    // The walk takes its samplers as callbacks: the first serves the coarse rows, the second the
    // costlier dense ones. Both draw on one budget, so coarse rows already taken reduce what is
    // left for dense rows.
    return barcode_research_core::identity::continuous(
        a, b, budget, own, [&](const identity::Line& l) { return identity::row(image, l, budget, own); },
        [&](const identity::Line& l) { return identity::dense_row(image, l, budget, own); });
  });
}

// The template body is visible only in this file, so each pairing of work record and counters used
// elsewhere must be instantiated here; a new pairing without its own line fails at link time.
template bool same_text_identity(const sampling::ImageView&, const identity::Line&, const identity::Line&,
                                 identity::BudgetPair&, experiment::WorkCounters&, Reconciliation&);
template bool same_text_identity(const sampling::ImageView&, const identity::Line&, const identity::Line&,
                                 identity::BudgetPair&, barcode_research_core::experiment::WorkCounters&,
                                 barcode_research_core::frame::Reconciliation&);

// The candidates are taken by value and moved on into the shared body, so a caller that still
// needs its list must pass a copy.
Frame reconcile_image(std::vector<experiment::Candidate> candidates, const sampling::ImageView& image,
                      const RecoveryScanOptions& options) {
  return barcode_research_core::frame::reconcile_body<RecoveryReconcile>(std::move(candidates), image, options);
}

}  // namespace dravik_recovery_core::frame

// This is the one definition behind the header's extern template declaration, which keeps other
// files from instantiating the body themselves. It stands outside the namespace above because an
// explicit instantiation must be written in a namespace that encloses the template's own.
template dravik_recovery_core::frame::Frame
barcode_research_core::frame::reconcile_body<dravik_recovery_core::frame::RecoveryReconcile>(
    std::vector<dravik_recovery_core::experiment::Candidate>, const barcode_research_core::sampling::ImageView&,
    const dravik_recovery_core::RecoveryScanOptions&);
