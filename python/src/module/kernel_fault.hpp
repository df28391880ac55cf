// A kernel refusal at the Python boundary: ValueError whose single argument is the fault's
// compact JSON {"code","message"}.
#pragma once

#include "binding/errors.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"

namespace tc::py {

tc::Err<PyErrSet> raise_kernel_fault(const wire::KernelFault& fault);

}  // namespace tc::py
