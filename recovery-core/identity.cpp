// The recovery engine's identity rows, over the recovery engine's work counters and over
// the research core's (the builds whose retail engine runs these checks).
#include "recovery-core/identity.h"

namespace dravik_recovery_core::identity {

namespace id = barcode_research_core::identity;

// Nothing is cached, so asking twice for the same line pays twice.
template <class Work>
Row row(const sampling::ImageView& image, const Line& line, BudgetPair& budget, Work& work) {
  // A budget of exactly one charge still buys a row. With 200 samples left, two rows of 96 leave
  // 8, and the third call sets the flag and returns an invalid row without touching the budget.
  if (budget.samples_left < id::kRowCharge) {
    work.association_truncated = 1;
    return Row{};
  }
  // The full charge is taken before sampling, and sample_row never sees the budget, so a row that
  // turns out invalid is not refunded.
  budget.samples_left -= id::kRowCharge;
  // The second callback gives the value for the grey-range test; the sampled value is already the
  // nearest-pixel grey, so it is passed through without another read.
  return id::sample_row<id::kRowSamples>(
      image, line, 1, work, [&](double x, double y) { return id::nearest_grey(image, x, y); },
      [](double, double, double v) { return v; });
}

template <class Work>
DenseRow dense_row(const sampling::ImageView& image, const Line& line, BudgetPair& budget, Work& work) {
  // The dense charge is tested whole: 1919 samples left buy no dense row, although they would
  // still pay for 19 coarse ones.
  if (budget.samples_left < id::kDenseRowCharge) {
    work.association_truncated = 1;
    return DenseRow{};
  }
  budget.samples_left -= id::kDenseRowCharge;
  // Here the range test needs a nearest-pixel read of its own beside the bilinear value, which is
  // why a sample costs 5 reads and the row 384 x 5 = 1920.
  return id::sample_row<id::kDenseRowSamples>(
      image, line, id::kDenseSampleCost, work, [&](double x, double y) { return id::dense_grey(image, x, y); },
      [&](double x, double y, double) { return id::nearest_grey(image, x, y); });
}

// Both samplers are instantiated for both engines' work records, since their bodies are not
// visible to files that include only the header.
template Row row(const sampling::ImageView&, const Line&, BudgetPair&, experiment::WorkCounters&);
template Row row(const sampling::ImageView&, const Line&, BudgetPair&, barcode_research_core::experiment::WorkCounters&);
template DenseRow dense_row(const sampling::ImageView&, const Line&, BudgetPair&, experiment::WorkCounters&);
template DenseRow dense_row(const sampling::ImageView&, const Line&, BudgetPair&,
                            barcode_research_core::experiment::WorkCounters&);

}  // namespace dravik_recovery_core::identity
