#include "scanner/registry.h"

namespace dravik_very_high {

RegistryCell& registry_cell() {
  // Created by the first function that needs it; lives until the process ends.
  static RegistryCell* cell = new RegistryCell();
  return *cell;
}

std::variant<std::shared_ptr<const Output>, uint32_t> output(uint64_t handle) {
  RegistryCell& cell = registry_cell();
  dravik::PoisonLock::Guard guard(cell.lock);
  if (guard.poisoned()) return DRAVIK_INTERNAL_FAILURE;
  auto it = cell.registry.results.find(handle);
  if (it == cell.registry.results.end()) return DRAVIK_NO_SUCH_HANDLE;
  return it->second;
}

}  // namespace dravik_very_high
