// A random-access const iterator over any container that reads its elements by position
// through `operator[](std::size_t) const`: the iterator holds the container and an index.
// For containers whose storage is not one array (shared elements, chunks).
#pragma once

#include <compare>
#include <cstddef>
#include <iterator>

namespace tc {

// Holds a pointer to the container, not a copy, so it is usable only while that container lives; a
// default-constructed one has no owner and serves only for assignment or comparison.
template <class Owner, class T>
class IndexedConstIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = const T&;

  IndexedConstIterator() = default;
  IndexedConstIterator(const Owner* owner, std::size_t i) : owner_(owner), i_(i) {}
  // Every access goes back through the owner's operator[] at the current index, so it sees
  // whatever the owner holds there now.
  reference operator*() const { return (*owner_)[i_]; }
  pointer operator->() const { return &(*owner_)[i_]; }
  reference operator[](difference_type n) const { return (*owner_)[i_ + static_cast<std::size_t>(n)]; }
  IndexedConstIterator& operator++() { ++i_; return *this; }
  IndexedConstIterator operator++(int) { IndexedConstIterator t = *this; ++i_; return t; }
  IndexedConstIterator& operator--() { --i_; return *this; }
  IndexedConstIterator operator--(int) { IndexedConstIterator t = *this; --i_; return t; }
  // A negative n wraps in size_t and the unsigned sum wraps back: i_ 5 with n -2 gives 3.
  IndexedConstIterator& operator+=(difference_type n) { i_ += static_cast<std::size_t>(n); return *this; }
  IndexedConstIterator& operator-=(difference_type n) { i_ -= static_cast<std::size_t>(n); return *this; }
  friend IndexedConstIterator operator+(IndexedConstIterator it, difference_type n) { return it += n; }
  friend IndexedConstIterator operator+(difference_type n, IndexedConstIterator it) { return it += n; }
  friend IndexedConstIterator operator-(IndexedConstIterator it, difference_type n) { return it -= n; }
  // Subtracts as signed values, so an earlier a gives a negative distance: indices 2 and 5 give
  // -3.
  friend difference_type operator-(const IndexedConstIterator& a, const IndexedConstIterator& b) {
    return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
  }
  // Only the indices take part, so comparing iterators means something only within one container.
  friend bool operator==(const IndexedConstIterator& a, const IndexedConstIterator& b) { return a.i_ == b.i_; }
  friend auto operator<=>(const IndexedConstIterator& a, const IndexedConstIterator& b) { return a.i_ <=> b.i_; }

 private:
  const Owner* owner_ = nullptr;
  std::size_t i_ = 0;
};

}  // namespace tc
