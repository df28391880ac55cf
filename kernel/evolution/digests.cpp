/*
 * Thin entry points over the JSON codecs for content digests, plus compact-writer helpers. The
 * list reader and the three positional readers each hand off to a codec instance, so digest
 * checking happens there. The writers emit a key and then strings through the compact writer,
 * adding no whitespace.
 */
#include "evolution/digests.hpp"

#include "json/record.hpp"

namespace tc::evolution {

Status<json::Error> read_content_digest_list(json::Source& s, std::vector<ContentDigest>& out) {
  return json::Codec<std::vector<ContentDigest>>::read(s, out);
}

json::Read<std::optional<ContentDigest>> read_next_content_digest(json::Source& s) {
  return json::next_element_with_codec<ContentDigest>(s);
}

json::Read<std::optional<std::optional<ContentDigest>>> read_next_optional_content_digest(json::Source& s) {
  return json::next_element_with_codec<std::optional<ContentDigest>>(s);
}

json::Read<std::optional<std::vector<ContentDigest>>> read_next_content_digest_list(json::Source& s) {
  return json::next_element_with_codec<std::vector<ContentDigest>>(s);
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

// Digests are written by their text, as plain strings.
void write_string_list_entry(json::CompactWriter& w, std::string_view key, const std::vector<ContentDigest>& digests) {
  w.key(key);
  w.begin_array();
  for (const ContentDigest& d : digests) write_json_string(w, d.text());
  w.end_array();
}

// Each element goes through write_string_seq_element, which writes the same bytes as
// write_json_string.
void write_string_seq_entry(json::CompactWriter& w, std::string_view key, const std::vector<std::string>& texts) {
  w.key(key);
  w.begin_array();
  for (const std::string& t : texts) write_string_seq_element(w, t);
  w.end_array();
}

void write_string_seq_element(json::CompactWriter& w, std::string_view text) { w.string(text); }

}  // namespace tc::evolution
