/*
 * A host built against an installed dravik (CMake package or pkg-config): links one
 * library directly, creates a scanner, scans an image file and prints one line per
 * barcode, "format <TAB> text". Exit status 0 when something was read, 1 when not, 2 on
 * an error. It also calls one stage function (multi_capabilities, of dravik_stages.h),
 * so that both installed headers and the stage exports are found as a host finds them.
 *
 * Usage: consumer IMAGE
 */
#include <stdio.h>
#include <stdlib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_LINEAR /* no floating-point conversions: the program needs no libm */
#define STBI_NO_HDR
#include <stb/stb_image.h>

#include <dravik.h>
#include <dravik_stages.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: consumer IMAGE\n");
    return 2;
  }
  if (multi_capabilities() != 31) {
    fprintf(stderr, "consumer: the stage functions answer wrongly\n");
    return 2;
  }
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels = stbi_load(argv[1], &w, &h, &channels, 1);
  if (!pixels) {
    fprintf(stderr, "consumer: cannot read %s\n", argv[1]);
    return 2;
  }
  uint64_t scanner = 0, result = 0;
  uint32_t status = dravik_create(&scanner);
  if (status == DRAVIK_OK)
    status = barcode_scan_formats(scanner, pixels, (uint64_t)w * (uint64_t)h, (uint64_t)w, (uint64_t)h, 1,
                                  (uint64_t)w, DRAVIK_OPT_READ_ADDONS, DRAVIK_FORMAT_ALL, &result);
  stbi_image_free(pixels);
  if (status != DRAVIK_OK) {
    fprintf(stderr, "consumer: scan failed with status %u\n", status);
    dravik_destroy(scanner);
    return 2;
  }
  barcode_info info;
  barcode_result_info(result, &info);
  for (uint64_t i = 0; i < info.barcode_count; ++i) {
    barcode_record rec;
    char text[256];
    if (barcode_result_read(result, i, &rec) != DRAVIK_OK) continue;
    if (barcode_result_copy_text(result, i, text, sizeof text) != DRAVIK_OK) continue;
    printf("%s\t%s\n", rec.format, text);
  }
  barcode_result_destroy(result);
  dravik_destroy(scanner);
  return info.barcode_count > 0 ? 0 : 1;
}
