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
// TC_CHECK_MEMBER_TABLE(Foo, TC_FOO_MEMBERS), in Foo's .cpp, binds the members of a Foo to
// names made from the table: a member added or removed without its table entry no longer
// compiles (the binding's count differs), nor does one listed out of place (each binding's
// type must be the listed member's type). The tests check the exact places by address.
#pragma once

#include <string_view>
#include <type_traits>

namespace tc {

struct MemberHome {
  bool persisted = false;
  std::string_view where;  // the logical-state key, or why none is needed
};
consteval MemberHome kept(std::string_view key) { return {true, key}; }
consteval MemberHome not_persisted(std::string_view why) { return {false, why}; }

}  // namespace tc

// The table's member names as a binding list: `, m_a , m_b` with the first comma dropped.
#define TC_MEMBER_TABLE_BINDING(name, home) , member_##name
#define TC_MEMBER_TABLE_DROP_FIRST(first, ...) __VA_ARGS__
#define TC_MEMBER_TABLE_BINDINGS(...) TC_MEMBER_TABLE_DROP_FIRST(__VA_ARGS__)
#define TC_MEMBER_TABLE_SAME_TYPE(name, home)                                                   \
  static_assert(std::is_same_v<decltype(member_##name), decltype(Struct::name)>,               \
                "the member table lists " #name " where the struct declares a member of another type"); \
  static_assert(!(home).where.empty(), "the member table says where " #name " is kept, or why it need not be");

#define TC_CHECK_MEMBER_TABLE(T, TABLE)                                                  \
  namespace {                                                                            \
  [[maybe_unused]] void check_member_table_of_##T(T& value) {                            \
    using Struct = T;                                                                    \
    using ::tc::kept;                                                              \
    using ::tc::not_persisted;                                                     \
    [[maybe_unused]] auto& [TC_MEMBER_TABLE_BINDINGS(TABLE(TC_MEMBER_TABLE_BINDING))] = value; \
    TABLE(TC_MEMBER_TABLE_SAME_TYPE)                                                     \
  }                                                                                      \
  }

// TC_CHECK_MEMBER_HOMES(TABLE, known), in a unit that knows the checkpoint's records: every
// kept(key) of the table names a member the checkpoint has (`known`, a constexpr function
// taking a MemberHome), so a renamed or removed key no longer compiles either.
#define TC_MEMBER_TABLE_HOME_KNOWN(name, home) \
  static_assert(member_home_known(home), "the member table keeps " #name " under a key the checkpoint does not have");
#define TC_CHECK_MEMBER_HOMES(TABLE, known)                          \
  namespace {                                                        \
  [[maybe_unused]] void check_member_homes_of_##TABLE() {            \
    using ::tc::kept;                                          \
    using ::tc::not_persisted;                                 \
    constexpr bool (*member_home_known)(::tc::MemberHome) = known; \
    TABLE(TC_MEMBER_TABLE_HOME_KNOWN)                                \
  }                                                                  \
  }
