// The digest of bytes a writer produces piece by piece, hashed as they are written (the
// record digest is taken this way, without building the record's text or a value of it).
#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/kernel/wire/record/record_chain_error.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "util/result.hpp"

namespace tc::json {
class BlockOutput;
}  // namespace tc::json

namespace tc::wire {

// The digest of the bytes `write` hands to the block output, on the calling thread's
// SHA-256 context (digests do not nest); `bytes`, when given, receives their number.
using BlockWriter = void (*)(json::BlockOutput& out, const void* context);
Digest digest_of_written(BlockWriter write, const void* context, std::uint64_t* bytes = nullptr);

// The digest of what `write(out)` writes, for a writer that may refuse (returns
// Status<RecordChainError>): its first refusal instead of a digest.
template <class Write>
Result<Digest, RecordChainError> digest_of_written_or_refusal(const Write& write) {
  struct Context {
    const Write* write;
    std::optional<RecordChainError> refused;
  } context{&write, std::nullopt};
  Digest digest = digest_of_written(
      [](json::BlockOutput& out, const void* c) {
        auto* w = static_cast<Context*>(const_cast<void*>(c));
        if (auto written = (*w->write)(out); !written) w->refused = std::move(written).error();
      },
      &context);
  if (context.refused) return Err{std::move(*context.refused)};
  return digest;
}

// The digest of `first` followed by `second`: a text with a piece cut out of it (a stored
// record's body is its bytes without the record_digest member).
Digest compute_digest(std::string_view first, std::string_view second);

// A SHA-256 computation fed piece by piece, which its holder may keep and copy: the digests
// resumed from a hashed prefix keep one per mark (the payload handle list one per chunk). The
// library's block state is held in place, so a copy is a copy of these bytes.
class Sha256State {
 public:
  Sha256State();

  void update(std::string_view bytes);
  // "sha256:" and the hex of the hash; the state is spent.
  std::string finish();

 private:
  // The size and alignment of the library's SHA256_CTX (checked where it is used).
  static constexpr std::size_t kContextBytes = 112;
  alignas(8) unsigned char context_[kContextBytes];
};

}  // namespace tc::wire
