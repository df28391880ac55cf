// Compiled by ctest with one MEMBER_TABLE_<case> defined: the complete table compiles, and
// each broken one must be refused by an error line that names the member at fault.
#include <optional>
#include <string>

#include "util/member_table.hpp"

namespace tc::member_table_check {

struct Sample {
  int count = 0;
#if defined(MEMBER_TABLE_UNLISTED)
  std::optional<std::string> probe;  // a member added without its table line
#endif
  long total = 0;
  double ratio = 0;
#if defined(MEMBER_TABLE_UNLISTED_LAST)
  bool probe = false;
#endif
};

#define SAMPLE_COMPLETE(X) \
  X(count, kept("scheduler.count")) X(total, kept("scheduler.total")) X(ratio, not_persisted("from the others"))
#if defined(MEMBER_TABLE_MISSING)
#define SAMPLE_MEMBERS(X) X(count, kept("scheduler.count")) X(total, kept("scheduler.total"))
#elif defined(MEMBER_TABLE_EXTRA)
#define SAMPLE_MEMBERS(X) SAMPLE_COMPLETE(X) X(extra, kept("scheduler.extra"))
#elif defined(MEMBER_TABLE_SWAPPED)
#define SAMPLE_MEMBERS(X) \
  X(total, kept("scheduler.total")) X(count, kept("scheduler.count")) X(ratio, not_persisted("from the others"))
#elif defined(MEMBER_TABLE_TWICE)
#define SAMPLE_MEMBERS(X) SAMPLE_COMPLETE(X) X(total, kept("scheduler.total"))
#elif defined(MEMBER_TABLE_NO_REASON)
#define SAMPLE_MEMBERS(X) \
  X(count, kept("scheduler.count")) X(total, kept("scheduler.total")) X(ratio, not_persisted(""))
#else
#define SAMPLE_MEMBERS(X) SAMPLE_COMPLETE(X)
#endif

TC_CHECK_MEMBER_TABLE(Sample, SAMPLE_MEMBERS)

}  // namespace tc::member_table_check
