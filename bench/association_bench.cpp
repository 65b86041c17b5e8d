#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "native-core/association.h"

namespace {

using barcode_research_core::Point;
namespace association = barcode_research_core::association;

// Two overlapping quads turned against each other: the claim-verification case.
void BM_OverlapQuads(benchmark::State& state) {
  const std::array<Point, 4> a = {Point{10, 10}, Point{300, 20}, Point{295, 90}, Point{5, 80}};
  const std::array<Point, 4> b = {Point{150, 0}, Point{420, 40}, Point{400, 130}, Point{140, 95}};
  for (auto _ : state) benchmark::DoNotOptimize(association::overlap(a, b));
}
BENCHMARK(BM_OverlapQuads);

// A quad against a read's two end points.
void BM_OverlapQuadSegment(benchmark::State& state) {
  const std::array<Point, 4> a = {Point{10, 10}, Point{300, 20}, Point{295, 90}, Point{5, 80}};
  const std::array<Point, 2> b = {Point{-20, 50}, Point{200, 55}};
  for (auto _ : state) benchmark::DoNotOptimize(association::overlap(a, b));
}
BENCHMARK(BM_OverlapQuadSegment);

// Two 64-point lists (the largest the stage interface passes).
void BM_OverlapLargestLists(benchmark::State& state) {
  std::array<Point, 64> a{}, b{};
  for (int i = 0; i < 64; ++i) {
    a[i] = {100 + 50 * std::cos(i * 0.0982), 100 + 50 * std::sin(i * 0.0982)};
    b[i] = {130 + 50 * std::cos(i * 0.0982 + 0.3), 100 + 40 * std::sin(i * 0.0982 + 0.3)};
  }
  for (auto _ : state) benchmark::DoNotOptimize(association::overlap(a, b));
}
BENCHMARK(BM_OverlapLargestLists);

}  // namespace
