// Stable sorts that allocate nothing of their own: std::stable_sort takes a temporary
// buffer from the heap on every call, which a hot loop over candidates cannot afford.
// A stable sort's result is fixed by the order of the input and the comparison, so these
// give exactly std::stable_sort's order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace dravik {

// Sorts [first, last) by `less`, equal elements kept in their order, by insertion: for
// short ranges.
template <class It, class Less>
void insertion_sort(It first, It last, Less less) {
  if (first == last) return;
  for (It i = std::next(first); i != last; ++i) {
    auto value = std::move(*i);
    It j = i;
    for (; j != first && less(value, *std::prev(j)); --j) *j = std::move(*std::prev(j));
    *j = std::move(value);
  }
}

// Sorts `items` by `less`, equal elements kept in their order, merging through
// `buffer` (resized to the items' count; its contents are dropped).
template <class T, class A, class B, class Less>
void stable_sort(std::vector<T, A>& items, std::vector<T, B>& buffer, Less less) {
  constexpr size_t kRun = 16;
  const size_t n = items.size();
  for (size_t i = 0; i < n; i += kRun) {
    insertion_sort(items.begin() + static_cast<std::ptrdiff_t>(i),
                   items.begin() + static_cast<std::ptrdiff_t>(std::min(n, i + kRun)), less);
  }
  if (n <= kRun) return;
  buffer.resize(n);
  T* from = items.data();
  T* to = buffer.data();
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      std::merge(std::make_move_iterator(from + lo), std::make_move_iterator(from + mid),
                 std::make_move_iterator(from + mid), std::make_move_iterator(from + hi), to + lo, less);
    }
    std::swap(from, to);
  }
  if (from != items.data()) std::move(from, from + n, items.data());
}

}  // namespace dravik
