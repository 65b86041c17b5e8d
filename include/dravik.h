/* dravik: barcode reading library. Public C interface. */
#ifndef DRAVIK_H
#define DRAVIK_H
#include <stddef.h>
#include <stdint.h>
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

#ifdef __cplusplus
}
#endif
#endif
