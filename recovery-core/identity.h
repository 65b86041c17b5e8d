// The recovery engine's identity rows: grey rows sampled afresh along a line on every
// call (no cache), paid from the reconciliation's sample budget. The facing-edge search
// is the research core's.
#pragma once

#include "native-core/experiment.h"
#include "native-core/identity.h"
#include "recovery-core/experiment.h"

namespace dravik_recovery_core::identity {

using barcode_research_core::identity::BudgetPair;
using barcode_research_core::identity::DenseRow;
using barcode_research_core::identity::FacingEdges;
using barcode_research_core::identity::gap_edges;
using barcode_research_core::identity::Line;
using barcode_research_core::identity::Row;

// The 96 nearest-pixel grey values at (i + 0.5) / 96 along line, centred and scaled to
// unit norm. Charges 96 samples up front (too few left: association_truncated set, no
// row); each pixel read adds 1 to work.continuity_samples. No row (valid false) when a
// point leaves the image, the greys span less than 8 levels or the row has no variance.
// Work is either engine's work record.
template <class Work>
Row row(const sampling::ImageView& image, const Line& line, BudgetPair& budget, Work& work);

// The same with 384 samples charged 1920 (5 pixel reads each): each value the bilinear
// grey rounded to f32, the grey-range test on the nearest-pixel greys.
template <class Work>
DenseRow dense_row(const sampling::ImageView& image, const Line& line, BudgetPair& budget, Work& work);

}  // namespace dravik_recovery_core::identity
