// Arbitrary text as a dispatch request and as a verification request: neither call fails
// other than by a refusal text, and a request that prepares has an answer that verifies
// against its own effect.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "context/dispatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tc::context::verify_context_dispatch_json(text);
  auto answer = tc::context::prepare_context_dispatch_json(text);
  if (!answer) return 0;
  auto request = tc::context::read_context_dispatch_request_text(text);
  if (!request) std::abort();
  tc::json::CompactWriter w;
  w.begin_object();
  w.key("effect");
  w.begin_object();
  tc::context::write_call_provider_effect_json(w, request->effect);
  w.end_object();
  w.key("preparation");
  w.raw(*answer);
  w.end_object();
  auto verified = tc::context::verify_context_dispatch_json(w.take());
  if (!verified || *verified != "true") std::abort();
  return 0;
}
