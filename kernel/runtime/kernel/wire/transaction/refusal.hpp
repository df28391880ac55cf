// A refusal of commit, abort or a checkpoint acknowledgement, apart from the runtime so that
// a caller that only names it does not parse the driver.
#pragma once

#include <variant>

#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "util/variant_members.hpp"

namespace tc::transaction {

using wire::KernelFault;

// A refusal of commit or abort: an argument that fails the branded rules (shown to the host
// as the plain text "wire scalar rejected: {message}") or a kernel fault.
struct TransactionRefusal : std::variant<wire::WireScalarError, KernelFault> {
  using variant::variant;
  TC_VARIANT_MEMBERS(TransactionRefusal);
  const wire::WireScalarError* scalar() const { return std::get_if<wire::WireScalarError>(this); }
  const KernelFault* fault() const { return std::get_if<KernelFault>(this); }
};

}  // namespace tc::transaction
