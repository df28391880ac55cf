// Compiled by ctest with RECORD_MEMBERS_<case> defined: a record whose field table lists every
// member compiles; one with a member the table lacks is refused by an error line naming it;
// in the member table probe, a record that is no aggregate (so no member could be counted) is
// refused too.
#include <string>

#include "json/record_members.hpp"

namespace tc::record_members_check {

struct Sample {
  std::string goal;
#if defined(RECORD_MEMBERS_UNLISTED)
  int probe = 0;
#endif
  std::uint32_t turn = 0;
#if defined(RECORD_MEMBERS_NOT_AGGREGATE)
  explicit Sample(std::string g) : goal(std::move(g)) {}
#endif
};

}  // namespace tc::record_members_check

template <>
struct tc::json::RecordSpec<tc::record_members_check::Sample> {
  using S = tc::record_members_check::Sample;
  static constexpr std::string_view name = "Sample";
  // Another order than the struct's: the wire order is the table's.
  static constexpr auto fields = Fields{def("turn", &S::turn), req("goal", &S::goal)};
  static constexpr Unknown unknown = Unknown::Refuse;
};

namespace tc::record_members_check {
TC_CHECK_RECORD_MEMBERS(Sample)
}  // namespace tc::record_members_check
