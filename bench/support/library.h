// One of the built libraries loaded with dlopen, as a host loads it: the scanning
// functions the benchmarks call.
#pragma once

#include "include/dravik.h"

namespace bench_support {

struct Library {
  decltype(&dravik_create) create = nullptr;
  decltype(&dravik_destroy) destroy = nullptr;
  decltype(&barcode_scan) scan = nullptr;
  decltype(&barcode_scan_formats) scan_formats = nullptr;
  decltype(&barcode_result_info) result_info = nullptr;
  decltype(&barcode_result_destroy) result_destroy = nullptr;

  // Loads the library at `path` (kept loaded for the process); every member stays null
  // when it cannot be loaded.
  explicit Library(const char* path);
  bool loaded() const { return create && destroy && scan && scan_formats && result_info && result_destroy; }
};

}  // namespace bench_support
