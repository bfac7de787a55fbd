#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/codec/record_codecs.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/constraints/constraint_kinds.hpp"

namespace ombrel::graph::wal {

// Every operation lists its members in wire order through fields(); the frame codec reads and
// writes them in that order.

using datatypes::Value;
// (name, value) pairs in the order a writer gave them.
using PropertyList = std::vector<std::pair<std::string, Value>>;

// The two ends of a relationship an operation names.
struct EdgeEnds {
  std::string connection_type;
  std::string source_type;
  Value source_id;
  std::string target_type;
  Value target_id;
  auto fields() { return std::tie(connection_type, source_type, source_id, target_type, target_id); }
  friend bool operator==(const EdgeEnds&, const EdgeEnds&) = default;
};

struct AddNode {
  static constexpr std::uint32_t kVariantIndex = 0;
  std::string node_type;
  Value id;
  Value title;
  PropertyList properties;
  auto fields() { return std::tie(node_type, id, title, properties); }
  friend bool operator==(const AddNode&, const AddNode&) = default;
};

struct RemoveNode {
  static constexpr std::uint32_t kVariantIndex = 1;
  std::string node_type;
  Value id;
  auto fields() { return std::tie(node_type, id); }
  friend bool operator==(const RemoveNode&, const RemoveNode&) = default;
};

struct AddEdge {
  static constexpr std::uint32_t kVariantIndex = 2;
  EdgeEnds ends;
  PropertyList properties;
  auto fields() { return std::tie(ends, properties); }
  friend bool operator==(const AddEdge&, const AddEdge&) = default;
};

struct RemoveEdge {
  static constexpr std::uint32_t kVariantIndex = 3;
  EdgeEnds ends;
  auto fields() { return std::tie(ends); }
  friend bool operator==(const RemoveEdge&, const RemoveEdge&) = default;
};

struct NodeNameList {
  static constexpr std::uint32_t kVariantIndex = 4;
  std::string node_type;
  Value id;
  std::vector<std::string> names;
  auto fields() { return std::tie(node_type, id, names); }
  friend bool operator==(const NodeNameList&, const NodeNameList&) = default;
};

struct UpdateNode {
  static constexpr std::uint32_t kVariantIndex = 5;
  std::string node_type;
  Value id;
  Value title;
  PropertyList properties_set;
  std::vector<std::string> property_names;
  bool flag = false;
  auto fields() { return std::tie(node_type, id, title, properties_set, property_names, flag); }
  friend bool operator==(const UpdateNode&, const UpdateNode&) = default;
};

struct SetEdgePropertySets {
  static constexpr std::uint32_t kVariantIndex = 6;
  EdgeEnds ends;
  std::vector<PropertyList> property_sets;
  auto fields() { return std::tie(ends, property_sets); }
  friend bool operator==(const SetEdgePropertySets&, const SetEdgePropertySets&) = default;
};

// Id-field and title-field aliases of a node type.
struct DeclareNodeTypeMetadata {
  static constexpr std::uint32_t kVariantIndex = 7;
  std::string node_type;
  std::optional<std::string> id_alias;
  std::optional<std::string> title_alias;
  auto fields() { return std::tie(node_type, id_alias, title_alias); }
  friend bool operator==(const DeclareNodeTypeMetadata&, const DeclareNodeTypeMetadata&) = default;
};

struct NameOptionalName {
  static constexpr std::uint32_t kVariantIndex = 8;
  std::string name;
  std::optional<std::string> second_name;
  auto fields() { return std::tie(name, second_name); }
  friend bool operator==(const NameOptionalName&, const NameOptionalName&) = default;
};

// The ontology as JSON text.
struct DefineOntology {
  static constexpr std::uint32_t kVariantIndex = 9;
  std::string document;
  auto fields() { return std::tie(document); }
  friend bool operator==(const DefineOntology&, const DefineOntology&) = default;
};

struct U32Value {
  static constexpr std::uint32_t kVariantIndex = 10;
  std::uint32_t value = 0;
  auto fields() { return std::tie(value); }
  friend bool operator==(const U32Value&, const U32Value&) = default;
};

// Two names; the log has two operations of this shape (11 and 15).
template <std::uint32_t Index>
struct NamePair {
  static constexpr std::uint32_t kVariantIndex = Index;
  std::string first;
  std::string second;
  auto fields() { return std::tie(first, second); }
  friend bool operator==(const NamePair&, const NamePair&) = default;
};
using NamePairA = NamePair<11>;
using NamePairB = NamePair<15>;

// Which index an index declaration names.
enum class IndexDeclKind : std::uint8_t { Property = 0, Range = 1, Composite = 2 };

// An index created, declared or dropped.
struct DeclareIndex {
  static constexpr std::uint32_t kVariantIndex = 12;
  std::string node_type;
  std::vector<std::string> properties;  // as the caller passed them
  IndexDeclKind kind = IndexDeclKind::Property;
  bool create = true;  // false: dropped
  auto fields() { return std::tie(node_type, properties, kind, create); }
  friend bool operator==(const DeclareIndex&, const DeclareIndex&) = default;
};

// A constraint declared or dropped.
struct DeclareConstraint {
  static constexpr std::uint32_t kVariantIndex = 13;
  std::optional<std::string> name;
  constraints::EntityKind entity = constraints::EntityKind::Node;
  constraints::ConstraintKind kind = constraints::ConstraintKind::Unique;
  std::string type_name;
  std::vector<std::string> properties;  // as the statement gave them
  std::optional<constraints::DeclaredType> property_type;
  bool create = true;  // false: dropped
  auto fields() { return std::tie(name, entity, kind, type_name, properties, property_type, create); }
  friend bool operator==(const DeclareConstraint&, const DeclareConstraint&) = default;
};

struct SetNodeTimeseries {
  static constexpr std::uint32_t kVariantIndex = 14;
  std::string node_type;
  Value id;
  datatypes::codec::NodeTimeseries timeseries;
  auto fields() { return std::tie(node_type, id, timeseries); }
  friend bool operator==(const SetNodeTimeseries&, const SetNodeTimeseries&) = default;
};

// The three kinds of embedding write a log can carry; their meaning belongs to a log writer.
enum class EmbeddingWrite : std::uint8_t { Kind0 = 0, Kind1 = 1, Kind2 = 2 };

// One vector of an embedding write.
struct EmbeddingEntry {
  Value id;
  std::vector<float> vector;
  std::optional<std::uint64_t> extra;
  auto fields() { return std::tie(id, vector, extra); }
  friend bool operator==(const EmbeddingEntry&, const EmbeddingEntry&) = default;
};

struct WriteEmbeddings {
  static constexpr std::uint32_t kVariantIndex = 16;
  std::string node_type;
  std::string property;
  std::uint64_t dimension = 0;
  std::optional<std::string> metric;
  std::optional<std::string> model;
  std::vector<EmbeddingEntry> entries;
  EmbeddingWrite mode = EmbeddingWrite::Kind0;
  auto fields() { return std::tie(node_type, property, dimension, metric, model, entries, mode); }
  friend bool operator==(const WriteEmbeddings&, const WriteEmbeddings&) = default;
};

struct DeclareVectorIndex {
  static constexpr std::uint32_t kVariantIndex = 17;
  std::string node_type;
  std::string property;
  std::optional<std::string> metric;
  std::optional<std::uint64_t> m;
  std::optional<std::uint64_t> ef_construction;
  std::optional<std::uint64_t> ef_search;
  std::optional<std::uint64_t> auto_refresh_limit;
  bool create = true;  // false: dropped
  auto fields() { return std::tie(node_type, property, metric, m, ef_construction, ef_search, auto_refresh_limit, create); }
  friend bool operator==(const DeclareVectorIndex&, const DeclareVectorIndex&) = default;
};

// One operation of the write-ahead log; the alternative's position is its log variant index.
using MutationOp = std::variant<AddNode, RemoveNode, AddEdge, RemoveEdge, NodeNameList, UpdateNode,
                                SetEdgePropertySets, DeclareNodeTypeMetadata, NameOptionalName, DefineOntology,
                                U32Value, NamePairA, DeclareIndex, DeclareConstraint, SetNodeTimeseries, NamePairB,
                                WriteEmbeddings, DeclareVectorIndex>;

// Number of values of each enum a log operation holds.
constexpr std::uint32_t enum_count(IndexDeclKind) { return 3; }
constexpr std::uint32_t enum_count(EmbeddingWrite) { return 3; }
constexpr std::uint32_t enum_count(constraints::EntityKind) { return 2; }
constexpr std::uint32_t enum_count(constraints::ConstraintKind) { return 4; }
constexpr std::uint32_t enum_count(constraints::DeclaredType) { return 8; }

}  // namespace ombrel::graph::wal
