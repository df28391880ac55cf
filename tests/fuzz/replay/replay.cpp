// Replays fuzz inputs without libFuzzer: `fuzz_replay <target> <file or folder>...` runs each
// file (a folder's regular files in name order) once through the target's entry point. A
// finding shows as the target's own abort or a sanitizer report. An unknown target, or
// arguments that name no input at all, fail, so a corpus that went missing fails too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#define TC_FUZZ_TARGET(stem) extern "C" int tc_fuzz_##stem(const std::uint8_t* data, std::size_t size);
#include "fuzz_targets.inc"
#undef TC_FUZZ_TARGET

namespace {

struct Target {
  std::string_view name;
  int (*run)(const std::uint8_t*, std::size_t);
};

constexpr Target kTargets[] = {
#define TC_FUZZ_TARGET(stem) {#stem, tc_fuzz_##stem},
#include "fuzz_targets.inc"
#undef TC_FUZZ_TARGET
};

int usage() {
  std::fprintf(stderr, "usage: fuzz_replay <target> <file or folder>...\ntargets:");
  for (const Target& t : kTargets) std::fprintf(stderr, " %.*s", static_cast<int>(t.name.size()), t.name.data());
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 3) return usage();
  const auto target = std::find_if(std::begin(kTargets), std::end(kTargets),
                                   [&](const Target& t) { return t.name == argv[1]; });
  if (target == std::end(kTargets)) return usage();

  std::vector<fs::path> inputs;
  for (int i = 2; i < argc; ++i) {
    const fs::path arg = argv[i];
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(arg, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(arg, ec)) {
      inputs.push_back(arg);
    } else {
      std::fprintf(stderr, "fuzz_replay: no such file or folder: %s\n", argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "fuzz_replay: no inputs for %s\n", argv[1]);
    return 1;
  }
  for (const fs::path& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
      return 1;
    }
    // A copy of exactly the input's size, so that reading past its end is seen by the sanitizer.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    target->run(data.data(), data.size());
  }
  std::printf("%s: %zu inputs replayed\n", argv[1], inputs.size());
  return 0;
}
