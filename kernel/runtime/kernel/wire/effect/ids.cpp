/*
 * Writes branded ids into JSON objects under construction and reads lists of call ids. A single id
 * goes in as its text string. Node-id and call-id lists share one template that builds an array in
 * list order, sized up front. The two call-id readers cover a streaming source and buffered
 * content, and both go through the one vector codec.
 */
#include "runtime/kernel/wire/effect/ids.hpp"

namespace tc::effect {

namespace {
// Works for any id type with text(); an empty vector gives [].
template <class Id>
json::Json id_array(const std::vector<Id>& ids) {
  json::Json a = json::Json::array();
  a.as_array().reserve(ids.size());
  for (const Id& id : ids) a.push(json::Json(id.text()));
  return a;
}
}  // namespace

void write_effect_id_field(json::Json& obj, std::string key, const wire::EffectId& id) {
  obj.set(std::move(key), json::Json(id.text()));
}
void write_task_id_field(json::Json& obj, std::string key, const wire::TaskId& id) {
  obj.set(std::move(key), json::Json(id.text()));
}
void write_attempt_id_field(json::Json& obj, std::string key, const wire::AttemptId& id) {
  obj.set(std::move(key), json::Json(id.text()));
}
void write_handle_id_field(json::Json& obj, std::string key, const wire::HandleId& id) {
  obj.set(std::move(key), json::Json(id.text()));
}
// Unlike the other id writers, the key here is fixed.
void write_node_id_field(json::Json& obj, const wire::NodeId& id) { obj.set("node_id", json::Json(id.text())); }
void write_node_id_list_field(json::Json& obj, std::string key, const std::vector<wire::NodeId>& ids) {
  obj.set(std::move(key), id_array(ids));
}
void write_call_id_list_field(json::Json& obj, std::string key, const std::vector<wire::CallId>& ids) {
  obj.set(std::move(key), id_array(ids));
}

Status<json::Error> read_call_id_list(json::Source& s, std::vector<wire::CallId>& out) {
  return json::Codec<std::vector<wire::CallId>>::read(s, out);
}
json::Read<std::vector<wire::CallId>> read_call_id_list(const json::Json& content) {
  return json::read_content<std::vector<wire::CallId>>(content);
}

}  // namespace tc::effect
