// The stage session when memory cannot be had: this executable replaces the global
// allocation functions so that a test can refuse every allocation for one call of the
// session functions it links.
//
// The replacements pair malloc with free; g++ cannot see that pairing through the
// replaced operators once they are inlined and would warn at every delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "dravik_stages.h"

namespace {
std::atomic<bool> refuse{false};
}  // namespace

void* operator new(std::size_t n) {
  if (refuse.load()) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(SamplerMemory, NewSessionIsNullWithoutMemory) {
  refuse = true;
  SamplerSession* none = sampler_new();
  refuse = false;
  EXPECT_EQ(none, nullptr);
  SamplerSession* s = sampler_new();
  ASSERT_NE(s, nullptr);
  sampler_destroy(s);
}

TEST(SamplerMemory, RefusedResizeKeepsGeometryAndInput) {
  SamplerSession* s = sampler_new();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(sampler_resize(s, 4, 4, 1, 4));
  uint8_t* in = sampler_input(s);
  for (int i = 0; i < 16; ++i) in[i] = uint8_t(10 + i);
  refuse = true;
  const bool grown = sampler_resize(s, 64, 64, 1, 64);
  refuse = false;
  EXPECT_FALSE(grown);
  ASSERT_TRUE(sampler_half(s));
  EXPECT_EQ(sampler_half_width(s), 2u);
  EXPECT_EQ(sampler_half_height(s), 2u);
  in = sampler_input(s);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(in[i], 10 + i);
  sampler_destroy(s);
}
