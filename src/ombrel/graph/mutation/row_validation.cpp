/*
 * Tests a load's rows against the keys, shapes and constraints declared for their node type and
 * stops at the first failure. A planning step collects the checks that apply and resolves each
 * property name to its place in the table once; without checks the rows are not read. The
 * checker's constructor then scans the whole table for repeated unique claims, after which the row
 * pass only compares row numbers. The order of rows and checks decides which failure is reported.
 * The plan points into the graph's unique indexes and the checker refers to the caller's rows, so
 * both must stay in place during the call.
 */
#include "ombrel/graph/mutation/row_validation.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/hash_buckets.hpp"
#include "ombrel/graph/dir_graph/property_shapes.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::Kind;
using datatypes::Value;
using dir_graph::DirGraph;

// Where a row's value of one name is read: its id, its title, a table column, or nowhere.
struct FromId {};
struct FromTitle {};
using FieldSource = std::variant<FromId, FromTitle, std::size_t, std::monostate>;

// One row as the constraint checks see it; a name's source is resolved once per call.
class RowView {
 public:
  explicit RowView(const LoadRows& rows) : rows_(rows) {}

  // The id and title names are tested before the table's columns, so they win over a column of the
  // same name. With a title field "label", both "title" and "label" read the row's title. A name
  // found nowhere gives monostate, which value() turns into an absent value.
  FieldSource source_of(std::string_view name) const {
    if (name == "id" || name == rows_.id_field) return FromId{};
    if (name == "title" || name == rows_.title_field) return FromTitle{};
    const auto found = rows_.table.column_index.find(std::string(name));
    if (found == rows_.table.column_index.end() || found->second >= rows_.table.columns.size()) return std::monostate{};
    return found->second;
  }

  // The value, none when absent or Null.
  std::optional<Value> value(const FieldSource& source, std::size_t row, const Value& id) const {
    std::optional<Value> value;
    if (std::holds_alternative<FromId>(source)) {
      value = id;
    } else if (std::holds_alternative<FromTitle>(source)) {
      value = title(row);
    } else if (const auto* column = std::get_if<std::size_t>(&source)) {
      value = rows_.table.columns[*column].get_value(row);
    }
    // Null counts as absent everywhere below: it fails a presence check, passes a type check and
    // makes no unique claim.
    if (value.has_value() && value->is_null()) return std::nullopt;
    return value;
  }

  // Titles kept apart from the table win over the title column. A title column position past the
  // last column gives Null.
  Value title(std::size_t row) const {
    if (rows_.titles != nullptr && row < rows_.titles->size()) return (*rows_.titles)[row];
    if (rows_.title_column < rows_.table.columns.size()) {
      return rows_.table.columns[rows_.title_column].get_value(row).value_or(Value::null());
    }
    return Value::null();
  }

 private:
  const LoadRows& rows_;
};

// A property shape tied to the table column whose cells it judges.
struct ShapeCheck {
  std::size_t column;
  std::string property;
  tables::PropertyShape shape;
};

// A property that must have a value; the kind says which constraint a missing value violates.
struct PresenceCheck {
  std::string name;
  FieldSource source;
  constraints::ConstraintKind kind;
};

struct TypeCheck {
  std::string property;
  FieldSource source;
  constraints::DeclaredType declared;
};

// One unique constraint of the type, with one source per property in the same order. The first
// repeat is fixed before the row pass, while the claim fields change from row to row: the values
// are meaningful only while `claimed` is true.
struct UniqueCheck {
  std::vector<std::string> properties;
  std::vector<FieldSource> sources;
  constraints::ConstraintKind kind;
  const dir_graph::UniqueIndex* held;  // the values nodes of the graph hold
  std::optional<std::size_t> first_repeat;  // the first row claiming what an earlier row claimed
  dir_graph::CompositeValue row_values;     // this row's claim, reused
  bool claimed = false;                     // whether this row makes a claim
};

// What the graph declares for the type, with every name's source in the table.
struct Checks {
  bool primary_key = false;
  std::vector<ShapeCheck> shapes;
  // Whether the presence, type and unique checks run at all.
  bool gated = false;
  std::optional<FieldSource> provisional;
  std::vector<PresenceCheck> presence;
  std::vector<TypeCheck> types;
  std::vector<UniqueCheck> uniques;

  // The primary key needs no test of its own, because a declared key also sets `gated`.
  bool empty() const { return !gated && shapes.empty(); }
};

void plan_shapes(const DirGraph& graph, const LoadRows& rows, Checks& checks) {
  if (graph.property_shapes.empty()) return;
  for (auto& [property, shape] : dir_graph::shapes_for_type(graph, rows.node_type)) {
    const auto column = rows.table.column_index.find(property);
    // A shape for a property the table does not carry is left out, so shapes judge only the values
    // the load brings.
    if (column == rows.table.column_index.end() || column->second >= rows.table.columns.size()) continue;
    checks.shapes.push_back({column->second, std::move(property), std::move(shape)});
  }
}

void plan_constraints(const DirGraph& graph, const RowView& view, std::string_view node_type, Checks& checks) {
  const auto required = dir_graph::required_fields_for(graph, node_type);
  const auto primary_key = dir_graph::primary_key_for(graph, node_type);
  const auto declared = graph.ddl_property_type_constraints.find(std::string(node_type));
  // The first test covers the whole graph, so a unique index on another node type also sets the
  // flag; the loop further down then keeps only the indexes of this type.
  checks.gated = !graph.unique_indices.empty() || !required.empty() || primary_key.has_value() ||
                 declared != graph.ddl_property_type_constraints.end();
  if (!checks.gated) return;
  std::vector<std::string> present = required;
  // A key that is also a required field is added once. Either way it gets the NodeKey kind below,
  // so a missing key is reported as a key violation and not as a plain missing value.
  if (primary_key.has_value() && std::ranges::find(required, *primary_key) == required.end()) present.push_back(*primary_key);
  for (std::string& name : present) {
    if (name == "type") continue;  // a node always has its type
    const auto kind = name == primary_key ? constraints::ConstraintKind::NodeKey : constraints::ConstraintKind::NotNull;
    checks.presence.push_back({name, view.source_of(name), kind});
  }
  // Set whenever a presence check may exist; provisional() reads it without testing it first.
  if (!present.empty()) checks.provisional = view.source_of("_provisional");
  if (declared != graph.ddl_property_type_constraints.end()) {
    for (const auto& [property, type] : declared->second) checks.types.push_back({property, view.source_of(property), type});
  }
  for (const auto& [key, index] : graph.unique_indices) {
    if (key.first != node_type) continue;
    UniqueCheck unique{key.second, {}, dir_graph::unique_kind_for(graph, node_type, key.second), &index, std::nullopt, {}, false};
    for (const std::string& property : key.second) unique.sources.push_back(view.source_of(property));
    checks.uniques.push_back(std::move(unique));
  }
}

std::string duplicate_key_text(std::string_view node_type, const Value& id) {
  return fmt::format(
      "duplicate primary key: node type '{}' declares a primary key but the input has more than one row with id {}. "
      "Deduplicate the input before add_nodes, or drop the primary-key declaration.",
      node_type, datatypes::to_string(id));
}

// Holds the state of one pass over the table. With a primary key, check() must run at most once
// per row, since it remembers the ids it has seen and would take a second call for a duplicate.
class RowChecker {
 public:
  RowChecker(DirGraph& graph, const LoadRows& rows, Checks checks)
      : graph_(graph), rows_(rows), view_(rows), checks_(std::move(checks)) {
    if (checks_.primary_key) seen_ids_.reserve(rows.rows);
    // Needs the view and the rows, so it runs in the body, once all members are set up.
    for (UniqueCheck& unique : checks_.uniques) unique.first_repeat = first_repeated_claim(unique);
  }

  std::expected<void, std::string> check(std::size_t row, const Value& id) {
    // insert() gives false in `second` for an id already present, so of two rows with the same id
    // the later one fails.
    if (checks_.primary_key && !seen_ids_.insert(id).second) return std::unexpected(duplicate_key_text(rows_.node_type, id));
    for (const ShapeCheck& shape : checks_.shapes) {
      const auto value = rows_.table.columns[shape.column].get_value(row);
      if (!value.has_value() || value->is_null()) continue;
      if (auto error = shape.shape.check_at(shape.property, *value)) {
        // Row numbers in this message count from 0.
        return std::unexpected(fmt::format("add_nodes row {}: {}", row, *error));
      }
    }
    if (!checks_.gated) return {};
    if (auto violation = constraint_violation(row, id)) {
      return std::unexpected(dir_graph::record_constraint_violation(graph_, std::move(*violation)));
    }
    return {};
  }

 private:
  // Only a Boolean true marks the row as provisional; an absent, Null or differently typed flag
  // leaves the presence checks on.
  bool provisional(std::size_t row, const Value& id) const {
    const auto flag = view_.value(*checks_.provisional, row, id);
    return flag.has_value() && flag->is(Kind::Boolean) && flag->as_boolean();
  }

  std::optional<constraints::ConstraintViolation> constraint_violation(std::size_t row, const Value& id) {
    const std::string_view type = rows_.node_type;
    // A provisional row may lack required values, but the values it does have still go through the
    // type and unique checks.
    if (!checks_.presence.empty() && !provisional(row, id)) {
      for (const PresenceCheck& check : checks_.presence) {
        if (!view_.value(check.source, row, id)) return constraints::ConstraintViolation::missing(check.kind, type, check.name);
      }
    }
    for (const TypeCheck& check : checks_.types) {
      const auto value = view_.value(check.source, row, id);
      // An absent value has no type to judge; whether it may be absent is decided by the presence
      // checks.
      if (!value) continue;
      if (auto violation = dir_graph::type_violation(check.declared, type, check.property, value->kind())) return violation;
    }
    return checks_.uniques.empty() ? std::nullopt : unique_violation(row, id);
  }

  // A value another node of the graph holds (the row's own node may keep its values), then a
  // value an earlier row claimed, over the type's unique constraints in turn.
  std::optional<constraints::ConstraintViolation> unique_violation(std::size_t row, const Value& id) {
    for (UniqueCheck& unique : checks_.uniques) {
      // Without values in the graph, only a repeating row's claim is ever looked at.
      if (unique.held->empty() && unique.first_repeat != row) {
        // An empty first_repeat is unequal to every row number, so while the graph holds no
        // values, a constraint without repeats in the table is skipped for all rows.
        unique.claimed = false;
        continue;
      }
      unique.claimed = claim_of(unique, row, id, unique.row_values);
      // When the graph holds no values, the claim is still kept for the second loop.
      if (!unique.claimed || unique.held->empty()) continue;
      if (const auto holder = unique.held->find(unique.row_values); holder != unique.held->end()) {
        // Compares the holder with the node that the row's id names in the graph. If node 7 holds
        // a value, a row with id 7 may bring it again, while a row with id 8 fails.
        if (graph_.id_indices.lookup(rows_.node_type, id) != holder->second) return duplicate(unique);
      }
    }
    // A separate loop, so that a value held in the graph is reported before a repeat within the
    // table, whatever the order of the constraints. If the first constraint repeats in this row
    // and the second clashes with the graph, the second is reported. Knowing only the earliest
    // repeat is enough, because validation ends at that row at the latest.
    for (UniqueCheck& unique : checks_.uniques) {
      if (unique.claimed && unique.first_repeat == row) return duplicate(unique);
    }
    return std::nullopt;
  }

  // Applies the same rule as validate_rows: a row with an absent or Null id is not checked, so it
  // must not make a claim that a later row would then seem to repeat.
  std::optional<Value> row_id(std::size_t row) const {
    auto id = rows_.table.columns[rows_.id_column].get_value(row);
    if (!id.has_value() || id->is_null()) return std::nullopt;
    return id;
  }

  // Whether the row makes a claim under the constraint, leaving it in `values`.
  bool claim_of(const UniqueCheck& unique, std::size_t row, const Value& id, dir_graph::CompositeValue& values) const {
    values.clear();
    for (const FieldSource& source : unique.sources) {
      auto value = view_.value(source, row, id);
      // One missing part means no claim at all: under a constraint over a and b, rows with the
      // same a and no b do not clash. `values` may then hold only the leading parts and must not
      // be used.
      if (!value) return false;
      values.push_back(std::move(*value));
    }
    return true;
  }

  // The first row with an id whose claim an earlier such row made too. The claims are grouped
  // by hash bucket rather than probed row by row, as a table's worth of probes would each miss
  // the cache; within a bucket the rows keep their order, so its first repeat is its earliest.
  std::optional<std::size_t> first_repeated_claim(const UniqueCheck& unique) const {
    std::vector<dir_graph::HashedPosition> claims;
    claims.reserve(rows_.rows);
    dir_graph::CompositeValue values;
    for (std::size_t row = 0; row < rows_.rows; ++row) {
      const auto id = row_id(row);
      if (!id || !claim_of(unique, row, *id, values)) continue;
      datatypes::FastHasher hasher;
      datatypes::hash_values(hasher, values);
      // Positions are stored in 32 bits, so row numbers must fit in that range.
      claims.push_back({hasher.finish(), static_cast<std::uint32_t>(row)});
    }
    if (claims.empty()) return std::nullopt;
    const dir_graph::BucketOrder order = dir_graph::in_bucket_order(claims, claims.size());
    std::optional<std::size_t> first;
    std::size_t begin = 0;
    // Each entry is the end of a bucket and the start of the next: ends 2 and 5 give the items 0
    // to 1 and 2 to 4.
    for (const std::size_t end : order.ends) {
      if (const auto repeat = first_repeat_in(unique, std::span(order.items).subspan(begin, end - begin))) {
        // Buckets do not follow row order, so the smallest repeat over all of them is kept:
        // repeats at rows 9 and 4 give 4.
        first = std::min(first.value_or(*repeat), *repeat);
      }
      begin = end;
    }
    return first;
  }

  std::optional<std::size_t> first_repeat_in(const UniqueCheck& unique,
                                             std::span<const dir_graph::HashedPosition> bucket) const {
    // The outer loop walks the later row of each pair, so the first match is the bucket's earliest
    // repeat. With hashes h, k, k the second item matches nothing and the third matches the
    // second, if their values agree. Rows sharing a bucket may differ in hash, and equal hashes do
    // not prove equal values, hence both tests.
    for (std::size_t later = 1; later < bucket.size(); ++later) {
      for (std::size_t earlier = 0; earlier < later; ++earlier) {
        if (bucket[earlier].hash == bucket[later].hash &&
            same_claim(unique, bucket[earlier].position, bucket[later].position)) {
          return bucket[later].position;
        }
      }
    }
    return std::nullopt;
  }

  // Reads the claims from the table again, as only hashes and positions were kept. The ids can be
  // dereferenced untested, because only rows with an id got into the buckets.
  bool same_claim(const UniqueCheck& unique, std::size_t a, std::size_t b) const {
    dir_graph::CompositeValue first, second;
    return claim_of(unique, a, *row_id(a), first) && claim_of(unique, b, *row_id(b), second) && first == second;
  }

  // Reports the values in `row_values`, so it must be called while they still hold the failing
  // row's claim.
  constraints::ConstraintViolation duplicate(const UniqueCheck& unique) const {
    return {unique.kind, constraints::EntityKind::Node, std::string(rows_.node_type), unique.properties,
            constraints::Duplicate{unique.row_values}};
  }

  DirGraph& graph_;
  const LoadRows& rows_;
  RowView view_;
  Checks checks_;
  // Filled only when the type has a primary key.
  std::unordered_set<Value, datatypes::ValueHash> seen_ids_;
};

}  // namespace

std::expected<void, std::string> validate_rows(DirGraph& graph, const LoadRows& rows) {
  Checks checks;
  checks.primary_key = dir_graph::primary_key_for(graph, rows.node_type).has_value();
  plan_shapes(graph, rows, checks);
  const RowView view(rows);
  plan_constraints(graph, view, rows.node_type, checks);
  if (checks.empty()) return {};
  RowChecker checker(graph, rows, std::move(checks));
  for (std::size_t row = 0; row < rows.rows; ++row) {
    const auto id = rows.table.columns[rows.id_column].get_value(row);
    // Rows without an id are passed over entirely, so not even a missing required property is
    // reported for them.
    if (!id.has_value() || id->is_null()) continue;
    if (auto checked = checker.check(row, *id); !checked) return checked;
  }
  return {};
}

}  // namespace ombrel::graph::mutation
