#include "runtime/kernel/wire/record/canonical_bytes.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::wire {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  t[static_cast<unsigned char>('=')] = 0;
  return t;
}
constexpr std::array<std::int8_t, 256> kDecode = decode_table();
// A byte shown as the character literal of the code point with its value: '-', '\n',
// '\'', '\u{7f}', 'é' for 0xE9.
std::string char_literal(unsigned char byte) {
  switch (byte) {
    case '\'': return "'\\''";
    case '"': return "'\"'";
    default: break;
  }
  std::string utf8;
  if (byte < 0x80) {
    utf8.push_back(static_cast<char>(byte));
  } else {
    utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
  std::string quoted = json::quote_text(utf8);  // "…" with the message escapes
  quoted.front() = '\'';
  quoted.back() = '\'';
  return quoted;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  base64_encode_to(bytes, out.data());
  return out;
}

char* base64_encode_to(std::string_view bytes, char* o) {
  // Two output characters per 12 input bits, from one table.
  static constexpr auto kPairs = [] {
    std::array<char, 8192> t{};
    for (int v = 0; v < 4096; ++v) {
      t[2 * v] = kAlphabet[v >> 6];
      t[2 * v + 1] = kAlphabet[v & 63];
    }
    return t;
  }();
  const auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  std::size_t i = 0;
  // Six bytes (eight characters) a step from one eight-byte load, then three at a time.
  for (; i + 8 <= bytes.size(); i += 6, o += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    std::memcpy(o, kPairs.data() + 2 * ((w >> 52) & 0xFFF), 2);
    std::memcpy(o + 2, kPairs.data() + 2 * ((w >> 40) & 0xFFF), 2);
    std::memcpy(o + 4, kPairs.data() + 2 * ((w >> 28) & 0xFFF), 2);
    std::memcpy(o + 6, kPairs.data() + 2 * ((w >> 16) & 0xFFF), 2);
  }
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    std::memcpy(o, kPairs.data() + 2 * (v >> 12), 2);
    std::memcpy(o + 2, kPairs.data() + 2 * (v & 0xFFF), 2);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const unsigned v = (b(i) << 16) | (rest == 2 ? b(i + 1) << 8 : 0);
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
  }
  return o;
}

namespace {

// The alphabet's values already shifted to their place in a group's 24 bits; anything
// else sets bit 31, so one test of four ORed lookups finds a group that needs a closer look.
constexpr std::array<std::uint32_t, 256> shifted_table(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (auto& v : t) v = 0x80000000u;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint32_t>(i) << shift;
  return t;
}
constexpr std::array<std::uint32_t, 256> kShift18 = shifted_table(18), kShift12 = shifted_table(12),
                                         kShift6 = shifted_table(6), kShift0 = shifted_table(0);

}  // namespace

Result<std::string, std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return Err{std::string("base64 payload length must be a multiple of 4 (canonical padding)")};
  // One spare byte: each full group is stored as four bytes, the fourth overwritten next.
  std::string out(text.size() / 4 * 3 + 1, '\0');
  char* o = out.data();
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t g = 0; g < text.size(); g += 4) {
    const bool last = g + 4 == text.size();
    // Common case: four alphabet characters, no padding.
    if (const std::uint32_t v = kShift18[t[g]] | kShift12[t[g + 1]] | kShift6[t[g + 2]] | kShift0[t[g + 3]];
        (v & 0x80000000u) == 0) {
      std::uint32_t bytes = v << 8;  // the three bytes first, in order
      if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap32(bytes);
      std::memcpy(o, &bytes, 4);
      o += 3;
      continue;
    }
    const std::string_view group = text.substr(g, 4);
    int pads = 0;
    for (char c : group) pads += c == '=';
    if (pads > 0) {
      if (!last) return Err{std::string("base64 padding may only end the payload")};
      if (pads > 2 || group[3] != '=' || (pads == 2 && group[2] != '='))
        return Err{std::string("malformed base64 padding")};
    }
    unsigned v = 0;
    for (char c : group) {
      const std::int8_t x = kDecode[static_cast<unsigned char>(c)];
      if (x < 0) return Err{"illegal base64 character " + char_literal(static_cast<unsigned char>(c))};
      v = (v << 6) | static_cast<unsigned>(x);
    }
    // The bits of the last character that no byte takes must be zero: otherwise several
    // texts decode to the same bytes, and bytes hashed after decoding would not pin the text.
    if ((pads == 1 && (v & 0xFF) != 0) || (pads == 2 && (v & 0xFFFF) != 0))
      return Err{std::string("base64 payload has non-zero bits before its padding (canonical padding)")};
    *o++ = static_cast<char>((v >> 16) & 0xFF);
    if (pads < 2) *o++ = static_cast<char>((v >> 8) & 0xFF);
    if (pads == 0) *o++ = static_cast<char>(v & 0xFF);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

json::Json write_canonical_bytes_value(std::string_view bytes) {
  json::Json obj = json::Json::object();
  obj.set("data", json::Json(base64_encode(bytes)));
  obj.set("encoding", json::Json("base64"));
  return obj;
}

json::Json canonical_bytes_member_value(const std::string& bytes) { return write_canonical_bytes_value(bytes); }
void write_canonical_bytes_member(json::CompactWriter& w, const std::string& bytes) {
  w.begin_object();
  w.key("encoding");
  w.string("base64");
  w.key("data");
  w.string(base64_encode(bytes));
  w.end_object();
}

Status<json::Error> read_canonical_bytes_member(json::Source& s, std::string& out) {
  CanonicalBytesProjection p;
  TC_TRY(json::Codec<CanonicalBytesProjection>::read(s, p));
  auto bytes = base64_decode_strict(p.data);
  if (!bytes) return Err{s.fix(reject_wire_scalar(bytes.error()))};
  out = std::move(bytes).value();
  return Ok{};
}

json::Read<std::string> read_canonical_bytes_json(json::TextReader& reader) {
  json::TextSource src(reader);
  std::string out;
  if (auto r = read_canonical_bytes_member(src, out); !r) return Err{reader.fix(std::move(r).error())};
  return out;
}

json::Read<BytesEncoding> read_bytes_encoding_json(json::TextReader& reader) {
  json::TextSource src(reader);
  BytesEncoding e = BytesEncoding::Base64;
  if (auto r = json::Codec<BytesEncoding>::read(src, e); !r) return Err{reader.fix(std::move(r).error())};
  return e;
}

}  // namespace tc::wire
