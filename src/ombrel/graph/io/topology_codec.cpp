#include "ombrel/graph/io/topology_codec.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound, ZSTD_getFrameHeader
#include <zlib.h>
#include <zstd.h>

#include "common/text/short_text.hpp"
#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/datatypes/codec/utf8.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/core/parallel/handed_work.hpp"
#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/dir_graph/inline_pair_keys.hpp"
#include "ombrel/graph/io/load_estimate.hpp"
#include "ombrel/graph/io/section_read_ahead.hpp"
#include "ombrel/graph/io/section_stream.hpp"
#include "ombrel/graph/io/topology_frames.hpp"
#include "ombrel/graph/storage/detail/prefault.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"

namespace ombrel::graph::io {
namespace {

namespace codec = datatypes::codec;
using codec::WireError;
using codec::WireResult;
using storage::InternedKey;
using storage::KeyValue;
using storage::NodeData;
using storage::StableGraph;

constexpr std::uint64_t kIndexLimit = 0xFFFFFFFFULL;  // the largest u32 is reserved

std::expected<void, codec::CodecError> encode_node(codec::Writer& out, const NodeData& node) {
  codec::encode_value(out, node.id);
  codec::encode_value(out, node.title);
  if (auto type = storage::encode_key(out, node.node_type); !type) return type;
  return storage::encode_properties(out, node.properties);
}

// Edge properties ascending by key, each key once with its last value.
std::expected<void, codec::CodecError> encode_edge_properties(codec::Writer& out,
                                                              std::span<const KeyValue> pairs) {
  std::map<InternedKey, const datatypes::Value*> by_key;
  for (const auto& [key, value] : pairs) by_key.insert_or_assign(key, &value);
  out.length(by_key.size());
  for (const auto& [key, value] : by_key) {
    if (auto written = storage::encode_key(out, key); !written) return written;
    codec::encode_value(out, *value);
  }
  return {};
}

struct EdgeRecord {
  std::uint32_t source;
  std::uint32_t target;
  storage::EdgeData data;
};

WireResult<std::uint32_t> read_index(codec::Reader& in) { return in.u32(); }

// The fewest bytes a record of each table takes: a node is four fields of at least one byte
// (id, title, type name, property count); a vacancy index and an edge slot take one at least.
constexpr std::uint64_t kMinNodeBytes = 4;
constexpr std::uint64_t kMinSlotBytes = 1;

// The payload read record by record: all of it at once, or pulled from a section stream into
// a window that holds the record being read whole. A record the window cuts short is read
// again once more of the payload is in; the window grows only for a record larger than itself.
class RecordReader {
 public:
  explicit RecordReader(Bytes payload) : end_(payload.data() + payload.size()), in_(payload) {}
  // The first bytes of a payload whose other `bytes_after` bytes are read elsewhere.
  RecordReader(Bytes first, std::uint64_t bytes_after) : RecordReader(first) { bytes_after_ = bytes_after; }
  explicit RecordReader(PayloadSource& stream) : stream_(&stream), window_(kWindowBytes), in_(Bytes{}) {}

  // The next record as `read` reads it from a codec reader.
  template <class Read>
  auto next(Read&& read) -> decltype(read(std::declval<codec::Reader&>())) {
    for (;;) {
      const codec::Reader start = in_;
      auto record = read(in_);
      if (record || record.error() != WireError::kEndOfInput) return record;
      in_ = start;
      if (!pull()) return record;
    }
  }

  // The bytes of the next record, whose end `skip` finds, borrowed until the next read.
  template <class Skip>
  WireResult<Bytes> next_bytes(Skip&& skip) {
    return next([&](codec::Reader& record) -> WireResult<Bytes> {
      const std::size_t before = record.remaining();
      if (auto skipped = skip(record); !skipped) return std::unexpected(skipped.error());
      return Bytes(end_ - before, before - record.remaining());
    });
  }

  // Up to `most` whole records of the window, whose ends `record_end` finds, appended to `out`
  // as one run; how many. `record_end` gives the end of the record at its first argument, or
  // nullptr when the record does not end before its second argument or it cannot tell: the
  // records from there on are left to next_bytes.
  template <class RecordEnd>
  std::size_t take_run(std::size_t most, RecordEnd&& record_end, std::vector<std::uint8_t>& out) {
    const std::uint8_t* const start = end_ - in_.remaining();
    const std::uint8_t* at = start;
    std::size_t taken = 0;
    for (; taken < most; ++taken) {
      const std::uint8_t* next = record_end(at, end_);
      if (next == nullptr) break;
      at = next;
    }
    out.insert(out.end(), start, at);
    in_ = codec::Reader(Bytes(at, static_cast<std::size_t>(end_ - at)));
    return taken;
  }

  // The payload bytes in memory past what has been read.
  std::size_t bytes_in_hand() const { return in_.remaining(); }
  // The most payload bytes left to read.
  std::uint64_t most_left() const {
    return in_.remaining() + bytes_after_ + (stream_ && !ended_ ? stream_->most_left() : 0);
  }
  // Bytes after the last record; none when the records end the payload.
  std::size_t trailing() {
    if (in_.remaining() == 0) (void)pull();
    return in_.remaining();
  }
  // The failure of the stream, when the payload could not be read to its end.
  std::optional<IoError>& stream_error() { return stream_error_; }

 private:
  static constexpr std::size_t kWindowBytes = 512 * 1024;

  // More of the payload behind what is unread; false when none came.
  bool pull() {
    if (!stream_ || ended_) return false;
    const std::size_t unread = in_.remaining();
    const std::size_t start = filled_ - unread;
    if (start > 0) std::memmove(window_.data(), window_.data() + start, unread);
    if (unread == window_.size()) window_.resize(2 * window_.size());
    auto got = stream_->read(std::span(window_).subspan(unread));
    if (!got) {
      stream_error_ = std::move(got.error());
      ended_ = true;
      return false;
    }
    filled_ = unread + *got;
    end_ = window_.data() + filled_;
    in_ = codec::Reader(std::span(window_).first(filled_));
    ended_ = filled_ < window_.size();
    return *got > 0;
  }

  PayloadSource* stream_ = nullptr;  // none when the payload is all in memory
  std::uint64_t bytes_after_ = 0;
  std::vector<std::uint8_t> window_;
  std::size_t filled_ = 0;
  const std::uint8_t* end_ = nullptr;  // of the bytes in_ reads
  bool ended_ = false;
  std::optional<IoError> stream_error_;
  codec::Reader in_;
};

WireResult<std::uint64_t> read_length(codec::Reader& in) { return in.length(); }

// Has the kernel map `bytes` on every thread of the query pool at once, a huge page at a time:
// fresh memory costs about a millisecond a megabyte to fault in, which one thread would
// otherwise pay alone.
void prefault_in_parallel(std::span<std::byte> bytes) {
  constexpr std::size_t kPiece = std::size_t{2} << 20;
  const std::size_t pieces = (bytes.size() + kPiece - 1) / kPiece;
  core::parallel::run_chunks(core::parallel::pool(), pieces, [&](std::size_t piece) {
    const std::size_t first = piece * kPiece;
    storage::detail::prefault_for_write(bytes.subspan(first, std::min(kPiece, bytes.size() - first)));
  });
}

// A table's declared record count, refused when the rest of the payload cannot hold that
// many records, so that nothing is reserved for records that are not there.
WireResult<std::size_t> read_count(RecordReader& in, std::uint64_t min_record_bytes) {
  auto count = in.next(read_length);
  if (!count) return std::unexpected(count.error());
  if (*count > in.most_left() / min_record_bytes) return std::unexpected(WireError::kEndOfInput);
  return static_cast<std::size_t>(*count);
}

// The load's memory ceiling, held against the slot tables a payload declares before anything
// is reserved for them: tables larger than the ceiling on their own can never fit, however
// small the file that declares them (a run of vacant slots compresses to almost nothing).
class TableCeiling {
 public:
  explicit TableCeiling(std::optional<std::uint64_t> ceiling) : ceiling_(ceiling) {}

  // Counts `slots` more slots of `slot_bytes`; false, for good, once the tables pass the ceiling.
  bool admit(std::uint64_t slots, std::uint64_t slot_bytes) {
    needed_ += slots * slot_bytes;  // counts below the 2 GiB payload size, slots of some dozen bytes
    return !exceeded();
  }
  bool exceeded() const { return ceiling_ && needed_ > *ceiling_; }

  IoError refusal() const {
    return io_error(IoKind::OutOfMemory,
                    fmt::format("loading this .omb needs at least {} of memory for its node and relationship tables "
                                "alone, over the {} ceiling this load was given (OMBREL_MAX_LOAD_MB, in "
                                "MiB). Nothing was built from its topology.",
                                human_bytes(needed_), human_bytes(*ceiling_)));
  }

 private:
  std::optional<std::uint64_t> ceiling_;
  std::uint64_t needed_ = 0;
};

constexpr std::uint64_t kNodeSlotBytes = sizeof(StableGraph::NodeSlot);
constexpr std::uint64_t kEdgeSlotBytes = sizeof(StableGraph::EdgeSlot);

// The last few names read with their keys: edges repeat a handful of connection types and
// property names, and a repeat needs no UTF-8 check, fresh hashing or interner registration
// (its bytes are those of a name checked before). New names are checked and registered in
// `names`, a collision refused as the codec's decode failure. The search starts at the name
// found last, which relationships stored in runs of one type give again and again.
class RecentKeys {
 public:
  explicit RecentKeys(storage::StringInterner& names) : names_(names) {}

  WireResult<InternedKey> read(codec::Reader& in) {
    const auto name = in.unchecked_text();
    if (!name) return std::unexpected(name.error());
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      const std::size_t at = (last_ + k) % entries_.size();
      const Entry& entry = entries_[at];
      if (entry.key && common::text::same_text(entry.name, *name)) {
        last_ = at;
        return *entry.key;
      }
    }
    if (!codec::is_valid_utf8(reinterpret_cast<const std::uint8_t*>(name->data()), name->size())) {
      return std::unexpected(WireError::kBadUtf8);
    }
    const InternedKey key = InternedKey::from_name(*name);
    if (!names_.try_register(key, *name)) return std::unexpected(WireError::kDeserialize);
    last_ = next_++ % entries_.size();
    entries_[last_] = {std::string(*name), key};
    return key;
  }
  // The key of the name found last when `name` is that name; nullptr otherwise. Borrowed until
  // the next read. A pointer, not an optional: edge decoding asks this for every record, and
  // the copy of an optional just written stalls the read that follows it.
  const InternedKey* last(std::string_view name) const {
    const Entry& entry = entries_[last_];
    if (!entry.key || !common::text::same_text(entry.name, name)) return nullptr;
    return &*entry.key;
  }

 private:
  storage::StringInterner& names_;
  struct Entry {
    std::string name;
    std::optional<InternedKey> key;
  };
  std::array<Entry, 8> entries_{};
  std::size_t next_ = 0;
  std::size_t last_ = 0;
};

// The number inline_pair_key_number gives a property key, asked again only when the key
// differs from the one asked last: relationships stored in runs of one type hold the same key.
class LastInlineNumber {
 public:
  std::optional<std::uint32_t> of(InternedKey key) {
    if (!asked_ || key != key_) {
      key_ = key;
      number_ = dir_graph::inline_pair_key_number(key);
      asked_ = true;
    }
    return number_;
  }

 private:
  InternedKey key_;
  std::optional<std::uint32_t> number_;  // none once the numbers ran out, which they stay
  bool asked_ = false;
};

// The names of edge records: connection types and property names apart, so that each kind
// finds the name it met last first.
struct EdgeNames {
  explicit EdgeNames(storage::StringInterner& names) : types(names), properties(names) {}
  RecentKeys types;
  RecentKeys properties;
  LastInlineNumber numbers;
};

WireResult<NodeData> read_node(codec::Reader& in, RecentKeys& types) {
  auto id = codec::decode_value(in);
  if (!id) return std::unexpected(id.error());
  auto title = codec::decode_value(in);
  if (!title) return std::unexpected(title.error());
  auto type = types.read(in);
  if (!type) return std::unexpected(type.error());
  auto properties = storage::decode_properties(in);
  if (!properties) return std::unexpected(properties.error());
  return NodeData{std::move(*id), std::move(*title), *type, std::move(*properties)};
}

// A property value as decode_value reads it; a float, what relationships mostly hold, read
// directly.
WireResult<datatypes::Value> read_pair_value(codec::Reader& in) {
  codec::Reader probe = in;
  const auto tag = probe.variant_index();
  if (tag && *tag == static_cast<std::uint32_t>(datatypes::Kind::Float64)) {
    if (const auto number = probe.f64()) {
      in = probe;
      return datatypes::Value::float64(*number);
    }
  }
  return codec::decode_value(in);
}

// Pairs ascending by key, each key once with its last value. The writer stores them so
// already; only a list out of order or with a repeated key is rebuilt through a map. The pairs
// are read into `scratch`, which each edge fills again, so that an edge's one allocation is
// the block of its pairs.
WireResult<dir_graph::EdgeProperties> read_edge_properties(codec::Reader& in, RecentKeys& names,
                                                           std::vector<KeyValue>& scratch) {
  auto count = in.length();
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return dir_graph::EdgeProperties{};
  scratch.clear();
  if (*count > scratch.capacity()) scratch.reserve(in.reserve_count(*count, sizeof(KeyValue)));
  bool ascending = true;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto key = names.read(in);
    if (!key) return std::unexpected(key.error());
    auto value = read_pair_value(in);
    if (!value) return std::unexpected(value.error());
    ascending = ascending && (scratch.empty() || scratch.back().first < *key);
    scratch.emplace_back(*key, std::move(*value));
  }
  if (ascending) return dir_graph::EdgeProperties(std::span<KeyValue>(scratch));
  std::map<InternedKey, datatypes::Value> by_key;
  for (auto& [key, value] : scratch) by_key.insert_or_assign(key, std::move(value));
  scratch.clear();
  for (auto& [key, value] : by_key) scratch.emplace_back(key, std::move(value));
  return dir_graph::EdgeProperties(std::span<KeyValue>(scratch));
}

// The record of an edge slot into `edge`; whether the slot is live. `scratch` as
// read_edge_properties takes it.
WireResult<bool> read_edge_slot(codec::Reader& in, EdgeNames& names, std::vector<KeyValue>& scratch,
                                EdgeRecord& edge) {
  auto live = in.option();
  if (!live) return std::unexpected(live.error());
  if (!*live) return false;
  auto source = read_index(in);
  if (!source) return std::unexpected(source.error());
  auto target = read_index(in);
  if (!target) return std::unexpected(target.error());
  auto type = names.types.read(in);
  if (!type) return std::unexpected(type.error());
  auto properties = read_edge_properties(in, names.properties, scratch);
  if (!properties) return std::unexpected(properties.error());
  edge.source = *source;
  edge.target = *target;
  edge.data.conn_type = *type;
  edge.data.properties = std::move(*properties);
  return true;
}

// The room the tables get past the slots they are loaded with: the first nodes and
// relationships a process creates then take it, where tables loaded full would move every
// slot at the first creation.
constexpr std::size_t kAppendRoomSlots = 4096;

// The node records, appended to a node table in the order listed, and the vacant slot indices
// listed after them. The records go straight into the table: most files list no vacancy, and
// a list of records apart would be memory faulted in only to be moved out again.
struct NodeRecords {
  StableGraph listed;  // the records in slots 0, 1, ..., no edge yet
  std::vector<std::uint32_t> vacancies;
};

WireResult<NodeRecords> read_node_records(RecordReader& in, TableCeiling& ceiling, storage::StringInterner& interner) {
  NodeRecords records;
  RecentKeys types(interner);
  const auto read_node_record = [&](codec::Reader& record) { return read_node(record, types); };
  auto node_count = read_count(in, kMinNodeBytes);
  if (!node_count) return std::unexpected(node_count.error());
  if (!ceiling.admit(*node_count, kNodeSlotBytes)) return std::unexpected(WireError::kDeserialize);
  records.listed.reserve(*node_count + kAppendRoomSlots, 0);
  // With every record already in memory, as in a head read whole, the slots are faulted in on
  // every thread at once before the records fill them one by one.
  if (*node_count * kMinNodeBytes <= in.bytes_in_hand()) prefault_in_parallel(records.listed.node_room(0, *node_count));
  for (std::size_t i = 0; i < *node_count; ++i) {
    auto node = in.next(read_node_record);
    if (!node) return std::unexpected(node.error());
    (void)records.listed.add_node(std::move(*node));  // read_count keeps the count far below the index limit
  }
  auto vacancy_count = read_count(in, kMinSlotBytes);
  if (!vacancy_count) return std::unexpected(vacancy_count.error());
  if (!ceiling.admit(*vacancy_count, kNodeSlotBytes)) return std::unexpected(WireError::kDeserialize);
  records.vacancies.reserve(*vacancy_count);
  for (std::size_t i = 0; i < *vacancy_count; ++i) {
    auto index = in.next(read_index);
    if (!index) return std::unexpected(index.error());
    records.vacancies.push_back(*index);
  }
  return records;
}

// Vacancies ascending without repeats, each below the slot count.
bool vacancies_in_place(std::span<const std::uint32_t> vacancies, std::uint64_t slot_count) {
  const auto out_of_order = std::adjacent_find(vacancies.begin(), vacancies.end(), std::greater_equal<>{});
  return out_of_order == vacancies.end() && (vacancies.empty() || vacancies.back() < slot_count);
}

// The node table with each vacancy in its slot, the records moved up past it in order, so
// that later slots keep their indices.
StableGraph spread_vacancies(NodeRecords records, std::uint64_t slot_count) {
  StableGraph spread;
  spread.reserve(slot_count + kAppendRoomSlots, 0);
  auto vacancy = records.vacancies.begin();
  std::uint32_t listed = 0;
  for (std::uint64_t slot = 0; slot < slot_count; ++slot) {
    if (vacancy != records.vacancies.end() && *vacancy == slot) {
      ++vacancy;
      (void)spread.append_vacant_node();  // below the index limit, checked by the caller
    } else {
      (void)spread.add_node(std::move(*records.listed.node_mut(listed++)));
    }
  }
  return spread;
}

// Builds the tables slot by slot while the edges are read. A vacant slot is appended as a
// vacant slot, so later slots keep their indices; each edge is only placed, its endpoints
// checked against a compact table of live node slots, and the chains and free lists are
// rebuilt once at the end: the load is one pass over the slots. A fault in the tables is held
// until every edge is read: a read failure of the payload is the one reported.
class TableBuilder {
 public:
  TableBuilder(NodeRecords records, std::size_t edge_count) {
    const std::uint64_t slot_count = records.listed.node_count() + records.vacancies.size();
    if (edge_count >= kIndexLimit || slot_count >= kIndexLimit || !vacancies_in_place(records.vacancies, slot_count)) {
      faulty_ = true;
      return;
    }
    live_.assign(slot_count, true);
    for (const std::uint32_t vacancy : records.vacancies) live_[vacancy] = false;
    graph_ = records.vacancies.empty() ? std::move(records.listed) : spread_vacancies(std::move(records), slot_count);
    graph_.reserve(slot_count + kAppendRoomSlots, edge_count + kAppendRoomSlots);
    chains_ = graph_.start_chains();
  }

  void place(std::optional<EdgeRecord> edge) {
    if (faulty_) return;
    if (!edge) {
      (void)graph_.append_vacant_edge();  // below the index limit, checked above
      return;
    }
    faulty_ = !live_slot(edge->source) || !live_slot(edge->target);
    if (!faulty_) (void)graph_.append_unlinked_edge(edge->source, edge->target, std::move(edge->data));
  }

  // `count` more edge slots, vacant, to be filled in place before finish(); nullptr when the
  // tables are faulty.
  StableGraph::EdgeSlot* vacant_edges(std::size_t count) { return faulty_ ? nullptr : graph_.append_vacant_edges(count); }
  // The memory of edge slots [first, first + count) before they are appended.
  std::span<std::byte> edge_room(std::size_t first, std::size_t count) {
    return faulty_ ? std::span<std::byte>{} : graph_.edge_room(first, count);
  }
  bool live_slot(std::uint32_t slot) const { return slot < live_.size() && live_[slot]; }
  // Links the next run of edge slots, filled in place, into the chains; the slots after the
  // last run linked are linked by finish().
  void link(std::span<StableGraph::EdgeSlot> slots) {
    StableGraph::link_loaded_edges(slots, static_cast<std::uint32_t>(linked_), chains_);
    linked_ += slots.size();
  }

  WireResult<StableGraph> finish() && {
    if (faulty_) return std::unexpected(WireError::kDeserialize);
    graph_.finish_load(std::move(chains_), linked_);
    return std::move(graph_);
  }

 private:
  StableGraph graph_;
  std::vector<bool> live_;
  StableGraph::LoadedChains chains_;
  std::size_t linked_ = 0;  // edge slots linked into chains_
  bool faulty_ = false;
};

// The node records, the directed flag and the edge count that come before the edges.
struct TableHead {
  NodeRecords records;
  std::size_t edge_count = 0;
};

WireResult<TableHead> read_table_head(RecordReader& in, TableCeiling& ceiling, storage::StringInterner& interner) {
  auto records = read_node_records(in, ceiling, interner);
  if (!records) return std::unexpected(records.error());
  auto directed = in.next(read_length);
  if (!directed) return std::unexpected(directed.error());
  if (*directed != 1) return std::unexpected(WireError::kDeserialize);
  auto edge_count = read_count(in, kMinSlotBytes);
  if (!edge_count) return std::unexpected(edge_count.error());
  if (!ceiling.admit(*edge_count, kEdgeSlotBytes)) return std::unexpected(WireError::kDeserialize);
  return TableHead{std::move(*records), *edge_count};
}

WireResult<StableGraph> read_tables(RecordReader& in, TableCeiling& ceiling, storage::StringInterner& interner) {
  auto head = read_table_head(in, ceiling, interner);
  if (!head) return std::unexpected(head.error());
  TableBuilder tables(std::move(head->records), head->edge_count);
  EdgeNames names(interner);
  std::vector<KeyValue> scratch;
  EdgeRecord edge{};
  const auto read_edge = [&](codec::Reader& record) { return read_edge_slot(record, names, scratch, edge); };
  for (std::size_t i = 0; i < head->edge_count; ++i) {
    auto live = in.next(read_edge);
    if (!live) return std::unexpected(live.error());
    tables.place(*live ? std::optional<EdgeRecord>(std::move(edge)) : std::nullopt);
  }
  return std::move(tables).finish();
}

// Decodes the tables the reader gives, which ends the payload.
std::expected<DecodedTopology, IoError> decode_records(RecordReader& reader,
                                                       std::optional<std::uint64_t> memory_ceiling) {
  const auto failed = [](codec::CodecError error) {
    std::string text = "binary deserialization failed: " + error.message();
    return std::unexpected(codec_io_error(IoKind::InvalidData, std::move(error), std::move(text)));
  };
  DecodedTopology decoded;
  TableCeiling ceiling(memory_ceiling);
  std::expected<StableGraph, codec::CodecError> tables;
  try {
    tables = [&]() -> std::expected<StableGraph, codec::CodecError> {
      storage::DeserializeInternerScope names(decoded.interner);
      auto built = read_tables(reader, ceiling, decoded.interner);
      if (!built) return std::unexpected(codec::CodecError::decode(built.error()));
      if (const std::size_t rest = reader.trailing(); rest != 0) return std::unexpected(codec::CodecError{codec::TrailingBytes{rest}});
      return std::move(*built);
    }();
  } catch (const std::bad_alloc&) {
    // Tables a payload declares can be far larger than the payload itself (a run of vacant
    // slots compresses to almost nothing): a table that cannot be had refuses the file.
    return std::unexpected(
        io_error(IoKind::InvalidData, "binary deserialization failed: the tables the payload declares do not fit in memory"));
  }
  if (auto& stream_error = reader.stream_error()) return std::unexpected(std::move(*stream_error));
  if (ceiling.exceeded()) return std::unexpected(ceiling.refusal());
  if (!tables) return failed(std::move(tables.error()));
  decoded.graph = std::move(*tables);
  return decoded;
}

// The end of a value: a float, what relationships mostly hold, is passed over directly.
WireResult<void> skip_value(codec::Reader& in) {
  codec::Reader probe = in;
  const auto tag = probe.variant_index();
  if (tag && *tag == static_cast<std::uint32_t>(datatypes::Kind::Float64) && probe.f64()) {
    in = probe;
    return {};
  }
  auto value = codec::decode_value(in);
  if (!value) return std::unexpected(value.error());
  return {};
}

// The end of an edge slot's record, read as read_edge_slot reads it, keeping nothing; names
// are not checked here, as decoding the record checks them.
WireResult<void> skip_edge_slot(codec::Reader& in) {
  auto live = in.option();
  if (!live) return std::unexpected(live.error());
  if (!*live) return {};
  for (int endpoint = 0; endpoint < 2; ++endpoint) {
    if (auto index = read_index(in); !index) return std::unexpected(index.error());
  }
  if (auto type = in.skip_text(); !type) return type;
  auto count = in.length();
  if (!count) return std::unexpected(count.error());
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (auto key = in.skip_text(); !key) return key;
    if (auto value = skip_value(in); !value) return value;
  }
  return {};
}

// The end of the varint at `at` of at most `most` bytes; nullptr when it does not end by `end`.
const std::uint8_t* varint_end(const std::uint8_t* at, const std::uint8_t* end, int most) {
  for (int i = 0; i < most && at != end; ++i) {
    if (*at++ < 0x80) return at;
  }
  return nullptr;
}

// The end of the length-prefixed text at `at`; nullptr when it does not end by `end`.
const std::uint8_t* text_end(const std::uint8_t* at, const std::uint8_t* end) {
  std::uint64_t size = 0;
  for (int i = 0; i < 10; ++i) {
    if (at == end) return nullptr;
    const std::uint8_t byte = *at++;
    size |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) return size <= static_cast<std::uint64_t>(end - at) ? at + size : nullptr;
  }
  return nullptr;
}

// The end of the edge slot record at `at`, found as skip_edge_slot finds it but straight from
// the bytes, for records whose property values are all floats; nullptr for any other record,
// or one that does not end by `end`, which skip_edge_slot is then to read. Decoding the
// records checks every field this passes over.
const std::uint8_t* edge_record_end(const std::uint8_t* at, const std::uint8_t* end) {
  constexpr auto kFloat = static_cast<std::uint8_t>(datatypes::Kind::Float64);
  if (at == end || *at > 1) return nullptr;
  if (*at++ == 0) return at;
  for (int endpoint = 0; endpoint < 2 && at != nullptr; ++endpoint) at = varint_end(at, end, 5);
  if (at != nullptr) at = text_end(at, end);
  if (at == nullptr || at == end || *at >= 0x80) return nullptr;
  for (std::uint8_t count = *at++; count > 0; --count) {
    at = text_end(at, end);
    if (at == nullptr || end - at < 9 || *at != kFloat) return nullptr;
    at += 9;
  }
  return at;
}

// Edge records are decoded this many at a time, each batch on whichever thread is free.
constexpr std::size_t kBatchRecords = 8192;
// The slots of this many batches ahead of the one being found are faulted in on the pool's
// threads: fresh pages cost microseconds each, and the thread finding the records would
// otherwise take every fault of the slot table itself.
constexpr std::size_t kPrefaultBatchesAhead = 4;

// A run of edge records: their bytes back to back, the slots they fill, and what decoding
// them gave besides the slots.
struct EdgeBatch {
  std::vector<std::uint8_t> bytes;
  StableGraph::EdgeSlot* slots = nullptr;
  std::uint32_t first = 0;  // the index of the first slot
  std::size_t count = 0;
  std::size_t byte_count = 0;  // of the records, kept once they are decoded
  storage::StringInterner names;
  std::vector<EdgeChanges> changes;
  std::uint32_t stored_crc = 0;  // of the stored frame the records came from, when they came from one
  bool sound = false;
};

// The byte buffers of batches already decoded, for later batches to fill again: a fresh buffer
// would be faulted in page by page on the one thread that finds the records.
class SpareBuffers {
 public:
  std::vector<std::uint8_t> take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<std::uint8_t> bytes = std::move(spare_.back());
    spare_.pop_back();
    return bytes;
  }
  void give(std::vector<std::uint8_t> bytes) {
    bytes.clear();
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(bytes));
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> spare_;  // guarded by mutex_
};

// The varint at `at` when it takes at most four bytes, which read_index reads the same; nullptr
// otherwise, or when it does not end by `end`.
const std::uint8_t* short_varint(const std::uint8_t* at, const std::uint8_t* end, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4 && at != end; ++i) {
    const std::uint8_t byte = *at++;
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) return at;
  }
  return nullptr;
}

// The name at `at` when its length takes one byte and it is the name `names` found last, with
// its key; nullptr otherwise.
const std::uint8_t* repeated_name(const std::uint8_t* at, const std::uint8_t* end, const RecentKeys& names,
                                  InternedKey& key) {
  if (at == end || *at >= 0x80 || static_cast<std::size_t>(end - at - 1) < *at) return nullptr;
  const std::string_view name(reinterpret_cast<const char*>(at + 1), *at);
  const InternedKey* found = names.last(name);
  if (found == nullptr) return nullptr;
  key = *found;
  return at + 1 + *at;
}

// The edge record at `at` when it has the shape most have, read straight from its bytes: live,
// its endpoints in four bytes each, the connection type and property name those `names` found
// last, and no property or one float. Reads it into `edge` as read_edge_slot would and gives
// the end of the record; nullptr for any other record, left to read_edge_slot.
const std::uint8_t* read_usual_edge(const std::uint8_t* at, const std::uint8_t* end, EdgeNames& names,
                                    EdgeRecord& edge) {
  constexpr auto kFloat = static_cast<std::uint8_t>(datatypes::Kind::Float64);
  if (at == end || *at != 1) return nullptr;
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  InternedKey type;
  at = short_varint(at + 1, end, source);
  if (at != nullptr) at = short_varint(at, end, target);
  if (at != nullptr) at = repeated_name(at, end, names.types, type);
  if (at == nullptr || at == end || *at > 1) return nullptr;
  if (*at++ == 0) {
    edge.data.properties = dir_graph::EdgeProperties{};
  } else {
    InternedKey key;
    at = repeated_name(at, end, names.properties, key);
    if (at == nullptr || end - at < 9 || *at != kFloat) return nullptr;
    double number = 0;
    std::memcpy(&number, at + 1, sizeof number);
    at += 9;
    if (const auto inline_number = names.numbers.of(key)) {
      edge.data.properties = dir_graph::EdgeProperties::inline_float(*inline_number, number);
    } else {
      KeyValue pair(key, datatypes::Value::float64(number));
      edge.data.properties = dir_graph::EdgeProperties(std::span<KeyValue>(&pair, 1));
    }
  }
  edge.source = source;
  edge.target = target;
  edge.data.conn_type = type;
  return at;
}

// Fills the batch's slots from its records; a batch that is not sound leaves them to be
// thrown away.
void decode_batch(EdgeBatch& batch, const TableBuilder& tables, SpareBuffers& spare) {
  const std::uint8_t* at = batch.bytes.data();
  const std::uint8_t* const end = at + batch.bytes.size();
  EdgeNames names(batch.names);
  std::vector<KeyValue> scratch;
  EdgeRecord edge{};
  for (std::size_t i = 0; i < batch.count; ++i) {
    if (const std::uint8_t* next = read_usual_edge(at, end, names, edge)) {
      at = next;
    } else {
      codec::Reader in(Bytes(at, static_cast<std::size_t>(end - at)));
      auto live = read_edge_slot(in, names, scratch, edge);
      if (!live) return;
      at = end - in.remaining();
      if (!*live) continue;
    }
    if (!tables.live_slot(edge.source) || !tables.live_slot(edge.target)) return;
    StableGraph::EdgeSlot& slot = batch.slots[i];
    slot.source = edge.source;
    slot.target = edge.target;
    slot.data = std::move(edge.data);
    // A pair held inline is a number or a flag, which never names a node.
    if (slot.data.properties.empty() || slot.data.properties.held_inline()) continue;
    if (auto changed = changed_properties(slot.data.properties.pairs()); !changed.empty()) {
      batch.changes.push_back({std::move(changed), batch.first + static_cast<std::uint32_t>(i)});
    }
  }
  batch.sound = at == end;
  spare.give(std::move(batch.bytes));
}

// Links the decoded batches into the chains in batch order, on whichever thread has decoded
// one while no other links: the chains are then all but built when the last batch is.
class BatchLinker {
 public:
  BatchLinker(TableBuilder& tables, std::size_t batch_count)
      : tables_(tables), slots_(batch_count), decoded_(batch_count) {}

  // Where the batch's slots are, before the batch is handed on.
  void place(std::size_t batch, std::span<StableGraph::EdgeSlot> slots) { slots_[batch] = slots; }
  // On the thread that decoded the batch: links it and what follows it ready, unless another
  // thread is linking.
  void decoded(std::size_t batch) {
    decoded_[batch].store(true, std::memory_order_release);
    while (mutex_.try_lock()) {
      link_ready();
      const bool more = ready(next_);
      mutex_.unlock();
      if (!more) return;  // a batch decoded meanwhile is linked by its own thread or by finish()
    }
  }
  // Once every batch handed is decoded: links what is left.
  void finish() {
    const std::lock_guard lock(mutex_);
    link_ready();
  }

 private:
  bool ready(std::size_t batch) const {
    return batch < decoded_.size() && decoded_[batch].load(std::memory_order_acquire);
  }
  void link_ready() {  // with mutex_ held
    for (; ready(next_); ++next_) tables_.link(slots_[next_]);
  }

  TableBuilder& tables_;
  std::vector<std::span<StableGraph::EdgeSlot>> slots_;
  std::vector<std::atomic<bool>> decoded_;
  std::mutex mutex_;
  std::size_t next_ = 0;  // the first batch not linked; guarded by mutex_
};

// The edges of the tables, their records found on the calling thread and decoded in batches
// on the query pool's threads; none when a record could not be found or a batch was not
// sound.
std::optional<std::vector<std::unique_ptr<EdgeBatch>>> read_edge_batches(RecordReader& in, TableBuilder& tables,
                                                                          std::size_t edge_count) {
  std::vector<std::unique_ptr<EdgeBatch>> batches;
  bool found = true;
  SpareBuffers spare;
  BatchLinker linker(tables, (edge_count + kBatchRecords - 1) / kBatchRecords);
  core::parallel::produce_for_workers([&](const core::parallel::HandWork& hand) {
    const auto prefault = [&](std::size_t batch) {
      const std::span room = tables.edge_room(batch * kBatchRecords, kBatchRecords);
      if (!room.empty()) hand([room] { storage::detail::prefault_for_write(room); });
    };
    for (std::size_t batch = 0; batch < kPrefaultBatchesAhead; ++batch) prefault(batch);
    for (std::size_t first = 0; first < edge_count && found; first += kBatchRecords) {
      prefault(first / kBatchRecords + kPrefaultBatchesAhead);
      auto batch = std::make_unique<EdgeBatch>();
      batch->bytes = spare.take();
      // Batches are much alike: room for a little more than the last one took.
      if (!batches.empty()) batch->bytes.reserve(batches.back()->byte_count * 9 / 8);
      batch->first = static_cast<std::uint32_t>(first);
      batch->count = std::min(kBatchRecords, edge_count - first);
      for (std::size_t i = 0; i < batch->count && found;) {
        i += in.take_run(batch->count - i, edge_record_end, batch->bytes);
        if (i == batch->count) break;
        // A record the window cuts short, or one holding other values than floats.
        auto record = in.next_bytes(skip_edge_slot);
        found = record.has_value();
        if (found) batch->bytes.insert(batch->bytes.end(), record->begin(), record->end());
        ++i;
      }
      batch->byte_count = batch->bytes.size();
      batch->slots = found ? tables.vacant_edges(batch->count) : nullptr;
      if (batch->slots == nullptr) {
        found = false;
        return;
      }
      EdgeBatch& handed = *batches.emplace_back(std::move(batch));
      const std::size_t index = first / kBatchRecords;
      linker.place(index, {handed.slots, handed.count});
      hand([&handed, &tables, &spare, &linker, index] {
        decode_batch(handed, tables, spare);
        linker.decoded(index);
      });
    }
  });
  linker.finish();
  if (!found || !std::ranges::all_of(batches, [](const auto& batch) { return batch->sound; })) return std::nullopt;
  return batches;
}

// The names each batch met, registered in `interner` in batch order; false on a collision.
bool merge_names(std::span<const std::unique_ptr<EdgeBatch>> batches, storage::StringInterner& interner) {
  for (const auto& batch : batches) {
    for (const std::string_view name : batch->names.names()) {
      if (!interner.try_register(InternedKey::from_name(name), name)) return false;
    }
  }
  return true;
}

// The decode of a whole section with its edges decoded in batches at once; none when anything
// failed, which the record-by-record decode is then to report as it does.
std::optional<DecodedTopology> decode_in_batches(SectionStream& stream, std::optional<std::uint64_t> memory_ceiling) {
  DecodedTopology decoded;
  TableCeiling ceiling(memory_ceiling);
  try {
    SectionReadAhead ahead(stream);
    RecordReader reader(ahead);
    std::optional<TableBuilder> tables;
    {
      storage::DeserializeInternerScope names(decoded.interner);
      auto head = read_table_head(reader, ceiling, decoded.interner);
      if (!head) return std::nullopt;
      tables.emplace(std::move(head->records), head->edge_count);
      auto batches = read_edge_batches(reader, *tables, head->edge_count);
      if (!batches || reader.trailing() != 0 || !merge_names(*batches, decoded.interner)) return std::nullopt;
      std::vector<EdgeChanges> changes;
      for (auto& batch : *batches) std::ranges::move(batch->changes, std::back_inserter(changes));
      decoded.edge_changes = std::move(changes);
    }
    ahead.stop();
    if (reader.stream_error() || ceiling.exceeded() || !stream.finish()) return std::nullopt;
    auto graph = std::move(*tables).finish();
    if (!graph) return std::nullopt;
    decoded.graph = std::move(*graph);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::system_error&) {  // no thread to read ahead on: the plain decode runs instead
    return std::nullopt;
  }
  return decoded;
}

// A thread's means to decompress frames: its zstd context, and the stored bytes of a frame read
// from a file, both kept for the next frame.
struct FrameScratch {
  struct ContextFree {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
  };
  std::unique_ptr<ZSTD_DCtx, ContextFree> context{ZSTD_createDCtx()};
  std::vector<std::uint8_t> stored;
};

// The CRC-32 of the stored bytes of `frame`, whose payload is decompressed into `payload`;
// nothing when they cannot be read, or are not a zstd frame of exactly the payload size the
// index records (checked against what the frame can hold before it is reserved).
std::optional<std::uint32_t> read_frame(const FileSource& file, const TopologyFrame& frame,
                                        std::vector<std::uint8_t>& payload) {
  thread_local FrameScratch scratch;
  if (!scratch.context) return std::nullopt;
  std::optional<Bytes> stored = file.view(frame.offset, frame.stored_size);
  if (!stored) {
    scratch.stored.resize(frame.stored_size);
    if (!file.read_at(frame.offset, scratch.stored)) return std::nullopt;
    stored = scratch.stored;
  }
  // A window the streaming decoder would refuse is refused here too, so that a section reads
  // alike frame by frame and as one stream.
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, stored->data(), stored->size()) != 0 || header.frameType != ZSTD_frame ||
      header.windowSize > (std::uint64_t{1} << ZSTD_WINDOWLOG_LIMIT_DEFAULT)) {
    return std::nullopt;
  }
  const unsigned long long bound = ZSTD_decompressBound(stored->data(), stored->size());
  if (bound == ZSTD_CONTENTSIZE_ERROR || bound < frame.payload_size) return std::nullopt;
  payload.resize(frame.payload_size);
  const std::size_t written =
      ZSTD_decompressDCtx(scratch.context.get(), payload.data(), payload.size(), stored->data(), stored->size());
  if (ZSTD_isError(written) || written != payload.size()) return std::nullopt;
  return crc32_ieee(*stored);
}

// The runs of a section in frames, each inflated into its batch's bytes on whichever thread
// comes to it first, ahead of the thread that appends the runs' slots in order. A run's slots
// are faulted in, and then appended, only once its frame gave a payload that can hold its
// records: an index that promises more than its frames hold costs no memory.
class RunInflation {
 public:
  // `batches` holds a batch for each run before it is inflated.
  RunInflation(const FileSource& file, const TopologyFrames& index, std::span<const std::unique_ptr<EdgeBatch>> batches,
               SpareBuffers& spare)
      : file_(file), index_(index), batches_(batches), spare_(spare), states_(batches.size(), State::kWaiting) {}

  // Inflates run `run` unless another thread has begun it, and has its slots' memory, `room`,
  // faulted in when it is sound.
  void inflate(std::size_t run, std::span<std::byte> room) {
    {
      std::lock_guard lock(mutex_);
      if (states_[run] != State::kWaiting) return;
      states_[run] = State::kInflating;
    }
    const State done = inflated(run, room) ? State::kSound : State::kFaulty;
    {
      std::lock_guard lock(mutex_);
      states_[run] = done;
    }
    changed_.notify_all();
  }
  // Whether run `run` is inflated and sound: inflated here when no thread has begun it, else
  // waited for.
  bool sound(std::size_t run, std::span<std::byte> room) {
    inflate(run, room);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return states_[run] == State::kSound || states_[run] == State::kFaulty; });
    return states_[run] == State::kSound;
  }

 private:
  enum class State { kWaiting, kInflating, kSound, kFaulty };

  // Never throws: a thread waiting for the run would otherwise wait for ever.
  bool inflated(std::size_t run, std::span<std::byte> room) noexcept {
    EdgeBatch& batch = *batches_[run];
    try {
      batch.bytes = spare_.take();
      const auto crc = read_frame(file_, index_.frames[run + 1], batch.bytes);
      // Every record takes a byte at least.
      if (!crc || batch.bytes.size() < batch.count) return false;
      batch.stored_crc = *crc;
    } catch (const std::bad_alloc&) {
      return false;
    }
    storage::detail::prefault_for_write(room);
    return true;
  }

  const FileSource& file_;
  const TopologyFrames& index_;
  std::span<const std::unique_ptr<EdgeBatch>> batches_;
  SpareBuffers& spare_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<State> states_;  // guarded by mutex_
};

// The edges of the tables, each run of records inflated from its frame and decoded on the
// query pool's threads, the calling thread appending their slots in order; none when a frame
// or a run is not sound.
std::optional<std::vector<std::unique_ptr<EdgeBatch>>> read_edge_runs(const FileSource& file,
                                                                       const TopologyFrames& index,
                                                                       TableBuilder& tables, std::size_t edge_count) {
  const std::size_t per_run = index.records_per_frame;
  const std::size_t run_count = index.frames.size() - 1;
  // A run's batch is made when its inflation is handed on, so that an index listing many
  // runs costs memory only for those read.
  std::vector<std::unique_ptr<EdgeBatch>> batches(run_count);
  SpareBuffers spare;
  RunInflation inflation(file, index, batches, spare);
  BatchLinker linker(tables, run_count);
  const auto room_of = [&](std::size_t run) { return tables.edge_room(batches[run]->first, batches[run]->count); };
  // Enough runs inflated ahead to keep every thread busy, and no more, so that few payloads
  // wait in memory.
  const std::size_t runs_ahead = 2 * core::parallel::pool_worker_count();
  core::parallel::produce_for_workers([&](const core::parallel::HandWork& hand) {
    std::size_t handed = 0;
    for (std::size_t run = 0; run < run_count; ++run) {
      for (; handed < std::min(run_count, run + runs_ahead); ++handed) {
        auto& batch = batches[handed] = std::make_unique<EdgeBatch>();
        batch->first = static_cast<std::uint32_t>(handed * per_run);
        batch->count = std::min(per_run, edge_count - handed * per_run);
        hand([&inflation, handed, room = room_of(handed)] { inflation.inflate(handed, room); });
      }
      if (!inflation.sound(run, room_of(run))) return;
      EdgeBatch& batch = *batches[run];
      batch.slots = tables.vacant_edges(batch.count);
      if (batch.slots == nullptr) return;
      linker.place(run, {batch.slots, batch.count});
      hand([&batch, &tables, &spare, &linker, run] {
        decode_batch(batch, tables, spare);
        linker.decoded(run);
      });
    }
  });
  linker.finish();
  if (!std::ranges::all_of(batches, [](const auto& batch) { return batch && batch->sound; })) return std::nullopt;
  return batches;
}

// The CRC-32 of the whole stored section, from those of its index and frames.
std::uint32_t section_crc(const TopologyFrames& index, std::uint32_t head_crc,
                          std::span<const std::unique_ptr<EdgeBatch>> batches) {
  uLong crc = crc32_combine(index.index_crc, head_crc, static_cast<z_off_t>(index.frames.front().stored_size));
  for (std::size_t run = 0; run < batches.size(); ++run) {
    crc = crc32_combine(crc, batches[run]->stored_crc, static_cast<z_off_t>(index.frames[run + 1].stored_size));
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, codec::CodecError> encode_topology(const StableGraph& graph) {
  auto encoded = encode_topology_in_runs(graph);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  return std::move(encoded->payload);
}

std::expected<EncodedTopology, codec::CodecError> encode_topology_in_runs(const StableGraph& graph,
                                                                          std::uint32_t records_per_run) {
  codec::Writer out;
  std::vector<std::size_t> cuts;
  const std::uint32_t node_bound = graph.node_slot_bound();
  const auto& node_slots = graph.node_slots();
  out.length(graph.node_count());
  for (std::uint32_t slot = 0; slot < node_bound; ++slot) {
    if (!node_slots[slot].data) continue;
    if (auto written = encode_node(out, *node_slots[slot].data); !written) return std::unexpected(written.error());
  }
  out.length(node_bound - graph.node_count());
  for (std::uint32_t slot = 0; slot < node_bound; ++slot) {
    if (!node_slots[slot].data) out.u32(slot);
  }
  out.u64(1);
  const std::uint32_t edge_bound = graph.edge_slot_bound();
  out.length(edge_bound);
  for (std::uint32_t k = 0; k < edge_bound; ++k) {
    if (k % records_per_run == 0) cuts.push_back(out.size());
    const auto& slot = graph.edge_slots()[k];
    out.option(slot.live());
    if (!slot.live()) continue;
    out.u32(slot.source);
    out.u32(slot.target);
    if (auto type = storage::encode_key(out, slot.data.conn_type); !type) return std::unexpected(type.error());
    if (auto props = encode_edge_properties(out, slot.data.properties.pairs()); !props) {
      return std::unexpected(props.error());
    }
  }
  auto payload = codec::finish_encoding(std::move(out));
  if (!payload) return std::unexpected(std::move(payload.error()));
  return EncodedTopology{std::move(*payload), std::move(cuts), records_per_run};
}

std::optional<DecodedTopology> decode_topology_frames(const SectionExtent& section,
                                                      std::optional<std::uint64_t> memory_ceiling) {
  const auto index = read_topology_frames(section.file, section.offset, section.size, kCodecPayloadLimit);
  if (!index) return std::nullopt;
  DecodedTopology decoded;
  TableCeiling ceiling(memory_ceiling);
  try {
    std::vector<std::uint8_t> head_bytes;
    const auto head_crc = read_frame(section.file, index->frames.front(), head_bytes);
    if (!head_crc) return std::nullopt;
    std::uint64_t runs_payload = 0;
    for (const TopologyFrame& frame : std::span(index->frames).subspan(1)) runs_payload += frame.payload_size;
    RecordReader reader(head_bytes, runs_payload);
    std::optional<TableBuilder> tables;
    {
      storage::DeserializeInternerScope names(decoded.interner);
      auto head = read_table_head(reader, ceiling, decoded.interner);
      if (!head || reader.trailing() != 0) return std::nullopt;
      const std::size_t runs = (head->edge_count + index->records_per_frame - 1) / index->records_per_frame;
      if (runs != index->frames.size() - 1) return std::nullopt;
      tables.emplace(std::move(head->records), head->edge_count);
      auto batches = read_edge_runs(section.file, *index, *tables, head->edge_count);
      if (!batches || !merge_names(*batches, decoded.interner)) return std::nullopt;
      if (section.digest && section_crc(*index, *head_crc, *batches) != *section.digest) return std::nullopt;
      std::vector<EdgeChanges> changes;
      for (auto& batch : *batches) std::ranges::move(batch->changes, std::back_inserter(changes));
      decoded.edge_changes = std::move(changes);
    }
    if (ceiling.exceeded()) return std::nullopt;
    auto graph = std::move(*tables).finish();
    if (!graph) return std::nullopt;
    decoded.graph = std::move(*graph);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return decoded;
}

std::expected<DecodedTopology, IoError> decode_topology(Bytes payload, std::optional<std::uint64_t> memory_ceiling) {
  if (auto size = codec::check_decode_limits(payload.size(), payload.size(), {kCodecPayloadLimit, kCodecPayloadLimit});
      !size) {
    return std::unexpected(
        codec_io_error(IoKind::InvalidData, size.error(), "binary payload envelope is invalid: " + size.error().message()));
  }
  RecordReader reader(payload);
  return decode_records(reader, memory_ceiling);
}

std::expected<DecodedTopology, IoError> decode_topology(SectionStream& stream,
                                                        std::optional<std::uint64_t> memory_ceiling) {
  RecordReader reader(stream);
  auto decoded = decode_records(reader, memory_ceiling);
  if (!decoded) return std::unexpected(stream.refusal(std::move(decoded.error())));
  if (auto checked = stream.finish(); !checked) return std::unexpected(std::move(checked.error()));
  return decoded;
}

std::expected<DecodedTopology, IoError> decode_topology(SectionCursor& cursor, std::uint64_t stored_size,
                                                        std::optional<std::uint64_t> memory_ceiling) {
  if (const auto section = cursor.extent(stored_size, "topology")) {
    if (auto decoded = decode_topology_frames(*section, memory_ceiling); decoded && cursor.skip(stored_size, "topology")) {
      return std::move(*decoded);
    }
  }
  SectionCursor again = cursor;
  auto stream = cursor.open(stored_size, "topology", kCodecPayloadLimit);
  if (!stream) return std::unexpected(std::move(stream.error()));
  if (auto decoded = decode_in_batches(*stream, memory_ceiling)) return std::move(*decoded);
  auto reread = again.open(stored_size, "topology", kCodecPayloadLimit);
  if (!reread) return std::unexpected(std::move(reread.error()));
  return decode_topology(*reread, memory_ceiling);
}

}  // namespace ombrel::graph::io
