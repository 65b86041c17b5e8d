/*
 * Example host: loads one dravik library with dlopen, reads an image file (PNG, JPEG,
 * PGM/PPM, BMP...), scans it and prints one line per barcode:
 *
 *   format <TAB> text <TAB> x0,y0 x1,y1 x2,y2 x3,y3 <TAB> support
 *
 * Usage: scan_image LIBRARY IMAGE [FORMAT_MASK [OPTIONS [--json]]]
 *   FORMAT_MASK and OPTIONS are numbers (decimal or 0x hex); defaults 0x27FFF and 0.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

#include "dravik.h"

typedef uint32_t (*create_fn)(uint64_t*);
typedef uint32_t (*destroy_fn)(uint64_t);
typedef uint32_t (*scan_fn)(uint64_t, const uint8_t*, uint64_t, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t,
                            uint32_t, uint64_t*);
typedef uint32_t (*info_fn)(uint64_t, barcode_info*);
typedef uint32_t (*read_fn)(uint64_t, uint64_t, barcode_record*);
typedef uint32_t (*text_fn)(uint64_t, uint64_t, char*, uint64_t);
typedef uint32_t (*json_fn)(uint64_t, char*, uint64_t);

static void* need(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "missing export %s\n", name);
    exit(2);
  }
  return p;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s LIBRARY IMAGE [FORMAT_MASK [OPTIONS [--json]]]\n", argv[0]);
    return 2;
  }
  uint32_t formats = argc > 3 ? (uint32_t)strtoul(argv[3], NULL, 0) : DRAVIK_FORMAT_ALL;
  uint32_t options = argc > 4 ? (uint32_t)strtoul(argv[4], NULL, 0) : 0;
  int print_json = argc > 5 && strcmp(argv[5], "--json") == 0;

  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  create_fn create = (create_fn)need(lib, "dravik_create");
  destroy_fn destroy = (destroy_fn)need(lib, "dravik_destroy");
  scan_fn scan = (scan_fn)need(lib, "barcode_scan_formats");
  info_fn info_of = (info_fn)need(lib, "barcode_result_info");
  read_fn read = (read_fn)need(lib, "barcode_result_read");
  text_fn copy_text = (text_fn)need(lib, "barcode_result_copy_text");
  json_fn copy_json = (json_fn)need(lib, "barcode_result_copy_json");
  destroy_fn result_destroy = (destroy_fn)need(lib, "barcode_result_destroy");

  int w = 0, h = 0, channels = 0;
  /* Grey images stay grey; everything else is handed over as RGB. */
  if (!stbi_info(argv[2], &w, &h, &channels)) {
    fprintf(stderr, "cannot read %s: %s\n", argv[2], stbi_failure_reason());
    return 2;
  }
  int want = (channels == 1 || channels == 2) ? 1 : 3;
  unsigned char* pixels = stbi_load(argv[2], &w, &h, &channels, want);
  if (!pixels) {
    fprintf(stderr, "cannot decode %s: %s\n", argv[2], stbi_failure_reason());
    return 2;
  }

  uint64_t scanner = 0, result = 0;
  uint32_t status = create(&scanner);
  if (status == 0) {
    uint64_t stride = (uint64_t)w * (uint64_t)want;
    status = scan(scanner, pixels, stride * (uint64_t)h, (uint64_t)w, (uint64_t)h, (uint32_t)want, stride, options,
                  formats, &result);
  }
  stbi_image_free(pixels);
  if (status != 0) {
    fprintf(stderr, "scan failed with status %u\n", status);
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
  dlclose(lib);
  return 0;
}
