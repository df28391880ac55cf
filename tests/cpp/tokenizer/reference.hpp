// Reference token ids from the npm `tiktoken` package, produced at test time by a node script
// (tokenizer/reference/reference_ids.cjs) against the package installed in the build cache.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tokenizer/cl100k.hpp"
#include "source_paths.hpp"

namespace tc::tokenizer::testing {

// Why reference ids cannot be had on this machine, or empty when they can.
inline std::string reference_unavailable() {
  if (*source_paths::tokenizer_node() && *source_paths::tokenizer_tiktoken_prefix()) return {};
  return "node/npm not found when the build was configured: no reference ids from the npm "
         "tiktoken package; install npm (scripts/ensure-deps.sh) and re-run cmake";
}

// Encodes every text with the reference encoder. nullopt (after a test failure is recorded)
// when the script fails.
inline std::optional<std::vector<std::vector<Token>>> reference_ids(const std::vector<std::string>& texts) {
  if (!reference_unavailable().empty()) return std::nullopt;
  const std::string dir = ::testing::TempDir();
  const std::string tag = std::to_string(reinterpret_cast<std::uintptr_t>(&texts)) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string in = dir + "/tc_reference_in_" + tag, out = dir + "/tc_reference_out_" + tag;
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    for (const auto& t : texts) {
      const std::uint32_t n = static_cast<std::uint32_t>(t.size());
      f.write(reinterpret_cast<const char*>(&n), 4);
      f.write(t.data(), static_cast<std::streamsize>(t.size()));
    }
  }
  const std::string cmd = std::string("'") + source_paths::tokenizer_node() + "' '" +
                          source_paths::tokenizer_reference_script() + "' '" +
                          source_paths::tokenizer_tiktoken_prefix() + "' '" + in + "' '" + out + "'";
  const int rc = std::system(cmd.c_str());
  std::remove(in.c_str());
  if (rc != 0) {
    ADD_FAILURE() << "the reference script failed (" << rc << "): " << cmd;
    return std::nullopt;
  }
  std::ifstream f(out, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  std::vector<std::vector<Token>> ids;
  std::size_t at = 0;
  while (at + 4 <= data.size() && ids.size() < texts.size()) {
    std::uint32_t n;
    std::memcpy(&n, data.data() + at, 4);
    at += 4;
    if (data.size() - at < std::size_t(n) * 4) break;
    std::vector<Token> v(n);
    if (n) std::memcpy(v.data(), data.data() + at, std::size_t(n) * 4);
    at += std::size_t(n) * 4;
    ids.push_back(std::move(v));
  }
  if (ids.size() != texts.size() || at != data.size()) {
    ADD_FAILURE() << "the reference script's output is malformed";
    return std::nullopt;
  }
  return ids;
}

}  // namespace tc::tokenizer::testing
