/*
 * Example host (installed as dravik-scan): loads one dravik library with dlopen, reads
 * image files (or standard input), scans each with one scanner and prints one line per
 * barcode on standard output (or the JSON result document with --json). Every message
 * goes to standard error, on one line.
 *
 * Without --library the host loads libdravik_<level>.so (very-high unless --level names
 * another) from the library directory of its own installed tree (bin/../lib, found from
 * the program's own path, so a moved tree still works), else from the directory above
 * the program (the build tree, where the program is examples/scan_image).
 *
 * Exit status: 0 a barcode was read, 1 none was found, 2 bad usage or input (arguments,
 * library, image, or a request the library refuses), 3 the scan failed in the library;
 * with several images the largest of theirs.
 */
#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

#include "dravik.h"

/* Where the libraries lie relative to the program: in an installed tree (the install's
 * bin directory to its lib directory) and in the build tree. */
#ifndef DRAVIK_SCAN_INSTALLED_LIBDIR
#define DRAVIK_SCAN_INSTALLED_LIBDIR "../lib"
#endif
#ifndef DRAVIK_SCAN_BUILD_LIBDIR
#define DRAVIK_SCAN_BUILD_LIBDIR ".."
#endif
/* The version of the tree the program and its libraries were built from. */
#ifndef DRAVIK_VERSION
#define DRAVIK_VERSION "unknown"
#endif

enum { EXIT_READ = 0, EXIT_NONE_FOUND = 1, EXIT_BAD_INPUT = 2, EXIT_SCAN_FAILED = 3 };

static const char READ_TYPES[] = "PNG, JPEG, BMP, GIF, TGA, PSD, PIC, PGM/PPM";

static const char USAGE[] =
    "usage: dravik-scan [--level LEVEL | --library PATH] [--formats LIST] [--options LIST] [--json]\n"
    "                   IMAGE...\n"
    "       dravik-scan [--level LEVEL | --library PATH] [--json] IMAGE FORMAT_MASK [OPTIONS]\n"
    "       dravik-scan [--formats LIST] [--options LIST] [--json] LIBRARY.so IMAGE...\n"
    "       dravik-scan [--level LEVEL | --library PATH] --version\n"
    "\n"
    "Scans each IMAGE (- for standard input) with a dravik library, one scanner for all of\n"
    "them, and prints one line per barcode read.\n"
    "\n"
    "  --level LEVEL   the library of quality level very-high (the default), high, medium or\n"
    "                  low: libdravik_<level>.so from the lib directory beside the program's\n"
    "                  bin directory (an installed tree, also after it is moved), else from the\n"
    "                  directory above the program (the build tree)\n"
    "  --library PATH  this library file instead (a first argument ending in .so does the same)\n"
    "  --formats LIST  symbologies to read, comma-separated names: EAN13, UPCA, EAN8, UPCE,\n"
    "                  Code128, Code39, ITF, Codabar, Code93, QRCode (or qr), DataMatrix,\n"
    "                  PDF417, Aztec, DataBar, DataBarExpanded, MaxiCode, all (any case);\n"
    "                  or a mask number. Default: all.\n"
    "  --options LIST  option word: a number, or comma-separated names: single (best read\n"
    "                  only), diagnostics, addons (read EAN/UPC add-ons), require-addons,\n"
    "                  unlimited (unlimited retail work). Default: 0.\n"
    "  --json          print the JSON result document instead of the lines\n"
    "  --version       print the version of the program and of the library it loads, and the\n"
    "                  library's level\n"
    "  --help          print this text\n"
    "\n"
    "An option with a value may also be written --option=VALUE. After --, every argument is\n"
    "an IMAGE. FORMAT_MASK and OPTIONS may also follow a single IMAGE as numbers (decimal or\n"
    "0x hex).\n"
    "\n"
    "Images: PNG (1 to 16 bits per channel; grey, palette, RGB, with or without alpha), JPEG\n"
    "(baseline and progressive), BMP, GIF (first frame), TGA, PSD, PIC and binary PGM/PPM.\n"
    "Grey images are scanned as grey, the others as RGB; alpha is dropped and 16-bit samples\n"
    "are reduced to 8 bits.\n"
    "\n"
    "Output: one line per barcode, best rank first, fields separated by tabs:\n"
    "  FORMAT  TEXT  x0,y0 x1,y1 x2,y2 x3,y3  SUPPORT  [ADD-ON]\n"
    "FORMAT is the symbology name (EAN13, QRCode, ...), TEXT the decoded text (UTF-8), the\n"
    "corners are pixel coordinates in polygon order, SUPPORT the number of observations that\n"
    "agree, and ADD-ON, a field only on the line of a read that has one (with --options addons\n"
    "or require-addons), the 2 or 5 digits of its EAN/UPC add-on. In the text, the add-on and\n"
    "an image's name, tab, newline, carriage return and backslash are written \\t, \\n, \\r and\n"
    "\\\\, and every other byte below 0x20, and 0x7F, as \\x and two lowercase hex digits (the\n"
    "GS of GS1 texts as \\x1d), so that each read stays on one line.\n"
    "With --json standard output holds only the JSON document, on one line. With several\n"
    "images each line (of reads, or each image's document with --json) starts with the\n"
    "image's name and a tab. Messages (also \"no barcode found\") go to standard error.\n"
    "\n"
    "Exit status: 0 a barcode was read; 1 no barcode found; 2 bad usage or input (an\n"
    "argument, the library, the image, or a request the library refuses); 3 the scan failed\n"
    "inside the library. With several images, the largest of their statuses.\n";

typedef uint32_t (*create_fn)(uint64_t*);
typedef uint32_t (*destroy_fn)(uint64_t);
typedef uint32_t (*scan_fn)(uint64_t, const uint8_t*, uint64_t, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t,
                            uint32_t, uint64_t*);
typedef uint32_t (*info_fn)(uint64_t, barcode_info*);
typedef uint32_t (*read_fn)(uint64_t, uint64_t, barcode_record*);
typedef uint32_t (*text_fn)(uint64_t, uint64_t, char*, uint64_t);
typedef uint32_t (*json_fn)(uint64_t, char*, uint64_t);
typedef uint32_t (*version_fn)(void);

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

static const char* const LEVELS[] = {"very-high", "high", "medium", "low", NULL};

/* The limits the library checks a scan request against. */
#define MIN_SIDE 3u
#define MAX_PIXELS 33554432ull
#define MAX_OPTIONS 31u
#define ADDON_BITS (DRAVIK_OPT_READ_ADDONS | DRAVIK_OPT_REQUIRE_ADDONS)
#define RETAIL_FORMATS (DRAVIK_FORMAT_EAN13 | DRAVIK_FORMAT_UPCA)

/* Prints "dravik-scan: " and the formatted message on one line of standard error. */
__attribute__((format(printf, 1, 2))) static void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("dravik-scan: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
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

/* Whether a name ends in ".so" or holds ".so." (a versioned file name): a library. */
static int names_library(const char* name) {
  const size_t n = strlen(name);
  return (n > 3 && strcmp(name + n - 3, ".so") == 0) || strstr(name, ".so.") != NULL;
}

/* The file of `level` beside the program: the installed tree's lib directory first, then
 * the build tree. 0 and both places tried in `tried` when neither holds it. */
static int library_beside_program(const char* level, char* path, size_t size, char* tried, size_t tried_size) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    snprintf(tried, tried_size, "(the program's own path is unknown)");
    return 0;
  }
  self[n] = '\0';
  char* slash = strrchr(self, '/');
  if (slash) *slash = '\0';
  char file[64];
  snprintf(file, sizeof file, "libdravik_%s.so", level);
  for (char* c = file; *c; ++c)
    if (*c == '-') *c = '_';
  const char* dirs[2] = {DRAVIK_SCAN_INSTALLED_LIBDIR, DRAVIK_SCAN_BUILD_LIBDIR};
  tried[0] = '\0';
  for (int i = 0; i < 2; ++i) {
    const int len = dirs[i][0] == '/' ? snprintf(path, size, "%s/%s", dirs[i], file)
                                      : snprintf(path, size, "%s/%s/%s", self, dirs[i], file);
    if (len > 0 && (size_t)len < size && access(path, F_OK) == 0) return 1;
    const size_t used = strlen(tried);
    snprintf(tried + used, tried_size - used, "%s%s", i ? ", " : "", path);
  }
  return 0;
}

/* Image types recognised by their first bytes. */
struct magic {
  const char* name;
  size_t offset;
  size_t length;
  const char* bytes;
};

static const struct magic READ_MAGIC[] = {
    {"PNG", 0, 8, "\x89PNG\r\n\x1a\n"}, {"JPEG", 0, 3, "\xff\xd8\xff"}, {"BMP", 0, 2, "BM"},
    {"GIF", 0, 4, "GIF8"},              {"PSD", 0, 4, "8BPS"},          {"PIC", 0, 4, "\x53\x80\xf6\x34"},
    {"PGM", 0, 2, "P5"},                {"PPM", 0, 2, "P6"},            {NULL, 0, 0, NULL},
};

static const struct magic UNREAD_MAGIC[] = {
    {"TIFF", 0, 4, "II*\0"},          {"TIFF", 0, 4, "MM\0*"},
    {"WebP", 8, 4, "WEBP"},           {"JPEG 2000", 4, 4, "jP  "},
    {"JPEG 2000", 0, 4, "\xff\x4f\xff\x51"}, {"JPEG XL", 0, 2, "\xff\x0a"},
    {"JPEG XL", 4, 4, "JXL "},        {"HEIF/AVIF", 4, 4, "ftyp"},
    {"Radiance HDR", 0, 2, "#?"},     {"PDF", 0, 4, "%PDF"},
    {"text PBM", 0, 2, "P1"},         {"text PGM", 0, 2, "P2"},
    {"text PPM", 0, 2, "P3"},         {"PBM", 0, 2, "P4"},
    {"PAM", 0, 2, "P7"},              {NULL, 0, 0, NULL},
};

/* The name of the first table entry whose bytes the file's head shows, or NULL. */
static const char* match_magic(const struct magic* table, const unsigned char* head, size_t n) {
  for (const struct magic* m = table; m->name; ++m)
    if (m->offset + m->length <= n && memcmp(head + m->offset, m->bytes, m->length) == 0) return m->name;
  return NULL;
}

/* Reads all of standard input into memory; NULL after a message. */
static unsigned char* read_stdin(size_t* size) {
  size_t capacity = 1 << 16, n = 0;
  unsigned char* data = malloc(capacity);
  while (data) {
    n += fread(data + n, 1, capacity - n, stdin);
    if (n < capacity) break;
    unsigned char* grown = capacity <= SIZE_MAX / 2 ? realloc(data, capacity * 2) : NULL;
    if (!grown) {
      free(data);
      data = NULL;
      break;
    }
    data = grown;
    capacity *= 2;
  }
  if (!data) {
    say("standard input: not enough memory to hold the image");
    return NULL;
  }
  if (ferror(stdin)) {
    say("standard input: %s", strerror(errno));
    free(data);
    return NULL;
  }
  *size = n;
  return data;
}

/* Opens an image file, or standard input for "-" (read whole into *held, which the caller
 * frees); NULL after a message naming `label` and the cause. */
static FILE* open_image(const char* file, const char* label, unsigned char** held) {
  *held = NULL;
  if (strcmp(file, "-") == 0) {
    size_t size = 0;
    *held = read_stdin(&size);
    if (!*held) return NULL;
    if (size == 0) {
      say("%s: is empty (0 bytes)", label);
      return NULL;
    }
    FILE* f = fmemopen(*held, size, "rb");
    if (!f) say("%s: %s", label, strerror(errno));
    return f;
  }
  struct stat st;
  if (stat(file, &st) != 0) {
    if (errno == ENOENT && isdigit((unsigned char)file[0]))
      say("%s: no such file (FORMAT_MASK and OPTIONS numbers may follow a single IMAGE only)", label);
    else if (errno == ENOENT)
      say("%s: no such file", label);
    else
      say("%s: %s", label, strerror(errno));
    return NULL;
  }
  if (S_ISDIR(st.st_mode)) {
    say("%s: is a directory, not an image file", label);
    return NULL;
  }
  FILE* f = fopen(file, "rb");
  if (!f) say("%s: %s", label, strerror(errno));
  return f;
}

/* Loads the image (a file, or standard input for "-") as grey (1 byte a pixel) or RGB
 * (3); NULL after a message naming `label` and the cause. */
static unsigned char* load_image(const char* file, const char* label, int* w, int* h, int* bytes_per_pixel) {
  unsigned char* held = NULL;
  FILE* f = open_image(file, label, &held);
  if (!f) {
    free(held);
    return NULL;
  }
  unsigned char* pixels = NULL;
  unsigned char head[16];
  const size_t n = fread(head, 1, sizeof head, f);
  int channels = 0;
  if (n == 0) {
    say("%s: is empty (0 bytes)", label);
  } else if (rewind(f), !stbi_info_from_file(f, w, h, &channels)) {
    const char* unread = match_magic(UNREAD_MAGIC, head, n);
    const char* read = match_magic(READ_MAGIC, head, n);
    if (unread)
      say("%s: a %s image, a type dravik-scan does not read (it reads %s)", label, unread, READ_TYPES);
    else if (read)
      say("%s: a damaged %s image (%s)", label, read, stbi_failure_reason());
    else
      say("%s: not an image of a type dravik-scan reads (%s)", label, READ_TYPES);
  } else {
    rewind(f);
    /* Grey images stay grey; everything else is handed over as RGB (alpha dropped). */
    *bytes_per_pixel = (channels == 1 || channels == 2) ? 1 : 3;
    pixels = stbi_load_from_file(f, w, h, &channels, *bytes_per_pixel);
    if (!pixels) {
      const char* read = match_magic(READ_MAGIC, head, n);
      say("%s: a damaged %s image, it cannot be decoded (%s)", label, read ? read : "TGA", stbi_failure_reason());
    }
  }
  fclose(f);
  free(held);
  return pixels;
}

/* Says which argument the library refused (status 1), from the checks it makes. */
static void explain_refusal(const char* file, uint64_t w, uint64_t h, uint32_t formats, uint32_t options) {
  if (w < MIN_SIDE || h < MIN_SIDE)
    say("%s: the image is %llu x %llu pixels; the library reads images of at least %u x %u", file,
        (unsigned long long)w, (unsigned long long)h, MIN_SIDE, MIN_SIDE);
  else if (w * h > MAX_PIXELS)
    say("%s: the image is %llu x %llu = %llu pixels; the library reads at most %llu pixels", file,
        (unsigned long long)w, (unsigned long long)h, (unsigned long long)(w * h), MAX_PIXELS);
  else if (options > MAX_OPTIONS)
    say("option word 0x%X refused: it sets bits above bit 4 (the largest word is %u)", options, MAX_OPTIONS);
  else if ((options & ADDON_BITS) == ADDON_BITS)
    say("option word 0x%X refused: bits 2 and 3 (addons and require-addons) cannot both be set", options);
  else if (formats == 0)
    say("format mask 0 refused: it needs at least one format");
  else if ((formats & ~DRAVIK_FORMAT_ALL) != 0)
    say("format mask 0x%X refused: bits 0x%X are outside the formats (mask at most 0x%X, without bits 15 and 16)",
        formats, formats & ~DRAVIK_FORMAT_ALL, DRAVIK_FORMAT_ALL);
  else if ((options & DRAVIK_OPT_UNLIMITED) != 0 && (formats & RETAIL_FORMATS) == 0)
    say("option unlimited (bit 4) refused: it needs EAN13 or UPCA in the format mask (0x%X has neither)", formats);
  else
    say("the library refused the scan of %s (status 1, invalid argument)", file);
}

static const char* status_name(uint32_t status) {
  switch (status) {
    case DRAVIK_INVALID_ARGUMENT: return "invalid argument";
    case DRAVIK_NO_SUCH_HANDLE: return "no such handle";
    case DRAVIK_BUFFER_TOO_SMALL: return "destination too small";
    case DRAVIK_INTERNAL_FAILURE: return "internal failure";
    case DRAVIK_CAPACITY_EXCEEDED: return "capacity exceeded";
    default: return "unknown status";
  }
}

/* Writes a text with tab, newline, carriage return and backslash escaped as \t, \n, \r
 * and \\, and every other control byte (below 0x20, and 0x7F) as \x and two lowercase hex
 * digits, so that one read stays one line whatever splits lines: GS1 texts hold GS
 * (0x1D) and MaxiCode texts RS (0x1E) and EOT (0x04), which some line readers take for
 * line ends. Bytes from 0x80 up (UTF-8) are written as they are. */
static void write_escaped(const char* text, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i) {
    const unsigned char c = (unsigned char)text[i];
    switch (c) {
      case '\t': fputs("\\t", stdout); break;
      case '\n': fputs("\\n", stdout); break;
      case '\r': fputs("\\r", stdout); break;
      case '\\': fputs("\\\\", stdout); break;
      default:
        if (c < 0x20 || c == 0x7F)
          printf("\\x%02x", c);
        else
          fputc(c, stdout);
        break;
    }
  }
}

static void* need(void* lib, const char* path, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    say("%s is not a dravik library: it has no export %s", path, name);
    exit(EXIT_BAD_INPUT);
  }
  return p;
}

/* ---- The add-on of each read, from the result document ----
 * The records hold no add-on; the document's reads ("scan"."barcodes", in record order)
 * do, as "eanAddOn". A few skipping steps over the document's JSON find it. */

static const char* skip_space(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

/* Past the string starting at p (at its quote); NULL when it does not end. */
static const char* skip_string(const char* p) {
  for (++p; *p && *p != '"'; ++p)
    if (*p == '\\' && p[1]) ++p;
  return *p == '"' ? p + 1 : NULL;
}

/* Past the value starting at p; NULL when the text ends first. */
static const char* skip_value(const char* p) {
  p = skip_space(p);
  if (*p == '"') return skip_string(p);
  if (*p != '{' && *p != '[') {
    while (*p && *p != ',' && *p != '}' && *p != ']') ++p;
    return p;
  }
  int depth = 0;
  do {
    if (*p == '\0') return NULL;
    if (*p == '"') {
      p = skip_string(p);
      if (!p) return NULL;
      continue;
    }
    if (*p == '{' || *p == '[') ++depth;
    if (*p == '}' || *p == ']') --depth;
    ++p;
  } while (depth > 0);
  return p;
}

/* The value of member `key` of the object at p, or NULL. */
static const char* member(const char* p, const char* key) {
  if (!p) return NULL;
  p = skip_space(p);
  if (*p != '{') return NULL;
  const size_t n = strlen(key);
  for (p = skip_space(p + 1); *p == '"'; p = skip_space(p + 1)) {
    const char* name = p + 1;
    p = skip_string(p);
    if (!p) return NULL;
    const int match = (size_t)(p - 1 - name) == n && memcmp(name, key, n) == 0;
    p = skip_space(p);
    if (*p != ':') return NULL;
    p = skip_space(p + 1);
    if (match) return p;
    p = skip_value(p);
    if (!p) return NULL;
    p = skip_space(p);
    if (*p != ',') return NULL;
  }
  return NULL;
}

/* The reads of a scan: the document's "scan"."barcodes" walked one element at a time. */
struct read_cursor {
  const char* next; /* the next element, or NULL when there is none */
};

static struct read_cursor first_read(const char* json) {
  struct read_cursor c = {NULL};
  const char* reads = member(member(json, "scan"), "barcodes");
  if (reads && *reads == '[') {
    const char* p = skip_space(reads + 1);
    c.next = *p == ']' ? NULL : p;
  }
  return c;
}

/* Writes the current read's add-on as a field of its own ("\t" and the digits) when it
 * has one, and moves to the next read. */
static void write_add_on(struct read_cursor* c) {
  if (!c->next) return;
  const char* add_on = member(c->next, "eanAddOn");
  if (add_on && *add_on == '"') {
    const char* end = skip_string(add_on);
    if (end) {
      fputc('\t', stdout);
      write_escaped(add_on + 1, (uint64_t)(end - 1 - (add_on + 1)));
    }
  }
  const char* p = skip_value(c->next);
  p = p ? skip_space(p) : NULL;
  c->next = p && *p == ',' ? skip_space(p + 1) : NULL;
}

/* ---- The hint for an image whose dark pixels touch its side edges ---- */

/* Linear symbologies that need their light margin, and renders commonly lack it. */
#define MARGIN_FORMATS (DRAVIK_FORMAT_CODE128 | DRAVIK_FORMAT_CODE93 | DRAVIK_FORMAT_CODABAR | DRAVIK_FORMAT_ITF)

/* Whether some pixel of column x is dark: nearer the image's darkest grey than its
 * lightest, with at least a quarter of the grey range between the two. */
static int dark_column(const unsigned char* px, int w, int h, int bpp, int x, int darkest, int lightest) {
  for (int y = 0; y < h; ++y) {
    const unsigned char* p = px + ((size_t)y * (size_t)w + (size_t)x) * (size_t)bpp;
    const int grey = bpp == 1 ? p[0] : (p[0] + p[1] + p[2]) / 3;
    if (2 * grey < darkest + lightest) return 1;
  }
  return 0;
}

/* The edges ("left", "right", "left and right") dark pixels touch, or NULL. */
static const char* dark_edges(const unsigned char* px, int w, int h, int bpp) {
  int darkest = 255, lightest = 0;
  for (size_t i = 0; i < (size_t)w * (size_t)h; ++i) {
    const unsigned char* p = px + i * (size_t)bpp;
    const int grey = bpp == 1 ? p[0] : (p[0] + p[1] + p[2]) / 3;
    if (grey < darkest) darkest = grey;
    if (grey > lightest) lightest = grey;
  }
  if (lightest - darkest < 64) return NULL;
  const int left = dark_column(px, w, h, bpp, 0, darkest, lightest);
  const int right = dark_column(px, w, h, bpp, w - 1, darkest, lightest);
  return left && right ? "left and right" : left ? "left" : right ? "right" : NULL;
}

/* ---- Scanning the images ---- */

struct library_api {
  create_fn create;
  destroy_fn destroy;
  scan_fn scan;
  info_fn info_of;
  read_fn read;
  text_fn copy_text;
  json_fn copy_json;
  destroy_fn result_destroy;
};

/* One run's request and its scanner, shared by every image. */
struct run {
  struct library_api api;
  uint32_t formats, options;
  int print_json;
  int prefix; /* several images: each output line starts with the image's name */
  uint64_t scanner;
  int have_scanner;
};

/* Writes the image's name and a tab when the run has several images. */
static void write_prefix(const struct run* r, const char* image) {
  if (!r->prefix) return;
  write_escaped(image, strlen(image));
  fputc('\t', stdout);
}

/* Scans one image and prints its reads (or document): its exit status. */
static int scan_one(struct run* r, const char* image) {
  const char* label = strcmp(image, "-") == 0 ? "standard input" : image;
  int w = 0, h = 0, want = 0;
  unsigned char* pixels = load_image(image, label, &w, &h, &want);
  if (!pixels) return EXIT_BAD_INPUT;

  const struct library_api* a = &r->api;
  uint64_t result = 0;
  uint32_t status = DRAVIK_OK;
  if (!r->have_scanner) {
    status = a->create(&r->scanner);
    r->have_scanner = status == DRAVIK_OK;
  }
  if (status == DRAVIK_OK) {
    const uint64_t stride = (uint64_t)w * (uint64_t)want;
    status = a->scan(r->scanner, pixels, stride * (uint64_t)h, (uint64_t)w, (uint64_t)h, (uint32_t)want, stride,
                     r->options, r->formats, &result);
  }
  if (status == DRAVIK_INVALID_ARGUMENT) {
    stbi_image_free(pixels);
    explain_refusal(label, (uint64_t)w, (uint64_t)h, r->formats, r->options);
    return EXIT_BAD_INPUT;
  }
  if (status != DRAVIK_OK) {
    stbi_image_free(pixels);
    say("the scan of %s failed: %s (status %u)", label, status_name(status), status);
    /* A scanner that failed inside answers the same from then on: the next image gets a new one. */
    if (r->have_scanner && status == DRAVIK_INTERNAL_FAILURE) {
      a->destroy(r->scanner);
      r->have_scanner = 0;
    }
    return EXIT_SCAN_FAILED;
  }

  barcode_info info;
  status = a->info_of(result, &info);
  /* The document is wanted for --json, and for the add-ons when the options read them. */
  char* json = NULL;
  if (status == DRAVIK_OK && (r->print_json || (r->options & ADDON_BITS) != 0)) {
    json = malloc(info.json_length + 1);
    status = json ? a->copy_json(result, json, info.json_length + 1) : DRAVIK_CAPACITY_EXCEEDED;
  }
  if (status == DRAVIK_OK && r->print_json) {
    write_prefix(r, image);
    printf("%s\n", json);
  }
  struct read_cursor reads = first_read(json ? json : "");
  for (uint64_t i = 0; status == DRAVIK_OK && !r->print_json && i < info.barcode_count; ++i) {
    barcode_record rec;
    status = a->read(result, i, &rec);
    if (status != DRAVIK_OK) break;
    char* text = malloc(rec.text_length + 1);
    status = text ? a->copy_text(result, i, text, rec.text_length + 1) : DRAVIK_CAPACITY_EXCEEDED;
    if (status == DRAVIK_OK) {
      write_prefix(r, image);
      printf("%s\t", rec.format);
      write_escaped(text, rec.text_length);
      printf("\t%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f\t%u", rec.x0, rec.y0, rec.x1, rec.y1, rec.x2, rec.y2, rec.x3,
             rec.y3, rec.support);
      write_add_on(&reads);
      fputc('\n', stdout);
    }
    free(text);
  }
  free(json);
  int exit_status = EXIT_READ;
  if (status != DRAVIK_OK) {
    say("reading the result of %s failed: %s (status %u)", label, status_name(status), status);
    exit_status = EXIT_SCAN_FAILED;
  } else if (info.barcode_count == 0) {
    say("no barcode found in %s", label);
    const char* edges = (r->formats & MARGIN_FORMATS) ? dark_edges(pixels, w, h, want) : NULL;
    if (edges)
      say("hint: dark pixels touch the %s edge%s of %s; Code 128, GS1-128, Code 93, Codabar and ITF are read only "
          "with a light margin beside their bars (zint adds one with --quietzones)",
          edges, strchr(edges, ' ') ? "s" : "", label);
    exit_status = EXIT_NONE_FOUND;
  }
  stbi_image_free(pixels);
  a->result_destroy(result);
  return exit_status;
}

/* Whether argument `a` is option `name`, alone ("--formats") or with its value
 * ("--formats=qr", the value then in *inline_value). */
static int is_option(const char* a, const char* name, const char** inline_value) {
  const size_t n = strlen(name);
  if (strncmp(a, name, n) != 0) return 0;
  if (a[n] == '\0') return 1;
  if (a[n] != '=') return 0;
  *inline_value = a + n + 1;
  return 1;
}

int main(int argc, char** argv) {
  /* The positional arguments, gathered in place at the front of argv's own array (each
   * is moved to a place already read). */
  const char** positional = (const char**)argv + (argc > 0 ? 1 : 0);
  int npositional = 0;
  int print_json = 0, print_version = 0, have_formats = 0, have_options = 0, only_files = 0;
  int files_from = INT_MAX; /* the positional arguments from this one on came after -- */
  uint32_t formats = DRAVIK_FORMAT_ALL, options = 0;
  const char* level = NULL;
  const char* library = NULL;
  char bad[80];
  static const char* const VALUED[] = {"--formats", "--options", "--level", "--library", NULL};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* valued = NULL;
    const char* value = NULL;
    if (!only_files)
      for (const char* const* v = VALUED; *v && !valued; ++v)
        if (is_option(a, *v, &value)) valued = *v;
    if (only_files || a[0] != '-' || strcmp(a, "-") == 0) {
      positional[npositional++] = a;
    } else if (strcmp(a, "--") == 0) {
      only_files = 1;
      files_from = npositional;
    } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      fputs(USAGE, stdout);
      return EXIT_READ;
    } else if (strcmp(a, "--json") == 0) {
      print_json = 1;
    } else if (strcmp(a, "--version") == 0) {
      print_version = 1;
    } else if (valued) {
      if (!value) {
        if (i + 1 >= argc) {
          say("%s needs a value (see --help)", a);
          return EXIT_BAD_INPUT;
        }
        value = argv[++i];
      }
      if (strcmp(valued, "--formats") == 0) {
        if (!parse_names(value, FORMAT_NAMES, &formats, bad, sizeof bad)) {
          say("unknown format: %s (see --help)", bad);
          return EXIT_BAD_INPUT;
        }
        have_formats = 1;
      } else if (strcmp(valued, "--options") == 0) {
        if (!parse_names(value, OPTION_NAMES, &options, bad, sizeof bad)) {
          say("unknown option: %s (see --help)", bad);
          return EXIT_BAD_INPUT;
        }
        have_options = 1;
      } else if (strcmp(valued, "--level") == 0) {
        level = value;
      } else {
        library = value;
      }
    } else {
      say("unknown argument: %s (see --help)", a);
      return EXIT_BAD_INPUT;
    }
  }
  /* The older form names the library first. */
  int first = 0;
  if (npositional >= 1 && names_library(positional[0])) {
    if (library || level) {
      say("the library is given twice: %s", positional[0]);
      return EXIT_BAD_INPUT;
    }
    library = positional[0];
    first = 1;
  }
  const char** images = positional + first;
  int nimages = npositional - first;
  if (nimages < 1 && !print_version) {
    say("needs an IMAGE (see --help)");
    return EXIT_BAD_INPUT;
  }
  /* One image followed by one or two numbers before any --: the format mask and the
   * option word. A number that also names a file is still read as one (what an argument
   * means does not depend on the files there are), with a line saying how to scan it. */
  uint32_t number = 0;
  const int numbers = nimages >= 2 && nimages <= 3 && first + nimages <= files_from &&
                      parse_number(images[1], &number) && (nimages == 2 || parse_number(images[2], &number));
  if (numbers) {
    for (int k = 1; k < nimages; ++k)
      if (access(images[k], F_OK) == 0)
        say("%s is read as the %s, not as an image, though a file of that name exists; to scan it, put -- "
            "before the images (dravik-scan [OPTIONS] -- IMAGE...)",
            images[k], k == 1 ? "format mask" : "option word");
    if (have_formats) {
      say("the format mask is given twice: %s", images[1]);
      return EXIT_BAD_INPUT;
    }
    parse_number(images[1], &formats);
    if (nimages > 2) {
      if (have_options) {
        say("the options are given twice: %s", images[2]);
        return EXIT_BAD_INPUT;
      }
      parse_number(images[2], &options);
    }
    nimages = 1;
  }
  int from_stdin = 0;
  for (int k = 0; k < nimages; ++k)
    if (strcmp(images[k], "-") == 0 && from_stdin++) {
      say("standard input (-) is given twice");
      return EXIT_BAD_INPUT;
    }
  if (library && level) {
    say("give --level or --library, not both");
    return EXIT_BAD_INPUT;
  }

  char found[PATH_MAX + 64];
  if (!library) {
    if (!level) level = LEVELS[0];
    int known = 0;
    for (const char* const* l = LEVELS; *l; ++l) known |= strcmp(*l, level) == 0;
    if (!known) {
      say("unknown level: %s (very-high, high, medium or low)", level);
      return EXIT_BAD_INPUT;
    }
    char tried[2 * sizeof found + 8];
    if (!library_beside_program(level, found, sizeof found, tried, sizeof tried)) {
      say("no %s library beside the program (looked for %s); name one with --library PATH", level, tried);
      return EXIT_BAD_INPUT;
    }
    library = found;
  } else if (strchr(library, '/') && access(library, F_OK) != 0) {
    say("library %s: %s", library, errno == ENOENT ? "no such file" : strerror(errno));
    return EXIT_BAD_INPUT;
  }

  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    say("cannot load the library %s: %s", library, dlerror());
    return EXIT_BAD_INPUT;
  }
  if (print_version) {
    const version_fn mode = (version_fn)need(lib, library, "barcode_mode");
    const version_fn abi = (version_fn)need(lib, library, "barcode_abi_version");
    const uint32_t m = mode();
    char real[PATH_MAX];
    /* The libraries carry no version string: the version is that of the tree the program
     * was built from, the level and the interface version the library's own answers. */
    printf("dravik %s, library %s: level %s (barcode_mode %u), interface version %u\n", DRAVIK_VERSION,
           realpath(library, real) ? real : library, m < 4 ? LEVELS[3 - m] : "unknown", m, abi());
    return fflush(stdout) == 0 ? EXIT_READ : EXIT_SCAN_FAILED;
  }
  struct run r = {
      .api = {(create_fn)need(lib, library, "dravik_create"), (destroy_fn)need(lib, library, "dravik_destroy"),
              (scan_fn)need(lib, library, "barcode_scan_formats"), (info_fn)need(lib, library, "barcode_result_info"),
              (read_fn)need(lib, library, "barcode_result_read"),
              (text_fn)need(lib, library, "barcode_result_copy_text"),
              (json_fn)need(lib, library, "barcode_result_copy_json"),
              (destroy_fn)need(lib, library, "barcode_result_destroy")},
      .formats = formats,
      .options = options,
      .print_json = print_json,
      .prefix = nimages > 1,
  };
  int exit_status = EXIT_READ;
  for (int k = 0; k < nimages; ++k) {
    const int s = scan_one(&r, images[k]);
    if (s > exit_status) exit_status = s;
  }
  if (r.have_scanner) r.api.destroy(r.scanner);
  /* The library stays loaded until exit: its process-wide state (the handle registry)
   * is released with the process rather than left unreachable by dlclose. */
  if (fflush(stdout) != 0) {
    say("cannot write the output: %s", strerror(errno));
    return EXIT_SCAN_FAILED;
  }
  return exit_status;
}
