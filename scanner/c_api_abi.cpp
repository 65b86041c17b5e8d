// The exported scanning interface: argument checks, the handle registry, extraction of
// the fixed records and texts from the result document, and the copy functions. No
// engine logic lives here; every body catches everything and maps it to a status.
#include <chrono>
#include <cstring>
#include <new>

#include "common/json.h"
#include "common/numeric.h"
#include "include/dravik.h"
#include "scanner/build_level.h"
#include "scanner/registry.h"
#include "scanner/scanner.h"

namespace dravik_very_high {
namespace {

using dravik::json::Value;

// 128 MiB, inclusive: a length of exactly this many bytes still passes.
constexpr uint64_t kMaxImageBytes = 134'217'728;
// The five lowest bits; a call with any higher bit set is refused.
constexpr uint32_t kMaxOptions = 31;
// Bits 2 and 3, read as one two-bit number after a shift by 2. Setting both is refused.
constexpr uint32_t kSupplementBits = 0xC;
// Counts the ending zero byte, so a format name has at most 23 characters.
constexpr size_t kFormatField = 24;

// Runs one exported body. Memory exhaustion ends the process; every other failure
// becomes the internal-failure status.
template <class F>
uint32_t guarded(F&& body) noexcept {
  // No exception may get past this point: the function is noexcept, so an escaping one would end
  // the process instead of becoming a status for the C caller.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::abort();
  } catch (...) {
    return DRAVIK_INTERNAL_FAILURE;
  }
}

// The checks of an image description, in order; the bytes the image needs, or nothing.
std::optional<uint64_t> checked_need(const uint8_t* pixels, uint64_t length, uint64_t width, uint64_t height,
                                     uint32_t pixel_format, uint64_t stride, uint32_t options) {
  using dravik::numeric::checked_add;
  using dravik::numeric::checked_mul;
  // This also keeps height - 1 below from wrapping around.
  if (height < 3 || width < 3) return std::nullopt;
  if (length > kMaxImageBytes) return std::nullopt;
  if (pixels == nullptr) return std::nullopt;
  // Options 4 and 8 pass, 12 is refused.
  if (options > kMaxOptions || (options & kSupplementBits) == kSupplementBits) return std::nullopt;
  // The format number doubles as the bytes per pixel in the row size below.
  if (pixel_format != 1 && pixel_format != 3 && pixel_format != 4) return std::nullopt;
  auto row_bytes = checked_mul<uint64_t>(width, pixel_format);
  if (!row_bytes) return std::nullopt;
  // The last row needs only its pixels, not the padding up to the stride. A 100 by 50 image of
  // format 3 with stride 320 needs 49 * 320 + 300 = 15980 bytes, not 16000.
  auto rows = checked_mul<uint64_t>(height - 1, stride);
  if (!rows) return std::nullopt;
  // The sum is checked for overflow before it is compared with anything.
  auto need = checked_add<uint64_t>(*rows, *row_bytes);
  if (!need || *need > length) return std::nullopt;
  // A shorter stride would make neighbouring rows overlap.
  if (stride < *row_bytes) return std::nullopt;
  return need;
}

// Builds the stored output from the finished document: 0 with the output, or 4/5.
uint32_t extract(Value& doc, double elapsed_ms, std::shared_ptr<const Output>& out) {
  // Filled privately and handed to `out` only at the very end, so each early return leaves `out`
  // as it was.
  auto result = std::make_shared<Output>();
  if (!doc.is_object()) return DRAVIK_INTERNAL_FAILURE;
  auto scan_it = doc.find("scan");
  if (scan_it == doc.end() || !scan_it->is_object()) return DRAVIK_INTERNAL_FAILURE;
  auto barcodes_it = scan_it->find("barcodes");
  if (barcodes_it == scan_it->end() || !barcodes_it->is_array()) return DRAVIK_INTERNAL_FAILURE;
  const Value& barcodes = *barcodes_it;
  result->records.reserve(barcodes.size());
  result->texts.reserve(barcodes.size());
  for (const Value& b : barcodes) {
    if (!b.is_object()) return DRAVIK_INTERNAL_FAILURE;
    barcode_record rec;
    // The zeros also end the format name, which is copied in below without a terminator.
    std::memset(&rec, 0, sizeof rec);
    double coords[8];
    auto poly = b.find("polygon");
    // Further corners would be accepted and ignored; the record holds four.
    if (poly == b.end() || !poly->is_array() || poly->size() < 4) return DRAVIK_INTERNAL_FAILURE;
    for (size_t i = 0; i < 4; ++i) {
      const Value& corner = (*poly)[i];
      if (!corner.is_array() || corner.size() < 2) return DRAVIK_INTERNAL_FAILURE;
      for (size_t j = 0; j < 2; ++j) {
        // A coordinate printed null is not a number, so it fails the whole extraction and not just
        // this barcode.
        if (!corner[j].is_number()) return DRAVIK_INTERNAL_FAILURE;
        coords[i * 2 + j] = corner[j].get<double>();
      }
    }
    rec.x0 = coords[0]; rec.y0 = coords[1]; rec.x1 = coords[2]; rec.y1 = coords[3];
    rec.x2 = coords[4]; rec.y2 = coords[5]; rec.x3 = coords[6]; rec.y3 = coords[7];
    auto support = b.find("support");
    if (support == b.end() || !support->is_number_unsigned()) return DRAVIK_INTERNAL_FAILURE;
    uint64_t s = support->get<uint64_t>();
    // The record's support has 32 bits: 4294967295 fits, and one more is refused rather than cut
    // off.
    if (s > 0xFFFFFFFFull) return DRAVIK_CAPACITY_EXCEEDED;
    rec.support = static_cast<uint32_t>(s);
    auto text = b.find("text");
    if (text == b.end() || !text->is_string()) return DRAVIK_INTERNAL_FAILURE;
    const std::string& t = text->get_ref<const std::string&>();
    // Counted without a terminator, so barcode_result_copy_text needs a capacity of at least
    // text_length + 1.
    rec.text_length = t.size();
    auto format = b.find("format");
    if (format != b.end() && format->is_string()) {
      const std::string& f = format->get_ref<const std::string&>();
      // A name of 24 characters would fill the field and leave no zero byte at its end.
      if (f.size() >= kFormatField) return DRAVIK_CAPACITY_EXCEEDED;
      std::memcpy(rec.format, f.data(), f.size());
    } else {
      // An entry without a format string counts as EAN13.
      std::memcpy(rec.format, "EAN13", 5);
    }
    // Records and texts grow together, so one index addresses the same barcode in both.
    result->records.push_back(rec);
    result->texts.push_back(t);
  }
  // Set before the document is written out below, so the stored JSON includes it. This changes the
  // caller's document.
  doc["elapsedMs"] = elapsed_ms;
  auto unfinished = scan_it->find("unfinished");
  if (unfinished == scan_it->end() || !unfinished->is_boolean()) return DRAVIK_INTERNAL_FAILURE;
  auto limited = doc.find("localizationLimited");
  if (limited == doc.end() || !limited->is_boolean()) return DRAVIK_INTERNAL_FAILURE;
  result->unfinished = unfinished->get<bool>();
  result->localization_limited = limited->get<bool>();
  result->json = dravik::json::write(doc);
  out = std::move(result);
  return DRAVIK_OK;
}

// Stores `value` in one of the registry's maps under the next handle, written to *out.
template <class Map, class V>
uint32_t insert_handle(Map Registry::*map, V value, uint64_t* out) {
  RegistryCell& cell = registry_cell();
  dravik::PoisonLock::Guard guard(cell.lock);
  if (guard.poisoned()) return DRAVIK_INTERNAL_FAILURE;
  Registry& r = cell.registry;
  // Checked before the counter moves, so a refused call uses up no handle. The live limit applies
  // to each map on its own, while the counter is shared: a scanner and a result never get the same
  // number.
  if ((r.*map).size() >= kMaxLive || r.next_handle == UINT64_MAX) return DRAVIK_CAPACITY_EXCEEDED;
  // The counter holds the last handle given out and is not turned back on removal, so a destroyed
  // handle is not given to a later object. The UINT64_MAX test above keeps it from wrapping to 0,
  // which callers see when no handle was made.
  const uint64_t handle = ++r.next_handle;
  (r.*map).emplace(handle, std::move(value));
  *out = handle;
  return DRAVIK_OK;
}

// Removes a handle from one of the registry's maps; the registry's reference is dropped
// while the lock is held.
template <class Map>
uint32_t remove_handle(Map Registry::*map, uint64_t handle) {
  RegistryCell& cell = registry_cell();
  dravik::PoisonLock::Guard guard(cell.lock);
  if (guard.poisoned()) return DRAVIK_INTERNAL_FAILURE;
  // erase returns how many entries it removed, so destroying a handle twice reports
  // DRAVIK_NO_SUCH_HANDLE the second time.
  return (cell.registry.*map).erase(handle) ? DRAVIK_OK : DRAVIK_NO_SUCH_HANDLE;
}

}  // namespace
}  // namespace dravik_very_high

using namespace dravik_very_high;

extern "C" {

__attribute__((visibility("default"))) uint32_t barcode_abi_version(void) { return 4; }
__attribute__((visibility("default"))) uint32_t barcode_capabilities(void) { return 1; }
__attribute__((visibility("default"))) uint32_t barcode_mode(void) { return dravik::build::mode(); }

__attribute__((visibility("default"))) uint32_t dravik_create(uint64_t* out) {
  if (out == nullptr) return DRAVIK_INVALID_ARGUMENT;
  *out = 0;
  // The scanner is built before insert_handle takes the registry lock, and is released again if
  // the registry is full.
  return guarded([&] { return insert_handle(&Registry::scanners, std::make_shared<LockedScanner>(), out); });
}

__attribute__((visibility("default"))) uint32_t dravik_destroy(uint64_t scanner) {
  return guarded([&] { return remove_handle(&Registry::scanners, scanner); });
}

// The registry lock is held only to find the scanner and, at the end, to store the result. The
// scan itself runs under the scanner's own lock, so calls on different scanners do not hold each
// other up, while calls on one scanner take turns.
__attribute__((visibility("default"))) uint32_t barcode_scan_formats(uint64_t scanner, const uint8_t* pixels,
                                                                     uint64_t length, uint64_t width, uint64_t height,
                                                                     uint32_t pixel_format, uint64_t stride,
                                                                     uint32_t options, uint32_t formats, uint64_t* out) {
  if (out == nullptr) return DRAVIK_INVALID_ARGUMENT;
  *out = 0;
  return guarded([&]() -> uint32_t {
    // Checked before the handle is looked up, so a bad image with an unknown scanner reports the
    // bad image.
    auto need = checked_need(pixels, length, width, height, pixel_format, stride, options);
    if (!need) return DRAVIK_INVALID_ARGUMENT;

    std::shared_ptr<LockedScanner> target;
    {
      RegistryCell& cell = registry_cell();
      dravik::PoisonLock::Guard guard(cell.lock);
      if (guard.poisoned()) return DRAVIK_INTERNAL_FAILURE;
      auto it = cell.registry.scanners.find(scanner);
      if (it == cell.registry.scanners.end()) return DRAVIK_NO_SUCH_HANDLE;
      // This copy keeps the scanner alive if another thread destroys its handle during the scan.
      target = it->second;
    }

    // Started before the scanner's lock is taken, so the reported time includes any wait for
    // another scan on it.
    const auto t0 = std::chrono::steady_clock::now();
    dravik::ScanFlags flags;
    flags.unlimited = (options & DRAVIK_OPT_UNLIMITED) != 0;
    // The option is the negative of the flag: options 0 asks for multiple results.
    flags.multiple = (options & DRAVIK_OPT_SINGLE_RESULT) == 0;
    flags.diagnostics = (options & DRAVIK_OPT_DIAGNOSTICS) != 0;
    // Options 4 gives bits 1 and options 8 gives bits 2; the value 3 was refused by checked_need.
    const uint32_t bits = (options & kSupplementBits) >> 2;
    const uint8_t policy = bits == 1 ? 1 : (bits == 2 ? 2 : 0);
    // The size passed on is the computed need, not the caller's length, so bytes after the last
    // row are not part of the image.
    const dravik::Image image{pixels, *need, width, height, pixel_format, stride};

    Value doc;
    {
      dravik::PoisonLock::Guard guard(target->lock);
      if (guard.poisoned()) return DRAVIK_INTERNAL_FAILURE;
      // An exception unwinding through the guard poisons this scanner.
      auto outcome = target->scanner.scan_formats_json_with_addons(image, flags, formats, policy);
      if (!outcome.ok()) return DRAVIK_INVALID_ARGUMENT;
      doc = std::move(outcome).value();
    }

    const auto elapsed = std::chrono::steady_clock::now() - t0;
    const double elapsed_ms = dravik::elapsed_ms(elapsed);
    std::shared_ptr<const Output> stored;
    // The document was moved out of the locked block, so building the output does not keep the
    // scanner busy.
    uint32_t status = extract(doc, elapsed_ms, stored);
    if (status != DRAVIK_OK) return status;

    // Until this succeeds `out` stays 0. If the results map is full, the finished output is
    // dropped and the caller gets DRAVIK_CAPACITY_EXCEEDED.
    return insert_handle(&Registry::results, std::move(stored), out);
  });
}

__attribute__((visibility("default"))) uint32_t barcode_scan_with_options(uint64_t scanner, const uint8_t* pixels,
                                                                          uint64_t length, uint64_t width,
                                                                          uint64_t height, uint32_t pixel_format,
                                                                          uint64_t stride, uint32_t options,
                                                                          uint64_t* out) {
  return barcode_scan_formats(scanner, pixels, length, width, height, pixel_format, stride, options,
                              DRAVIK_FORMAT_EAN13, out);
}

__attribute__((visibility("default"))) uint32_t barcode_scan(uint64_t scanner, const uint8_t* pixels, uint64_t length,
                                                             uint64_t width, uint64_t height, uint32_t pixel_format,
                                                             uint64_t stride, uint64_t* out) {
  // Options 0: multiple results, with the unlimited and diagnostics flags off.
  return barcode_scan_formats(scanner, pixels, length, width, height, pixel_format, stride, 0, DRAVIK_FORMAT_EAN13,
                              out);
}

__attribute__((visibility("default"))) uint32_t barcode_result_info(uint64_t result, barcode_info* info) {
  if (info == nullptr) return DRAVIK_INVALID_ARGUMENT;
  // Cleared before the lookup, so a call with an unknown handle leaves zeros and no stale counts.
  std::memset(info, 0, sizeof *info);
  return guarded([&]() -> uint32_t {
    // Holds either a status or a shared reference. The reference keeps the output alive while it
    // is read, even if another thread destroys the handle meanwhile.
    auto found = output(result);
    if (auto* status = std::get_if<uint32_t>(&found)) return *status;
    const Output& o = *std::get<std::shared_ptr<const Output>>(found);
    info->json_length = o.json.size();
    info->barcode_count = o.records.size();
    info->unfinished = o.unfinished ? 1 : 0;
    info->localization_limited = o.localization_limited ? 1 : 0;
    return DRAVIK_OK;
  });
}

__attribute__((visibility("default"))) uint32_t barcode_result_read(uint64_t result, uint64_t index,
                                                                    barcode_record* record) {
  if (record == nullptr) return DRAVIK_INVALID_ARGUMENT;
  // Every field is cleared; the reserved bytes are left as the caller had them.
  uint8_t reserved[sizeof record->reserved];
  std::memcpy(reserved, record->reserved, sizeof reserved);
  std::memset(record, 0, sizeof *record);
  std::memcpy(record->reserved, reserved, sizeof reserved);
  return guarded([&]() -> uint32_t {
    auto found = output(result);
    if (auto* status = std::get_if<uint32_t>(&found)) return *status;
    const Output& o = *std::get<std::shared_ptr<const Output>>(found);
    if (index >= o.records.size()) return DRAVIK_INVALID_ARGUMENT;
    std::memcpy(record, &o.records[index], sizeof *record);
    return DRAVIK_OK;
  });
}

__attribute__((visibility("default"))) uint32_t barcode_result_copy_text(uint64_t result, uint64_t index, char* dst,
                                                                         uint64_t capacity) {
  if (dst == nullptr) return DRAVIK_INVALID_ARGUMENT;
  return guarded([&]() -> uint32_t {
    auto found = output(result);
    if (auto* status = std::get_if<uint32_t>(&found)) return *status;
    const Output& o = *std::get<std::shared_ptr<const Output>>(found);
    if (index >= o.texts.size()) return DRAVIK_INVALID_ARGUMENT;
    const std::string& t = o.texts[index];
    // Equality is refused too, because of the terminator: a 13-character text needs a capacity of
    // 14. Nothing is written to dst in that case.
    if (t.size() >= capacity) return DRAVIK_BUFFER_TOO_SMALL;
    std::memcpy(dst, t.data(), t.size());
    dst[t.size()] = '\0';
    return DRAVIK_OK;
  });
}

__attribute__((visibility("default"))) uint32_t barcode_result_copy_json(uint64_t result, char* dst,
                                                                         uint64_t capacity) {
  if (dst == nullptr) return DRAVIK_INVALID_ARGUMENT;
  return guarded([&]() -> uint32_t {
    auto found = output(result);
    if (auto* status = std::get_if<uint32_t>(&found)) return *status;
    const Output& o = *std::get<std::shared_ptr<const Output>>(found);
    // The capacity must be at least json_length + 1, with json_length from barcode_result_info.
    if (o.json.size() >= capacity) return DRAVIK_BUFFER_TOO_SMALL;
    std::memcpy(dst, o.json.data(), o.json.size());
    dst[o.json.size()] = '\0';
    return DRAVIK_OK;
  });
}

__attribute__((visibility("default"))) uint32_t barcode_result_destroy(uint64_t result) {
  // Looks only among the results, so a scanner's handle passed here is not found and that scanner
  // stays.
  return guarded([&] { return remove_handle(&Registry::results, result); });
}

}  // extern "C"
