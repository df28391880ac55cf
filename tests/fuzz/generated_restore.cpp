// A generated operation whose every choice is a byte of the input (generator/operation_
// generator.hpp; the first byte turns some features off), checked as the restore test checks
// its seeds: after every commit the checkpoint restores to the same candidate and views, a
// restore from sampled checkpoints and from genesis writes the live run's records, and the
// journal verifies strictly. Only the features whose restore holds today are generated.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "../cpp/generator/restore_checks.hpp"

namespace generated_restore_fuzz {

// At most this many inputs, so that one run stays short.
constexpr std::uint64_t kMaxInputs = 40;

tc::gen::Features features_of(std::uint8_t bits) {
  tc::gen::Features f = tc::gen::restore_gated_features();
  const auto& switches = tc::gen::feature_switches();
  // The low bits pick up to two switches to leave off as well.
  if (bits & 0x80) f.*(switches[(bits & 0x3f) % switches.size()].second) = false;
  if (bits & 0x40) f.*(switches[(bits >> 1 & 0x1f) % switches.size()].second) = false;
  return f;
}

// Names each failed check, its step and the first difference (cut short) before stopping, so
// that a finding says what diverged without a debugger.
[[noreturn]] void stop(const tc::gen::SeedReport& report) {
  constexpr int kReasonChars = 600;
  for (const tc::gen::CheckFailure& f : report.failures)
    std::fprintf(stderr, "generated_restore: check %s failed at step %llu: %.*s%s\n", f.check.c_str(),
                 static_cast<unsigned long long>(f.step), kReasonChars, f.reason.c_str(),
                 f.reason.size() > kReasonChars ? " ..." : "");
  std::abort();
}

}  // namespace generated_restore_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  tc::gen::ByteChoices choices(std::span<const std::uint8_t>(data + 1, size - 1));
  const tc::gen::Features features = generated_restore_fuzz::features_of(data[0]);
  const tc::gen::SeedReport report = tc::gen::RestoreChecker(data[0], features, generated_restore_fuzz::kMaxInputs, 2).run(choices);
  if (!report.failures.empty()) generated_restore_fuzz::stop(report);
  return 0;
}
