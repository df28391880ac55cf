// read_object returns a registered object's descriptor; page_in asks the host to load a
// stored payload back (a load_payload effect) and keeps the load pending until resolved.
#include <algorithm>

#include "json/record.hpp"
#include "runtime/kernel/wire/driver/syscall/kinds.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/local_ipc.hpp"

namespace tc::syscall {

namespace {

constexpr std::string_view kReadObjectOperation = "read_object";
constexpr std::string_view kReadResultOperation = "read_result";

// A caller that is not a known task reads with no capabilities. The static empty vector lets the
// function return a reference in both cases.
const std::vector<Capability>& caller_capabilities(const sched::SemanticKernel& kernel, const std::string& caller) {
  static const std::vector<Capability> kNone;
  const sched::TaskControlBlock* task = sched::find_task(kernel.tasks.tasks, caller);
  return task ? task->plain.capabilities : kNone;
}

// The owner may always read its own object. Anyone else needs a capability that can_read_object
// accepts at the current turn.
bool may_read(const sched::SemanticKernel& kernel, const std::string& caller, const sched::ObjectDescriptor& object) {
  return object.owner == caller || sched::can_read_object(caller_capabilities(kernel, caller), object, kernel.plain.turn);
}

}  // namespace

// Answers in the acknowledgement with the registered descriptor as compact JSON. No effect is
// minted and no payload body is read.
SyscallResult execute_read_object(SyscallCall& call, const input::ReadObjectRequest& request) {
  sched::SemanticKernel* kernel = call.state.kernel;
  if (!kernel) return no_kernel_fault();
  auto it = kernel->tasks.objects.find(request.object_id);
  // The id is turned into text once and used by both rejection messages.
  const std::string id = std::to_string(request.object_id);
  if (it == kernel->tasks.objects.end()) return reject("object " + id + " is not registered", kReadObjectOperation);
  if (!may_read(*kernel, call.caller, it->second)) {
    return reject("caller " + call.caller + " has no read capability for object " + id, kReadObjectOperation);
  }
  SyscallOutcome outcome;
  outcome.acknowledgement = json::to_compact(it->second);
  return outcome;
}

// Worked: with tail hard bytes 100000, the record input is (100000 - 2048) / 4 * 3 = 73464. If
// max_input_bytes is 1000000, the tail binds, and the body limit is (73464 - 4096) / 6 = 11561
// bytes. A tail at or under the 2048-byte frame gives 0, so nothing can load.
LoadableBody loadable_body(std::uint64_t max_input_bytes, std::uint64_t tail_hard_bytes) {
  // Base64 is written in whole groups of four, so the canonical input a record carries is a
  // whole number of groups of three.
  const std::uint64_t record_input =
      tail_hard_bytes > kRecordFrameBytes ? (tail_hard_bytes - kRecordFrameBytes) / 4 * 3 : 0;
  // The limit is chosen from the two raw bounds first; the byte count is filled in below.
  LoadableBody bound = record_input < max_input_bytes
                           ? LoadableBody{0, "recovery_policy.tail_bounds.hard_bytes", tail_hard_bytes}
                           : LoadableBody{0, "kernel_limits.max_input_bytes", max_input_bytes};
  const std::uint64_t input = std::min(record_input, max_input_bytes);
  // Integer division rounds down, so even a worst-case escaped answer stays within the chosen
  // input.
  bound.bytes = input > kLoadAnswerOverheadBytes ? (input - kLoadAnswerOverheadBytes) / 6 : 0;
  return bound;
}

// Checks run from read authority, to handle reachability, residency, size, the locator, host
// support, and finally the pending load. Only after all of them pass is the load stored, keyed by
// the minted effect's id.
SyscallResult execute_page_in(SyscallCall& call, const input::PageInRequest& request) {
  sched::SemanticKernel* kernel = call.state.kernel;
  if (!kernel) return no_kernel_fault();
  context::ContextManager& context = kernel->context;
  const std::string& handle_id = request.handle_id.text();

  // A payload shared as another task's object needs read capability on that object.
  if (auto shared = sched::resolve_payload_handle(context.handles.items(), handle_id)) {
    auto object = kernel->tasks.objects.find(shared->id);
    if (object != kernel->tasks.objects.end() && !may_read(*kernel, call.caller, object->second)) {
      return reject("caller " + call.caller + " has no read capability for shared object " + std::to_string(shared->id),
                    kReadResultOperation);
    }
  }
  // The handle must be in this operation's table under its source id; resolving as a shared
  // payload above is not enough.
  const context::PayloadHandle* handle = context::find_handle_by_source(context.handles, handle_id);
  if (!handle) {
    return reject("handle " + handle_id +
                      " is not reachable in this operation's handle table; a page-in addresses only what the caller "
                      "already holds",
                  kReadResultOperation);
  }
  const std::string* payload_ref = nullptr;
  const std::string* digest = nullptr;
  std::optional<std::uint64_t> original_size;
  // Only external and paged-out residencies name a store locator. Any other residency leaves
  // payload_ref null and is rejected below, as is an empty locator.
  if (const auto* ext = std::get_if<context::ExternalPayload>(&handle->residency)) {
    payload_ref = &ext->payload_ref;
    digest = &ext->digest;
    original_size = ext->original_size;
  } else if (const auto* paged = std::get_if<context::PagedOutPayload>(&handle->residency)) {
    payload_ref = &paged->payload_ref;
    digest = &paged->digest;
    original_size = paged->original_size;
  }
  if (!payload_ref || payload_ref->empty()) {
    return reject("handle " + handle_id + " is " + std::string(context::payload_residency_name(handle->residency)) +
                      " — its body is held by this kernel, not by the payload store, so there is nothing to page in",
                  kReadResultOperation);
  }
  // The kernel asks only for a body whose answer it can take: six bytes a byte (the worst
  // escaping) and the rest of the answer must fit the input limit, and its record the
  // journal tail's hard limit.
  const LoadableBody largest = loadable_body(call.step.config->kernel_limits.max_input_bytes,
                                             call.step.config->recovery_policy.tail_bounds.hard_bytes);
  // An unknown original size skips this check.
  if (original_size && *original_size > largest.bytes) {
    return reject("handle " + handle_id + " holds " + std::to_string(*original_size) +
                      " bytes; the largest body this operation can load is " + std::to_string(largest.bytes) +
                      " bytes (" + std::string(largest.limit) + " " + std::to_string(largest.limit_value) + ")",
                  kReadResultOperation);
  }
  // A locator that fails to parse comes from the handle table, not from the request, so it faults
  // with MalformedEnvelope instead of being rejected.
  auto ref = wire::parse_payload_ref(*payload_ref);
  if (!ref) {
    return sched::make_fault(wire::FaultCode::MalformedEnvelope,
                             "handle " + handle_id + " records an unusable payload locator: " + ref.error().message);
  }
  if (!sched::host_supports(call.step, HostEffectKind::LoadPayload)) {
    return sched::unsupported_effect_fault(HostEffectKind::LoadPayload);
  }
  // At most one load is pending per operation. This is checked after parsing, so a bad locator
  // faults even while another load is pending.
  if (!context.pending_payload_loads.empty()) return effect_already_pending(HostEffectKind::LoadPayload, kReadResultOperation);

  // The pending entry keeps the handle id, the digest and the expected size under the effect id.
  context::PendingPayloadLoad pending{handle_id, *digest, original_size};
  // Minting advances the step's shared counter. A failed mint returns before any pending entry is
  // stored.
  auto minted = mint_syscall_effect(call.step, effect::EffectKind{effect::LoadPayloadEffect{request.handle_id, std::move(*ref)}},
                                    call.effect_counter);
  if (!minted) return std::move(minted).error();
  effect::KernelEffect effect = std::move(*minted);
  context.pending_payload_loads[effect.effect_id.text()] = std::move(pending);
  SyscallOutcome outcome;
  outcome.effects.push_back(std::move(effect));
  return outcome;
}

}  // namespace tc::syscall
