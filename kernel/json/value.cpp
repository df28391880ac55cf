#include "json/value.hpp"

#include <algorithm>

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
  if (obj.size() < 2) return;
  bool sorted_unique = true;
  for (std::size_t i = 1; i < obj.size() && sorted_unique; ++i) sorted_unique = key_less(obj[i - 1].key, obj[i].key);
  if (sorted_unique) return;
  // Stable: repeated keys stay in document order, so the last one wins.
  std::stable_sort(obj.begin(), obj.end(), [](const Member& x, const Member& y) { return key_less(x.key, y.key); });
  Object out;
  out.reserve(obj.size());
  for (Member& m : obj) {
    if (!out.empty() && out.back().key == m.key) out.back().value = std::move(m.value);
    else out.push_back(std::move(m));
  }
  obj = std::move(out);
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
