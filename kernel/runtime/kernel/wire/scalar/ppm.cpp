/*
 * Checks policy ratios as parts-per-million integers and host-reported floats as finite numbers,
 * both through direct constructors and through readers of any json::Source. Each member reader
 * peeks at the type of the next value and switches on it. The accepted type is taken and then
 * range-checked. A refused scalar is consumed and reported under the wire scalar category,
 * positioned by the source's fix. Any other type goes to unexpected_here with the kind's expecting
 * text. The content and value forms go through the json::Codec specializations, which call these
 * member readers.
 */
#include "runtime/kernel/wire/scalar/ppm.hpp"

#include <cmath>

#include "json/float_text.hpp"

namespace tc::wire {

namespace {

// Shared by make_ppm and read_ppm_member, so both refusals carry the same text; it takes a u64 so
// the reader can pass the raw JSON integer.
std::string ppm_over_one(std::uint64_t n) {
  return fill_message("ratio {} ppm exceeds 1.0 ({} ppm)", {std::to_string(n), std::to_string(kPpmOne)});
}

}  // namespace

Result<Ppm, WireScalarError> make_ppm(std::uint32_t n) {
  // The bound is inclusive: 1000000 (a ratio of 1.0) is accepted and 1000001 is refused.
  if (n > kPpmOne) return Err{WireScalarError{ppm_over_one(n)}};
  return Ppm{n};
}

Status<json::Error> read_ppm_member(json::Source& s, std::uint32_t& out) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  switch (t) {
    case json::Type::U64: {
      const std::uint64_t n = s.take_scalar().as_u64();
      // The 32-bit check runs before the 1.0 check, so 5000000000 reports "out of range" rather
      // than exceeding 1.0; the narrowing cast below only ever sees n ≤ 1000000.
      if (n > UINT32_MAX) return Err{s.fix(reject_wire_scalar_fmt("{} ppm is out of range", {std::to_string(n)}))};
      if (n > kPpmOne) return Err{s.fix(reject_wire_scalar(ppm_over_one(n)))};
      out = static_cast<std::uint32_t>(n);
      return Ok{};
    }
    case json::Type::I64:
      return Err{s.fix(reject_wire_scalar_fmt("ppm must not be negative, got {}", {std::to_string(s.take_scalar().as_i64())}))};
    // A float such as 0.5 is refused rather than scaled; the ratio must already be written in ppm,
    // for example 500000.
    case json::Type::F64:
      return Err{s.fix(reject_wire_scalar_fmt("policy ratios are fixed-point parts-per-million integers, got the float {}",
                                              {json::message_float_text(s.take_scalar().as_f64())}))};
    case json::Type::String:
      return Err{s.fix(reject_wire_scalar_fmt("ppm must be a JSON integer, got the string {}",
                                              {json::quote_text(s.take_scalar().as_string())}))};
    case json::Type::Null:
      (void)s.take_scalar();
      return Err{s.fix(reject_wire_scalar("ppm must be a JSON integer, got null"))};
    // Booleans, arrays and objects land here and are not consumed before the error.
    default:
      return Err{json::unexpected_here(s, kPpmExpecting)};
  }
}

json::Read<Ppm> read_ppm(const json::Json& content) { return json::read_content<Ppm>(content); }
json::Read<Ppm> read_ppm_value(const json::Json& value) { return json::read_value<Ppm>(value); }

// std::isfinite refuses both infinities and NaN; zero and negative values pass.
Result<ObservationFloat, WireScalarError> make_observation_float(double d) {
  if (!std::isfinite(d))
    return Err{WireScalarError{fill_message("observation float must be finite, got {}", {json::message_float_text(d)})}};
  return ObservationFloat{d};
}

Status<json::Error> read_observation_float_member(json::Source& s, double& out) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  switch (t) {
    case json::Type::U64:
    case json::Type::I64:
      out = s.take_scalar().number_as_f64();
      return Ok{};
    case json::Type::F64: {
      auto f = make_observation_float(s.take_scalar().as_f64());
      // The constructor's message is reused, so the reader and make_observation_float refuse with
      // the same text, here under the category and positioned.
      if (!f) return Err{s.fix(reject_wire_scalar(f.error().message))};
      out = f->value;
      // -0.0 compares equal to 0, so this turns -0.0 into +0.0 while canonical numbers are active,
      // matching what the canonical text reads back as; otherwise the sign of zero is kept.
      if (out == 0 && json::CanonicalNumbers::active()) out = 0;  // -0.0 reads back from canonical text as 0
      return Ok{};
    }
    case json::Type::String:
      return Err{s.fix(reject_wire_scalar_fmt("observation float must be a JSON number, got the string {}",
                                              {json::quote_text(s.take_scalar().as_string())}))};
    // Unlike the ppm reader, null has no message of its own and lands here with booleans, arrays
    // and objects.
    default:
      return Err{json::unexpected_here(s, kObservationFloatExpecting)};
  }
}

json::Read<ObservationFloat> read_observation_float(const json::Json& content) {
  return json::read_content<ObservationFloat>(content);
}
json::Read<ObservationFloat> read_observation_float_value(const json::Json& value) {
  return json::read_value<ObservationFloat>(value);
}

}  // namespace tc::wire
