// Cache hints for walking value trees (used inside the JSON layer only).
#pragma once

#include "json/value.hpp"

namespace tc::json::detail {

// Asks the cache for the heap data a value points to (string bytes, elements or members)
// ahead of its turn: a tree's blocks are scattered, and a walk over it waits on each.
inline void prefetch_payload(const Json& v) {
  switch (v.type()) {
    case Type::String: __builtin_prefetch(v.as_string().data()); break;
    case Type::Array: __builtin_prefetch(v.as_array().data()); break;
    case Type::Object: __builtin_prefetch(v.as_object().data()); break;
    default: break;
  }
}

}  // namespace tc::json::detail
