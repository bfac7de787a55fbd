/*
 * Decides whether an index on disk can still answer exactly, by passing writes to change trackers
 * and asking them for a backlog. A tracker is looked up under its map's lock and held by shared
 * pointer, so its backlog can be read after the lock is gone. Writes reach the graph-wide tracker
 * first, because a tracker made later for an unknown key starts as its copy. A build resets the
 * key's tracker, and a three-state flag spares graphs without indexes the bookkeeping.
 */
#include "ombrel/graph/storage/disk/disk_index_freshness.hpp"

#include <system_error>

namespace ombrel::graph::storage::disk {

namespace {

namespace fs = std::filesystem;

// Goes by file name prefix alone and opens nothing. The error_code overloads keep a listing
// failure from throwing; one that occurs midway ends the search with false.
bool holds_index_file(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.starts_with("property_index_") || name.starts_with("global_index_")) return true;
  }
  return false;
}

std::shared_ptr<IndexFreshness> new_tracker(std::uint32_t node_slots) {
  return std::make_shared<IndexFreshness>(DiskIndexFreshness::kChangeThreshold, node_slots);
}

// A single covered write is enough to make an index stale; kChangeThreshold plays no part in this
// test.
bool fresh(const IndexFreshness& tracker, std::uint32_t node_slots) { return tracker.backlog(node_slots) == 0; }

}  // namespace

DiskIndexFreshness::DiskIndexFreshness(std::uint32_t node_slots) : graph_(new_tracker(node_slots)) {}

// Trackers are cloned, not shared, so a write to one graph leaves the other graph's indexes fresh.
// The typed lock is released before the global one is taken.
DiskIndexFreshness::DiskIndexFreshness(const DiskIndexFreshness& other)
    : graph_(std::make_shared<IndexFreshness>(*other.graph_)), flag_(other.flag_.load()) {
  {
    std::shared_lock lock(other.typed_mutex_);
    for (const auto& [key, entry] : other.typed_) {
      typed_.emplace(key, TypedTracker{entry.node_type, std::make_shared<IndexFreshness>(*entry.tracker)});
    }
  }
  std::shared_lock lock(other.global_mutex_);
  for (const auto& [key, tracker] : other.global_) global_.emplace(key, std::make_shared<IndexFreshness>(*tracker));
}

// The second look under the mutex lets threads that waited use the first one's result without
// listing the directory again. An answer of kOff stays until start_tracking, so index files that
// appear by other means go unnoticed.
bool DiskIndexFreshness::tracks_anything(const fs::path& data_dir) const {
  const int known = flag_.load(std::memory_order_acquire);
  if (known != kUnknown) return known == kOn;
  std::lock_guard lock(flag_mutex_);
  int expected = flag_.load(std::memory_order_acquire);
  if (expected != kUnknown) return expected == kOn;
  // start_tracking may settle the flag meanwhile; its answer wins.
  flag_.compare_exchange_strong(expected, holds_index_file(data_dir) ? kOn : kOff, std::memory_order_acq_rel);
  return flag_.load(std::memory_order_acquire) == kOn;
}

void DiskIndexFreshness::start_tracking() { flag_.store(kOn, std::memory_order_release); }

void DiskIndexFreshness::note_property_written(std::uint32_t node, std::optional<InternedKey> node_type) {
  graph_->note_property_written(node);
  {
    // A shared lock is enough, since the map itself does not change; the trackers guard their own
    // state.
    std::shared_lock lock(typed_mutex_);
    for (const auto& [key, entry] : typed_) {
      if (node_type.has_value() && entry.node_type != *node_type) continue;
      entry.tracker->note_property_written(node);
    }
  }
  std::shared_lock lock(global_mutex_);
  for (const auto& [key, tracker] : global_) tracker->note_property_written(node);
}

// Typed trackers of other types are told as well, with false, so that they can tell the new index
// apart from a node they should cover.
void DiskIndexFreshness::note_node_created(std::uint32_t node, InternedKey node_type) {
  graph_->note_property_written(node);
  {
    std::shared_lock lock(typed_mutex_);
    for (const auto& [key, entry] : typed_) entry.tracker->note_node_created(node, entry.node_type == node_type);
  }
  // A global tracker's bound never moves: a node beyond it stales the index.
  std::shared_lock lock(global_mutex_);
  for (const auto& [key, tracker] : global_) tracker->note_property_written(node);
}

DiskIndexFreshness::Tracker DiskIndexFreshness::copy_of_graph() const {
  return std::make_shared<IndexFreshness>(*graph_);
}

// A first question starts from writes to all types: if a node of another type was written earlier,
// this index can count as stale though nothing in it changed. That costs a rebuild but gives no
// wrong answer.
bool DiskIndexFreshness::typed_is_fresh(const TypedKey& key, std::uint32_t node_slots) const {
  Tracker tracker;
  {
    std::shared_lock lock(typed_mutex_);
    if (const auto found = typed_.find(key); found != typed_.end()) tracker = found->second.tracker;
  }
  if (tracker == nullptr) {
    Tracker copy = copy_of_graph();
    std::unique_lock lock(typed_mutex_);
    // Another thread may have added the key since the lookup; try_emplace then keeps that tracker,
    // and this copy is dropped.
    const auto [entry, inserted] =
        typed_.try_emplace(key, TypedTracker{InternedKey::from_name(key.first), std::move(copy)});
    tracker = entry->second.tracker;
  }
  return fresh(*tracker, node_slots);
}

bool DiskIndexFreshness::global_is_fresh(const std::string& property, std::uint32_t node_slots) const {
  Tracker tracker;
  {
    std::shared_lock lock(global_mutex_);
    if (const auto found = global_.find(property); found != global_.end()) tracker = found->second;
  }
  if (tracker == nullptr) {
    Tracker copy = copy_of_graph();
    std::unique_lock lock(global_mutex_);
    tracker = global_.try_emplace(property, std::move(copy)).first->second;
  }
  return fresh(*tracker, node_slots);
}

// The tracker is replaced, not cleared, so a reader still holding the old one is undisturbed. With
// node_slots 500 it covers nodes 0 to 499, and adding node 500 makes the index stale.
void DiskIndexFreshness::reset_typed(const TypedKey& key, std::uint32_t node_slots) {
  TypedTracker entry{InternedKey::from_name(key.first), new_tracker(node_slots)};
  std::unique_lock lock(typed_mutex_);
  typed_.insert_or_assign(key, std::move(entry));
}

void DiskIndexFreshness::reset_global(const std::string& property, std::uint32_t node_slots) {
  Tracker tracker = new_tracker(node_slots);
  std::unique_lock lock(global_mutex_);
  global_.insert_or_assign(property, std::move(tracker));
}

// A later question about the key starts again from the graph-wide history, not from an empty
// tracker.
void DiskIndexFreshness::remove_typed(const TypedKey& key) {
  std::unique_lock lock(typed_mutex_);
  typed_.erase(key);
}

}  // namespace ombrel::graph::storage::disk
