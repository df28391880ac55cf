#include "json/value.hpp"

#include <algorithm>
#include <cstdint>

namespace tc::json {

double Json::number_as_f64() const {
  switch (type()) {
    case Type::U64: return static_cast<double>(as_u64());
    case Type::I64: return static_cast<double>(as_i64());
    default: return as_f64();
  }
}

Json& Json::set(std::string key, Json value) {
  Object& obj = as_object();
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

bool operator==(const Json& a, const Json& b) {
  // Iterative over an explicit stack so that deep trees compare without deep recursion.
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

void normalize_members(Object& obj) {
  const std::size_t n = obj.size();
  if (n < 2) return;
  bool sorted_unique = true;
  for (std::size_t i = 1; i < n && sorted_unique; ++i) sorted_unique = key_less(obj[i - 1].key, obj[i].key);
  if (sorted_unique) return;
  // The members' order by key, stable: repeated keys stay in document order, so the last
  // of them ends its run. Small objects sort by insertion on a stack array.
  constexpr std::size_t kSmall = 32;
  std::uint32_t small[kSmall];
  std::vector<std::uint32_t> large;
  std::uint32_t* order = small;
  if (n > kSmall) {
    large.resize(n);
    order = large.data();
  }
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  const auto less = [&obj](std::uint32_t a, std::uint32_t b) { return key_less(obj[a].key, obj[b].key); };
  if (n <= kSmall) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t x = order[i];
      std::size_t j = i;
      for (; j > 0 && less(x, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = x;
    }
  } else {
    std::stable_sort(order, order + n, less);
  }
  // Member i takes member order[i], one cycle of the permutation at a time.
  for (std::size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    Member held = std::move(obj[start]);
    std::size_t j = start;
    for (;;) {
      const std::size_t from = order[j];
      order[j] = static_cast<std::uint32_t>(j);
      if (from == start) {
        obj[j] = std::move(held);
        break;
      }
      obj[j] = std::move(obj[from]);
      j = from;
    }
  }
  // Of each run of one key, the last member stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && obj[i + 1].key == obj[i].key) continue;
    if (kept != i) obj[kept] = std::move(obj[i]);
    ++kept;
  }
  obj.erase(obj.begin() + static_cast<std::ptrdiff_t>(kept), obj.end());
}

void content_to_value(Json& tree) {
  std::vector<Json*> todo{&tree};
  while (!todo.empty()) {
    Json* node = todo.back();
    todo.pop_back();
    if (node->is_array()) {
      for (Json& e : node->as_array()) todo.push_back(&e);
    } else if (node->is_object()) {
      Object& obj = node->as_object();
      normalize_members(obj);
      for (Member& m : obj) todo.push_back(&m.value);
    }
  }
}

}  // namespace tc::json
