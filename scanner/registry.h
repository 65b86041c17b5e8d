// The process-wide handle registry of scanners and results, and the stored result of
// one scan. One lock guards both maps and the handle counter; it is held only for
// look-up, insertion and removal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "include/dravik.h"
#include "scanner/poison_lock.h"
#include "scanner/scanner.h"

namespace dravik_very_high {

// At most this many live scanners, and as many live results.
inline constexpr size_t kMaxLive = 1024;

// A scanner behind its own lock; the registry and running scans share it.
struct LockedScanner {
  dravik::PoisonLock lock;
  dravik::Scanner scanner;
};

// One stored scan result, immutable once stored.
struct Output {
  std::string json;
  std::vector<barcode_record> records;
  std::vector<std::string> texts;
  bool unfinished = false;
  bool localization_limited = false;
};

struct Registry {
  std::unordered_map<uint64_t, std::shared_ptr<LockedScanner>> scanners;
  std::unordered_map<uint64_t, std::shared_ptr<const Output>> results;
  uint64_t next_handle = 0;
};

// The registry lock with its registry (created on first use, never torn down).
struct RegistryCell {
  dravik::PoisonLock lock;
  Registry registry;
};
RegistryCell& registry_cell();

// A shared reference to the stored result of a handle, or a status (2 absent, 4 poisoned).
std::variant<std::shared_ptr<const Output>, uint32_t> output(uint64_t handle);

}  // namespace dravik_very_high
