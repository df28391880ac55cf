// The number of members of an aggregate: the most initializers T{...} takes. Used to check
// that a struct which a checkpoint record flattens has a field line for every member (a
// member without one would be neither written nor restored).
#pragma once

#include <cstddef>
#include <utility>

namespace tc {
namespace detail {

// Initializes a member of any type (by reference, so no constructor of the member competes).
struct AnyMember {
  template <class T>
  operator T&() const&& noexcept;  // never called: only its overloads are looked at
};

template <class T, std::size_t... I>
constexpr bool brace_initializable_with(std::index_sequence<I...>) {
  return requires { T{(void(I), AnyMember{})...}; };
}

}  // namespace detail

template <class T, std::size_t N = 0>
constexpr std::size_t aggregate_arity() {
  if constexpr (!detail::brace_initializable_with<T>(std::make_index_sequence<N + 1>{})) return N;
  else return aggregate_arity<T, N + 1>();
}

}  // namespace tc
