/*
 * Example host (installed as dravik-scan): loads one dravik library with dlopen, reads an
 * image file (PNG, JPEG, PGM/PPM, BMP, ...), scans it and prints one line per barcode:
 *
 *   format <TAB> text <TAB> x0,y0 x1,y1 x2,y2 x3,y3 <TAB> support
 *
 * Exit status: 0 after a scan (whether or not something was read), 1 when the library
 * refused or failed the scan, 2 on a usage error or an unreadable library or image (one
 * line on standard error, nothing on standard output).
 */
#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

#include "dravik.h"

static const char USAGE[] =
    "usage: dravik-scan [--formats LIST] [--options LIST] [--json] LIBRARY IMAGE [FORMAT_MASK [OPTIONS]]\n"
    "\n"
    "Scans IMAGE with the dravik library LIBRARY (for example libdravik_very_high.so) and\n"
    "prints one line per barcode: format, text, polygon, support.\n"
    "\n"
    "  --formats LIST  symbologies to read, comma-separated names: EAN13, UPCA, EAN8, UPCE,\n"
    "                  Code128, Code39, ITF, Codabar, Code93, QRCode (or qr), DataMatrix,\n"
    "                  PDF417, Aztec, DataBar, DataBarExpanded, MaxiCode, all (any case);\n"
    "                  or a mask number. Default: all.\n"
    "  --options LIST  option word: a number, or comma-separated names: single (best read\n"
    "                  only), diagnostics, addons (read EAN/UPC add-ons), require-addons,\n"
    "                  unlimited (unlimited retail work). Default: 0.\n"
    "  --json          also print the JSON result document\n"
    "  --help          print this text\n"
    "\n"
    "FORMAT_MASK and OPTIONS may also follow IMAGE as numbers (decimal or 0x hex).\n"
    "Exit status: 0 scanned, 1 scan refused or failed, 2 bad arguments, library or image.\n";

typedef uint32_t (*create_fn)(uint64_t*);
typedef uint32_t (*destroy_fn)(uint64_t);
typedef uint32_t (*scan_fn)(uint64_t, const uint8_t*, uint64_t, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t,
                            uint32_t, uint64_t*);
typedef uint32_t (*info_fn)(uint64_t, barcode_info*);
typedef uint32_t (*read_fn)(uint64_t, uint64_t, barcode_record*);
typedef uint32_t (*text_fn)(uint64_t, uint64_t, char*, uint64_t);
typedef uint32_t (*json_fn)(uint64_t, char*, uint64_t);

struct name_bits {
  const char* name;
  uint32_t bits;
};

/* The format table's names, and "qr" and "all". */
static const struct name_bits FORMAT_NAMES[] = {
    {"EAN13", DRAVIK_FORMAT_EAN13},           {"UPCA", DRAVIK_FORMAT_UPCA},
    {"EAN8", DRAVIK_FORMAT_EAN8},             {"UPCE", DRAVIK_FORMAT_UPCE},
    {"Code128", DRAVIK_FORMAT_CODE128},       {"Code39", DRAVIK_FORMAT_CODE39},
    {"ITF", DRAVIK_FORMAT_ITF},               {"Codabar", DRAVIK_FORMAT_CODABAR},
    {"Code93", DRAVIK_FORMAT_CODE93},         {"QRCode", DRAVIK_FORMAT_QRCODE},
    {"qr", DRAVIK_FORMAT_QRCODE},             {"DataMatrix", DRAVIK_FORMAT_DATAMATRIX},
    {"PDF417", DRAVIK_FORMAT_PDF417},         {"Aztec", DRAVIK_FORMAT_AZTEC},
    {"DataBar", DRAVIK_FORMAT_DATABAR},       {"DataBarExpanded", DRAVIK_FORMAT_DATABAR_EXPANDED},
    {"MaxiCode", DRAVIK_FORMAT_MAXICODE},     {"all", DRAVIK_FORMAT_ALL},
    {NULL, 0},
};

static const struct name_bits OPTION_NAMES[] = {
    {"single", DRAVIK_OPT_SINGLE_RESULT},   {"diagnostics", DRAVIK_OPT_DIAGNOSTICS},
    {"addons", DRAVIK_OPT_READ_ADDONS},     {"require-addons", DRAVIK_OPT_REQUIRE_ADDONS},
    {"unlimited", DRAVIK_OPT_UNLIMITED},    {NULL, 0},
};

/* Reports a usage or input error on one line and gives the exit status 2. */
static int fail(const char* what, const char* detail) {
  fprintf(stderr, "dravik-scan: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  return 2;
}

/* A whole decimal or 0x-hex number of at most 32 bits. */
static int parse_number(const char* text, uint32_t* out) {
  if (!isdigit((unsigned char)text[0])) return 0;
  errno = 0;
  char* end = NULL;
  const unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return 0;
  *out = (uint32_t)v;
  return 1;
}

/* A number, or comma-separated names of the table (any case) OR-ed together; on an
 * unknown name *bad points at it. */
static int parse_names(const char* text, const struct name_bits* table, uint32_t* out, char* bad, size_t bad_size) {
  if (parse_number(text, out)) return 1;
  uint32_t bits = 0;
  const char* p = text;
  for (;;) {
    const char* comma = strchr(p, ',');
    const size_t n = comma ? (size_t)(comma - p) : strlen(p);
    const struct name_bits* e = table;
    for (; e->name; ++e)
      if (strlen(e->name) == n && strncasecmp(e->name, p, n) == 0) break;
    if (!e->name || n == 0) {
      snprintf(bad, bad_size, "%.*s", (int)(n < 64 ? n : 64), p);
      return 0;
    }
    bits |= e->bits;
    if (!comma) break;
    p = comma + 1;
  }
  *out = bits;
  return 1;
}

static void* need(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    fail("the library has no export", name);
    exit(2);
  }
  return p;
}

int main(int argc, char** argv) {
  const char* positional[4] = {NULL, NULL, NULL, NULL};
  int npositional = 0;
  int print_json = 0, have_formats = 0, have_options = 0;
  uint32_t formats = DRAVIK_FORMAT_ALL, options = 0;
  char bad[80];
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      fputs(USAGE, stdout);
      return 0;
    } else if (strcmp(a, "--json") == 0) {
      print_json = 1;
    } else if (strcmp(a, "--formats") == 0 || strcmp(a, "--options") == 0) {
      const int is_formats = a[2] == 'f';
      if (i + 1 >= argc) return fail(is_formats ? "--formats needs a list" : "--options needs a list", NULL);
      const char* list = argv[++i];
      if (is_formats) {
        if (!parse_names(list, FORMAT_NAMES, &formats, bad, sizeof bad)) return fail("unknown format", bad);
        have_formats = 1;
      } else {
        if (!parse_names(list, OPTION_NAMES, &options, bad, sizeof bad)) return fail("unknown option", bad);
        have_options = 1;
      }
    } else if (a[0] == '-' && a[1] == '-') {
      return fail("unknown argument", a);
    } else if (npositional < 4) {
      positional[npositional++] = a;
    } else {
      return fail("too many arguments", a);
    }
  }
  if (npositional < 2) return fail("needs LIBRARY and IMAGE (see --help)", NULL);
  if (npositional > 2) {
    if (have_formats) return fail("the format mask is given twice", positional[2]);
    if (!parse_number(positional[2], &formats)) return fail("FORMAT_MASK is not a number", positional[2]);
  }
  if (npositional > 3) {
    if (have_options) return fail("the options are given twice", positional[3]);
    if (!parse_number(positional[3], &options)) return fail("OPTIONS is not a number", positional[3]);
  }

  void* lib = dlopen(positional[0], RTLD_NOW | RTLD_LOCAL);
  if (!lib) return fail("cannot load the library", dlerror());
  create_fn create = (create_fn)need(lib, "dravik_create");
  destroy_fn destroy = (destroy_fn)need(lib, "dravik_destroy");
  scan_fn scan = (scan_fn)need(lib, "barcode_scan_formats");
  info_fn info_of = (info_fn)need(lib, "barcode_result_info");
  read_fn read = (read_fn)need(lib, "barcode_result_read");
  text_fn copy_text = (text_fn)need(lib, "barcode_result_copy_text");
  json_fn copy_json = (json_fn)need(lib, "barcode_result_copy_json");
  destroy_fn result_destroy = (destroy_fn)need(lib, "barcode_result_destroy");

  int w = 0, h = 0, channels = 0;
  /* Grey images stay grey; everything else is handed over as RGB (alpha dropped). */
  if (!stbi_info(positional[1], &w, &h, &channels)) {
    snprintf(bad, sizeof bad, "%s (%s)", positional[1], stbi_failure_reason());
    return fail("cannot read the image", bad);
  }
  const int want = (channels == 1 || channels == 2) ? 1 : 3;
  unsigned char* pixels = stbi_load(positional[1], &w, &h, &channels, want);
  if (!pixels) {
    snprintf(bad, sizeof bad, "%s (%s)", positional[1], stbi_failure_reason());
    return fail("cannot decode the image", bad);
  }

  uint64_t scanner = 0, result = 0;
  uint32_t status = create(&scanner);
  if (status == 0) {
    const uint64_t stride = (uint64_t)w * (uint64_t)want;
    status = scan(scanner, pixels, stride * (uint64_t)h, (uint64_t)w, (uint64_t)h, (uint32_t)want, stride, options,
                  formats, &result);
  }
  stbi_image_free(pixels);
  if (status != 0) {
    fprintf(stderr, "dravik-scan: scan failed with status %u\n", status);
    destroy(scanner);
    return 1;
  }

  barcode_info info;
  info_of(result, &info);
  for (uint64_t i = 0; i < info.barcode_count; ++i) {
    barcode_record rec;
    if (read(result, i, &rec) != 0) continue;
    char* text = malloc(rec.text_length + 1);
    if (!text) return 1;
    copy_text(result, i, text, rec.text_length + 1);
    printf("%s\t", rec.format);
    fwrite(text, 1, rec.text_length, stdout);
    printf("\t%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f\t%u\n", rec.x0, rec.y0, rec.x1, rec.y1, rec.x2, rec.y2, rec.x3,
           rec.y3, rec.support);
    free(text);
  }
  if (info.barcode_count == 0) printf("no barcode found\n");
  if (print_json) {
    char* json = malloc(info.json_length + 1);
    if (json && copy_json(result, json, info.json_length + 1) == 0) printf("%s\n", json);
    free(json);
  }
  result_destroy(result);
  destroy(scanner);
  /* The library stays loaded until exit: its process-wide state (the handle registry)
   * is released with the process rather than left unreachable by dlclose. */
  return 0;
}
