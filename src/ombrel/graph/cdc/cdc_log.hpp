#pragma once
// The change-capture ring of one graph: committed changes numbered within an epoch.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::cdc {

using datatypes::Value;
using NamedValues = std::vector<std::pair<std::string, Value>>;

enum class CdcOperation : std::uint8_t { Create = 0, Update = 1, Delete = 2 };
// "create", "update" or "delete".
std::string_view operation_text(CdcOperation operation);

enum class Enrichment : std::uint8_t { Off, Full };

struct NodeState {
  std::vector<std::string> labels;
  NamedValues properties;
  Value title;
  friend bool operator==(const NodeState&, const NodeState&) = default;
};
struct EdgeState {
  NamedValues properties;
  friend bool operator==(const EdgeState&, const EdgeState&) = default;
};

struct NodeChange {
  std::string node_type;
  Value id;
  std::optional<NodeState> before;
  std::optional<NodeState> after;
  friend bool operator==(const NodeChange&, const NodeChange&) = default;
};
struct RelationshipChange {
  std::string relationship_type;
  std::string src_type;
  Value src_id;
  std::string tgt_type;
  Value tgt_id;
  std::optional<EdgeState> before;
  std::optional<EdgeState> after;
  friend bool operator==(const RelationshipChange&, const RelationshipChange&) = default;
};
using CdcChange = std::variant<NodeChange, RelationshipChange>;

struct PendingEvent {
  CdcChange change;
  CdcOperation operation;
};

struct CdcEvent {
  CdcChange change;
  std::uint64_t seq = 0;
  CdcOperation operation = CdcOperation::Create;
};

// A growable circular buffer of events: appends at the back, evicts from the front, and never
// holds more slots than its capacity, so a full ring reuses its oldest slot for each new event.
class EventRing {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The i-th event from the oldest.
  const CdcEvent& operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
  const CdcEvent& front() const { return slots_[head_]; }
  // Appends `event`; a ring holding `capacity` events first drops its oldest.
  void push(CdcEvent event, std::size_t capacity);
  void pop_front();
  // Gives back slots far beyond what the ring holds, after a capacity was lowered.
  void shrink();

 private:
  void relocate(std::size_t slots);

  std::vector<CdcEvent> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct CdcStatus {
  std::uint64_t epoch = 0;
  std::uint64_t capacity = 0;
  std::uint64_t buffered = 0;
  std::uint64_t earliest = 0;
  std::uint64_t current = 0;
  Enrichment enrichment = Enrichment::Off;
  friend bool operator==(const CdcStatus&, const CdcStatus&) = default;
};

inline constexpr std::uint64_t kDefaultCapacity = 65536;
inline constexpr std::uint64_t kMaxCapacity = 10000000;

// Refuses a capacity of 0 or above 10,000,000 with the text shown to users.
[[nodiscard]] std::expected<void, std::string> check_capacity(std::uint64_t capacity);

// The ring with its own mutex; shared by every copy of the graph that captures into it.
class CdcLog {
 public:
  // A new log with the next epoch of the process.
  [[nodiscard]] static std::expected<std::shared_ptr<CdcLog>, std::string> create(std::uint64_t capacity,
                                                                                Enrichment enrichment);
  // New capacity and enrichment, evicting the oldest events beyond the capacity.
  [[nodiscard]] std::expected<void, std::string> reconfigure(std::uint64_t capacity, Enrichment enrichment);
  // Numbers and appends the events of one commit, evicting the oldest beyond the capacity.
  // `numbered_before` events of the commit came before these and take their numbers, but were
  // not built because the capacity leaves no room for them.
  void append(std::vector<PendingEvent> events, std::uint64_t numbered_before = 0);
  CdcStatus status() const;
  // Copies of the retained events numbered above `after` that `keep` accepts, oldest first, at
  // most `limit`.
  std::vector<CdcEvent> read(std::uint64_t after, std::optional<std::size_t> limit,
                             const std::function<bool(const CdcEvent&)>& keep) const;

 private:
  CdcLog(std::uint64_t epoch, std::uint64_t capacity, Enrichment enrichment)
      : epoch_(epoch), capacity_(capacity), enrichment_(enrichment) {}
  void evict();

  mutable std::mutex mutex_;
  EventRing ring_;
  std::uint64_t epoch_;
  std::uint64_t next_seq_ = 1;
  std::uint64_t capacity_;
  Enrichment enrichment_;
};

// none when capture is off.
std::optional<CdcStatus> status(const std::shared_ptr<CdcLog>& log);


}  // namespace ombrel::graph::cdc
