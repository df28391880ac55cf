// reference_gen: the parts of the reference (docs/reference/, a folder of pages) that the
// kernel's own tables can say.
//
//   reference_gen                 prints every generated section
//   reference_gen --write DIR     rewrites the generated sections of the pages in place, on
//                                 whichever page holds each
//   reference_gen --check DIR     exit 1 when a generated section differs from what the tables
//                                 give, when a section is missing, when a JSON example the
//                                 kernel reads is refused, or when an input kind, host command,
//                                 external event, effect kind or effect result kind has no
//                                 example on any page
//
// DIR is the folder or its index (README.md). The pages are the index and the pages its table
// lists (a row that starts with a link, `| [Title](page.md) | ...`), in that order; a page of
// the folder the table does not list, or a listed page that is missing, is an error.
//
// A generated section stands between `<!-- generated:NAME -->` and `<!-- /generated -->`; each
// stands on exactly one page.
//
// An example is a fenced block whose info string is `json` and a category word:
//   envelope     a whole input document (read as prepare reads it; a configure_operation's
//                configuration is also resolved against the defaults and bounds)
//   effect       one pending effect, as pending_effects_json lists them
//   observation  one observation of a planned step
//   observations one observation a line
//   fault        a refusal {"code", "message"}
//   output       any other document the kernel writes (parsed only)
//   verify-request  a verifiable_operation_json request (read as the function reads it; one
//                of the four commands)
//   verify-report   a document verifiable_operation_json answers (parsed only; the Python
//                suite runs each request and compares the members)
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/config/readers.hpp"
#include "runtime/kernel/wire/config/resolve.hpp"
#include "runtime/kernel/wire/config/writer.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"
#include "runtime/kernel/wire/input/external_event.hpp"
#include "runtime/kernel/wire/input/host_command.hpp"
#include "runtime/kernel/wire/input/kernel_input.hpp"
#include "runtime/kernel/wire/input/start_operation.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/transaction/tail.hpp"
#include "types/effect_kind.hpp"
#include "verifiable/request.hpp"

namespace {

namespace json = tc::json;

// ---- field tables as text ----

template <class F>
std::string member_word(const F& field) {
  std::string s = "`" + std::string(field.name) + "`";
  switch (field.presence) {
    case json::Presence::Required: break;
    case json::Presence::Optional: s += "?"; break;
    case json::Presence::Defaulted: s += "="; break;
  }
  return s;
}

// The members of a record, in declaration order: `name` required, `name?` optional (absent or
// null), `name=` defaulted (absent takes the default).
template <class T>
std::string members_of() {
  if constexpr (json::Record<T>) {
    std::vector<std::string> words;
    json::apply_fields([&](const auto&... f) { (words.push_back(member_word(f)), ...); },
                       json::spec_fields<json::RecordSpec<T>>());
    if (words.empty()) return "(none)";
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : ", ") + w;
    return out;
  } else {
    return "(see below)";
  }
}

// One row per alternative of a tagged union: its tag word and its members.
template <class U>
std::string union_table(std::string_view kind_header) {
  using V = typename U::variant;
  std::string out = "| " + std::string(kind_header) + " | members |\n|---|---|\n";
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out += "| `" + std::string(json::UnionSpec<U>::names[I]) + "` | " +
             members_of<std::variant_alternative_t<I, V>>() + " |\n"),
     ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  return out;
}

template <std::size_t N>
std::string name_list(const std::array<std::string_view, N>& names) {
  std::string out;
  for (auto n : names) out += "- `" + std::string(n) + "`\n";
  return out;
}

// ---- the sections ----

std::string effect_kinds_section() {
  using EV = tc::effect::EffectKind::variant;
  using SV = tc::effect::EffectSuccess::variant;
  static_assert(std::variant_size_v<EV> == tc::kEffectKindCount && std::variant_size_v<SV> == tc::kEffectKindCount);
  std::string out =
      "| effect `kind` | effect members | answered by result `kind` | result members |\n|---|---|---|---|\n";
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out += "| `" + std::string(tc::kEffectKindNames[I]) + "` | " + members_of<std::variant_alternative_t<I, EV>>() +
             " | `" + std::string(tc::effect::kEffectSuccessNames[I]) + "` | " +
             members_of<std::variant_alternative_t<I, SV>>() + " |\n"),
     ...);
  }(std::make_index_sequence<tc::kEffectKindCount>{});
  return out;
}

std::string outcome_section() {
  std::string out = union_table<tc::effect::EffectOutcome>("outcome `status`");
  out += "\nA failure (`failure`): " + members_of<tc::effect::HostEffectFailure>() + "; its `kind` one of " ;
  std::string kinds;
  for (auto n : tc::effect::kHostEffectFailureKindNames) kinds += (kinds.empty() ? "`" : ", `") + std::string(n) + "`";
  out += kinds + ".\n\nA provider result's `outcome`:\n\n" + union_table<tc::effect::ProviderOutcome>("`kind`");
  std::string stops;
  for (auto n : tc::effect::kProviderStopReasonNames) stops += (stops.empty() ? "`" : ", `") + std::string(n) + "`";
  out += "\n`stop_reason` one of " + stops + ".\n\nA spawned task's `outcome`:\n\n" +
         union_table<tc::effect::TaskLaunchStatus>("`status`") + "\nA preempted task's `outcome`:\n\n" +
         union_table<tc::effect::TaskPreemptStatus>("`status`");
  return out;
}

void flatten(const json::Json& v, const std::string& path, std::string& out) {
  if (v.is_object() && !v.as_object().empty()) {
    for (const auto& m : v.as_object()) flatten(m.value, path.empty() ? m.key : path + "." + m.key, out);
    return;
  }
  out += "| `" + path + "` | `" + json::to_compact_json(v) + "` |\n";
}

std::string config_defaults_section() {
  const json::Json doc = tc::config::write_operation_config(tc::config::default_operation_config());
  std::string out = "| member | default |\n|---|---|\n";
  flatten(doc, "", out);
  return out;
}

std::string checkpoint_advice_section() {
  const auto c = tc::config::default_operation_config();
  tc::transaction::CheckpointAdvice advice;
  advice.through_step_seq = 511;
  advice.usage.records = c.recovery_policy.tail_bounds.soft_records;
  advice.usage.bytes = 734003;
  advice.bounds = c.recovery_policy.tail_bounds;
  return "```json output\n" + tc::transaction::write_checkpoint_advice_json(advice) + "\n```\n";
}

// Every observation kind written at its members' zero values: the shape of each, one a line.
std::string observation_shapes_section() {
  std::string out = "```json observations\n";
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((tc::obs::write_kernel_observation_json(
          tc::obs::KernelObservation{std::variant_alternative_t<I, tc::obs::KernelObservation::variant>{}}, out),
      out += "\n"),
     ...);
  }(std::make_index_sequence<std::variant_size_v<tc::obs::KernelObservation::variant>>{});
  return out + "```\n";
}

std::vector<std::pair<std::string, std::string>> sections() {
  return {
      {"envelope", "Envelope members: " + members_of<tc::input::WireEnvelope>() + ".\n"},
      {"input-kinds", union_table<tc::input::KernelInput>("input `kind`")},
      {"config-members", "Configuration members (all optional but `host_effect_support`): " +
                             members_of<tc::config::OperationConfig>() + ".\n"},
      {"root-entries", union_table<tc::input::RootEntry>("entry `kind`") + "\n`initial_context` members: " +
                           members_of<tc::input::InitialContext>() + ".\n"},
      {"external-events", union_table<tc::input::ExternalEvent>("event `kind`") + "\nA child's `result`: " +
                              members_of<tc::input::ChildResult>() + ".\n"},
      {"host-commands", union_table<tc::input::HostCommand>("command `kind`")},
      {"effect-kinds", effect_kinds_section()},
      {"effect-outcome", outcome_section()},
      {"config-defaults", config_defaults_section()},
      {"fault-codes", name_list(tc::wire::kFaultCodeNames)},
      {"checkpoint-advice", checkpoint_advice_section()},
      {"observation-kinds", union_table<tc::obs::KernelObservation>("observation `kind`")},
      {"observation-shapes", observation_shapes_section()},
  };
}

// ---- the pages and their sections ----

namespace fs = std::filesystem;

constexpr std::string_view kOpen = "<!-- generated:";
constexpr std::string_view kClose = "<!-- /generated -->";

struct Page {
  std::string name;  // its file name in the folder
  std::string text;
};

struct Span {
  std::size_t page = 0;  // index into the pages
  std::size_t body_begin = 0, body_end = 0;
};

// The 1-based line of a position of a text.
std::size_t line_of(const std::string& text, std::size_t at) {
  const auto end = text.begin() + static_cast<std::ptrdiff_t>(at);
  return 1 + static_cast<std::size_t>(std::count(text.begin(), end, '\n'));
}

// Finds every generated section of one page: name -> where its body stands. Reports malformed
// markers and a section that another page (or this one) already holds.
void find_sections(const std::vector<Page>& pages, std::size_t page, std::map<std::string, Span>& out,
                   std::vector<std::string>& errors) {
  const std::string& text = pages[page].text;
  const std::string& where = pages[page].name;
  std::size_t at = 0;
  while ((at = text.find(kOpen, at)) != std::string::npos) {
    const std::size_t name_begin = at + kOpen.size();
    const std::size_t name_end = text.find(" -->", name_begin);
    if (name_end == std::string::npos) {
      errors.push_back(where + ":" + std::to_string(line_of(text, at)) +
                       ": an opening marker is not closed with ` -->`");
      return;
    }
    const std::string name = text.substr(name_begin, name_end - name_begin);
    std::size_t body_begin = name_end + 4;
    if (body_begin < text.size() && text[body_begin] == '\n') ++body_begin;
    const std::size_t close = text.find(kClose, body_begin);
    if (close == std::string::npos) {
      errors.push_back(where + ": section `" + name + "` has no closing marker");
      return;
    }
    auto [it, added] = out.emplace(name, Span{page, body_begin, close});
    if (!added)
      errors.push_back("section `" + name + "` appears twice (" + pages[it->second.page].name + ", " + where + ")");
    at = close + kClose.size();
  }
}

// ---- the examples ----

struct Coverage {
  std::set<std::string> inputs, commands, events, effects, results;
};

std::string first_error(const json::Error& e) { return e.to_string(); }

void check_envelope(const std::string& text, Coverage& cov, std::vector<std::string>& errors) {
  auto env = tc::input::read_wire_envelope(text);
  if (!env.ok()) {
    errors.push_back("envelope example refused: " + first_error(env.error()) + "\n" + text);
    return;
  }
  const tc::input::KernelInput& input = env->input;
  cov.inputs.insert(std::string(tc::input::kKernelInputKindNames[input.index()]));
  if (const auto* c = std::get_if<tc::config::ConfigureOperation>(&input)) {
    auto resolved = tc::config::resolve_operation_config(c->config, tc::config::default_operation_config(),
                                                         tc::config::absolute_input_bounds());
    if (!resolved.ok()) errors.push_back("configuration example refused: " + resolved.error().message + "\n" + text);
  } else if (const auto* h = std::get_if<tc::input::HostControl>(&input)) {
    cov.commands.insert(std::string(tc::input::kHostCommandKindNames[h->command.index()]));
  } else if (const auto* e = std::get_if<tc::input::DeliverExternalEvent>(&input)) {
    cov.events.insert(std::string(json::UnionSpec<tc::input::ExternalEvent>::names[e->event.index()]));
  } else if (const auto* r = std::get_if<tc::input::ResolveEffect>(&input)) {
    if (const auto* s = std::get_if<tc::effect::EffectSucceeded>(&r->outcome))
      cov.results.insert(std::string(tc::effect::kEffectSuccessNames[s->result.index()]));
    else
      cov.results.insert("failed");
  }
}

void check_example(const std::string& category, const std::string& text, Coverage& cov,
                   std::vector<std::string>& errors) {
  if (category == "envelope") return check_envelope(text, cov, errors);
  if (category == "observations") {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      json::TextReader reader(line);
      auto obs = tc::obs::read_kernel_observation(reader);
      if (!obs.ok()) errors.push_back("observation line refused: " + first_error(obs.error()) + "\n" + line);
    }
    return;
  }
  auto value = json::parse_value_text(text);
  if (!value.ok()) {
    errors.push_back(category + " example is not JSON: " + first_error(value.error()) + "\n" + text);
    return;
  }
  if (category == "effect") {
    auto effect = tc::effect::read_kernel_effect(*value);
    if (!effect.ok())
      errors.push_back("effect example refused: " + first_error(effect.error()) + "\n" + text);
    else
      cov.effects.insert(std::string(tc::effect_kind_name(tc::effect::effect_kind_of(effect->effect))));
  } else if (category == "observation") {
    json::TextReader reader(text);
    auto obs = tc::obs::read_kernel_observation(reader);
    if (!obs.ok()) errors.push_back("observation example refused: " + first_error(obs.error()) + "\n" + text);
  } else if (category == "fault") {
    const json::Json* code = value->is_object() ? value->get("code") : nullptr;
    bool known = false;
    if (code && code->is_string())
      for (auto n : tc::wire::kFaultCodeNames) known = known || code->as_string() == n;
    if (!known) errors.push_back("fault example has no known code\n" + text);
  } else if (category == "verify-request") {
    auto request = tc::verifiable::read_verifiable_request(text);
    if (!request.ok()) {
      errors.push_back("verify request example refused: " + first_error(request.error()) + "\n" + text);
    } else {
      const std::string& command = request->command;
      if (command != "verify" && command != "replay" && command != "fork" && command != "inspect")
        errors.push_back("verify request example has an unknown command `" + command + "`");
    }
  } else if (category != "output" && category != "verify-report") {
    errors.push_back("unknown example category `" + category + "`");
  }
}

template <std::size_t N>
void require_all(const std::array<std::string_view, N>& names, const std::set<std::string>& seen,
                 std::string_view what, std::vector<std::string>& errors) {
  for (auto n : names)
    if (!seen.count(std::string(n))) errors.push_back(std::string(what) + " `" + std::string(n) + "` has no example");
}

// Reads the examples of every page; the kinds that need one may have it on any page. A
// problem with an example names its page and the line of its opening fence.
void check_examples(const std::vector<Page>& pages, std::vector<std::string>& errors) {
  Coverage cov;
  for (const Page& page : pages) {
    std::istringstream in(page.text);
    std::string line, category, block;
    std::size_t number = 0, opened = 0;
    bool inside = false;
    while (std::getline(in, line)) {
      ++number;
      if (!inside && line.rfind("```json", 0) == 0) {
        inside = true;
        opened = number;
        category = line.size() > 8 ? line.substr(8) : "";
        block.clear();
        if (category.empty())
          errors.push_back(page.name + ":" + std::to_string(number) +
                           ": a json example names no category (envelope, effect, ...)");
      } else if (inside && line.rfind("```", 0) == 0) {
        inside = false;
        const std::size_t before = errors.size();
        if (!category.empty()) check_example(category, block, cov, errors);
        for (std::size_t i = before; i < errors.size(); ++i)
          errors[i] = page.name + ":" + std::to_string(opened) + ": " + errors[i];
      } else if (inside) {
        block += line + "\n";
      }
    }
  }
  require_all(tc::input::kKernelInputKindNames, cov.inputs, "input kind", errors);
  require_all(tc::input::kHostCommandKindNames, cov.commands, "host command", errors);
  require_all(json::UnionSpec<tc::input::ExternalEvent>::names, cov.events, "external event", errors);
  require_all(tc::kEffectKindNames, cov.effects, "effect kind", errors);
  require_all(tc::effect::kEffectSuccessNames, cov.results, "effect result kind", errors);
  if (!cov.results.count("failed")) errors.push_back("a failed effect outcome has no example");
}

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return true;
}

// The pages the index's table lists, in order: the first link of each row that starts with
// one, `| [Title](page.md) | ...`, naming a file of the folder.
std::vector<std::string> listed_pages(const std::string& index) {
  std::vector<std::string> names;
  std::istringstream in(index);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| [", 0) != 0) continue;
    const std::size_t open = line.find("](");
    const std::size_t close = open == std::string::npos ? open : line.find(')', open);
    if (close == std::string::npos) continue;
    names.push_back(line.substr(open + 2, close - open - 2));
  }
  return names;
}

// Reads the index and the pages it lists. Reports a listed page that is missing or not a file
// of the folder, a page listed twice, and a page of the folder that is not listed.
bool read_pages(const fs::path& given, fs::path& folder, std::vector<Page>& pages, std::vector<std::string>& errors) {
  const bool is_folder = fs::is_directory(given);
  folder = is_folder ? given : given.parent_path();
  if (folder.empty()) folder = ".";
  const std::string index_name = is_folder ? "README.md" : given.filename().string();
  pages.push_back({index_name, ""});
  if (!read_file(folder / index_name, pages[0].text)) {
    std::cerr << "cannot read " << (folder / index_name).string() << "\n";
    return false;
  }
  std::set<std::string> listed{index_name};
  for (const std::string& name : listed_pages(pages[0].text)) {
    if (name.find('/') != std::string::npos || name.find('#') != std::string::npos ||
        name.size() < 4 || name.compare(name.size() - 3, 3, ".md") != 0) {
      errors.push_back(index_name + ": the table lists `" + name + "`, which is not a page of the folder");
      continue;
    }
    if (!listed.insert(name).second) {
      errors.push_back(index_name + ": the table lists page `" + name + "` twice");
      continue;
    }
    Page page{name, ""};
    if (!read_file(folder / name, page.text)) {
      errors.push_back(index_name + ": the table lists page `" + name + "`, which cannot be read");
      continue;
    }
    pages.push_back(std::move(page));
  }
  std::vector<std::string> unlisted;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".md" && !listed.count(entry.path().filename().string()))
      unlisted.push_back(entry.path().filename().string());
  std::sort(unlisted.begin(), unlisted.end());
  for (const auto& name : unlisted) errors.push_back("page `" + name + "` is not listed in " + index_name + "'s table");
  return true;
}

int run(int argc, char** argv) {
  const auto generated = sections();
  if (argc == 1) {
    for (const auto& [name, body] : generated)
      std::cout << kOpen << name << " -->\n" << body << kClose << "\n\n";
    return 0;
  }
  const std::string mode = argv[1];
  if (argc != 3 || (mode != "--check" && mode != "--write")) {
    std::cerr << "usage: reference_gen [--check DIR | --write DIR]   (DIR: the reference's folder or its index)\n";
    return 2;
  }
  std::vector<std::string> errors;
  fs::path folder;
  std::vector<Page> pages;
  if (!read_pages(argv[2], folder, pages, errors)) return 2;
  std::map<std::string, Span> spans;
  for (std::size_t i = 0; i < pages.size(); ++i) find_sections(pages, i, spans, errors);
  for (const auto& [name, body] : generated)
    if (!spans.count(name)) errors.push_back("section `" + name + "` is missing (add its markers)");
  for (const auto& [name, span] : spans) {
    bool known = false;
    for (const auto& g : generated) known = known || g.first == name;
    if (!known) errors.push_back("section `" + name + "` is not one the generator writes");
  }
  if (mode == "--write") {
    if (!errors.empty()) {
      for (const auto& e : errors) std::cerr << e << "\n";
      return 1;
    }
    // On each page, replace from the last section backwards so that earlier positions stay
    // valid; a page is written only when it changes.
    std::vector<std::pair<Span, std::string>> edits;
    for (const auto& [name, body] : generated) edits.emplace_back(spans[name], body);
    std::sort(edits.begin(), edits.end(),
              [](const auto& a, const auto& b) { return a.first.body_begin > b.first.body_begin; });
    for (std::size_t i = 0; i < pages.size(); ++i) {
      std::string text = pages[i].text;
      for (const auto& [span, body] : edits)
        if (span.page == i) text.replace(span.body_begin, span.body_end - span.body_begin, body);
      if (text != pages[i].text) std::ofstream(folder / pages[i].name, std::ios::binary) << text;
    }
    return 0;
  }
  for (const auto& [name, body] : generated) {
    auto it = spans.find(name);
    if (it == spans.end()) continue;
    const Span& span = it->second;
    if (pages[span.page].text.compare(span.body_begin, span.body_end - span.body_begin, body) != 0)
      errors.push_back(pages[span.page].name + ": section `" + name +
                       "` differs from the code's tables (run reference_gen --write)");
  }
  check_examples(pages, errors);
  for (const auto& e : errors) std::cerr << e << "\n";
  if (!errors.empty()) {
    std::cerr << errors.size() << " problem(s) in the " << pages.size() << " pages of " << folder.string() << "\n";
    return 1;
  }
  std::cout << "reference: " << pages.size() << " pages; " << generated.size()
            << " generated sections match; every example is accepted\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
