// Where a read is refused, dropped or settled outside the acceptance tables: the places
// that stay beside the data they need (a line's runs, a grid's modules, a group's lines,
// a detector's rows, the retail frame's detections), listed so that the whole inventory
// reads in one place. The three tables (multiformat/acceptance/frame_rules.cpp,
// scanner/acceptance/cross_engine.cpp and retail_only.cpp) hold the rest. A test holds the
// list to the tree: each function is defined in its file, and every drop_* rule of the
// acceptance folders and of the retail engine is a table row or listed here. A place that
// moves or is renamed changes its entry; a new one gets an entry (or a table row).
#pragma once

#include <array>
#include <string_view>

namespace dravik::acceptance {

struct BesideData {
  std::string_view file;      // from the tree's root
  std::string_view function;  // defined in `file`; Class::name for a member
  std::string_view refuses;   // what it refuses, drops or settles
  std::string_view why;       // why it stays beside its data rather than in a table
};

// Why a reader's test stays in the reader: it weighs the runs of one line (or the modules
// of one grid) that only the reader holds; what leaves it is a text and an outline.
inline constexpr std::string_view kReaderData =
    "a test of the symbology on one line's runs or one grid's modules, which only the reader holds";
// Why the scan-line engine's tests stay there: they weigh the lines of a group, which
// leaves the engine as one detection.
inline constexpr std::string_view kGroupData =
    "weighs the scan lines of a group, which leaves the engine as one detection with its support";
// Why the detectors' own repeat tests stay there: they compare the scans of one detector.
inline constexpr std::string_view kDetectorData =
    "compares the rows, cells or scans of one detector, which leave it as one read";
// Why the retail engine's rules stay there: they need the frame's detections, lines and
// candidates, which leave the engine reconciled into barcodes.
inline constexpr std::string_view kRetailData =
    "needs the retail frame's detections, lines and candidates, which leave the engine reconciled into barcodes";

inline constexpr std::array<BesideData, 49> kBesideData{{
    // ---- The readers of the multi-format engine ----
    {"multiformat/linear/ean_upc.cpp", "ean_upc_symbol",
     "an EAN/UPC line read whose bar widths give two texts of valid check digits at two bar gains, or, for a "
     "UPC-E, at its start guard's gain up to a band's edge and its end guard's after it: the line only locates "
     "the symbol; a UPC-E without four modules of light after its end guard or guards of its digits' module",
     kReaderData},
    {"multiformat/linear/ean_upc.cpp", "upce_digits_even",
     "a UPC-E whose six digits do not each span seven modules of the digits' mean module within a fifth",
     kReaderData},
    {"multiformat/linear/ean_upc.cpp", "digits_even",
     "an EAN-8 whose eight digits do not each span seven modules of the digits' mean module within a quarter",
     kReaderData},
    {"multiformat/linear/ean_upc.cpp", "upce_continues_as_right_half",
     "a UPC-E whose light after the end guard is followed by right-hand digits of its module: the start guard, "
     "left half and centre guard of an EAN-13 or UPC-A",
     kReaderData},
    {"multiformat/linear/ean_upc.cpp", "ean8_halves_read_otherwise",
     "an EAN-8 line whose halves, each read at a bar gain of its own no farther from the start guard's than the "
     "gain that read the line, give another text of a valid check digit",
     kReaderData},
    {"multiformat/linear/itf.cpp", "digit",
     "an ITF digit whose narrow/wide split is a toss-up and whose grey widths do not split it the same way",
     kReaderData},
    {"multiformat/linear/itf.cpp", "grey_split_holds",
     "an ITF toss-up digit whose grey split an element's excess of its run over its grey width (grey between "
     "paper and ink) would carry across",
     kReaderData},
    {"multiformat/linear/itf.cpp", "band_agrees",
     "an ITF toss-up digit beside a run widened by a band, where an element the split leaves narrow lost width",
     kReaderData},
    {"multiformat/linear/code128.cpp", "code128_symbol",
     "a Code 128 line whose characters after the start do not each span eleven modules within two modules of the "
     "character before",
     kReaderData},
    {"multiformat/linear/code39.cpp", "classes_hold",
     "a Code 39 character one of whose elements lies more than nine tenths of the way to the other class's mean",
     kReaderData},
    {"multiformat/databar_stacked.cpp", "Stacked::finish",
     "stacked DataBar halves paired although they were read in opposite directions along their lines or their "
     "edges do not line up within their lines' slant, and repeats of a paired symbol",
     kDetectorData},
    {"multiformat/expanded_stacked.cpp", "Stacked::search",
     "stacked DataBar Expanded rows joined where a next row does not lie under the row before it or a slanted "
     "row does not go on at one slope of its bars",
     kDetectorData},
    {"multiformat/expanded_stacked.cpp", "Stacked::evaluate",
     "repeats of one stacked DataBar Expanded symbol among its paths", kDetectorData},
    {"multiformat/expanded_stacked.cpp", "settle_readings",
     "two texts of one stacked DataBar Expanded symbol: one stands only with more support than the others "
     "together and twice the strongest (holds_place, with kStackedExpandedVote of common/place_vote.h)",
     kDetectorData},
    {"multiformat/pdf417.cpp", "fills_contradicted",
     "a PDF417 grid whose erasures spend every check codeword, where the pass's other readings of the filled "
     "cells (for a crop, the frame's too) contradict the correction",
     kDetectorData},
    {"multiformat/pdf417.cpp", "confirmed",
     "a PDF417 correction with nothing left to check it that rests on a single line's codeword where more of the "
     "lines across the cell read none",
     kDetectorData},
    {"multiformat/pdf417.cpp", "fills_unfit",
     "a PDF417 correction leaving fewer than two check codewords unused whose changed codewords fit none of the "
     "lines across their cells",
     kDetectorData},
    {"multiformat/pdf417.cpp", "merged",
     "a PDF417 read that is a part of a symbol another scan read whole", kDetectorData},
    {"multiformat/pdf417.cpp", "append_new",
     "a PDF417 read of a later scan that repeats one already read (duplicate)", kDetectorData},
    {"multiformat/aztec.cpp", "trusted_correction",
     "an Aztec block correction that a random word would pass with a chance above 1 in 1,000", kReaderData},
    {"multiformat/aztec_detect/detect.cpp", "rune_stands_alone",
     "an Aztec rune that touches other print beyond what its corrected words allow", kReaderData},
    {"multiformat/maxicode.cpp", "decode_matrix",
     "a MaxiCode block whose unknown codewords outnumber half its check words", kReaderData},
    {"multiformat/scan.cpp", "scan_qr",
     "a sharpened second pass's QR read repeating a kept one (kSecondPassOverlap)", kDetectorData},
    {"multiformat/regions.cpp", "Regions::add",
     "a located region repeating one of its format at its place, and regions past the list's cap",
     "settles the engine's located regions as its detectors add them"},

    // ---- The scan-line engine of the multi-format engine ----
    {"multiformat/scan_lines.cpp", "Engine::grid_contradicts",
     "a UPC-E line read whose line greys, on a 51-module grid with its light and contrast on either side of a "
     "band's edge, read another text of a valid check digit (one verdict for a line's passes at one place)",
     "needs the line's own grey samples, which leave the engine as runs"},
    {"multiformat/scan_lines.cpp", "Engine::merge",
     "a line read of a group's text at its place: it joins that group (one group per symbol)", kGroupData},
    {"multiformat/scan_lines.cpp", "Engine::blank_between",
     "a line read joined to a group across a blank gap of the ground's grey (two symbols of one text)",
     kGroupData},
    {"multiformat/scan_lines.cpp", "Engine::finish",
     "groups read only on secondary lines with a large error, single-line groups on large frames, groups "
     "without the required add-on, and repeats of a kept group",
     kGroupData},
    {"multiformat/scan_lines.cpp", "bars_shown_beside",
     "a single-line group in a frame under 5 pixels thin whose bars no row or column beside its line shows",
     kGroupData},
    {"multiformat/scan_lines.cpp", "direction_agrees",
     "a group whose bars do not run the way its lines read them", kGroupData},
    {"multiformat/scan_lines.cpp", "Engine::outvoted",
     "a Code 39 text outvoted by the lines at its place, or an EAN-8 text by the lines there that read texts its "
     "1s and 7s, or 2s and 8s, turned into each other give or other texts of groups that stand: the one vote of "
     "one place, one text (holds_place) "
     "over lines, with kCode39LinesVote and kEan8LinesVote of common/place_vote.h",
     kGroupData},
    {"multiformat/scan_lines.cpp", "Engine::settle_add_ons",
     "an add-on the lines at its symbol do not agree on; with add-ons required, the read left without one",
     kGroupData},

    // ---- The retail engine ----
    {"native-core/run_ean.cpp", "similar_edges_agree",
     "an EAN-13 run-width read, not strong, whose digits' bar-plus-space distances overturn it", kReaderData},
    {"native-core/profile.cpp", "held_on_edges",
     "a module-grid read whose grid on its own bar edges reads other digits that do not hold on their edges; "
     "those digits replace the read only where that grid takes every module in which the two texts differ to "
     "their side",
     kReaderData},
    {"native-core/profile.cpp", "held_blurred",
     "a blurred-template read that a grid whose ends lie within a sample of its own reads at a lower cost: that "
     "read replaces it",
     kReaderData},
    {"native-core/profile.cpp", "decode_grid",
     "a module-grid decode one of whose halves does not fit the grid within the sharp cost on its own",
     kReaderData},
    {"native-core/extrema_runs.cpp", "decode_extrema_into",
     "a read from a window between extrema where the module grid between its ends reads other digits",
     kReaderData},
    {"native-core/experiment/collect_policy.h", "grid_read_among_bars",
     "a module-grid read that no run decode confirms, with bars going on within three modules on both sides and "
     "a rough fit",
     kReaderData},
    {"native-core/invalid_visual.cpp", "find_vetoes",
     "the valid reads of a place where a strong read that fails the check digit fits the bars better (the "
     "invalid-visual veto)",
     "weighs every read of one sampled line across its passes, which only the line's collection holds"},
    {"native-core/frame_resolve_conflicts.cpp", "resolve_conflicts",
     "two EAN-13/UPC-A texts at one place, both fitted to lines across both detections", kRetailData},
    {"native-core/frame_resolve_conflicts.cpp", "drop_tied_reads",
     "a near-tie read against texts of near codes or of left-hand codes of the other set (with at most one "
     "right-hand near code) on its own lines",
     kRetailData},
    {"native-core/frame_resolve_conflicts.cpp", "drop_strip_half_reads",
     "a strip read whose halves disagree along the bars: one half's bars go on on both sides, the other's clearly "
     "less",
     kRetailData},
    {"native-core/frame_reconcile.h", "reconcile_body",
     "the frame's detections grouped, vetoed and reconciled into barcodes", kRetailData},
    {"native-core/frame_reconcile_image.cpp", "reconcile_image",
     "the reconciliation against the image of the detections of one frame", kRetailData},

    // ---- The recovery pass ----
    {"scanner/recovery.cpp", "contradicted",
     "a recovery read where a held detection of other digits at its place is as strong",
     "needs the retail scan's held candidates, which leave with the frame"},
    {"scanner/recovery.cpp", "place_reads",
     "a recovery read thinner than a pixel (deferred) or one a frame barcode of its digits already covers",
     "needs the recovery window's reads in image coordinates and the frame's barcodes, before they are records"},

    // ---- The scanner, around the tables ----
    {"scanner/formats_coverage.cpp", "uncovered_mask",
     "retries of a retail window lying wholly inside a confident multi-format linear read (the retry coverage)",
     "decides what the retail pass scans, before there are reads to compare"},
    {"scanner/formats.cpp", "Scanner::scan_formats_json_with_addons",
     "retail reads not asked for (an EAN-13 without the EAN-13 bit; a leading 0 under UPC-A is a UPC-A), and "
     "after the table every read but the first with one result asked for",
     "needs the request's format mask and option word, which the rules do not take"},
    {"scanner/acceptance/read.cpp", "unread_regions",
     "the retail windows and recovery attempts from which a read was made: they are not listed as unread",
     "needs the retail pass's proposals and recovery attempts, which only its result holds"},
}};

}  // namespace dravik::acceptance
