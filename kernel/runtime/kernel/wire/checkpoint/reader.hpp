// Reading stored checkpoint bytes: UTF-8, one JSON document (object or array form, a
// repeated key keeping its last value), the eleven members with their readers, then every
// claim the checkpoint makes checked. What comes back can be trusted as sealed. Content
// digests are read in lower-case hex only (wire::LowerCaseContentDigests): one with an
// upper-case digit is a member reader's refusal, malformed.
#pragma once

#include <string>
#include <string_view>

#include "runtime/kernel/wire/checkpoint/claims.hpp"

namespace tc::checkpoint {

// A decoding error of checkpoint bytes (syntax or a member reader), classified by its text:
// one holding "kernel checkpoint rejected (checkpoint_incompatible)" is incompatible, any
// other holding "kernel checkpoint rejected" corrupted, both unchanged; one holding both
// "wire scalar rejected" and "ABI revision" is incompatible, unchanged; anything else is
// malformed, "checkpoint does not decode: {}".
CheckpointError map_checkpoint_decode_error(std::string text);

// The document's members, with no claim checked yet.
Result<CheckpointProjection, CheckpointError> decode_checkpoint_projection(std::string_view bytes);

// Decodes, then checks every claim.
Result<CheckpointProjection, CheckpointError> read_checkpoint_projection(std::string_view bytes);

}  // namespace tc::checkpoint
