/*
 * Implements the Python classes RuntimeSignal and SignalRouter over the scheduler's signal queue.
 * Host strings are mapped to queue enums when a signal is ingested, and a popped record is turned
 * back into strings through the name tables. A router creates its queue once, in finish_router,
 * and its methods forward ingest, pop, depth and dedupe clearing to that queue.
 */
#include "module/signals.hpp"

#include <cmath>
#include <limits>

#include "binding/function.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tc::py {

namespace {

// This is the nesting limit handed to the payload parser in signal_record.
constexpr unsigned kPayloadMaxDepth = 127;

constexpr const char* kIngestDoc =
    "Ingest a signal. Returns disposition string:\n"
    "\"ignore\" | \"observe\" | \"queue\" | \"run\" | \"interrupt\" | \"interrupt_now\" | \"dropped\"";

// An unknown source name becomes Custom without an error; type_from and urgency_from likewise fall
// back to Event and Normal.
SignalSource source_from(const std::string& s) {
  if (s == "cron") return SignalSource::Cron;
  if (s == "gateway") return SignalSource::Gateway;
  if (s == "heartbeat") return SignalSource::Heartbeat;
  return SignalSource::Custom;
}

SignalType type_from(const std::string& s) {
  if (s == "job") return SignalType::Job;
  if (s == "alert") return SignalType::Alert;
  return SignalType::Event;
}

SignalUrgency urgency_from(const std::string& s) {
  if (s == "low") return SignalUrgency::Low;
  if (s == "high") return SignalUrgency::High;
  if (s == "critical") return SignalUrgency::Critical;
  return SignalUrgency::Normal;
}

// Matching is exact and case-sensitive; any other text gives nullopt, which ingest turns into a
// ValueError.
std::optional<std::uint8_t> lifecycle_from(const std::string& s) {
  if (s == "ready") return std::uint8_t{11};
  if (s == "running") return std::uint8_t{12};
  if (s == "suspended") return std::uint8_t{13};
  if (s == "done") return std::uint8_t{0};
  return std::nullopt;
}

// Runs when a RuntimeSignal is built. It gives the signal a fresh UUID v4 id, and a failure to
// make one raises a panic. A coalesced count of 0 is stored as 1.
PyStatus finish_signal(RuntimeSignal& s) {
  auto id = new_uuid_v4_text();
  if (!id) {
    raise_panic(id.error().c_str());
    return error_set();
  }
  s.id = std::move(id).value();
  if (s.coalesced_count == 0) s.coalesced_count = 1;
  return tc::Ok{};
}

PyStatus finish_router(SignalRouter& r) {
  // The queue's size comes from max_queue_size. Every router method dereferences this pointer, so
  // it relies on finish having run.
  r.queue = std::make_unique<sched::SignalQueue>(sched::new_signal_queue(r.max_queue_size, std::nullopt, false));
  return tc::Ok{};
}

PyResult<std::string> ingest(SignalRouter& router, RuntimeSignal signal, std::string lifecycle) {
  std::optional<std::uint8_t> code = lifecycle_from(lifecycle);
  if (!code) {
    // For example, lifecycle "Ready" is refused with this message, and nothing reaches the queue.
    return raise(PyExc_ValueError, "invalid task lifecycle " + lifecycle + "; expected ready|running|suspended|done");
  }
  // The signal is converted anew on each call. The disposition comes back as one of the names
  // listed in kIngestDoc.
  sched::SignalDisposition d = sched::ingest_signal(*router.queue, signal_record(signal), *code);
  return std::string(sched::signal_disposition_name(d));
}

PyResult<std::optional<RuntimeSignal>> next(SignalRouter& router) {
  std::optional<sched::QueuedSignal> popped = sched::pop_signal(*router.queue);
  // An empty queue gives None, not an error.
  if (!popped) return std::optional<RuntimeSignal>();
  return std::optional<RuntimeSignal>(python_signal(popped->signal));
}

PyResult<std::uint64_t> depth(const SignalRouter& router) { return static_cast<std::uint64_t>(router.queue->depth()); }

PyResult<tc::Ok> clear_dedup(SignalRouter& router) {
  sched::clear_signal_dedupe(*router.queue);
  return tc::Ok{};
}

}  // namespace

std::uint64_t time_from_float(double ms) {
  // Negative values and NaN give 0; 1234.9 gives 1234.
  if (std::isnan(ms) || ms <= 0) return 0;
  // Values of 2^64 and above saturate; every double below 2^64 fits in the cast that follows.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

tc::RuntimeSignal signal_record(const RuntimeSignal& s) {
  tc::RuntimeSignal r;
  r.id = s.id;
  r.source = source_from(s.source);
  r.signal_type = type_from(s.signal_type);
  r.urgency = urgency_from(s.urgency);
  r.plain.summary = s.summary;
  // Text that is not one JSON document, or nests 128 levels or more, is null.
  auto payload = json::parse_value_text(s.payload, kPayloadMaxDepth);
  // If parsing fails, the record keeps its default payload.
  if (payload) r.plain.payload = std::move(payload).value();
  r.plain.dedupe_key = s.dedupe_key;
  // A missing deadline stays unset in the record, not 0.
  if (s.deadline_ms) r.plain.deadline_ms = time_from_float(*s.deadline_ms);
  r.plain.coalesce_key = s.coalesce_key;
  r.plain.coalesced_count = s.coalesced_count == 0 ? 1 : s.coalesced_count;
  r.plain.recipient = s.recipient;
  r.plain.timestamp_ms = time_from_float(s.timestamp_ms);
  return r;
}

RuntimeSignal python_signal(const tc::RuntimeSignal& r) {
  RuntimeSignal s;
  s.id = r.id;
  // The enum value indexes a name table, so an unrecognized source such as "webhook" comes back as
  // Custom's table name, not as the host's text.
  s.source = std::string(kSignalSourceNames[static_cast<std::size_t>(r.source)]);
  s.signal_type = std::string(kSignalTypeNames[static_cast<std::size_t>(r.signal_type)]);
  s.urgency = std::string(kSignalUrgencyNames[static_cast<std::size_t>(r.urgency)]);
  s.summary = r.plain.summary;
  // The payload is rewritten from the parsed value, so the spacing of the host's original text is
  // not kept.
  s.payload = json::to_compact_json(r.plain.payload);
  s.dedupe_key = r.plain.dedupe_key;
  s.recipient = r.plain.recipient;
  if (r.plain.deadline_ms) s.deadline_ms = static_cast<double>(*r.plain.deadline_ms);
  s.coalesce_key = r.plain.coalesce_key;
  s.coalesced_count = r.plain.coalesced_count;
  // The integer millisecond value comes back as a double, so a fraction the host passed in is gone
  // after the round trip.
  s.timestamp_ms = static_cast<double>(r.plain.timestamp_ms);
  return s;
}

const ClassSpec<RuntimeSignal>& RuntimeSignal::py_class() {
  using C = RuntimeSignal;
  // Built once, on the first call, and shared by every later call.
  static const ClassSpec<C> spec{
      .name = "RuntimeSignal",
      .signature = "(source, urgency, summary, signal_type=\"event\", payload=\"null\", dedupe_key=None, "
                   "timestamp_ms=0.0, recipient=None, deadline_ms=None, coalesce_key=None, coalesced_count=1)",
      .fields =
          {
              field<&C::id>("id"),
              field<&C::source>("source"),
              field<&C::signal_type>("signal_type"),
              field<&C::urgency>("urgency"),
              field<&C::summary>("summary"),
              field<&C::payload>("payload"),
              field<&C::dedupe_key>("dedupe_key"),
              field<&C::recipient>("recipient"),
              field<&C::deadline_ms>("deadline_ms"),
              field<&C::coalesce_key>("coalesce_key"),
              field<&C::coalesced_count>("coalesced_count"),
              field<&C::timestamp_ms>("timestamp_ms"),
          },
      .repr =
          [](const C& v) {
            // The repr shows only urgency and summary, quoted by json::quote_text.
            return "RuntimeSignal(urgency=" + json::quote_text(v.urgency) + ", summary=" + json::quote_text(v.summary) +
                   ")";
          },
      .finish = &finish_signal,
  };
  return spec;
}

const ClassSpec<SignalRouter>& SignalRouter::py_class() {
  using C = SignalRouter;
  // max_queue_size is hidden, and the methods act only through the queue built at finish.
  static const ClassSpec<C> spec{
      .name = "SignalRouter",
      .signature = "(max_queue_size)",
      .fields = {field<&C::max_queue_size>("max_queue_size", {.hidden = true})},
      .methods =
          {
              method<"ingest", "(signal, lifecycle)", &ingest>(kIngestDoc),
              method<"next", "()", &next>("Pull the next queued signal (highest priority first)."),
              method<"depth", "()", &depth>(),
              method<"clear_dedup", "()", &clear_dedup>(),
          },
      .finish = &finish_router,
  };
  return spec;
}

}  // namespace tc::py
