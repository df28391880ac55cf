// Every kind, filled with random values from its own field table, round-trips through the
// compact text and the reader, and its canonical value carries the same members as the
// compact text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include "json/reader.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"

namespace tc {
namespace {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

class Filler {
 public:
  Filler(std::uint64_t seed, bool finite_only) : rng_(seed), finite_only_(finite_only) {}

  template <class T>
  void fill(T& out) {
    if constexpr (std::is_same_v<T, bool>) {
      out = pick(2) == 1;
    } else if constexpr (std::is_unsigned_v<T>) {
      switch (pick(4)) {
        case 0: out = 0; break;
        case 1: out = std::numeric_limits<T>::max(); break;
        default: out = static_cast<T>(rng_());
      }
    } else if constexpr (std::is_same_v<T, double>) {
      out = random_double();
    } else if constexpr (std::is_same_v<T, std::string>) {
      out = random_text();
    } else if constexpr (std::is_same_v<T, json::Json>) {
      out = random_json(2);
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
      emplace_random(out, std::make_index_sequence<std::variant_size_v<typename T::variant>>{});
    } else {
      json::apply_fields([&](const auto&... f) { (fill(out.*(f.member)), ...); }, json::RecordSpec<T>::fields);
    }
  }

  template <class T, std::size_t... I>
  void emplace_at(T& out, std::size_t idx, std::index_sequence<I...>) {
    ((I == idx ? (void)fill(out.template emplace<I>()) : void()), ...);
  }

 private:
  template <class T, std::size_t... I>
  void emplace_random(T& out, std::index_sequence<I...> seq) {
    emplace_at(out, pick(sizeof...(I)), seq);
  }

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  double random_double() {
    switch (pick(8)) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return static_cast<double>(pick(1000));
      case 3: return finite_only_ ? 1.5e-7 : std::numeric_limits<double>::quiet_NaN();
      case 4: return finite_only_ ? 1e300 : -std::numeric_limits<double>::infinity();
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
  // optional JSON member given as null reads as absent).
  json::Json random_json(int depth) {
    switch (pick(depth > 0 ? 7 : 5)) {
      case 0: return json::Json::u64(rng_());
      case 1: return json::Json::i64(-static_cast<std::int64_t>(pick(1000)) - 1);
      case 2: return json::Json::f64(std::ldexp(0.75, static_cast<int>(pick(40)) - 20));
      case 3: return json::Json(random_text());
      case 4: return json::Json(pick(2) == 0);
      case 5: {
        json::Json a = json::Json::array();
        for (std::size_t n = pick(3); n > 0; --n) a.push(pick(4) == 0 ? json::Json() : random_json(depth - 1));
        return a;
      }
      default: {
        json::Json o = json::Json::object();
        for (std::size_t n = pick(3); n > 0; --n) o.set(random_text(), random_json(depth - 1));
        return o;
      }
    }
  }

  std::mt19937_64 rng_;
  bool finite_only_;
};

std::string compact(const KernelObservation& o) {
  std::string out;
  write_kernel_observation_json(o, out);
  return out;
}

TEST(KernelObservationRoundTrip, EveryKindWithRandomValues) {
  constexpr std::size_t kKinds = kKernelObservationKindNames.size();
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    for (std::uint64_t sample = 0; sample < 40; ++sample) {
      const bool finite_only = sample % 2 == 0;
      Filler filler(kind * 1000 + sample, finite_only);
      KernelObservation original;
      filler.emplace_at(original, kind, std::make_index_sequence<kKinds>{});
      const std::string text = compact(original);
      SCOPED_TRACE(text);
      ASSERT_EQ(original.index(), kind);

      auto back = json::read_text<KernelObservation>(text);
      ASSERT_TRUE(back) << back.error().to_string();
      EXPECT_EQ(compact(*back), text);
      if (finite_only) {
        EXPECT_TRUE(*back == original);
      }

      // Both written forms carry the same members under the same rules.
      auto parsed = json::parse_value_text(text);
      ASSERT_TRUE(parsed) << parsed.error().to_string();
      EXPECT_TRUE(*parsed == write_kernel_observation(original));
    }
  }
}

}  // namespace
}  // namespace tc
