/*
 * Saves and restores whole-driver copies. RestoreSlot keeps `filled_` apart from its storage, so
 * an emptied slot keeps its copy for reuse while install refuses to use it.
 */
#include "runtime/kernel/wire/transaction/restore_point.hpp"

#include "util/invariant.hpp"

namespace tc::transaction {

RestorePoint capture_restore_point(const driver::CanonicalDriver& driver) { return RestorePoint{driver}; }

void install_restore_point(driver::CanonicalDriver& driver, RestorePoint point) { driver = std::move(point.driver); }

void RestoreSlot::fill(const driver::CanonicalDriver& driver) {
  // Assigns into the earlier copy when one exists; only the first fill builds a new one.
  if (storage_) storage_->driver = driver;
  else storage_.emplace(capture_restore_point(driver));
  filled_ = true;
}

void RestoreSlot::install(driver::CanonicalDriver& driver) {
  TC_INVARIANT(filled_ && storage_, "only a held restore point is installed");
  driver = std::move(storage_->driver);
  // The storage now holds a moved-from driver, so only a new fill may make the slot installable
  // again.
  filled_ = false;
}

}  // namespace tc::transaction
