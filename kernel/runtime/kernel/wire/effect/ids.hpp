// Member writers for ids: each inserts one key holding the id's text as a JSON string into
// a JSON object value under construction, replacing an earlier value under that key.
#pragma once

#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::effect {

// A given key with a copy of an effect id ("effect_id" and other id members).
void write_effect_id_field(json::Json& obj, std::string key, const wire::EffectId& id);
// A given key with a task id ("task_id", "to").
void write_task_id_field(json::Json& obj, std::string key, const wire::TaskId& id);
// A given key with an attempt id ("attempt_id").
void write_attempt_id_field(json::Json& obj, std::string key, const wire::AttemptId& id);
// A given key with a handle id ("handle_id", "payload_handle").
void write_handle_id_field(json::Json& obj, std::string key, const wire::HandleId& id);

// "node_id" with the node id.
void write_node_id_field(json::Json& obj, const wire::NodeId& id);
// A given key with an array of node ids in list order; an empty list as [] (callers that
// leave empty lists out test first).
void write_node_id_list_field(json::Json& obj, std::string key, const std::vector<wire::NodeId>& ids);
// A given key with an array of call ids in list order; an empty list as [].
void write_call_id_list_field(json::Json& obj, std::string key, const std::vector<wire::CallId>& ids);

// Reads a list of call ids: a JSON array ("a sequence") of branded call id strings, in
// order, repeats kept; the first bad element fails the list.
Status<json::Error> read_call_id_list(json::Source& s, std::vector<wire::CallId>& out);
json::Read<std::vector<wire::CallId>> read_call_id_list(const json::Json& content);

}  // namespace tc::effect
