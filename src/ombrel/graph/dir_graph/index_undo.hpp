#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

// Which node list an undo record names, by its index key and entry.
namespace bucket {
struct Type {
  std::string node_type;  // the type index list
};
struct Label {
  InternedKey label;  // a secondary label's list
};
struct Property {
  std::string node_type;
  std::string property;
  Value value;
};
struct Range {
  std::string node_type;
  std::string property;
  Value value;
};
struct Composite {
  std::string node_type;
  std::vector<std::string> properties;
  CompositeValue values;
};
}  // namespace bucket
using BucketId = std::variant<bucket::Type, bucket::Label, bucket::Property, bucket::Range, bucket::Composite>;

// A node appended to a list; undone by removing its last occurrence (every occurrence from a
// label's list), and the key itself when `was_absent` (a label's entry also goes when its list
// empties).
struct IndexAppend {
  BucketId bucket;
  std::uint32_t node;
  bool was_absent;
};
// A node taken out of a list; undone by putting it back at `position` (the end when the list
// is shorter), the key's entry created when missing.
struct IndexEviction {
  BucketId bucket;
  std::uint32_t node;
  std::size_t position;
};

// Whether the graph's storage records undo for a running statement (a recording storage is
// looked through).
bool undo_open(DirGraph& graph);
// Appends the record to the storage's open undo journal; nothing when none is open.
void push_undo(DirGraph& graph, IndexAppend record);
void push_undo(DirGraph& graph, IndexEviction record);

// The reversals, as a rollback runs them (exposed for the rollback of bulk writers).
void reverse(DirGraph& graph, const IndexAppend& record);
void reverse(DirGraph& graph, const IndexEviction& record);

}  // namespace ombrel::graph::dir_graph
