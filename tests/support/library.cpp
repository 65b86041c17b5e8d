#include "support/library.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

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

// Libraries stay loaded until the process ends, as a host keeps them: their registries
// live for the process, and unloading would leave them unreachable.
Library::~Library() = default;

std::unique_ptr<Library> Library::fresh(const std::string& path) {
  static std::atomic<int> counter{0};
  std::string copy = std::filesystem::temp_directory_path() /
                     ("dravik-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".so");
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  auto lib = std::make_unique<Library>(copy);
  std::remove(copy.c_str());  // the mapping stays valid
  return lib;
}

ScanApi::ScanApi(const Library& lib)
    : abi_version(lib.get<decltype(abi_version)>("barcode_abi_version")),
      capabilities(lib.get<decltype(capabilities)>("barcode_capabilities")),
      mode(lib.get<decltype(mode)>("barcode_mode")),
      create(lib.get<decltype(create)>("dravik_create")),
      destroy(lib.get<decltype(destroy)>("dravik_destroy")),
      scan(lib.get<decltype(scan)>("barcode_scan")),
      scan_with_options(lib.get<decltype(scan_with_options)>("barcode_scan_with_options")),
      scan_formats(lib.get<decltype(scan_formats)>("barcode_scan_formats")),
      result_info(lib.get<decltype(result_info)>("barcode_result_info")),
      result_read(lib.get<decltype(result_read)>("barcode_result_read")),
      copy_text(lib.get<decltype(copy_text)>("barcode_result_copy_text")),
      copy_json(lib.get<decltype(copy_json)>("barcode_result_copy_json")),
      result_destroy(lib.get<decltype(result_destroy)>("barcode_result_destroy")) {}

MultiApi::MultiApi(const Library& lib)
    : capabilities(lib.get<decltype(capabilities)>("multi_capabilities")),
      create(lib.get<decltype(create)>("multi_new")),
      free(lib.get<decltype(free)>("multi_free")),
      prepare(lib.get<decltype(prepare)>("multi_prepare")),
      prepare_rgba(lib.get<decltype(prepare_rgba)>("multi_prepare_rgba")),
      input(lib.get<decltype(input)>("multi_input")),
      input_rgba(lib.get<decltype(input_rgba)>("multi_input_rgba")),
      crop_transform(lib.get<decltype(crop_transform)>("multi_crop_transform")),
      capture_source(lib.get<decltype(capture_source)>("multi_capture_source")),
      crop(lib.get<decltype(crop)>("multi_crop")),
      scan(lib.get<decltype(scan)>("multi_scan")),
      scan_rgba(lib.get<decltype(scan_rgba)>("multi_scan_rgba")),
      output(lib.get<decltype(output)>("multi_output")),
      output_len(lib.get<decltype(output_len)>("multi_output_len")) {}

RegionsApi::RegionsApi(const Library& lib)
    : version(lib.get<decltype(version)>("regions_version")),
      completion_supported(lib.get<decltype(completion_supported)>("regions_completion_supported")),
      create(lib.get<decltype(create)>("regions_new")),
      destroy(lib.get<decltype(destroy)>("regions_destroy")),
      prepare(lib.get<decltype(prepare)>("regions_prepare")),
      input_ptr(lib.get<decltype(input_ptr)>("regions_input_ptr")),
      input_len(lib.get<decltype(input_len)>("regions_input_len")),
      quads_ptr(lib.get<decltype(quads_ptr)>("regions_quads_ptr")),
      output_ptr(lib.get<decltype(output_ptr)>("regions_output_ptr")),
      output_len(lib.get<decltype(output_len)>("regions_output_len")),
      localize(lib.get<decltype(localize)>("regions_localize")),
      scan(lib.get<decltype(scan)>("regions_scan")),
      scan_mask(lib.has("regions_scan_mask") ? lib.get<decltype(scan_mask)>("regions_scan_mask") : nullptr) {}

EanApi::EanApi(const Library& lib)
    : create(lib.get<decltype(create)>("ean_new")),
      input(lib.get<decltype(input)>("ean_input")),
      output(lib.get<decltype(output)>("ean_output")),
      decode(lib.get<decltype(decode)>("ean_decode")),
      destroy(lib.get<decltype(destroy)>("ean_destroy")) {}

KernelApi::KernelApi(const Library& lib)
    : create(lib.get<decltype(create)>("kernel_new")),
      input(lib.get<decltype(input)>("kernel_input")),
      output(lib.get<decltype(output)>("kernel_output")),
      box(lib.get<decltype(box)>("kernel_box")),
      process(lib.get<decltype(process)>("kernel_process")),
      destroy(lib.get<decltype(destroy)>("kernel_destroy")) {}

std::string ScanApi::json(uint64_t result) const {
  barcode_info info{};
  if (result_info(result, &info) != 0) return "";
  std::string out(info.json_length + 1, '\0');
  if (copy_json(result, out.data(), out.size()) != 0) return "";
  out.resize(info.json_length);
  return out;
}

const Library& very_high() {
  static Library lib(DRAVIK_LIB_VERY_HIGH);
  return lib;
}

}  // namespace dravik_test
