// Encodes a file with the cl100k_base encoder and prints its size, its token count and the
// throughput (median of the timed runs after one warm-up run), single-threaded.
// usage: tokenizer_encode_file FILE [--runs N] [--splitter scanner|pcre2] [--ids OUT]
//   --ids OUT writes the token ids as little-endian u32 values, for comparing encoders.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tokenizer/cl100k.hpp"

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
  std::vector<double> seconds;
  for (int r = 0; r <= runs; ++r) {  // run 0 is the warm-up
    ids.clear();
    const auto t0 = std::chrono::steady_clock::now();
    loaded.encoder->encode_ordinary_with(text, splitter, ids);
    const auto t1 = std::chrono::steady_clock::now();
    if (r > 0) seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("taloncrest (%s): %zu bytes, %zu tokens, %.1f MB/s (median of %d runs after a warm-up)\n",
              splitter == Splitter::pcre2 ? "PCRE2 splitter" : "scanner", text.size(), ids.size(),
              text.size() / median / 1e6, runs);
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
