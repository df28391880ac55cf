// The syscall member of the logical state: the live configuration with its revision, the
// provider calls still outstanding with the tools each exposed, the tool-call ids that have
// produced a syscall, the memory effects this runtime authored and has not seen resolved,
// the times of the memory writes in the current window, and what the governance pipeline
// keeps between calls. The first seven keys are always written, `governance` only when it
// differs from a new pipeline's; none is required on reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/config/resolved.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "scheduler/member_records.hpp"
#include "types/memory_kind.hpp"
#include "util/special_members.hpp"

namespace tc::state {

struct AuthoredMemoryWriteState {
  wire::EffectId effect_id;
  wire::MemoryBindingId binding_id;
  std::string name;
  MemoryKind kind = MemoryKind::User;
  std::uint32_t size_bytes = 0;
  friend bool operator==(const AuthoredMemoryWriteState&, const AuthoredMemoryWriteState&) = default;
};

struct AuthoredMemoryQueryState {
  wire::EffectId effect_id;
  wire::MemoryBindingId binding_id;
  std::string text;
  std::uint32_t requested_k = 0;
  friend bool operator==(const AuthoredMemoryQueryState&, const AuthoredMemoryQueryState&) = default;
};

// One tool's governance call window: the times of the calls its rate limit counted, oldest
// first (entries older than the window are dropped only when the tool is next judged).
struct GovernanceWindowState {
  std::string tool;
  std::vector<std::uint64_t> calls_ms;  // each a decimal string
  friend bool operator==(const GovernanceWindowState&, const GovernanceWindowState&) = default;
};

// The governance pipeline's own state (its rules come from the live configuration): its
// clock and its call windows, ascending by tool. A new pipeline has clock 0 and no window.
struct GovernanceState {
  std::uint64_t clock_ms = 0;  // a decimal string
  std::vector<GovernanceWindowState> windows;
  friend bool operator==(const GovernanceState&, const GovernanceState&) = default;
};
bool is_genesis_governance(const GovernanceState& state);

struct SyscallState {
  std::optional<std::uint64_t> policy_revision;
  std::optional<config::ResolvedOperationConfig> live_config;
  std::vector<sched::PendingProviderCallState> provider_calls;
  std::vector<std::string> consumed_call_ids;
  std::vector<AuthoredMemoryWriteState> authored_memory_writes;
  std::vector<AuthoredMemoryQueryState> authored_memory_queries;
  std::vector<std::uint64_t> memory_write_window_ms;  // each a decimal string
  GovernanceState governance;
  TC_COPY_RECORD_MEMBERS(SyscallState);
};

json::Json write_syscall_state(const SyscallState& state);
json::Read<SyscallState> read_syscall_state(const json::Json& value);

json::Read<std::vector<sched::PendingProviderCallState>> read_pending_provider_calls_value(const json::Json& value);
json::Read<std::vector<AuthoredMemoryWriteState>> read_authored_memory_writes_value(const json::Json& value);
json::Read<std::vector<AuthoredMemoryQueryState>> read_authored_memory_queries_value(const json::Json& value);
json::Read<std::vector<std::uint64_t>> read_memory_write_window_value(const json::Json& value);

// A list of u64 values each travelling as a decimal string.
Status<json::Error> read_u64_decimal_list(json::Source& s, std::vector<std::uint64_t>& out);
json::Json u64_decimal_list_value(const std::vector<std::uint64_t>& list);
void write_u64_decimal_list(json::CompactWriter& w, const std::vector<std::uint64_t>& list);

}  // namespace tc::state

namespace tc::json {

template <>
struct RecordSpec<tc::state::AuthoredMemoryWriteState> {
  using R = tc::state::AuthoredMemoryWriteState;
  static constexpr std::string_view name = "AuthoredMemoryWriteState";
  static constexpr auto fields = Fields{req("effect_id", &R::effect_id), req("binding_id", &R::binding_id),
                                        req("name", &R::name), req("kind", &R::kind), req("size_bytes", &R::size_bytes)};
};
template <>
struct RecordSpec<tc::state::AuthoredMemoryQueryState> {
  using R = tc::state::AuthoredMemoryQueryState;
  static constexpr std::string_view name = "AuthoredMemoryQueryState";
  static constexpr auto fields = Fields{req("effect_id", &R::effect_id), req("binding_id", &R::binding_id),
                                        req("text", &R::text), req("requested_k", &R::requested_k)};
};
template <>
struct RecordSpec<tc::state::GovernanceWindowState> {
  using R = tc::state::GovernanceWindowState;
  static constexpr std::string_view name = "GovernanceWindowState";
  static constexpr auto fields = Fields{
      req("tool", &R::tool),
      req("calls_ms", &R::calls_ms)
          .read_with(&tc::state::read_u64_decimal_list)
          .write_with(&tc::state::u64_decimal_list_value, &tc::state::write_u64_decimal_list)};
};
template <>
struct RecordSpec<tc::state::GovernanceState> {
  using R = tc::state::GovernanceState;
  static constexpr std::string_view name = "GovernanceState";
  static constexpr auto fields = Fields{tc::config::fields::u64("clock_ms", &R::clock_ms), req("windows", &R::windows)};
};
template <>
struct RecordSpec<tc::state::SyscallState> {
  using R = tc::state::SyscallState;
  static constexpr std::string_view name = "SyscallState";
  static constexpr auto fields = Fields{
      tc::config::fields::opt_u64("policy_revision", &R::policy_revision).always(),
      opt("live_config", &R::live_config).always(),
      def("provider_calls", &R::provider_calls).always(),
      def("consumed_call_ids", &R::consumed_call_ids).always(),
      def("authored_memory_writes", &R::authored_memory_writes).always(),
      def("authored_memory_queries", &R::authored_memory_queries).always(),
      def("memory_write_window_ms", &R::memory_write_window_ms)
          .read_with(&tc::state::read_u64_decimal_list)
          .write_with(&tc::state::u64_decimal_list_value, &tc::state::write_u64_decimal_list)
          .always(),
      def("governance", &R::governance).omit_when(&tc::state::is_genesis_governance)};
};

}  // namespace tc::json
