// Counts every allocation of a test program, and the bytes held, by replacing the global
// operator new (and its deletes). Include it in exactly one source file of the program that counts.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// The replacements below pair operator new with free on purpose; g++ cannot see that
// every operator new of this program is one of them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dravik_test {

// Allocations made so far by the program, and the bytes they hold now.
inline std::atomic<uint64_t> allocations{0};
inline std::atomic<int64_t> live_bytes{0};

// Counts an allocation that succeeded (a null one is returned as it is).
inline void* counted(void* p) {
  if (p) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    live_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  return p;
}

inline void uncounted(void* p) {
  if (p) live_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace dravik_test

void* operator new(size_t size) {
  if (void* p = dravik_test::counted(std::malloc(size == 0 ? 1 : size))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return dravik_test::counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(size_t size, std::align_val_t align) {
  const size_t a = static_cast<size_t>(align);
  if (void* p = dravik_test::counted(std::aligned_alloc(a, (size + a - 1) / a * a))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { dravik_test::uncounted(p); }
void operator delete[](void* p) noexcept { dravik_test::uncounted(p); }
void operator delete(void* p, size_t) noexcept { dravik_test::uncounted(p); }
void operator delete[](void* p, size_t) noexcept { dravik_test::uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { dravik_test::uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { dravik_test::uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { dravik_test::uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { dravik_test::uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { dravik_test::uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { dravik_test::uncounted(p); }
