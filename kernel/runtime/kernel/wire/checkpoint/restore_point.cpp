/*
 * Copies the driver by value into a restore point, and later moves that copy back over the live
 * driver.
 */
#include "runtime/kernel/wire/checkpoint/restore_point.hpp"

namespace tc::runtime {

RestorePoint capture_restore_point(const driver::CanonicalDriver& driver) { return RestorePoint{driver}; }

void install_restore_point(driver::CanonicalDriver& driver, RestorePoint point) { driver = std::move(point.driver); }

}  // namespace tc::runtime
