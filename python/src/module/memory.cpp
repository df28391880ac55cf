/*
 * Builds the Python class specs for the memory value types, each with a constructor signature and
 * writable fields bound to C++ members. MemoryRecord nests a MemoryScope and a MemoryProvenance,
 * so its scope and provenance attributes hold instances of those classes. The C++ member
 * namespace_ is exposed as "namespace", since namespace is a C++ keyword.
 */
#include "module/memory.hpp"

#include "json/error.hpp"

namespace tc::py {

const ClassSpec<MemoryScope>& MemoryScope::py_class() {
  using C = MemoryScope;
  static const ClassSpec<C> spec{
      .name = "MemoryScope",
      .signature = "(tenant_id, namespace)",
      .fields = {field<&C::tenant_id>("tenant_id"), field<&C::namespace_>("namespace")},
  };
  return spec;
}

const ClassSpec<MemoryProvenance>& MemoryProvenance::py_class() {
  using C = MemoryProvenance;
  // In the signature, session_id defaults to None and evidence_refs to a default written as "...",
  // while author and trust must be given.
  static const ClassSpec<C> spec{
      .name = "MemoryProvenance",
      .signature = "(author, trust, session_id=None, evidence_refs=...)",
      .fields =
          {
              field<&C::session_id>("session_id"),
              field<&C::author>("author"),
              field<&C::trust>("trust"),
              field<&C::evidence_refs>("evidence_refs"),
          },
  };
  return spec;
}

const ClassSpec<MemoryRecord>& MemoryRecord::py_class() {
  using C = MemoryRecord;
  // Ten parameters are required; last_recalled_at, recall_count, links, pinned and ttl_days have
  // defaults, with the optional ones becoming None.
  static const ClassSpec<C> spec{
      .name = "MemoryRecord",
      .signature = "(record_id, scope, name, kind, content, description, provenance, created_at, updated_at, "
                   "confidence, last_recalled_at=None, recall_count=0, links=..., pinned=False, ttl_days=None)",
      .fields =
          {
              field<&C::record_id>("record_id"),
              field<&C::scope>("scope"),
              field<&C::name>("name"),
              field<&C::kind>("kind"),
              field<&C::content>("content"),
              field<&C::description>("description"),
              field<&C::provenance>("provenance"),
              field<&C::created_at>("created_at"),
              field<&C::updated_at>("updated_at"),
              field<&C::last_recalled_at>("last_recalled_at"),
              field<&C::recall_count>("recall_count"),
              field<&C::confidence>("confidence"),
              field<&C::links>("links"),
              field<&C::pinned>("pinned"),
              field<&C::ttl_days>("ttl_days"),
          },
      .repr =
          [](const C& v) {
            // Only id, name and kind are shown; quote_text escapes them, so content of any length
            // stays out of the repr.
            return "MemoryRecord(record_id=" + json::quote_text(v.record_id) + ", name=" + json::quote_text(v.name) +
                   ", kind=" + json::quote_text(v.kind) + ")";
          },
  };
  return spec;
}

}  // namespace tc::py
