/*
 * Resolves the scanning functions by name from a library opened at run time, leaving a pointer
 * null where a symbol is missing.
 */
#include "support/library.h"

#include <dlfcn.h>

namespace bench_support {

Library::Library(const char* path) {
  // RTLD_LOCAL keeps one library's symbols from resolving another's, so builds exporting the same
  // names can be loaded side by side.
  void* handle = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!handle) return;
  create = reinterpret_cast<decltype(create)>(dlsym(handle, "dravik_create"));
  destroy = reinterpret_cast<decltype(destroy)>(dlsym(handle, "dravik_destroy"));
  scan = reinterpret_cast<decltype(scan)>(dlsym(handle, "barcode_scan"));
  scan_formats = reinterpret_cast<decltype(scan_formats)>(dlsym(handle, "barcode_scan_formats"));
  result_info = reinterpret_cast<decltype(result_info)>(dlsym(handle, "barcode_result_info"));
  result_destroy = reinterpret_cast<decltype(result_destroy)>(dlsym(handle, "barcode_result_destroy"));
}

}  // namespace bench_support
