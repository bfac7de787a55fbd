/*
 * Adds up the memory behind a value. A scalar or string is answered straight from its kind, while
 * a list, map, node, relationship or path goes to a Weigher. That class keeps a stack of pointers
 * to values still to be counted, so deep nesting grows a vector and not the call stack.
 */
#include "ombrel/datatypes/value_bytes.hpp"

#include <string>
#include <vector>

namespace ombrel::datatypes {
namespace {

// A heap text costs its characters; a short one lives in the cell.
std::uint64_t text_bytes(const std::string& text) { return text.size() > sizeof(std::string) ? text.size() : 0; }

// A long string's text lives in a block; a short one (14 bytes at most) in the cell.
std::uint64_t string_heap_bytes(const Value& text) {
  // With a 16-byte Value, a text of 14 bytes adds 0 here and one of 15 bytes adds 15.
  const std::size_t size = text.as_string().size();
  return size > sizeof(Value) - 2 ? size : 0;
}

// Holds borrowed pointers into the value, which must stay alive and unchanged during the walk. The
// total is not reset, so each weighing needs a fresh instance.
class Weigher {
 public:
  std::uint64_t weigh(const Value& value) {
    pending_.push_back(&value);
    while (!pending_.empty()) {
      const Value* next = pending_.back();
      pending_.pop_back();
      add(*next);
    }
    return total_;
  }

 private:
  // Counts one cell and queues its children, so a list of three integers comes to four cells.
  void add(const Value& value) {
    total_ += sizeof(Value);
    switch (value.kind()) {
      case Kind::String: total_ += string_heap_bytes(value); break;
      case Kind::List:
        for (const Value& item : value.as_list()) pending_.push_back(&item);
        break;
      case Kind::Map: add_properties(value.as_map()); break;
      case Kind::Node: add_node(value.as_node()); break;
      case Kind::Relationship: add_relationship(value.as_relationship()); break;
      case Kind::Path:
        for (const NodeValue& node : value.as_path().nodes) add_node(node);
        for (const RelValue& rel : value.as_path().rels) add_relationship(rel);
        break;
      default: break;
    }
  }
  void add_properties(const PropMap& map) {
    for (const PropPair& pair : map.pairs()) {
      // The pair's value is queued and not sized here, because add() counts its cell when it is
      // popped.
      total_ += sizeof(std::string) + text_bytes(pair.first);
      pending_.push_back(&pair.second);
    }
  }
  void add_node(const NodeValue& node) {
    total_ += sizeof(NodeValue);
    for (const std::string& label : node.labels) total_ += sizeof(std::string) + text_bytes(label);
    add_properties(node.properties);
  }
  void add_relationship(const RelValue& rel) {
    total_ += sizeof(RelValue) + text_bytes(rel.rel_type);
    add_properties(rel.properties);
  }

  std::vector<const Value*> pending_;
  std::uint64_t total_ = 0;
};

}  // namespace

std::uint64_t held_bytes(const Value& value) {
  // A scalar or a text needs no walk and no allocation.
  switch (value.kind()) {
    case Kind::List:
    case Kind::Map:
    case Kind::Node:
    case Kind::Relationship:
    case Kind::Path: return Weigher{}.weigh(value);
    case Kind::String: return sizeof(Value) + string_heap_bytes(value);
    default: return sizeof(Value);
  }
}

}  // namespace ombrel::datatypes
