/*
 * dravik: barcode reading for 8-bit images.
 *
 * A host creates a scanner, submits one image at a time and gets back a result handle
 * from which it copies fixed records, texts and the JSON result document (its members
 * are listed in docs/result-document.md). The functions below but the three version
 * queries return a status and never raise; null or unknown handles and pointers are
 * refused. The library starts no threads.
 *
 * Lifetime and threads. A result does not depend on its scanner: it stays readable after
 * the scanner is destroyed, until barcode_result_destroy; it never changes, so threads
 * may read it at once, and a copy running while another thread destroys it completes.
 * A scanner may be shared by threads: its scans run one at a time, a second caller
 * waiting for the first. Scans on different scanners run in parallel. Handles are never
 * reused.
 *
 * Statuses: 0 success, 1 invalid argument, 2 no such handle, 3 destination too small,
 * 4 internal failure (the scanner answers 4 until destroyed), 5 capacity exceeded.
 *
 * The same libraries also export single stages of the engines (ean_*, kernel_*,
 * sampler_*, multi_*, regions_*), declared in dravik_stages.h.
 */
#ifndef DRAVIK_H
#define DRAVIK_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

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
  /* Corners in pixels, once round the outline. QR Code, Data Matrix: the symbol's own
   * top-left, top-right, bottom-right, bottom-left (as it reads upright). Linear
   * symbologies: corner 0 -> 1 across the bars, 1 -> 2 along them (not showing the
   * reading direction). Aztec, PDF417, MaxiCode: the detector's order. */
  double x0, y0, x1, y1, x2, y2, x3, y3;
  uint32_t support;                      /* independent observations that agree */
  uint8_t reserved[4];                   /* always zero in a stored record */
  uint64_t text_length;                  /* bytes of the UTF-8 text (may contain NUL); matrix
                                            reads' payload bytes are the document's "bytes" */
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
uint32_t barcode_abi_version(void);   /* 4: the layout of the records and meaning of these functions */
uint32_t barcode_capabilities(void);  /* 1 in every library and level: no feature bits (see barcode_mode) */
uint32_t barcode_mode(void);          /* quality level: 0 low, 1 medium, 2 high, 3 very-high */

/* Creates a scanner; its handle goes to *out (0 on failure). Any thread may use it. */
uint32_t dravik_create(uint64_t* out);
/* Destroys a scanner; a scan running on it finishes normally. Its results stay readable. */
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

#ifdef __cplusplus
}
#endif

#endif /* DRAVIK_H */
