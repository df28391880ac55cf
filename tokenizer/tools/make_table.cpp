// Build-time converter: reads a .tiktoken rank file ("<base64 bytes> <rank>" per line, ranks
// 0, 1, 2, ... in order) and writes the compact table the library embeds:
//   "TCBPE\0\0\1"  magic and format version (8 bytes)
//   u32 LE         number of tokens n
//   u32 LE         total length of the token bytes
//   u8[n]          length of each token, in rank order
//   bytes          the token bytes, concatenated in rank order
// Any irregularity in the input stops the build with a message naming the line.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Maps one character of the standard base64 alphabet to its six-bit value, e.g. 'a' gives 26 and
// '/' gives 63; every other character, '=' included, gives -1 so the caller can refuse it.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes strict padded base64: each group of four characters yields three bytes, or fewer when
// the last group ends in padding; empty input or a length not a multiple of four is refused.
bool base64_decode(const std::string& in, std::string& out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      // '=' is taken only in the last group and only in its third or fourth place, so "QQ=="
      // decodes to the single byte 0x41.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // A real character after padding, as in "QQ=A", is refused.
      if (pad) return false;
      v[k] = base64_value(c);
      if (v[k] < 0) return false;
    }
    // The four six-bit values pack high-first into 24 bits; pad says how many of the trailing
    // bytes to drop.
    std::uint32_t w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(w >> 16));
    if (pad < 2) out.push_back(static_cast<char>((w >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(w & 0xFF));
  }
  return true;
}

// Appends v as four bytes, least significant first, matching the little-endian header.
void put_u32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

int fail(const std::string& msg) {
  std::cerr << "make_table: " << msg << "\n";
  return 1;
}

}  // namespace

// Validates each line as it reads it and requires every single byte 0..255 to be a token, so any
// byte string can be split into tokens. Only then does it write the table.
int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: make_table <ranks.tiktoken> <out.table>");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail(std::string("cannot read ") + argv[1]);

  std::vector<std::string> tokens;
  std::set<std::string> seen;
  std::string line;
  std::size_t line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.empty()) continue;
    std::size_t sp = line.find(' ');
    if (sp == std::string::npos || line.find(' ', sp + 1) != std::string::npos)
      return fail("line " + std::to_string(line_no) + ": expected \"<base64> <rank>\"");
    std::string b64 = line.substr(0, sp), rank_text = line.substr(sp + 1);
    // Nine digits at most keeps the value below a billion, so stoul cannot overflow and the rank
    // fits the u32 count.
    if (rank_text.empty() || rank_text.size() > 9 ||
        rank_text.find_first_not_of("0123456789") != std::string::npos)
      return fail("line " + std::to_string(line_no) + ": bad rank");
    // The rank must equal the number of tokens read so far, which makes file order the rank order
    // the table relies on.
    if (std::stoul(rank_text) != tokens.size())
      return fail("line " + std::to_string(line_no) + ": ranks must run 0, 1, 2, ... without gaps");
    std::string bytes;
    if (!base64_decode(b64, bytes)) return fail("line " + std::to_string(line_no) + ": bad base64");
    // Each length is stored in one byte, hence 1..255.
    if (bytes.empty() || bytes.size() > 255)
      return fail("line " + std::to_string(line_no) + ": token length out of range");
    if (!seen.insert(bytes).second) return fail("line " + std::to_string(line_no) + ": duplicate token");
    tokens.push_back(std::move(bytes));
  }
  for (int b = 0; b < 256; ++b)
    if (!seen.count(std::string(1, static_cast<char>(b))))
      return fail("the vocabulary lacks the single byte " + std::to_string(b));

  std::string out("TCBPE\0\0\1", 8);
  std::size_t total = 0;
  for (auto& t : tokens) total += t.size();
  put_u32(out, static_cast<std::uint32_t>(tokens.size()));
  put_u32(out, static_cast<std::uint32_t>(total));
  for (auto& t : tokens) out.push_back(static_cast<char>(t.size()));
  for (auto& t : tokens) out += t;

  // Writing a side file and renaming it over the target means a failed write leaves the target
  // untouched.
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!o) return fail(std::string("cannot write ") + tmp);
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) return fail(std::string("cannot write ") + argv[2]);
  return 0;
}
