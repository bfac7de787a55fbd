/*
 * Answers the Cypher functions that take nodes, relationships and paths apart. Most names run
 * through of_subject, which resolves the first argument into a Subject and passes it to a function
 * that reads the parts it understands. properties() resolves its subject itself, and
 * shortest_path_length() reads two node variables straight from the row. Functions that accept
 * both a graph index and a carried Node value try the graph first and fall back to the value; a
 * subject that fits nothing gives Null. The table at the end binds the names to the handlers, and
 * eval_graph_fn serves calls from it.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/graph.hpp"

#include <algorithm>
#include <cassert>
#include <string>
#include <type_traits>
#include <vector>

#include "ombrel/graph/algorithms/shortest_paths.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/error_classification.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/call_failure.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

// The write provenance, never shown among a relationship's properties.
bool is_write_provenance(std::string_view name) {
  // edge_properties_map and keys_of both filter through this test, so that properties() and keys()
  // of a relationship hide the same names.
  return name == "git_sha" || name == "updated_at" || name == "modified_by";
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::scalar_functions::graph {

std::expected<datatypes::Value, std::string> edge_properties_map(const dir_graph::DirGraph& graph,
                                                                 const dir_graph::EdgeData& record) {
  const auto type = graph.interner.try_resolve(record.conn_type);
  assert(type.has_value() && "a stored connection type has a name");
  // Where asserts are compiled out, an unnamed type is still reported as a failure instead of
  // being dereferenced.
  if (!type) return std::unexpected(graph.interner.resolve(record.conn_type).error().message());
  const auto pairs = record.properties.pairs();
  std::vector<datatypes::PropPair> named;
  // The extra place is for the type entry, which goes in first. A KNOWS record with since and
  // git_sha yields two entries, type and since.
  named.reserve(pairs.size() + 1);
  named.emplace_back("type", datatypes::Value::string(*type));
  for (const auto& [key, value] : pairs) {
    const auto name = graph.interner.try_resolve(key);
    // A property whose key has no name is left out silently, unlike the type, whose missing name
    // fails the call.
    if (name && !is_write_provenance(*name)) named.emplace_back(std::string(*name), value);
  }
  return datatypes::Value::map(datatypes::PropMap::from_pairs(std::move(named)));
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::graph

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using scalar_functions::detail::Call;
using scalar_functions::detail::NamedHandler;
using scalar_functions::detail::Value;
using scalar_functions::detail::ValueOutcome;

using scalar_functions::shared::fail;

// What the first argument of a call designates, each form found once: the relationship or
// path variable it names, the node index it names or evaluates to (a NodeRef), the
// relationship it evaluates to, and otherwise its value. An argument that fails to evaluate is
// Null, unless its failure is a stop or the user's input (a missing parameter ...), which the
// call then reports.
struct Subject {
  // The fields do not exclude each other: an evaluated Relationship sets both edge and value, and
  // a NodeRef both node and value. The order in which a function tests them is therefore its
  // precedence.
  std::optional<EdgeBinding> edge;
  const PathBinding* path = nullptr;
  std::optional<std::uint32_t> node;
  // Keeps its default when the row's bindings settled the argument, since nothing was evaluated
  // then.
  Value value;
};

// Needs at least one argument because it takes the front of the list; both callers check the arity
// first.
Outcome<Subject> subject_of(const Call& call) {
  Subject subject;
  const ast::Expression& arg = call.args.front();
  if (const auto* variable = std::get_if<ast::Expression::Variable>(&arg.kind)) {
    if (const EdgeBinding* edge = call.row.relationships.get(variable->name)) subject.edge = *edge;
    subject.path = call.row.paths.get(variable->name);
    // A node the statement deleted points at no slot: its value tells what it was.
    const std::uint32_t* node = call.row.nodes.get(variable->name);
    if (node != nullptr && *node != storage::kNoIndex) subject.node = *node;
    // A binding found in the row ends the search without evaluating the expression. A variable
    // bound to none of the three falls through and is evaluated like any other argument.
    if (subject.edge || subject.path != nullptr || subject.node) return subject;
  }
  auto value = call.arg(0);
  if (!value) {
    // Only failures that fails_query picks out go up to the caller. The rest leave the subject
    // empty, which the functions below answer with Null.
    if (fails_query(value.error())) return std::unexpected(std::move(value.error()));
    return subject;
  }
  if (value->is(Kind::NodeRef)) subject.node = value->as_node_ref();
  if (value->is(Kind::Relationship)) {
    const datatypes::RelValue& rel = value->as_relationship();
    // The value's ids are put into a binding, so that type() and the endpoint functions treat an
    // evaluated relationship just like a relationship variable.
    subject.edge = EdgeBinding{rel.start_id, rel.end_id, rel.id};
  }
  // The move comes last because the tests above, and the reference rel, still read from value.
  subject.value = std::move(*value);
  return subject;
}

const dir_graph::DirGraph& graph_of(const Call& call) { return call.executor.graph; }

std::string index_text(std::uint32_t index) { return std::to_string(index); }

// A family function of the first argument only: Null without arguments.
using SubjectFunction = ValueOutcome (*)(const Call& call, const Subject& subject);

// The function is a template argument because a Handler is a plain function pointer and can carry
// no state: of_subject<id_of> is a Handler of its own. Arguments after the first are not
// evaluated.
template <SubjectFunction function>
ValueOutcome of_subject(const Call& call) {
  if (call.arity() == 0) return Value::null();
  auto subject = subject_of(call);
  if (!subject) return fail(std::move(subject.error()));
  return function(call, *subject);
}

ValueOutcome id_of(const Call& call, const Subject& subject) {
  if (subject.edge) return Value::int64(subject.edge->identity());
  if (subject.node) {
    // If the backend has no id for the index, the search goes on to the value instead of answering
    // Null at once.
    if (auto id = graph_of(call).backend.get_node_id(*subject.node)) return std::move(*id);
  }
  if (subject.value.is(Kind::Relationship)) return Value::int64(subject.value.as_relationship().id);
  if (subject.value.is(Kind::Node)) {
    const Value* id = subject.value.as_node().properties.get("id");
    return id != nullptr ? *id : Value::null();
  }
  return Value::null();
}

// Answers with the graph's own number as text, where id() gives a node's stored id. For a node at
// index 7 whose id is "A12", this gives "7" and id() gives "A12".
ValueOutcome element_id_of(const Call&, const Subject& subject) {
  if (subject.edge) return Value::string(index_text(subject.edge->identity()));
  if (subject.value.is(Kind::Relationship)) return Value::string(index_text(subject.value.as_relationship().id));
  if (subject.node) return Value::string(index_text(*subject.node));
  if (subject.value.is(Kind::Node)) return Value::string(index_text(subject.value.as_node().id));
  return Value::null();
}

ValueOutcome type_of(const Call& call, const Subject& subject) {
  if (!subject.edge) return Value::null();
  const storage::EdgeData* record = graph_of(call).backend.edge_weight(subject.edge->edge);
  // A binding may outlive its relationship; once the record is gone the type is Null, not an
  // error.
  if (record == nullptr) return Value::null();
  auto name = graph_of(call).interner.resolve(record->conn_type);
  assert(name.has_value() && "a stored connection type has a name");
  if (!name) return fail(name.error().message());
  return Value::string(*name);
}

// Takes the texts by value so that each can be moved into its Value; callers with a list of their
// own should move it in.
Value text_list(std::vector<std::string> texts) {
  std::vector<Value> items;
  items.reserve(texts.size());
  for (std::string& text : texts) items.push_back(Value::string(std::move(text)));
  return Value::list(std::move(items));
}

ValueOutcome keys_of(const Call& call, const Subject& subject) {
  const dir_graph::DirGraph& graph = graph_of(call);
  if (subject.node) {
    auto keys = materialize_node_keys(*subject.node, graph);
    if (!keys) return fail(keys.error().message());
    // The outer result reports a failure, the inner one whether there were keys to read. Without
    // them the carried value is tried next.
    if (*keys) return text_list(std::move(**keys));
  }
  if (subject.value.is(Kind::Node)) {
    std::vector<std::string> names;
    for (const datatypes::PropPair& pair : subject.value.as_node().properties) names.push_back(pair.first);
    // Sorting must come first, since unique drops only neighbouring repeats: b, a, b becomes a, b,
    // b and then a, b.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return text_list(std::move(names));
  }
  if (subject.edge) {
    if (const storage::EdgeData* record = graph.backend.edge_weight(subject.edge->edge)) {
      std::vector<std::string> names{"type"};
      for (const auto& [key, value] : record->properties.pairs()) {
        const auto name = graph.interner.try_resolve(key);
        if (name && !is_write_provenance(*name)) names.emplace_back(*name);
      }
      // The type entry is sorted in with the property names: a record with weight and since lists
      // since, type, weight.
      std::stable_sort(names.begin(), names.end());
      return text_list(std::move(names));
    }
  }
  if (subject.value.is(Kind::Map)) {
    // Map keys keep the map's own iteration order; they are not sorted here.
    std::vector<std::string> names;
    for (const datatypes::PropPair& pair : subject.value.as_map()) names.push_back(pair.first);
    return text_list(std::move(names));
  }
  return Value::null();
}

ValueOutcome properties_fn(const Call& call) {
  // Any count other than one is an error here, whereas the functions behind of_subject answer Null
  // without arguments and ignore extra ones.
  if (call.arity() != 1) return fail("properties() requires 1 argument: a node or relationship");
  auto subject = subject_of(call);
  if (!subject) return fail(std::move(subject.error()));
  const dir_graph::DirGraph& graph = graph_of(call);
  if (subject->node) {
    auto node = materialize_node_value(*subject->node, graph);
    if (!node) return fail(node.error().message());
    // The node was materialized for this call alone, so its properties can be moved out; those of
    // a carried Node value are passed as they are.
    if (*node) return Value::map(std::move((*node)->properties));
  }
  if (subject->value.is(Kind::Node)) return Value::map(subject->value.as_node().properties);
  if (subject->edge) {
    if (const storage::EdgeData* record = graph.backend.edge_weight(subject->edge->edge)) {
      return scalar_functions::graph::edge_properties_map(graph, *record);
    }
  }
  return Value::null();
}

ValueOutcome labels_of(const Call& call, const Subject& subject) {
  const dir_graph::DirGraph& graph = graph_of(call);
  if (subject.node) {
    const std::vector<storage::InternedKey> labels = dir_graph::node_labels(graph, *subject.node);
    // An empty answer from the graph does not end the search: the labels of a carried Node value
    // come next, then Null. The function thus does not return an empty list for an index without
    // labels.
    if (!labels.empty()) {
      std::vector<Value> names;
      names.reserve(labels.size());
      for (const storage::InternedKey label : labels) {
        auto name = graph.interner.resolve(label);
        if (!name) return fail(name.error().message());
        names.push_back(Value::string(*name));
      }
      return Value::list(std::move(names));
    }
  }
  if (subject.value.is(Kind::Node)) {
    // Copied because the subject is const, while text_list moves from the strings it is given.
    std::vector<std::string> labels = subject.value.as_node().labels;
    return text_list(std::move(labels));
  }
  return Value::null();
}

// The stored node the subject designates: its index, or a Node value found by type and id.
std::optional<std::uint32_t> stored_node(const Call& call, const Subject& subject) {
  if (subject.node) return subject.node;
  if (!subject.value.is(Kind::Node)) return std::nullopt;
  const datatypes::NodeValue& node = subject.value.as_node();
  const Value* id = node.properties.get("id");
  // Both the first label and the id property are needed for the lookup. A Node value lacking
  // either cannot be found in the graph, and its degree is then Null rather than 0.
  if (node.labels.empty() || id == nullptr) return std::nullopt;
  return dir_graph::lookup_by_id_normalized(graph_of(call), node.labels.front(), *id);
}

std::size_t edges_of(const Call& call, std::uint32_t node, storage::Direction direction) {
  return graph_of(call).backend.edges_directed(node, direction).count();
}

// The two flags choose the directions to add up. A node with 2 incoming and 3 outgoing
// relationships has degree 5, indegree 2 and outdegree 3.
template <bool kIncoming, bool kOutgoing>
ValueOutcome degree_of(const Call& call, const Subject& subject) {
  const auto node = stored_node(call, subject);
  if (!node) return Value::null();
  std::size_t count = 0;
  if (kIncoming) count += edges_of(call, *node, storage::Direction::Incoming);
  if (kOutgoing) count += edges_of(call, *node, storage::Direction::Outgoing);
  return Value::int64(static_cast<std::int64_t>(count));
}

// True picks the first of the stored endpoints, false the second. The result is a reference to the
// node's index, not a copy of its properties.
template <bool kSource>
ValueOutcome endpoint_of(const Call& call, const Subject& subject) {
  if (!subject.edge) return Value::null();
  const auto ends = graph_of(call).backend.edge_endpoints(subject.edge->edge);
  if (!ends) return Value::null();
  return Value::node_ref(kSource ? ends->first : ends->second);
}

// The nodes or the relationships of a path held as a value, as values.
template <class Part>
Value path_parts(const std::vector<Part>& parts) {
  std::vector<Value> items;
  items.reserve(parts.size());
  for (const Part& part : parts) {
    // The choice must be made at compile time, as each instantiation may only contain the factory
    // that accepts its part type.
    if constexpr (std::is_same_v<Part, datatypes::NodeValue>) {
      items.push_back(Value::node(part));
    } else {
      items.push_back(Value::relationship(part));
    }
  }
  return Value::list(std::move(items));
}

ValueOutcome nodes_of(const Call& call, const Subject& subject) {
  // A path already held as a value is unpacked as it stands; only a path variable, which holds
  // indices, is read from the graph below.
  if (subject.path == nullptr && subject.value.is(Kind::Path)) return path_parts(subject.value.as_path().nodes);
  if (subject.path == nullptr) return Value::null();
  std::vector<Value> nodes;
  // A path has one node more than it has steps: the start, then the node each step reaches, so 2
  // steps give up to 3 nodes.
  nodes.reserve(subject.path->steps.size() + 1);
  const auto add = [&](std::uint32_t index) -> Outcome<void> {
    auto node = materialize_node_value(index, graph_of(call));
    if (!node) return fail(node.error().message());
    // A node that can no longer be materialized is skipped, so the list may be shorter than the
    // path; a read failure ends the call instead.
    if (*node) nodes.push_back(Value::node(std::move(**node)));
    return {};
  };
  if (auto added = add(subject.path->start); !added) return fail(added.error());
  for (const auto& step : subject.path->steps) {
    if (auto added = add(step.node); !added) return fail(added.error());
  }
  return Value::list(std::move(nodes));
}

ValueOutcome relationships_of(const Call& call, const Subject& subject) {
  if (subject.path == nullptr && subject.value.is(Kind::Path)) return path_parts(subject.value.as_path().rels);
  if (subject.path == nullptr) return Value::null();
  std::vector<Value> rels;
  rels.reserve(subject.path->steps.size());
  // One relationship per step, in path order, leaving out those that yield no value. A path
  // without steps gives an empty list, not Null.
  for (const auto& step : subject.path->steps) {
    auto rel = materialize_rel_value(step.edge, graph_of(call));
    if (!rel) return fail(rel.error().message());
    if (*rel) rels.push_back(Value::relationship(std::move(**rel)));
  }
  return Value::list(std::move(rels));
}

ValueOutcome shortest_path_length_fn(const Call& call) {
  if (call.arity() != 2) return fail("shortest_path_length() requires 2 node-variable args: shortest_path_length(a, b)");
  const auto* from = std::get_if<ast::Expression::Variable>(&call.args[0].kind);
  const auto* to = std::get_if<ast::Expression::Variable>(&call.args[1].kind);
  // The arguments must be written as variables; an expression that merely evaluates to a node is
  // refused, because the indices are taken from the row's bindings.
  if (from == nullptr || to == nullptr) {
    return fail(
        "shortest_path_length() args must be bound node variables (e.g. MATCH (a),(b) RETURN "
        "shortest_path_length(a, b))");
  }
  const std::uint32_t* source = call.row.nodes.get(from->name);
  const std::uint32_t* target = call.row.nodes.get(to->name);
  if (source == nullptr || target == nullptr) return Value::null();
  const auto hops = algorithms::shortest_path_cost_with(graph_of(call), *source, *target, algorithms::PathOptions{});
  // No path between the two nodes gives Null, as an unbound variable does above, so callers cannot
  // tell the two apart by the result.
  return hops ? Value::int64(*hops) : Value::null();
}

// Ordered by length, then bytes.
constexpr NamedHandler kGraphEntries[] = {
    {"id", of_subject<id_of>},
    {"keys", of_subject<keys_of>},
    {"rels", of_subject<relationships_of>},
    {"type", of_subject<type_of>},
    {"nodes", of_subject<nodes_of>},
    {"degree", of_subject<degree_of<true, true>>},
    {"labels", of_subject<labels_of>},
    {"endnode", of_subject<endpoint_of<false>>},
    {"end_node", of_subject<endpoint_of<false>>},
    {"indegree", of_subject<degree_of<true, false>>},
    {"elementid", of_subject<element_id_of>},
    {"outdegree", of_subject<degree_of<false, true>>},
    {"startnode", of_subject<endpoint_of<true>>},
    {"properties", properties_fn},
    {"start_node", of_subject<endpoint_of<true>>},
    {"relationships", of_subject<relationships_of>},
    {"shortest_path_length", shortest_path_length_fn},
};
// Being constexpr, the table has its order checked during compilation, so a new name must go in
// its exact place: "endnode" with 7 bytes stands before "end_node" with 8, and "elementid" before
// "outdegree" at equal length.
constexpr scalar_functions::detail::FamilyTable kGraphFunctions{kGraphEntries};

}  // namespace

FamilyOutcome CypherExecutor::eval_graph_fn(std::string_view name, std::span<const ast::Expression> args,
                                            const ResultRow& row) const {
  // The braces build a Call without a callee, which therefore stays null. Names are compared byte
  // by byte, so the caller must pass them in lower case.
  return scalar_functions::detail::serve(kGraphFunctions, {*this, name, args, row});
}

std::vector<std::string_view> scalar_functions::graph::served_names() {
  return detail::table_names(kGraphFunctions);
}

// The table has static storage, so the reference stays valid after the call.
const scalar_functions::detail::FamilyTable& scalar_functions::detail::graph_family() { return kGraphFunctions; }

}  // namespace ombrel::graph::languages::cypher::executor
