/*
 * Reads and writes TaskUpdate through the shared JSON record codec. write_task_update_field nests
 * the written value under the update key of a host object.
 */
#include "runtime/kernel/wire/input/task_update.hpp"

#include "json/record_impl.hpp"

namespace tc::input {

Status<json::Error> read_task_update(json::Source& s, TaskUpdate& out) {
  return json::Codec<TaskUpdate>::read(s, out);
}

json::Json write_task_update(const TaskUpdate& update) { return json::to_value(update); }

void write_task_update_field(json::Json& obj, const TaskUpdate& update) { obj.set("update", write_task_update(update)); }

}  // namespace tc::input

TC_JSON_RECORD_CODEC(tc::input::TaskUpdate)
