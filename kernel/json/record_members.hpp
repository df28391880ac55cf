// TC_CHECK_RECORD_MEMBERS(T): a struct that is its own checkpoint record has every member in
// its RecordSpec's field table. A member without a field fails to compile with one error line
// naming it, as a member table's check does (util/member_table.hpp: g++ names the member,
// clang gives its position; a struct that declares its own special members is checked in the
// member table probe, where it must be an aggregate: member_table_needs_an_aggregate<T>
// otherwise). The fields may be in any order: the wire order is the table's.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "json/record.hpp"
#include "util/member_table.hpp"

// fake_object has no definition on purpose: clang would warn where it is instantiated.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wundefined-var-template"
#endif
namespace tc::member_tables {

template <class T>
consteval auto field_addresses() {
  return json::apply_fields(
      [](const auto&... field) {
        return std::array<const void*, sizeof...(field)>{&(fake_object<T>.*(field.member))...};
      },
      json::RecordSpec<T>::fields);
}

template <class T, std::size_t M>
consteval std::size_t first_member_without_field() {
  const std::array<const void*, M> members = member_addresses<T, M>();
  const auto fields = field_addresses<T>();
  for (std::size_t i = 0; i < M; ++i) {
    bool found = false;
    for (const void* field : fields) found = found || field == members[i];
    if (!found) return i;
  }
  return kNowhere;
}

}  // namespace tc::member_tables
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#define TC_RECORD_MEMBERS_CAT2(a, b) a##b
#define TC_RECORD_MEMBERS_CAT(a, b) TC_RECORD_MEMBERS_CAT2(a, b)
#define TC_CHECK_RECORD_MEMBERS(...)                                                                        \
  TC_MEMBER_TABLE_QUIET_BEGIN                                                                               \
  namespace {                                                                                               \
  [[maybe_unused]] void TC_RECORD_MEMBERS_CAT(check_record_members_, __COUNTER__)() {                       \
    namespace mt = ::tc::member_tables;                                                                     \
    TC_MEMBER_TABLE_NEEDS_AGGREGATE(__VA_ARGS__)                                                            \
    constexpr std::size_t members = []<class S>() -> std::size_t {                                          \
      if constexpr (std::is_aggregate_v<S>) {                                                               \
        return mt::member_count<S, mt::field_addresses<S>().size()>();                                      \
      } else {                                                                                              \
        return 0;                                                                                           \
      }                                                                                                     \
    }.template operator()<__VA_ARGS__>();                                                                   \
    constexpr std::size_t at = []<class S>() -> std::size_t {                                               \
      if constexpr (members > 0) {                                                                          \
        return mt::first_member_without_field<S, members>();                                                \
      } else {                                                                                              \
        return mt::kNowhere;                                                                                \
      }                                                                                                     \
    }.template operator()<__VA_ARGS__>();                                                                   \
    (void)sizeof(typename std::conditional_t<at != mt::kNowhere, mt::unlisted_member<__VA_ARGS__, members, at>, \
                                             mt::no_fault>::type);                                          \
  }                                                                                                         \
  }                                                                                                         \
  TC_MEMBER_TABLE_QUIET_END
