// Arbitrary bytes into the JSON text reader and a record reader: a value or a refusal,
// never a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/record_impl.hpp"
#include "json/writer.hpp"

namespace fuzz {

// Declares a small JSON record union (an Alpha holding a nested Inner and an enum, and an empty
// Beta), then drives arbitrary text through every reader path: parsed values, parsed content,
// typed reading of the union from each, and a bare skip over the text. A value that parses must
// write compactly and parse back equal; every other path only has to return without crashing, so a
// trap or a sanitizer report is the only finding.
enum class Mode { A, B };
struct Inner {
  std::vector<std::uint32_t> counts;
  std::optional<std::string> label;
};
struct Alpha {
  std::string name;
  Inner inner;
  Mode mode = Mode::A;
};
struct Beta {};
struct Union : std::variant<Alpha, Beta> {
  using variant::variant;
};

}  // namespace fuzz

template <>
struct tc::json::EnumSpec<fuzz::Mode> {
  static constexpr std::array<std::string_view, 2> names = {"a", "b"};
};
template <>
struct tc::json::RecordSpec<fuzz::Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = Fields{def("counts", &fuzz::Inner::counts), opt("label", &fuzz::Inner::label)};
  // Only Inner sets an unknown-member policy, so the typed readers meet Skip here and the unset
  // policy on Alpha and Beta.
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct tc::json::RecordSpec<fuzz::Alpha> {
  static constexpr std::string_view name = "Alpha";
  static constexpr auto fields = Fields{req("name", &fuzz::Alpha::name), req("inner", &fuzz::Alpha::inner),
                                        def("mode", &fuzz::Alpha::mode)};
};
template <>
struct tc::json::RecordSpec<fuzz::Beta> {
  static constexpr std::string_view name = "Beta";
  // No fields: the union's second alternative is an empty record.
  static constexpr auto fields = Fields{};
};
template <>
struct tc::json::UnionSpec<fuzz::Union> {
  static constexpr std::string_view name = "Union";
  static constexpr std::string_view tag = "kind";
  // Listed in the order of the variant's alternatives, Alpha then Beta.
  static constexpr std::array<std::string_view, 2> names = {"alpha", "beta"};
};
TC_JSON_RECORD_CODEC(fuzz::Inner)
TC_JSON_RECORD_CODEC(fuzz::Alpha)
TC_JSON_RECORD_CODEC(fuzz::Beta)
TC_JSON_UNION_CODEC(fuzz::Union)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = tc::json::parse_value_text(text); v.ok()) {
    // A value that was read writes and reads back to itself.
    std::string compact = tc::json::to_compact_json(*v);
    auto again = tc::json::parse_value_text(compact);
    if (!again.ok() || !(*again == *v)) __builtin_trap();
    (void)tc::json::read_value<fuzz::Union>(*v);
  }
  if (auto c = tc::json::parse_content_text(text); c.ok()) (void)tc::json::read_content<fuzz::Union>(*c);
  (void)tc::json::read_text<fuzz::Union>(text);
  // Skips one value from the start of the raw text, whatever the other readers made of it.
  tc::json::TextReader skipper(text);
  (void)skipper.skip_value();
  return 0;
}
