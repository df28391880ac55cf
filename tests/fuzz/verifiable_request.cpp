// Arbitrary bytes as a verifiable runtime request, and as one journal entry and one
// session-log line of a verification: a document or an error text, never a crash. An
// answer must be JSON text; an entry counts as unparseable exactly when it yields no hop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "verifiable/evidence.hpp"
#include "verifiable/run.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tc;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  auto answer = verifiable::run_verifiable_command(bytes);
  if (answer && !json::parse_value_text(*answer)) std::abort();

  const verifiable::VerificationResult r = verifiable::verify_checkpoint_evidence({bytes}, {{bytes}}, {}, false);
  std::uint64_t hops = 0;
  for (const auto& segment : r.segments) hops += segment.hops;
  if (hops + r.unparseable_records != 1) std::abort();
  if (*r.session_events + r.unparseable_events != 1) std::abort();
  if (r.cross_checks.size() != 4) std::abort();
  return 0;
}
