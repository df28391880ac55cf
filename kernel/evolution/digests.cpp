#include "evolution/digests.hpp"

#include "json/record.hpp"

namespace tc::evolution {

Status<json::Error> read_content_digest_list(json::Source& s, std::vector<ContentDigest>& out) {
  return json::Codec<std::vector<ContentDigest>>::read(s, out);
}

json::Read<std::optional<ContentDigest>> read_next_content_digest(json::Source& s) {
  TC_TRY_ASSIGN(bool more, s.next_element());
  if (!more) return std::optional<ContentDigest>{};
  ContentDigest digest;
  TC_TRY(json::Codec<ContentDigest>::read(s, digest));
  return std::optional<ContentDigest>{std::move(digest)};
}

json::Read<std::optional<std::optional<ContentDigest>>> read_next_optional_content_digest(json::Source& s) {
  TC_TRY_ASSIGN(bool more, s.next_element());
  if (!more) return std::optional<std::optional<ContentDigest>>{};
  std::optional<ContentDigest> digest;
  TC_TRY(json::Codec<std::optional<ContentDigest>>::read(s, digest));
  return std::optional<std::optional<ContentDigest>>{std::move(digest)};
}

json::Read<std::optional<std::vector<ContentDigest>>> read_next_content_digest_list(json::Source& s) {
  TC_TRY_ASSIGN(bool more, s.next_element());
  if (!more) return std::optional<std::vector<ContentDigest>>{};
  std::vector<ContentDigest> digests;
  TC_TRY(read_content_digest_list(s, digests));
  return std::optional<std::vector<ContentDigest>>{std::move(digests)};
}

void write_json_string(json::CompactWriter& w, std::string_view text) { w.string(text); }

void write_string_entry(json::CompactWriter& w, std::string_view key, std::string_view text) {
  w.key(key);
  write_json_string(w, text);
}

void write_string_list_entry(json::CompactWriter& w, std::string_view key, const std::vector<std::string>& texts) {
  w.key(key);
  w.begin_array();
  for (const std::string& t : texts) write_json_string(w, t);
  w.end_array();
}

void write_string_list_entry(json::CompactWriter& w, std::string_view key, const std::vector<ContentDigest>& digests) {
  w.key(key);
  w.begin_array();
  for (const ContentDigest& d : digests) write_json_string(w, d.text());
  w.end_array();
}

void write_string_seq_entry(json::CompactWriter& w, std::string_view key, const std::vector<std::string>& texts) {
  w.key(key);
  w.begin_array();
  for (const std::string& t : texts) write_string_seq_element(w, t);
  w.end_array();
}

void write_string_seq_element(json::CompactWriter& w, std::string_view text) { w.string(text); }

}  // namespace tc::evolution
