// The vocabulary table made at build time (tools/make_table.cpp), embedded as read-only data.
#include "embedded_table.hpp"

#ifndef TC_CL100K_TABLE_PATH
#error "TC_CL100K_TABLE_PATH must name the generated table"
#endif

// .incbin keeps the multi-megabyte table out of the C++ front end entirely.
__asm__(
    ".pushsection .rodata.tc_cl100k_table,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl tc_cl100k_table_begin\n"
    ".hidden tc_cl100k_table_begin\n"
    "tc_cl100k_table_begin:\n"
    ".incbin \"" TC_CL100K_TABLE_PATH "\"\n"
    ".globl tc_cl100k_table_end\n"
    ".hidden tc_cl100k_table_end\n"
    "tc_cl100k_table_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" {
__attribute__((visibility("hidden"))) extern const unsigned char tc_cl100k_table_begin[];
__attribute__((visibility("hidden"))) extern const unsigned char tc_cl100k_table_end[];
}

namespace tc::tokenizer {

std::span<const unsigned char> embedded_cl100k_table() {
  return {tc_cl100k_table_begin, static_cast<std::size_t>(tc_cl100k_table_end - tc_cl100k_table_begin)};
}

}  // namespace tc::tokenizer
