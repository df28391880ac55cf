// Member tables: one list per live state struct naming every member, in declaration order,
// with where a checkpoint keeps it. A table is an X-macro beside its struct:
//
//   #define TC_FOO_MEMBERS(X) X(turn, kept("scheduler.turn")) X(cache, not_persisted("..."))
//
// kept(key) names the logical-state member ("section" or "section.key") the member is
// written to and restored from; not_persisted(why) says how a restore gets it back without
// one (rebuilt from the configuration, recomputed from other members, empty between steps,
// or a cache whose == is always true: see compared_members.hpp).
//
// TC_CHECK_MEMBER_TABLE(Foo, TC_FOO_MEMBERS), in Foo's .cpp, compares the table with the
// struct and fails with one error line that names what is wrong:
//   member_without_checkpoint_form<"probe">      Foo has a member `probe` the table lacks
//                                                (clang cannot spell a member's name at
//                                                compile time: member_without_checkpoint_
//                                                form_after<turn>, the entry before it, or
//                                                member_without_checkpoint_form_at<Foo, 0>)
//   member_table_lists_no_such_member<total>     the table lists a name Foo does not have
//   member_table_lists_out_of_place<total>       the table lists `total` at another place
//   member_table_home_without_text<ratio>        kept("") or not_persisted("")
// It counts the members by aggregate initialisation, binds exactly that many
// (member_bindings.hpp) and compares their addresses with the table's, so no check is
// compiled with a wrong count and nothing cascades. A struct that declares its own special
// members (util/special_members.hpp) is no aggregate: its full check runs in the member table
// probe, the build's second compile of each source holding a TC_CHECK_MEMBER_TABLE (or a
// TC_CHECK_RECORD_MEMBERS, json/record_members.hpp) with TC_MEMBER_TABLE_PROBE defined, where
// those macros declare nothing (kernel/CMakeLists.txt; the list of such sources is taken when
// cmake configures). In the probe a struct must be an aggregate (public members, no
// constructors of its own), or it fails with member_table_needs_an_aggregate<Foo>. A member
// whose type is not copy-constructible, or an array, would be miscounted (the binding then
// fails with the compiler's own count message): such a struct needs another check.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/member_bindings.hpp"

namespace tc {

struct MemberHome {
  bool persisted = false;
  std::string_view where;  // the logical-state key, or why none is needed
};
consteval MemberHome kept(std::string_view key) { return {true, key}; }
consteval MemberHome not_persisted(std::string_view why) { return {false, why}; }

// fake_object has no definition on purpose: clang would warn where it is instantiated.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wundefined-var-template"
#endif
namespace member_tables {

template <std::size_t N>
struct fixed_string {
  char text[N]{};
  consteval explicit fixed_string(std::string_view s) {
    for (std::size_t i = 0; i + 1 < N; ++i) text[i] = s[i];
  }
};

// The failures: declared, never defined, so that naming one in sizeof is the error line.
template <fixed_string Name>
struct member_without_checkpoint_form;
template <class Struct, std::size_t Position>
struct member_without_checkpoint_form_at;
template <class Entry>
struct member_without_checkpoint_form_after;
template <class Entry>
struct member_table_lists_no_such_member;
template <class Entry>
struct member_table_lists_out_of_place;
template <class Entry>
struct member_table_home_without_text;
template <class Struct>
struct member_table_needs_an_aggregate;

// Never defined: only the addresses of its members are taken, in constant expressions.
template <class T>
extern T fake_object;

// Converts to any member type, so that T{any_member...} takes as many as T has members.
struct any_member {
  template <class U>
  operator U&() const&& noexcept;
};
template <std::size_t>
using any_member_at = any_member;

template <class T, std::size_t... I>
consteval bool takes(std::index_sequence<I...>) {
  return requires { T{any_member_at<I>{}...}; };
}

inline constexpr std::size_t kMaxMembers = 96;  // the binders of member_bindings.hpp

// The member count, between Lo (T takes Lo initialisers) and Hi (it does not take Hi).
template <class T, std::size_t Lo, std::size_t Hi>
consteval std::size_t count_between() {
  if constexpr (Hi - Lo == 1) {
    return Lo;
  } else {
    constexpr std::size_t mid = Lo + (Hi - Lo) / 2;
    if constexpr (takes<T>(std::make_index_sequence<mid>{})) {
      return count_between<T, mid, Hi>();
    } else {
      return count_between<T, Lo, mid>();
    }
  }
}

template <class T, std::size_t Listed>
consteval std::size_t member_count() {
  static_assert(!takes<T>(std::make_index_sequence<kMaxMembers + 1>{}),
                "a struct with a member table has more members than member_bindings.hpp binds");
  if constexpr (takes<T>(std::make_index_sequence<Listed>{}) &&
                !takes<T>(std::make_index_sequence<Listed + 1>{})) {
    return Listed;
  } else {
    return count_between<T, 0, kMaxMembers + 1>();
  }
}

template <class T, std::size_t M>
consteval std::array<const void*, M> member_addresses() {
  if constexpr (M == 0) {
    return {};
  } else {
    return std::apply([](auto&... member) { return std::array<const void*, M>{&member...}; },
                      binder<M>::tie(fake_object<T>));
  }
}

enum class Fault : unsigned char { None, Unlisted, OutOfPlace };
struct Verdict {
  Fault fault = Fault::None;
  std::size_t at = 0;  // the member's position (Unlisted) or the table entry's (OutOfPlace)
};

template <class T, std::size_t M, std::size_t N>
consteval Verdict compare(const std::array<const void*, N>& table) {
  const std::array<const void*, M> members = member_addresses<T, M>();
  auto listed = [&](const void* member) {
    for (const void* entry : table) {
      if (entry == member) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < M || i < N; ++i) {
    if (i < M && i < N && members[i] == table[i]) continue;
    if (i < M && !listed(members[i])) return {Fault::Unlisted, i};
    return {Fault::OutOfPlace, i};
  }
  return {};
}

inline constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

// The place of a member in the struct (M when it is none of them).
template <class T, std::size_t M>
consteval std::size_t position_of(const void* member) {
  const std::array<const void*, M> members = member_addresses<T, M>();
  std::size_t at = 0;
  while (at < M && members[at] != member) ++at;
  return at;
}

#if defined(__clang__)
// A table's check names the entry before the member instead (After), when there is one.
template <class T, std::size_t M, std::size_t I, bool After = false>
struct unlisted_member {
  using type = std::conditional_t<After && I != 0, int, member_without_checkpoint_form_at<T, I>>;
};
#else
// g++ prints a pointer template argument as `(& fake_object<T>.T::name)`.
template <auto P>
consteval std::string_view spelled() {
  return __PRETTY_FUNCTION__;
}
consteval std::string_view member_name_in(std::string_view text) {
  const std::size_t start = text.find("P = ");
  text = text.substr(start, text.find_first_of(";]", start) - start);
  if (text.ends_with(')')) text.remove_suffix(1);
  return text.substr(text.rfind("::") + 2);
}
template <class T, std::size_t M, std::size_t I, bool After = false>
struct unlisted_member {
  static constexpr std::string_view name = member_name_in(spelled<&std::get<I>(binder<M>::tie(fake_object<T>))>());
  using type = member_without_checkpoint_form<fixed_string<name.size() + 1>(name)>;
};
#endif
struct no_fault {
  using type = int;
};

}  // namespace member_tables
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
}  // namespace tc

// The table's member names as a binding list, `member_a, member_b` (for a test that binds a
// struct whose count the check has confirmed).
#define TC_MEMBER_TABLE_BINDING(name, home) , member_##name
#define TC_MEMBER_TABLE_DROP_FIRST(first, ...) __VA_ARGS__
#define TC_MEMBER_TABLE_BINDINGS(...) TC_MEMBER_TABLE_DROP_FIRST(__VA_ARGS__)

#define TC_MEMBER_TABLE_COUNT(name, home) +1
#define TC_MEMBER_TABLE_NAMES_MEMBER(name, home) &&requires { &S::name; }
#define TC_MEMBER_TABLE_ADDRESS(name, home) static_cast<const void*>(&::tc::member_tables::fake_object<S>.name),
#define TC_MEMBER_TABLE_ENTRY(name, home)                                                                    \
  {                                                                                                          \
    struct name;                                                                                             \
    constexpr bool is_member = []<class S>() { return requires { &S::name; }; }.template operator()<Struct>(); \
    (void)sizeof(std::conditional_t<is_member, int, mt::member_table_lists_no_such_member<name>>);          \
    (void)sizeof(std::conditional_t<!(home).where.empty(), int, mt::member_table_home_without_text<name>>); \
    constexpr bool out_of_place = []<class S>() {                                                            \
      if constexpr (is_member) {                                                                             \
        return mt::position_of<S, members>(&mt::fake_object<S>.name) == misplaced;                           \
      } else {                                                                                               \
        return false;                                                                                        \
      }                                                                                                      \
    }.template operator()<Struct>();                                                                         \
    (void)sizeof(std::conditional_t<out_of_place, mt::member_table_lists_out_of_place<name>, int>);         \
    TC_MEMBER_TABLE_NEIGHBOUR(name)                                                                          \
  }

// clang cannot spell a member it has not been told: it names the table's entry just before
// the member the table lacks.
#if defined(__clang__)
#define TC_MEMBER_TABLE_NEIGHBOUR(name)                                                                      \
  constexpr bool precedes_unlisted = []<class S>() {                                                         \
    if constexpr (unlisted && fault_at > 0 && is_member) {                                                   \
      return mt::position_of<S, members>(&mt::fake_object<S>.name) + 1 == fault_at;                          \
    } else {                                                                                                 \
      return false;                                                                                          \
    }                                                                                                        \
  }.template operator()<Struct>();                                                                           \
  (void)sizeof(std::conditional_t<precedes_unlisted, mt::member_without_checkpoint_form_after<name>, int>);
#else
#define TC_MEMBER_TABLE_NEIGHBOUR(name)
#endif

// clang warns that fake_object has no definition where the check instantiates it.
#if defined(__clang__)
#define TC_MEMBER_TABLE_QUIET_BEGIN \
  _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wundefined-var-template\"")
#define TC_MEMBER_TABLE_QUIET_END _Pragma("clang diagnostic pop")
#else
#define TC_MEMBER_TABLE_QUIET_BEGIN
#define TC_MEMBER_TABLE_QUIET_END
#endif

// In the probe every checked struct is an aggregate, so that no check passes by counting
// nothing (the type may name template arguments, hence the variadic form; `mt` is in scope).
#if defined(TC_MEMBER_TABLE_PROBE)
#define TC_MEMBER_TABLE_NEEDS_AGGREGATE(...)                                                  \
  (void)sizeof(std::conditional_t<std::is_aggregate_v<__VA_ARGS__>, int,                     \
                                  mt::member_table_needs_an_aggregate<__VA_ARGS__>>);
#else
#define TC_MEMBER_TABLE_NEEDS_AGGREGATE(...)
#endif

#define TC_CHECK_MEMBER_TABLE(T, TABLE)                                                                     \
  TC_MEMBER_TABLE_QUIET_BEGIN                                                                               \
  namespace {                                                                                               \
  [[maybe_unused]] void check_member_table_of_##T() {                                                       \
    using Struct = T;                                                                                       \
    using ::tc::kept;                                                                                       \
    using ::tc::not_persisted;                                                                              \
    namespace mt = ::tc::member_tables;                                                                     \
    TC_MEMBER_TABLE_NEEDS_AGGREGATE(T)                                                                      \
    constexpr std::size_t listed = 0 TABLE(TC_MEMBER_TABLE_COUNT);                                          \
    constexpr bool checked = []<class S>() {                                                                \
      return std::is_aggregate_v<S> TABLE(TC_MEMBER_TABLE_NAMES_MEMBER);                                    \
    }.template operator()<Struct>();                                                                        \
    constexpr std::size_t members = []<class S>() -> std::size_t {                                          \
      if constexpr (checked) {                                                                              \
        return mt::member_count<S, listed>();                                                               \
      } else {                                                                                              \
        return 0;                                                                                           \
      }                                                                                                     \
    }.template operator()<Struct>();                                                                        \
    constexpr mt::Verdict verdict = []<class S>() -> mt::Verdict {                                          \
      if constexpr (checked) {                                                                              \
        return mt::compare<S, members>(std::array<const void*, listed>{TABLE(TC_MEMBER_TABLE_ADDRESS)});    \
      } else {                                                                                              \
        return {};                                                                                          \
      }                                                                                                     \
    }.template operator()<Struct>();                                                                        \
    constexpr bool unlisted = verdict.fault == mt::Fault::Unlisted;                                         \
    constexpr std::size_t fault_at = verdict.at;                                                            \
    constexpr bool misplaced_entry = verdict.fault == mt::Fault::OutOfPlace;                                \
    /* the place in the struct of the entry listed out of place */                                       \
    constexpr std::size_t misplaced = []<class S>() -> std::size_t {                                        \
      if constexpr (misplaced_entry) {                                                                      \
        constexpr std::array<const void*, listed> table{TABLE(TC_MEMBER_TABLE_ADDRESS)};                    \
        return mt::position_of<S, members>(table[fault_at]);                                                \
      } else {                                                                                              \
        return mt::kNowhere;                                                                                \
      }                                                                                                     \
    }.template operator()<Struct>();                                                                        \
    TABLE(TC_MEMBER_TABLE_ENTRY)                                                                            \
    (void)sizeof(typename std::conditional_t<unlisted, mt::unlisted_member<Struct, members, fault_at, true>, \
                                             mt::no_fault>::type);                                          \
  }                                                                                                         \
  }                                                                                                         \
  TC_MEMBER_TABLE_QUIET_END

// TC_CHECK_MEMBER_HOMES(TABLE, known), in a unit that knows the checkpoint's records: every
// kept(key) of the table names a member the checkpoint has (`known`, a constexpr function
// taking a MemberHome), so a renamed or removed key no longer compiles either.
#define TC_MEMBER_TABLE_HOME_KNOWN(name, home) \
  static_assert(member_home_known(home), "the member table keeps " #name " under a key the checkpoint does not have");
#define TC_CHECK_MEMBER_HOMES(TABLE, known)                        \
  namespace {                                                      \
  [[maybe_unused]] void check_member_homes_of_##TABLE() {          \
    using ::tc::kept;                                              \
    using ::tc::not_persisted;                                     \
    constexpr bool (*member_home_known)(::tc::MemberHome) = known; \
    TABLE(TC_MEMBER_TABLE_HOME_KNOWN)                              \
  }                                                                \
  }
