// The records of a linked list, for tests that compare a list's order.
#pragma once

#include <functional>
#include <vector>

namespace testutil {

// The records from `first` on, following `link`: a pointer member
// (&T::next) or an accessor (&Segment::next_sibling).
template <typename T, typename Link>
std::vector<T*> Collect(T* first, Link link) {
    std::vector<T*> out;
    for (T* r = first; r; r = std::invoke(link, r)) out.push_back(r);
    return out;
}
template <typename T>
std::vector<T*> Collect(T* first) {
    return Collect(first, &T::next);
}

}  // namespace testutil
