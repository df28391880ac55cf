// The canonical writer and the digests against outside references: Python's json and
// hashlib modules, and journal records whose digests Python computed (cases produced by differential_cases.py beside this file).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "json/reader.hpp"
#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "source_paths.hpp"

namespace tc::wire::differential_test {


namespace {

// Turns each pair of hex digits into one byte. "-" stands for an empty field, because the lines
// are split on whitespace and a field cannot be empty; an odd trailing digit is dropped.
std::string unhex(const std::string& h) {
  if (h == "-") return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// The script's output; nullopt when no interpreter is available. A script that cannot be
// found or fails gives an empty text, which the test reports as a failure.
std::optional<std::string> run_reference(int seed) {
  // The interpreter path is fixed; without it the result is nullopt, so the test skips instead of
  // failing.
  const char* python = "/usr/bin/python3";
  if (!std::filesystem::exists(python)) return std::nullopt;
  const auto script = std::filesystem::path(source_paths::test_dir()) / "cpp/wire/differential_cases.py";
  // The script path is put in single quotes for the shell.
  const std::string cmd = std::string(python) + " '" + script.string() + "' " + std::to_string(seed);
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::string();
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A non-zero exit status discards the output, so the test sees an empty text and reports it.
  return pclose(p) == 0 ? out : std::string();
}

}  // namespace

TEST(Differential, CanonicalTextFloatsAndDigestsAgreeWithPython) {
  for (int seed : {1, 2, 3}) {
    const std::optional<std::string> reference = run_reference(seed);
    if (!reference) GTEST_SKIP() << "no Python interpreter for the reference cases";
    ASSERT_FALSE(reference->empty()) << "differential_cases.py failed or printed nothing";
    const std::string& cases = *reference;
    std::istringstream lines(cases);
    std::string kind, a, b;
    int json_cases = 0, float_cases = 0, digest_cases = 0, record_cases = 0;
    // Holds the last record read, so that each record after the first is checked against its
    // predecessor.
    KernelRecord previous;
    // Each line has a kind letter and two hex fields: input and expected output, or, for "F", the
    // bits of a double and its expected text.
    while (lines >> kind >> a >> b) {
      const std::string input = unhex(a), expected = unhex(b);
      if (kind == "J") {
        auto v = json::parse_value_text(input);
        ASSERT_TRUE(v.ok()) << v.error().to_string() << "\n" << input;
        auto text = canonical_json_text(*v);
        ASSERT_TRUE(text.ok()) << text.error().message;
        EXPECT_EQ(*text, expected) << input;
        ++json_cases;
      } else if (kind == "F") {
        // For "F" the first field is read directly as a 64-bit hex number and its bits are copied
        // into the double, instead of going through unhex.
        std::uint64_t bits = std::stoull(a, nullptr, 16);
        double x;
        std::memcpy(&x, &bits, sizeof x);
        auto text = canonical_json_text(json::Json::f64(x));
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(*text, expected) << a;
        ++float_cases;
      } else if (kind == "D") {
        EXPECT_EQ(format_sha256_tag(input), "sha256:" + b) << input.size() << " bytes";
        EXPECT_EQ(compute_digest(input).text(), "sha256:" + b);
        ++digest_cases;
      } else if (kind == "R") {
        auto record = read_kernel_record(input);
        ASSERT_TRUE(record.ok()) << record.error().message << "\n" << input;
        EXPECT_EQ(record->record_bytes(), expected);
        // The first record read on each line stream is checked as a genesis (nullptr), and each
        // later one against the record before it.
        EXPECT_TRUE(check_record_chain(*record, record_cases > 0 ? &previous : nullptr).ok());
        previous = std::move(record).value();
        ++record_cases;
      }
    }
    // Exact counts catch a script that printed fewer cases than it should, which the loop alone
    // would not notice.
    EXPECT_EQ(json_cases, 400);
    EXPECT_EQ(float_cases, 400);
    EXPECT_EQ(digest_cases, 50);
    EXPECT_EQ(record_cases, 30);
  }
}

}  // namespace tc::wire::differential_test
