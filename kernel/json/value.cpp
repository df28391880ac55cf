#include "json/value.hpp"

#include "json/block_pool.hpp"
#include "json/prefetch.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <variant>

namespace tc::json {

namespace detail {

namespace {

// Size classes: every 16 bytes up to 512, then powers of two up to 8 KiB; class 0 is
// "no class" (the heap directly).
constexpr std::size_t kClassCount = 37;

std::size_t class_of(std::size_t bytes) {
  if (bytes == 0) return 0;
  if (bytes <= 512) return (bytes + 15) / 16;
  if (bytes <= 1024) return 33;
  if (bytes <= 2048) return 34;
  if (bytes <= 4096) return 35;
  if (bytes <= 8192) return 36;
  return 0;
}

std::size_t class_bytes(std::size_t c) { return c <= 32 ? c * 16 : std::size_t{1024} << (c - 33); }

struct FreeBlock {
  FreeBlock* next;
};

// Under AddressSanitizer a block on a free list is poisoned whole, and a block handed out
// is poisoned past the bytes asked for: a use after giving back, or past the end, is
// reported as it would be for a heap block.
#if defined(__SANITIZE_ADDRESS__)
#define TC_JSON_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TC_JSON_POOL_ASAN 1
#endif
#endif

#if defined(TC_JSON_POOL_ASAN)
extern "C" void __asan_poison_memory_region(void const volatile* addr, std::size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, std::size_t size);
inline void poison(void* p, std::size_t n) { __asan_poison_memory_region(p, n); }
inline void unpoison(void* p, std::size_t n) { __asan_unpoison_memory_region(p, n); }
#else
inline void poison(void*, std::size_t) {}
inline void unpoison(void*, std::size_t) {}
#endif

// Trivially destructible, so it stays usable while the thread's other objects are
// destroyed; `closed` sends blocks given back after the lists were freed to the heap.
// Above the classes, the last large block given back is kept too (at most kLargeKeep
// bytes): the top-level array of a document is one such block, and asking the heap for it
// on every parse also makes glibc sweep its fast bins each time.
constexpr std::size_t kLargeKeep = std::size_t{4} << 20;

struct BlockPool {
  FreeBlock* heads[kClassCount];
  void* large;  // the kept large block, or null
  std::size_t large_bytes;
  std::size_t held;  // bytes on the lists
  std::size_t class_held[kClassCount];  // bytes on each list
  bool closer_armed;
  bool closed;
};
thread_local BlockPool pool{};

struct PoolCloser {
  ~PoolCloser() {
    for (std::size_t c = 1; c < kClassCount; ++c) {
      FreeBlock*& head = pool.heads[c];
      while (head) {
        unpoison(head, class_bytes(c));
        FreeBlock* next = head->next;
        ::operator delete(static_cast<void*>(head));
        head = next;
      }
    }
    if (pool.large) {
      unpoison(pool.large, pool.large_bytes);
      ::operator delete(pool.large);
      pool.large = nullptr;
    }
    pool.held = 0;
    for (std::size_t& h : pool.class_held) h = 0;
    pool.closed = true;
  }
};
thread_local PoolCloser closer;

// Arms the closer that frees the lists when the thread ends.
void arm_closer() noexcept {
  if (!pool.closer_armed) {
    pool.closer_armed = true;
    (void)&closer;
  }
}

// The kept large block when it fits `bytes` without wasting more than half of it.
void* take_large(std::size_t bytes) {
  void* p = pool.large;
  if (p && pool.large_bytes >= bytes && pool.large_bytes / 2 < bytes) {
    unpoison(p, pool.large_bytes);
    poison(static_cast<char*>(p) + bytes, pool.large_bytes - bytes);
    pool.large = nullptr;
    return p;
  }
  return ::operator new(bytes);
}

// Keeps `p` as the large block (letting go of the one kept before), or frees it.
void give_large(void* p, std::size_t bytes) noexcept {
  if (pool.closed || bytes > kLargeKeep) {
    ::operator delete(p);
    return;
  }
  arm_closer();
  if (pool.large) {
    unpoison(pool.large, pool.large_bytes);
    ::operator delete(pool.large);
  }
  pool.large = p;
  pool.large_bytes = bytes;
  poison(p, bytes);
}

// With the lists full, a block of class `c` is kept in place of blocks of the class that
// holds the most bytes, when that is another one: blocks of a class the run keeps asking
// for are not turned away because other classes filled the lists earlier. True when room
// for `size` more bytes was made.
[[gnu::noinline, gnu::cold]] bool let_go_of_fullest(std::size_t c, std::size_t size) noexcept {
  std::size_t fullest = c;
  for (std::size_t k = 1; k < kClassCount; ++k)
    if (pool.class_held[k] > pool.class_held[fullest]) fullest = k;
  if (fullest == c) return false;
  const std::size_t fullest_size = class_bytes(fullest);
  while (pool.held + size > kBlockPoolBytes && pool.class_held[fullest] > pool.class_held[c] + size) {
    FreeBlock* b = pool.heads[fullest];
    unpoison(b, fullest_size);
    pool.heads[fullest] = b->next;
    pool.held -= fullest_size;
    pool.class_held[fullest] -= fullest_size;
    ::operator delete(static_cast<void*>(b));
  }
  return pool.held + size <= kBlockPoolBytes;
}

}  // namespace

void* take_block(std::size_t bytes) {
  const std::size_t c = class_of(bytes);
  if (c == 0) return bytes == 0 ? ::operator new(bytes) : take_large(bytes);
  const std::size_t size = class_bytes(c);
  void* p;
  if (FreeBlock* b = pool.heads[c]) {
    unpoison(b, size);
    pool.heads[c] = b->next;
    // The next block of this class is read when it is taken (its link): ask for it now,
    // the lists' blocks are mostly out of cache after a tree was let go.
    __builtin_prefetch(b->next, 1);
    pool.held -= size;
    pool.class_held[c] -= size;
    p = b;
  } else {
    p = ::operator new(size);
  }
  poison(static_cast<char*>(p) + bytes, size - bytes);
  return p;
}

void give_block(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  const std::size_t c = class_of(bytes);
  if (c == 0) {
    if (bytes == 0) ::operator delete(p);
    else give_large(p, bytes);
    return;
  }
  const std::size_t size = class_bytes(c);
  unpoison(p, size);
  if (pool.closed || pool.class_held[c] + size > kClassKeepBytes ||
      (pool.held + size > kBlockPoolBytes && !let_go_of_fullest(c, size))) [[unlikely]] {
    ::operator delete(p);
    return;
  }
  arm_closer();
  FreeBlock* b = static_cast<FreeBlock*>(p);
  b->next = pool.heads[c];
  pool.heads[c] = b;
  pool.held += size;
  pool.class_held[c] += size;
  poison(p, size);
}

std::size_t kept_block_bytes() noexcept { return pool.held; }
std::size_t kept_block_bytes(std::size_t bytes) noexcept { return pool.class_held[class_of(bytes)]; }

}  // namespace detail

Json::Json(std::vector<Json> elements)
    : a_(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end())), type_(Type::Array) {}

// Reading a value as a form it does not hold is a caller's bug; it throws as std::get does.
void Json::wrong_type() { throw std::bad_variant_access(); }

void Json::move_owning(Json&& o) noexcept {
  switch (o.type_) {
    case Type::String: new (&s_) std::string(std::move(o.s_)); break;
    case Type::Array: new (&a_) Array(std::move(o.a_)); break;
    case Type::Object: new (&o_) Object(std::move(o.o_)); break;
    default: copy_scalar(o);
  }
  type_ = o.type_;
}

void Json::copy_owning(const Json& o) {
  switch (o.type_) {
    case Type::String: new (&s_) std::string(o.s_); break;
    case Type::Array: new (&a_) Array(o.a_); break;
    case Type::Object: new (&o_) Object(o.o_); break;
    default: copy_scalar(o);
  }
  type_ = o.type_;
}

namespace {

// Letting go of a container takes one pass over its children: each owning child goes
// (the next one's data asked for meanwhile), then the block, without the vector's own
// second pass over children that own nothing any more. The vector object simply ends
// here: its owner's tag is set to null, or its owner's block goes next, so nothing reads
// it again.
void release_elements(Array& a) noexcept;
void release_members(Object& o) noexcept;

inline void release(Json& v) noexcept {
  switch (v.type()) {
    case Type::String: v.as_string().~basic_string(); break;
    case Type::Array: release_elements(v.as_array()); break;
    case Type::Object: release_members(v.as_object()); break;
    default: break;
  }
}

void release_elements(Array& a) noexcept {
  Json* e = a.data();
  const std::size_t n = a.size(), capacity = a.capacity();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n) detail::prefetch_payload(e[i + 1]);
    if (e[i].type() >= Type::String) release(e[i]);
  }
  detail::give_block(e, capacity * sizeof(Json));
}

void release_members(Object& o) noexcept {
  Member* m = o.data();
  const std::size_t n = o.size(), capacity = o.capacity();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n) detail::prefetch_payload(m[i + 1].value);
    if (m[i].value.type() >= Type::String) release(m[i].value);
    m[i].key.~basic_string();
  }
  detail::give_block(m, capacity * sizeof(Member));
}

}  // namespace

void Json::destroy() noexcept {
  release(*this);
  type_ = Type::Null;
}

Json& Json::move_assign(Json&& o) noexcept {
  if (this == &o) return *this;
  if (type_ == o.type_) {
    switch (type_) {
      case Type::String: s_ = std::move(o.s_); return *this;
      case Type::Array: a_ = std::move(o.a_); return *this;
      case Type::Object: o_ = std::move(o.o_); return *this;
      default: copy_scalar(o); return *this;
    }
  }
  // The value moved in may be a descendant of this one: take it out before letting go.
  if (type_ >= Type::String) {
    Json held(std::move(o));
    destroy();
    construct_from(std::move(held));
  } else {
    construct_from(std::move(o));
  }
  return *this;
}

double Json::number_as_f64() const {
  switch (type()) {
    case Type::U64: return static_cast<double>(as_u64());
    case Type::I64: return static_cast<double>(as_i64());
    default: return as_f64();
  }
}

Json& Json::set(std::string key, Json value) {
  Object& obj = as_object();
  if (obj.empty() || key_less(obj.back().key, key)) {
    obj.push_back(Member{std::move(key), std::move(value)});
    return obj.back().value;
  }
  auto it = std::lower_bound(obj.begin(), obj.end(), key,
                             [](const Member& m, const std::string& k) { return key_less(m.key, k); });
  if (it != obj.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  it = obj.insert(it, Member{std::move(key), std::move(value)});
  return it->value;
}

const Json* Json::get(std::string_view key) const {
  const Object& obj = as_object();
  auto it = std::lower_bound(obj.begin(), obj.end(), key,
                             [](const Member& m, std::string_view k) { return key_less(m.key, k); });
  if (it != obj.end() && it->key == key) return &it->value;
  return nullptr;
}

void Json::push_member(std::string key, Json value) {
  as_object().push_back(Member{std::move(key), std::move(value)});
}

const Json* Json::find_first(std::string_view key) const {
  for (const Member& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

namespace {

// Deep trees compare over an explicit stack, so that they need no deep recursion.
bool equal_on_stack(const Json& a, const Json& b) {
  std::vector<std::pair<const Json*, const Json*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->type() != y->type()) return false;
    switch (x->type()) {
      case Type::Null: break;
      case Type::Bool: if (x->as_bool() != y->as_bool()) return false; break;
      case Type::U64: if (x->as_u64() != y->as_u64()) return false; break;
      case Type::I64: if (x->as_i64() != y->as_i64()) return false; break;
      case Type::F64: {
        double p = x->as_f64(), q = y->as_f64();
        if (!(p == q || (p != p && q != q))) return false;
        break;
      }
      case Type::String: if (x->as_string() != y->as_string()) return false; break;
      case Type::Array: {
        const Array &p = x->as_array(), &q = y->as_array();
        if (p.size() != q.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i) todo.emplace_back(&p[i], &q[i]);
        break;
      }
      case Type::Object: {
        const Object &p = x->as_object(), &q = y->as_object();
        if (p.size() != q.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i) {
          if (p[i].key != q[i].key) return false;
          todo.emplace_back(&p[i].value, &q[i].value);
        }
        break;
      }
    }
  }
  return true;
}

// The usual shallow values (tool arguments, message parts) compare by recursion without
// allocating; below kEqualRecursionDepth a subtree goes to the stack.
constexpr int kEqualRecursionDepth = 32;

bool equal_nested(const Json& x, const Json& y, int depth) {
  if (x.type() != y.type()) return false;
  switch (x.type()) {
    case Type::Null: return true;
    case Type::Bool: return x.as_bool() == y.as_bool();
    case Type::U64: return x.as_u64() == y.as_u64();
    case Type::I64: return x.as_i64() == y.as_i64();
    case Type::F64: {
      double p = x.as_f64(), q = y.as_f64();
      return p == q || (p != p && q != q);
    }
    case Type::String: return x.as_string() == y.as_string();
    case Type::Array: {
      const Array &p = x.as_array(), &q = y.as_array();
      if (p.size() != q.size()) return false;
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (!(depth < kEqualRecursionDepth ? equal_nested(p[i], q[i], depth + 1) : equal_on_stack(p[i], q[i])))
          return false;
      }
      return true;
    }
    case Type::Object: {
      const Object &p = x.as_object(), &q = y.as_object();
      if (p.size() != q.size()) return false;
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i].key != q[i].key) return false;
        if (!(depth < kEqualRecursionDepth ? equal_nested(p[i].value, q[i].value, depth + 1)
                                           : equal_on_stack(p[i].value, q[i].value)))
          return false;
      }
      return true;
    }
  }
  return true;
}

}  // namespace

bool operator==(const Json& a, const Json& b) { return equal_nested(a, b, 0); }

namespace {

// The first eight bytes of a key as a big-endian word, missing bytes zero: words that
// differ order their keys as key_less does; equal words need the whole keys.
// The key's first eight bytes as a big-endian word (zeros past a shorter key); no
// library call for a length known only at run time.
std::uint64_t key_prefix(const std::string& key) {
  const std::size_t n = key.size();
  if (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, key.data(), 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
  return w;
}

}  // namespace

std::size_t member_key_order(const Member* members, std::size_t n, std::uint32_t* order) {
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  // Stable: repeated keys stay in document order, so the last of them ends its run. Small
  // objects sort by insertion on their keys' first words.
  if (n <= 32) {
    std::uint64_t prefix[32];
    for (std::size_t i = 0; i < n; ++i) prefix[i] = key_prefix(members[i].key);
    const auto less = [&](std::uint32_t a, std::uint32_t b) {
      if (prefix[a] != prefix[b]) return prefix[a] < prefix[b];
      return key_less(members[a].key, members[b].key);
    };
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t x = order[i];
      std::size_t j = i;
      for (; j > 0 && less(x, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = x;
    }
    // Of each run of one key, the last member stays (keys with different first words
    // differ without a look at their bytes).
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n) {
        const std::uint32_t a = order[i], b = order[i + 1];
        if (prefix[a] == prefix[b] && members[a].key == members[b].key) continue;
      }
      order[kept++] = order[i];
    }
    return kept;
  } else {
    std::stable_sort(order, order + n,
                     [members](std::uint32_t a, std::uint32_t b) { return key_less(members[a].key, members[b].key); });
  }
  // Of each run of one key, the last member stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && members[order[i + 1]].key == members[order[i]].key) continue;
    order[kept++] = order[i];
  }
  return kept;
}

bool members_sorted_unique(const Member* members, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i)
    if (!key_less(members[i - 1].key, members[i].key)) return false;
  return true;
}

void normalize_members(Object& obj) {
  const std::size_t n = obj.size();
  if (n < 2 || members_sorted_unique(obj.data(), n)) return;
  constexpr std::size_t kSmall = 32;
  std::uint32_t small[kSmall];
  std::vector<std::uint32_t> large;
  std::uint32_t* order = small;
  if (n > kSmall) {
    large.resize(n);
    order = large.data();
  }
  const std::size_t kept = member_key_order(obj.data(), n, order);
  if (kept == n) {
    // No key repeats: the members move into their places along the permutation's cycles,
    // without a second vector. A place done is marked by order[j] == j.
    for (std::size_t i = 0; i < n; ++i) {
      if (order[i] == i) continue;
      Member held = std::move(obj[i]);
      std::size_t j = i;
      for (;;) {
        const std::size_t from = order[j];
        order[j] = static_cast<std::uint32_t>(j);
        if (from == i) {
          obj[j] = std::move(held);
          break;
        }
        obj[j] = std::move(obj[from]);
        j = from;
      }
    }
    return;
  }
  Object sorted;
  sorted.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) sorted.push_back(std::move(obj[order[i]]));
  obj = std::move(sorted);
}

namespace {

// One walk over a tree: with `sort`, objects go from content to value order; with
// `canonical`, numbers take their canonical form.
template <bool sort, bool canonical>
void walk_tree(Json& tree) {
  std::vector<Json*> todo{&tree};
  while (!todo.empty()) {
    Json* node = todo.back();
    todo.pop_back();
    if (node->is_array()) {
      for (Json& e : node->as_array()) todo.push_back(&e);
    } else if (node->is_object()) {
      Object& obj = node->as_object();
      if constexpr (sort) normalize_members(obj);
      for (Member& m : obj) todo.push_back(&m.value);
    } else if constexpr (canonical) {
      canonicalize_number(*node);
    }
  }
}

}  // namespace

void detail::canonicalize_float(Json& v) {
  const double x = v.as_f64();
  if (exact_whole_number(x)) v = Json::i64(static_cast<std::int64_t>(x));
}

void canonicalize_numbers(Json& tree) { walk_tree<false, true>(tree); }
void content_to_value(Json& tree) { walk_tree<true, false>(tree); }
void content_to_canonical_value(Json& tree) { walk_tree<true, true>(tree); }

}  // namespace tc::json
