// RecordChainError: the error of canonical writing, record reading and chain checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace tc::wire {

struct RecordChainError {
  enum class Kind : std::uint8_t { NotCanonical, ChainBroken, DigestMismatch };
  Kind kind = Kind::NotCanonical;
  std::string message;

  static RecordChainError not_canonical(std::string m) { return {Kind::NotCanonical, std::move(m)}; }
  static RecordChainError chain_broken(std::string m) { return {Kind::ChainBroken, std::move(m)}; }
  static RecordChainError digest_mismatch(std::string m) { return {Kind::DigestMismatch, std::move(m)}; }

  // Text form: the message alone.
  const std::string& to_string() const { return message; }
  // Debug form: the variant name and the quoted message, e.g. ChainBroken("...").
  std::string debug_string() const {
    static constexpr std::string_view names[] = {"NotCanonical", "ChainBroken", "DigestMismatch"};
    return std::string(names[static_cast<std::size_t>(kind)]) + "(" + json::quote_text(message) + ")";
  }
  friend bool operator==(const RecordChainError&, const RecordChainError&) = default;
};

}  // namespace tc::wire
