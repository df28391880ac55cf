// Ppm, the fixed-point ratio of every policy (0..1000000 parts per million, written as a
// plain JSON integer), and ObservationFloat, a finite float reported by the host (written
// as a JSON number).
//
// Members of these types read and write through json::Codec; plain std::uint32_t ppm
// members can use `.read_with(read_ppm_member)`.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

#include "json/error.hpp"
#include "json/record.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::wire {

inline constexpr std::uint32_t kPpmOne = 1000000;
inline constexpr std::string_view kPpmExpecting = "an integer number of parts-per-million in [0, 1000000]";
inline constexpr std::string_view kObservationFloatExpecting = "a finite JSON number";

struct Ppm {
  std::uint32_t value = 0;
  friend auto operator<=>(const Ppm&, const Ppm&) = default;
};

// Refuses a value above 1000000 ("ratio {} ppm exceeds 1.0 (1000000 ppm)").
Result<Ppm, WireScalarError> make_ppm(std::uint32_t n);

Status<json::Error> read_ppm_member(json::Source& s, std::uint32_t& out);
json::Read<Ppm> read_ppm(const json::Json& content);
json::Read<Ppm> read_ppm_value(const json::Json& value);

struct ObservationFloat {
  double value = 0.0;
  friend auto operator<=>(const ObservationFloat&, const ObservationFloat&) = default;
};

// Refuses an infinite or not-a-number value ("observation float must be finite, got inf").
Result<ObservationFloat, WireScalarError> make_observation_float(double d);

Status<json::Error> read_observation_float_member(json::Source& s, double& out);
json::Read<ObservationFloat> read_observation_float(const json::Json& content);
json::Read<ObservationFloat> read_observation_float_value(const json::Json& value);

}  // namespace tc::wire

template <>
struct tc::json::Codec<tc::wire::Ppm> {
  static constexpr std::string_view expecting = tc::wire::kPpmExpecting;
  static Status<Error> read(Source& s, tc::wire::Ppm& out) { return tc::wire::read_ppm_member(s, out.value); }
  static Json to_value(const tc::wire::Ppm& v) { return Json::u64(v.value); }
  static void write(CompactWriter& w, const tc::wire::Ppm& v) { w.u64(v.value); }
};

template <>
struct tc::json::Codec<tc::wire::ObservationFloat> {
  static constexpr std::string_view expecting = tc::wire::kObservationFloatExpecting;
  static Status<Error> read(Source& s, tc::wire::ObservationFloat& out) {
    return tc::wire::read_observation_float_member(s, out.value);
  }
  static Json to_value(const tc::wire::ObservationFloat& v) { return Json::f64(v.value); }
  static void write(CompactWriter& w, const tc::wire::ObservationFloat& v) { w.f64(v.value); }
};
