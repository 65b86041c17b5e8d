/*
 * dravik: barcode reading for 8-bit images.
 *
 * A host creates a scanner, submits one image at a time and gets back a result handle
 * from which it copies fixed records, texts and the JSON result document. Every
 * function returns a status (or the documented failure value) and never raises; null
 * or unknown handles and pointers are refused. The library starts no threads.
 */
#ifndef DRAVIK_H
#define DRAVIK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scanning interface: status codes ---- */
#define DRAVIK_OK 0u                 /* success */
#define DRAVIK_INVALID_ARGUMENT 1u   /* bad pointer, image, options, mask or index; request refused */
#define DRAVIK_NO_SUCH_HANDLE 2u     /* handle never issued or already destroyed */
#define DRAVIK_BUFFER_TOO_SMALL 3u   /* destination cannot hold the data and its NUL */
#define DRAVIK_INTERNAL_FAILURE 4u   /* internal failure caught; the scanner stays failed */
#define DRAVIK_CAPACITY_EXCEEDED 5u  /* 1024 live scanners/results, handles exhausted, oversized record field */

/* ---- Option word (ScanOptions) ---- */
#define DRAVIK_OPT_SINGLE_RESULT 0x1u    /* bit 0: keep only the best read */
#define DRAVIK_OPT_DIAGNOSTICS 0x2u      /* bit 1: localization, search windows, regions, frame report */
#define DRAVIK_OPT_READ_ADDONS 0x4u      /* bits 2-3 = 01: read EAN/UPC add-ons */
#define DRAVIK_OPT_REQUIRE_ADDONS 0x8u   /* bits 2-3 = 10: keep EAN/UPC reads only with an add-on */
#define DRAVIK_OPT_UNLIMITED 0x10u       /* bit 4: lifts the retail work caps (path and association budgets; needs EAN-13 or UPC-A) */

/* ---- Symbology mask (FormatMask) ---- */
#define DRAVIK_FORMAT_EAN13 (1u << 0)
#define DRAVIK_FORMAT_UPCA (1u << 1)
#define DRAVIK_FORMAT_EAN8 (1u << 2)
#define DRAVIK_FORMAT_UPCE (1u << 3)
#define DRAVIK_FORMAT_CODE128 (1u << 4)
#define DRAVIK_FORMAT_CODE39 (1u << 5)
#define DRAVIK_FORMAT_ITF (1u << 6)
#define DRAVIK_FORMAT_CODABAR (1u << 7)
#define DRAVIK_FORMAT_CODE93 (1u << 8)
#define DRAVIK_FORMAT_QRCODE (1u << 9)
#define DRAVIK_FORMAT_DATAMATRIX (1u << 10)
#define DRAVIK_FORMAT_PDF417 (1u << 11)
#define DRAVIK_FORMAT_AZTEC (1u << 12)
#define DRAVIK_FORMAT_DATABAR (1u << 13)
#define DRAVIK_FORMAT_DATABAR_EXPANDED (1u << 14)
#define DRAVIK_FORMAT_MAXICODE (1u << 17)
#define DRAVIK_FORMAT_ALL 0x27FFFu       /* every symbology bit the scanning interface accepts */

/* One barcode of a result: 104 bytes, native byte order. */
typedef struct barcode_record {
  double x0, y0, x1, y1, x2, y2, x3, y3; /* polygon corners in pixels, polygon order */
  uint32_t support;                      /* independent observations that agree */
  uint8_t reserved[4];                   /* always zero in a stored record */
  uint64_t text_length;                  /* bytes of the text (may contain NUL) */
  char format[24];                       /* symbology name ("EAN13", "QRCode", ...), NUL-filled */
} barcode_record;

/* Summary of a result: 24 bytes, native byte order. */
typedef struct barcode_info {
  uint64_t json_length;          /* bytes of the JSON document, without terminator */
  uint64_t barcode_count;        /* number of records and texts */
  uint32_t unfinished;           /* 1 when some work limit was reached */
  uint32_t localization_limited; /* 1 when localization was cut short */
} barcode_info;

#ifdef __cplusplus
static_assert(sizeof(barcode_record) == 104, "barcode_record is 104 bytes");
static_assert(sizeof(barcode_info) == 24, "barcode_info is 24 bytes");
#else
_Static_assert(sizeof(barcode_record) == 104, "barcode_record is 104 bytes");
_Static_assert(sizeof(barcode_info) == 24, "barcode_info is 24 bytes");
#endif

/* ---- Scanning interface ---- */
uint32_t barcode_abi_version(void);   /* 4 */
uint32_t barcode_capabilities(void);  /* 1 */
uint32_t barcode_mode(void);          /* quality level: 0 low, 1 medium, 2 high, 3 very-high */

/* Creates a scanner; its handle goes to *out (0 on failure). */
uint32_t dravik_create(uint64_t* out);
/* Destroys a scanner; a scan running on it finishes normally. */
uint32_t dravik_destroy(uint64_t scanner);

/* Scans for EAN-13/UPC-A with options 0 (same as barcode_scan_formats with formats 1). */
uint32_t barcode_scan(uint64_t scanner, const uint8_t* pixels, uint64_t length, uint64_t width, uint64_t height,
                      uint32_t pixel_format, uint64_t stride, uint64_t* out);
/* As barcode_scan with an option word. */
uint32_t barcode_scan_with_options(uint64_t scanner, const uint8_t* pixels, uint64_t length, uint64_t width,
                                   uint64_t height, uint32_t pixel_format, uint64_t stride, uint32_t options,
                                   uint64_t* out);
/* Scans an image (pixel_format = bytes per pixel: 1 grey, 3 RGB, 4 RGBA; stride in bytes) for
   the symbologies of `formats`; the result handle goes to *out (0 on failure). */
uint32_t barcode_scan_formats(uint64_t scanner, const uint8_t* pixels, uint64_t length, uint64_t width,
                              uint64_t height, uint32_t pixel_format, uint64_t stride, uint32_t options,
                              uint32_t formats, uint64_t* out);

/* Fills *info with the result's summary. */
uint32_t barcode_result_info(uint64_t result, barcode_info* info);
/* Copies record `index` into *record (zeroed, reserved bytes untouched, on failure). */
uint32_t barcode_result_read(uint64_t result, uint64_t index, barcode_record* record);
/* Copies text `index` and a NUL into dst; needs capacity > text length. */
uint32_t barcode_result_copy_text(uint64_t result, uint64_t index, char* dst, uint64_t capacity);
/* Copies the JSON document and a NUL into dst; needs capacity > JSON length. */
uint32_t barcode_result_copy_json(uint64_t result, char* dst, uint64_t capacity);
/* Frees a result; a copy running on it completes. */
uint32_t barcode_result_destroy(uint64_t result);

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

#endif /* DRAVIK_H */
