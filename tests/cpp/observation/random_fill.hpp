// A filler of any declared type with random values, driven by the type's own field table:
// records member by member, unions and enumerations by a random alternative, lists of 0 to
// 2 elements, optionals present or absent, free JSON values, texts that need escapes, and
// numbers at their extremes (non-finite floats unless asked for finite ones only).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "runtime/kernel/wire/record/declared_canonical.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "types/core_message.hpp"

namespace tc::random_fill {

using wire::declared::detail::IsBranded;
using wire::declared::detail::IsOptional;
using wire::declared::detail::IsVector;

struct Options {
  bool finite_only = false;       // no NaN or infinity
  bool exact_integers = false;    // plain integers within ±(2^53 - 1)
  bool document_order = false;    // free objects also unsorted, with a repeated key
  int json_depth = 2;             // nesting of free JSON values
};

class Filler {
 public:
  Filler(std::uint64_t seed, Options options) : rng_(seed), o_(options) {}

  template <class T>
  void fill(T& out) {
    if constexpr (std::is_same_v<T, bool>) {
      out = pick(2) == 1;
    } else if constexpr (std::is_unsigned_v<T>) {
      if (o_.exact_integers) {
        switch (pick(3)) {
          case 0: out = 0; break;
          case 1: out = static_cast<T>(pick(1000)); break;
          default: out = static_cast<T>(std::min<std::uint64_t>(rng_() >> 12, std::numeric_limits<T>::max()));
        }
        return;
      }
      switch (pick(4)) {
        case 0: out = 0; break;
        case 1: out = std::numeric_limits<T>::max(); break;
        default: out = static_cast<T>(rng_());
      }
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      out = o_.exact_integers || pick(2) == 0 ? -static_cast<std::int64_t>(pick(1000))
                                              : std::numeric_limits<std::int64_t>::min();
    } else if constexpr (std::is_same_v<T, double>) {
      out = random_double();
    } else if constexpr (std::is_same_v<T, std::string>) {
      out = random_text();
    } else if constexpr (IsBranded<T>::value) {
      static const char* ids[] = {"a", "op:step:1:effect:0", "t:attempt:2", "x y", "\"q\"", "sha256:00"};
      for (std::size_t n = pick(std::size(ids)), tries = 0; tries < std::size(ids); ++tries, n = (n + 1) % std::size(ids))
        if (auto id = T::parse(ids[n])) {
          out = *id;
          return;
        }
      ADD_FAILURE() << "no sample id parses";
    } else if constexpr (std::is_same_v<T, wire::WireU64>) {
      out.value = pick(2) == 0 ? pick(1000) : std::numeric_limits<std::uint64_t>::max();
    } else if constexpr (std::is_same_v<T, wire::ContentDigest>) {
      out = wire::parse_content_digest("sha256:" + std::string(64, "0af"[pick(3)])).value();
    } else if constexpr (std::is_same_v<T, json::Json>) {
      out = random_json(o_.json_depth);
    } else if constexpr (std::is_same_v<T, Content>) {
      if (pick(2) == 0) out = Content{random_text()};
      else out = Content{std::vector<ContentPart>{TextPart{random_text()}}};
    } else if constexpr (IsOptional<T>::value) {
      if (pick(2) == 0) out.reset();
      else fill(out.emplace());
    } else if constexpr (IsVector<T>::value) {
      out.resize(pick(3));
      for (auto& e : out) fill(e);
    } else if constexpr (json::NameEnum<T>) {
      out = static_cast<T>(pick(json::EnumSpec<T>::names.size()));
    } else if constexpr (json::TaggedUnion<T>) {
      emplace_at(out, pick(std::variant_size_v<typename T::variant>),
                 std::make_index_sequence<std::variant_size_v<typename T::variant>>{});
    } else {
      json::apply_fields([&](const auto&... f) { (fill(f.of(out)), ...); }, json::record_fields<T>());
    }
  }

  // Makes alternative `idx` of a variant the active one and fills it.
  template <class T, std::size_t... I>
  void emplace_at(T& out, std::size_t idx, std::index_sequence<I...>) {
    ((I == idx ? (void)fill(out.template emplace<I>()) : void()), ...);
  }

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

 private:
  double random_double() {
    switch (pick(8)) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return static_cast<double>(pick(1000));
      case 3: return o_.finite_only ? 1.5e-7 : std::numeric_limits<double>::quiet_NaN();
      case 4: return o_.finite_only ? 1e300 : -std::numeric_limits<double>::infinity();
      default: {
        std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
        std::uniform_int_distribution<int> exponent(-40, 60);
        return std::ldexp(mantissa(rng_), exponent(rng_));
      }
    }
  }

  std::string random_text() {
    static const char* const pieces[] = {"a", "Z", "0", " ", "\"", "\\", "\n", "\t", "\x01", "\x1f",
                                         "\x7f", "/", "\xc3\xa9", "\xe6\xbc\xa2", "\xf0\x9f\x98\x80"};
    std::string s;
    for (std::size_t n = pick(6); n > 0; --n) s += pieces[pick(std::size(pieces))];
    return s;
  }

  // A value as the reader builds it: keys unique and sorted, never null at the top (an
  // optional JSON member given as null reads as absent). With `document_order`, objects
  // in document order too (unsorted, a key repeated).
  json::Json random_json(int depth) {
    switch (pick(depth > 0 ? (o_.document_order ? 8 : 7) : 5)) {
      case 0: return o_.exact_integers ? json::Json::u64(pick(1u << 20)) : json::Json::u64(rng_());
      case 1: return json::Json::i64(-static_cast<std::int64_t>(pick(1000)) - 1);
      case 2: return json::Json::f64(std::ldexp(0.75, static_cast<int>(pick(40)) - 20));
      case 3: return json::Json(random_text());
      case 4: return json::Json(pick(2) == 0);
      case 5: {
        json::Json a = json::Json::array();
        for (std::size_t n = pick(3); n > 0; --n) a.push(pick(4) == 0 ? json::Json() : random_json(depth - 1));
        return a;
      }
      case 6: {
        json::Json o = json::Json::object();
        for (std::size_t n = pick(3); n > 0; --n) o.set(random_text(), random_json(depth - 1));
        return o;
      }
      default: {
        json::Json o = json::Json::object();
        for (const char* k : {"z", "a", "z"}) o.push_member(k, random_json(depth - 1));
        return o;
      }
    }
  }

  std::mt19937_64 rng_;
  Options o_;
};

}  // namespace tc::random_fill
