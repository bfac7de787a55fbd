/*
 * Walks the graph breadth-first from a single root along outgoing edges of one type and builds a
 * row for each node it reaches. The parameters are read first, then the root value is resolved to
 * exactly one node, by the id index where that can be relied on and by a scan of the type's nodes
 * otherwise. The yielded columns are worked out once before the walk, so each step builds only the
 * identity parts that its row shows. The queue fixes the row order, and the visited set keeps a
 * node from being queued twice, which also ends the walk on cyclic graphs.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/outline.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

using datatypes::Kind;
using datatypes::Value;
using storage::Direction;
using storage::GraphEdgeRef;
using storage::InternedKey;

namespace {

// Names the procedure in the messages of the shared parameter readers; the messages written here
// spell it out themselves.
constexpr std::string_view kOutlineProcedure = "outline";

struct OutlineParams {
  std::string edge;
  // Stays valid only as long as the CallParams it was read from.
  const Value* root;  // borrowed from the parameters
  std::optional<std::string> root_type;
  std::optional<std::uint64_t> max_depth;  // none: no limit
};

// Has two layers of result: the outer error refuses the call, while an inner none means that no
// limit was given. A value of another kind is refused and not converted, so 2.0 is an error
// although it is a whole number.
std::expected<std::optional<std::uint64_t>, std::string> read_max_depth(const CallParams& params) {
  const Value* depth = params.get("max_depth");
  if (depth == nullptr) return std::nullopt;
  if (!depth->is(Kind::Int64)) {
    return std::unexpected(fmt::format("CALL outline: 'max_depth' must be an integer, got {}", depth->type_name()));
  }
  if (depth->as_int64() < 0) return std::unexpected(std::string("CALL outline: 'max_depth' must be non-negative"));
  return static_cast<std::uint64_t>(depth->as_int64());
}

// Reads in a fixed order, so a call with several mistakes reports the first of edge, root,
// root_type and max_depth. The root may be a value of any kind; only its absence is refused here.
std::expected<OutlineParams, std::string> read_outline_params(const CallParams& params) {
  auto edge = require_string_param(params, "edge", kOutlineProcedure);
  if (!edge) return std::unexpected(std::move(edge.error()));
  const Value* root = params.get("root");
  if (root == nullptr) return std::unexpected(std::string("CALL outline: missing required parameter 'root'"));
  auto root_type = optional_string_param(params, "root_type", kOutlineProcedure);
  if (!root_type) return std::unexpected(std::move(root_type.error()));
  auto max_depth = read_max_depth(params);
  if (!max_depth) return std::unexpected(std::move(max_depth.error()));
  return OutlineParams{std::move(*edge), root, std::move(*root_type), *max_depth};
}

// --- Root resolution ---

// The UniqueId number an Int64 root also stands for: the root itself when it lies in 0 to
// 2^32 - 1.
std::optional<std::uint32_t> unique_id_of(const Value& root) {
  if (!root.is(Kind::Int64)) return std::nullopt;
  const std::int64_t number = root.as_int64();
  // The 32-bit limit widens to Int64 for the comparison, so 4294967296 is turned away here and not
  // cut down to 0 by the cast below.
  if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// Besides plain equality, lets an Int64 root match a UniqueId with the same number: root 7 finds
// an id stored as Int64 7 or as UniqueId 7. The allowance works in this direction only, as
// unique_id_of gives nothing for a root that is not an Int64.
bool id_matches(const Value& id, const Value& root) {
  if (id == root) return true;
  const auto number = unique_id_of(root);
  return number && id.is(Kind::UniqueId) && id.as_unique_id() == *number;
}

// The node exists, has the id `root` and, when `type` is given, that primary type.
bool is_root(const dir_graph::DirGraph& graph, std::uint32_t node, std::optional<InternedKey> type,
             const Value& root) {
  const auto view = graph.backend.node_view(node);
  // An index that yields no node view is simply not a match, so a stale hit leads to a scan and
  // not to an error.
  if (!view) return false;
  if (type && view->node().node_type != *type) return false;
  return id_matches(*view->id(), root);
}

// The type's matches as its id index answers them, when the index holds exactly the type's
// `listed` nodes and every hit verifies; none when the nodes must be scanned instead.
std::optional<std::vector<std::uint32_t>> indexed_matches(const dir_graph::DirGraph& graph, std::string_view type,
                                                         std::size_t listed, const Value& root) {
  const auto exact = graph.id_indices.lookup_exact_with_len(type, root);
  // A different length means the index does not cover just the listed nodes, so a miss in it would
  // prove nothing. With 5 nodes listed and 4 entries, the caller scans all 5.
  if (!exact || exact->second != listed) return std::nullopt;
  std::vector<std::uint32_t> hits;
  if (exact->first) hits.push_back(*exact->first);
  // The second form of the number needs its own lookup, since the type may hold one node with
  // Int64 7 and another with UniqueId 7. Both are then returned and the root counts as ambiguous.
  if (const auto number = unique_id_of(root)) {
    const auto unique = graph.id_indices.lookup_exact_with_len(type, Value::unique_id(*number));
    // Both lookups may find the same node; adding it twice would make a unique root look
    // ambiguous.
    if (unique && unique->first && (hits.empty() || hits.front() != *unique->first)) hits.push_back(*unique->first);
  }
  const InternedKey key = InternedKey::from_name(type);
  for (const std::uint32_t hit : hits) {
    // One hit that fails the check discredits the whole answer, so the caller scans and does not
    // go on with the remaining hit.
    if (!is_root(graph, hit, key, root)) return std::nullopt;
  }
  // An empty list is a definite "no match in this type", unlike none, which asks for a scan.
  return hits;
}

// Called with 0 matches or with at least 2. The advice to pass root_type is given only when the
// call left it out, since it could not help otherwise.
std::string unresolved_root(const OutlineParams& read, std::size_t matches) {
  const std::string root = datatypes::raw_string(*read.root);
  if (matches == 0) {
    const std::string suffix = read.root_type ? fmt::format(" and root_type '{}'", *read.root_type) : "";
    return fmt::format("CALL outline: no node with id {}{}", root, suffix);
  }
  if (read.root_type) {
    return fmt::format("CALL outline: root {} with root_type '{}' is ambiguous", root, *read.root_type);
  }
  return fmt::format("CALL outline: root {} is ambiguous; pass root_type to select one node", root);
}

// The one node whose id is the root, in `root_type` or in any type; the search stops at a
// second match, which is enough to refuse.
std::expected<std::uint32_t, std::string> resolve_root(const dir_graph::DirGraph& graph, const OutlineParams& read,
                                                       RuleGuard& guard) {
  std::vector<std::string_view> types;
  if (read.root_type) {
    types.push_back(*read.root_type);
  } else {
    types = graph.type_indices.keys();
  }
  std::vector<std::uint32_t> matches;
  for (const std::string_view type : types) {
    // The break in the scan below leaves only the node loop, so the limit is tested again here
    // before the next type.
    if (matches.size() >= 2) break;
    const auto nodes = graph.type_indices.get(type);
    // A type with no node list adds no match, so an unknown root_type ends as "no node with id"
    // and has no message of its own.
    if (!nodes) continue;
    if (const auto hits = indexed_matches(graph, type, nodes->size(), *read.root)) {
      matches.insert(matches.end(), hits->begin(), hits->end());
      continue;
    }
    for (const std::uint32_t node : *nodes) {
      if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
      // The nodes come from this type's own list, so no type is passed for checking, unlike with
      // index hits.
      if (!is_root(graph, node, std::nullopt, *read.root)) continue;
      matches.push_back(node);
      if (matches.size() >= 2) break;
    }
  }
  if (matches.size() == 1) return matches.front();
  return std::unexpected(unresolved_root(read, matches.size()));
}

// --- Rows ---

enum class Column { Node, Depth, ParentId, NodeType, NodeIdType, ParentType, ParentIdType, NodeToken, ParentToken };

constexpr std::pair<std::string_view, Column> kColumns[] = {
    {"node", Column::Node},
    {"depth", Column::Depth},
    {"parent_id", Column::ParentId},
    {"node_type", Column::NodeType},
    {"node_id_type", Column::NodeIdType},
    {"parent_type", Column::ParentType},
    {"parent_id_type", Column::ParentIdType},
    {"node_token", Column::NodeToken},
    {"parent_token", Column::ParentToken},
};

// One yielded column and the name it goes under.
struct OutputColumn {
  Column column;
  std::string_view name;  // borrowed from the YIELD items
};

// The recognised YIELD items in query order; others are ignored.
std::vector<OutputColumn> output_columns(std::span<const ast::YieldItem> yield_items) {
  // Keeps the query's order and its repeats: depth yielded under two aliases becomes two output
  // columns.
  std::vector<OutputColumn> columns;
  for (const ast::YieldItem& item : yield_items) {
    const auto* known =
        std::ranges::find(kColumns, std::string_view(item.name), &std::pair<std::string_view, Column>::first);
    if (known == std::end(kColumns)) continue;
    // The name is a view into the YIELD item, so the items must outlive the columns.
    columns.push_back({known->second, item.alias ? std::string_view(*item.alias) : std::string_view(item.name)});
  }
  return columns;
}

bool yields(std::span<const OutputColumn> columns, Column column) {
  return std::ranges::find(columns, column, &OutputColumn::column) != columns.end();
}

// What the rows need of the node's and of the parent's identity.
struct IdentityRequests {
  IdentityRequest node;
  IdentityRequest parent;
};

IdentityRequests identity_requests(std::span<const OutputColumn> columns) {
  // The node's own id is never requested, because no column shows it: the node column binds the
  // node itself, and node_token is the bare index.
  return {{false, yields(columns, Column::NodeType), yields(columns, Column::NodeIdType)},
          {yields(columns, Column::ParentId), yields(columns, Column::ParentType),
           yields(columns, Column::ParentIdType)}};
}

// Lets the walk skip identity building altogether for a query that yields, say, only node and
// depth.
bool asks_any(const IdentityRequest& request) { return request.id || request.node_type || request.id_type; }

// One reached node waiting for its row and its expansion.
struct QueueEntry {
  std::uint64_t depth;
  std::uint32_t node;
  std::optional<std::uint32_t> parent;  // none for the root
};

// Gives Null in two cases: there is no identity at all, as for the root's parent, or the identity
// was built without this member.
Value member_or_null(const std::optional<OutlineIdentity>& identity, std::optional<Value> OutlineIdentity::*member) {
  if (!identity || !((*identity).*member)) return Value::null();
  return *((*identity).*member);
}

// The identities the row asks for, built from the graph.
struct EntryIdentities {
  std::optional<OutlineIdentity> node;
  std::optional<OutlineIdentity> parent;
};

std::expected<EntryIdentities, std::string> entry_identities(const dir_graph::DirGraph& graph, const QueueEntry& entry,
                                                             const IdentityRequests& requests) {
  EntryIdentities identities;
  if (asks_any(requests.node)) {
    auto built = outline_identity(graph, entry.node, "node", requests.node);
    if (!built) return std::unexpected(std::move(built.error()));
    identities.node = std::move(*built);
  }
  // The root has no parent, so its parent identity stays empty and the parent columns come out as
  // Null.
  if (entry.parent && asks_any(requests.parent)) {
    auto built = outline_identity(graph, *entry.parent, "parent", requests.parent);
    if (!built) return std::unexpected(std::move(built.error()));
    identities.parent = std::move(*built);
  }
  return identities;
}

ResultRow outline_row(std::span<const OutputColumn> columns, const QueueEntry& entry,
                      const EntryIdentities& identities) {
  ResultRow row;
  for (const OutputColumn& output : columns) {
    switch (output.column) {
      // Only this column is a node binding; the others are plain projected values.
      case Column::Node: row.nodes.insert(output.name, entry.node); continue;
      case Column::Depth:
        row.projected.insert(output.name, Value::int64(static_cast<std::int64_t>(entry.depth)));
        continue;
      case Column::ParentId:
        row.projected.insert(output.name, member_or_null(identities.parent, &OutlineIdentity::id));
        continue;
      case Column::NodeType:
        row.projected.insert(output.name, member_or_null(identities.node, &OutlineIdentity::node_type));
        continue;
      case Column::NodeIdType:
        row.projected.insert(output.name, member_or_null(identities.node, &OutlineIdentity::id_type));
        continue;
      case Column::ParentType:
        row.projected.insert(output.name, member_or_null(identities.parent, &OutlineIdentity::node_type));
        continue;
      case Column::ParentIdType:
        row.projected.insert(output.name, member_or_null(identities.parent, &OutlineIdentity::id_type));
        continue;
      case Column::NodeToken: row.projected.insert(output.name, Value::int64(entry.node)); continue;
      case Column::ParentToken:
        // The token is the node index held in the queue entry, so it needs no identity request.
        row.projected.insert(output.name, entry.parent ? Value::int64(*entry.parent) : Value::null());
        continue;
    }
  }
  return row;
}

}  // namespace

// With edges 1→2, 1→3, 2→4 and 3→4 and root 1, the rows are 1 at depth 0, 2 and 3 at depth 1, and
// 4 at depth 2 under parent 2. The edge 3→4 finds 4 already visited and adds nothing.
RuleRows execute_outline(const dir_graph::DirGraph& graph, const CallParams& params,
                         std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  const auto read = read_outline_params(params);
  if (!read) return std::unexpected(read.error());
  const InternedKey key = InternedKey::from_name(read->edge);
  const auto root = resolve_root(graph, *read, guard);
  if (!root) return std::unexpected(root.error());
  const std::vector<OutputColumn> columns = output_columns(yield_items);
  const IdentityRequests requests = identity_requests(columns);
  const std::uint32_t bound = graph.backend.node_slot_bound();
  algorithms::NodeSet visited(bound);
  // The root is marked before the walk, so a cycle that leads back to it gives no second row.
  visited.insert(*root);
  std::vector<QueueEntry> queue{{0, *root, std::nullopt}};
  std::vector<ResultRow> rows;
  // Entries are read by a moving head and never removed, so the queue ends up with one entry for
  // each reached node.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const QueueEntry entry = queue[head];  // the queue may grow below
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    const auto identities = entry_identities(graph, entry, requests);
    if (!identities) return std::unexpected(identities.error());
    if (auto kept = guard.append(rows, outline_row(columns, entry, *identities)); !kept) {
      return std::unexpected(kept.error());
    }
    // Tested after the row is appended, so nodes at the limit are shown but not expanded. Depth 0
    // gives the root alone; depth 1 adds its direct targets.
    if (read->max_depth && entry.depth >= *read->max_depth) continue;
    for (const GraphEdgeRef& out : graph.backend.edges_directed(entry.node, Direction::Outgoing)) {
      if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
      // A target at or past the bound names no node.
      if (out.conn_type != key || out.target >= bound || visited.contains(out.target)) continue;
      // Marked when queued, not when taken out. Otherwise a node with two parents on one level
      // would be queued twice and get two rows.
      visited.insert(out.target);
      queue.push_back({entry.depth + 1, out.target, entry.node});
    }
  }
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
