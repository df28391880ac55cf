/*
 * Describes each agent-loop value class to the binding layer: its Python name, its text signature
 * and which C++ member each attribute reads and writes. Each py_class builds its spec once, as a
 * function-local static on the first call, and hands out that same object afterwards. The fields
 * follow the order of the signature's parameters, and by the signature rules the leading
 * parameters without a default are required, so ToolExecutionResult needs call_id and output while
 * LoopPolicy needs none. SkillMetadata alone adds a repr and the traverse and clear hooks, since
 * it holds the host's Python objects.
 */
#include "module/agent_loop.hpp"

#include "json/error.hpp"

namespace tc::py {

const ClassSpec<ToolExecutionResult>& ToolExecutionResult::py_class() {
  using C = ToolExecutionResult;
  static const ClassSpec<C> spec{
      .name = "ToolExecutionResult",
      .signature = "(call_id, output, is_error=False, is_fatal=False, error_kind=None)",
      .fields =
          {
              field<&C::call_id>("call_id"),
              field<&C::output>("output"),
              field<&C::is_error>("is_error"),
              field<&C::is_fatal>("is_fatal"),
              field<&C::error_kind>("error_kind"),
          },
  };
  return spec;
}

const ClassSpec<ToolSchema>& ToolSchema::py_class() {
  using C = ToolSchema;
  static const ClassSpec<C> spec{
      .name = "ToolSchema",
      .signature = "(name, description, parameters)",
      .fields =
          {
              field<&C::name>("name"),
              field<&C::description>("description"),
              field<&C::parameters>("parameters", {.doc = "JSON-encoded JSON Schema. Python: `json.dumps(schema)`."}),
          },
  };
  return spec;
}

const ClassSpec<RuntimeTask>& RuntimeTask::py_class() {
  using C = RuntimeTask;
  static const ClassSpec<C> spec{
      .name = "RuntimeTask",
      .signature = "(goal, criteria=None, lane=None)",
      .fields =
          {
              field<&C::goal>("goal"),
              field<&C::criteria>("criteria", {.none_gives_default = true}),
              field<&C::lane>("lane", {.doc = "`\"orchestrate\"` | `\"implement\"` (default) | `\"retrieve\"` | "
                                              "`\"verify\"`"}),
          },
  };
  return spec;
}

const ClassSpec<LoopPolicy>& LoopPolicy::py_class() {
  using C = LoopPolicy;
  static const ClassSpec<C> spec{
      .name = "LoopPolicy",
      .signature = "(max_tokens=128000, max_turns=25, max_total_tokens=1000000, timeout_ms=None)",
      .fields =
          {
              field<&C::max_tokens>("max_tokens"),
              field<&C::max_turns>("max_turns"),
              field<&C::max_total_tokens>("max_total_tokens"),
              field<&C::timeout_ms>("timeout_ms"),
          },
  };
  return spec;
}

const ClassSpec<LoopResult>& LoopResult::py_class() {
  using C = LoopResult;
  // Unlike the other classes here, no signature is given and every field is read-only.
  static const ClassSpec<C> spec{
      .name = "LoopResult",
      .fields =
          {
              field<&C::termination>("termination", {.read_only = true}),
              field<&C::final_message>("final_message", {.read_only = true}),
              field<&C::turns_used>("turns_used", {.read_only = true}),
              field<&C::total_tokens_used>("total_tokens_used", {.read_only = true}),
          },
  };
  return spec;
}

const ClassSpec<TaskUpdate>& TaskUpdate::py_class() {
  using C = TaskUpdate;
  // The members are inherited from input::TaskUpdate, so &C::plan has the base class's
  // member-pointer type; the explicit C names the class this spec describes.
  static const ClassSpec<C> spec{
      .name = "TaskUpdate",
      .signature = "(plan=None, current_step=None, progress=None, scratchpad=None, blocked_on=None, "
                   "preserved_refs=None)",
      .fields =
          {
              field<&C::plan, C>("plan"),
              field<&C::current_step, C>("current_step"),
              field<&C::progress, C>("progress"),
              field<&C::scratchpad, C>("scratchpad"),
              field<&C::blocked_on, C>("blocked_on"),
              field<&C::preserved_refs, C>("preserved_refs"),
          },
  };
  return spec;
}

const ClassSpec<SkillMetadata>& SkillMetadata::py_class() {
  using C = SkillMetadata;
  // description=... still counts as a default, so name is the only required parameter.
  static const ClassSpec<C> spec{
      .name = "SkillMetadata",
      .signature = "(name, description=..., when_to_use=None, allowed_tools=None, capability_grants=None, "
                   "effort=None, estimated_tokens=0)",
      .fields =
          {
              field<&C::name>("name"),
              field<&C::description>("description"),
              field<&C::when_to_use>("when_to_use"),
              field<&C::allowed_tools>("allowed_tools", {.none_gives_default = true}),
              field<&C::capability_grants>("capability_grants", {.none_gives_default = true}),
              field<&C::effort>("effort"),
              field<&C::estimated_tokens>("estimated_tokens"),
          },
      .repr =
          [](const C& v) {
            // effort is a std::uint8_t that std::to_string receives promoted to int, so effort 3
            // prints as Some(3) rather than as a character.
            std::string effort = v.effort ? "Some(" + std::to_string(*v.effort) + ")" : "None";
            return "SkillMetadata(name=" + json::quote_text(v.name) + ", effort=" + effort +
                   ", est_tokens=" + std::to_string(v.estimated_tokens) + ")";
          },
      // The grants are the host's objects and may refer back to this one.
      .traverse =
          [](const C& v, visitproc visit, void* arg) {
            // Reports each grant to Python's cyclic collector so a cycle through the grants can be
            // found; Py_VISIT returns early on any nonzero result of visit.
            for (const Ref& grant : v.capability_grants) Py_VISIT(grant.get());
            return 0;
          },
      .clear =
          [](C& v) {
            // Swapping first empties capability_grants before any grant is released at the end of
            // this lambda, so code run by that release that reaches back into this object finds an
            // empty vector rather than a half-cleared one.
            std::vector<Ref> dropped;
            dropped.swap(v.capability_grants);
          },
  };
  return spec;
}

}  // namespace tc::py
