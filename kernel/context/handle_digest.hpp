// The digest of a context candidate's runtime inputs without writing every payload handle
// at every provider call. The handles lead the hashed text, and only the chunks of the
// handle table that changed since the last digest (usually the newest one) are written and
// hashed again: the hash state after each full chunk is kept under that chunk's stamp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/partitions.hpp"
#include "json/value.hpp"

namespace tc::context {

// One handle as the runtime inputs carry it: {"id", "kind", "residency", "tokens", "source"?}.
json::Json payload_handle_value(const PayloadHandle& h);

// Digests of [{"handles": [each handle's value]}, rest[0], rest[1], ...] in canonical JSON,
// equal byte for byte to writing that whole value. A cache, not a value: copies start empty.
class HandleListDigest {
 public:
  HandleListDigest();
  ~HandleListDigest();
  HandleListDigest(const HandleListDigest&);
  HandleListDigest& operator=(const HandleListDigest&);
  HandleListDigest(HandleListDigest&&) noexcept;
  HandleListDigest& operator=(HandleListDigest&&) noexcept;

  // The digest text ("sha256:..."), resuming from the last kept state whose chunk and every
  // chunk before it still carry their stamps. None when some value has no canonical form;
  // the caller writes the whole value then to report why.
  std::optional<std::string> digest(const PayloadHandleTable& handles, const json::Json& rest);
  // The same with `rest` given as its canonical text at depth 1 ("[...]").
  std::optional<std::string> digest(const PayloadHandleTable& handles, std::string_view rest_text);

  // Full chunks whose hash state is kept.
  std::size_t kept_states() const { return marks_.size(); }

 private:
  struct Mark;
  std::vector<std::unique_ptr<Mark>> marks_;
};

}  // namespace tc::context
