// Loads a built dravik library with dlopen, as a host would, and looks up its exports.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dravik_test {

struct LibraryPath {
  const char* name;  // "very_high", "high", "medium", "low"
  const char* path;
  unsigned mode;     // the level barcode_mode reports
};

// The four built libraries.
const std::vector<LibraryPath>& library_paths();

class Library {
 public:
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  template <class F>
  F get(const char* name) const {
    void* p = dlsym(handle_, name);
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<F>(p);
  }
  bool has(const char* name) const { return dlsym(handle_, name) != nullptr; }
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// The very-high library, loaded once per test process.
const Library& very_high();

}  // namespace dravik_test
