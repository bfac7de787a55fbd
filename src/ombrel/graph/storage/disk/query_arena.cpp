/*
 * Keeps records read from disk alive for running queries and frees them in bulk. Each record is
 * stamped with the next query number, so the queries running at the push have numbers below its
 * stamp. When the oldest query ends, the stamps are compared with the oldest one left to decide
 * which records can go.
 */
#include "ombrel/graph/storage/disk/query_arena.hpp"

namespace ombrel::graph::storage::disk {

template <class Record>
const Record& QueryArenas::park(Queue<Record>& queue, std::uint64_t stamp, Record record) {
  auto boxed = std::make_unique<Record>(std::move(record));
  const Record& ref = *boxed;
  const std::lock_guard lock(queue.mutex);
  queue.records.emplace_back(stamp, std::move(boxed));
  return ref;
}

template <class Record>
void QueryArenas::free_up_to(Queue<Record>& queue, std::uint64_t stamp) {
  const std::lock_guard lock(queue.mutex);
  while (!queue.records.empty() && queue.records.front().first <= stamp) queue.records.pop_front();
}

template <class Record>
void QueryArenas::free_all(Queue<Record>& queue) {
  const std::lock_guard lock(queue.mutex);
  queue.records.clear();
}

const NodeData& QueryArenas::push_node(NodeData record) { return park(nodes_, next_query_.load(), std::move(record)); }

const EdgeData& QueryArenas::push_edge(EdgeData record) { return park(edges_, next_query_.load(), std::move(record)); }

// Does not take live_mutex_: callers such as begin_query already hold it, and it cannot be locked
// twice.
void QueryArenas::clear_records() {
  free_all(nodes_);
  free_all(edges_);
}

void QueryArenas::clear_for_write() {
  const std::lock_guard lock(live_mutex_);
  clear_records();
}

std::uint64_t QueryArenas::begin_query() {
  const std::lock_guard lock(live_mutex_);
  if (live_.empty()) clear_records();
  const std::uint64_t number = next_query_.fetch_add(1);
  live_.insert(number);
  return number;
}

void QueryArenas::end_query(std::uint64_t number) {
  const std::lock_guard lock(live_mutex_);
  const bool oldest = !live_.empty() && *live_.begin() == number;
  live_.erase(number);
  if (live_.empty()) {
    clear_records();
  } else if (oldest) {
    // A stamp up to this number means the remaining queries all began after the push. With queries
    // 1 and 2 live, ending 1 frees stamp 2 and keeps stamp 3, pushed after 2 began.
    const std::uint64_t next_oldest = *live_.begin();
    free_up_to(nodes_, next_oldest);
    free_up_to(edges_, next_oldest);
  }
}

std::size_t QueryArenas::parked_nodes() const {
  const std::lock_guard lock(nodes_.mutex);
  return nodes_.records.size();
}

std::size_t QueryArenas::parked_edges() const {
  const std::lock_guard lock(edges_.mutex);
  return edges_.records.size();
}

}  // namespace ombrel::graph::storage::disk
