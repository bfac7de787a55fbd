#pragma once
#include <cstdint>
#include <string_view>

#include "ombrel/graph/storage/type_index_appender.hpp"

namespace ombrel::graph::dir_graph {

class DirGraph;  // written through

// A loader's appends of many nodes of one type to the graph's type index, through one
// TypeIndexAppender. The first append records, in an open undo journal, how to take back the
// whole run: a rollback cuts the type's list back to its length before that append, or removes
// the type when the run created it (the journal's later steps are undone first, so the run's
// nodes are then the list's tail). Without an open undo journal only the appends happen.
// Borrows the type's name; must not outlive the graph or that name.
class TypeIndexAppends {
 public:
  TypeIndexAppends(DirGraph& graph, std::string_view node_type);

  void push(std::uint32_t node) {
    if (!recorded_) [[unlikely]] record_rollback();
    appender_.push(node);
  }

 private:
  void record_rollback();

  DirGraph& graph_;
  storage::TypeIndexAppender appender_;
  bool recorded_ = false;
};

}  // namespace ombrel::graph::dir_graph
