/*
 * Opens shared libraries with dlopen and turns their exported names into tables of typed function
 * pointers that tests call through. A Library owns the handle, and each *Api constructor resolves
 * its names against one Library, so a successfully built table can be used without further
 * lookups. Handles come either from the shared instances, which are opened on first use and kept
 * for the process, or from a private copy whose state nobody else has touched. Because a Library
 * is never closed, the pointers in a table stay callable even after the Library object itself is
 * gone.
 */
#include "support/library.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

namespace dravik_test {

const std::vector<LibraryPath>& library_paths() {
  // The list is a function-local static, so the returned reference stays valid for the whole
  // process and callers may keep pointers to its entries. The mode numbers run from 3 down to 0
  // and have to agree with what each library reports.
  static const std::vector<LibraryPath> paths = {
      {"very_high", DRAVIK_LIB_VERY_HIGH, 3},
      {"high", DRAVIK_LIB_HIGH, 2},
      {"medium", DRAVIK_LIB_MEDIUM, 1},
      {"low", DRAVIK_LIB_LOW, 0},
  };
  return paths;
}

Library::Library(const std::string& path) {
  // RTLD_NOW resolves undefined functions during the load, so a missing dependency fails here and
  // not at some later call. RTLD_LOCAL keeps the symbols out of the global scope; the libraries
  // export the same names, and each lookup must reach the copy behind its own handle.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror describes the most recent dl failure, so it is read before any other dl call can
  // replace the message.
  if (!handle_) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
}

// Libraries stay loaded until the process ends, as a host keeps them: their registries
// live for the process, and unloading would leave them unreachable.
Library::~Library() = default;

// The dynamic loader recognises a file it has already mapped and hands back the existing handle
// with its globals intact. A copy under a new name is a different file, so it is mapped separately
// and its static data is initialised afresh.
std::unique_ptr<Library> Library::fresh(const std::string& path) {
  static std::atomic<int> counter{0};
  // The process id separates test processes running in parallel, and the atomic counter separates
  // calls and threads within one. The second call in process 4321 uses dravik-test-4321-1.so.
  std::string copy = std::filesystem::temp_directory_path() /
                     ("dravik-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".so");
  // Process ids are reused, so a file of the same name may be left from an earlier run; without
  // overwrite_existing the copy would then throw.
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  auto lib = std::make_unique<Library>(copy);
  // The name may only be removed once dlopen has mapped the file, since the loader opens it by
  // path.
  std::remove(copy.c_str());  // the mapping stays valid
  return lib;
}

// The signatures come from the pointer members declared in the struct, and dlsym cannot check
// them, so those declarations must be kept in step with the library by hand. The first missing
// export throws, which means a constructed table holds no null pointer. Note the two exports with
// a different prefix, dravik_create and dravik_destroy.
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

// Here the member types are taken from the declared functions with decltype, so a changed
// declaration carries over by itself. decltype does not evaluate its operand, so naming multi_new
// there does not make the tests link against it.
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

// The optional scan_mask is probed with has() first because get() throws on a missing name.
// Callers must compare it with nullptr before calling; the other members are required.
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

// Members are initialised in the order the struct declares them, whatever the order written here,
// so a new export should be added at the same place in both lists.
SamplerApi::SamplerApi(const Library& lib)
    : create(lib.get<decltype(create)>("sampler_new")),
      destroy(lib.get<decltype(destroy)>("sampler_destroy")),
      resize(lib.get<decltype(resize)>("sampler_resize")),
      input(lib.get<decltype(input)>("sampler_input")),
      matrix(lib.get<decltype(matrix)>("sampler_matrix")),
      association_input(lib.get<decltype(association_input)>("sampler_association_input")),
      band_association_input(lib.get<decltype(band_association_input)>("sampler_band_association_input")),
      association_output(lib.get<decltype(association_output)>("sampler_association_output")),
      scan_input(lib.get<decltype(scan_input)>("sampler_scan_input")),
      scan_output(lib.get<decltype(scan_output)>("sampler_scan_output")),
      proposal_output(lib.get<decltype(proposal_output)>("sampler_proposal_output")),
      output(lib.get<decltype(output)>("sampler_output")),
      profile_meta(lib.get<decltype(profile_meta)>("sampler_profile_meta")),
      profile_digits(lib.get<decltype(profile_digits)>("sampler_profile_digits")),
      row_output(lib.get<decltype(row_output)>("sampler_row_output")),
      half_output(lib.get<decltype(half_output)>("sampler_half_output")),
      half_width(lib.get<decltype(half_width)>("sampler_half_width")),
      half_height(lib.get<decltype(half_height)>("sampler_half_height")),
      rgba_output(lib.get<decltype(rgba_output)>("sampler_rgba_output")),
      rgba_width(lib.get<decltype(rgba_width)>("sampler_rgba_width")),
      rgba_height(lib.get<decltype(rgba_height)>("sampler_rgba_height")),
      neural_output(lib.get<decltype(neural_output)>("sampler_neural_output")),
      crop_output(lib.get<decltype(crop_output)>("sampler_crop_output")),
      threshold_output(lib.get<decltype(threshold_output)>("sampler_threshold_output")),
      enhance_output(lib.get<decltype(enhance_output)>("sampler_enhance_output")),
      localize_omitted(lib.get<decltype(localize_omitted)>("sampler_localize_omitted")),
      localize_limited(lib.get<decltype(localize_limited)>("sampler_localize_limited")),
      row_group_checks(lib.get<decltype(row_group_checks)>("sampler_row_group_checks")),
      row_group_merged(lib.get<decltype(row_group_merged)>("sampler_row_group_merged")),
      row_group_exhausted(lib.get<decltype(row_group_exhausted)>("sampler_row_group_exhausted")),
      stripes(lib.get<decltype(stripes)>("sampler_stripes")),
      localize(lib.get<decltype(localize)>("sampler_localize")),
      oriented(lib.get<decltype(oriented)>("sampler_oriented")),
      bands(lib.get<decltype(bands)>("sampler_bands")),
      associate(lib.get<decltype(associate)>("sampler_associate")),
      overlap(lib.get<decltype(overlap)>("sampler_overlap")),
      continuity(lib.get<decltype(continuity)>("sampler_continuity")),
      run_continuity(lib.get<decltype(run_continuity)>("sampler_run_continuity")),
      sample(lib.get<decltype(sample)>("sampler_sample")),
      profile_decode(lib.get<decltype(profile_decode)>("sampler_profile_decode")),
      scan_mode(lib.get<decltype(scan_mode)>("sampler_scan_mode")),
      scan(lib.get<decltype(scan)>("sampler_scan")),
      row_scan(lib.get<decltype(row_scan)>("sampler_row_scan")),
      row_scan_grouped(lib.get<decltype(row_scan_grouped)>("sampler_row_scan_grouped")),
      row_scan_soft(lib.get<decltype(row_scan_soft)>("sampler_row_scan_soft")),
      warp(lib.get<decltype(warp)>("sampler_warp")),
      warp_luminance(lib.get<decltype(warp_luminance)>("sampler_warp_luminance")),
      crop_threshold(lib.get<decltype(crop_threshold)>("sampler_crop_threshold")),
      crop_up2_sharpen(lib.get<decltype(crop_up2_sharpen)>("sampler_crop_up2_sharpen")),
      half(lib.get<decltype(half)>("sampler_half")),
      rgba(lib.get<decltype(rgba)>("sampler_rgba")),
      neural_input(lib.get<decltype(neural_input)>("sampler_neural_input")) {}

KernelApi::KernelApi(const Library& lib)
    : create(lib.get<decltype(create)>("kernel_new")),
      input(lib.get<decltype(input)>("kernel_input")),
      output(lib.get<decltype(output)>("kernel_output")),
      box(lib.get<decltype(box)>("kernel_box")),
      process(lib.get<decltype(process)>("kernel_process")),
      destroy(lib.get<decltype(destroy)>("kernel_destroy")) {}

// The size is queried first and the text copied second, so the buffer fits the document exactly.
// Either call returning a non-zero status gives an empty string, which a caller cannot tell from
// an empty document.
std::string ScanApi::json(uint64_t result) const {
  barcode_info info{};
  if (result_info(result, &info) != 0) return "";
  // The extra byte leaves room for a terminator, and the resize below drops it again: a
  // json_length of 5 passes a 6-byte buffer and returns 5 characters.
  std::string out(info.json_length + 1, '\0');
  if (copy_json(result, out.data(), out.size()) != 0) return "";
  out.resize(info.json_length);
  return out;
}

// Follows the same query-then-copy steps as json(), but takes the length from the record of one
// read, so a failing result_read for that index also ends in an empty string.
std::string ScanApi::text(uint64_t result, uint64_t index) const {
  barcode_record record{};
  if (result_read(result, index, &record) != 0) return "";
  std::string out(record.text_length + 1, '\0');
  if (copy_text(result, index, out.data(), out.size()) != 0) return "";
  out.resize(record.text_length);
  return out;
}

// This instance is separate from the map in loaded(), but opening the same path twice yields the
// same mapped library, so state inside the library is shared between the two. Use Library::fresh
// where a test needs an untouched one.
const Library& very_high() {
  static Library lib(DRAVIK_LIB_VERY_HIGH);
  return lib;
}

const Library& loaded(const LibraryPath& path) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<Library>> libraries;
  // The lock is held across the load as well as the lookup, so two threads asking for the same
  // path first cannot both construct a Library.
  const std::lock_guard<std::mutex> hold(lock);
  // The lookup inserts a null pointer for a new path. If the constructor throws, the entry stays
  // null and the next call tries again. The Library lives on the heap and its entry is not erased,
  // so the returned reference outlives the lock.
  std::unique_ptr<Library>& lib = libraries[path.path];
  if (!lib) lib = std::make_unique<Library>(path.path);
  return *lib;
}

}  // namespace dravik_test
