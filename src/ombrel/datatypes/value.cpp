/*
 * Builds, reads and frees the 16-byte Value cells. The factories start a cell of a given kind and
 * either write the payload into it or point it at a new counted block; the accessors check the
 * kind and read the same field back. When the last reference to a block goes, free_block frees it
 * at once if it holds no values, and otherwise queues it on a per-thread list that the outermost
 * free drains. The kind, and aux for strings, decide how the payload is read, so they must match
 * what was stored.
 */
#include "ombrel/datatypes/value.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>


namespace ombrel::datatypes {
namespace {

// Indexed by the numeric value of Kind, so the order must match the enum: Kind::List is 13 and the
// entry at 13 is "List". A name too few would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kKindCount> kKindNames = {
    "UniqueId", "Int64",    "Float64", "String",       "Boolean", "DateTime", "Point", "Null",
    "NodeRef",  "Duration", "Node",    "Relationship", "Path",    "List",     "Map",   "Timestamp",
};

bool map_has_nan(const PropMap& map) {
  return std::any_of(map.begin(), map.end(),
                     [](const PropPair& pair) { return pair.second.contains_nan(); });
}

// A long string's block: the count and the length, then the bytes themselves, so the string
// costs one allocation rather than a box and a buffer.
struct TextBlock : detail::RcHeader {
  // Counts the bytes after the header only; free_text_block needs it to work out the allocation's
  // size.
  std::size_t size = 0;

  char* chars() { return reinterpret_cast<char*>(this + 1); }
  std::string_view text() const { return {reinterpret_cast<const char*>(this + 1), size}; }
};

// Storage from ::operator new is aligned for the header, so the block is allocated as bytes.
std::size_t text_block_bytes(std::size_t size) { return sizeof(TextBlock) + size; }

// Joins both parts in a single allocation. No terminating zero is stored, so the text must be read
// through its size.
TextBlock* new_text_block(std::string_view head, std::string_view tail = {}) {
  const std::size_t size = head.size() + tail.size();
  char* storage = std::allocator<char>().allocate(text_block_bytes(size));
  TextBlock* block = std::construct_at(reinterpret_cast<TextBlock*>(storage));
  block->size = size;
  std::copy(tail.begin(), tail.end(), std::copy(head.begin(), head.end(), block->chars()));
  return block;
}

void free_text_block(detail::RcHeader* header) {
  auto* block = static_cast<TextBlock*>(header);
  // Read before the header is destroyed, since the deallocation must be given the same byte count
  // as the allocation.
  const std::size_t bytes = text_block_bytes(block->size);
  std::destroy_at(block);
  std::allocator<char>().deallocate(reinterpret_cast<char*>(block), bytes);
}

// Copies the at most sixteen bytes of `text` to `to` in two overlapping fixed-size moves, which
// compile to plain loads and stores: most fields and names are short, and a call to memcpy
// for a few bytes costs more than the copy.
void copy_short(std::string_view text, char* to) {
  const std::size_t n = text.size();
  const char* from = text.data();
  // For 11 bytes the moves cover bytes 0 to 7 and 3 to 10; bytes 3 to 7 are written twice with the
  // same values.
  if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    // One to three bytes: for 3 the indexes are 0, 1 and 2, for 2 they are 0, 1 and 1, and for 1
    // all are 0. Empty text touches no memory.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace

std::string_view type_name(Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

Value Value::word_cell(Kind kind, std::uint32_t word) {
  Value v;
  v.start_cell(kind);
  v.cell_.word = word;
  return v;
}

template <class T>
Value Value::boxed_cell(Kind kind, T payload) {
  // The payload is moved into the block, and v then holds the reference that its destructor gives
  // up.
  Value v;
  v.start_cell(kind);
  v.cell_.wide.heap = detail::rc_new(std::move(payload));
  return v;
}

Value Value::boolean(bool b) {
  Value v;
  v.start_cell(Kind::Boolean);
  v.cell_.wide.b = b;
  return v;
}

Value Value::string(std::string_view text) {
  static_assert(kInlineCapacity <= 16, "copy_short moves at most sixteen bytes");
  Value v;
  // Fourteen bytes still fit in the cell and fifteen go to a block. An inline length is thus at
  // most 14 and cannot be mistaken for kHeapString.
  if (text.size() <= kInlineCapacity) {
    v.small_ = Small{Kind::String, static_cast<std::uint8_t>(text.size()), {}};
    copy_short(text, v.small_.chars);
    return v;
  }
  v.start_cell(Kind::String);
  // Must come after start_cell, which resets aux to 0; with aux left at 0 the block would be read
  // as an empty inline string and not be released.
  v.cell_.aux = kHeapString;
  v.cell_.wide.heap = new_text_block(text);
  return v;
}

// The string's buffer cannot be adopted, because a block keeps its header in front of the bytes,
// so the text is copied.
Value Value::string(std::string&& text) { return string(std::string_view(text)); }

Value Value::joined_string(std::string_view head, std::string_view tail) {
  if (head.size() + tail.size() <= kInlineCapacity) return string(std::string(head).append(tail));
  Value v;
  v.start_cell(Kind::String);
  v.cell_.aux = kHeapString;
  v.cell_.wide.heap = new_text_block(head, tail);
  return v;
}

Value Value::date_time(Date date) {
  // Days before the epoch are negative and wrap into the unsigned word: -1 is stored as
  // 4294967295, and as_date_time casts it back to -1.
  return word_cell(Kind::DateTime, static_cast<std::uint32_t>(date.days_since_epoch()));
}

Value Value::timestamp(const Timestamp& ts) {
  Value v = word_cell(Kind::Timestamp, static_cast<std::uint32_t>(ts.date.days_since_epoch()));
  // Written after word_cell, which clears the wide half of the cell.
  v.cell_.wide.time = Time{ts.seconds, ts.nanos};
  return v;
}

Value Value::point(double lat, double lon) {
  return boxed_cell(Kind::Point, Point{lat, lon});
}

Value Value::duration(std::int32_t months, std::int32_t days, std::int64_t seconds) {
  return boxed_cell(Kind::Duration, Duration{months, days, seconds});
}

Value Value::node(NodeValue node) {
  return boxed_cell(Kind::Node, std::move(node));
}

Value Value::relationship(RelValue rel) {
  return boxed_cell(Kind::Relationship, std::move(rel));
}

Value Value::path(PathValue path) {
  return boxed_cell(Kind::Path, std::move(path));
}

Value Value::list(std::vector<Value> items) { return list_moving(items); }

Value Value::list_moving(std::span<Value> items) {
  char* storage = std::allocator<char>().allocate(list_block_bytes(items.size()));
  ListBlock* block = std::construct_at(reinterpret_cast<ListBlock*>(storage));
  block->size = items.size();
  // Must run before the move, which leaves each item Null with depth 0. For [1, [2]] the items
  // have depths 0 and 1, so the block gets 2; an empty list keeps the initial 1.
  for (const Value& item : items) block->depth = std::max(block->depth, item.depth() + 1);
  // The storage is raw, so the elements are constructed rather than assigned: an assignment would
  // first try to release whatever the bytes there seem to hold.
  std::uninitialized_move(items.begin(), items.end(), block->items());
  Value v;
  v.start_cell(Kind::List);
  v.cell_.wide.heap = block;
  return v;
}

Value Value::map(PropMap map) {
  Value v;
  v.start_cell(Kind::Map);
  // The map handle sits in the cell itself. It is constructed in place because no PropMap lives
  // there yet, and its reference is later released by drop(), as the union's destructor does
  // nothing.
  std::construct_at(&v.cell_.wide.map, std::move(map));
  return v;
}

std::string_view Value::as_string() const {
  check(Kind::String);
  // The long form views the shared block, the short form views this very object.
  if (small_.aux == kHeapString) {
    return static_cast<const TextBlock*>(cell_.wide.heap)->text();
  }
  return std::string_view(small_.chars, small_.aux);
}

Date Value::as_date_time() const {
  // The result is dereferenced unchecked, relying on the word having been written from a Date.
  return *Date::from_days(static_cast<std::int32_t>(check(Kind::DateTime).cell_.word));
}

Timestamp Value::as_timestamp() const {
  const Time time = check(Kind::Timestamp).cell_.wide.time;
  return Timestamp{*Date::from_days(static_cast<std::int32_t>(cell_.word)), time.seconds,
                   time.nanos};
}

// Stops at the first NaN found. Lists and property maps recurse through their elements, and a path
// looks at the properties of its nodes and relationships.
bool Value::contains_nan() const {
  switch (kind()) {
    case Kind::Float64: return std::isnan(as_float64());
    case Kind::Point: return std::isnan(as_point().lat) || std::isnan(as_point().lon);
    case Kind::List:
      return std::any_of(as_list().begin(), as_list().end(),
                         [](const Value& v) { return v.contains_nan(); });
    case Kind::Map: return map_has_nan(as_map());
    case Kind::Node: return map_has_nan(as_node().properties);
    case Kind::Relationship: return map_has_nan(as_relationship().properties);
    case Kind::Path: {
      const PathValue& path = as_path();
      return std::any_of(path.nodes.begin(), path.nodes.end(),
                         [](const NodeValue& n) { return map_has_nan(n.properties); }) ||
             std::any_of(path.rels.begin(), path.rels.end(),
                         [](const RelValue& r) { return map_has_nan(r.properties); });
    }
    default: return false;
  }
}

void Value::free_list_block(detail::RcHeader* header) {
  auto* block = static_cast<ListBlock*>(header);
  const std::size_t size = block->size;
  // Destroying an element that held the last reference to a nested list only queues that block
  // when a drain is running, so this does not recurse into it.
  std::destroy_n(block->items(), size);
  std::destroy_at(block);
  std::allocator<char>().deallocate(reinterpret_cast<char*>(block), list_block_bytes(size));
}

namespace {

// The blocks whose freeing a free on this thread has put off. A block holding values frees
// them only after its own free returns, through this list, so that no free waits on the one
// inside it and a value of any depth frees in one frame. Each block is linked through its
// count, which no one reads once it is zero: the next block's address, with the kind's tag
// in the low bits that the header's alignment leaves free.
struct PutOff {
  detail::RcHeader* head = nullptr;
  bool draining = false;
};
thread_local PutOff put_off;

constexpr std::uintptr_t kTagMask = alignof(detail::RcHeader) - 1;
static_assert(kTagMask >= 7, "five kinds hold values");
// A kind's position here is its tag, from 0 for Node to 4 for Map. Each kind that free_block
// queues must be listed, or its tag would index past the end.
constexpr std::array<Kind, 5> kHolders = {Kind::Node, Kind::Relationship, Kind::Path, Kind::List, Kind::Map};

void put_off_free(Kind kind, detail::RcHeader* block) {
  const auto tag = static_cast<std::uintptr_t>(std::find(kHolders.begin(), kHolders.end(), kind) - kHolders.begin());
  // Relaxed order is enough, as the list belongs to one thread and the count has already reached
  // zero.
  block->refs.store(reinterpret_cast<std::uintptr_t>(put_off.head) | tag, std::memory_order_relaxed);
  put_off.head = block;
}

std::pair<Kind, detail::RcHeader*> take_put_off() {
  detail::RcHeader* block = put_off.head;
  // The link lives inside the block, so it is read and unhooked before the block is freed.
  const std::uintptr_t link = block->refs.load(std::memory_order_relaxed);
  put_off.head = reinterpret_cast<detail::RcHeader*>(link & ~kTagMask);
  return {kHolders[link & kTagMask], block};
}

}  // namespace

void Value::free_block_of(Kind kind, detail::RcHeader* block) {
  // The header does not say what follows it, so the kind selects the matching destructor and size.
  switch (kind) {
    case Kind::Node: detail::rc_free<NodeValue>(block); break;
    case Kind::Relationship: detail::rc_free<RelValue>(block); break;
    case Kind::Path: detail::rc_free<PathValue>(block); break;
    case Kind::List: free_list_block(block); break;
    case Kind::Map: detail::free_prop_list(block); break;
    default: break;
  }
}

void Value::free_block() {
  // These payloads hold no other values, so freeing them cannot nest and they skip the list.
  switch (kind()) {
    case Kind::String: free_text_block(cell_.wide.heap); return;
    case Kind::Point: detail::rc_free<Point>(cell_.wide.heap); return;
    case Kind::Duration: detail::rc_free<Duration>(cell_.wide.heap); return;
    default: break;
  }
  put_off_free(kind(), shared_block());
  // A free is already running further up this thread's stack, and its loop will take the block
  // just queued.
  if (put_off.draining) return;
  put_off.draining = true;
  // For [[1]] the outer list is taken first; destroying its element queues the inner list, and the
  // next turn frees that. The loop ends when a free queues nothing more.
  while (put_off.head != nullptr) {
    const auto [kind, block] = take_put_off();
    free_block_of(kind, block);
  }
  put_off.draining = false;
}

}  // namespace ombrel::datatypes
