/*
 * Writes one property value to one relationship and keeps the bookkeeping around it: the
 * constraint check, the connection type's metadata, the counter and the owed timestamp. The memos
 * belong to the caller and live across calls, so facts about a connection type are looked up once
 * and its metadata is touched only when a property's kind changes.
 */
#include "ombrel/graph/languages/cypher/executor/write/set_edge_property.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/rel_constraints.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/languages/cypher/executor/write/edge_property_write.hpp"
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"
#include "ombrel/graph/languages/cypher/executor/write/detail/edge_entries.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using Outcome = std::expected<void, std::string>;

// try_emplace finds or creates the entry in one lookup, and only a new one is filled in. The
// timestamp setting is thus fixed for as long as the memos live.
const EdgeTypeFacts& edge_type_facts(const DirGraph& graph, EdgePropertyMemos& memos, InternedKey type) {
  const auto [found, inserted] = memos.types.try_emplace(type);
  if (!inserted) return found->second;
  EdgeTypeFacts& facts = found->second;
  facts.name = std::string(graph.interner.try_resolve(type).value_or(""));
  facts.auto_timestamp = dir_graph::auto_timestamp_for_connection(graph, facts.name);
  return facts;
}

// The connection type's metadata learns the kind of a property SET gave its relationships,
// as it does for those CREATE gives them; once per kind change in a clause.
void record_edge_property_kind(DirGraph& graph, EdgePropertyMemos& memos, const EdgeBinding& edge,
                               InternedKey type, std::string_view property, std::string_view kind) {
  const EdgeTypeFacts& facts = edge_type_facts(graph, memos, type);
  const auto [found, inserted] = memos.kinds.try_emplace(std::pair{type, std::string(property)}, kind);
  // If four writes bring an integer, an integer, a string and an integer, the metadata is updated
  // on the first, third and fourth.
  if (!inserted && found->second == kind) return;
  found->second = kind;
  dir_graph::upsert_connection_type_metadata(graph, facts.name, write_scope::stored_node_type(graph, edge.source),
                                             write_scope::stored_node_type(graph, edge.target),
                                             {{std::string(property), std::string(kind)}});
}

}  // namespace

Outcome set_edge_property(DirGraph& graph, EdgePropertyAssignment assignment, EdgePropertyMemos& memos,
                          MutationStats& stats, PendingRelationshipStamps& pending_stamps) {
  // Works on this call's own copy of the assignment, ahead of the check and the store, so both see
  // the same value.
  storage::backend::snapshot_property_values(graph.backend, assignment.value);
  if (const auto constrained = constrained_edge_type(graph, assignment.edge.edge)) {
    if (auto refusal =
            dir_graph::check_rel_property_write(graph, *constrained, assignment.property, assignment.value)) {
      return std::unexpected(std::move(*refusal));
    }
  }
  auto key = graph.interner.get_or_intern(assignment.property);
  if (!key) return std::unexpected(key.error().message());
  dir_graph::EdgeData* record = graph.backend.edge_weight_mut(assignment.edge.edge);
  // A relationship without a record is a success that counts nothing and owes no stamp.
  if (record == nullptr) return {};
  const InternedKey type = record->conn_type;
  const bool removes = assignment.value.is_null();
  // Type, null flag and kind are read now because the value is moved into the properties below.
  const std::string_view kind = assignment.value.type_name();
  if (removes) {
    if (!record->properties.empty()) {
      record->properties.edit([&](std::vector<storage::KeyValue>& pairs) {
        std::erase_if(pairs, [&](const storage::KeyValue& pair) { return pair.first == *key; });
      });
    }
  } else {
    record->properties.edit([&](std::vector<storage::KeyValue>& pairs) {
      detail::replace_or_append(pairs, *key, std::move(assignment.value));
    });
  }
  // Setting Null counts as well, even when there was no such property to erase.
  ++stats.properties_set;
  if (!removes) record_edge_property_kind(graph, memos, assignment.edge, type, assignment.property, kind);
  // Writing updated_at itself queues no stamp, while removing another property by Null does.
  if (assignment.property != "updated_at" && edge_type_facts(graph, memos, type).auto_timestamp) {
    pending_stamps.insert(assignment.edge.edge);
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor::write
