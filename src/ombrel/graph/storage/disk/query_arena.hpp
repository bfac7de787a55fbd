#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "ombrel/graph/dir_graph/node_data.hpp"

namespace ombrel::graph::storage::disk {

using dir_graph::EdgeData;
using dir_graph::NodeData;

// The records a disk graph's reads materialise, kept until no query that could still hold a
// reference is running. Each record is boxed, so its address never moves. Thread-safe: the
// lock order is the live set, then the node queue, then the edge queue; pushes take only
// their own queue's lock. The queues are deques: they grow without moving a record and
// without a pre-sized capacity.
class QueryArenas {
 public:
  static std::shared_ptr<QueryArenas> create() { return std::make_shared<QueryArenas>(); }

  // Parks a record, stamped with the number the next query will get; the reference stays
  // valid while every query running now is alive.
  const NodeData& push_node(NodeData record);
  const EdgeData& push_edge(EdgeData record);
  // Frees every parked record.
  void clear_records();
  // Clears under the live-set lock, as a write does.
  void clear_for_write();

  // A query starts: frees everything when none runs, and gives the query's number.
  std::uint64_t begin_query();
  // Query `number` ends: frees what only older queries could see.
  void end_query(std::uint64_t number);

  std::size_t parked_nodes() const;
  std::size_t parked_edges() const;
  std::uint64_t next_query() const { return next_query_.load(); }

 private:
  template <class Record>
  struct Queue {
    mutable std::mutex mutex;
    std::deque<std::pair<std::uint64_t, std::unique_ptr<Record>>> records;
  };
  template <class Record>
  static const Record& park(Queue<Record>& queue, std::uint64_t stamp, Record record);
  template <class Record>
  static void free_up_to(Queue<Record>& queue, std::uint64_t stamp);
  template <class Record>
  static void free_all(Queue<Record>& queue);

  std::mutex live_mutex_;
  std::set<std::uint64_t> live_;
  std::atomic<std::uint64_t> next_query_{1};
  Queue<NodeData> nodes_;
  Queue<EdgeData> edges_;
};

// One running query over a disk graph: its records stay valid while the guard lives.
class DiskQueryGuard {
 public:
  explicit DiskQueryGuard(std::shared_ptr<QueryArenas> arenas)
      : arenas_(std::move(arenas)), query_(arenas_->begin_query()) {}
  DiskQueryGuard(DiskQueryGuard&& other) noexcept : arenas_(std::move(other.arenas_)), query_(other.query_) {}
  DiskQueryGuard& operator=(DiskQueryGuard&&) = delete;
  DiskQueryGuard(const DiskQueryGuard&) = delete;
  ~DiskQueryGuard() {
    if (arenas_) arenas_->end_query(query_);
  }
  std::uint64_t query() const { return query_; }

 private:
  std::shared_ptr<QueryArenas> arenas_;
  std::uint64_t query_;
};

}  // namespace ombrel::graph::storage::disk
