/*
 * Builds, serves, drops and refreshes the property indexes a disk graph keeps in files. In the
 * cached maps a missing key means the files have not been looked at, a null pointer means there is
 * no usable index, and anything else is an open index. A build scans the live nodes, writes the
 * files, caches the result and restarts its change tracking; serving opens files on demand and
 * hands out an index while it is fresh. At a save, refresh_persistent_indexes rebuilds what has
 * gone stale, and withdrawn_index_files names what must be left out.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/index_naming.hpp"
#include "ombrel/graph/storage/disk/property_index_state.hpp"

namespace ombrel::graph::storage::disk {

namespace {

namespace fs = std::filesystem;
using common::Overloaded;
using datatypes::Kind;
using TypedKey = PropertyIndexState::TypedKey;

// A missing value, a value of another kind and an empty string all come out as nullopt, so callers
// have one case to test.
std::optional<std::string> non_empty_text(const std::optional<Value>& value) {
  if (!value.has_value() || !value->is(Kind::String) || value->as_string().empty()) return std::nullopt;
  return std::string(value->as_string());
}

// An empty field_of falls back to the plain reading of the name.
IndexedField field_for(const IndexedFieldOf& field_of, InternedKey node_type, std::string_view property) {
  return field_of ? field_of(node_type, property) : plain_indexed_field(property);
}

// The string a node contributes: its id or title (the title, else the id) for those fields,
// else the property's text read from its type's store wherever it lives (own column, mapped
// base or overflow cell), an empty one only when `keep_empty`. Other kinds give nothing.
std::optional<std::string> indexed_value(const DiskGraph& graph, const ColumnStore& store, IndexedField field,
                                         InternedKey property, std::uint32_t node, std::uint32_t row,
                                         bool keep_empty) {
  switch (field) {
    case IndexedField::Id:
      return non_empty_text(graph.get_node_id(node));
    case IndexedField::Title:
      if (auto title = non_empty_text(graph.get_node_title(node))) return title;
      return non_empty_text(graph.get_node_id(node));
    case IndexedField::Property:
      break;
  }
  // Borrowed text is copied, so an index entry does not depend on the store's memory.
  return std::visit(Overloaded{[&](const StrBorrowed& text) -> std::optional<std::string> {
                                 if (text.text.empty() && !keep_empty) return std::nullopt;
                                 return std::string(text.text);
                               },
                               [&](const StrOwned& text) -> std::optional<std::string> {
                                 if (text.text.empty() && !keep_empty) return std::nullopt;
                                 return text.text;
                               },
                               [](const auto&) -> std::optional<std::string> { return std::nullopt; }},
                    store.str_field(row, property));
}

// `known` tells a key that was never looked up from one cached as null; the returned pointer is
// null in both cases.
template <class Map, class Key>
PropertyIndexState::Shared find_entry(std::shared_mutex& mutex, const Map& map, const Key& key, bool& known) {
  std::shared_lock lock(mutex);
  const auto found = map.find(key);
  known = found != map.end();
  return known ? found->second : nullptr;
}

// A null index is a valid entry and records that none is to be used, which spares later calls from
// opening files.
template <class Map, class Key>
void put_entry(std::shared_mutex& mutex, Map& map, const Key& key, PropertyIndexState::Shared index) {
  std::unique_lock lock(mutex);
  map.insert_or_assign(key, std::move(index));
}

// Puts the key back to "not looked up", unlike storing null.
template <class Map, class Key>
void erase_entry(std::shared_mutex& mutex, Map& map, const Key& key) {
  std::unique_lock lock(mutex);
  map.erase(key);
}

// A failed open and missing files both become null, and callers cache that, so a failed open is
// not repeated until the entry is replaced or erased.
PropertyIndexState::Shared shared_or_null(std::expected<std::optional<PropertyIndex>, IoError> opened) {
  if (!opened || !opened->has_value()) return nullptr;
  return std::make_shared<const PropertyIndex>(std::move(**opened));
}

}  // namespace

// The match is exact, so "ID" or "Title" is read as an ordinary property.
IndexedField plain_indexed_field(std::string_view property) {
  if (property == "id") return IndexedField::Id;
  if (property == "title") return IndexedField::Title;
  return IndexedField::Property;
}

// The open indexes are immutable and so can be shared by both copies, while the freshness record
// is cloned because the graphs change separately from here on. The new object has its own mutexes;
// those locked here belong to the source.
PropertyIndexState::PropertyIndexState(const PropertyIndexState& other)
    : dropped_property_indexes(other.dropped_property_indexes),
      invalidated_property_indexes(other.invalidated_property_indexes),
      invalidated_global_indexes(other.invalidated_global_indexes),
      index_freshness(other.index_freshness) {
  {
    std::shared_lock lock(other.typed_mutex);
    property_indexes = other.property_indexes;
  }
  std::shared_lock lock(other.global_mutex);
  global_property_indexes = other.global_property_indexes;
}

// Starts with no cached index and an undecided tracking flag, so data_dir_ is examined afresh.
// That matters when the directory has changed, as the old flag would still describe the earlier
// one.
void DiskGraph::reset_property_index_state() { index_state_ = std::make_unique<PropertyIndexState>(node_slot_bound()); }

// With no index around, the write is not recorded at all; a later build starts its own tracker and
// so does not need it.
void DiskGraph::note_index_write(std::uint32_t node, std::optional<InternedKey> node_type) {
  DiskIndexFreshness& freshness = index_state_->index_freshness;
  if (freshness.tracks_anything(data_dir_)) freshness.note_property_written(node, node_type);
}

void DiskGraph::note_index_creation(std::uint32_t node, InternedKey node_type) {
  DiskIndexFreshness& freshness = index_state_->index_freshness;
  if (freshness.tracks_anything(data_dir_)) freshness.note_node_created(node, node_type);
}

// --- builds

std::expected<std::uint64_t, IoError> DiskGraph::build_typed_into(std::string_view node_type,
                                                                  std::string_view property, const fs::path& dir,
                                                                  const IndexedFieldOf& field_of) {
  // Exclusive access: no query holds a parked record, so pending changes can land first.
  if (auto written = clear_arenas_or_io_error(); !written) return std::unexpected(std::move(written.error()));
  // The same bound limits the scan and is given to the tracker, so the tracker covers exactly the
  // slots that were looked at.
  const std::uint32_t bound = node_slot_bound();
  const InternedKey type_key = InternedKey::from_name(node_type);
  const InternedKey property_key = InternedKey::from_name(property);
  const IndexedField field = field_for(field_of, type_key, property);
  const ColumnStore* store = find_store(column_stores_, type_key);
  IndexEntries entries;
  // A type without a store skips the loop, and an index with no entries is still built, with a
  // count of 0.
  for (std::uint32_t i = 0; i < bound && store != nullptr; ++i) {
    const DiskNodeSlot slot = node_slot(i);
    if (!slot.alive() || slot.node_type != type_key.value) continue;
    // Empty strings are kept here, while the global build leaves them out, so the two kinds of
    // index differ for a property set to "".
    if (auto value = indexed_value(*this, *store, field, property_key, i, slot.row, true)) {
      entries.emplace_back(std::move(*value), i);
    }
  }
  // Counted now because the entries are moved into the build below.
  const std::uint64_t count = entries.size();
  PropertyIndexState& state = *index_state_;
  const TypedKey key{std::string(node_type), std::string(property)};
  // The old index leaves the cache before its files are replaced. If the build fails, the key is
  // simply unknown again and the next question opens whatever the directory holds.
  erase_entry(state.typed_mutex, state.property_indexes, key);
  auto built = PropertyIndex::build_at(typed_paths(dir, node_type, property), std::move(entries),
                                       IndexIdentity::typed(node_type, property));
  if (!built) return std::unexpected(std::move(built.error()));
  put_entry(state.typed_mutex, state.property_indexes, key, std::make_shared<const PropertyIndex>(std::move(*built)));
  state.index_freshness.start_tracking();
  state.index_freshness.reset_typed(key, bound);
  // Without these two steps a rebuilt index would stay withdrawn: an invalidated key is refused by
  // serving_property_index, and either set would have its files left out of the save.
  state.dropped_property_indexes.erase(key);
  state.invalidated_property_indexes.erase(key);
  return count;
}

std::expected<std::uint64_t, IoError> DiskGraph::build_global_into(std::string_view property, const fs::path& dir,
                                                                   const IndexedFieldOf& field_of) {
  // Scanning reads the column stores, so edits still pending would be missing from the index
  // without this write-back.
  if (auto written = clear_arenas_or_io_error(); !written) return std::unexpected(std::move(written.error()));
  const std::uint32_t bound = node_slot_bound();
  const InternedKey property_key = InternedKey::from_name(property);
  // Per node type: its store (none: its nodes give nothing) and the field read.
  std::unordered_map<InternedKey, std::pair<const ColumnStore*, IndexedField>, InternedKeyHash> sources;
  // Entries of all node types go into one list, keyed by value, so a single lookup can find nodes
  // of different types.
  IndexEntries entries;
  for (std::uint32_t i = 0; i < bound; ++i) {
    const DiskNodeSlot slot = node_slot(i);
    if (!slot.alive()) continue;
    const InternedKey type_key{slot.node_type};
    auto found = sources.find(type_key);
    // Store and field are looked up when a type is first met: a million nodes of three types need
    // three lookups. A null store is remembered too.
    if (found == sources.end()) {
      found = sources.emplace(type_key, std::pair{find_store(column_stores_, type_key), field_for(field_of, type_key, property)})
                  .first;
    }
    const auto [store, field] = found->second;
    if (store == nullptr) continue;
    if (auto value = indexed_value(*this, *store, field, property_key, i, slot.row, false)) {
      entries.emplace_back(std::move(*value), i);
    }
  }
  const std::uint64_t count = entries.size();
  PropertyIndexState& state = *index_state_;
  const std::string key(property);
  // As in the typed build, a failure after this point leaves the key unknown and not tied to the
  // old index.
  erase_entry(state.global_mutex, state.global_property_indexes, key);
  auto built = PropertyIndex::build_at(global_paths(dir, property), std::move(entries), IndexIdentity::global(property));
  if (!built) return std::unexpected(std::move(built.error()));
  put_entry(state.global_mutex, state.global_property_indexes, key,
            std::make_shared<const PropertyIndex>(std::move(*built)));
  state.index_freshness.start_tracking();
  // The tracker restarts only after the new index is cached; a failed build leaves the earlier
  // change history in place.
  state.index_freshness.reset_global(key, bound);
  state.invalidated_global_indexes.erase(key);
  return count;
}

std::expected<std::uint64_t, IoError> DiskGraph::build_property_index(std::string_view node_type,
                                                                      std::string_view property,
                                                                      const IndexedFieldOf& field_of) {
  // prepare_mutation comes before live_dir() is read, as it may move the graph to a new root and
  // creates the workspace the files go to.
  if (auto ready = prepare_mutation(); !ready) return std::unexpected(std::move(ready.error()));
  return build_typed_into(node_type, property, live_dir(), field_of);
}

std::expected<std::uint64_t, IoError> DiskGraph::build_global_property_index(std::string_view property,
                                                                             const IndexedFieldOf& field_of) {
  if (auto ready = prepare_mutation(); !ready) return std::unexpected(std::move(ready.error()));
  return build_global_into(property, live_dir(), field_of);
}

// --- existence and serving

bool DiskGraph::has_property_index(std::string_view node_type, std::string_view property) const {
  // Tells whether an index exists, not whether it can be used: a stale one still gives true,
  // though serving_property_index returns null for it. What is opened here is not cached.
  const PropertyIndexState& state = *index_state_;
  const TypedKey key{std::string(node_type), std::string(property)};
  if (state.invalidated_property_indexes.contains(key)) return false;
  bool known = false;
  const auto index = find_entry(state.typed_mutex, state.property_indexes, key, known);
  if (known) return index != nullptr;
  const auto opened = open_property_index(data_dir_, node_type, property);
  return opened.has_value() && opened->has_value();
}

// A null result means the caller must find the nodes another way. Invalidation is tested first,
// then the cache, and freshness last. A stale index stays cached and is refused until a rebuild
// resets its tracker, since later writes cannot make it exact again.
SharedPropertyIndex DiskGraph::serving_property_index(std::string_view node_type, std::string_view property) const {
  PropertyIndexState& state = *index_state_;
  const TypedKey key{std::string(node_type), std::string(property)};
  if (state.invalidated_property_indexes.contains(key)) return nullptr;
  bool known = false;
  auto index = find_entry(state.typed_mutex, state.property_indexes, key, known);
  if (!known) {
    index = shared_or_null(open_property_index(data_dir_, node_type, property));
    // Null is cached as well, so a missing index costs one attempt to open it and not one per
    // query.
    put_entry(state.typed_mutex, state.property_indexes, key, index);
  }
  if (index == nullptr || !state.index_freshness.typed_is_fresh(key, node_slot_bound())) return nullptr;
  return index;
}

// Follows the same order as the typed lookup, with its own map and lock.
SharedPropertyIndex DiskGraph::serving_global_index(std::string_view property) const {
  PropertyIndexState& state = *index_state_;
  const std::string key(property);
  if (state.invalidated_global_indexes.contains(key)) return nullptr;
  bool known = false;
  auto index = find_entry(state.global_mutex, state.global_property_indexes, key, known);
  if (!known) {
    auto opened = PropertyIndex::open_at(global_paths(data_dir_, property), IndexIdentity::global(property));
    // The older file names are tried when nothing exists under the current ones; an error in
    // opening the current files does not lead to them.
    if (opened && !opened->has_value()) opened = PropertyIndex::open_at(legacy_global_paths(data_dir_, property), {});
    index = shared_or_null(std::move(opened));
    put_entry(state.global_mutex, state.global_property_indexes, key, index);
  }
  if (index == nullptr || !state.index_freshness.global_is_fresh(key, node_slot_bound())) return nullptr;
  return index;
}

// --- drop

std::expected<bool, std::string> DiskGraph::drop_property_index(std::string_view node_type,
                                                                std::string_view property) {
  const auto failed = [](const IoError& error) {
    return std::unexpected(fmt::format("persistent index removal failed: {}", error.message()));
  };
  if (auto ready = prepare_mutation(); !ready) return failed(ready.error());
  // Nothing is marked as dropped for an index that does not exist.
  if (!has_property_index(node_type, property)) return false;
  PropertyIndexState& state = *index_state_;
  const TypedKey key{std::string(node_type), std::string(property)};
  // The drop is recorded before files are deleted, so a failed unlink returns an error but the
  // index is out of use all the same.
  state.dropped_property_indexes.insert(key);
  // The null entry hides files still present in data_dir_. Erasing the key would let the next
  // query open them and bring the dropped index back.
  put_entry(state.typed_mutex, state.property_indexes, key, nullptr);
  state.index_freshness.remove_typed(key);
  // Only the workspace's own files: a published directory may still be mapped by readers,
  // and the save leaves the dropped files out.
  for (const fs::path& path : removal_paths(live_dir(), node_type, property)) {
    // lstat looks at a link itself and not its target, matching unlink, so a dangling link is
    // removed too. A name that is not there is skipped.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (::unlink(path.c_str()) != 0) return failed(io::os_error(errno));
  }
  return true;
}

// --- refresh at save

std::set<std::string> DiskGraph::withdrawn_index_files() const {
  // The paths are made with an empty directory because just their file names are wanted, to be
  // compared with names in whichever directory is being saved. Being a set, the result holds a
  // name shared by several keys once.
  const PropertyIndexState& state = *index_state_;
  std::set<std::string> names;
  const auto add = [&names](const BundlePaths& paths) {
    // A bundle consists of four files, and leaving one behind would keep part of a withdrawn
    // index.
    for (const fs::path* path : {&paths.meta, &paths.keys, &paths.offsets, &paths.ids}) {
      names.insert(path->filename().string());
    }
  };
  for (const auto* typed : {&state.dropped_property_indexes, &state.invalidated_property_indexes}) {
    for (const TypedKey& key : *typed) {
      for (const fs::path& path : removal_paths({}, key.first, key.second)) names.insert(path.filename().string());
    }
  }
  // Global indexes may lie under current or older names, so both forms are listed.
  for (const std::string& property : state.invalidated_global_indexes) {
    add(global_paths({}, property));
    add(legacy_global_paths({}, property));
  }
  return names;
}

// Gathers candidates from the cache and from files, removes the withdrawn ones, then rebuilds
// those that are not fresh. The first failure ends the work, and indexes rebuilt before it stay in
// place.
std::expected<void, IoError> DiskGraph::refresh_persistent_indexes(const std::optional<fs::path>& workspace,
                                                                   const IndexedFieldOf& field_of) {
  const std::uint32_t bound = node_slot_bound();
  PropertyIndexState& state = *index_state_;
  std::set<TypedKey> typed;
  std::set<std::string> global;
  {
    // The keys are copied out and the lock released, because the builds below take the same mutex
    // exclusively and would otherwise wait on this thread forever.
    std::shared_lock lock(state.typed_mutex);
    for (const auto& [key, index] : state.property_indexes) {
      if (index != nullptr) typed.insert(key);
    }
  }
  {
    std::shared_lock lock(state.global_mutex);
    for (const auto& [key, index] : state.global_property_indexes) {
      if (index != nullptr) global.insert(key);
    }
  }
  // Index files can lie in the opened directory, in retired workspaces or in the current one. A
  // key found in several of them is handled once, thanks to the sets.
  std::vector<fs::path> dirs{data_dir_};
  for (const auto& retired : retired_workspaces_) dirs.push_back(retired->segment_dir);
  if (workspace_ != nullptr) dirs.push_back(workspace_->segment_dir);
  for (const fs::path& dir : dirs) {
    // A directory that cannot be scanned adds no typed keys and does not fail the save.
    if (auto pairs = scan_data_dir(dir)) typed.insert(pairs->begin(), pairs->end());
    for (std::string& property : scan_global_bundles(dir)) global.insert(std::move(property));
  }
  // This follows the scan because files of a dropped index may still exist, and the scan would
  // have added its key again.
  for (const TypedKey& key : state.dropped_property_indexes) typed.erase(key);
  for (const TypedKey& key : state.invalidated_property_indexes) typed.erase(key);
  for (const std::string& property : state.invalidated_global_indexes) global.erase(property);
  for (const TypedKey& key : typed) {
    // For a key found just by the scan, this first question creates its tracker.
    if (state.index_freshness.typed_is_fresh(key, bound)) continue;
    if (auto ready = prepare_mutation(); !ready) return ready;
    // An explicit workspace takes precedence over live_dir(). The build also resets the tracker,
    // so a second refresh without writes in between does no work.
    if (auto built = build_typed_into(key.first, key.second, workspace.value_or(live_dir()), field_of); !built) {
      return std::unexpected(std::move(built.error()));
    }
  }
  for (const std::string& property : global) {
    // The bound taken at the start still holds, as building indexes adds no nodes.
    if (state.index_freshness.global_is_fresh(property, bound)) continue;
    if (auto ready = prepare_mutation(); !ready) return ready;
    if (auto built = build_global_into(property, workspace.value_or(live_dir()), field_of); !built) {
      return std::unexpected(std::move(built.error()));
    }
  }
  return {};
}

}  // namespace ombrel::graph::storage::disk
