#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/type_index_store.hpp"
#include "ombrel/graph/storage/walk_types.hpp"

// What the rule procedures share: their parameter table and hint, the typed readers of their
// parameters, the node-type lookup, the endpoint-side check of the missing-edge rules, the edge
// probe and the text forms of a node's identity. Plain functions that only read the graph and
// the parameters; every failure is one message text.
namespace ombrel::graph::languages::cypher::executor::rule_procedures {

// One accepted parameter of a rule procedure.
struct RuleParam {
  std::string_view name;
  bool required = false;
};
// A rule procedure's parameters in their stored order, which is also the hint's order.
struct RuleParamSchema {
  std::string_view procedure;
  std::span<const RuleParam> params;
};
// The sixteen parameterised rule procedures, in their stored order.
extern const std::span<const RuleParamSchema> RULE_PARAM_SCHEMAS;

// " Accepted parameters — required: [...], optional: [...]." for a procedure of the table
// (a part without names left out), else the empty text.
std::string param_schema_hint(std::string_view procedure);

// The text of the String under `key`. Fails when the key is absent (the message shows the map
// syntax and the hint) or holds any other kind, Null included.
[[nodiscard]] std::expected<std::string, std::string> require_string_param(const CallParams& params,
                                                                           std::string_view key,
                                                                           std::string_view procedure);
// As require_string_param, except that an absent key gives nothing.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string_param(
    const CallParams& params, std::string_view key, std::string_view procedure);
// A required Int64 (as the nearest double) or Float64. Fails when absent or of another kind.
[[nodiscard]] std::expected<double, std::string> call_param_f64_required(const CallParams& params,
                                                                         std::string_view key,
                                                                         std::string_view procedure);
// An Int64 as it stands, a Float64 truncated toward zero and saturated (NaN as 0); `fallback`
// for an absent key and every other kind.
std::int64_t call_param_i64(const CallParams& params, std::string_view key, std::int64_t fallback);

// The live nodes whose primary type is `node_type`, borrowed from the graph's type index until
// it changes. Fails with "Type '{}' has no nodes in this graph" when the index has no entry.
[[nodiscard]] std::expected<storage::TypeNodesRef, std::string> type_indices(const dir_graph::DirGraph& graph,
                                                                             std::string_view node_type);

// Whether `node_type` may stand on the asked side of `connection_type` (the source side when
// `outgoing`): a connection type without metadata, or with an empty recorded side, passes.
// Fails with a DirectionMismatch message naming both recorded sides.
[[nodiscard]] std::expected<void, std::string> validate_direction(const dir_graph::ConnectionTypeMetadata& metadata,
                                                                  std::string_view node_type,
                                                                  std::string_view connection_type, bool outgoing,
                                                                  std::string_view procedure);

// True when `node` has an edge in `direction` whose connection-type key is `key`; stops at
// the first. False for a missing node.
bool has_edge_of_type(const dir_graph::DirGraph& graph, std::uint32_t node, storage::Direction direction,
                      storage::InternedKey key);

// The node's id (or title) as text: a String's text, the debug form of any other kind, nothing
// for Null or a missing node. A Null in the record gives way to the type's column value.
std::optional<std::string> id_of(const dir_graph::DirGraph& graph, std::uint32_t node);
std::optional<std::string> title_of(const dir_graph::DirGraph& graph, std::uint32_t node);

// The asked members of one outline node's identity; the others stay absent.
struct OutlineIdentity {
  std::optional<datatypes::Value> id;
  std::optional<datatypes::Value> node_type;  // a String: the type's name
  std::optional<datatypes::Value> id_type;    // a String: the kind name of the id
};
// Which members of an OutlineIdentity to fill.
struct IdentityRequest {
  bool id = false;
  bool node_type = false;
  bool id_type = false;
};
// The identity of `node`. Fails with "CALL outline: {label} disappeared during traversal" for a
// missing node, or with the interner's message when the type's name is asked but unknown.
[[nodiscard]] std::expected<OutlineIdentity, std::string> outline_identity(const dir_graph::DirGraph& graph,
                                                                           std::uint32_t node,
                                                                           std::string_view label,
                                                                           IdentityRequest request);

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
