#include "module/kernel_fault.hpp"

namespace tc::py {

tc::Err<PyErrSet> raise_kernel_fault(const wire::KernelFault& fault) {
  // The fault writer fills a string in memory and cannot fail.
  return raise(PyExc_ValueError, wire::write_kernel_fault_json(fault));
}

}  // namespace tc::py
