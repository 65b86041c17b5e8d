#include "support/library.h"

namespace dravik_test {

const std::vector<LibraryPath>& library_paths() {
  static const std::vector<LibraryPath> paths = {
      {"very_high", DRAVIK_LIB_VERY_HIGH, 3},
      {"high", DRAVIK_LIB_HIGH, 2},
      {"medium", DRAVIK_LIB_MEDIUM, 1},
      {"low", DRAVIK_LIB_LOW, 0},
  };
  return paths;
}

Library::Library(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
}

Library::~Library() {
  if (handle_) dlclose(handle_);
}

const Library& very_high() {
  static Library lib(DRAVIK_LIB_VERY_HIGH);
  return lib;
}

}  // namespace dravik_test
