// The digest of bytes a writer produces piece by piece, hashed as they are written (the
// record digest is taken this way, without building the record's text or a value of it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::json {
class BlockOutput;
}  // namespace tc::json

namespace tc::wire {

// The digest of the bytes `write` hands to the block output, on the calling thread's
// SHA-256 context (digests do not nest); `bytes`, when given, receives their number.
using BlockWriter = void (*)(json::BlockOutput& out, const void* context);
Digest digest_of_written(BlockWriter write, const void* context, std::uint64_t* bytes = nullptr);

// The digest of `first` followed by `second`: a text with a piece cut out of it (a stored
// record's body is its bytes without the record_digest member).
Digest compute_digest(std::string_view first, std::string_view second);

// A SHA-256 computation its holder keeps and copies, for digests resumed from a hashed
// prefix (the digest of the payload handle list keeps one per chunk). Digests that run to
// their end at once use the thread's own context instead (above).
class Sha256State {
 public:
  Sha256State();
  ~Sha256State();
  Sha256State(const Sha256State& other);
  Sha256State& operator=(const Sha256State&) = delete;
  Sha256State(Sha256State&&) noexcept;
  Sha256State& operator=(Sha256State&&) noexcept;

  void update(std::string_view bytes);
  // "sha256:" and the hex of the hash; the state is spent.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

}  // namespace tc::wire
