// A resolved configuration held once and shared: copies of the holder share one immutable
// value, so handing the configuration to every step, or keeping it in several places,
// copies a pointer instead of the whole document. Assigning a value stores a new shared
// copy of it; the shared value itself is never edited.
#pragma once

#include <memory>
#include <utility>

#include "runtime/kernel/wire/config/types.hpp"
#include "util/invariant.hpp"

namespace tc::config {

class SharedConfig {
 public:
  SharedConfig() = default;
  SharedConfig(const ResolvedOperationConfig& config)  // NOLINT: a value converts implicitly
      : value_(std::make_shared<const ResolvedOperationConfig>(config)) {}
  SharedConfig(ResolvedOperationConfig&& config)  // NOLINT
      : value_(std::make_shared<const ResolvedOperationConfig>(std::move(config))) {}
  SharedConfig(std::shared_ptr<const ResolvedOperationConfig> shared) : value_(std::move(shared)) {}  // NOLINT

  explicit operator bool() const { return value_ != nullptr; }
  bool has_value() const { return value_ != nullptr; }
  const ResolvedOperationConfig& operator*() const { return get_ref(); }
  const ResolvedOperationConfig* operator->() const { return &get_ref(); }
  // The configuration, for callers that take it by reference.
  operator const ResolvedOperationConfig&() const { return get_ref(); }  // NOLINT
  const ResolvedOperationConfig* get() const { return value_.get(); }
  const std::shared_ptr<const ResolvedOperationConfig>& shared() const { return value_; }

 private:
  const ResolvedOperationConfig& get_ref() const {
    TC_INVARIANT(value_ != nullptr, "a shared configuration is read only once it holds one");
    return *value_;
  }
  std::shared_ptr<const ResolvedOperationConfig> value_;
};

}  // namespace tc::config
