/*
 * Reads and checks the CALL parameters of the rule procedures and looks up the nodes, edges and
 * texts their walks need. The readers fetch a value through CallParams::get, where a null pointer
 * means the key is absent, and build their messages from the procedure name; those for a missing
 * parameter end with the hint made from kSchemas. validate_direction hands its failure to
 * direction_mismatch, while id_of and title_of both go through text_form. Nothing here keeps state
 * between calls.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_params.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/storage/node_view.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

using datatypes::Kind;
using datatypes::Value;

namespace {

// These two builders let the tables below spell out the flag by name instead of a bare true or
// false.
constexpr RuleParam required(std::string_view name) { return {name, true}; }
constexpr RuleParam optional(std::string_view name) { return {name, false}; }

// Each list is a named array because kSchemas stores only spans: the arrays must live as long as
// the table that points into them.
constexpr std::array kCardinality{required("type"), required("edge"), optional("min"), optional("max")};
constexpr std::array kTypeEdge{required("type"), required("edge")};
constexpr std::array kType{required("type")};
constexpr std::array kOutline{required("root"), optional("root_type"), required("edge"), optional("max_depth")};
constexpr std::array kInverse{required("rel_a"), required("rel_b")};
constexpr std::array kKnn{required("lat"), required("lon"), required("target_type"), optional("k")};
constexpr std::array kNullProperty{required("type"), required("property")};
constexpr std::array kOrphan{required("type"), optional("link_type"), optional("direction")};
constexpr std::array kEdge{required("edge")};
constexpr std::array kRel{required("rel")};
constexpr std::array kDomain{required("edge"), required("expected_source")};
constexpr std::array kRange{required("edge"), required("expected_target")};

// The size is written out, so a new row needs the 16 raised with it. Raising it without adding a
// row would leave an entry with an empty procedure name and no parameters.
constexpr std::array<RuleParamSchema, 16> kSchemas{{
    {"cardinality_violation", kCardinality},
    {"cycle_2step", kTypeEdge},
    {"duplicate_title", kType},
    {"duplicate_id", kType},
    {"outline", kOutline},
    {"inverse_violation", kInverse},
    {"om_knn", kKnn},
    {"missing_inbound_edge", kTypeEdge},
    {"missing_required_edge", kTypeEdge},
    {"null_property", kNullProperty},
    {"orphan_node", kOrphan},
    {"parallel_edges", kEdge},
    {"self_loop", kTypeEdge},
    {"transitivity_violation", kRel},
    {"type_domain_violation", kDomain},
    {"type_range_violation", kRange},
}};

// The names of `schema` whose required flag is `required`, in stored order, joined by ", ".
std::string joined_names(const RuleParamSchema& schema, bool required) {
  std::string joined;
  for (const RuleParam& param : schema.params) {
    if (param.required != required) continue;
    if (!joined.empty()) joined += ", ";
    joined += param.name;
  }
  return joined;
}

std::string must_be_string(std::string_view procedure, std::string_view key, const Value& value) {
  return fmt::format("CALL {}: parameter '{}' must be a string, got {}", procedure, key,
                     datatypes::debug_string(value));
}

// The names in ascending byte order, each debug-quoted, joined by ", " inside brackets.
std::string rendered_sorted(const std::unordered_set<std::string>& names) {
  // The set iterates in an unspecified order, so the names are sorted to give the same message for
  // the same metadata. The views borrow from `names`, which outlives them.
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  std::string rendered = "[";
  for (const std::string_view name : sorted) {
    // The opening bracket is already there, so a length above 1 means that a name has been written
    // and a comma is due. An empty set renders as "[]".
    if (rendered.size() > 1) rendered += ", ";
    rendered += common::text::debug_quoted(name);
  }
  return rendered + "]";
}

std::string direction_mismatch(std::string_view procedure, std::string_view connection_type,
                               const schema::ConnectionTypeInfo& info, std::string_view node_type, bool outgoing) {
  // Runs after validate_direction has found that the type is not on the asked side, so only the
  // opposite side is tested. Take an edge recorded as Person → Company: asking for outgoing edges
  // of Company finds it among the targets and suggests missing_inbound_edge, while asking the same
  // of City, which is on neither side, lists the source types to choose from.
  const std::string sources = rendered_sorted(info.source_types);
  const std::string targets = rendered_sorted(info.target_types);
  const std::string type(node_type);
  const auto head = fmt::format("DirectionMismatch in CALL {}: '{}' flows {} \u2192 {} \u2014 '{}'", procedure,
                                connection_type, sources, targets, node_type);
  if (outgoing) {
    if (info.target_types.contains(type)) {
      return head + " is on the target side. Use missing_inbound_edge with the same parameters instead.";
    }
    return fmt::format("{} isn't a source type for this edge. Set type to one of {}, or pick a different edge.", head,
                       sources);
  }
  if (info.source_types.contains(type)) {
    return head + " is on the source side. Use missing_required_edge with the same parameters instead.";
  }
  return fmt::format("{} isn't a target type for this edge. Set type to one of {}, or pick a different edge.", head,
                     targets);
}

// A String's text, nothing for Null, the debug form of every other kind.
std::optional<std::string> text_form(const Value& value) {
  // A String is returned bare, without the quoting of a debug form. An empty String gives an empty
  // text, which is not the same as the nothing given for Null.
  if (value.is(Kind::String)) return std::string(value.as_string());
  if (value.is_null()) return std::nullopt;
  return datatypes::debug_string(value);
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to this translation unit.
const std::span<const RuleParamSchema> RULE_PARAM_SCHEMAS{kSchemas};

// The text starts with a space because callers append it straight after a full stop. For
// cardinality_violation it reads " Accepted parameters — required: [type, edge], optional: [min,
// max]."; for self_loop the optional part drops out. A procedure that is not in the table adds
// nothing to the message.
std::string param_schema_hint(std::string_view procedure) {
  const auto* schema = std::find_if(kSchemas.begin(), kSchemas.end(),
                                    [&](const RuleParamSchema& entry) { return entry.procedure == procedure; });
  if (schema == kSchemas.end()) return {};
  std::vector<std::string> parts;
  if (auto names = joined_names(*schema, true); !names.empty()) parts.push_back(fmt::format("required: [{}]", names));
  if (auto names = joined_names(*schema, false); !names.empty()) parts.push_back(fmt::format("optional: [{}]", names));
  if (parts.empty()) return {};
  return fmt::format(" Accepted parameters \u2014 {}.", fmt::join(parts, ", "));
}

std::expected<std::string, std::string> require_string_param(const CallParams& params, std::string_view key,
                                                             std::string_view procedure) {
  const Value* value = params.get(key);
  if (value == nullptr) {
    // Doubled braces print as single ones, and the numbered arguments allow reuse: a missing
    // `type` of self_loop shows the example CALL self_loop({type: 'X'}).
    return std::unexpected(fmt::format("CALL {0}: missing required parameter '{1}'. Use map syntax \u2014 e.g. CALL "
                                       "{0}({{{1}: 'X'}}).{2}",
                                       procedure, key, param_schema_hint(procedure)));
  }
  if (!value->is(Kind::String)) return std::unexpected(must_be_string(procedure, key, *value));
  return std::string(value->as_string());
}

std::expected<std::optional<std::string>, std::string> optional_string_param(const CallParams& params,
                                                                             std::string_view key,
                                                                             std::string_view procedure) {
  const Value* value = params.get(key);
  // Only an absent key counts as not given. A key that is present with Null goes on to the kind
  // check and fails there.
  if (value == nullptr) return std::nullopt;
  if (!value->is(Kind::String)) return std::unexpected(must_be_string(procedure, key, *value));
  return std::string(value->as_string());
}

std::expected<double, std::string> call_param_f64_required(const CallParams& params, std::string_view key,
                                                           std::string_view procedure) {
  const Value* value = params.get(key);
  if (value == nullptr) {
    return std::unexpected(
        fmt::format("CALL {}: missing required parameter '{}'.{}", procedure, key, param_schema_hint(procedure)));
  }
  // Integers are accepted so that a caller may write 60 for 60.0. Beyond 2^53 neighbouring
  // integers can share one double: 9007199254740993 becomes 9007199254740992.
  if (value->is(Kind::Int64)) return static_cast<double>(value->as_int64());
  if (value->is(Kind::Float64)) return value->as_float64();
  return std::unexpected(fmt::format("CALL {}: parameter '{}' must be numeric, got {}", procedure, key,
                                     datatypes::debug_string(*value)));
}

// Has no failure path, unlike the other readers: a String or Null under the key silently gives
// `fallback`, so a caller cannot tell a wrong kind from an absent key.
std::int64_t call_param_i64(const CallParams& params, std::string_view key, std::int64_t fallback) {
  const Value* value = params.get(key);
  if (value == nullptr) return fallback;
  if (value->is(Kind::Int64)) return value->as_int64();
  if (!value->is(Kind::Float64)) return fallback;
  const double number = value->as_float64();
  // 2^63 is exactly representable as a double, while the largest int64, 2^63 - 1, is not. Hence
  // the upper test is >= and the lower one is <, since -2^63 itself still fits.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // These three tests must come before the cast, which is undefined for NaN and for values out of
  // range. NaN needs its own test because it compares false with both bounds. So 1e19 gives the
  // int64 maximum, and -2.9 passes all three and is cut to -2.
  if (std::isnan(number)) return 0;
  if (number >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (number < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

std::expected<storage::TypeNodesRef, std::string> type_indices(const dir_graph::DirGraph& graph,
                                                               std::string_view node_type) {
  auto nodes = graph.type_indices.get(node_type);
  if (!nodes) return std::unexpected(fmt::format("Type '{}' has no nodes in this graph", node_type));
  return *nodes;
}

std::expected<void, std::string> validate_direction(const dir_graph::ConnectionTypeMetadata& metadata,
                                                    std::string_view node_type, std::string_view connection_type,
                                                    bool outgoing, std::string_view procedure) {
  const auto entry = metadata.find(connection_type);
  if (entry == metadata.end()) return {};
  const schema::ConnectionTypeInfo& info = entry->second;
  // `asked` is the side that the rule's type has to stand on. An exact match passes at once,
  // whatever the other side holds.
  const auto& asked = outgoing ? info.source_types : info.target_types;
  if (asked.contains(std::string(node_type))) return {};
  // One empty side is enough to pass, even when the asked side is filled: with sources {Person}
  // and no targets, Company passes as a source. Past this line both sides have names, so the
  // message can show both.
  if (info.source_types.empty() || info.target_types.empty()) return {};
  return std::unexpected(direction_mismatch(procedure, connection_type, info, node_type, outgoing));
}

bool has_edge_of_type(const dir_graph::DirGraph& graph, std::uint32_t node, storage::Direction direction,
                      storage::InternedKey key) {
  // Compares interned keys, not names. A node without a matching edge has its whole edge list in
  // that direction scanned, so the cost grows with its degree.
  for (const storage::GraphEdgeRef& edge : graph.backend.edges_directed(node, direction)) {
    if (edge.conn_type == key) return true;
  }
  return false;
}

std::optional<std::string> id_of(const dir_graph::DirGraph& graph, std::uint32_t node) {
  const auto view = graph.backend.node_view(node);
  if (!view) return std::nullopt;
  return text_form(*view->id());
}

std::optional<std::string> title_of(const dir_graph::DirGraph& graph, std::uint32_t node) {
  const auto view = graph.backend.node_view(node);
  if (!view) return std::nullopt;
  return text_form(*view->title());
}

std::expected<OutlineIdentity, std::string> outline_identity(const dir_graph::DirGraph& graph, std::uint32_t node,
                                                             std::string_view label, IdentityRequest request) {
  const auto view = graph.backend.node_view(node);
  if (!view) return std::unexpected(fmt::format("CALL outline: {} disappeared during traversal", label));
  OutlineIdentity identity;
  // Asking for the kind alone still needs the id value, so both requests share one read.
  if (request.id || request.id_type) {
    Value id = view->id().into_owned();
    // The kind has to be taken before the id is moved out on the next line.
    if (request.id_type) identity.id_type = Value::string(datatypes::type_name(id.kind()));
    if (request.id) identity.id = std::move(id);
  }
  if (request.node_type) {
    const storage::InternedKey type = view->node().node_type;
    const auto name = graph.interner.try_resolve(type);
    // The name is resolved only on request, so an unknown type key cannot fail a call that asked
    // for the id alone.
    if (!name) return std::unexpected(storage::key_not_found_message(type, graph.interner.size()));
    identity.node_type = Value::string(*name);
  }
  return identity;
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
