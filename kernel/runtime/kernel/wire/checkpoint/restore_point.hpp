// The restore point of a prepare: an exact copy of the whole driver (its semantic kernel,
// ledgers, held plan and poisoning), taken just before the step is planned and put back
// when the prepared input is withdrawn or the prepare ends without a candidate. The copy
// shares the driver's immutable parts, so putting it back cannot fail and reproduces every
// member, including those the logical state does not carry.
#pragma once

#include "runtime/kernel/wire/driver/canonical_driver.hpp"

namespace tc::runtime {

struct RestorePoint {
  driver::CanonicalDriver driver;
};

// A copy of the driver as it stands. Never fails.
RestorePoint capture_restore_point(const driver::CanonicalDriver& driver);

// Replaces the whole driver with the restore point's, consuming it. Never fails.
void install_restore_point(driver::CanonicalDriver& driver, RestorePoint point);

}  // namespace tc::runtime
