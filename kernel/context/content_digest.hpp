#pragma once

// A digest text the context code computed itself, as a ContentDigest: its form is known good.

#include <string>
#include <utility>

#include "runtime/kernel/wire/record/digest.hpp"
#include "util/invariant.hpp"

namespace tc::context {

inline wire::ContentDigest as_content_digest(std::string text) {
  auto d = wire::parse_content_digest(std::move(text));
  TC_INVARIANT(d.ok(), "a computed context digest is a content digest");
  return std::move(d).value();
}

}  // namespace tc::context
