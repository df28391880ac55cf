// A vector whose copies share their elements: copying it copies one pointer per element, and
// an element held by more than one vector is copied only when one of them changes it. Reads
// see plain const elements, as in a std::vector; every change goes through the members
// below, which never touch an element another vector holds. (The restore point copies the
// whole context manager before every input; its message lists are held this way so that the
// copy does not copy every message, and the step copies only the messages it changes.)
//
// A reference to an element stays valid while the vector holds that element, across
// appends; a change through mut() may put a fresh copy in its place, so a reference taken
// before it may then see the element as it was.
//
// Each element carries a stamp, drawn from one counter for the whole process, that is new
// whenever the element is made or handed out for change (mut, take): two equal stamps are
// the same element unchanged, so a memo keyed by stamp needs no comparison of contents. A
// reference taken from mut() must not be written to after the stamp was read again.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "util/indexed_iterator.hpp"

namespace tc {

// A stamp no element has had before (never 0).
inline std::uint64_t next_element_stamp() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class T>
class ElementView;

template <class T>
class CowVector {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using reference = const T&;
  using const_reference = const T&;

  using const_iterator = IndexedConstIterator<CowVector, T>;
  using iterator = const_iterator;

  CowVector() = default;
  CowVector(std::initializer_list<T> items) {
    items_.reserve(items.size());
    for (const T& item : items) push_back(item);
  }
  // Takes the elements of a plain vector (each moved into its own shared element).
  CowVector(std::vector<T> items) { assign(std::move(items)); }  // NOLINT: converts like a vector
  CowVector& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](std::size_t i) const { return items_[i]->value; }
  const T& front() const { return items_.front()->value; }
  const T& back() const { return items_.back()->value; }
  // The stamp of the element at `i`: equal to an earlier reading while the element is unchanged.
  std::uint64_t stamp(std::size_t i) const { return items_[i]->stamp; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, items_.size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // A plain copy of the elements in their order.
  std::vector<T> to_vector() const { return {begin(), end()}; }

  void reserve(std::size_t n) { items_.reserve(n); }
  void clear() { items_.clear(); }
  void push_back(T value) { items_.push_back(std::make_shared<Node>(std::move(value))); }
  // Appends the element `from` holds at `i`, shared with it (no copy; its stamp comes along).
  void push_back_shared(const CowVector& from, std::size_t i) { items_.push_back(from.items_[i]); }
  void pop_back() { items_.pop_back(); }
  void assign(std::vector<T> items) {
    items_.clear();
    items_.reserve(items.size());
    for (T& item : items) items_.push_back(std::make_shared<Node>(std::move(item)));
  }
  // Removes the elements at positions [first, last).
  void erase(std::size_t first, std::size_t last) {
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(first), items_.begin() + static_cast<std::ptrdiff_t>(last));
  }
  // Removes every element whose position `drop` holds true for, keeping the others (still
  // shared) in their order.
  template <class Predicate>
  void erase_if_at(Predicate drop) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (drop(i)) continue;
      if (kept != i) items_[kept] = std::move(items_[i]);
      ++kept;
    }
    items_.resize(kept);
  }
  // Keeps the first n elements.
  void truncate(std::size_t n) {
    if (n < items_.size()) items_.resize(n);
  }

  // The element at `i`, this vector's own: copied first when another vector holds it too.
  // Its stamp is new either way.
  T& mut(std::size_t i) {
    std::shared_ptr<Node>& item = items_[i];
    if (item.use_count() > 1) {
      item = std::make_shared<Node>(std::as_const(item->value));
    } else {
      item->stamp = next_element_stamp();
    }
    return item->value;
  }
  T& mut_back() { return mut(items_.size() - 1); }
  // The element at `i` as a value: moved out when this vector alone holds it (the element
  // is then left moved-from), else copied.
  T take(std::size_t i) {
    std::shared_ptr<Node>& item = items_[i];
    if (item.use_count() > 1) return std::as_const(item->value);
    item->stamp = next_element_stamp();
    return std::move(item->value);
  }

  // Whether both hold the same shared element at `i` (a copy that neither changed since).
  bool shares(const CowVector& other, std::size_t i) const { return items_[i] == other.items_[i]; }

  friend bool operator==(const CowVector& a, const CowVector& b) {
    if (a.items_.size() != b.items_.size()) return false;
    for (std::size_t i = 0; i < a.items_.size(); ++i) {
      if (a.items_[i] != b.items_[i] && !(a.items_[i]->value == b.items_[i]->value)) return false;
    }
    return true;
  }

 private:
  friend class ElementView<T>;
  struct Node {
    explicit Node(T v) : value(std::move(v)) {}
    T value;
    std::uint64_t stamp = next_element_stamp();
  };
  std::vector<std::shared_ptr<Node>> items_;
};

// A read-only view of the elements of a std::vector or of a CowVector, for readers that take
// either (a partition's messages, or a list a test or a strategy built).
template <class T>
class ElementView {
 public:
  using const_iterator = IndexedConstIterator<ElementView, T>;

  ElementView() = default;
  ElementView(const std::vector<T>& items) : plain_(items.data()), size_(items.size()) {}  // NOLINT
  ElementView(const CowVector<T>& items) : shared_(items.items_.data()), size_(items.size()) {}  // NOLINT

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return plain_ ? plain_[i] : shared_[i]->value; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  const T* plain_ = nullptr;
  const std::shared_ptr<typename CowVector<T>::Node>* shared_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tc
