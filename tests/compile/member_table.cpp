// Compiled by ctest with one MEMBER_TABLE_<case> defined: the complete table compiles, and
// each broken one must be refused for the reason its test expects.
#include "util/member_table.hpp"

namespace tc::member_table_check {

struct Sample {
  int count = 0;
  long total = 0;
  double ratio = 0;
};

#if defined(MEMBER_TABLE_COMPLETE)
#define SAMPLE_MEMBERS(X) \
  X(count, kept("scheduler.count")) X(total, kept("scheduler.total")) X(ratio, not_persisted("from the others"))
#elif defined(MEMBER_TABLE_MISSING)
#define SAMPLE_MEMBERS(X) X(count, kept("scheduler.count")) X(total, kept("scheduler.total"))
#elif defined(MEMBER_TABLE_EXTRA)
#define SAMPLE_MEMBERS(X)                                                                                      \
  X(count, kept("scheduler.count")) X(total, kept("scheduler.total")) X(ratio, not_persisted("from the others")) \
  X(extra, kept("scheduler.extra"))
#elif defined(MEMBER_TABLE_SWAPPED)
#define SAMPLE_MEMBERS(X) \
  X(total, kept("scheduler.total")) X(count, kept("scheduler.count")) X(ratio, not_persisted("from the others"))
#elif defined(MEMBER_TABLE_NO_REASON)
#define SAMPLE_MEMBERS(X) \
  X(count, kept("scheduler.count")) X(total, kept("scheduler.total")) X(ratio, not_persisted(""))
#endif

TC_CHECK_MEMBER_TABLE(Sample, SAMPLE_MEMBERS)

}  // namespace tc::member_table_check
