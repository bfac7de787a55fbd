/*
 * Matches requests the server sends with answers delivered from another thread. request()
 * registers an empty slot under the id's JSON text, sends and waits; deliver() fills the slot
 * through settle(), and close() fills those still empty with an error. Only the request that made
 * a slot removes it, whatever the outcome.
 */
#include "vireo/protocol/peer.hpp"

#include <utility>

#include "common/json/writer.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/protocol/transport.hpp"

namespace vireo::protocol {
namespace {

constexpr std::string_view kTarget = "vireo::protocol";

std::string id_text(const common::json::Value& id) { return id.to_text(common::json::Layout::kCompact); }

}  // namespace

Peer::Peer(Transport& transport) : transport_(transport) {}

std::shared_ptr<const ClientRecord> Peer::client_record() const {
  std::shared_lock lock(record_mutex_);
  return record_;
}

void Peer::set_client_record(ClientRecord record) {
  auto next = std::make_shared<const ClientRecord>(std::move(record));
  std::unique_lock lock(record_mutex_);
  record_ = std::move(next);
}

std::expected<common::json::Value, PeerError> Peer::request(std::string method,
                                                            std::optional<common::json::Value> params,
                                                            std::chrono::milliseconds timeout) {
  common::json::Value id;
  std::string key;
  {
    std::lock_guard lock(pending_mutex_);
    if (closed_) return std::unexpected(PeerError{PeerTransportClosed{}});
    id = common::json::Value::from_u64(next_id_++);
    key = id_text(id);
    // Registered before sending, since the answer may be delivered before this thread starts to
    // wait.
    pending_.emplace(key, std::nullopt);
  }
  if (!transport_.send(Request{id, std::move(method), std::move(params)})) {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(key);
    return std::unexpected(PeerError{PeerTransportClosed{}});
  }
  std::unique_lock lock(pending_mutex_);
  // The iterator stays valid while the wait releases the lock: inserting or erasing other
  // requests' slots does not disturb this map node.
  const auto slot = pending_.find(key);
  // All requests share one condition variable, so each wake-up tests this request's own slot.
  const bool settled = answered_.wait_for(lock, timeout, [&] { return slot->second.has_value(); });
  Outcome outcome = settled ? std::move(*slot->second) : std::unexpected(PeerError{PeerTimedOut{}});
  pending_.erase(slot);
  return outcome;
}

void Peer::deliver(const Message& answer) {
  if (const auto* response = std::get_if<Response>(&answer)) {
    settle(id_text(response->id), response->result);
  } else if (const auto* error = std::get_if<ErrorResponse>(&answer)) {
    // An error with a null id gets the key "null", which matches no slot because the ids sent are
    // integers.
    settle(id_text(error->id), std::unexpected(PeerError{PeerErrorAnswer{error->error}}));
  }
}

void Peer::settle(const std::string& key, Outcome outcome) {
  {
    std::lock_guard lock(pending_mutex_);
    const auto slot = pending_.find(key);
    if (slot != pending_.end() && !slot->second) {
      slot->second = std::move(outcome);
      answered_.notify_all();
      return;
    }
  }
  log::debug(kTarget, "dropping an answer that no request waits for", {{"id", key}});
}

void Peer::close() {
  std::lock_guard lock(pending_mutex_);
  closed_ = true;
  for (auto& [key, slot] : pending_) {
    // Slots already answered keep their answer, even if their request has not woken yet.
    if (!slot) slot = std::unexpected(PeerError{PeerTransportClosed{}});
  }
  answered_.notify_all();
}

}  // namespace vireo::protocol
