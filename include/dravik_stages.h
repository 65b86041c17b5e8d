/*
 * dravik stages: single stages of the engines, exported by the same libraries as the
 * scanning functions of dravik.h (which this header includes). A host that only scans
 * images needs dravik.h alone.
 *
 * Threads. The objects of the ean_*, kernel_*, sampler_* and multi_* families are used
 * by one thread at a time each; a regions_* session belongs to its thread.
 *
 * How the families report failure (every function survives null and bad arguments):
 *   family       success                      failure
 *   sampler_*    a count >= 0, a score        -1, -1.0, false or null (also for a null
 *                >= 0.0, true, a pointer      session and an internal failure)
 *   regions_*    0 (regions_new: an id >= 1)  1 no such session on this thread, 2 geometry
 *                                             rejected, 3 memory not obtained, 4 not
 *                                             prepared, 5 argument out of range or scan
 *                                             failed, 6 image not formed or stripe pass
 *                                             failed (regions_new: 0)
 *   ean_decode, kernel_box, kernel_process answer 1 or 0; multi_* statuses are listed
 *   with its functions.
 */
#ifndef DRAVIK_STAGES_H
#define DRAVIK_STAGES_H

#include "dravik.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- EAN-13 module decoder (ean_*) ---------------------------------------------
 * A host fills the 95 module values of a block (1 bar, 0 space, in between uncertain),
 * calls ean_decode and, on 1, reads cost, margin and the 13 digits (0..9) back. */
typedef struct EanBlock {
  float modules[95];  /* offset 0: module 0 first; all 0.0 after ean_new */
  float cost;         /* offset 380: 1.0 after ean_new */
  float margin;       /* offset 384: 0.0 after ean_new */
  uint8_t digits[13]; /* offset 388: all 0 after ean_new */
  uint8_t padding[3]; /* offset 401: undefined */
} EanBlock;

/* A new block; never null. */
EanBlock* ean_new(void);
/* The block's 95 module values (null for a null block). */
float* ean_input(EanBlock* block);
/* The block's 13 digits (null for a null block). */
uint8_t* ean_output(EanBlock* block);
/* 1 and cost, margin and digits written on a read; 0 and the block unchanged otherwise. */
uint32_t ean_decode(EanBlock* block, float max_cost, float min_margin);
/* Releases a block from ean_new; null is ignored. */
void ean_destroy(EanBlock* block);
/* ---- end of EAN-13 module decoder ----------------------------------------------- */

/* ---- Binarisation kernel (kernel_*) ---------------------------------------------
 * A host creates a kernel of width x height (1 to 8,000,000 pixels), writes grey values
 * into its input, calls kernel_box or kernel_process and reads 255 (lighter than the
 * local mean less the offset) or 0 per pixel from its output. The block must be odd in
 * 3..101 and the offset finite; otherwise the call returns 0 and leaves the output as
 * it was. A null kernel gives the failure value everywhere. */
typedef struct ThresholdKernel ThresholdKernel;

/* A new kernel with input and output all 0; null for a zero, overflowing or too large size. */
ThresholdKernel* kernel_new(uint64_t width, uint64_t height);
/* The width x height input bytes, valid until kernel_destroy (null for a null kernel). */
uint8_t* kernel_input(ThresholdKernel* kernel);
/* The width x height output bytes, valid until kernel_destroy (null for a null kernel). */
uint8_t* kernel_output(ThresholdKernel* kernel);
/* Box-mean threshold of input into output: 1 on success, 0 for bad parameters. */
uint8_t kernel_box(ThresholdKernel* kernel, uint64_t block, double offset);
/* Gaussian-mean threshold of input into output: 1 on success, 0 for bad parameters. */
uint8_t kernel_process(ThresholdKernel* kernel, uint64_t block, double offset);
/* Releases a kernel from kernel_new; null is ignored. */
void kernel_destroy(ThresholdKernel* kernel);
/* ---- end of binarisation kernel --------------------------------------------------- */

/* ---- Stage sessions (sampler_*) ---------------------------------------------------
 * A host drives single retail stages on a session: sampler_new, sampler_resize to
 * declare the image geometry, write the pixels through sampler_input (rows `stride`
 * bytes apart, each width x channels bytes: grey, RGB or RGB plus an ignored byte), fill
 * whatever a stage reads (matrix, association points, band records, scan quads), call
 * the stage and read its buffers. Pointers to the fixed buffers live as long as the
 * session; pointers into the input and the growable outputs until the next call that
 * resizes or rewrites them. Stages return -1 (-1.0, false) on failure; a stage that
 * clears a buffer first leaves it cleared. A null session gives the failure value
 * everywhere (null, 0, false, -1 or -1.0). One thread at a time per session.
 * Layouts (f64 unless stated):
 *   matrix: h0..h8 row-major; the sampler's unit square -> pixels, the warps' output
 *     pixel -> input pixel.
 *   association input: 128 points (x, y); set A is points 0..63, set B 64..127; the
 *     continuity checks read quad A = points 0..3 and quad B = points 64..67.
 *   band association input: 128 records of 10: key (whole, 0..4294967295), final flag
 *     (0.0 or 1.0), quad x0, y0 .. x3, y3. Association output: 128 u32 group ids.
 *   scan input: 64 quads of 8 (x0, y0 .. x3, y3).
 *   scan output (2048, cleared by each stage that writes it):
 *     stripes, oriented: proposal k at [9k..9k+8] = quad, score; stripes also the 13
 *       trace counters at [256..268];
 *     bands: band k (< 8) at [32k..]: 1, 0, 13 digits, quad, cost, margin, axis, first
 *       line position, start, end, last line position, start, end; [256] lines
 *       scanned, [257] band limit reached;
 *     scan: quad k at [32k..]: status (-1 error, 0 none, 1 read, 2 retry read,
 *       3 dense-fallback read), lines with a profile, then for a read 13 digits, quad,
 *       cost, margin, axis, first line position, start, end, second line the same.
 *   proposal output: 12 boxes of 5: x min, y min, x max, y max, density.
 *   sample output: 512 f32 in [0, 1], 1 darkest. Profile meta: 5 f32 (start, end, cost,
 *     margin, reversed; after sampler_run_continuity [0] steps and [1] status).
 *     Profile digits: 13 bytes.
 *   row output: [0] entries n, [1] lines examined, [2] decodes, [3] read limit hit,
 *     then 24 per entry: has digits, 13 digits, quad, row count, reads merged.
 *   half image, crop, threshold (255/0), enhance (2w x 2h): rows packed; RGBA: w x h x 4;
 *     tensor: size x size x 3 f32 planes. */
typedef struct SamplerSession SamplerSession;

/* A new zeroed session with no geometry; null when memory cannot be had. */
SamplerSession* sampler_new(void);
/* Releases a session and all its buffers; null is ignored. */
void sampler_destroy(SamplerSession* session);
/* Declares the input geometry and sizes the input to (height-1) x stride + width x channels
 * bytes (at most 134,217,728; new bytes 0, old ones kept); resets the crop size. */
bool sampler_resize(SamplerSession* session, uint64_t width, uint64_t height, uint64_t channels, uint64_t stride);
/* The input bytes. */
uint8_t* sampler_input(SamplerSession* session);
/* The 9 f64 of the matrix. */
double* sampler_matrix(SamplerSession* session);
/* The 256 f64 of the association input. */
double* sampler_association_input(SamplerSession* session);
/* The 1280 f64 of the band association input. */
double* sampler_band_association_input(SamplerSession* session);
/* The 128 u32 of the association output. */
uint32_t* sampler_association_output(SamplerSession* session);
/* The 512 f64 of the scan input. */
double* sampler_scan_input(SamplerSession* session);
/* The 2048 f64 of the scan output. */
double* sampler_scan_output(SamplerSession* session);
/* The 60 f64 of the proposal output. */
double* sampler_proposal_output(SamplerSession* session);
/* The 512 f32 of the sample output. */
float* sampler_output(SamplerSession* session);
/* The 5 f32 of the profile meta. */
float* sampler_profile_meta(SamplerSession* session);
/* The 13 bytes of the profile digits. */
uint8_t* sampler_profile_digits(SamplerSession* session);
/* The row output (length returned by the last row scan). */
double* sampler_row_output(SamplerSession* session);
/* The half image bytes. */
uint8_t* sampler_half_output(SamplerSession* session);
/* Half image width (0 before any reduction). */
uint64_t sampler_half_width(SamplerSession* session);
/* Half image height. */
uint64_t sampler_half_height(SamplerSession* session);
/* The RGBA bytes. */
uint8_t* sampler_rgba_output(SamplerSession* session);
/* RGBA image width (0 before any and after a failure). */
uint64_t sampler_rgba_width(SamplerSession* session);
/* RGBA image height. */
uint64_t sampler_rgba_height(SamplerSession* session);
/* The model input tensor. */
float* sampler_neural_output(SamplerSession* session);
/* The crop bytes of the last successful warp. */
uint8_t* sampler_crop_output(SamplerSession* session);
/* The threshold output. */
uint8_t* sampler_threshold_output(SamplerSession* session);
/* The enhance output. */
uint8_t* sampler_enhance_output(SamplerSession* session);
/* Boxes (or stripe proposals) dropped by the last sampler_localize or sampler_stripes. */
uint64_t sampler_localize_omitted(SamplerSession* session);
/* 1 when the last sampler_stripes was work-limited; 0 after sampler_localize. */
uint8_t sampler_localize_limited(SamplerSession* session);
/* Continuity checks made by the last grouped row scan. */
uint64_t sampler_row_group_checks(SamplerSession* session);
/* Row reads merged into groups by the last grouped row scan. */
uint64_t sampler_row_group_merged(SamplerSession* session);
/* 1 when the last grouped row scan ran out of its check budget. */
uint8_t sampler_row_group_exhausted(SamplerSession* session);
/* Primary stripe pass into the scan output: proposals (at most 24), or -1. */
int32_t sampler_stripes(SamplerSession* session);
/* Transition localizer into the proposal output: boxes (at most 12), or -1. */
int32_t sampler_localize(SamplerSession* session);
/* Oriented localizer into the scan output: rectangles (at most 12), or -1. */
int32_t sampler_oriented(SamplerSession* session);
/* Band scan of scan-input quad 0 into the scan output: bands (at most 8), or -1. */
int32_t sampler_bands(SamplerSession* session);
/* Groups band records 0..n-1 (n <= 128) into the association output: checks made, or -1. */
int32_t sampler_associate(SamplerSession* session, uint64_t n);
/* Overlap of association points 0..na-1 and 64..64+nb-1 (2..64 each): [0, 1], or -1.0. */
double sampler_overlap(SamplerSession* session, uint64_t na, uint64_t nb);
/* Continuity of quad A to quad B: the score, 0.0 when not continuous, or -1.0. */
double sampler_continuity(SamplerSession* session);
/* Correspondence of quad A and quad B: 1 or 0 (steps and status into the meta), or -1. */
int32_t sampler_run_continuity(SamplerSession* session);
/* Samples one line (axis 0/1, offset, bow, margin) through the matrix: 1 profile, 0 flat, -1. */
int32_t sampler_sample(SamplerSession* session, uint64_t axis, double offset, double bow, double margin);
/* Decodes the sample output as EAN-13: 1 read (digits, meta), 0 no read, -1 decoder error. */
int32_t sampler_profile_decode(SamplerSession* session);
/* Scans scan-input quads 0..n-1 (n <= 64; mode 0 plain, 1 retry, 2 dense fallback): n, or -1. */
int32_t sampler_scan_mode(SamplerSession* session, uint64_t n, uint64_t mode);
/* sampler_scan_mode with mode 0. */
int32_t sampler_scan(SamplerSession* session, uint64_t n);
/* Row scan of the whole image into the row output: its length, or -1. */
int64_t sampler_row_scan(SamplerSession* session);
/* Row scan grouped into codes: the row output length, or -1. */
int64_t sampler_row_scan_grouped(SamplerSession* session);
/* Soft (run-width) row scan grouped into codes: the row output length, or -1. */
int64_t sampler_row_scan_soft(SamplerSession* session);
/* Warps the input through the matrix into an out_width x out_height crop. */
bool sampler_warp(SamplerSession* session, uint64_t out_width, uint64_t out_height);
/* As sampler_warp, reduced to one grey channel. */
bool sampler_warp_luminance(SamplerSession* session, uint64_t out_width, uint64_t out_height);
/* Adaptive threshold of the crop (block odd 3..101, finite offset) into the threshold output. */
bool sampler_crop_threshold(SamplerSession* session, uint64_t block, double offset);
/* 2x upscale and sharpen of the crop into the enhance output. */
bool sampler_crop_up2_sharpen(SamplerSession* session);
/* Half-size grey image of the input. */
bool sampler_half(SamplerSession* session);
/* RGBA copy of the input. */
bool sampler_rgba(SamplerSession* session);
/* Letterboxed size x size planar tensor (1..2048) of a 3- or 4-channel input. */
bool sampler_neural_input(SamplerSession* session, uint64_t size);
/* ---- end of stage sessions -------------------------------------------------------- */

/* ---- Multi-format sessions (multi_*) -------------------------------------------
 * A host creates a session, prepares and fills its grey (or RGBA) input, optionally
 * captures it and takes a perspective crop, scans with a format mask and an effort
 * level (0..3), and reads the JSON document the scan leaves in the output.
 * Statuses: 0 success, 1 null session or capture refused, 2 bad size or crop refused,
 * 3 RGBA buffer of the wrong size. A null session gives the failure value everywhere. */
typedef struct MultiSession MultiSession;

/* Always 31. */
uint32_t multi_capabilities(void);
/* A new empty session (null only when memory cannot be had). */
MultiSession* multi_new(void);
/* Releases a session; null is ignored. */
void multi_free(MultiSession* session);
/* Sizes the grey input to width x height (at most 33,554,432 pixels): 0, else 2. */
uint32_t multi_prepare(MultiSession* session, uint64_t width, uint64_t height);
/* As multi_prepare, and sizes the RGBA input to 4 x width x height bytes. */
uint32_t multi_prepare_rgba(MultiSession* session, uint64_t width, uint64_t height);
/* The grey input bytes, valid until the next prepare or crop. */
uint8_t* multi_input(MultiSession* session);
/* The RGBA input bytes, valid until the next multi_prepare_rgba. */
uint8_t* multi_input_rgba(MultiSession* session);
/* The eight crop coefficients a..h: source x = (aX + bY + c) / (gX + hY + 1),
 * y = (dX + eY + f) / (gX + hY + 1) at output pixel centres X = x + 0.5, Y = y + 0.5. */
double* multi_crop_transform(MultiSession* session);
/* Copies the grey input into the crop source: 0, or 1 when it does not hold the prepared size. */
uint32_t multi_capture_source(MultiSession* session);
/* Replaces the grey input with a width x height crop of the source: 0, or 2 when refused. */
uint32_t multi_crop(MultiSession* session, uint64_t width, uint64_t height);
/* Scans the grey input; the output holds the JSON document. */
uint32_t multi_scan(MultiSession* session, uint32_t formats, uint64_t effort);
/* Converts the RGBA input to grey, then scans: 3 when the RGBA input is not 4 x the grey size. */
uint32_t multi_scan_rgba(MultiSession* session, uint32_t formats, uint64_t effort);
/* The output document (no terminating NUL), valid until the next scan. */
const uint8_t* multi_output(const MultiSession* session);
/* The output length in bytes. */
uint64_t multi_output_len(const MultiSession* session);
/* ---- end of multi-format sessions ------------------------------------------------ */

/* ---- Region sessions (regions_*) ------------------------------------------------
 * Sessions are small ids valid only on the thread that created them (at most 4 live
 * sessions a thread, ids from 1, never reused). A host prepares a session for one image
 * geometry, writes the pixels into its input (row r at byte r x stride; channels 1 grey,
 * 3 RGB, 4 RGB and an ignored byte), optionally writes quads into its quads buffer
 * (quad k is values 8k..8k+7: x0, y0, x1, y1, x2, y2, x3, y3), calls regions_localize
 * or a scan and reads the JSON text (no NUL) from the output.
 * Statuses: 0 success, 1 no such session on this thread, 2 geometry rejected, 3 memory
 * not obtained, 4 session not prepared, 5 argument out of range or the region scan
 * failed, 6 image not formed or stripe pass failed. The output is empty after any
 * failure. Input and quads pointers stay valid until the next regions_prepare, the
 * output pointer until the next localize or scan, all until the session ends. */

/* Always 1. */
uint32_t regions_version(void);
/* Always 1 (the same function as regions_version). */
uint32_t regions_completion_supported(void);
/* A new unprepared session's id; 0 when the thread holds 4 sessions or ids are exhausted. */
uint32_t regions_new(void);
/* Removes and releases a session: 0, or 1 for an unknown id. */
uint32_t regions_destroy(uint32_t id);
/* Sizes the input to need = (height - 1) x stride + width x channels bytes (at most 134,217,728; old bytes kept, new ones 0) and the quads to 512 zeros: 0, 1, 2 or 3. */
uint32_t regions_prepare(uint32_t id, uint64_t width, uint64_t height, uint64_t channels, uint64_t stride);
/* The input bytes; null for an unknown id or an unprepared session. */
uint8_t* regions_input_ptr(uint32_t id);
/* The input length (need); 0 for an unknown id or an unprepared session. */
uint64_t regions_input_len(uint32_t id);
/* The 512 doubles of the quads buffer (64 quads); null for an unknown id or an unprepared session. */
double* regions_quads_ptr(uint32_t id);
/* The output bytes; null only for an unknown id (not to be read when the length is 0). */
const uint8_t* regions_output_ptr(uint32_t id);
/* The output length in bytes; 0 for an unknown id. */
uint64_t regions_output_len(uint32_t id);
/* Stripe localization with shear refinement of the first max_refine (at most 8) proposals; the output holds {"proposals":[...],"omitted","workLimited","trace"}: 0, 1, 4, 5 or 6. */
uint32_t regions_localize(uint32_t id, uint64_t max_refine);
/* Region scan of quads 0..n-1 (n at most 64, flags at most 63: bits 0-4 the scan switches, bit 5 unbounded); the output holds the frame report: 0, 1, 4, 5 or 6.
 * Every quad is in the candidate mask (it keeps its retry plan without accepted lines); the low library's scans take no
 * mask: there a quad with no accepted line whose discovery lines crossed no bar structure (no line of 30 runs or more)
 * takes no retry lines. */
uint32_t regions_scan(uint32_t id, uint64_t n, uint32_t flags, uint64_t max_candidate_paths, uint64_t max_total_paths,
                      uint64_t association_check_budget, uint64_t association_sample_budget, uint64_t max_barcodes);
/* As regions_scan with the candidate mask mask_high x 2^32 + mask_low (bit k: quad k keeps its retry plan without accepted lines).
 * Not in the low library, whose region scans take no candidate mask (it exports the other 102 functions). */
uint32_t regions_scan_mask(uint32_t id, uint64_t n, uint32_t flags, uint64_t max_candidate_paths,
                           uint64_t max_total_paths, uint64_t association_check_budget,
                           uint64_t association_sample_budget, uint64_t max_barcodes, uint32_t mask_low,
                           uint32_t mask_high);
/* ---- end of region sessions --------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* DRAVIK_STAGES_H */
