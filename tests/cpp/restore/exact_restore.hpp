// Restore as an exact inverse: a runtime restored from the checkpoint of a live runtime
// (with no later records) holds a driver equal to the live one, and shows the host the same
// views. The drivers' == decides; when they differ, a member-by-member walk names the
// members of the driver, the kernel and the context manager that differ, for the message
// (it goes through their member tables, so it names every member they declare).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/kernel/wire/record/kernel_fault.hpp"

namespace tc::driver {
struct CanonicalDriver;
}
namespace tc::transaction {
struct CanonicalRuntime;
}

namespace tc::exact_restore {

// A fault as "code: message". (This header serves the fuzz targets too, which have no gtest
// and so no test host.)
inline std::string fault_line(const wire::KernelFault& f) { return std::string(wire::fault_code_name(f.code)) + ": " + f.message; }

// The differing members of two drivers, outermost first. Drivers that differ only in a
// member the walk does not name yet get one line saying so.
std::vector<std::string> driver_differences(const driver::CanonicalDriver& live, const driver::CanonicalDriver& restored);

// What the host reads of a runtime: the projection, the pending effects, the lifecycle and
// the terminal, as text.
struct HostViews {
  std::string projection;
  std::string pending_effects;
  std::string lifecycle;
  std::string terminal;
  friend bool operator==(const HostViews&, const HostViews&) = default;
};

HostViews host_views(const transaction::CanonicalRuntime& runtime);

// Restores `restored` from the checkpoint of the live runtime at its head, with no later
// records; the refusal's text when there is none.
std::optional<std::string> restore_alone(const transaction::CanonicalRuntime& live, transaction::CanonicalRuntime& restored);

// The views that differ, one per line.
std::vector<std::string> view_differences(const transaction::CanonicalRuntime& live,
                                          const transaction::CanonicalRuntime& restored);

// The differences between the live runtime and one restored from its checkpoint alone, one
// per line: the driver's differing members, then the views. Empty when the restore is exact.
std::vector<std::string> restore_differences(const transaction::CanonicalRuntime& live);

// The driver's differences as one text ("" when the drivers are equal). A difference the
// member walk does not name is still reported, from the drivers' ==.
std::string driver_difference_text(const driver::CanonicalDriver& live, const driver::CanonicalDriver& restored);

// restore_differences as one text ("" when the restore is exact).
std::string restore_difference_text(const transaction::CanonicalRuntime& live);

}  // namespace tc::exact_restore
