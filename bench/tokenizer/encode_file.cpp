// Encodes a file with the cl100k_base encoder and prints its size, its token count and the
// throughput (median of the timed runs after one warm-up run), single-threaded: by the
// thread's CPU time, which a busy machine does not distort, and by the wall clock.
// usage: tokenizer_encode_file FILE [--runs N] [--splitter scanner|pcre2] [--ids OUT]
//   --ids OUT writes the token ids as little-endian u32 values, for comparing encoders.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tokenizer/cl100k.hpp"

namespace {

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using tc::tokenizer::Splitter;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [--runs N] [--splitter scanner|pcre2] [--ids OUT]\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  int runs = 5;
  Splitter splitter = Splitter::scanner;
  const char* ids_path = nullptr;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (!std::strcmp(argv[i], "--splitter")) {
      splitter = std::strcmp(argv[i + 1], "pcre2") ? Splitter::scanner : Splitter::pcre2;
    } else if (!std::strcmp(argv[i], "--ids")) {
      ids_path = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto loaded = tc::tokenizer::load_cl100k();
  if (!loaded.encoder) {
    std::fprintf(stderr, "failed to load cl100k_base: %s\n", loaded.error.c_str());
    return 1;
  }
  if (auto bad = tc::tokenizer::first_invalid_utf8(text)) {
    std::fprintf(stderr, "%s is not UTF-8 (byte %zu)\n", path, *bad);
    return 1;
  }
  std::vector<tc::tokenizer::Token> ids;
  std::vector<double> cpu, wall;
  for (int r = 0; r <= runs; ++r) {  // run 0 is the warm-up
    ids.clear();
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    loaded.encoder->encode_ordinary_with(text, splitter, ids);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = cpu_seconds();
    if (r > 0) {
      cpu.push_back(c1 - c0);
      wall.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
  }
  std::printf("taloncrest (%s): %zu bytes, %zu tokens, %.1f MB/s CPU time, %.1f MB/s wall clock "
              "(medians of %d runs after a warm-up)\n",
              splitter == Splitter::pcre2 ? "PCRE2 splitter" : "scanner", text.size(), ids.size(),
              text.size() / median(cpu) / 1e6, text.size() / median(wall) / 1e6, runs);
  if (ids_path) {
    std::ofstream out(ids_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ids.data()), static_cast<std::streamsize>(ids.size() * 4));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", ids_path);
      return 1;
    }
  }
  return 0;
}
