// Scans on different scanners run in parallel, and a result stays readable while
// another thread destroys its handle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/library.h"

using namespace dravik_test;

TEST(Concurrency, EightScannersInParallel) {
  auto lib = Library::fresh(DRAVIK_LIB_VERY_HIGH);
  ScanApi api(*lib);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop variable moves on while the thread runs; the rest is
    // shared by reference and must outlive the join.
    threads.emplace_back([&, t] {
      uint64_t scanner = 0;
      if (api.create(&scanner) != 0) {
        ++failures;
        return;
      }
      // A flat image with one grey per thread, from 40 for t = 0 to 180 for t = 7, so the value
      // fits a byte.
      std::vector<uint8_t> px(96 * 64 * 3, uint8_t(40 + t * 20));
      for (int i = 0; i < 20; ++i) {
        uint64_t result = 0;
        uint32_t formats = (i % 2) ? 1u : (1u | 512u | 16u);
        if (api.scan_formats(scanner, px.data(), px.size(), 96, 64, 3, 96 * 3, 2, formats, &result) != 0) ++failures;
        if (api.json(result).empty()) ++failures;
        if (api.result_destroy(result) != 0) ++failures;
      }
      if (api.destroy(scanner) != 0) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Concurrency, ResultDestroyedWhileAnotherThreadCopies) {
  auto lib = Library::fresh(DRAVIK_LIB_VERY_HIGH);
  ScanApi api(*lib);
  uint64_t scanner = 0;
  ASSERT_EQ(api.create(&scanner), 0u);
  std::vector<uint8_t> px(64 * 64, 128);
  for (int round = 0; round < 50; ++round) {
    uint64_t result = 0;
    ASSERT_EQ(api.scan_formats(scanner, px.data(), px.size(), 64, 64, 1, 64, 2, 1, &result), 0u);
    std::atomic<bool> go{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
      // The reader cannot touch the result before go is set, just ahead of the destroy, so its
      // calls may fall before, during or after it.
      while (!go.load()) {
      }
      for (int i = 0; i < 20; ++i) {
        barcode_info info{};
        uint32_t s = api.result_info(result, &info);
        if (s == 2) break;  // destroyed meanwhile: fine
        if (s != 0) {
          ++bad;
          break;
        }
        std::string buf(info.json_length + 1, '\0');
        s = api.copy_json(result, buf.data(), buf.size());
        // The destroy can land between result_info and copy_json, so status 2 is accepted here
        // too.
        if (s != 0 && s != 2) ++bad;
      }
    });
    go = true;
    EXPECT_EQ(api.result_destroy(result), 0u);
    // The thread holds references to result, go and bad, which end with this round, so it must be
    // joined first.
    reader.join();
    EXPECT_EQ(bad.load(), 0);
  }
  // A scanner destroyed from another thread while it scans: the scan still finishes.
  std::thread scanning([&] {
    for (int i = 0; i < 10; ++i) {
      uint64_t r = 0;
      uint32_t s = api.scan_formats(scanner, px.data(), px.size(), 64, 64, 1, 64, 0, 1, &r);
      if (s == 0) api.result_destroy(r);
      else EXPECT_EQ(s, 2u);
    }
  });
  // This can land before, during or between the ten scans, so the loop accepts status 2 as well as
  // 0.
  api.destroy(scanner);
  scanning.join();
}
