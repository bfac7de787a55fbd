#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::introspection {

// The kinds of index, in listing order.
enum class IndexKind : std::uint8_t { Equality, Composite, Range, Text, Vector };
// "PROPERTY" (equality and composite), "RANGE", "FULLTEXT" or "VECTOR".
std::string_view index_type_text(IndexKind kind);

// One index over node properties, its texts owned.
struct IndexInfo {
  std::string name;
  IndexKind kind = IndexKind::Equality;
  std::string entity_type = "NODE";
  std::vector<std::string> labels_or_types;  // the one node type
  std::vector<std::string> properties;       // several only for a composite index
  std::string state;                         // "ONLINE", or "DEFERRED" before a deferred rebuild
  std::optional<bool> stale;                 // text and vector indexes
  std::optional<std::uint64_t> delta;        // text and vector indexes: changes not yet indexed
  std::optional<std::uint64_t> unembedded;   // vector indexes: nodes of the type without a vector
  friend bool operator==(const IndexInfo&, const IndexInfo&) = default;
};

// "{label}.{property}" for one property, "{label}.({p1},{p2},...)" for several.
std::string index_name(std::string_view label, std::span<const std::string> properties);

// Every index of the graph: equality, composite and range (from the recorded keys, "DEFERRED",
// while the rebuild is deferred), text, and vector indexes of stores whose search index is
// built (named without a trailing "_emb"); by name in byte order, equal names by kind. Only
// reads; never fails.
std::vector<IndexInfo> collect_indexes_structured(const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::introspection
