/*
 * Gives the observation union its codec and checks at compile time that it matches the kind names.
 * Each variant alternative's record name, "variant KernelObservation::" plus a CamelCase word,
 * must match the snake_case kind name at the same index. Once that holds, one index picks both the
 * record and the "kind" text. Every writer and reader goes through json::UnionCodec. The readers
 * wrap the TextReader in a TextSource and pass any refusal through r.fix, so it carries the
 * reader's position.
 */
#include "runtime/kernel/wire/observation/observation.hpp"

#include <utility>

#include "json/record_impl.hpp"

namespace tc::obs {

namespace {

// The variant name of a kind: each word of its name capitalised, the underscores removed.
constexpr bool is_variant_name_of(std::string_view kind, std::string_view variant) {
  // j walks the variant name; word_start is set at the start and after each underscore, so
  // "context_budget_exceeded" must spell "ContextBudgetExceeded".
  std::size_t j = 0;
  bool word_start = true;
  for (char c : kind) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    // Only a lowercase ASCII letter at a word start is raised; digits and other characters must
    // match as they are.
    char expected = word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
    if (j >= variant.size() || variant[j] != expected) return false;
    ++j;
  }
  // The whole variant must be used up, so "Renewed" does not match "renew".
  return j == variant.size();
}

template <std::size_t... I>
constexpr bool kinds_match_names(std::index_sequence<I...>) {
  constexpr std::string_view prefix = "variant KernelObservation::";
  // Folds over every index: each record name must carry the prefix, and its remainder must match
  // the kind name at that index.
  return (... && (json::RecordSpec<std::variant_alternative_t<I, KernelObservation::variant>>::name.substr(0, prefix.size()) == prefix &&
                  is_variant_name_of(kKernelObservationKindNames[I],
                                     json::RecordSpec<std::variant_alternative_t<I, KernelObservation::variant>>::name.substr(prefix.size()))));
}

static_assert(std::variant_size_v<KernelObservation::variant> == kKernelObservationKindNames.size());
static_assert(kinds_match_names(std::make_index_sequence<kKernelObservationKindNames.size()>{}),
              "every kind's record sits at the position of its name");

using Union = json::UnionCodec<KernelObservation>;

}  // namespace

TC_VARIANT_MEMBERS_DEFINE_REBUILT(KernelObservation)

std::string_view kernel_observation_kind_name(const KernelObservation& o) { return kKernelObservationKindNames[o.index()]; }

json::Json write_kernel_observation(const KernelObservation& o) { return Union::to_value(o); }

void write_kernel_observation_json(const KernelObservation& o, std::string& out) {
  json::CompactWriter w(out);
  Union::write(w, o);
}

json::Read<KernelObservation> read_kernel_observation(json::TextReader& r) {
  json::TextSource src(r);
  KernelObservation out;
  // The union refusal comes from the source, and r.fix adds the reader's position to it.
  if (auto read = Union::read(src, out); !read) return Err{r.fix(std::move(read).error())};
  return out;
}

json::Read<std::size_t> identify_kernel_observation_kind(json::TextReader& r) {
  json::TextSource src(r);
  // Only the tag is read to get the index; the kind's members are not decoded.
  auto idx = Union::read_tag(src);
  if (!idx) return Err{r.fix(std::move(idx).error())};
  return *idx;
}

}  // namespace tc::obs

TC_JSON_UNION_CODEC(tc::obs::KernelObservation)
TC_JSON_RECORD_CODEC(tc::obs::PlannedStep)
