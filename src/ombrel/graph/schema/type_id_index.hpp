#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::graph::schema {

using datatypes::Value;

// The node index no node ever has; inside a layer of the id index store it marks an id removed.
inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

using IdPair = std::pair<Value, std::uint32_t>;

// One node type's id → node map. Integer while every id is a UniqueId (keyed by its number),
// General otherwise (keyed by the id value, same kind and value); one node per id, the later
// insert winning. Lookups through get() let UniqueId, Int64 and integral Float64 ids stand
// for one another. Many readers, or one writer.
class TypeIdIndex {
 public:
  using IntegerMap = std::unordered_map<std::uint32_t, std::uint32_t>;
  using GeneralMap = std::unordered_map<Value, std::uint32_t, datatypes::ValueHash>;

  // An empty General index.
  TypeIdIndex() = default;
  // Integer exactly when `pairs` is not empty and every id is a UniqueId; pairs inserted in order.
  static TypeIdIndex from_pairs(std::vector<IdPair> pairs);
  // An Integer index of exactly `map`, or a General one of exactly `map`.
  static TypeIdIndex from_integer(IntegerMap map);
  static TypeIdIndex from_general(GeneralMap map);

  // Inserts or replaces; a non-UniqueId id turns an Integer index General first.
  void insert(Value id, std::uint32_t node);
  // The exact key, then the numeric look-alikes of the id.
  std::optional<std::uint32_t> get(const Value& id) const;
  // The exact key only (an Integer index answers only UniqueId ids).
  std::optional<std::uint32_t> get_exact(const Value& id) const;
  // Removes the entry get() finds when it maps to `node`; Float64 keys are not tried.
  bool remove_matching(const Value& id, std::uint32_t node);
  // Every (id, node), Integer keys as UniqueId values, in the map's order.
  std::vector<IdPair> pairs() const;
  std::size_t size() const;
  bool is_integer() const { return std::holds_alternative<IntegerMap>(map_); }
  // The map of the index's own kind; nullptr for the other kind.
  const IntegerMap* integer_map() const { return std::get_if<IntegerMap>(&map_); }
  const GeneralMap* general_map() const { return std::get_if<GeneralMap>(&map_); }

 private:
  GeneralMap& to_general();
  // False when `key` is of a numeric kind no General key has, so probing for it cannot hit.
  bool may_hold(const Value& key) const;
  void count_key(const Value& key, bool added);
  bool erase_general(GeneralMap& general, const Value& key);

  std::variant<GeneralMap, IntegerMap> map_;
  // General keys of kind Int64, Float64 and UniqueId, so lookups skip look-alikes that cannot hit.
  std::array<std::size_t, 3> numeric_keys_{};
};

// The node TypeIdIndex::get(wanted) would give from an index built of the ids offered, in the
// order offered, found without building one: the exact id wins over its numeric look-alikes,
// and a repeated id keeps the node offered last. One thread.
class IdScan {
 public:
  explicit IdScan(Value wanted);

  void offer(const Value& id, std::uint32_t node);
  // As offer(Value::string(id), node), without building the value.
  void offer_text(std::string_view id, std::uint32_t node);
  std::optional<std::uint32_t> found() const;

 private:
  Value wanted_;
  std::optional<std::string> wanted_text_;  // when wanted_ is a String
  std::array<Value, 2> look_alikes_;  // as get() tries them after the exact id
  std::size_t look_alike_count_ = 0;
  std::array<std::optional<std::uint32_t>, 3> hits_;  // the exact id's node, then each look-alike's
};

}  // namespace ombrel::graph::schema
