// The restore point of a prepare: an exact copy of the whole driver (its semantic kernel,
// ledgers, held plan and poisoning), taken just before the step is planned and put back
// when the prepared input is withdrawn or the prepare ends without a candidate. The copy
// shares the driver's immutable parts, so putting it back cannot fail and reproduces every
// member, including those the logical state does not carry.
#pragma once

#include <optional>

#include "runtime/kernel/wire/driver/canonical_driver.hpp"

namespace tc::transaction {

struct RestorePoint {
  driver::CanonicalDriver driver;
};

// A copy of the driver as it stands. Never fails.
RestorePoint capture_restore_point(const driver::CanonicalDriver& driver);

// Replaces the whole driver with the restore point's, consuming it. Never fails.
void install_restore_point(driver::CanonicalDriver& driver, RestorePoint point);

// Where a runtime keeps the restore point of its outstanding candidate. Its storage outlives
// the candidate: the next fill assigns the driver into the copy the last one left, reusing
// its allocations, instead of building a fresh copy and destroying the old one; an emptied
// slot's storage is never installed.
class RestoreSlot {
 public:
  // True while a restore point is held.
  explicit operator bool() const { return filled_; }
  // Holds an exact copy of the driver as it stands.
  void fill(const driver::CanonicalDriver& driver);
  // Puts the held copy back as the whole driver and empties the slot. Requires a held copy;
  // never fails.
  void install(driver::CanonicalDriver& driver);
  // Empties the slot (after a commit, or when a restore replaces the runtime's state).
  void reset() { filled_ = false; }

 private:
  std::optional<RestorePoint> storage_;
  bool filled_ = false;
};

}  // namespace tc::transaction
