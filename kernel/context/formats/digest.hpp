// Content digests as the context documents hold them: "sha256:" and 64 lower-case hex
// digits, read through the strict content-digest rule ("invalid content digest: {}").
#pragma once

#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::context {

using wire::ContentDigest;

}  // namespace tc::context
