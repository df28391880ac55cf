// RuntimeSignal and SignalRouter: the kernel's signal queue for a Python host, outside any
// operation. A RuntimeSignal holds its values as the host gave them; ingesting one converts
// them into the queue's signal record, and `next` converts a popped record back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "binding/class.hpp"
#include "scheduler/signals/queue.hpp"

namespace tc::py {

struct RuntimeSignal {
  std::string id;
  std::string source;
  std::string signal_type = "event";
  std::string urgency;
  std::string summary;
  std::string payload = "null";
  std::optional<std::string> dedupe_key;
  std::optional<std::string> recipient;
  std::optional<double> deadline_ms;
  std::optional<std::string> coalesce_key;
  std::uint32_t coalesced_count = 1;
  double timestamp_ms = 0.0;

  static const ClassSpec<RuntimeSignal>& py_class();
};

struct SignalRouter {
  std::uint64_t max_queue_size = 0;
  std::unique_ptr<sched::SignalQueue> queue;

  static const ClassSpec<SignalRouter>& py_class();
};

// The conversions between the Python values and the queue's record.
tc::RuntimeSignal signal_record(const RuntimeSignal& signal);
RuntimeSignal python_signal(const tc::RuntimeSignal& record);
// A float time as the queue's u64: the fraction cut off, negative and NaN 0, 2^64 and
// above the maximum.
std::uint64_t time_from_float(double ms);

}  // namespace tc::py
