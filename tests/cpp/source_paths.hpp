// Paths of the checkout the tests were built from: golden files, reference scripts and the
// reference encoder. They are compiled into one generated unit of their own
// (tests/CMakeLists.txt), so that every other test unit compiles alike in any checkout and
// comes from the compiler cache.
#pragma once

namespace tc::source_paths {

// The tests/ folder of the source tree.
const char* test_dir();
// The node script that encodes texts with the npm tiktoken package.
const char* tokenizer_reference_script();
// The node interpreter and the folder tiktoken is installed into; empty when npm or node was
// missing when the build was configured.
const char* tokenizer_node();
const char* tokenizer_tiktoken_prefix();

}  // namespace tc::source_paths
