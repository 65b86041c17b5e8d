// Loads a built dravik library with dlopen, as a host would, and looks up its exports.
#pragma once

#include <dlfcn.h>

#include "include/dravik_stages.h"

#include <memory>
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
  // Loads a private copy of the library file, so that its registry starts empty
  // whatever this process did with the original.
  static std::unique_ptr<Library> fresh(const std::string& path);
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

// The scanning interface of one loaded library.
struct ScanApi {
  explicit ScanApi(const Library& lib);
  uint32_t (*abi_version)();
  uint32_t (*capabilities)();
  uint32_t (*mode)();
  uint32_t (*create)(uint64_t*);
  uint32_t (*destroy)(uint64_t);
  uint32_t (*scan)(uint64_t, const uint8_t*, uint64_t, uint64_t, uint64_t, uint32_t, uint64_t, uint64_t*);
  uint32_t (*scan_with_options)(uint64_t, const uint8_t*, uint64_t, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t,
                                uint64_t*);
  uint32_t (*scan_formats)(uint64_t, const uint8_t*, uint64_t, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t,
                           uint32_t, uint64_t*);
  uint32_t (*result_info)(uint64_t, barcode_info*);
  uint32_t (*result_read)(uint64_t, uint64_t, barcode_record*);
  uint32_t (*copy_text)(uint64_t, uint64_t, char*, uint64_t);
  uint32_t (*copy_json)(uint64_t, char*, uint64_t);
  uint32_t (*result_destroy)(uint64_t);

  // The JSON document of a result ("" when it cannot be copied).
  std::string json(uint64_t result) const;
  // The text of read `index` of a result ("" when it cannot be copied).
  std::string text(uint64_t result, uint64_t index) const;
};

// The multi-format session interface of one loaded library.
struct MultiApi {
  explicit MultiApi(const Library& lib);
  decltype(&multi_capabilities) capabilities;
  decltype(&multi_new) create;
  decltype(&multi_free) free;
  decltype(&multi_prepare) prepare;
  decltype(&multi_prepare_rgba) prepare_rgba;
  decltype(&multi_input) input;
  decltype(&multi_input_rgba) input_rgba;
  decltype(&multi_crop_transform) crop_transform;
  decltype(&multi_capture_source) capture_source;
  decltype(&multi_crop) crop;
  decltype(&multi_scan) scan;
  decltype(&multi_scan_rgba) scan_rgba;
  decltype(&multi_output) output;
  decltype(&multi_output_len) output_len;

  // The session's output document as text.
  std::string document(const MultiSession* s) const {
    return std::string(reinterpret_cast<const char*>(output(s)), output_len(s));
  }
};

// The region session interface of one loaded library. `scan_mask` is null in a library
// that does not export it.
struct RegionsApi {
  explicit RegionsApi(const Library& lib);
  decltype(&regions_version) version;
  decltype(&regions_completion_supported) completion_supported;
  decltype(&regions_new) create;
  decltype(&regions_destroy) destroy;
  decltype(&regions_prepare) prepare;
  decltype(&regions_input_ptr) input_ptr;
  decltype(&regions_input_len) input_len;
  decltype(&regions_quads_ptr) quads_ptr;
  decltype(&regions_output_ptr) output_ptr;
  decltype(&regions_output_len) output_len;
  decltype(&regions_localize) localize;
  decltype(&regions_scan) scan;
  decltype(&regions_scan_mask) scan_mask;

  // The session's output as text ("" when it is empty or the id is unknown).
  std::string output(uint32_t id) const {
    const uint64_t n = output_len(id);
    return n ? std::string(reinterpret_cast<const char*>(output_ptr(id)), n) : std::string();
  }
};

// The EAN-13 module decoder interface of one loaded library.
struct EanApi {
  explicit EanApi(const Library& lib);
  decltype(&ean_new) create;
  decltype(&ean_input) input;
  decltype(&ean_output) output;
  decltype(&ean_decode) decode;
  decltype(&ean_destroy) destroy;
};

// The stage session interface of one loaded library; each member is the export
// sampler_<member> (sampler_new as `create`).
struct SamplerApi {
  explicit SamplerApi(const Library& lib);
  decltype(&sampler_new) create;
  decltype(&sampler_destroy) destroy;
  decltype(&sampler_resize) resize;
  decltype(&sampler_input) input;
  decltype(&sampler_matrix) matrix;
  decltype(&sampler_association_input) association_input;
  decltype(&sampler_band_association_input) band_association_input;
  decltype(&sampler_association_output) association_output;
  decltype(&sampler_scan_input) scan_input;
  decltype(&sampler_scan_output) scan_output;
  decltype(&sampler_proposal_output) proposal_output;
  decltype(&sampler_output) output;
  decltype(&sampler_profile_meta) profile_meta;
  decltype(&sampler_profile_digits) profile_digits;
  decltype(&sampler_row_output) row_output;
  decltype(&sampler_half_output) half_output;
  decltype(&sampler_half_width) half_width;
  decltype(&sampler_half_height) half_height;
  decltype(&sampler_rgba_output) rgba_output;
  decltype(&sampler_rgba_width) rgba_width;
  decltype(&sampler_rgba_height) rgba_height;
  decltype(&sampler_neural_output) neural_output;
  decltype(&sampler_crop_output) crop_output;
  decltype(&sampler_threshold_output) threshold_output;
  decltype(&sampler_enhance_output) enhance_output;
  decltype(&sampler_localize_omitted) localize_omitted;
  decltype(&sampler_localize_limited) localize_limited;
  decltype(&sampler_row_group_checks) row_group_checks;
  decltype(&sampler_row_group_merged) row_group_merged;
  decltype(&sampler_row_group_exhausted) row_group_exhausted;
  decltype(&sampler_stripes) stripes;
  decltype(&sampler_localize) localize;
  decltype(&sampler_oriented) oriented;
  decltype(&sampler_bands) bands;
  decltype(&sampler_associate) associate;
  decltype(&sampler_overlap) overlap;
  decltype(&sampler_continuity) continuity;
  decltype(&sampler_run_continuity) run_continuity;
  decltype(&sampler_sample) sample;
  decltype(&sampler_profile_decode) profile_decode;
  decltype(&sampler_scan_mode) scan_mode;
  decltype(&sampler_scan) scan;
  decltype(&sampler_row_scan) row_scan;
  decltype(&sampler_row_scan_grouped) row_scan_grouped;
  decltype(&sampler_row_scan_soft) row_scan_soft;
  decltype(&sampler_warp) warp;
  decltype(&sampler_warp_luminance) warp_luminance;
  decltype(&sampler_crop_threshold) crop_threshold;
  decltype(&sampler_crop_up2_sharpen) crop_up2_sharpen;
  decltype(&sampler_half) half;
  decltype(&sampler_rgba) rgba;
  decltype(&sampler_neural_input) neural_input;
};

// The binarisation kernel interface of one loaded library.
struct KernelApi {
  explicit KernelApi(const Library& lib);
  decltype(&kernel_new) create;
  decltype(&kernel_input) input;
  decltype(&kernel_output) output;
  decltype(&kernel_box) box;
  decltype(&kernel_process) process;
  decltype(&kernel_destroy) destroy;
};

// The very-high library, loaded once per test process.
const Library& very_high();

// One of the four built libraries, loaded once per test process.
const Library& loaded(const LibraryPath& path);

}  // namespace dravik_test
