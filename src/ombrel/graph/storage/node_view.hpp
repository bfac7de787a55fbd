#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/dir_graph/node_data.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "ombrel/graph/storage/str_field.hpp"

namespace ombrel::graph::storage {

class StringInterner;
using column_store::ColumnStore;
using datatypes::Value;
using dir_graph::NodeData;

// A value borrowed from a record or store where it exists as a Value, else built (owned).
class CowValue {
 public:
  static CowValue borrowed(const Value& value) { return CowValue(&value); }
  static CowValue owned(Value value) { return CowValue(std::move(value)); }
  const Value& operator*() const {
    return value_.index() == 0 ? *std::get<0>(value_) : std::get<1>(value_);
  }
  const Value* operator->() const { return &**this; }
  bool is_borrowed() const { return value_.index() == 0; }
  Value into_owned() && { return is_borrowed() ? **this : std::move(std::get<1>(value_)); }

 private:
  explicit CowValue(const Value* value) : value_(value) {}
  explicit CowValue(Value value) : value_(std::move(value)) {}
  std::variant<const Value*, Value> value_;
};

// A columnar node's id as its store holds it: the mapped base when there is one, else the id column.
std::optional<Value> column_id(const ColumnStore& store, std::uint32_t row);
// column_id read as text without building a Value (see StrField).
StrField column_id_str(const ColumnStore& store, std::uint32_t row);
// A columnar node's title as its store holds it: the title column, else the mapped base.
std::optional<Value> column_title(const ColumnStore& store, std::uint32_t row);

// An owned description of a node.
struct NodeInfo {
  std::string node_type;
  Value id;
  Value title;
  std::unordered_map<std::string, Value> properties;
};

// A node's id, title, type and properties, wherever they live: its record, its type's column
// store row, or that store's mapped base. Borrows the record and store; valid while the
// storage it came from is not written. Never fails except on an unregistered type key.
class NodeView {
 public:
  // `store` (may be null) is the store of the node's type, given only for a columnar record.
  NodeView(const NodeData& node, const ColumnStore* store, std::uint32_t row) : node_(&node), store_(store), row_(row) {}

  const NodeData& node() const { return *node_; }
  const ColumnStore* store() const { return store_; }
  std::uint32_t row() const { return row_; }

  // The id: the stored one unless it is Null and the store (mapped base, then id column) has one.
  CowValue id() const;
  // The id as id() gives it, read as text without building a Value: borrowed text for a
  // String id, StrNotString for any other kind, StrMissing when id() is Null.
  StrField id_str() const;
  // The title: the stored one unless it is Null and the store (title column, then base) has one.
  CowValue title() const;
  std::optional<Value> get_value(InternedKey key) const;
  std::optional<CowValue> get_property(std::string_view name) const;
  // "id" and "title" as id() and title(), any other name as get_property.
  std::optional<CowValue> get_field_ref(std::string_view name) const;
  // The field with the fixed names: "id" and "title" first; "name" (the title) and "type",
  // "label", "node_type" (the type name) only when no property of that name exists.
  std::optional<CowValue> resolved_field(std::string_view type_name, std::string_view field, InternedKey key) const;
  // The same resolution read as text without building a Value.
  StrField resolved_field_str(std::string_view type_name, std::string_view field, InternedKey key) const;

  // The node type's name, borrowed from `interner`; an internal error when not registered.
  [[nodiscard]] std::expected<std::string_view, datatypes::OmError> node_type_str(
      const StringInterner& interner) const;
  // Every property: the store row's (schema order, then overflow) or the record map's.
  std::vector<KeyValue> property_pairs() const;
  // As property_pairs, replacing the contents of `out` (whose room is reused).
  void property_pairs_into(std::vector<KeyValue>& out) const;
  // As property_pairs with names; pairs whose key the interner lacks are dropped.
  std::vector<std::pair<std::string, Value>> property_pairs_named(const StringInterner& interner) const;
  std::unordered_map<std::string, Value> properties_cloned(const StringInterner& interner) const;
  [[nodiscard]] std::expected<NodeInfo, datatypes::OmError> to_node_info(const StringInterner& interner) const;

 private:
  std::optional<CowValue> property_by_key(InternedKey key) const;
  StrField title_str() const;

  const NodeData* node_;
  const ColumnStore* store_;  // may be null
  std::uint32_t row_;
};

}  // namespace ombrel::graph::storage
