#include "runtime/kernel/wire/input/kernel_input.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/input/fields.hpp"

namespace tc {

TC_VARIANT_MEMBERS_DEFINE(KernelInput)

json::Read<WireEnvelope> read_wire_envelope(std::string_view text) { return json::read_text<WireEnvelope>(text); }

json::Read<KernelInput> read_kernel_input(json::TextReader& reader) {
  json::TextSource src(reader);
  KernelInput out;
  if (auto r = json::Codec<KernelInput>::read(src, out); !r) return Err{reader.fix(std::move(r).error())};
  return out;
}

json::Read<std::size_t> identify_kernel_input_kind(json::TextReader& reader) {
  json::TextSource src(reader);
  auto idx = json::Codec<KernelInput>::read_tag(src);
  if (!idx) return Err{reader.fix(std::move(idx).error())};
  return *idx;
}

Status<json::Error> read_resolve_effect(json::Source& s, ResolveEffect& out) {
  return json::Codec<ResolveEffect>::read(s, out);
}
Status<json::Error> read_deliver_external_event(json::Source& s, DeliverExternalEvent& out) {
  return json::Codec<DeliverExternalEvent>::read(s, out);
}
Status<json::Error> read_host_control(json::Source& s, HostControl& out) { return json::Codec<HostControl>::read(s, out); }

json::Read<std::size_t> identify_resolve_effect_field(std::string_view name) {
  return identify_record_field<ResolveEffect>(name);
}

json::Read<std::size_t> identify_host_control_field(std::string_view name) {
  return identify_record_field<HostControl>(name);
}

}  // namespace tc

TC_JSON_RECORD_CODEC(tc::ResolveEffect)
TC_JSON_RECORD_CODEC(tc::DeliverExternalEvent)
TC_JSON_RECORD_CODEC(tc::HostControl)
TC_JSON_UNION_CODEC(tc::KernelInput)
TC_JSON_RECORD_CODEC(tc::WireEnvelope)
