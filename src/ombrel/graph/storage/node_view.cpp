/*
 * Resolves a node's id, title, type and properties from its record or from the row of its type's
 * column store. Id and title try the record first and turn to the store when the record holds
 * Null; properties come from the store alone when there is one, else from the record's map. The
 * text readers follow the same order as their Value counterparts, so a change of order must be
 * made in both. The bulk readers build on one another, from key pairs through named pairs to the
 * owned NodeInfo.
 */
#include "ombrel/graph/storage/node_view.hpp"

#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::storage {

namespace {

bool is_type_alias(std::string_view field) { return field == "node_type" || field == "label" || field == "type"; }

StrField str_of(const Value& value) {
  if (value.is(datatypes::Kind::String)) return StrBorrowed{value.as_string()};
  return StrNotString{};
}

}  // namespace

// The base decides alone when present: if it has no id for the row, the id column is not tried.
std::optional<Value> column_id(const ColumnStore& store, std::uint32_t row) {
  if (store.base() != nullptr) return store.base()->get_id(row);
  if (store.id_column() != nullptr) return store.id_column()->get(row);
  return std::nullopt;
}

StrField column_id_str(const ColumnStore& store, std::uint32_t row) {
  if (store.base() != nullptr) return store.base()->id_field(row);
  if (store.id_column() != nullptr) return store.id_column()->str_field(row);
  return StrMissing{};
}

// The order is the reverse of column_id: a title column hides the base, even for a row where the
// column gives nothing.
std::optional<Value> column_title(const ColumnStore& store, std::uint32_t row) {
  if (store.title_column() != nullptr) return store.title_column()->get(row);
  if (store.base() != nullptr) return store.base()->get_title(row);
  return std::nullopt;
}

CowValue NodeView::id() const {
  if (node_->id.is_null() && store_ != nullptr) {
    if (auto found = column_id(*store_, row_)) return CowValue::owned(std::move(*found));
  }
  // Also reached when neither place has an id, so the caller then gets a borrowed Null, not an
  // absent value.
  return CowValue::borrowed(node_->id);
}

CowValue NodeView::title() const {
  if (node_->title.is_null() && store_ != nullptr) {
    if (auto found = column_title(*store_, row_)) return CowValue::owned(std::move(*found));
  }
  return CowValue::borrowed(node_->title);
}

std::optional<CowValue> NodeView::property_by_key(InternedKey key) const {
  if (store_ != nullptr) {
    if (auto value = store_->get_cow(row_, key)) return CowValue::owned(std::move(*value));
    // A miss in the store is final; the record's map is not consulted for a node that has a store.
    return std::nullopt;
  }
  const PropertyMap* map = node_->properties.map();
  if (map == nullptr) return std::nullopt;
  const auto found = map->find(key);
  if (found == map->end()) return std::nullopt;
  return CowValue::borrowed(found->second);
}

std::optional<Value> NodeView::get_value(InternedKey key) const {
  auto found = property_by_key(key);
  if (!found.has_value()) return std::nullopt;
  return std::move(*found).into_owned();
}

std::optional<CowValue> NodeView::get_property(std::string_view name) const {
  return property_by_key(InternedKey::from_name(name));
}

std::optional<CowValue> NodeView::get_field_ref(std::string_view name) const {
  if (name == "title") return title();
  if (name == "id") return id();
  return get_property(name);
}

std::optional<CowValue> NodeView::resolved_field(std::string_view type_name, std::string_view field,
                                                 InternedKey key) const {
  if (field == "title") return title();
  if (field == "id") return id();
  // A real property beats the aliases: with a property "type" holding "x", the field "type" gives
  // "x", and without it type_name. Properties called "id" or "title" are never reached, since
  // those names are answered above.
  if (auto found = property_by_key(key)) return found;
  if (is_type_alias(field)) return CowValue::owned(Value::string(type_name));
  if (field == "name") return title();
  return std::nullopt;
}

StrField NodeView::title_str() const {
  if (!node_->title.is_null()) return str_of(node_->title);
  if (store_ == nullptr) return StrMissing{};
  if (store_->title_column() != nullptr) return store_->title_column()->str_field(row_);
  if (store_->base() != nullptr) return store_->base()->title_field(row_);
  return StrMissing{};
}

StrField NodeView::id_str() const {
  if (!node_->id.is_null()) return str_of(node_->id);
  if (store_ == nullptr) return StrMissing{};
  return column_id_str(*store_, row_);
}

StrField NodeView::resolved_field_str(std::string_view type_name, std::string_view field, InternedKey key) const {
  if (field == "title") return title_str();
  if (field == "id") return id_str();
  if (store_ != nullptr) {
    StrField found = store_->str_field(row_, key);
    // Any answer but StrMissing ends the search, StrNotString included, so a property that is not
    // text still hides the alias of the same name.
    if (!std::holds_alternative<StrMissing>(found)) return found;
  } else if (const PropertyMap* map = node_->properties.map()) {
    const auto found = map->find(key);
    if (found != map->end()) return str_of(found->second);
  }
  // Borrows the caller's type_name, which must outlive the result; resolved_field builds an owned
  // Value here instead.
  if (is_type_alias(field)) return StrBorrowed{type_name};
  if (field == "name") return title_str();
  return StrMissing{};
}

std::expected<std::string_view, datatypes::OmError> NodeView::node_type_str(const StringInterner& interner) const {
  return interner.resolve(node_->node_type);
}

std::vector<KeyValue> NodeView::property_pairs() const {
  std::vector<KeyValue> pairs;
  property_pairs_into(pairs);
  return pairs;
}

void NodeView::property_pairs_into(std::vector<KeyValue>& out) const {
  out.clear();
  if (store_ != nullptr) {
    store_->row_properties_into(row_, out);
  } else if (const PropertyMap* map = node_->properties.map()) {
    out.assign(map->begin(), map->end());
  }
}

std::vector<std::pair<std::string, Value>> NodeView::property_pairs_named(const StringInterner& interner) const {
  std::vector<std::pair<std::string, Value>> named;
  for (auto& [key, value] : property_pairs()) {
    // Moving the value out is fine because property_pairs() returned a fresh vector that lives
    // until the loop ends.
    if (const auto name = interner.try_resolve(key)) named.emplace_back(std::string(*name), std::move(value));
  }
  return named;
}

std::unordered_map<std::string, Value> NodeView::properties_cloned(const StringInterner& interner) const {
  std::unordered_map<std::string, Value> map;
  // When two pairs share a name, the later one wins.
  for (auto& [name, value] : property_pairs_named(interner)) map.insert_or_assign(std::move(name), std::move(value));
  return map;
}

std::expected<NodeInfo, datatypes::OmError> NodeView::to_node_info(const StringInterner& interner) const {
  const auto type_name = node_type_str(interner);
  // The type name is resolved first, so an unregistered type returns before any property is
  // copied.
  if (!type_name.has_value()) return std::unexpected(type_name.error());
  return NodeInfo{std::string(*type_name), id().into_owned(), title().into_owned(), properties_cloned(interner)};
}

}  // namespace ombrel::graph::storage
