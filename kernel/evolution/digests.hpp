// Content digests inside evolution records and context documents: the list and positional
// readers that take them from JSON (through any record source), and the small compact-JSON
// writer helpers with which digest bodies and context answers are written.
//
// Every digest is accepted only through the strict content-digest rule (held lower-cased);
// a refusal reads "invalid content digest: {}" (the text as given) with the reader's
// position. A single digest member is read by json::Codec<wire::ContentDigest>.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/record/digest.hpp"
#include "json/error.hpp"
#include "json/source.hpp"
#include "json/writer.hpp"

namespace tc::evolution {

using wire::ContentDigest;

// An array of digests (else "invalid type: {}, expected a sequence"; a non-string element
// "invalid type: {}, expected a string"), in order, empty and repeated entries kept.
Status<json::Error> read_content_digest_list(json::Source& s, std::vector<ContentDigest>& out);

// Positional readers for the array form of an enclosing record, after its array was begun:
// nullopt when the array has no further element, else the next element read as a digest.
json::Read<std::optional<ContentDigest>> read_next_content_digest(json::Source& s);
// Outer nullopt: no further element; inner nullopt: the element is null.
json::Read<std::optional<std::optional<ContentDigest>>> read_next_optional_content_digest(json::Source& s);
json::Read<std::optional<std::vector<ContentDigest>>> read_next_content_digest_list(json::Source& s);

// Compact writing helpers (no whitespace, members in the order written, strings escaped
// as the compact writer escapes them).
void write_json_string(json::CompactWriter& w, std::string_view text);
// "key":"text"
void write_string_entry(json::CompactWriter& w, std::string_view key, std::string_view text);
// "key":["a","b"], each element written by write_json_string.
void write_string_list_entry(json::CompactWriter& w, std::string_view key, const std::vector<std::string>& texts);
void write_string_list_entry(json::CompactWriter& w, std::string_view key, const std::vector<ContentDigest>& digests);
// "key":["a","b"], each element written by write_string_seq_element.
void write_string_seq_entry(json::CompactWriter& w, std::string_view key, const std::vector<std::string>& texts);
// One string element of an array being written.
void write_string_seq_element(json::CompactWriter& w, std::string_view text);

}  // namespace tc::evolution
