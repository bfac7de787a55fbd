#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"

#include <array>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/storage/node_view.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::languages::cypher::executor {

namespace {

using datatypes::NodeValue;
using datatypes::OmError;
using datatypes::PropMap;
using datatypes::PropPair;
using datatypes::RelValue;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using storage::NodeView;

// Room for the built-in id, title and type, a stored type and the two aliases of the id and title.
constexpr std::size_t kFixedPairRoom = 6;
constexpr InternedKey kTypeKey = InternedKey::from_name("type");

bool is_reserved(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kReserved = {"id",      "type",       "title",
                                                                "git_sha", "updated_at", "modified_by"};
  return std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end();
}

bool is_hidden_on_relationships(std::string_view name) {
  return name == "git_sha" || name == "updated_at" || name == "modified_by";
}

bool is_builtin(std::string_view name) { return name == "id" || name == "title" || name == "type"; }

// Where the alias and completion rules put what they find: the pairs of a node value or the
// names of a key list.
class PropertySink {
 public:
  virtual ~PropertySink() = default;
  virtual bool contains(std::string_view name) const = 0;
  virtual void insert(std::string_view name, Value value) = 0;
};

class PropsSink final : public PropertySink {
 public:
  // The pairs become the node value's map, which keeps their room: `room` is what the node
  // needs, so that a row of many nodes does not hold mostly empty blocks.
  explicit PropsSink(std::size_t room) { pairs_.reserve(room); }
  // Presence checks scan the few pairs collected so far.
  bool contains(std::string_view name) const override {
    return std::any_of(pairs_.begin(), pairs_.end(), [&](const PropPair& pair) { return pair.first == name; });
  }
  void insert(std::string_view name, Value value) override { pairs_.emplace_back(std::string(name), std::move(value)); }
  std::vector<PropPair> take() && { return std::move(pairs_); }

 private:
  std::vector<PropPair> pairs_;
};

class KeySink final : public PropertySink {
 public:
  bool contains(std::string_view name) const override { return names_.contains(name); }
  void insert(std::string_view name, Value) override { names_.emplace(name); }
  std::vector<std::string> take() && { return {names_.begin(), names_.end()}; }

 private:
  std::set<std::string, std::less<>> names_;
};

using FieldReader = storage::CowValue (NodeView::*)() const;

// The alias name of the type's id or title, shown with the field's value unless it would
// shadow a built-in name or something collected, or the field is Null.
void add_alias(PropertySink& sink, const dir_graph::TextMap<std::string>& aliases, std::string_view type_name,
               const NodeView& view, FieldReader field) {
  // Most graphs name no alias: skip hashing the type name for every node value.
  if (aliases.empty()) return;
  const auto alias = aliases.find(type_name);
  if (alias == aliases.end() || is_builtin(alias->second) || sink.contains(alias->second)) return;
  Value value = (view.*field)().into_owned();
  if (!value.is_null()) sink.insert(alias->second, std::move(value));
}

// Declared properties of a columnar node that have a value without a stored cell: the
// pseudo-properties and spatial names. When some stored key had no name, every declared
// name is tried, since the stored cells could not all be named.
void complete_from_type_schema(PropertySink& sink, const NodeView& view, std::string_view type_name,
                               bool saw_unnamed_key, const DirGraph& graph) {
  if (view.store() == nullptr) return;
  const auto declared = graph.node_type_metadata->find(type_name);
  if (declared == graph.node_type_metadata->end()) return;
  const dir_graph::PropertyTypes& names = declared->second;
  const auto try_name = [&](std::string_view name) {
    if (is_reserved(name) || sink.contains(name)) return;
    Value value = resolve_node_property(view, name, graph);
    if (!value.is_null()) sink.insert(name, std::move(value));
  };
  if (saw_unnamed_key) {
    for (const auto& [name, type] : names) try_name(name);
    return;
  }
  const auto try_declared = [&](std::string_view name) {
    if (names.contains(std::string(name))) try_name(name);
  };
  for (const std::string_view name : {"name", "node_type", "label"}) try_declared(name);
  const schema::SpatialConfig* config = graph.get_spatial_config(type_name);
  if (config == nullptr) return;
  try_declared("location");
  try_declared("geometry");
  for (const auto& [name, properties] : config->points) try_declared(name);
  for (const auto& [name, property] : config->shapes) try_declared(name);
}

void add_derived(PropertySink& sink, const NodeView& view, std::string_view type_name, bool saw_unnamed_key,
                 const DirGraph& graph) {
  add_alias(sink, *graph.title_field_aliases, type_name, view, &NodeView::title);
  add_alias(sink, *graph.id_field_aliases, type_name, view, &NodeView::id);
  complete_from_type_schema(sink, view, type_name, saw_unnamed_key, graph);
}

std::expected<std::vector<std::string>, OmError> label_names(const DirGraph& graph, std::uint32_t node,
                                                             std::string_view type_name) {
  // Without secondary labels in the graph, a node's one label is its type.
  if (!graph.has_secondary_labels) return std::vector<std::string>{std::string(type_name)};
  const std::vector<InternedKey> keys = dir_graph::node_labels(graph, node);
  if (keys.empty()) return std::vector<std::string>{std::string(type_name)};
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (const InternedKey key : keys) {
    const auto name = graph.interner.resolve(key);
    if (!name.has_value()) return std::unexpected(name.error());
    names.emplace_back(*name);
  }
  return names;
}

// The keys of the node's stored cells, read from null flags without building values.
std::vector<InternedKey> stored_keys(const NodeView& view) {
  std::vector<InternedKey> keys;
  if (const storage::ColumnStore* store = view.store()) {
    store->row_keys_into(view.row(), keys);
  } else if (const storage::PropertyMap* map = view.node().properties.map()) {
    keys.reserve(map->size());
    for (const auto& [key, value] : *map) keys.push_back(key);
  }
  return keys;
}

// A node's view, over the storage's record or, on a disk graph, over an owned copy of the
// record that lives as long as this holder.
class HeldView {
 public:
  HeldView(const storage::backend::GraphBackend& backend, std::uint32_t node) {
    if (backend.disk() == nullptr) {
      view_ = backend.node_view(node);
      return;
    }
    owned_ = backend.owned_node_data(node);
    if (!owned_.has_value()) return;
    const auto row = owned_->properties.columnar_row();
    const storage::ColumnStore* store = row.has_value() ? backend.column_store(owned_->node_type) : nullptr;
    view_.emplace(*owned_, store, row.value_or(0));
  }
  HeldView(const HeldView&) = delete;
  HeldView& operator=(const HeldView&) = delete;

  // nullptr when the storage holds no such node.
  const NodeView* get() const { return view_.has_value() ? &*view_ : nullptr; }

 private:
  std::optional<dir_graph::NodeData> owned_;
  std::optional<NodeView> view_;
};

}  // namespace

NodeValue deleted_node_value(std::uint32_t node, const Value* id) {
  return NodeValue{node, {}, id != nullptr ? PropMap::from_pairs({{"id", *id}}) : PropMap{}};
}

std::uint32_t reachable_index(const NodeValue& node) { return node.labels.empty() ? storage::kNoIndex : node.id; }

std::expected<NodeValue, OmError> node_value_from_view(const NodeView& view, std::uint32_t node,
                                                       const DirGraph& graph) {
  const auto type_name = graph.interner.resolve(view.node().node_type);
  if (!type_name.has_value()) return std::unexpected(type_name.error());
  auto stored = view.property_pairs();
  PropsSink sink(kFixedPairRoom + stored.size());
  sink.insert("id", view.id().into_owned());
  sink.insert("title", view.title().into_owned());
  sink.insert("type", Value::string(*type_name));
  // A stored "type" comes later and so replaces the type name when the map is built.
  if (auto stored_type = view.get_value(kTypeKey)) sink.insert("type", std::move(*stored_type));
  bool saw_unnamed_key = false;
  for (auto& [key, value] : stored) {
    const auto name = graph.interner.try_resolve(key);
    if (!name.has_value()) {
      saw_unnamed_key = true;
    } else if (!is_reserved(*name)) {
      sink.insert(*name, std::move(value));
    }
  }
  add_derived(sink, view, *type_name, saw_unnamed_key, graph);
  auto labels = label_names(graph, node, *type_name);
  if (!labels.has_value()) return std::unexpected(std::move(labels.error()));
  return NodeValue{node, std::move(*labels), PropMap::from_pairs(std::move(sink).take())};
}

std::expected<std::vector<std::string>, OmError> node_keys_from_view(const NodeView& view, const DirGraph& graph) {
  if (view.store() == nullptr && view.node().properties.columnar_row().has_value()) {
    return std::unexpected(OmError(OmError::Internal{"internal error: entered unreachable code: store resolved above",
                                                     "node_keys_from_view"}));
  }
  const auto type_name = graph.interner.resolve(view.node().node_type);
  if (!type_name.has_value()) return std::unexpected(type_name.error());
  KeySink sink;
  for (const std::string_view name : {"id", "title", "type"}) sink.insert(name, Value());
  bool saw_unnamed_key = false;
  for (const InternedKey key : stored_keys(view)) {
    const auto name = graph.interner.try_resolve(key);
    if (!name.has_value()) {
      saw_unnamed_key = true;
    } else if (!is_reserved(*name)) {
      sink.insert(*name, Value());
    }
  }
  add_derived(sink, view, *type_name, saw_unnamed_key, graph);
  return std::move(sink).take();
}

std::expected<std::optional<NodeValue>, OmError> materialize_node_value(std::uint32_t node, const DirGraph& graph) {
  const HeldView held(graph.backend, node);
  if (held.get() == nullptr) return std::nullopt;
  auto value = node_value_from_view(*held.get(), node, graph);
  if (!value.has_value()) return std::unexpected(std::move(value.error()));
  return std::move(*value);
}

std::expected<std::optional<std::vector<std::string>>, OmError> materialize_node_keys(std::uint32_t node,
                                                                                      const DirGraph& graph) {
  const HeldView held(graph.backend, node);
  if (held.get() == nullptr) return std::nullopt;
  auto keys = node_keys_from_view(*held.get(), graph);
  if (!keys.has_value()) return std::unexpected(std::move(keys.error()));
  return std::move(*keys);
}

std::expected<std::optional<RelValue>, OmError> materialize_rel_value(std::uint32_t edge, const DirGraph& graph) {
  const storage::EdgeData* record = graph.backend.edge_weight(edge);
  const auto ends = graph.backend.edge_endpoints(edge);
  if (record == nullptr || !ends.has_value()) return std::nullopt;
  const auto rel_type = graph.interner.resolve(record->conn_type);
  if (!rel_type.has_value()) return std::unexpected(rel_type.error());
  std::vector<PropPair> pairs;
  for (const auto& [key, value] : record->properties.pairs()) {
    const auto name = graph.interner.try_resolve(key);
    if (name.has_value() && !is_hidden_on_relationships(*name)) pairs.emplace_back(std::string(*name), value);
  }
  return RelValue{edge, ends->first, ends->second, std::string(*rel_type), PropMap::from_pairs(std::move(pairs))};
}

}  // namespace ombrel::graph::languages::cypher::executor
